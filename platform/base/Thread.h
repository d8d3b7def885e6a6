#pragma once
// A worker thread whose owner keeps it and polls it, as the system's objects keep their thread
// handles: IsRunning while the body runs, Wait with a time-out and a between-looks callback (the
// UI thread pumps there), and a destructor that joins rather than abandons.

#include "platform/base/Event.h"

#include <atomic>
#include <functional>
#include <thread>

namespace zenolo {

// Puts the calling thread below the ordinary threads of the machine (a high nice value): for
// background work that may take every core without making the window's thread wait.
void LowerCurrentThreadPriority();

class Thread
{
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // False when a previous body is still running. A finished one is joined first.
    bool Start(std::function<void()> body);
    bool IsRunning() const { return m_running.load(); }
    bool IsStarted() const { return m_thread.joinable(); }
    // True when the body has ended within timeoutMs (~0u: no limit); calls between every few
    // milliseconds meanwhile. Joins it when it has ended.
    bool Wait(unsigned timeoutMs = ~0u, const std::function<void()> &between = {});
    void Join();

private:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    Event m_ended{true, false};
};

} // namespace zenolo
