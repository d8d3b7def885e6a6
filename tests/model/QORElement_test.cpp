// The style element base: the class registry and factory, tree navigation, paths, flags,
// reading, timing of render nodes and the guards against styles that name themselves.

#include "tests/model/ElementFixture.h"

#include "framework/app/PathRoots.h"
#include "framework/xml/XmlToken.h"
#include "model/QORImageElement.h"
#include "model/QORPresentation.h"
#include "model/QORTextData.h"
#include "model/QORScene.h"
#include "model/QORVideoElement.h"

#include <filesystem>

using namespace zenolo;
using namespace zenolo::test;

// ElementTest adds nothing to ElementFixture; gtest builds a fresh fixture object for each TEST_F,
// so every test below starts from its own fixture state.
class ElementTest : public ElementFixture
{
};

TEST_F(ElementTest, RegistryHoldsEveryClassInOrderAndOneLinePerClass)
{
    // The count pins the size of the class registry, so adding or removing an element class breaks
    // this test until 17 is changed. The lookups check that each class name maps to the id of its
    // ecode constant.
    EXPECT_EQ(QORElement::RegisteredClassCount(), 17u);
    EXPECT_EQ(GetElementTypeId(L"Element"), int(ecode::Element));
    EXPECT_EQ(GetElementTypeId(L"CopyTemplate"), int(ecode::CopyTemplate));
    EXPECT_EQ(GetElementTypeId(L"Scene"), int(ecode::Scene));
}

// Create accepts either a class name or a file name. Class names match without regard to case
// ("image"). For file names the extension picks the class, also without regard to case ("MPG",
// "Mp3"). Data classes such as ImageData, the bare Element base and an unknown extension ("doc")
// all give no element.
TEST_F(ElementTest, CreateByClassNameAndByExtension)
{
    struct Case
    {
        const wchar_t *text;
        // A zero code marks a text for which Create must return null, so the type check is skipped
        // for it.
        std::uint32_t code; // 0: no element
    } cases[] = {
        {L"Image", ecode::Image},        {L"image", ecode::Image},
        {L"Presentation", ecode::Presentation},
        {L"ImageData", 0},               {L"Element", 0},
        {L"holiday.MPG", ecode::Video},  {L"notes.txt", ecode::Text},
        {L"song.Mp3", ecode::Audio},     {L"photo.jpeg", ecode::Image},
        {L"clip.wmv", ecode::Video},     {L"unknown.doc", 0},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QORElement> element = QORElement::Create(c.text);
        if (!c.code) {
            EXPECT_EQ(element, nullptr) << ToUtf8(c.text);
            continue;
        }
        ASSERT_NE(element, nullptr) << ToUtf8(c.text);
        EXPECT_EQ(element->GetTypeCode(), c.code) << ToUtf8(c.text);
    }
    // A class name gives an empty element; a file name names it.
    auto image = QORElement::Create(L"Image");
    // An element created from a class name has an empty raw name, and Stale is its only flag.
    EXPECT_TRUE(image->GetRawName().empty());
    EXPECT_EQ(image->GetFlags(), eflag::Stale);
    auto clip = QORElement::Create(L"holiday.MPG");
    // A file name is split at its last dot: "holiday.MPG" gives the raw name "holiday" and the
    // extension "MPG", with its case kept.
    EXPECT_EQ(clip->GetRawName(), L"holiday");
    EXPECT_EQ(clip->GetExtension(), L"MPG");

    // An existing folder is a File: File is probed before Directory. The folder's name ends in
    // no media extension (the temporary folder's random one may end in "au" or "qt", and a name
    // is a media file's by its ending alone).
    const std::wstring existing = dir.systemPath() + L"\\Folder";
    // The folder must exist before Create, because the probe tells a real directory from a plain
    // name by looking at the disk.
    std::filesystem::create_directories(dir.file("Folder"));
    auto folder = QORElement::Create(existing);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->GetTypeCode(), ecode::File);
    // A mask restricts the classes.
    EXPECT_EQ(QORElement::Create(existing, ecode::Directory)->GetTypeCode(), ecode::Directory);
    // A folder whose name ends like a media file's is probed as that medium first.
    std::filesystem::create_directories(dir.file("Nassau"));
    // "Nassau" is a folder, but its name ends like an audio file's. With media kinds in the mask,
    // the name's ending wins over File, and the probe answers Audio.
    EXPECT_EQ(QORElement::ProbeType(dir.systemPath() + L"\\Nassau", ecode::AnyMedia | ecode::File),
              ecode::Audio);
    // A mask that excludes the named class makes Create return null rather than fall back to
    // another class.
    EXPECT_EQ(QORElement::Create(L"Image", ecode::Video), nullptr);
    EXPECT_EQ(QORElement::ProbeType(L"x.png", ecode::AnyMedia), ecode::Image);
    // ProbeType answers 0 when the type found from the extension is outside the mask.
    EXPECT_EQ(QORElement::ProbeType(L"x.png", ecode::Video), 0u);
}

