#include "platform/base/Clock.h"
#include "platform/base/Event.h"
#include "platform/base/Thread.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace zenolo;

namespace {

constexpr unsigned kGiveUpMs =
    unsigned(std::chrono::duration_cast<std::chrono::milliseconds>(test::kGiveUp).count());

// Threads that each wait once on an event, with a bound or without (~0u), counting how their
// waits ended.
class Waiters
{
public:
    Waiters(Event &event, int count, unsigned timeoutMs)
        : m_event(event)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back(
                [this, timeoutMs] { ++(m_event.Wait(timeoutMs) ? m_woken : m_timedOut); });
    }
    ~Waiters()
    {
        // A waiter a fault left asleep is set free, so that the test fails instead of hanging.
        test::WaitUntil([&] {
            if (Ended() < int(m_threads.size()))
                m_event.Set();
            return Ended() == int(m_threads.size());
        });
        for (std::thread &thread : m_threads)
            thread.join();
    }
    // Every one of them asleep on the event, so that a Set from now on reaches them all; none
    // of them has come back from its wait.
    bool AllWaiting() const
    {
        return test::WaitUntil([&] { return m_event.Waiting() == m_threads.size(); });
    }
    // How many have come back, counted only once every one of them is either back or still
    // asleep on the event and the count holds over several looks, at least `atLeast` back. A
    // correct event holds its count for good, whatever the machine's speed; a waiter woken
    // without a set of its own comes back meanwhile and is counted.
    int EndedOnceSettled(int atLeast) const
    {
        constexpr int kLooks = 20;
        int looks = 0, last = -1;
        test::WaitUntil([&] {
            const int ended = Ended();
            const bool whole = ended >= atLeast &&
                               ended + int(m_event.Waiting()) == int(m_threads.size()) &&
                               ended == Ended();
            looks = whole && ended == last ? looks + 1 : whole ? 1 : 0;
            last = ended;
            return looks >= kLooks;
        });
        return Ended();
    }
    int Woken() const { return m_woken; }
    int TimedOut() const { return m_timedOut; }
    int Ended() const { return m_woken + m_timedOut; }

private:
    Event &m_event;
    std::atomic<int> m_woken{0};
    std::atomic<int> m_timedOut{0};
    std::vector<std::thread> m_threads;
};

// Each wait below either with no bound or with the minutes' bound: a waiter that must wake is
// set at once and wakes in a moment; only a broken event lets it reach the bound.
constexpr unsigned kWaits[] = {~0u, kGiveUpMs};

// What one thread sees of an event that stays set: every wait takes it, until it is reset.
void ExpectStaysSetUntilReset(Event &event)
{
    event.Set();
    EXPECT_TRUE(event.IsSet());
    // Asserted: a wait with no bound below must find the event still set.
    ASSERT_TRUE(event.Wait(0));
    ASSERT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait());
    ASSERT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(kGiveUpMs));
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
}

// What one thread sees of an event that one wait consumes: a look leaves it, a wait takes it,
// and two sets before a wait are still one.
void ExpectConsumedByOneWait(Event &event)
{
    event.Set();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set();
    ASSERT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(kGiveUpMs));
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    ASSERT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait());
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

} // namespace

TEST(Event, ManualResetStaysSetUntilReset)
{
    Event cancel(true);
    EXPECT_FALSE(cancel.IsSet());
    EXPECT_FALSE(cancel.Wait(0));
    ExpectStaysSetUntilReset(cancel);
    Event set(true, true);
    EXPECT_TRUE(set.Wait(0));
    EXPECT_TRUE(set.Wait(0));
    EXPECT_TRUE(set.IsSet());
}

TEST(Event, AutoResetIsConsumedByOneWait)
{
    Event done(false, true);
    EXPECT_TRUE(done.IsSet());
    EXPECT_TRUE(done.Wait(0));
    EXPECT_FALSE(done.Wait(0));
    ExpectConsumedByOneWait(done);
}

TEST(Event, ManualResetSetWhileTwoWaitWakesBoth)
{
    for (const unsigned timeoutMs : kWaits) {
        SCOPED_TRACE("wait " + std::to_string(timeoutMs) + " ms");
        Event cancel(true);
        // An event that does not stay set for one thread would leave the second waiter asleep.
        ASSERT_NO_FATAL_FAILURE(ExpectStaysSetUntilReset(cancel));
        ASSERT_FALSE(cancel.IsSet());
        Waiters waiters(cancel, 2, timeoutMs);
        ASSERT_TRUE(waiters.AllWaiting());
        EXPECT_EQ(waiters.Ended(), 0);
        cancel.Set();
        EXPECT_TRUE(test::WaitUntil([&] { return waiters.Woken() == 2; }));
        EXPECT_EQ(waiters.TimedOut(), 0);
        EXPECT_EQ(cancel.Waiting(), 0u);
        EXPECT_TRUE(cancel.IsSet());
    }
}

