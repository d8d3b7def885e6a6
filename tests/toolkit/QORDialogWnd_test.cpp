// The wizard page base: step tabs and help by mode, commands to the page flow, the help file, the
// background copies and the default page protocol.
#include "tests/toolkit/ToolkitFixture.h"
#include "tests/support/BrowserTestMain.h"

#include "platform/ui/Shell.h"
#include "tests/support/Wait.h"
#include "toolkit/CDocumentViewer.h"
#include "toolkit/CExplorer.h"
#include "toolkit/QORDialogWnd.h"
#include "toolkit/SkinSupport.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

// A page's load and a script's result are waited for as long as any other event of the tests.
constexpr int kPageWaitMs = int(std::chrono::milliseconds(kGiveUp).count());

namespace {

struct Host : QORPageHost
{
    WindowHandle window = 0;
    unsigned mode = 0x1A;
    std::vector<std::pair<int, bool>> steps;
    WindowHandle GetHostWindow() const override { return window; }
    unsigned GetModeByte() const override { return mode; }
    bool ShowStep(int id, bool activate) override
    {
        steps.push_back({id, activate});
        return true;
    }
};

class TestPage : public QORDialogWnd
{
public:
    explicit TestPage(bool tabs)
        : m_tabs(tabs)
    {}
    bool Create(QORPageHost *host, int left, int top, int right, int bottom) override
    {
        CreateFrame(host, Rect{left, top, right, bottom}, m_tabs, GetName(), GetId());
        SetBackground(GetName());
        return true;
    }
    int GetId() const override { return kPageAddPhotos; }
    std::wstring GetName() const override { return L"DLG_ADD_PHOTOS"; }
    void Activate() override {}
    int Draw(DeviceContext &dc) override
    {
        ++draws;
        const Rect client = GetClientRect();
        dc.Copy(m_pageBackground, 0, 0, client.Width(), client.Height(), 0, 0);
        return 1;
    }
    int draws = 0;

private:
    bool m_tabs;
};

class PageTest : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        host.window = MainWindow().handle();
    }
    Host host;
};

} // namespace

