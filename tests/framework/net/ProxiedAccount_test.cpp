// The service account, the card and its code against a proxy that wants them: every proxy
// variable of the environment points at a logging proxy on loopback that answers every plain
// request with a Basic challenge and tunnels CONNECT to a TLS stand-in. Every kind of request a
// service makes with its record's account (the GET of a file, of a picture, the download, the
// form post, the order upload, the FTP put) is sent to another machine in clear, to another
// machine under TLS, to this machine under each spelling of its name, and on through redirects;
// the proxy's log never holds the account, the card or the code in any readable form, and the
// account reaches the server itself wherever the route is sealed.
//
// "Another machine" is 192.0.2.10 (a documentation address no network routes): only the proxy
// ever answers for it.

#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "platform/base/Text.h"
#include "platform/inet/Internet.h"
#include "platform/ui/Application.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/FtpStandIn.h"
#include "tests/support/LoggingProxy.h"
#include "tests/support/NetFixture.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// The bound of a test's file download.
constexpr std::size_t kTestBound = 64u * 1024 * 1024;

constexpr auto Sys = &SystemPath;

constexpr char kUser[] = "demo";
constexpr char kPassword[] = "Pr0xy s3cret&more";
constexpr char kCard[] = "378282246310005";
constexpr char kCode[] = "7193";
constexpr char kAway[] = "192.0.2.10";

// The Basic form of the account, as a server that asked for it receives it.
std::string BasicAuthorization()
{
    return "Basic " + ReadableForms(kUser, kPassword)[2];
}

ScriptedReply Reply(int status, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers = {})
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return reply;
}

ScriptedReply Challenge(const std::string &scheme = "Basic realm=\"services\"")
{
    return Reply(401, "who are you?", {{"WWW-Authenticate", scheme}});
}

// What a service's requests of every kind came to.
struct Outcome
{
    bool file = false;
    bool download = false;
    HRESULT post = E_FAIL;
    std::wstring postAnswer;
    HRESULT upload = E_FAIL;
};

