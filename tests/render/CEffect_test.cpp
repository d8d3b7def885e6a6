// Effect times, the effect registry and the numbers of the eight transform effects. No graphics
// context is needed.
#include "TestNode.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlElement.h"
#include "platform/ui/MessageBox.h"
#include "render/CCameraEffect.h"
#include "render/CFadeEffect.h"
#include "render/CMotionEffect.h"
#include "render/CRollEffect.h"
#include "render/CRotateEffect.h"
#include "platform/base/Text.h"
#include "render/CSizeEffect.h"
#include "render/CWipeEffect.h"
#include "render/CZoomEffect.h"
#include "render/RenderClasses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

using namespace zenolo;
using zenolo::test::TestNode;

namespace {

using Attributes = std::initializer_list<std::pair<const wchar_t *, const wchar_t *>>;

// Builds an element named after the effect and adds the attributes in list order before XmlRead.
// Several tests depend on that order, because which attribute is read first changes the result.
void Read(CEffect &effect, Attributes attributes)
{
    XmlElement element(effect.GetElementName());
    for (const auto &[name, value] : attributes)
        element.AddAttributeByName(name, value);
    effect.XmlRead(nullptr, &element);
}

// A centred full-target quad in 2-D.
void Quad(GfxVertex v[4], uint32_t diffuse = 0xffffffff)
{
    // BuildVertices fills the four corners for an 800x600 target with positions at ±1, for example
    // v[0].x = -1. The loop then overwrites diffuse so that fade tests start from a known alpha.
    TestNode node;
    node.BuildVertices(v, 4, 0, 800, 600);
    for (int i = 0; i < 4; ++i)
        v[i].diffuse = diffuse;
}

// One row of the time table. The attributes are read into a fade effect whose owner spans 0 to
// 10000 ms. Each row gives the expected start and end, plus (time, active) and (time, progress)
// pairs to check.
struct TimeCase
{
    const char *name;
    Attributes attributes;
    int expectedStart, expectedEnd;
    std::vector<std::pair<int, bool>> active;
    std::vector<std::pair<int, float>> progress;
};

TEST(CEffectTimes, EffectiveTimesActivityAndProgress)
{
    // Seconds become milliseconds. In startAndDuration, start 2 becomes 2000 and the end is 2000 +
    // 3000 = 5000. Progress at 3500 is (3500-2000)/3000 = 0.5. The effect is inactive at its start
    // time and active at its end time. With no times set, wholeSpan gives 5000/10000 = 0.5, and
    // progress stays 1 after the end. In lastSecond, -1 gives 10000-1000 = 9000.
    const TimeCase cases[] = {
        {"startAndDuration",
         {{L"startTime", L"2"}, {L"duration", L"3"}},
         2000,
         5000,
         {{2000, false}, {2001, true}, {5000, true}, {5001, false}},
         {{3500, 0.5f}}},
        // The duration read first ends at its own value; a later start does not move it.
        {"durationFirst", {{L"duration", L"3"}, {L"startTime", L"2"}}, 2000, 3000, {}, {}},
        // 0 and 0: the owner's whole span; after it the progress stays 1.
        {"wholeSpan", {}, 0, 10000, {{1, true}, {10000, true}}, {{5000, 0.5f}, {12000, 1.0f}}},
        // A negative start counts back from the owner's end.
        {"lastSecond", {{L"startTime", L"-1"}}, 9000, 10000, {{9000, false}, {9500, true}}, {}},
        {"instant",
         {{L"startTime", L"4"}, {L"endTime", L"4"}},
         4000,
         4000,
         {{4000, true}, {3999, false}, {4001, false}},
         {{4000, 1.0f}}},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestNode owner(0, 10000);
        auto effect = std::make_unique<CFadeEffect>();
        CEffect *e = effect.get();
        // The effect joins its owner before Read. The raw pointer e stays usable because the owner
        // now holds the effect.
        owner.AddEffect(std::move(effect));
        Read(*e, c.attributes);
        EXPECT_EQ(e->GetStart(), c.expectedStart);
        EXPECT_EQ(e->GetEnd(), c.expectedEnd);
        // In the instant case, start equals end at 4000, so 4000 itself is active even though one
        // millisecond either side is not.
        for (const auto &[t, active] : c.active)
            EXPECT_EQ(e->IsActive(t), active) << t;
        for (const auto &[t, p] : c.progress)
            EXPECT_FLOAT_EQ(e->GetProgress(t), p) << t;
    }
}

TEST(CEffectRegistry, CreateByNameWithoutRegardToCase)
{
    // Names must be registered before Create can find them. Matching ignores case, so "zoomeffect"
    // finds the zoom class.
    RegisterEffectClasses();
    auto zoom = CEffect::Create(L"zoomeffect", EFFECT_CREATE_MASK);
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->GetTypeCode(), EFFECT_TYPE_ZOOM);
    EXPECT_FLOAT_EQ(zoom->GetOrderKey(), -0.8f);
    // "Effect" itself cannot be created. A mask other than EFFECT_CREATE_MASK makes even a known
    // name fail.
    EXPECT_FALSE(CEffect::Create(L"Effect", EFFECT_CREATE_MASK));
    EXPECT_FALSE(CEffect::Create(L"NoSuchEffect", EFFECT_CREATE_MASK));
    EXPECT_FALSE(CEffect::Create(L"ZoomEffect", 0x40000000));
    // When the second argument is true, the base element name "Effect" and EFFECT_TYPE_BASE also
    // match. IsType succeeds when any bit of the given mask matches the type code.
    EXPECT_TRUE(zoom->IsElementName(L"ZOOMEFFECT", false));
    EXPECT_FALSE(zoom->IsElementName(L"Effect", false));
    EXPECT_TRUE(zoom->IsElementName(L"Effect", true));
    EXPECT_TRUE(zoom->IsType(EFFECT_TYPE_ZOOM | EFFECT_TYPE_FADE, false));
    EXPECT_FALSE(zoom->IsType(EFFECT_TYPE_BASE, false));
    EXPECT_TRUE(zoom->IsType(EFFECT_TYPE_BASE, true));
    const char *names[] = {"CameraEffect", "FadeEffect", "MotionEffect", "RollEffect",
                           "RotateEffect", "SizeEffect", "WipeEffect",   "ZoomEffect"};
    // Each of the eight names round-trips: Create returns an effect whose element name equals the
    // name, and Clone returns a copy.
    for (const char *name : names) {
        std::wstring wide(name, name + std::strlen(name));
        auto effect = CEffect::Create(wide, EFFECT_CREATE_MASK);
        ASSERT_TRUE(effect) << name;
        EXPECT_EQ(std::wstring(effect->GetElementName()), wide);
        EXPECT_TRUE(effect->Clone());
    }
    // ClassTerminate empties the registry completely, so a later test must register the classes
    // again.
    CEffect::ClassTerminate();
    EXPECT_EQ(CEffect::RegisteredClassCount(), 0u);
}

