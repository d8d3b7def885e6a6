// The shared thumbnails: made off the window's thread and posted to every window that asked,
// one per photo however many windows show it, and made anew when the file is written again.

#include "tests/toolkit/ToolkitFixture.h"

#include "framework/net/QORMediaServer.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/CThumbnailCache.h"
#include "tests/support/Wait.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Records the thumbnails it is told are ready.
class Asker : public Window
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_THUMBNAIL_READY) {
            const std::wstring &path = *reinterpret_cast<const std::wstring *>(lParam);
            ready.push_back(path);
            // What the window would show now: the middle of the thumbnail it finds, if any.
            const Bitmap found = CThumbnailCache::Instance().Find(path);
            shown.push_back(found.IsNull() ? std::optional<ARGB>()
                                           : found.pixel(found.width() / 2, found.height() / 2));
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
    std::vector<std::wstring> ready;
    std::vector<std::optional<ARGB>> shown;
};

class ThumbnailCacheTest : public ToolkitFixture
{
protected:
    std::wstring Photo(const std::string &name, ARGB colour, int w, int h)
    {
        auto image = Image::Create(w, h, PixelFormat::Bgr24);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image->setPixel(x, y, colour);
        const std::wstring path = dir.systemPath() + L"\\" + W(name);
        EXPECT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
        return path;
    }
    bool WaitFor(const std::function<bool()> &done)
    {
        return test::PumpUntil(done);
    }
    // A picture of one colour written over the file in place (the same file, the same size
    // for the same sides), its modification time then set to when: as a tool that rewrites a
    // photo and keeps its file times does.
    std::wstring Rewrite(const std::string &name, ARGB colour, const timespec &when)
    {
        auto image = Image::Create(64, 48, PixelFormat::Bgr24);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                image->setPixel(x, y, colour);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(EncodeImageData(*image, kMimeBmp, -1, bytes), ImageStatus::Ok);
        const std::string file = dir.file(name).string();
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        }
        const timespec times[2] = {when, when};
        EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        return dir.systemPath() + L"\\" + W(name);
    }
    Asker &NewAsker(const wchar_t *name)
    {
        askers.push_back(std::make_unique<Asker>());
        askers.back()->CreateEx(0, name, WS_CHILD, Rect{0, 0, 10, 10}, MainWindow().handle(), 0);
        return *askers.back();
    }
    void TearDown() override
    {
        CThumbnailCache::Instance().SetMakingHook({});
        CThumbnailCache::Instance().SetMadeHook({});
        CThumbnailCache::Instance().HoldMakers(false);
        askers.clear();
        ToolkitFixture::TearDown();
    }
    std::vector<std::unique_ptr<Asker>> askers;
};

} // namespace

TEST_F(ThumbnailCacheTest, TwoWindowsAskingForOnePhotoGetOneThumbnail)
{
    CThumbnailCache &cache = CThumbnailCache::Instance();
    const std::wstring path = Photo("shared.jpg", 0xFF3060C0, 1200, 900);
    Asker list, zones;
    list.CreateEx(0, L"list", WS_CHILD, Rect{0, 0, 10, 10}, MainWindow().handle(), 0);
    zones.CreateEx(0, L"zones", WS_CHILD, Rect{0, 0, 10, 10}, MainWindow().handle(), 0);
    const int made = cache.madeCount();
    cache.Request(path, list.handle());
    cache.Request(path, zones.handle());
    ASSERT_TRUE(WaitFor([&] { return !list.ready.empty() && !zones.ready.empty(); }));
    EXPECT_EQ(list.ready, std::vector<std::wstring>{path});
    EXPECT_EQ(zones.ready, std::vector<std::wstring>{path});
    EXPECT_EQ(cache.madeCount(), made + 1);
    const Bitmap a = cache.Find(path), b = cache.Find(path);
    ASSERT_FALSE(a.IsNull());
    EXPECT_EQ(a.width(), 160);
    EXPECT_EQ(a.height(), 120);
    EXPECT_TRUE(Near(a.pixel(80, 60), 0xFF3060C0, 10));
    EXPECT_EQ(a.pixel(3, 3), b.pixel(3, 3));
    // Asked again: known, told at once, not made again.
    cache.Request(path, list.handle());
    ASSERT_TRUE(WaitFor([&] { return list.ready.size() == 2; }));
    EXPECT_EQ(cache.madeCount(), made + 1);
}

