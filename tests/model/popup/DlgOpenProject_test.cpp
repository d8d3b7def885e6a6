// The saved project's popup: OpenSavedProject shows it over the main window and the answer given
// in it (keys, buttons, closing) reloads the project or starts new.
#include "tests/toolkit/ToolkitFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/popup/DlgOpenProject.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "platform/ui/MessagePump.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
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
            // The program asked to end while the offer shows.
            if (msg == WM_QUIT)
                PostQuitMessage(0);
            else
                PostMessage(popup->handle(), msg, wParam, 0);
        });
    }

    // Where the keyboard's keys go: the widget with the focus in the popup's window, else the
    // popup itself.
    static QWidget *Focused(DlgOpenProject &popup)
    {
        QWidget *focus = QApplication::focusWidget();
        if (focus && focus->window() == popup.widget()->window())
            return focus;
        return popup.widget();
    }

    int shown = 0;
    bool seenReload = false;
    bool seenStartNew = false;
};

// What the answer does to the saved project.
enum class Outcome { Reloaded, Deleted, Kept };

struct Answer
{
    const char *name;
    UINT msg;
    WPARAM wParam;
    Outcome outcome;
};

// Only the explicit choice to start anew deletes the person's work; a reflex key or closing the
// popup keeps it for the next start.
const Answer kAnswers[] = {
    {"Enter", WM_KEYUP, VK_RETURN, Outcome::Reloaded},
    {"Esc", WM_KEYUP, VK_ESCAPE, Outcome::Kept},
    {"reload button", WM_COMMAND, WPARAM(DlgOpenProject::kReloadId), Outcome::Reloaded},
    {"start-new button", WM_COMMAND, WPARAM(DlgOpenProject::kStartNewId), Outcome::Deleted},
    {"closed", WM_CLOSE, 0, Outcome::Kept},
    {"the program quits", WM_QUIT, 0, Outcome::Kept},
};