TEST(CEffectXml, UnknownAttributeWarnsAndTheOthersApply)
{
    MessageBoxRecorder boxes;
    CZoomEffect zoom;
    // color is not a zoom attribute. It produces one message box naming the class and the "name =
    // value" pair. startSize and endSize, read on either side of it, still apply, with percent
    // becoming a fraction (50 becomes 0.5).
    Read(zoom, {{L"startSize", L"50"}, {L"color", L"#ff0000"}, {L"endSize", L"200"}});
    EXPECT_FLOAT_EQ(zoom.sizeStart, 0.5f);
    EXPECT_FLOAT_EQ(zoom.sizeEnd, 2.0f);
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"(ZoomEffect class)"), std::wstring::npos);
    EXPECT_NE(shown[0].text.find(L"\"color = #ff0000\""), std::wstring::npos);
}

TEST(TransformEffects, SizeScalesAboutTheCentre)
{
    CSizeEffect size;
    // With only startSize, the size stays 0.5 at every time, so the corner at x = -1 moves to -0.5
    // toward the centre.
    Read(size, {{L"startSize", L"50"}});
    GfxVertex v[4];
    Quad(v);
    size.Apply(nullptr, nullptr, 0, v, 4, 500, 800, 600);
    EXPECT_FLOAT_EQ(v[0].x, -0.5f);
    EXPECT_FLOAT_EQ(v[3].y, -0.5f);
    // A second Read keeps the start of 0.5 and adds an end of 2.0 at 2000 ms. At 1000 ms the size
    // is 0.5 + (2.0-0.5)*0.5 = 1.25, so the corner at x = 1 lands at 1.25.
    Read(size, {{L"endSize", L"200"}, {L"endTime", L"2"}});
    Quad(v);
    size.Apply(nullptr, nullptr, 0, v, 4, 1000, 800, 600); // halfway: 1.25
    EXPECT_FLOAT_EQ(v[1].x, 1.25f);
}