class ProxiedAccountTest : public StandInTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StandInTest::SetUp());
        std::filesystem::create_directories(dir.path() / "client" / "Temp");
        SetSetting(Setting::ClientRoot, Sys(dir.path() / "client"));
        ASSERT_TRUE(proxy.Start());
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "ftp_proxy", "FTP_PROXY"})
            environment.Set(name, proxy.Url());
        environment.Unset("no_proxy");
        environment.Unset("NO_PROXY");
        WriteFile(dir.path() / "QOR-1.cab", "the order's cabinet");
    }
    void TearDown() override
    {
        StandInTest::TearDown();
        proxy.Stop();
        SetInternetCaFile("");
        SetSetting(Setting::ClientRoot, L"");
    }

    // A record at url (kind "HttpServerResource" or "FtpServerResource") with the account.
    QORMediaServer *RecordAt(const std::string &url, const wchar_t *kind = L"HttpServerResource")
    {
        return OnlyRecord(kind, url, FromUtf8(kUser), FromUtf8(kPassword));
    }

    // The service's routes: a file and a download that ask for the account first, a form and
    // the order upload.
    static void ScriptReplies(ServiceStandIn &server)
    {
        for (const char *path : {"/svc/file.bin", "/svc/download.bin"}) {
            server.QueueReply("GET", path, Challenge());
            server.SetReply("GET", path, Reply(200, "the file"));
        }
        server.SetReply("POST", "/svc/form", Reply(200, "<ok/>"));
        server.SetReply("POST", "/svc", Reply(200, "1001"));
    }

    // One request of each kind through a record of the service at base ("scheme://host:port").
    Outcome EveryRequest(const std::string &base)
    {
        Outcome out;
        QORMediaServer *server = RecordAt(base + "/svc");
        if (!server) {
            ADD_FAILURE() << "no record for " << base;
            return out;
        }
        QORMediaServer &record = *server;
        std::wstring local = Sys(dir.path() / "file.bin");
        out.file =
            HttpGetFile(record, Wide(base + "/svc/file.bin"), local, GetDownloadBounds().other);
        out.download = HttpDownloadFile(record, Wide(base + "/svc/download.bin"), nullptr, kTestBound,
                                        Sys(dir.path() / "download.bin")) > 0;
        const std::wstring body = L"username=demo&password=" +
                                  FromUtf8(ReadableForms(kUser, kPassword)[1]) + L"&ccNum=" +
                                  FromUtf8(kCard) + L"&ccCode=" + FromUtf8(kCode);
        out.post = record.PostRequest(Wide(base + "/svc/form"), body, &out.postAnswer);
        out.upload =
            HttpInfoUpload(record, Sys(dir.path() / "QOR-1.cab"), Wide(base + "/svc/QOR-1.cab"));
        return out;
    }

    // Every request went through (or none did); the upload's answer is looked at when asked.
    static void ExpectAll(const Outcome &out, bool went, bool uploadToo = true)
    {
        EXPECT_EQ(out.file, went);
        EXPECT_EQ(out.download, went);
        EXPECT_EQ(out.post, went ? S_OK : E_FAIL) << ToUtf8(out.postAnswer);
        if (uploadToo)
            EXPECT_EQ(out.upload, went ? S_OK : E_FAIL) << ToUtf8(LastHttpReply());
    }

    // Nothing the proxy received can be read back as the account, the card or the code.
    void ExpectNothingReadableAtTheProxy()
    {
        const std::string log = proxy.Log();
        EXPECT_EQ(FirstHeld(log, ReadableForms(kUser, kPassword)), "");
        EXPECT_EQ(FirstHeld(log, {kCard, kCode, "Authorization:"}), "");
    }

    LoggingProxy proxy;
    EnvironmentScope environment;
};

bool StartsWith(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

// To another machine in clear, every request goes through the proxy or not at all: the GETs go
// without the account (the proxy's challenge gets no answer), the form and the upload, which
// carry the account in their bodies, are not sent.
TEST_F(ProxiedAccountTest, InClearToAnotherMachineNothingSecretLeaves)
{
    const std::string base = "http://" + std::string(kAway) + ":8080";
    const Outcome out = EveryRequest(base);
    ExpectAll(out, false);
    EXPECT_NE(out.postAnswer.find(L"not sent"), std::wstring::npos) << ToUtf8(out.postAnswer);

    // The proxy saw each GET once (no second try with the account), and nothing else.
    const std::vector<std::string> lines = proxy.RequestLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "GET " + base + "/svc/file.bin HTTP/1.1");
    EXPECT_EQ(lines[1], "GET " + base + "/svc/download.bin HTTP/1.1");
    ExpectNothingReadableAtTheProxy();
}

// Under TLS the proxy only carries the tunnel: every request reaches the server with the
// account (in the Basic form the server asked for), the card and the code, and the proxy reads
// none of them. (The TLS stand-in cannot take a multipart body apart, so the upload's answer is
// not looked at; its bytes, the account among them, cross the tunnel all the same.)
TEST_F(ProxiedAccountTest, UnderTlsTheProxyCarriesOnlyTheTunnel)
{
    std::filesystem::path certificate, key;
    ASSERT_TRUE(
        MakeSelfSignedCertificate(dir.path(), certificate, key, "IP:" + std::string(kAway)));
    ServiceStandIn secure(certificate, key);
    ASSERT_TRUE(secure.Start());
    ScriptReplies(secure);
    SetInternetCaFile(certificate.string());
    proxy.TunnelTo(secure.Port());

    const std::string base = "https://" + std::string(kAway) + ":8443";
    ExpectAll(EveryRequest(base), true, false);

    const std::vector<RecordedRequest> requests = secure.Requests();
    ASSERT_GE(requests.size(), 5u);
    // The GETs go without the account until the server asks, then with it.
    for (size_t i : {0u, 2u}) {
        EXPECT_FALSE(requests[i].HasHeader("Authorization")) << requests[i].path;
        EXPECT_EQ(requests[i + 1].Header("Authorization"), BasicAuthorization())
            << requests[i + 1].path;
    }
    EXPECT_EQ(requests[4].Field("password"), kPassword);
    EXPECT_EQ(requests[4].Field("ccNum"), kCard);

    for (const std::string &line : proxy.RequestLines())
        EXPECT_EQ(line, "CONNECT " + std::string(kAway) + ":8443 HTTP/1.1");
    EXPECT_GE(proxy.RequestLines().size(), 1u);
    ExpectNothingReadableAtTheProxy();
    // The records' kept connections end before the server they lead to.
    ShutdownMediaServers();
}

