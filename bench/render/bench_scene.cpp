// bench_scene: a preview frame of the demo style's kind through the real render nodes: a scene
// holding a blurred full-frame background photo, eight photos with drop shadows fading in, and a
// title with a shadow, at 720 x 480. Photos are JPEG files written by the benchmark (1600 x 1200,
// loaded and scaled by the image nodes); the blur reads the demo installation's Blur.fx. Reports
// frames per second and the median, p95 and p99 of frame times; every frame ends with a
// read-back.
//
//   bench_scene [--frames N] [--warmup N] [--media <media-server folder>]

#include "framework/xml/XmlAttribute.h"
#include "platform/base/Text.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "render/CBlurEffect.h"
#include "render/CFadeEffect.h"
#include "render/CImageSubgraph.h"
#include "render/CRenderEngine.h"
#include "render/CSceneSubgraph.h"
#include "render/CShadowEffect.h"
#include "render/CTextSubgraph.h"
#include "render/RenderCache.h"
#include "render/RenderClasses.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <unistd.h>
#include <vector>

using namespace zenolo;

namespace {

// The output frame size, and the count of photos that are laid out below as a grid of four columns
// and two rows.
constexpr int kWidth = 720;
constexpr int kHeight = 480;
constexpr int kPhotos = 8;

// Fills a 1600 x 1200 BGR image with diagonal gradients and encodes it as a JPEG at quality 85. It
// returns false if either creating the image or encoding it fails.
bool WritePhoto(const std::filesystem::path &file, int seed)
{
    auto image = Image::Create(1600, 1200, PixelFormat::Bgr24);
    if (!image)
        return false;
    for (int y = 0; y < 1200; ++y) {
        uint8_t *row = image->scanLine(y);
        for (int x = 0; x < 1600; ++x) {
            // Each channel wraps at 256 through the mask, and the seed shifts each channel by a
            // different step, so every photo file gets different pixels.
            row[3 * x] = uint8_t((x / 7 + seed * 40) & 0xff);
            row[3 * x + 1] = uint8_t((y / 5 + seed * 25) & 0xff);
            row[3 * x + 2] = uint8_t(((x + y) / 9 + seed * 60) & 0xff);
        }
    }
    return EncodeImageFile(*image, file, kMimeJpeg, 85) == ImageStatus::Ok;
}

// Nearest-rank lookup on already sorted data: the index is round(p·(n−1)), clamped to n−1. For
// example, with n = 300 and p = 0.95 the index is round(284.05) = 284. An empty vector gives 0.
double Percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    size_t i = size_t(std::min<double>(double(sorted.size() - 1), std::round(p * double(sorted.size() - 1))));
    return sorted[i];
}

} // namespace