TEST_F(PageTest, TabsHelpAndLogo)
{
    TestPage page(true);
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    EXPECT_EQ(page.status(), kPageNotValidated);
    EXPECT_EQ(page.GetWindowText(), L"QORDialogWnd");
    EXPECT_EQ(page.GetDlgCtrlID(), kPageAddPhotos);
    EXPECT_EQ(page.GetStyle() & (WS_CHILD | WS_CLIPCHILDREN), WS_CHILD | WS_CLIPCHILDREN);
    EXPECT_FALSE(page.IsWindowVisible()); // shown by the page flow
    const int ids[] = {kPageSelectStyle, kPageAddPhotos, kPageAddCollateral, kPageShipping};
    const Rect rects[] = {{0, 0, 155, 28}, {155, 0, 311, 28}, {310, 0, 466, 28}, {465, 0, 621, 28}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(page.tab(i).isAlive());
        EXPECT_EQ(page.tab(i).GetDlgCtrlID(), ids[i]);
        EXPECT_EQ(page.tab(i).bounds(), rects[i]);
        EXPECT_EQ(page.tab(i).labelAlignment(), 0u);
    }
    // Several product options: the select-style tab.
    EXPECT_EQ(page.tab(0).label(), L"1. Choose a style");
    EXPECT_EQ(page.helpButton().GetDlgCtrlID(), kHelpCommand);
    EXPECT_EQ(page.helpButton().bounds(), (Rect{931, 4, 989, 24}));
    EXPECT_EQ(page.helpButton().labelAlignment(), 0u); // keeps its default, centred
    EXPECT_EQ(page.logo().bounds(), (Rect{0, 660, 429, 698}));
    EXPECT_EQ(page.logo().image().width(), 429);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(PageTest, OneProductOptionShowsTheSingleStyleTab)
{
    host.mode = 0x19;
    TestPage page(true);
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    EXPECT_EQ(page.tab(0).label(), L"1. Your style");
    EXPECT_EQ(page.tab(0).GetDlgCtrlID(), kPageSelectStyle);
}

TEST_F(PageTest, WithoutTabsOnlyHelpAndLogo)
{
    TestPage page(false);
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(page.tab(i).isAlive());
    EXPECT_TRUE(page.helpButton().isAlive());
    EXPECT_TRUE(page.logo().isAlive());
    EXPECT_EQ(page.GetChildren().size(), 2u);
}

TEST_F(PageTest, TabCommandsGoToThePageFlow)
{
    TestPage page(true);
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    page.Show(SW_SHOW);
    for (size_t i = 0; i < 4; ++i)
        QTest::mouseClick(page.tab(i).widget(), Qt::LeftButton, {}, QPoint(20, 10));
    const std::vector<std::pair<int, bool>> expected = {
        {kPageSelectStyle, true}, {kPageAddPhotos, false}, {kPageCustomize, false},
        {kPageShipping, false}};
    EXPECT_EQ(host.steps, expected);
}

// A real click on Help opens the help file in the program's own viewer over the page: no
// desktop launcher is needed.
TEST_F(PageTest, HelpOpensTheHelpFileInTheProgramsOwnViewer)
{
    std::vector<std::wstring> launched;
    ShellOpener previous = SetShellOpener([&](const std::wstring &path) {
        launched.push_back(path);
        return false;
    });
    TestPage page(false);
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    page.Show(SW_SHOW);
    PumpPendingMessages();
    QWindow *window = MainWindow().widget()->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(960, 14));
    SetShellOpener(previous);
    EXPECT_TRUE(launched.empty());
    auto *viewer = dynamic_cast<CDocumentViewer *>(page.documentViewer());
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->IsWindowVisible());
    EXPECT_EQ(viewer->GetWindowText(), L"Help");
    ASSERT_NE(viewer->embed(), nullptr);
    // The help page itself shows: its file and its title.
    CExplorer &browser = viewer->embed()->explorer();
    ASSERT_TRUE(browser.WaitForLoad(kPageWaitMs));
    EXPECT_NE(browser.GetLocationUrl().find(L"Help.html"), std::wstring::npos);
    EXPECT_EQ(browser.GetTitle(), L"Zenolo Studio help");
    // A second click brings back the same viewer, as it was: one per page.
    const WindowHandle first = viewer->handle();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(960, 14));
    EXPECT_TRUE(IsWindow(first));
    EXPECT_EQ(page.documentViewer(), viewer);
}

