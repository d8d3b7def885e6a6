// The message layer in a program without a Qt application (a tool, a service, a test): a loop
// waiting for work is woken by each kind of work another thread gives it. This program never
// makes a Qt application object.

#include "platform/ui/MessagePump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace zenolo;

namespace {

// A loop that is never woken fails the program after this long (a test stands on a wait, never
// on its length).
constexpr auto kGiveUp = std::chrono::minutes(3);

// Ends the program when the wait it watches has not ended within kGiveUp.
class Watchdog
{
public:
    explicit Watchdog(const char *what)
        : m_thread([this, what] {
            const auto end = std::chrono::steady_clock::now() + kGiveUp;
            while (!m_done && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!m_done) {
                std::fprintf(stderr, "the waiting loop was never woken: %s\n", what);
                std::fflush(stderr);
                std::_Exit(1);
            }
        })
    {}
    ~Watchdog()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace

TEST(MessagesWithoutQt, AWaitingLoopIsWokenByEveryKindOfWork)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // This thread is the one with the loop: the first to use the message layer.
    PumpPendingMessages();
    ASSERT_TRUE(IsUiThread());

    struct Case
    {
        const char *name;
        // Given by another thread once the loop waits; done is set on this thread or that one.
        std::function<void(std::atomic<bool> &done)> give;
    } cases[] = {
        {"a posted call", [](std::atomic<bool> &done) { PostToUiThread([&done] { done = true; }); }},
        {"a call the giver waits for",
         [](std::atomic<bool> &done) { EXPECT_TRUE(RunOnUiThread([&done] { done = true; })); }},
        {"a change told by a wake",
         [](std::atomic<bool> &done) {
             done = true;
             WakeMessageLoop();
         }},
    };
    for (const Case &c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(c.name);
            std::atomic<bool> done{false};
            std::thread giver([&] {
                // Most likely the loop is waiting by now; it is woken either way.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                c.give(done);
            });
            bool ended = false;
            {
                Watchdog watchdog(c.name);
                ended = RunModalLoop([&] { return done.load(); });
            }
            giver.join();
            EXPECT_TRUE(ended);
        }
    }
}

// A wake that comes after the loop last looked at its work and before it waits (here told from
// the loop's own look, the narrowest moment) is not lost: the wait returns at once.
TEST(MessagesWithoutQt, AWakeJustBeforeTheWaitIsNotLost)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    PumpPendingMessages();
    ASSERT_TRUE(IsUiThread());
    struct Case
    {
        const char *name;
        bool fromOtherThread;
    } cases[] = {{"woken by the loop's own thread", false},
                 {"woken by another thread", true}};
    for (const Case &c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(c.name);
            std::atomic<bool> done{false};
            bool looked = false;
            bool ended = false;
            {
                Watchdog watchdog(c.name);
                ended = RunModalLoop([&] {
                    if (looked)
                        return done.load();
                    looked = true;
                    done = true;
                    if (c.fromOtherThread)
                        std::thread([] { WakeMessageLoop(); }).join();
                    else
                        WakeMessageLoop();
                    return false;
                });
            }
            EXPECT_TRUE(ended);
        }
    }
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
