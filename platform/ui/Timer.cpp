/*
 * Backs window timers with QTimers kept in one map keyed by window handle and id, each owned by
 * the dispatcher object and sending WM_TIMER on timeout. Calls from other threads are rerun
 * through RunOnUiThread.
 */
#include "platform/ui/Timer.h"

#include "platform/ui/MessageCore_p.h"
#include "platform/ui/MessagePump.h"

#include <QTimer>

#include <map>
#include <utility>

namespace zenolo {
namespace {

// UI thread only: timers live there.
std::map<std::pair<WindowHandle, UINT_PTR>, QTimer *> &Timers()
{
    // Allocated once and never deleted, so the map outlives static destruction.
    static auto *timers = new std::map<std::pair<WindowHandle, UINT_PTR>, QTimer *>;
    return *timers;
}

} // namespace

UINT_PTR SetTimer(WindowHandle window, UINT_PTR id, UINT elapseMs)
{
    if (id == 0 || !IsWindow(window))
        return 0;
    if (!IsUiThread()) {
        UINT_PTR result = 0;
        RunOnUiThread([&] { result = SetTimer(window, id, elapseMs); });
        return result;
    }
    QObject *owner = detail::Dispatcher();
    if (!owner)
        return 0;
    // A new key yields a null slot, so the first SetTimer for a pair creates the timer and later
    // ones only restart it.
    QTimer *&timer = Timers()[{window, id}];
    if (!timer) {
        timer = new QTimer(owner);
        QObject::connect(timer, &QTimer::timeout,
                         [window, id] { detail::DispatchToWindow(window, WM_TIMER, id, 0); });
    }
    // QTimer takes an int, so periods above 0x7FFFFFFF ms are cut to that.
    timer->start(static_cast<int>(std::min<UINT>(elapseMs, 0x7FFFFFFF)));
    return id;
}

bool KillTimer(WindowHandle window, UINT_PTR id)
{
    if (!IsUiThread()) {
        bool result = false;
        RunOnUiThread([&] { result = KillTimer(window, id); });
        return result;
    }
    auto it = Timers().find({window, id});
    if (it == Timers().end())
        return false;
    QTimer *timer = it->second;
    Timers().erase(it);
    timer->stop();
    // A timer may be killed from its own timeout handler: let Qt delete it afterwards.
    timer->deleteLater();
    return true;
}

namespace detail {

void KillWindowTimers(WindowHandle handle)
{
    auto &timers = Timers();
    // Keys sort by handle, then id, so one window's timers sit together from id 0; the walk stops
    // at the first other handle.
    for (auto it = timers.lower_bound({handle, 0});
         it != timers.end() && it->first.first == handle;) {
        it->second->stop();
        it->second->deleteLater();
        it = timers.erase(it);
    }
}

void KillAllTimers()
{
    // Owned by the dispatcher object, which is deleted right after.
    for (auto &entry : Timers())
        entry.second->stop();
    Timers().clear();
}

} // namespace detail
} // namespace zenolo