TEST_F(ThumbnailCacheTest, AFileWrittenAgainIsMadeAgain)
{
    CThumbnailCache &cache = CThumbnailCache::Instance();
    const std::wstring path = Photo("again.jpg", 0xFFC02020, 800, 600);
    Asker asker;
    asker.CreateEx(0, L"asker", WS_CHILD, Rect{0, 0, 10, 10}, MainWindow().handle(), 0);
    cache.Request(path, asker.handle());
    ASSERT_TRUE(WaitFor([&] { return asker.ready.size() == 1; }));
    ASSERT_TRUE(Near(cache.Find(path).pixel(80, 60), 0xFFC02020, 10));
    // Turned a quarter and recoloured, as a rotation rewrites a prepared photo.
    Photo("again.jpg", 0xFF20C020, 600, 800);
    EXPECT_TRUE(cache.Find(path).IsNull());
    cache.Request(path, asker.handle());
    ASSERT_TRUE(WaitFor([&] { return asker.ready.size() == 2; }));
    const Bitmap now = cache.Find(path);
    ASSERT_FALSE(now.IsNull());
    EXPECT_EQ(now.width(), 90);
    EXPECT_EQ(now.height(), 120);
    EXPECT_TRUE(Near(now.pixel(45, 60), 0xFF20C020, 10));
    // A photo that cannot be read is told as well, and has no thumbnail.
    test::WriteFile(dir.file("broken.jpg"), "not a picture");
    const std::wstring broken = dir.systemPath() + L"\\broken.jpg";
    cache.Request(broken, asker.handle());
    ASSERT_TRUE(WaitFor([&] { return asker.ready.size() == 3; }));
    EXPECT_EQ(asker.ready.back(), broken);
    EXPECT_TRUE(cache.Find(broken).IsNull());
}

// A second window asks for a photo at the moment its file is written again, while the first
// window's thumbnail is being made from the old file: both are told, once, and both find the
// thumbnail of the file as it is now when they are (the old one is neither kept for the new file
// nor shown).
TEST_F(ThumbnailCacheTest, AWindowAskingWhileThePhotoIsWrittenAgainGetsTheNewPhoto)
{
    CThumbnailCache &cache = CThumbnailCache::Instance();
    const std::wstring path = Photo("moving.jpg", 0xFFC02020, 800, 600);
    Asker &list = NewAsker(L"list");
    Asker &zones = NewAsker(L"zones");
    std::atomic<bool> written{false};
    cache.SetMakingHook([&](const std::wstring &made) {
        if (made != path || written.exchange(true))
            return;
        Photo("moving.jpg", 0xFF20C020, 600, 800);
        cache.Request(path, zones.handle());
    });
    cache.Request(path, list.handle());
    ASSERT_TRUE(WaitFor([&] { return !list.ready.empty() && !zones.ready.empty(); }));
    EXPECT_TRUE(written);
    EXPECT_EQ(list.ready, std::vector<std::wstring>{path});
    EXPECT_EQ(zones.ready, std::vector<std::wstring>{path});
    // Each is told once, when the new photo's thumbnail is there to be found.
    for (const Asker *asker : {&list, &zones})
        for (const std::optional<ARGB> &shown : asker->shown)
            EXPECT_TRUE(shown && Near(*shown, 0xFF20C020, 10))
                << (shown ? "told, and found another picture" : "told, but found none");
    const Bitmap now = cache.Find(path);
    ASSERT_FALSE(now.IsNull());
    EXPECT_EQ(now.width(), 90);
    EXPECT_EQ(now.height(), 120);
    EXPECT_TRUE(Near(now.pixel(45, 60), 0xFF20C020, 10));
}

