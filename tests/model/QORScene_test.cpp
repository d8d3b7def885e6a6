// Scenes, layouts, productions, storyboards, presentations, menus and navigators: formats, output
// folders, presentation to the render engine and the hand-out of drops.

#include "tests/model/ElementFixture.h"

#include "framework/app/PathRoots.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/ui/MessageBox.h"
#include "model/QORImageData.h"
#include "model/QORLayout.h"
#include "model/QORMenu.h"
#include "model/QORNavigator.h"
#include "model/QORPresentation.h"
#include "model/QORPresentationData.h"
#include "model/QORProduction.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/imaging/Image.h"
#include "render/CRenderEngine.h"

#include <algorithm>
#include <filesystem>

using namespace zenolo;
using namespace zenolo::test;

// Adds Export, which reads back the format name an element writes into a build request.
class SceneTest : public ElementFixture
{
protected:
    // Exports the element under a new root with the given name. It returns the root's burnFormat
    // if set, otherwise captureFormat, otherwise an empty string.
    std::wstring Export(QORElement *element, const wchar_t *rootName)
    {
        XmlDocument document;
        document.CreateRoot(rootName);
        element->ExportToBuildRequest(&document, document.GetRoot());
        const XmlAttribute *burn = document.GetRoot()->GetAttribute(tok::burnFormat);
        const XmlAttribute *capture = document.GetRoot()->GetAttribute(tok::captureFormat);
        return burn ? burn->GetValue() : capture ? capture->GetValue() : L"";
    }
};

TEST_F(SceneTest, ProductionBurnFormatDefaultsToVideoTsNtsc)
{
    // A production without burnFormat reports 0x400400 and exports it by the name VIDEOTS-NTSC.
    auto plain = Read("Plain.xml", "<Production id=\"D\"/>");
    auto *production = static_cast<QORProduction *>(plain.get());
    EXPECT_EQ(production->GetBurnFormat(), 0x400400u);
    EXPECT_EQ(Export(production, L"Production"), L"VIDEOTS-NTSC");
    auto pal = Read("Pal.xml", "<Production burnFormat=\"DVD-PAL\" copies=\"3\"/>");
    // DVD-PAL gives 0x200800. The copies value is read as the number 3 and also kept as the text
    // "3".
    EXPECT_EQ(static_cast<QORProduction *>(pal.get())->GetBurnFormat(), 0x200800u);
    EXPECT_EQ(static_cast<QORProduction *>(pal.get())->GetCopies(), 3);
    EXPECT_EQ(pal->GetAttributeText(tok::copies), L"3");
    auto odd = Read("Odd.xml", "<Production burnFormat=\"BLU-RAY\"/>");
    // An unknown name such as BLU-RAY falls back to the default 0x400400.
    EXPECT_EQ(static_cast<QORProduction *>(odd.get())->GetBurnFormat(), 0x400400u);
}

TEST_F(SceneTest, ProductionOutputFolderStaysUnderTheClientRoot)
{
    const std::wstring client = ExpandPath(L"//qor_localclient");
    QORProduction production;
    // Each of these dst values gives client\Temp: a path from the drive root, one that climbs out
    // with ..\.., a folder whose name only begins with the client path, and an empty value.
    for (const std::wstring dst : {std::wstring(L"\\etc"), client + L"\\..\\..\\etc",
                                   client + L"Other", std::wstring()}) {
        production.SetAttributeValue(tok::dst, dst);
        EXPECT_EQ(production.GetOutputFolder(), client + L"\\Temp") << ToUtf8(dst);
    }
    // A folder inside the client root is kept, with Temp added under it.
    production.SetAttributeValue(tok::dst, client + L"\\Orders");
    EXPECT_EQ(production.GetOutputFolder(), client + L"\\Orders\\Temp");
}

