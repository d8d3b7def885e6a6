// The shadow, frame and render effects: their numbers without a device, their guards on nodes
// without a quad, and their pixels on the EGL device; every effect class created by name.
#include "RenderFixture.h"
#include "TestNode.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlElement.h"
#include "render/CFrameEffect.h"
#include "render/CImageSubgraph.h"
#include "render/CRenderEffect.h"
#include "render/CShadowEffect.h"
#include "render/RenderCache.h"
#include "render/RenderClasses.h"

#include <gtest/gtest.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

using Attributes = std::initializer_list<std::pair<const wchar_t *, const wchar_t *>>;

template<class Object> void Read(Object &object, Attributes list)
{
    XmlElement element(object.GetElementName());
    for (const auto &[name, value] : list)
        element.AddAttributeByName(name, value);
    object.XmlRead(nullptr, &element);
}

void FullQuad(GfxVertex v[4], uint32_t diffuse = 0xffffffff)
{
    TestNode node;
    node.BuildVertices(v, 4, 0, 800, 600);
    for (int i = 0; i < 4; ++i)
        v[i].diffuse = diffuse;
}

TEST(DrawingEffectsRegistry, EveryEffectIsCreatedByName)
{
    CEffect::ClassTerminate();
    RegisterEffectClasses();
    const wchar_t *names[] = {L"RenderEffect", L"CameraEffect", L"FadeEffect", L"FilterEffect",
                              L"FrameEffect", L"BlurEffect", L"MotionEffect", L"RollEffect",
                              L"RotateEffect", L"ShadowEffect", L"SizeEffect", L"WipeEffect",
                              L"ZoomEffect"};
    for (const wchar_t *name : names) {
        auto effect = CEffect::Create(name, EFFECT_CREATE_MASK);
        ASSERT_TRUE(effect) << ToUtf8(name);
        EXPECT_EQ(std::wstring(effect->GetElementName()), name);
        EXPECT_LE(effect->GetOrderKey(), -0.1f);
    }
    EXPECT_EQ(CEffect::RegisteredClassCount(), 13u);
    CEffect::ClassTerminate();
}

TEST(CShadowEffectValues, DefaultsOffsetAndAlpha)
{
    CShadowEffect shadow;
    Read(shadow, {{L"startTime", L"0"}, {L"endTime", L"2"}});
    const GfxVector3 offset = shadow.GetOffset(1000, 400, 200);
    EXPECT_FLOAT_EQ(offset.x, 0.05f); // 10 pixels
    EXPECT_FLOAT_EQ(offset.y, 0.1f);
    EXPECT_EQ(shadow.GetAlpha(0) >> 24, 204u);
    EXPECT_EQ(shadow.GetAlpha(2000) >> 24, 17u);
    EXPECT_EQ(shadow.GetAlpha(1000) >> 24, 204u - 93u); // 204 + trunc(-187 x 0.5)

    Read(shadow, {{L"depth", L"20"}, {L"endDepth", L"40"}, {L"startAlpha", L"100"},
                  {L"endAlpha", L"0"}, {L"startX", L"90"}});
    EXPECT_EQ(shadow.GetOffset(1000, 2, 2).x, 30.0f);
    EXPECT_EQ(shadow.alphaStart, 255);
    EXPECT_EQ(shadow.alphaEnd, 0);
    EXPECT_NEAR(shadow.angleEnd, 1.5707963f, 1e-6);

    // The rim fades from 80 percent of the picture's alpha to about 7 percent.
    CShadowEffect plain;
    GfxVertex quad[4], out[CShadowEffect::kShadowVertices];
    FullQuad(quad);
    plain.BuildShadow(out, quad, 0, 800, 600);
    EXPECT_EQ(out[0].diffuse, 204u << 24); // a centre: inner colour, black
    EXPECT_EQ(out[1].diffuse, 17u << 24);  // a rim point
    // The band lies right of and below the picture by the offset.
    float maxX = -10, minY = 10;
    for (const GfxVertex &v : out) {
        maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y);
    }
    EXPECT_NEAR(maxX, quad[1].x + 20.0f / 800, 1e-5);
    EXPECT_NEAR(minY, quad[3].y - 20.0f / 600, 1e-5);
    // A transparent picture casts a transparent shadow.
    FullQuad(quad, 0x00ffffff);
    plain.BuildShadow(out, quad, 0, 800, 600);
    for (const GfxVertex &v : out)
        EXPECT_EQ(v.diffuse >> 24, 0u);
}

