// Screen fitting, the font ratio, the layout constant and the field styles.
#include "tests/toolkit/ToolkitFixture.h"

#include "toolkit/CPaletteStyle.h"
#include "toolkit/QORWnd.h"
#include "toolkit/UiGlobals.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

ScreenFacts Facts(int width, int height, int dpi = 96, int os = 6)
{
    ScreenFacts facts;
    facts.workArea = Rect{0, 0, width, height};
    facts.frameWidth = 4;
    facts.frameHeight = 4;
    facts.captionHeight = 23;
    facts.osMajorVersion = os;
    facts.dpiX = dpi;
    return facts;
}

// Fresh metrics as the application sets them before any fit.
void ResetMetrics()
{
    UiMetrics() = ScreenMetrics();
    UiMetrics().designWidth = 1000;
    UiMetrics().designHeight = 698;
    DragIconOffset() = 4;
}

} // namespace

TEST(UiGlobals, FullHdWorkArea)
{
    ResetMetrics();
    const ScreenFacts facts = Facts(1920, 1040);
    FitIntroWindowToScreen(facts);
    const ScreenMetrics &m = UiMetrics();
    EXPECT_EQ(m.referenceFrameX, 8);
    EXPECT_EQ(m.referenceFrameY, 31);
    EXPECT_EQ(m.fontNumerator, 1010);
    EXPECT_EQ(m.fontDenominator, 1024);

    FitDesignToScreen(facts);
    ScaleLayoutConstants();
    EXPECT_EQ(m.frameX, 8);
    EXPECT_EQ(m.frameY, 31);
    EXPECT_EQ(m.clientWidth, 1446);
    EXPECT_EQ(m.clientHeight, 1010);
    EXPECT_EQ(m.scaleNumerator, 1010);
    EXPECT_EQ(m.scaleDenominator, 698);
    // The main window fits at its design size: its fonts keep their size, whatever the
    // reference fit found.
    EXPECT_EQ(m.fontNumerator, 100);
    EXPECT_EQ(m.fontDenominator, 100);
    EXPECT_EQ(DragIconOffset(), 4);

    const Size client = MainClientSize();
    EXPECT_EQ(client, (Size{1000, 698}));
    const Rect window = CenterRectInWorkArea(facts, client.cx + m.frameX, client.cy + m.frameY);
    EXPECT_EQ(window, (Rect{456, 155, 1463, 883}));
    EXPECT_EQ(window.right - window.left + 1, 1008);
    EXPECT_EQ(window.bottom - window.top + 1, 729);
}

// The main window is shown scaled down where the design and its frame do not fit the work area
// (its client keeps the design size); the factor makes the design and the frame fit.
TEST(UiGlobals, ASmallWorkAreaScalesTheWholeWindowSoTheDesignFits)
{
    struct Case
    {
        int width, height;
        double scale;
    } cases[] = {
        {1920, 1040, 1.0},  // large enough: nothing scales
        {1280, 680, 0.929}, // a 1280 x 720 laptop less its panel: (680 - 31) / 698
        {1024, 728, 1.0},   // 698 + 31 = 729 high needed: one pixel short fits, scale 0.998
        {900, 1000, 0.892}, // the width limits: (900 - 8) / 1000
    };
    cases[2].scale = 0.998;
    for (const Case &c : cases) {
        const ScreenFacts facts = Facts(c.width, c.height);
        const double scale = WindowScaleForScreen(facts, 1000, 698);
        EXPECT_DOUBLE_EQ(scale, c.scale) << c.width << "x" << c.height;
        // On screen the frame and the scaled design fit the work area.
        EXPECT_LE(8 + 1000 * scale, c.width);
        EXPECT_LE(31 + 698 * scale, c.height);
    }
}

TEST(UiGlobals, FramesCountTwiceBeforeVersionSix)
{
    ResetMetrics();
    FitDesignToScreen(Facts(1920, 1040, 96, 5));
    EXPECT_EQ(UiMetrics().frameX, 12);
    EXPECT_EQ(UiMetrics().frameY, 35);
    EXPECT_EQ(UiMetrics().clientHeight, 1006);
}

