#pragma once
// A gate that holds one thread at a known point until the test lets it go: the test waits until
// the thread has arrived, looks at what it wants while the thread stands there, then opens.
// The waits are bounded only so that a broken build fails instead of hanging; nothing is timed.

#include "tests/support/Wait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace zenolo::test {

class Gate
{
public:
    // On the held thread: announces the arrival and waits until the gate opens.
    void ArriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait_for(lock, kSafety, [this] { return m_open; });
    }
    // On the test's thread: true once a thread stands at the gate.
    bool WaitForArrival()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kSafety, [this] { return m_arrived > 0; });
    }
    void Open()
    {
        std::scoped_lock lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // True for the first caller only: lets one of several threads be the held one.
    bool TakeFirst()
    {
        std::scoped_lock lock(m_mutex);
        return !std::exchange(m_taken, true);
    }

private:
    static constexpr auto kSafety = kGiveUp;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
    bool m_taken = false;
};

} // namespace zenolo::test
