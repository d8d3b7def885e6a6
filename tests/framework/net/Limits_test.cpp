// The limits of the network transfers against loopback servers that misbehave: the connect limit
// and the transfer limit each end only what they are for, a slow but steady link is no silent
// one, a service answer has a size past which it is not read, loopback requests never go
// through a proxy and a form (which carries the account) never goes through one in clear; and the
// net's own rules: a downloaded file's name takes no query string, a POST is never sent on to
// where a redirect points.
//
// The limits are scaled down through their settings so each case takes seconds; no case asserts
// on elapsed time: each tells the limits apart by what ended the transfer.

#include "framework/app/QORApp.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "platform/base/Text.h"
#include "platform/inet/Internet.h"
#include "platform/ui/Application.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/NetFixture.h"
#include "tests/support/RawServer.h"
#include "tests/support/ResidentGrowth.h"
#include "tests/support/TestPaths.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// The bound of a test's file download.
constexpr std::size_t kTestBound = 64u * 1024 * 1024;

constexpr auto Sys = &SystemPath;

class LimitsTest : public StandInTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StandInTest::SetUp());
        std::filesystem::create_directories(dir.path() / "client" / "Temp");
        SetSetting(Setting::ClientRoot, Sys(dir.path() / "client"));
    }
    void TearDown() override
    {
        SetTransferTimeouts(0, 0);
        SetServiceAnswerLimit(0);
        StandInTest::TearDown();
        SetSetting(Setting::ClientRoot, L"");
    }
    // The only record: an HTTP server at url with an account.
    QORMediaServer *RecordAt(const std::string &url)
    {
        return OnlyRecord(L"HttpServerResource", url, L"anna", L"s3cret");
    }
    std::filesystem::path WorkFolder() const { return dir.path() / "client" / "Temp"; }
};

