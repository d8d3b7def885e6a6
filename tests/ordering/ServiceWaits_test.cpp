// Every service call the window's thread makes, against every way a service can fail to answer
// (refused, silent, trickling, a whole answer that comes only after a minute, bytes that are no
// HTTP): the window serves its timers and posted work all the while (no stall near the
// service's silence), the start's calls end within their shared wait and go on without the
// service, a page's or a download's wait ends at its Cancel before the service ever answers,
// and a call that failed at once ends with its page's own message.

#include "tests/ordering/OrderingFixture.h"

#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "model/QORDatabase.h"
#include "ordering/DlgXSell.h"
#include "ordering/DlgXSellPayment.h"
#include "ordering/downloads/AppUpdate.h"
#include "ordering/downloads/DlgDownloading.h"
#include "ordering/services/DlgAddressVerify.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/inet/Internet.h"
#include "platform/ui/Edit.h"
#include "platform/ui/MessagePump.h"
#include "tests/support/RawServer.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"
#include "ordering/keptorders/PaidOrders.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/DlgNoInternet.h"
#include "platform/ui/InputBlock.h"
#include "toolkit/TransferWaitView.h"
#include "wizard/DlgMusicSelection.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// How a service fails to answer.
enum class Misbehaviour
{
    Refused,   // nobody listens
    Silent,    // reads the request, never answers
    Trickle,   // a head that announces 100,000 bytes, then one byte every 100 ms
    SlowWhole, // the whole answer, a minute after the request
    Garbage,   // bytes that are no HTTP answer, then the connection closes
};
const char *Name(Misbehaviour m)
{
    switch (m) {
    case Misbehaviour::Refused:
        return "refused";
    case Misbehaviour::Silent:
        return "silent";
    case Misbehaviour::Trickle:
        return "trickle";
    case Misbehaviour::SlowWhole:
        return "slow whole answer";
    case Misbehaviour::Garbage:
        break;
    }
    return "garbage";
}

// How long the slow service takes for its whole answer: far beyond every bound below.
constexpr std::chrono::seconds kSlowAnswer{60};
// The longest the window may go without serving a timer: a busy machine (a sanitizer build beside
// others on two cores) meets it, a window that waits on the service does not: a transfer on the
// window's own thread would hold it for the whole transfer limit (30 s) and more.
constexpr qint64 kLargestStallMs = 10'000;
// A wait that the program itself ends ends long before the slow service's answer.
constexpr qint64 kEndedByTheProgramMs = 30'000;

// A loopback service that misbehaves in one way. It counts the requests it read and the answers
// it sent whole; a request whose client went away first was never answered.
class MisbehavingService
{
public:
    explicit MisbehavingService(Misbehaviour how)
        : m_how(how)
        , m_server([this](int socket, const std::string &) { Serve(socket); })
    {}
    bool Start()
    {
        if (m_how == Misbehaviour::Refused) {
            m_port = ServiceStandIn::ClosedPort();
            return true;
        }
        if (!m_server.Start())
            return false;
        m_port = m_server.Port();
        return true;
    }
    std::string Url(const char *path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int Requests() const { return m_requests.load(); }
    int Answered() const { return m_answered.load(); }
    Misbehaviour How() const { return m_how; }

private:
    void Serve(int socket)
    {
        ++m_requests;
        WakeMessageLoop();
        const auto minutes = std::chrono::minutes(10);
        switch (m_how) {
        case Misbehaviour::Refused:
            return;
        case Misbehaviour::Silent:
            RawServer::WaitUntilPeerCloses(socket, minutes);
            return;
        case Misbehaviour::Trickle: {
            if (!RawServer::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                            "Content-Length: 100000\r\n\r\n<"))
                return;
            const auto end = std::chrono::steady_clock::now() + minutes;
            while (!m_server.Stopping() && std::chrono::steady_clock::now() < end) {
                if (RawServer::WaitUntilPeerCloses(socket, std::chrono::milliseconds(100)) ||
                    !RawServer::SendAll(socket, "a"))
                    return;
            }
            return;
        }
        case Misbehaviour::SlowWhole:
            if (RawServer::WaitUntilPeerCloses(socket, kSlowAnswer) || m_server.Stopping())
                return;
            if (RawServer::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"))
                ++m_answered;
            return;
        case Misbehaviour::Garbage:
            static const char garbage[] = "\x16\x03\x01\x00 no answer at all\r\n\r\n\xff\xfe\x00\x01";
            if (RawServer::SendAll(socket, std::string(garbage, sizeof garbage - 1)))
                ++m_answered;
            return;
        }
    }

    Misbehaviour m_how;
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_answered{0};
    RawServer m_server;
};

// What a row's wait did.
struct WaitSeen
{
    qint64 largestStallMs = 0; // the longest the window went without serving its timer
    qint64 elapsedMs = 0;      // from the call to its return
    int popups = 0;            // popups shown (each answered with Esc)
    std::wstring said;         // the words of the message popups shown, one line each
    std::wstring asked;        // the title and words of the Retry questions shown, one line each
    bool cancelClicked = false;
    std::wstring whatShown; // the text beside the Cancel as it was pressed
};

// How a row's wait is meant to end when the service never answers.
// A page's own button (its Continue), counting the clicks that reach it.
class CountingButton : public CPushButtonCtrl
{
public:
    int clicks = 0;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_LBUTTONUP && IsPressed())
            ++clicks;
        return CPushButtonCtrl::OnMessage(msg, wParam, lParam);
    }
};

