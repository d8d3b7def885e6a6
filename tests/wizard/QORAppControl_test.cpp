// The main window's page flow: which table rows apply per mode, Next and Back, jumps that stop at
// a page that does not validate, pages made once, pages that cannot be made, closing, the keys
// that move the focus, and what the frame paints between pages.

#include "tests/wizard/WizardFixture.h"
#include "tests/support/HeldCabinetTool.h"
#include "tests/support/SystemInput.h"
#include "tests/support/Wait.h"

#include "framework/app/Messages.h"
#include "framework/app/QORApp.h"
#include "framework/cab/CabinetTool.h"
#include "model/CProject.h"
#include "platform/ui/Edit.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/SkinSupport.h"

#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// What the fake pages were asked and answer, by page name.
struct PageScript
{
    std::map<std::wstring, int> created;
    std::map<std::wstring, int> validation; // nonzero: the page may not be passed
    std::map<std::wstring, bool> createFails;
    std::map<std::wstring, bool> refusesClose;
    std::map<std::wstring, int> left;
    std::function<void(const std::wstring &)> hidden; // told when a page is hidden
};
PageScript g_script;

class FakePage : public QORDialogWnd
{
public:
    FakePage(int id, std::wstring name)
        : m_id(id)
        , m_name(std::move(name))
    {}
    ~FakePage() override
    {
        for (auto &edit : edits)
            edit->DestroyWindow();
    }
    bool Create(QORPageHost *host, int left, int top, int right, int bottom) override
    {
        ++g_script.created[m_name];
        if (g_script.createFails[m_name])
            return false;
        return CreateFrame(host, Rect{left, top, right, bottom}, true, m_name, m_id);
    }
    int GetId() const override { return m_id; }
    std::wstring GetName() const override { return m_name; }
    void Activate() override { SetFocus(); }
    bool CanClose() override { return !g_script.refusesClose[m_name]; }
    void Leave() override { ++g_script.left[m_name]; }
    bool Show(int showCommand) override
    {
        const bool shown = QORDialogWnd::Show(showCommand);
        if (showCommand == SW_HIDE && g_script.hidden)
            g_script.hidden(m_name);
        return shown;
    }
    int Validate() override { return g_script.validation[m_name]; }
    int Draw(DeviceContext &dc) override
    {
        const Rect r = GetClientRect();
        dc.FillSolid(0xFF336699, 0, 0, r.Width(), r.Height());
        return 1;
    }
    // Three fields, the middle one without a tab stop, and a fourth with one.
    void AddFields()
    {
        const std::uint32_t styles[] = {WS_TABSTOP, WS_TABSTOP, 0, WS_TABSTOP};
        int y = 100;
        for (std::uint32_t style : styles) {
            auto edit = std::make_unique<Edit>();
            edit->CreateEx(0, L"", WS_CHILD | WS_VISIBLE | style, Rect{100, y, 300, y + 24},
                           handle(), 0);
            edit->SetText(L"text " + std::to_wstring(y));
            y += 40;
            edits.push_back(std::move(edit));
        }
    }
    std::vector<std::unique_ptr<Edit>> edits;

private:
    int m_id;
    std::wstring m_name;
};

template<int Id, const wchar_t *Name>
std::unique_ptr<QORDialogWnd> MakeFake()
{
    return std::make_unique<FakePage>(Id, Name);
}

constexpr wchar_t kSelect[] = L"DLG_SELECT_STYLE";
constexpr wchar_t kSingle[] = L"DLG_SINGLE_STYLE";
constexpr wchar_t kPhotos[] = L"DLG_ADD_PHOTOS";
constexpr wchar_t kCustomize[] = L"DLG_CUSTOMIZE";
constexpr wchar_t kShipping[] = L"DLG_ENTER_SHIPPINGPC";
constexpr wchar_t kCrossSell[] = L"DLG_CROSS_SELL";
constexpr wchar_t kPayment[] = L"DLG_CROSS_SELL_PAYMENT";
constexpr wchar_t kTransmit[] = L"DLG_TRANSMIT_ORDER";
constexpr wchar_t kConfirm[] = L"DLG_CROSS_SELL_CONFIRM";

// The nine rows of the program's table, with fake pages.
std::vector<PageRecord> FakeTable()
{
    return {
        {0x2100, kSelect, 0x1E, &MakeFake<0x2100, kSelect>},
        {0x2100, kSingle, 0x1D, &MakeFake<0x2100, kSingle>},
        {0x2200, kPhotos, 0xFF, &MakeFake<0x2200, kPhotos>},
        {0x2C00, kCustomize, 0xFF, &MakeFake<0x2C00, kCustomize>},
        {0x2B00, kShipping, 0x1F, &MakeFake<0x2B00, kShipping>},
        {0x2900, kCrossSell, 0x1F, &MakeFake<0x2900, kCrossSell>},
        {0x2A00, kPayment, 0x1F, &MakeFake<0x2A00, kPayment>},
        {0x2700, kTransmit, 0xFF, &MakeFake<0x2700, kTransmit>},
        {0x2800, kConfirm, 0x1F, &MakeFake<0x2800, kConfirm>},
    };
}

