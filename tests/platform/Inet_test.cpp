// The internet layer against loopback servers started by the tests: the HTTP stand-in (plain and
// with a self-signed certificate) and an FTP server (pyftpdlib).

#include "platform/crypto/Md5.h"
#include "platform/inet/Internet.h"
#include "tests/support/FtpStandIn.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/StringSource.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Requests to 127.0.0.1 must not go through a proxy the environment may name.
struct NoProxyForLoopback
{
    // Passing 1 as setenv's last argument overwrites any no_proxy value the environment already
    // has, so loopback requests skip a proxy even when the runner set a list of its own.
    NoProxyForLoopback() { setenv("no_proxy", "127.0.0.1,localhost", 1); }
};
// A namespace-scope object, so its constructor runs during static initialization, before any test
// makes a session.
const NoProxyForLoopback g_noProxy;

// The whole outcome of one Send: the result, the response head it filled in, and the body the
// receiver gathered.
struct Fetched
{
    InternetResult result;
    HttpResponseHead head;
    std::string body;
};

// The request is taken by value, so only this copy gets the object. onData appends every chunk and
// returns true so the transfer goes on. The head is filled through the pointer that is passed to
// Send.
Fetched Fetch(HttpConnection &connection, const std::wstring &object,
              HttpConnection::Request request = {})
{
    Fetched out;
    request.object = object;
    HttpConnection::Receiver receiver;
    receiver.onData = [&](const char *data, size_t size) {
        out.body.append(data, size);
        return true;
    };
    out.result = connection.Send(request, receiver, &out.head);
    return out;
}

} // namespace

// The table expects several things. The scheme is lower-cased but the host keeps its case.
// Backslashes in the object become slashes, and an empty object becomes "/". The user info is
// dropped, and IPv6 brackets are removed from the host. A missing port takes the scheme's default,
// 80 or 21, and port 99999 makes the parse fail.
TEST(InternetUrl, PartsOfAddresses)
{
    struct Case
    {
        const wchar_t *url;
        bool ok;
        const wchar_t *scheme, *host, *object;
        int port;
    } cases[] = {
        {L"http://example.com/a/b.php?x=1", true, L"http", L"example.com", L"/a/b.php?x=1", 80},
        {L"HTTPS://Example.com:8443", true, L"https", L"Example.com", L"/", 8443},
        {L"http://127.0.0.1:81\\upload\\order.cab", true, L"http", L"127.0.0.1",
         L"/upload/order.cab", 81},
        {L"ftp://user:pw@files.example.com/in", true, L"ftp", L"files.example.com", L"/in", 21},
        {L"http://[::1]:8080/x", true, L"http", L"::1", L"/x", 8080},
        {L"url_sales_server", false, L"", L"", L"", 0},
        {L"http://", false, L"", L"", L"", 0},
        {L"http://host:99999/", false, L"", L"", L"", 0},
    };
    for (const Case &c : cases) {
        // SCOPED_TRACE takes narrow text, so each wchar_t of the address is copied into a char.
        // Every address in the table is ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.url, c.url + wcslen(c.url)));
        InternetUrl url;
        ASSERT_EQ(ParseInternetUrl(c.url, url), c.ok);
        // A row that is meant to fail checks only the return value, because its expected parts are
        // empty.
        if (!c.ok)
            continue;
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.object, c.object);
        EXPECT_EQ(url.port, c.port);
    }
}

