// The web view: local pages rendered offscreen, scripts, and only http, https and file addresses
// opened, from Navigate or from inside a page.
#include "platform/web/WebView.h"
#include "tests/support/BrowserTestMain.h"

#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessagePump.h"
#include "tests/support/NetFixture.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

// A page's load and a script's result are waited for as long as any other event of the tests.
constexpr int kPageWaitMs = int(std::chrono::milliseconds(kGiveUp).count());

namespace {

// Pumps until the condition holds or the time is up.

class WebViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        main.CreateEx(0, L"Web", 0, Rect{0, 0, 640, 480}, 0, 0);
        main.widget()->resize(640, 480);
        main.ShowWindow(SW_SHOW);
        PumpPendingMessages();
    }
    void TearDown() override
    {
        view.DestroyWindow();
        main.DestroyWindow();
        PumpPendingMessages();
    }

    std::wstring Page(const std::string &name, const std::string &html)
    {
        WriteFile(dir.file(name), html);
        return dir.systemPath() + L"\\" + std::wstring(name.begin(), name.end());
    }

    TempDir dir;
    Window main;
    WebView view;
};

} // namespace

TEST(WebViewAddress, OnlyHttpHttpsAndFileAreOpened)
{
    struct Case
    {
        const wchar_t *address;
        bool allowed;
    } cases[] = {
        {L"http://127.0.0.1/x.html", true},
        {L"HTTPS://example.com/", true},
        {L"file:///tmp/a.html", true},
        {L"\\tmp\\page.html", true},
        {L"c:\\docs\\help.html", true}, // a drive letter is not a scheme
        {L"//qor_localclient/Temp/a.html", true},
        {L"javascript:alert(1)", false},
        {L"ftp://example.com/", false},
        {L"data:text/html,<b>x</b>", false},
        {L"mailto:a@b.c", false},
        {L"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WebView::IsAllowedAddress(c.address), c.allowed)
            << std::string(c.address, c.address + wcslen(c.address));
    EXPECT_EQ(WebView::ToUrl(L"javascript:alert(1)"), L"");
    EXPECT_EQ(WebView::ToUrl(L"http://127.0.0.1/"), L"http://127.0.0.1/");
    EXPECT_EQ(WebView::ToUrl(L"\\tmp\\zenolo page.html"), L"file:///tmp/zenolo page.html");
}

TEST(WebViewAddress, DocumentFolderOpensAtItsIndexPage)
{
    TempDir dir;
    CreateFolders(dir.systemPath() + L"\\Help");
    CreateFolders(dir.systemPath() + L"\\Empty");
    WriteFile(dir.file("Help/index.html"), "<html><title>Help</title></html>");
    const std::string native = ResolveNativePath(dir.systemPath());
    EXPECT_EQ(WebView::ToUrl(dir.systemPath() + L"\\Help"),
              L"file://" + std::wstring(native.begin(), native.end()) + L"/Help/index.html");
    // A folder without one stays what it is.
    EXPECT_EQ(WebView::ToUrl(dir.systemPath() + L"\\Empty"),
              L"file://" + std::wstring(native.begin(), native.end()) + L"/Empty");
}

TEST_F(WebViewTest, LocalPageRendersAndRunsScripts)
{
    const std::wstring path =
        Page("page.html", "<html><head><title>Photo tips</title></head>"
                          "<body style='margin:0;background:#20c040'>"
                          "<div id='t'>Hello</div></body></html>");
    ASSERT_TRUE(view.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{20, 30, 420, 330},
                              main.handle(), 7));
    ASSERT_TRUE(view.Navigate(path));
    ASSERT_TRUE(view.WaitForLoad(kPageWaitMs));
    EXPECT_EQ(view.GetTitle(), L"Photo tips");
    EXPECT_EQ(view.GetLocationUrl().rfind(L"file://", 0), 0u);
    EXPECT_EQ(view.RunScript(L"document.getElementById('t').textContent", kPageWaitMs), L"Hello");
    // The page fills the window's client area.
    EXPECT_EQ(view.RunScript(L"String(window.innerWidth) + 'x' + String(window.innerHeight)",
                             kPageWaitMs),
              L"400x300");

    // What the page shows reaches the screen: its green background.
    ASSERT_TRUE(PumpUntil([&] {
        Bitmap shot = view.Snapshot();
        if (shot.IsNull())
            return false;
        const ARGB p = shot.pixel(200, 200);
        return ((p >> 16) & 0xFF) < 0x40 && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) > 0x20 &&
               (p & 0xFF) < 0x60;
    })) << std::hex << view.Snapshot().pixel(200, 200);
}

