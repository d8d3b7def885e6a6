// The media list of the add-photos page over a folder of photos.
//
//   bench_medialist --photos DIR [--make N] [--plain] [--detail] [--rounds R]
//
// --make N first writes N photo-like JPEG files of 4000 x 3000 into DIR (those missing), each
// with the 160 x 120 picture a camera stores in its EXIF block (--plain: without it, as edited,
// exported or scanned photos come; --detail: with the fine grain of a sharp photo, files three to
// four times as large). Then the media list loads every JPEG of DIR, as when the user picks that
// folder, while a 10 ms timer ticks on the window's thread, and prints
//
//   first screenful <s> s, all thumbnails <s> s, longest UI gap <n> ms
//
// seconds from the start of the load until every cell the list shows without scrolling has its
// thumbnail (seen at the next tick of the timer), and until every thumbnail is drawn, and the
// longest gap between two ticks (counted from just before the load: the time the load itself
// keeps the thread away counts too).
//
// --rounds R: R rounds, each one run of the list as a whole process and, right after it, the
// anchor over the same files: vipsthumbnail --size 160x120, one process per 25 files, as many at
// once as there are cores, at the priority of the list's thumbnail makers (nice 10). Prints each
// round, the medians of wall and CPU seconds, ours over the anchor's, and the machine's load.

#include "bench/BenchPhotos.h"
#include "bench/BenchRun.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/imaging/Imaging.h"
#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/base/Path.h"
#include "platform/base/System.h"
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
#include <cstring>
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
bool MakePhoto(const fs::path &file, unsigned seed, bool withThumbnail, int grain)
{
    bench::GeneratePhoto(file, seed, 4000, 3000, grain);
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
            const auto now = Clock::now();
            Note(now);
            if (armed && firstScreen < 0 && list && FirstScreenShown())
                firstScreen = std::chrono::duration<double>(now - start).count();
            return 0;
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
    // Every cell the list shows without scrolling has its thumbnail.
    bool FirstScreenShown() const
    {
        const Rect client = list->GetClientRect();
        bool any = false;
        for (const auto &item : list->items()) {
            if (item->cell.top >= client.bottom || item->cell.left >= client.right)
                continue;
            if (item->thumbnail.IsNull())
                return false;
            any = true;
        }
        return any;
    }
    Clock::time_point last;
    Clock::time_point start;
    double longest = 0;
    double firstScreen = -1;
    bool armed = false;
    const ZNXMediaList *list = nullptr;
};

// Rounds of our list (this program as a whole process) and the anchor, one after the other.
int RunRounds(const fs::path &folder, const std::vector<fs::path> &files, int rounds)
{
    const std::string self = fs::canonical("/proc/self/exe").string();
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::vector<std::string>> anchor;
    for (size_t i = 0; i < files.size(); i += 25) {
        std::vector<std::string> command = {"vipsthumbnail", "--size", "160x120", "-o",
                                            (fs::temp_directory_path() /
                                             ("bench_medialist.vips." + std::to_string(getpid())) /
                                             "%s.jpg")
                                                .string()};
        for (size_t j = i; j < std::min(files.size(), i + 25); ++j)
            command.push_back(files[j].string());
        anchor.push_back(std::move(command));
    }
    const fs::path vipsOut =
        fs::temp_directory_path() / ("bench_medialist.vips." + std::to_string(getpid()));
    fs::create_directories(vipsOut);
    const double loadBefore = bench::LoadAverage();
    std::vector<double> oursWall, oursCpu, vipsWall, vipsCpu, ratioWall, ratioCpu;
    std::printf("%zu photos, %d cores, load %.1f\n", files.size(), cores, loadBefore);
    for (int r = 0; r < rounds; ++r) {
        const fs::path result = vipsOut / "ours.txt";
        const bench::RunFigures ours = bench::RunCommands(
            {{self, "--photos", folder.string(), "--result", result.string()}}, 1);
        char line[160] = "";
        if (FILE *in = std::fopen(result.c_str(), "r")) {
            if (!std::fgets(line, sizeof line, in))
                line[0] = 0;
            std::fclose(in);
        }
        line[strcspn(line, "\n")] = 0;
        const bench::RunFigures vips = bench::RunCommands(anchor, cores, 10);
        if (!ours.ok || !vips.ok) {
            std::fprintf(stderr, "round %d: %s failed\n", r + 1, ours.ok ? "vipsthumbnail" : "ours");
            fs::remove_all(vipsOut);
            return 1;
        }
        oursWall.push_back(ours.seconds);
        oursCpu.push_back(ours.cpu);
        vipsWall.push_back(vips.seconds);
        vipsCpu.push_back(vips.cpu);
        ratioWall.push_back(ours.seconds / vips.seconds);
        ratioCpu.push_back(ours.cpu / vips.cpu);
        std::printf("round %d: ours %.2f s (cpu %.2f s, peak %ld MB; %s), vips %.2f s (cpu %.2f "
                    "s, peak %ld MB), load %.1f\n",
                    r + 1, ours.seconds, ours.cpu, ours.peakKb / 1024, line, vips.seconds,
                    vips.cpu, vips.peakKb / 1024, bench::LoadAverage());
        std::fflush(stdout);
    }
    fs::remove_all(vipsOut);
    std::printf("median: ours %.2f s cpu %.2f s; vips %.2f s cpu %.2f s\n"
                "ours / vips (median of the rounds' ratios): time %.2f, cpu %.2f; load %.1f -> %.1f\n",
                bench::Median(oursWall), bench::Median(oursCpu), bench::Median(vipsWall),
                bench::Median(vipsCpu), bench::Median(ratioWall), bench::Median(ratioCpu),
                loadBefore, bench::LoadAverage());
    return 0;
}

