// The slice pool: every item is handled by exactly one slice however the work is split, callers
// on several threads at once each get their own slices back, and the pool's threads are made
// once, not per call.

#include "platform/base/Slices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

using namespace zenolo;

namespace {

int ThreadsOfThisProcess()
{
    int n = 0;
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Runs count items and returns how often each was handled.
std::vector<int> Handled(int count, std::int64_t cost, std::int64_t minimum)
{
    std::vector<std::atomic<int>> seen(size_t(std::max(count, 0)));
    RunSlices(count, cost, minimum, [&](int first, int end) {
        for (int i = first; i < end; ++i)
            ++seen[size_t(i)];
    });
    std::vector<int> out;
    for (const auto &s : seen)
        out.push_back(s.load());
    return out;
}

} // namespace

TEST(Slices, EveryItemIsHandledOnce)
{
    struct Case
    {
        int count;
        std::int64_t cost, minimum;
    };
    // Small jobs on the caller's thread, large ones split; counts below and above the cores.
    for (const Case &c : {Case{0, 1, 0}, Case{1, 1000, 0}, Case{2, 1000, 0}, Case{7, 1000, 0},
                          Case{1000, 1000, 0}, Case{1000, 1, 1 << 20}, Case{4099, 10, 0}}) {
        const std::vector<int> seen = Handled(c.count, c.cost, c.minimum);
        ASSERT_EQ(int(seen.size()), c.count);
        for (int i = 0; i < c.count; ++i)
            ASSERT_EQ(seen[size_t(i)], 1) << "count " << c.count << " item " << i;
    }
}

TEST(Slices, CallersOnSeveralThreadsAtOnceEachGetTheirWorkDone)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                const int count = 100 + t * 37 + round;
                std::vector<int> out(size_t(count), -1);
                RunSlices(count, 1000, 0, [&](int first, int end) {
                    for (int i = first; i < end; ++i)
                        out[size_t(i)] = i * 3 + t;
                });
                for (int i = 0; i < count; ++i)
                    if (out[size_t(i)] != i * 3 + t)
                        ++wrong;
            }
        });
    for (std::thread &c : callers)
        c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Slices, ThePoolsThreadsAreMadeOnce)
{
    Handled(1000, 1000, 0);
    const int before = ThreadsOfThisProcess();
    for (int i = 0; i < 200; ++i)
        Handled(1000, 1000, 0);
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    if (std::thread::hardware_concurrency() > 1)
        EXPECT_EQ(SlicePoolThreads(), int(std::thread::hardware_concurrency()) - 1);
}