TEST(UiGlobals, ASmallWorkAreaShrinksTheClientFontsAndDragOffset)
{
    ResetMetrics();
    // A work area whose fitted client is 899 by 628 (the height limits).
    ScreenFacts facts = Facts(0, 0);
    facts.workArea = Rect{0, 0, 1200, 628 + 31 - 1};
    FitIntroWindowToScreen(facts);
    FitDesignToScreen(facts);
    ScaleLayoutConstants();
    const ScreenMetrics &m = UiMetrics();
    EXPECT_EQ(m.clientHeight, 628);
    EXPECT_EQ(m.clientWidth, 899);
    EXPECT_EQ(m.scaleNumerator, 628);
    EXPECT_EQ(m.scaleDenominator, 698);
    EXPECT_EQ(m.fontNumerator, 628);
    EXPECT_EQ(m.fontDenominator, 698);
    EXPECT_EQ(DragIconOffset(), 3);
    EXPECT_EQ(MainClientSize(), (Size{899, 628}));
    EXPECT_EQ(ScaleFontSize(100), 89);
    EXPECT_EQ(ScaleFontSize(40), 60);
}

TEST(UiGlobals, AClientInTheDesignAspectKeepsTheScale)
{
    ResetMetrics();
    // 1000 + 8 - 1 wide and 698 + 31 - 1 high: exactly the design size and aspect.
    FitDesignToScreen(Facts(1007, 728));
    ScaleLayoutConstants();
    EXPECT_EQ(UiMetrics().clientWidth, 1000);
    EXPECT_EQ(UiMetrics().clientHeight, 698);
    EXPECT_EQ(UiMetrics().scaleNumerator, 1);
    EXPECT_EQ(UiMetrics().scaleDenominator, 1);
    EXPECT_EQ(DragIconOffset(), 4); // not below the design height
    EXPECT_EQ(UiMetrics().fontNumerator, 100);
}

TEST(UiGlobals, HighDpiAppliesTheDpiStepOnceForTheMainWindow)
{
    ResetMetrics();
    const ScreenFacts facts = Facts(2560, 1400, 120);
    FitIntroWindowToScreen(facts);
    EXPECT_EQ(UiMetrics().fontNumerator, 96);
    EXPECT_EQ(UiMetrics().fontDenominator, 120);
    FitDesignToScreen(facts);
    EXPECT_EQ(UiMetrics().fontNumerator, 96);
    EXPECT_EQ(UiMetrics().fontDenominator, 120);
    EXPECT_EQ(ScaleFontSize(100), 80);
    EXPECT_EQ(ScaleFontSize(120), 96);
}

// Screens on which the main window fits at its design size, but which are smaller than the
// intro window's 1280 x 1024 reference: the fields' text keeps its size, as the page around it
// does. (The logical sizes: a 1366 x 768 laptop, a 1920 x 1200 screen at 150 %.)
TEST(UiGlobals, WhereTheWindowFitsTheFieldFontsKeepTheirSize)
{
    for (const Size screen : {Size{1366, 768}, Size{1280, 800}, Size{1440, 900}}) {
        SCOPED_TRACE(testing::Message() << screen.cx << " x " << screen.cy);
        ResetMetrics();
        const ScreenFacts facts = Facts(screen.cx, screen.cy);
        FitIntroWindowToScreen(facts);
        FitDesignToScreen(facts);
        EXPECT_EQ(MainClientSize(), (Size{1000, 698}));
        EXPECT_EQ(ScaleFontSize(100), 100);
        EXPECT_EQ(ScaleFontSize(80), 80);
    }
}

TEST(UiGlobals, FontSizesNeverDropBelowSixPoints)
{
    ResetMetrics();
    EXPECT_EQ(ScaleFontSize(40), 60);
    EXPECT_EQ(ScaleFontSize(100), 100);
    EXPECT_EQ(ScaleFontSize(60), 60);
}

TEST(UiGlobals, CenterRectIgnoresTheWorkAreaOrigin)
{
    ScreenFacts facts = Facts(0, 0);
    facts.workArea = Rect{100, 50, 1380, 1074};
    EXPECT_EQ(CenterRectInWorkArea(facts, 1012, 736), (Rect{134, 144, 1145, 879}));
}

class FieldStyleTest : public ToolkitFixture
{
};

TEST_F(FieldStyleTest, TheThreeFieldStylesLoadFromTheSkin)
{
    ResetMetrics();
    LoadFieldStyles();
    EXPECT_TRUE(FieldStyleSmall().IsLoaded());
    EXPECT_TRUE(FieldStyleNormal().IsLoaded());
    const CPaletteStyle &large = FieldStyleLarge();
    ASSERT_TRUE(large.IsLoaded());
    EXPECT_EQ(large.fontName, L"Liberation Sans");
    EXPECT_EQ(large.fontStyle, 1u);
    EXPECT_EQ(large.fontSize, 120);
    EXPECT_EQ(large.backgroundColour, 0xFFFFFFu);
    EXPECT_EQ(large.foregroundColour, 0x3A2A1Eu); // "#1E2A3A", red in the low byte
    EXPECT_EQ(large.foregroundBrush, 0xFF1E2A3Au);
    EXPECT_DOUBLE_EQ(large.font.points(), 12.0);
    EXPECT_TRUE(boxes.boxes().empty());
    ReleaseUiGlobals();
    EXPECT_FALSE(FieldStyleLarge().IsLoaded());
}