TEST(TransformEffects, ZoomShowsAWindowKeptInsideTheTexture)
{
    CZoomEffect zoom;
    // At 100 percent the window is the whole texture (u from 0 to 1). At 200 percent it is half as
    // wide and centred, so u runs from 0.25 to 0.75.
    Read(zoom, {{L"startSize", L"100"}, {L"endSize", L"200"}, {L"endTime", L"1"}});
    GfxVertex v[4];
    Quad(v);
    zoom.Apply(nullptr, nullptr, 0, v, 4, 0, 800, 600);
    EXPECT_FLOAT_EQ(v[0].u, 0.0f);
    EXPECT_FLOAT_EQ(v[3].u, 1.0f);
    Quad(v);
    zoom.Apply(nullptr, nullptr, 0, v, 4, 1000, 800, 600);
    EXPECT_FLOAT_EQ(v[0].u, 0.25f);
    EXPECT_FLOAT_EQ(v[3].v, 0.75f);
    EXPECT_FLOAT_EQ(v[0].x, -1.0f); // positions stay

    CZoomEffect corner;
    // At 200 percent, a window centred at (0.9, 0.1) would cover u from 0.65 to 1.15 and v from
    // -0.15 to 0.35. It is pushed back inside, to u from 0.5 to 1.0 and v from 0 to 0.5.
    Read(corner, {{L"startX", L"90"}, {L"startY", L"10"}, {L"startSize", L"200"}});
    Quad(v);
    corner.Apply(nullptr, nullptr, 0, v, 4, 0, 800, 600);
    EXPECT_FLOAT_EQ(v[0].u, 0.5f);
    EXPECT_FLOAT_EQ(v[1].u, 1.0f);
    EXPECT_FLOAT_EQ(v[0].v, 0.0f);
    EXPECT_FLOAT_EQ(v[2].v, 0.5f);

    // Below 100 percent the window stops at the whole texture (no border beside the picture),
    // and a cropped window (a 4:3 picture in a square: u shows three quarters) grows alike in
    // both directions until one side reaches the texture's.
    CZoomEffect out;
    // At 80 percent the window would be 1/0.8 = 1.25 wide, so it is held to the whole texture, 0
    // to 1.
    Read(out, {{L"startSize", L"80"}});
    Quad(v);
    out.Apply(nullptr, nullptr, 0, v, 4, 0, 800, 600);
    EXPECT_FLOAT_EQ(v[0].u, 0.0f);
    EXPECT_FLOAT_EQ(v[1].u, 1.0f);
    EXPECT_FLOAT_EQ(v[2].v, 1.0f);
    Quad(v);
    // u now spans 0.125 to 0.875, three quarters of the texture. v already spans the whole
    // texture, so neither direction grows: the widths stay 0.75 and 1.0.
    for (GfxVertex &corner : v)
        corner.u = 0.125f + corner.u * 0.75f;
    out.Apply(nullptr, nullptr, 0, v, 4, 0, 800, 600);
    EXPECT_FLOAT_EQ(v[1].u - v[0].u, 0.75f);
    EXPECT_FLOAT_EQ(v[2].v - v[0].v, 1.0f);
}

