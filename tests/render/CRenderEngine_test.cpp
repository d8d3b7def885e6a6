// The render engine on the machine's EGL device (llvmpipe without a GPU): its clock arithmetic
// driven tick by tick, seeks, the device-lost path, chapters, off-screen rendering and one real
// playback to the end, observed through a message recorder rather than timed.
#include "TestNode.h"

#include "framework/app/Messages.h"
#include "render/CFadeEffect.h"
#include "render/CRenderEngine.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zenolo;
using zenolo::test::TestNode;

namespace {

struct Message
{
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class MessageRecorder
{
public:
    void Attach(CRenderEngine &engine)
    {
        engine.SetNotifyWindow(7);
        engine.SetMessageSink([this](WindowHandle window, UINT msg, WPARAM w, LPARAM l) {
            EXPECT_EQ(window, 7u);
            std::scoped_lock lock(m_lock);
            m_messages.push_back({msg, w, l});
            m_changed.notify_all();
        });
    }
    std::vector<Message> Take(UINT msg)
    {
        std::scoped_lock lock(m_lock);
        std::vector<Message> found, rest;
        for (const Message &m : m_messages)
            (m.msg == msg ? found : rest).push_back(m);
        m_messages = rest;
        return found;
    }
    // Waits for a message (a generous limit only guards against a hang).
    bool WaitFor(UINT msg, LPARAM lParam = -1)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, test::kGiveUp, [&] {
            for (const Message &m : m_messages)
                if (m.msg == msg && (lParam < 0 || m.lParam == lParam))
                    return true;
            return false;
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
};

std::shared_ptr<GfxTexture> Solid(uint32_t argb)
{
    auto texture = GfxTexture::Create(4, 4, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    GfxLockedRect rect = texture->LockRect();
    for (int y = 0; y < 4; ++y)
        std::fill(rect.Row(y), rect.Row(y) + 4, argb);
    return texture;
}

class CRenderEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(engine.Initialize(0, 64, 48, RATE_NTSC, RENDER_MODE_PREVIEW, false), S_OK);
        recorder.Attach(engine);
    }
    void TearDown() override
    {
        GfxDevice::SetPresentFailHook(nullptr);
        engine.SetFrameCallback(nullptr);
        engine.Stop();
        for (CSubgraph *node : engine.GetRenderList())
            engine.RemoveSubgraph(node);
    }

    // Nodes live until after TearDown has taken them out of the engine.
    TestNode &Node(int start, int end)
    {
        nodes.push_back(std::make_unique<TestNode>(start, end));
        return *nodes.back();
    }

    // Everything the engine's threads call (the present hook, the frame callback, the message
    // sink) and the nodes it holds are declared before it, so they outlive it: a clock that ends
    // on its own still reports while the engine's destructor waits for it. And the test's body
    // has no locals they reach, since a failed check may end the body while they run.
    std::atomic<bool> presentFails{false};
    std::atomic<int> presented{0};
    MessageRecorder recorder;
    std::vector<std::unique_ptr<TestNode>> nodes;
    CRenderEngine engine;
};

TEST_F(CRenderEngineTest, InitializeMakesTheEngineReady)
{
    EXPECT_EQ(engine.GetState(), RENDER_STATE_INITIALIZED | RENDER_STATE_READY);
    EXPECT_EQ(engine.GetViewportWidth(), 65);
    EXPECT_EQ(engine.GetViewportHeight(), 49);
    EXPECT_EQ(engine.ClockPeriod(), 33);
    CRenderEngine other;
    EXPECT_FALSE(SUCCEEDED(other.Initialize(0, 64, 48, 0, 1, false)));
    EXPECT_FALSE(SUCCEEDED(other.Initialize(0, 64, 48, -2500, 1, false)));
    EXPECT_TRUE(other.IsState(RENDER_STATE_NOT_READY));
    EXPECT_EQ(other.RenderFrame(), S_OK); // nothing rendered without a device
}

TEST_F(CRenderEngineTest, ProgressEveryRateOver100FramesAndAtTheEnd)
{
    TestNode &node = Node(0, 0);
    engine.SetTimeline(0, 10000);
    engine.AddSubgraph(&node);
    ASSERT_EQ(engine.PrepareToRender(), S_OK);
    engine.SetState(RENDER_STATE_PLAYING);
    for (int frame = 0; frame <= 60; ++frame) {
        engine.SetCurrentFrame(frame);
        ASSERT_EQ(engine.RenderFrame(), S_OK);
    }
    auto progress = recorder.Take(WM_RENDER_PROGRESS);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].lParam, 0);
    EXPECT_EQ(progress[1].lParam, 29 * 100000 / 2997);
    EXPECT_EQ(progress[2].lParam, 58 * 100000 / 2997);
    EXPECT_EQ(progress[2].wParam, 0u);
    EXPECT_EQ(node.renderTimes.size(), 61u);

