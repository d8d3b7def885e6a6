// Transform effects seen in the rendered frames over several frames of play: a zoom that grows,
// a turn and a camera that keep a square square on a 4:3 target, and a fade that moves. The
// expected pixels come from the effects' own arithmetic, checked only where a sample lies well
// inside one block of the picture (bilinear filtering blends at block edges).
#include "TestNode.h"

#include "framework/xml/XmlElement.h"
#include "render/CEffect.h"
#include "render/CRenderEngine.h"
#include "render/RenderClasses.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zenolo;
using zenolo::test::TestNode;

namespace {

constexpr int kWidth = 64, kHeight = 48;
constexpr int kEnd = 3000; // the timeline, and the node and its effects with it

// A 4 x 4 grid of distinct opaque colours, 16 texels a block.
uint32_t BlockColour(int bx, int by)
{
    return 0xff000000u | uint32_t(40 + 60 * bx) << 16 | uint32_t(40 + 60 * by) << 8 |
           uint32_t(bx == by ? 200 : 20);
}

std::shared_ptr<GfxTexture> BlockTexture()
{
    auto texture = GfxTexture::Create(64, 64, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    GfxLockedRect rect = texture->LockRect();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            rect.Row(y)[x] = BlockColour(x / 16, y / 16);
    return texture;
}

std::shared_ptr<GfxTexture> Solid(uint32_t argb)
{
    auto texture = GfxTexture::Create(4, 4, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    GfxLockedRect rect = texture->LockRect();
    for (int y = 0; y < 4; ++y)
        std::fill(rect.Row(y), rect.Row(y) + 4, argb);
    return texture;
}

bool Near(uint32_t a, uint32_t b, int tolerance = 4)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

class EffectPixels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterEffectClasses();
        ASSERT_EQ(engine.Initialize(0, kWidth, kHeight, RATE_NTSC, RENDER_MODE_PREVIEW, false),
                  S_OK);
        engine.SetTimeline(0, kEnd);
    }
    void TearDown() override
    {
        engine.Stop();
        for (CSubgraph *node : engine.GetRenderList())
            engine.RemoveSubgraph(node);
        CEffect::ClassTerminate();
    }

    void AddEffect(const wchar_t *name,
                   std::initializer_list<std::pair<const wchar_t *, const wchar_t *>> attributes)
    {
        XmlElement element(name);
        for (const auto &[attribute, value] : attributes)
            element.AddAttributeByName(attribute, value);
        auto effect = CEffect::Create(name, EFFECT_CREATE_MASK);
        ASSERT_TRUE(effect);
        CEffect *raw = effect.get();
        node.AddEffect(std::move(effect));
        raw->XmlRead(nullptr, &element);
    }

    void Start()
    {
        engine.AddSubgraph(&node);
        ASSERT_EQ(engine.PrepareToRender(), S_OK);
        engine.SetState(RENDER_STATE_PLAYING);
    }

    // Renders a frame; its time and the effects' progress at it.
    std::shared_ptr<const GfxFrame> Frame(int frame, float *progress)
    {
        engine.SetCurrentFrame(frame);
        EXPECT_EQ(engine.RenderFrame(), S_OK);
        *progress = float(engine.GetCurrentTime()) / float(kEnd);
        return engine.GetPresentedFrame();
    }

    CRenderEngine engine;
    TestNode node{0, 0};
};

TEST_F(EffectPixels, ZoomGrowsTowardsTheMiddleOverTheFrames)
{
    node.texture = BlockTexture();
    AddEffect(L"ZoomEffect", {{L"startSize", L"100"}, {L"endSize", L"200"}});
    Start();
    int checked = 0;
    for (int frame : {1, 30, 60, 89}) {
        float p = 0;
        auto picture = Frame(frame, &p);
        ASSERT_TRUE(picture);
        // The window shown: centre 0.5, half size 0.5 / size, in u and in v.
        const float half = 0.5f / (1.0f + p);
        for (int y = 2; y < kHeight; y += 5)
            for (int x = 2; x < kWidth; x += 5) {
                const float u = 0.5f - half + 2 * half * (float(x) + 0.5f) / kWidth;
                const float v = 0.5f - half + 2 * half * (float(y) + 0.5f) / kHeight;
                const float fu = u * 4 - std::floor(u * 4), fv = v * 4 - std::floor(v * 4);
                if (std::abs(fu - 0.5f) > 0.35f || std::abs(fv - 0.5f) > 0.35f)
                    continue; // near a block edge
                const uint32_t expected = BlockColour(int(u * 4), int(v * 4));
                EXPECT_TRUE(Near(picture->Pixel(x, y), expected))
                    << "frame " << frame << " at " << x << "," << y;
                ++checked;
            }
    }
    EXPECT_GT(checked, 100);
    // At the end only the middle half shows: the outer blocks are gone from the corners.
    float p = 0;
    auto last = Frame(89, &p);
    EXPECT_TRUE(Near(last->Pixel(2, 2), BlockColour(1, 1)));
    EXPECT_TRUE(Near(last->Pixel(kWidth - 3, kHeight - 3), BlockColour(2, 2)));
}

// Extent of the lit pixels along the middle row and column.
bool Lit(uint32_t pixel)
{
    return ((pixel >> 16) & 0xff) > 0x40 || ((pixel >> 8) & 0xff) > 0x40 || (pixel & 0xff) > 0x40;
}

std::pair<int, int> Extent(const GfxFrame &frame)
{
    int wide = 0, tall = 0;
    for (int x = 0; x < frame.width; ++x)
        if (Lit(frame.Pixel(x, frame.height / 2)))
            ++wide;
    for (int y = 0; y < frame.height; ++y)
        if (Lit(frame.Pixel(frame.width / 2, y)))
            ++tall;
    return {wide, tall};
}

TEST_F(EffectPixels, RotateKeepsASquareSquareOnAFourByThreeTarget)
{
    // 24 x 24 pixels: 0.375 of 64 by 0.5 of 48, quadrants red, green, blue, white.
    auto texture = GfxTexture::Create(32, 32, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    {
        GfxLockedRect rect = texture->LockRect();
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                rect.Row(y)[x] = y < 16 ? (x < 16 ? 0xffff0000 : 0xff00ff00)
                                        : (x < 16 ? 0xff0000ff : 0xffffffff);
    }
    node.texture = texture;
    node.width = 0.375f;
    node.height = 0.5f;
    AddEffect(L"RotateEffect", {{L"endZ", L"90"}});
    Start();
    float p = 0;
    auto start = Frame(1, &p);
    auto [w0, h0] = Extent(*start);
    EXPECT_NEAR(w0, 24, 1);
    EXPECT_NEAR(h0, 24, 1);
    // Half way the square stands on a corner: its diagonal spans the middle row and column.
    auto middle = Frame(45, &p);
    ASSERT_NEAR(p, 0.5f, 0.01f);
    auto [w1, h1] = Extent(*middle);
    EXPECT_NEAR(w1, 34, 2);
    EXPECT_NEAR(h1, 34, 2);
    EXPECT_NEAR(w1, h1, 1);
    // At the end it is square again, a quarter turn on: the red quadrant (top left) now lies
    // bottom left, the green one (top right) top left.
    auto end = Frame(89, &p);
    ASSERT_GT(p, 0.98f);
    auto [w2, h2] = Extent(*end);
    EXPECT_NEAR(w2, 24, 1);
    EXPECT_NEAR(h2, 24, 1);
    const int cx = kWidth / 2, cy = kHeight / 2;
    // (Within a few pixels of the turn's exact end.)
    EXPECT_TRUE(Near(end->Pixel(cx - 7, cy + 7), 0xffff0000, 40)) << std::hex << end->Pixel(cx - 7, cy + 7);
    EXPECT_TRUE(Near(end->Pixel(cx - 7, cy - 7), 0xff00ff00, 40)) << std::hex << end->Pixel(cx - 7, cy - 7);
    EXPECT_TRUE(Near(end->Pixel(cx + 7, cy + 7), 0xff0000ff, 40)) << std::hex << end->Pixel(cx + 7, cy + 7);
    EXPECT_TRUE(Near(end->Pixel(cx + 7, cy - 7), 0xffffffff, 40)) << std::hex << end->Pixel(cx + 7, cy - 7);
}

TEST_F(EffectPixels, TheCameraKeepsASquareSquareOnAFourByThreeTarget)
{
    // A white square 0.2 a side at the middle of a 3-D scene, seen by the camera's default eye
    // half a unit in front of it: with the target's 4:3 aspect it covers as many pixels across
    // as down (0.1 / tan 22.5 degrees = 0.48 of the half height: about 23 pixels of 48).
    node.texture = Solid(0xffffffff);
    node.SetSettings(SETTING_RENDER_3D);
    node.centerX = node.centerY = node.centerZ = 0;
    node.width = 0.2f;
    node.height = 0.2f;
    AddEffect(L"CameraEffect", {});
    Start();
    float p = 0;
    auto picture = Frame(30, &p);
    ASSERT_TRUE(picture);
    auto [wide, tall] = Extent(*picture);
    EXPECT_NEAR(tall, 23, 2);
    EXPECT_NEAR(wide, tall, 1) << "a square drawn " << wide << " x " << tall << " pixels";
}

TEST_F(EffectPixels, AMovingFadeBrightensFrameByFrame)
{
    node.texture = Solid(0xffff0000);
    AddEffect(L"FadeEffect", {{L"startAlpha", L"0"}, {L"endAlpha", L"100"}});
    Start();
    int previous = -1;
    for (int frame : {1, 20, 45, 70, 89}) {
        float p = 0;
        auto picture = Frame(frame, &p);
        // The quad's alpha is 0 + (255 - 0) x progress, truncated; over black it gives the red.
        const int alpha = int(255.0f * p);
        const uint32_t pixel = picture->Pixel(kWidth / 2, kHeight / 2);
        EXPECT_NEAR(int((pixel >> 16) & 0xff), alpha, 2) << "frame " << frame;
        EXPECT_EQ(pixel & 0xffff, 0u);
        EXPECT_GT(int((pixel >> 16) & 0xff), previous);
        previous = int((pixel >> 16) & 0xff);
    }
}

} // namespace