class PageFlowTest : public WizardFixture
{
protected:
    // The first step shown, with its four edit fields; null when it could not be shown.
    static FakePage *ShowPageWithFields(QORAppControl &main)
    {
        if (!main.ShowStep(kPageSelectStyle, true))
            return nullptr;
        auto *page = dynamic_cast<FakePage *>(main.currentPage());
        if (page)
            page->AddFields();
        return page;
    }

    void SetUp() override
    {
        WizardFixture::SetUp();
        g_script = {};
        PageTable() = FakeTable();
    }
    void TearDown() override
    {
        // What a failed test left posted must not run in the next one's time, over this one's
        // gone locals; the main window and its pages go with the fixture.
        testAlive.reset();
        WizardFixture::TearDown();
        g_script = {};
    }

    // Runs fn on the UI thread's next turn, unless this test has ended by then.
    void PostDuringTest(std::function<void()> fn)
    {
        PostToUiThread([alive = std::weak_ptr<int>(testAlive), fn = std::move(fn)] {
            if (alive.lock())
                fn();
        });
    }

    // The main window after its start-up messages (the style step shown), or right after it was
    // made (nothing shown) when startUp is false.
    QORAppControl &Make(size_t options, bool startUp = true)
    {
        std::vector<std::wstring> labels;
        for (size_t i = 0; i < options; ++i)
            labels.push_back(L"Option " + std::to_wstring(i + 1));
        UseOptions(labels);
        QORAppControl &main = MakeMainWindow();
        if (startUp) {
            for (int i = 0; i < 5 && !main.currentPage(); ++i)
                PumpPendingMessages();
        }
        return main;
    }

    std::wstring Current() const
    {
        return app && app->currentPage() ? app->currentPage()->GetName() : L"";
    }

    void ExpectEachIdOnce() const
    {
        ASSERT_NE(app, nullptr);
        std::map<int, int> seen;
        for (const auto &page : app->pages())
            EXPECT_EQ(++seen[page->GetId()], 1) << std::hex << page->GetId();
    }

    std::shared_ptr<int> testAlive = std::make_shared<int>(0);
};

