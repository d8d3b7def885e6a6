// A service that answers nothing, or trickles a byte now and then: the request ends at the
// transfer layer's limit with the no-connection message, and while it waits the window stays
// live (it repaints, timers run, the waiting picture shows) with the user's clicks held back;
// closing the program during the wait closes the window at once and breaks the request off.

#include "tests/ordering/OrderingFixture.h"
#include "tests/support/LoopbackListener.h"

#include "framework/net/Transfers.h"
#include "ordering/DlgXSellPayment.h"
#include "ordering/keptorders/PaidOrders.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/inet/Internet.h"
#include "tests/support/SystemInput.h"
#include "toolkit/CAnimatedGif.h"
#include "toolkit/DlgNoInternet.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// A loopback server that reads each request whole and never answers it, or (trickle) answers
// it with a head announcing a long body and then one byte every 100 ms.
class SlowServer
{
public:
    explicit SlowServer(bool trickle) : m_trickle(trickle) {}
    ~SlowServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
    }
    bool Start()
    {
        m_socket = test::ListenOnLoopback(m_port, 8);
        if (m_socket < 0)
            return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    std::string Url(const char *path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int requests() const { return m_requests.load(); }

private:
    // A client and what it has sent so far; answered once its whole request was read.
    struct Client
    {
        int fd = -1;
        std::string received;
        bool answered = false;
    };

    // True once received holds a whole request: its head and the body its length announces.
    static bool WholeRequest(const std::string &received)
    {
        const size_t headEnd = received.find("\r\n\r\n");
        if (headEnd == std::string::npos)
            return false;
        size_t length = 0;
        std::string head = received.substr(0, headEnd);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        const size_t field = head.find("\r\ncontent-length:");
        if (field != std::string::npos)
            length = std::strtoul(head.c_str() + field + 17, nullptr, 10);
        return received.size() >= headEnd + 4 + length;
    }

    void Run()
    {
        std::vector<Client> clients;
        auto lastByte = std::chrono::steady_clock::now();
        while (!m_stop) {
            std::vector<pollfd> fds{{m_socket, POLLIN, 0}};
            for (const Client &client : clients)
                fds.push_back({client.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 10);
            for (size_t i = fds.size() - 1; i >= 1; --i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Client &client = clients[i - 1];
                char buffer[8192];
                const ssize_t n = ::read(client.fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(client.fd);
                    clients.erase(clients.begin() + std::ptrdiff_t(i - 1));
                    continue;
                }
                client.received.append(buffer, size_t(n));
                // Nothing is sent before the whole request was read: an answer that came
                // earlier would be a different fault (an answer to half a request).
                if (client.answered || !WholeRequest(client.received) ||
                    !client.received.starts_with("POST "))
                    continue;
                client.answered = true;
                ++m_requests;
                if (m_trickle) {
                    const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                        "Content-Length: 100000\r\n\r\n<";
                    (void)!::send(client.fd, head, sizeof head - 1, MSG_NOSIGNAL);
                }
            }
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    clients.push_back(Client{.fd = fd});
            }
            const auto now = std::chrono::steady_clock::now();
            if (m_trickle && now - lastByte > std::chrono::milliseconds(100)) {
                lastByte = now;
                for (const Client &client : clients)
                    if (client.answered)
                        (void)!::send(client.fd, "a", 1, MSG_NOSIGNAL);
            }
        }
        for (const Client &client : clients)
            ::close(client.fd);
    }

    bool m_trickle;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// Counts the paints Qt delivers to a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A child window that counts the clicks it gets.
struct ClickTarget : Window
{
    int clicks = 0;
    ~ClickTarget() override { DestroyWindow(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_LBUTTONDOWN)
            ++clicks;
        return Window::OnMessage(msg, wParam, lParam);
    }
};

// A main window that closes the way the program's does: destroyed, and the program told to end.
struct ClosingFrame : Window
{
    QElapsedTimer *clock = nullptr;
    qint64 destroyedAt = -1;
    ~ClosingFrame() override { DestroyWindow(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_CLOSE) {
            PostQuitMessage(0);
            DestroyWindow();
            return 0;
        }
        if (msg == WM_DESTROY && clock)
            destroyedAt = clock->elapsed();
        return Window::OnMessage(msg, wParam, lParam);
    }
};

class SilentServerTest : public OrderingFixture
{
protected:
    void TearDown() override
    {
        SetTransferTimeouts(0, 0);
        ClearQuit();
        OrderingFixture::TearDown();
    }
    // Answers the next no-connection popup with Cancel after recording its text.
    void RecordRetryPopup(std::wstring &text)
    {
        WhenShown([&text](ShadowPopup &popup) {
            if (auto *retry = dynamic_cast<DlgNoInternet *>(&popup))
                text = retry->messageLabel().GetText();
            else
                ADD_FAILURE() << "another popup than the no-connection one";
            SendMessage(popup.handle(), WM_KEYUP, VK_ESCAPE, 0);
        });
    }
    // The sales record pointed at the slow server.
    void PointSalesAt(const SlowServer &server)
    {
        MediaServerList.clear();
        ASSERT_TRUE(RecordAt(L"SalesServer", L"url_sales_server", server.Url("/sales")));
    }
};

} // namespace

TEST_F(SilentServerTest, DefaultLimitsAreTensOfSeconds)
{
    const TransferTimeouts limits = GetTransferTimeouts();
    EXPECT_GE(limits.connectMs, 10'000u);
    EXPECT_LE(limits.connectMs, 60'000u);
    EXPECT_GE(limits.transferMs, 10'000u);
    EXPECT_LE(limits.transferMs, 60'000u);
}

TEST_F(SilentServerTest, ASilentPriceServiceEndsAtItsLimitWhileTheWindowStaysLive)
{
    SlowServer silent(false);
    ASSERT_TRUE(silent.Start());
    ASSERT_NO_FATAL_FAILURE(PointSalesAt(silent));
    SetTransferTimeouts(2'000, 1'000);

    ClickTarget target;
    ASSERT_TRUE(target.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{10, 10, 110, 60},
                                page.handle(), 1));
    PaintCounter counter;
    main.widget()->installEventFilter(&counter);

    // While the request waits: the page is asked to repaint, a click is tried, and what is shown
    // is looked at.
    int ticks = 0, paintsDuringWait = -1;
    bool waitingShown = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (silent.requests() == 0)
            return;
        ++ticks;
        if (ticks == 1) {
            counter.paints = 0;
            main.Invalidate();
            test::SystemClick(target.widget());
        }
        if (ticks == 5) {
            paintsDuringWait = counter.paints;
            // For a person to look at: the page while the prices are on their way.
            if (TakingScreenshots())
                main.Snapshot().image().save(QString::fromUtf8(std::getenv("ZENOLO_SCREENSHOT_DIR")) +
                                             "/prices-waiting.png");
        }
        for (Window *child : page.GetChildren())
            if (dynamic_cast<CAnimatedGif *>(child) && child->IsWindowVisible())
                waitingShown = true;
    });
    timer.start(20);

    std::wstring text;
    RecordRetryPopup(text);
    EXPECT_EQ(CalculateSale(main.handle(), false, true, false), nullptr);
    timer.stop();
    main.widget()->removeEventFilter(&counter);

    EXPECT_GE(silent.requests(), 1);
    EXPECT_GE(ticks, 5); // timers ran during the wait
    EXPECT_GT(paintsDuringWait, 0) << "no repaint while the request waited";
    EXPECT_TRUE(waitingShown);
    EXPECT_EQ(target.clicks, 0) << "a click reached the page during the request";
    // The limit ended it, a time-out behind it: the service was reached and answered too
    // slowly, which is no lost connection.
    EXPECT_EQ(text, L"The prices of your order could not be fetched: the price service is "
                    L"answering too slowly. Nothing was ordered or charged. Try again later.");
    EXPECT_EQ(FindMediaServer(L"", L"SalesServer")->lastError.load(),
              inet::ERROR_INTERNET_TIMEOUT);
    // Input reaches the page again afterwards.
    test::SystemClick(target.widget());
    EXPECT_EQ(target.clicks, 1);
}

TEST_F(SilentServerTest, ATricklingServiceEndsAtItsLimit)
{
    SlowServer trickle(true);
    ASSERT_TRUE(trickle.Start());
    ASSERT_NO_FATAL_FAILURE(PointSalesAt(trickle));
    SetTransferTimeouts(2'000, 1'000);
    std::wstring text;
    RecordRetryPopup(text);
    EXPECT_EQ(CalculateSale(main.handle(), false, true, false), nullptr);
    EXPECT_EQ(text, L"The prices of your order could not be fetched: the price service is "
                    L"answering too slowly. Nothing was ordered or charged. Try again later.");
    EXPECT_EQ(FindMediaServer(L"", L"SalesServer")->lastError.load(),
              inet::ERROR_INTERNET_TIMEOUT);
}

// The payment waits the same way: the page stays live while the silent payment server holds
// the request, and the limit ends it with the no-connection message and no authorisation.
TEST_F(SilentServerTest, ASilentPaymentServiceKeepsThePageLive)
{
    struct Page : DlgXSellPayment
    {
        int continues = 0;
        void GoBack() override {}
        void GoOnAfterPayment() override { ++continues; }
    };
    SlowServer silent(false);
    ASSERT_TRUE(silent.Start());
    Page payment;
    ASSERT_NO_FATAL_FAILURE(OpenPaymentPage(payment, silent.Url("/payment")));
    SetTransferTimeouts(2'000, 1'000);

    int ticks = 0;
    bool waitingShown = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (silent.requests() == 0)
            return;
        ++ticks;
        if (ticks == 1)
            test::SystemClick(payment.continueButton().widget());
        for (Window *child : payment.GetChildren())
            if (dynamic_cast<CAnimatedGif *>(child) && child->IsWindowVisible())
                waitingShown = true;
    });
    timer.start(20);
    std::wstring text;
    RecordRetryPopup(text);
    EXPECT_EQ(payment.Validate(), E_FAIL);
    timer.stop();
    // The click on Continue during the wait reached nothing and sent nothing more.
    EXPECT_EQ(payment.continues, 0);
    EXPECT_EQ(silent.requests(), 1);
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(waitingShown);
    // The request went out and nothing came back: the card may have been charged.
    EXPECT_EQ(text.rfind(L"The payment service did not confirm your payment, so your card may "
                         L"have been charged.",
                         0),
              0u)
        << ToUtf8(text);
    EXPECT_TRUE(OrderAttribute(sales, L"authorizationCode").empty());
}