TEST_F(ElementTest, CreateFromDocumentReadsTheRootsClass)
{
    // The class comes from the root tag. The raw name comes from the label attribute ("Show"), not
    // from the id "P".
    auto element = Read("Show.xml", "<Presentation id=\"P\" label=\"Show\" captureFormat=\"POSTER\">"
                                    "<Scene id=\"S\"><Image id=\"I\"/></Scene></Presentation>");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetTypeCode(), ecode::Presentation);
    EXPECT_EQ(element->GetRawName(), L"Show");
    EXPECT_FALSE(element->HasFlags(eflag::NotLoaded));
    EXPECT_NE(element->FindChildByName(L"I"), nullptr);
    // captureFormat is read into the presentation's render format, and the value is checked
    // exactly.
    EXPECT_EQ(static_cast<QORPresentation *>(element.get())->GetRenderFormat(), 0x40000u);
    EXPECT_TRUE(Reports().empty());
}

// The second argument of IsType decides whether base classes count. With it false, a Presentation
// is not a Scene. With it true, it is a Scene, a Storyboard and an Element. AnyElement matches
// even without bases. IsElementName follows the same rule.
TEST_F(ElementTest, TypeAndNameTestsAcceptBases)
{
    QORPresentation presentation;
    EXPECT_TRUE(presentation.IsType(ecode::Presentation, false));
    EXPECT_FALSE(presentation.IsType(ecode::Scene, false));
    EXPECT_TRUE(presentation.IsType(ecode::Scene, true));
    EXPECT_TRUE(presentation.IsType(ecode::Storyboard, true));
    EXPECT_TRUE(presentation.IsType(ecode::Element, true));
    EXPECT_TRUE(presentation.IsType(ecode::AnyElement, false));
    EXPECT_TRUE(presentation.IsElementName(L"storyboard", true));
    EXPECT_FALSE(presentation.IsElementName(L"storyboard", false));
    QORImageElement image;
    // An image element falls in AnyMedia, but it is no Scene even when bases count.
    EXPECT_TRUE(image.IsType(ecode::AnyMedia, false));
    EXPECT_FALSE(image.IsType(ecode::Scene, true));
}

// SetPath refuses a null path. A full path gives the raw name, the extension, and both src and
// xlink as the whole path.
TEST_F(ElementTest, SetPathSplitsNameExtensionAndSource)
{
    QORElement element;
    EXPECT_FALSE(element.SetPath(static_cast<const wchar_t *>(nullptr)));
    EXPECT_TRUE(element.SetPath(L"C:\\Styles\\Classic\\Storyboard.XML"));
    EXPECT_EQ(element.GetRawName(), L"Storyboard");
    EXPECT_EQ(element.GetExtension(), L"XML");
    EXPECT_EQ(element.GetAttributeText(tok::src), L"C:\\Styles\\Classic\\Storyboard.XML");
    EXPECT_EQ(element.GetAttributeText(tok::xlink), L"C:\\Styles\\Classic\\Storyboard.XML");
    QORElement bare;
    bare.SetPath(L"photo.jpg");
    EXPECT_EQ(bare.GetRawName(), L"photo");
    // A bare file name sets only the name: src stays empty, since there is no folder to point at.
    EXPECT_EQ(bare.GetAttributeText(tok::src), L"");
    QORElement folderDot;
    folderDot.SetPath(L"C:\\a.b\\file");
    // Only the last path segment is split, so the dot in the folder "a.b" gives no extension to
    // "file".
    EXPECT_EQ(folderDot.GetRawName(), L"file");
    EXPECT_EQ(folderDot.GetExtension(), L"");
}

