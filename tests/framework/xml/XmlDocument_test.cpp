// Documents: the written byte layout, reading with and without validation, round trips, the
// failure paths of documents from outside, path-typed values and sub-documents.

#include "framework/xml/ElementTypes.h"
#include "framework/app/ReportContext.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"
#include "platform/xml/XmlPlatform.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace zenolo;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Xerces-C 3.2.4 loses about 150 bytes for every validated document whose DOCTYPE names an
// external DTD (with or without our entity resolver). Weak, so a suppression list that the test
// support may define for every test takes precedence.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions()
{
    // The string names one stack frame per line after "leak:", so any leak whose stack passes
    // through the scanner's prolog scan is left out of the report.
    return "leak:xercesc_3_2::XMLScanner::scanProlog\n";
}

namespace {

// Starts the XML parser library once before the first test and stops it after the last, so every
// document in this binary parses with one live library.
class XercesEnvironment : public testing::Environment
{
public:
    void SetUp() override { xml::StartXerces(); }
    void TearDown() override { xml::StopXerces(); }
};
// The pointer is kept only so the registration runs during static initialisation; gtest takes
// ownership of the environment and deletes it.
const auto *const xercesEnvironment = testing::AddGlobalTestEnvironment(new XercesEnvironment);

// The DTD the written documents name, and the schemas behind its entities.
const char *kDtd = "<!ENTITY zelm_namespace \"urn:zenolo:test\">\n"
                   "<!ENTITY xsi_namespace \"http://www.w3.org/2001/XMLSchema-instance\">\n"
                   "<!ENTITY zelm_schema \"..\\schemas\\zelm.xsd\">\n";

// Item's value is typed xs:int, so a document whose Item value is "twelve" is well-formed yet
// fails schema validation.
const char *kStrictSchema =
    "<?xml version=\"1.0\"?>\n"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "targetNamespace=\"urn:zenolo:test\" xmlns=\"urn:zenolo:test\" "
    "elementFormDefault=\"qualified\">\n"
    " <xs:element name=\"Config\">\n"
    "  <xs:complexType>\n"
    "   <xs:sequence>\n"
    "    <xs:element name=\"Item\" minOccurs=\"0\" maxOccurs=\"unbounded\">\n"
    "     <xs:complexType><xs:attribute name=\"value\" type=\"xs:int\"/></xs:complexType>\n"
    "    </xs:element>\n"
    "   </xs:sequence>\n"
    "   <xs:attribute name=\"title\" type=\"xs:string\"/>\n"
    "  </xs:complexType>\n"
    " </xs:element>\n"
    "</xs:schema>\n";

// Each test starts with a registry that holds only SystemInfo as 80, and with process exits
// captured into exits instead of ending the test binary; the message boxes shown during the test
// are gathered by recorder.
class XmlDocumentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ClearElementTypes();
        RegisterElementType(80, L"SystemInfo");
        SetReportUserAccess(kUserAccessNormal);
        // The hook records the exit code, so a read that takes the fatal path can be checked by
        // its code, as the configuration case expects 1.
        SetExitHook([this](int code) { exits.push_back(code); });
    }
    void TearDown() override
    {
        // The hook is cleared before the registry, so no later code can reach a hook that captures
        // this fixture after the fixture is gone.
        SetExitHook({});
        ClearElementTypes();
    }

    // Joins with a backslash in the system's spelling; tests hand these paths to the document,
    // while dir.file gives the native path used to read the bytes back.
    std::wstring SystemPath(const std::string &name) const
    {
        return dir.systemPath() + L"\\" + FromUtf8(name);
    }
    // Counts only boxes whose caption equals the given text exactly, so Warning and Error boxes
    // are told apart.
    size_t Boxes(const wchar_t *caption) const
    {
        size_t n = 0;
        for (const auto &b : recorder.boxes())
            n += b.caption == caption;
        return n;
    }

    TempDir dir;
    MessageBoxRecorder recorder;
    std::vector<int> exits;
};

// Returns null when either opening or parsing fails; on success the root is detached, so the tree
// outlives the document and its parser.
std::unique_ptr<XmlElement> ReadTree(const std::wstring &path, const XmlReadOptions &options)
{
    XmlDocument doc;
    if (!doc.Open(path, options) || !doc.Read())
        return nullptr;
    doc.ReleaseParser();
    return doc.DetachRoot();
}

} // namespace