// A window shown scaled down (a small screen): its scene cannot draw a browser's page, so the
// page stands on the view that shows the window, over the place and at the size at which the
// view shows the browser's frame, zoomed by the same factor; it follows the frame when it moves
// and hides with it. What the view shows there is the page's own green.
TEST_F(WebViewTest, OnAWindowShownScaledThePageStandsOnTheViewAtTheScaledPlace)
{
    const std::wstring path = Page("scaled.html", "<html><head><title>Sales</title></head>"
                                                  "<body style='margin:0;background:#20c040'>"
                                                  "</body></html>");
    ASSERT_TRUE(view.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{100, 60, 500, 360},
                              main.handle(), 7));
    ASSERT_TRUE(main.ShowScaled(0.5));
    PumpPendingMessages();
    QWidget *scaled = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QGraphicsView") && w->isVisible())
            scaled = w;
    ASSERT_NE(scaled, nullptr);
    ASSERT_TRUE(view.Navigate(path));
    ASSERT_TRUE(view.WaitForLoad(kPageWaitMs));
    QWidget *page = view.pageView();
    ASSERT_NE(page, nullptr);
    auto placed = [&](const QRect &expected) {
        return page->isVisible() && page->window() == scaled &&
               page->mapTo(scaled, QPoint(0, 0)) == expected.topLeft() &&
               page->size() == expected.size();
    };
    // The frame (100, 60) to (500, 360) of the window shows at half size on the view.
    ASSERT_TRUE(PumpUntil([&] { return placed(QRect(50, 30, 200, 150)); }))
        << page->mapTo(page->window(), QPoint(0, 0)).x() << "," << page->width();
    // Laid out at the frame's own size: the page keeps the layout it has unscaled.
    EXPECT_EQ(view.RunScript(L"String(window.innerWidth) + 'x' + String(window.innerHeight)",
                             kPageWaitMs),
              L"400x300");
    EXPECT_TRUE(PumpUntil([&] {
        const QImage shot = scaled->grab().toImage();
        const QRgb p = shot.pixel(150, 105);
        return qRed(p) < 0x40 && qGreen(p) > 0xA0 && qBlue(p) > 0x20 && qBlue(p) < 0x60;
    })) << std::hex << scaled->grab().toImage().pixel(150, 105);

    // The frame moves: the page follows; the frame hides: so does the page.
    view.MoveWindow(Rect{200, 100, 600, 400}, true);
    EXPECT_TRUE(PumpUntil([&] { return placed(QRect(100, 50, 200, 150)); }));
    view.ShowWindow(SW_HIDE);
    EXPECT_TRUE(PumpUntil([&] { return !page->isVisible(); }));
    view.ShowWindow(SW_SHOW);
    EXPECT_TRUE(PumpUntil([&] { return page->isVisible(); }));
    // The browser goes with its frame.
    QPointer<QWidget> gone(page);
    view.DestroyWindow();
    EXPECT_TRUE(gone.isNull());
}

// On a window shown scaled the page stands on the view, above the window's own drawing: what
// lies above the browser's frame in the window (a button, a popup) is left in sight, as it is
// when the window is shown as it is; what lies under the frame stays under the page.
TEST_F(WebViewTest, OnAWindowShownScaledWhatLiesAboveTheBrowserStaysInSight)
{
    const std::wstring path = Page("green.html", "<html><body style='margin:0;background:#20c040'>"
                                                 "</body></html>");
    Window under, above;
    under.SetBackgroundColour(0xFF2040D0);
    above.SetBackgroundColour(0xFFD02020);
    ASSERT_TRUE(
        under.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{120, 80, 220, 140}, main.handle(), 1));
    ASSERT_TRUE(
        view.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{100, 60, 500, 360}, main.handle(), 7));
    ASSERT_TRUE(
        above.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{300, 200, 400, 260}, main.handle(), 2));
    ASSERT_TRUE(main.ShowScaled(0.5));
    PumpPendingMessages();
    QWidget *scaled = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QGraphicsView") && w->isVisible())
            scaled = w;
    ASSERT_NE(scaled, nullptr);
    ASSERT_TRUE(view.Navigate(path));
    ASSERT_TRUE(view.WaitForLoad(kPageWaitMs));
    auto green = [](QRgb p) { return qRed(p) < 0x40 && qGreen(p) > 0xA0 && qBlue(p) < 0x60; };
    auto red = [](QRgb p) { return qRed(p) > 0xB0 && qGreen(p) < 0x40 && qBlue(p) < 0x40; };
    // Half size: the window above shows at (150, 100) to (200, 130) of the view, the one under
    // at (60, 40) to (110, 70).
    EXPECT_TRUE(PumpUntil([&] {
        const QImage shot = scaled->grab().toImage();
        return red(shot.pixel(175, 115)) && green(shot.pixel(85, 55)) &&
               green(shot.pixel(140, 115)) && green(shot.pixel(175, 140));
    })) << std::hex
        << scaled->grab().toImage().pixel(175, 115) << " "
        << scaled->grab().toImage().pixel(85, 55);
    // Gone from above, the place is the page's again.
    above.ShowWindow(SW_HIDE);
    EXPECT_TRUE(PumpUntil([&] { return green(scaled->grab().toImage().pixel(175, 115)); }));
    under.DestroyWindow();
    above.DestroyWindow();
}