// The program closes while the payment is on its way: nothing is shown, and whether the card was
// charged is unknown, so the payment's mark stays for the next start (with the reference that
// makes the next payment for the order the very same one).
TEST_F(SilentServerTest, ClosingWhileAPaymentIsOnItsWayKeepsItsMark)
{
    struct Page : DlgXSellPayment
    {
        void GoBack() override {}
        void GoOnAfterPayment() override {}
    };
    SlowServer silent(false);
    ASSERT_TRUE(silent.Start());
    Page payment;
    ASSERT_NO_FATAL_FAILURE(OpenPaymentPage(payment, silent.Url("/payment")));
    // Limits far longer than the test: only the close may end the request.
    SetTransferTimeouts(60'000, 60'000);

    bool popupShown = false;
    bool asked = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (FindPopup())
            popupShown = true;
        if (silent.requests() == 0 || asked)
            return;
        asked = true;
        PostQuitMessage(0);
    });
    timer.start(20);
    EXPECT_EQ(payment.Validate(), E_FAIL);
    timer.stop();

    ASSERT_TRUE(asked);
    EXPECT_EQ(silent.requests(), 1);
    EXPECT_FALSE(popupShown);
    EXPECT_EQ(FindPopup(), nullptr);
    EXPECT_TRUE(OrderAttribute(sales, L"authorizationCode").empty());
    const std::optional<PaymentRecord> mark = ReadPaymentRecord();
    ASSERT_TRUE(mark.has_value()) << "the payment that went out lost its mark";
    EXPECT_FALSE(mark->Answered());
    EXPECT_FALSE(mark->reference.empty());
    EXPECT_TRUE(IsQuitPending());
}