TEST(Event, AutoResetSetWhileTwoWaitWakesOneAtATime)
{
    for (const unsigned timeoutMs : kWaits) {
        SCOPED_TRACE("wait " + std::to_string(timeoutMs) + " ms");
        Event done(false);
        ASSERT_NO_FATAL_FAILURE(ExpectConsumedByOneWait(done));
        Waiters waiters(done, 2, timeoutMs);
        ASSERT_TRUE(waiters.AllWaiting());
        done.Set();
        // One set wakes one waiter: the other is still asleep on the event, and stays so.
        EXPECT_EQ(waiters.EndedOnceSettled(1), 1);
        EXPECT_EQ(waiters.Woken(), 1);
        EXPECT_EQ(done.Waiting(), 1u);
        // The waiter that woke took the event: nothing is left to wake the other one.
        EXPECT_FALSE(done.IsSet());
        done.Set();
        EXPECT_TRUE(test::WaitUntil([&] { return waiters.Woken() == 2; }));
        EXPECT_EQ(waiters.TimedOut(), 0);
        // Two sets, two waits woken: a third wake would have left the second set standing.
        EXPECT_FALSE(done.IsSet());
        EXPECT_EQ(done.Waiting(), 0u);
    }
}

// A bounded wait on an event nobody sets ends, false; a set taken back by Reset before the wait
// or consumed by an earlier wait does not wake it.
TEST(Event, ABoundedWaitEndsFalseWhenTheEventIsNotSet)
{
    Event never(true), reset(true), consumed(false), resetAuto(false);
    reset.Set();
    reset.Reset();
    consumed.Set();
    ASSERT_TRUE(consumed.Wait(0));
    resetAuto.Set();
    resetAuto.Reset();
    for (Event *event : {&never, &reset, &consumed, &resetAuto}) {
        Waiters waiters(*event, 2, 1);
        EXPECT_TRUE(test::WaitUntil([&] { return waiters.Ended() == 2; }));
        EXPECT_EQ(waiters.TimedOut(), 2);
        EXPECT_EQ(event->Waiting(), 0u);
        EXPECT_FALSE(event->IsSet());
    }
}

TEST(Thread, PolledWaitCallsBetweenAndJoins)
{
    Event release(true);
    Thread worker;
    ASSERT_TRUE(worker.Start([&] { release.Wait(); }));
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_FALSE(worker.Start([] {})); // one body at a time
    int looks = 0;
    EXPECT_FALSE(worker.Wait(20, [&] { ++looks; }));
    EXPECT_GT(looks, 0);
    release.Set();
    EXPECT_TRUE(worker.Wait(~0u, [] {}));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.IsStarted());
    EXPECT_TRUE(worker.Start([] {})); // a finished thread can start again
}

// A thread started again waits for its new body: the end of the body before must not count.
TEST(Thread, WaitAfterARestartWaitsForTheNewBody)
{
    Thread worker;
    ASSERT_TRUE(worker.Start([] {}));
    ASSERT_TRUE(worker.Wait());

    Event release(true);
    ASSERT_TRUE(worker.Start([&] { release.Wait(); }));
    // Should the wait below wrongly take the first body's end, it would join the second one;
    // this releases it in time to end the test instead of hanging it.
    std::atomic<bool> checked{false};
    std::thread guard([&] {
        for (int i = 0; i < 3000 && !checked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        release.Set();
    });
    const bool endedEarly = worker.Wait(20);
    const bool endedEarlyPolled = worker.Wait(20, [] {});
    checked = true;
    EXPECT_FALSE(endedEarly);
    EXPECT_FALSE(endedEarlyPolled);
    release.Set();
    EXPECT_TRUE(worker.Wait());
    guard.join();
}

TEST(Clock, TicksAndLocalTime)
{
    const uint64_t a = GetTickCount64();
    SleepMs(2);
    EXPECT_GE(GetTickCount64(), a + 2);

    const char *oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatLocalTime(L"%Y-%m-%d %H:%M:%S", 86'400'000LL + 3'723'456),
              L"1970-01-02 01:02:03");
    const LocalTime t = ToLocalTime(86'400'000LL + 3'723'456);
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.day, 2);
    EXPECT_EQ(t.dayOfWeek, 5);
    EXPECT_EQ(t.millisecond, 456);
    EXPECT_EQ(ToLocalTime(-1).millisecond, 999);
    EXPECT_EQ(ToLocalTime(-1).year, 1969);
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_GT(SecondsSince1970(), 1'600'000'000);
}