TEST_F(SceneTest, LayoutPresentsEachChildSceneAsATopLevelNode)
{
    RegisterNodes();
    // There are three pages, and P1 holds an image whose file x.png does not exist.
    auto layout = Read("Pages.xml", R"(<Layout id="BOOK">
  <Scene id="P1" label="P1"><Image id="A" src="x.png"/></Scene><Scene id="P2" label="P2"/>
  <Scene id="P3" label="P3"/>
</Layout>)");
    ASSERT_NE(layout, nullptr);
    CRenderEngine engine;
    // Each child scene becomes its own entry in the render list, so the list holds 3 nodes rather
    // than one layout node.
    EXPECT_TRUE(layout->BeginPresentation(&engine));
    std::vector<CSubgraph *> list = engine.GetRenderList();
    ASSERT_EQ(list.size(), 3u);
    for (const wchar_t *id : {L"P1", L"P2", L"P3"}) {
        CSubgraph *node = layout->FindChildByName(id)->GetSubgraph();
        EXPECT_NE(std::find(list.begin(), list.end(), node), list.end());
        // Each node's source is the id of the scene that built it.
        EXPECT_EQ(node->GetSource(), id);
    }
    // The missing picture is reported and left out; the rest is built.
    EXPECT_TRUE(Reported(L"does not exist for image element"));
    // The missing picture adds a report and no child node, but P1 is still presented.
    EXPECT_TRUE(layout->FindChildByName(L"P1")->GetSubgraph()->GetChildren().empty());
    EXPECT_TRUE(layout->EndPresentation(&engine));
    // Ending the presentation removes all three nodes from the render list.
    EXPECT_TRUE(engine.GetRenderList().empty());
}

TEST_F(SceneTest, ScenePresentationHangsMediaUnderItsNode)
{
    RegisterNodes();
    const std::wstring photo = MakePhoto("photo.png", 32, 24);
    // The photo's system path is placed into the XML as UTF-8.
    auto show = Read("Hang.xml", "<Presentation id=\"SHOW\"><Scene id=\"S\"><Image id=\"I\" src=\""
                                     + ToUtf8(photo) + "\"/><Text id=\"T\" src=\"caption\" "
                                     "caption=\"Hi\"/></Scene></Presentation>");
    CRenderEngine engine;
    EXPECT_TRUE(show->BeginPresentation(&engine));
    ASSERT_EQ(engine.GetRenderList().size(), 1u);
    CSubgraph *scene = show->FindChildByName(L"S")->GetSubgraph();
    // The image and the text both hang under the scene's node, which gives two children.
    EXPECT_EQ(scene->GetChildren().size(), 2u);
    // FindBySubgraph maps the node back to the element that built it.
    EXPECT_EQ(show->FindBySubgraph(scene), show->FindChildByName(L"S"));
    EXPECT_TRUE(show->EndPresentation(&engine));
    // Ending detaches the media from the scene node and empties the render list.
    EXPECT_TRUE(scene->GetChildren().empty());
    EXPECT_TRUE(engine.GetRenderList().empty());
    // No reports are expected, because the photo exists and the text has a caption.
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SceneTest, RenderFormatComesFromTheStoryboardOrTheProduction)
{
    auto disc = Read("Disc.xml", R"(<Production burnFormat="DVD-PAL">
  <Presentation id="MOVIE"/><Storyboard id="POSTER" captureFormat="POSTER"/></Production>)");
    auto *movie = static_cast<QORStoryboard *>(disc->FindChildByName(L"MOVIE"));
    // A presentation inside a DVD-PAL production takes 0x800, the low part of the production's
    // 0x200800, and exports the name DVD-PAL.
    EXPECT_EQ(movie->GetRenderFormat(), 0x800u);
    EXPECT_EQ(Export(movie, L"Presentation"), L"DVD-PAL");
    auto loose = Read("Loose.xml", "<Presentation id=\"P\"/>");
    // A presentation with no production gets 0x1000, which is exported as PC.
    EXPECT_EQ(static_cast<QORStoryboard *>(loose.get())->GetRenderFormat(), 0x1000u);
    EXPECT_EQ(Export(loose.get(), L"Presentation"), L"PC");
    // A storyboard's own captureFormat decides its format name instead of the production.
    EXPECT_EQ(static_cast<QORStoryboard *>(disc->FindChildByName(L"POSTER"))->GetRenderFormatName(),
              L"POSTER");
}