TEST(PageEligibility, TheMasksOfTheTableSelectOneStylePagePerMode)
{
    struct Case
    {
        unsigned mode, mask;
        bool eligible;
    };
    const Case cases[] = {
        {0x19, 0x1E, false}, {0x19, 0x1D, true},  {0x1A, 0x1E, true}, {0x1A, 0x1D, false},
        {0x19, 0xFF, true},  {0x1A, 0xFF, true},  {0x19, 0x1F, true}, {0x1A, 0x1F, true},
        {0x19, 0x11, true},  {0x19, 0x10, false}, {0x1B, 0x1D, false}, {0x1A, 0x19, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsPageEligible(c.mode, c.mask), c.eligible)
            << std::hex << c.mode << " " << c.mask;
}

TEST_F(PageFlowTest, TheModeByteFollowsTheCountOfProductOptions)
{
    EXPECT_EQ(Make(1).modeByte(), 0x19u);
    app.reset();
    EXPECT_EQ(Make(3).modeByte(), 0x1Au);
    app.reset();
    EXPECT_EQ(Make(0).modeByte(), 0x1Au);
}

TEST_F(PageFlowTest, NextAndBackWalkTheStepsOfEachMode)
{
    struct Case
    {
        size_t options;
        const wchar_t *stylePage;
    };
    for (const Case &c : {Case{1, kSingle}, Case{2, kSelect}}) {
        SCOPED_TRACE(c.options);
        g_script = {};
        QORAppControl &main = Make(c.options);
        ASSERT_TRUE(main.ShowStep(kPageSelectStyle, true));
        EXPECT_EQ(Current(), c.stylePage);
        // The other style page is never made.
        EXPECT_EQ(g_script.created[c.stylePage == kSingle ? kSelect : kSingle], 0);

        const wchar_t *forward[] = {kPhotos, kCustomize, kShipping, kCrossSell,
                                    kPayment, kTransmit, kConfirm};
        for (const wchar_t *name : forward) {
            main.Next();
            EXPECT_EQ(Current(), name);
        }
        main.Next(); // the last step has no next
        EXPECT_EQ(Current(), kConfirm);
        for (int i = 6; i >= 0; --i) {
            main.Back();
            EXPECT_EQ(Current(), i == 0 ? std::wstring(c.stylePage) : forward[i - 1]);
        }
        main.Back(); // the first step has no back
        EXPECT_EQ(Current(), c.stylePage);
        EXPECT_EQ(main.pages().size(), 8u);
        ExpectEachIdOnce();
        for (const auto &[name, count] : g_script.created)
            EXPECT_LE(count, 1) << ToUtf8(name);
        app.reset();
    }
}

TEST_F(PageFlowTest, AJumpStopsAtAPageThatDoesNotValidateAndMakesNothingAfterIt)
{
    QORAppControl &main = Make(1);
    ASSERT_TRUE(main.ShowStep(kPageSelectStyle, true));
    g_script.validation[kPhotos] = 0x20000002; // too few photos
    EXPECT_TRUE(main.ShowStep(kPageShipping, true));
    EXPECT_EQ(Current(), kPhotos);
    EXPECT_EQ(g_script.created[kCustomize], 0);
    EXPECT_EQ(main.FindPage(kPageShipping), nullptr);

    // From the add-photos page, which still does not validate, the jump stays there.
    EXPECT_TRUE(main.ShowStep(kPageShipping, true));
    EXPECT_EQ(Current(), kPhotos);
    EXPECT_EQ(g_script.created[kCustomize], 0);

    // Back to the style page is allowed: the pages before the current one are not asked.
    EXPECT_TRUE(main.ShowStep(kPageSelectStyle, true));
    EXPECT_EQ(Current(), kSingle);

    // Once the photos are there, the jump makes every page in between in table order.
    g_script.validation[kPhotos] = 0;
    EXPECT_TRUE(main.ShowStep(kPageShipping, true));
    EXPECT_EQ(Current(), kShipping);
    ASSERT_EQ(main.pages().size(), 4u);
    EXPECT_EQ(main.pages()[2]->GetName(), kCustomize);
    EXPECT_EQ(main.pages()[3]->GetName(), kShipping);
    ExpectEachIdOnce();
}

// A page that was just made is shown after the window has had its turn: what the person did in
// that turn is handled first, and a page they went to meanwhile stays the current one.
TEST_F(PageFlowTest, APageGoneToWhileTheNextWasMadeStaysCurrent)
{
    QORAppControl &main = Make(1);
    ASSERT_TRUE(main.ShowStep(kPageSelectStyle, true));
    main.Next();
    ASSERT_EQ(Current(), kPhotos);
    main.Back();
    ASSERT_EQ(Current(), kSingle);

    // Next once more, and the photo page chosen before the customise page made by it shows.
    bool handledBeforeShown = false;
    PostDuringTest([&] {
        handledBeforeShown = g_script.created[kCustomize] == 1 && Current() == kSingle;
        main.ShowStep(0x2200, true);
    });
    main.ShowStep(0x2C00, true);
    EXPECT_TRUE(handledBeforeShown);
    EXPECT_EQ(Current(), kPhotos);
    EXPECT_FALSE(main.FindPage(0x2C00)->IsWindowVisible());
}

TEST_F(PageFlowTest, AJumpToAnExistingPageMakesNothing)
{
    QORAppControl &main = Make(2);
    ASSERT_TRUE(main.ShowStep(kPageCustomize, true));
    EXPECT_EQ(Current(), kCustomize);
    ASSERT_EQ(main.pages().size(), 3u);
    const auto before = g_script.created;
    for (int id : {kPageSelectStyle, kPageAddPhotos, kPageCustomize, kPageAddPhotos,
                   kPageSelectStyle, kPageCustomize}) {
        EXPECT_TRUE(main.ShowStep(id, true));
        ASSERT_NE(main.currentPage(), nullptr);
        EXPECT_EQ(main.currentPage()->GetId(), id);
    }
    EXPECT_EQ(g_script.created, before);
    EXPECT_EQ(main.pages().size(), 3u);
    // Without activation a jump makes the pages but shows nothing new.
    EXPECT_TRUE(main.ShowStep(kPageCrossSell, false));
    EXPECT_EQ(Current(), kCustomize);
    EXPECT_EQ(main.pages().size(), 5u);
    ASSERT_NE(main.FindPage(kPageCrossSell), nullptr);
    EXPECT_FALSE(main.FindPage(kPageCrossSell)->IsWindowVisible());
    ExpectEachIdOnce();
}

TEST_F(PageFlowTest, APageThatCannotBeMadeIsDroppedAndNothingIsShown)
{
    QORAppControl &main = Make(1);
    ASSERT_TRUE(main.ShowStep(kPageSelectStyle, true));
    g_script.createFails[kCustomize] = true;
    EXPECT_FALSE(main.ShowStep(kPageShipping, true));
    EXPECT_EQ(Current(), kSingle);
    EXPECT_EQ(main.FindPage(kPageCustomize), nullptr);
    EXPECT_EQ(main.FindPage(kPageShipping), nullptr);
    EXPECT_NE(main.FindPage(kPageAddPhotos), nullptr);
    for (const auto &page : main.pages())
        EXPECT_TRUE(page->isAlive());
    // A step whose page is not part of the program stops the flow the same way.
    PageTable()[3].factory = nullptr;
    g_script.createFails[kCustomize] = false;
    EXPECT_FALSE(main.ShowStep(kPageShipping, true));
    EXPECT_EQ(main.FindPage(kPageCustomize), nullptr);
    PageTable() = FakeTable();
    // Made again on the next try, once it can be.
    g_script.createFails[kCustomize] = false;
    EXPECT_TRUE(main.ShowStep(kPageCustomize, true));
    EXPECT_EQ(Current(), kCustomize);
    ExpectEachIdOnce();
}

TEST_F(PageFlowTest, AQuitWhileValidatingEndsTheJump)
{
    QORAppControl &main = Make(1);
    ASSERT_TRUE(main.ShowStep(kPageAddPhotos, true));
    g_script.validation[kPhotos] = 1;
    PostQuitMessage(0);
    EXPECT_FALSE(main.ShowStep(kPageShipping, true));
    EXPECT_EQ(Current(), kPhotos);
    EXPECT_TRUE(IsQuitPending());
    ClearQuit();
}

TEST_F(PageFlowTest, TheStartUpRunsItsChecksAndShowsTheStyleStep)
{
    QORAppControl &main = Make(1, false);
    EXPECT_EQ(main.currentPage(), nullptr);
    for (int i = 0; i < 5 && !main.currentPage(); ++i)
        PumpPendingMessages();
    EXPECT_EQ(Current(), kSingle);
    EXPECT_EQ(projectOffers, 1);
}

TEST_F(PageFlowTest, TheStartUpChecksComeOnlyOnceTheWindowIsOnTheScreen)
{
    // Every check of the start (the update check first) waits for the shown window's first
    // paint; a window that is not shown is never painted and its checks do not wait for it.
    struct Case
    {
        const char *name;
        bool shown;
        bool paintedAtCheck;
    };
    const Case cases[] = {{"shown", true, true}, {"never shown", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int checks = 0;
        bool paintedAtCheck = !c.paintedAtCheck;
        QORAppControl::SetUpdateCheck([&](QORAppControl &window, bool fromProductChange) {
            EXPECT_FALSE(fromProductChange);
            ++checks;
            paintedAtCheck = window.HasBeenPainted();
        });
        UseOptions({L"Option 1"});
        app = std::make_unique<QORAppControl>();
        ASSERT_TRUE(app->Create());
        if (c.shown)
            app->ShowWindow(SW_SHOW);
        EXPECT_FALSE(app->HasBeenPainted()); // nothing painted before the loop runs
        for (int i = 0; i < 5 && !app->currentPage(); ++i)
            PumpPendingMessages();
        QORAppControl::SetUpdateCheck({});
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(paintedAtCheck, c.paintedAtCheck);
        EXPECT_EQ(Current(), kSingle); // the start goes on to the first step either way
        app.reset();
        PumpPendingMessages();
    }
}

TEST_F(PageFlowTest, TheDemoAccessModeOffersNoSavedProject)
{
    QORApp application;
    ASSERT_EQ(GetApp(), &application);
    application.userAccess = 4; // DEMO
    QORAppControl &main = Make(1);
    EXPECT_EQ(Current(), kSingle);
    EXPECT_EQ(projectOffers, 0);
}

TEST_F(PageFlowTest, ClosingIsRefusedWhileBusyWhileThePageRefusesOrAMessageIsOpen)
{
    QORAppControl &main = Make(1);
    ASSERT_TRUE(main.ShowStep(kPageSelectStyle, true));
    const WindowHandle h = main.handle();

    main.session()->busy = 1;
    main.OnClose();
    EXPECT_TRUE(IsWindow(h));
    main.session()->busy = 0;

    g_script.refusesClose[kSingle] = true;
    main.OnClose();
    EXPECT_TRUE(IsWindow(h));
    ASSERT_NE(main.currentPage(), nullptr);
    EXPECT_TRUE(main.currentPage()->IsWindowVisible());
    g_script.refusesClose[kSingle] = false;

    // A close that arrives while a message popup runs its loop changes nothing.
    bool stillThere = false;
    PostDuringTest([&] {
        SendMessage(h, WM_CLOSE, 0, 0);
        stillThere = IsWindow(h) && IsMessageOpen();
        for (Window *child : main.GetChildren()) {
            if (child->GetWindowText() != L"QORDialogWnd" && child->IsWindowVisible())
                SendMessage(child->handle(), WM_KEYUP, VK_RETURN, 0);
        }
    });
    ShowErrorMessage(L"MSG_WMP_CREATE_FAILED");
    EXPECT_TRUE(stillThere);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(IsQuitPending());

    // Now it closes: every page is told to leave, the quit is posted, the window goes.
    main.OnClose();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(IsQuitPending());
    EXPECT_EQ(g_script.left[kSingle], 1);
    ClearQuit();
}

// A page's save is a background save. What comes after the pages' idle wait moves or
// packs the work folder's photos (a style change, the order), and the close writes its own save:
// both wait until the save being written has ended.
TEST_F(PageFlowTest, TheIdleWaitAndTheCloseWaitForTheSaveBeingWritten)
{
    QORAppControl &main = Make(1);
    ASSERT_TRUE(main.ShowStep(kPageSelectStyle, true));
    const WindowHandle h = main.handle();
    HeldCabinetTool tool(dir.file("held"), ModelBinDir() / "cabarc");
    SetCabinetToolFolder(W(tool.Folder().string()));
    auto xml = ParseXml(dir, "req.xml",
                        "<BuildRequirements sku=\"QOR-10-0001\" copies=\"1\">"
                        "<TextRequirements outputRefId=\"DVD_TITLE\" value=\"Beach\"/>"
                        "</BuildRequirements>");
    ASSERT_NE(xml, nullptr);
    const std::wstring user = dir.systemPath() + L"\\Client";
    const auto releaseLater = [&] {
        return std::thread([&] {
            // Let go once the wait has had its chance to end early.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            tool.Release();
        });
    };

    CProject::SaveInBackground(std::make_unique<CProject>(*xml), L"Project.pname", user);
    ASSERT_TRUE(WaitUntil([&] { return tool.Started() == 1; }));
    std::thread release = releaseLater();
    main.WaitAllPagesIdle();
    EXPECT_EQ(tool.Ended(), 1u) << "the idle wait ended while the save was written";
    release.join();
    ASSERT_TRUE(IsWindow(h));

    tool.Hold();
    CProject::SaveInBackground(std::make_unique<CProject>(*xml), L"Project.pname", user);
    ASSERT_TRUE(WaitUntil([&] { return tool.Started() == 2; }));
    release = releaseLater();
    main.OnClose();
    EXPECT_EQ(tool.Ended(), 2u) << "the window closed while the save was written";
    release.join();
    EXPECT_FALSE(IsWindow(h));
    ClearQuit();
}

TEST_F(PageFlowTest, TabAndEnterMoveTheFocusAmongTheFieldsOfThePage)
{
    QORAppControl &main = Make(1);
    FakePage *page = ShowPageWithFields(main);
    ASSERT_NE(page, nullptr);
    QApplication::setActiveWindow(main.widget());
    PumpPendingMessages();
    auto &fields = page->edits;
    ASSERT_EQ(fields.size(), 4u);
    auto focusIs = [&](size_t i) { return Window::GetFocus() == fields[i]->handle(); };

    struct Step
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        size_t expected;
    };
    fields[0]->SetFocus();
    PumpPendingMessages();
    ASSERT_TRUE(focusIs(0));
    const Step steps[] = {
        {Qt::Key_Tab, Qt::NoModifier, 1},          // the next tab stop
        {Qt::Key_Tab, Qt::NoModifier, 3},          // the field without a tab stop is skipped
        {Qt::Key_Return, Qt::NoModifier, 0},       // Enter in the last field: the first
        {Qt::Key_Return, Qt::ControlModifier, 3},  // Ctrl+Enter: backwards, wrapping
        {Qt::Key_Backtab, Qt::ShiftModifier, 1},   // Shift+Tab: backwards
        {Qt::Key_Tab, Qt::ShiftModifier, 0},       // the same
    };
    for (const Step &step : steps) {
        const WindowHandle from = Window::GetFocus();
        QTest::keyClick(Window::FromHandle(from)->widget(), step.key, step.modifiers);
        PumpPendingMessages();
        EXPECT_TRUE(focusIs(step.expected)) << step.expected;
        // The key moved the focus and did not reach the field.
        for (const auto &field : fields)
            EXPECT_EQ(field->GetText().find(L'\t'), std::wstring::npos);
    }
    // The field that got the focus has its whole text selected.
    auto *line = fields[0]->widget();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->property("selectedText").toString().toStdWString(), fields[0]->GetText());
}