TEST(TransformEffects, CornerEffectsLeaveOtherGeometryAlone)
{
    CZoomEffect zoom;
    Read(zoom, {{L"startSize", L"200"}});
    CRollEffect roll;
    Read(roll, {{L"startX", L"10"}});
    CWipeEffect wipe;
    Read(wipe, {{L"startWidth", L"0"}});
    // One vertex is not a corner quad. Zoom, roll and wipe all leave its position and texture
    // coordinates unchanged.
    GfxVertex one[1] = {{0.5f, 0.5f, 0, 0xffffffff, 0.3f, 0.4f, 0, 0}};
    for (CEffect *e : std::initializer_list<CEffect *>{&zoom, &roll, &wipe})
        e->Apply(nullptr, nullptr, 0, one, 1, 0, 800, 600);
    EXPECT_FLOAT_EQ(one[0].u, 0.3f);
    EXPECT_FLOAT_EQ(one[0].v, 0.4f);
    EXPECT_FLOAT_EQ(one[0].x, 0.5f);
}

TEST(TransformEffects, RollScrollsTheTexture)
{
    CRollEffect roll;
    // Roll adds the percentages to the texture coordinates. x: +0.1 takes u from 0 and 1 to 0.1
    // and 1.1. y: -0.2 takes v from 1 to 0.8.
    Read(roll, {{L"startX", L"10"}, {L"startY", L"-20"}});
    GfxVertex v[4];
    Quad(v);
    roll.Apply(nullptr, nullptr, 0, v, 4, 0, 800, 600);
    EXPECT_FLOAT_EQ(v[0].u, 0.1f);
    EXPECT_FLOAT_EQ(v[3].u, 1.1f);
    EXPECT_FLOAT_EQ(v[3].v, 0.8f);
}

TEST(TransformEffects, WipeRevealsAWindowInPlace)
{
    CWipeEffect wipe;
    Read(wipe, {{L"startWidth", L"0"}, {L"endWidth", L"50"}, {L"endTime", L"1"}});
    GfxVertex v[4];
    Quad(v);
    // At width 0 every corner's u and v collapse to 0.
    wipe.Apply(nullptr, nullptr, 0, v, 4, 0, 800, 600);
    for (const GfxVertex &corner : v) {
        EXPECT_EQ(corner.u, 0.0f);
        EXPECT_EQ(corner.v, 0.0f);
    }
    Quad(v);
    // At 1000 ms the width is 50 percent. The quad shrinks to x from -0.5 to 0.5, and u shows the
    // matching centre half, 0.25 to 0.75. y and v are untouched, so only the width is wiped.
    wipe.Apply(nullptr, nullptr, 0, v, 4, 1000, 800, 600);
    EXPECT_FLOAT_EQ(v[0].x, -0.5f);
    EXPECT_FLOAT_EQ(v[1].x, 0.5f);
    EXPECT_FLOAT_EQ(v[0].u, 0.25f);
    EXPECT_FLOAT_EQ(v[3].u, 0.75f);
    EXPECT_FLOAT_EQ(v[0].y, 1.0f);
    EXPECT_FLOAT_EQ(v[3].v, 1.0f);
}