TEST_F(SceneTest, PresentationExportsItsDataUnderAPresentationDataChild)
{
    // The TextData patch with refId T is read into T when the file is loaded.
    auto show = Read("Export.xml", R"(<Presentation id="SHOW"><Text id="T" src="caption"/>
        <TextData refId="T" caption="Our trip"/></Presentation>)");
    // Only T is marked Modified.
    show->FindChildByName(L"T")->SetFlags(eflag::Modified);
    XmlDocument document;
    document.CreateRoot(L"Presentation");
    // Export returns 2 here.
    EXPECT_EQ(show->ExportToBuildRequest(&document, document.GetRoot()), 2);
    XmlElement *data = document.GetRoot()->GetChildByName(L"PresentationData");
    ASSERT_NE(data, nullptr);
    // The data child refers back to the presentation's id, SHOW.
    EXPECT_EQ(data->GetAttribute(tok::refId)->GetValue(), L"SHOW");
    XmlElement *text = data->GetChildByName(L"TextData");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetAttribute(tok::caption)->GetValue(), L"Our trip");
    // The title is written as well, filled from the caption.
    EXPECT_EQ(text->GetAttribute(tok::title)->GetValue(), L"Our trip");
}

TEST_F(SceneTest, OutputFoldersByRenderFormat)
{
    struct Case
    {
        const char *format;
        bool dst;
        const wchar_t *folder;
    } cases[] = {
        {"POSTER", false, L"\\Output\\Poster"},     {"POSTER", true, L"\\Poster"},
        {"PHOTOBOOK", false, L"\\Output\\Photobook"}, {"DVD-LABEL", true, L"\\Collateral"},
        {"DVD-INSERT", false, L"\\Output\\Collateral"}, {"DVD-NTSC", false, L"\\Render"},
        {"DVD-NTSC", true, L"\\Render"},
    };
    for (const Case &c : cases) {
        std::string xml = std::string("<Presentation label=\"My Poster (large)\" captureFormat=\"")
                          + c.format + "\"" + (c.dst ? " dst=\"D:\\Out\"" : "") + "/>";
        auto show = Read("Out.xml", xml);
        // Without dst, the base is the test folder.
        const std::wstring base = c.dst ? L"D:\\Out" : dir.systemPath();
        // Poster and photobook outputs go under Output unless dst is set, in which case the folder
        // sits directly under dst. DVD-NTSC uses Render in both cases.
        EXPECT_EQ(show->GetOutputPath(false, false), base + c.folder) << c.format << c.dst;
        // With true as the first argument, the path ends in the label reduced to MyPoster; for
        // example, "My Poster (large)" becomes MyPoster.
        EXPECT_EQ(show->GetOutputPath(true, false), base + L"\\MyPoster") << c.format;
    }
}

TEST_F(SceneTest, OutputFilesAreDeletedOnlyInsideTheClientRoot)
{
    // A file named in the system's form, made in the test folder.
    auto make = [&](const std::wstring &file) {
        // Turns a system path under the test folder into a relative path with forward slashes, so
        // that dir.file can create it.
        std::string relative = ToUtf8(file.substr(dir.systemPath().size() + 1));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        std::filesystem::create_directories(dir.file(relative).parent_path());
        WriteFile(dir.file(relative), "old");
        ASSERT_TRUE(IsFile(file));
    };
    // dst points into the test folder, which lies outside the client root.
    auto show = Read("Files.xml", "<Presentation label=\"Trip\" dst=\"" + ToUtf8(dir.systemPath())
                                      + "\\Elsewhere\"/>");
    auto *storyboard = static_cast<QORStoryboard *>(show.get());
    const std::wstring outside = storyboard->GetVideoOutputFile(0x400, false);
    EXPECT_TRUE(outside.starts_with(dir.systemPath() + L"\\Elsewhere\\Render\\Trip"));
    make(outside);
    // Passing true asks for the old file to be deleted. Outside the client root the file stays and
    // a report is added.
    storyboard->GetVideoOutputFile(0x400, true);
    EXPECT_TRUE(IsFile(outside));
    EXPECT_TRUE(Reported(L"outside the client folder"));

    // With dst inside the client root, the same request deletes the file.
    show->SetAttributeValue(tok::dst, ExpandPath(L"//qor_localclient") + L"\\Movies");
    const std::wstring inside = storyboard->GetVideoOutputFile(0x400, false);
    make(inside);
    storyboard->GetVideoOutputFile(0x400, true);
    EXPECT_FALSE(IsFile(inside));
}