// The field the keys move the focus into has its whole text selected (a typed key replaces it),
// whatever was selected there before; Shift+Tab goes backwards whether its key event carries the
// Shift flag or not. Real key events to the window.
TEST_F(PageFlowTest, TheFieldTheKeysReachHasItsWholeTextSelected)
{
    QORAppControl &main = Make(1);
    FakePage *page = ShowPageWithFields(main);
    ASSERT_NE(page, nullptr);
    QApplication::setActiveWindow(main.widget());
    PumpPendingMessages();
    auto &fields = page->edits;
    ASSERT_EQ(fields.size(), 4u);
    QWindow *window = main.widget()->windowHandle();
    ASSERT_NE(window, nullptr);
    struct Case
    {
        const char *name;
        size_t from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        size_t expected;
    } cases[] = {
        {"Tab", 0, Qt::Key_Tab, Qt::NoModifier, 1},
        {"Tab past the field without a tab stop", 1, Qt::Key_Tab, Qt::NoModifier, 3},
        {"Backtab without Shift", 3, Qt::Key_Backtab, Qt::NoModifier, 1},
        {"Backtab without Shift, wrapping", 0, Qt::Key_Backtab, Qt::NoModifier, 3},
        {"Backtab with Shift", 1, Qt::Key_Backtab, Qt::ShiftModifier, 0},
        {"Enter", 1, Qt::Key_Return, Qt::NoModifier, 3},
        {"Ctrl+Enter", 3, Qt::Key_Return, Qt::ControlModifier, 1},
    };
    for (const Case &c : cases) {
        for (size_t i = 0; i < fields.size(); ++i) {
            fields[i]->SetText(L"field " + std::to_wstring(i));
            fields[i]->SetSel(2, 4); // a part selected before: the move selects the whole
        }
        fields[c.from]->SetFocus();
        PumpPendingMessages();
        ASSERT_EQ(Window::GetFocus(), fields[c.from]->handle()) << c.name;
        QTest::keyClick(window, c.key, c.modifiers);
        PumpPendingMessages();
        ASSERT_EQ(Window::GetFocus(), fields[c.expected]->handle()) << c.name;
        int start = -1, end = -1;
        fields[c.expected]->GetSel(start, end);
        EXPECT_EQ(start, 0) << c.name;
        EXPECT_EQ(end, int(fields[c.expected]->GetText().size())) << c.name;
        QTest::keyClick(window, Qt::Key_Z);
        EXPECT_EQ(fields[c.expected]->GetText(), L"z") << c.name;
        EXPECT_EQ(fields[c.from]->GetText(), L"field " + std::to_wstring(c.from)) << c.name;
    }
}