int Usage(int code)
{
    std::printf("bench_medialist --photos DIR [--make N] [--plain] [--detail] [--rounds R]\n");
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    // The allocator as the program sets it up, before any thread.
    SetUpMemoryAllocator();
    fs::path folder;
    int make = 0;
    bool plain = false;
    int grain = 6;
    int rounds = 0;
    fs::path resultFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--photos" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--make" && i + 1 < argc)
            make = std::max(0, std::atoi(argv[++i]));
        else if (a == "--plain")
            plain = true;
        else if (a == "--detail")
            grain = 40;
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(0, std::atoi(argv[++i]));
        else if (a == "--result" && i + 1 < argc) // a round's line, for RunRounds
            resultFile = argv[++i];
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
                    if (!fs::exists(file) && !MakePhoto(file, unsigned(i + 1), !plain, grain))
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

    if (rounds > 0)
        return RunRounds(folder, files, rounds);

    // The demo installation's skin, as the program has it: the grid draws with its real look,
    // and no look is missing (a missing one is reported in a modal "Warning" box, which on a
    // real display would wait for a person). Anything else reported still goes to standard
    // error, never to a box; standard output is kept for the result.
    std::fflush(stdout);
    const int result = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);

    Application app(argc, argv);
    ReportsToLogOnly noBoxes;
    RegisterFrameworkElementTypes();
    QORDatabase::ClassInitialize();
    const fs::path work = fs::temp_directory_path() / ("bench_medialist." + std::to_string(getpid()));
    fs::create_directories(work);
    const std::wstring demo = FromNativePath(ZENOLO_DEMO_DIR);
    SetSetting(Setting::ServerRoot, demo);
    SetSetting(Setting::HostRoot, demo);
    SetSetting(Setting::InstallFolder, demo + L"\\Bin");
    SetSetting(Setting::WorkFolder, FromNativePath(work.string()));
    SetSetting(Setting::ClientRoot, FromNativePath(work.string()));
    InitializeImaging();
    XmlDocument config;
    if (!config.Open(demo + L"\\Bin\\Resource.QOR_en_US\\Configuration.xml",
                     XmlReadOptions::Outside()) ||
        !config.Read()) {
        std::fprintf(stderr, "the demo configuration could not be read from %s\n", ZENOLO_DEMO_DIR);
        return 1;
    }
    config.ReleaseParser();
    DatabaseHost host;
    host.appConfigurationRoot = [&config]() { return config.GetRoot(); };
    QORDatabase::SetHost(host);
    QORDatabase::InitResourceLists();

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
    heartbeat.list = &list;
    heartbeat.start = start;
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
    if (heartbeat.firstScreen < 0 && loaded && shown == files.size())
        heartbeat.firstScreen = seconds; // the last thumbnail came before the next tick
    char line[160];
    std::snprintf(line, sizeof line, "first screenful %.2f s, all thumbnails %.2f s, longest UI gap %.0f ms",
                  heartbeat.firstScreen, seconds, heartbeat.longest * 1000);
    std::printf("%s\n", line);
    if (!resultFile.empty())
        if (FILE *out = std::fopen(resultFile.c_str(), "w")) {
            std::fprintf(out, "%s\n", line);
            std::fclose(out);
        }
    return loaded && shown == files.size() ? 0 : 1;
}