TEST_F(SceneTest, TheSoundTrackFileIsNamedByFormatAndLength)
{
    // The folder as for the movie, the label's letters and digits, then the ending: the web and
    // PC formats have their own, other sound tracks carry the length in whole seconds.
    RegisterNodes();
    const std::wstring client = ExpandPath(L"//qor_localclient") + L"\\Movies";
    auto show = Read("Sound.xml", "<Presentation label=\"Our Trip (2024)\" dst=\"" +
                                      ToUtf8(client) + "\"><Render duration=\"7.6\"/></Presentation>");
    auto *storyboard = static_cast<QORStoryboard *>(show.get());
    const std::wstring folder = ExpandPath(client + L"\\Render\\OurTrip");
    struct Case
    {
        std::uint32_t format;
        const wchar_t *ending;
    } cases[] = {{0x400, L"-7.mpa"}, {0x100, L"-web.mpg"}, {0x1000, L"-pc.mpg"}};
    for (const Case &c : cases)
        EXPECT_EQ(storyboard->GetAudioOutputFile(c.format, false), folder + c.ending) << c.format;

    // A presentation with no Render duration gets no length in the name: Quiet.mpa.
    auto silent = Read("Silent.xml", "<Presentation label=\"Quiet\" dst=\"" + ToUtf8(client) +
                                         "\"/>");
    EXPECT_EQ(static_cast<QORStoryboard *>(silent.get())->GetAudioOutputFile(0x400, false),
              ExpandPath(client + L"\\Render\\Quiet.mpa"));

    // An old sound track inside the client folder is deleted when asked.
    const std::wstring old = storyboard->GetAudioOutputFile(0x400, false);
    // The parent folders are created so that the old track can be written inside the client
    // folder.
    ASSERT_TRUE(CreateFolders(GetParentFolder(old)));
    ASSERT_TRUE(WriteFileBytes(old, "old"));
    ASSERT_TRUE(IsFile(old));
    storyboard->GetAudioOutputFile(0x400, true);
    EXPECT_FALSE(IsFile(old));
}

TEST_F(SceneTest, RefCopyDataAddsAChainedCopyOfThePrototypeBeforeItsTemplate)
{
    RegisterNodes();
    // ref-copy and REF-COPY both make copies, so the setting is matched without regard to case.
    // The patch naming NOWHERE finds no target.
    auto show = Read("RefCopy.xml", R"(<Scene id="SHOW"><Render/>
  <Scene id="INTRO"><Render duration="2"/></Scene>
  <CopyTemplate id="T" seriesType="sequential">
    <Scene id="SHOT" label="Shot"><Render duration="3"/></Scene>
  </CopyTemplate>
  <SceneData refId="SHOT" addSetting="ref-copy" label="First"/>
  <SceneData refId="SHOT" addSetting="REF-COPY" label="Second"/>
  <SceneData refId="INTRO" label="Opening"/>
  <SceneData refId="NOWHERE" label="Lost"/>
</Scene>)");
    ASSERT_TRUE(show);
    std::vector<QORElement *> children;
    for (QORElement *c = show->GetFirstChild(); c; c = c->GetNextSibling())
        children.push_back(c);
    // Four children remain: INTRO, two copies and the template. The SceneData entries are not
    // kept, and the NOWHERE patch adds nothing.
    ASSERT_EQ(children.size(), 4u);
    QORElement *intro = children[0], *first = children[1], *second = children[2];
    EXPECT_EQ(intro->GetLabel(), L"Opening"); // a plain patch is read into its target
    EXPECT_EQ(first->GetLabel(), L"First");
    EXPECT_EQ(second->GetLabel(), L"Second");
    EXPECT_TRUE(first->GetId().empty());
    // The copies have no id, so they cannot clash with the prototype SHOT.
    EXPECT_TRUE(second->GetId().empty());
    EXPECT_TRUE(children[3]->IsType(ecode::CopyTemplate, false));
    EXPECT_EQ(children[3]->FindChildByName(L"SHOT")->GetLabel(), L"Shot"); // prototype unchanged
    EXPECT_TRUE(first->GetAttributeText(tok::addSetting).empty()); // the setting is not copied

    // Each copy starts where the one before it ends, and the show is long enough for them.
    CSubgraph *a = first->GetSubgraph(), *b = second->GetSubgraph(), *i = intro->GetSubgraph();
    ASSERT_TRUE(a && b && i);
    // The copies are chained one after another. For example, if INTRO ends at 2000 ms, First runs
    // from 2000 to 5000 and Second from 5000 to 8000.
    EXPECT_EQ(a->GetStart(TIME_RELATIVE, TIME_ABSOLUTE_MS), i->GetEnd(TIME_RELATIVE, TIME_ABSOLUTE_MS));
    EXPECT_EQ(b->GetStart(TIME_RELATIVE, TIME_ABSOLUTE_MS), a->GetEnd(TIME_RELATIVE, TIME_ABSOLUTE_MS));
    EXPECT_EQ(b->GetEnd(TIME_RELATIVE, TIME_ABSOLUTE_MS) - b->GetStart(TIME_RELATIVE, TIME_ABSOLUTE_MS), 3000);
    // The show's own end is at least as late as the last copy's end.
    EXPECT_GE(show->GetSubgraph()->GetEnd(TIME_RELATIVE, TIME_ABSOLUTE_MS),
              b->GetEnd(TIME_RELATIVE, TIME_ABSOLUTE_MS));
}

