#pragma once
// The person's mouse and keys as the system hands them in: to the top-level window, which passes
// them on to the widget under the mouse or with the focus, through every filter the program has
// on the way (a click sent to the widget itself would step around the window's part).

#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace zenolo::test {

// A click of the left button at a point of widget (its own coordinates).
inline void SystemClick(QWidget *widget, QPoint at = QPoint(5, 5))
{
    QWidget *top = widget->window();
    if (QWindow *window = top->windowHandle())
        QTest::mouseClick(window, Qt::LeftButton, {}, widget->mapTo(top, at));
}

// A key pressed and released in the window that holds widget (it goes to the focus).
inline void SystemKey(QWidget *widget, Qt::Key key)
{
    if (QWindow *window = widget->window()->windowHandle())
        QTest::keyClick(window, key);
}

} // namespace zenolo::test