ScriptedReply Reply(int status, std::string body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// An HTTP head announcing length bytes of body.
std::string Head(size_t length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

} // namespace

// A server that takes the connection and then says nothing: the transfer limit ends the request,
// not the connect limit (much longer here) nor the server (which gives up long after the limit).
TEST_F(LimitsTest, AServerThatAcceptsButNeverAnswersEndsAtTheTransferLimit)
{
    // The handler holds the connection open, silent, until the test ends (or for as long as any
    // wait of the tests): however slow the machine, the transfer limit comes first.
    RawServer holder([&holder](int, const std::string &) {
        holder.WaitFor([] { return false; }, test::kGiveUp);
    });
    ASSERT_TRUE(holder.Start());
    QORMediaServer *record = RecordAt(holder.Url("/x"));
    ASSERT_NE(record, nullptr);
    SetTransferTimeouts(60'000, 1'000);

    EXPECT_EQ(HttpDownloadFile(*record, Wide(holder.Url("/x/a.bin")), nullptr, kTestBound,
                               Sys(dir.path() / "a.bin")),
              0u);
    EXPECT_EQ(record->lastError.load(), inet::ERROR_INTERNET_TIMEOUT) << ToUtf8(LastHttpReply());
    // What ended it: the span without progress, at the transfer limit's length.
    EXPECT_NE(LastHttpReply().find(L"no progress for 1000 ms"), std::wstring::npos)
        << ToUtf8(LastHttpReply());
    EXPECT_GE(holder.Connections(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.bin"));
}

// An address whose connection never completes: the connect limit ends the request, not the
// transfer limit (minutes here).
TEST_F(LimitsTest, AnAddressThatNeverConnectsEndsAtTheConnectLimit)
{
    RawServer full;
    ASSERT_TRUE(full.Full());
    QORMediaServer *record = RecordAt(full.Url("/x"));
    ASSERT_NE(record, nullptr);
    SetTransferTimeouts(1'000, 360'000);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpDownloadFile(*record, Wide(full.Url("/x/a.bin")), nullptr, kTestBound,
                               Sys(dir.path() / "a.bin")),
              0u);
    // A hundred times the limit, yet short of the system's own give-up on an unanswered connect
    // (about two minutes of retries), which would end a request that waited for the transfer limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(100));
    EXPECT_EQ(record->lastError.load(), inet::ERROR_INTERNET_TIMEOUT) << ToUtf8(LastHttpReply());
    const std::wstring why = LastHttpReply();
    EXPECT_EQ(why.find(L"no progress"), std::wstring::npos) << ToUtf8(why);
    EXPECT_NE(ToLower(why).find(L"connect"), std::wstring::npos) << ToUtf8(why);
}

// 300 bytes a second, three times the floor, for almost three transfer limits: slow, but no
// silence, so it finishes whole.
TEST_F(LimitsTest, ASlowButSteadyLinkFinishes)
{
    constexpr size_t kBytesPerSecond = 300;
    constexpr size_t kTotal = kBytesPerSecond * 7;
    std::string body(kTotal, '\0');
    for (size_t i = 0; i < kTotal; ++i)
        body[i] = GeneratedByte(i);
    RawServer slow([&](int socket, const std::string &) {
        if (!RawServer::SendAll(socket, Head(kTotal)))
            return;
        // On a schedule: a late step catches up, so the rate holds on a busy machine too.
        const auto start = std::chrono::steady_clock::now();
        size_t sent = 0;
        while (sent < kTotal && !slow.Stopping()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const size_t due = std::min(kTotal, size_t(seconds * kBytesPerSecond));
            if (due > sent && !RawServer::SendAll(socket, std::string_view(body).substr(sent, due - sent)))
                return;
            sent = std::max(sent, due);
        }
    });
    ASSERT_TRUE(slow.Start());
    QORMediaServer *record = RecordAt(slow.Url("/x"));
    ASSERT_NE(record, nullptr);
    SetTransferTimeouts(20'000, 2'500);

    const std::filesystem::path target = dir.path() / "slow.bin";
    EXPECT_EQ(HttpDownloadFile(*record, Wide(slow.Url("/x/slow.bin")), nullptr, kTestBound, Sys(target)),
              kTotal)
        << ToUtf8(LastHttpReply());
    EXPECT_EQ(record->lastError.load(), 0u);
    EXPECT_EQ(ReadFile(target), body);
}

// The name a file fetched without a local name is saved under is the address's last component
// without its query; a name a server offers with a query in it is refused.
TEST_F(LimitsTest, DownloadedFileNamesTakeNoQueryString)
{
    standIn.SetReply("GET", "/files/song.mp3", Reply(200, "ID3 song"));
    QORMediaServer *record = RecordAt(standIn.BaseUrl() + "/files");
    ASSERT_NE(record, nullptr);
    std::wstring local;
    ASSERT_TRUE(HttpGetFile(*record, Wide(standIn.BaseUrl() + "/files/song.mp3?session=42&f=a.mp3"),
                            local, GetDownloadBounds().sound));
    EXPECT_TRUE(local.ends_with(L"\\Temp\\song.mp3")) << ToUtf8(local);
    EXPECT_EQ(ReadFile(WorkFolder() / "song.mp3"), "ID3 song");

    ScriptedReply offered = Reply(200, "cabinet");
    offered.headers = {{"Content-Disposition", "attachment; filename=\"style.cab?v=2\""}};
    standIn.SetReply("GET", "/files/style", offered);
    EXPECT_EQ(HttpDownloadFile(*record, Wide(standIn.BaseUrl() + "/files/style?v=2"), nullptr, kTestBound,
                               L""),
              0u);
    for (const auto &entry : std::filesystem::directory_iterator(WorkFolder()))
        EXPECT_EQ(entry.path().filename().string().find('?'), std::string::npos)
            << entry.path();
}

// A form post carries the account: a redirect never takes it (nor the body) anywhere else, and
// the post fails; a GET follows its redirect.
TEST_F(LimitsTest, APostIsNotSentOnAfterARedirect)
{
    QORMediaServer *record = RecordAt(standIn.BaseUrl() + "/sales/calc.php");
    ASSERT_NE(record, nullptr);
    standIn.SetReply("POST", "/elsewhere", Reply(200, "<ok/>"));
    standIn.SetReply("GET", "/elsewhere", Reply(200, "<ok/>"));
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        standIn.ClearRequests();
        ScriptedReply moved = Reply(status, "");
        moved.headers = {{"Location", standIn.BaseUrl() + "/elsewhere"}};
        standIn.SetReply("POST", "/sales/calc.php", moved);
        std::wstring answer;
        EXPECT_EQ(record->PostRequest(Wide(standIn.BaseUrl() + "/sales/calc.php"),
                                      L"username=anna&password=s3cret", &answer),
                  E_FAIL);
        const auto requests = standIn.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/sales/calc.php");
        EXPECT_EQ(requests[0].method, "POST");
    }

    standIn.ClearRequests();
    ScriptedReply moved = Reply(302, "");
    moved.headers = {{"Location", standIn.BaseUrl() + "/files/real.bin"}};
    standIn.SetReply("GET", "/files/old.bin", moved);
    standIn.SetReply("GET", "/files/real.bin", Reply(200, "real"));
    const std::filesystem::path target = dir.path() / "got.bin";
    EXPECT_EQ(HttpDownloadFile(*record, Wide(standIn.BaseUrl() + "/files/old.bin"), nullptr, kTestBound,
                               Sys(target)),
              4u);
    EXPECT_EQ(ReadFile(target), "real");
}

// A hundred megabytes of answer, announced or not: refused once past the limit, with a text that
// says so, and never held in memory.
TEST_F(LimitsTest, AnAnswerPastTheLimitIsRefusedWithoutItsMemory)
{
    constexpr std::uint64_t kHuge = 100ull * 1024 * 1024;
    ScriptedReply announced = Reply(200, "");
    announced.generatedSize = kHuge;
    standIn.SetReply("POST", "/sales/calc.php", announced);
    RawServer chunked([&chunked](int socket, const std::string &) {
        if (!RawServer::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                        "Transfer-Encoding: chunked\r\n\r\n"))
            return;
        const std::string piece(64 * 1024, 'a');
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        for (std::uint64_t sent = 0; sent < kHuge && !chunked.Stopping(); sent += piece.size())
            if (!RawServer::SendAll(socket, size) || !RawServer::SendAll(socket, piece) ||
                !RawServer::SendAll(socket, "\r\n"))
                return;
        RawServer::SendAll(socket, "0\r\n\r\n");
    });
    ASSERT_TRUE(chunked.Start());

    for (const std::string &url : {standIn.BaseUrl() + "/sales/calc.php", chunked.Url("/calc")}) {
        SCOPED_TRACE(url);
        QORMediaServer *record = RecordAt(url);
        ASSERT_NE(record, nullptr);
        ResidentGrowth growth;
        ASSERT_TRUE(growth.reset()) << "the peak of resident memory could not be reset";
        std::wstring answer;
        EXPECT_EQ(record->PostRequest(Wide(url), L"username=anna&password=s3cret", &answer),
                  E_FAIL);
        EXPECT_LT(growth.Megabytes(), 100 * kResidentStretch);
        // Not a lost connection: the text tells what the server did.
        EXPECT_EQ(record->lastError.load(), 0u);
        EXPECT_TRUE(answer.starts_with(L"The server's answer was too large.")) << ToUtf8(answer);
    }

    // Below the limit an answer is read whole; the limit is a setting.
    SetServiceAnswerLimit(64 * 1024);
    EXPECT_EQ(GetServiceAnswerLimit(), 64u * 1024);
    std::string fits(60 * 1024, 'x');
    standIn.SetReply("POST", "/sales/calc.php", Reply(200, fits));
    QORMediaServer *record = RecordAt(standIn.BaseUrl() + "/sales/calc.php");
    std::wstring answer;
    EXPECT_EQ(record->PostRequest(Wide(standIn.BaseUrl() + "/sales/calc.php"), L"a=1", &answer),
              S_OK);
    EXPECT_EQ(answer.size(), fits.size());
    standIn.SetReply("POST", "/sales/calc.php", Reply(200, fits + fits));
    EXPECT_EQ(record->PostRequest(Wide(standIn.BaseUrl() + "/sales/calc.php"), L"a=1", &answer),
              E_FAIL);
    SetServiceAnswerLimit(0);
    EXPECT_EQ(GetServiceAnswerLimit(), kDefaultServiceAnswerLimit);
}