TEST(DrawingEffectsGuards, NodesWithoutAQuadAreLeftAlone)
{
    CShadowEffect shadow;
    CFrameEffect frame;
    TestNode owner;
    frame.SetOwner(&owner);
    auto texture = GfxTexture::Create(2, 2, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    EXPECT_EQ(shadow.Apply(texture, nullptr, 0, nullptr, 0, 0, 64, 64), texture);
    EXPECT_EQ(frame.Apply(texture, nullptr, 0, nullptr, 0, 0, 64, 64), texture);
    GfxVertex two[2];
    EXPECT_EQ(frame.Apply(texture, owner.GetTransforms(), 3, two, 2, 0, 64, 64), texture);
}

TEST(CFrameEffectValues, InsetCropsEqualPixelsOnEverySide)
{
    CFrameEffect frame;
    Read(frame, {{L"depth", L"5"}, {L"color", L"#ff0000"}});
    EXPECT_EQ(frame.color, 0xff0000u);
    GfxVertex v[4];
    FullQuad(v);
    frame.Inset(v, 200, 100);
    // 5 percent of the larger extent (2 clip units) vertically: 0.1, i.e. 5 of 100 pixels;
    // horizontally the same 5 pixels of 200: 0.05.
    EXPECT_NEAR(v[0].y, 0.9f, 1e-6);
    EXPECT_NEAR(v[2].y, -0.9f, 1e-6);
    EXPECT_NEAR(v[0].x, -0.95f, 1e-6);
    EXPECT_NEAR(v[1].x, 0.95f, 1e-6);
    // The picture is cropped, not shrunk: its texture coordinates move in by the same fraction.
    EXPECT_NEAR(v[0].u, 0.025f, 1e-6);
    EXPECT_NEAR(v[3].u, 0.975f, 1e-6);
    EXPECT_NEAR(v[0].v, 0.05f, 1e-6);
    EXPECT_NEAR(v[3].v, 0.95f, 1e-6);
}

// A node with a play rate, as a video node has one.
class RateNode : public TestNode
{
public:
    RateNode()
        : TestNode(0, 10000)
    {}
    float GetPlayRate() const override { return rate; }
    void SetRate(float factor) override
    {
        rate = factor;
        rates.push_back(factor);
    }
    float rate = 1.0f;
    std::vector<float> rates;
};

TEST(CRenderEffectPlayback, PausesAndResumesItsNode)
{
    CRenderEffect pause;
    Read(pause, {{L"startTime", L"4"}, {L"playRate", L"pause"}, {L"label", L"kept"}});
    EXPECT_EQ(pause.GetStart(), 4000);
    EXPECT_EQ(pause.GetEnd(), 4500); // a switch lasts 500 ms
    EXPECT_EQ(pause.GetAttributes().size(), 2u);
    RateNode node;
    node.Initialize(nullptr, nullptr);
    pause.SetOwner(&node);
    EXPECT_FALSE(pause.IsActive(3900));
    EXPECT_TRUE(pause.IsActive(4100));
    pause.Apply(nullptr, nullptr, 0, nullptr, 0, 4100, 64, 64);
    EXPECT_EQ(node.rates, (std::vector<float>{0.0f}));
    pause.Apply(nullptr, nullptr, 0, nullptr, 0, 4200, 64, 64); // already at rate 0: nothing
    EXPECT_EQ(node.rates.size(), 1u);
    EXPECT_FALSE(pause.IsActive(4600)); // after its 500 ms the node stays as it is
    EXPECT_EQ(node.rate, 0.0f);

    CRenderEffect play;
    Read(play, {{L"startTime", L"6"}, {L"endTime", L"7"}, {L"playRate", L"play"}});
    EXPECT_EQ(play.GetEnd(), 7000);
    play.SetOwner(&node);
    node.SetState(RENDER_STATE_PAUSED);
    play.Apply(nullptr, nullptr, 0, nullptr, 0, 6100, 64, 64);
    EXPECT_EQ(node.GetState() & 0xff, RENDER_STATE_PLAYING);
    EXPECT_EQ(node.rate, 1.0f);

    auto copy = pause.Clone();
    EXPECT_EQ(static_cast<CRenderEffect &>(*copy).GetAttributes().size(), 2u);
    EXPECT_EQ(copy->GetEnd(), 4500);
}

class DrawingEffectsTest : public RenderTest
{
protected:
    void TearDown() override
    {
        RenderTest::TearDown();
        TheImageTextureCache().Clear();
    }
};

TEST_F(DrawingEffectsTest, FrameDrawsAnEvenBorderAndCropsThePicture)
{
    StartEngine(200, 100);
    const std::wstring blue = WriteSolid(dir.file("blue.png"), 200, 100, 0xff0000ff);
    CImageSubgraph &node = Make<CImageSubgraph>();
    node.SetSource(blue);
    auto frame = std::make_unique<CFrameEffect>();
    Read(*frame, {{L"depth", L"5"}, {L"color", L"#ff0000"}});
    node.AddEffect(std::move(frame));
    Add(node);
    auto shot = RenderAt(100);
    SaveFrame(shot, "frame_border");
    // Red from 2 to 5 pixels in from every edge, the picture from 6 pixels in.
    const int W = shot->width, H = shot->height;
    for (auto [x, y] : {std::pair{3, H / 2}, {W - 4, H / 2}, {W / 2, 3}, {W / 2, H - 4}}) {
        const uint32_t p = shot->Pixel(x, y);
        EXPECT_GT(Red(p), 240) << x << "," << y;
        EXPECT_LT(Blue(p), 15) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{7, H / 2}, {W - 8, H / 2}, {W / 2, 7}, {W / 2, H - 8}}) {
        const uint32_t p = shot->Pixel(x, y);
        EXPECT_GT(Blue(p), 240) << x << "," << y;
        EXPECT_LT(Red(p), 15) << x << "," << y;
    }
}

