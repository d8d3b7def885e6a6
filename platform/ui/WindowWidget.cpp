/*
 * Turns Qt events on a window's widgets into the messages of that window, and draws and drags the
 * title bar of a captioned child. Mouse events go through RouteMouse, which picks the capture
 * window or the widget's own window and converts the point to client coordinates. Key, mouse and
 * wheel messages then go through RouteInput: PreTranslateInput offers the message to the target
 * and each parent, and only if none takes it does DispatchToWindow deliver it. Focus, size, move
 * and paint messages are dispatched directly. Two globals hold the last mouse-move window and the
 * modifiers of the last key event, for LastMouseWindow and LastKeyModifiers.
 */
#include "platform/ui/WindowWidget_p.h"

#include "platform/ui/Graphics.h"
#include "platform/ui/MessageCore_p.h"
#include "platform/ui/Window.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWheelEvent>

namespace zenolo::detail {

namespace {

// Set on every routed WM_MOUSEMOVE, to the window that received it, not the widget the mouse is
// over.
WindowHandle g_lastMouseWindow = 0;
// Written by RecordKeyModifiers before each key message is routed, so handlers reading
// LastKeyModifiers see the modifiers of the key they are handling.
Qt::KeyboardModifiers g_keyModifiers;

// Builds the key-state flags of a mouse message's wParam; Alt and extra buttons have no flag. For
// example, the left button held with Shift gives MK_LBUTTON | MK_SHIFT.
WPARAM KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    WPARAM keys = 0;
    if (buttons & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        keys |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        keys |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}

// Mouse messages go to the capture window when there is one, else to the window under the mouse.
void RouteMouse(QWidget *self, UINT msg, const QPointF &global, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers)
{
    Window *target = nullptr;
    if (WindowHandle capture = Window::GetCapture())
        target = Window::FromHandle(capture);
    // A capture handle that no longer maps to a live window falls back to the widget's own window.
    if (!target)
        target = Window::FromWidget(self);
    if (!target || !target->widget())
        return;
    // Converted relative to the target's widget, so under capture the point can be negative or
    // past its size when the mouse is over another widget.
    const QPoint p = target->widget()->mapFromGlobal(global.toPoint());
    const WindowHandle h = target->handle();
    if (msg == WM_MOUSEMOVE) {
        g_lastMouseWindow = h;
        // WM_SETCURSOR goes before the WM_MOUSEMOVE it belongs to, straight to the window without
        // pre-translation.
        DispatchToWindow(h, WM_SETCURSOR, h, MAKELPARAM(1, int(msg)));
    }
    RouteInput(h, msg, KeyState(buttons, modifiers), MAKELPARAM(p.x(), p.y()));
}

} // namespace

WindowHandle HandleOfWidget(const QWidget *widget)
{
    if (!widget)
        return 0;
    // A widget without the property, or a null widget, yields handle 0.
    const QVariant value = widget->property(kHandleProperty);
    return value.isValid() ? WindowHandle(value.toULongLong()) : 0;
}

Qt::KeyboardModifiers LastKeyModifiers()
{
    return g_keyModifiers;
}

WindowHandle LastMouseWindow()
{
    return g_lastMouseWindow;
}

// Any id not listed, including 0 and negative ids, gives the arrow.
Qt::CursorShape CursorShape(int cursor)
{
    switch (cursor) {
    case 1:
        return Qt::PointingHandCursor;
    case 2:
        return Qt::WaitCursor;
    case 3:
        return Qt::IBeamCursor;
    case 4:
        return Qt::SizeAllCursor;
    case 5:
        return Qt::ForbiddenCursor;
    case 6:
        return Qt::CrossCursor;
    default:
        return Qt::ArrowCursor;
    }
}

bool PreTranslateInput(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Pre-translation walks from the target up to its top-level window; any of them may take it.
    std::vector<WindowHandle> chain;
    // The whole chain is collected before any handler runs. Each entry is looked up again by
    // handle, so a window destroyed by an earlier PreTranslateMessage is skipped, not
    // dereferenced. The target is asked first, and the first one that returns true ends the walk.
    for (Window *w = Window::FromHandle(target); w; w = Window::FromHandle(w->GetParent()))
        chain.push_back(w->handle());
    for (WindowHandle h : chain) {
        Window *w = Window::FromHandle(h);
        if (w && w->PreTranslateMessage(msg, wParam, lParam))
            return true;
    }
    return false;
}

bool PreTranslateTabKey(QWidget *control, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
        return false;
    // Recorded before pre-translation so a handler can tell Shift+Tab from Tab; when no window
    // takes the key, Qt handles the event as usual.
    RecordKeyModifiers(*key);
    // Uses the same wParam and lParam that WindowWidget::keyPressEvent sends for Tab.
    if (!PreTranslateInput(HandleOfWidget(control), WM_KEYDOWN, VK_TAB, 1))
        return false;
    event->accept();
    return true;
}

void RecordKeyModifiers(const QKeyEvent &key)
{
    Qt::KeyboardModifiers modifiers = key.modifiers();
    if (key.key() == Qt::Key_Backtab)
        modifiers |= Qt::ShiftModifier;
    g_keyModifiers = modifiers;
}

LRESULT RouteInput(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // A message taken in pre-translation is not dispatched, and the result is 0.
    if (PreTranslateInput(target, msg, wParam, lParam))
        return 0;
    return DispatchToWindow(target, msg, wParam, lParam);
}

// Letters and digits map to their uppercase ASCII codes: Qt::Key_C gives 'A' + 2 = 'C'. Function
// keys count up from VK_F1, so Qt::Key_F3 gives VK_F1 + 2. Keys with no mapping give 0, and then
// keyPressEvent sends only WM_CHAR.
WPARAM VirtualKeyOf(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return WPARAM('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return WPARAM('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + WPARAM(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    default:
        return 0;
    }
}

// ---- WindowWidget --------------------------------------------------------------------------

WindowWidget::WindowWidget(QWidget *parent)
    : QWidget(parent)
{
    // Tracking delivers moves without a button held, so WM_SETCURSOR and WM_MOUSEMOVE flow all the
    // time.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

bool WindowWidget::event(QEvent *e)
{
    // Tab is a key like any other: the window (or IsDialogMessage) decides what it does.
    if (e->type() == QEvent::KeyPress) {
        // Handled before QWidget::event, which would otherwise consume Tab and Backtab for Qt's
        // focus chain; returning true stops further handling.
        keyPressEvent(static_cast<QKeyEvent *>(e));
        return true;
    }
    return QWidget::event(e);
}

void WindowWidget::paintEvent(QPaintEvent *e)
{
    Window *w = Window::FromWidget(this);
    // Only the window's own widget paints; any other widget mapped to the window draws nothing.
    if (!w || w->widget() != this)
        return;
    const WindowHandle h = w->handle();
    QPainter painter(this);
    const QRect r = e->rect();
    // Qt's right and bottom are inclusive and Rect's are exclusive: a 100x50 update at the origin
    // gives {0, 0, 100, 50}.
    DeviceContext dc(&painter, h, Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    // Erase, then paint, with the one device context of this paint.
    DispatchToWindow(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
    // Looked up again because the WM_ERASEBKGND handler may have destroyed the window.
    w = Window::FromHandle(h);
    if (!w)
        return;
    // The paint context is set only for the length of WM_PAINT, and cleared only if the window
    // still exists.
    w->setPaintContext(&dc);
    DispatchToWindow(h, WM_PAINT, 0, 0);
    if ((w = Window::FromHandle(h)))
        w->setPaintContext(nullptr);
}

void WindowWidget::mousePressEvent(QMouseEvent *e)
{
    const UINT msg = e->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
    // Middle and other buttons send nothing but are still accepted, so they do not reach parent
    // widgets.
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton)
        RouteMouse(this, msg, e->globalPosition(), e->buttons(), e->modifiers());
    e->accept();
}

void WindowWidget::mouseReleaseEvent(QMouseEvent *e)
{
    const UINT msg = e->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP;
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton)
        RouteMouse(this, msg, e->globalPosition(), e->buttons(), e->modifiers());
    e->accept();
}

void WindowWidget::mouseDoubleClickEvent(QMouseEvent *e)
{
    const UINT msg = e->button() == Qt::RightButton ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK;
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton)
        RouteMouse(this, msg, e->globalPosition(), e->buttons(), e->modifiers());
    e->accept();
}

void WindowWidget::mouseMoveEvent(QMouseEvent *e)
{
    RouteMouse(this, WM_MOUSEMOVE, e->globalPosition(), e->buttons(), e->modifiers());
    e->accept();
}

void WindowWidget::wheelEvent(QWheelEvent *e)
{
    // The wheel bypasses RouteMouse: it goes to this widget's window even while another window
    // holds capture. The point stays in screen coordinates and only the vertical delta is sent, in
    // the high word of wParam.
    const WindowHandle h = HandleOfWidget(this);
    const QPoint global = e->globalPosition().toPoint();
    const WPARAM keys = KeyState(e->buttons(), e->modifiers());
    const int delta = e->angleDelta().y();
    RouteInput(h, WM_MOUSEWHEEL, MAKEWPARAM(unsigned(keys), unsigned(delta)),
               MAKELPARAM(global.x(), global.y()));
    e->accept();
}

void WindowWidget::keyPressEvent(QKeyEvent *e)
{
    const WindowHandle h = HandleOfWidget(this);
    const WPARAM vk = VirtualKeyOf(e->key());
    RecordKeyModifiers(*e);
    // WM_KEYDOWN comes first; WM_CHAR follows for each character of the text. The IsWindow check
    // stops the characters when the key-down handler destroyed the window.
    if (vk)
        RouteInput(h, WM_KEYDOWN, vk, 1);
    const QString text = e->text();
    // Ctrl combinations send no WM_CHAR; apart from printable characters, only the few control
    // characters listed are passed on.
    if (IsWindow(h) && !text.isEmpty() && !(e->modifiers() & Qt::ControlModifier)) {
        for (QChar c : text) {
            if (c.isPrint() || c == QLatin1Char('\r') || c == QLatin1Char('\b') ||
                c == QLatin1Char('\t') || c == QChar(0x1B))
                RouteInput(h, WM_CHAR, WPARAM(c.unicode()), 1);
        }
    }
    e->accept();
}

void WindowWidget::keyReleaseEvent(QKeyEvent *e)
{
    // Auto-repeat releases are dropped, so a held key sends repeated WM_KEYDOWN messages and a
    // single WM_KEYUP.
    if (e->isAutoRepeat()) {
        e->accept();
        return;
    }
    const WPARAM vk = VirtualKeyOf(e->key());
    RecordKeyModifiers(*e);
    if (vk)
        RouteInput(HandleOfWidget(this), WM_KEYUP, vk, LPARAM(0xC0000001u));
    e->accept();
}

void WindowWidget::focusInEvent(QFocusEvent *e)
{
    DispatchToWindow(HandleOfWidget(this), WM_SETFOCUS, 0, 0);
    QWidget::focusInEvent(e);
}

void WindowWidget::focusOutEvent(QFocusEvent *e)
{
    DispatchToWindow(HandleOfWidget(this), WM_KILLFOCUS, 0, 0);
    QWidget::focusOutEvent(e);
}

void WindowWidget::leaveEvent(QEvent *e)
{
    Window *w = Window::FromWidget(this);
    // WM_MOUSELEAVE is sent only when takeMouseLeaveTracking returns true.
    if (w && w->takeMouseLeaveTracking())
        DispatchToWindow(w->handle(), WM_MOUSELEAVE, 0, 0);
    QWidget::leaveEvent(e);
}

void WindowWidget::resizeEvent(QResizeEvent *e)
{
    // The width is in the low word and the height in the high word.
    DispatchToWindow(HandleOfWidget(this), WM_SIZE, 0, MAKELPARAM(width(), height()));
    QWidget::resizeEvent(e);
}

void WindowWidget::moveEvent(QMoveEvent *e)
{
    DispatchToWindow(HandleOfWidget(this), WM_MOVE, 0, MAKELPARAM(x(), y()));
    QWidget::moveEvent(e);
}

void WindowWidget::closeEvent(QCloseEvent *e)
{
    // The window manager's close button: the window decides, as WM_CLOSE lets it. Posted, so
    // that a handler that destroys the window does not delete this widget under its own event.
    e->ignore();
    // The close event is always ignored, so the widget closes only if the window handles WM_CLOSE
    // by destroying itself.
    PostMessage(HandleOfWidget(this), WM_CLOSE, 0, 0);
}

// ---- CaptionFrame --------------------------------------------------------------------------

CaptionFrame::CaptionFrame(QWidget *parent, int captionHeight)
    : QWidget(parent)
    , m_captionHeight(captionHeight)
{
    setMouseTracking(true);
}

QRect CaptionFrame::closeBox() const
{
    // A square caption-height minus 6 on a side, 3 px from the top and 4 px from the right. With
    // height 24 and width 200: side 18, at (178, 3).
    const int side = m_captionHeight - 6;
    return QRect(width() - side - 4, 3, side, side);
}

void CaptionFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect bar(0, 0, width(), m_captionHeight);
    QLinearGradient gradient(0, 0, 0, m_captionHeight);
    gradient.setColorAt(0, QColor(52, 74, 98));
    gradient.setColorAt(1, QColor(30, 42, 58));
    painter.fillRect(bar, gradient);
    painter.setPen(QColor(18, 26, 36));
    painter.drawRect(0, 0, width() - 1, height() - 1);

    Window *w = Window::FromWidget(this);
    const QString title = w ? QString::fromStdWString(w->GetWindowText()) : QString();
    QFont font(QStringLiteral("Liberation Sans"));
    // Half the caption height, but never below 9 px.
    font.setPixelSize(std::max(9, m_captionHeight / 2));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The title stops captionHeight px short of the right edge, leaving room for the close box.
    painter.drawText(bar.adjusted(8, 0, -m_captionHeight, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     title);

    const QRect box = closeBox();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(220, 228, 236), 2));
    painter.drawLine(box.topLeft() + QPoint(4, 4), box.bottomRight() - QPoint(4, 4));
    painter.drawLine(box.topRight() + QPoint(-4, 4), box.bottomLeft() + QPoint(4, -4));
}

