/*
 * Implements the owner-drawn push button and static on top of Window's message handling. Each
 * control's OnMessage handles its own messages and passes the rest to Window::OnMessage. On
 * WM_PAINT, each builds an item-state mask and hands it to PaintItem, which wraps
 * BeginPaint/EndPaint around a call to the control's virtual DrawItem. The button keeps three
 * flags: m_tracking for a mouse press holding capture, m_pressed for the state it shows, and
 * m_spacePressed for a keyboard press. A completed press from the mouse or the space bar reaches
 * the parent as WM_COMMAND with BN_CLICKED and the button's handle.
 */
#include "platform/ui/Controls.h"

#include <functional>

namespace zenolo {

namespace {

void PaintItem(Window &window, unsigned state,
               const std::function<void(const DrawItemStruct &)> &draw)
{
    DeviceContext *dc = window.BeginPaint();
    // When BeginPaint answers null, nothing is drawn and EndPaint is not called, so EndPaint only
    // follows a paint that actually began.
    if (!dc)
        return;
    DrawItemStruct item;
    item.dc = dc;
    item.itemState = state;
    // The item covers the whole client area; itemID and itemData keep their defaults (-1 and 0),
    // since neither control is a list.
    item.rcItem = window.GetClientRect();
    item.hwndItem = window.handle();
    draw(item);
    window.EndPaint();
}

} // namespace

Button::~Button()
{
    DestroyWindow();
}

LRESULT Button::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // A press on a disabled button is swallowed without tracking, so no capture is taken and
        // no click can follow.
        if (!IsWindowEnabled())
            return 0;
        m_tracking = true;
        m_pressed = true;
        SetCapture();
        Invalidate();
        return 0;
    case WM_MOUSEMOVE:
        if (m_tracking) {
            // While tracking, moving out of the client area shows the button raised and moving
            // back shows it pressed; Invalidate runs only when that actually changes.
            const bool inside = GetClientRect().Contains({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            if (inside != m_pressed) {
                m_pressed = inside;
                Invalidate();
            }
        }
        return 0;
    case WM_LBUTTONUP: {
        if (!m_tracking)
            return 0;
        // The click test uses the release point, so pressing, dragging out and releasing outside
        // sends nothing.
        const bool clicked =
            GetClientRect().Contains({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        m_tracking = false;
        m_pressed = false;
        // Capture is released only while this window still holds it.
        if (GetCapture() == handle())
            ReleaseCapture();
        Invalidate();
        if (clicked) {
            // The parent may destroy this button in its handler: nothing is touched afterwards.
            const WindowHandle self = handle();
            SendMessage(GetParent(), WM_COMMAND, MAKEWPARAM(unsigned(GetDlgCtrlID()), BN_CLICKED),
                        LPARAM(self));
        }
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Capture passing to another window cancels the press; the lParam comparison ignores the
        // notice when the new capture owner is this button itself.
        if (m_tracking && LPARAM(handle()) != lParam) {
            m_tracking = false;
            m_pressed = false;
            Invalidate();
        }
        return 0;
    case WM_ENABLE:
        Invalidate();
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The focus shows on the button: it repaints when it gains or loses it.
        if (msg == WM_KILLFOCUS && m_spacePressed) {
            // Losing the focus cancels only a space press, with no click; a mouse press keeps
            // tracking.
            m_spacePressed = false;
            m_pressed = false;
        }
        Invalidate();
        return 0;
    case WM_KEYDOWN:
        // Space presses a focused push button, as on any desktop; it clicks on release.
        if (wParam == VK_SPACE) {
            // Space is ignored during a mouse press, so the two press paths never drive m_pressed
            // at once.
            if (IsWindowEnabled() && !m_tracking) {
                m_spacePressed = true;
                m_pressed = true;
                Invalidate();
            }
            return 0;
        }
        return Window::OnMessage(msg, wParam, lParam);
    case WM_KEYUP:
        if (wParam == VK_SPACE) {
            // A space release without a press recorded here, for example when the focus arrived
            // while space was held, sends no click.
            if (!m_spacePressed)
                return 0;
            m_spacePressed = false;
            m_pressed = false;
            Invalidate();
            const WindowHandle self = handle();
            SendMessage(GetParent(), WM_COMMAND, MAKEWPARAM(unsigned(GetDlgCtrlID()), BN_CLICKED),
                        LPARAM(self));
            return 0;
        }
        // Other keys are the parent's (Esc and Enter close a popup whose button has the focus).
        return SendMessage(GetParent(), msg, wParam, lParam);
    case WM_PAINT: {
        // Example: a pressed, focused, enabled button paints with ODS_SELECTED | ODS_FOCUS =
        // 0x0011.
        unsigned state = 0;
        if (m_pressed)
            state |= ODS_SELECTED;
        if (!IsWindowEnabled())
            state |= ODS_DISABLED;
        if (GetFocus() == handle())
            state |= ODS_FOCUS;
        PaintItem(*this, state, [this](const DrawItemStruct &item) { DrawItem(item); });
        return 0;
    }
    default:
        return Window::OnMessage(msg, wParam, lParam);
    }
}

void Button::DrawItem(const DrawItemStruct &) {}

Static::~Static()
{
    DestroyWindow();
}

LRESULT Static::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_PAINT) {
        // The static reports only whether it is enabled; it has no pressed or focus state.
        const unsigned state = IsWindowEnabled() ? 0 : ODS_DISABLED;
        PaintItem(*this, state, [this](const DrawItemStruct &item) { DrawItem(item); });
        return 0;
    }
    return Window::OnMessage(msg, wParam, lParam);
}

void Static::DrawItem(const DrawItemStruct &) {}

} // namespace zenolo