enum class Ending
{
    StartBudget, // the start's shared wait runs out
    WaitCancel,  // the Cancel beside the waiting picture
    PopupCancel, // the download popup's own Cancel
};

class ServiceWaitsTest : public OrderingFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OrderingFixture::SetUp());
        // Limits far longer than the test: only the program itself ends a wait.
        SetTransferTimeouts(10 * 60 * 1000, 20 * 60 * 1000);
    }
    void TearDown() override
    {
        SetTransferTimeouts(0, 0);
        ClearQuit();
        OrderingFixture::TearDown();
    }

    // The visible Cancel of a wait on the page, or none.
    CPushButtonCtrl *WaitCancel(Window &parent)
    {
        for (Window *child : parent.GetChildren())
            if (auto *button = dynamic_cast<CPushButtonCtrl *>(child);
                button && button->IsWindowVisible() &&
                button->bounds().left == TransferWaitView::kCancelRect.left &&
                button->bounds().top == TransferWaitView::kCancelRect.top)
                return button;
        return nullptr;
    }

    // Runs call on the window's thread while a 5 ms timer measures the window's stalls, answers
    // popups with Esc and, once the request reached the service, presses cancel (when given). A
    // service that fails at once is never cancelled: the call must end by itself with its own
    // message, and a Cancel pressed between the request and its answer would hide it.
    WaitSeen Measure(const MisbehavingService &service, const std::function<void()> &call,
                     std::function<Window *()> cancel)
    {
        if (FailsAtOnce(service.How()))
            cancel = {};
        WaitSeen seen;
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            seen.largestStallMs = std::max(seen.largestStallMs, now - last);
            last = now;
            // A wait nothing ended in all that time is a failure, not a test that hangs: the
            // program is told to close, which ends every wait.
            if (now > kEndedByTheProgramMs && !IsQuitPending()) {
                ADD_FAILURE() << "the wait did not end";
                PostQuitMessage(0);
            }
            if (ShadowPopup *popup = FindPopup();
                popup && !popup->IsClosed() && popup->handle() != ownPopup) {
                ++seen.popups;
                if (auto *message = dynamic_cast<DlgMessage *>(popup))
                    seen.said += message->textLabel().GetText() + L" | " +
                                 message->subtextLabel().GetText() + L"\n";
                if (auto *question = dynamic_cast<DlgNoInternet *>(popup))
                    seen.asked +=
                        question->GetWindowText() + L" | " + question->messageText() + L"\n";
                SendMessage(popup->handle(), WM_KEYUP, VK_ESCAPE, 0);
                return;
            }
            if (!cancel || seen.cancelClicked || service.Requests() == 0)
                return;
            if (Window *button = cancel ? cancel() : nullptr) {
                // The Cancel covers none of the page's own buttons.
                if (Window *parent = Window::FromHandle(button->GetParent()))
                    for (Window *child : parent->GetChildren())
                        if (auto *other = dynamic_cast<CPushButtonCtrl *>(child),
                            *own = dynamic_cast<CPushButtonCtrl *>(button);
                            own && other && other != own && other->IsWindowVisible()) {
                            const Rect a = own->bounds();
                            const Rect b = other->bounds();
                            EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom &&
                                         b.top < a.bottom)
                                << "the Cancel lies over a button of the page";
                        }
                // For a person to look at: what the window shows while it waits.
                if (TakingScreenshots() && !shotName.empty())
                    main.Snapshot().image().save(
                        QString::fromUtf8(std::getenv("ZENOLO_SCREENSHOT_DIR")) + "/" +
                        QString::fromStdString(shotName) + "-waiting.png");
                if (duringWait)
                    duringWait();
                seen.cancelClicked = true;
                if (Window *parent = Window::FromHandle(button->GetParent()))
                    for (Window *child : parent->GetChildren())
                        if (auto *label = dynamic_cast<CTitleCtrl *>(child);
                            label && label->IsWindowVisible() &&
                            label->GetText().starts_with(L"Waiting"))
                            seen.whatShown += label->GetText();
                // As the system hands a person's input in.
                if (cancelKey == Qt::Key_Escape) {
                    // Esc ends the wait wherever the focus is.
                    if (Window *parent = Window::FromHandle(button->GetParent()))
                        parent->SetFocus();
                    test::SystemKey(button->widget(), Qt::Key_Escape);
                } else if (cancelKey != Qt::Key_unknown) {
                    test::SystemKey(button->widget(), cancelKey);
                } else if (cancelWithSpace) {
                    test::SystemKey(button->widget(), Qt::Key_Space);
                } else {
                    test::SystemClick(button->widget());
                }
            }
        });
        timer.start(5);
        call();
        seen.elapsedMs = clock.elapsed();
        timer.stop();
        seen.largestStallMs = std::max(seen.largestStallMs, clock.elapsed() - last);
        return seen;
    }

    // The name of the screenshot taken as Cancel is pressed (none when empty).
    std::string shotName;
    // Cancel is pressed with the Space key (it has the focus) instead of the mouse.
    bool cancelWithSpace = false;
    // Or with this key (Esc: with the focus elsewhere).
    Qt::Key cancelKey = Qt::Key_unknown;
    // A popup that is the call's own (the download's), not a message to answer.
    WindowHandle ownPopup = 0;
    // Runs once the request reached the service, right before the Cancel is pressed.
    std::function<void()> duringWait;

    static bool FailsAtOnce(Misbehaviour how)
    {
        return how == Misbehaviour::Refused || how == Misbehaviour::Garbage;
    }

    // The checks every row shares.
    void Check(const char *call, Misbehaviour how, Ending ending,
               const MisbehavingService &service, const WaitSeen &seen)
    {
        SCOPED_TRACE(std::string(call) + " x " + Name(how));
        EXPECT_LT(seen.largestStallMs, kLargestStallMs) << "the window stalled";
        EXPECT_LT(seen.elapsedMs, kEndedByTheProgramMs);
        if (FailsAtOnce(how))
            return;
        EXPECT_GE(service.Requests(), 1);
        // The program ended the wait: the service never answered.
        EXPECT_EQ(service.Answered(), 0);
        if (ending == Ending::StartBudget) {
            EXPECT_FALSE(seen.cancelClicked);
        } else {
            EXPECT_TRUE(seen.cancelClicked) << "no Cancel was offered";
        }
        // Beside the Cancel of the window's own wait: the service it waits for.
        if (ending == Ending::WaitCancel) {
            EXPECT_EQ(seen.whatShown, L"Waiting for 127.0.0.1...");
        }
    }

    static constexpr Misbehaviour kAll[] = {Misbehaviour::Refused, Misbehaviour::Silent,
                                            Misbehaviour::Trickle, Misbehaviour::SlowWhole,
                                            Misbehaviour::Garbage};
};