void CaptionFrame::mousePressEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    // Only left clicks within the bar act; clicks below it do nothing here.
    if (e->button() != Qt::LeftButton || p.y() >= m_captionHeight)
        return;
    if (closeBox().contains(p)) {
        // The close box asks the window to close, as its system menu would.
        PostMessage(HandleOfWidget(this), WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
    }
    m_dragging = true;
    // The grab point inside the frame, kept under the cursor while dragging.
    m_dragOffset = p;
}

void CaptionFrame::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_dragging || !parentWidget())
        return;
    QPoint topLeft = parentWidget()->mapFromGlobal(e->globalPosition().toPoint()) - m_dragOffset;
    // The bar stays reachable inside the parent.
    const QRect area = parentWidget()->rect();
    // At least 40 px of the frame stays inside the parent horizontally. For a 400-wide parent and
    // a 300-wide frame, x is kept within [-260, 359]. Vertically, the bar's top never leaves the
    // parent.
    topLeft.setX(std::clamp(topLeft.x(), area.left() - width() + 40, area.right() - 40));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), area.bottom() - m_captionHeight));
    move(topLeft);
}

void CaptionFrame::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}

void CaptionFrame::resizeEvent(QResizeEvent *)
{
    // The client fills the area below the bar; its height stops at 0 when the frame is shorter
    // than the caption.
    if (m_client)
        m_client->setGeometry(0, m_captionHeight, width(), std::max(0, height() - m_captionHeight));
}

} // namespace zenolo::detail