// The help window is closed with Esc (a desktop without a window manager draws it no close box),
// wherever the focus is in it; a second Help raises the one open (from minimised too) rather than
// opening another; and it goes when its page is left for another, so it never stands over the
// next page. Real clicks and keys.
TEST_F(PageTest, EscClosesTheHelpASecondHelpRaisesItAndItGoesWithItsPage)
{
    TestPage page(false);
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    page.Show(SW_SHOW);
    PumpPendingMessages();
    QWindow *mainWindow = MainWindow().widget()->window()->windowHandle();
    ASSERT_NE(mainWindow, nullptr);
    auto clickHelp = [&] {
        QTest::mouseClick(mainWindow, Qt::LeftButton, {}, QPoint(960, 14));
        PumpPendingMessages();
        CDocumentViewer *viewer = page.documentViewer();
        return viewer && viewer->isAlive() ? viewer : nullptr;
    };
    auto loaded = [](CDocumentViewer &viewer) {
        return viewer.embed() && viewer.embed()->explorer().WaitForLoad(kPageWaitMs);
    };

    // Esc, with the focus in the help's page and on the viewer itself.
    for (const bool inPage : {true, false}) {
        SCOPED_TRACE(inPage ? "focus in the page" : "focus on the viewer");
        CDocumentViewer *viewer = clickHelp();
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(loaded(*viewer));
        QWidget *top = viewer->widget()->window();
        QApplication::setActiveWindow(top);
        if (inPage)
            viewer->embed()->explorer().pageView()->setFocus();
        else
            viewer->SetFocus();
        PumpPendingMessages();
        const WindowHandle shown = viewer->handle();
        QTest::keyClick(top->windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(shown); })) << "Esc left the help open";
    }

    // A second Help raises the first, also from minimised: the same window, shown, and no
    // second one. (Which window is active the offscreen platform does not keep.)
    CDocumentViewer *viewer = clickHelp();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(loaded(*viewer));
    const WindowHandle first = viewer->handle();
    QWidget *top = viewer->widget()->window();
    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "behind the main window");
        QApplication::setActiveWindow(MainWindow().widget()->window());
        if (minimised)
            top->showMinimized();
        PumpPendingMessages();
        EXPECT_EQ(clickHelp(), viewer);
        EXPECT_TRUE(IsWindow(first));
        EXPECT_TRUE(top->isVisible());
        EXPECT_FALSE(top->isMinimized());
        int viewers = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            viewers += w->isVisible() && w->windowTitle() == QStringLiteral("Help");
        EXPECT_EQ(viewers, 1);
    }

    // The main window minimised and brought back takes the help along and keeps it: the page
    // is hidden with its window there, not left.
    QWidget *mainTop = MainWindow().widget()->window();
    mainTop->showMinimized();
    PumpPendingMessages();
    mainTop->showNormal();
    PumpPendingMessages();
    EXPECT_TRUE(IsWindow(first)) << "minimising the main window closed the help";
    EXPECT_EQ(clickHelp(), viewer);

    // The page flow moves on: the help goes with its page.
    page.Show(SW_HIDE);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(first); }))
        << "the help stayed over the next page";
    page.Show(SW_SHOW);
    PumpPendingMessages();
    EXPECT_NE(clickHelp(), nullptr); // opened anew when asked for again
}

TEST_F(PageTest, ValidateByDefaultPasses)
{
    TestPage page(false);
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    EXPECT_EQ(page.Validate(), 0);
    EXPECT_EQ(page.status(), 0);
    EXPECT_TRUE(page.CanClose());
}

TEST_F(PageTest, TheBackgroundCopiesAreMadeOnce)
{
    TestPage page(true);
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    EXPECT_EQ(page.pageBackground().width(), 1000);
    EXPECT_EQ(page.drawingSurface().height(), 698);
    main.widget()->resize(800, 600);
    page.SetBackground(L"DLG_CUSTOMIZE");
    EXPECT_EQ(page.pageBackground().width(), 1000);
    EXPECT_EQ(page.drawingSurface().height(), 698);
    main.widget()->resize(1000, 698);
    page.SetBackground(L"NO_SUCH_BACKGROUND");
    EXPECT_TRUE(Reported(L"NO_SUCH_BACKGROUND"));
    EXPECT_TRUE(page.backgroundImage().IsNull());
}

TEST_F(PageTest, ThePageDrawsOnceAPaintAndItsTabsLookTransparent)
{
    TestPage page(true);
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    page.Show(SW_SHOW);
    page.draws = 0;
    const Bitmap shot = page.Snapshot();
    EXPECT_EQ(page.draws, 1);
    const Bitmap background = FindImageBitmap(L"DLG_ADD_PHOTOS");
    EXPECT_TRUE(Near(shot.pixel(500, 300), background.pixel(500, 300)));
    // Where a tab's picture is transparent, the page background shows through.
    const Bitmap tab = LoadSkinBitmap(demo + L"\\Bin\\Resource.QOR_en_US\\Skin\\Images\\BTN_DLG_ADD_PHOTOS_up.png");
    EXPECT_TRUE(Near(shot.pixel(160, 14), tab.pixel(5, 14)));
    EXPECT_EQ(tab.pixel(0, 0) >> 24, 0u);
    EXPECT_TRUE(Near(shot.pixel(155, 0), background.pixel(155, 0)));
}

ZENOLO_BROWSER_TEST_MAIN()
