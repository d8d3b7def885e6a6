// The shipping page over a plain main window: fields filled from and stored into the order's
// shipping information, the phone split, focus moving on as a field fills, the e-mail check,
// validation with its warning, and the postal check run once per address (edits of the address
// empty the kept id, edits of the name do not, filling fields from code never does).

#include "tests/ordering/OrderingFixture.h"

#include "ordering/DlgEnterShippingPC.h"
#include "toolkit/CTitleCtrl.h"

#include <QApplication>
#include <QGraphicsView>
#include <QImage>
#include <QInputMethodEvent>
#include <QTest>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// The page with the wizard's moves counted.
class TestShippingPage : public DlgEnterShippingPC
{
public:
    int nexts = 0, backs = 0;

protected:
    void GoNext() override { ++nexts; }
    void GoBack() override { ++backs; }
};

class ShippingPageTest : public OrderingFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OrderingFixture::SetUp());
        address = Record(L"ShippingAddressServer", L"url_ship_to_address", services::kAddressPath);
        ASSERT_TRUE(address);
        host.accept = false;
    }
    void TearDown() override
    {
        // The page and its windows and timers go with the test that made them.
        shippingPage.reset();
        PumpPendingMessages();
        OrderingFixture::TearDown();
    }
    // The page, made on first use (after the test set up the order). A page that cannot be made,
    // or lacks a field, fails the test here rather than being indexed.
    TestShippingPage &Page()
    {
        if (!shippingPage) {
            shippingPage = std::make_unique<TestShippingPage>();
            made = shippingPage->Create(&host, 0, 0, 1000, 698);
            for (int id = kShippingFirstName; id <= kShippingPhoneNumber; ++id)
                if (id != kShippingPhoneNumber - 1 && !shippingPage->FieldById(id))
                    made = false;
            if (made) {
                shippingPage->Show(SW_SHOW);
                PumpPendingMessages();
            }
        }
        return *shippingPage;
    }
    // The page made with all of its fields; tests assert it before they touch a field.
    bool PageMade()
    {
        Page();
        return made;
    }
    CDataField &Field(int id) { return *Page().FieldById(id); }
    // Types into a field as the user does.
    void Type(int id, const QString &text)
    {
        Field(id).SetFocus();
        QTest::keyClicks(Field(id).widget(), text);
    }
    size_t AddressChecks() const
    {
        size_t n = 0;
        for (const auto &request : standIn.Requests())
            n += request.path == services::kAddressPath ? 1 : 0;
        return n;
    }
    // Validates, answering the popups that show with Enter; the count of popups comes back.
    int ValidateAnswering(int &status, int popups = 4)
    {
        auto answered = std::make_shared<int>(0);
        AnswerPopups(std::vector<WPARAM>(size_t(popups), VK_RETURN), answered);
        status = Page().Validate();
        return *answered;
    }

    QORMediaServer *address = nullptr;
    std::unique_ptr<TestShippingPage> shippingPage;
    bool made = false;
};

} // namespace

