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

bool Event::Wait(unsigned timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (timeoutMs == ~0u)
        m_cv.wait(lock, [&] { return m_set; });
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_set; }))
        return false;
    if (!m_manual)
        m_set = false;
    return true;
}

} // namespace zenolo