// ---- the start: song catalogue, price list and update check share one bounded wait ------------

TEST_F(ServiceWaitsTest, TheStartsCallsEndWithinTheirSharedWaitAndGoOnWithoutTheService)
{
    const auto budget = std::chrono::milliseconds(QORAppControl::kStartupServiceWaitMs);
    SetAppUpdateHooks(AppUpdateHooks{});
    for (Misbehaviour how : kAll) {
        {
            MisbehavingService service(how);
            ASSERT_TRUE(service.Start());
            MediaServerList.clear();
            ASSERT_TRUE(RecordAt(L"AudioResourceServer", L"url_audio_resources",
                                 service.Url("/audio")));
            const WaitSeen seen = Measure(
                service,
                [&] {
                    TransferWaitView waiting(main.handle(), budget);
                    DownloadAudioCatalogue();
                },
                {});
            Check("song catalogue", how, Ending::StartBudget, service, seen);
        }
        {
            MisbehavingService service(how);
            ASSERT_TRUE(service.Start());
            MediaServerList.clear();
            QORMediaServer *record =
                RecordAt(L"ProductMatrixServer", L"src_product_matrix", service.Url("/matrix"));
            ASSERT_TRUE(record);
            HRESULT fetched = S_OK;
            const WaitSeen seen = Measure(
                service,
                [&] {
                    TransferWaitView waiting(main.handle(), budget);
                    auto target = std::make_unique<XmlElement>(L"ProductMatrix");
                    fetched = QORDatabase::FetchMatrix(QORDatabase::ProductMatrixKind, record,
                                                       target.get());
                },
                {});
            Check("price list", how, Ending::StartBudget, service, seen);
            // Without an answer the configuration's own list stays.
            EXPECT_EQ(fetched, E_FAIL) << Name(how);
        }
        {
            MisbehavingService service(how);
            ASSERT_TRUE(service.Start());
            MediaServerList.clear();
            ASSERT_TRUE(RecordAt(L"AppUpdateServer", L"url_app_update", service.Url("/update")));
            HRESULT checked = S_OK;
            const WaitSeen seen = Measure(
                service,
                [&] {
                    TransferWaitView waiting(main.handle(), budget);
                    checked = RequestAppUpdate(false, L"");
                },
                {});
            Check("update check", how, Ending::StartBudget, service, seen);
            EXPECT_EQ(checked, E_FAIL) << Name(how);
        }
    }
}

