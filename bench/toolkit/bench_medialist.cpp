// The media list of the add-photos page over a folder of photos.
//
//   bench_medialist --photos DIR [--make N] [--plain]
//
// --make N first writes N photo-like JPEG files of 4000 x 3000 into DIR (those missing), each
// with the 160 x 120 picture a camera stores in its EXIF block (--plain: without it). Then the
// media list loads every JPEG of DIR, as when the user picks that folder, while a 10 ms timer
// ticks on the window's thread, and prints
//
//   all thumbnails <s> s, longest UI gap <n> ms
//
// seconds from the start of the load until every thumbnail is drawn, and the longest gap between
// two ticks (counted from just before the load: the time the load itself keeps the thread away
// counts too).

#include "bench/BenchPhotos.h"
#include "framework/app/Settings.h"
#include "framework/imaging/Imaging.h"
#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/base/Path.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/imaging/ImageMetadata.h"
#include "platform/imaging/ImageScale.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/Timer.h"
#include "platform/ui/Window.h"
#include "toolkit/CThumbnailCache.h"
#include "toolkit/ZNXMediaList.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace zenolo;

namespace {

using Clock = std::chrono::steady_clock;

// A photo as a camera writes it: the picture, and a 160 x 120 copy in its EXIF block.
bool MakePhoto(const fs::path &file, unsigned seed, bool withThumbnail)
{
    bench::GeneratePhoto(file, seed);
    if (!withThumbnail)
        return true;
    auto picture = DecodeImageFile(file);
    if (!picture)
        return false;
    auto small = ScaleImageToBgra(*picture, 160, 120);
    std::vector<uint8_t> smallJpeg, jpeg, out;
    if (!small || EncodeImageData(*small, kMimeJpeg, 80, smallJpeg) != ImageStatus::Ok)
        return false;
    picture.reset();
    std::FILE *in = std::fopen(file.c_str(), "rb");
    if (!in)
        return false;
    jpeg.resize(size_t(fs::file_size(file)));
    const size_t read = std::fread(jpeg.data(), 1, jpeg.size(), in);
    std::fclose(in);
    if (read != jpeg.size() || !WriteImageMetadata(jpeg, ImageMetadata{}, smallJpeg, out))
        return false;
    return WriteFileReplacing(file, out.data(), out.size());
}

// Ticks of a 10 ms timer: the longest gap tells how long the window's thread was away.
class Heartbeat : public Window
{
public:
    void Arm()
    {
        last = Clock::now();
        armed = true;
    }
    void Note(Clock::time_point now)
    {
        if (armed)
            longest = std::max(longest, std::chrono::duration<double>(now - last).count());
        last = now;
    }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_TIMER) {
            Note(Clock::now());
            return 0;
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
    Clock::time_point last;
    double longest = 0;
    bool armed = false;
};

int Usage(int code)
{
    std::printf("bench_medialist --photos DIR [--make N] [--plain]\n");
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    fs::path folder;
    int make = 0;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--photos" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--make" && i + 1 < argc)
            make = std::max(0, std::atoi(argv[++i]));
        else if (a == "--plain")
            plain = true;
        else
            return Usage(a == "--help" ? 0 : 2);
    }
    if (folder.empty())
        return Usage(2);
    fs::create_directories(folder);
    if (make > 0) {
        // Written on every core: a 12-megapixel photo takes a second or so.
        std::atomic<int> next{0}, failed{0};
        std::vector<std::thread> writers;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
            writers.emplace_back([&] {
                for (int i; (i = next++) < make;) {
                    char name[32];
                    std::snprintf(name, sizeof name, "photo%03d.jpg", i);
                    const fs::path file = folder / name;
                    if (!fs::exists(file) && !MakePhoto(file, unsigned(i + 1), !plain))
                        ++failed;
                }
            });
        for (std::thread &t : writers)
            t.join();
        if (failed > 0) {
            std::fprintf(stderr, "%d photos could not be written\n", failed.load());
            return 1;
        }
    }
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no photos in %s\n", folder.c_str());
        return 1;
    }

    // The skin is not loaded here: the lookups' reports of missing looks go to standard
    // output, which is kept for the result.
    std::fflush(stdout);
    const int result = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);

    Application app(argc, argv);
    RegisterFrameworkElementTypes();
    QORDatabase::SetHost({});
    QORDatabase::ClassInitialize();
    const fs::path work = fs::temp_directory_path() / ("bench_medialist." + std::to_string(getpid()));
    fs::create_directories(work);
    SetSetting(Setting::WorkFolder, FromNativePath(work.string()));
    SetSetting(Setting::ClientRoot, FromNativePath(work.string()));
    InitializeImaging();

    auto production = std::make_unique<XmlElement>(L"Production");
    XmlElement *photos = production->AddChild(L"ImageRequirementsGroup");
    photos->AddAttribute(tok::id, L"PRODUCTION_PHOTOS");
    for (const fs::path &file : files)
        photos->AddChild(L"ImageData")->AddAttribute(tok::src, FromNativePath(file.string()));

    Window page;
    page.CreateEx(0, L"page", WS_VISIBLE, Rect{0, 0, 1000, 698}, 0, 0);
    page.ShowWindow(SW_SHOW);
    Heartbeat heartbeat;
    heartbeat.CreateEx(0, L"heartbeat", WS_CHILD, Rect{0, 0, 1, 1}, page.handle(), 0);
    ZNXMediaList list;
    // The add-photos page's grid.
    list.Create(L"MEDIA", Rect{198, 53, 1002, 249}, page.handle(),
                WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0);
    PumpPendingMessages();
    SetTimer(heartbeat.handle(), 1, 10);
    PumpPendingMessages();
    const auto start = Clock::now();
    heartbeat.Arm();
    const bool loaded = list.LoadItems(production.get());
    heartbeat.Note(Clock::now());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    KillTimer(heartbeat.handle(), 1);
    size_t shown = 0;
    for (const auto &item : list.items())
        shown += item->thumbnail.IsNull() ? 0 : 1;

    list.DestroyWindow();
    page.DestroyWindow();
    PumpPendingMessages();
    CThumbnailCache::Instance().Stop();
    TerminateImaging();
    fs::remove_all(work);

    std::fflush(stdout);
    ::dup2(result, 1);
    ::close(result);
    if (!loaded || shown != files.size())
        std::fprintf(stderr, "%zu of %zu thumbnails shown\n", shown, files.size());
    std::printf("all thumbnails %.2f s, longest UI gap %.0f ms\n", seconds,
                heartbeat.longest * 1000);
    return loaded && shown == files.size() ? 0 : 1;
}
