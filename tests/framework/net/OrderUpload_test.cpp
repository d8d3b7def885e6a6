// The multipart order upload against the loopback stand-in: the exact bytes, the headers, the
// answer kept in LastHttpReply, refused fields and the progress of an upload on a worker thread;
// against a raw server, every framing of the answer and how it ends (a job number read is an
// order taken), and answers past the limit or without end.

#include "framework/app/Messages.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlElement.h"
#include "platform/base/Text.h"
#include "platform/crypto/Md5.h"
#include "platform/inet/Internet.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"
#include "tests/support/NetFixture.h"
#include "tests/support/RawServer.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// The tests hand paths over in the system's "\\" form.
constexpr auto Sys = &SystemPath;

class UploadRecorder : public Window
{
public:
    std::vector<LPARAM> counts;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_UPLOAD_PROGRESS) {
            EXPECT_EQ(wParam, 0u);
            counts.push_back(lParam);
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
};

// The body the order service expects, byte for byte.
std::string ExpectedBody(const std::string &user, const std::string &password,
                         const std::string &workOrder, const std::string &md5,
                         const std::string &fileName, const std::string &content)
{
    return "Content-type: multipart/form-data, boundry=AaB03x\r\n\r\n"
           "--AaB03x\r\ncontent-disposition: form-data; name=\"username\"\r\n\r\n" +
           user + "\r\n--AaB03x\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n" +
           password +
           "\r\n--AaB03x\r\nContent-Disposition: form-data; name=\"preWorkOrderId\"\r\n\r\n" +
           workOrder + "\r\n--AaB03x\r\nContent-Disposition: form-data; name=\"md5\"\r\n\r\n" +
           md5 + "\r\n--AaB03x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
           fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content +
           "\r\n--AaB03x--\r\n";
}

class OrderUploadTest : public StandInTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StandInTest::SetUp());
        SetSetting(Setting::CategoryWord, L"Photo");
        standIn.SetReply("POST", "/upload/handler.php", ScriptedReply{200, "JOB-12345"});
        Configure(Wide(standIn.BaseUrl()), L"anna", L"p\u00e4ss word");
        CreateSessionLog();
        ASSERT_TRUE(window.Create());
    }
    void TearDown() override
    {
        window.DestroyWindow();
        DeleteSessionLog();
        StandInTest::TearDown();
        SetSetting(Setting::CategoryWord, L"");
    }

    void Configure(const std::wstring &base, const std::wstring &user, const std::wstring &password)
    {
        MediaServerList.clear();
        XmlElement list(L"ServerResourceList");
        auto element = std::make_unique<XmlElement>(L"HttpServerResource");
        element->AddAttributeByName(L"id", L"OrderUploadServer");
        element->AddAttributeByName(L"xmlToken", L"url_order_upload");
        element->AddAttributeByName(L"envReplacement", base + L"/upload/handler.php");
        element->AddAttributeByName(L"userName", user);
        element->AddAttributeByName(L"userPassword", password);
        list.AppendChild(std::move(element));
        CreateMediaServers(&list);
        record = FindMediaServer(L"HttpServerResource", L"OrderUploadServer");
        ASSERT_TRUE(record);
    }

    void SetWorkOrder(const std::wstring &id)
    {
        std::scoped_lock lock(SessionLogLock());
        XmlElement *root = CurrentSessionLog()->AddAppInfo();
        XmlElement *info = root->GetChildByName(L"HttpInfo", true);
        XmlAttribute *attribute = info->GetAttributeByName(L"WorkOrderId");
        if (!attribute)
            attribute = info->AddAttributeByName(L"WorkOrderId", L"");
        attribute->SetValue(id);
    }

    std::filesystem::path Cabinet(const std::string &name, const std::string &content)
    {
        const auto path = dir.path() / name;
        WriteFile(path, content);
        return path;
    }

    HRESULT Upload(const std::filesystem::path &cabinet)
    {
        return record->UploadFile(Sys(cabinet),
                                  L"url_order_upload/" + cabinet.filename().wstring());
    }

    UploadRecorder window;
    QORMediaServer *record = nullptr;
};

} // namespace