TEST(TransformEffects, RotateKeepsSquaresSquareOnA4By3Target)
{
    CRotateEffect rotate;
    // The translation already in t[0] is kept: the rotated offset lands around (0.2, 0.1, 0.9)
    // rather than the origin.
    Read(rotate, {{L"endZ", L"90"}, {L"endTime", L"1"}});
    GfxMatrix t[3] = {GfxMatrix::Translation(0.2f, 0.1f, 0.9f), GfxMatrix::Identity(),
                      GfxMatrix::Identity()};
    rotate.Apply(nullptr, t, 3, nullptr, 0, 1000, 800, 600);
    // 100 pixels to the right (0.25 in x) turn into 100 pixels up (1/3 in y).
    GfxVector3 p = TransformCoord({0.25f, 0, 0}, t[0]);
    EXPECT_NEAR(p.x, 0.2f, 1e-5);
    EXPECT_NEAR(p.y, 0.1f + 1.0f / 3.0f, 1e-5);
    EXPECT_NEAR(p.z, 0.9f, 1e-5);

    // Turns about the upright and the level axis go as the left-handed view's do: a quarter
    // turn about y takes the right (+x) to the viewer (-z), one about x takes up (+y) away (+z).
    struct Turn
    {
        const wchar_t *axis;
        GfxVector3 from, to;
    };
    for (const Turn &turn : {Turn{L"endY", {0.25f, 0, 0}, {0, 0, -0.25f}},
                             Turn{L"endY", {0, 0, 0.25f}, {0.25f, 0, 0}},
                             Turn{L"endX", {0, 0.25f, 0}, {0, 0, 0.25f}},
                             Turn{L"endX", {0, 0, 0.25f}, {0, -0.25f, 0}}}) {
        SCOPED_TRACE(ToUtf8(turn.axis));
        CRotateEffect about;
        // Each turn uses a fresh effect applied to identity matrices, so only the quarter turn
        // moves the point.
        Read(about, {{turn.axis, L"90"}, {L"endTime", L"1"}});
        GfxMatrix w[3] = {GfxMatrix::Identity(), GfxMatrix::Identity(), GfxMatrix::Identity()};
        about.Apply(nullptr, w, 3, nullptr, 0, 1000, 800, 600);
        const GfxVector3 q = TransformCoord(turn.from, w[0]);
        EXPECT_NEAR(q.x, turn.to.x, 1e-5);
        EXPECT_NEAR(q.y, turn.to.y, 1e-5);
        EXPECT_NEAR(q.z, turn.to.z, 1e-5);
    }

    // The end pivot given first stays; a start given first becomes the end as well.
    CRotateEffect endFirst;
    Read(endFirst, {{L"endAxisX", L"30"}, {L"startAxisX", L"10"}});
    EXPECT_FLOAT_EQ(endFirst.pivotStart[0], 0.1f);
    EXPECT_FLOAT_EQ(endFirst.pivotEnd[0], 0.3f);
    CRotateEffect startFirst;
    Read(startFirst, {{L"startAxisY", L"10"}});
    EXPECT_FLOAT_EQ(startFirst.pivotEnd[1], 0.1f);
    // Percent pivots become fractions (10 becomes 0.1). Reading only a pivot leaves the end z
    // angle at zero.
    EXPECT_NEAR(startFirst.angleEnd[2], 0.0f, 1e-7);
}

TEST(TransformEffects, MotionMovesByTheTargetsSize)
{
    CMotionEffect motion;
    // This effect has no owner yet. In 2-D the end offsets are doubled and y is flipped: 50
    // percent x becomes 1.0, and 25 percent y becomes -0.5.
    Read(motion, {{L"endX", L"50"}, {L"endY", L"25"}, {L"endTime", L"1"}});
    GfxMatrix t[3] = {GfxMatrix::Identity(), GfxMatrix::Identity(), GfxMatrix::Identity()};
    motion.Apply(nullptr, t, 3, nullptr, 0, 1000, 800, 600);
    EXPECT_FLOAT_EQ(t[0].m[3][0], 1.0f);
    EXPECT_FLOAT_EQ(t[0].m[3][1], -0.5f);
    TestNode node;
    node.SetSettings(SETTING_RENDER_3D);
    // With the owner's SETTING_RENDER_3D flag, the same 50 percent becomes 0.5 in x, no longer
    // doubled.
    motion.SetOwner(&node);
    t[0] = GfxMatrix::Identity();
    motion.Apply(nullptr, t, 3, nullptr, 0, 1000, 800, 600);
    EXPECT_FLOAT_EQ(t[0].m[3][0], 0.5f);
}

TEST(TransformEffects, MatrixEffectsNeedMatrices)
{
    GfxVertex v[1] = {};
    CMotionEffect motion;
    Read(motion, {{L"startX", L"50"}});
    CRotateEffect rotate;
    Read(rotate, {{L"startZ", L"45"}});
    CCameraEffect camera;
    // An audio node has one vertex and no matrices: nothing happens and nothing breaks.
    for (CEffect *e : std::initializer_list<CEffect *>{&motion, &rotate, &camera})
        EXPECT_EQ(e->Apply(nullptr, nullptr, 0, v, 1, 0, 800, 600), nullptr);
}