// The digests of "" and "abc" are the standard MD5 test values. The file digest of 100 000 bytes
// must match the text digest of the same bytes. A file that does not exist gives false.
TEST(Md5, KnownDigests)
{
    EXPECT_EQ(Md5::OfText(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5::OfText("abc"), "900150983cd24fb0d6963f7d28e17f72");
    TempDir dir;
    WriteFile(dir.file("m.bin"), std::string(100'000, 'a'));
    std::string digest;
    ASSERT_TRUE(Md5::OfFile(dir.file("m.bin"), digest));
    EXPECT_EQ(digest, Md5::OfText(std::string(100'000, 'a')));
    EXPECT_FALSE(Md5::OfFile(dir.file("missing.bin"), digest));
}

TEST(HttpConnection, StatusBodyAndErrors)
{
    ServiceStandIn standIn;
    ASSERT_TRUE(standIn.Start());
    ScriptedReply ok;
    ok.body = "hello";
    ok.headers = {{"X-Thing", "1"}};
    standIn.SetReply("GET", "/ok", ok);
    ScriptedReply broken;
    broken.status = 500;
    broken.body = "it broke";
    standIn.SetReply("GET", "/broken", broken);

    InternetSession session(L"ZenoloTest");
    // Passing false here means plain HTTP; CertificatesAreVerified passes true to the same call
    // for TLS.
    auto connection = session.GetHttpConnection(L"127.0.0.1", standIn.Port(), false, L"", L"");
    ASSERT_TRUE(connection);

    Fetched a = Fetch(*connection, L"/ok");
    EXPECT_TRUE(a.result.ok());
    EXPECT_EQ(a.result.status, 200);
    EXPECT_EQ(a.body, "hello");
    EXPECT_EQ(a.head.contentLength, 5);
    // The header was scripted as "X-Thing" and is looked up as "x-thing", so header names are
    // matched without regard to case.
    EXPECT_EQ(a.head.Header("x-thing"), "1");
    // With no User-Agent header on the request, the agent name given to the session is sent.
    EXPECT_EQ(standIn.LastRequest().Header("User-Agent"), "ZenoloTest");

    // A server error is an answer, not an internet error.
    Fetched b = Fetch(*connection, L"/broken");
    EXPECT_TRUE(b.result.ok());
    EXPECT_EQ(b.result.status, 500);
    EXPECT_EQ(b.body, "it broke");

    // Characters that may not stand on a request line are escaped.
    Fetch(*connection, L"/with space/\u00e9");
    EXPECT_EQ(standIn.LastRequest().path, "/with space/\xc3\xa9");

    // ClosedPort gives a port that nothing listens on. The result carries CANNOT_CONNECT, some
    // error text and status 0, because no answer came.
    auto refused =
        session.GetHttpConnection(L"127.0.0.1", ServiceStandIn::ClosedPort(), false, L"", L"");
    Fetched c = Fetch(*refused, L"/ok");
    EXPECT_EQ(c.result.error, inet::ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_FALSE(c.result.errorText.empty());
    EXPECT_EQ(c.result.status, 0);
}

TEST(HttpConnection, PostHeadersAreAddedOnceAndStatusCallbackCountsBytes)
{
    ServiceStandIn standIn;
    ASSERT_TRUE(standIn.Start());
    standIn.SetReply("POST", "/post", ScriptedReply{});
    InternetSession session(L"Agent");
    std::uint64_t sent = 0;
    // info is added up on each REQUEST_SENT report. The check below expects the total to be
    // exactly the 300 000 body bytes.
    session.SetStatusCallback([&](std::uint32_t status, std::uint64_t info) {
        if (status == inet::INTERNET_STATUS_REQUEST_SENT)
            sent += info;
    });
    auto connection = session.GetHttpConnection(L"127.0.0.1", standIn.Port(), false, L"", L"");

    StringSource source(std::string(300'000, 'z'));
    HttpConnection::Request request;
    request.method = "POST";
    request.bodySource = &source;
    // The server must get one Content-Type, the first one, text/x-one. The custom User-Agent
    // replaces the session's agent name, and no Expect header is added. The empty entry at the end
    // of the list does not stop the request.
    request.headers = {"Content-Type: text/x-one", "content-type: text/x-two",
                       "User-Agent: Custom 1.0", "Content-Length: 300000", ""};
    Fetched f = Fetch(*connection, L"/post", request);
    ASSERT_TRUE(f.result.ok()) << f.result.errorText;
    const RecordedRequest got = standIn.LastRequest();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(got.Header("Content-Type"), "text/x-one");
    EXPECT_EQ(got.Header("User-Agent"), "Custom 1.0");
    EXPECT_EQ(got.Header("Content-Length"), "300000");
    EXPECT_FALSE(got.HasHeader("Expect"));
    EXPECT_EQ(got.body, std::string(300'000, 'z'));
    EXPECT_EQ(sent, 300'000u);
}

// With no CA file, the self-signed server fails with INVALID_CA and no body reaches the receiver.
// When the certificate itself is named as the CA, the same request succeeds.
TEST(HttpConnection, CertificatesAreVerified)
{
    TempDir dir;
    std::filesystem::path certificate, key;
    ASSERT_TRUE(MakeSelfSignedCertificate(dir.path(), certificate, key));
    ServiceStandIn standIn(certificate, key);
    ASSERT_TRUE(standIn.Start());
    ScriptedReply ok;
    ok.body = "secret";
    standIn.SetReply("GET", "/s", ok);

    InternetSession session(L"Agent");
    SetInternetCaFile("");
    {
        auto connection = session.GetHttpConnection(L"127.0.0.1", standIn.Port(), true, L"", L"");
        Fetched f = Fetch(*connection, L"/s");
        EXPECT_EQ(f.result.error, inet::ERROR_INTERNET_INVALID_CA) << f.result.errorText;
        EXPECT_TRUE(f.body.empty());
    }
    SetInternetCaFile(certificate.string());
    {
        auto connection = session.GetHttpConnection(L"127.0.0.1", standIn.Port(), true, L"", L"");
        Fetched f = Fetch(*connection, L"/s");
        EXPECT_TRUE(f.result.ok()) << f.result.errorText;
        EXPECT_EQ(f.body, "secret");
    }
    // Clears the CA file again so that later tests run without this certificate.
    SetInternetCaFile("");
}

namespace {

// A service that listens and never answers: connections to it complete, and Received counts
// what a client wrote into them.
class SilentListener
{
public:
    // ListenOnLoopback returns the listening socket and writes the port it chose into m_port. A
    // negative socket means the listener could not start.
    bool Start()
    {
        m_socket = test::ListenOnLoopback(m_port);
        if (m_socket < 0)
            return false;
        return true;
    }
    // Closes every peer that Received accepted, then the listening socket.
    ~SilentListener()
    {
        for (int peer : m_peers)
            ::close(peer);
        if (m_socket >= 0)
            ::close(m_socket);
    }
    int Port() const { return m_port; }
    // The connections made so far (taken, and kept open) and the bytes that came over them.
    std::pair<int, std::size_t> Received()
    {
        for (;;) {
            pollfd fd{m_socket, POLLIN, 0};
            if (::poll(&fd, 1, 0) <= 0)
                break;
            const int peer = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                break;
            m_peers.push_back(peer);
        }
        char buffer[4096];
        for (int peer : m_peers)
            for (;;) {
                pollfd in{peer, POLLIN, 0};
                if (::poll(&in, 1, 0) <= 0)
                    break;
                const ssize_t n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                m_bytes += std::size_t(n);
            }
        return {int(m_peers.size()), m_bytes};
    }

private:
    int m_socket = -1;
    int m_port = 0;
    std::vector<int> m_peers;
    std::size_t m_bytes = 0;
};

} // namespace

// A stop that comes once the connection stands, just before the request is written, holds all
// of it back: the service gets a connection and not one byte, the caller is told cancelled and
// that nothing went. Without a stop the same request goes out.
TEST(HttpConnection, AStopAsTheConnectionStandsSendsNothing)
{
    enum class Stop
    {
        None,
        RequestsCancel, // the request's own cancel flag
        ThreadsScope,   // the stop scope of the sending thread
    };
    struct Case
    {
        const char *name;
        const char *method;
        Stop stop;
    } cases[] = {
        {"GET, its cancel", "GET", Stop::RequestsCancel},
        {"POST, its cancel", "POST", Stop::RequestsCancel},
        {"GET, its thread's stop", "GET", Stop::ThreadsScope},
        {"POST, its thread's stop", "POST", Stop::ThreadsScope},
        {"GET, no stop", "GET", Stop::None},
        {"POST, no stop", "POST", Stop::None},
    };
    // Each row gets a fresh listener and session, so the connection and byte counts start at zero.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SilentListener service;
        ASSERT_TRUE(service.Start());
        InternetSession session(L"Agent");
        // Only the row without a stop waits this long on the silent service.
        session.SetTimeouts(1000, 1000);
        std::atomic<bool> cancel{false}, threadStop{false};
        int connectedReports = 0;
        // The callback sets the row's flag at CONNECTED_TO_SERVER. That is after the connect but
        // before any request byte is written, so a stop set here must keep every byte back.
        session.SetStatusCallback([&](std::uint32_t status, std::uint64_t) {
            if (status != inet::INTERNET_STATUS_CONNECTED_TO_SERVER)
                return;
            ++connectedReports;
            // The service has the connection by now; the stop comes before the request goes.
            EXPECT_EQ(service.Received().first, 1);
            if (c.stop == Stop::RequestsCancel)
                cancel = true;
            if (c.stop == Stop::ThreadsScope)
                threadStop = true;
        });
        auto connection = session.GetHttpConnection(L"127.0.0.1", service.Port(), false, L"", L"");
        ASSERT_TRUE(connection);
        const std::string body = "a=1&b=2";
        HttpConnection::Request request;
        request.method = c.method;
        if (request.method == "POST")
            request.body = &body;
        request.cancel = &cancel;
        // The scope makes threadStop this thread's stop flag while it lives. RequestWentOut then
        // tells whether the request was written.
        InternetStopScope scope(&threadStop);
        const Fetched f = Fetch(*connection, L"/svc", request);
        EXPECT_EQ(connectedReports, 1);
        // This is called again after Send, so it also counts anything written after the connected
        // report.
        const std::size_t bytes = service.Received().second;
        // Without a stop the request is written. The silent service never answers, so the only way
        // out is the timeout set above.
        if (c.stop == Stop::None) {
            EXPECT_EQ(f.result.error, inet::ERROR_INTERNET_TIMEOUT) << f.result.errorText;
            EXPECT_GT(bytes, 0u);
            EXPECT_TRUE(scope.RequestWentOut());
        } else {
            EXPECT_EQ(f.result.error, inet::ERROR_INTERNET_OPERATION_CANCELLED)
                << f.result.errorText;
            EXPECT_EQ(bytes, 0u) << "the service received the request";
            EXPECT_FALSE(scope.RequestWentOut());
        }
    }
}

// ---- FTP ---------------------------------------------------------------------------------

TEST(FtpConnection, PutLandsInItsFolder)
{
    // The folder is made before the put, because the put does not create folders, as the last
    // check shows.
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "incoming");
    // FtpStandIn serves the temporary directory. WaitReady must succeed before Port is used.
    FtpStandIn server(dir.path());
    ASSERT_TRUE(server.WaitReady());

    InternetSession session(L"Agent");
    auto connection = session.GetFtpConnection(L"127.0.0.1", server.Port(), L"", L"", false);
    ASSERT_TRUE(connection);
    std::string payload;
    // The payload cycles through all 256 byte values, so any change of bytes in transit would show
    // in the comparison with the file that lands.
    for (int i = 0; i < 250'000; ++i)
        payload += char(i % 256);
    StringSource source(payload);
    // The remote name contains a space, and the file must land under exactly that name.
    const InternetResult result = connection->PutFile(L"incoming", L"order 1.cab", source);
    ASSERT_TRUE(result.ok()) << result.errorText;
    EXPECT_EQ(ReadFile(dir.path() / "incoming" / "order 1.cab"), payload);

    // A folder that does not exist is not made: the put fails.
    StringSource again("x");
    EXPECT_FALSE(connection->PutFile(L"missing", L"a.cab", again).ok());
    // Checks that the failed put left no folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}
