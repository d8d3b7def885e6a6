// The device-free half of the render tree: node times, state, lists, attributes, geometry and the
// CPU texture filters. None of these tests needs a graphics context.
#include "TestNode.h"

#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlElement.h"
#include "platform/imaging/Image.h"
#include "platform/ui/MessageBox.h"
#include "render/CFadeEffect.h"
#include "render/CSizeEffect.h"
#include "render/CZoomEffect.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zenolo;
using zenolo::test::TestNode;

namespace {

// A negative start counts back from the parent's end: the parent runs 1000 to 11000, so -2000
// gives 8000 to 10000 relative to the parent's start, and 9000 to 11000 once that start of 1000 is
// added.
TEST(CSubgraphTimes, ChildCountingBackFromItsParentsEnd)
{
    TestNode parent(1000, 11000);
    TestNode child(-2000, 0);
    parent.AddChild(&child);
    child.SetParent(&parent);

    EXPECT_EQ(parent.GetDuration(1), 10000);
    EXPECT_EQ(child.GetStart(TIME_RELATIVE, 1), 8000);
    EXPECT_EQ(child.GetEnd(TIME_RELATIVE, 1), 10000);
    EXPECT_EQ(child.GetStart(TIME_ABSOLUTE_MS, 1), 9000);
    EXPECT_EQ(child.GetEnd(TIME_ABSOLUTE_MS, 1), 11000);
    EXPECT_EQ(child.GetStart(TIME_RAW, 1), -2000);
    // Frames at 29.97: -2000 ms is -59 frames, the parent's end 329 frames.
    EXPECT_EQ(child.GetStart(RATE_NTSC, 1), 329 - 59);
    // At 25 frames per second the absolute end of 11000 ms is 275 frames.
    EXPECT_EQ(child.GetEnd(RATE_PAL, 1), 275);
    // The duration is the resolved end minus the resolved start, 10000 - 8000, not the raw values.
    EXPECT_EQ(child.GetDuration(1), 2000);

    // Active after its start (exclusive) up to its end (inclusive); only once initialised.
    EXPECT_FALSE(child.IsActive(9000));
    // Initialise first: before this, IsActive(9000) is false even though 9000 lies inside the
    // window.
    child.Initialize(nullptr, nullptr);
    // 8000 is the relative start itself, and the start is exclusive.
    EXPECT_FALSE(child.IsActive(8000));
    EXPECT_TRUE(child.IsActive(8001));
    EXPECT_TRUE(child.IsActive(10000));
    EXPECT_FALSE(child.IsActive(10001));

    // A positive end is relative to the parent's start.
    TestNode fixed(500, 1500);
    parent.AddChild(&fixed);
    fixed.SetParent(&parent);
    // The end of 1500 is taken from the parent's start of 1000, giving 2500 absolute; the node's
    // own start of 500 plays no part in it.
    EXPECT_EQ(fixed.GetEnd(TIME_ABSOLUTE_MS, 1), 2500);

    // Start = end = t is active at t.
    TestNode instant(4000, 4000);
    instant.Initialize(nullptr, nullptr);
    // With start and end equal, the inclusive end wins, so the single instant 4000 counts as
    // active.
    EXPECT_TRUE(instant.IsActive(4000));
    EXPECT_FALSE(instant.IsActive(3999));
}

TEST(CSubgraphTimes, SetStartMovesASetEndAlong)
{
    TestNode node(1000, 3000);
    // Moving the start from 1000 to 2000 shifts a set end by the same 1000, from 3000 to 4000.
    node.SetStart(2000);
    EXPECT_EQ(node.GetEnd(TIME_RAW, 1), 4000);
    TestNode open(1000, 0);
    // An end of 0 is not a fixed time, so it stays 0 when the start moves.
    open.SetStart(2000);
    EXPECT_EQ(open.GetEnd(TIME_RAW, 1), 0);
}

TEST(CSubgraphState, PlayStateOperationsReachTheChildren)
{
    TestNode parent(0, 10000), a(0, 0), b(0, 0);
    parent.AddChild(&a);
    // Adding the same child again is ignored, so the list keeps one entry for it.
    parent.AddChild(&a); // twice: one entry
    parent.AddChild(&b);
    ASSERT_EQ(parent.GetChildren().size(), 2u);
    parent.Initialize(nullptr, nullptr);
    // No SetParent call is made here, yet after AddChild and Initialize the child reports this
    // parent.
    EXPECT_EQ(a.GetParent(), &parent);

    // Seek on a node that is not playing changes nothing.
    a.seekResult = RENDER_RESULT_BUSY;
    // The parent is not playing, so the child's BUSY result never comes back and the seek returns
    // 0.
    EXPECT_EQ(parent.Seek(100), 0);

    parent.SetState(RENDER_STATE_PLAYING);
    a.SetState(RENDER_STATE_PLAYING);
    b.SetState(RENDER_STATE_PAUSED);
    // The children's seek results are combined into the parent's, so the playing child's BUSY bit
    // shows up in the return value.
    EXPECT_EQ(parent.Seek(100) & RENDER_RESULT_BUSY, RENDER_RESULT_BUSY);
    // Toggling moves the parent and the playing child to paused; a child that is already paused is
    // left alone.
    parent.TogglePause();
    EXPECT_TRUE(parent.IsState(RENDER_STATE_PAUSED));
    EXPECT_TRUE(a.IsState(RENDER_STATE_PAUSED));
    EXPECT_TRUE(b.IsState(RENDER_STATE_PAUSED)); // was paused, not toggled
    parent.Stop();
    EXPECT_TRUE(parent.IsState(0));
    EXPECT_TRUE(a.IsState(0));

    // SetState keeps the other half of the word.
    parent.SetState(0x300);
    // The high byte 0x300 survives; 0x302 shows the playing state in the low byte.
    parent.SetState(RENDER_STATE_PLAYING);
    EXPECT_EQ(parent.GetState(), 0x302);
    // A value with only high bits replaces the high byte and keeps the playing state, so 0x302
    // becomes 0x102.
    parent.SetState(0x100);
    EXPECT_EQ(parent.GetState(), 0x102);

    // Removing a child also uninitialises it with UNINIT_DETACH; a second removal of the same
    // child finds nothing and returns E_FAIL.
    EXPECT_EQ(parent.RemoveChild(&b), S_OK);
    EXPECT_EQ(b.uninitReasons.back(), UNINIT_DETACH);
    EXPECT_EQ(parent.RemoveChild(&b), E_FAIL);
}

TEST(CSubgraphLists, ChildrenByDepthAndEffectsByKeyThenStart)
{
    TestNode parent, far, nearer, alsoFar;
    far.centerZ = 0.9f;
    nearer.centerZ = 0.1f;
    alsoFar.centerZ = 0.9f;
    parent.AddChild(&nearer);
    parent.AddChild(&far);
    parent.AddChild(&alsoFar);
    ASSERT_EQ(parent.GetChildren().size(), 3u);
    // Children sort by centerZ from large to small, so far at 0.9 comes before nearer at 0.1 even
    // though nearer was added first. The equal depths keep the order in which they were added.
    EXPECT_EQ(parent.GetChildren()[0], &far);
    EXPECT_EQ(parent.GetChildren()[1], &alsoFar);
    EXPECT_EQ(parent.GetChildren()[2], &nearer);

    auto late = std::make_unique<CFadeEffect>();
    late->SetTimes(3000, 0);
    auto early = std::make_unique<CFadeEffect>();
    early->SetTimes(1000, 0);
    CEffect *earlyPtr = early.get();
    parent.AddEffect(std::move(late));
    parent.AddEffect(std::make_unique<CZoomEffect>());
    parent.AddEffect(std::move(early));
    parent.AddEffect(std::make_unique<CSizeEffect>());
    const auto &effects = parent.GetEffects();
    ASSERT_EQ(effects.size(), 4u);
    // Effects sort by type first, size then zoom then fade, whatever the order they were added in.
    // The two fades then sort by start, 1000 before 3000.
    EXPECT_EQ(effects[0]->GetTypeCode(), EFFECT_TYPE_SIZE);
    EXPECT_EQ(effects[1]->GetTypeCode(), EFFECT_TYPE_ZOOM);
    EXPECT_EQ(effects[2].get(), earlyPtr);
    EXPECT_EQ(effects[3]->GetRawStart(), 3000);
    // The mask ORs together the type of each effect held.
    EXPECT_EQ(parent.GetEffectMask(), EFFECT_TYPE_SIZE | EFFECT_TYPE_ZOOM | EFFECT_TYPE_FADE);
    // AddEffect makes the node the owner of the effect.
    EXPECT_EQ(effects[0]->GetOwner(), &parent);

    // A copy takes the effects (cloned) but no children.
    TestNode copy(parent);
    EXPECT_EQ(copy.GetEffects().size(), 4u);
    EXPECT_TRUE(copy.GetChildren().empty());
    // The cloned effects point back to the copy, not to the original node.
    EXPECT_EQ(copy.GetEffects()[0]->GetOwner(), &copy);
}

TEST(CSubgraphAttributes, RenderElementAttributesAndTheWarningForOthers)
{
    MessageBoxRecorder boxes;
    XmlElement element(L"Render");
    element.AddAttributeByName(L"startTime", L"2");
    element.AddAttributeByName(L"duration", L"3.5");
    element.AddAttributeByName(L"centerX", L"25");
    element.AddAttributeByName(L"depth", L"10");
    element.AddAttributeByName(L"addSetting", L"loop,render-3d");
    element.AddAttributeByName(L"removeSetting", L"optimize");
    element.AddAttributeByName(L"addFilter", L"grayscale,smooth-edge");
    element.AddAttributeByName(L"justify", L"vt-photo,hz-left");
    element.AddAttributeByName(L"timeMeasurement", L"frames");
    element.AddAttributeByName(L"fontName", L"Arial");
    TestNode node;
    // The count is of accepted attributes: nine of the ten, with fontName refused.
    EXPECT_EQ(node.XmlRead(nullptr, &element), 9);
    EXPECT_EQ(node.GetStart(TIME_RAW, 1), 2000);
    // The duration of 3.5 s is added to the start of 2 s, giving an end of 5500 raw ms.
    EXPECT_EQ(node.GetEnd(TIME_RAW, 1), 5500);
    // centerX and depth are read as percentages: 25 becomes 0.25 and 10 becomes 0.1.
    EXPECT_FLOAT_EQ(node.centerX, 0.25f);
    EXPECT_FLOAT_EQ(node.depth, 0.1f);
    EXPECT_EQ(node.GetSettings(), SETTING_LOOP | SETTING_RENDER_3D);
    EXPECT_EQ(node.GetFilters(), FILTER_GRAYSCALE | FILTER_SMOOTH_EDGE);
    EXPECT_EQ(node.GetJustify(), JUSTIFY_VT_PHOTO | JUSTIFY_HZ_LEFT);
    // timeMeasurement "frames" is stored as 2.
    EXPECT_EQ(node.GetTimeMeasurement(), 2);
    EXPECT_TRUE(node.IsRender3D());
    EXPECT_TRUE(node.HasGrayscale());
    // The unknown attribute raises exactly one message box, which quotes it as "name = value".
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"XML ATTRIBUTE ERROR"), std::wstring::npos);
    EXPECT_NE(shown[0].text.find(L"\"fontName = Arial\""), std::wstring::npos);
}

