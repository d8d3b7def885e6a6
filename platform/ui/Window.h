#pragma once
// The base of every window: one QWidget with a Win32 shape. Creating the window registers a
// checked handle and sends WM_CREATE; destroying it sends WM_DESTROY, unregisters the handle
// (messages still queued for it are dropped, senders waiting on it get 0), kills its timers and
// deletes the widget it owns. Messages reach the window through OnMessage.
//
// Windows made by CreateEx (and by Create, unless a derived class makes its own widget) get the
// layer's widget, which turns Qt's events into messages: WM_ERASEBKGND then WM_PAINT for every
// paint (erase-then-paint with one DeviceContext), mouse messages in client coordinates (sent to
// the window holding the mouse capture when there is one: the layer routes the capture itself),
// WM_MOUSELEAVE after TrackMouseLeave, key messages (walked through PreTranslateMessage from the
// focus window up to its top-level window first), focus, size, move and close messages.
//
// A child window with WS_CAPTION gets a title bar drawn by the layer (its window rectangle holds
// the bar and the client area below it); the bar's close box sends WM_CLOSE.
//
// A child window whose widget Qt deletes with its parent's widget is destroyed the same way.
// Derived classes that handle WM_DESTROY call DestroyWindow in their own destructor: the base's
// destructor can no longer reach their OnMessage.

#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Message.h"

#include <QMetaObject>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace zenolo {

enum class CursorId;

class Window
{
public:
    Window();
    virtual ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // Makes the widget through CreateWidget (a child of parent's widget, or top-level when parent
    // is 0 or not a window) and attaches it, owned. False when the window already exists.
    bool Create(WindowHandle parent = 0);
    // The full creation: styles (WS_CHILD, WS_VISIBLE, WS_DISABLED, WS_CAPTION, WS_TABSTOP...),
    // the window rectangle in the parent's client coordinates (of the work area for a top-level
    // window, whose rectangle includes the frame that the screen metrics give), the window text
    // and the control id. False when the window exists or a child's parent does not.
    bool CreateEx(std::uint32_t exStyle, std::wstring_view text, std::uint32_t style,
                  const Rect &rect, WindowHandle parent, int id);
    // Gives an existing widget this window's shape; with takeOwnership the widget is deleted when
    // the window is destroyed. False when the window already exists or widget is null.
    bool Attach(QWidget *widget, bool takeOwnership);
    // Safe to call more than once; PostNcDestroy runs last (a window may delete itself there).
    void DestroyWindow();

    WindowHandle handle() const { return m_handle; }
    // The client area's widget (children are placed in it).
    QWidget *widget() const;
    // The widget of the whole window: the title-bar frame of a captioned child, else widget().
    QWidget *frameWidget() const;
    bool isAlive() const { return m_handle != 0; }

    // The window behind a handle; null when there is none. UI thread only.
    static Window *FromHandle(WindowHandle handle);
    // The window whose client or frame widget this is (null for other widgets).
    static Window *FromWidget(const QWidget *widget);

    // Every message for this window. The default is DefWindowProc.
    virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    // Default processing: WM_ERASEBKGND fills with the background colour (when set) and answers
    // 1; WM_SETCURSOR shows the window's cursor; WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE.
    // Everything else answers 0.
    LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // Key and mouse messages before they are dispatched, from the target window up to its
    // top-level window; true takes the message. The default takes nothing.
    virtual bool PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    // ---- styles, identity, text
    std::uint32_t GetStyle() const { return m_style; }
    std::uint32_t GetExStyle() const { return m_exStyle; }
    void ModifyStyle(std::uint32_t remove, std::uint32_t add);
    void ModifyStyleEx(std::uint32_t remove, std::uint32_t add);
    int GetDlgCtrlID() const { return m_id; }
    void SetDlgCtrlID(int id) { m_id = id; }
    void SetWindowText(std::wstring_view text);
    std::wstring GetWindowText() const { return m_text; }
    // The parent window's handle (0 for a top-level window).
    WindowHandle GetParent() const;
    // The first child window with the control id; null when there is none.
    Window *GetDlgItem(int id) const;
    // The child windows in their order (creation order; z-order from the bottom).
    std::vector<Window *> GetChildren() const;