    // The end frame always reports, capped at the end, and sets the stop flag.
    engine.SetCurrentFrame(400);
    engine.RenderFrame();
    progress = recorder.Take(WM_RENDER_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].lParam, 10000);
    EXPECT_TRUE(engine.IsStopping());
}

TEST_F(CRenderEngineTest, BookPagesRenderTheEndTwiceAndRate100ReportsEveryFrame)
{
    TestNode &node = Node(0, 0);
    engine.SetTimeline(0, 1000);
    engine.SetPreviewMode(PREVIEW_MODE_BOOK);
    engine.AddSubgraph(&node);
    engine.PrepareToRender();
    engine.SetState(RENDER_STATE_PAUSED);
    engine.SetCurrentFrame(100);
    engine.RenderFrame(); // paused at the end: no report
    EXPECT_TRUE(recorder.Take(WM_RENDER_PROGRESS).empty());
    engine.SetState(RENDER_STATE_PLAYING);
    engine.RenderFrame(); // the end page once ...
    EXPECT_TRUE(recorder.Take(WM_RENDER_PROGRESS).empty());
    EXPECT_FALSE(engine.IsStopping());
    engine.RenderFrame(); // ... and again, now reported
    EXPECT_EQ(recorder.Take(WM_RENDER_PROGRESS).size(), 1u);
    EXPECT_TRUE(engine.IsStopping());
    EXPECT_EQ(node.renderTimes.size(), 3u);

    CRenderEngine slow;
    ASSERT_EQ(slow.Initialize(0, 16, 16, 100, RENDER_MODE_PREVIEW, false), S_OK);
    MessageRecorder slowRecorder;
    slowRecorder.Attach(slow);
    EXPECT_EQ(slow.ClockPeriod(), 1000);
    slow.SetTimeline(0, 10000);
    slow.SetState(RENDER_STATE_PLAYING);
    for (int frame = 0; frame < 4; ++frame) {
        slow.SetCurrentFrame(frame);
        slow.RenderFrame();
    }
    EXPECT_EQ(slowRecorder.Take(WM_RENDER_PROGRESS).size(), 4u);
}

TEST_F(CRenderEngineTest, PlayRateCarriesItsFraction)
{
    engine.SetTimeline(0, 10000);
    engine.SetState(RENDER_STATE_PLAYING);
    engine.SetPlayRate(1.5f);
    engine.SetCurrentFrame(0);
    double carry = 0;
    std::vector<int> steps;
    int previous = 0;
    for (int i = 0; i < 4; ++i) {
        engine.ClockTick(carry);
        steps.push_back(engine.GetCurrentFrame() - previous);
        previous = engine.GetCurrentFrame();
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 1, 2}));

    // With no presentation (end 0) the frame stands still.
    engine.SetTimeline(0, 0);
    engine.ClockTick(carry);
    EXPECT_EQ(engine.GetCurrentFrame(), previous);
    // Paused: rendered, not advanced.
    engine.SetTimeline(0, 10000);
    engine.SetState(RENDER_STATE_PAUSED);
    engine.ClockTick(carry);
    EXPECT_EQ(engine.GetCurrentFrame(), previous);
}

