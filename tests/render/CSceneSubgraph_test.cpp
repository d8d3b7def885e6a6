// The scene node: its time base, loops (also nested and degenerate ones), the start of its
// children, the pause it inherits from the engine, the placeholder of a navigator's scene.
#include "RenderFixture.h"
#include "TestNode.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlElement.h"
#include "render/CImageSubgraph.h"
#include "render/CSceneSubgraph.h"
#include "render/RenderCache.h"
#include "render/RenderClasses.h"

#include <gtest/gtest.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

void Read(CSubgraph &node, std::initializer_list<std::pair<const wchar_t *, const wchar_t *>> list)
{
    XmlElement element(node.GetElementName());
    for (const auto &[name, value] : list)
        element.AddAttributeByName(name, value);
    node.XmlRead(nullptr, &element);
}

TEST(CSceneSubgraphLoop, LoopTimeFoldsIntoTheWindow)
{
    struct Case
    {
        int t, start, end, expected;
    } cases[] = {
        {12500, 0, 10000, 2500}, {20000, 0, 10000, 10000}, {10001, 0, 10000, 1},
        {9000, 0, 10000, 9000},  {7500, 1000, 3000, 1500}, {500, 0, 0, 500}, // no window
        {500, 300, 200, 500},                                                  // end before start
    };
    for (const Case &c : cases)
        EXPECT_EQ(CSceneSubgraph::LoopTime(c.t, c.start, c.end), c.expected)
            << c.t << " in " << c.start << ".." << c.end;
}

TEST(CSceneSubgraphTimes, ChildrenSeeTheScenesTimeBase)
{
    CSceneSubgraph scene;
    Read(scene, {{L"startTime", L"5"}, {L"endTime", L"20"}, {L"inTime", L"3"}, {L"outTime", L"9"}});
    EXPECT_EQ(scene.GetInTime(), 3000);
    EXPECT_EQ(scene.GetOutTime(), 9000);
    EXPECT_FLOAT_EQ(scene.centerZ, 0.0f);
    TestNode child(0, 0);
    scene.AddChild(&child);
    scene.Initialize(nullptr, nullptr);
    EXPECT_EQ(scene.GetState() & 0xff, RENDER_STATE_READY);
    scene.Render(5000, 64, 48); // not yet active: the window opens after the start
    EXPECT_TRUE(child.renderTimes.empty());
    scene.Render(6000, 64, 48);
    ASSERT_EQ(child.renderTimes.size(), 1u);
    EXPECT_EQ(child.renderTimes[0], 4000); // 5000 shows 3000
    EXPECT_EQ(scene.GetState() & 0xff, RENDER_STATE_PLAYING);
    EXPECT_EQ(child.GetState() & 0xff, RENDER_STATE_PLAYING);

    // Seeks and steps reach the children in the scene's time base.
    child.seekResult = 0x4;
    EXPECT_EQ(scene.Seek(7000), 0x4);
    EXPECT_EQ(scene.Seek(4000), 0); // before the start
    EXPECT_EQ(child.seekTimes, std::vector<int>{5000}); // 7000 - start 5000 + in 3000
    EXPECT_EQ(scene.Step(8000, 2), 0x4);
    EXPECT_EQ(scene.Step(4999, 1), 0); // before the start
    ASSERT_EQ(child.stepCalls.size(), 1u);
    EXPECT_EQ(child.stepCalls[0], std::make_pair(6000, 2));

    // Leaving the window stops the scene and its children; the engine-less scene stays put.
    scene.Render(25000, 64, 48);
    EXPECT_EQ(scene.GetState() & 0xff, 0);
    EXPECT_EQ(child.GetState() & 0xff, 0);

    auto copy = scene.Clone();
    auto *clone = dynamic_cast<CSceneSubgraph *>(copy.get());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetInTime(), 3000);
    EXPECT_EQ(clone->GetOutTime(), 9000);
    EXPECT_TRUE(clone->GetChildren().empty());
    scene.Uninitialize(UNINIT_DETACH);
}

