// The picture-source tree over temporary folders: roots, lazy loading, hidden entries, image
// files, refresh, drives, and the folder watcher's change notices.

#include "tests/toolkit/ToolkitFixture.h"

#include "framework/app/Drives.h"
#include "framework/app/FolderWatcher.h"
#include "framework/app/Messages.h"
#include "framework/xml/XmlToken.h"
#include "model/QORData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "wizard/CDeviceTree.h"
#include "tests/support/Wait.h"

#include <sys/inotify.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Yields an empty string both for a null element and for a missing attribute, so a failed lookup
// such as a null FindImageElement result fails the comparison instead of crashing the test.
std::wstring Attr(const XmlElement *e, int id)
{
    const XmlAttribute *a = e ? e->GetAttribute(id) : nullptr;
    return a ? a->GetValue() : std::wstring();
}

// Parent window of the tree under test. It stores each shell change notice, with the event taken
// from lParam and the two paths decoded from wParam, and the code of each tree notification. Any
// other message goes to the base Window.
class NoticeRecorder : public Window
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_SHELL_CHANGE_NOTIFY) {
            // The decoded pair is kept as path and second. The rename checks below read second as
            // the new name.
            auto [a, b] = ShellChangePaths(wParam);
            notices.push_back({long(lParam), a, b});
            return 0;
        }
        if (msg == WM_NOTIFY) {
            // For WM_NOTIFY, lParam is read as an NMTREEVIEW and only its header code is kept, so
            // tests can count which tree notifications reached the parent and in what order.
            const auto *nm = reinterpret_cast<const NMTREEVIEW *>(lParam);
            treeCodes.push_back(nm->hdr.code);
            return 0;
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
    struct Notice
    {
        long event;
        std::wstring path;
        std::wstring second;
    };
    // Matches on the event and the first path only, and compares the path with CompareNoCase.
    // Checks that depend on letter case or on the second path scan notices themselves.
    bool Has(long event, const std::wstring &path) const
    {
        for (const auto &n : notices)
            if (n.event == event && CompareNoCase(n.path, path) == 0)
                return true;
        return false;
    }
    std::vector<Notice> notices;
    std::vector<UINT> treeCodes;
};

class DeviceTreeTest : public ToolkitFixture
{
protected:
    // Builds Pictures with two visible folders, a hidden .cache folder holding a sub-folder, two
    // images, a text file and a hidden image, plus an empty Desktop. It then points
    // XDG_CONFIG_HOME at a user-dirs.dirs naming both folders, so the tree's roots come from this
    // temporary layout.
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        root = dir.systemPath();
        pictures = root + L"\\Pictures";
        desktop = root + L"\\Desktop";
        CreateFolders(pictures + L"\\Holiday");
        CreateFolders(pictures + L"\\Family\\Older");
        CreateFolders(pictures + L"\\.cache\\inner");
        CreateFolders(desktop);
        MakeFile(pictures + L"\\a.jpg");
        MakeFile(pictures + L"\\b.PNG");
        MakeFile(pictures + L"\\notes.txt");
        MakeFile(pictures + L"\\.hidden.jpg");
        MakeFile(pictures + L"\\Holiday\\sea.jpg");
        const std::string config = ToUtf8(root) + "/config";
        std::filesystem::create_directories(FromSystem(root + L"\\config"));
        WriteFile(FromSystem(root + L"\\config\\user-dirs.dirs"),
                  "XDG_PICTURES_DIR=\"" + ToNativePath(pictures) + "\"\nXDG_DESKTOP_DIR=\"" +
                      ToNativePath(desktop) + "\"\n");
        // Whether the variable existed is kept apart from its value, because TearDown must unset a
        // variable that was absent rather than set it to an empty string.
        const char *old = std::getenv("XDG_CONFIG_HOME");
        oldConfig = old ? old : "";
        hadConfig = old != nullptr;
        setenv("XDG_CONFIG_HOME", ToNativePath(root + L"\\config").c_str(), 1);
        // The recorder is created as a child of the main window so that it can serve as the parent
        // of each tree.
        recorder.CreateEx(0, L"page", WS_CHILD | WS_VISIBLE, Rect{0, 0, 1000, 698},
                          MainWindow().handle(), 0);
    }
    void TearDown() override
    {
        // The tree is released before its parent window is destroyed, and the environment variable
        // is restored only after both are gone.
        tree.reset();
        recorder.DestroyWindow();
        if (hadConfig)
            setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        ToolkitFixture::TearDown();
    }
    // Converts the fixture's backslash-separated paths to native form for std::filesystem calls.
    static std::filesystem::path FromSystem(const std::wstring &p)
    {
        return std::filesystem::path(ToNativePath(p));
    }
    static void MakeFile(const std::wstring &p, const std::string &bytes = "x")
    {
        WriteFile(FromSystem(p), bytes);
    }
    // Each call replaces any earlier tree with a new one, a child of the recorder with id 5201.
    // The returned reference is valid only until the next call or TearDown.
    CDeviceTree &Tree()
    {
        tree = std::make_unique<CDeviceTree>();
        EXPECT_TRUE(tree->Create(L"DEVICE", Rect{0, 29, 196, 249}, recorder.handle(),
                                 WS_CHILD | WS_VISIBLE, 5201));
        return *tree;
    }
    // Bounded so that a lost notice fails the test instead of hanging it; nothing here is timed.
    bool WaitFor(const std::function<bool()> &done)
    {
        return test::PumpUntil(done);
    }
    // Keeps the children's element order, because several tests assert the tree's sort order
    // through this list.
    std::vector<std::wstring> ChildLabels(XmlElement *e, std::uint32_t code)
    {
        std::vector<std::wstring> labels;
        for (const auto &c : e->GetChildren())
            if (TypeCodeOf(c.get()) == code)
                labels.push_back(Attr(c.get(), tok::label));
        return labels;
    }

    std::wstring root, pictures, desktop;
    std::string oldConfig;
    bool hadConfig = false;
    NoticeRecorder recorder;
    std::unique_ptr<CDeviceTree> tree;
};

} // namespace