// The expected bytes use CRLF line ends and one tab per nesting level; the title shows U+00E9
// written as its UTF-8 bytes, & as &amp; and U+263A as a hex character reference, and the CRLF
// inside the text as the two characters backslash and n.
TEST_F(XmlDocumentTest, WritesTheExactLayout)
{
    XmlDocument doc;
    // The default DOCTYPE template names ..\configuration.dtd, and the root gets the namespace and
    // schema-location attributes that refer to that DTD's entities.
    doc.CreateRoot(L"Config", SystemPath("out/doc.xml"));
    XmlElement *root = doc.GetRoot();
    root->AddAttributeByName(L"title", L"T\u00E9 & \u263A");
    XmlElement *child = root->AddChild(L"Note");
    child->SetText(L"line1\r\nline2");
    ASSERT_TRUE(doc.Write());

    XmlOutput comment;
    WriteHeaderComment(comment);
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                 "<!DOCTYPE Config SYSTEM \"..\\configuration.dtd\">\r\n\r\n" +
                                 comment +
                                 "\r\n<Config"
                                 "\r\n\txmlns = \"&zelm_namespace;\""
                                 "\r\n\txmlns:xsi = \"&xsi_namespace;\""
                                 "\r\n\txsi:schemaLocation = \"&zelm_namespace; &zelm_schema;\""
                                 "\r\n\ttitle = \"T\xC3\xA9 &amp; &#x263A;\""
                                 "\r\n\t>"
                                 "\r\n\t<Note>"
                                 "\r\n\t\tline1\\nline2"
                                 "\r\n\t</Note>"
                                 "\r\n</Config>";
    EXPECT_EQ(ReadFile(dir.file("out/doc.xml")), expected);
    // Written through a temporary file: nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("out")),
                            std::filesystem::directory_iterator()),
              1);

    // A root that already has `xmlns` gets no schema attributes again.
    ASSERT_TRUE(doc.Write());
    // A second Write of the same tree gives identical bytes, which shows the schema attributes are
    // not added twice.
    EXPECT_EQ(ReadFile(dir.file("out/doc.xml")), expected);

    // No DOCTYPE template: no DOCTYPE line and no schema attributes.
    XmlDocument plain;
    // An empty DOCTYPE template turns off both the DOCTYPE line and the schema attributes.
    plain.SetDocType(L"");
    plain.CreateRoot(L"R", SystemPath("plain.xml"));
    ASSERT_TRUE(plain.Write());
    EXPECT_EQ(ReadFile(dir.file("plain.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + comment + "\r\n<R>\r\n</R>");

    std::wstring text;
    ASSERT_TRUE(plain.WriteToString(text));
    // WriteToString gives only the element tree, starting with its CRLF, without the declaration
    // or the header comment.
    EXPECT_EQ(text, L"\r\n<R>\r\n</R>");
}

TEST_F(XmlDocumentTest, RoundTripKeepsTextAndDoesNotGrow)
{
    // The value mixes Latin-1 letters, a symbol from the basic plane, a character above U+FFFF and
    // every character XML must escape, so an encoder that is wrong in any of these ranges changes
    // the second file.
    const std::wstring value =
        std::wstring(L"Gr\u00FC\u00DFe \u263A ") + wchar_t(0x1F600) + L" <&> \"q\" 'a'";
    XmlDocument doc;
    doc.SetDocType(L"");
    doc.CreateRoot(L"Root", SystemPath("rt.xml"));
    doc.GetRoot()->AddAttributeByName(L"caption", L"")->SetValue(value);
    XmlElement *child = doc.GetRoot()->AddChild(L"Text");
    child->SetText(value + L"\nsecond line");
    ASSERT_TRUE(doc.Write());
    const std::string first = ReadFile(dir.file("rt.xml"));

    // Each pass reads the first file, writes its tree again and compares the bytes with the first
    // write, so a read and write cycle must neither add nor drop anything.
    for (bool validate : {false, true}) {
        SCOPED_TRACE(validate);
        XmlReadOptions options;
        options.validate = validate;
        std::unique_ptr<XmlElement> root = ReadTree(SystemPath("rt.xml"), options);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->GetAttribute(13)->GetValue(), value);
        ASSERT_EQ(root->GetChildren().size(), 1u);
        // The newline set in the text comes back as a backslash and n, as it was written; the
        // child's text stays with the child and the root has none.
        EXPECT_EQ(root->GetChildren()[0]->GetText(), value + L"\\nsecond line");
        EXPECT_TRUE(root->GetText().empty());

        XmlDocument again;
        again.SetDocType(L"");
        // SetRoot takes the tree and leaves root empty; the next pass assigns it again.
        again.SetRoot(std::move(root));
        ASSERT_TRUE(again.WriteTo(SystemPath("rt2.xml")));
        EXPECT_EQ(ReadFile(dir.file("rt2.xml")), first);
    }
    EXPECT_TRUE(recorder.boxes().empty());
}

TEST_F(XmlDocumentTest, AttributesComeInReverseOrder)
{
    // In the source the child element comes before the text, yet the written form below puts the
    // text first.
    WriteFile(dir.file("abc.xml"), "<R a=\"1\" b=\"2\" c=\"3\"><C/>text</R>");
    std::unique_ptr<XmlElement> root = ReadTree(SystemPath("abc.xml"), XmlReadOptions::Outside());
    ASSERT_TRUE(root);
    std::wstring names;
    for (const auto &a : root->GetAttributes())
        names += a->GetName();
    // Attributes read from a file are stored last to first.
    EXPECT_EQ(names, L"cba");
    // A name outside the token vocabulary gets kUnknownTokenId rather than an id of its own.
    EXPECT_EQ(root->GetAttributes()[0]->GetTokenId(), kUnknownTokenId);
    EXPECT_EQ(root->GetText(), L"text");
    XmlOutput file;
    root->Write(file, 0);
    EXPECT_EQ(file, "\r\n<R\r\n\tc = \"3\"\r\n\tb = \"2\"\r\n\ta = \"1\"\r\n\t>\r\n\ttext"
                    "\r\n\t<C>\r\n\t</C>\r\n</R>");
}

TEST_F(XmlDocumentTest, ValidationAgainstDtdAndSchema)
{
    WriteFile(dir.file("configuration.dtd"), kDtd);
    WriteFile(dir.file("Schemas/Zelm.xsd"), kStrictSchema); // the id says "zelm.xsd"

    // Documents go into Docs, so the DTD named as ..\configuration.dtd resolves to the root of the
    // temporary folder, and the schema entity ..\schemas\zelm.xsd to the Schemas folder there.
    auto write = [&](const std::string &name, const wchar_t *itemValue) {
        XmlDocument doc;
        doc.CreateRoot(L"Config", SystemPath("Docs/" + name));
        doc.GetRoot()->AddAttributeByName(L"title", L"x");
        doc.GetRoot()->AddChild(L"Item")->AddAttributeByName(L"value", itemValue);
        return doc.Write();
    };
    ASSERT_TRUE(write("good.xml", L"12"));
    // Writing does not validate, so the ill-typed document is written as well.
    ASSERT_TRUE(write("bad.xml", L"twelve"));

    XmlReadOptions validated;
    validated.validate = true;
    // This is the configuration path, yet a schema error here shows a Warning and fails the read
    // without any exit, as the checks below expect.
    validated.outside = false;
    std::unique_ptr<XmlElement> good = ReadTree(SystemPath("Docs/good.xml"), validated);
    ASSERT_TRUE(good);
    EXPECT_TRUE(recorder.boxes().empty());
    const XmlAttribute *ns = good->GetAttribute(178);
    ASSERT_TRUE(ns);
    EXPECT_EQ(ns->GetValue(), L"urn:zenolo:test"); // resolved through the DTD
    // The namespace value comes back as the DTD entity's text and is flagged raw.
    EXPECT_TRUE(ns->IsRaw());

    EXPECT_FALSE(ReadTree(SystemPath("Docs/bad.xml"), validated));
    ASSERT_GE(Boxes(L"Warning"), 1u);
    // The first box's text quotes the offending value.
    EXPECT_NE(recorder.boxes()[0].text.find(L"twelve"), std::wstring::npos)
        << testing::PrintToString(recorder.boxes()[0].text);
    EXPECT_EQ(Boxes(L"Error"), 0u);
    EXPECT_TRUE(exits.empty());

    recorder.clear();
    XmlReadOptions unvalidated;
    unvalidated.validate = false;
    // Without validation the schema types are not checked, so the same file reads and keeps the
    // text value.
    std::unique_ptr<XmlElement> bad = ReadTree(SystemPath("Docs/bad.xml"), unvalidated);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->GetChildren()[0]->GetAttribute(69)->GetValue(), L"twelve");
    EXPECT_TRUE(recorder.boxes().empty());
}

