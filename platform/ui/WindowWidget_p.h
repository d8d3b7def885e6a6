#pragma once
// Private to platform/ui: the widgets through which Qt's events become the messages of a window,
// and the title bar of a captioned child window.

#include "platform/ui/Message.h"

#include <QKeyEvent>
#include <QWidget>

namespace zenolo {

class Window;

namespace detail {

// The property of a window's widgets that holds its handle.
inline constexpr char kHandleProperty[] = "zenoloWindowHandle";

WindowHandle HandleOfWidget(const QWidget *widget);
// The window that last received a mouse message (its cursor is the one SetCursor changes).
WindowHandle LastMouseWindow();
// The modifier keys of the last key message (Shift for Shift+Tab).
Qt::KeyboardModifiers LastKeyModifiers();
// Qt's cursor shape for a cursor id.
Qt::CursorShape CursorShape(int cursor);

class WindowWidget : public QWidget
{
public:
    explicit WindowWidget(QWidget *parent);

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void moveEvent(QMoveEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
};

// The frame of a child window with WS_CAPTION: a title bar with the window text and a close box
// above the client widget.
class CaptionFrame : public QWidget
{
public:
    CaptionFrame(QWidget *parent, int captionHeight);
    void setClient(QWidget *client) { m_client = client; }
    QRect closeBox() const;

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    QWidget *m_client = nullptr;
    int m_captionHeight;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

// Sends a key or mouse message: first through PreTranslateMessage of the target and its parents.
LRESULT RouteInput(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam);
// Only the pre-translation of RouteInput: true when the target or one of its parents took it.
bool PreTranslateInput(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam);
// Records the modifier keys of a key event, as every key event of the layer does before it is
// routed: Shift+Tab comes as Backtab, with its Shift flag or (from some keyboards and input
// methods) without it, and is Shift+Tab either way.
void RecordKeyModifiers(const QKeyEvent &key);

// The virtual key of a Qt key (0 when there is none).
WPARAM VirtualKeyOf(int qtKey);
// For a native control (tree, grid, combo box): Tab and Shift+Tab pass the pre-translation of
// the control and its parents first, as the keys of every other window do, so the window moves
// the focus (skipping what is hidden or disabled) rather than Qt's own focus chain. True when a
// window took the key.
bool PreTranslateTabKey(QWidget *control, QEvent *event);

} // namespace detail
} // namespace zenolo
