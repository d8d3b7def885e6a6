#include "apps/studio/Tovaline.h"
#include "framework/app/CommandLine.h"
#include "framework/app/Settings.h"
#include "platform/base/LockFile.h"
#include "platform/base/Path.h"
#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

// The folder of the built programs (the tests' own folder sits beside it when CTest does not
// say where it is).
fs::path ProgramDir()
{
    if (fs::exists(test::BinDir() / "ZenoloStudio"))
        return test::BinDir();
    return fs::current_path().parent_path() / "bin";
}

TEST(TovalineTest, ASecondInstanceIsRefused)
{
    // The first instance holds the guard.
    LockFile first;
    ASSERT_TRUE(first.TryLockUser(L"tovaline"));

    MessageBoxRecorder boxes;
    Tovaline second;
    second.guardWaitMs = 20; // five short waits instead of five of two seconds
    EXPECT_EQ(second.InitInstance(), FALSE);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, L"Only one instance of Zenolo Studio allowed at a time.");
    EXPECT_EQ(boxes.boxes()[0].style & MB_TYPEMASK, MB_OK);
    // Nothing was started, so nothing is torn down (and no work folder of the first is touched);
    // the refused start ends with a failure code.
    EXPECT_EQ(second.ExitInstance(), 1);
    EXPECT_EQ(GetClientRoot(), L"");
    EXPECT_TRUE(first.isLocked());
}

TEST(TovalineTest, AnOptionWithoutItsValueIsRefused)
{
    for (const wchar_t *line : {L"+locale", L"+branding", L"+branding +locale de_DE"}) {
        SCOPED_TRACE(ToUtf8(line));
        MessageBoxRecorder boxes;
        SetCommandLineText(line);
        Tovaline app;
        EXPECT_EQ(app.InitInstance(), FALSE);
        EXPECT_EQ(app.ExitInstance(), 2);
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_NE(boxes.boxes()[0].text.find(L"usage:"), std::wstring::npos);
        EXPECT_EQ(GetClientRoot(), L""); // nothing was started
    }
    SetCommandLineText(L"");
}

TEST(TovalineTest, ItSaysPlainlyThatItNeedsADisplay)
{
    test::TempDir dir;
    ProcessOptions options;
    options.program = FromNativePath((ProgramDir() / "ZenoloStudio").string());
    options.stderrFile = FromNativePath((dir.path() / "err.txt").string());
    // The child inherits the environment: take the display away for it.
    const std::string saved = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const int code = RunProcess(options);
    if (!saved.empty())
        setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(code, 1);
    EXPECT_NE(test::ReadFile(dir.path() / "err.txt").find("needs a graphical display"),
              std::string::npos);
}

} // namespace

// The program starts its browser engine once the main window shows. Qt WebEngine frees some
// objects through a base of another size (its own fault), and its sandbox cannot run as root.
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

int main(int argc, char **argv)
{
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    static test::TempDir home;
    const std::string runtime = (home.path() / "run").string();
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    zenolo::Application application(argc, argv, true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