TEST_F(XmlDocumentTest, AnErrorInTheDtdNamesTheDtdAndItsLine)
{
    // Line 3 of the DTD is broken; the document that includes it is fine.
    WriteFile(dir.file("configuration.dtd"), "<!ENTITY zelm_namespace \"urn:zenolo:test\">\n"
                                             "<!ENTITY xsi_namespace \"x\">\n"
                                             "<!ENTITY broken >\n");
    XmlDocument doc;
    doc.CreateRoot(L"Config", SystemPath("Docs/doc.xml"));
    doc.GetRoot()->AddAttributeByName(L"title", L"x");
    ASSERT_TRUE(doc.Write());

    XmlReadOptions options;
    options.validate = true;
    options.outside = true; // a fatal error then fails only the document
    EXPECT_FALSE(ReadTree(SystemPath("Docs/doc.xml"), options));
    ASSERT_FALSE(recorder.boxes().empty());
    // The message names the DTD's own file and the failing line in it, and never the document that
    // includes it.
    const std::wstring text = recorder.boxes()[0].text;
    const std::wstring dtd = FromUtf8(dir.file("configuration.dtd").string());
    EXPECT_NE(text.find(L"(file) " + dtd + L","), std::wstring::npos) << ToUtf8(text);
    EXPECT_NE(text.find(L"(line) 3."), std::wstring::npos) << ToUtf8(text);
    EXPECT_EQ(text.find(L"doc.xml"), std::wstring::npos) << ToUtf8(text);
}

