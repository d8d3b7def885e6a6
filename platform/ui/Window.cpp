#include "platform/ui/Window.h"

#include "platform/ui/MessageCore_p.h"

#include <QWidget>

namespace zenolo {

Window::Window() = default;

Window::~Window()
{
    DestroyWindow();
}

bool Window::Create(WindowHandle parent)
{
    if (m_handle)
        return false;
    Window *parentWindow = parent ? detail::LookupWindow(parent) : nullptr;
    QWidget *widget = CreateWidget(parentWindow ? parentWindow->widget() : nullptr);
    return Attach(widget, true);
}

QWidget *Window::CreateWidget(QWidget *parent)
{
    return new QWidget(parent);
}

bool Window::Attach(QWidget *widget, bool takeOwnership)
{
    if (m_handle || !widget)
        return false;
    m_widget = widget;
    m_ownsWidget = takeOwnership;
    m_destroying = false;
    m_handle = detail::RegisterWindow(this);
    m_destroyedConnection =
        QObject::connect(widget, &QObject::destroyed, [this] { OnWidgetDestroyed(); });
    OnMessage(WM_CREATE, 0, 0);
    return true;
}

void Window::DestroyWindow()
{
    Teardown(true);
}

void Window::OnWidgetDestroyed()
{
    // Qt deleted the widget (with its parent): the window goes with it.
    m_widget.clear();
    Teardown(false);
}

void Window::Teardown(bool deleteWidget)
{
    if (!m_handle || m_destroying)
        return;
    m_destroying = true;
    OnMessage(WM_DESTROY, 0, 0);
    const WindowHandle handle = m_handle;
    m_handle = 0;
    detail::UnregisterWindow(handle);
    QObject::disconnect(m_destroyedConnection);
    QWidget *widget = static_cast<QWidget *>(m_widget.data());
    m_widget.clear();
    if (deleteWidget && m_ownsWidget && widget)
        delete widget;
    m_ownsWidget = false;
    m_destroying = false;
    PostNcDestroy();
}

QWidget *Window::widget() const
{
    return static_cast<QWidget *>(m_widget.data());
}

Window *Window::FromHandle(WindowHandle handle)
{
    return detail::LookupWindow(handle);
}

LRESULT Window::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return 0;
}

} // namespace zenolo