int main(int argc, char **argv)
{
    // The frame count is kept at 1 or more and the warmup at 0 or more. Any other argument, or a
    // flag given last with no value, prints the usage line and exits with 0 for --help and 2
    // otherwise.
    int frames = 300, warmup = 10;
    std::string media = ZENOLO_DEMO_MEDIA;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--warmup") && i + 1 < argc)
            warmup = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--media") && i + 1 < argc)
            media = argv[++i];
        else {
            std::printf("usage: %s [--frames N] [--warmup N] [--media <folder>]\n", argv[0]);
            return std::strcmp(argv[i], "--help") ? 2 : 0;
        }
    }
    std::string error;
    if (!GfxDevice::IsAvailable(&error)) {
        std::fprintf(stderr, "no graphics context: %s\n", error.c_str());
        return 1;
    }
    // The folder name carries the process id, so two runs at the same time write their photos to
    // separate folders.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("bench_scene_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::wstring> photos;
    for (int i = 0; i < kPhotos; ++i) {
        const auto file = folder / ("photo" + std::to_string(i) + ".jpg");
        if (!WritePhoto(file, i)) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            return 1;
        }
        photos.push_back(FromUtf8(file.string()));
    }
    // The blur effect reads Blur.fx from the Style folder of this media path, so the path is set
    // before any node is built.
    SetMediaServerFolder(FromUtf8(media + "/Style"));

    CRenderEngine engine;
    if (FAILED(engine.Initialize(0, kWidth, kHeight, RATE_NTSC, RENDER_MODE_PREVIEW, false))) {
        std::fprintf(stderr, "the engine could not be initialised\n");
        return 1;
    }
    const int total = warmup + frames;
    // Converts the frame count to milliseconds, one frame being 100000 / RATE_NTSC ms. It uses
    // total + 1 because frames are numbered from 1. For example, 310 frames give 311 × 100000 /
    // 2997 = 10377 ms.
    const int endMs = int(int64_t(total + 1) * 100000 / RATE_NTSC);
    engine.SetTimeline(0, endMs);

    CSceneSubgraph scene;
    // Owns the nodes, while the scene and the engine are given only raw pointers through AddChild
    // and AddSubgraph.
    std::vector<std::unique_ptr<CSubgraph>> nodes;
    {
        auto background = std::make_unique<CImageSubgraph>();
        background->SetSource(photos[0]);
        // Each node gets its own depth: 0.99 for the background, 0.90 down to 0.83 for the photos,
        // and 0.5 for the title.
        background->centerZ = 0.99f;
        auto blur = std::make_unique<CBlurEffect>();
        XmlAttribute type(L"filterType", L"blur");
        blur->SetAttribute(&type); // the demo's Blur.fx ...
        blur->filterType = FILTER_GAUSSIAN_BLUR; // ... with weights that follow the level
        blur->levelStart = 0.3f;
        blur->levelEnd = 1.0f;
        background->AddEffect(std::move(blur));
        scene.AddChild(background.get());
        nodes.push_back(std::move(background));
    }
    for (int i = 0; i < kPhotos; ++i) {
        auto photo = std::make_unique<CImageSubgraph>();
        photo->SetSource(photos[size_t(i)]);
        // Column i % 4 gives x = 0.14, 0.38, 0.62 or 0.86, and row i / 4 gives y = 0.35 or 0.75.
        photo->centerX = 0.14f + 0.24f * float(i % 4);
        photo->centerY = 0.35f + 0.4f * float(i / 4);
        photo->width = 0.2f;
        photo->height = 0.3f;
        photo->centerZ = 0.9f - 0.01f * float(i);
        auto fade = std::make_unique<CFadeEffect>();
        fade->SetStartAlpha(0);
        fade->SetEndAlpha(100);
        photo->AddEffect(std::move(fade));
        photo->AddEffect(std::make_unique<CShadowEffect>());
        scene.AddChild(photo.get());
        nodes.push_back(std::move(photo));
    }
    {
        auto title = std::make_unique<CTextSubgraph>();
        title->SetText(L"Summer by the Sea");
        title->SetFontSize(48);
        title->centerY = 0.1f;
        title->height = 0.15f;
        title->centerZ = 0.5f;
        title->AddEffect(std::make_unique<CShadowEffect>());
        scene.AddChild(title.get());
        nodes.push_back(std::move(title));
    }
    engine.AddSubgraph(&scene);
    // Taken before PrepareToRender, so the first-frame figure includes preparation and image
    // loading.
    const auto loadBegin = std::chrono::steady_clock::now();
    engine.PrepareToRender();
    engine.SetState(RENDER_STATE_PLAYING);

    std::vector<double> times;
    times.reserve(size_t(frames));
    using Clock = std::chrono::steady_clock;
    double firstFrameMs = 0;
    auto measuredBegin = Clock::now();
    for (int frame = 0; frame < total; ++frame) {
        // Restarts the throughput clock at the first measured frame. With --warmup 0 this happens
        // at frame 0.
        if (frame == warmup)
            measuredBegin = Clock::now();
        const auto t0 = Clock::now();
        // Frames are numbered from 1, which matches the extra frame in endMs.
        engine.SetCurrentFrame(frame + 1);
        if (FAILED(engine.RenderFrame())) {
            std::fprintf(stderr, "frame %d failed\n", frame);
            return 1;
        }
        // This per-frame time covers only SetCurrentFrame and RenderFrame, which ends with a
        // read-back.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (frame == 0)
            firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - loadBegin).count();
        if (frame >= warmup)
            times.push_back(ms);
    }
    // Wall time over the measured frames, including the loop's own overhead. Because of that
    // overhead, frames per second can come out slightly below 1000 / mean.
    const double elapsed = std::chrono::duration<double>(Clock::now() - measuredBegin).count();
    engine.RemoveSubgraph(&scene);
    engine.Uninitialize();
    // Cached textures are dropped after the engine has shut down, before the photo files are
    // deleted.
    TheImageTextureCache().Clear();
    std::filesystem::remove_all(folder);

    // frames is at least 1, so times is never empty, and both the mean and sorted.back() are
    // defined.
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double mean = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
    std::printf("bench_scene: a blurred background, %d photos with shadows and fades, a title "
                "with a shadow; %dx%d, %d frames\n",
                kPhotos, kWidth, kHeight, frames);
    std::printf("  first frame (loading included)  %.1f ms\n", firstFrameMs);
    std::printf("  frames per second  %.1f\n", double(times.size()) / elapsed);
    std::printf("  frame time ms      mean %.2f  median %.2f  p95 %.2f  p99 %.2f  max %.2f\n",
                mean, Percentile(sorted, 0.5), Percentile(sorted, 0.95), Percentile(sorted, 0.99),
                sorted.back());
    // The per-frame budget, using the same conversion as endMs.
    std::printf("  real-time budget   %.1f ms per frame at 29.97 fps\n", 100000.0 / RATE_NTSC);
    return 0;
}
