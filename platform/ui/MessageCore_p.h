#pragma once
// Private state of the message layer shared by its sources: the window registry, the queues of
// sent and posted messages, and the dispatcher object that wakes the UI thread's Qt event loop.

#include "platform/ui/Message.h"

#include <functional>

class QObject;

namespace zenolo {

class Window;

namespace detail {

WindowHandle RegisterWindow(Window *window);
// Drops queued messages for the window and answers its waiting senders with 0.
void UnregisterWindow(WindowHandle handle);
Window *LookupWindow(WindowHandle handle);

// Calls the window's OnMessage (UI thread); 0 when it is gone.
LRESULT DispatchToWindow(WindowHandle handle, UINT msg, WPARAM wParam, LPARAM lParam);

// Serves every waiting sent message, then every posted one, until both queues are empty. False
// when WM_QUIT is pending at the end. UI thread only.
bool DrainMessages();
// Blocks until the queues have work or a wake (UI thread; Qt's event loop when there is one).
void WaitForWork();

// The object that lives on the UI thread and owns the layer's QObjects (timers); null without a
// Qt application.
QObject *Dispatcher();
void MarkUiThread();

// Timers of a window end with it.
void KillWindowTimers(WindowHandle handle);
void KillAllTimers();

} // namespace detail
} // namespace zenolo