// Every spelling of this machine is reached directly: the proxy sees no connection, and the
// account goes in clear to the server on this machine, which is where it is meant to go.
TEST_F(ProxiedAccountTest, EverySpellingOfThisMachineGoesStraightToIt)
{
    const std::string port = std::to_string(standIn.Port());
    for (const std::string host :
         {"127.0.0.1", "127.1", "2130706433", "0x7f.1", "127.0.0.1.", "[::ffff:127.0.0.1]",
          "localhost", "localhost.", "LOCALHOST", "sub.localhost"}) {
        SCOPED_TRACE(host);
        standIn.ClearRequests();
        ScriptReplies(standIn);
        ExpectAll(EveryRequest("http://" + host + ":" + port), true);
        const std::vector<RecordedRequest> requests = standIn.Requests();
        ASSERT_EQ(requests.size(), 6u);
        EXPECT_EQ(requests[1].Header("Authorization"), BasicAuthorization());
        EXPECT_EQ(requests[4].Field("password"), kPassword);
    }
    // IPv6 loopback: the stand-in listens on 127.0.0.1 alone, so these fail to connect, but
    // they are tried directly and not refused as clear text.
    for (const std::string host : {"[::1]", "[0:0:0:0:0:0:0:1]"}) {
        SCOPED_TRACE(host);
        const std::string base = "http://" + host + ":" + port;
        QORMediaServer *record = RecordAt(base + "/svc");
        ASSERT_NE(record, nullptr);
        std::wstring answer;
        EXPECT_EQ(record->PostRequest(Wide(base + "/svc/form"), L"password=x", &answer), E_FAIL);
        EXPECT_EQ(record->lastError.load(), inet::ERROR_INTERNET_CANNOT_CONNECT);
    }
    EXPECT_EQ(proxy.Connections(), 0);
}

// The account goes only to the record's own server and only in a scheme it asked for: a server
// that never asks never gets it, one that asks for Digest gets Digest.
TEST_F(ProxiedAccountTest, TheAccountGoesOnlyInTheSchemeTheServerAsksFor)
{
    const std::string base = standIn.BaseUrl();
    QORMediaServer *record = RecordAt(base + "/svc");
    ASSERT_NE(record, nullptr);
    standIn.SetReply("GET", "/svc/open.bin", Reply(200, "open"));
    standIn.SetReply("POST", "/svc/form", Reply(200, "<ok/>"));
    std::wstring local = Sys(dir.path() / "open.bin");
    EXPECT_TRUE(
        HttpGetFile(*record, Wide(base + "/svc/open.bin"), local, GetDownloadBounds().other));
    std::wstring answer;
    EXPECT_EQ(record->PostRequest(Wide(base + "/svc/form"), L"a=1", &answer), S_OK);
    for (const RecordedRequest &request : standIn.Requests())
        EXPECT_FALSE(request.HasHeader("Authorization")) << request.path;

    standIn.ClearRequests();
    standIn.QueueReply("GET", "/svc/digest.bin",
                       Challenge("Digest realm=\"services\", nonce=\"0123456789abcdef\", "
                                 "qop=\"auth\", algorithm=MD5"));
    standIn.SetReply("GET", "/svc/digest.bin", Reply(200, "digest"));
    local = Sys(dir.path() / "digest.bin");
    EXPECT_TRUE(
        HttpGetFile(*record, Wide(base + "/svc/digest.bin"), local, GetDownloadBounds().other));
    const std::vector<RecordedRequest> requests = standIn.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(StartsWith(requests[1].Header("Authorization"), "Digest username=\"demo\""))
        << requests[1].Header("Authorization");
    EXPECT_EQ(requests[1].Header("Authorization").find(kPassword), std::string::npos);
}