TEST_F(CRenderEngineTest, SeeksAreClampedToTheTimeline)
{
    CRenderEngine pal;
    ASSERT_EQ(pal.Initialize(0, 32, 32, RATE_PAL, RENDER_MODE_PREVIEW, false), S_OK);
    TestNode &node = Node(0, 0);
    pal.SetTimeline(1000, 5000);
    pal.AddSubgraph(&node);
    pal.PrepareToRender();
    node.SetState(RENDER_STATE_PLAYING);
    pal.Seek(0);
    EXPECT_EQ(pal.GetCurrentFrame(), 25);
    EXPECT_EQ(pal.GetCurrentTime(), 1000);
    pal.Seek(99999);
    EXPECT_EQ(pal.GetCurrentTime(), 5000);
    pal.Seek(2000);
    EXPECT_EQ(pal.GetCurrentFrame(), 50);
    EXPECT_EQ(pal.GetState(), RENDER_STATE_INITIALIZED | RENDER_STATE_READY); // restored
    pal.SeekToStart();
    EXPECT_EQ(pal.GetCurrentTime(), 1000);
    pal.SeekToEnd();
    EXPECT_EQ(pal.GetCurrentTime(), 5000);
    // A step renders the frame it stands on, then moves on by one.
    const size_t rendered = node.renderTimes.size();
    pal.StepFrame();
    EXPECT_EQ(pal.GetCurrentFrame(), 126);
    EXPECT_EQ(node.renderTimes.size(), rendered + 1);
    EXPECT_EQ(node.renderTimes.back(), 5000);
    EXPECT_EQ(pal.GetStart(RATE_PAL), 25);
    EXPECT_EQ(pal.GetEnd(RATE_NTSC), 149);
    pal.RemoveSubgraph(&node);
}

TEST_F(CRenderEngineTest, FailedPresentLosesTheDeviceAndPlayRecovers)
{
    TestNode &a = Node(0, 0), &b = Node(0, 0);
    engine.SetTimeline(0, 10000);
    engine.AddSubgraph(&a);
    engine.AddSubgraph(&b);
    engine.PrepareToRender();
    engine.SetState(RENDER_STATE_PLAYING);
    engine.SetCurrentFrame(10);
    engine.RenderFrame();
    EXPECT_TRUE(a.IsState(RENDER_STATE_PLAYING));

    // The clock's thread presents too: the switch outlives the test's body.
    presentFails = true;
    GfxDevice::SetPresentFailHook([this] { return presentFails.load(); });
    EXPECT_EQ(engine.RenderFrame(), GFXERR_DEVICELOST);
    EXPECT_EQ(engine.GetState(), 0);
    EXPECT_TRUE(engine.IsStopping());
    EXPECT_EQ(recorder.Take(WM_RENDER_DEVICE_LOST).size(), 2u);
    for (TestNode *node : {&a, &b}) {
        EXPECT_EQ(node->uninitReasons.back(), UNINIT_DETACH);
        EXPECT_EQ(node->GetEngine(), nullptr);
        EXPECT_TRUE(node->IsState(RENDER_STATE_NOT_READY));
    }
    // Nothing more is rendered while the state is 0.
    const size_t rendered = a.renderTimes.size();
    engine.RenderFrame();
    EXPECT_EQ(a.renderTimes.size(), rendered);
    // While the device cannot be reset, play does not start.
    EXPECT_EQ(engine.PlayAtRate(1.0f), 0);
    EXPECT_FALSE(engine.IsClockRunning());

    presentFails = false;
    EXPECT_EQ(engine.Play(), RENDER_STATE_PLAY_AT_RATE | RENDER_STATE_PLAYING);
    EXPECT_EQ(a.GetEngine(), &engine);
    EXPECT_EQ(b.GetDevice(), engine.GetDevice());
    EXPECT_TRUE(recorder.WaitFor(WM_RENDER_PROGRESS));
    engine.Stop();
    EXPECT_EQ(engine.GetState(), 0);
    EXPECT_FALSE(engine.IsClockRunning());
}

