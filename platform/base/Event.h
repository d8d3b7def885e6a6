#pragma once
// An event in the Win32 shape: manual-reset (stays set until Reset, wakes every waiter) or
// auto-reset (wakes one waiter and clears itself). Used for cancel and stop signals.

#include <condition_variable>
#include <mutex>

namespace zenolo {

class Event
{
public:
    explicit Event(bool manualReset = true, bool initiallySet = false);
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void Set();
    void Reset();
    // A look that does not consume an auto-reset event.
    bool IsSet() const;
    // True when set within timeoutMs (~0u: no limit); consumes an auto-reset event.
    bool Wait(unsigned timeoutMs = ~0u);
    // How many threads are blocked in Wait now. A thread counted here is already asleep on the
    // event, so a Set made after seeing it reaches that thread (lets a test set the event only
    // once its waiters wait).
    unsigned Waiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manual;
    bool m_set;
    unsigned m_waiting = 0;
};

} // namespace zenolo