// A start whose first call used up the shared wait sends no further request: the first step
// comes after one wait, never after one per service.
TEST_F(ServiceWaitsTest, OnceTheStartsWaitRanOutNoFurtherRequestGoes)
{
    MisbehavingService silent(Misbehaviour::Silent);
    ASSERT_TRUE(silent.Start());
    MediaServerList.clear();
    ASSERT_TRUE(RecordAt(L"AudioResourceServer", L"url_audio_resources", silent.Url("/audio")));
    QORMediaServer *matrix =
        RecordAt(L"ProductMatrixServer", L"src_product_matrix", silent.Url("/matrix"));
    ASSERT_TRUE(matrix);
    const WaitSeen seen = Measure(
        silent,
        [&] {
            TransferWaitView waiting(main.handle(), std::chrono::milliseconds(500));
            DownloadAudioCatalogue();
            auto target = std::make_unique<XmlElement>(L"ProductMatrix");
            EXPECT_EQ(QORDatabase::FetchMatrix(QORDatabase::ProductMatrixKind, matrix,
                                               target.get()),
                      E_FAIL);
            EXPECT_EQ(matrix->lastError.load(), inet::ERROR_INTERNET_TIMEOUT);
        },
        {});
    EXPECT_EQ(silent.Requests(), 1);
    EXPECT_LT(seen.largestStallMs, kLargestStallMs);
}

// The start's wait has its Cancel too: pressed, the catalogue's request ends at once.
TEST_F(ServiceWaitsTest, CancelEndsTheStartsWait)
{
    MisbehavingService silent(Misbehaviour::Silent);
    ASSERT_TRUE(silent.Start());
    MediaServerList.clear();
    ASSERT_TRUE(RecordAt(L"AudioResourceServer", L"url_audio_resources", silent.Url("/audio")));
    shotName = "start";
    cancelWithSpace = true;
    const WaitSeen seen = Measure(
        silent,
        [&] {
            // No budget: only the Cancel can end it.
            TransferWaitView waiting(main.handle());
            DownloadAudioCatalogue();
        },
        [&]() -> Window * { return WaitCancel(main); });
    Check("song catalogue (Cancel)", Misbehaviour::Silent, Ending::WaitCancel, silent, seen);
}

