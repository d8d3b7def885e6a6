// Where the card goes: the payment is posted only to the server the address check looked at.
// Server records that disagree (a loopback record claiming "url_payment" while the
// "PaymentServer" record's own connection leads to plain HTTP on another host) send nothing.
//
// The other host is a listener on 10.231.0.1, an address given to an interface of a network
// namespace this test makes for itself (unshare), so no packet can leave the machine whatever
// the code under test does. Without the right to make one the test is skipped.

#include "tests/ordering/OrderingFixture.h"

#include "ordering/DlgXSellPayment.h"
#include "ordering/PaymentService.h"
#include "tests/support/PrivateNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

constexpr const char *kOtherHost = "10.231.0.1";

// A plain TCP listener that counts the connections and bytes it receives.
class CountingListener
{
public:
    ~CountingListener() { Stop(); }
    bool Start(const char *address)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0)
            return false;
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = 0;
        if (::inet_pton(AF_INET, address, &where.sin_addr) != 1 ||
            ::bind(m_socket, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 ||
            ::listen(m_socket, 8) != 0)
            return false;
        socklen_t length = sizeof where;
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&where), &length);
        m_port = ntohs(where.sin_port);
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    }
    int Port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    long bytes() const { return m_bytes.load(); }
    void Reset()
    {
        m_connections = 0;
        m_bytes = 0;
    }

private:
    void Run()
    {
        std::vector<int> clients;
        while (!m_stop) {
            std::vector<pollfd> fds{{m_socket, POLLIN, 0}};
            for (int client : clients)
                fds.push_back({client, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++m_connections;
                    clients.push_back(client);
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0)
                    m_bytes += n;
            }
        }
        for (int client : clients)
            ::close(client);
    }

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<long> m_bytes{0};
    std::thread m_thread;
};

class TestPaymentPage : public DlgXSellPayment
{
protected:
    void GoBack() override {}
    void GoOnAfterPayment() override {}
};

class PaymentDestinationTest : public OrderingFixture
{
protected:
    void SetUp() override
    {
        // Before anything listens or connects: every socket of the test lives in the namespace.
        if (!EnterPrivateNetwork(kOtherHost))
            GTEST_SKIP() << "no network namespace of our own can be made here";
        ASSERT_NO_FATAL_FAILURE(OrderingFixture::SetUp());
        ASSERT_TRUE(listener.Start(kOtherHost));
        ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
        host.accept = false;
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        paymentPage.reset();
        listener.Stop();
        OrderingFixture::TearDown();
    }

    CountingListener listener;
    std::unique_ptr<TestPaymentPage> paymentPage;
};

} // namespace

TEST_F(PaymentDestinationTest, RecordsThatDisagreeSendNoCardData)
{
    // The listener is reachable: a connection and bytes sent to it are counted.
    {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(std::uint16_t(listener.Port()));
        ::inet_pton(AF_INET, kOtherHost, &where.sin_addr);
        ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr *>(&where), sizeof where), 0);
        ASSERT_EQ(::write(probe, "probe", 5), 5);
        ::close(probe);
        QElapsedTimer waited;
        waited.start();
        while (listener.bytes() < 5 && waited.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(listener.bytes(), 5);
        listener.Reset();
    }

    // A loopback record claims "url_payment" (and so passes the address check); the
    // "PaymentServer" record's connection leads to plain HTTP on the other host.
    const std::wstring other =
        L"http://" + Wide(kOtherHost) + L":" + std::to_wstring(listener.Port()) + L"/payment";
    ASSERT_TRUE(Record(L"LocalPayment", L"url_payment", services::kPaymentPath));
    XmlElement list(L"ServerResourceList");
    list.AppendChild(Resource(L"HttpServerResource", {{L"id", L"PaymentServer"},
                                                      {L"xmlToken", L"url_payment_elsewhere"},
                                                      {L"envReplacement", other},
                                                      {L"userName", kDemoAccount},
                                                      {L"userPassword", kDemoSecret}}));
    CreateMediaServers(&list);
    QORMediaServer *payment = FindMediaServer(L"", L"PaymentServer");
    ASSERT_NE(payment, nullptr);
    std::wstring url;
    ResolveServerPath(L"url_payment", url);
    EXPECT_TRUE(IsCardDataAddress(url)) << ToUtf8(url); // what the old check looked at
    // Where a post through the record would go: the other host, not the checked address.
    EXPECT_EQ(PostDestination(*payment, url), L"http://10.231.0.1:" +
                                                  std::to_wstring(listener.Port()) +
                                                  Wide(services::kPaymentPath));
    EXPECT_FALSE(SameServerAddress(PostDestination(*payment, url), url));

    paymentPage = std::make_unique<TestPaymentPage>();
    ASSERT_TRUE(paymentPage->Create(&host, 0, 0, 1000, 698));
    paymentPage->Show(SW_SHOW);
    PumpPendingMessages();
    EnterCard(*paymentPage);
    std::wstring text, subtext;
    RecordMessage(text, subtext);
    EXPECT_EQ(paymentPage->Validate(), E_FAIL);
    EXPECT_EQ(text, L"The payment address is not the payment server's.");
    EXPECT_EQ(subtext, L"No card data was sent.");
    EXPECT_TRUE(OrderAttribute(sales, L"authorizationCode").empty());

    // Nothing reached either server: no connection to the other host, no post to loopback.
    PumpPendingMessages();
    EXPECT_EQ(listener.connections(), 0);
    EXPECT_EQ(listener.bytes(), 0);
    for (const auto &request : standIn.Requests())
        EXPECT_NE(request.path, services::kPaymentPath);

    // A plain-HTTP payment server on the other host, claiming the key itself: refused as well.
    MediaServerList.clear();
    ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
    XmlElement alone(L"ServerResourceList");
    alone.AppendChild(Resource(L"HttpServerResource", {{L"id", L"PaymentServer"},
                                                       {L"xmlToken", L"url_payment"},
                                                       {L"envReplacement", other},
                                                       {L"userName", kDemoAccount},
                                                       {L"userPassword", kDemoSecret}}));
    CreateMediaServers(&alone);
    RecordMessage(text, subtext);
    EXPECT_EQ(paymentPage->Validate(), E_FAIL);
    EXPECT_EQ(text, L"The payment server is not reached over a secure connection.");
    EXPECT_EQ(listener.connections(), 0);
    EXPECT_EQ(listener.bytes(), 0);
}

ZENOLO_TOOLKIT_TEST_MAIN()
