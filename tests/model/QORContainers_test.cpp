// Container elements: directories scanned from disk, copy templates, themes, categories,
// packages and files.

#include "tests/model/ElementFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORChangeData.h"
#include "model/QORCopyTemplate.h"
#include "model/QORDirectory.h"
#include "model/QORPackage.h"
#include "model/QORScene.h"
#include "model/QORTheme.h"

#include <filesystem>

using namespace zenolo;
using namespace zenolo::test;

class ContainersTest : public ElementFixture
{
protected:
    // Joins the child names in sibling order, each followed by a space, so that one string
    // comparison checks the whole order.
    std::wstring Children(const QORElement *element)
    {
        std::wstring text;
        for (QORElement *c = element->GetFirstChild(); c; c = c->GetNextSibling())
            text += c->GetName() + L" ";
        return text;
    }
};

TEST_F(ContainersTest, FolderScanPutsFoldersFirstThenFilesByKindAndName)
{
    // The scan sees two folders, three media files, a hidden image, two files that are not media
    // and an image inside a sub-folder.
    auto root = dir.file("media");
    std::filesystem::create_directories(root / "b");
    std::filesystem::create_directories(root / "a");
    for (const char *name : {"z.jpg", "m.mp3", "a.avi", ".hidden.jpg", "style.xml", "notes.doc",
                             "b/inner.png"})
        WriteFile(root / name, "x");
    // A symlink back to the root; the scan still ends, and "loop" does not appear among the
    // children.
    std::filesystem::create_directory_symlink(root, root / "loop");

    QORDirectory folder(dir.systemPath() + L"\\media");
    EXPECT_GT(folder.Expand(true), 1);
    // The folders a and b come first, sorted by name. The files follow by kind: audio m, then
    // image z, then video a. The hidden file, style.xml and notes.doc are left out, and names are
    // shown without their extensions.
    EXPECT_EQ(Children(&folder), L"a b m z a ");
    QORElement *song = folder.FindChild(L"m.mp3");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->GetTypeCode(), ecode::Audio);
    EXPECT_TRUE(song->HasFlags(eflag::TimeDynamic));
    // src holds the full path, built from the folder path and the file name with backslashes.
    EXPECT_EQ(song->GetAttributeText(tok::src), dir.systemPath() + L"\\media\\m.mp3");
    // createData holds the file's creation time as a number; only a lower bound is checked here.
    EXPECT_GT(wcstod(song->GetAttributeText(tok::createData).c_str(), nullptr), 1.16e17);
    EXPECT_FALSE(folder.FindChild(L"z.jpg")->HasFlags(eflag::TimeDynamic));
    EXPECT_EQ(folder.FindChild(L"a.avi")->GetTypeCode(), ecode::Video);
    // The sub-folder was scanned in turn.
    EXPECT_EQ(Children(folder.FindChild(L"b")), L"inner ");
    // FindChildByName reaches the nested file through sub-folder b, and GetSourcePath(true, true)
    // gives its full path.
    EXPECT_EQ(folder.FindChildByName(L"inner.png")->GetSourcePath(true, true),
              dir.systemPath() + L"\\media\\b\\inner.png");
    // Drops are refused.
    EXPECT_FALSE(folder.DropElement(folder.FindChild(L"z.jpg")));
}

TEST_F(ContainersTest, FolderThatCannotBeEnteredGivesNoChildren)
{
    // A folder that does not exist still loads with result 1, and no children are added.
    QORDirectory folder(dir.systemPath() + L"\\missing");
    EXPECT_EQ(folder.Load(), 1);
    EXPECT_EQ(folder.GetFirstChild(), nullptr);
}

TEST_F(ContainersTest, CreationTimeSortPutsTheOldestFirst)
{
    QORDirectory folder;
    for (auto [name, time] : {std::pair{L"late.jpg", L"300"}, std::pair{L"early.mp3", L"100"},
                              std::pair{L"middle.avi", L"200"}}) {
        auto media = QORElement::Create(name);
        media->SetAttributeValue(tok::createData, time);
        folder.AddChild(std::move(media));
    }
    // Each change of sort mode reorders the children already present. By creation the smallest
    // createData comes first (100, 200, 300); by name the order is alphabetical.
    folder.SetSortMode(QORDirectory::SortByCreation);
    EXPECT_EQ(Children(&folder), L"early middle late ");
    folder.SetSortMode(QORDirectory::SortByName);
    EXPECT_EQ(Children(&folder), L"early late middle ");
}

