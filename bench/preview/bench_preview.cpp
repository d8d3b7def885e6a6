// bench_preview: previews the demo style's movie at 720 x 480 through the preview engine, the
// way the movie player does: the style's storyboard with the sample build request, the nodes
// built by the preview loader, the playback clock playing in real time with the song, and every
// frame handed to a consumer thread that reads it as a window paints it. Reports frames per
// second, frames dropped in the hand-off, frames over the 29.97 fps budget and the spread of
// frame times (median, p95, p99).
//
//   bench_preview [--seconds N] [--from S] [--paint-ms N] [--photos DIR] [--demo <folder>]
//     --seconds N   how long to play (default 30; 0: to the movie's end)
//     --from S      start S seconds into the movie (default 0)
//     --paint-ms N  the consumer spends N ms on each frame (default 0: it only reads it)
//     --photos DIR  the person's own photos: the first 40 *.jpg of DIR (by name), prepared as
//                   the add-photos page prepares them (at most 1024 x 1024, JPEG quality 85),
//                   fill the photo slots instead of the one sample photo in every slot
//                   (bench_imaging --photos DIR makes 40 photo-like 12-megapixel JPEGs)

#include "framework/app/Messages.h"
#include "framework/app/Settings.h"
#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORDatabase.h"
#include "model/QORImageData.h"
#include "model/QORElement.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "render/RenderClasses.h"
#include "render/preview/CPreviewEngine.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using namespace zenolo;

namespace {

using Clock = std::chrono::steady_clock;

// The engine with every frame's render time taken where the clock calls it.
class TimedPreviewEngine : public CPreviewEngine
{
public:
    HRESULT RenderFrame() override
    {
        const auto t0 = Clock::now();
        HRESULT hr = CPreviewEngine::RenderFrame();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::scoped_lock lock(timesLock);
        times.push_back(ms);
        at.push_back(GetCurrentTime());
        return hr;
    }
    std::mutex timesLock;
    std::vector<double> times;
    std::vector<int> at; // the movie time of each frame
};

double Percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    size_t i = size_t(
        std::min<double>(double(sorted.size() - 1), std::round(p * double(sorted.size() - 1))));
    return sorted[i];
}

