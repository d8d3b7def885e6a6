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

// The nice value of background work (LowerCurrentThreadPriority) and the one a thread with a
// deadline asks for (a frame every 33 ms: the preview's clock).
constexpr int kBackgroundNice = 10;
constexpr int kDeadlineNice = -10;

// The thread's kernel id, for the calls below.
int CurrentThreadId();
// The nice value of a thread of this process (0 when it cannot be read).
int ThreadNice(int threadId);
// Gives a thread of this process that nice value, or the nearest one the system allows towards
// it (a lower value, a higher priority, needs CAP_SYS_NICE or an RLIMIT_NICE that permits it; a
// higher one is always allowed). Returns the thread's nice value afterwards.
int SetThreadNice(int threadId, int nice);

// Puts the calling thread above the ordinary threads (kDeadlineNice) as far as the system allows:
// for work with a deadline that a busy machine must not make late. Elsewhere it keeps its
// priority. Returns the nice value it now has.
int RaiseCurrentThreadPriority();

// The nice value a raised thread gets in this process: kDeadlineNice where the system allows it
// (CAP_SYS_NICE), else as low as RLIMIT_NICE allows (by default none lower than a new thread's
// own: no thread is raised).
int DeadlineNice();
// For background work that a thread with a deadline may come to wait for (the pictures the
// preview's clock will show): ten steps below the deadline's priority, kBackgroundNice where no
// thread can be raised. Lower, a busy machine would leave it without a core while a frame waits.
int BelowDeadlineNice();

// The calling thread raised for a scope, then back to its own priority: threads started meanwhile
// (a graphics driver's rasterizer threads, made with its context) inherit the raised one.
class RaisedThreadPriority
{
public:
    RaisedThreadPriority();
    ~RaisedThreadPriority();
    RaisedThreadPriority(const RaisedThreadPriority &) = delete;
    RaisedThreadPriority &operator=(const RaisedThreadPriority &) = delete;

private:
    int m_thread;
    int m_before;
};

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