// Tab and Shift+Tab pass over tab stops that cannot take the keyboard: a disabled field and a
// hidden one, wherever they sit in the order. Real key events to the window.
TEST_F(PageFlowTest, TabPassesOverDisabledAndHiddenTabStops)
{
    QORAppControl &main = Make(1);
    FakePage *page = ShowPageWithFields(main);
    ASSERT_NE(page, nullptr);
    QApplication::setActiveWindow(main.widget());
    PumpPendingMessages();
    auto &fields = page->edits;
    ASSERT_EQ(fields.size(), 4u);
    QWindow *window = main.widget()->windowHandle();
    ASSERT_NE(window, nullptr);
    enum State { Usable, Disabled, Hidden };
    struct Case
    {
        const char *name;
        State second;       // the state of the second field (a tab stop)
        size_t from;        // where the focus starts
        bool backwards;
        size_t expected;
    } cases[] = {
        {"a usable tab stop is reached", Usable, 0, false, 1},
        {"a disabled tab stop is passed over", Disabled, 0, false, 3},
        {"a hidden tab stop is passed over", Hidden, 0, false, 3},
        {"backwards over a disabled one", Disabled, 3, true, 0},
        {"backwards over a hidden one", Hidden, 3, true, 0},
    };
    for (const Case &c : cases) {
        fields[1]->EnableWindow(c.second != Disabled);
        fields[1]->ShowWindow(c.second == Hidden ? SW_HIDE : SW_SHOW);
        fields[c.from]->SetFocus();
        PumpPendingMessages();
        ASSERT_EQ(Window::GetFocus(), fields[c.from]->handle()) << c.name;
        QTest::keyClick(window, c.backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                        c.backwards ? Qt::ShiftModifier : Qt::NoModifier);
        PumpPendingMessages();
        EXPECT_EQ(Window::GetFocus(), fields[c.expected]->handle()) << c.name;
        // Never on a control that cannot take it.
        const Window *focus = Window::FromHandle(Window::GetFocus());
        ASSERT_NE(focus, nullptr) << c.name;
        EXPECT_TRUE(focus->IsWindowEnabled() && focus->IsWindowVisible()) << c.name;
    }
}