TEST_F(FieldStyleTest, AMissingPaletteIsReportedAndLeavesTheStyleEmpty)
{
    CPaletteStyle style;
    EXPECT_FALSE(style.Load(L"NO_SUCH_PALETTE"));
    EXPECT_FALSE(style.IsLoaded());
    EXPECT_TRUE(style.font.IsNull());
    EXPECT_TRUE(Reported(L"Could not find the specified palette resource: NO_SUCH_PALETTE."));
}

TEST_F(FieldStyleTest, PaletteFontsShrinkWithTheFontRatio)
{
    ResetMetrics();
    UiMetrics().fontNumerator = 628;
    UiMetrics().fontDenominator = 698;
    CPaletteStyle style;
    ASSERT_TRUE(style.Load(L"FIELD_NORMAL"));
    EXPECT_EQ(style.fontSize, 100); // kept unscaled
    EXPECT_DOUBLE_EQ(style.font.points(), 8.9);
    ResetMetrics();
}

namespace {

class Page : public QORWnd
{
public:
    ~Page() override { DestroyWindow(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_COMMAND)
            commands.push_back(LOWORD(wParam));
        if (msg == WM_KEYDOWN)
            keys.push_back(wParam);
        return QORWnd::OnMessage(msg, wParam, lParam);
    }
    std::vector<unsigned> commands;
    std::vector<WPARAM> keys;
};

} // namespace

TEST_F(FieldStyleTest, WithoutAFocusWindowKeysGoToTheDialogHandling)
{
    Page page;
    ASSERT_TRUE(page.CreateEx(0, L"QORDialogWnd", WS_CHILD | WS_VISIBLE, Rect{0, 0, 1000, 698},
                              MainWindow().handle(), 0x2200));
    ASSERT_EQ(Window::GetFocus(), 0u);
    SendMessage(page.handle(), WM_NULL, 0, 0);
    EXPECT_TRUE(page.PreTranslateMessage(WM_KEYDOWN, VK_RETURN, 0));
    EXPECT_EQ(page.commands, (std::vector<unsigned>{1}));
    EXPECT_FALSE(page.PreTranslateMessage(WM_KEYDOWN, 'X', 0));
    // With a focus window the base decides (nothing is taken).
    page.SetFocus();
    ASSERT_EQ(Window::GetFocus(), page.handle());
    EXPECT_FALSE(page.PreTranslateMessage(WM_KEYDOWN, VK_RETURN, 0));
}

TEST_F(FieldStyleTest, ShellNoticesWithoutAPathAreIgnored)
{
    QORFrameWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, L"", 0, Rect{0, 0, 10, 10}, 0, 0));
    EXPECT_EQ(SendMessage(frame.handle(), 0x499, 987654, 0x20), 0);
    EXPECT_TRUE(boxes.boxes().empty());
}

// ---- fonts on a small real screen
//
// The program on a real X screen of 1280 x 720: its own Xvfb, started by the test, and this
// test program run again on it (the part below that runs only there). The screen's facts are
// read from the screen itself, the main window is shown scaled down to the fit, and a palette
// font then shows at its size times the screen's ratio: never shrunk a second time, and never
// below 6 points.

namespace {

constexpr char kRealScreenChild[] = "ZENOLO_REAL_SCREEN_CHILD";

class RealSmallScreenChild : public ToolkitFixture
{
};

// Waits for a child for at most the given time; its exit status, or -1 when it did not end.
int WaitForChild(pid_t pid, int seconds)
{
    for (int waited = 0; waited < seconds * 10; ++waited) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        usleep(100 * 1000);
    }
    return -1;
}