TEST_F(ShippingPageTest, FieldsComeFromTheOrderAndGoBack)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    struct Case
    {
        const wchar_t *phone, *area, *exchange, *number;
    } cases[] = {
        {L"8015550100", L"801", L"555", L"0100"},
        {L"801555", L"801", L"555", L""},
        {L"8015551", L"801", L"555", L"1"},
        {L"80", L"80", L"", L""},
    };
    for (const Case &c : cases) {
        SetOrderAttribute(shipping, L"phone", c.phone);
        Page().LoadFields();
        EXPECT_EQ(Field(kShippingPhoneArea).GetText(), c.area) << c.phone;
        EXPECT_EQ(Field(kShippingPhoneExchange).GetText(), c.exchange) << c.phone;
        EXPECT_EQ(Field(kShippingPhoneNumber).GetText(), c.number) << c.phone;
    }
    EXPECT_EQ(Field(kShippingFirstName).GetText(), L"Ann");
    EXPECT_EQ(Field(kShippingCity).GetText(), L"Salt Lake City");
    EXPECT_EQ(Field(kShippingEmail).GetText(), L"ann@example.com");
    EXPECT_EQ(Field(kShippingEmailConfirm).GetText(), L"ann@example.com");
    EXPECT_EQ(Field(kShippingState).GetLimitText(), 2);
    EXPECT_EQ(Field(kShippingZip).GetLimitText(), 10);
    EXPECT_EQ(Field(kShippingPhoneNumber).GetLimitText(), 4);

    Field(kShippingCity).SetText(L"Provo");
    Field(kShippingPhoneArea).SetText(L"385");
    Field(kShippingPhoneExchange).SetText(L"111");
    Field(kShippingPhoneNumber).SetText(L"2222");
    Page().Show(SW_HIDE); // hiding stores the fields
    EXPECT_EQ(OrderAttribute(shipping, L"city"), L"Provo");
    EXPECT_EQ(OrderAttribute(shipping, L"phone"), L"3851112222");
}

TEST_F(ShippingPageTest, AFullFieldMovesTheFocusOnButTheStateDoesNot)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    Field(kShippingPhoneArea).SetText(L"");
    Type(kShippingPhoneArea, "80");
    EXPECT_EQ(Window::GetFocus(), Field(kShippingPhoneArea).handle());
    Type(kShippingPhoneArea, "1");
    EXPECT_EQ(Window::GetFocus(), Field(kShippingPhoneExchange).handle());

    Field(kShippingState).SetText(L"");
    Type(kShippingState, "ny");
    EXPECT_EQ(Window::GetFocus(), Field(kShippingState).handle());
}

// The phone number in its three groups, however the person moves between them: typing straight
// through, Tab after each group (the full group already moved the focus on), clicking into each
// group, and typing on in a full group. Real key and mouse events to the focused field.
TEST_F(ShippingPageTest, NoTypedDigitOfThePhoneIsLost)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    enum Step { Keys, TabKey, ClickArea, ClickExchange, ClickNumber, ClickAreaEnd };
    struct Move
    {
        Step step;
        const char *keys;
    };
    struct Case
    {
        const char *name;
        std::vector<Move> moves;
    } cases[] = {
        {"typed straight through", {{ClickArea, ""}, {Keys, "8015551234"}}},
        {"Tab after each group",
         {{ClickArea, ""}, {Keys, "801"}, {TabKey, ""}, {Keys, "555"}, {TabKey, ""}, {Keys, "1234"}}},
        {"a click into each group",
         {{ClickArea, ""}, {Keys, "801"}, {ClickExchange, ""}, {Keys, "555"}, {ClickNumber, ""},
          {Keys, "1234"}}},
        {"typed on at the end of a full group",
         {{ClickArea, ""}, {Keys, "801"}, {ClickAreaEnd, ""}, {Keys, "5551234"}}},
    };
    auto click = [&](int id, bool atEnd) {
        QWidget *w = Field(id).widget();
        const QPoint at = atEnd ? QPoint(w->width() - 3, w->height() / 2) : QPoint(3, w->height() / 2);
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
        PumpPendingMessages();
    };
    auto focused = [] { return QApplication::focusWidget(); };
    for (const Case &c : cases) {
        for (int id : {kShippingPhoneArea, kShippingPhoneExchange, kShippingPhoneNumber})
            Field(id).SetText(L"");
        for (const Move &move : c.moves) {
            switch (move.step) {
            case Keys:
                for (const char *k = move.keys; *k; ++k) {
                    ASSERT_NE(focused(), nullptr) << c.name;
                    QTest::keyClick(focused(), *k);
                }
                break;
            case TabKey:
                ASSERT_NE(focused(), nullptr) << c.name;
                QTest::keyClick(focused(), Qt::Key_Tab);
                break;
            case ClickArea:
                Field(kShippingPhoneArea).SetFocus();
                click(kShippingPhoneArea, false);
                break;
            case ClickAreaEnd:
                click(kShippingPhoneArea, true);
                break;
            case ClickExchange:
                click(kShippingPhoneExchange, false);
                break;
            case ClickNumber:
                click(kShippingPhoneNumber, false);
                break;
            }
            PumpPendingMessages();
        }
        EXPECT_EQ(Field(kShippingPhoneArea).GetText(), L"801") << c.name;
        EXPECT_EQ(Field(kShippingPhoneExchange).GetText(), L"555") << c.name;
        EXPECT_EQ(Field(kShippingPhoneNumber).GetText(), L"1234") << c.name;
        Page().SaveFields();
        EXPECT_EQ(OrderAttribute(shipping, L"phone"), L"8015551234") << c.name;
    }
}

