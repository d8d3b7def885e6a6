// The text formats the demo services read and write: amounts in cents, form bodies, multipart
// bodies as the order upload lays them out, and XML escaping.

#include "tests/support/DecimalComma.h"
#include "tools/demo-services/Money.h"
#include "tools/demo-services/Multipart.h"
#include "tools/demo-services/ServiceHost.h"
#include "tools/demo-services/ServiceXml.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace zenolo::services;

// Amounts are whole cents in a signed integer type, so the text form always has exactly two
// decimals and a point, never a locale's separator.
TEST(ServiceFormats, MoneyIsReadAndWrittenInCents)
{
    struct Case
    {
        const char *text;
        std::optional<Cents> cents;
    };
    // Parsing takes an optional minus, at least one digit, then optionally a point with one or two
    // digits; three decimals, a bare trailing point, no leading digit or a comma each give
    // nullopt.
    const Case cases[] = {{"12", 1200},          {"12.5", 1250},       {"12.50", 1250},
                          {"0.07", 7},           {"-3.05", -305},      {"1.234", std::nullopt},
                          {"", std::nullopt},    {".5", std::nullopt}, {"1,50", std::nullopt},
                          {"12.", std::nullopt}, {"abc", std::nullopt}};
    for (const Case &c : cases)
        EXPECT_EQ(ParseMoney(c.text), c.cents) << c.text;
    // A locale with a decimal comma changes nothing.
    {
        zenolo::test::DecimalCommaDesktop desktop;
        ASSERT_TRUE(desktop.ok());
        EXPECT_EQ(FormatMoney(1250), "12.50");
        EXPECT_EQ(FormatMoney(7), "0.07");
        EXPECT_EQ(FormatMoney(-305), "-3.05");
        EXPECT_EQ(FormatMoney(0), "0.00");
        EXPECT_EQ(ParseMoney("12.5"), 1250);
    }
    // 6.10 % of 75.80 is 4.6238: 4.62; of 0.25 is 0.01525: 0.02 (half up).
    EXPECT_EQ(PercentOf(7580, 610), 462);
    // The rate is in hundredths of a percent (610 is 6.10 %): 25 × 610 = 15250, divided by 10000
    // is 1.525 cents, rounded half up to 2; likewise 7580 × 610 / 10000 = 462.38 gives 462.
    EXPECT_EQ(PercentOf(25, 610), 2);
    EXPECT_EQ(PercentOf(1000, 0), 0);
}

TEST(ServiceFormats, FormBodiesDecodeEveryField)
{
    // Fields are split on "&" before decoding, so "%26" stays inside the password; "+" becomes a
    // space, and a field with no "=" gets an empty value.
    const auto fields = ParseForm("username=demo%20user&password=p%26x+y&empty=&flag&locale=en_US");
    EXPECT_EQ(fields.at("username"), "demo user");
    EXPECT_EQ(fields.at("password"), "p&x y");
    EXPECT_EQ(fields.at("empty"), "");
    EXPECT_EQ(fields.at("flag"), "");
    EXPECT_EQ(fields.at("locale"), "en_US");
    // A "%" not followed by two hex digits is kept as written rather than dropped.
    EXPECT_EQ(FormDecode("%zz%4"), "%zz%4");
}

TEST(ServiceFormats, MultipartBodiesSplitIntoTheirParts)
{
    // The boundary parameter may follow a comma or a semicolon, the type is matched without regard
    // to case, and quotes are stripped; any other type, or no parameter, gives an empty boundary.
    EXPECT_EQ(MultipartBoundary("multipart/form-data, boundary=AaB03x"), "AaB03x");
    EXPECT_EQ(MultipartBoundary("Multipart/Form-Data; boundary=\"x y\""), "x y");
    EXPECT_EQ(MultipartBoundary("multipart/mixed; boundary=AaB03x"), "");
    EXPECT_EQ(MultipartBoundary("multipart/form-data"), "");

    // The first line is preamble and skipped; "--AaB03" lacks the full boundary, so it stays part
    // of the file's content; text after the closing delimiter is ignored.
    const std::string body =
        "Content-type: multipart/form-data, boundry=AaB03x\r\n\r\n"
        "--AaB03x\r\ncontent-disposition: form-data; name=\"username\"\r\n\r\n"
        "demo\r\n--AaB03x\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"a;b.cab\"\r\nContent-Type: application/octet-stream\r\n\r\n"
        "MSCF\r\n--AaB03\r\n\r\n--AaB03x--\r\nepilogue";
    std::vector<MultipartPart> parts;
    std::string error;
    ASSERT_TRUE(ParseMultipart(body, "AaB03x", parts, error)) << error;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "username");
    EXPECT_FALSE(parts[0].hasFileName);
    EXPECT_EQ(parts[0].Content(body), "demo");
    EXPECT_EQ(parts[1].name, "file");
    EXPECT_TRUE(parts[1].hasFileName);
    EXPECT_EQ(parts[1].fileName, "a;b.cab");
    EXPECT_EQ(parts[1].Content(body), "MSCF\r\n--AaB03\r\n");

    // Each input fails with an error text: no delimiter, a body cut before its closing delimiter,
    // and part headers with no blank line after them.
    for (const std::string broken :
         {std::string("no boundary at all"), body.substr(0, body.find("MSCF")),
          std::string("--AaB03x\r\nno header end")}) {
        EXPECT_FALSE(ParseMultipart(broken, "AaB03x", parts, error)) << broken;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ServiceFormats, XmlValuesAreEscapedAndRead)
{
    EXPECT_EQ(XmlEscape("a&b<c>\"d'e\x01"), "a&amp;b&lt;c&gt;&quot;d&apos;e");
    auto root = ParseXml("<R a=\"x &amp; &quot;y&quot;\"><C>t&lt;1</C></R>");
    ASSERT_TRUE(root);
    // Names match without regard to case, and entities are decoded in attributes and text alike.
    EXPECT_EQ(Attribute(*root, "A"), "x & \"y\"");
    EXPECT_EQ(ChildText(*root, "c"), "t<1");
    std::string error;
    EXPECT_FALSE(ParseXml("<R><unclosed></R>", &error));
    EXPECT_FALSE(error.empty());
}