TEST_F(CRenderEngineTest, ClockPlaysToTheEndAndAPlayAfterTheEndStartsAgain)
{
    TestNode &node = Node(0, 0);
    node.texture = Solid(0xffff0000);
    engine.SetTimeline(0, 200);
    engine.AddSubgraph(&node);
    engine.SetFrameCallback([this](std::shared_ptr<const GfxFrame> frame) {
        if (frame && frame->width == 64)
            ++presented;
    });
    EXPECT_EQ(engine.Play(), 0x802);
    ASSERT_TRUE(recorder.WaitFor(WM_RENDER_PROGRESS, 200));
    EXPECT_GE(presented.load(), 1);
    auto frame = engine.GetPresentedFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Pixel(32, 24), 0xffff0000u);
    recorder.Take(WM_RENDER_PROGRESS);

    // Right after the end the old clock is ending on its own; playing again must not find it.
    EXPECT_EQ(engine.Play(), 0x802);
    ASSERT_TRUE(recorder.WaitFor(WM_RENDER_PROGRESS, 200));
    recorder.Take(WM_RENDER_PROGRESS);
    engine.Rewind();
    EXPECT_TRUE(engine.IsState(RENDER_STATE_READY));
    EXPECT_EQ(engine.GetCurrentFrame(), 0);
    EXPECT_EQ(engine.Play(), 0x802);
    ASSERT_TRUE(recorder.WaitFor(WM_RENDER_PROGRESS, 200));
    engine.Stop();
    EXPECT_FALSE(engine.IsClockRunning());
    // Pause and resume toggle the nodes with the engine.
    engine.SetState(RENDER_STATE_PLAYING);
    node.SetState(RENDER_STATE_PLAYING);
    engine.TogglePause();
    EXPECT_TRUE(engine.IsState(RENDER_STATE_PAUSED));
    EXPECT_TRUE(node.IsState(RENDER_STATE_PAUSED));
    engine.TogglePause();
    EXPECT_TRUE(node.IsState(RENDER_STATE_PLAYING));
}

TEST_F(CRenderEngineTest, TheClockClearsTheStopFlagWhenItEnds)
{
    TestNode &node = Node(0, 0);
    engine.SetTimeline(0, 100);
    engine.AddSubgraph(&node);
    EXPECT_EQ(engine.Play(), 0x802);
    ASSERT_TRUE(recorder.WaitFor(WM_RENDER_PROGRESS, 100));
    // The clock ends by itself after the end frame (the limit only guards against a hang).
    test::WaitUntil([&] { return !engine.IsClockRunning(); });
    ASSERT_FALSE(engine.IsClockRunning());
    EXPECT_FALSE(engine.IsStopping());
    // A step on the end frame reports the end again.
    recorder.Take(WM_RENDER_PROGRESS);
    engine.StepFrame();
    auto progress = recorder.Take(WM_RENDER_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].lParam, 100);
    EXPECT_TRUE(engine.IsStopping());
}

TEST_F(CRenderEngineTest, UninitializeTakesTheNodesOffTheDeviceThatGoes)
{
    TestNode &node = Node(0, 0);
    engine.SetTimeline(0, 1000);
    engine.AddSubgraph(&node);
    ASSERT_EQ(engine.PrepareToRender(), S_OK);
    ASSERT_EQ(node.GetDevice(), engine.GetDevice());
    engine.Uninitialize();
    EXPECT_EQ(node.GetDevice(), nullptr);
    EXPECT_EQ(node.GetEngine(), nullptr);
    EXPECT_EQ(node.uninitReasons.back(), UNINIT_DETACH);
    // A new device (another window) takes the nodes up again on the next play.
    ASSERT_EQ(engine.Initialize(0, 32, 32, RATE_NTSC, RENDER_MODE_PREVIEW, false), S_OK);
    ASSERT_EQ(engine.PrepareToRender(), S_OK);
    EXPECT_EQ(node.GetDevice(), engine.GetDevice());
    EXPECT_TRUE(node.IsState(RENDER_STATE_READY));
}

TEST_F(CRenderEngineTest, FadedNodeIsBlendedOverTheClearColour)
{
    TestNode &node = Node(0, 0);
    node.texture = Solid(0xffff0000);
    auto fade = std::make_unique<CFadeEffect>();
    fade->SetStartAlpha(50);
    fade->SetEndAlpha(50);
    node.AddEffect(std::move(fade));
    engine.SetTimeline(0, 1000);
    engine.AddSubgraph(&node);
    engine.PrepareToRender();
    engine.SetState(RENDER_STATE_PLAYING);
    engine.SetCurrentFrame(10);
    ASSERT_EQ(engine.RenderFrame(), S_OK);
    auto frame = engine.GetDevice()->LastPresentedFrame();
    ASSERT_TRUE(frame);
    const uint32_t p = frame->Pixel(32, 24);
    EXPECT_NEAR(int((p >> 16) & 0xff), 127, 2);
    EXPECT_EQ(p & 0xffff, 0u);
    EXPECT_NEAR(int(p >> 24), 191, 2); // alpha blends too: 0.5 x 0.5 + 1 x 0.5
    EXPECT_EQ(node.lastQuad[0].diffuse >> 24, 127u);
}

