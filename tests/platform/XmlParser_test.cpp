// The XML layer's own parts: UTF-16 conversion, the mapping of system ids to local files, and
// the plain node tree.

#include "platform/xml/XmlParser.h"
#include "platform/base/Text.h"
#include "platform/xml/XmlPlatform.h"
#include "tests/support/ExpandingXml.h"
#include "tests/support/HeapPeak.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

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

namespace {

// Entities nested depth levels deep, each standing for ten of the one below: the innermost
// word "lol" ten to the power depth times, used in the root's text or in an attribute.
std::string NestedEntities(int depth, bool inAttribute)
{
    std::string d = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i <= depth; ++i) {
        d += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            d += "&lol" + std::to_string(i - 1) + ";";
        d += "\">\n";
    }
    const std::string top = "&lol" + std::to_string(depth) + ";";
    d += inAttribute ? "]>\n<lolz a=\"" + top + "\"/>\n" : "]>\n<lolz>" + top + "</lolz>\n";
    return d;
}

struct CountingSink : XmlParseErrorSink
{
    int warnings = 0, errors = 0, fatals = 0;
    std::wstring fatalMessage;
    void warning(const std::wstring &, long, const std::string &) override { ++warnings; }
    void error(const std::wstring &, long, const std::string &) override { ++errors; }
    void fatalError(const std::wstring &message, long, const std::string &) override
    {
        ++fatals;
        fatalMessage = message;
    }
    void resetErrors() override {}
};

} // namespace

TEST(XmlParser, ADocumentPastItsEntityExpansionLimitIsAFatalErrorAndNoDocument)
{
    // Nine levels (a billion-laughs document: 10^9 words from a few hundred bytes; the first
    // is the one kept in fuzz/regressions/xml) against the default limit, three levels (1110
    // expansions) against a limit of 100, two (110) within a limit of 200.
    test::TempDir dir;
    const unsigned kDefault = XmlParseSettings{}.entityExpansionLimit;
    struct Case
    {
        int depth;
        unsigned limit;
        bool inAttribute, fromFile, refused;
    };
    const Case cases[] = {
        {9, kDefault, false, true, true}, {9, kDefault, true, false, true},
        {3, 100, false, false, true},     {3, 100, true, true, true},
        {2, 200, false, true, false},     {2, 200, true, false, false},
    };
    std::string regression;
    {
        std::ifstream in(test::SourceDir() / "fuzz" / "regressions" / "xml" /
                             "nested-entities.xml",
                         std::ios::binary);
        regression.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(regression, NestedEntities(9, false));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " limit " << c.limit
                                        << (c.inAttribute ? " attribute" : " text")
                                        << (c.fromFile ? " file" : " memory"));
        const std::string doc = NestedEntities(c.depth, c.inAttribute);
        XmlParseSettings settings;
        settings.validate = false;
        settings.entityExpansionLimit = c.limit;
        CountingSink sink;
        XmlParseResult r;
        if (c.fromFile) {
            test::WriteFile(dir.file("lolz.xml"), doc);
            r = ParseXmlFile(dir.file("lolz.xml").string(), settings, &sink);
        } else {
            r = ParseXmlText(doc, settings, &sink);
        }
        EXPECT_EQ(r.status, XmlParseStatus::Ok);
        if (c.refused) {
            EXPECT_EQ(r.root, nullptr);
            EXPECT_EQ(sink.fatals, 1);
            EXPECT_EQ(sink.errors, 0);
            EXPECT_NE(sink.fatalMessage.find(std::to_wstring(c.limit)), std::wstring::npos)
                << ToUtf8(sink.fatalMessage);
            EXPECT_EQ(r.message, sink.fatalMessage);
            continue;
        }
        ASSERT_NE(r.root, nullptr);
        EXPECT_EQ(sink.fatals + sink.errors, 0);
        std::wstring text;
        if (c.inAttribute) {
            ASSERT_EQ(r.root->attributes.size(), 1u);
            text = r.root->attributes[0].second;
        } else {
            // The parser keeps the references as nodes; their text lies below them.
            std::function<void(const XmlNode &)> gather = [&](const XmlNode &n) {
                if (n.kind == XmlNodeKind::Text)
                    text += n.value;
                for (const XmlNode &child : n.children)
                    gather(child);
            };
            gather(*r.root);
        }
        EXPECT_EQ(text.size(), 300u);
    }
    // Nobody listening changes nothing: still no document.
    XmlParseSettings settings;
    settings.validate = false;
    settings.entityExpansionLimit = 100;
    EXPECT_EQ(ParseXmlText(NestedEntities(3, false), settings, nullptr).root, nullptr);
}

