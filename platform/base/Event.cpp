/*
 * Implements the event with one mutex guarding the set flag and the waiter count, and a condition
 * variable that Wait sleeps on with a predicate, so a spurious wakeup rechecks the flag instead of
 * returning.
 */
#include "platform/base/Event.h"

#include <chrono>

namespace zenolo {

Event::Event(bool manualReset, bool initiallySet)
    : m_manual(manualReset)
    , m_set(initiallySet)
{}

void Event::Set()
{
    {
        std::scoped_lock lock(m_mutex);
        m_set = true;
    }
    // Notified after the lock is released; a manual event wakes every waiter since the flag stays
    // set, an auto event wakes one, which clears it.
    if (m_manual)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void Event::Reset()
{
    std::scoped_lock lock(m_mutex);
    m_set = false;
}

bool Event::IsSet() const
{
    std::scoped_lock lock(m_mutex);
    return m_set;
}

unsigned Event::Waiting() const
{
    std::scoped_lock lock(m_mutex);
    return m_waiting;
}

bool Event::Wait(unsigned timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const auto isSet = [&] { return m_set; };
    // Counted under the lock, which the condition gives up only once the thread sleeps on it.
    ++m_waiting;
    bool set = true;
    if (timeoutMs == ~0u)
        m_cv.wait(lock, isSet);
    else
        set = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet);
    --m_waiting;
    if (set && !m_manual)
        m_set = false;
    return set;
}

} // namespace zenolo