// The cores this process may run on (taskset narrows them).
int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return int(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

// The photos of folder prepared into prepared as the add-photos page does; their system paths.
std::vector<std::wstring> PreparePhotos(const std::filesystem::path &folder,
                                        const std::filesystem::path &prepared, size_t count)
{
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.size() > count)
        files.resize(count);
    std::filesystem::create_directories(prepared);
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < files.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%03zu.jpg", i + 1);
        std::wstring destination = FromUtf8((prepared / name).string());
        const HRESULT result = QORMediaServer::ImportImage(FromUtf8(files[i].string()),
                                                           destination, 1024, 1024, false, 85);
        if (result != S_OK && result != kSmallPhotoFlag) {
            std::fprintf(stderr, "%s could not be prepared\n", files[i].c_str());
            continue;
        }
        paths.push_back(destination);
    }
    return paths;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 30, from = 0;
    int paintMs = 0;
    std::string demo = ZENOLO_DEMO_DIR;
    std::string photosFolder;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(0.0, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--from") && i + 1 < argc)
            from = std::max(0.0, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--paint-ms") && i + 1 < argc)
            paintMs = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--demo") && i + 1 < argc)
            demo = argv[++i];
        else if (!std::strcmp(argv[i], "--photos") && i + 1 < argc)
            photosFolder = argv[++i];
        else {
            std::printf("usage: %s [--seconds N] [--from S] [--paint-ms N] [--photos DIR] "
                        "[--demo <folder>]\n",
                        argv[0]);
            return std::strcmp(argv[i], "--help") ? 2 : 0;
        }
    }
    std::string error;
    if (!GfxDevice::IsAvailable(&error)) {
        std::fprintf(stderr, "no graphics context: %s\n", error.c_str());
        return 1;
    }

    // The demo installation as the program sets it up; the work folder is a temporary one.
    const auto work =
        std::filesystem::temp_directory_path() / ("bench_preview_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work / "Temp");
    RegisterFrameworkElementTypes();
    QORDatabase::ClassInitialize();
    const std::wstring root = FromUtf8(demo);
    SetSetting(Setting::ServerRoot, root);
    SetSetting(Setting::HostRoot, root);
    SetSetting(Setting::InstallFolder, root + L"/Bin");
    SetSetting(Setting::ClientRoot, FromUtf8(work.string()));
    SetSetting(Setting::WorkFolder, FromUtf8((work / "Temp").string()));
    InitializeImaging();
    XmlDocument config;
    if (!config.Open(root + L"/Bin/Resource.QOR_en_US/Configuration.xml",
                     XmlReadOptions::Outside()) ||
        !config.Read()) {
        std::fprintf(stderr, "the demo configuration could not be read from %s\n", demo.c_str());
        return 1;
    }
    config.ReleaseParser();
    DatabaseHost host;
    host.appConfigurationRoot = [&config]() { return config.GetRoot(); };
    QORDatabase::SetHost(host);
    QORDatabase::InitResourceLists();
    QORElement::ClassInitialize();
    if (!InitializeRenderClasses()) {
        std::fprintf(stderr, "the render classes could not be started\n");
        return 1;
    }

    // The person's photos, prepared before the preview starts (as the page has them ready).
    std::vector<std::wstring> photos;
    if (!photosFolder.empty()) {
        photos = PreparePhotos(photosFolder, work / "Temp" / "QOR-10-0001", 40);
        if (photos.empty()) {
            std::fprintf(stderr, "no photos could be prepared from %s\n", photosFolder.c_str());
            return 1;
        }
    }

    int result = 0;
    {
        TimedPreviewEngine engine;
        // The consumer: a thread that takes each handed frame as a window's paint would.
        std::mutex frameLock;
        std::condition_variable frameReady;
        std::vector<std::shared_ptr<const GfxFrame>> pending;
        std::atomic<bool> ending{false};
        std::atomic<uint64_t> painted{0};
        std::atomic<bool> ended{false};
        std::thread painter([&] {
            for (;;) {
                std::shared_ptr<const GfxFrame> frame;
                {
                    std::unique_lock lock(frameLock);
                    frameReady.wait(lock, [&] { return ending || !pending.empty(); });
                    if (pending.empty())
                        return;
                    frame = std::move(pending.front());
                    pending.erase(pending.begin());
                }
                volatile uint32_t sum = 0;
                for (size_t i = 0; i < frame->pixels.size(); i += 64)
                    sum = sum + frame->pixels[i];
                if (paintMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(paintMs));
                ++painted;
            }
        });
        engine.SetFrameCallback([&](std::shared_ptr<const GfxFrame> frame) {
            {
                std::scoped_lock lock(frameLock);
                pending.push_back(std::move(frame));
            }
            frameReady.notify_one();
        });
        engine.SetMessageSink([&](WindowHandle, UINT msg, WPARAM, LPARAM lParam) {
            if (msg == WM_RENDER_PROGRESS && lParam >= engine.GetEnd(TIME_ABSOLUTE_MS))
                ended = true;
        });

        const auto loadBegin = Clock::now();
        if (FAILED(engine.InitializePreview(0, 0, 720, 480, PREVIEW_MODE_MOVIE, RATE_NTSC)) ||
            engine.StartPreview(L"QOR-10-0001", false) != 0) {
            std::fprintf(stderr, "the preview could not be started\n");
            result = 1;
        } else {
            engine.WaitForLoader();
            if (!photos.empty()) {
                // As the add-photos page restarts the preview with the person's request.
                QORBuildRequest request;
                request.AddAttribute(int(tok::refSku), L"QOR-10-0001");
                for (const std::wstring &photo : photos) {
                    auto image = std::make_unique<QORImageData>();
                    image->AddAttribute(int(tok::src), photo);
                    request.AppendChild(std::move(image));
                }
                engine.MakeSampleRequest(&request);
            }
            engine.BeginPresentation();
            const double loadMs =
                std::chrono::duration<double, std::milli>(Clock::now() - loadBegin).count();
            const int end = engine.GetEnd(TIME_ABSOLUTE_MS);
            const int startMs = std::min(end, int(from * 1000));
            const int stopMs = seconds > 0 ? std::min(end, startMs + int(seconds * 1000)) : end;
            engine.Play();
            if (startMs > 0)
                engine.Seek(startMs);
            {
                std::scoped_lock lock(engine.timesLock);
                engine.times.clear();
                engine.at.clear();
            }
            const uint64_t droppedBefore = engine.GetDroppedFrames();
            const auto playBegin = Clock::now();
            while (!ended && engine.GetCurrentTime() < stopMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const double elapsed = std::chrono::duration<double>(Clock::now() - playBegin).count();
            const int playedMs = engine.GetCurrentTime() - startMs;
            engine.StopPreview();
            const uint64_t dropped = engine.GetDroppedFrames() - droppedBefore;

            std::vector<double> times;
            std::vector<int> at;
            {
                std::scoped_lock lock(engine.timesLock);
                times = engine.times;
                at = engine.at;
            }
            std::vector<double> sorted = times;
            std::sort(sorted.begin(), sorted.end());
            const double budget = 100000.0 / RATE_NTSC;
            const size_t late = size_t(
                std::count_if(times.begin(), times.end(), [&](double t) { return t > budget; }));
            const double mean = times.empty() ? 0
                                              : std::accumulate(times.begin(), times.end(), 0.0) /
                                                    double(times.size());
            std::printf("bench_preview: the demo movie QOR-10-0001 at 720x480, %.1f s of it from "
                        "%.1f s (movie %.1f s), %d cores, %s\n",
                        playedMs / 1000.0, startMs / 1000.0, end / 1000.0, UsableCores(),
                        photos.empty() ? "the sample photo in every slot"
                                       : (std::to_string(photos.size()) + " photos of " +
                                          photosFolder)
                                             .c_str());
            std::printf("  loading (request, tree, nodes)  %.0f ms\n", loadMs);
            std::printf("  frames rendered    %zu in %.2f s: %.2f frames per second (real time "
                        "29.97)\n",
                        times.size(), elapsed, double(times.size()) / elapsed);
            std::printf("  movie time played  %.2f s in %.2f s of wall time (%.0f%% of real "
                        "time)\n",
                        playedMs / 1000.0, elapsed, 100.0 * playedMs / 1000.0 / elapsed);
            std::printf("  frames dropped     %llu in the hand-off, %llu painted\n",
                        (unsigned long long)dropped, (unsigned long long)painted.load());
            std::printf("  frame time ms      mean %.2f  median %.2f  p95 %.2f  p99 %.2f  max "
                        "%.2f\n",
                        mean, Percentile(sorted, 0.5), Percentile(sorted, 0.95),
                        Percentile(sorted, 0.99), sorted.empty() ? 0 : sorted.back());
            std::printf("  frames over budget %zu of %zu (%.1f ms at 29.97 fps)\n", late,
                        times.size(), budget);
            int shown = 0;
            for (size_t i = 0; i < times.size() && shown < 10; ++i) {
                if (times[i] > budget) {
                    std::printf("    %.1f ms at %.2f s\n", times[i], at[i] / 1000.0);
                    ++shown;
                }
            }
        }
        engine.SetFrameCallback(nullptr);
        ending = true;
        frameReady.notify_all();
        painter.join();
    }
    TerminateRenderClasses();
    QORElement::ClassTerminate();
    QORDatabase::ClassTerminate();
    TerminateImaging();
    ShutdownMediaServers();
    std::filesystem::remove_all(work);
    return result;
}