// With every proxy variable pointing at a listener: requests to loopback go straight to their
// server, and a form over plain HTTP to a host a proxy would carry it to is not sent at all. A GET
// to that host shows the proxy is in effect.
TEST_F(LimitsTest, LoopbackIsNeverProxiedAndFormsNeverGoThroughOneInClear)
{
    RawServer proxy([](int socket, const std::string &) {
        RawServer::SendAll(socket, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    });
    ASSERT_TRUE(proxy.Start());
    EnvironmentScope environment;
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY"})
        environment.Set(name, proxy.Url(""));
    environment.Unset("no_proxy");
    environment.Unset("NO_PROXY");

    standIn.SetReply("POST", "/sales/calc.php", Reply(200, "<ok/>"));
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const std::string url =
            "http://" + host + ":" + std::to_string(standIn.Port()) + "/sales/calc.php";
        QORMediaServer *record = RecordAt(url);
        ASSERT_NE(record, nullptr);
        std::wstring answer;
        EXPECT_EQ(record->PostRequest(Wide(url), L"username=anna&password=s3cret", &answer), S_OK)
            << ToUtf8(answer);
        EXPECT_EQ(answer, L"<ok/>");
    }
    EXPECT_EQ(proxy.Connections(), 0);

    // An address of the documentation range: only ever "reached" through the loopback proxy.
    const std::string away = "http://192.0.2.10:8080/pay";
    QORMediaServer *record = RecordAt(away);
    ASSERT_NE(record, nullptr);
    std::wstring answer;
    EXPECT_EQ(record->PostRequest(Wide(away), L"username=anna&password=s3cret", &answer), E_FAIL);
    EXPECT_EQ(proxy.Connections(), 0) << "the form went to the proxy";
    EXPECT_EQ(record->lastError.load(), 0u);
    EXPECT_NE(answer.find(L"proxy"), std::wstring::npos) << ToUtf8(answer);
    std::wstring local = Sys(dir.path() / "page.html");
    // The proxy answers 502.
    EXPECT_FALSE(HttpGetFile(*record, Wide(away), local, GetDownloadBounds().other));
    EXPECT_EQ(proxy.Connections(), 1);
}