TEST_F(SceneTest, DropDataFillsTheSlotsWithThePhotosOfTheFolderItNames)
{
    std::filesystem::create_directories(dir.file("Album"));
    MakePhoto("Album/a.jpg", 40, 30);
    MakePhoto("Album/b.jpg", 40, 30);
    // DropData's src names a folder, and its photos fill the empty image slots.
    auto show = Read("Drop.xml", "<Scene id=\"SHOW\"><Image id=\"ONE\"/><Image id=\"TWO\"/>"
                                 "<DropData src=\"" + ToUtf8(dir.systemPath()) + "\\Album\"/></Scene>");
    ASSERT_TRUE(show);
    std::vector<std::wstring> names;
    for (const wchar_t *slot : {L"ONE", L"TWO"}) {
        const std::wstring src = show->FindChildByName(slot)->GetAttributeText(tok::src);
        names.push_back(src.substr(src.rfind(L'\\') + 1));
    }
    // The order in which the photos fill the slots is not fixed, so the names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.jpg", L"b.jpg"}));
}

TEST_F(SceneTest, AspectRatioIsTwoNumbersSeparatedByAComma)
{
    auto wide = Read("Wide.xml", R"(<Storyboard aspectRatio="16,9"><Scene id="S"/></Storyboard>)");
    // "16,9" is read as x 16 and y 9.
    EXPECT_EQ(wide->FindChildByName(L"S")->GetAspectRatio().x, 16);
    EXPECT_EQ(wide->FindChildByName(L"S")->GetAspectRatio().y, 9);
    auto one = Read("One.xml", R"(<Storyboard aspectRatio="16"/>)");
    // A single number leaves y at 0.
    EXPECT_EQ(one->GetAspectRatio().y, 0);
    // Numbers beyond any picture's side: refused with the attribute error, the ratio kept.
    {
        MessageBoxRecorder boxes;
        auto huge = Read("Huge.xml",
                         R"(<Storyboard aspectRatio="18446744073709551616,9"/>)");
        // The default 4:3 is kept, and a single message box quotes the rejected attribute.
        EXPECT_EQ(huge->GetAspectRatio().x, 4);
        EXPECT_EQ(huge->GetAspectRatio().y, 3);
        auto shown = boxes.boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].text.find(L"aspectRatio = 18446744073709551616,9"), std::wstring::npos);
    }
    QORScene loose;
    // A scene created directly, without reading a file, reports the default 4:3.
    EXPECT_EQ(loose.GetAspectRatio().x, 4);
    EXPECT_EQ(loose.GetAspectRatio().y, 3);
}

