/*
 * Keeps the current cursor shape and the wait-cursor nesting depth in file-level globals.
 * SetCursor records the new shape, applies it to the widget of the window that last received a
 * mouse message, and returns the previous shape. BeginWaitCursor and EndWaitCursor push and pop
 * Qt's application override cursor, and the depth check makes an End without a matching Begin do
 * nothing.
 */
#include "platform/ui/Cursor.h"

#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowWidget_p.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWidget>

namespace zenolo {

namespace {

CursorId g_current = CursorId::Arrow;
int g_waitDepth = 0;

} // namespace

CursorId SetCursor(CursorId cursor)
{
    const CursorId previous = g_current;
    g_current = cursor;
    if (Window *w = Window::FromHandle(detail::LastMouseWindow())) {
        if (QWidget *widget = w->widget())
            widget->setCursor(detail::CursorShape(int(cursor)));
    }
    return previous;
}

CursorId GetCursor()
{
    return g_current;
}

void BeginWaitCursor()
{
    ++g_waitDepth;
    // The override is touched only when a GUI application exists, but the depth counts either way.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void EndWaitCursor()
{
    if (g_waitDepth == 0)
        return;
    --g_waitDepth;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
}

int WaitCursorDepth()
{
    return g_waitDepth;
}

UiWaitCursor::UiWaitCursor()
    : m_shown(IsUiThread())
{
    if (m_shown)
        BeginWaitCursor();
}

UiWaitCursor::~UiWaitCursor()
{
    if (m_shown)
        EndWaitCursor();
}

} // namespace zenolo
