#include "platform/base/Clock.h"
#include "platform/base/Event.h"
#include "platform/base/Thread.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <ctime>

using namespace zenolo;

namespace {

// Whether the thread sleeps in the kernel (state S): a waiter that has begun to wait.
bool Asleep(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

} // namespace

TEST(Event, ManualResetWakesEveryWaiterAndStaysSet)
{
    Event cancel(true);
    EXPECT_FALSE(cancel.IsSet());
    EXPECT_FALSE(cancel.Wait(0));
    std::atomic<int> woken{0};
    std::atomic<pid_t> waiters[2] = {0, 0};
    Thread a, b;
    a.Start([&] {
        waiters[0] = pid_t(::syscall(SYS_gettid));
        cancel.Wait();
        ++woken;
    });
    b.Start([&] {
        waiters[1] = pid_t(::syscall(SYS_gettid));
        cancel.Wait();
        ++woken;
    });
    // Set while both wait: nothing else puts them to sleep before the event does.
    ASSERT_TRUE(test::WaitUntil([&] {
        return waiters[0] && waiters[1] && Asleep(waiters[0]) && Asleep(waiters[1]);
    }));
    cancel.Set();
    EXPECT_TRUE(test::WaitUntil([&] { return woken == 2; }));
    cancel.Set(); // a waiter left asleep above still ends, so the test fails instead of hanging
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