TEST_F(SceneTest, EveryPresentationOfAProductionGetsTheFullListFromTheFirst)
{
    auto disc = Read("Two.xml", R"(<Production>
  <Presentation id="ONE"><Image id="A1"/><Image id="A2"/></Presentation>
  <Menu id="MENU"><Image id="M1"/></Menu>
</Production>)");
    // Three ImageData entries are dropped as one list.
    QORPresentationData request;
    for (int i = 1; i <= 3; ++i) {
        auto photo = std::make_unique<QORImageData>();
        photo->AddAttribute(tok::src, L"C:\\p" + std::to_wstring(i) + L".jpg");
        request.AppendChild(std::move(photo));
    }
    EXPECT_TRUE(disc->Drop(&request));
    // ONE fills A1 and A2 from the start of the list.
    EXPECT_EQ(disc->FindChildByName(L"A1")->GetAttributeText(tok::src), L"C:\\p1.jpg");
    EXPECT_EQ(disc->FindChildByName(L"A2")->GetAttributeText(tok::src), L"C:\\p2.jpg");
    // The menu also starts again from the first photo, so M1 gets p1 rather than p3.
    EXPECT_EQ(disc->FindChildByName(L"M1")->GetAttributeText(tok::src), L"C:\\p1.jpg");
    // A presentation keeps no use counts after a drop; a menu does.
    EXPECT_EQ(disc->FindChildByName(L"A1")->GetUseCount(), 0);
}

TEST_F(SceneTest, PresentationDroppedIntoAProductionGoesToTheFirstFreeNavigatorAsACopy)
{
    auto disc = Read("Nav.xml", R"(<Production><Navigator id="N1"/><Navigator id="N2"/></Production>)");
    auto *production = static_cast<QORProduction *>(disc.get());
    // The presentation lives under holder, so the production's drop has to take a copy of it.
    QORScene holder;
    auto *show = static_cast<QORPresentation *>(
        holder.InsertChild(std::make_unique<QORPresentation>()));
    show->SetId(L"SHOW");
    // Each drop goes to the first navigator that has no target yet, first N1 and then N2.
    EXPECT_TRUE(production->DropElement(show));
    EXPECT_TRUE(production->DropElement(show));
    auto *n1 = static_cast<QORNavigator *>(disc->FindChildByName(L"N1"));
    auto *n2 = static_cast<QORNavigator *>(disc->FindChildByName(L"N2"));
    ASSERT_NE(n1->GetTarget(), nullptr);
    EXPECT_NE(n1->GetTarget(), show);
    // N1 owns a copy whose parent is N1, while the original stays under holder.
    EXPECT_TRUE(n1->OwnsTarget());
    EXPECT_EQ(n1->GetTarget()->GetParent(), n1);
    EXPECT_EQ(show->GetParent(), &holder);
    EXPECT_NE(n2->GetTarget(), nullptr);
    // Every navigator has a target now.
    EXPECT_FALSE(production->DropElement(show));
    // The production's presentations are listed through the navigators' targets, in order.
    EXPECT_EQ(production->GetFirstPresentation(), n1->GetTarget());
    EXPECT_EQ(production->GetNextPresentation(n1->GetTarget()), n2->GetTarget());
    EXPECT_EQ(production->GetNextPresentation(n2->GetTarget()), nullptr);
}

TEST_F(SceneTest, NavigatorWithoutATargetTakesNothingAndPresentsNothing)
{
    QORNavigator navigator;
    // A new navigator carries the ChapterMark flag.
    EXPECT_TRUE(navigator.HasFlags(eflag::ChapterMark));
    QORDropQueues queues;
    QORImageData photo;
    queues.Push(&photo);
    // Without a target it takes nothing from the drop queues or from Drop, adds nothing to the
    // render list, and has no thumbnail.
    EXPECT_FALSE(navigator.FillFromDropQueues(queues));
    EXPECT_FALSE(navigator.Drop(&photo));
    CRenderEngine engine;
    EXPECT_FALSE(navigator.BeginPresentation(&engine));
    EXPECT_TRUE(engine.GetRenderList().empty());
    EXPECT_EQ(navigator.GetThumbnail(), nullptr);
}