// Esc ends the wait wherever the focus is; a click on its Cancel, Space and Enter (the Cancel has
// the focus) end it too: the start's wait on the program's main window, a page's in it, and the
// style download's popup, with the window shown as it is and shown scaled. The main window is the
// program's own, with its own keys (Tab and Enter move the focus between a page's fields): the
// keys reach the Cancel through it. One press ends the wait and sends nothing more. The page's
// own Continue, shown beside the wait, takes no click while it lasts and takes the next one.
TEST_F(ServiceWaitsTest, EscOrEnterEndsAWait)
{
    struct Press
    {
        const char *name;
        Qt::Key key; // Key_unknown: a click
    };
    enum class Where { Start, Prices, StyleDownload };
    QORAppControl frame;
    ASSERT_TRUE(frame.CreateEx(0, L"Zenolo Studio", 0, Rect{0, 0, 1000, 698}, 0, 0));
    frame.widget()->resize(1000, 698);
    frame.ShowWindow(SW_SHOW);
    QApplication::setActiveWindow(frame.widget());
    OrderPage framePage;
    ASSERT_TRUE(framePage.CreateEx(0, L"QORDialogWnd", WS_CHILD | WS_VISIBLE,
                                   Rect{0, 0, 1000, 698}, frame.handle(), 0x2b00));
    // A field of the page, where the program's keys would move the focus.
    Edit field;
    ASSERT_TRUE(field.CreateEx(0, L"EDIT", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                               Rect{100, 100, 300, 124}, framePage.handle(), 0x7002));
    SetMessageOwnerLookup([&] { return MessageOwners{frame.handle(), framePage.handle()}; });
    for (const bool scaled : {false, true})
        for (const Where where : {Where::Start, Where::Prices, Where::StyleDownload})
            for (const Press press : {Press{"Esc", Qt::Key_Escape}, Press{"Enter", Qt::Key_Return},
                                      Press{"Space", Qt::Key_Space},
                                      Press{"click", Qt::Key_unknown}}) {
                const char *call = where == Where::Start    ? "song catalogue"
                                   : where == Where::Prices ? "prices"
                                                            : "style download";
                SCOPED_TRACE(std::string(press.name) + " x " + call + (scaled ? " x scaled" : ""));
                MisbehavingService silent(Misbehaviour::Silent);
                ASSERT_TRUE(silent.Start());
                MediaServerList.clear();
                ASSERT_TRUE(
                    RecordAt(L"AudioResourceServer", L"url_audio_resources", silent.Url("/audio")));
                ASSERT_TRUE(RecordAt(L"SalesServer", L"url_sales_server", silent.Url("/sales")));
                ASSERT_TRUE(RecordAt(L"StyleDownloadServer", L"url_download_storyboard",
                                     silent.Url("/d")));
                // Shown scaled from the first scaled row on, as the program shows it on a small
                // screen.
                if (scaled && frame.scaleOnScreen() == 1.0)
                    ASSERT_TRUE(frame.ShowScaled(0.8));
                PumpPendingMessages();
                std::unique_ptr<DlgDownloading> popup;
                if (where == Where::StyleDownload) {
                    popup = std::make_unique<DlgDownloading>();
                    ASSERT_TRUE(popup->Layout(frame.handle(), L"DLG_DOWNLOAD_STYLE", L"A style"));
                    popup->ShowOverOwner();
                    ownPopup = popup->handle();
                }
                // The page's own Continue, where the page shows it.
                CountingButton pageContinue;
                int clicksDuringWait = -1;
                if (where != Where::StyleDownload) {
                    ASSERT_TRUE(pageContinue.Create(L"BTN_CONTINUE", framePage.handle(), 822, 667, 980,
                                                    695, WS_CHILD | WS_VISIBLE, 0x7001));
                    duringWait = [&] {
                        SystemClick(pageContinue.widget());
                        PumpPendingMessages();
                        clicksDuringWait = pageContinue.clicks;
                    };
                }
                cancelKey = press.key;
                // For a person to look at: the download popup with its Cancel focused.
                shotName = where == Where::StyleDownload
                               ? std::string("style-download-") + press.name + (scaled ? "-scaled" : "")
                               : std::string();
                HRESULT downloaded = S_OK;
                const WaitSeen seen = Measure(
                    silent,
                    [&] {
                        switch (where) {
                        case Where::Start: {
                            // No budget: only the person can end it.
                            TransferWaitView waiting(frame.handle());
                            DownloadAudioCatalogue();
                            return;
                        }
                        case Where::Prices:
                            CalculateSale(frame.handle(), false, true, false);
                            return;
                        case Where::StyleDownload:
                            popup->SetSku(L"QOR-50-0002");
                            downloaded = popup->DownloadStyle();
                            return;
                        }
                    },
                    [&]() -> Window * {
                        switch (where) {
                        case Where::Start:
                            return WaitCancel(frame);
                        case Where::Prices:
                            return WaitCancel(framePage);
                        case Where::StyleDownload:
                            break;
                        }
                        return popup->cancelButton().IsWindowVisible() ? &popup->cancelButton()
                                                                       : nullptr;
                    });
                Check(call, Misbehaviour::Silent,
                      where == Where::StyleDownload ? Ending::PopupCancel : Ending::WaitCancel,
                      silent, seen);
                EXPECT_EQ(seen.popups, 0);
                if (popup) {
                    EXPECT_TRUE(popup->cancelled());
                    EXPECT_NE(downloaded, S_OK);
                    popup.reset();
                    ownPopup = 0;
                }
                // Nothing went out after the press.
                PumpPendingMessages();
                EXPECT_EQ(silent.Requests(), 1);
                if (where != Where::StyleDownload) {
                    // Held back while the wait lasted; taken once it ended.
                    EXPECT_EQ(clicksDuringWait, 0) << "the page's Continue took a click during the wait";
                    SystemClick(pageContinue.widget());
                    PumpPendingMessages();
                    EXPECT_EQ(pageContinue.clicks, 1) << "the page's Continue took no click after the wait";
                    duringWait = nullptr;
                }
                if (where == Where::Prices)
                    DeleteWebSalesInfo();
            }
    cancelKey = Qt::Key_unknown;
}

// ---- the pages: prices, address check and payment wait with a Cancel -------------------------