// Times a damaged or hostile style may carry: each is refused with the attribute error, and the
// node keeps the times it had, so no later sum of times overflows.
TEST(CSubgraphAttributes, TimesBeyondADayAreRefusedWithAReport)
{
    // Each value lies beyond a day by its size, by its sign or by overflowing a float. 86401 is
    // one second more than the 86400 allowed.
    struct Case
    {
        const wchar_t *name, *value;
    } cases[] = {{L"duration", L"4294967296"}, {L"startTime", L"4294967296"},
                 {L"duration", L"1e400"},      {L"endTime", L"-4294967296"},
                 {L"overlapTime", L"1e38"},    {L"startTime", L"-1e400"},
                 {L"duration", L"86401"}};
    // Each case gets its own recorder and node. The valid start of 2 and duration of 3 come before
    // the bad attribute, so what they set must survive it.
    for (const Case &c : cases) {
        MessageBoxRecorder boxes;
        XmlElement element(L"Render");
        element.AddAttributeByName(L"startTime", L"2");
        element.AddAttributeByName(L"duration", L"3");
        element.AddAttributeByName(c.name, c.value);
        TestNode node;
        // Only the two valid attributes count. The refused value leaves the start at 2000 and the
        // end at 5000.
        EXPECT_EQ(node.XmlRead(nullptr, &element), 2) << c.value;
        EXPECT_EQ(node.GetStart(TIME_RAW, 1), 2000) << c.name << " " << c.value;
        EXPECT_EQ(node.GetEnd(TIME_RAW, 1), 5000) << c.name << " " << c.value;
        auto shown = boxes.boxes();
        ASSERT_EQ(shown.size(), 1u) << c.value;
        EXPECT_NE(shown[0].text.find(std::wstring(L"\"") + c.name + L" = " + c.value + L"\""),
                  std::wstring::npos)
            << shown[0].text;
    }
    // A day is still a time; a long movie's times read as ever.
    XmlElement element(L"Render");
    // Exactly 86400 seconds is accepted, so the limit of a day is inclusive.
    element.AddAttributeByName(L"startTime", L"86400");
    element.AddAttributeByName(L"duration", L"7200.5");
    TestNode node;
    EXPECT_EQ(node.XmlRead(nullptr, &element), 2);
    // The end is the start plus the duration in milliseconds: 86400000 + 7200500.
    EXPECT_EQ(node.GetEnd(TIME_RAW, 1), 86400000 + 7200500);
}

