// Numbers as files, answers, settings and command lines spell them, read and written the same on
// a desktop whose locale writes a decimal comma as in the C locale.
#include "platform/base/Numbers.h"

#include "tests/support/DecimalComma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

using namespace zenolo;

TEST(Numbers, ReadAsTheFileSpellsThemOnADecimalCommaDesktop)
{
    // Each test makes a desktop whose locale writes a decimal comma, and stops at once if that
    // cannot be set up, so the point-only results below are checked against a comma locale.
    test::DecimalCommaDesktop desktop;
    ASSERT_TRUE(desktop.ok());
    struct Case
    {
        const char *text;
        std::optional<double> value; // none: no number starts the text
        size_t end;                  // where the reading stops
    };
    // Traced cases: "  -3.5e2x" skips the blanks and stops at 8, on the x. "1,5" stops at the
    // comma, which is never a decimal mark here. "2e" and "2e+" give back the e, since it has no
    // digits after it. "0x10" reads only the 0. "inf" and "nan" are not numbers. "1e400" is read
    // through its end with 0 and outOfRange set.
    const Case cases[] = {
        {"0.0702", 0.0702, 6},        {"  -3.5e2x", -350.0, 8},   {"+.5", 0.5, 3},
        {"7.", 7.0, 2},               {"1,5", 1.0, 1},            {"2e", 2.0, 1},
        {"2e+", 2.0, 1},              {"1.25E-1;", 0.125, 7},     {"\t\r\n 12", 12.0, 6},
        {"-.", std::nullopt, 0},      {".", std::nullopt, 0},     {"", std::nullopt, 0},
        {"abc", std::nullopt, 0},     {"0x10", 0.0, 1},           {"inf", std::nullopt, 0},
        {"nan", std::nullopt, 0},     {"1e400", 0.0, 5},          {"0.0702f", 0.0702, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        size_t pos = 0;
        double value = -1;
        bool outOfRange = false;
        const bool read = ReadNumber(std::string_view(c.text), pos, value, &outOfRange);
        ASSERT_EQ(read, c.value.has_value());
        // On a failed read pos stays at 0, and LeadingNumber falls back to 0.
        if (!read) {
            EXPECT_EQ(pos, 0u);
            EXPECT_EQ(LeadingNumber(std::string_view(c.text)), 0.0);
            continue;
        }
        EXPECT_EQ(value, *c.value);
        EXPECT_EQ(pos, c.end);
        EXPECT_EQ(outOfRange, std::string_view(c.text) == "1e400");
        // The wide reader reads the same.
        std::wstring wide(c.text, c.text + std::string_view(c.text).size());
        size_t widePos = 0;
        double wideValue = -1;
        EXPECT_TRUE(ReadNumber(std::wstring_view(wide), widePos, wideValue));
        EXPECT_EQ(wideValue, *c.value);
        EXPECT_EQ(widePos, c.end);
        EXPECT_EQ(LeadingNumber(std::wstring_view(wide)), *c.value);
    }
}

TEST(Numbers, WholeNumbersAreReadInTheirBase)
{
    test::DecimalCommaDesktop desktop;
    ASSERT_TRUE(desktop.ok());
    EXPECT_EQ(LeadingInteger(std::string_view("  -42 rest")), -42);
    EXPECT_EQ(LeadingInteger(std::wstring_view(L"+7")), 7);
    EXPECT_EQ(LeadingInteger(std::string_view("1.234")), 1);
    EXPECT_EQ(LeadingInteger(std::string_view("ff"), 16), 255);
    EXPECT_EQ(LeadingInteger(std::string_view("x")), 0);
    // Overflow saturates at the int64 bounds. The exact minimum on 601 is still read as itself.
    EXPECT_EQ(LeadingInteger(std::string_view("99999999999999999999")), INT64_MAX);
    EXPECT_EQ(LeadingInteger(std::string_view("-99999999999999999999")), INT64_MIN);
    EXPECT_EQ(LeadingInteger(std::string_view("-9223372036854775808")), INT64_MIN);
    // Reading starts at pos, here 2, just past the comma. It reads "3" and leaves pos at 3, the
    // end of the text.
    size_t pos = 2;
    int64_t value = 0;
    EXPECT_TRUE(ReadInteger(std::string_view("4,3"), pos, value));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(pos, 3u);
}

TEST(Numbers, WrittenWithAPointOnADecimalCommaDesktop)
{
    test::DecimalCommaDesktop desktop;
    ASSERT_TRUE(desktop.ok());
    EXPECT_EQ(NumberText(0.4), "0.4");
    EXPECT_EQ(NumberText(3), "3");
    EXPECT_EQ(NumberText(-0.0702), "-0.0702");
    // The exponent form has two digits, as printf's %g writes it.
    EXPECT_EQ(NumberText(1e-7), "1e-07");
    EXPECT_EQ(FixedNumberText(0.4, 6), "0.400000");
    // 2.5 is exact in binary and rounds to the even 2.
    EXPECT_EQ(FixedNumberText(2.5, 0), "2");
    // 301 integer digits, the point and 2 decimals make 304 characters.
    EXPECT_EQ(FixedNumberText(1e300, 2).size(), 304u);
    // The zero padding comes after the sign and fills a width of 8.
    EXPECT_EQ(PrintNumber("%08.3f", -1.5), "-001.500");
    EXPECT_EQ(PrintNumber("%g", 0.25), "0.25");
    EXPECT_EQ(PrintNumber("%lld", -12LL), "-12");
    EXPECT_EQ(PrintNumber("%#llx", 255ULL), "0xff");
    // What is written reads back the same.
    for (double v : {0.1, 1.0 / 3, 29.97, -1e-300, 6.02e23}) {
        const std::string text = NumberText(v);
        EXPECT_EQ(LeadingNumber(std::string_view(text)), v) << text;
    }
    // The process locale is the person's all along: only the numbers here ignore it.
    EXPECT_TRUE(test::ProcessLocaleHasDecimalComma());
}
