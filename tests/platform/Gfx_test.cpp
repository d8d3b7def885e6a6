// The graphics layer on the machine's EGL (llvmpipe without a GPU): pixels are compared with a
// small tolerance because rasterisers may round differently.
#include "platform/gfx/GfxDevice.h"

#include "platform/base/Thread.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadPriorities.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>
#include <thread>

using namespace zenolo;

namespace {

constexpr int kSize = 64;

bool Near(uint32_t a, uint32_t b, int tolerance = 3)
{
    for (int shift = 0; shift < 32; shift += 8) {
        int ca = int((a >> shift) & 0xff), cb = int((b >> shift) & 0xff);
        if (std::abs(ca - cb) > tolerance)
            return false;
    }
    return true;
}

::testing::AssertionResult PixelIs(const GfxFrame &frame, int x, int y, uint32_t expected,
                                   int tolerance = 3)
{
    uint32_t got = frame.Pixel(x, y);
    if (Near(got, expected, tolerance))
        return ::testing::AssertionSuccess();
    char text[96];
    std::snprintf(text, sizeof text, "pixel (%d, %d) is 0x%08X, expected 0x%08X", x, y, got,
                  expected);
    return ::testing::AssertionFailure() << text;
}

// A full-target quad in clip units with the given corner texture coordinates.
void Quad(GfxVertex v[4], float x0, float y0, float x1, float y1, uint32_t diffuse, float u0 = 0,
          float v0 = 0, float u1 = 1, float v1 = 1)
{
    v[0] = {x0, y0, 0, diffuse, u0, v0, 0, 0};
    v[1] = {x1, y0, 0, diffuse, u1, v0, 1, 0};
    v[2] = {x0, y1, 0, diffuse, u0, v1, 0, 1};
    v[3] = {x1, y1, 0, diffuse, u1, v1, 1, 1};
}

// Four quadrants: red top left, green top right, blue bottom left, half-transparent white
// bottom right.
std::shared_ptr<GfxTexture> QuadrantTexture(int side)
{
    auto texture = GfxTexture::Create(side, side, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    GfxLockedRect rect = texture->LockRect();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            bool right = x >= side / 2, bottom = y >= side / 2;
            rect.Row(y)[x] =
                !bottom ? (right ? 0xff00ff00u : 0xffff0000u) : (right ? 0x80ffffffu : 0xff0000ffu);
        }
    return texture;
}

class GfxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        device = GfxDevice::Create(kSize, kSize, &error);
        ASSERT_TRUE(device) << error;
        device->SetRenderState(GfxRenderState::AlphaBlendEnable, 1);
        device->SetRenderState(GfxRenderState::SrcBlend, uint32_t(GfxBlend::SrcAlpha));
        device->SetRenderState(GfxRenderState::DestBlend, uint32_t(GfxBlend::InvSrcAlpha));
    }
    void TearDown() override { GfxDevice::SetPresentFailHook(nullptr); }

    std::shared_ptr<const GfxFrame> Present()
    {
        EXPECT_EQ(device->Present(), S_OK);
        return device->LastPresentedFrame();
    }

    std::unique_ptr<GfxDevice> device;
};

TEST_F(GfxTest, TexturedQuadKeepsTopRowAtTopAndModulatesDiffuse)
{
    device->SetTexture(0, QuadrantTexture(8));
    GfxVertex v[4];
    Quad(v, -1, 1, 1, -1, 0xffffffff);
    device->Clear(0xff000000);
    ASSERT_EQ(device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v), S_OK);
    auto frame = Present();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(PixelIs(*frame, 8, 8, 0xffff0000));
    EXPECT_TRUE(PixelIs(*frame, 56, 8, 0xff00ff00));
    EXPECT_TRUE(PixelIs(*frame, 8, 56, 0xff0000ff));
    // Half-transparent white over opaque black; blending applies to alpha as well:
    // a = 0.5 * 0.5 + 1 * 0.5.
    EXPECT_TRUE(PixelIs(*frame, 56, 56, 0xbf808080));

    // Diffuse halves the colour (texture x diffuse).
    Quad(v, -1, 1, 1, -1, 0xff808080);
    device->Clear(0xff000000);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    frame = Present();
    EXPECT_TRUE(PixelIs(*frame, 8, 8, 0xff800000));

    // Without a texture the diffuse colour alone is drawn.
    device->SetTexture(0, nullptr);
    Quad(v, -1, 1, 0, 0, 0xff123456);
    device->Clear(0xff000000);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    frame = Present();
    EXPECT_TRUE(PixelIs(*frame, 8, 8, 0xff123456));
    EXPECT_TRUE(PixelIs(*frame, 56, 56, 0xff000000));
}