// The largest answer as the client configuration sets it ("answerLimit" on the application's
// element, in bytes): a value from 64 KB to 256 MB is the limit, to the byte (an answer of
// exactly that size is read whole, one byte more is refused); an absent value, and one that is
// no number, negative, too small or too large, leaves the default of 4 MB, also after a
// configuration that set one.
TEST_F(LimitsTest, TheConfiguredAnswerLimitHoldsToTheByte)
{
    constexpr std::size_t kDefault = 4u * 1024 * 1024;
    struct Case
    {
        const char *attribute; // nullptr: none
        std::size_t limit;
        bool posted; // answers of the limit and one byte more are sent
    } cases[] = {
        {"100000", 100'000, true},
        {nullptr, kDefault, true},
        {"65536", 65'536, true},
        {"1000000", 1'000'000, true},
        {"65535", kDefault, false},
        {"100", kDefault, false}, // a hundred bytes, not a hundred kilobytes
        {"1024", kDefault, false}, // nor a megabyte
        {"268435456", 268'435'456, false},
        {"268435457", kDefault, false},
        {"-100000", kDefault, false},
        {"-0", kDefault, false},
        {"", kDefault, false},
        {"lots", kDefault, false},
        {"99999999999999999999999", kDefault, false},
        {"-99999999999999999999999", kDefault, false},
    };
    const std::string url = standIn.BaseUrl() + "/sales/calc.php";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute ? c.attribute : "(none)");
        // Each case starts from a limit another configuration set.
        SetServiceAnswerLimit(70'000);
        test::WriteFile(dir.path() / "client" / "Configuration.xml",
                        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<ClientResourceList>\n<AppResource appName=\"ZenoloStudio\"") +
                            (c.attribute ? std::string(" answerLimit=\"") + c.attribute + "\""
                                         : std::string()) +
                            "/>\n</ClientResourceList>\n");
        {
            QORApp app;
            app.LoadClientConfiguration();
        }
        EXPECT_EQ(GetServiceAnswerLimit(), c.limit);
        if (!c.posted)
            continue;
        QORMediaServer *record = RecordAt(url);
        ASSERT_NE(record, nullptr);
        for (const std::size_t size : {c.limit, c.limit + 1}) {
            SCOPED_TRACE(size);
            standIn.SetReply("POST", "/sales/calc.php", Reply(200, std::string(size, 'x')));
            std::wstring answer;
            const HRESULT posted = record->PostRequest(Wide(url), L"a=1", &answer);
            if (size <= c.limit) {
                EXPECT_EQ(posted, S_OK);
                EXPECT_EQ(answer.size(), size);
            } else {
                EXPECT_EQ(posted, E_FAIL);
                EXPECT_EQ(answer, AnswerTooLargeText());
            }
        }
    }
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
