// A server record's address is read once: the host its route is decided on is the host its
// requests go to, however the address hides another host in it ("?", "#", "@" or "\" before a
// name of this machine, userinfo, percent escapes), and a host that is neither a host name nor
// an address is refused with a text that says so.
//
// "Another machine" is 10.9.9.9, an address given to an interface of a network namespace this
// test makes for itself (unshare), so no packet can leave the machine whatever the code under
// test does; a listener there logs what reaches it, on the port the address names and on 80. A
// logging proxy on loopback stands for the environment's proxy. Without the right to make a
// namespace the test is skipped.

#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "platform/base/Text.h"
#include "platform/inet/Internet.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/LoggingProxy.h"
#include "tests/support/NetFixture.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestPaths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

constexpr const char *kAway = "10.9.9.9";
constexpr char kUser[] = "demo";
constexpr char kPassword[] = "H1dden host s3cret";
constexpr char kCard[] = "4111111111111111";

// Listens on 10.9.9.9 at the given ports, logs every byte of every request and answers each
// with "200 <ok/>".
class AwayListener
{
public:
    ~AwayListener() { Stop(); }
    bool Start(std::vector<int> ports)
    {
        for (int port : ports) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_port = htons(std::uint16_t(port));
            if (s < 0 || ::inet_pton(AF_INET, kAway, &where.sin_addr) != 1 ||
                ::bind(s, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 ||
                ::listen(s, 8) != 0)
                return false;
            m_sockets.push_back(s);
        }
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int s : m_sockets)
            ::close(s);
        m_sockets.clear();
    }
    std::string Log() const
    {
        std::scoped_lock lock(m_mutex);
        return m_log;
    }
    void Clear()
    {
        std::scoped_lock lock(m_mutex);
        m_log.clear();
    }

private:
    void Run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds;
            for (int s : m_sockets)
                fds.push_back({s, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (const pollfd &fd : fds) {
                if (fd.revents & POLLIN)
                    Serve(::accept4(fd.fd, nullptr, nullptr, SOCK_CLOEXEC));
            }
        }
    }
    // One request: its head and a body of its Content-Length, then the answer.
    void Serve(int client)
    {
        if (client < 0)
            return;
        std::string request;
        size_t want = std::string::npos;
        char buffer[4096];
        while (request.size() < want) {
            pollfd fd{client, POLLIN, 0};
            if (::poll(&fd, 1, 5000) <= 0)
                break;
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, size_t(n));
            const size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                size_t length = 0;
                const size_t at = request.find("Content-Length: ");
                if (at != std::string::npos && at < end)
                    length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
                want = end + 4 + length;
            }
        }
        {
            std::scoped_lock lock(m_mutex);
            m_log += request;
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n<ok/>";
        (void)::write(client, answer.data(), answer.size());
        ::close(client);
    }

    std::vector<int> m_sockets;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::string m_log;
};

// Where the requests of a record go.
enum class Goes {
    Refused,  // nowhere: the address names no host
    Loopback, // to this machine (the stand-in)
    Away,     // to 10.9.9.9: through the proxy when one is set, else directly
};

class AddressHostsTest : public StandInTest
{
protected:
    void SetUp() override
    {
        // Before anything listens or connects: every socket of the test lives in the namespace.
        if (!EnterPrivateNetwork(kAway))
            GTEST_SKIP() << "no network namespace of our own can be made here";
        ASSERT_NO_FATAL_FAILURE(StandInTest::SetUp());
        SetSetting(Setting::ClientRoot, SystemPath(dir.path()));
        ASSERT_TRUE(away.Start({80, standIn.Port()}));
        ASSERT_TRUE(proxy.Start());
        ScriptedReply ok;
        ok.body = "<ok/>";
        for (const char *path : {"/d", "/@10.9.9.9/d"}) {
            standIn.SetReply("GET", path, ok);
            standIn.SetReply("POST", path, ok);
        }
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        proxy.Stop();
        away.Stop();
        StandInTest::TearDown();
        SetSetting(Setting::ClientRoot, L"");
    }

