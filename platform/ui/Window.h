#pragma once
// The base of every window: one QWidget with a Win32 shape. Creating the window registers a
// checked handle and sends WM_CREATE; destroying it sends WM_DESTROY, unregisters the handle
// (messages still queued for it are dropped, senders waiting on it get 0), kills its timers and
// deletes the widget it owns. Messages reach the window through OnMessage.
//
// A child window whose widget Qt deletes with its parent's widget is destroyed the same way.
// Derived classes that handle WM_DESTROY call DestroyWindow in their own destructor: the base's
// destructor can no longer reach their OnMessage.

#include "platform/ui/Message.h"

#include <QMetaObject>
#include <QPointer>

class QWidget;

namespace zenolo {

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
    // Gives an existing widget this window's shape; with takeOwnership the widget is deleted when
    // the window is destroyed. False when the window already exists or widget is null.
    bool Attach(QWidget *widget, bool takeOwnership);
    // Safe to call more than once; PostNcDestroy runs last (a window may delete itself there).
    void DestroyWindow();

    WindowHandle handle() const { return m_handle; }
    QWidget *widget() const;
    bool isAlive() const { return m_handle != 0; }

    // The window behind a handle; null when there is none. UI thread only.
    static Window *FromHandle(WindowHandle handle);

    // Every message for this window. The default returns 0.
    virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);

protected:
    // Makes the widget for Create; the toolkit returns its own widget class here.
    virtual QWidget *CreateWidget(QWidget *parent);
    // The window is gone (handle unregistered, widget deleted).
    virtual void PostNcDestroy() {}

private:
    void OnWidgetDestroyed();
    void Teardown(bool deleteWidget);

    WindowHandle m_handle = 0;
    QPointer<QObject> m_widget; // the QWidget; QObject so this header needs no widget headers
    bool m_ownsWidget = false;
    bool m_destroying = false;
    QMetaObject::Connection m_destroyedConnection;
};

} // namespace zenolo