TEST_F(DeviceTreeTest, PicturesAreLoadedAndSelectedDesktopIsProbed)
{
    // FillRoots is called here without any expansion first, so the loaded Pictures contents
    // checked below come from filling the roots alone.
    CDeviceTree &t = Tree();
    EXPECT_NE(t.FillRoots(), 0u);
    ASSERT_GE(t.roots().size(), 2u);
    XmlElement *pics = t.roots()[0].get();
    EXPECT_EQ(Attr(pics, tok::label), L"Pictures");
    EXPECT_EQ(Attr(pics, tok::src), pictures);
    EXPECT_EQ(Attr(pics, tok::thumbnail), L"109");
    EXPECT_EQ(Attr(t.roots()[1].get(), tok::src), desktop);
    EXPECT_EQ(t.GetSelectedItem(), t.ItemOf(pics));
    EXPECT_TRUE(t.IsExpanded(t.ItemOf(pics)));

    // Folders in name order, hidden ones left out; supported pictures only, hidden left out.
    EXPECT_EQ(ChildLabels(pics, dcode::SceneData),
              (std::vector<std::wstring>{L"Family", L"Holiday"}));
    // b.PNG is kept despite its upper-case extension; notes.txt and .hidden.jpg are left out.
    EXPECT_EQ(ChildLabels(pics, dcode::ImageData), (std::vector<std::wstring>{L"a.jpg", L"b.PNG"}));
    EXPECT_EQ(Attr(t.FindImageElement(TVI_ROOT, pictures + L"\\a.jpg"), tok::src),
              pictures + L"\\a.jpg");

    // A sub-folder with only files gets no expand button; one with a sub-folder gets one.
    HTREEITEM holiday = t.FindItemByPath(TVI_ROOT, pictures + L"\\Holiday");
    // Holiday holds only sea.jpg, while Family holds the sub-folder Older.
    HTREEITEM family = t.FindItemByPath(TVI_ROOT, pictures + L"\\Family");
    // On a disk that keeps case another spelling is another folder, and there is none.
    EXPECT_EQ(t.FindItemByPath(TVI_ROOT, pictures + L"\\family"), 0u);
    ASSERT_NE(holiday, 0u);
    ASSERT_NE(family, 0u);
    EXPECT_FALSE(t.ItemHasChildren(holiday));
    EXPECT_TRUE(t.ItemHasChildren(family));
    // .cache gets no item even though it contains a sub-folder, because hidden folders are skipped
    // entirely.
    EXPECT_EQ(t.FindItemByPath(TVI_ROOT, pictures + L"\\.cache"), 0u);

    // Opening a folder loads its files; image files never become items.
    XmlElement *h = t.ExpandFolder(holiday, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ChildLabels(h, dcode::ImageData), (std::vector<std::wstring>{L"sea.jpg"}));
    // The flag stays false after sea.jpg is loaded, because images become child elements, not tree
    // items.
    EXPECT_FALSE(t.ItemHasChildren(holiday));
    // Loading again adds nothing twice.
    t.ExpandFolder(t.ItemOf(pics), 0);
    EXPECT_EQ(ChildLabels(pics, dcode::SceneData).size(), 2u);
    EXPECT_EQ(ChildLabels(pics, dcode::ImageData).size(), 2u);
}