TEST_F(ContainersTest, SequentialTemplateRepeatsItsPrototypesUpToMaxOccurs)
{
    auto scene = Read("Seq.xml", R"(<Scene><CopyTemplate id="T" maxOccurs="3">
        <Image id="P1"/><Image id="P2"/></CopyTemplate></Scene>)");
    auto *tmpl = static_cast<QORCopyTemplate *>(scene->FindChildByName(L"T"));
    EXPECT_EQ(tmpl->GetMaxCopies(), 3);
    // ResetIteration must come before NextCopy so that the series starts at the first prototype.
    tmpl->ResetIteration();
    std::wstring ids;
    for (int i = 0; i < 4; ++i) {
        auto copy = tmpl->NextCopy();
        ids += copy ? copy->GetId() : std::wstring(L"null");
        ids += L" ";
        if (copy)
            EXPECT_TRUE(copy->HasFlags(eflag::Temporary));
    }
    // maxOccurs 3 caps the total number of copies and not the number per prototype: the prototypes
    // cycle P1, P2, P1, and the fourth call gives null.
    EXPECT_EQ(ids, L"P1 P2 P1 null ");
    EXPECT_EQ(tmpl->GetKinds(), ecode::Image);
    // GetKinds is Image because every prototype is an image; BeginPresentation refuses a null
    // argument.
    EXPECT_FALSE(tmpl->BeginPresentation(nullptr));
}

TEST_F(ContainersTest, RandomTemplateTakesItsPicksFromTheGivenSource)
{
    auto scene = Read("Rnd.xml", R"(<Scene><CopyTemplate id="T" seriesType="random">
        <Image id="P1"/><Image id="P2"/><Image id="P3"/></CopyTemplate></Scene>)");
    auto *tmpl = static_cast<QORCopyTemplate *>(scene->FindChildByName(L"T"));
    std::vector<int> picks = {2, 0, 7, 1};
    size_t next = 0;
    // The source is called with the number of prototypes (3) and returns an index. The picks 2, 0,
    // 7 and 1 map to P3, P1, P3 and P2; index 7 is past the end and falls back to the last
    // prototype.
    tmpl->SetRandomSource([&](int count) {
        EXPECT_EQ(count, 3);
        return picks[next++ % picks.size()];
    });
    tmpl->ResetIteration();
    std::wstring ids;
    for (int i = 0; i < 4; ++i)
        ids += tmpl->NextCopy()->GetId() + L" ";
    // An index past the end gives the last prototype.
    EXPECT_EQ(ids, L"P3 P1 P3 P2 ");
}

TEST_F(ContainersTest, TimeOverrideCopiesStartWhereThePreviousClipEnds)
{
    RegisterNodes();
    auto scene = Read("Clips.xml", R"(<Scene><CopyTemplate id="T" seriesType="time-override"
        startTime="2" itemOverlap="1"><Video id="CLIP"><Render addSetting="loop" duration="60"/>
        </Video></CopyTemplate></Scene>)");
    auto *tmpl = static_cast<QORCopyTemplate *>(scene->FindChildByName(L"T"));
    EXPECT_EQ(tmpl->GetSeriesType(), QORCopyTemplate::TimeOverride);
    tmpl->ResetIteration();
    auto first = tmpl->NextCopy();
    CSubgraph *a = first->GetSubgraph();
    // startTime 2 and itemOverlap 1 are in seconds and are stored as 2000 and 1000 raw units.
    EXPECT_EQ(a->GetStart(TIME_RAW, TIME_RAW), 2000);
    EXPECT_EQ(a->GetOverlap(), 1000);
    // The first copy must be loaded before the next NextCopy call, because the second copy's start
    // is worked out from the first copy's end.
    first->Load(); // the clip's length: 4 s
    auto second = tmpl->NextCopy();
    CSubgraph *b = second->GetSubgraph();
    EXPECT_FALSE(a->GetSettings() & SETTING_LOOP);
    // The first copy loses its loop setting and ends at its start plus its length: 2000 + 4000 =
    // 6000.
    EXPECT_EQ(a->GetEnd(TIME_RAW, TIME_RAW), 6000);
    // The second copy starts at the first copy's end minus the overlap: 6000 - 1000 = 5000.
    EXPECT_EQ(b->GetStart(TIME_RAW, TIME_RAW), 5000);
}

TEST_F(ContainersTest, TemplateDropsChangeDataIntoItsSceneAsItsKind)
{
    auto scene = Read("Change.xml", R"(<Scene><Image id="SLOT"/>
        <CopyTemplate id="T"><Image/></CopyTemplate></Scene>)");
    QORChangeData change;
    change.AddAttribute(tok::src, L"C:\\Photos\\new.jpg");
    // A drop on the template carries the change's src into the Image of its scene (SLOT), because
    // the template's own kind is Image.
    EXPECT_TRUE(scene->FindChildByName(L"T")->Drop(&change));
    EXPECT_TRUE(EndsWithNoCase(scene->FindChildByName(L"SLOT")->GetAttributeText(tok::src),
                               L"new.jpg"));
    QORCopyTemplate orphan;
    // A template that has no parent scene refuses the drop.
    EXPECT_FALSE(orphan.Drop(&change));
}

