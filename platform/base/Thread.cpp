#include "platform/base/Thread.h"

#include "platform/base/Clock.h"

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zenolo {

void LowerCurrentThreadPriority()
{
    // Linux gives each thread its own nice value. Nice 10, not 19 or SCHED_IDLE: such a thread
    // still takes short locks the window's thread needs (the message queue, the allocator's),
    // and one preempted while holding them must get a core again soon. A thread started by a
    // real-time one leaves that class too.
    SetThreadPriority(CurrentThreadId(), {0, kBackgroundNice, false});
}

int CurrentThreadId()
{
    return int(::gettid());
}

int ThreadNice(int threadId)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    return errno == 0 ? nice : 0;
}

int SetThreadNice(int threadId, int nice)
{
    const int now = ThreadNice(threadId);
    // A lower value may be refused as a whole; the nearest allowed one is found step by step
    // from the wanted one (RLIMIT_NICE allows down to 20 - its value).
    const int step = nice < now ? 1 : -1;
    for (int value = nice; value != now; value += step) {
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), value) == 0)
            return value;
        if (errno != EACCES && errno != EPERM)
            break;
    }
    return ThreadNice(threadId);
}

ThreadPriority GetThreadPriority(int threadId)
{
    ThreadPriority priority;
    const int policy = ::sched_getscheduler(threadId);
    if (policy >= 0) {
        priority.resetOnFork = (policy & SCHED_RESET_ON_FORK) != 0;
        const int base = policy & ~SCHED_RESET_ON_FORK;
        sched_param param{};
        if ((base == SCHED_RR || base == SCHED_FIFO) && ::sched_getparam(threadId, &param) == 0)
            priority.realTime = param.sched_priority;
    }
    priority.nice = ThreadNice(threadId);
    return priority;
}

ThreadPriority SetThreadPriority(int threadId, const ThreadPriority &priority)
{
    const int flag = priority.resetOnFork ? SCHED_RESET_ON_FORK : 0;
    // The flag, once set, can be cleared only with CAP_SYS_NICE: where that is refused the
    // thread keeps it.
    const auto setScheduler = [&](int policy, int realTime) {
        sched_param param{};
        param.sched_priority = realTime;
        return ::sched_setscheduler(threadId, policy | flag, &param) == 0 ||
               (!flag && ::sched_setscheduler(threadId, policy | SCHED_RESET_ON_FORK, &param) == 0);
    };
    // The nice value first: it is the one that counts if the real-time class is refused.
    SetThreadNice(threadId, priority.nice);
    if (priority.realTime <= 0 || !setScheduler(SCHED_RR, priority.realTime))
        setScheduler(SCHED_OTHER, 0);
    return GetThreadPriority(threadId);
}

bool IsAbove(const ThreadPriority &a, const ThreadPriority &b)
{
    if (a.realTime != b.realTime)
        return a.realTime > b.realTime;
    return a.nice < b.nice;
}

namespace {

// What the system allows this process, asked once by a thread made for it: CAP_SYS_NICE,
// RLIMIT_RTPRIO, RLIMIT_NICE and the process's own nice value all count, and no rule of ours can
// know them all (nor a control group that gives real-time threads no time).
struct Allowed
{
    bool realTime = false;
    int nice = 0;
};

const Allowed &TheAllowed()
{
    static const Allowed allowed = [] {
        Allowed got;
        std::thread([&] {
            got.nice = SetThreadNice(CurrentThreadId(), kDeadlineNice);
            sched_param param{};
            param.sched_priority = kDeadlineRealTime;
            got.realTime = ::sched_setscheduler(0, SCHED_RR, &param) == 0;
        }).join();
        return got;
    }();
    return allowed;
}

} // namespace

bool DeadlineIsRealTime()
{
    return TheAllowed().realTime;
}

int DeadlineNice()
{
    return TheAllowed().nice;
}

int BelowDeadlineNice()
{
    return std::min(kBackgroundNice, DeadlineNice() + 10);
}

ThreadPriority DeadlinePriority()
{
    return {DeadlineIsRealTime() ? kDeadlineRealTime : 0, DeadlineNice(), true};
}

ThreadPriority ForDeadlinePriority()
{
    return {DeadlineIsRealTime() ? kForDeadlineRealTime : 0, DeadlineNice(), false};
}

ThreadPriority RaisedPriority()
{
    return {0, DeadlineNice(), false};
}

ThreadPriority BelowDeadlinePriority()
{
    return {0, BelowDeadlineNice(), false};
}

int RaiseCurrentThreadPriority(bool periodic)
{
    const int id = CurrentThreadId();
    ThreadPriority raised = periodic ? DeadlinePriority() : RaisedPriority();
    raised.resetOnFork = true;
    const ThreadPriority own = GetThreadPriority(id);
    if (!IsAbove(own, raised) && own != raised)
        SetThreadPriority(id, raised);
    return ThreadNice(id);
}

RaisedThreadPriority::RaisedThreadPriority()
    : m_thread(CurrentThreadId()), m_before(GetThreadPriority(m_thread))
{
    if (!IsAbove(m_before, RaisedPriority()))
        SetThreadPriority(m_thread, RaisedPriority());
}

RaisedThreadPriority::~RaisedThreadPriority()
{
    SetThreadPriority(m_thread, m_before);
}

WorkForDeadline::WorkForDeadline(int threadId)
    : WorkForDeadline(threadId, GetThreadPriority(threadId))
{}

WorkForDeadline::WorkForDeadline(int threadId, const ThreadPriority &afterwards)
    : m_thread(threadId), m_afterwards(afterwards)
{
    if (threadId != 0 && IsAbove(ForDeadlinePriority(), GetThreadPriority(threadId))) {
        SetThreadPriority(threadId, ForDeadlinePriority());
        m_lifted = true;
    }
}

WorkForDeadline::~WorkForDeadline()
{
    if (m_lifted)
        SetThreadPriority(m_thread, m_afterwards);
}

Thread::~Thread()
{
    Join();
}

bool Thread::Start(std::function<void()> body)
{
    if (m_running.load())
        return false;
    Join();
    m_ended.Reset();
    m_running = true;
    m_thread = std::thread([this, body = std::move(body)] {
        body();
        m_running = false;
        m_ended.Set();
    });
    return true;
}

bool Thread::Wait(unsigned timeoutMs, const std::function<void()> &between)
{
    if (!m_thread.joinable())
        return true;
    const uint64_t start = GetTickCount64();
    for (;;) {
        const uint64_t elapsed = GetTickCount64() - start;
        const bool unlimited = timeoutMs == ~0u;
        if (!unlimited && elapsed >= timeoutMs)
            return false;
        const unsigned slice =
            unlimited ? 10u : static_cast<unsigned>(std::min<uint64_t>(10, timeoutMs - elapsed));
        if (m_ended.Wait(between ? slice : (unlimited ? ~0u : slice))) {
            Join();
            return true;
        }
        if (between)
            between();
    }
}

void Thread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace zenolo