// A Tab is the person's own once they typed into the field the focus was moved to, and Shift+Tab
// always goes back.
TEST_F(ShippingPageTest, ATabAfterTypingOrBackwardsStillMovesTheFocus)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    for (int id : {kShippingPhoneArea, kShippingPhoneExchange, kShippingPhoneNumber})
        Field(id).SetText(L"");
    Type(kShippingPhoneArea, "801");
    ASSERT_EQ(Window::GetFocus(), Field(kShippingPhoneExchange).handle());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    PumpPendingMessages();
    EXPECT_NE(Window::GetFocus(), Field(kShippingPhoneExchange).handle());
    Type(kShippingPhoneArea, "");
    Field(kShippingPhoneExchange).SetFocus();
    QTest::keyClicks(QApplication::focusWidget(), "55");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    PumpPendingMessages();
    EXPECT_NE(Window::GetFocus(), Field(kShippingPhoneExchange).handle());
}

TEST_F(ShippingPageTest, TheAddressIsCheckedOnceUntilItChanges)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    int status = -1;
    // The demo service knows 84101: one match, taken with Enter.
    ValidateAnswering(status, 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(AddressChecks(), 1u);
    EXPECT_FALSE(Page().GetShipAddressId().empty());
    EXPECT_EQ(Field(kShippingAddress1).GetText(), L"12 N TEMPLE ST"); // the match was taken
    EXPECT_EQ(OrderAttribute(shipping, L"address1"), L"12 N TEMPLE ST");

    // The name is not part of the address check.
    Type(kShippingLastName, "x");
    ValidateAnswering(status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(AddressChecks(), 1u);
    // Filling the fields from code is no edit.
    Page().LoadFields();
    EXPECT_FALSE(Page().GetShipAddressId().empty());
    // An edit of the city is.
    Type(kShippingCity, " ");
    EXPECT_TRUE(Page().GetShipAddressId().empty());
    ValidateAnswering(status, 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(AddressChecks(), 2u);
}

TEST_F(ShippingPageTest, InvalidFieldsWarnAndKeepTheUser)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    struct Case
    {
        const char *name;
        int id;
        const wchar_t *text;
        bool passes;
    } cases[] = {
        {"an empty address2 passes", kShippingAddress2, L"", true},
        {"a city of blanks", kShippingCity, L"   ", false},
        {"no first name", kShippingFirstName, L"", false},
        {"a phone number of three digits", kShippingPhoneNumber, L"123", false},
    };
    for (const Case &c : cases) {
        Page().LoadFields();
        Field(c.id).SetText(c.text);
        int status = -1;
        const int popups = ValidateAnswering(status, c.passes ? 1 : 1);
        EXPECT_EQ(status == 0, c.passes) << c.name;
        EXPECT_EQ(popups, 1) << c.name; // the match popup, or the warning
        PumpPendingMessages();
    }
    EXPECT_EQ(AddressChecks(), 1u);
}

// Next on a page whose fields are empty or wrong: one popup names every field to complete or
// correct (by its caption on the page), with the words of those whose text is wrong, and marks
// each of them; never a popup per field, one after another.
TEST_F(ShippingPageTest, WhatTheFormLacksIsToldInOnePopupNamingEveryField)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    const std::vector<int> every = {kShippingFirstName,   kShippingLastName,     kShippingAddress1,
                                    kShippingAddress2,    kShippingCity,         kShippingState,
                                    kShippingZip,         kShippingEmail,        kShippingEmailConfirm,
                                    kShippingPhoneArea,   kShippingPhoneExchange, kShippingPhoneNumber};
    struct Case
    {
        const char *name;
        std::vector<std::pair<int, const wchar_t *>> texts; // over the order's own address
        std::vector<const wchar_t *> named, notNamed;
        std::vector<int> marked;
    };
    std::vector<std::pair<int, const wchar_t *>> nothing;
    for (int id : every)
        nothing.push_back({id, L""});
    const Case cases[] = {
        {"an empty page",
         nothing,
         {L"First name, Last name, Address, City, State, ZIP code, E-mail, E-mail again, Phone."},
         {L"line 2", L"Please choose", L"valid ZIP", L"do not match"},
         {kShippingFirstName, kShippingCity, kShippingState, kShippingZip, kShippingEmailConfirm,
          kShippingPhoneNumber}},
        {"a state, a ZIP code and an e-mail again that are wrong",
         {{kShippingState, L"XX"}, {kShippingZip, L"12"}, {kShippingEmailConfirm, L"bob@example.com"}},
         {L"State, ZIP code, E-mail again.", L"Please choose a state.",
          L"Please enter a valid ZIP code.", L"The two e-mail addresses do not match."},
         {L"First name", L"City", L"Phone"},
         {kShippingState, kShippingZip, kShippingEmailConfirm}},
        {"an e-mail address that is none and a short phone number",
         {{kShippingEmail, L"ann.example.com"}, {kShippingEmailConfirm, L"ann.example.com"},
          {kShippingPhoneNumber, L"12"}},
         {L"E-mail, Phone.", L"Please enter a valid e-mail address."},
         {L"E-mail again", L"State"},
         {kShippingEmail, kShippingPhoneNumber}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Page().LoadFields();
        for (const auto &[id, text] : c.texts)
            Field(id).SetText(text);
        // Every popup that shows is read and answered with Enter (a few at most).
        auto told = std::make_shared<std::vector<std::wstring>>();
        auto step = std::make_shared<std::function<void()>>();
        auto last = std::make_shared<WindowHandle>(0);
        auto tries = std::make_shared<int>(0);
        *step = [this, step, told, last, tries, alive = std::weak_ptr<int>(life)] {
            if (alive.expired()) {
                *step = nullptr;
                return;
            }
            ShadowPopup *popup = FindPopup();
            if (popup && popup->handle() != *last && !popup->IsClosed()) {
                *last = popup->handle();
                auto *message = dynamic_cast<DlgMessage *>(popup);
                told->push_back(message ? message->textLabel().GetText() : L"<another popup>");
                SendMessage(popup->handle(), WM_KEYUP, VK_RETURN, 0);
            }
            if (told->size() < 4 && ++*tries < 5000)
                QTimer::singleShot(2, *step);
            else
                *step = nullptr;
        };
        PostToUiThread(*step);
        const int status = Page().Validate();
        *tries = 5000; // every popup of the check showed inside it
        EXPECT_NE(status, 0);
        ASSERT_EQ(told->size(), 1u) << "popups shown";
        const std::wstring &text = told->front();
        for (const wchar_t *words : c.named)
            EXPECT_NE(text.find(words), std::wstring::npos) << ToUtf8(text) << " lacks " << ToUtf8(words);
        for (const wchar_t *words : c.notNamed)
            EXPECT_EQ(text.find(words), std::wstring::npos) << ToUtf8(text) << " has " << ToUtf8(words);
        for (int id : c.marked)
            EXPECT_EQ(Field(id).GetErrorState(), kFieldInvalid) << "field " << id;
    }
    EXPECT_EQ(AddressChecks(), 0u);
}

TEST_F(ShippingPageTest, EmailCheck)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    struct Case
    {
        const wchar_t *email, *confirm;
        int result;
        bool popup;
    } cases[] = {
        {L"ann@example.com", L"ANN@example.com", 0, false},
        {L"a@bc.d", L"a@bc.d", 0, false},
        {L"@example.com", L"@example.com", 31, true},
        {L"ann@.com", L"ann@.com", 31, true},
        {L"ann@example.", L"ann@example.", 31, true},
        {L"annexample.com", L"annexample.com", 31, true},
        {L"ann@example.com", L"bob@example.com", 31, true},
        {L"ann@example.com", L"", 31, false},
    };
    for (const Case &c : cases) {
        Field(kShippingEmail).SetText(c.email);
        Field(kShippingEmailConfirm).SetText(c.confirm);
        auto answered = std::make_shared<int>(0);
        if (c.popup)
            AnswerPopups({VK_RETURN}, answered);
        EXPECT_EQ(Page().ValidateEmail(), c.result) << ToUtf8(c.email) << " " << ToUtf8(c.confirm);
        EXPECT_EQ(*answered, c.popup ? 1 : 0) << ToUtf8(c.email);
        EXPECT_EQ(Field(kShippingEmailConfirm).GetErrorState(), c.result);
    }
}