TEST_F(GfxTest, CpuCopyIsUploadedAgainAfterAWrite)
{
    auto texture = GfxTexture::Create(4, 4, 0, GfxUsage::None, GfxFormat::A8R8G8B8);
    ASSERT_EQ(texture->LevelCount(), 3);
    {
        GfxLockedRect rect = texture->LockRect();
        for (int y = 0; y < 4; ++y)
            std::fill(rect.Row(y), rect.Row(y) + 4, 0xffff0000u);
    }
    device->SetTexture(0, texture);
    GfxVertex v[4];
    Quad(v, -1, 1, 1, -1, 0xffffffff);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    EXPECT_TRUE(PixelIs(*Present(), 32, 32, 0xffff0000));
    {
        GfxLockedRect rect = texture->LockRect();
        for (int y = 0; y < 4; ++y)
            std::fill(rect.Row(y), rect.Row(y) + 4, 0xff00ff00u);
    }
    // Minified through the mip chain: the lower levels follow level 0.
    device->SetSamplerState(0, GfxSamplerStateType::MipFilter, uint32_t(GfxFilter::Point));
    Quad(v, -1, 1, -0.9f, 0.9f, 0xffffffff);
    device->Clear(0xff000000);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    Quad(v, -0.5f, 0.5f, 0.5f, -0.5f, 0xffffffff);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    auto frame = Present();
    EXPECT_TRUE(PixelIs(*frame, 0, 0, 0xff00ff00));
    EXPECT_TRUE(PixelIs(*frame, 32, 32, 0xff00ff00));
}

// Every mip level is the rounded 2 x 2 average of the level above it (not of level 0), and
// keeps level 0's brightness: each level's mean is level 0's within 1 per channel. Each level
// is read back drawn at its own size with point sampling, from patterns whose levels made from
// level 0 would differ.
TEST_F(GfxTest, EachMipLevelAveragesTheLevelAboveAndKeepsTheMean)
{
    struct Case
    {
        const char *name;
        std::function<uint32_t(int x, int y)> texel;
    };
    const Case cases[] = {
        {"noise",
         [](int x, int y) {
             uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
             v ^= v >> 13;
             v *= 0x5bd1e995u;
             v ^= v >> 15;
             return 0xff000000u | (v & 0x00ffffffu);
         }},
        {"quadrants",
         [](int x, int y) {
             return x < 32 ? (y < 32 ? 0xffff0000u : 0xff0000ffu)
                           : (y < 32 ? 0xff00ff00u : 0xff202020u);
         }},
        {"gradients and a fine checker",
         [](int x, int y) {
             return 0xff000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 |
                    ((x + y) % 2 ? 0xa0u : 0x21u);
         }},
    };
    device->SetRenderState(GfxRenderState::AlphaBlendEnable, 0);
    device->SetSamplerState(0, GfxSamplerStateType::MinFilter, uint32_t(GfxFilter::Point));
    device->SetSamplerState(0, GfxSamplerStateType::MagFilter, uint32_t(GfxFilter::Point));
    device->SetSamplerState(0, GfxSamplerStateType::MipFilter, uint32_t(GfxFilter::Point));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto texture = GfxTexture::Create(kSize, kSize, 0, GfxUsage::None, GfxFormat::A8R8G8B8);
        ASSERT_EQ(texture->LevelCount(), 7);
        {
            GfxLockedRect rect = texture->LockRect();
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    rect.Row(y)[x] = c.texel(x, y);
        }
        device->SetTexture(0, texture);
        std::vector<std::vector<uint32_t>> levels;
        double mean0[3] = {};
        for (int level = 0; level <= 4; ++level) {
            const int side = kSize >> level;
            GfxVertex v[4];
            Quad(v, -1, 1, -1 + 2.0f * side / kSize, 1 - 2.0f * side / kSize, 0xffffffff);
            device->Clear(0xff000000);
            ASSERT_EQ(device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v), S_OK);
            auto frame = Present();
            ASSERT_TRUE(frame);
            std::vector<uint32_t> texels;
            double mean[3] = {};
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const uint32_t p = frame->Pixel(x, y);
                    texels.push_back(p);
                    for (int ch = 0; ch < 3; ++ch)
                        mean[ch] += double((p >> (8 * ch)) & 0xff) / double(side * side);
                }
            if (level == 0) {
                for (int i = 0; i < kSize * kSize; ++i)
                    ASSERT_TRUE(Near(texels[size_t(i)], c.texel(i % kSize, i / kSize), 0))
                        << "level 0 at " << i;
                std::copy(mean, mean + 3, mean0);
            } else {
                // The level above, halved as a 2 x 2 average.
                const std::vector<uint32_t> &above = levels.back();
                int wrong = 0;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        uint32_t expected = 0xff000000u;
                        for (int ch = 0; ch < 3; ++ch) {
                            int sum = 0;
                            for (int dy = 0; dy < 2; ++dy)
                                for (int dx = 0; dx < 2; ++dx)
                                    sum += int(above[size_t((2 * y + dy) * 2 * side + 2 * x + dx)] >>
                                               (8 * ch) & 0xff);
                            expected |= uint32_t((sum + 2) / 4) << (8 * ch);
                        }
                        if (!Near(texels[size_t(y * side + x)], expected, 1) && ++wrong <= 3)
                            ADD_FAILURE() << "level " << level << " at " << x << ", " << y
                                          << std::hex << ": " << texels[size_t(y * side + x)]
                                          << " for " << expected;
                    }
                EXPECT_EQ(wrong, 0) << "level " << level;
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(mean[ch], mean0[ch], 1.0) << "level " << level << " channel " << ch;
            }
            levels.push_back(std::move(texels));
        }
    }
}

