#pragma once
// The one wait of the tests for what another thread, a child process or the window system makes
// happen. A test waits on the event itself and gives up only after minutes: a sanitizer build on
// a machine whose every core is busy with other builds runs many times slower than an idle one,
// and a wait that ends on its event costs nothing when things go well. A bound that is reached
// fails the test, so a broken build still ends instead of hanging.
#include "platform/ui/MessagePump.h"

#include <chrono>
#include <functional>
#include <thread>

namespace zenolo::test {

inline constexpr std::chrono::minutes kGiveUp{5};

// Polls done() on this thread until it holds; false once kGiveUp has passed without it.
inline bool WaitUntil(const std::function<bool()> &done,
                      std::chrono::milliseconds bound = kGiveUp)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The same on a thread that owns windows: pending messages are dispatched while it waits, so
// what the condition waits for (a posted message, a timer, a paint) can happen.
inline bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds bound = kGiveUp)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        PumpPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace zenolo::test
