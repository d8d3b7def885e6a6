/*
 * Draws the studio's plain main window and routes its closing through the window's message
 * handler. CreateWidget builds a FrameWidget, sizes it to the design size limited to the screen's
 * work area, and centres it. A window-manager close is turned into a posted WM_CLOSE, and
 * OnMessage answers that by destroying the window and ending the message loop.
 */
#include "apps/studio/PlainMainFrame.h"

#include "framework/app/Settings.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace zenolo {

namespace {

constexpr int kDesignWidth = 1000;
constexpr int kDesignHeight = 698;

class FrameWidget : public QWidget
{
public:
    FrameWidget(PlainMainFrame *owner, QWidget *parent)
        : QWidget(parent)
        , m_owner(owner)
    {}

protected:
    // The window manager's close button: the window decides, as WM_CLOSE lets it.
    void closeEvent(QCloseEvent *event) override
    {
        // Qt must not close the widget itself; the posted WM_CLOSE reaches OnMessage, which
        // destroys the window and quits.
        event->ignore();
        PostMessage(m_owner->handle(), WM_CLOSE, 0, 0);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0.0, QColor(236, 240, 246));
        gradient.setColorAt(1.0, QColor(196, 210, 228));
        painter.fillRect(rect(), gradient);
        // A 64-pixel banner; the title and the version text share it, aligned left and right.
        painter.fillRect(QRect(0, 0, width(), 64), QColor(18, 92, 120));
        painter.setPen(Qt::white);
        painter.setFont(QFont(QStringLiteral("Liberation Sans"), 22, QFont::Bold));
        painter.drawText(QRect(24, 0, width() - 48, 64), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Zenolo Studio"));
        painter.setFont(QFont(QStringLiteral("Liberation Sans"), 11));
        painter.drawText(QRect(24, 0, width() - 48, 64), Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdWString(GetVersionText()));
        painter.setPen(QColor(40, 48, 60));
        painter.setFont(QFont(QStringLiteral("Liberation Sans"), 14));
        painter.drawText(rect().adjusted(0, 64, 0, 0), Qt::AlignCenter,
                         QStringLiteral("Choose a style to begin."));
    }

private:
    PlainMainFrame *m_owner;
};

} // namespace

PlainMainFrame::~PlainMainFrame()
{
    // The window is destroyed here even when it was never closed.
    DestroyWindow();
}

QWidget *PlainMainFrame::CreateWidget(QWidget *parent)
{
    auto *widget = new FrameWidget(this, parent);
    widget->setWindowTitle(QStringLiteral("Zenolo Studio"));
    QSize size(kDesignWidth, kDesignHeight);
    // Used only when there is no primary screen.
    QRect area(0, 0, 1280, 1024);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // A work area of 800 x 600 gives a size of 800 x 600, so the window then starts at the area's
    // origin.
    size = size.boundedTo(area.size());
    widget->resize(size);
    // With a 1920 x 1040 area at (0,0), this gives x = 460 and y = 171.
    widget->move(area.x() + (area.width() - size.width()) / 2,
                 area.y() + (area.height() - size.height()) / 2);
    return widget;
}

void PlainMainFrame::Show()
{
    // Does nothing when no widget exists yet.
    if (QWidget *w = widget()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

LRESULT PlainMainFrame::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CLOSE) {
        // The main window's end is the program's end.
        DestroyWindow();
        PostQuitMessage(0);
        return 0;
    }
    return Window::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