// The photo is written again just as its thumbnail has been made of the old file, and a second
// window asks for it then. The thumbnail of the old file is never handed out for the new one: the
// window that asked for the new file finds the new picture when it is told, the first window
// finds the new picture or none (it asks again), never the old one.
TEST_F(ThumbnailCacheTest, APhotoWrittenAgainAsItsThumbnailIsFinishedNeverShowsTheOldPicture)
{
    CThumbnailCache &cache = CThumbnailCache::Instance();
    constexpr ARGB kOld = 0xFFC02020, kNew = 0xFF2020C0;
    struct Case
    {
        const char *name;
        bool sameSizeAndTime; // else turned a quarter, as a rotation rewrites a prepared photo
    } cases[] = {{"a new picture of other sides", false},
                 {"the same size and modification time", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.sameSizeAndTime ? "finished.bmp" : "finished.jpg";
        const timespec when{1700000000, 250000000};
        const std::wstring path =
            c.sameSizeAndTime ? Rewrite(name, kOld, when) : Photo(name, kOld, 800, 600);
        Asker &list = NewAsker(L"list");
        Asker &zones = NewAsker(L"zones");
        std::atomic<bool> written{false};
        cache.SetMadeHook([&](const std::wstring &made) {
            if (made != path || written.exchange(true))
                return;
            if (c.sameSizeAndTime)
                Rewrite(name, kNew, when);
            else
                Photo(name, kNew, 600, 800);
            // The new file's thumbnail waits until the first window has looked at what it was
            // told: it would otherwise replace whatever that window was wrongly handed.
            cache.HoldMakers(true);
            cache.Request(path, zones.handle());
        });
        cache.Request(path, list.handle());
        ASSERT_TRUE(WaitFor([&] { return !list.ready.empty() || !zones.ready.empty(); }));
        cache.HoldMakers(false);
        ASSERT_TRUE(WaitFor([&] { return !list.ready.empty() && !zones.ready.empty(); }));
        EXPECT_TRUE(written);
        ASSERT_EQ(zones.shown.size(), 1u);
        EXPECT_TRUE(zones.shown[0] && Near(*zones.shown[0], kNew, 10))
            << (zones.shown[0] ? "told, and found another picture" : "told, but found none");
        for (const std::optional<ARGB> &shown : list.shown)
            EXPECT_FALSE(shown && Near(*shown, kOld, 10)) << "the old picture was shown";
        const Bitmap now = cache.Find(path);
        ASSERT_FALSE(now.IsNull());
        EXPECT_TRUE(Near(now.pixel(now.width() / 2, now.height() / 2), kNew, 10));
        cache.SetMadeHook({});
    }
}

// A photo rewritten at the same size, with its modification time kept to the nanosecond, is
// a new photo: its thumbnail is made again.
TEST_F(ThumbnailCacheTest, APhotoRewrittenAtTheSameSizeAndTimeIsMadeAgain)
{
    CThumbnailCache &cache = CThumbnailCache::Instance();
    const timespec when{1700000000, 250000000};
    const std::wstring path = Rewrite("same.bmp", 0xFFC02020, when);
    Asker &asker = NewAsker(L"asker");
    cache.Request(path, asker.handle());
    ASSERT_TRUE(WaitFor([&] { return asker.ready.size() == 1; }));
    ASSERT_TRUE(Near(cache.Find(path).pixel(32, 24), 0xFFC02020, 10));
    const auto size = std::filesystem::file_size(dir.file("same.bmp"));

    Rewrite("same.bmp", 0xFF2020C0, when);
    ASSERT_EQ(std::filesystem::file_size(dir.file("same.bmp")), size);
    EXPECT_TRUE(cache.Find(path).IsNull());
    EXPECT_FALSE(cache.IsKnown(path));
    cache.Request(path, asker.handle());
    ASSERT_TRUE(WaitFor([&] { return asker.ready.size() == 2; }));
    const Bitmap now = cache.Find(path);
    ASSERT_FALSE(now.IsNull());
    EXPECT_TRUE(Near(now.pixel(32, 24), 0xFF2020C0, 10));
}

// Every window that asked for a photo went away (Cancel), and one asks for it again: while the
// job still waits for a maker, and after a maker dropped it. Either way it is made and told.
TEST_F(ThumbnailCacheTest, AJobWhoseAskersAllCancelledIsMadeWhenAskedAgain)
{
    CThumbnailCache &cache = CThumbnailCache::Instance();
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "asked again after the job was dropped"
                             : "asked again while the job waits");
        const std::wstring path =
            Photo(dropped ? "dropped.jpg" : "waiting.jpg", 0xFF3060C0, 400, 300);
        Asker &gone = NewAsker(L"gone");
        Asker &asker = NewAsker(L"asker");
        const int made = cache.madeCount();
        cache.HoldMakers(true);
        cache.Request(path, gone.handle());
        cache.Request(path, asker.handle());
        EXPECT_EQ(cache.queuedCount(), 1);
        cache.Cancel(gone.handle());
        cache.Cancel(asker.handle());
        if (dropped) {
            // A maker takes the job, finds nobody waiting and drops it unmade.
            cache.HoldMakers(false);
            ASSERT_TRUE(WaitFor([&] { return cache.queuedCount() == 0; }));
            EXPECT_EQ(cache.madeCount(), made);
        }
        cache.Request(path, asker.handle());
        cache.HoldMakers(false);
        ASSERT_TRUE(WaitFor([&] { return asker.ready.size() == 1; }));
        EXPECT_EQ(asker.ready.front(), path);
        EXPECT_TRUE(gone.ready.empty());
        EXPECT_FALSE(cache.Find(path).IsNull());
        EXPECT_EQ(cache.madeCount(), made + 1);
    }
}

// The cache keeps kKept thumbnails: one more drops the one used longest ago, not one just
// looked at, not the newest.
TEST_F(ThumbnailCacheTest, TheCacheKeepsItsLimitDroppingTheLeastRecentlyUsed)
{
    CThumbnailCache &cache = CThumbnailCache::Instance();
    const size_t limit = CThumbnailCache::kKept;
    std::vector<std::wstring> paths;
    for (size_t i = 0; i <= limit; ++i)
        paths.push_back(Photo("kept" + std::to_string(i) + ".bmp", 0xFF000000u | ARGB(i), 16, 12));
    for (size_t i = 0; i < limit; ++i)
        ASSERT_FALSE(cache.Make(paths[i]).IsNull());
    for (size_t i = 0; i < limit; ++i)
        ASSERT_TRUE(cache.IsKnown(paths[(i + 1) % limit])) << i; // the first looked at last
    ASSERT_FALSE(cache.Make(paths[limit]).IsNull());
    EXPECT_FALSE(cache.IsKnown(paths[1]));
    EXPECT_TRUE(cache.Find(paths[1]).IsNull());
    size_t kept = 0;
    for (const std::wstring &path : paths)
        kept += cache.IsKnown(path) ? 1 : 0;
    EXPECT_EQ(kept, limit);
    EXPECT_TRUE(cache.IsKnown(paths[0]));
    EXPECT_TRUE(cache.IsKnown(paths[limit]));
}

ZENOLO_TOOLKIT_TEST_MAIN()
