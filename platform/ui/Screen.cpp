#include "platform/ui/Screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace zenolo {

namespace {

QScreen *PrimaryScreen()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
               ? QGuiApplication::primaryScreen()
               : nullptr;
}

// The frame and title-bar sizes of the platform the layout was designed on; the window manager
// here draws its own, so these are what the layout code reckons with.
constexpr int kFrameWidth = 4;
constexpr int kCaptionHeight = 23;

} // namespace

Rect GetWorkArea()
{
    if (QScreen *screen = PrimaryScreen()) {
        const QRect area = screen->availableGeometry();
        return {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    }
    return {0, 0, 1280, 1024};
}

int GetLogicalDpiX()
{
    if (QScreen *screen = PrimaryScreen())
        return int(screen->logicalDotsPerInchX() + 0.5);
    return 96;
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
        QScreen *screen = PrimaryScreen();
        const QRect g = screen ? screen->geometry() : QRect(0, 0, 1280, 1024);
        return index == SM_CXSCREEN ? g.width() : g.height();
    }
    case SM_CYCAPTION:
        return kCaptionHeight;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return kFrameWidth;
    default:
        return 0;
    }
}

int GetOsMajorVersion()
{
    return 6;
}

Size GetFrameExtent()
{
    return {GetSystemMetrics(SM_CXFRAME) + 4,
            GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) + 4};
}

bool HasRealScreen()
{
    return PrimaryScreen() && QGuiApplication::platformName() != QLatin1String("offscreen");
}

} // namespace zenolo
