#include "platform/base/Thread.h"

#include "platform/base/Clock.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace zenolo {

void LowerCurrentThreadPriority()
{
    // Linux gives each thread its own nice value. Nice 10, not 19 or SCHED_IDLE: such a thread
    // still takes short locks the window's thread needs (the message queue, the allocator's),
    // and one preempted while holding them must get a core again soon.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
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

int DeadlineNice()
{
    // Asked of the system once, by a thread made for it: CAP_SYS_NICE, RLIMIT_NICE and the
    // process's own nice value all count, and no rule of ours can know them all.
    static const int nice = [] {
        int got = 0;
        std::thread([&] { got = SetThreadNice(CurrentThreadId(), kDeadlineNice); }).join();
        return got;
    }();
    return nice;
}

int BelowDeadlineNice()
{
    return std::min(kBackgroundNice, DeadlineNice() + 10);
}

int RaiseCurrentThreadPriority()
{
    const int id = CurrentThreadId();
    return ThreadNice(id) > kDeadlineNice ? SetThreadNice(id, kDeadlineNice) : ThreadNice(id);
}

RaisedThreadPriority::RaisedThreadPriority()
    : m_thread(CurrentThreadId()), m_before(ThreadNice(m_thread))
{
    RaiseCurrentThreadPriority();
}

RaisedThreadPriority::~RaisedThreadPriority()
{
    SetThreadNice(m_thread, m_before);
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