TEST_F(DlgOpenProjectTest, TheAnswerInThePopupReloadsStartsNewOrKeepsTheProject)
{
    for (const Answer &answer : kAnswers) {
        SCOPED_TRACE(answer.name);
        shown = 0;
        SaveProject();
        const std::string saved = ReadFile(dir.file("Client/Projects/Project.pname.cab"));
        AnswerWhenShown(answer.msg, answer.wParam);
        std::unique_ptr<QORBuildRequest> request = OpenSavedProject(MainWindow().handle());
        EXPECT_EQ(IsQuitPending(), answer.msg == WM_QUIT);
        ClearQuit();
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(seenReload);
        EXPECT_TRUE(seenStartNew);
        // Starting new deletes the saved project; a reload keeps it until the next save
        // replaces it (a crash right after the reload loses nothing); any other answer keeps it
        // as it was.
        EXPECT_EQ(FileExists(Cabinet()), answer.outcome != Outcome::Deleted);
        if (answer.outcome == Outcome::Reloaded) {
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(request->GetAttribute(tok::refSku)->GetValue(), L"QOR-10-0001");
            EXPECT_TRUE(IsFile(Work() + L"\\QOR-10-0001\\BuildRequest.xml"));
            EXPECT_TRUE(IsFile(Work() + L"\\QOR-10-0001\\001.jpg"));
        } else {
            EXPECT_EQ(request, nullptr);
        }
        if (answer.outcome == Outcome::Kept) {
            EXPECT_TRUE(ReadFile(dir.file("Client/Projects/Project.pname.cab")) == saved);
        }
        // The popup is gone from the main window.
        PumpPendingMessages();
        EXPECT_EQ(FindPopup(), nullptr);
        DeleteFolderTree(Work() + L"\\QOR-10-0001");
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

// The keyboard as the person has it: key presses and releases on the popup's window, or on the
// button that has the focus. Esc keeps the project, which is offered again (as at the next
// start); Space on the focused start-new button is the one key that deletes it, and Space as the
// popup shows presses its default, reload.
TEST_F(DlgOpenProjectTest, KeysOnThePopupDeleteTheProjectOnlyByTheStartNewButton)
{
    enum class Focus { AsShown, Popup, Reload, StartNew };
    struct KeyCase
    {
        const char *name;
        Focus focus;
        Qt::Key key;
        Outcome outcome;
    };
    const KeyCase cases[] = {
        {"Esc", Focus::Popup, Qt::Key_Escape, Outcome::Kept},
        {"Esc on the reload button", Focus::Reload, Qt::Key_Escape, Outcome::Kept},
        {"Esc on the start-new button", Focus::StartNew, Qt::Key_Escape, Outcome::Kept},
        {"Enter", Focus::Popup, Qt::Key_Return, Outcome::Reloaded},
        {"Enter on the start-new button", Focus::StartNew, Qt::Key_Return, Outcome::Reloaded},
        {"Space where no button has the focus", Focus::Popup, Qt::Key_Space, Outcome::Kept},
        {"Space as the popup shows: its default, reload", Focus::AsShown, Qt::Key_Space,
         Outcome::Reloaded},
        {"Space on the reload button", Focus::Reload, Qt::Key_Space, Outcome::Reloaded},
        {"Space on the start-new button", Focus::StartNew, Qt::Key_Space, Outcome::Deleted},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        SaveProject();
        const std::string saved = ReadFile(dir.file("Client/Projects/Project.pname.cab"));
        int offered = 0;
        std::unique_ptr<QORBuildRequest> request;
        // Offered twice: a project kept is offered again, as at the next start.
        for (int start = 0; start < 2 && FileExists(Cabinet()) && !request; ++start) {
            // Looks at the popup every 20 ms: once it shows, the key; a key that answers
            // nothing leaves it showing, and the test then ends it by its close.
            int looks = 0;
            bool pressed = false;
            QTimer probe;
            probe.setInterval(20);
            QObject::connect(&probe, &QTimer::timeout, [&] {
                DlgOpenProject *popup = FindPopup();
                if (!popup || !popup->IsWindowVisible())
                    return;
                if (pressed) {
                    if (++looks == 15)
                        PostMessage(popup->handle(), WM_CLOSE, 0, 0);
                    return;
                }
                pressed = true;
                ++offered;
                if (c.focus == Focus::Popup)
                    popup->SetFocus();
                else if (c.focus == Focus::Reload)
                    popup->reloadButton().SetFocus();
                else if (c.focus == Focus::StartNew)
                    popup->startNewButton().SetFocus();
                QTest::keyClick(Focused(*popup), c.key);
            });
            probe.start();
            request = OpenSavedProject(MainWindow().handle());
            probe.stop();
            EXPECT_FALSE(IsQuitPending());
            ClearQuit();
        }
        EXPECT_EQ(offered, c.outcome == Outcome::Kept ? 2 : 1);
        EXPECT_EQ(FileExists(Cabinet()), c.outcome != Outcome::Deleted);
        EXPECT_EQ(request != nullptr, c.outcome == Outcome::Reloaded);
        if (c.outcome == Outcome::Kept) {
            EXPECT_TRUE(ReadFile(dir.file("Client/Projects/Project.pname.cab")) == saved);
        }
        PumpPendingMessages();
        EXPECT_EQ(FindPopup(), nullptr);
        DeleteFolderTree(Work() + L"\\QOR-10-0001");
        DeleteFile(Cabinet()); // the next case saves its own
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

// An offer that cannot be shown (no window to show it over: the main window already gone) was
// not answered: the project is neither reloaded nor deleted, and the next offer shows it.
TEST_F(DlgOpenProjectTest, AnOfferThatCannotBeShownKeepsTheProject)
{
    SaveProject();
    const std::string saved = ReadFile(dir.file("Client/Projects/Project.pname.cab"));
    EXPECT_EQ(OpenSavedProject(WindowHandle{}), nullptr);
    EXPECT_TRUE(ReadFile(dir.file("Client/Projects/Project.pname.cab")) == saved)
        << "the project was deleted without being offered";
    EXPECT_FALSE(FileExists(Work() + L"\\QOR-10-0001\\BuildRequest.xml"));

    AnswerWhenShown(WM_COMMAND, WPARAM(DlgOpenProject::kReloadId));
    std::unique_ptr<QORBuildRequest> request = OpenSavedProject(MainWindow().handle());
    ClearQuit();
    EXPECT_EQ(shown, 1);
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(IsFile(Work() + L"\\QOR-10-0001\\001.jpg"));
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
