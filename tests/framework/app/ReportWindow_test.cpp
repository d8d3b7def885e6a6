// In the PRODUCTION access mode a non-fatal report closes the main window instead of ending the
// process; the window receives WM_CLOSE through its message queue.

#include "framework/app/QORSessionLog.h"
#include "framework/app/ReportContext.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

using namespace zenolo;

namespace {

class RecordingWindow : public Window
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_CLOSE)
            ++closes;
        return Window::OnMessage(msg, wParam, lParam);
    }
    int closes = 0;
};

} // namespace

TEST(ReportWindow, ProductionReportClosesTheMainWindow)
{
    MessageBoxRecorder recorder;
    std::vector<int> exits;
    SetExitHook([&](int code) { exits.push_back(code); });

    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "QORReportServer");
    ASSERT_TRUE(SetSetting(Setting::ServerRoot, dir.systemPath()));
    CreateSessionLog();

    RecordingWindow window;
    ASSERT_TRUE(window.Create());
    SetReportMainWindow(window.handle());
    SetReportUserAccess(kUserAccessProduction);

    // From a worker thread too: the report posts and returns without waiting for the UI thread.
    std::thread worker([] { ReportError("Worker::Run", 3, L"lost %d photos", 2); });
    worker.join();
    ReportError("Page::OnNext", 3, L"second");
    PumpPendingMessages();

    EXPECT_EQ(window.closes, 2);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(recorder.boxes().empty());
    const auto folder = dir.path() / "QORReportServer";
    ASSERT_FALSE(std::filesystem::is_empty(folder));
    const std::string text = test::ReadFile(std::filesystem::directory_iterator(folder)->path());
    EXPECT_NE(text.find("type = \"Worker::Run\""), std::string::npos);
    EXPECT_NE(text.find("description = \"[Page::OnNext] second\""), std::string::npos);

    // A fatal report logs and ends the run with exit code 1 even with a main window.
    ReportError("Page::OnNext", 10, L"fatal");
    EXPECT_EQ(exits, std::vector<int>{1});

    SetReportUserAccess(kUserAccessNormal);
    SetReportMainWindow(0);
    window.DestroyWindow();
    DeleteSessionLog();
    SetExitHook({});
    SetSetting(Setting::ServerRoot, L"");
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