    // ---- geometry (client coordinates of the parent for a child; screen for a top-level window)
    Rect GetClientRect() const;
    Rect GetWindowRect() const; // screen coordinates
    void MoveWindow(int x, int y, int width, int height, bool repaint = true);
    void MoveWindow(const Rect &rect, bool repaint = true);
    Point ClientToScreen(Point p) const;
    Point ScreenToClient(Point p) const;
    // A point from this window's client coordinates into another window's.
    Point MapPointTo(const Window &other, Point p) const;
    // The height of the layer's title bar (a WS_CAPTION child's), 0 without one.
    int CaptionHeight() const;

    // ---- visibility, z-order, state
    // SW_HIDE, SW_SHOW...; returns whether the window was visible before. Sends WM_SHOWWINDOW.
    bool ShowWindow(int command);
    // The window and all its parents are shown.
    bool IsWindowVisible() const;
    bool EnableWindow(bool enable);
    bool IsWindowEnabled() const;
    void BringWindowToTop();
    void SendToBottom();
    // A top-level window shown smaller on the screen than it is made: every picture, control and
    // text of it drawn at factor (below 1) of its size, its input mapped back, its layout and its
    // own coordinates unchanged. For a screen smaller than the window. False for a child window
    // or a factor of 1 or more (nothing changes).
    bool ShowScaled(double factor);
    // The factor ShowScaled set; 1 when the window is shown at its own size.
    double scaleOnScreen() const;

    // ---- painting
    void Invalidate(bool erase = true);
    void InvalidateRect(const Rect &rect, bool erase = true);
    // Paints at once what is invalid (the whole window when nothing is pending).
    void UpdateWindow();
    // Marks the window as painted: nothing to do for the layer, kept for the handlers' shape.
    void ValidateRect() {}
    // The DeviceContext of the paint running for this window (in WM_PAINT); null outside one.
    DeviceContext *BeginPaint() const { return m_paintDc; }
    void EndPaint() {}
    // The colour DefWindowProc erases with (the window class's brush); none by default.
    void SetBackgroundColour(std::optional<ARGB> colour) { m_background = colour; }
    // The picture of the window and its children as they are drawn now (of the client area, or
    // of the whole window with its title bar). A window drawn by the render engine paints its
    // last frame, so it is in the picture too. Null when the window does not exist.
    Bitmap Snapshot(bool wholeWindow = false) const;

    // ---- input
    void SetFocus();
    static WindowHandle GetFocus();
    // The window that gets the mouse messages until ReleaseCapture (WM_CAPTURECHANGED tells the
    // window that loses it).
    void SetCapture();
    static void ReleaseCapture();
    static WindowHandle GetCapture();
    // Sends WM_MOUSELEAVE once when the mouse next leaves the window.
    void TrackMouseLeave();
    // The cursor shown over the window when WM_SETCURSOR is left to DefWindowProc.
    void SetClassCursor(CursorId cursor);

    // ---- the layer's event routing (WindowWidget); the current paint's device context
    void setPaintContext(DeviceContext *dc) { m_paintDc = dc; }
    bool takeMouseLeaveTracking();

protected:
    // Makes the widget for Create and CreateEx; the default is the layer's own widget.
    virtual QWidget *CreateWidget(QWidget *parent);
    // The window is gone (handle unregistered, widget deleted).
    virtual void PostNcDestroy() {}

private:
    void OnWidgetDestroyed();
    void Teardown(bool deleteWidget);

    WindowHandle m_handle = 0;
    QPointer<QObject> m_widget; // the QWidget; QObject so this header needs no widget headers
    QPointer<QObject> m_frame;  // the title-bar frame of a captioned child
    QPointer<QObject> m_scaledView; // the view that shows a top-level window scaled (ShowScaled)
    bool m_ownsWidget = false;
    bool m_destroying = false;
    QMetaObject::Connection m_destroyedConnection;
    std::uint32_t m_style = 0;
    std::uint32_t m_exStyle = 0;
    int m_id = 0;
    std::wstring m_text;
    std::optional<ARGB> m_background;
    DeviceContext *m_paintDc = nullptr;
    bool m_trackLeave = false;
    int m_classCursor = 0;
};

} // namespace zenolo