TEST_F(ShippingPageTest, FieldsStandOnLightBoxesAndTheStepTabIsMarked)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    Page();
    const Bitmap shot = Page().Snapshot();
    ASSERT_FALSE(shot.IsNull());
    auto brightness = [&](int x, int y) {
        const std::uint32_t p = shot.pixel(x, y);
        return int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF);
    };
    // Inside each field, right of its text, and on the page beside it.
    for (size_t i = 0; i < DlgEnterShippingPC::kFieldCount; ++i) {
        const Rect r = Page().field(i).bounds();
        EXPECT_GT(brightness(r.right - 3, r.top + 3), 600) << i;
    }
    EXPECT_LT(brightness(620, 300), 400);
    EXPECT_TRUE(Page().tab(3).IsMarked());
    Page().Show(SW_HIDE);
    EXPECT_FALSE(Page().tab(3).IsMarked());
}

TEST_F(ShippingPageTest, ButtonsMoveTheWizard)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    QTest::mouseClick(Page().nextButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(Page().backButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Page().nexts, 1);
    EXPECT_EQ(Page().backs, 1);
    EXPECT_EQ(Page().GetId(), 0x2b00);
    EXPECT_EQ(Page().GetName(), L"DLG_ENTER_SHIPPINGPC");
}

