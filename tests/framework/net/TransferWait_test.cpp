// A wait on a transfer inside nested scopes: every scope around it bounds it, not only the
// innermost (the start's bounded wait holds a page request's own unbounded one), whether by its
// time or by its Cancel.
#include "framework/net/TransferWait.h"
#include "platform/inet/Internet.h"
#include "platform/ui/MessagePump.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zenolo;
using namespace std::chrono_literals;

namespace {

// A transfer that takes a while and brings nothing (as a silent service does until its limit),
// or ends at once when let go.
struct SlowTransfer
{
    std::atomic<bool> started{false};
    std::atomic<bool> letGo{false};
    bool operator()()
    {
        started = true;
        const auto end = std::chrono::steady_clock::now() + 2min;
        while (!letGo && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return false;
    }
};

class TransferWaitTest : public testing::Test
{
protected:
    void SetUp() override { PumpPendingMessages(); } // this thread is the window's
};

} // namespace

TEST_F(TransferWaitTest, AnOuterScopesTimeEndsAWaitInsideAnInnerUnboundedOne)
{
    TransferTarget target;
    SlowTransfer slow;
    TransferWaitScope outer(100ms);
    TransferWaitScope inner; // unbounded, as a page's own request makes it
    // This transfer has no connection to break off: it ends when let go, well after the outer
    // scope's time, and the wait says whether that time ended it.
    std::thread guard([&] {
        std::this_thread::sleep_for(20s);
        slow.letGo = true;
    });
    const TransferWaitEnd end = RunTransferLive(target, std::ref(slow));
    guard.join();
    EXPECT_EQ(int(end), int(TransferWaitEnd::TimedOut)) << "the outer scope's time was not heard";
}

TEST_F(TransferWaitTest, AnOuterScopesCancelKeepsATransferInsideAnInnerOneFromStarting)
{
    TransferTarget target;
    SlowTransfer slow;
    slow.letGo = true; // ends at once if it starts
    TransferWaitScope outer;
    outer.Cancel();
    {
        TransferWaitScope inner;
        EXPECT_EQ(int(RunTransferLive(target, std::ref(slow))), int(TransferWaitEnd::Cancelled));
    }
    EXPECT_FALSE(slow.started.load());
}

// A scope whose time has run out and whose Cancel was pressed ends as the person chose it: a
// cancel (nothing shown), not a time-out; and the transfer is not started.
TEST_F(TransferWaitTest, ACancelledScopeWhoseTimeRanOutEndsAsCancelled)
{
    TransferTarget target;
    SlowTransfer slow;
    slow.letGo = true; // ends at once if it starts
    TransferWaitScope scope(1ms);
    ASSERT_TRUE(test::WaitUntil([&] { return scope.Expired(); }));
    scope.Cancel();
    EXPECT_EQ(int(RunTransferLive(target, std::ref(slow))), int(TransferWaitEnd::Cancelled));
    EXPECT_EQ(target.lastError.load(), inet::ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_FALSE(slow.started.load());
}

// What the callers make of each end: a cancel or a quit is an abort nobody is told of; a wait
// that ran out is a failure like a lost connection.
TEST_F(TransferWaitTest, OnlyACancelOrAQuitIsAnAbort)
{
    const std::pair<TransferWaitEnd, HRESULT> ends[] = {
        {TransferWaitEnd::Finished, S_OK},
        {TransferWaitEnd::Cancelled, kTransferAborted},
        {TransferWaitEnd::Quit, kTransferAborted},
        {TransferWaitEnd::TimedOut, E_FAIL},
    };
    for (const auto &[end, result] : ends)
        EXPECT_EQ(TransferWaitResult(end), result) << int(end);
}

// Off the window's thread (a download's own thread) the thread's cancel flag ends the wait; a
// transfer that finished whole before the Cancel landed is kept: the caller gets its success.
TEST_F(TransferWaitTest, ACancelThatLandsAsATransferEndsOffTheWindowsThreadKeepsIt)
{
    struct Case
    {
        const char *name;
        bool good;           // how the transfer itself ended
        TransferWaitEnd end; // what the caller is told
    };
    const Case cases[] = {
        {"finished whole, Cancel at its end", true, TransferWaitEnd::Finished},
        {"broken off by the Cancel", false, TransferWaitEnd::Cancelled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TransferTarget target;
        std::atomic<bool> cancel{false};
        TransferWaitEnd end = TransferWaitEnd::TimedOut;
        std::thread worker([&] {
            // The Cancel lands as the transfer's last bytes came (or stops it).
            end = RunTransferLive(
                target,
                [&] {
                    cancel = true;
                    return c.good;
                },
                &cancel);
        });
        worker.join();
        EXPECT_EQ(int(end), int(c.end));
        EXPECT_EQ(TransferWaitResult(end), c.good ? S_OK : kTransferAborted);
    }
}
