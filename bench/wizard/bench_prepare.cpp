// The photo preparation of the drop-zone panel against vipsthumbnail, on the same photos.
//
//   bench_prepare [--count N] [--size WxH] [--folder DIR] [--keep] [--rounds R]
//
// Generates N (default 40) photo-like JPEG files of 4000 x 3000 (or the given size), then runs R
// rounds (default 3), each of them, one right after the other, as whole processes so that time,
// CPU and peak memory are measured alike:
//   ours:  a drop-zone panel of N zones (the page's style) with every photo dropped at once (the
//          drop starts the preparation) while the UI thread goes on handling messages; the
//          longest gap between ticks of a 10 ms timer, counted from just before the drop onto
//          the page already shown and drawn, tells whether the page stayed live
//   vips:  vipsthumbnail --size 1024x1024 -o %s.jpg[Q=85] over the same files, at the priority
//          of our preparation's workers (nice 10)
// and prints each round (seconds, CPU seconds, peak resident set; for ours also the peak before
// the drop: the program and the panel alone), the medians, ours over vips
// (the median of the rounds' ratios) and the machine's load.

#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "bench/BenchPhotos.h"
#include "bench/BenchRun.h"
#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "model/QORDatabase.h"
#include "model/QORImageData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/System.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Timer.h"
#include "platform/ui/Window.h"
#include "wizard/CRequirementsWnd.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <thread>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using namespace zenolo;

namespace {

using Clock = std::chrono::steady_clock;

// The process's peak resident set so far, in KiB (0 where unknown).
long PeakResidentKb()
{
    long peak = 0;
    if (FILE *in = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, in))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                peak = std::atol(line + 6);
        std::fclose(in);
    }
    return peak;
}