TEST_F(ContainersTest, ThemesAreReadOnlyAndADeepCopyKeepsBothChildren)
{
    QORTheme theme;
    EXPECT_TRUE(theme.HasFlags(eflag::ReadOnly));
    EXPECT_FALSE(theme.HasFlags(eflag::NotLoaded));
    theme.AddChild(QORElement::Create(L"one.jpg"));
    theme.AddChild(QORElement::Create(L"two.jpg"));
    // A deep clone keeps the Theme type and both children.
    auto copy = theme.Clone(true);
    EXPECT_EQ(copy->GetTypeCode(), ecode::Theme);
    EXPECT_EQ(copy->CountChildren(ecode::AnyElement), 2);
    // A theme never scans a folder.
    QORTheme folderTheme(dir.systemPath());
    // Expand returns 0 for a theme even when it is given a real folder.
    EXPECT_EQ(folderTheme.Expand(true), 0);
    theme.SetAttributeValue(tok::src, L"C:\\Themes\\Blue");
    theme.SetName(L"Blue");
    EXPECT_EQ(theme.GetSourcePath(false, false), L"C:\\Themes\\Blue");
    // The thumbnail path is the theme's src plus its name plus ".jpg".
    EXPECT_EQ(theme.GetThumbnailPath(), L"C:\\Themes\\Blue\\Blue.jpg");
}

TEST_F(ContainersTest, PackageKeepsThemeTreesFirstAndClonesAsADirectory)
{
    QORPackage package;
    auto named = [](const wchar_t *id) {
        auto e = QORElement::Create(L"Scene");
        e->SetId(id);
        return e;
    };
    package.InsertChild(named(L"X"));
    package.InsertChild(named(L"QORThemeTree"));
    package.InsertChild(named(L"Y"));
    package.InsertChild(named(L"QORThemeTree"));
    std::wstring ids;
    for (QORElement *c = package.GetFirstChild(); c; c = c->GetNextSibling())
        ids += c->GetId() + L" ";
    // Children with the id QORThemeTree are put ahead of the others, while X and Y keep the order
    // in which they were inserted.
    EXPECT_EQ(ids, L"QORThemeTree QORThemeTree X Y ");
    EXPECT_EQ(package.Clone(true)->GetTypeCode(), ecode::Directory);
    // A clone reports the Directory code, but the package itself does not match Directory even
    // when bases are allowed.
    EXPECT_FALSE(package.IsType(ecode::Directory, true));
}

TEST_F(ContainersTest, PackageReadsBuildResourcesAndStopsAtAListNamingItself)
{
    const std::wstring show = WriteXml("Show.xml", "<Storyboard id=\"SHOW\"/>");
    const std::wstring disc = WriteXml("Disc.xml", "<Production id=\"DISC\"/>");
    WriteXml("Other.xml", "<Image/>");
    const std::wstring list = dir.systemPath() + L"\\List.xml";
    // The list links to Disc.xml and then to itself.
    WriteXml("List.xml", "<BuildResourceList><BuildResource xlink=\"" + ToUtf8(disc)
                             + "\"/><BuildResourceList xlink=\"" + ToUtf8(list)
                             + "\"/></BuildResourceList>");
    auto package = Read("Package.xml", "<Package jobNumber=\"42\"><BuildResource xlink=\""
                                           + ToUtf8(show) + "\"/><BuildResource xlink=\""
                                           + ToUtf8(dir.systemPath()) + "\\Other.xml\"/>"
                                           + "<BuildResourceList xlink=\"" + ToUtf8(list)
                                           + "\"/></Package>");
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->GetAttributeText(tok::jobNumber), L"42");
    // Two children are kept: Show.xml read as a Presentation and Disc.xml reached through the
    // list. Other.xml holds only an Image and adds nothing.
    ASSERT_EQ(package->CountChildren(ecode::AnyElement), 2);
    EXPECT_EQ(package->GetFirstChild()->GetTypeCode(), ecode::Presentation);
    EXPECT_EQ(package->GetLastChild()->GetTypeCode(), ecode::Production);
    // Reading stops at the list that links to itself, and this is reported.
    EXPECT_TRUE(Reported(L"names itself"));
}

TEST_F(ContainersTest, ClientMediaFolderCollectsPresentationsAndProductions)
{
    std::filesystem::create_directories(dir.file("client/deep"));
    WriteFile(dir.file("client/one.xml"), "<Presentation id=\"ONE\"/>");
    WriteFile(dir.file("client/deep/two.xml"), "<Production id=\"TWO\"/>");
    WriteFile(dir.file("client/scene.xml"), "<Scene/>");
    WriteFile(dir.file("client/photo.jpg"), "x");
    QORDirectory media(dir.systemPath() + L"\\client");
    media.SetId(L"QORClientMedia");
    // With the id QORClientMedia, Expand(false) searches sub-folders too but collects only
    // presentation and production documents; scene.xml and photo.jpg are left out.
    media.Expand(false);
    EXPECT_EQ(media.CountChildren(ecode::AnyElement), 2);
    EXPECT_NE(media.FindChildByName(L"ONE"), nullptr);
    EXPECT_NE(media.FindChildByName(L"TWO"), nullptr);
}
