// bench_render: renders a preview-like frame of eight full-frame 720 x 480 textured nodes, each
// fading in over the timeline, through the whole engine path (tree, effects, draw, present with
// read-back), and reports frames per second and the spread of frame times (median, p95, p99).
// Every frame ends with a read-back, so the rasteriser cannot skip work nobody waits for. The
// frames go to a consumer the way a preview window takes them (the engine's frame callback,
// which hands them to a painting thread); frames the consumer was too slow for are dropped by
// the engine and counted.
//
//   bench_render [--frames N] [--warmup N] [--upload] [--paint-ms N]
//     --upload      rewrites every texture's CPU copy before each frame (as decoded video does)
//     --paint-ms N  the consumer spends N ms on each frame it paints (default 0: it only reads it)

#include "platform/gfx/GfxDevice.h"
#include "render/CFadeEffect.h"
#include "render/CRenderEngine.h"
#include "render/CSubgraph.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

using namespace zenolo;

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 480;
constexpr int kNodes = 8;

// A full-frame picture node: the draw path every media node takes.
class PictureNode : public CSubgraph
{
public:
    std::shared_ptr<GfxTexture> texture;

    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override
    {
        CSubgraph::Initialize(engine, device);
        SetState(RENDER_STATE_READY);
        return S_OK;
    }
    HRESULT Render(int t, int w, int h) override
    {
        if (!IsActive(t))
            return S_OK;
        if (IsState(RENDER_STATE_READY))
            SetState(RENDER_STATE_PLAYING);
        GfxVertex quad[4];
        SetTransforms(m_transforms, 3, t, w, h);
        BuildVertices(quad, 4, t, w, h);
        auto drawn =
            ApplyEffects(this, texture, m_transforms, 3, quad, 4, t - RelativeStart(), w, h);
        if (!m_device)
            return S_OK;
        m_device->SetTransform(GfxTransformType::World, m_transforms[0]);
        m_device->SetTransform(GfxTransformType::View, m_transforms[1]);
        m_device->SetTransform(GfxTransformType::Projection, m_transforms[2]);
        m_device->SetTexture(0, drawn);
        m_device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, quad);
        m_device->SetTexture(0, nullptr);
        return S_OK;
    }
};

void Fill(GfxTexture &texture, int seed)
{
    GfxLockedRect rect = texture.LockRect();
    for (int y = 0; y < rect.height; ++y) {
        uint32_t *row = rect.Row(y);
        for (int x = 0; x < rect.width; ++x)
            row[x] = 0xff000000u | (uint32_t((x + seed * 31) & 0xff) << 16) |
                     (uint32_t((y + seed * 17) & 0xff) << 8) | uint32_t((x ^ y) & 0xff);
    }
}

double Percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    size_t i = size_t(std::min<double>(sorted.size() - 1, std::round(p * (sorted.size() - 1))));
    return sorted[i];
}

} // namespace

