// The folder watcher over real folders: what a window is told when files and folders are
// renamed in bulk, moved out of the watched folders, and when a tree is no longer watched.

#include "framework/app/Drives.h"
#include "framework/app/FolderWatcher.h"
#include "framework/app/Messages.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

struct Notice
{
    long event;
    std::wstring path;
    std::wstring second;
};

class NoticeRecorder : public Window
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_SHELL_CHANGE_NOTIFY) {
            auto [a, b] = ShellChangePaths(wParam);
            notices.push_back({long(lParam), a, b});
            return 0;
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
    size_t Count(long event, const std::wstring &path = {}) const
    {
        return size_t(std::count_if(notices.begin(), notices.end(), [&](const Notice &n) {
            return n.event == event && (path.empty() || n.path == path);
        }));
    }
    std::vector<Notice> notices;
};

class FolderWatcherTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(recorder.Create());
        // One record per read: every rename's two records arrive in two reads, which a burst of
        // changes brings about now and then with whole reads.
        watcher = std::make_unique<FolderWatcher>(recorder.handle(), FolderWatcher::kSmallestReadSize);
    }
    void TearDown() override
    {
        watcher.reset();
        recorder.DestroyWindow();
    }
    std::wstring Sys(const fs::path &p) const { return FromNativePath(p.string()); }
    static void Write(const fs::path &p)
    {
        std::ofstream(p) << "photo";
    }
    // Notices come in the order of the changes: once a marker file written after the changes
    // is told, everything before it has been told too.
    bool Settled(const fs::path &marker)
    {
        Write(marker);
        return test::PumpUntil([&] { return recorder.Count(SHCNE_CREATE, Sys(marker)) > 0; });
    }

    test::TempDir dir;
    NoticeRecorder recorder;
    std::unique_ptr<FolderWatcher> watcher;
};

} // namespace

TEST_F(FolderWatcherTest, ManyRenamesAtOnceAreEachToldAsOneRenameWithBothPaths)
{
    // Hundreds of renames fill many reads of the kernel's queue, so some renames' two records
    // land in two reads: each must still be told as one rename, never as a delete and a create.
    const fs::path photos = dir.path() / "Photos";
    fs::create_directories(photos);
    ASSERT_TRUE(watcher->Watch(Sys(photos)));
    // Names of many lengths: the reads end at any record, not always after a whole rename.
    constexpr int kFiles = 3000;
    auto name = [](int i) { return std::to_string(i) + std::string(size_t(20 + i * 37 % 200), 'x'); };
    for (int i = 0; i < kFiles; ++i)
        Write(photos / (name(i) + ".jpg"));
    ASSERT_TRUE(Settled(photos / "written.jpg"));
    for (int i = 0; i < kFiles; ++i)
        fs::rename(photos / (name(i) + ".jpg"), photos / (name(i) + "-renamed.jpg"));
    // Each rename is told once its new name is: as a rename or, wrongly, as a new file.
    ASSERT_TRUE(test::PumpUntil([&] {
        return std::count_if(recorder.notices.begin(), recorder.notices.end(), [](const Notice &n) {
                   return EndsWithNoCase(n.event == SHCNE_RENAMEITEM ? n.second : n.path, L"-renamed.jpg");
               }) >= kFiles;
    }));
    EXPECT_EQ(recorder.Count(SHCNE_RENAMEITEM), size_t(kFiles));
    EXPECT_EQ(recorder.Count(SHCNE_DELETE), 0u);
    for (const Notice &n : recorder.notices) {
        if (n.event != SHCNE_RENAMEITEM)
            continue;
        ASSERT_EQ(n.second, n.path.substr(0, n.path.size() - 4) + L"-renamed.jpg");
    }
}

TEST_F(FolderWatcherTest, AFolderMovedOutIsRemovedAndWhatHappensThereIsNotTold)
{
    const fs::path photos = dir.path() / "Photos";
    const fs::path holiday = photos / "Holiday";
    const fs::path elsewhere = dir.path() / "Elsewhere";
    fs::create_directories(holiday);
    fs::create_directories(elsewhere);
    ASSERT_TRUE(watcher->Watch(Sys(photos)));
    ASSERT_TRUE(watcher->Watch(Sys(holiday)));
    fs::rename(holiday, elsewhere / "Holiday");
    EXPECT_TRUE(test::PumpUntil([&] { return recorder.Count(SHCNE_RMDIR, Sys(holiday)) > 0; }));
    EXPECT_EQ(watcher->WatchedFolders(), std::vector<std::wstring>{Sys(photos)});
    // A photo written in the moved folder is outside the user's view now.
    Write(elsewhere / "Holiday" / "later.jpg");
    ASSERT_TRUE(Settled(photos / "marker.jpg"));
    EXPECT_EQ(recorder.Count(SHCNE_CREATE, Sys(holiday / "later.jpg")), 0u);
    EXPECT_EQ(recorder.Count(SHCNE_CREATE), 1u); // the marker alone
}

TEST_F(FolderWatcherTest, AWatchedFolderRenamedIsToldUnderItsNewName)
{
    const fs::path photos = dir.path() / "Photos";
    fs::create_directories(photos / "Holiday" / "Beach");
    ASSERT_TRUE(watcher->Watch(Sys(photos)));
    ASSERT_TRUE(watcher->Watch(Sys(photos / "Holiday")));
    ASSERT_TRUE(watcher->Watch(Sys(photos / "Holiday" / "Beach")));
    fs::rename(photos / "Holiday", photos / "Summer");
    ASSERT_TRUE(test::PumpUntil([&] { return recorder.Count(SHCNE_RENAMEFOLDER) > 0; }));
    EXPECT_EQ(recorder.notices.back().path, Sys(photos / "Holiday"));
    EXPECT_EQ(recorder.notices.back().second, Sys(photos / "Summer"));
    Write(photos / "Summer" / "Beach" / "new.jpg");
    ASSERT_TRUE(Settled(photos / "marker.jpg"));
    EXPECT_EQ(recorder.Count(SHCNE_CREATE, Sys(photos / "Summer" / "Beach" / "new.jpg")), 1u);
    EXPECT_EQ(recorder.Count(SHCNE_CREATE, Sys(photos / "Holiday" / "Beach" / "new.jpg")), 0u);
}

TEST_F(FolderWatcherTest, UnwatchingATreeStopsItsFoldersAndNoOther)
{
    const fs::path photos = dir.path() / "Photos";
    const fs::path sibling = dir.path() / "Photos Old"; // shares the tree's name as a prefix
    for (const fs::path &p : {photos / "A" / "B", sibling})
        fs::create_directories(p);
    for (const fs::path &p : {photos, photos / "A", photos / "A" / "B", sibling})
        ASSERT_TRUE(watcher->Watch(Sys(p)));
    watcher->Unwatch(Sys(photos) + L"\\"); // as a folder is often named, with its separator
    ASSERT_EQ(watcher->WatchedFolders(), std::vector<std::wstring>{Sys(sibling)});
    for (const fs::path &p : {photos, photos / "A", photos / "A" / "B"})
        Write(p / "x.jpg");
    ASSERT_TRUE(Settled(sibling / "marker.jpg"));
    EXPECT_EQ(recorder.Count(SHCNE_CREATE), 1u);
    // Watched again, the tree is told again.
    ASSERT_TRUE(watcher->Watch(Sys(photos / "A" / "B")));
    Write(photos / "A" / "B" / "y.jpg");
    EXPECT_TRUE(test::PumpUntil(
        [&] { return recorder.Count(SHCNE_CREATE, Sys(photos / "A" / "B" / "y.jpg")) > 0; }));
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