// The keyboard in a message popup: its button has the focus as it shows, which the button shows
// with a dotted frame; with the focus on the popup itself, Tab gives it back to the button; Space
// presses it and the popup closes. Real key events to the window.
TEST_F(PageFlowTest, TabReachesAMessagePopupsButtonWhichShowsTheFocusAndSpacePressesIt)
{
    QORAppControl &main = Make(1);
    ASSERT_TRUE(main.ShowStep(kPageSelectStyle, true));
    QApplication::setActiveWindow(main.widget());
    PumpPendingMessages();
    QWindow *window = main.widget()->windowHandle();
    ASSERT_NE(window, nullptr);
    bool focused = false, marked = false, unmarkedBefore = false, focusedAtOnce = false,
         markedAtOnce = false;
    PostToUiThread([&] {
        DlgMessage *popup = nullptr;
        for (Window *child : main.GetChildren())
            if (auto *p = dynamic_cast<DlgMessage *>(child); p && p->IsWindowVisible())
                popup = p;
        ASSERT_NE(popup, nullptr);
        CPushButtonCtrl &ok = popup->okButton();
        // The dotted frame two pixels inside the edge: dark and light pixels in turn.
        auto framed = [](const Bitmap &shot) {
            int dark = 0, light = 0;
            for (int x = 2; x < shot.width() - 2; ++x) {
                dark += shot.pixel(x, 2) == 0xFF101010u ? 1 : 0;
                light += shot.pixel(x, 2) == 0xFFFFFFFFu ? 1 : 0;
            }
            return dark > 10 && light > 10;
        };
        focusedAtOnce = Window::GetFocus() == ok.handle();
        markedAtOnce = framed(ok.Snapshot());
        popup->SetFocus();
        PumpPendingMessages();
        const Bitmap before = ok.Snapshot();
        QTest::keyClick(window, Qt::Key_Tab);
        PumpPendingMessages();
        focused = Window::GetFocus() == ok.handle();
        const Bitmap after = ok.Snapshot();
        int changed = 0, dark = 0, light = 0;
        for (int x = 2; x < after.width() - 2; ++x) {
            changed += after.pixel(x, 2) != before.pixel(x, 2) ? 1 : 0;
            dark += after.pixel(x, 2) == 0xFF101010u ? 1 : 0;
            light += after.pixel(x, 2) == 0xFFFFFFFFu ? 1 : 0;
        }
        unmarkedBefore = before.pixel(2, 2) != 0xFF101010u || before.pixel(4, 2) != 0xFFFFFFFFu;
        marked = changed > 10 && dark > 10 && light > 10;
        // Space presses the focused button: the popup closes and the modal loop ends.
        QTest::keyClick(window, Qt::Key_Space);
    });
    ShowErrorMessage(L"MSG_WMP_CREATE_FAILED");
    EXPECT_TRUE(focusedAtOnce);
    EXPECT_TRUE(markedAtOnce);
    EXPECT_TRUE(focused);
    EXPECT_TRUE(unmarkedBefore);
    EXPECT_TRUE(marked);
    EXPECT_FALSE(IsMessageOpen());
    EXPECT_TRUE(main.currentPage()->IsWindowVisible());
}