    EnvironmentScope environment;
    AwayListener away;
    LoggingProxy proxy;
};

} // namespace

TEST_F(AddressHostsTest, TheHostOfTheRouteIsTheHostOfTheConnection)
{
    const std::string port = std::to_string(standIn.Port());
    struct Case
    {
        std::string address;
        Goes goes;
    } cases[] = {
        {"http://10.9.9.9?.localhost:" + port + "/d", Goes::Away},
        {"http://10.9.9.9#.localhost:" + port + "/d", Goes::Away},
        {"http://10.9.9.9\\.localhost:" + port + "/d", Goes::Away},
        {"http://x.localhost@10.9.9.9:" + port + "/d", Goes::Away},
        {"http://127.0.0.1:" + port + "@10.9.9.9/d", Goes::Away},
        {"http://10.9.9.9:" + port + "/d", Goes::Away},
        {"http://10.9.9.9@x.localhost:" + port + "/d", Goes::Loopback},
        {"http://127.0.0.1:" + port + "\\@10.9.9.9/d", Goes::Loopback},
        {"http://demo:pw@x.LOCALHOST.:" + port + "/d", Goes::Loopback},
        {"http://0x7f.1:" + port + "/d", Goes::Loopback},
        {"http://[::ffff:127.0.0.1]:" + port + "/d", Goes::Loopback},
        {"http://10.9.9.9%3f.localhost:" + port + "/d", Goes::Refused},
        {"http://10.9.9.9%23.localhost:" + port + "/d", Goes::Refused},
        {"http://10.9.9.9%40.localhost:" + port + "/d", Goes::Refused},
        {"http://10.9.9.9%5c.localhost:" + port + "/d", Goes::Refused},
        {"http://10.9.9.9%2e.localhost:" + port + "/d", Goes::Refused},
        {"http://10.9.9.9%20.localhost:" + port + "/d", Goes::Refused},
        {"http://10.9.9.9%00.localhost:" + port + "/d", Goes::Refused},
        {"http://10.9.9.9;.localhost:" + port + "/d", Goes::Refused},
        {"http://10.9.9.9,.localhost:" + port + "/d", Goes::Refused},
        {"http://ex\xc3\xa4mple.localhost:" + port + "/d", Goes::Refused},
        {"http://[::1%25lo]:" + port + "/d", Goes::Refused},
    };
    const std::vector<std::string> secrets = ReadableForms(kUser, kPassword);
    for (const bool proxied : {true, false}) {
        if (proxied)
            environment.Set("http_proxy", proxy.Url());
        else
            environment.Unset("http_proxy");
        for (const Case &c : cases) {
            SCOPED_TRACE(c.address + (proxied ? " (proxy set)" : " (no proxy)"));
            standIn.ClearRequests();
            away.Clear();
            proxy.Clear();
            QORMediaServer *record = OnlyRecord(L"HttpServerResource", c.address, FromUtf8(kUser),
                                                FromUtf8(kPassword));
            ASSERT_TRUE(record);
            const std::wstring address = FromUtf8(c.address);

            // What the record's own route says.
            if (c.goes == Goes::Refused) {
                EXPECT_FALSE(record->httpConnection);
                EXPECT_NE(record->addressProblem.find(L"neither a host name nor an address"),
                          std::wstring::npos);
            } else {
                ASSERT_TRUE(record->httpConnection);
                const InternetRoute route = RouteFor(L"http", record->host, record->port);
                EXPECT_EQ(route.loopback, c.goes == Goes::Loopback);
                EXPECT_EQ(!route.proxy.empty(), proxied && c.goes == Goes::Away);
            }

            // A form with the account and a card, and a plain GET.
            std::wstring answer;
            const HRESULT posted = record->PostRequest(
                address, L"username=demo&password=" + FromUtf8(secrets[1]) + L"&card=" + FromUtf8(kCard),
                &answer);
            std::wstring local = SystemPath(dir.path() / "got.xml");
            const bool got = HttpGetFile(*record, address, local, GetDownloadBounds().other);

            switch (c.goes) {
            case Goes::Refused:
                EXPECT_NE(posted, S_OK);
                EXPECT_NE(answer.find(L"neither a host name nor an address"), std::wstring::npos);
                EXPECT_FALSE(got);
                EXPECT_TRUE(standIn.Requests().empty());
                EXPECT_EQ(away.Log(), "");
                EXPECT_EQ(proxy.Connections(), 0);
                break;
            case Goes::Loopback:
                EXPECT_EQ(posted, S_OK);
                EXPECT_TRUE(got);
                EXPECT_EQ(standIn.Requests().size(), 2u);
                EXPECT_EQ(away.Log(), "");
                EXPECT_EQ(proxy.Connections(), 0);
                break;
            case Goes::Away:
                // The confidential form never leaves in clear; the GET goes where the route says.
                EXPECT_NE(posted, S_OK);
                EXPECT_TRUE(standIn.Requests().empty());
                if (proxied) {
                    EXPECT_EQ(away.Log(), "");
                    const std::vector<std::string> lines = proxy.RequestLines();
                    ASSERT_EQ(lines.size(), 1u);
                    EXPECT_EQ(lines[0].rfind("GET http://10.9.9.9", 0), 0u) << lines[0];
                } else {
                    EXPECT_TRUE(got);
                    EXPECT_EQ(proxy.Connections(), 0);
                    EXPECT_EQ(away.Log().rfind("GET /", 0), 0u) << away.Log();
                }
                break;
            }
            for (const std::string &seen : {away.Log(), proxy.Log()}) {
                EXPECT_EQ(FirstHeld(seen, secrets), "");
                EXPECT_EQ(seen.find(kCard), std::string::npos);
            }
        }
    }
}