// A redirect never takes the account along: not to another port, not to the same server under
// another name, not through the proxy to another machine; only back to the record's own server.
// And from https it never goes on to http.
TEST_F(ProxiedAccountTest, TheAccountNeverFollowsARedirect)
{
    ServiceStandIn other;
    ASSERT_TRUE(other.Start());
    const std::string base = standIn.BaseUrl();
    QORMediaServer *record = RecordAt(base + "/svc");
    ASSERT_NE(record, nullptr);
    const std::string port = std::to_string(standIn.Port());
    struct Case
    {
        std::string location;
        ServiceStandIn *server; // where the redirect lands (null: the proxy)
        std::string path;
        bool fetched;
    } cases[] = {
        {other.BaseUrl() + "/b", &other, "/b", false},
        {"http://localhost:" + port + "/b", &standIn, "/b", false},
        {"http://" + std::string(kAway) + ":8080/b", nullptr, "", false},
        {base + "/c", &standIn, "/c", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        standIn.ClearRequests();
        other.ClearRequests();
        proxy.Clear();
        standIn.SetReply("GET", "/svc/moved.bin", Reply(302, "", {{"Location", c.location}}));
        if (c.server) {
            c.server->QueueReply("GET", c.path, Challenge());
            c.server->SetReply("GET", c.path, Reply(200, "landed"));
        }
        std::wstring local = Sys(dir.path() / "moved.bin");
        EXPECT_EQ(
            HttpGetFile(*record, Wide(base + "/svc/moved.bin"), local, GetDownloadBounds().other),
            c.fetched);
        if (c.server) {
            std::vector<RecordedRequest> landed;
            for (const RecordedRequest &request : c.server->Requests())
                if (request.path == c.path)
                    landed.push_back(request);
            ASSERT_EQ(landed.size(), c.fetched ? 2u : 1u);
            EXPECT_FALSE(landed[0].HasHeader("Authorization"));
            if (c.fetched)
                EXPECT_EQ(landed[1].Header("Authorization"), BasicAuthorization());
        } else {
            EXPECT_EQ(proxy.RequestLines(),
                      std::vector<std::string>{"GET " + c.location + " HTTP/1.1"});
        }
        ExpectNothingReadableAtTheProxy();
    }

    std::filesystem::path certificate, key;
    ASSERT_TRUE(MakeSelfSignedCertificate(dir.path(), certificate, key));
    ServiceStandIn secure(certificate, key);
    ASSERT_TRUE(secure.Start());
    SetInternetCaFile(certificate.string());
    secure.SetReply("GET", "/svc/moved.bin", Reply(302, "", {{"Location", base + "/c"}}));
    QORMediaServer *secureRecord = RecordAt(secure.BaseUrl() + "/svc");
    ASSERT_NE(secureRecord, nullptr);
    standIn.ClearRequests();
    EXPECT_EQ(HttpDownloadFile(*secureRecord, Wide(secure.BaseUrl() + "/svc/moved.bin"), nullptr, kTestBound,
                               Sys(dir.path() / "moved.bin")),
              0u);
    EXPECT_EQ(secureRecord->lastError.load(), inet::ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
    EXPECT_EQ(standIn.RequestCount(), 0u);
    ShutdownMediaServers();
}

// A credential a caller writes into a request's own header lines goes nowhere, in any case of
// the header's name: not through the proxy to another machine, not to this machine's server.
// The only credential that travels is the connection's account, where the server asked for it.
TEST_F(ProxiedAccountTest, ACallersOwnCredentialHeadersNeverGoOut)
{
    const std::string forged = ReadableForms("caller", "h3ader s3cret")[2];
    const std::vector<std::string> lines = {"Authorization: Basic " + forged,
                                            "AUTHORIZATION: Basic " + forged,
                                            "proxy-authorization: Basic " + forged};
    InternetSession session(L"Agent");
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        HttpConnection::Request request;
        request.headers = {line};

        // Through the proxy, in clear, to another machine (without an account).
        proxy.Clear();
        auto away = session.GetHttpConnection(Wide(kAway), 8080, false, L"", L"");
        ASSERT_TRUE(away);
        request.object = L"/svc/file.bin";
        away->Send(request, {});
        EXPECT_EQ(proxy.RequestLines().size(), 1u);
        EXPECT_EQ(FirstHeld(proxy.Log(), {forged}), "");
        ExpectNothingReadableAtTheProxy();

        // Straight to this machine, with the account: the server that asks gets the account's
        // own Basic form, and nothing of the caller's.
        standIn.ClearRequests();
        standIn.QueueReply("GET", "/svc/own.bin", Challenge());
        standIn.SetReply("GET", "/svc/own.bin", Reply(200, "own"));
        auto local = session.GetHttpConnection(L"127.0.0.1", standIn.Port(), false, FromUtf8(kUser),
                                               FromUtf8(kPassword));
        ASSERT_TRUE(local);
        request.object = L"/svc/own.bin";
        HttpResponseHead head;
        EXPECT_TRUE(local->Send(request, {}, &head).ok());
        EXPECT_EQ(head.status, 200);
        const std::vector<RecordedRequest> requests = standIn.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_FALSE(requests[0].HasHeader("Authorization"));
        EXPECT_EQ(requests[1].HeaderCount("Authorization"), 1u);
        EXPECT_EQ(requests[1].Header("Authorization"), BasicAuthorization());
        for (const RecordedRequest &sent : requests)
            EXPECT_FALSE(sent.HasHeader("Proxy-Authorization"));
    }
}

// FTP: a login through a proxy is not sent (the proxy gets no connection); to this machine it
// goes directly and the file lands.
TEST_F(ProxiedAccountTest, AnFtpLoginNeverGoesThroughTheProxy)
{
    QORMediaServer *away =
        RecordAt("ftp://" + std::string(kAway) + ":2121/in", L"FtpServerResource");
    ASSERT_NE(away, nullptr);
    EXPECT_EQ(away->UploadFile(Sys(dir.path() / "QOR-1.cab"), L"url_test\\QOR-1.cab"), E_FAIL);
    EXPECT_EQ(proxy.Connections(), 0);

    const auto root = dir.path() / "ftp";
    std::filesystem::create_directories(root / "in");
    FtpStandIn ftp(root, kUser, kPassword);
    ASSERT_TRUE(ftp.WaitReady());
    for (const std::string host : {"127.0.0.1", "localhost."}) {
        SCOPED_TRACE(host);
        std::filesystem::remove(root / "in" / "QOR-1.cab");
        QORMediaServer *local = RecordAt("ftp://" + host + ":" + std::to_string(ftp.Port()) + "/in",
                                         L"FtpServerResource");
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->UploadFile(Sys(dir.path() / "QOR-1.cab"), L"url_test\\QOR-1.cab"), S_OK);
        EXPECT_EQ(ReadFile(root / "in" / "QOR-1.cab"), "the order's cabinet");
    }
    EXPECT_EQ(proxy.Connections(), 0);
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