TEST_F(GfxTest, TexturesAreMadeAndFilledOnThreadsWithoutAContext)
{
    std::shared_ptr<GfxTexture> texture;
    std::thread loader([&] {
        // No context is current on this thread: creating and filling needs none.
        texture = GfxTexture::Create(16, 16, 0, GfxUsage::None, GfxFormat::X8R8G8B8);
        for (uint32_t shade = 0; shade <= 0x80; shade += 0x10) {
            GfxLockedRect rect = texture->LockRect();
            for (int y = 0; y < 16; ++y)
                std::fill(rect.Row(y), rect.Row(y) + 16, shade << 8); // alpha ignored
        }
    });
    loader.join();
    device->SetTexture(0, texture);
    GfxVertex v[4];
    Quad(v, -1, 1, 1, -1, 0xffffffff);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    EXPECT_TRUE(PixelIs(*Present(), 32, 32, 0xff008000));
}

// A texture uploaded ahead on a background thread (the picture maker's) holds locks of the
// driver's shared state that the drawing context's frames take too: the upload runs at the
// priority of work a deadline waits for, and the thread goes back to its own afterwards.
TEST_F(GfxTest, AnUploadAheadRunsAtThePriorityOfWorkADeadlineWaitsFor)
{
    if (!DeadlineIsRealTime() && DeadlineNice() >= 0)
        GTEST_SKIP() << "no thread of this process can be raised: nothing to lift";
    auto texture = QuadrantTexture(16);
    std::atomic<int> uploader{0};
    bool uploaded = false;
    ThreadPriority own, whileUploading, after;
    std::thread thread;
    {
        // The texture's pixels held here: the upload waits for them inside its lift.
        GfxLockedRect held = texture->LockRect(0, true);
        thread = std::thread([&] {
            own = SetThreadPriority(CurrentThreadId(), BelowDeadlinePriority());
            uploader = CurrentThreadId();
            uploaded = GfxDevice::UploadAhead(*texture);
            after = GetThreadPriority(CurrentThreadId());
        });
        EXPECT_TRUE(test::WaitUntil([&] {
            return uploader != 0 && GetThreadPriority(uploader) == ForDeadlinePriority();
        }));
        whileUploading = GetThreadPriority(uploader);
    }
    thread.join();
    EXPECT_TRUE(uploaded);
    EXPECT_EQ(own, BelowDeadlinePriority());
    EXPECT_EQ(whileUploading, ForDeadlinePriority());
    EXPECT_EQ(after, own) << "the uploading thread went back to its own priority";
    // And the upload is the texture's pixels.
    device->SetTexture(0, texture);
    GfxVertex v[4];
    Quad(v, -1, 1, 1, -1, 0xffffffff);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    EXPECT_TRUE(PixelIs(*Present(), 8, 8, 0xffff0000));
}

