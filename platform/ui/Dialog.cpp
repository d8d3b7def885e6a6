/*
 * Implements keyboard navigation for dialog-like windows. TabOrder walks the child tree
 * depth-first and collects visible, enabled WS_TABSTOP windows. IsDialogMessage uses that list to
 * move the focus on Tab, and turns Enter and Esc into WM_COMMAND messages sent to the dialog
 * itself. GetKeyState answers from the modifiers recorded with the last key event, not from the
 * live keyboard.
 */
#include "platform/ui/Dialog.h"

#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowWidget_p.h"

#include <algorithm>

namespace zenolo {

namespace {

void Collect(Window &parent, std::vector<Window *> &out)
{
    for (Window *child : parent.GetChildren()) {
        // A hidden or disabled child is skipped together with all its descendants, even those that
        // are tab stops themselves.
        if (!child->IsWindowVisible() || !child->IsWindowEnabled())
            continue;
        if (child->GetStyle() & WS_TABSTOP)
            out.push_back(child);
        Collect(*child, out);
    }
}

} // namespace

std::vector<Window *> TabOrder(Window &dialog)
{
    std::vector<Window *> order;
    Collect(dialog, order);
    return order;
}

short GetKeyState(WPARAM virtualKey)
{
    const Qt::KeyboardModifiers modifiers = detail::LastKeyModifiers();
    bool down = false;
    switch (virtualKey) {
    case VK_SHIFT:
        down = bool(modifiers & Qt::ShiftModifier);
        break;
    case VK_CONTROL:
        down = bool(modifiers & Qt::ControlModifier);
        break;
    case VK_MENU:
        down = bool(modifiers & Qt::AltModifier);
        break;
    default:
        break;
    }
    // 0x8000 cast to short sets the sign bit, so a held key gives a negative answer.
    return down ? short(0x8000) : short(0);
}

bool IsDialogMessage(Window &dialog, UINT msg, WPARAM wParam, LPARAM)
{
    if (msg != WM_KEYDOWN)
        return false;
    switch (wParam) {
    case VK_TAB: {
        const std::vector<Window *> order = TabOrder(dialog);
        // Tab is consumed even when nothing can take the focus.
        if (order.empty())
            return true;
        const bool backwards = bool(detail::LastKeyModifiers() & Qt::ShiftModifier);
        const WindowHandle focus = Window::GetFocus();
        auto it = std::find_if(order.begin(), order.end(),
                               [&](Window *w) { return w->handle() == focus; });
        size_t next = 0;
        // When the focus is on no listed window, Tab goes to the first entry and Shift+Tab to the
        // last.
        if (it == order.end())
            next = backwards ? order.size() - 1 : 0;
        else {
            const size_t at = size_t(it - order.begin());
            // Wrapping example with 3 entries: forward from index 2 gives (2+1)%3 = 0; backward
            // from 0 gives (0+3-1)%3 = 2.
            next = backwards ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
        }
        order[next]->SetFocus();
        return true;
    }
    case VK_RETURN:
        // lParam is 0 here, unlike a button's own click, which carries its handle.
        SendMessage(dialog.handle(), WM_COMMAND, MAKEWPARAM(IDOK_KEY, BN_CLICKED), 0);
        return true;
    case VK_ESCAPE:
        SendMessage(dialog.handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL_KEY, BN_CLICKED), 0);
        return true;
    default:
        return false;
    }
}

} // namespace zenolo