// On a window shown scaled (a 1280 x 720 screen) the captions stand on the page's own picture:
// along their top and left edges, where their paint falls between the screen's pixels, the page
// shows no line of another colour.
TEST_F(ShippingPageTest, OnAWindowShownScaledTheCaptionsHaveNoFrameLines)
{
    ASSERT_TRUE(PageMade());
    const double factor = 689.0 / 698.0;
    ASSERT_TRUE(MainWindow().ShowScaled(factor));
    PumpPendingMessages();
    QGraphicsView *view = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QGraphicsView") && w->isVisible())
            view = static_cast<QGraphicsView *>(w);
    ASSERT_NE(view, nullptr);
    const QImage shot = view->grab().toImage();
    const Bitmap &ground = Page().pageBackground();
    int captions = 0, lines = 0;
    for (Window *child : Page().GetChildren()) {
        auto *caption = dynamic_cast<CTitleCtrl *>(child);
        if (!caption || !caption->IsWindowVisible())
            continue;
        ++captions;
        const Rect r = caption->bounds();
        const int left = int(r.left * factor), top = int(r.top * factor);
        const int right = int(r.right * factor), bottom = int(r.bottom * factor);
        // The top edge (short of the right-aligned text) and the left edge, two pixels either
        // side, against the page's picture at the same spot.
        auto check = [&](int x, int y) {
            const ARGB expected = ground.pixel(std::min(int(x / factor), ground.width() - 1),
                                               std::min(int(y / factor), ground.height() - 1));
            if (!Near(ARGB(shot.pixel(x, y)), expected, 8) && ++lines <= 3)
                ADD_FAILURE() << "at (" << x << ", " << y << ") " << std::hex << shot.pixel(x, y)
                              << " over " << expected;
        };
        for (int y = top - 2; y <= top + 2; ++y)
            for (int x = left - 2; x < right - 40; ++x)
                check(x, y);
        for (int x = left - 2; x <= left + 2; ++x)
            for (int y = top + 3; y <= bottom + 2; ++y)
                check(x, y);
    }
    EXPECT_GE(captions, 10);
    EXPECT_EQ(lines, 0);
}

