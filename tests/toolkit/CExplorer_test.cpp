// The browser host: the embed's geometry, the document viewer as a top-level window that keeps
// its browser filling it, and one viewer per page.
#include "tests/toolkit/ToolkitFixture.h"
#include "tests/support/BrowserTestMain.h"

#include "toolkit/CDocumentViewer.h"
#include "toolkit/CExplorer.h"
#include "model/QORDatabase.h"
#include "platform/ui/Screen.h"
#include "tests/support/Wait.h"

#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

// A page's load and a script's result are waited for as long as any other event of the tests.
constexpr int kPageWaitMs = int(std::chrono::milliseconds(kGiveUp).count());

namespace {

class ExplorerTest : public ToolkitFixture
{
protected:
    // The explorer's rectangle in its frame's client coordinates.
    static Rect InnerRect(CExplorerEmbed &embed)
    {
        const Rect w = embed.explorer().GetWindowRect();
        const Point origin = embed.ClientToScreen({0, 0});
        return w.Offset(-origin.x, -origin.y);
    }

    bool PumpUntil(const std::function<bool()> &condition)
    {
        return test::PumpUntil(condition);
    }
};

} // namespace

TEST_F(ExplorerTest, EmbedHidesTheBrowserBorder)
{
    Window &main = MainWindow();
    CExplorerEmbed embed;
    ASSERT_TRUE(embed.CreateBrowser(L"ExplorerWnd", WS_CHILD | WS_VISIBLE,
                                    Rect{100, 80, 500, 380}, main.handle(), 281));
    EXPECT_TRUE(embed.GetExStyle() & WS_EX_TRANSPARENT);
    const Point at = embed.MapPointTo(main, {0, 0});
    EXPECT_EQ(at, (Point{100, 80}));
    EXPECT_EQ(embed.GetClientRect(), (Rect{0, 0, 400, 300}));
    EXPECT_EQ(InnerRect(embed), (Rect{-2, -2, 402, 302}));
    EXPECT_EQ(embed.explorer().GetParent(), embed.handle());

    // Resized, the browser still reaches past every edge.
    embed.MoveWindow(10, 10, 300, 200);
    PumpPendingMessages();
    EXPECT_EQ(InnerRect(embed), (Rect{-2, -2, 302, 202}));

    // A local page is shown in it; another scheme is not opened.
    WriteFile(dir.file("offer.html"),
              "<html><head><title>Offer</title></head><body style='background:#c02020'>"
              "</body></html>");
    ASSERT_TRUE(embed.Navigate2(dir.systemPath() + L"\\offer.html"));
    ASSERT_TRUE(embed.explorer().WaitForLoad(kPageWaitMs));
    EXPECT_EQ(embed.explorer().GetTitle(), L"Offer");
    EXPECT_FALSE(embed.Navigate2(L"javascript:alert(1)"));
    EXPECT_TRUE(PumpUntil([&] {
        Bitmap shot = embed.Snapshot();
        return !shot.IsNull() && ((shot.pixel(150, 100) >> 16) & 0xFF) > 0xA0 &&
               ((shot.pixel(150, 100) >> 8) & 0xFF) < 0x40;
    }));
}

TEST_F(ExplorerTest, ViewerIsATopLevelWindowThatKeepsItsBrowserFillingIt)
{
    Window &main = MainWindow();
    CDocumentViewer viewer;
    ASSERT_TRUE(viewer.Create(L"DOCVIEWER", L"Privacy Policy", 0xFFFFFFFF,
                              Rect{60, 60, 700, 560}, main.handle()));
    // The style is masked to the viewer's own; no extended style.
    EXPECT_EQ(viewer.GetStyle(), 0x90CF0000u);
    EXPECT_EQ(viewer.GetExStyle(), 0u);
    EXPECT_EQ(viewer.GetWindowText(), L"Privacy Policy");
    ASSERT_NE(viewer.widget(), nullptr);
    EXPECT_TRUE(viewer.widget()->isWindow());
    EXPECT_EQ(viewer.GetParent(), main.handle()); // its owner, as for an owned popup
    // Owned by the main window: above it and destroyed with it.
    EXPECT_EQ(viewer.widget()->parentWidget(), main.widget());

    const wchar_t *path = QORDatabase::FindFileResource(L"FILE_PRIVACYPOLICY");
    ASSERT_NE(path, nullptr);
    ASSERT_TRUE(viewer.Navigate(path));
    ASSERT_NE(viewer.embed(), nullptr);
    EXPECT_EQ(viewer.embed()->GetDlgCtrlID(), CDocumentViewer::kExplorerId);
    EXPECT_EQ(viewer.embed()->GetWindowText(), L"ExplorerWnd");
    EXPECT_EQ(viewer.embed()->GetClientRect(), viewer.GetClientRect());
    ASSERT_TRUE(viewer.embed()->explorer().WaitForLoad(kPageWaitMs));

    viewer.widget()->resize(500, 320);
    PumpPendingMessages();
    EXPECT_EQ(viewer.GetClientRect(), (Rect{0, 0, 500, 320}));
    EXPECT_EQ(viewer.embed()->GetClientRect(), (Rect{0, 0, 500, 320}));

    // Navigating again replaces the browser.
    CExplorerEmbed *first = viewer.embed();
    const WindowHandle firstHandle = first->handle();
    ASSERT_TRUE(viewer.Navigate(path));
    EXPECT_FALSE(IsWindow(firstHandle));

    // Closing destroys the window; the owner keeps the object.
    SendMessage(viewer.handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(viewer.isAlive());
}

TEST_F(ExplorerTest, OneViewerPerPage)
{
    Window &main = MainWindow();
    Window page;
    ASSERT_TRUE(page.CreateEx(0, L"QORDialogWnd", WS_CHILD | WS_VISIBLE, Rect{0, 0, 1000, 698},
                              main.handle(), 0x2200));
    std::unique_ptr<CDocumentViewer> viewer;
    ASSERT_TRUE(OpenDocument(viewer, page, L"Photo Tips", L"FILE_SHOWMEHOW"));
    ASSERT_NE(viewer, nullptr);
    const WindowHandle first = viewer->handle();
    EXPECT_EQ(viewer->GetWindowText(), L"Photo Tips");
    // The page's screen rectangle less 50 pixels on every side.
    const Point origin = page.ClientToScreen({0, 0});
    const Rect expected{origin.x + 50, origin.y + 50, origin.x + 950, origin.y + 648};
    const Size frame = GetFrameExtent();
    EXPECT_EQ(viewer->GetClientRect(),
              (Rect{0, 0, expected.Width() - frame.cx, expected.Height() - frame.cy}));

    ASSERT_TRUE(OpenDocument(viewer, page, L"Privacy Policy", L"FILE_PRIVACYPOLICY"));
    EXPECT_FALSE(IsWindow(first)); // the first viewer is gone
    EXPECT_EQ(viewer->GetWindowText(), L"Privacy Policy");

    // A missing file resource opens nothing and leaves no viewer.
    EXPECT_FALSE(OpenDocument(viewer, page, L"Nothing", L"FILE_NOT_THERE"));
    EXPECT_EQ(viewer, nullptr);
    viewer.reset();
    page.DestroyWindow();
}

ZENOLO_BROWSER_TEST_MAIN()