TEST_F(GfxTest, BorderAddressingShowsTransparentBlackAndWrapRepeats)
{
    auto texture = GfxTexture::Create(2, 2, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    {
        GfxLockedRect rect = texture->LockRect();
        for (int y = 0; y < 2; ++y)
            std::fill(rect.Row(y), rect.Row(y) + 2, 0xffffffffu);
    }
    device->SetTexture(0, texture);
    device->SetSamplerState(0, GfxSamplerStateType::AddressU, uint32_t(GfxAddress::Border));
    device->SetSamplerState(0, GfxSamplerStateType::AddressV, uint32_t(GfxAddress::Border));
    GfxVertex v[4];
    // u and v run from -1 to 1: only the bottom-right quarter of the target lies inside.
    Quad(v, -1, 1, 1, -1, 0xffffffff, -1, -1, 1, 1);
    device->SetRenderState(GfxRenderState::AlphaBlendEnable, 0);
    device->Clear(0xff808080);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    auto frame = Present();
    EXPECT_TRUE(PixelIs(*frame, 8, 8, 0x00000000));
    EXPECT_TRUE(PixelIs(*frame, 56, 56, 0xffffffff));

    // Wrap in u repeats the picture; v keeps its border.
    device->SetSamplerState(0, GfxSamplerStateType::AddressU, uint32_t(GfxAddress::Wrap));
    device->Clear(0xff808080);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    frame = Present();
    EXPECT_TRUE(PixelIs(*frame, 8, 56, 0xffffffff));
    EXPECT_TRUE(PixelIs(*frame, 8, 8, 0x00000000));
}

TEST_F(GfxTest, RenderTargetRoundTripAndCopies)
{
    std::shared_ptr<GfxTexture> target;
    ASSERT_EQ(device->CreateTexture(32, 16, 1, GfxUsage::RenderTarget, GfxFormat::A8R8G8B8,
                                    GfxPool::Default, &target),
              S_OK);
    auto surface = target->GetSurfaceLevel(0);
    ASSERT_EQ(device->SetRenderTarget(surface), S_OK);
    // The viewport follows the target.
    EXPECT_EQ(device->GetViewport().width, 32);
    EXPECT_EQ(device->GetViewport().height, 16);
    device->Clear(0xff0000ff);
    GfxVertex v[4];
    Quad(v, -1, 1, 0, 0, 0xffff0000); // top-left quarter red
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);

    std::shared_ptr<GfxSurface> copy;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(32, 16, GfxFormat::X8R8G8B8, &copy), S_OK);
    ASSERT_EQ(device->GetRenderTargetData(surface, copy), S_OK);
    {
        GfxLockedRect rect = copy->LockRect(true);
        EXPECT_TRUE(Near(rect.Row(2)[2], 0xffff0000));
        EXPECT_TRUE(Near(rect.Row(12)[2], 0xff0000ff));
        EXPECT_TRUE(Near(rect.Row(2)[28], 0xff0000ff));
    }
    // Back to the back buffer: the viewport is reset to it.
    device->SetRenderTarget(nullptr);
    EXPECT_EQ(device->GetViewport().width, kSize);

    // Draw the target as a texture: top stays top.
    device->SetTexture(0, target);
    Quad(v, -1, 1, 1, -1, 0xffffffff);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    auto frame = Present();
    EXPECT_TRUE(PixelIs(*frame, 4, 4, 0xffff0000));
    EXPECT_TRUE(PixelIs(*frame, 4, 60, 0xff0000ff));

    // ColorFill and StretchRect into a render target and into a texture's CPU copy.
    std::shared_ptr<GfxSurface> small;
    device->CreateRenderTarget(8, 8, GfxFormat::A8R8G8B8, &small);
    GfxRect half{0, 0, 4, 8};
    ASSERT_EQ(device->ColorFill(small, nullptr, 0xff00ff00), S_OK);
    ASSERT_EQ(device->ColorFill(small, &half, 0xffffff00), S_OK);
    auto plain = GfxTexture::Create(16, 16, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    ASSERT_EQ(
        device->StretchRect(small, nullptr, plain->GetSurfaceLevel(0), nullptr, GfxFilter::None),
        S_OK);
    {
        GfxLockedRect rect = plain->LockRect(0, true);
        EXPECT_TRUE(Near(rect.Row(8)[2], 0xffffff00));
        EXPECT_TRUE(Near(rect.Row(8)[14], 0xff00ff00));
    }
    ASSERT_EQ(device->StretchRect(plain->GetSurfaceLevel(0), nullptr, surface, nullptr,
                                  GfxFilter::Linear),
              S_OK);
    ASSERT_EQ(device->GetRenderTargetData(surface, copy), S_OK);
    GfxLockedRect rect = copy->LockRect(true);
    EXPECT_TRUE(Near(rect.Row(8)[2], 0xffffff00));
    EXPECT_TRUE(Near(rect.Row(8)[30], 0xff00ff00));
}