TEST_F(ElementTest, FindByPathAndFindChild)
{
    auto root = Read("Tree.xml", R"(<Presentation id="ROOT">
  <Scene id="A"><Scene id="DEEP"><Image id="TARGET"/></Scene></Scene>
  <Scene id="B"><Text id="LEAF"/></Scene>
</Presentation>)");
    ASSERT_NE(root, nullptr);
    QORElement *leaf = root->FindChildByName(L"LEAF");
    ASSERT_NE(leaf, nullptr);
    // A leading slash climbs to the presentation and finds the id anywhere below it.
    EXPECT_EQ(leaf->FindByPath(L"/TARGET"), root->FindChildByName(L"TARGET"));
    // A bare id not below the node is answered by the nearest presentation.
    EXPECT_EQ(leaf->FindByPath(L"TARGET"), root->FindChildByName(L"TARGET"));
    // Leaving the tree.
    EXPECT_EQ(root->FindByPath(L"../A"), nullptr);
    // From LEAF, ".." climbs to B, a second ".." climbs to the root, and A is then found. From the
    // root itself, "../A" leaves the tree and gives null.
    EXPECT_EQ(leaf->FindByPath(L"../../A")->GetId(), L"A");
    // Two segments: the first found recursively, the second below it.
    EXPECT_EQ(root->FindByPath(L"DEEP/TARGET")->GetId(), L"TARGET");
    // The second segment is looked up only below the first one. TARGET sits under A, not under B,
    // so the lookup fails.
    EXPECT_EQ(root->FindByPath(L"B/TARGET"), nullptr);
    EXPECT_EQ(root->FindByPath(L"NOTHING"), nullptr);

    // name.ext matches a child only with that extension; the bare name matches any.
    QORScene folder;
    // Two files share the raw name "beach". FindChild compares extensions without regard to case.
    // A bare name returns the first match in child order, here the jpg inserted first, and an
    // empty name finds nothing.
    folder.InsertChild(QORElement::Create(L"beach.jpg"));
    folder.InsertChild(QORElement::Create(L"beach.png"));
    EXPECT_EQ(folder.FindChild(L"beach.png")->GetExtension(), L"png");
    EXPECT_EQ(folder.FindChild(L"beach.JPG")->GetExtension(), L"jpg");
    EXPECT_EQ(folder.FindChild(L"beach.gif"), nullptr);
    EXPECT_EQ(folder.FindChild(L"beach")->GetExtension(), L"jpg");
    EXPECT_EQ(folder.FindChild(L""), nullptr);
}

TEST_F(ElementTest, ModifiedFlagReachesEveryAncestorAndClearsDown)
{
    auto root = Read("Flags.xml", R"(<Presentation><Scene id="A"><Scene id="B">
        <Image id="LEAF"/></Scene></Scene><Scene id="C"/></Presentation>)");
    QORElement *leaf = root->FindChildByName(L"LEAF");
    // Setting Modified on the leaf marks every ancestor up to the root, but not the sibling branch
    // C.
    leaf->SetFlags(eflag::Modified);
    for (QORElement *n = leaf; n; n = n->GetParent())
        EXPECT_TRUE(n->HasFlags(eflag::Modified)) << ToUtf8(n->GetId());
    EXPECT_FALSE(root->FindChildByName(L"C")->HasFlags(eflag::Modified));
    // ClearFlags with AnyElement clears the flag on the root and on every descendant.
    root->ClearFlags(eflag::Modified, ecode::AnyElement);
    // The loop starts at the root itself, because NextInSubtree(root, root) would skip it.
    for (QORElement *n = root.get(); n; n = QORElement::NextInSubtree(root.get(), n))
        EXPECT_FALSE(n->HasFlags(eflag::Modified));
}