TEST_F(OrderUploadTest, SendsTheExactBody)
{
    SetWorkOrder(L"WO-77");
    std::string content("MSCF\0\0\x01\x02\r\n--AaB03x\xff", 18);
    const auto cabinet = Cabinet("QOR-50-0001.cab", content);
    ASSERT_EQ(Upload(cabinet), S_OK);
    EXPECT_EQ(LastHttpReply(), L"JOB-12345");

    const RecordedRequest got = standIn.LastRequest();
    EXPECT_EQ(got.method, "POST");
    // The cabinet name the caller appended is not part of the target.
    EXPECT_EQ(got.path, "/upload/handler.php");
    EXPECT_EQ(got.Header("Content-Type"), "multipart/form-data, boundary=AaB03x");
    EXPECT_EQ(got.Header("User-Agent"), "Zenolo Photo.QOR.en_US (V2.18)");
    const std::string expected = ExpectedBody("anna", "p\xe4ss word", "WO-77", Md5::OfText(content),
                                              "QOR-50-0001.cab", content);
    EXPECT_EQ(got.body, expected);
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(expected.size()));
}

// The service asks for its account only after it has read a whole body: the body goes again,
// from its first byte, with the account, and the order is taken once.
TEST_F(OrderUploadTest, ABodySentAgainAfterAChallengeIsTheWholeBodyAgain)
{
    SetWorkOrder(L"WO-78");
    std::string content(300 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 + 7);
    const auto cabinet = Cabinet("QOR-50-0002.cab", content);
    ScriptedReply challenge{401, "who are you?"};
    challenge.headers = {{"WWW-Authenticate", "Basic realm=\"orders\""}};
    standIn.QueueReply("POST", "/upload/handler.php", challenge);
    standIn.QueueReply("POST", "/upload/handler.php", ScriptedReply{200, "1005"});
    ASSERT_EQ(Upload(cabinet), S_OK);
    EXPECT_EQ(LastHttpReply(), L"1005");
    const std::vector<RecordedRequest> got = standIn.Requests();
    ASSERT_EQ(got.size(), 2u);
    const std::string expected = ExpectedBody("anna", "p\xe4ss word", "WO-78",
                                              Md5::OfText(content), "QOR-50-0002.cab", content);
    for (const RecordedRequest &request : got)
        EXPECT_TRUE(request.body == expected) << "a body of " << request.body.size()
                                              << " bytes, not the " << expected.size() << " sent";
    EXPECT_EQ(got[1].Header("Authorization").rfind("Basic ", 0), 0u);
}

TEST_F(OrderUploadTest, EmptyCabinetAndMissingWorkOrder)
{
    const auto cabinet = Cabinet("empty.cab", "");
    ASSERT_EQ(Upload(cabinet), S_OK);
    EXPECT_EQ(standIn.LastRequest().body,
              ExpectedBody("anna", "p\xe4ss word", "", "d41d8cd98f00b204e9800998ecf8427e",
                           "empty.cab", ""));
}