TEST(CSceneSubgraphTimes, LoopingSceneRepeatsAndANestedLoopStartsAgain)
{
    CSceneSubgraph outer, inner;
    Read(outer, {{L"startTime", L"0"}, {L"endTime", L"10"}, {L"addSetting", L"loop"}});
    Read(inner, {{L"startTime", L"0"}, {L"endTime", L"4"}, {L"addSetting", L"loop"}});
    TestNode leaf(0, 0);
    outer.AddChild(&inner);
    inner.AddChild(&leaf);
    outer.Initialize(nullptr, nullptr);

    outer.Render(12500, 64, 48);
    ASSERT_EQ(leaf.renderTimes.size(), 1u);
    EXPECT_EQ(leaf.renderTimes.back(), 2500);
    outer.Render(17000, 64, 48); // outer 7000 -> inner 3000
    EXPECT_EQ(leaf.renderTimes.back(), 3000);
    outer.Render(20000, 64, 48); // the outer end itself: inner 10000 -> 2000
    EXPECT_EQ(leaf.renderTimes.back(), 2000);

    // A loop flag on a scene without a window is ignored rather than dividing by zero.
    CSceneSubgraph empty;
    Read(empty, {{L"startTime", L"2"}, {L"endTime", L"2"}, {L"addSetting", L"loop"}});
    empty.Initialize(nullptr, nullptr);
    EXPECT_EQ(empty.Render(5000, 64, 48), S_OK);
    outer.Uninitialize(UNINIT_DETACH);
    empty.Uninitialize(UNINIT_DETACH);
}

TEST(CSceneSubgraphTimes, AChildThatEndsIsLetGo)
{
    CSceneSubgraph scene;
    Read(scene, {{L"startTime", L"0"}, {L"endTime", L"10"}});
    TestNode child(0, 2000);
    scene.AddChild(&child);
    scene.Initialize(nullptr, nullptr);
    scene.Render(1000, 64, 48);
    EXPECT_EQ(child.GetState() & 0xff, RENDER_STATE_PLAYING);
    scene.Render(3000, 64, 48); // past the child's end: stopped, then resources released
    ASSERT_FALSE(child.uninitReasons.empty());
    EXPECT_EQ(child.uninitReasons.back(), UNINIT_RESOURCES);
    EXPECT_EQ(child.GetState() & 0xff, RENDER_STATE_READY);
    scene.Uninitialize(UNINIT_DETACH);
}

class SceneEngineTest : public RenderTest
{
protected:
    void TearDown() override
    {
        RenderTest::TearDown();
        TheImageTextureCache().Clear();
    }
};

TEST_F(SceneEngineTest, ASceneRenderedWhileTheEngineIsPausedStartsPaused)
{
    StartEngine(32, 32);
    CSceneSubgraph &scene = Make<CSceneSubgraph>();
    TestNode &child = Make<TestNode>();
    scene.AddChild(&child);
    Add(scene);
    engine.SetState(RENDER_STATE_PAUSED);
    engine.SetCurrentFrame(30);
    // Render directly: the engine's own RenderFrame does the same with the engine lock.
    scene.Render(1000, engine.GetViewportWidth(), engine.GetViewportHeight());
    EXPECT_EQ(scene.GetState() & 0xff, RENDER_STATE_PAUSED);
}

TEST_F(SceneEngineTest, NavigatorPlaceholderIsMadeOnceAndNotCopied)
{
    // A media-server folder with the white picture.
    const auto folder = dir.path() / "QORMediaServer";
    WriteSolid(folder / "Images" / "White.jpg", 16, 16, 0xffffffff);
    SetMediaServerFolder(FromUtf8((folder / "Style").string()));
    StartEngine(64, 48);
    CSceneSubgraph &scene = Make<CSceneSubgraph>();
    scene.SetSettings(scene.GetSettings() | SETTING_PLACEHOLDER);
    Add(scene);
    auto frame = RenderAt(100);
    CImageSubgraph *placeholder = scene.GetPlaceholder();
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->GetTexture());
    // 20 percent white over black.
    EXPECT_NEAR(Red(frame->Pixel(32, 24)), 51, 3);
    RenderAt(200);
    EXPECT_EQ(scene.GetPlaceholder(), placeholder);
    auto copy = scene.Clone();
    EXPECT_FALSE(dynamic_cast<CSceneSubgraph &>(*copy).GetPlaceholder());
    scene.Uninitialize(UNINIT_RESOURCES);
    EXPECT_FALSE(scene.GetPlaceholder());
    SetMediaServerFolder(L"C:\\QORMediaServer");
}

} // namespace