TEST_F(SceneTest, NavigatorReadsItsTargetEndActionAndNeighbours)
{
    // The target is a separate file that the navigator's src names.
    WriteXml("Target.xml", "<Presentation id=\"TARGET\"><Image id=\"X\"/></Presentation>");
    auto disc = Read("Menu.xml", "<Production><Navigator id=\"N\" src=\"" + ToUtf8(dir.systemPath())
                                     + "\\Target.xml\" endAction=\"loop\" navigateLeft=\"PREV\"/>"
                                       "</Production>");
    auto *nav = static_cast<QORNavigator *>(disc->FindChildByName(L"N"));
    ASSERT_NE(nav->GetTarget(), nullptr);
    // endAction="loop" becomes the EndLoop flag, and navigateLeft is kept exactly as written.
    EXPECT_TRUE(nav->HasFlags(eflag::EndLoop));
    EXPECT_EQ(nav->GetNavigateLeft(), L"PREV");
    // The target's content is found through the navigator.
    EXPECT_NE(disc->FindChildByName(L"X"), nullptr);
    // A null subgraph matches no element.
    EXPECT_EQ(nav->FindBySubgraph(nullptr), nullptr);
}

TEST_F(SceneTest, NavigatorWhoseTargetLeadsBackStops)
{
    const std::wstring path = dir.systemPath() + L"\\Round.xml";
    // Round.xml holds a navigator whose src is Round.xml itself.
    WriteXml("Round.xml", "<Presentation id=\"R\"><Navigator id=\"N\" src=\"" + ToUtf8(path)
                              + "\"/></Presentation>");
    auto show = QORElement::Create(path);
    ASSERT_NE(show, nullptr);
    // Loading still returns an element, and a report says the file names itself.
    EXPECT_TRUE(Reported(L"names itself"));
}

TEST_F(SceneTest, MenuAndNavigatorThumbnailsFallBack)
{
    QORScene parent;
    auto thumb = Image::Create(8, 8, PixelFormat::Bgra32);
    parent.SetThumbnail(thumb->clone());
    auto *menu = static_cast<QORMenu *>(parent.InsertChild(std::make_unique<QORMenu>()));
    EXPECT_NE(menu->GetThumbnail(), nullptr);
    // A menu with no thumbnail of its own returns its parent's cached thumbnail: the same pointer,
    // not a copy.
    EXPECT_EQ(menu->GetThumbnail(), parent.GetCachedThumbnail());

    QORNavigator navigator;
    auto target = std::make_unique<QORPresentation>();
    target->SetThumbnail(thumb->clone());
    // The pointer is taken before the target moves into the navigator, and it must still match
    // after the move.
    const Image *expected = target->GetCachedThumbnail();
    navigator.SetOwnedTarget(std::move(target));
    // A navigator shows its target's cached thumbnail.
    EXPECT_EQ(navigator.GetThumbnail(), expected);
}

TEST_F(SceneTest, SceneDropOfItsOwnNodeByRefIdKeepsTheTree)
{
    auto show = Read("Self.xml", R"(<Presentation id="SHOW"><Scene id="S"><Image id="I"/></Scene>
        </Presentation>)");
    // The request patches SHOW itself and its scene S by refId.
    QORPresentationData request;
    auto patch = std::make_unique<QORPresentationData>();
    patch->AddAttribute(tok::refId, L"SHOW");
    request.AppendChild(std::move(patch));
    auto inner = std::make_unique<QORPresentationData>();
    inner->AddAttribute(tok::refId, L"S");
    request.AppendChild(std::move(inner));
    show->Drop(&request);
    // After the drop, the scene and its image are still in the tree.
    EXPECT_NE(show->FindChildByName(L"I"), nullptr);
    EXPECT_NE(show->FindChildByName(L"S"), nullptr);

    // A scene from elsewhere replaces the content.
    auto other = Read("Other.xml", R"(<Scene id="O"><Text id="NEW"/></Scene>)");
    auto *scene = static_cast<QORScene *>(show->FindChildByName(L"S"));
    // Dropping its own ancestor into a scene returns false and leaves its content alone.
    EXPECT_FALSE(scene->DropElement(show.get())); // its own ancestor: nothing changes
    EXPECT_NE(scene->FindChildByName(L"I"), nullptr);
    scene->DropElement(other.get());
    EXPECT_NE(scene->FindChildByName(L"NEW"), nullptr);
    EXPECT_EQ(scene->FindChildByName(L"I"), nullptr);
}
