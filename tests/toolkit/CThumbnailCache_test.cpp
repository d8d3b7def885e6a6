// The shared thumbnails: made off the window's thread and posted to every window that asked,
// one per photo however many windows show it, and made anew when the file is written again.

#include "tests/toolkit/ToolkitFixture.h"

#include "framework/net/QORMediaServer.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/CThumbnailCache.h"
#include "tests/support/Wait.h"

#include <chrono>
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
        if (msg == WM_THUMBNAIL_READY)
            ready.push_back(*reinterpret_cast<const std::wstring *>(lParam));
        return Window::OnMessage(msg, wParam, lParam);
    }
    std::vector<std::wstring> ready;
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

ZENOLO_TOOLKIT_TEST_MAIN()
