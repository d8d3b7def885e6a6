// A window that browsers show in is made ready for them before it first shows: the browser
// engine's start in it later (its first browser) leaves the window on the screen as it was, where
// it used to be made anew by the window system, the screen showing nothing there meanwhile (a
// second's blank at every start of the program). On a screen of the test's own (an X server it
// starts), at the window's own size and shown scaled.
#include "platform/web/WebView.h"
#include "tests/support/BrowserTestMain.h"
#include "tests/support/OwnXServer.h"

#include "platform/base/Text.h"
#include "platform/ui/MessagePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <link.h>

using namespace zenolo;

namespace {

// An X server of the test's own that the program's windows go to.
class OwnScreen
{
public:
    // Starts it and points the windows of this process at it; false with the reason.
    bool Start()
    {
        const std::string display = m_server.Start("800x600x24");
        if (display.empty())
            return false;
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    }
    const std::string &why() const { return m_server.why(); }

private:
    test::OwnXServer m_server;
};

OwnScreen &Server()
{
    static OwnScreen server;
    return server;
}
bool g_haveScreen = false;

// The GL driver that drew the windows stays loaded to the end of the process: its own leaks are
// known to the leak check by its name (tests/lsan.supp), which it can tell only of a library
// still loaded when it looks (the X connection's end would unload it first).
void KeepGlDriversLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string::npos ||
                name.find("libgallium") != std::string::npos)
                dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

constexpr ARGB kGround = 0xFF2080C0;

// What the screen shows in the middle of a top-level widget.
QRgb ShownAt(QWidget *top)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPoint middle = top->mapToGlobal(QPoint(top->width() / 2, top->height() / 2));
    const QImage grab = screen->grabWindow(0, middle.x(), middle.y(), 1, 1).toImage();
    return grab.isNull() ? 0 : grab.pixel(0, 0) | 0xFF000000u;
}

// The first browser in a window made ready for browsers: the engine's own first page (its start
// in the main window, WebView::Prepare) at the window's own size, and a browser made in a window
// shown scaled (where the engine runs already).
TEST(BrowserReadyWindow, TheFirstBrowserInAShownWindowLeavesItOnTheScreen)
{
    if (!g_haveScreen)
        GTEST_SKIP() << Server().why();
    struct Case
    {
        const char *what;
        bool scaled;
        bool enginesStart; // else a browser of its own
    };
    for (const Case c : {Case{"the engine's start, at its own size", false, true},
                         Case{"a browser, shown scaled", true, false}}) {
        SCOPED_TRACE(c.what);
        Window main;
        ASSERT_TRUE(main.CreateEx(0, L"Browsers", WS_OVERLAPPED, Rect{20, 20, 660, 500}, 0, 0));
        main.widget()->resize(640, 480);
        main.SetBackgroundColour(kGround);
        if (c.scaled)
            ASSERT_TRUE(main.ShowScaled(0.75));
        WebView::PrepareWindow(main);
        main.ShowWindow(SW_SHOW);
        QWidget *top = main.widget()->window();
        if (QGraphicsProxyWidget *proxy = top->graphicsProxyWidget())
            top = proxy->scene()->views().first();
        ASSERT_TRUE(test::PumpUntil([&] {
            return top->windowHandle() && top->windowHandle()->isExposed() &&
                   ShownAt(top) == kGround;
        })) << "the window never showed";
        const QWindow *native = top->windowHandle();
        const WId id = top->winId();

        // Looked at while the browser starts in it, until its page has loaded.
        int looks = 0, gone = 0, blank = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ++looks;
            if (top->windowHandle() != native || top->winId() != id ||
                !top->windowHandle()->isExposed())
                ++gone;
            else if (ShownAt(top) != kGround)
                ++blank;
        });
        watch.start(20);
        WebView browser;
        if (c.enginesStart) {
            WebView::Prepare(&main);
            // Its page goes once it has loaded.
            bool appeared = false;
            EXPECT_TRUE(test::PumpUntil([&] {
                const bool there = !top->findChildren<QWebEngineView *>().isEmpty();
                appeared = appeared || there;
                return appeared && !there;
            })) << "the engine's first page did not load";
        } else {
            // A small one in a corner, so that the window's own ground still shows in its middle.
            ASSERT_TRUE(browser.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 60, 40},
                                         main.handle(), 1));
            test::TempDir dir;
            test::WriteFile(dir.file("page.html"), "<html><body>A page</body></html>\n");
            ASSERT_TRUE(browser.Navigate(FromUtf8(dir.file("page.html").string())));
            EXPECT_TRUE(test::PumpUntil([&] { return browser.LoadsFinished() > 0; }))
                << "the browser's page did not load";
        }
        // A while more: the window drawn since.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        test::PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
        watch.stop();
        EXPECT_GT(looks, 5);
        EXPECT_EQ(top->windowHandle(), native) << "the window was made anew";
        EXPECT_EQ(top->winId(), id) << "the window was made anew";
        EXPECT_EQ(gone, 0) << "looks at the window while it was gone from the screen";
        EXPECT_EQ(blank, 0) << "looks at the window while the screen did not show it";
        browser.DestroyWindow();
        main.DestroyWindow();
        PumpPendingMessages();
    }
    KeepGlDriversLoaded();
}

} // namespace

ZENOLO_BROWSER_TEST_MAIN(g_haveScreen = Server().Start();)