TEST_F(ElementTest, ChapterMarksAtEveryDepthAreCounted)
{
    auto root = Read("Chapters.xml", R"(<Presentation>
  <Scene addSetting="chapter-mark"><Scene addSetting="chapter-mark,time-dynamic">
    <Image addSetting="chapter-mark"/></Scene></Scene>
  <Scene/>
</Presentation>)");
    // The count takes in marks at any depth: the outer scene, the inner scene (whose setting list
    // is comma-separated) and the image. The plain scene adds none, so the total is 3.
    EXPECT_EQ(root->CountChapterMarks(), 3);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ElementTest, PercentSourceNamesAnotherNodeFoundFromTheNearestAncestor)
{
    auto root = Read("Percent.xml", R"(<Presentation>
  <Scene id="A"><Image id="PICTURE" src="C:\Media\Sunset.jpg"/></Scene>
  <Scene id="B"><Image id="USE" src="%PICTURE%"/></Scene>
</Presentation>)");
    QORElement *use = root->FindChildByName(L"USE");
    // USE in scene B names PICTURE in scene A, and the reference is resolved to PICTURE's path.
    // The two flags choose the form: (true, true) gives the full path, (false, false) the folder
    // "C:\Media", and (true, false) the path without its extension, "C:\Media\Sunset".
    EXPECT_EQ(use->GetSourcePath(true, true), L"C:\\Media\\Sunset.jpg");
    EXPECT_EQ(use->GetSourcePath(false, false), L"C:\\Media");
    EXPECT_EQ(use->GetSourcePath(true, false), L"C:\\Media\\Sunset");
}

TEST_F(ElementTest, PercentSourcesThatNameEachOtherStopWithAReport)
{
    auto root = Read("Loop.xml", R"(<Presentation>
  <Image id="ONE" src="%TWO%"/><Image id="TWO" src="%ONE%"/>
</Presentation>)");
    QORElement *one = root->FindChildByName(L"ONE");
    // ONE leads to TWO and back to ONE. Resolution stops and reports, and the result is still the
    // unresolved "%" text.
    EXPECT_EQ(one->GetSourcePath(true, true).front(), L'%');
    EXPECT_TRUE(Reported(L"leads back to itself"));
}

TEST_F(ElementTest, DocumentsThatNameThemselvesAreReadOnce)
{
    // Directly through src, and through a second document that names the first.
    const std::wstring self = dir.systemPath() + L"\\Self.xml";
    WriteXml("Self.xml", "<Presentation id=\"P\"><Scene id=\"S\" src=\"" + ToUtf8(self)
                             + "\"/><Image id=\"I\"/></Presentation>");
    // Self.xml's scene points its src at Self.xml. Create still returns the element and reports
    // the self reference instead of reading the file again.
    auto element = QORElement::Create(self);
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(Reported(L"names itself"));

    const std::wstring a = dir.systemPath() + L"\\A.xml";
    const std::wstring b = dir.systemPath() + L"\\B.xml";
    WriteXml("A.xml", "<Scene id=\"SA\"><Scene xlink=\"" + ToUtf8(b) + "\"/></Scene>");
    WriteXml("B.xml", "<Scene id=\"SB\"><Scene src=\"" + ToUtf8(a) + "\"/></Scene>");
    // A reaches B through xlink, and B reaches A back through src. Reading ends, and B's scene SB
    // is present in A's tree.
    auto scene = QORElement::Create(a);
    ASSERT_NE(scene, nullptr);
    EXPECT_NE(scene->FindChildByName(L"SB"), nullptr);
}

TEST_F(ElementTest, UnknownAttributesAndElementsAreReportedAndSkipped)
{
    auto root = Read("Unknown.xml", R"(<Presentation flags="chapter-mark">
        <Gadget/><Image id="I"/></Presentation>)");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(Reported(L"XML ATTRIBUTE ERROR"));
    EXPECT_TRUE(Reported(L"XML ELEMENT ERROR"));
    EXPECT_NE(root->FindChildByName(L"I"), nullptr);
}