TEST_F(ServiceWaitsTest, APagesServiceCallEndsAtItsCancelOrWithItsOwnMessage)
{
    for (Misbehaviour how : kAll) {
        {
            MisbehavingService service(how);
            ASSERT_TRUE(service.Start());
            MediaServerList.clear();
            ASSERT_TRUE(RecordAt(L"SalesServer", L"url_sales_server", service.Url("/sales")));
            shotName = "prices";
            const WaitSeen seen =
                Measure(service, [&] { CalculateSale(main.handle(), false, true, false); },
                        [&]() -> Window * { return WaitCancel(page); });
            Check("prices", how, Ending::WaitCancel, service, seen);
            // Refused or garbled, the page says so; cancelled, nothing is shown.
            EXPECT_EQ(seen.popups, FailsAtOnce(how) ? 1 : 0) << Name(how);
            DeleteWebSalesInfo();
        }
        {
            MisbehavingService service(how);
            ASSERT_TRUE(service.Start());
            MediaServerList.clear();
            ASSERT_TRUE(
                RecordAt(L"ShippingAddressServer", L"url_ship_to_address", service.Url("/a")));
            HRESULT checked = S_OK;
            const WaitSeen seen = Measure(
                service,
                [&] {
                    DlgAddressVerify verify;
                    checked = verify.RequestMatches();
                },
                [&]() -> Window * { return WaitCancel(page); });
            Check("address check", how, Ending::WaitCancel, service, seen);
            // Cancelled, the person stays on the shipping page and is told why.
            if (!FailsAtOnce(how)) {
                EXPECT_EQ(checked, E_FAIL) << Name(how);
                EXPECT_EQ(seen.popups, 1) << Name(how);
                EXPECT_EQ(seen.said, L"You cancelled the address check, so your address was not "
                                     L"checked. | Your address stays as you typed it. Next checks "
                                     L"it again.\n")
                    << Name(how);
            }
        }
        {
            // The cross-sell page's Order: the payment page comes only with the order's prices.
            MisbehavingService service(how);
            ASSERT_TRUE(service.Start());
            MediaServerList.clear();
            ASSERT_TRUE(RecordAt(L"SalesServer", L"url_sales_server", service.Url("/sales")));
            DeleteWebSalesInfo();
            DlgXSell crossSell;
            int status = 0;
            const WaitSeen seen = Measure(service, [&] { status = crossSell.Validate(); },
                                          [&]() -> Window * { return WaitCancel(page); });
            Check("cross-sell order", how, Ending::WaitCancel, service, seen);
            // Without prices the person stays on the cross-sell page.
            EXPECT_NE(status, 0) << Name(how);
            DeleteWebSalesInfo();
        }
    }
}

// The prices of the payment page are asked for three times as it is made (its shipping methods,
// its summary, its price table), all for the one press that opened it: one Esc ends that waiting
// and no further request goes out for it.
TEST_F(ServiceWaitsTest, OneEscEndsEveryPriceRequestOfOnePress)
{
    MisbehavingService silent(Misbehaviour::Silent);
    ASSERT_TRUE(silent.Start());
    MediaServerList.clear();
    ASSERT_TRUE(RecordAt(L"SalesServer", L"url_sales_server", silent.Url("/sales")));
    cancelKey = Qt::Key_Escape;
    int asked = 0;
    const WaitSeen seen = Measure(
        silent,
        [&] {
            const UserActionScope press;
            for (int i = 0; i < 3; ++i, ++asked)
                CalculateSale(main.handle(), false, true, false);
        },
        [&]() -> Window * { return WaitCancel(page); });
    cancelKey = Qt::Key_unknown;
    Check("prices", Misbehaviour::Silent, Ending::WaitCancel, silent, seen);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(seen.popups, 0);
    PumpPendingMessages();
    EXPECT_EQ(silent.Requests(), 1);
    DeleteWebSalesInfo();
}

// An address check whose request went out and was never answered in its time failed: the person
// stays on the shipping page and is told so (only a service that could not be reached lets the
// address pass unchecked).
TEST_F(ServiceWaitsTest, AnAddressCheckThatRanOutOfTimeKeepsThePersonOnThePage)
{
    MisbehavingService silent(Misbehaviour::Silent);
    ASSERT_TRUE(silent.Start());
    MediaServerList.clear();
    ASSERT_TRUE(RecordAt(L"ShippingAddressServer", L"url_ship_to_address", silent.Url("/a")));
    SetTransferTimeouts(0, 1000);
    HRESULT checked = S_OK;
    const WaitSeen seen = Measure(
        silent,
        [&] {
            DlgAddressVerify verify;
            checked = verify.RequestMatches();
        },
        {});
    EXPECT_EQ(silent.Requests(), 1);
    EXPECT_EQ(silent.Answered(), 0);
    EXPECT_EQ(checked, E_FAIL);
    // The person, still on the page, learns why and what Next does.
    EXPECT_EQ(seen.popups, 1);
    EXPECT_EQ(seen.said, L"The address service did not answer, so your address could not be "
                         L"checked. | Your address stays as you typed it. Next checks it again.\n");
}

