#include "platform/base/Thread.h"

#include "platform/base/Clock.h"

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace zenolo {

void LowerCurrentThreadPriority()
{
    // Linux gives each thread its own nice value. Nice 10, not 19 or SCHED_IDLE: such a thread
    // still takes short locks the window's thread needs (the message queue, the allocator's),
    // and one preempted while holding them must get a core again soon.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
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
