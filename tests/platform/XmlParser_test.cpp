// The XML layer's own parts: UTF-16 conversion, the mapping of system ids to local files, and
// the plain node tree.

#include "platform/xml/XmlParser.h"
#include "platform/xml/XmlPlatform.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace zenolo;
using namespace zenolo::xml;

TEST(XmlPlatform, Utf16RoundTripKeepsAstralCharacters)
{
    std::wstring text = L"a\u00E9\u263A";
    text.push_back(wchar_t(0x1F600));
    std::u16string utf16 = ToUtf16(text);
    EXPECT_EQ(utf16, std::u16string(u"a\u00E9\u263A\U0001F600"));
    EXPECT_EQ(utf16.size(), 5u); // one pair for the astral character
    EXPECT_EQ(FromUtf16(utf16), text);
    // Lone halves are not characters.
    EXPECT_EQ(FromUtf16(std::u16string{char16_t(0xD800), u'x'}), L"\uFFFDx");
    EXPECT_EQ(FromUtf16(static_cast<const char16_t *>(nullptr)), L"");
}

TEST(XmlParser, ResolveSystemId)
{
    test::TempDir dir;
    test::WriteFile(dir.file("Config/Configuration.DTD"), "");
    test::WriteFile(dir.file("Config/Schemas/zelm.xsd"), "");
    const std::string docs = (dir.path() / "Config" / "Docs").string();
    std::filesystem::create_directories(docs);

    EXPECT_EQ(ResolveSystemId(L"..\\configuration.dtd", docs),
              (dir.path() / "Config" / "Configuration.DTD").string());
    EXPECT_EQ(ResolveSystemId(L"..\\SCHEMAS\\Zelm.xsd", docs),
              (dir.path() / "Config" / "Schemas" / "zelm.xsd").string());
    const std::string absolute = (dir.path() / "Config" / "Schemas" / "zelm.xsd").string();
    EXPECT_EQ(ResolveSystemId(std::wstring(absolute.begin(), absolute.end()), "/"), absolute);
    // Never the network, never a missing file.
    EXPECT_EQ(ResolveSystemId(L"http://example.com/configuration.dtd", docs), "");
    EXPECT_EQ(ResolveSystemId(L"ftp://example.com/x.dtd", docs), "");
    EXPECT_EQ(ResolveSystemId(L"..\\missing.dtd", docs), "");
    EXPECT_EQ(ResolveSystemId(L"", docs), "");
}

TEST(XmlParser, NodeTree)
{
    struct Sink : XmlParseErrorSink
    {
        int errors = 0;
        void warning(const std::wstring &, long, const std::string &) override {}
        void error(const std::wstring &, long, const std::string &) override { ++errors; }
        void fatalError(const std::wstring &, long, const std::string &) override { ++errors; }
        void resetErrors() override {}
    } sink;
    test::TempDir dir;
    test::WriteFile(dir.file("n.xml"), "<?xml version=\"1.0\"?>\n<R a=\"1 &amp; 2\"><!--c-->"
                                       "t<C/><![CDATA[<x>]]><?pi data?></R>");
    XmlParseSettings settings;
    settings.validate = false;
    XmlParseResult r = ParseXmlFile(dir.file("n.xml").string(), settings, &sink);
    ASSERT_EQ(r.status, XmlParseStatus::Ok);
    ASSERT_TRUE(r.root);
    EXPECT_EQ(sink.errors, 0);
    EXPECT_EQ(r.root->name, L"R");
    ASSERT_EQ(r.root->attributes.size(), 1u);
    EXPECT_EQ(r.root->attributes[0].second, L"1 & 2"); // decoded once, by the parser
    ASSERT_EQ(r.root->children.size(), 5u);
    EXPECT_EQ(r.root->children[0].kind, XmlNodeKind::Comment);
    EXPECT_EQ(r.root->children[1].kind, XmlNodeKind::Text);
    EXPECT_EQ(r.root->children[2].kind, XmlNodeKind::Element);
    EXPECT_EQ(r.root->children[3].kind, XmlNodeKind::CData);
    EXPECT_EQ(r.root->children[3].value, L"<x>");
    EXPECT_EQ(r.root->children[4].kind, XmlNodeKind::ProcessingInstruction);

    EXPECT_EQ(ParseXmlFile(dir.file("none.xml").string(), settings, &sink).status,
              XmlParseStatus::Missing);
}