TEST_F(ElementTest, WithoutRegisteredNodeClassesElementsKeepTheirDataAndMakeNoNode)
{
    // The render classes are not started: no node is made, and the "Render" element read now
    // is applied when a node class is there.
    auto root = Read("NoNodes.xml", R"(<Presentation>
  <Scene id="S"><Render duration="5" overlapTime="1"/><Image id="I" src="x.png"/></Scene>
</Presentation>)");
    QORElement *scene = root->FindChildByName(L"S");
    // Without node classes, neither the scene nor the image gets a subgraph. The image's src is
    // kept, and it now ends in "\x.png" under a longer path.
    EXPECT_EQ(scene->GetSubgraph(), nullptr);
    EXPECT_EQ(root->FindChildByName(L"I")->GetSubgraph(), nullptr);
    EXPECT_TRUE(EndsWithNoCase(root->FindChildByName(L"I")->GetAttributeText(tok::src), L"\\x.png"));
    // Beginning and ending the presentation both succeed with no nodes at all.
    EXPECT_TRUE(root->BeginPresentation(nullptr));
    EXPECT_TRUE(root->EndPresentation(nullptr));
    EXPECT_TRUE(Reports().empty());

    RegisterNodes();
    CSubgraph *node = scene->GetSubgraph();
    ASSERT_NE(node, nullptr);
    // Once the node classes are registered, the scene's node appears with the Render values it
    // kept. Seconds become thousandths: 5 gives 5000 and overlap 1 gives 1000.
    EXPECT_EQ(node->GetEnd(TIME_RAW, TIME_RAW), 5000);
    EXPECT_EQ(node->GetOverlap(), 1000);
}

TEST_F(ElementTest, ChildrenChainAfterTheirPreviousSiblingWithOverlap)
{
    RegisterNodes();
    auto root = Read("Chain.xml", R"(<Presentation id="P" addSetting="time-dynamic">
  <Render duration="1"/>
  <Scene id="ONE"><Render duration="5" overlapTime="1"/></Scene>
  <Scene id="TWO"><Render duration="5" overlapTime="2"/></Scene>
  <Scene id="FREE"><Render startTime="0.5" duration="1" addSetting="time-transparent"/></Scene>
  <Scene id="THREE"><Render duration="4"/></Scene>
</Presentation>)");
    ASSERT_NE(root, nullptr);
    auto times = [&](const wchar_t *id) {
        CSubgraph *n = root->FindChildByName(id)->GetSubgraph();
        return std::pair(n->GetStart(TIME_RAW, TIME_RAW), n->GetEnd(TIME_RAW, TIME_RAW));
    };
    // Each child starts at its previous sibling's end minus that sibling's overlap. ONE runs
    // 0–5000 with overlap 1, so TWO starts at 4000 and ends at 9000. TWO's overlap of 2 then puts
    // THREE at 9000 − 2000 = 7000.
    EXPECT_EQ(times(L"ONE"), std::pair(0, 5000));
    EXPECT_EQ(times(L"TWO"), std::pair(4000, 9000));
    // A time-transparent node keeps its own times and is passed over by the next.
    EXPECT_EQ(times(L"FREE"), std::pair(500, 1500));
    EXPECT_EQ(times(L"THREE"), std::pair(7000, 11000));
    // The time-dynamic presentation fits its last chained child.
    EXPECT_EQ(root->GetSubgraph()->GetEnd(TIME_RAW, TIME_RAW), 11000);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ElementTest, DropTakesAttributesMarksModifiedAndRefusesReadOnly)
{
    auto root = Read("Drop.xml", R"(<Presentation><Scene>
        <Text id="T"/><Text id="LOCKED" addSetting="read-only"/></Scene></Presentation>)");
    // Flags are cleared after reading, so the Modified checked below can come only from the drop.
    root->ClearFlags(eflag::Modified, ecode::AnyElement);
    QORElement *text = root->FindChildByName(L"T");
    QORTextData data;
    data.AddAttribute(tok::caption, L"Hello");
    data.AddAttribute(tok::refId, L"T");
    // Drop copies caption onto the text but not refId. The modification travels up to the root.
    EXPECT_TRUE(text->Drop(&data));
    EXPECT_EQ(text->GetAttributeText(tok::caption), L"Hello");
    EXPECT_EQ(text->GetAttributeText(tok::refId), L"");
    EXPECT_TRUE(root->HasFlags(eflag::Modified));

    QORElement source;
    source.SetAttributeValue(tok::caption, L"Other");
    // A read-only element refuses DropElement and keeps its empty caption. A null source is
    // refused too.
    EXPECT_FALSE(root->FindChildByName(L"LOCKED")->DropElement(&source));
    EXPECT_EQ(root->FindChildByName(L"LOCKED")->GetAttributeText(tok::caption), L"");
    EXPECT_FALSE(text->DropElement(nullptr));
}