TEST_F(OrderUploadTest, AnswersAndFailures)
{
    const auto cabinet = Cabinet("QOR-1.cab", "cab");
    ScriptedReply longAnswer;
    longAnswer.body = std::string(2000, 'j');
    standIn.QueueReply("POST", "/upload/handler.php", longAnswer);
    ASSERT_EQ(Upload(cabinet), S_OK);
    EXPECT_EQ(LastHttpReply(), std::wstring(1023, L'j'));

    ScriptedReply rejected;
    rejected.status = 500;
    rejected.body = "checksum mismatch";
    standIn.QueueReply("POST", "/upload/handler.php", rejected);
    EXPECT_EQ(Upload(cabinet), E_FAIL);
    EXPECT_EQ(record->lastError, 0u);
    EXPECT_EQ(LastHttpReply(), L"checksum mismatch");

    EXPECT_EQ(Upload(dir.path() / "missing.cab"), E_FAIL);

    Configure(L"http://127.0.0.1:" + std::to_wstring(ServiceStandIn::ClosedPort()), L"a", L"b");
    EXPECT_EQ(Upload(cabinet), E_FAIL);
    EXPECT_EQ(record->lastError, inet::ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_EQ(LastHttpReply(), L"");
}

TEST_F(OrderUploadTest, LineBreaksInFieldsAreRefused)
{
    const auto cabinet = Cabinet("QOR-2.cab", "cab");
    struct Case
    {
        std::wstring user, password, workOrder;
    } cases[] = {
        {L"anna", L"pw\r\n--AaB03x\r\nContent-Disposition: form-data; name=\"md5\"", L"WO"},
        {L"anna\n", L"pw", L"WO"},
        {L"anna", L"pw", L"WO\r1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << NarrowBytes(c.user + L"|" + c.workOrder));
        // Set on the record itself: attribute values store line breaks in their escaped form.
        record->userName = c.user;
        record->userPassword = c.password;
        SetWorkOrder(c.workOrder);
        const size_t before = standIn.RequestCount();
        EXPECT_EQ(Upload(cabinet), E_FAIL);
        EXPECT_EQ(standIn.RequestCount(), before);
        // The refusal names no value.
        EXPECT_EQ(LastHttpReply().find(c.password), std::wstring::npos);
    }
}

TEST_F(OrderUploadTest, AQuoteOrALineBreakInTheFileNameIsRefused)
{
    SetWorkOrder(L"WO");
    const struct
    {
        const char *name;
        bool sent;
    } cases[] = {{"QOR\"1.cab", false}, {"QOR\n1.cab", false}, {"QOR\r1.cab", false},
                 {"QOR-1.cab", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto cabinet = Cabinet(c.name, "cab");
        const size_t before = standIn.RequestCount();
        EXPECT_EQ(Upload(cabinet) == S_OK, c.sent);
        EXPECT_EQ(standIn.RequestCount(), before + (c.sent ? 1 : 0));
        if (!c.sent)
            EXPECT_NE(LastHttpReply().find(L"line break or a quote"), std::wstring::npos);
    }
}

// Breaks the upload when its first progress report comes: the cabinet shrinks, or Cancel.
class UploadBreaker : public Window
{
public:
    std::function<void()> onFirstProgress;
    int reports = 0;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_UPLOAD_PROGRESS && reports++ == 0 && onFirstProgress)
            onFirstProgress();
        return Window::OnMessage(msg, wParam, lParam);
    }
};

TEST_F(OrderUploadTest, ACabinetThatShrinksOrIsCancelledDuringTheUploadFailsTheTransfer)
{
    std::string content(6'000'000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 % 253);
    const struct
    {
        const char *what;
        bool cancel;
    } cases[] = {{"the cabinet shrinks", false}, {"the upload is cancelled", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto cabinet = Cabinet("QOR-4.cab", content);
        UploadBreaker breaker;
        ASSERT_TRUE(breaker.Create());
        breaker.onFirstProgress = [&] {
            if (c.cancel)
                OrderUploadCancelEvent.store(true);
            else
                std::filesystem::resize_file(cabinet, 1000);
        };
        OrderUploadCancelEvent.store(false);
        record->progressWindow = breaker.handle();
        const size_t before = standIn.RequestCount();
        std::atomic<bool> done{false};
        HRESULT result = S_OK;
        std::thread worker([&] {
            result = Upload(cabinet);
            done = true;
            WakeMessageLoop();
        });
        RunModalLoop([&] { return done.load(); });
        worker.join();
        record->progressWindow = 0;
        OrderUploadCancelEvent.store(false);
        EXPECT_GT(breaker.reports, 0);
        EXPECT_EQ(result, E_FAIL);
        // The service never got a whole order (a body that lies about the cabinet).
        if (standIn.RequestCount() > before)
            EXPECT_LT(standIn.LastRequest().body.size(), content.size());
        if (c.cancel) {
            EXPECT_EQ(LastHttpReply(), L"The upload was cancelled.");
            EXPECT_EQ(record->lastError.load(), 0u); // nothing offers to send it at once
        }
        breaker.DestroyWindow();
    }
}

TEST_F(OrderUploadTest, AccountCharactersTheUploadCannotCarryAreRefused)
{
    const auto cabinet = Cabinet("QOR-3.cab", "cab");
    SetWorkOrder(L"WO");
    struct Case
    {
        std::wstring user, password;
        bool sent;
    } cases[] = {
        {L"anna\u4E2D", L"pw", false},
        {L"anna", L"p\u20ACw", false},
        {L"\U0001F600", L"pw", false},
        {L"ren\u00E9e", L"pw", true}, // a single-byte character goes as its byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << NarrowBytes(c.user));
        record->userName = c.user;
        record->userPassword = c.password;
        const size_t before = standIn.RequestCount();
        const HRESULT result = Upload(cabinet);
        EXPECT_EQ(result == S_OK, c.sent);
        EXPECT_EQ(standIn.RequestCount(), before + (c.sent ? 1 : 0));
        if (!c.sent)
            EXPECT_NE(LastHttpReply().find(L"cannot carry"), std::wstring::npos);
    }
}

TEST_F(OrderUploadTest, ProgressFromAWorkerThreadCountsEachUpload)
{
    std::string content(3'000'000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 % 253);
    const auto cabinet = Cabinet("QOR-3.cab", content);
    record->progressWindow = window.handle();

    auto runUpload = [&] {
        std::atomic<bool> done{false};
        HRESULT result = E_FAIL;
        std::thread worker([&] {
            result = Upload(cabinet);
            done = true;
            WakeMessageLoop();
        });
        // The UI thread keeps pumping, so the worker's progress messages are served.
        RunModalLoop([&] { return done.load(); });
        worker.join();
        return result;
    };

    ASSERT_EQ(runUpload(), S_OK);
    const std::string body = standIn.LastRequest().body;
    ASSERT_EQ(body.size(), content.size() + ExpectedBody("", "", "", "", "", "").size() +
                               std::string("anna").size() + std::string("p\xe4ss word").size() +
                               32 + std::string("QOR-3.cab").size());
    ASSERT_GE(window.counts.size(), 2u);
    for (size_t i = 1; i < window.counts.size(); ++i)
        EXPECT_GT(window.counts[i], window.counts[i - 1]);
    EXPECT_EQ(window.counts.back(), LPARAM(body.size()));

    // A second upload counts from its own start.
    window.counts.clear();
    ASSERT_EQ(runUpload(), S_OK);
    ASSERT_FALSE(window.counts.empty());
    EXPECT_LT(window.counts.front(), LPARAM(body.size()));
    EXPECT_EQ(window.counts.back(), LPARAM(body.size()));
    record->progressWindow = 0;
}

namespace {

// How the order service frames its answer, and how the answer ends.
enum class Framing { ContentLength, Chunked, CloseDelimited };
enum class Ending {
    Whole,  // the answer ends as its framing says
    Held,   // its end never comes (more bytes announced, no closing chunk, the connection
            // left open): the upload is cancelled once the client read what came
    Cut,    // the connection closes before its end
};

const char *Name(Framing framing)
{
    return framing == Framing::ContentLength ? "Content-Length"
           : framing == Framing::Chunked     ? "chunked"
                                             : "close-delimited";
}
const char *Name(Ending ending)
{
    return ending == Ending::Whole ? "whole" : ending == Ending::Held ? "held, then Cancel" : "cut";
}

std::string Head(Framing framing, std::uint64_t announced)
{
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    if (framing == Framing::ContentLength)
        head += "Content-Length: " + std::to_string(announced) + "\r\n";
    else if (framing == Framing::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    return head + "\r\n";
}

std::string Piece(Framing framing, const std::string &bytes)
{
    if (framing != Framing::Chunked)
        return bytes;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

// An order service that answers with status 200 and the body in the framing and ending asked.
class FramedService
{
public:
    FramedService()
        : server([this](int socket, const std::string &) { Answer(socket); })
    {}
    // The answer from the next request on (the server's thread may still be ending the last).
    void Set(Framing f, Ending e, std::string b, bool endless = false)
    {
        {
            std::scoped_lock lock(m_lock);
            m_answer = {f, e, std::move(b), endless};
        }
        held = false;
        streamed = 0;
    }

    RawServer server;
    // The client had read what came, the answer's end was held, and the Cancel came.
    std::atomic<bool> held{false};
    std::atomic<std::uint64_t> streamed{0}; // bytes of an endless answer sent

private:
    struct Shape
    {
        Framing framing = Framing::ContentLength;
        Ending ending = Ending::Whole;
        std::string body;
        bool endless = false;
    };

    void Answer(int socket)
    {
        Shape what;
        {
            std::scoped_lock lock(m_lock);
            what = m_answer;
        }
        const auto &[framing, ending, body, endless] = what;
        if (endless) {
            // "1001" and then blanks for as long as the client reads.
            const std::uint64_t announced = 1ull << 40;
            std::string piece(16 * 1024, ' ');
            if (!RawServer::SendAll(socket, Head(framing, announced) + Piece(framing, body)))
                return;
            while (!server.Stopping() && RawServer::SendAll(socket, Piece(framing, piece)))
                streamed += piece.size();
            return;
        }
        const std::uint64_t announced = body.size() + (ending == Ending::Whole ? 0 : 9);
        std::string answer = Head(framing, announced) + Piece(framing, body);
        if (framing == Framing::Chunked && ending == Ending::Whole)
            answer += "0\r\n\r\n";
        if (!RawServer::SendAll(socket, answer) || ending != Ending::Held)
            return;
        // The end is held: Cancel comes once the client has read what came.
        if (!RawServer::WaitUntilPeerRead(socket, std::chrono::minutes(2)))
            return;
        held = true;
        OrderUploadCancelEvent.store(true);
        RawServer::WaitUntilPeerCloses(socket, std::chrono::minutes(2));
    }

    std::mutex m_lock;
    Shape m_answer;
};

} // namespace

// Every framing of the answer, every way it ends, every kind of body: the order counts as taken
// exactly when the answer is a job number and is not known to be cut short (a Content-Length
// answer that lacks bytes). A chunked "1001" whose closing chunk never came, then Cancel, is the
// job 1001: the next attempt would be a second order.
TEST_F(OrderUploadTest, AJobNumberReadIsAnOrderTakenWhateverTheFraming)
{
    FramedService service;
    ASSERT_TRUE(service.server.Start());
    Configure(L"http://127.0.0.1:" + std::to_wstring(service.server.Port()), L"anna", L"pw");
    const auto cabinet = Cabinet("QOR-5.cab", "MSCF cab");
    struct Body
    {
        const char *what;
        std::string bytes;
        bool job; // the body is a job number
    };
    const Body bodies[] = {
        {"a number", "1001", true},
        {"a number and a line end", " 1002\r\n", true},
        {"a number and blanks", "1003" + std::string(2000, ' '), false},
        {"a number and garbage", "1004 stored", false},
        {"letters", "JOB123", false},
        // Every number of 32 bits is a job, ten digits too; past them none is.
        {"the largest job number", "4294967295", true},
        {"ten digits", "1000000000\r\n", true},
        {"one past 32 bits", "4294967296", false},
        {"eleven digits", "10000000000", false},
    };
    for (Framing framing : {Framing::ContentLength, Framing::Chunked, Framing::CloseDelimited}) {
        for (Ending ending : {Ending::Whole, Ending::Held, Ending::Cut}) {
            // Closing the connection is how a close-delimited answer ends anyway.
            if (framing == Framing::CloseDelimited && ending == Ending::Cut)
                continue;
            // Only a Content-Length says how much was to come.
            const bool knownCut = framing == Framing::ContentLength && ending != Ending::Whole;
            for (const Body &body : bodies) {
                SCOPED_TRACE(testing::Message() << Name(framing) << ", " << Name(ending) << ", "
                                                << body.what);
                service.Set(framing, ending, body.bytes);
                OrderUploadCancelEvent.store(false);
                const HRESULT result = Upload(cabinet);
                OrderUploadCancelEvent.store(false);
                const bool taken = result == S_OK && ParseJobNumber(LastHttpReply()).has_value();
                EXPECT_EQ(taken, body.job && !knownCut);
                if (taken) {
                    EXPECT_EQ(LastHttpReply(), Wide(body.bytes));
                    EXPECT_EQ(record->lastError.load(), 0u);
                    EXPECT_EQ(record->lastStatus.load(), 200);
                }
                if (ending == Ending::Held) {
                    // Ended by the Cancel, after the client read what came, while the service
                    // still held the answer's end.
                    EXPECT_TRUE(service.held.load());
                    if (!taken)
                        EXPECT_EQ(LastHttpReply(), L"The upload was cancelled.");
                }
                if (ending == Ending::Cut && !taken)
                    EXPECT_NE(record->lastError.load(), 0u); // a lost connection: Retry
            }
        }
    }
}

// An answer that is not 200 is no order taken, however much of it is digits and however it ended:
// a gateway's error page cut after "1234" is a failure to send again, never job 1234.
TEST_F(OrderUploadTest, DigitsOfAnAnswerThatIsNotASuccessAreNoJobNumber)
{
    struct Case
    {
        const char *what;
        std::string answer;
    };
    const Case cases[] = {
        {"500, chunked, cut",
         "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n1234\r\n"},
        {"502, close-delimited", "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n1234"},
        {"503, whole", "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\nConnection: close\r\n\r\n1234"},
        {"409, cut", "HTTP/1.1 409 Conflict\r\nContent-Length: 9\r\nConnection: close\r\n\r\n1234"},
    };
    const auto cabinet = Cabinet("QOR-6.cab", "MSCF cab");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server([&](int socket, const std::string &) { RawServer::SendAll(socket, c.answer); });
        ASSERT_TRUE(server.Start());
        Configure(L"http://127.0.0.1:" + std::to_wstring(server.Port()), L"anna", L"pw");
        EXPECT_EQ(Upload(cabinet), E_FAIL);
        EXPECT_NE(record->lastStatus.load(), 200);
    }
}

// An answer past the limit every service answer has, and one without end, in every framing: the
// upload ends after reading at most about the limit and fails saying why, as a form post does;
// neither is a job number, however it begins.
TEST_F(OrderUploadTest, TheAnswerIsBoundedByTheServiceAnswerLimit)
{
    FramedService service;
    ASSERT_TRUE(service.server.Start());
    Configure(L"http://127.0.0.1:" + std::to_wstring(service.server.Port()), L"anna", L"pw");
    const auto cabinet = Cabinet("QOR-6.cab", "MSCF cab");
    constexpr std::size_t kLimit = 64 * 1024;
    SetServiceAnswerLimit(kLimit);
    for (Framing framing : {Framing::ContentLength, Framing::Chunked, Framing::CloseDelimited}) {
        for (const bool endless : {false, true}) {
            SCOPED_TRACE(testing::Message() << Name(framing) << (endless ? ", endless" : ", over"));
            service.Set(framing, Ending::Whole,
                        endless ? std::string("1001") : "1001" + std::string(kLimit, ' '),
                        endless);
            OrderUploadCancelEvent.store(false);
            EXPECT_EQ(Upload(cabinet), E_FAIL);
            EXPECT_EQ(record->lastError.load(), 0u); // the service answered: no lost connection
            EXPECT_EQ(record->lastStatus.load(), 200);
            EXPECT_TRUE(LastHttpReply().starts_with(L"The server's answer was too large."))
                << ToUtf8(LastHttpReply());
            // The endless answer stopped going out once the client went (what the socket
            // buffers hold on the way aside).
            if (endless)
                EXPECT_LT(service.streamed.load(), 64u * 1024 * 1024);
        }
    }
    SetServiceAnswerLimit(0);
}

// A request that a proxy would carry in clear is never sent, and sending it again changes
// nothing: it fails with no lost connection (so nothing offers Retry) and says why.
TEST_F(OrderUploadTest, AnUploadAProxyWouldCarryInClearIsRefusedSayingWhy)
{
    RawServer proxy([](int socket, const std::string &) {
        RawServer::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n1001");
    });
    ASSERT_TRUE(proxy.Start());
    const char *names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char *name : names) {
        const char *value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        setenv(name, proxy.Url("").c_str(), 1);
    }
    // An address of the documentation range: only a proxy would ever carry the request there.
    Configure(L"http://192.0.2.10:8080", L"anna", L"pw");
    const auto cabinet = Cabinet("QOR-7.cab", "MSCF cab");
    EXPECT_EQ(Upload(cabinet), E_FAIL);
    EXPECT_EQ(proxy.Connections(), 0) << "the order went to the proxy";
    EXPECT_EQ(record->lastError.load(), 0u);
    EXPECT_EQ(record->lastStatus.load(), 0);
    EXPECT_EQ(LastHttpReply(), InternetErrorMessage(inet::ERROR_INTERNET_CLEAR_TEXT_PROXY));
    for (const auto &[name, value] : saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