TEST_F(DeviceTreeTest, RefreshFindsRemovedAndNewPhotos)
{
    CDeviceTree &t = Tree();
    t.FillRoots();
    XmlElement *pics = t.roots()[0].get();
    // Right after loading, the folder on disk and its loaded elements agree, so no change is
    // reported.
    EXPECT_FALSE(t.CheckFolderChanged(pics));
    DeleteFile(pictures + L"\\a.jpg");
    EXPECT_TRUE(t.CheckFolderChanged(pics));
    // RefreshFolder searches from TVI_ROOT for the folder's path and returns the item of the
    // folder it reloaded.
    EXPECT_EQ(t.RefreshFolder(TVI_ROOT, pictures), t.ItemOf(pics));
    EXPECT_EQ(ChildLabels(pics, dcode::ImageData), (std::vector<std::wstring>{L"b.PNG"}));
    EXPECT_FALSE(t.CheckFolderChanged(pics));
    MakeFile(pictures + L"\\c.gif");
    EXPECT_TRUE(t.CheckFolderChanged(pics));
    t.RefreshFolder(TVI_ROOT, pictures);
    // The new c.gif is placed after b.PNG by name order, not appended where it was found.
    EXPECT_EQ(ChildLabels(pics, dcode::ImageData), (std::vector<std::wstring>{L"b.PNG", L"c.gif"}));
    EXPECT_FALSE(t.CheckFolderChanged(pics));

    // A folder that went is pruned with its item.
    DeleteFolderTree(pictures + L"\\Holiday");
    // Returns true because an element was removed. The Holiday item goes with it, and Family
    // remains.
    EXPECT_TRUE(t.PruneMissing(t.ItemOf(pics), pics));
    EXPECT_EQ(t.FindItemByPath(TVI_ROOT, pictures + L"\\Holiday"), 0u);
    EXPECT_EQ(ChildLabels(pics, dcode::SceneData), (std::vector<std::wstring>{L"Family"}));
}

// Names that differ only by case are two photos and two folders on a disk that keeps case: each
// is listed, each lookup leads to its own element, and removing one leaves the other.
TEST_F(DeviceTreeTest, CaseTwinsAreListedApartAndEachLeadsToItsOwnElement)
{
    // The two twins get different contents, so they are two distinct files rather than one file
    // reached by two names.
    MakeFile(pictures + L"\\Beach.jpg", "the first photo");
    MakeFile(pictures + L"\\beach.jpg", "another photo");
    CreateFolders(pictures + L"\\Trip");
    CreateFolders(pictures + L"\\trip");
    MakeFile(pictures + L"\\Trip\\one.jpg");
    MakeFile(pictures + L"\\trip\\two.jpg");
    CDeviceTree &t = Tree();
    t.FillRoots();
    XmlElement *pics = t.roots()[0].get();
    // Trip sorts right after Holiday, and of the twins the upper-case one comes first.
    EXPECT_EQ(ChildLabels(pics, dcode::SceneData),
              (std::vector<std::wstring>{L"Family", L"Holiday", L"Trip", L"trip"}));
    EXPECT_EQ(ChildLabels(pics, dcode::ImageData),
              (std::vector<std::wstring>{L"a.jpg", L"b.PNG", L"Beach.jpg", L"beach.jpg"}));
    for (const wchar_t *name : {L"\\Beach.jpg", L"\\beach.jpg"})
        EXPECT_EQ(Attr(t.FindImageElement(TVI_ROOT, pictures + name), tok::src), pictures + name)
            << ToUtf8(name);
    HTREEITEM upper = t.FindItemByPath(TVI_ROOT, pictures + L"\\Trip");
    HTREEITEM lower = t.FindItemByPath(TVI_ROOT, pictures + L"\\trip");
    ASSERT_NE(upper, 0u);
    ASSERT_NE(lower, 0u);
    EXPECT_NE(upper, lower);
    EXPECT_EQ(ChildLabels(t.ExpandFolder(upper, 0), dcode::ImageData),
              (std::vector<std::wstring>{L"one.jpg"}));
    EXPECT_EQ(ChildLabels(t.ExpandFolder(lower, 0), dcode::ImageData),
              (std::vector<std::wstring>{L"two.jpg"}));
    EXPECT_EQ(Attr(t.FindImageElement(TVI_ROOT, pictures + L"\\trip\\two.jpg"), tok::src),
              pictures + L"\\trip\\two.jpg");
    // An existing file name under the other twin folder finds nothing, so lookups do not fall back
    // to matching without regard to case.
    EXPECT_EQ(t.FindImageElement(TVI_ROOT, pictures + L"\\Trip\\two.jpg"), nullptr);

    // One twin removed: the folder has changed, and only that one goes.
    DeleteFile(pictures + L"\\beach.jpg");
    EXPECT_TRUE(t.CheckFolderChanged(pics));
    t.RefreshFolder(TVI_ROOT, pictures);
    EXPECT_EQ(ChildLabels(pics, dcode::ImageData),
              (std::vector<std::wstring>{L"a.jpg", L"b.PNG", L"Beach.jpg"}));
    EXPECT_EQ(t.FindImageElement(TVI_ROOT, pictures + L"\\beach.jpg"), nullptr);
    DeleteFolderTree(pictures + L"\\trip");
    t.PruneMissing(t.ItemOf(pics), pics);
    EXPECT_EQ(t.FindItemByPath(TVI_ROOT, pictures + L"\\trip"), 0u);
    // The surviving twin keeps its original item handle, so pruning removed only the deleted
    // folder's item.
    EXPECT_EQ(t.FindItemByPath(TVI_ROOT, pictures + L"\\Trip"), upper);
}