// A page that cannot be loaded (no one listens, the server answers an error, the file is not
// there) shows the failure page its owner gave, never the engine's error page with its details
// and Reload; the next page that loads replaces it, and a load cut short by the next one shows
// none.
TEST_F(WebViewTest, APageThatCannotBeLoadedShowsTheOwnersFailurePage)
{
    ServiceStandIn server;
    ASSERT_TRUE(server.Start());
    ScriptedReply busy;
    busy.status = 503;
    busy.contentType = "text/html";
    busy.body = "<html><body>Backend pool exhausted (upstream 10.0.0.7)</body></html>";
    server.SetReply("GET", "/busy.html", busy);
    ScriptedReply missing;
    missing.status = 404;
    missing.contentType = "text/html";
    missing.body = "<html><body>Not Found: nginx</body></html>";
    server.SetReply("GET", "/missing.html", missing);

    ASSERT_TRUE(
        view.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 400, 300}, main.handle(), 0));
    view.SetFailurePage(L"<!DOCTYPE html><html><body><h1>Not here now</h1>"
                        L"<p>The rest works as before.</p></body></html>");
    const std::wstring good =
        Page("good.html", "<html><head><title>Good</title></head><body>Fine page</body></html>");
    struct Case
    {
        const char *what;
        std::wstring address;
    };
    const Case cases[] = {
        {"no one listens",
         L"http://127.0.0.1:" + std::to_wstring(ServiceStandIn::ClosedPort()) + L"/sales.html"},
        {"the server is busy", Wide(server.BaseUrl()) + L"/busy.html"},
        {"the server has no such page", Wide(server.BaseUrl()) + L"/missing.html"},
        {"no such file", dir.systemPath() + L"\\nowhere.html"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int finished = view.LoadsFinished();
        ASSERT_TRUE(view.Navigate(c.address));
        EXPECT_FALSE(view.WaitForLoad(kPageWaitMs));
        EXPECT_FALSE(view.IsLoading());
        EXPECT_TRUE(view.ShowsFailurePage());
        EXPECT_FALSE(view.LastLoadSucceeded());
        EXPECT_EQ(view.LoadsFinished(), finished + 1); // one load asked for, one ended
        const std::wstring text = view.RunScript(L"document.body.innerText", kPageWaitMs);
        EXPECT_NE(text.find(L"Not here now"), std::wstring::npos) << ToUtf8(text);
        EXPECT_NE(text.find(L"The rest works as before."), std::wstring::npos);
        for (const wchar_t *engine :
             {L"refused", L"reached", L"ERR_", L"Reload", L"Backend", L"nginx", L"10.0.0.7"})
            EXPECT_EQ(text.find(engine), std::wstring::npos) << ToUtf8(text);

        // The next page that loads is shown as it is.
        ASSERT_TRUE(view.Navigate(good));
        EXPECT_TRUE(view.WaitForLoad(kPageWaitMs));
        EXPECT_FALSE(view.ShowsFailurePage());
        EXPECT_EQ(view.RunScript(L"document.body.innerText", kPageWaitMs), L"Fine page");
    }

    // A failing load followed at once by another: the other is what shows.
    ASSERT_TRUE(view.Navigate(cases[0].address));
    ASSERT_TRUE(view.Navigate(good));
    EXPECT_TRUE(view.WaitForLoad(kPageWaitMs));
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(view.ShowsFailurePage());
    EXPECT_EQ(view.GetTitle(), L"Good");
}

