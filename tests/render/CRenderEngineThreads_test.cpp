// The render engine's threads against each other: nodes removed and the device freed while the
// loader initialises, several waiters on one loader, a node whose Initialize takes the engine
// lock, the hand-over of frames to a slow consumer, and a paused book capture. Every wait has a
// generous limit that only turns a deadlock into a failure instead of a hang.
#include "TestNode.h"

#include "render/CRenderEngine.h"
#include "platform/base/Thread.h"
#include "tests/support/ThreadPriorities.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace zenolo;
using namespace std::chrono_literals;
using zenolo::test::TestNode;

namespace {

constexpr auto kHang = test::kGiveUp; // only a deadlock takes this long

// What happened, in order, across threads.
class EventLog
{
public:
    void Add(const std::string &event)
    {
        std::scoped_lock lock(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    bool WaitFor(const std::string &event)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kHang, [&] { return IndexLocked(event) >= 0; });
    }
    // Position of the first such event, -1 when it did not happen.
    int Index(const std::string &event)
    {
        std::scoped_lock lock(m_lock);
        return IndexLocked(event);
    }

private:
    int IndexLocked(const std::string &event) const
    {
        for (size_t i = 0; i < m_events.size(); ++i)
            if (m_events[i] == event)
                return int(i);
        return -1;
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// A gate the test opens when it is ready.
class Gate
{
public:
    void Open()
    {
        std::scoped_lock lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool Pass()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kHang, [&] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// A node whose initialisation the test holds at a gate. After the gate it uses the device it was
// given and, when asked, takes the engine lock, as media nodes do while they load.
class GatedNode : public TestNode
{
public:
    GatedNode(std::string name, EventLog &log, Gate *gate = nullptr)
        : m_name(std::move(name))
        , m_log(log)
        , m_gate(gate)
    {}
    ~GatedNode() override { m_log.Add(m_name + " deleted"); }

    bool takeEngineLock = false;
    // Waits for the loader from inside its own initialisation, as a node whose loading ends in a
    // notify of the engine does.
    bool waitForLoader = false;
    std::atomic<int> initializations{0};

    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override
    {
        ++initializations;
        m_log.Add(m_name + " init begins");
        if (m_gate && !m_gate->Pass())
            m_log.Add(m_name + " gate timed out");
        if (takeEngineLock) {
            std::unique_lock lock(engine->Lock(), std::defer_lock);
            const auto limit = std::chrono::steady_clock::now() + kHang;
            while (!lock.try_lock()) {
                if (std::chrono::steady_clock::now() > limit) {
                    m_log.Add(m_name + " engine lock timed out");
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
        }
        if (waitForLoader)
            engine->WaitForLoader();
        // A device freed under the loader shows here (AddressSanitizer).
        std::shared_ptr<GfxTexture> texture;
        if (device)
            device->CreateTexture(8, 8, 1, GfxUsage::None, GfxFormat::A8R8G8B8, GfxPool::Managed,
                                  &texture);
        HRESULT hr = TestNode::Initialize(engine, device);
        m_log.Add(m_name + " init ends");
        return hr;
    }

private:
    std::string m_name;
    EventLog &m_log;
    Gate *m_gate;
};

// The engine, noting in the log when a caller begins to wait for its loader.
class WatchedEngine : public CRenderEngine
{
public:
    explicit WatchedEngine(EventLog &log)
        : m_log(log)
    {}
    void WaitForLoader() override
    {
        m_log.Add("a wait for the loader");
        CRenderEngine::WaitForLoader();
    }

private:
    EventLog &m_log;
};

class EngineThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<WatchedEngine>(log);
        ASSERT_EQ(engine->Initialize(0, 32, 24, RATE_NTSC, RENDER_MODE_PREVIEW, false), S_OK);
        engine->SetTimeline(0, 10000);
    }

    EventLog log; // outlives the engine
    std::unique_ptr<CRenderEngine> engine;
};

TEST_F(EngineThreads, NodesRemovedWhileTheLoaderRunsAreNeverTouchedAgain)
{
    Gate gate;
    auto held = std::make_unique<GatedNode>("held", log, &gate);
    auto waiting = std::make_unique<GatedNode>("waiting", log);
    auto other = std::make_unique<GatedNode>("other", log);
    held->centerZ = 0.9f; // drawn first, so the loader takes it first
    waiting->centerZ = 0.5f;
    other->centerZ = 0.1f;
    for (GatedNode *node : {held.get(), waiting.get(), other.get()})
        engine->AddSubgraph(node);
    ASSERT_EQ(engine->StartLoader(), S_OK);
    ASSERT_TRUE(log.WaitFor("held init begins"));

    // A node the loader has not reached leaves at once and is deleted by its owner.
    ASSERT_EQ(engine->RemoveSubgraph(waiting.get()), S_OK);
    waiting.reset();

    // The node the loader holds leaves only after the loader is done with it.
    auto removal = std::async(std::launch::async, [&] {
        HRESULT hr = engine->RemoveSubgraph(held.get());
        log.Add("held removed");
        held.reset();
        return hr;
    });
    EXPECT_EQ(removal.wait_for(50ms), std::future_status::timeout);
    gate.Open();
    ASSERT_EQ(removal.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(removal.get(), S_OK);
    engine->WaitForLoader();

    EXPECT_LT(log.Index("held init ends"), log.Index("held removed"));
    EXPECT_EQ(log.Index("waiting init begins"), -1);
    EXPECT_GE(log.Index("other init ends"), 0);
    EXPECT_EQ(log.Index("held gate timed out"), -1);
    EXPECT_EQ(engine->GetRenderList(), std::vector<CSubgraph *>{other.get()});
    engine->RemoveSubgraph(other.get());
}

TEST_F(EngineThreads, UninitializeWaitsForTheLoaderBeforeTheDeviceGoes)
{
    Gate gate;
    GatedNode node("node", log, &gate);
    engine->AddSubgraph(&node);
    engine->StartLoader();
    ASSERT_TRUE(log.WaitFor("node init begins"));
    auto uninit = std::async(std::launch::async, [&] {
        engine->Uninitialize();
        log.Add("device freed");
    });
    // A second waiter meanwhile: it too returns only when the loader has ended.
    auto waiter = std::async(std::launch::async, [&] {
        engine->WaitForLoader();
        log.Add("second waiter back");
    });
    EXPECT_EQ(uninit.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(waiter.wait_for(1ms), std::future_status::timeout);
    gate.Open();
    ASSERT_EQ(uninit.wait_for(kHang), std::future_status::ready);
    ASSERT_EQ(waiter.wait_for(kHang), std::future_status::ready);
    EXPECT_LT(log.Index("node init ends"), log.Index("device freed"));
    EXPECT_LT(log.Index("node init ends"), log.Index("second waiter back"));
    EXPECT_EQ(engine->GetDevice(), nullptr);
    EXPECT_EQ(node.GetDevice(), nullptr); // taken off the device that went
    engine->RemoveSubgraph(&node);
}

TEST_F(EngineThreads, PlayWaitsForALoaderWhoseNodeTakesTheEngineLock)
{
    Gate gate;
    GatedNode node("node", log, &gate);
    node.takeEngineLock = true;
    engine->AddSubgraph(&node);
    engine->StartLoader();
    ASSERT_TRUE(log.WaitFor("node init begins"));
    std::thread opener([&] {
        // The node goes on only once Play waits for the loader, as it does on any machine.
        log.WaitFor("a wait for the loader");
        gate.Open();
    });
    EXPECT_EQ(engine->Play(), RENDER_STATE_PLAY_AT_RATE | RENDER_STATE_PLAYING);
    opener.join();
    EXPECT_EQ(log.Index("node engine lock timed out"), -1);
    EXPECT_GE(log.Index("node init ends"), 0);
    EXPECT_EQ(node.initializations.load(), 1); // Play found it ready
    engine->Stop();
    engine->RemoveSubgraph(&node);
}

// A wait for the loader on the loader's own thread returns at once: the loader cannot wait for
// itself, and its node goes on to be ready.
TEST_F(EngineThreads, TheLoaderNeverWaitsForItself)
{
    GatedNode node("node", log);
    node.waitForLoader = true;
    engine->AddSubgraph(&node);
    engine->StartLoader();
    ASSERT_TRUE(log.WaitFor("node init ends")) << "the loader waits for itself";
    engine->WaitForLoader();
    EXPECT_FALSE(engine->IsLoaderRunning());
    EXPECT_EQ(node.initializations.load(), 1);
    engine->RemoveSubgraph(&node);
}

TEST_F(EngineThreads, TheClockSkipsTheNodeTheLoaderHolds)
{
    Gate gate;
    GatedNode loading("loading", log, &gate);
    TestNode ready(0, 0);
    ready.Initialize(engine.get(), engine->GetDevice());
    engine->AddSubgraph(&ready);
    engine->AddSubgraph(&loading);
    engine->StartLoader();
    ASSERT_TRUE(log.WaitFor("loading init begins"));
    engine->SetState(RENDER_STATE_PLAYING);
    engine->SetCurrentFrame(5);
    EXPECT_EQ(engine->RenderFrame(), S_OK);
    EXPECT_EQ(ready.renderCount.load(), 1);
    EXPECT_EQ(loading.renderCount.load(), 0);
    gate.Open();
    engine->WaitForLoader();
    engine->RenderFrame();
    EXPECT_EQ(loading.renderCount.load(), 1);
    engine->RemoveSubgraph(&loading);
    engine->RemoveSubgraph(&ready);
}

TEST_F(EngineThreads, AConsumerWaitingForTheUiThreadNeverBlocksPauseOrSeek)
{
    TestNode node(0, 0);
    engine->AddSubgraph(&node);
    std::promise<void> uiDone;
    std::shared_future<void> uiDoneFuture = uiDone.get_future().share();
    std::atomic<int> frames{0};
    std::atomic<bool> timedOut{false};
    engine->SetFrameCallback([&](std::shared_ptr<const GfxFrame> frame) {
        // The first frame waits until the "UI thread" (this test's thread) has paused and
        // sought, as a consumer that sends to its window would.
        if (frames++ == 0 && uiDoneFuture.wait_for(kHang) != std::future_status::ready)
            timedOut = true;
    });
    ASSERT_EQ(engine->Play(), RENDER_STATE_PLAY_AT_RATE | RENDER_STATE_PLAYING);
    const auto limit = std::chrono::steady_clock::now() + kHang;
    while (frames.load() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(frames.load(), 1);
    engine->TogglePause();
    engine->Seek(2000);
    engine->TogglePause();
    uiDone.set_value();
    engine->Stop();
    EXPECT_FALSE(timedOut.load());
    engine->SetFrameCallback(nullptr);
    engine->RemoveSubgraph(&node);
}

TEST_F(EngineThreads, FramesInFlightAreBoundedAndLateOnesCounted)
{
    TestNode node(0, 0);
    engine->AddSubgraph(&node);
    engine->PrepareToRender();
    engine->SetState(RENDER_STATE_PLAYING);
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::shared_ptr<const GfxFrame>> held;
    engine->SetFrameCallback([&](std::shared_ptr<const GfxFrame> frame) {
        std::scoped_lock guard(lock);
        held.push_back(std::move(frame));
        arrived.notify_all();
    });
    auto waitHeld = [&](size_t count) {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, kHang, [&] { return held.size() == count; });
    };
    EXPECT_EQ(engine->GetMaxFramesInFlight(), 2);
    engine->RenderFrame();
    ASSERT_TRUE(waitHeld(1));
    engine->RenderFrame();
    ASSERT_TRUE(waitHeld(2));
    EXPECT_EQ(engine->GetFramesInFlight(), 2);
    engine->RenderFrame(); // waits: the consumer holds two
    engine->RenderFrame(); // overtakes it: the third is dropped
    EXPECT_EQ(engine->GetDroppedFrames(), 1u);
    EXPECT_EQ(engine->GetDeliveredFrames(), 2u);
    auto latest = engine->GetPresentedFrame();
    {
        std::scoped_lock guard(lock);
        held.erase(held.begin()); // painted and let go
    }
    ASSERT_TRUE(waitHeld(2));
    EXPECT_EQ(engine->GetDeliveredFrames(), 3u);
    {
        std::scoped_lock guard(lock);
        EXPECT_EQ(held.back().get(), latest.get()); // the newest frame, not the dropped one
        EXPECT_EQ(held.back()->width, 32);
    }
    // Frames may outlive the engine.
    engine->SetFrameCallback(nullptr);
    engine->RemoveSubgraph(&node);
    engine.reset();
    std::scoped_lock guard(lock);
    held.clear();
}

TEST_F(EngineThreads, APausedBookCaptureWaits)
{
    CRenderEngine book;
    ASSERT_EQ(book.Initialize(0, 16, 16, 100, RENDER_MODE_PREVIEW, false), S_OK);
    book.SetPreviewMode(PREVIEW_MODE_BOOK);
    book.SetTimeline(0, 1000000);
    TestNode node(0, 0);
    book.AddSubgraph(&node);
    book.Play();
    book.TogglePause();
    ASSERT_TRUE(book.IsState(RENDER_STATE_PAUSED));
    const int atPause = node.renderCount.load();
    std::this_thread::sleep_for(300ms);
    // One clock period is 1000 ms: a paused engine renders at most the tick it was in.
    EXPECT_LE(node.renderCount.load() - atPause, 2);
    book.Stop();
    book.RemoveSubgraph(&node);
}

TEST_F(EngineThreads, PlayingWhileNodesComeAndGo)
{
    // Churn for the thread checkers: the clock plays, the loader loads, this thread adds,
    // removes, seeks and pauses.
    std::atomic<int> frames{0};
    engine->SetFrameCallback([&](std::shared_ptr<const GfxFrame>) { ++frames; });
    std::vector<std::unique_ptr<TestNode>> nodes;
    for (int i = 0; i < 6; ++i) {
        nodes.push_back(std::make_unique<TestNode>(i * 100, 0));
        nodes.back()->centerZ = 0.1f * float(i);
        engine->AddSubgraph(nodes.back().get());
    }
    engine->Play();
    for (int round = 0; round < 20; ++round) {
        auto extra = std::make_unique<TestNode>(0, 0);
        engine->AddSubgraph(extra.get());
        engine->StartLoader();
        engine->Seek(round * 300);
        if (round % 3 == 0)
            engine->TogglePause();
        engine->RemoveSubgraph(extra.get());
        extra.reset();
        engine->RemoveSubgraph(nodes[size_t(round % 6)].get());
        engine->AddSubgraph(nodes[size_t(round % 6)].get());
        std::this_thread::sleep_for(2ms);
    }
    engine->WaitForLoader();
    // The churn is over in a few clock periods, paused for half of them: however few frames fell
    // due in it, a playing engine goes on delivering them.
    if (engine->IsState(RENDER_STATE_PAUSED))
        engine->TogglePause();
    EXPECT_TRUE(test::WaitUntil(
        [&] { return frames.load() + int(engine->GetDroppedFrames()) > 0; }));
    engine->Stop();
    engine->SetFrameCallback(nullptr);
    for (auto &node : nodes)
        engine->RemoveSubgraph(node.get());
    EXPECT_GT(frames.load() + int(engine->GetDroppedFrames()), 0);
}

} // namespace

// The priorities of the clock and of the driver's threads, as a frame sees them.
struct PriorityNode : TestNode
{
    int renderMs = 0; // each frame takes that long
    std::atomic<int> clockNice{99};
    std::mutex lock;
    int frames = 0;
    ThreadPriority firstClock, clock, started;
    std::vector<ThreadPriority> firstDriver, driver;
    HRESULT Render(int t, int w, int h) override
    {
        clockNice.store(ThreadNice(CurrentThreadId()));
        std::vector<ThreadPriority> driverNow;
        for (int id : GfxDevice::DriverThreads())
            driverNow.push_back(GetThreadPriority(id));
        {
            std::scoped_lock guard(lock);
            clock = GetThreadPriority(CurrentThreadId());
            driver = driverNow;
            if (frames++ == 0) {
                firstClock = clock;
                firstDriver = driver;
                std::thread([&] { started = GetThreadPriority(CurrentThreadId()); }).join();
            }
        }
        if (renderMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(renderMs));
        return TestNode::Render(t, w, h);
    }
};

// The clock draws a frame every period whatever else the machine runs: it works above the
// ordinary threads where the system allows it (in the real-time class where that is allowed),
// and so do a software driver's rasterizer threads, which draw its frames, while it plays. A
// thread the clock starts (the picture maker, a decoder's) begins as an ordinary one. The thread
// that hands the frames to the window is raised too, but never real-time: the window's callback
// runs on it.
TEST_F(EngineThreads, TheClockAndTheDriversRasterizersRunAtTheDeadlinePriority)
{
    ThreadPriority ordinary;
    std::thread([&] { ordinary = GetThreadPriority(CurrentThreadId()); }).join();
    std::mutex handOverLock;
    std::optional<ThreadPriority> handOver;
    engine->SetFrameCallback([&](std::shared_ptr<const GfxFrame>) {
        std::scoped_lock guard(handOverLock);
        handOver = GetThreadPriority(CurrentThreadId());
    });
    PriorityNode node;
    engine->AddSubgraph(&node);
    engine->Play();
    EXPECT_TRUE(test::WaitUntil([&] {
        std::scoped_lock guard(handOverLock);
        return node.clockNice.load() != 99 && handOver.has_value();
    }));
    engine->Stop();
    engine->SetFrameCallback(nullptr);
    engine->RemoveSubgraph(&node);
    ThreadPriority raised = RaisedPriority();
    raised.resetOnFork = true;
    EXPECT_EQ(handOver.value_or(ThreadPriority{99, 99, false}), raised);
    EXPECT_EQ(node.clockNice.load(), DeadlineNice());
    {
        std::scoped_lock guard(node.lock);
        EXPECT_EQ(node.firstClock.realTime, DeadlinePriority().realTime);
        EXPECT_EQ(node.firstClock, DeadlinePriority());
        EXPECT_EQ(node.started, ordinary) << "a thread the clock started inherited its priority";
        for (const ThreadPriority &driver : node.firstDriver) {
            EXPECT_EQ(driver.realTime, DeadlinePriority().realTime);
            EXPECT_EQ(driver.nice, DeadlineNice());
        }
    }

    // Every rasterizer is one of the driver's threads; with no clock playing they are raised
    // among the ordinary threads, as made.
    const std::vector<int> driver = GfxDevice::DriverThreads();
    int rasterizers = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with("llvmpipe"))
            continue;
        ++rasterizers;
        const int id = std::stoi(task.path().filename().string());
        EXPECT_NE(std::find(driver.begin(), driver.end(), id), driver.end()) << name;
        EXPECT_EQ(ThreadNice(id), DeadlineNice()) << name;
        EXPECT_EQ(GetThreadPriority(id), RaisedPriority()) << name;
    }
    if (rasterizers == 0)
        std::fprintf(stderr, "no software rasterizer threads: a GPU driver draws the frames\n");
}

// Each kind of play: a real-time one runs the clock and the driver's threads at the deadline's
// priority; book pages captured as fast as they render have no period and never run in the
// real-time class; a play whose frames cannot keep the period leaves it after a second. Once
// the clock stops the driver's threads are back at the raised priority.
TEST_F(EngineThreads, EachKindOfPlayRunsTheClockAndTheDriverAtItsOwnPriority)
{
    ThreadPriority raised = RaisedPriority();
    raised.resetOnFork = true; // the clock's own: what it starts begins as an ordinary thread
    struct Case
    {
        const char *what;
        int previewMode;
        int renderMs;
        bool periodic;   // the first frame runs at the deadline's priority
        bool leaves;     // and the clock goes on at the raised priority
    };
    const Case cases[] = {
        {"a play in real time", 0, 0, true, false},
        {"book pages captured as fast as they render", PREVIEW_MODE_BOOK, 0, false, false},
        {"a play whose frames take longer than the period", 0, 60, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        engine->SetPreviewMode(c.previewMode);
        engine->SetCurrentFrame(0);
        PriorityNode node;
        node.renderMs = c.renderMs;
        engine->AddSubgraph(&node);
        engine->Play();
        // A real-time play is looked at after a few frames; one that leaves, once it has.
        EXPECT_TRUE(test::WaitUntil([&] {
            std::scoped_lock guard(node.lock);
            return c.leaves ? node.clock == raised : node.frames >= 3;
        }));
        std::vector<ThreadPriority> driverWhilePlaying;
        ThreadPriority clock, firstClock;
        std::vector<ThreadPriority> firstDriver;
        {
            std::scoped_lock guard(node.lock);
            clock = node.clock;
            firstClock = node.firstClock;
            firstDriver = node.firstDriver;
            driverWhilePlaying = node.driver;
        }
        engine->Stop();
        engine->RemoveSubgraph(&node);
        EXPECT_EQ(firstClock, c.periodic ? DeadlinePriority() : raised);
        EXPECT_EQ(clock, c.periodic && !c.leaves ? DeadlinePriority() : raised);
        for (const ThreadPriority &driver : firstDriver)
            EXPECT_EQ(driver.realTime, c.periodic ? DeadlinePriority().realTime : 0);
        for (const ThreadPriority &driver : driverWhilePlaying)
            EXPECT_EQ(driver.realTime, c.periodic && !c.leaves ? DeadlinePriority().realTime : 0);
        for (int id : GfxDevice::DriverThreads())
            EXPECT_EQ(GetThreadPriority(id), RaisedPriority()) << "after the play";
    }
}

// The moments at which the clock draws its frames.
struct TimedNode : TestNode
{
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> drawn;
    HRESULT Render(int t, int w, int h) override
    {
        {
            std::scoped_lock guard(lock);
            drawn.push_back(std::chrono::steady_clock::now());
        }
        return TestNode::Render(t, w, h);
    }
    size_t Count()
    {
        std::scoped_lock guard(lock);
        return drawn.size();
    }
};

// Frames fall due at whole periods of the exact frame rate (29.97 frames a second is 33.37 ms,
// not 33), so the movie keeps time with its song. A busy machine only makes frames late, never
// early: the k-th frame drawn is never drawn before k - 1 exact periods after Play (one spare
// for a first wait that Play itself may end). A clock that rounds the period to whole
// milliseconds draws its 300th frame about 0.1 s too early.
TEST_F(EngineThreads, FramesFallDueAtWholePeriodsOfTheExactFrameRate)
{
    ASSERT_EQ(engine->GetRate(), RATE_NTSC);
    engine->SetTimeline(0, 1000000);
    const auto period = std::chrono::duration<double, std::milli>(100000.0 / RATE_NTSC);
    constexpr size_t kFrames = 300;
    TimedNode node;
    engine->AddSubgraph(&node);
    const auto played = std::chrono::steady_clock::now();
    engine->Play();
    EXPECT_TRUE(test::WaitUntil([&] { return node.Count() >= kFrames; }));
    engine->Stop();
    engine->RemoveSubgraph(&node);
    std::scoped_lock guard(node.lock);
    ASSERT_GE(node.drawn.size(), kFrames);
    for (size_t k = 1; k < kFrames; ++k) {
        const std::chrono::duration<double, std::milli> after = node.drawn[k] - played;
        ASSERT_GE(after.count(), double(k - 1) * period.count())
            << "frame " << k << " drawn " << after.count() << " ms after Play";
    }
}

// A frame that costs a fixed time on the clock the engine reads: the clock's hours pass only as
// its frames say, so the test does not depend on how fast this machine draws.
// Its clock moves by its cost at each frame. A node that keeps the period lets the clock's waits
// between frames pass as they really do (on a clock that only frames moved, a wait would never
// end where it was meant to: each would be longer than the last by what the frame left of the
// period); a late one has no waits, and its clock is its frames' alone, so the second is measured
// in frames' time whatever the machine's load adds.
struct CostlyNode : TestNode
{
    CostlyNode(std::chrono::milliseconds cost, bool realWaits)
        : cost(cost)
        , realWaits(realWaits)
    {}
    std::chrono::steady_clock::time_point Now() const
    {
        const auto frames = std::chrono::steady_clock::time_point(
            std::chrono::milliseconds(elapsedMs.load()));
        return realWaits ? frames + (std::chrono::steady_clock::now() - started) : frames;
    }
    HRESULT Render(int t, int w, int h) override
    {
        elapsedMs += cost.count();
        ++frames;
        return TestNode::Render(t, w, h);
    }
    std::chrono::milliseconds cost;
    bool realWaits;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::atomic<long long> elapsedMs{1'000'000};
    std::atomic<int> frames{0};
};

// A play whose frames cannot keep the period leaves the real-time class one second after it fell
// behind, whatever its frames take (never after a number of frames: thirty late frames of 100 ms
// are three seconds), by the clock's own record of when it fell behind and when it left. A play
// that keeps its period stays.
TEST_F(EngineThreads, RealTimeEndsOneSecondAfterTheClockFellBehind)
{
    if (!DeadlineIsRealTime())
        GTEST_SKIP() << "the system runs no thread in the real-time class here";
    using namespace std::chrono_literals;
    engine->SetTimeline(0, 1'000'000);
    struct Case
    {
        std::chrono::milliseconds cost;
        bool leaves;
    } cases[] = {
        {100ms, true}, {40ms, true}, {250ms, true}, {1500ms, true}, {10ms, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cost.count() << " ms a frame");
        // Each play on an engine of its own.
        engine = std::make_unique<WatchedEngine>(log);
        ASSERT_EQ(engine->Initialize(0, 32, 24, RATE_NTSC, RENDER_MODE_PREVIEW, false), S_OK);
        engine->SetTimeline(0, 1'000'000);
        CostlyNode node(c.cost, !c.leaves);
        engine->SetClockSource([&node] { return node.Now(); });
        engine->SetCurrentFrame(0);
        engine->AddSubgraph(&node);
        engine->Play();
        if (c.leaves) {
            EXPECT_TRUE(test::WaitUntil([&] { return engine->GetRealTimeRecord().left; }));
        } else {
            // Five seconds of frames.
            EXPECT_TRUE(test::WaitUntil([&] { return node.frames.load() >= 150; }));
        }
        engine->Stop();
        engine->RemoveSubgraph(&node);
        engine->SetClockSource(nullptr);
        const CRenderEngine::RealTimeRecord record = engine->GetRealTimeRecord();
        EXPECT_EQ(record.left, c.leaves);
        if (!c.leaves)
            continue;
        const auto behind = record.leftAt - record.overrunSince;
        EXPECT_GE(behind, 1s);
        // Looked at after every frame: within one frame's time of the second.
        EXPECT_LE(behind, 1s + c.cost);
        if (c.cost == 100ms)
            EXPECT_LE(behind, 1100ms);
    }
}