TEST_F(DrawingEffectsTest, ShadowFallsRightAndBelowThePicture)
{
    StartEngine(200, 100);
    engine.SetClearColor(0xffffffff);
    CImageSubgraph &node = Make<CImageSubgraph>();
    node.SetSource(WriteSolid(dir.file("red.png"), 100, 50, 0xffff0000));
    Read(node, {{L"width", L"50"}, {L"height", L"50"}});
    node.AddEffect(std::make_unique<CShadowEffect>());
    Add(node);
    auto shot = RenderAt(100);
    SaveFrame(shot, "shadow_picture");
    // The picture covers x 50..150, y 25..75 (of 201 x 101); the shadow a 10-pixel band beyond.
    EXPECT_GT(Red(shot->Pixel(100, 50)), 240);
    EXPECT_LT(Green(shot->Pixel(100, 50)), 15);
    // The band darkens most next to the picture and fades outward.
    const uint32_t right = shot->Pixel(151, 50), below = shot->Pixel(100, 76);
    EXPECT_LT(Red(right), 128);
    EXPECT_LT(Red(below), 128);
    EXPECT_LT(Red(right), Red(shot->Pixel(156, 50)));
    EXPECT_LT(Red(below), Red(shot->Pixel(100, 81)));
    EXPECT_EQ(Red(right), Green(right)); // black over white: grey
    EXPECT_GT(Red(shot->Pixel(170, 50)), 245); // past the shadow
    EXPECT_GT(Red(shot->Pixel(45, 50)), 245);  // nothing on the left
    EXPECT_GT(Red(shot->Pixel(100, 20)), 245); // nor above
}

} // namespace