// An owner that asks for another page the moment a load fails (a retry, a page of its own):
// the page asked for last is what shows, never the failure page of the one before it.
TEST_F(WebViewTest, APageAskedForAsTheLastOneFailsIsShownNotTheFailurePage)
{
    ASSERT_TRUE(
        view.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 400, 300}, main.handle(), 0));
    view.SetFailurePage(L"<!DOCTYPE html><html><body><h1>Not here now</h1></body></html>");
    const std::wstring good =
        Page("good.html", "<html><head><title>Good</title></head><body>Fine page</body></html>");
    auto *engine = qobject_cast<QWebEngineView *>(view.pageView());
    ASSERT_NE(engine, nullptr);
    bool askedAgain = false;
    const QMetaObject::Connection next = QObject::connect(
        engine->page(), &QWebEnginePage::loadingChanged, engine,
        [&](const QWebEngineLoadingInfo &info) {
            if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && !askedAgain) {
                askedAgain = true;
                view.Navigate(good);
            }
        });
    ASSERT_TRUE(view.Navigate(L"http://127.0.0.1:" +
                              std::to_wstring(ServiceStandIn::ClosedPort()) + L"/sales.html"));
    ASSERT_TRUE(PumpUntil([&] { return askedAgain; }));
    QObject::disconnect(next);
    view.WaitForLoad(kPageWaitMs);
    ASSERT_TRUE(PumpUntil([&] { return !view.IsLoading(); }));
    EXPECT_FALSE(view.ShowsFailurePage());
    EXPECT_EQ(view.GetTitle(), L"Good");
    EXPECT_EQ(view.RunScript(L"document.body.innerText", kPageWaitMs), L"Fine page");
}

// An answer the engine has nothing to show for ("204 No Content", as a counter's link gives, or a
// file to save) ends the load with no failure: the page shown stays, not the failure page.
TEST_F(WebViewTest, AnAnswerWithNothingToShowLeavesThePageShown)
{
    ServiceStandIn server;
    ASSERT_TRUE(server.Start());
    ScriptedReply nothing;
    nothing.status = 204;
    server.SetReply("GET", "/count", nothing);
    ScriptedReply file;
    file.body = "a,b\n";
    file.contentType = "application/octet-stream";
    file.headers = {{"Content-Disposition", "attachment; filename=\"list.csv\""}};
    server.SetReply("GET", "/list.csv", file);
    ASSERT_TRUE(
        view.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 400, 300}, main.handle(), 0));
    view.SetFailurePage(L"<!DOCTYPE html><html><body><h1>Not here now</h1></body></html>");
    const std::wstring good =
        Page("good.html", "<html><head><title>Good</title></head><body>Fine page</body></html>");
    ASSERT_TRUE(view.Navigate(good));
    ASSERT_TRUE(view.WaitForLoad(kPageWaitMs));
    for (const char *path : {"/count", "/list.csv"}) {
        SCOPED_TRACE(path);
        const std::size_t requests = server.RequestCount();
        const int finished = view.LoadsFinished();
        ASSERT_TRUE(view.Navigate(Wide(server.BaseUrl() + path)));
        ASSERT_TRUE(
            PumpUntil([&] { return view.LoadsFinished() > finished && !view.IsLoading(); }));
        EXPECT_EQ(server.RequestCount(), requests + 1);
        EXPECT_FALSE(view.ShowsFailurePage());
        EXPECT_EQ(view.RunScript(L"document.body.innerText", kPageWaitMs), L"Fine page");
    }
}

TEST_F(WebViewTest, OtherSchemesAreRefused)
{
    ASSERT_TRUE(view.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 300, 200}, main.handle(),
                              0));
    const int before = view.RefusedNavigations();
    EXPECT_FALSE(view.Navigate(L"javascript:document.title='x'"));
    EXPECT_FALSE(view.Navigate(L"ftp://127.0.0.1/"));
    EXPECT_EQ(view.RefusedNavigations(), before + 2);

    // A page that tries to send itself elsewhere stays where it is.
    const std::wstring path =
        Page("jump.html", "<html><head><title>Stay</title></head><body>"
                          "<a id='a' href='mailto:someone@example.com'>x</a></body></html>");
    ASSERT_TRUE(view.Navigate(path));
    ASSERT_TRUE(view.WaitForLoad(kPageWaitMs));
    for (const wchar_t *script :
         {L"document.getElementById('a').click(); 'done'", L"location.href='gopher://x/'; 'done'",
          L"location.href='data:text/html,<title>Gone</title>'; 'done'"})
        EXPECT_EQ(view.RunScript(script, kPageWaitMs), L"done");
    PumpUntil([] { return false; }, std::chrono::milliseconds(1000));
    EXPECT_EQ(view.GetTitle(), L"Stay");
    EXPECT_EQ(view.GetLocationUrl().rfind(L"file://", 0), 0u);
}

ZENOLO_BROWSER_TEST_MAIN()