TEST_F(XmlDocumentTest, FatalErrorFailsOnlyADocumentFromOutside)
{
    WriteFile(dir.file("broken.xml"), "<R><unclosed></R>");

    XmlDocument outside;
    // Open succeeds on a malformed file; the failure only comes from Read, which then leaves no
    // root.
    ASSERT_TRUE(outside.Open(SystemPath("broken.xml"), XmlReadOptions::Outside()));
    EXPECT_FALSE(outside.Read());
    EXPECT_EQ(outside.GetRoot(), nullptr);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(Boxes(L"Warning"), 1u);

    recorder.clear();
    XmlReadOptions configuration;
    configuration.validate = true;
    configuration.outside = false;
    XmlDocument config;
    ASSERT_TRUE(config.Open(SystemPath("broken.xml"), configuration));
    EXPECT_FALSE(config.Read());
    ASSERT_EQ(exits.size(), 1u); // configuration documents keep the fatal path
    EXPECT_EQ(exits[0], 1);
    // The configuration path shows an Error box, where the outside path showed a Warning.
    EXPECT_EQ(Boxes(L"Error"), 1u);
}

TEST_F(XmlDocumentTest, OverLongValueFromOutsideFailsTheDocument)
{
    // The limit on a value is 2047 characters: a title of 2047 reads whole, while one of 2048
    // fails the whole outside document with a Warning and no exit.
    WriteFile(dir.file("ok.xml"), "<R title=\"" + std::string(2047, 'x') + "\"/>");
    WriteFile(dir.file("long.xml"), "<R title=\"" + std::string(2048, 'x') + "\"/>");
    std::unique_ptr<XmlElement> ok = ReadTree(SystemPath("ok.xml"), XmlReadOptions::Outside());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->GetAttribute(11)->GetValue().size(), 2047u);
    EXPECT_FALSE(ReadTree(SystemPath("long.xml"), XmlReadOptions::Outside()));
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(Boxes(L"Warning"), 1u);
}

TEST_F(XmlDocumentTest, ReadAfterFailedOpenFails)
{
    WriteFile(dir.file("one.xml"), "<R/>");
    XmlDocument doc;
    ASSERT_TRUE(doc.Open(SystemPath("one.xml")));
    // A failed Open leaves the document unable to read even though an earlier Open succeeded, and
    // a document that was never opened cannot be read either; neither case shows a box.
    EXPECT_FALSE(doc.Open(SystemPath("missing.xml")));
    EXPECT_FALSE(doc.Read());
    XmlDocument fresh;
    EXPECT_FALSE(fresh.Read());
    EXPECT_TRUE(recorder.boxes().empty());
}