// A request whose service could not be reached is told as a lost connection; one whose service
// was reached (the connection stood, the request went) and then answered too slowly, or not at
// all, in its time is told as a slow service: nothing there says to check the connection.
TEST_F(ServiceWaitsTest, AServiceReachedThatAnsweredTooSlowlyIsToldSoNotAsNoConnection)
{
    SetTransferTimeouts(0, 1000);
    const std::wstring pricesUnreachable =
        L"No connection | The prices of your order could not be fetched: the price service "
        L"cannot be reached. Nothing was ordered or charged. Check your internet connection and "
        L"try again.\n";
    const std::wstring pricesSlow =
        L"Service too slow | The prices of your order could not be fetched: the price service "
        L"is answering too slowly. Nothing was ordered or charged. Try again later.\n";
    const std::wstring downloadUnreachable =
        L"No connection | The download failed. Check your internet connection and try again.\n";
    const std::wstring downloadSlow =
        L"Service too slow | The download did not finish: the download service is answering "
        L"too slowly. Nothing of it was installed. Try again later.\n";
    struct Case
    {
        Misbehaviour how;
        bool slow; // told as a slow service
    } cases[] = {{Misbehaviour::Refused, false},
                 {Misbehaviour::Silent, true},
                 {Misbehaviour::Trickle, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(Name(c.how));
        {
            MisbehavingService service(c.how);
            ASSERT_TRUE(service.Start());
            MediaServerList.clear();
            ASSERT_TRUE(RecordAt(L"SalesServer", L"url_sales_server", service.Url("/sales")));
            const WaitSeen seen =
                Measure(service, [&] { CalculateSale(main.handle(), false, true, false); }, {});
            EXPECT_EQ(service.Answered(), 0);
            EXPECT_EQ(seen.popups, 1);
            EXPECT_EQ(seen.asked, c.slow ? pricesSlow : pricesUnreachable);
            DeleteWebSalesInfo();
        }
        {
            // The session's style download, through the download popup.
            MisbehavingService service(c.how);
            ASSERT_TRUE(service.Start());
            MediaServerList.clear();
            ASSERT_TRUE(
                RecordAt(L"StyleDownloadServer", L"url_download_storyboard", service.Url("/d")));
            RegisterStyleDownloader();
            CProductionSession session;
            session.SetOwnerWindow(main.handle());
            bool installed = true;
            const WaitSeen seen =
                Measure(service,
                        [&] { installed = session.DownloadStyle(L"QOR-50-0002", L"A style"); }, {});
            CProductionSession::SetStyleDownloader(nullptr);
            EXPECT_EQ(service.Answered(), 0);
            // One question (the download's own popup aside).
            EXPECT_EQ(seen.asked, c.slow ? downloadSlow : downloadUnreachable);
        }
    }
}

TEST_F(ServiceWaitsTest, APaymentEndsAtItsCancelOrWithItsOwnMessage)
{
    struct Page : DlgXSellPayment
    {
        int continues = 0;
        void GoBack() override {}
        void GoOnAfterPayment() override { ++continues; }
    };
    for (Misbehaviour how : kAll) {
        MisbehavingService service(how);
        ASSERT_TRUE(service.Start());
        Page payment;
        ASSERT_NO_FATAL_FAILURE(OpenPaymentPage(payment, service.Url("/payment")));
        HRESULT paid = S_OK;
        shotName = "payment";
        const WaitSeen seen = Measure(
            service, [&] { paid = payment.Validate(); },
            [&]() -> Window * { return WaitCancel(payment); });
        Check("payment", how, Ending::WaitCancel, service, seen);
        EXPECT_EQ(paid, E_FAIL) << Name(how);
        EXPECT_EQ(payment.continues, 0) << Name(how);
        EXPECT_TRUE(OrderAttribute(sales, L"authorizationCode").empty()) << Name(how);
        // Refused or garbled, the page says so; cancelled once the service had read the card
        // data, it says that the card may have been charged, and keeps the payment in doubt.
        EXPECT_EQ(seen.popups, 1) << Name(how);
        if (!FailsAtOnce(how)) {
            const std::optional<PaymentRecord> record = ReadPaymentRecord();
            ASSERT_TRUE(record.has_value()) << Name(how);
            EXPECT_FALSE(record->Answered()) << Name(how);
            EXPECT_TRUE(record->unclear) << Name(how);
        }
        SetMessageOwnerLookup(
            [this] { return MessageOwners{main.handle(), page.isAlive() ? page.handle() : 0}; });
        payment.DestroyWindow();
        DeleteWebSalesInfo();
    }
}

// On a window shown scaled (a 1280 x 720 screen) the payment's wait shows its whole Cancel: what
// the view drew over the button's place is the button's own picture, its label's light pixels
// across the width of the word.
TEST_F(ServiceWaitsTest, OnAWindowShownScaledThePaymentsCancelShowsWhole)
{
    struct Page : DlgXSellPayment
    {
        void GoBack() override {}
        void GoOnAfterPayment() override {}
    };
    const double factor = 689.0 / 698.0;
    ASSERT_TRUE(main.ShowScaled(factor));
    MisbehavingService service(Misbehaviour::Silent);
    ASSERT_TRUE(service.Start());
    Page payment;
    ASSERT_NO_FATAL_FAILURE(OpenPaymentPage(payment, service.Url("/payment")));
    QImage drawn;
    QImage own;
    Rect bounds;
    duringWait = [&] {
        CPushButtonCtrl *cancel = WaitCancel(payment);
        if (!cancel)
            return;
        bounds = cancel->bounds();
        own = cancel->Snapshot().image();
        QGraphicsView *view = test::ScaledViewOf(cancel->widget());
        if (!view)
            return;
        PumpPendingMessages();
        // What the view shows on the screen, as it last drew it.
        drawn = view->screen()->grabWindow(view->winId()).toImage();
    };
    const WaitSeen seen = Measure(
        service, [&] { payment.Validate(); },
        [&]() -> Window * { return WaitCancel(payment); });
    duringWait = nullptr;
    EXPECT_TRUE(seen.cancelClicked);
    ASSERT_FALSE(drawn.isNull()) << "no Cancel shown on a scaled view";
    ASSERT_FALSE(own.isNull());
    if (TakingScreenshots())
        drawn.save(QString::fromUtf8(std::getenv("ZENOLO_SCREENSHOT_DIR")) +
                   "/payment-scaled-waiting.png");
    // The label's light pixels, column by column of the button's own picture and of the view.
    auto light = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; };
    // Inside the focus frame, which stands two pixels inside the button's edge.
    const int inset = 4;
    int ownFirst = -1, ownLast = -1;
    for (int x = inset; x < own.width() - inset; ++x)
        for (int y = inset; y < own.height() - inset; ++y)
            if (light(own.pixel(x, y))) {
                if (ownFirst < 0)
                    ownFirst = x;
                ownLast = x;
                break;
            }
    ASSERT_GT(ownLast - ownFirst, 20) << "the button's own picture has no label";
    int drawnFirst = -1, drawnLast = -1;
    const int top = int(std::ceil((bounds.top + inset) * factor));
    const int bottom = int((bounds.bottom - inset) * factor);
    for (int x = int(std::ceil((bounds.left + inset) * factor));
         x < int((bounds.right - inset) * factor); ++x)
        for (int y = top; y < bottom && x < drawn.width() && y < drawn.height(); ++y)
            if (light(drawn.pixel(x, y))) {
                if (drawnFirst < 0)
                    drawnFirst = x;
                drawnLast = x;
                break;
            }
    ASSERT_GE(drawnFirst, 0) << "no label drawn";
    const double ownSpan = ownLast - ownFirst;
    EXPECT_NEAR(drawnLast - drawnFirst, ownSpan * factor, 4)
        << "the label drawn spans " << drawnFirst << ".." << drawnLast << " of the view, the "
        << "button's own " << ownFirst << ".." << ownLast;
    // The word stands in the middle of the button.
    EXPECT_NEAR((drawnFirst + drawnLast) / 2.0, (bounds.left + bounds.right) / 2.0 * factor, 3)
        << "the label drawn spans " << drawnFirst << ".." << drawnLast << " of the view";
    // The button's picture is the same at both ends: near its right edge the view shows what it
    // shows near its left edge.
    const int y = int((bounds.top + bounds.bottom) / 2 * factor);
    const QRgb left = drawn.pixel(int((bounds.left + 8) * factor), y);
    const QRgb right = drawn.pixel(int((bounds.right - 8) * factor), y);
    EXPECT_LE(std::abs(qRed(right) - qRed(left)) + std::abs(qGreen(right) - qGreen(left)) +
                  std::abs(qBlue(right) - qBlue(left)),
              40)
        << std::hex << "near the button's right edge " << right << ", near its left " << left;
    SetMessageOwnerLookup(
        [this] { return MessageOwners{main.handle(), page.isAlive() ? page.handle() : 0}; });
    payment.DestroyWindow();
    DeleteWebSalesInfo();
}