TEST_F(CRenderEngineTest, OffscreenRenderingIntoATarget)
{
    TestNode &node = Node(0, 0);
    node.texture = Solid(0xff00ff00);
    engine.SetTimeline(0, 1000);
    engine.AddSubgraph(&node);
    engine.PrepareToRender();
    engine.SetState(RENDER_STATE_PLAYING);
    std::shared_ptr<GfxSurface> target, copy;
    GfxDevice *device = engine.GetDevice();
    device->CreateRenderTarget(65, 49, GfxFormat::A8R8G8B8, &target);
    device->CreateOffscreenPlainSurface(65, 49, GfxFormat::X8R8G8B8, &copy);
    engine.SetCurrentFrame(3);
    ASSERT_EQ(engine.RenderSubgraphs(target, nullptr, 65, 49), S_OK);
    EXPECT_EQ(device->GetRenderTarget(), device->GetBackBuffer()); // restored
    ASSERT_EQ(device->GetRenderTargetData(target, copy), S_OK);
    EXPECT_EQ(copy->LockRect(true).Row(20)[30], 0xff00ff00u);
    auto progress = recorder.Take(WM_RENDER_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].lParam, 3 * 100000 / 2997);
}

TEST_F(CRenderEngineTest, ListsChaptersAndLoader)
{
    TestNode &far = Node(0, 0), &nearer = Node(0, 0), &same = Node(0, 0);
    far.centerZ = 0.9f;
    nearer.centerZ = 0.1f;
    same.centerZ = 0.9f;
    engine.AddSubgraph(&nearer);
    engine.AddSubgraph(&far);
    engine.AddSubgraph(&same);
    auto list = engine.GetRenderList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], &far);
    EXPECT_EQ(list[1], &same);
    EXPECT_EQ(list[2], &nearer);
    TestNode stranger;
    EXPECT_EQ(engine.RemoveSubgraph(&stranger), E_FAIL);

    // Chapters: ascending by absolute start, one per start.
    engine.SetTimeline(0, 10000);
    TestNode &c1 = Node(4000, 0), &c2 = Node(1000, 0), &c3 = Node(4000, 0);
    for (TestNode *c : {&c1, &c2, &c3})
        engine.AddChapter(c);
    int count = 0, before = 0;
    engine.SetCurrentFrame(engine.GetStart(RATE_NTSC) + 90); // about 3 s
    engine.GetChapterPosition(&count, &before);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(before, 1);
    engine.SeekToChapter(1);
    EXPECT_EQ(engine.GetCurrentFrame(), 4000 * 2997 / 100000);
    // No chapter before the first or after the last: the position stays.
    for (int outside : {2, 3, -1}) {
        engine.SeekToChapter(outside);
        EXPECT_EQ(engine.GetCurrentFrame(), 4000 * 2997 / 100000) << "chapter " << outside;
    }

    // The loader initialises the nodes and reports once.
    ASSERT_EQ(engine.StartLoader(), S_OK);
    engine.WaitForLoader();
    EXPECT_EQ(recorder.Take(WM_RENDER_LOADED).size(), 1u);
    EXPECT_TRUE(far.IsState(RENDER_STATE_READY));
    EXPECT_EQ(nearer.GetEngine(), &engine);

    // A chapter node adds itself when it is initialised.
    TestNode &chapter = Node(7000, 0);
    chapter.SetSettings(SETTING_CHAPTER);
    chapter.Initialize(&engine, engine.GetDevice());
    engine.GetChapterPosition(&count, nullptr);
    EXPECT_EQ(count, 3);
}

TEST(CRenderEngineState, SetStateKeepsTheOtherHalf)
{
    CRenderEngine engine;
    EXPECT_EQ(engine.GetState(), RENDER_STATE_NOT_READY);
    EXPECT_FALSE(engine.IsState(0)); // 0x10 in the low byte is not idle
    engine.SetState(0x300);
    EXPECT_EQ(engine.GetState(), 0x310);
    engine.SetState(RENDER_STATE_PAUSED);
    EXPECT_EQ(engine.GetState(), 0x301);
    EXPECT_TRUE(engine.IsState(0x200));
    engine.SetState(0);
    EXPECT_TRUE(engine.IsState(0));
}

} // namespace