TEST_F(GfxTest, AFreshRenderTargetDrawnAsATextureIsTransparentBlack)
{
    std::shared_ptr<GfxSurface> fresh;
    ASSERT_EQ(device->CreateRenderTarget(8, 8, GfxFormat::A8R8G8B8, &fresh), S_OK);
    device->SetRenderState(GfxRenderState::AlphaBlendEnable, 0);
    device->Clear(0xff00ff00);
    device->SetTexture(0, fresh->Texture());
    GfxVertex v[4];
    Quad(v, -1, 1, 1, -1, 0xffffffff);
    ASSERT_EQ(device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v), S_OK);
    // Drawn into the back buffer, not into the texture being created.
    EXPECT_TRUE(PixelIs(*Present(), 32, 32, 0x00000000));
}

TEST_F(GfxTest, HlslPixelShaderIsCompiledAndApplied)
{
    const std::string source = R"(
sampler2D picture : register(s0);
sampler2D gradient : register(s1);
float4 Main(float2 uv : TEXCOORD0, float2 uv2 : TEXCOORD1, float4 color : COLOR0) : COLOR
{
    float4 c = tex2D(picture, uv) * color;
    c.rgb = c.bgr * tex2D(gradient, uv2).r;
    return c;
}
)";
    std::string messages;
    auto shader = GfxPixelShader::Compile(source, "Main", "ps_2_0", &messages);
    ASSERT_TRUE(shader) << messages;
    auto gradient = GfxTexture::Create(2, 1, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    {
        GfxLockedRect rect = gradient->LockRect();
        rect.Row(0)[0] = 0xffffffff;
        rect.Row(0)[1] = 0xff000000;
    }
    device->SetTexture(0, QuadrantTexture(8));
    device->SetTexture(1, gradient);
    device->SetSamplerState(1, GfxSamplerStateType::AddressU, uint32_t(GfxAddress::Clamp));
    device->SetPixelShader(shader);
    GfxVertex v[4];
    Quad(v, -1, 1, 1, -1, 0xffffffff);
    device->Clear(0xff000000);
    ASSERT_EQ(device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v), S_OK);
    auto frame = Present();
    // Red became blue on the left half (gradient white); the right half is black.
    EXPECT_TRUE(PixelIs(*frame, 8, 8, 0xff0000ff));
    EXPECT_TRUE(PixelIs(*frame, 56, 8, 0xff000000));

    // A broken shader gives the compiler's words and no shader.
    EXPECT_FALSE(GfxPixelShader::Compile("float4 Main() : COLOR { return undefinedThing; }", "Main",
                                         "ps_2_0", &messages));
    EXPECT_NE(messages.find("undefinedThing"), std::string::npos) << messages;
}

TEST_F(GfxTest, ShaderFileAndConstants)
{
    test::TempDir dir;
    test::WriteFile(dir.file("Tint.psh"), R"(
float4 tint;
float4 Main(float4 color : COLOR0) : COLOR { return color * tint; }
)");
    std::string messages;
    auto shader = GfxPixelShader::CompileFromFile(dir.systemPath() + L"\\Tint.psh", "Main",
                                                  "ps_2_0", &messages);
    ASSERT_TRUE(shader) << messages;
    const float tint[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    device->SetPixelShaderConstantF(0, tint, 1);
    device->SetPixelShader(shader);
    GfxVertex v[4];
    Quad(v, -1, 1, 1, -1, 0xffffffff);
    device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v);
    EXPECT_TRUE(PixelIs(*Present(), 32, 32, 0xffff8000));
}