// ---- downloads: a style and a song, each with its popup's Cancel -----------------------------

TEST_F(ServiceWaitsTest, ADownloadEndsAtItsPopupsCancel)
{
    for (Misbehaviour how : kAll) {
        for (const bool style : {true, false}) {
            MisbehavingService service(how);
            ASSERT_TRUE(service.Start());
            MediaServerList.clear();
            const wchar_t *key = style ? L"url_download_storyboard" : L"url_download_audio";
            ASSERT_TRUE(RecordAt(style ? L"StyleDownloadServer" : L"AudioDownloadServer", key,
                                 service.Url("/d")));
            auto popup = std::make_unique<DlgDownloading>();
            ASSERT_TRUE(popup->Layout(main.handle(), L"DLG_DOWNLOAD_STYLE", L"A style"));
            popup->ShowOverOwner();
            ownPopup = popup->handle();
            HRESULT result = S_OK;
            const TempDir target;
            const WaitSeen seen = Measure(
                service,
                [&] {
                    if (style) {
                        popup->SetSku(L"QOR-50-0002");
                        result = popup->DownloadStyle();
                    } else {
                        popup->SetSource(L"url_download_audio\\QOR-20-0002\\src.mp3");
                        popup->SetDestination(SystemPath(target.path() / "src.mp3"));
                        popup->SetKey(L"url_download_audio");
                        result = popup->DownloadFile();
                    }
                },
                [&]() -> Window * {
                    return popup->cancelButton().IsWindowVisible() ? &popup->cancelButton()
                                                                   : nullptr;
                });
            Check(style ? "style download" : "song download", how, Ending::PopupCancel, service,
                  seen);
            EXPECT_NE(result, S_OK) << Name(how);
        }
    }
}

} // namespace

ZENOLO_TOOLKIT_TEST_MAIN()