// Records the longest gap between ticks of a 10 ms timer: how long the UI thread was away.
// The clock starts at Arm, just before the drop, so time the drop itself keeps the UI thread
// away counts as well as gaps between later ticks; Finish counts the stretch after the last.
class Heartbeat : public Window
{
public:
    void Arm()
    {
        last = Clock::now();
        armed = true;
    }
    void Finish() { Note(Clock::now()); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_TIMER) {
            Note(Clock::now());
            return 0;
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
    void Note(Clock::time_point now)
    {
        if (armed)
            longest = std::max(longest, std::chrono::duration<double>(now - last).count());
        last = now;
        ++ticks;
    }
    Clock::time_point last;
    double longest = 0;
    int ticks = 0;
    bool armed = false;
};

// The child that prepares: the panel over N zones, the photos assigned, the thread run.
int RunOurs(int argc, char **argv, const fs::path &folder, int count, const std::string &stem)
{
    Application app(argc, argv);
    RegisterFrameworkElementTypes();
    // The data classes the requirements are read into.
    QORDatabase::SetHost({});
    QORDatabase::ClassInitialize();
    const std::wstring work = FromNativePath((folder / "work").string());
    SetSetting(Setting::WorkFolder, work);
    SetSetting(Setting::ClientRoot, work);
    InitializeImaging();

    std::string xml = "<BuildRequirements sku=\"QOR-10-0001\"><SceneRequirements "
                      "id=\"PRODUCTION_PHOTOS\">";
    for (int i = 0; i < count; ++i) {
        const int x = 10 + (i % 10) * 98, y = 10 + (i / 10) * 92;
        xml += "<ImageRequirements id=\"" + std::to_string(100 + i) + "\"><DropZone x1=\"" +
               std::to_string(x) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
               std::to_string(x + 86) + "\" y2=\"" + std::to_string(y + 66) +
               "\"/></ImageRequirements>";
    }
    xml += "</SceneRequirements></BuildRequirements>";
    const fs::path reqFile = folder / "req.xml";
    {
        FILE *out = std::fopen(reqFile.c_str(), "w");
        std::fputs(xml.c_str(), out);
        std::fclose(out);
    }
    XmlDocument document;
    if (!document.Open(FromNativePath(reqFile.string()), XmlReadOptions::Outside()) ||
        !document.Read()) {
        std::fprintf(stderr, "the requirements do not read\n");
        return 1;
    }
    document.ReleaseParser();
    auto root = document.DetachRoot();
    QORBuildRequirements requirements(*root);

    std::vector<std::unique_ptr<XmlElement>> photos;
    std::vector<XmlElement *> list;
    for (int i = 0; i < count; ++i) {
        auto e = std::make_unique<QORImageData>();
        e->AddAttribute(tok::src,
                        FromNativePath((folder / (stem + std::to_string(i) + ".jpg")).string()));
        list.push_back(e.get());
        photos.push_back(std::move(e));
    }

    Window page;
    page.CreateEx(0, L"page", WS_VISIBLE, Rect{0, 0, 1000, 698}, 0, 0);
    Heartbeat heartbeat;
    heartbeat.CreateEx(0, L"heartbeat", WS_CHILD, Rect{0, 0, 1, 1}, page.handle(), 0);
    CRequirementsWnd panel;
    // The add-photos page's own style: the drop starts the preparation. The benchmark has no
    // skin: the panel's missing palette is logged, not shown in a box that waits for a click.
    ReportsToLogOnly noBoxes;
    panel.Create(L"REQUIREMENTS", Rect{0, 254, 1000, 660}, page.handle(),
                 WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | 0x16, 0);
    panel.Load(&requirements);
    // The page as the person finds it when they drop photos: on the screen and drawn. Its first
    // drawing (the window's buffers made and touched) is not part of the drop.
    page.UpdateWindow();
    for (const auto shown = Clock::now(); Clock::now() - shown < std::chrono::milliseconds(300);) {
        PumpPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // What the page holds before any photo is prepared: the program, the panel and its zones.
    const long beforeDrop = PeakResidentKb();
    SetTimer(heartbeat.handle(), 1, 10);
    const auto start = Clock::now();
    heartbeat.Arm();
    // As the page's add-all: the drop assigns every photo and starts the preparation, the
    // selected zone's photo first.
    panel.OnMediaDropList(list, nullptr);
    // The page's own loop goes on meanwhile: messages are handled as they come.
    while (panel.IsPreparing()) {
        PumpPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    PumpPendingMessages();
    heartbeat.Finish();
    panel.WaitForPreparation();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    KillTimer(heartbeat.handle(), 1);
    int prepared = 0;
    for (const auto &zone : panel.zones())
        prepared += panel.IsWorkFile(zone->Value()) ? 1 : 0;
    // The result goes to a file: the skin's missing-resource warnings use standard output.
    if (FILE *out = std::fopen((folder / "ours.txt").c_str(), "w")) {
        std::fprintf(out, "%.3f %d %.3f %ld\n", seconds, prepared, heartbeat.longest,
                     beforeDrop);
        std::fclose(out);
    }
    TerminateImaging();
    return prepared == count ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    // The allocator as the program sets it up, before any thread.
    SetUpMemoryAllocator();
    int count = 40;
    int width = 4000, height = 3000;
    fs::path folder;
    bool keep = false;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--count" && i + 1 < argc)
            count = std::max(1, std::atoi(argv[++i]));
        else if (a == "--folder" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--keep")
            keep = true;
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 16 ||
                height < 16) {
                std::printf("--size takes WIDTHxHEIGHT\n");
                return 2;
            }
        } else if (a == "--run-ours" && i + 3 < argc)
            return RunOurs(argc, argv, argv[i + 1], std::atoi(argv[i + 2]), argv[i + 3]);
        else {
            std::printf("bench_prepare [--count N] [--size WxH] [--folder DIR] [--keep] [--rounds R]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    const bool madeFolder = folder.empty();
    if (madeFolder)
        folder = fs::temp_directory_path() / ("bench_prepare." + std::to_string(getpid()));
    fs::create_directories(folder);
    // Photos of another size get names of their own, so one folder can keep both sets.
    const std::string stem =
        width == 4000 && height == 3000
            ? std::string("photo")
            : "photo-" + std::to_string(width) + "x" + std::to_string(height) + "-";
    std::printf("generating %d photos of %d x %d in %s\n", count, width, height, folder.c_str());
    // Written on every core: a 12-megapixel photo takes a second or so.
    {
        std::atomic<int> next{0};
        std::vector<std::thread> writers;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
            writers.emplace_back([&] {
                for (int i; (i = next++) < count;) {
                    const fs::path file = folder / (stem + std::to_string(i) + ".jpg");
                    if (!fs::exists(file))
                        bench::GeneratePhoto(file, unsigned(i + 1), width, height);
                }
            });
        for (std::thread &t : writers)
            t.join();
    }

    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path result = folder / "ours.txt";
    const fs::path vipsOut = folder / "vips";
    fs::create_directories(vipsOut);
    std::vector<std::string> vips = {"vipsthumbnail", "--size", "1024x1024", "-o",
                                     (vipsOut / "%s.jpg[Q=85]").string()};
    for (int i = 0; i < count; ++i)
        vips.push_back((folder / (stem + std::to_string(i) + ".jpg")).string());

    const double loadBefore = bench::LoadAverage();
    std::printf("%d photos of %d x %d, load %.1f\n", count, width, height, loadBefore);
    std::vector<double> oursWall, oursCpu, vipsWall, vipsCpu, ratioWall, ratioCpu, oursPeak,
        vipsPeak, ratioPeak;
    for (int r = 0; r < rounds; ++r) {
        // Ours: the child writes "seconds prepared longest-gap" into the result file; the work
        // folder starts empty each round.
        fs::remove(result);
        fs::remove_all(folder / "work");
        const bench::RunFigures ours = bench::RunCommands(
            {{self, "--run-ours", folder.string(), std::to_string(count), stem}}, 1);
        double inner = 0, gap = 0;
        int prepared = 0;
        long beforeDropKb = 0;
        if (FILE *in = std::fopen(result.c_str(), "r")) {
            if (std::fscanf(in, "%lf %d %lf %ld", &inner, &prepared, &gap, &beforeDropKb) != 4)
                inner = 0;
            std::fclose(in);
        }
        const bench::RunFigures anchor = bench::RunCommands({vips}, 1, 10);
        if (!anchor.ok || prepared != count) {
            std::printf("round %d: %s\n", r + 1,
                        anchor.ok ? "not every photo was prepared" : "vipsthumbnail failed");
            continue;
        }
        oursWall.push_back(ours.seconds);
        oursCpu.push_back(ours.cpu);
        vipsWall.push_back(anchor.seconds);
        vipsCpu.push_back(anchor.cpu);
        ratioWall.push_back(ours.seconds / anchor.seconds);
        ratioCpu.push_back(ours.cpu / anchor.cpu);
        oursPeak.push_back(double(ours.peakKb) / 1024);
        vipsPeak.push_back(double(anchor.peakKb) / 1024);
        ratioPeak.push_back(double(ours.peakKb) / double(anchor.peakKb));
        std::printf("round %d: ours %.2f s (preparation %.2f s, cpu %.2f s, peak %ld MB of which "
                    "%ld MB before the drop, longest UI gap %.0f ms), vips %.2f s (cpu %.2f s, "
                    "peak %ld MB), load %.1f\n",
                    r + 1, ours.seconds, inner, ours.cpu, ours.peakKb / 1024,
                    beforeDropKb / 1024, gap * 1000,
                    anchor.seconds, anchor.cpu, anchor.peakKb / 1024, bench::LoadAverage());
        std::fflush(stdout);
    }
    if (!oursWall.empty())
        std::printf("median: ours %.2f s cpu %.2f s peak %.0f MB; vips %.2f s cpu %.2f s peak "
                    "%.0f MB\nours / vips (median of the rounds' ratios): time %.2f, cpu %.2f, "
                    "peak %.2f; load %.1f -> %.1f\n",
                    bench::Median(oursWall), bench::Median(oursCpu), bench::Median(oursPeak),
                    bench::Median(vipsWall), bench::Median(vipsCpu), bench::Median(vipsPeak),
                    bench::Median(ratioWall), bench::Median(ratioCpu), bench::Median(ratioPeak),
                    loadBefore, bench::LoadAverage());
    if (madeFolder && !keep)
        fs::remove_all(folder);
    return 0;
}