TEST(TransformEffects, CameraKeyFramesAndDefaults)
{
    GfxVertex v[4];
    Quad(v);
    GfxMatrix t[3];
    CCameraEffect held;
    // A single key frame (time 0, eye 10, 20, 30 percent) holds at every time, including 5000 ms.
    Read(held, {{L"eyeValues", L"0,10,20,30"}});
    held.Apply(nullptr, t, 3, v, 4, 5000, 800, 600);
    // 2-D: x doubled, y times -2, z doubled.
    EXPECT_TRUE(t[1] == GfxMatrix::LookAtLH({0.2f, -0.4f, 0.6f}, {0, 0, 0}, {0, 1, 0}));
    // Without a field of view: 90 degrees, aspect 1.
    EXPECT_NEAR(t[2].m[0][0], 1.0f, 1e-6);
    EXPECT_NEAR(t[2].m[1][1], 1.0f, 1e-6);

    CCameraEffect moving;
    // Each key frame is four values: a time in seconds and then x, y, z in percent. The keys here
    // are (0: 0, 0, -50) and (2: 50, 0, -50). At 1000 ms, x is halfway: 25 percent, doubled to
    // 0.5. At 3000 ms, past the last key, x holds at 50 percent, giving 1.0. z is -50 percent,
    // doubled to -1.
    Read(moving, {{L"eyeValues", L"0,0,0,-50,2,50,0,-50"}});
    auto at = [&](int time) {
        moving.Apply(nullptr, t, 3, v, 4, time, 800, 600);
        return t[1];
    };
    EXPECT_TRUE(at(1000) == GfxMatrix::LookAtLH({0.5f, 0, -1}, {0, 0, 0}, {0, 1, 0}));
    EXPECT_TRUE(at(3000) == GfxMatrix::LookAtLH({1.0f, 0, -1}, {0, 0, 0}, {0, 1, 0}));
    EXPECT_TRUE(at(0) == GfxMatrix::LookAtLH({0, 0, -1}, {0, 0, 0}, {0, 1, 0}));

    // ValueAt interpolates on millisecond times: at 500 of 2000, y = 0 + 2*0.25 = 0.5.
    auto frame = CCameraEffect::ValueAt({{0, 0, 0, 0}, {2000, 1, 2, 3}}, 500);
    EXPECT_FLOAT_EQ(frame.y, 0.5f);
}

TEST(TransformEffects, FadeScalesTheCornersAlpha)
{
    CFadeEffect fade;
    // Alpha percentages map onto 0 to 255, so 100 becomes 255.
    Read(fade, {{L"startAlpha", L"0"}, {L"endAlpha", L"100"}, {L"endTime", L"2"}});
    EXPECT_EQ(fade.alphaStart, 0);
    EXPECT_EQ(fade.alphaEnd, 255);
    GfxVertex v[4];
    Quad(v, 0x80ff0000);
    // Fade multiplies the alpha already in the corner. A full 255 on alpha 0x80 = 128 gives 128.
    fade.Apply(nullptr, nullptr, 0, v, 4, 2000, 800, 600);
    EXPECT_EQ(v[0].diffuse, 0x80ff0000u); // ends at 128, not 255
    Quad(v, 0x80ff0000);
    // Halfway, the alpha is 255*0.5 truncated to 127, so 128 becomes 128*127/255.
    fade.Apply(nullptr, nullptr, 0, v, 4, 1000, 800, 600);
    EXPECT_EQ(v[3].diffuse >> 24, 128u * 127 / 255);

    CFadeEffect level;
    // startLevel 20 gives 20 percent of 255 = 51, and the end takes the start when none is read.
    // SetEndAlpha(50) truncates 127.5 to 127.
    Read(level, {{L"startLevel", L"20"}});
    EXPECT_EQ(level.alphaStart, 51);
    EXPECT_EQ(level.alphaEnd, 51);
    level.SetEndAlpha(50);
    EXPECT_EQ(level.alphaEnd, 127);
}

} // namespace