TEST_F(XmlDocumentTest, NothingFromOutsideTheDocumentLoadsWithoutValidation)
{
    WriteFile(dir.file("secret.txt"), "TOPSECRET");
    WriteFile(dir.file("ext.xml"),
              "<?xml version=\"1.0\"?>\n<!DOCTYPE R [<!ENTITY x SYSTEM \"secret.txt\">]>\n"
              "<R title=\"a\">&x; visible</R>");
    std::unique_ptr<XmlElement> root = ReadTree(SystemPath("ext.xml"), XmlReadOptions::Outside());
    ASSERT_TRUE(root);
    // The external entity is not loaded, so the other file's contents never reach the text.
    EXPECT_EQ(root->GetText().find(L"TOPSECRET"), std::wstring::npos);

    // Entity expansion is bounded: the document fails instead of eating the memory.
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE R [\n<!ENTITY a \"aaaaaaaaaa\">\n";
    // Each of b to j holds ten references to the letter before it, so j expands to 10^9 copies of
    // a's ten characters, 10^10 characters in all.
    for (char c = 'b'; c <= 'j'; ++c) {
        std::string prev(1, char(c - 1));
        bomb += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += "&" + prev + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n<R>&j;</R>";
    WriteFile(dir.file("bomb.xml"), bomb);
    EXPECT_FALSE(ReadTree(SystemPath("bomb.xml"), XmlReadOptions::Outside()));

    // So is the nesting: a document deeper than the builders go fails whole, never cut short.
    std::string deep;
    // The same 1100 levels are opened and then closed, so the file is well-formed and only its
    // depth is under test.
    for (int i = 0; i < 1100; ++i)
        deep += "<e>";
    for (int i = 0; i < 1100; ++i)
        deep += "</e>";
    WriteFile(dir.file("deep.xml"), deep);
    EXPECT_FALSE(ReadTree(SystemPath("deep.xml"), XmlReadOptions::Outside()));
    EXPECT_TRUE(exits.empty());
}

TEST_F(XmlDocumentTest, PathValuesResolveAgainstTheDocumentFolder)
{
    WriteFile(dir.file("sub/paths.xml"),
              "<R src=\"pic.jpg\" thumbnail=\"\\abs\\x.jpg\" xlink=\"http://host/a.jpg\" "
              "dst=\"noext\" glyph=\"C:\\x.png\" btnUp=\"up.jpeg\" caption=\"b.jpg\"/>");
    // Reading must leave the process's current folder as it was, which is checked right after the
    // read.
    const auto cwd = std::filesystem::current_path();
    std::unique_ptr<XmlElement> root = ReadTree(SystemPath("sub/paths.xml"), {});
    ASSERT_TRUE(root);
    EXPECT_EQ(std::filesystem::current_path(), cwd);
    const std::wstring folder = dir.systemPath() + L"\\sub";
    // A relative path-typed value gets the document's folder in front; a rooted value, a
    // drive-qualified value and an extensionless value come back unchanged, and the URL keeps its
    // text except that the slash before the file name turns into a backslash.
    EXPECT_EQ(root->GetAttribute(2)->GetValue(), folder + L"\\pic.jpg");
    EXPECT_EQ(root->GetAttribute(7)->GetValue(), L"\\abs\\x.jpg");
    EXPECT_EQ(root->GetAttribute(5)->GetValue(), L"http://host\\a.jpg"); // expanded, kept
    EXPECT_EQ(root->GetAttribute(3)->GetValue(), L"noext");
    EXPECT_EQ(root->GetAttribute(9)->GetValue(), L"C:\\x.png");
    EXPECT_EQ(root->GetAttribute(226)->GetValue(), folder + L"\\up.jpeg");
    EXPECT_EQ(root->GetAttribute(13)->GetValue(), L"b.jpg"); // not path-typed

    XmlReadOptions raw;
    // With expandPath off, the relative value stays exactly as it is in the file.
    raw.expandPath = false;
    root = ReadTree(SystemPath("sub/paths.xml"), raw);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetAttribute(2)->GetValue(), L"pic.jpg");
}

TEST_F(XmlDocumentTest, SubDocumentsMergeAndCyclesEnd)
{
    WriteFile(dir.file("part.xml"),
              "<Part title=\"from part\" author=\"p\" odd=\"1\"><Child/><Other/></Part>");
    WriteFile(dir.file("main.xml"),
              "<Main><Holder title=\"own\" subdoc=\"part.xml\" caption=\"c\" strange=\"2\">"
              "<Mine/></Holder>"
              "<Lost subdoc=\"nothere.xml\"/></Main>");
    // {} uses the default read options.
    std::unique_ptr<XmlElement> root = ReadTree(SystemPath("main.xml"), {});
    ASSERT_TRUE(root);
    XmlElement *holder = root->GetChildren()[0].get();
    EXPECT_EQ(holder->GetName(), L"Part"); // an unregistered element takes the root's name
    EXPECT_EQ(holder->GetAttribute(6), nullptr);
    // caption is read first (attributes are taken from the last), then the sub-document pulls
    // in title and author (title merges), then the element's own title merges again.
    EXPECT_EQ(holder->GetAttribute(11)->GetValue(), L"from part, own");
    EXPECT_EQ(holder->GetAttribute(12)->GetValue(), L"p");
    EXPECT_EQ(holder->GetAttribute(13)->GetValue(), L"c");
    // Names outside the vocabulary share one id; they merge only with their own name.
    EXPECT_EQ(holder->GetAttributeByName(L"odd")->GetValue(), L"1");
    EXPECT_EQ(holder->GetAttributeByName(L"strange")->GetValue(), L"2");
    std::wstring children;
    for (const auto &c : holder->GetChildren())
        children += c->GetName() + L";";
    // The sub-document's children come first, then the element's own, and all of them are
    // reparented to the merged element.
    EXPECT_EQ(children, L"Child;Other;Mine;");
    EXPECT_EQ(holder->GetChildren()[0]->GetParent(), holder);
    // Holder's sub-document merges, while Lost names a file that does not exist, and only that one
    // gives a Warning.
    EXPECT_EQ(Boxes(L"Warning"), 1u); // the missing one
    EXPECT_NE(recorder.boxes()[0].text.find(L"Cannot find subdoc"), std::wstring::npos);

    recorder.clear();
    WriteFile(dir.file("a.xml"), "<A subdoc=\"b.xml\"/>");
    // b.xml names A.XML, so the cycle is found although the case differs; the read still succeeds,
    // with one Warning.
    WriteFile(dir.file("b.xml"), "<B subdoc=\"A.XML\"/>");
    root = ReadTree(SystemPath("a.xml"), {});
    ASSERT_TRUE(root);
    EXPECT_EQ(Boxes(L"Warning"), 1u);
    EXPECT_TRUE(exits.empty());
}

TEST_F(XmlDocumentTest, SelfInclusionIsFoundHoweverThePathIsSpelled)
{
    // Two elements that each pull the document itself back in: if the second spelling were not
    // recognised, the reads would double at every level down to the depth limit.
    WriteFile(dir.file("sub/self.xml"),
              "<S><A subdoc=\"./self.xml\"/><B subdoc=\"..\\sub\\SELF.xml\"/></S>");
    std::unique_ptr<XmlElement> root = ReadTree(SystemPath("sub/self.xml"), {});
    ASSERT_TRUE(root);
    // There is one Warning for each child whose sub-document is the file itself, and neither child
    // gains children from it.
    EXPECT_EQ(Boxes(L"Warning"), 2u);
    for (const auto &child : root->GetChildren()) {
        EXPECT_TRUE(child->GetChildren().empty());
        EXPECT_EQ(child->GetAttribute(6), nullptr);
    }
    EXPECT_TRUE(exits.empty());
}

TEST_F(XmlDocumentTest, MergedValuesStayWithinTheLimit)
{
    std::string big(1500, 'x');
    WriteFile(dir.file("p.xml"), "<P title=\"" + big + "\"/>");
    WriteFile(dir.file("m.xml"), "<M title=\"" + big + "\" subdoc=\"p.xml\"/>");
    std::unique_ptr<XmlElement> root = ReadTree(SystemPath("m.xml"), {});
    ASSERT_TRUE(root);
    // 1500 characters from the sub-document, the separator and 1500 characters of the element's
    // own would make 3002, so the merged title is cut to the 2047-character limit.
    EXPECT_EQ(root->GetAttribute(11)->GetValue().size(), 2047u);
}

TEST_F(XmlDocumentTest, DocumentTypeAndCreateDocument)
{
    WriteFile(dir.file("sys.xml"), "<SystemInfo name=\"x\"/>");
    WriteFile(dir.file("bad.xml"), "<SystemInfo");
    // GetDocumentType gives the registered id of the root element's name, and the fixture
    // registered SystemInfo as 80.
    EXPECT_EQ(XmlDocument::GetDocumentType(SystemPath("sys.xml")), 80);
    EXPECT_EQ(XmlDocument::GetDocumentType(SystemPath("missing.xml")), 0);
    // A malformed file is reported and has no type; it never ends the process.
    EXPECT_EQ(XmlDocument::GetDocumentType(SystemPath("bad.xml")), 0);
    EXPECT_TRUE(exits.empty());
    // Only the malformed file shows a Warning; the missing file gives 0 without one.
    EXPECT_EQ(Boxes(L"Warning"), 1u);

    XmlDocument doc;
    EXPECT_TRUE(doc.CreateDocument(L"SystemInfo"));
    EXPECT_EQ(doc.GetRoot()->GetTypeId(), 80);
    XmlDocument invalid;
    // A string that is not a valid XML name makes CreateDocument fail and leaves no root.
    EXPECT_FALSE(invalid.CreateDocument(L"1 not a name"));
    EXPECT_EQ(invalid.GetRoot(), nullptr);
}

TEST_F(XmlDocumentTest, TextOfAnElementWithAttributesSurvivesSaveAndLoad)
{
    XmlDocument doc;
    doc.SetDocType(L"");
    doc.CreateRoot(L"Root", SystemPath("text.xml"));
    XmlElement *leaf = doc.GetRoot()->AddChild(L"Leaf");
    leaf->AddAttributeByName(L"title", L"t");
    // The leaf carries both an attribute and text, and the text must come back on the leaf after a
    // read.
    leaf->SetText(L"kept text");
    ASSERT_TRUE(doc.Write());

    std::unique_ptr<XmlElement> root = ReadTree(SystemPath("text.xml"), {});
    ASSERT_TRUE(root);
    ASSERT_EQ(root->GetChildren().size(), 1u);
    EXPECT_EQ(root->GetChildren()[0]->GetText(), L"kept text");
    EXPECT_TRUE(exits.empty());
}

// A raw value is written as it is stored, not encoded, yet a byte that is not UTF-8 in it (a
// caption taken from a Latin-1 file name) must neither break the file nor be lost: the document
// still parses and gives back the very byte, also after it is written once more.
TEST_F(XmlDocumentTest, ARawValueKeepsBytesThatAreNotUtf8)
{
    // Each wchar_t at kEscapedBytes plus a byte holds that raw byte in the string; 0xE9 and 0xFF
    // are two such bytes.
    const wchar_t e9 = wchar_t(kEscapedBytes + 0xE9), ff = wchar_t(kEscapedBytes + 0xFF);
    // Every stray byte, the lowest continuation bytes (0x80..0x8F) and lead bytes without their
    // continuation among them.
    std::wstring everyStray;
    // This makes 128 characters, one for each byte from 0x80 to 0xFF.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        everyStray += wchar_t(kEscapedBytes + byte);
    const std::vector<std::wstring> values = {
        std::wstring(L"Caf") + e9,
        everyStray,
        std::wstring(L"a") + wchar_t(kEscapedBytes + 0x80) + L"b" + wchar_t(kEscapedBytes + 0x8F),
        std::wstring(1, ff) + L" first and last " + e9,
        std::wstring(L"Caf") + e9 + L" \u00E9 \u263A held noncharacter \uFDD0",
    };
    for (const std::wstring &value : values) {
        SCOPED_TRACE(ToUtf8(value));
        XmlDocument doc;
        doc.SetDocType(L"");
        doc.CreateRoot(L"Root", SystemPath("raw.xml"));
        XmlElement *leaf = doc.GetRoot()->AddChild(L"Leaf");
        // The third argument marks the value raw, for both the attribute added by name and the one
        // added by id.
        leaf->AddAttributeByName(L"title", value, true);
        leaf->AddAttribute(int(tok::caption), value, true);
        ASSERT_TRUE(doc.Write());
        std::wstring file = SystemPath("raw.xml");
        // The file is read and checked twice, first as written and then as rewritten from the tree
        // read out of it; the last rewrite is written but never read.
        for (const char *next : {"raw-again.xml", "raw-third.xml"}) {
            std::unique_ptr<XmlElement> root = ReadTree(file, XmlReadOptions::Outside());
            // When the read fails, the message shows the file's bytes, found through its native
            // path.
            ASSERT_TRUE(root) << ReadFile(std::filesystem::path(ResolveNativePath(file)));
            ASSERT_EQ(root->GetChildren().size(), 1u);
            const XmlElement &read = *root->GetChildren()[0];
            ASSERT_NE(read.GetAttribute(int(tok::title)), nullptr);
            ASSERT_NE(read.GetAttribute(int(tok::caption)), nullptr);
            EXPECT_EQ(read.GetAttribute(int(tok::title))->GetValue(), value);
            EXPECT_EQ(read.GetAttribute(int(tok::caption))->GetValue(), value);
            XmlDocument again;
            again.SetRoot(std::move(root));
            file = SystemPath(next);
            ASSERT_TRUE(again.WriteTo(file));
        }
    }
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_TRUE(exits.empty());
}

namespace {

// Names a person's folders and files may have, each spelled so that a second decoding, a lost
// encoding or a parser's normalisation would change it.
std::vector<std::wstring> AwkwardNames()
{
    return {L"Q&amp;A photos",
            L"R&D",
            L"a&lt;b",
            L"x&#38;y",
            L"&",
            L"&amp;amp;",
            L"&zelm_namespace;",
            L"say \"cheese\" 'n'",
            L"<tag> & more >",
            std::wstring(L"Caf\u00E9 \u00D8rsted \u5199\u771F ") + wchar_t(0x1F600),
            L"tab\there"};
}

// The client root pointed at a folder for the life of this object.
struct ClientRootFor
{
    // The setting goes back to an empty string when the object leaves scope, so later code sees no
    // client root.
    explicit ClientRootFor(const std::wstring &folder) { SetSetting(Setting::ClientRoot, folder); }
    ~ClientRootFor() { SetSetting(Setting::ClientRoot, L""); }
};

} // namespace

TEST_F(XmlDocumentTest, ValuesAndPathsReadBackAsTheyWereSet)
{
    // Paths below the client root are written in their root form, the others as they are;
    // also when the root's own folder has a name the writer must encode (a folder called
    // so by the person, a user name in another script).
    const std::vector<std::wstring> names = AwkwardNames();
    // The second client folder has & and CJK letters in its name, so the folder of the client root
    // itself needs encoding when it is written.
    for (const std::wstring &client :
         {SystemPath("Client"), SystemPath("Client R&D ") + L"\u5199\u771F"}) {
        const ClientRootFor clientRoot(client);
        // Each name is placed once below the client root and once outside it.
        for (const std::wstring &folder : {client, SystemPath("elsewhere")}) {
            for (const std::wstring &name : names) {
                SCOPED_TRACE(ToUtf8(folder + L"\\" + name));
                // The name serves as both the folder and the file stem, for example R&D\R&D.jpg.
                const std::wstring path = folder + L"\\" + name + L"\\" + name + L".jpg";
                // The folder and the file exist so that IsFile can confirm each value read back
                // names a real file.
                ASSERT_TRUE(CreateFolders(folder + L"\\" + name));
                WriteFile(std::filesystem::path(ResolveNativePath(path)), "jpeg");

                // Every way the system sets a value: built by id (a path-typed id is expanded),
                // built by name, and set on an existing attribute.
                XmlDocument doc;
                doc.CreateRoot(L"BuildRequest", SystemPath("paths.xml"));
                XmlElement *item = doc.GetRoot()->AddChild(L"ImageData");
                item->AddAttribute(int(tok::src), path);
                item->AddAttributeByName(L"value", path);
                item->GetAttribute(int(tok::highRes), true)->SetValue(path);
                item->AddAttribute(int(tok::caption), name);
                // Even before any write, each value that was set must already equal the path or,
                // for caption, the name.
                for (const auto &attribute : item->GetAttributes())
                    EXPECT_EQ(attribute->GetValue(),
                              attribute->GetTokenId() == int(tok::caption) ? name : path);
                ASSERT_TRUE(doc.Write());
                // Below the client root, the src value is written in its client-root form.
                if (folder == client)
                    EXPECT_NE(ReadFile(dir.file("paths.xml")).find("src = \"//qor_localclient\\"),
                              std::string::npos);

                // Read back, and read back again after the tree read is written once more.
                std::wstring file = SystemPath("paths.xml");
                for (const char *next : {"again.xml", "third.xml"}) {
                    std::unique_ptr<XmlElement> root = ReadTree(file, XmlReadOptions::Outside());
                    ASSERT_TRUE(root);
                    ASSERT_EQ(root->GetChildren().size(), 1u);
                    const XmlElement &read = *root->GetChildren()[0];
                    for (int id : {int(tok::src), int(tok::value), int(tok::highRes)}) {
                        ASSERT_NE(read.GetAttribute(id), nullptr) << id;
                        EXPECT_EQ(read.GetAttribute(id)->GetValue(), path) << id;
                        EXPECT_TRUE(IsFile(read.GetAttribute(id)->GetValue())) << id;
                    }
                    EXPECT_EQ(read.GetAttribute(int(tok::caption))->GetValue(), name);
                    XmlDocument again;
                    again.SetRoot(std::move(root));
                    file = SystemPath(next);
                    ASSERT_TRUE(again.WriteTo(file));
                }
            }
        }
    }
    EXPECT_TRUE(recorder.boxes().empty());
    EXPECT_TRUE(exits.empty());
}

TEST_F(XmlDocumentTest, DocumentsWrittenBeforeReadAsTheySay)
{
    // Files as earlier versions wrote them: every value entity-encoded once, paths in their
    // root form, characters from 256 up as references.
    const std::wstring client = SystemPath("Client");
    const ClientRootFor clientRoot(client);
    // Stored text is decoded once: &amp;amp; becomes &amp;, the client-root prefix becomes the
    // client folder, character references become their characters, and the caption's backslash and
    // n stay as two characters.
    WriteFile(dir.file("old.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<!DOCTYPE BuildRequest SYSTEM \"configuration.dtd\">\r\n\r\n"
              "\r\n<BuildRequest"
              "\r\n\txmlns = \"&zelm_namespace;\""
              "\r\n\txmlns:xsi = \"&xsi_namespace;\""
              "\r\n\txsi:schemaLocation = \"&zelm_namespace; &zelm_schema;\""
              "\r\n\t>"
              "\r\n\t<ImageData"
              "\r\n\t\tsrc = \"//qor_localclient\\R&amp;D\\Tom &amp; Jerry.jpg\""
              "\r\n\t\thighRes = \"/photos/Q&amp;amp;A photos/&lt;1&gt; &quot;x&quot;.jpg\""
              "\r\n\t\tvalue = \"C:\\Fotos\\Caf\xC3\xA9 &#x263A;\\a&apos;b.jpg\""
              "\r\n\t\tcaption = \"Fish &amp; chips\\nand more\""
              "\r\n\t/>"
              "\r\n</BuildRequest>");
    std::unique_ptr<XmlElement> root = ReadTree(SystemPath("old.xml"), XmlReadOptions::Outside());
    ASSERT_TRUE(root);
    ASSERT_EQ(root->GetChildren().size(), 1u);
    const XmlElement &item = *root->GetChildren()[0];
    EXPECT_EQ(item.GetAttribute(int(tok::src))->GetValue(), client + L"\\R&D\\Tom & Jerry.jpg");
    EXPECT_EQ(item.GetAttribute(int(tok::highRes))->GetValue(),
              L"/photos/Q&amp;A photos/<1> \"x\".jpg");
    EXPECT_EQ(item.GetAttribute(int(tok::value))->GetValue(),
              L"C:\\Fotos\\Caf\u00E9 \u263A\\a'b.jpg");
    EXPECT_EQ(item.GetAttribute(int(tok::caption))->GetValue(), L"Fish & chips\\nand more");
    EXPECT_TRUE(recorder.boxes().empty());
}

TEST(XmlDocumentFolder, SplitDocumentFolder)
{
    // A folder part is cut off only when the last segment has a dot: \a.d\b is kept whole as a
    // folder, and a bare c.xml has no folder at all.
    EXPECT_EQ(SplitDocumentFolder(L"\\a\\b\\c.xml"), L"\\a\\b");
    EXPECT_EQ(SplitDocumentFolder(L"\\a.d\\b"), L"\\a.d\\b");
    EXPECT_EQ(SplitDocumentFolder(L"c.xml"), L"");
}