// A popup takes the keyboard and gives it back: its OK button has the focus as it shows, so Space
// presses it at once; once the popup is closed (by Space, Esc or Enter) the keys go to the field
// that had them before: a typed letter lands there and Tab moves on to the next field. In the
// window at its own size and shown scaled. Real key events to the window.
TEST_F(PageFlowTest, APopupTakesTheKeyboardAndGivesItBackToTheFieldThatHadIt)
{
    QORAppControl &main = Make(1);
    FakePage *page = ShowPageWithFields(main);
    ASSERT_NE(page, nullptr);
    auto &fields = page->edits;
    ASSERT_EQ(fields.size(), 4u);
    for (bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "window shown scaled" : "window at its own size");
        if (scaled)
            ASSERT_TRUE(main.ShowScaled(0.9));
        QApplication::setActiveWindow(main.widget());
        PumpPendingMessages();
        for (Qt::Key closeKey : {Qt::Key_Space, Qt::Key_Escape, Qt::Key_Return}) {
            SCOPED_TRACE(closeKey);
            fields[1]->SetText(L"");
            fields[1]->SetFocus();
            PumpPendingMessages();
            ASSERT_EQ(Window::GetFocus(), fields[1]->handle());
            bool okFocused = false, closedByKey = false;
            PostToUiThread([&] {
                DlgMessage *popup = nullptr;
                for (Window *child : main.GetChildren())
                    if (auto *p = dynamic_cast<DlgMessage *>(child); p && p->IsWindowVisible())
                        popup = p;
                ASSERT_NE(popup, nullptr);
                okFocused = Window::GetFocus() == popup->okButton().handle();
                if (const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR");
                    folder && closeKey == Qt::Key_Space) {
                    QTest::qWait(500); // the screen catches up (only for the picture)
                    QGuiApplication::primaryScreen()->grabWindow(0).save(
                        QString::fromUtf8(folder) +
                        (scaled ? "/popup-focus-scaled.png" : "/popup-focus.png"));
                }
                SystemKey(main.widget(), closeKey);
                PumpPendingMessages();
                closedByKey = popup->IsClosed();
                if (!closedByKey) // the key did nothing: the test goes on without it
                    SendMessage(popup->handle(), WM_KEYUP, VK_ESCAPE, 0);
            });
            ShowErrorMessage(L"MSG_WMP_CREATE_FAILED");
            EXPECT_TRUE(okFocused);
            EXPECT_TRUE(closedByKey);
            EXPECT_FALSE(IsMessageOpen());
            PumpPendingMessages();
            SystemKey(main.widget(), Qt::Key_Z);
            PumpPendingMessages();
            EXPECT_EQ(fields[1]->GetText(), L"z");
            SystemKey(main.widget(), Qt::Key_Tab);
            PumpPendingMessages();
            EXPECT_EQ(Window::GetFocus(), fields[3]->handle());
        }
    }
}