bool HasProgram(const char *name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos
                                                                           : end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace

TEST_F(RealSmallScreenChild, PaletteFontsFollowTheScreenButNeverGoBelowSixPoints)
{
    if (!std::getenv(kRealScreenChild))
        GTEST_SKIP() << "runs on its own 1280 x 720 screen, started by RealSmallScreen";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const ScreenFacts facts = ReadScreenFacts();
    ASSERT_EQ(facts.workArea.Width(), 1280);
    ASSERT_EQ(facts.workArea.Height(), 720);
    // The start-up's order: the intro window's fit, then the main one.
    ResetMetrics();
    MainWindowScale() = 1.0;
    FitIntroWindowToScreen(facts);
    InitializeUiGlobals();
    // The fitted client's height over the design's: the ratio the screen shrinks the window by.
    const int frameY = facts.frameHeight + facts.captionHeight + 4;
    const double screenRatio = double(720 - frameY) / 698.0;
    const double scale = MainWindowScale();
    ASSERT_LT(scale, 1.0);
    EXPECT_NEAR(scale, screenRatio, 0.002);

    // The window shown scaled: a view of the fitted size on the screen.
    Window window;
    ASSERT_TRUE(window.CreateEx(0, L"Zenolo Studio", 0, Rect{0, 0, 1000, 698}, 0, 0));
    window.widget()->resize(1000, 698);
    ASSERT_TRUE(window.ShowScaled(scale));
    window.ShowWindow(SW_SHOW);
    PumpPendingMessages();
    EXPECT_NEAR(window.scaleOnScreen(), scale, 1e-9);

    // Each field style's font, as the person sees it, is its size times the screen's ratio.
    LoadFieldStyles();
    for (CPaletteStyle *style : {&FieldStyleSmall(), &FieldStyleNormal(), &FieldStyleLarge()}) {
        ASSERT_GT(style->fontSize, 0);
        const double designPoints = std::max(60, style->fontSize) / 10.0;
        EXPECT_NEAR(style->font.points() * window.scaleOnScreen(), designPoints * screenRatio,
                    0.03)
            << style->fontSize;
        EXPECT_GE(style->font.points(), 6.0);
    }
    // A palette font of 4 points still comes out at 6.
    EXPECT_EQ(ScaleFontSize(40), 60);
    EXPECT_EQ(ScaleFontSize(100), 100);
    window.DestroyWindow();
    ReleaseUiGlobals();
    ResetMetrics();
    MainWindowScale() = 1.0;
}

TEST(RealSmallScreen, PaletteFontsOnA1280x720XvfbScreen)
{
    if (std::getenv(kRealScreenChild))
        GTEST_SKIP() << "the screen's own run";
    if (!HasProgram("Xvfb"))
        GTEST_SKIP() << "no Xvfb on this machine";
    // The X server says its display number on a pipe once it accepts connections.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const std::string fd = std::to_string(pipeFds[1]);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        close(pipeFds[0]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24",
               "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string display;
    {
        // Bounded in minutes: a busy machine starts the server late.
        char c = 0;
        for (int waited = 0; waited < 3000;) {
            pollfd p{pipeFds[0], POLLIN, 0};
            const int ready = poll(&p, 1, 100);
            if (ready == 0) {
                ++waited;
                continue;
            }
            if (ready < 0 || read(pipeFds[0], &c, 1) != 1 || c == '\n')
                break;
            display += c;
        }
    }
    close(pipeFds[0]);
    if (display.empty()) {
        kill(server, SIGTERM);
        WaitForChild(server, 60);
        FAIL() << "Xvfb did not start";
    }
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    // The child's environment, made before the fork (the child only calls exec).
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name == "DISPLAY" || name == "QT_QPA_PLATFORM" || name == kRealScreenChild ||
            name.rfind("QT_SCALE", 0) == 0 || name == "QT_SCREEN_SCALE_FACTORS" ||
            name == "QT_AUTO_SCREEN_SCALE_FACTOR" || name == "QT_ENABLE_HIGHDPI_SCALING")
            continue;
        environment.push_back(text);
    }
    environment.push_back(std::string(kRealScreenChild) + "=1");
    environment.push_back("DISPLAY=:" + display);
    environment.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=RealSmallScreenChild.*";
    char *argv[] = {self, filter.data(), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve(self, argv, envp.data());
        _exit(127);
    }
    const int status = WaitForChild(child, 600);
    if (status < 0) {
        kill(child, SIGKILL);
        WaitForChild(child, 60);
    }
    kill(server, SIGTERM);
    if (WaitForChild(server, 60) < 0) {
        kill(server, SIGKILL);
        WaitForChild(server, 60);
    }
    EXPECT_EQ(status, 0) << "the run on the 1280 x 720 screen failed (its output is above)";
}

ZENOLO_TOOLKIT_TEST_MAIN()