TEST_F(SilentServerTest, ClosingDuringASilentRequestClosesAtOnce)
{
    SlowServer silent(false);
    ASSERT_TRUE(silent.Start());
    ASSERT_NO_FATAL_FAILURE(PointSalesAt(silent));
    // Limits far longer than the test: only the close may end the request.
    SetTransferTimeouts(60'000, 60'000);

    QElapsedTimer clock;
    clock.start();
    ClosingFrame frame;
    frame.clock = &clock;
    ASSERT_TRUE(frame.CreateEx(0, L"Zenolo Studio", 0, Rect{0, 0, 1000, 698}, 0, 0));
    frame.ShowWindow(SW_SHOW);
    const WindowHandle frameHandle = frame.handle();
    SetMessageOwnerLookup([frameHandle] { return MessageOwners{frameHandle, 0}; });

    qint64 askedAt = -1;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (silent.requests() == 0 || askedAt >= 0)
            return;
        askedAt = clock.elapsed();
        frame.widget()->close(); // the window manager's close button
    });
    timer.start(20);
    EXPECT_EQ(CalculateSale(frameHandle, false, true, false), nullptr);
    const qint64 returnedAt = clock.elapsed();
    timer.stop();

    ASSERT_GE(askedAt, 0);
    EXPECT_FALSE(IsWindow(frameHandle));
    ASSERT_GE(frame.destroyedAt, askedAt);
    EXPECT_LT(frame.destroyedAt - askedAt, 1000) << "the window took a second or more to close";
    // The request was broken off, well before any limit, and nothing was shown.
    EXPECT_LT(returnedAt - askedAt, 5000);
    EXPECT_EQ(FindPopup(), nullptr);
    EXPECT_EQ(FindMediaServer(L"", L"SalesServer")->lastError.load(),
              inet::ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_TRUE(IsQuitPending());
}

ZENOLO_TOOLKIT_TEST_MAIN()