TEST_F(PageFlowTest, TheFramePaintsTheInitialPictureThenItsEdgesThenTheSnapshot)
{
    QORAppControl &main = Make(1, false);
    const Rect client = main.GetClientRect();
    auto paint = [&] {
        QImage image(client.Width(), client.Height(), QImage::Format_ARGB32);
        image.fill(0xFF808080);
        QPainter painter(&image);
        DeviceContext dc(&painter, main.handle(), client);
        main.OnEraseBkgnd(dc);
        painter.end();
        return image;
    };
    // No page yet: the initial picture at the top-left corner.
    const Bitmap initial = FindImageBitmap(L"DLG_INITIAL");
    ASSERT_FALSE(initial.IsNull());
    QImage before = paint();
    EXPECT_NE(before.pixel(10, 10), 0xFF808080u);

    // A visible page: a white line along the bottom and the right edge only.
    ASSERT_TRUE(main.ShowStep(kPageSelectStyle, true));
    QImage edges = paint();
    EXPECT_EQ(edges.pixel(client.Width() - 1, 10), 0xFFFFFFFFu);
    EXPECT_EQ(edges.pixel(10, client.Height() - 1), 0xFFFFFFFFu);
    EXPECT_EQ(edges.pixel(10, 10), 0xFF808080u);

    // While the pages switch, the old page is hidden and the frame paints its picture.
    QImage between;
    bool oldPageHidden = false;
    QORDialogWnd *old = main.currentPage();
    ASSERT_NE(old, nullptr);
    // Looked at on the window's next turn once the old page was hidden.
    bool posted = false;
    g_script.hidden = [&](const std::wstring &) {
        if (posted)
            return;
        posted = true;
        PostDuringTest([&] {
            oldPageHidden = !old->IsWindowVisible();
            between = paint();
        });
    };
    ASSERT_TRUE(main.ShowStep(kPageAddPhotos, true));
    g_script.hidden = nullptr;
    EXPECT_TRUE(oldPageHidden);
    ASSERT_FALSE(between.isNull());
    EXPECT_EQ(between.pixel(500, 400), 0xFF336699u);
    EXPECT_NE(between.pixel(client.Width() - 1, 10), 0xFFFFFFFFu);
}

TEST_F(PageFlowTest, FindStoryboardAndFindFileServerResource)
{
    QORDatabase *db = QORDatabase::Instance();
    auto list = std::make_unique<XmlElement>(L"BuildResourceList");
    struct Resource
    {
        const wchar_t *sku, *tier, *id;
    };
    for (const Resource &r : {Resource{L"QOR-50-0009", L"sample", L"a"},
                              Resource{L"QOR-50-0009", nullptr, L"b"},
                              Resource{L"QOR-50-0008", L"STYLE", L"c"}}) {
        XmlElement *e = list->AddChild(L"BuildResource");
        e->AddAttribute(int(tok::sku), r.sku);
        e->AddAttribute(int(tok::id), r.id);
        if (r.tier)
            e->AddAttribute(int(tok::tier), r.tier);
    }
    std::swap(db->BuildResourceList, list);
    XmlElement *found = QORAppControl::FindStoryboard(L"qor-50-0009");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetAttribute(int(tok::id))->GetValue(), L"b");
    found = QORAppControl::FindStoryboard(L"QOR-50-0008");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetAttribute(int(tok::id))->GetValue(), L"c");
    EXPECT_EQ(QORAppControl::FindStoryboard(L"QOR-50-0007"), nullptr);
    std::swap(db->BuildResourceList, list);

    // Server records: the element name, a token containing the text, a branding other than BASE.
    const size_t before = MediaServerList.size();
    auto add = [](const wchar_t *element, const wchar_t *token, const wchar_t *branding) {
        XmlElement e(element);
        e.AddAttribute(int(tok::xmlToken), token);
        e.AddAttribute(int(tok::branding), branding);
        MediaServerList.push_back(std::make_unique<QORMediaServer>(&e));
        return MediaServerList.back().get();
    };
    add(L"FileServerResource", L"BASE_media", L"BASE");
    add(L"HttpServerResource", L"QOR_media_web", L"QOR");
    QORMediaServer *wanted = add(L"FileServerResource", L"QOR_Media", L"QOR");
    add(L"FileServerResource", L"QOR_media2", L"QOR");
    EXPECT_EQ(QORAppControl::FindFileServerResource(L"_media"), wanted);
    EXPECT_EQ(QORAppControl::FindFileServerResource(L"_nothing"), nullptr);
    MediaServerList.resize(before);
}

TEST_F(PageFlowTest, ChangeProductStopsWhenTheOptionCannotBeSelected)
{
    QORAppControl &main = Make(2);
    CurrentProductFolder = L"QOR-10-0001";
    EXPECT_FALSE(main.ChangeProduct(L"No such option"));
    EXPECT_EQ(CurrentProductFolder, L"QOR-10-0001");
}

TEST(FormatText, CutsAt1023Characters)
{
    EXPECT_EQ(FormatText(L"%s-%d", std::wstring(L"a"), 7), L"a-7");
    EXPECT_EQ(FormatText(L"%s", std::wstring(2000, L'x')).size(), 1023u);
}

} // namespace

ZENOLO_TOOLKIT_TEST_MAIN()
