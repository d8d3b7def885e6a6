#include "framework/app/IntroWindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

// The splash bitmap's pixels, 1000 by 698 RGB, rows top down (made by the build).
extern const unsigned char zenolo_splash_bitmap[];

namespace zenolo {

namespace {

constexpr int kDesignWidth = 1000;
constexpr int kDesignHeight = 698;

// Until the toolkit's frame windows exist, the splash frame is a plain widget that paints
// through its window's erase handler.
class SplashWidget : public QWidget
{
public:
    SplashWidget(IntroWindow *owner, QWidget *parent)
        : QWidget(parent)
        , m_owner(owner)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    // The whole client area is the background: the window's erase handler paints it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        m_owner->OnEraseBkgnd(&painter);
    }

private:
    IntroWindow *m_owner;
};

} // namespace

IntroWindow::IntroWindow()
    : m_splash(std::make_unique<QImage>(SplashBitmap()))
{}

IntroWindow::~IntroWindow()
{
    DestroyWindow();
}

QImage IntroWindow::SplashBitmap()
{
    // The bitmap is part of the program (drawn when it was built): shown as it lies in memory.
    return QImage(zenolo_splash_bitmap, kDesignWidth, kDesignHeight, kDesignWidth * 3,
                  QImage::Format_RGB888);
}

QWidget *IntroWindow::CreateWidget(QWidget *parent)
{
    auto *widget = new SplashWidget(this, parent);
    widget->setWindowTitle(QStringLiteral("Zenolo Studio"));
    widget->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    // The design size, or the work area when the screen is smaller, centred in the work area.
    QSize size(kDesignWidth, kDesignHeight);
    QRect area(0, 0, 1280, 1024);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    size = size.boundedTo(area.size());
    widget->setFixedSize(size);
    widget->move(area.x() + (area.width() - size.width()) / 2,
                 area.y() + (area.height() - size.height()) / 2);
    return widget;
}

bool IntroWindow::CreateIntro()
{
    return Create(0);
}

void IntroWindow::Show()
{
    if (QWidget *w = widget())
        w->show();
}

void IntroWindow::Hide()
{
    if (QWidget *w = widget())
        w->hide();
}

void IntroWindow::Invalidate()
{
    if (QWidget *w = widget())
        w->update();
}

bool IntroWindow::OnEraseBkgnd(void *deviceContext)
{
    // The device context is the painter of the window's paint; the bitmap is taken from its
    // position (1, 1), as the frame's client area begins there.
    auto *painter = static_cast<QPainter *>(deviceContext);
    QWidget *w = widget();
    if (painter && w && m_splash && !m_splash->isNull())
        painter->drawImage(QPoint(0, 0), *m_splash, QRect(1, 1, w->width(), w->height()));
    return true;
}

} // namespace zenolo
