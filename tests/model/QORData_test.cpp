/*
 * Tests the QORData classes: a registry that creates them by element name, type checks done as bit
 * masks with optional base types, reading XML children into data classes, merging a linked song
 * document through refSku, setting attributes, deep cloning, and the IsSafeSku name check.
 * ModelFixture supplies a temporary folder, XML parsing, the database's resource lists and the
 * message boxes it records. Most checks run over tables of cases, so each row adds one
 * expectation.
 */
#include "tests/model/ModelFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORAudioData.h"
#include "model/QORBuildManifest.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORImageData.h"
#include "model/QORPresentationData.h"
#include "model/QORSceneData.h"
#include "model/QORTextData.h"

using namespace zenolo;
using namespace zenolo::test;

class QORDataTest : public ModelFixture
{};

TEST_F(QORDataTest, CreatesRegisteredClassesByNameWithoutRegardToCase)
{
    struct Case
    {
        const wchar_t *name;
        // A zero code marks a name with no registered class; Create must return null for it.
        std::uint32_t code; // 0: no class
    };
    // Names are looked up without regard to case ("imagedata", "TEXTDATA"). Data, BuildRequest and
    // Soundtrack have codes elsewhere but no registered class.
    const Case cases[] = {
        {L"AudioData", dcode::AudioData},       {L"imagedata", dcode::ImageData},
        {L"TEXTDATA", dcode::TextData},         {L"VideoData", dcode::VideoData},
        {L"SceneData", dcode::SceneData},       {L"PresentationData", dcode::PresentationData},
        {L"DropData", dcode::DropData},         {L"ChangeData", dcode::ChangeData},
        {L"MetaData", dcode::MetaData},         {L"Data", 0},
        {L"BuildRequest", 0},                   {L"Soundtrack", 0},
        {L"NoSuchData", 0},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QORData> data = QORData::Create(c.name);
        if (!c.code) {
            EXPECT_EQ(data, nullptr) << std::string(c.name, c.name + wcslen(c.name));
            continue;
        }
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->GetTypeCode(), c.code);
        // The type id and the type code carry the same value.
        EXPECT_EQ(std::uint32_t(data->GetTypeId()), c.code);
        // A newly created object has no attributes and no children.
        EXPECT_TRUE(data->GetAttributes().empty());
        EXPECT_TRUE(data->GetChildren().empty());
    }
    // The registry holds exactly the nine names that have a non-zero code above.
    EXPECT_EQ(QORData::RegistrySize(), 9u);
}

TEST_F(QORDataTest, IsTypeIsAMaskTestWithBases)
{
    QORImageData image;
    QORPresentationData presentation;
    QORBuildRequirements requirements;
    QORBuildRequest request;
    QORBuildManifest manifest;
    QORSceneData scene;
    struct Case
    {
        const QORData *data;
        std::uint32_t code;
        bool bases;
        bool expected;
    };
    // Without bases, a class matches only its own code: an image is not Data and a presentation is
    // not SceneData. With bases, the base codes match too. Requirements match SceneData and Data
    // when bases are allowed. A request does not match BatchRequest, and a manifest does not match
    // BuildRequest.
    const Case cases[] = {
        {&image, dcode::ImageData, false, true},
        {&image, dcode::ImageRequirements, true, false}, // requirement codes are not media
        {&image, dcode::Data, false, false},
        {&image, dcode::Data, true, true},
        {&image, dcode::SceneData, true, false},
        {&presentation, dcode::SceneData, true, true},
        {&presentation, dcode::SceneData, false, false},
        {&presentation, dcode::PresentationData, false, true},
        {&scene, 0x10000030, false, true}, // carries every SceneData bit
        {&scene, dcode::AudioData, true, false},
        {&requirements, 30, false, true},
        {&requirements, dcode::SceneData, true, true},
        {&requirements, dcode::Data, true, true},
        {&request, dcode::BuildRequest, false, true},
        {&request, dcode::BatchRequest, false, false},
        {&manifest, dcode::BuildManifest, false, true},
        {&manifest, dcode::BuildRequest, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(c.data->IsType(c.code, c.bases), c.expected) << "case " << i;
    }
    // With the second argument true, base names match and case is ignored, so "scenedata" matches.
    // With false, the base name SceneData does not match a presentation.
    EXPECT_TRUE(presentation.IsElementName(L"scenedata", true));
    EXPECT_FALSE(presentation.IsElementName(L"SceneData", false));
    EXPECT_TRUE(image.IsElementName(L"Data", true));
}

TEST_F(QORDataTest, ReadsKnownChildrenAndReportsTheOthers)
{
    auto xml = ParseXml(dir, "scene.xml",
                        "<SceneData><ImageData src=\"//qor_remoteclient/001.jpg\""
                        " caption=\"a &amp;lt; b\"/><Data/>"
                        "</SceneData>");
    ASSERT_NE(xml, nullptr);
    QORSceneData scene;
    // The known child ImageData is read into a QORImageData. The bare Data element is skipped and
    // reported, and XmlRead returns 1.
    EXPECT_EQ(scene.XmlRead(nullptr, *xml), 1);
    ASSERT_EQ(scene.GetChildren().size(), 1u);
    auto *image = dynamic_cast<QORImageData *>(scene.GetChildren()[0].get());
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image->GetAttributeValue(tok::src), nullptr);
    // The parser turns "&amp;lt;" into "&lt;", and reading must not decode that text a second
    // time.
    EXPECT_STREQ(image->GetAttributeValue(tok::caption), L"a &lt; b"); // decoded once only
    ASSERT_EQ(boxes.boxes().size(), 1u);
    // The one report is an XML element error that names the unknown element in quotes.
    EXPECT_NE(Reports()[0].find(L"XML ELEMENT ERROR"), std::wstring::npos);
    EXPECT_NE(Reports()[0].find(L"\"Data\""), std::wstring::npos);
}