TEST_F(DeviceTreeTest, DrivesByKindAreSortedListedOnceAndRemoved)
{
    CreateFolders(root + L"\\mnt\\card\\DCIM");
    CreateFolders(root + L"\\mnt\\backup");
    CDeviceTree &t = Tree();
    t.FillRoots();
    const size_t before = t.roots().size();

    struct Case
    {
        int type;
        bool added;
        const wchar_t *thumbnail;
    };
    // Each drive kind maps to an expected thumbnail value, and the kinds unknown and no-root-dir
    // produce no item at all.
    const Case cases[] = {{DRIVE_REMOVABLE, true, L"107"}, {DRIVE_CDROM, true, L"105"},
                          {DRIVE_FIXED, true, L"106"},     {DRIVE_REMOTE, true, L"106"},
                          {DRIVE_RAMDISK, true, L"106"},   {DRIVE_UNKNOWN, false, nullptr},
                          {DRIVE_NO_ROOT_DIR, false, nullptr}};
    for (const Case &c : cases) {
        // Every case uses the same root path, so each added item must be removed before the next
        // case begins.
        DriveRecord drive{c.type, L"CARD", root + L"\\mnt\\card\\", L"CARD (card)"};
        HTREEITEM item = t.AddDriveItem(drive);
        EXPECT_EQ(item != 0, c.added) << c.type;
        if (item) {
            XmlElement *e = t.ElementOf(item);
            EXPECT_EQ(Attr(e, tok::thumbnail), c.thumbnail);
            EXPECT_EQ(Attr(e, tok::label), L"CARD (card)");
            // Probed: the card's DCIM folder shows an expand button.
            EXPECT_TRUE(t.ItemHasChildren(item));
            // Another spelling names another folder on a disk that keeps case: nothing goes.
            t.RemoveDriveItem(root + L"\\MNT\\card\\");
            EXPECT_EQ(t.FindItemByPath(TVI_ROOT, root + L"\\mnt\\card\\"), item);
            t.RemoveDriveItem(root + L"\\mnt\\card\\");
            EXPECT_EQ(t.FindItemByPath(TVI_ROOT, root + L"\\mnt\\card\\"), 0u);
        }
        // Holds on every pass, whether or not an item was added, so no drive kind leaves a root
        // behind.
        EXPECT_EQ(t.roots().size(), before);
    }

    // Drives follow the folders, in the order of their root paths.
    t.AddDriveItem({DRIVE_REMOVABLE, L"", root + L"\\mnt\\card\\", L"card"});
    t.AddDriveItem({DRIVE_FIXED, L"", root + L"\\mnt\\backup\\", L"backup"});
    ASSERT_EQ(t.roots().size(), before + 2);
    // backup is added after card but placed first among the drive roots.
    EXPECT_EQ(Attr(t.roots()[before].get(), tok::label), L"backup");
    EXPECT_EQ(Attr(t.roots()[before + 1].get(), tok::label), L"card");
    // The tree's item order matches the order of the root elements, not just the element list.
    HTREEITEM second = t.GetNextSiblingItem(t.ItemOf(t.roots()[before].get()));
    EXPECT_EQ(second, t.ItemOf(t.roots()[before + 1].get()));
}