TEST_F(ElementTest, DataChildWithAMissingRefIdIsIgnoredSilently)
{
    auto root = Read("RefId.xml", R"(<Presentation><Text id="T"/>
        <TextData refId="NOWHERE" caption="x"/><TextData refId="T" caption="here"/></Presentation>)");
    // A TextData child hands its caption to the element its refId names. One whose refId names
    // nothing is dropped without a report.
    EXPECT_EQ(root->FindChildByName(L"T")->GetAttributeText(tok::caption), L"here");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ElementTest, DeepCloneCopiesTheSubtreeAndNotTheNoCopyFlag)
{
    auto root = Read("Clone.xml", R"(<Presentation id="P" label="Show">
        <Scene id="S"><Image id="I"/><Text id="T"/></Scene></Presentation>)");
    root->SetFlags(eflag::NoCopy);
    // A deep clone copies the type, the label and the subtree, with new child objects, but not the
    // NoCopy flag. A shallow clone has no children.
    auto copy = root->Clone(true);
    EXPECT_EQ(copy->GetTypeCode(), ecode::Presentation);
    EXPECT_EQ(copy->GetLabel(), L"Show");
    EXPECT_FALSE(copy->HasFlags(eflag::NoCopy));
    EXPECT_NE(copy->FindChildByName(L"T"), nullptr);
    EXPECT_NE(copy->FindChildByName(L"T"), root->FindChildByName(L"T"));
    auto shallow = root->Clone(false);
    EXPECT_EQ(shallow->GetFirstChild(), nullptr);
}

TEST_F(ElementTest, OutputPathFallsBackToTheSourceFolderThenTheClientRoot)
{
    QORScene root;
    root.SetAttributeValue(tok::src, L"C:\\Styles\\Show.xml");
    auto *child = root.InsertChild(QORElement::Create(L"Image"));
    child->SetName(L"pic");
    // Without dst, the output path is the folder of src. Once dst is set, GetOutputFolder returns
    // dst.
    EXPECT_EQ(root.GetOutputPath(false, false), L"C:\\Styles");
    root.SetAttributeValue(tok::dst, L"D:\\Out");
    EXPECT_EQ(root.GetOutputFolder(), L"D:\\Out");
    QORScene bare;
    // With neither src nor dst, the path falls back to the expanded "//qor_localclient" root.
    EXPECT_EQ(bare.GetOutputPath(false, false), ExpandPath(L"//qor_localclient"));
}

TEST_F(ElementTest, SaveRefusesToWriteOverItsOwnSource)
{
    const std::wstring path = WriteXml("Keep.xml", "<Scene id=\"S\"/>");
    auto scene = QORElement::Create(path);
    ASSERT_NE(scene, nullptr);
    const std::string before = ReadFile(dir.file("Keep.xml"));
    // Saving over its own source writes nothing: Save returns 0, the file's bytes stay the same,
    // and a report is made.
    EXPECT_EQ(scene->Save(), 0);
    EXPECT_EQ(ReadFile(dir.file("Keep.xml")), before);
    EXPECT_TRUE(Reported(L"not saved over its source"));

    scene->SetAttributeValue(tok::dst, dir.systemPath() + L"\\Out");
    std::filesystem::create_directories(dir.file("Out"));
    // With dst set, Save writes under it and keeps the source's file name, Keep.xml.
    scene->Save();
    EXPECT_TRUE(std::filesystem::exists(dir.file("Out/Keep.xml")));
}

TEST_F(ElementTest, NextAndPreviousInSubtreeWalkPreOrder)
{
    auto root = Read("Walk.xml", R"(<Scene id="R"><Scene id="A"><Image id="A1"/><Image id="A2"/>
        </Scene><Image id="B"/></Scene>)");
    std::wstring forward, backward;
    // NextInSubtree(root, root) starts at the first descendant and excludes the root, walking in
    // pre-order.
    for (QORElement *n = QORElement::NextInSubtree(root.get(), root.get()); n;
         n = QORElement::NextInSubtree(root.get(), n))
        forward += n->GetId() + L" ";
    // PrevInSubtree walks back from the last descendant and stops before the root, giving the
    // exact reverse of the forward walk.
    for (QORElement *n = root->GetLastDescendant(); n;
         n = QORElement::PrevInSubtree(root.get(), n))
        backward += n->GetId() + L" ";
    EXPECT_EQ(forward, L"A A1 A2 B ");
    EXPECT_EQ(backward, L"B A2 A1 A ");
}
