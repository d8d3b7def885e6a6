#pragma once
// The person's mouse in the GUI tests: clicks and drags posted to a window as the mouse posts
// them, in the window's client coordinates. The caller pumps the messages.

#include "platform/ui/Geometry.h"
#include "platform/ui/Message.h"

namespace zenolo::test {

// A press and a release of the left button at a point (keys: MK_CONTROL, MK_SHIFT held).
inline void PostClick(WindowHandle window, Point at, WPARAM keys = 0)
{
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessage(window, WM_MOUSEMOVE, keys, where);
    PostMessage(window, WM_LBUTTONDOWN, MK_LBUTTON | keys, where);
    PostMessage(window, WM_LBUTTONUP, keys, where);
}

// The left button pressed at from, the mouse moved past the drag threshold and on to to in a
// few steps with the button held, and released there.
inline void PostDrag(WindowHandle window, Point from, Point to, WPARAM keys = 0)
{
    PostMessage(window, WM_MOUSEMOVE, keys, MAKELPARAM(from.x, from.y));
    PostMessage(window, WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(from.x, from.y));
    for (int step = 1; step <= 4; ++step) {
        const int x = from.x + (to.x - from.x) * step / 4 + (step == 1 ? 12 : 0);
        const int y = from.y + (to.y - from.y) * step / 4 + (step == 1 ? 12 : 0);
        PostMessage(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
    }
    PostMessage(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
    PostMessage(window, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
}

} // namespace zenolo::test