int main(int argc, char **argv)
{
    int frames = 300, warmup = 10, paintMs = 0;
    bool upload = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--warmup") && i + 1 < argc)
            warmup = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--upload"))
            upload = true;
        else if (!std::strcmp(argv[i], "--paint-ms") && i + 1 < argc)
            paintMs = std::max(0, std::atoi(argv[++i]));
        else {
            std::printf("usage: %s [--frames N] [--warmup N] [--upload] [--paint-ms N]\n",
                        argv[0]);
            return std::strcmp(argv[i], "--help") ? 2 : 0;
        }
    }
    std::string error;
    if (!GfxDevice::IsAvailable(&error)) {
        std::fprintf(stderr, "no graphics context: %s\n", error.c_str());
        return 1;
    }
    CRenderEngine engine;
    if (FAILED(engine.Initialize(0, kWidth, kHeight, RATE_NTSC, RENDER_MODE_PREVIEW, false))) {
        std::fprintf(stderr, "the engine could not be initialised\n");
        return 1;
    }
    const int total = warmup + frames;
    const int endMs = int(int64_t(total + 1) * 100000 / RATE_NTSC);
    engine.SetTimeline(0, endMs);
    std::vector<std::unique_ptr<PictureNode>> nodes;
    for (int i = 0; i < kNodes; ++i) {
        auto node = std::make_unique<PictureNode>();
        node->SetSourceSize(kWidth, kHeight);
        node->centerZ = 0.9f - 0.1f * float(i);
        node->texture = GfxTexture::Create(kWidth, kHeight, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
        Fill(*node->texture, i);
        auto fade = std::make_unique<CFadeEffect>();
        fade->SetStartAlpha(0);
        fade->SetEndAlpha(100);
        node->AddEffect(std::move(fade));
        engine.AddSubgraph(node.get());
        nodes.push_back(std::move(node));
    }
    engine.PrepareToRender();
    engine.SetState(RENDER_STATE_PLAYING);

    // The consumer: the callback posts each frame to a painting thread, as a preview window's
    // callback posts it to the window.
    std::mutex queueLock;
    std::condition_variable queued;
    std::deque<std::shared_ptr<const GfxFrame>> queue;
    bool done = false;
    std::atomic<uint64_t> painted{0};
    std::thread painter([&] {
        for (;;) {
            std::shared_ptr<const GfxFrame> frame;
            {
                std::unique_lock lock(queueLock);
                queued.wait(lock, [&] { return done || !queue.empty(); });
                if (queue.empty())
                    return;
                frame = std::move(queue.front());
                queue.pop_front();
            }
            uint32_t sum = 0;
            for (size_t i = 0; i < frame->pixels.size(); i += 97)
                sum += frame->pixels[i];
            if (paintMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(paintMs));
            if (sum != 0xdeadbeef)
                ++painted;
        }
    });
    engine.SetFrameCallback([&](std::shared_ptr<const GfxFrame> frame) {
        {
            std::scoped_lock lock(queueLock);
            queue.push_back(std::move(frame));
        }
        queued.notify_one();
    });

    std::vector<double> times;
    times.reserve(size_t(frames));
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    auto measuredBegin = begin;
    for (int frame = 0; frame < total; ++frame) {
        if (frame == warmup)
            measuredBegin = Clock::now();
        const auto t0 = Clock::now();
        if (upload)
            for (int i = 0; i < kNodes; ++i)
                Fill(*nodes[size_t(i)]->texture, i + frame);
        engine.SetCurrentFrame(frame);
        if (FAILED(engine.RenderFrame())) {
            std::fprintf(stderr, "frame %d failed\n", frame);
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (frame >= warmup)
            times.push_back(ms);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - measuredBegin).count();
    for (auto &node : nodes)
        engine.RemoveSubgraph(node.get());
    // Let the consumer finish what it was handed, then stop it.
    while (engine.GetFramesInFlight() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.SetFrameCallback(nullptr);
    {
        std::scoped_lock lock(queueLock);
        done = true;
    }
    queued.notify_one();
    painter.join();
    const double budget = 100000.0 / RATE_NTSC;
    const auto overBudget = std::count_if(times.begin(), times.end(),
                                          [&](double t) { return t > budget; });

    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double mean = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
    double variance = 0;
    for (double t : times)
        variance += (t - mean) * (t - mean);
    variance /= double(times.size());
    std::printf("bench_render: %d nodes of %dx%d with fades%s, %d frames\n", kNodes, kWidth,
                kHeight, upload ? ", textures uploaded every frame" : "", frames);
    std::printf("  frames per second  %.1f\n", double(times.size()) / elapsed);
    std::printf("  frame time ms      median %.2f  p95 %.2f  p99 %.2f  (mean %.2f  stddev %.2f  "
                "min %.2f  max %.2f)\n",
                Percentile(sorted, 0.5), Percentile(sorted, 0.95), Percentile(sorted, 0.99), mean,
                std::sqrt(variance), sorted.front(), sorted.back());
    std::printf("  real-time budget   %.1f ms per frame at 29.97 fps; %zu of %zu frames over it\n",
                budget, size_t(overBudget), times.size());
    std::printf("  frames handed over %llu, painted %llu, dropped %llu (the consumer, painting for "
                "%d ms, had no room for them)\n",
                (unsigned long long)engine.GetDeliveredFrames(),
                (unsigned long long)painted.load(), (unsigned long long)engine.GetDroppedFrames(),
                paintMs);
    return 0;
}