// Nested entities end at the declaration of the first entity whose one reference alone would
// pass the document's bound, before anything is expanded: the parse is refused having allocated
// no more than a small document takes. The same for an entity nothing names. Declared the other
// way round (each names one declared after it) the declarations cannot tell, and the count of
// the expansions made ends the parse as before.
TEST(XmlParser, NestedEntitiesAreRefusedAtTheirDeclarationBeforeAnyIsExpanded)
{
    const unsigned kDefault = XmlParseSettings{}.entityExpansionLimit;
    std::string unnamed = NestedEntities(3, false);
    unnamed.replace(unnamed.find("&lol3;</lolz>"), 6, "");
    std::string reversed = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n";
    for (int i = 9; i >= 1; --i) {
        reversed += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            reversed += "&lol" + std::to_string(i - 1) + ";";
        reversed += "\">\n";
    }
    reversed += "<!ENTITY lol0 \"lol\">\n]>\n<lolz>&lol9;</lolz>\n";
    struct Case
    {
        const char *what;
        std::string doc;
        unsigned limit;
        const wchar_t *refusedAt; // the entity refused at its declaration; null: refused later
    };
    const Case cases[] = {
        {"nine levels in text", NestedEntities(9, false), kDefault, L"lol3"},
        {"nine levels in an attribute", NestedEntities(9, true), kDefault, L"lol3"},
        {"three levels, a limit of 100", NestedEntities(3, false), 100, L"lol2"},
        {"two levels, a limit of 110", NestedEntities(2, true), 110, L"lol2"},
        {"three levels that nothing names", unnamed, kDefault, L"lol3"},
        {"nine levels declared the other way round", reversed, kDefault, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XmlParseSettings settings;
        settings.validate = false;
        settings.entityExpansionLimit = c.limit;
        CountingSink sink;
        const XmlParseResult r = ParseXmlText(c.doc, settings, &sink);
        EXPECT_EQ(r.root, nullptr);
        EXPECT_EQ(sink.fatals, 1);
        EXPECT_NE(sink.fatalMessage.find(std::to_wstring(c.limit)), std::wstring::npos)
            << ToUtf8(sink.fatalMessage);
        if (!c.refusedAt)
            continue;
        EXPECT_NE(sink.fatalMessage.find(std::wstring(L"entity ") + c.refusedAt + L" "),
                  std::wstring::npos)
            << ToUtf8(sink.fatalMessage);
        // Nothing expanded: each expansion's reader alone takes tens of kilobytes.
        EXPECT_LT(r.memoryTotal, 1u << 20) << r.memoryTotal;
    }
    // Within the bound, at its very edge: the two levels are read.
    XmlParseSettings settings;
    settings.validate = false;
    settings.entityExpansionLimit = 111;
    EXPECT_NE(ParseXmlText(NestedEntities(2, false), settings, nullptr).root, nullptr);
}

TEST(XmlParser, AnEntityStandsForAtMostOneValueOfText)
{
    // The system's entities are folders and namespaces: 2047 characters are kept, 2048 refused,
    // whether general or parameter, declared in the document or in its DTD; an attribute
    // default likewise.
    test::TempDir dir;
    for (const char *kind : {"general", "parameter", "attribute default"}) {
        for (const size_t length : {size_t(2047), size_t(2048)}) {
            SCOPED_TRACE(testing::Message() << length << " " << kind);
            const std::string value(length, 'x');
            const std::string what = kind;
            const std::string declaration =
                what == "parameter" ? "<!ENTITY % p \"<!--" + value.substr(7) + "-->\">%p;"
                : what == "general" ? "<!ENTITY e \"" + value + "\">"
                                    : "<!ATTLIST r d CDATA \"" + value + "\">";
            const std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\" [" +
                                         declaration + "]>\n<r>" +
                                         (what == "general" ? "&e;" : "") + "</r>";
            test::WriteFile(dir.file("r.dtd"), "<!ENTITY f \"" + value + "\">");
            test::WriteFile(dir.file("r.xml"), document);
            for (const bool validate : {false, true}) {
                XmlParseSettings settings;
                settings.validate = validate;
                CountingSink sink;
                XmlParseResult r = ParseXmlFile(dir.file("r.xml").string(), settings, &sink);
                EXPECT_EQ(r.status, XmlParseStatus::Ok);
                // Validating, the DTD's own entity is read too and is as long.
                EXPECT_EQ(r.root != nullptr, length <= settings.entityTextLimit) << validate;
                if (!r.root)
                    EXPECT_NE(r.message.find(L"at most 2047"), std::wstring::npos)
                        << ToUtf8(r.message);
                else if (what == "attribute default")
                    EXPECT_EQ(r.root->attributes.size(), 1u);
            }
        }
    }
}

TEST(XmlParser, FilesADocumentPullsInAreReadWithinWhatTheParseMayHold)
{
    // A validated document's DTD and the entity files it names are read within the parse's
    // memory limit: a file larger than that ends the document without being read whole, so the
    // program never holds much more than the limit, however large the file on disk.
    test::TempDir dir;
    constexpr size_t kLimit = 4u << 20;
    const std::string declareEntity = "<!ENTITY e \"from the DTD\">\n";
    const std::string pullMore = "<!ENTITY % more SYSTEM \"more.ent\">\n%more;\n";
    struct Case
    {
        const char *name;
        std::string dtd;
        std::string more; // empty: the DTD names no other file
        bool read;
    };
    const std::string huge(8 * kLimit, ' ');
    const Case cases[] = {
        {"a small DTD", declareEntity, "", true},
        {"a small DTD and entity file", pullMore, declareEntity, true},
        {"a DTD eight times the limit", huge + declareEntity, "", false},
        {"an entity file eight times the limit", pullMore, huge + declareEntity, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(dir.file("r.dtd"), c.dtd);
        test::WriteFile(dir.file("more.ent"), c.more);
        test::WriteFile(dir.file("r.xml"), "<?xml version=\"1.0\"?>\n"
                                           "<!DOCTYPE r SYSTEM \"r.dtd\">\n<r a=\"&e;\"/>");
        XmlParseSettings settings;
        settings.validate = true;
        settings.memoryLimit = kLimit;
        CountingSink sink;
        XmlParseResult r;
        {
            test::HeapPeak heap;
            r = ParseXmlFile(dir.file("r.xml").string(), settings, &sink);
            EXPECT_LT(heap.Growth(), 2 * kLimit + (2u << 20));
        }
        if (!c.read) {
            // Refused, and said so.
            EXPECT_EQ(r.root, nullptr);
            EXPECT_TRUE(r.status != XmlParseStatus::Ok || sink.fatals + sink.errors > 0);
            continue;
        }
        ASSERT_NE(r.root, nullptr);
        ASSERT_EQ(r.root->attributes.size(), 1u);
        EXPECT_EQ(r.root->attributes[0].second, L"from the DTD");
    }
}

TEST(XmlParser, ADocumentMayNotCarryADtdWhereNoneIsAccepted)
{
    const std::string plain = "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"x.dtd\">\n<r a=\"1\"/>";
    const std::string own = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]>\n<r>&e;</r>";
    const std::string empty = "<?xml version=\"1.0\"?>\n<!DOCTYPE r []>\n<r/>";
    for (const XmlParseSettings &settings : {XmlParseSettings::Answer(), XmlParseSettings{}}) {
        const bool refused = !settings.internalSubset;
        CountingSink sink;
        EXPECT_NE(ParseXmlText(plain, settings, &sink).root, nullptr);
        XmlParseResult r = ParseXmlText(own, settings, &sink);
        EXPECT_EQ(r.root == nullptr, refused);
        if (refused)
            EXPECT_NE(r.message.find(L"DTD of its own"), std::wstring::npos) << ToUtf8(r.message);
        EXPECT_EQ(ParseXmlText(empty, settings, &sink).root == nullptr, refused);
    }
}

TEST(XmlParser, WhatADocumentExpandsToIsBoundedWhateverItsDtd)
{
    // Every document of the table, read by the rules of documents that may carry a DTD: read
    // or refused, the parser never holds more than its limit nor allocates more than four
    // times it, so a document read holds no more text than the parser could.
    for (const size_t limit : {size_t(256) << 10, size_t(1) << 20}) {
        XmlParseSettings settings;
        settings.validate = false;
        settings.memoryLimit = 16u << 20;
        for (const auto &[entity, references] : test::ExpandingSizes(limit)) {
            for (const test::ExpandingDocument &document :
                 test::ExpandingDocuments(entity, references, limit)) {
                SCOPED_TRACE(document.name);
                XmlParseResult r = ParseXmlText(document.bytes, settings, nullptr);
                EXPECT_LE(r.memoryPeak, settings.memoryLimit + (1u << 20));
                EXPECT_LE(r.memoryTotal, 4 * settings.memoryLimit + (1u << 20));
                if (!r.root)
                    continue;
                size_t characters = 0;
                std::function<void(const XmlNode &)> count = [&](const XmlNode &n) {
                    characters += n.value.size();
                    for (const auto &a : n.attributes)
                        characters += a.second.size();
                    for (const XmlNode &child : n.children)
                        count(child);
                };
                count(*r.root);
                EXPECT_LE(characters * sizeof(char16_t), settings.memoryLimit);
            }
        }
    }
    // The limit a document gets by default grows with it: a plain 1 MB document of small
    // elements reads, and holds less than it.
    const test::ExpandingDocument elements = test::PlainDocuments(1u << 20)[0];
    XmlParseSettings settings;
    settings.validate = false;
    XmlParseResult r = ParseXmlText(elements.bytes, settings, nullptr);
    ASSERT_NE(r.root, nullptr);
    EXPECT_EQ(r.root->children.size(), (elements.bytes.size() - 29) / 4);
    EXPECT_LT(r.memoryPeak, (64u << 20) + 64 * elements.bytes.size());
    // An answer of the same size is refused: an answer never needs that much.
    r = ParseXmlText(elements.bytes, XmlParseSettings::Answer(), nullptr);
    EXPECT_EQ(r.root, nullptr);
    EXPECT_NE(r.message.find(L"24 MB"), std::wstring::npos) << ToUtf8(r.message);
}

namespace {

// A document whose root holds count references to one entity of one character, in its text or
// in an attribute: count expansions.
std::string FlatEntities(unsigned count, bool inAttribute)
{
    std::string references;
    for (unsigned i = 0; i < count; ++i)
        references += "&e;";
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e \"x\">\n]>\n" +
           (inAttribute ? "<r a=\"" + references + "\"/>\n" : "<r>" + references + "</r>\n");
}

// A document whose entity n stands for ten references to m, used count times: 11 * count
// expansions.
std::string TwoLevelEntities(unsigned count)
{
    std::string d = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY m \"x\">\n<!ENTITY n \"";
    for (int i = 0; i < 10; ++i)
        d += "&m;";
    d += "\">\n]>\n<r>";
    for (unsigned i = 0; i < count; ++i)
        d += "&n;";
    return d + "</r>\n";
}

} // namespace

// The system's own bounds, as numbers: a thousand entity expansions in a document and 2047
// characters an entity may stand for. Exactly at a bound a document reads; one past it, it is a
// fatal error and no document, whether the expansions are flat or nested, in text or in an
// attribute, validated or not; the message names the bound.
TEST(XmlParser, TheEntityBoundsHoldExactlyAtTheirNumbers)
{
    constexpr unsigned kExpansions = 1000, kEntityText = 2047;
    const XmlParseSettings defaults;
    EXPECT_EQ(defaults.entityExpansionLimit, kExpansions);
    EXPECT_EQ(defaults.entityTextLimit, kEntityText);
    auto textEntity = [](size_t length, bool parameter) {
        const std::string declaration =
            parameter ? "<!ENTITY % p \"<!--" + std::string(length - 7, 'x') + "-->\">%p;"
                      : "<!ENTITY e \"" + std::string(length, 'x') + "\">";
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE r [" + declaration + "]>\n<r>" +
               (parameter ? "" : "&e;") + "</r>\n";
    };
    auto attributeDefault = [](size_t length) {
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ATTLIST r d CDATA \"" +
               std::string(length, 'x') + "\">]>\n<r/>\n";
    };
    struct Case
    {
        std::string name;
        std::string document;
        bool reads;
        unsigned bound; // named in the message when refused
    };
    const Case cases[] = {
        {"1000 expansions in text", FlatEntities(kExpansions, false), true, kExpansions},
        {"1001 expansions in text", FlatEntities(kExpansions + 1, false), false, kExpansions},
        {"1000 expansions in an attribute", FlatEntities(kExpansions, true), true, kExpansions},
        {"1001 expansions in an attribute", FlatEntities(kExpansions + 1, true), false,
         kExpansions},
        {"990 nested expansions", TwoLevelEntities(90), true, kExpansions},
        {"1001 nested expansions", TwoLevelEntities(91), false, kExpansions},
        {"10000 expansions", FlatEntities(10 * kExpansions, false), false, kExpansions},
        {"a general entity of 2047", textEntity(kEntityText, false), true, kEntityText},
        {"a general entity of 2048", textEntity(kEntityText + 1, false), false, kEntityText},
        {"a parameter entity of 2047", textEntity(kEntityText, true), true, kEntityText},
        {"a parameter entity of 2048", textEntity(kEntityText + 1, true), false, kEntityText},
        {"an attribute default of 2047", attributeDefault(kEntityText), true, kEntityText},
        {"an attribute default of 2048", attributeDefault(kEntityText + 1), false, kEntityText},
        {"a general entity of 20470", textEntity(10 * kEntityText, false), false, kEntityText},
    };
    test::TempDir dir;
    for (const Case &c : cases) {
        for (const bool validate : {false, true}) {
            SCOPED_TRACE(c.name + (validate ? ", validated" : ""));
            XmlParseSettings settings;
            settings.validate = validate;
            CountingSink sink;
            test::WriteFile(dir.file("bounds.xml"), c.document);
            const XmlParseResult r = ParseXmlFile(dir.file("bounds.xml").string(), settings, &sink);
            EXPECT_EQ(r.status, XmlParseStatus::Ok);
            EXPECT_EQ(r.root != nullptr, c.reads) << ToUtf8(r.message);
            if (c.reads) {
                EXPECT_EQ(sink.fatals, 0) << ToUtf8(sink.fatalMessage);
                continue;
            }
            EXPECT_EQ(sink.fatals, 1);
            EXPECT_NE(r.message.find(std::to_wstring(c.bound)), std::wstring::npos)
                << ToUtf8(r.message);
        }
    }
}