TEST(FolderWatcherEvents, InotifyRecordsBecomeShellEvents)
{
    struct Case
    {
        unsigned mask;
        long event;
    };
    // Plain IN_CREATE and both halves of a move map to 0. A new file is reported on IN_CLOSE_WRITE
    // instead, and the next test shows moves arriving as rename or delete notices.
    const Case cases[] = {
        {IN_CREATE | IN_ISDIR, SHCNE_MKDIR},   {IN_CREATE, 0},
        {IN_DELETE | IN_ISDIR, SHCNE_RMDIR},   {IN_DELETE_SELF, SHCNE_RMDIR},
        {IN_CLOSE_WRITE, SHCNE_CREATE},        {IN_DELETE, SHCNE_DELETE},
        {IN_Q_OVERFLOW, SHCNE_UPDATEDIR},      {IN_MOVED_FROM, 0},
        {IN_MOVED_TO, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ShellEventOfInotifyMask(c.mask), c.event) << std::hex << c.mask;
}

TEST_F(DeviceTreeTest, ChangesInLoadedFoldersAreNoticed)
{
    CDeviceTree &t = Tree();
    t.SetChangeWindow(recorder.handle());
    t.FillRoots();
    // Waits until the notice is recorded, with a bound. Matching ignores letter case and the
    // second path, as Has does.
    auto has = [&](long event, const std::wstring &path) {
        return WaitFor([&] { return recorder.Has(event, path); });
    };
    // A folder made inside the opened folder.
    CreateFolder(pictures + L"\\New");
    EXPECT_TRUE(has(SHCNE_MKDIR, pictures + L"\\New"));
    // A photo written, renamed, deleted.
    MakeFile(pictures + L"\\d.jpg", "photo");
    EXPECT_TRUE(has(SHCNE_CREATE, pictures + L"\\d.jpg"));
    ASSERT_TRUE(MoveFile(pictures + L"\\d.jpg", pictures + L"\\e.jpg"));
    // Compared exactly here, because Has neither checks the second path nor respects letter case.
    EXPECT_TRUE(WaitFor([&] {
        for (const auto &n : recorder.notices)
            if (n.event == SHCNE_RENAMEITEM && n.path == pictures + L"\\d.jpg" &&
                n.second == pictures + L"\\e.jpg")
                return true;
        return false;
    }));
    // Moved out of the watched folders: a deletion.
    ASSERT_TRUE(MoveFile(pictures + L"\\e.jpg", root + L"\\e.jpg"));
    EXPECT_TRUE(has(SHCNE_DELETE, pictures + L"\\e.jpg"));
    // A folder renamed: both paths.
    ASSERT_TRUE(MoveFile(pictures + L"\\New", pictures + L"\\Newer"));
    EXPECT_TRUE(WaitFor([&] {
        for (const auto &n : recorder.notices)
            if (n.event == SHCNE_RENAMEFOLDER && n.second == pictures + L"\\Newer")
                return true;
        return false;
    }));
    RemoveFolder(pictures + L"\\Newer");
    EXPECT_TRUE(has(SHCNE_RMDIR, pictures + L"\\Newer"));
    // A folder that was only probed is not watched: the notices come in order, so once the
    // photo written after it in the opened folder is told, the probed folder's would have been.
    MakeFile(pictures + L"\\Family\\Older\\x.jpg");
    MakeFile(pictures + L"\\after.jpg");
    EXPECT_TRUE(has(SHCNE_CREATE, pictures + L"\\after.jpg"));
    // Checked without waiting: once after.jpg has been reported, any notice about x.jpg would
    // already have been recorded.
    EXPECT_FALSE(recorder.Has(SHCNE_CREATE, pictures + L"\\Family\\Older\\x.jpg"));
}

TEST_F(DeviceTreeTest, UserSelectionAndExpansionReachTheParent)
{
    CDeviceTree &t = Tree();
    t.FillRoots();
    // Cleared so that only the notices caused by the calls below are counted.
    recorder.treeCodes.clear();
    HTREEITEM family = t.FindItemByPath(TVI_ROOT, pictures + L"\\Family");
    ASSERT_NE(family, 0u);
    // A selection made from code still sends exactly one TVN_SELCHANGED to the parent.
    t.SelectItem(family);
    ASSERT_EQ(recorder.treeCodes.size(), 1u);
    EXPECT_EQ(recorder.treeCodes[0], TVN_SELCHANGED);
    // Programmatic expansion is not announced, as with the native tree.
    t.Expand(family, TVE_EXPAND);
    EXPECT_EQ(recorder.treeCodes.size(), 1u);
}

// Supplies the program's entry point for the toolkit tests.
ZENOLO_TOOLKIT_TEST_MAIN()