TEST(AddressHosts, HostNamesAndAddresses)
{
    struct Case
    {
        const wchar_t *host;
        bool isHost;
    } cases[] = {
        {L"example.com", true},       {L"Example.COM.", true},   {L"a_b-c.example", true},
        {L"localhost", true},         {L"127.0.0.1", true},      {L"::1", true},
        {L"[fd00::1]", true},         {L"10.9.9.9?.localhost", false},
        {L"10.9.9.9#.localhost", false}, {L"a@b", false},        {L"a\\b", false},
        {L"a/b", false},              {L"a b", false},           {L"a..b", false},
        {L".a", false},               {L"", false},              {L"a%2eb", false},
        {L"ex\u00e4mple.com", false}, {L"[::1%lo]", false},      {L"fe80::1%eth0", false},
        {L"localhost:80", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.host));
        EXPECT_EQ(IsHostNameOrAddress(c.host), c.isHost);
        // A text that is no host is never a name of this machine.
        if (!c.isHost)
            EXPECT_FALSE(IsLoopbackHostName(c.host));
    }
    // A label holds 63 characters at most, a name 253 (its dots counted).
    const std::wstring label63(63, L'a');
    const std::wstring name253 = label63 + L"." + label63 + L"." + label63 + L"." +
                                 std::wstring(61, L'b');
    ASSERT_EQ(name253.size(), 253u);
    const struct
    {
        std::wstring host;
        bool isHost;
    } lengths[] = {
        {label63 + L".example", true},
        {label63 + L"a.example", false},
        {name253, true},
        {name253 + L"b", false},
        {name253 + L".", true}, // the root's dot is no character of the name
    };
    for (const auto &c : lengths) {
        SCOPED_TRACE(c.host.size());
        EXPECT_EQ(IsHostNameOrAddress(c.host), c.isHost);
    }
}