ZENOLO_TOOLKIT_TEST_MAIN()

// The order form's limits count whole characters: at the limit an emoji, a character beyond the
// BMP or a combining mark is taken whole, typed or committed by an input method; beyond it the
// whole entry is refused. The validator takes what the field holds, the page stores it, and
// the order's fields read back the same characters.
TEST_F(ShippingPageTest, LimitsCountWholeCharactersTypedOrCommitted)
{
    ASSERT_TRUE(PageMade()) << "the shipping page or one of its fields was not made";
    struct Case
    {
        int id;
        const wchar_t *attribute;
        int typed; // "y" typed this many times first
        const wchar_t *entered;
        bool taken;
    } cases[] = {
        {kShippingZip, L"postalCode", 9, L"\U0001F600", true},
        {kShippingZip, L"postalCode", 10, L"\U0001F600", false},
        {kShippingZip, L"postalCode", 8, L"\U00020000\U00020001", true},
        {kShippingZip, L"postalCode", 9, L"\U00020000\U00020001", false},
        {kShippingZip, L"postalCode", 9, L"\u0301", true},
        {kShippingZip, L"postalCode", 9, L"e\u0301", false},
        {kShippingCity, L"city", 49, L"\U0001F600", true},
        {kShippingCity, L"city", 50, L"\U00020000", false},
        {kShippingFirstName, L"firstName", 48, L"e\u0301", true},
    };
    for (bool inputMethod : {false, true}) {
        for (const Case &c : cases) {
            const std::wstring typed(size_t(c.typed), L'y');
            const std::wstring held = c.taken ? typed + c.entered : typed;
            const std::string what = std::to_string(c.id) + " " + std::to_string(c.typed) + " + " +
                                     ToUtf8(c.entered) + (inputMethod ? " (input method)" : " (key)");
            CDataField &field = Field(c.id);
            field.SetText(L"");
            Type(c.id, QString::fromStdWString(typed));
            const QString entered = QString::fromStdWString(c.entered);
            if (inputMethod) {
                QInputMethodEvent commit;
                commit.setCommitString(entered);
                QApplication::sendEvent(field.widget(), &commit);
            } else {
                QTest::sendKeyEvent(QTest::Press, field.widget(), Qt::Key_unknown, entered,
                                    Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, field.widget(), Qt::Key_unknown, entered,
                                    Qt::NoModifier);
            }
            EXPECT_EQ(field.GetText(), held) << what;
            EXPECT_EQ(field.ValidateText(true), kFieldValid) << what;
            EXPECT_EQ(field.GetText(), held) << what;
            Page().Show(SW_HIDE); // hiding stores the fields
            EXPECT_EQ(OrderAttribute(shipping, c.attribute), held) << what;
            field.SetText(L"");
            Page().LoadFields();
            EXPECT_EQ(field.GetText(), held) << what;
            Page().Show(SW_SHOW);
        }
    }
}