TEST_F(QORDataTest, NamesWithoutClassesCarryTheirCodes)
{
    auto xml = ParseXml(dir, "names.xml",
                        "<Root><Soundtrack/><StockMedia/><ImageRequirements/>"
                        "<SceneRequirements/><DropZone/><BatchRequest/></Root>");
    ASSERT_NE(xml, nullptr);
    // Names that have no class still map to codes: Soundtrack and StockMedia both give SceneData,
    // and the other names give their own codes.
    const std::uint32_t expected[] = {dcode::SceneData, dcode::SceneData,
                                      dcode::ImageRequirements, dcode::SceneRequirements,
                                      dcode::DropZone, dcode::BatchRequest};
    ASSERT_EQ(xml->GetChildren().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(TypeCodeOf(xml->GetChildren()[i].get()), expected[i]) << i;
}

TEST_F(QORDataTest, RefSkuMergesTheSongDocumentOnce)
{
    WriteFile(dir.file("song/xlink.xml"),
              "<Soundtrack refSku=\"S1\" label=\"Loop\"><AudioData src=\"a.mp3\"/></Soundtrack>");
    auto list = ParseXml(dir, "aud.xml",
                         "<AudioResourceList><AudioResource sku=\"S1\" xlink=\""
                             + ToUtf8(dir.systemPath()) + "\\song\\xlink.xml\"/></AudioResourceList>");
    // The audio resource S1 links to the song document written above, which names S1 again.
    QORDatabase::MergeResourceList(db().AudioResourceList.get(), list.get(), true);

    // The refSku "s1" finds S1 without regard to case.
    auto xml = ParseXml(dir, "scene.xml", "<SceneData refSku=\"s1\" id=\"A\"/>");
    QORSceneData scene;
    scene.XmlRead(nullptr, *xml);
    EXPECT_EQ(scene.GetAttribute(tok::refSku), nullptr); // not stored
    // The linked Soundtrack's label and its AudioData child are merged into the scene.
    EXPECT_STREQ(scene.GetAttributeValue(tok::label), L"Loop");
    ASSERT_EQ(scene.GetChildren().size(), 1u);
    EXPECT_NE(dynamic_cast<QORAudioData *>(scene.GetChildren()[0].get()), nullptr);
    EXPECT_EQ(boxes.boxes().size(), 1u); // the loop back to S1, reported once
}

// Setting an empty value deletes the attribute, or creates none, and returns null. Setting a
// non-empty value creates the attribute or replaces its value in place.
TEST_F(QORDataTest, SetAttributeValueCreatesReplacesAndRemoves)
{
    QORTextData text;
    EXPECT_EQ(text.SetAttributeValue(tok::caption, L""), nullptr);
    EXPECT_TRUE(text.GetAttributes().empty());
    ASSERT_NE(text.SetAttributeValue(tok::caption, L"Hello"), nullptr);
    EXPECT_STREQ(text.GetAttributeValue(tok::caption), L"Hello");
    text.SetAttributeValue(tok::caption, L"World");
    EXPECT_EQ(text.GetAttributes().size(), 1u);
    EXPECT_STREQ(text.GetAttributeValue(tok::caption), L"World");
    EXPECT_EQ(text.SetAttributeValue(tok::caption, L""), nullptr);
    EXPECT_TRUE(text.GetAttributes().empty());
}

TEST_F(QORDataTest, DeepCloneKeepsChildClasses)
{
    QORSceneData scene;
    scene.AppendChild(std::make_unique<QORTextData>());
    scene.AddChild(L"Plain");
    std::unique_ptr<XmlElement> copy = scene.Clone(true);
    // A deep clone keeps the class of the root and of each child. The plain child added by name
    // stays a plain XmlElement, and each copied child points to the new parent.
    ASSERT_NE(dynamic_cast<QORSceneData *>(copy.get()), nullptr);
    ASSERT_EQ(copy->GetChildren().size(), 2u);
    EXPECT_NE(dynamic_cast<QORTextData *>(copy->GetChildren()[0].get()), nullptr);
    EXPECT_EQ(dynamic_cast<QORData *>(copy->GetChildren()[1].get()), nullptr);
    EXPECT_EQ(copy->GetChildren()[0]->GetParent(), copy.get());
}

TEST(SkuTest, OnlyPlainSkusNameFolders)
{
    // The accepted names use ASCII letters, digits, '.', '_' and '-'. The rejected ones are the
    // empty name, any name containing "..", a slash, a backslash, a colon, a space or a non-ASCII
    // letter.
    const std::pair<const wchar_t *, bool> cases[] = {
        {L"QOR-10-0001", true},     {L"Project.pname", true}, {L"a_b.c-d", true},
        {L"", false},               {L"..", false},           {L"QOR..x", false},
        {L"..\\evil", false},       {L"a/b", false},          {L"a\\b", false},
        {L"C:x", false},            {L"sp ace", false},       {L"caf\u00e9", false},
    };
    for (const auto &[sku, ok] : cases)
        EXPECT_EQ(IsSafeSku(sku), ok);
}
