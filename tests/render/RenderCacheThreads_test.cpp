// Two engines share the image-texture cache, as two previews do, and draw the same cached
// textures on their own clock threads while a loader thread looks textures up, refills their
// pictures and lets them go, and the caches are flushed. Each frame must show the shared picture;
// the thread checker watches the textures' context objects and the cache records.
#include "TestNode.h"

#include "render/CRenderEngine.h"
#include "render/RenderCache.h"
#include "render/RenderClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zenolo;
using zenolo::test::TestNode;

namespace {

void Fill(GfxTexture &texture, uint32_t argb)
{
    GfxLockedRect rect = texture.LockRect();
    for (int y = 0; y < rect.height; ++y)
        std::fill(rect.Row(y), rect.Row(y) + rect.width, argb);
}

TEST(RenderCacheThreads, EnginesShareCachedTexturesWhileTheyAreLoadedAndReleased)
{
    TextureCache &cache = TheImageTextureCache();
    cache.Clear();
    constexpr int kRounds = 12;
    struct Side
    {
        CRenderEngine engine;
        TestNode node{0, 0};
    };
    Side sides[2];
    for (Side &side : sides) {
        ASSERT_EQ(side.engine.Initialize(0, 16, 16, RATE_NTSC, RENDER_MODE_PREVIEW, false), S_OK);
        side.engine.SetTimeline(0, 100000);
        side.engine.AddSubgraph(&side.node);
        ASSERT_EQ(side.engine.PrepareToRender(), S_OK);
        side.engine.SetState(RENDER_STATE_PLAYING);
    }
    std::atomic<int> wrong{0};
    for (int round = 0; round < kRounds; ++round) {
        // A new picture, cached once and found by both previews: neither has a context object
        // for it yet, so both make it at the same time.
        const std::wstring name = L"C:\\Photos\\" + std::to_wstring(round) + L".jpg";
        auto texture = GfxTexture::Create(8, 8, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
        const uint32_t colour = 0xff000000u | uint32_t(20 * round + 10) << 16 | 0x80;
        Fill(*texture, colour);
        cache.Add(name, texture, 8, 8, false);
        texture.reset();
        std::thread workers[2];
        for (int i = 0; i < 2; ++i)
            workers[i] = std::thread([&, i] {
                Side &side = sides[i];
                side.node.texture = FindCachedTexture(cache, name);
                for (int frame = 1; frame <= 3; ++frame) {
                    side.engine.SetCurrentFrame(round * 10 + frame);
                    side.engine.RenderFrame();
                    auto picture = side.engine.GetPresentedFrame();
                    if (!picture || picture->Pixel(8, 8) != colour)
                        ++wrong;
                }
            });
        // Meanwhile the loader looks the picture up and lets it go again.
        std::thread loader([&] {
            auto found = FindCachedTexture(cache, name);
            if (found)
                ReleaseCachedTexture(cache, found.get());
        });
        for (auto &worker : workers)
            worker.join();
        loader.join();
        for (Side &side : sides) {
            ReleaseCachedTexture(cache, side.node.texture.get());
            side.node.texture.reset();
        }
        if (round % 4 == 3)
            FlushRenderCaches();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(cache.Size(), 0u) << "every record went with its last release";
    for (Side &side : sides)
        side.engine.RemoveSubgraph(&side.node);
}

} // namespace
