#pragma once
// A worker thread whose owner keeps it and polls it, as the system's objects keep their thread
// handles: IsRunning while the body runs, Wait with a time-out and a between-looks callback (the
// UI thread pumps there), and a destructor that joins rather than abandons.

#include "platform/base/Event.h"

#include <atomic>
#include <functional>
#include <thread>

namespace zenolo {

// How each kind of thread is scheduled is decided here, from what the system allows the process:
//   - a thread with a periodic deadline (the preview's clock while it plays in real time, and the
//     graphics driver's threads that draw its frames meanwhile) runs in the real-time class
//     (SCHED_RR at kDeadlineRealTime) where the system allows it (CAP_SYS_NICE, or an
//     RLIMIT_RTPRIO of at least that), else at kDeadlineNice as far as RLIMIT_NICE allows, else
//     as any thread;
//   - work a deadline waits for meanwhile (a picture it needs, a lock it needs held by a thread
//     below it) runs one real-time step below it (kForDeadlineRealTime), or at its nice value;
//   - work the person waits for without a period (pages captured as fast as they render, the
//     driver's threads while no clock plays) is raised among the ordinary threads
//     (RaisedPriority: kDeadlineNice as far as allowed), never real-time: it may take every
//     core for as long as it lasts;
//   - background work a deadline may come to wait for (the pictures made ahead) runs below it
//     among the ordinary threads (BelowDeadlineNice);
//   - background work nobody waits for runs at kBackgroundNice.
// The real-time priorities are the lowest there are: any other real-time work of the machine (a
// sound server) comes first, and round-robin lets no thread of ours keep the other ones off a
// core. Real-time threads are bounded: the kernel keeps a share of every core for the ordinary
// threads (RT throttling), and a clock that cannot keep its period leaves the class.

// Puts the calling thread below the ordinary threads of the machine (a high nice value): for
// background work that may take every core without making the window's thread wait.
void LowerCurrentThreadPriority();

// The nice value of background work (LowerCurrentThreadPriority) and the one a thread with a
// deadline asks for (a frame every 33 ms: the preview's clock).
constexpr int kBackgroundNice = 10;
constexpr int kDeadlineNice = -10;
// The real-time priorities (SCHED_RR) of a thread with a deadline and of work it waits for.
constexpr int kDeadlineRealTime = 2;
constexpr int kForDeadlineRealTime = 1;

// The thread's kernel id, for the calls below.
int CurrentThreadId();
// The nice value of a thread of this process (0 when it cannot be read).
int ThreadNice(int threadId);
// Gives a thread of this process that nice value, or the nearest one the system allows towards
// it (a lower value, a higher priority, needs CAP_SYS_NICE or an RLIMIT_NICE that permits it; a
// higher one is always allowed). Returns the thread's nice value afterwards.
int SetThreadNice(int threadId, int nice);

// A thread's scheduling: real-time (SCHED_RR at realTime) or not (realTime 0), its nice value
// (which counts once it leaves the real-time class), and whether the threads it starts begin as
// ordinary ones (SCHED_RESET_ON_FORK) instead of inheriting it.
struct ThreadPriority
{
    int realTime = 0;
    int nice = 0;
    bool resetOnFork = false;
    bool operator==(const ThreadPriority &) const = default;
};
ThreadPriority GetThreadPriority(int threadId);
// As near to that as the system allows (the nice value as SetThreadNice finds it; the real-time
// class only as asked, else the thread leaves it). Returns what the thread has afterwards.
ThreadPriority SetThreadPriority(int threadId, const ThreadPriority &priority);
// True when a thread of priority a gets a core before one of priority b.
bool IsAbove(const ThreadPriority &a, const ThreadPriority &b);

// True when this process may run threads in the real-time class (asked of the system once).
bool DeadlineIsRealTime();
// The priority of a thread with a deadline in this process (the threads it starts begin as
// ordinary ones: what the clock starts, it does not start for its deadline).
ThreadPriority DeadlinePriority();
// The priority of a thread while a thread with a deadline waits for its work.
ThreadPriority ForDeadlinePriority();
// The priority of work the person waits for without a period: DeadlineNice, never real-time.
ThreadPriority RaisedPriority();
// The priority of background work a deadline may come to wait for (BelowDeadlineNice).
ThreadPriority BelowDeadlinePriority();

// Puts the calling thread at DeadlinePriority (periodic: work with a period that a busy machine
// must not make late) or at RaisedPriority (work the person waits for without a period); the
// threads it starts begin as ordinary ones either way. A thread already above it, or where the
// system allows nothing, keeps its priority. Returns the nice value it now has.
int RaiseCurrentThreadPriority(bool periodic = true);

// The nice value a raised thread gets in this process: kDeadlineNice where the system allows it
// (CAP_SYS_NICE), else as low as RLIMIT_NICE allows (by default none lower than a new thread's
// own: no thread is raised).
int DeadlineNice();
// For background work that a thread with a deadline may come to wait for (the pictures the
// preview's clock will show): ten steps below the deadline's priority, kBackgroundNice where no
// thread can be raised. Lower, a busy machine would leave it without a core while a frame waits.
int BelowDeadlineNice();

// The calling thread at RaisedPriority for a scope, then back to its own priority: threads
// started meanwhile (a graphics driver's rasterizer threads, made with its context) inherit it.
class RaisedThreadPriority
{
public:
    RaisedThreadPriority();
    ~RaisedThreadPriority();
    RaisedThreadPriority(const RaisedThreadPriority &) = delete;
    RaisedThreadPriority &operator=(const RaisedThreadPriority &) = delete;

private:
    int m_thread;
    ThreadPriority m_before;
};

// A thread (threadId; the calling one by default) at ForDeadlinePriority for a scope, then at
// afterwards: the work a thread with a deadline waits for, or holds a lock of, meanwhile. Where
// that would not raise it, it is left as it is.
class WorkForDeadline
{
public:
    explicit WorkForDeadline(int threadId = CurrentThreadId());
    WorkForDeadline(int threadId, const ThreadPriority &afterwards);
    ~WorkForDeadline();
    WorkForDeadline(const WorkForDeadline &) = delete;
    WorkForDeadline &operator=(const WorkForDeadline &) = delete;

private:
    int m_thread;
    ThreadPriority m_afterwards;
    bool m_lifted = false;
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