TEST(CSubgraphAttributes, EffectTimesBeyondADayAreRefusedWithAReport)
{
    MessageBoxRecorder boxes;
    XmlElement element(L"FadeEffect");
    element.AddAttributeByName(L"startTime", L"1");
    element.AddAttributeByName(L"duration", L"4294967296");
    CFadeEffect fade;
    // Only startTime counts. The refused duration leaves the end at 0, while the start of 1 second
    // reads as 1000 ms.
    EXPECT_EQ(fade.XmlRead(nullptr, &element), 1);
    EXPECT_EQ(fade.GetStart(), 1000);
    EXPECT_EQ(fade.GetEnd(), 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_NE(boxes.boxes()[0].text.find(L"duration = 4294967296"), std::wstring::npos);
}

// Corners 0 and 3 are opposite each other. Corner 1 shares x with corner 3, and corner 2 shares y
// with corner 3.
struct VertexCase
{
    const char *name;
    uint32_t justify;
    int sourceWidth, sourceHeight;
    float x0, x1, yTop, yBottom; // corners 0 and 3
    float u0, u1, vTop, vBottom;
};

class BuildVerticesTest : public ::testing::TestWithParam<VertexCase>
{
};

// Positions are in -1..1 with y increasing upwards, so the top edge is at 1. Every corner has the
// diffuse colour opaque white.
TEST_P(BuildVerticesTest, QuadIn2DOnA720By480Target)
{
    const VertexCase &c = GetParam();
    TestNode node;
    node.SetJustify(c.justify);
    node.SetSourceSize(c.sourceWidth, c.sourceHeight);
    GfxVertex v[4];
    ASSERT_EQ(node.BuildVertices(v, 4, 0, 720, 480), S_OK);
    const float e = 1e-3f;
    EXPECT_NEAR(v[0].x, c.x0, e);
    EXPECT_NEAR(v[3].x, c.x1, e);
    EXPECT_NEAR(v[0].y, c.yTop, e);
    EXPECT_NEAR(v[3].y, c.yBottom, e);
    EXPECT_NEAR(v[0].u, c.u0, e);
    EXPECT_NEAR(v[3].u, c.u1, e);
    EXPECT_NEAR(v[0].v, c.vTop, e);
    EXPECT_NEAR(v[3].v, c.vBottom, e);
    EXPECT_NEAR(v[1].x, c.x1, e);
    EXPECT_NEAR(v[2].y, c.yBottom, e);
    for (const GfxVertex &corner : v)
        EXPECT_EQ(corner.diffuse, 0xffffffffu);
}

// Traced on 3:2: a 4:1 source fills the width and uses 1.5/4 = 0.375 of the height either side of
// the middle. A 1:1 source uses 1/1.5 = 0.6667 of the width. A 300 by 400 portrait that fills the
// target shows (300/1.5)/400 = 0.5 of its v range, centred at 0.25..0.75. A 2:1 landscape shows
// 1.5/2 = 0.75 of its u range, 0.125..0.875.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildVerticesTest,
    ::testing::Values(
        VertexCase{"unknownSource", 0, 0, 0, -1, 1, 1, -1, 0, 1, 0, 1},
        // A source size of 0 never divides: the whole texture shows.
        VertexCase{"naturalWithoutSource", JUSTIFY_NATURAL, 0, 0, -1, 1, 1, -1, 0, 1, 0, 1},
        VertexCase{"naturalHalfSource", JUSTIFY_NATURAL, 720, 0, -1, 1, 1, -1, 0, 1, 0, 1},
        // 4:1 in 3:2: letterboxed, full width, 0.75 of the height.
        VertexCase{"letterbox", JUSTIFY_NATURAL, 1920, 480, -1, 1, 0.375f, -0.375f, 0, 1, 0, 1},
        // 1:1 in 3:2: pillarboxed.
        VertexCase{"pillarbox", JUSTIFY_NATURAL, 480, 480, -0.6667f, 0.6667f, 1, -1, 0, 1, 0, 1},
        // A portrait photo filling the target is cropped in v, centred...
        VertexCase{"cropCentre", 0, 300, 400, -1, 1, 1, -1, 0, 1, 0.25f, 0.75f},
        // ... or keeping its upper third with "vt-photo".
        VertexCase{"vtPhoto", JUSTIFY_VT_PHOTO, 300, 400, -1, 1, 1, -1, 0, 1, 0.0833f, 0.5833f},
        // A landscape photo is cropped in u; "vt-photo" keeps v from 0.
        VertexCase{"vtPhotoLandscape", JUSTIFY_VT_PHOTO, 400, 200, -1, 1, 1, -1, 0.125f, 0.875f, 0,
                   1},
        VertexCase{"full", JUSTIFY_FULL, 300, 400, -1, 1, 1, -1, 0, 1, 0, 1},
        VertexCase{"leftTop", JUSTIFY_HZ_LEFT | JUSTIFY_VT_TOP, 300, 400, 0, 2, 0, -2, 0, 1, 0,
                   0.5f},
        VertexCase{"rightBottom", JUSTIFY_HZ_RIGHT | JUSTIFY_VT_BOTTOM, 400, 200, -2, 0, 2, 0,
                   0.25f, 1, 0, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CSubgraphGeometry, DepthNaturalIn3DAndTransforms)
{
    TestNode node;
    node.SetSettings(SETTING_RENDER_3D);
    node.depth = 0.4f;
    node.SetJustify(JUSTIFY_NATURAL | JUSTIFY_DT_FRONT);
    node.SetSourceSize(200, 100);
    GfxVertex v[4];
    node.BuildVertices(v, 4, 0, 720, 480);
    // In 3-D the 2:1 natural source spans x ±0.5 and y ±0.25.
    EXPECT_FLOAT_EQ(v[0].x, -0.5f);
    EXPECT_FLOAT_EQ(v[0].y, 0.25f);
    // With JUSTIFY_DT_FRONT and a depth of 0.4, corner 0 lies at z 0 and corner 1 at z 0.4.
    EXPECT_FLOAT_EQ(v[0].z, 0.0f);
    EXPECT_FLOAT_EQ(v[1].z, 0.4f);

    GfxMatrix t[3];
    node.centerX = 0.25f;
    // In 3-D the first matrix carries centerX in its translation row unchanged. The third matrix
    // carries the perspective term.
    node.SetTransforms(t, 3, 0, 720, 480);
    EXPECT_FLOAT_EQ(t[0].m[3][0], 0.25f);
    EXPECT_FLOAT_EQ(t[2].m[2][3], 1.0f); // perspective
    // Seen on a 720 by 480 target, a point as far right of the node's centre as it is above it
    // lies 480/720 as far from the middle across as up.
    const GfxVector3 seen = TransformCoord({0.3f, 0.3f, 0}, t[0] * t[1] * t[2]);
    // The three matrices are applied as the product t[0] * t[1] * t[2].
    const GfxVector3 middle = TransformCoord({0, 0, 0}, t[0] * t[1] * t[2]);
    EXPECT_GT(seen.y - middle.y, 0.1f);
    EXPECT_NEAR(seen.x - middle.x, (seen.y - middle.y) * 480.0f / 720.0f, 1e-5);
    node.SetSettings(0);
    node.SetTransforms(t, 3, 0, 720, 480);
    // In 2-D centerX is mapped into -1..1: 0.25 * 2 - 1 = -0.5. The middle matrix is left as the
    // identity.
    EXPECT_FLOAT_EQ(t[0].m[3][0], -0.5f); // 2-D: 0.25 of the width from the left
    EXPECT_TRUE(t[1] == GfxMatrix::Identity());
}

TEST(CSubgraphGeometry, SmoothEdgeMovesThePictureInAndFadesTheRing)
{
    TestNode node;
    GfxVertex quad[4];
    node.BuildVertices(quad, 4, 0, 400, 200);
    quad[3].diffuse = 0x80ffffff;
    GfxVertex edge[12];
    node.BuildSmoothEdge(edge, quad, 400, 200);
    // On a 400 by 200 target both insets come to 2 pixels: 0.01 of the width span of 2 is 400 *
    // 0.01 / 2, and 0.02 of the height span is 200 * 0.02 / 2. The u inset of 0.005 is half the x
    // inset, because u runs over 0..1.
    EXPECT_FLOAT_EQ(edge[0].x, -1 + 0.01f);
    EXPECT_FLOAT_EQ(edge[0].y, 1 - 0.02f);
    EXPECT_FLOAT_EQ(edge[3].x, 1 - 0.01f);
    EXPECT_FLOAT_EQ(edge[0].u, 0.005f);
    EXPECT_FLOAT_EQ(edge[3].v, 1 - 0.01f);
    // These ring vertices get the fixed faint alpha 0x10 regardless of each picture corner's
    // alpha, including corner 3 set to 0x80.
    for (int i : {4, 6, 8, 10, 11})
        EXPECT_EQ(edge[i].diffuse, 0x10ffffffu) << i;
    EXPECT_FLOAT_EQ(edge[4].x, 1.0f);
    EXPECT_FLOAT_EQ(edge[8].y, 1.0f);
    // The inner ring vertices coincide with the inset picture corners, so the fade joins the
    // picture without a gap.
    EXPECT_FLOAT_EQ(edge[5].x, edge[1].x);
    EXPECT_FLOAT_EQ(edge[9].y, edge[2].y);

    // A plain node needs no smooth edge; adding a size effect makes it need one.
    EXPECT_FALSE(node.NeedsSmoothEdge());
    node.AddEffect(std::make_unique<CSizeEffect>());
    EXPECT_TRUE(node.NeedsSmoothEdge());
}

std::unique_ptr<Image> Picture(PixelFormat format, int w, int h)
{
    auto image = Image::Create(w, h, format);
    return image;
}

TEST(CSubgraphTextures, BitmapUploadsReplicateTheLastRowAndColumn)
{
    auto image = Picture(PixelFormat::Bgra32, 2, 2);
    image->setPixel(0, 0, 0xff000000);
    image->setPixel(1, 0, 0xffc80000);
    image->setPixel(0, 1, 0x80000000);
    image->setPixel(1, 1, 0x8000c800);
    // A 2 by 2 picture in a 4 by 4 texture gets a full chain of levels, 4, 2 and 1, hence three.
    auto texture = CSubgraph::AllocateFrom32bppARGB(nullptr, *image, 4, 4);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->LevelCount(), 3);
    GfxLockedRect rect = texture->LockRect(0, true);
    EXPECT_EQ(rect.Row(0)[0], 0xff000000u);
    // The texel between the two source pixels is interpolated: red 0xc8 (200) halves to 0x64
    // (100).
    EXPECT_EQ(rect.Row(0)[1], 0xff640000u); // halfway between the first two
    EXPECT_EQ(rect.Row(0)[3], 0xffc80000u); // the last column replicated
    EXPECT_EQ(rect.Row(3)[3], 0x8000c800u);
    rect.Unlock();

    auto rgb = Picture(PixelFormat::Bgr24, 2, 1);
    rgb->setPixel(0, 0, 0x00102030);
    auto opaque = CSubgraph::AllocateFrom24bppRGB(nullptr, *rgb, 2, 1);
    // The 24-bit source has no alpha, so the texel becomes opaque with alpha 0xff.
    EXPECT_EQ(opaque->LockRect(0, true).Row(0)[0], 0xff102030u);

    auto indexed = Picture(PixelFormat::Indexed8, 1, 1);
    indexed->setPalette({0x11223344});
    auto fromPalette = CSubgraph::AllocateFrom8bppIndexed(nullptr, *indexed, 1, 1);
    // An indexed pixel takes its palette entry as it stands, alpha included.
    EXPECT_EQ(fromPalette->LockRect(0, true).Row(0)[0], 0x11223344u);
}

TEST(CSubgraphTextures, SoftenGrayscaleAndColourKey)
{
    auto texture = GfxTexture::Create(3, 3, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    {
        GfxLockedRect rect = texture->LockRect();
        for (int y = 0; y < 3; ++y)
            std::fill(rect.Row(y), rect.Row(y) + 3, 0x80406080u);
    }
    // A uniform texture comes out unchanged, because every average of equal texels equals that
    // texel.
    CSubgraph::SoftenTexture(texture.get());
    {
        GfxLockedRect rect = texture->LockRect(0, true);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(rect.Row(y)[x], 0x80406080u);
    }
    {
        GfxLockedRect rect = texture->LockRect();
        rect.Row(0)[0] = 0xff0000ffu; // one blue texel
    }
    CSubgraph::SoftenTexture(texture.get());
    {
        // (2 x 255 + 128 + 128 + 128) / 5 = 178 in blue; red (2 x 0 + 3 x 64) / 5 = 38.
        GfxLockedRect rect = texture->LockRect(0, true);
        EXPECT_EQ(rect.Row(0)[0] & 0xff, 178u);
        EXPECT_EQ((rect.Row(0)[0] >> 16) & 0xff, 38u);
        // Alpha is averaged with the same weights: (2 * 255 + 3 * 128) / 5 = 178.
        EXPECT_EQ(rect.Row(0)[0] >> 24, (2u * 255 + 3 * 128) / 5);
    }
    CSubgraph::GrayscaleTexture(texture.get());
    {
        GfxLockedRect rect = texture->LockRect(0, true);
        uint32_t p = rect.Row(2)[2];
        // After GrayscaleTexture, blue, green and red are equal.
        EXPECT_EQ(p & 0xff, (p >> 8) & 0xff);
        EXPECT_EQ(p & 0xff, (p >> 16) & 0xff);
    }
    {
        GfxLockedRect rect = texture->LockRect();
        rect.Row(1)[1] = 0xff000000u;
        rect.Row(1)[2] = 0xff010000u;
    }
    // Minimum and maximum black: pure black only.
    CSubgraph::ApplyColorKey(texture.get(), 0, 0);
    GfxLockedRect rect = texture->LockRect(0, true);
    // Pure black matches the key and becomes all zero. A red of 1 is already outside the range
    // 0..0, so that texel is kept.
    EXPECT_EQ(rect.Row(1)[1], 0u);
    EXPECT_EQ(rect.Row(1)[2], 0xff010000u);
}

TEST(CSubgraphRegistry, ClassesRegisterTheirElementNames)
{
    // RegisterNames maps the base element name "Subgraph" to SUBGRAPH_TYPE_BASE.
    CSubgraph::RegisterNames();
    CSubgraph::RegisterClass(SUBGRAPH_TYPE_SCENE, L"SceneSubgraph",
                             [] { return std::unique_ptr<CSubgraph>(new TestNode); });
    EXPECT_EQ(GetElementTypeId(L"Subgraph"), int(SUBGRAPH_TYPE_BASE));
    EXPECT_EQ(GetElementTypeId(L"SceneSubgraph"), int(SUBGRAPH_TYPE_SCENE));
    auto classes = CSubgraph::GetRegisteredClasses();
    // The list holds one entry, the scene class registered just above, and its factory yields a
    // node.
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_TRUE(classes[0].create());
    // ClassTerminate empties the registry, so each later test starts without registered classes.
    CSubgraph::ClassTerminate();
    EXPECT_TRUE(CSubgraph::GetRegisteredClasses().empty());
    // TestNode answers E_NOTIMPL when asked to apply the permanent effect "EdgeEffect".
    EXPECT_EQ(TestNode().ApplyPermanentEffect(nullptr, L"EdgeEffect"), E_NOTIMPL);
}

} // namespace
