#include "framework/app/IntroWindow.h"

#include "framework/app/Settings.h"
#include "platform/base/Text.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QWidget>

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
    : m_splash(std::make_unique<QImage>(MakeSplashBitmap()))
{}

IntroWindow::~IntroWindow()
{
    DestroyWindow();
}

QImage IntroWindow::MakeSplashBitmap()
{
    QImage image(kDesignWidth, kDesignHeight, QImage::Format_RGB888);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kDesignWidth, kDesignHeight);
    gradient.setColorAt(0.0, QColor(12, 24, 58));
    gradient.setColorAt(0.6, QColor(18, 92, 120));
    gradient.setColorAt(1.0, QColor(236, 164, 72));
    painter.fillRect(image.rect(), gradient);

    // A film strip of frames across the lower third.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 110));
    painter.drawRect(0, 430, kDesignWidth, 120);
    painter.setBrush(QColor(255, 255, 255, 60));
    for (int x = 20; x < kDesignWidth; x += 140)
        painter.drawRoundedRect(x, 445, 110, 90, 6, 6);

    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    QFont title(QStringLiteral("Liberation Sans"), 54, QFont::Bold);
    painter.setFont(title);
    painter.drawText(QRect(0, 170, kDesignWidth, 100), Qt::AlignCenter,
                     QStringLiteral("Zenolo Studio"));
    QFont subtitle(QStringLiteral("Liberation Sans"), 18);
    painter.setFont(subtitle);
    painter.drawText(
        QRect(0, 270, kDesignWidth, 40), Qt::AlignCenter,
        QStringLiteral("Your photos and music, made into a movie, a book and a poster"));
    QFont small(QStringLiteral("Liberation Sans"), 12);
    painter.setFont(small);
    painter.drawText(QRect(0, 640, kDesignWidth - 20, 30), Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdWString(L"Starting\u2026  " + GetVersionText()));
    painter.end();
    return image;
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
