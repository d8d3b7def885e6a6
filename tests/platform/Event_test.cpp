#include "platform/base/Clock.h"
#include "platform/base/Event.h"
#include "platform/base/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <ctime>

using namespace zenolo;

TEST(Event, ManualResetWakesEveryWaiterAndStaysSet)
{
    Event cancel(true);
    EXPECT_FALSE(cancel.IsSet());
    EXPECT_FALSE(cancel.Wait(0));
    std::atomic<int> woken{0};
    Thread a, b;
    a.Start([&] {
        cancel.Wait();
        ++woken;
    });
    b.Start([&] {
        cancel.Wait();
        ++woken;
    });
    cancel.Set();
    a.Join();
    b.Join();
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(cancel.IsSet());
    EXPECT_TRUE(cancel.Wait(0));
    cancel.Reset();
    EXPECT_FALSE(cancel.Wait(0));
}

TEST(Event, AutoResetIsConsumedByOneWait)
{
    Event done(false, true);
    EXPECT_TRUE(done.IsSet());
    EXPECT_TRUE(done.Wait(0));
    EXPECT_FALSE(done.Wait(0));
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
