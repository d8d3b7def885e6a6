#pragma once
// The person's mouse and keys as the system hands them in: to the top-level window, which passes
// them on to the widget under the mouse or with the focus, through every filter the program has
// on the way (a click sent to the widget itself would step around the window's part).

#include <QCoreApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPoint>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace zenolo::test {

// The view that shows the window holding widget scaled (Window::ShowScaled), or none.
inline QGraphicsView *ScaledViewOf(QWidget *widget)
{
    QGraphicsProxyWidget *proxy = widget->window()->graphicsProxyWidget();
    QGraphicsScene *scene = proxy ? proxy->scene() : nullptr;
    return scene && !scene->views().isEmpty() ? scene->views().first() : nullptr;
}

// A click of the left button at a point of widget (its own coordinates); in a window shown
// scaled, where the view shows that point.
inline void SystemClick(QWidget *widget, QPoint at = QPoint(5, 5))
{
    QWidget *top = widget->window();
    if (QGraphicsView *view = ScaledViewOf(widget)) {
        const QPointF inScene =
            top->graphicsProxyWidget()->mapToScene(QPointF(widget->mapTo(top, at)));
        const QPoint inView = view->viewport()->mapTo(view, view->mapFromScene(inScene));
        if (QWindow *window = view->windowHandle())
            QTest::mouseClick(window, Qt::LeftButton, {}, inView);
        return;
    }
    if (QWindow *window = top->windowHandle())
        QTest::mouseClick(window, Qt::LeftButton, {}, widget->mapTo(top, at));
}

// The mouse wheel turned by notches (positive: away from the person) with the mouse over a
// point of widget (its own coordinates); in a window shown scaled, where the view shows it.
inline void SystemWheel(QWidget *widget, QPoint at, int notches)
{
    QWidget *top = widget->window();
    QPoint where = widget->mapTo(top, at);
    if (QGraphicsView *view = ScaledViewOf(widget)) {
        const QPointF inScene = top->graphicsProxyWidget()->mapToScene(QPointF(where));
        where = view->viewport()->mapTo(view, view->mapFromScene(inScene));
        top = view;
    }
    QWindow *window = top->windowHandle();
    if (!window)
        return;
    QWheelEvent wheel(QPointF(where), QPointF(top->mapToGlobal(where)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(window, &wheel);
}

// A key pressed and released in the window that holds widget (it goes to the focus).
inline void SystemKey(QWidget *widget, Qt::Key key)
{
    QWidget *top = widget->window();
    if (QGraphicsView *view = ScaledViewOf(widget))
        top = view;
    if (QWindow *window = top->windowHandle())
        QTest::keyClick(window, key);
}

} // namespace zenolo::test
