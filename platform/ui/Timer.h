#pragma once
// Window timers by id: each period the window gets WM_TIMER with wParam = id, inside whatever
// pump the UI thread is running. Setting an id again restarts it with the new period; the timers
// of a window end with it. Needs the Qt application object.

#include "platform/ui/Message.h"

namespace zenolo {

// Returns id, or 0 when the window does not exist or there is no Qt application. id 0 is refused.
UINT_PTR SetTimer(WindowHandle window, UINT_PTR id, UINT elapseMs);
// False when there was no such timer.
bool KillTimer(WindowHandle window, UINT_PTR id);

} // namespace zenolo