TEST_F(GfxTest, PresentFailHookLosesTheDeviceUntilReset)
{
    bool fail = true;
    GfxDevice::SetPresentFailHook([&] { return fail; });
    EXPECT_EQ(device->Present(), GFXERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), GFXERR_DEVICELOST);
    fail = false;
    EXPECT_EQ(device->TestCooperativeLevel(), GFXERR_DEVICENOTRESET);
    EXPECT_EQ(device->Reset(), S_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), S_OK);
    EXPECT_EQ(device->Present(), S_OK);
}

TEST_F(GfxTest, APresentedFrameHeldByAConsumerNeverChanges)
{
    // Frames are reused once nobody holds them: one a consumer still holds keeps its pixels
    // however many frames follow, and every new frame shows what was drawn for it.
    auto clearTo = [&](uint32_t argb) {
        GfxDevice::ContextLock lock(*device);
        device->BeginScene();
        device->Clear(argb);
        device->EndScene();
        return Present();
    };
    const std::vector<uint32_t> colours = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00,
                                           0xff00ffff, 0xffff00ff, 0xff808080, 0xff102030};
    std::shared_ptr<const GfxFrame> held = clearTo(0xff204060);
    const GfxFrame *heldAddress = held.get();
    std::vector<const GfxFrame *> seen;
    for (uint32_t colour : colours) {
        std::shared_ptr<const GfxFrame> frame = clearTo(colour);
        ASSERT_TRUE(frame);
        EXPECT_NE(frame.get(), heldAddress);
        EXPECT_TRUE(PixelIs(*frame, 1, 1, colour));
        EXPECT_TRUE(PixelIs(*frame, kSize - 1, kSize - 1, colour));
        seen.push_back(frame.get());
    }
    EXPECT_TRUE(PixelIs(*held, 1, 1, 0xff204060));
    EXPECT_TRUE(PixelIs(*held, kSize / 2, kSize / 2, 0xff204060));
    // Frames nobody held were used again rather than made anew.
    std::sort(seen.begin(), seen.end());
    EXPECT_LT(size_t(std::unique(seen.begin(), seen.end()) - seen.begin()), colours.size());
}

TEST(GfxMatrixTest, RowVectorsAndLeftHandedHelpers)
{
    GfxMatrix t = GfxMatrix::Translation(1, 2, 3);
    GfxVector3 p = TransformCoord({1, 1, 1}, GfxMatrix::Scaling(2, 2, 2) * t);
    EXPECT_FLOAT_EQ(p.x, 3);
    EXPECT_FLOAT_EQ(p.y, 4);
    EXPECT_FLOAT_EQ(p.z, 5);
    // A quarter turn about z takes x to y.
    p = TransformCoord({1, 0, 0}, GfxMatrix::RotationZ(float(M_PI / 2)));
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
    // Looking from -1.2 down +z: the origin lies 1.2 ahead; near plane 0 puts every depth at 1.
    GfxMatrix view = GfxMatrix::LookAtLH({0, 0, -1.2f}, {0, 0, 0}, {0, 1, 0});
    p = TransformCoord({0, 0, 0}, view);
    EXPECT_FLOAT_EQ(p.z, 1.2f);
    GfxMatrix projection = GfxMatrix::PerspectiveFovLH(float(M_PI / 4), 4.0f / 3.0f, 0, 100);
    p = TransformCoord({0.5f, 0.5f, 0}, view * projection);
    EXPECT_NEAR(p.z, 1.0f, 1e-6);
    EXPECT_NEAR(p.y, 0.5f / (1.2f * std::tan(float(M_PI / 8))), 1e-5);
    // The aspect narrows x alone: on a 4:3 target a point as far right as it is up lands at
    // three quarters of its height.
    EXPECT_NEAR(p.x, 0.75f * 0.5f / (1.2f * std::tan(float(M_PI / 8))), 1e-5);
}

} // namespace
