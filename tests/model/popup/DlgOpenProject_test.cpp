// The saved project's popup: OpenSavedProject shows it over the main window and the answer given
// in it (keys, buttons, closing) reloads the project or starts new.
#include "tests/toolkit/ToolkitFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/popup/DlgOpenProject.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "platform/ui/MessagePump.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

using namespace zenolo;
using namespace zenolo::test;

namespace {

class DlgOpenProjectTest : public ToolkitFixture
{
protected:
    std::wstring User() const { return dir.systemPath() + L"\\Client"; }
    std::wstring Cabinet() const { return User() + L"\\Projects\\Project.pname.cab"; }

    void SaveProject()
    {
        const std::wstring photo = MakePhoto("photo.png", 800, 600);
        auto xml = ParseXml(dir, "req.xml",
                            "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                            "<ImageRequirements refId=\"1\" outputRefId=\"DVD_USER_PHOTO1\" value=\"" +
                                ToUtf8(photo) +
                                "\"/><TextRequirements outputRefId=\"DVD_TITLE\" value=\"Summer\"/>"
                                "</BuildRequirements>");
        ASSERT_NE(xml, nullptr);
        CProject project(*xml);
        ASSERT_TRUE(project.Save(L"Project.pname", User()));
        ASSERT_TRUE(IsFile(Cabinet()));
    }

    // The popup shown over the main window, when there is one.
    DlgOpenProject *FindPopup()
    {
        for (Window *child : MainWindow().GetChildren())
            if (auto *popup = dynamic_cast<DlgOpenProject *>(child))
                return popup;
        return nullptr;
    }

    void SetUp() override
    {
        ToolkitFixture::SetUp();
        MainWindow(); // made and shown now: making it pumps the messages
    }

    // Once the popup shows (its modal loop runs), looks at it and then answers with a message.
    // Looks again every 20 ms; after that many looks it gives up and ends the modal loop with
    // WM_QUIT, so a popup that never shows fails the test instead of hanging it.
    void AnswerWhenShown(UINT msg, WPARAM wParam, int looks = 500)
    {
        QTimer::singleShot(20, [this, msg, wParam, looks] {
            DlgOpenProject *popup = FindPopup();
            if (!popup || !popup->IsWindowVisible()) {
                if (looks > 1)
                    AnswerWhenShown(msg, wParam, looks - 1);
                else
                    PostQuitMessage(1);
                return;
            }
            ++shown;
            seenReload = popup->reloadButton().isAlive() &&
                         popup->reloadButton().GetDlgCtrlID() == DlgOpenProject::kReloadId;
            seenStartNew = popup->startNewButton().isAlive() &&
                           popup->startNewButton().GetDlgCtrlID() == DlgOpenProject::kStartNewId;
            PostMessage(popup->handle(), msg, wParam, 0);
        });
    }

    int shown = 0;
    bool seenReload = false;
    bool seenStartNew = false;
};

struct Answer
{
    const char *name;
    UINT msg;
    WPARAM wParam;
    bool reloads;
};

const Answer kAnswers[] = {
    {"Enter", WM_KEYUP, VK_RETURN, true},
    {"Esc", WM_KEYUP, VK_ESCAPE, false},
    {"reload button", WM_COMMAND, WPARAM(DlgOpenProject::kReloadId), true},
    {"start-new button", WM_COMMAND, WPARAM(DlgOpenProject::kStartNewId), false},
    {"closed", WM_CLOSE, 0, false},
};

TEST_F(DlgOpenProjectTest, TheAnswerInThePopupReloadsOrStartsNew)
{
    for (const Answer &answer : kAnswers) {
        SCOPED_TRACE(answer.name);
        shown = 0;
        SaveProject();
        AnswerWhenShown(answer.msg, answer.wParam);
        std::unique_ptr<QORBuildRequest> request = OpenSavedProject(MainWindow().handle());
        EXPECT_FALSE(IsQuitPending());
        ClearQuit();
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(seenReload);
        EXPECT_TRUE(seenStartNew);
        // Starting new deletes the saved project; a reload keeps it until the next save
        // replaces it (a crash right after the reload loses nothing).
        EXPECT_EQ(FileExists(Cabinet()), answer.reloads);
        if (answer.reloads) {
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(request->GetAttribute(tok::refSku)->GetValue(), L"QOR-10-0001");
            EXPECT_TRUE(IsFile(Work() + L"\\QOR-10-0001\\BuildRequest.xml"));
            EXPECT_TRUE(IsFile(Work() + L"\\QOR-10-0001\\001.jpg"));
        } else {
            EXPECT_EQ(request, nullptr);
        }
        // The popup is gone from the main window.
        PumpPendingMessages();
        EXPECT_EQ(FindPopup(), nullptr);
        DeleteFolderTree(Work() + L"\\QOR-10-0001");
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(DlgOpenProjectTest, WithoutASavedProjectNothingShows)
{
    AnswerWhenShown(WM_KEYUP, VK_RETURN, 5);
    EXPECT_EQ(OpenSavedProject(MainWindow().handle()), nullptr);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
        PumpPendingMessages();
    EXPECT_EQ(shown, 0);
    ClearQuit(); // the looks gave up
}

} // namespace

ZENOLO_TOOLKIT_TEST_MAIN()
