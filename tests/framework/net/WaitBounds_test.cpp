// Every kind of wait on a service (a form post as the price request, the address check and the
// payment send it, an upload by HTTP and by FTP, a download) x every moment a Cancel or a time
// limit can come (while the request queues for the connection behind another transfer, while
// it connects, once the connection stands and before the request is written, while it is sent,
// while the answer is awaited, as the answer ends): what the
// service received, counted in its own books, and what the caller was told agree. Told
// "cancelled" or "timed out" with nothing gone, the service has nothing; told success, it has
// the request. A wait that queues behind another transfer ends at its Cancel or its time while
// the other transfer still holds the connection, and its request never reaches the service.

#include "framework/net/CCallbackInternetSession.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/TransferWait.h"
#include "framework/net/Transfers.h"
#include "platform/inet/Internet.h"
#include "platform/ui/MessagePump.h"
#include "tests/support/FtpStandIn.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/NetFixture.h"
#include "tests/support/RawServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;
using namespace std::chrono_literals;

namespace {

enum class Kind {
    Post,       // the price request, the address check, the payment
    HttpUpload, // the order's cabinet
    FtpUpload,
    Download,
};
const char *Name(Kind kind)
{
    switch (kind) {
    case Kind::Post:
        return "form post";
    case Kind::HttpUpload:
        return "upload by HTTP";
    case Kind::FtpUpload:
        return "upload by FTP";
    case Kind::Download:
        break;
    }
    return "download";
}

enum class Moment
{
    Queued,     // behind another transfer that holds the connection
    Connecting, // the service's address never connects
    Connected,  // the connection stands (the service accepted it), the request is not yet written
    Sending,    // the service is frozen: it takes the request into its buffers, reads nothing
    Receiving,  // the service read the request and stays silent
    AtTheEnd,   // the service answered whole just as the wait is ended
};
const char *Name(Moment moment)
{
    switch (moment) {
    case Moment::Queued:
        return "queued";
    case Moment::Connecting:
        return "connecting";
    case Moment::Connected:
        return "connected";
    case Moment::Sending:
        return "sending";
    case Moment::Receiving:
        return "receiving";
    case Moment::AtTheEnd:
        break;
    }
    return "at the end";
}

enum class Ending
{
    Cancel,
    TimeLimit,
};

// A service that is frozen (as a stopped process is): the kernel takes its connections and as
// many bytes as its buffers hold, the service reads nothing. Thawed, it reads everything that
// came and counts the requests that came whole (the head and the whole body its
// Content-Length announced) and the FTP stores asked for.
class FrozenService
{
public:
    bool Start()
    {
        m_socket = test::ListenOnLoopback(m_port);
        if (m_socket < 0)
            return false;
        return true;
    }
    ~FrozenService()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    int Port() const { return m_port; }
    // Some bytes of a request have come (the connection stands, the service's buffer fills).
    bool BytesArrived()
    {
        if (m_peer < 0) {
            pollfd fd{m_socket, POLLIN, 0};
            if (::poll(&fd, 1, 0) <= 0)
                return false;
            m_peer = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        }
        pollfd fd{m_peer, POLLIN, 0};
        return m_peer >= 0 && ::poll(&fd, 1, 0) > 0;
    }
    // Thaws: reads every connection made to the end (the client has gone) and counts.
    void Thaw(int &wholeRequests, int &stores)
    {
        wholeRequests = stores = 0;
        for (;;) {
            int peer = m_peer;
            m_peer = -1;
            if (peer < 0) {
                pollfd fd{m_socket, POLLIN, 0};
                if (::poll(&fd, 1, 0) <= 0)
                    return;
                peer = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            }
            std::string bytes;
            char buffer[65536];
            for (;;) {
                pollfd fd{peer, POLLIN, 0};
                if (::poll(&fd, 1, 60'000) <= 0)
                    break;
                const ssize_t n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                bytes.append(buffer, size_t(n));
            }
            ::close(peer);
            if (IsWholeRequest(bytes))
                ++wholeRequests;
            if (bytes.find("STOR ") != std::string::npos)
                ++stores;
        }
    }
    static bool IsWholeRequest(const std::string &bytes)
    {
        const size_t end = bytes.find("\r\n\r\n");
        if (end == std::string::npos || bytes.compare(0, 4, "GET ") && bytes.compare(0, 5, "POST "))
            return false;
        size_t length = 0;
        for (const char *key : {"Content-Length:", "content-length:"}) {
            const size_t at = bytes.find(key);
            if (at != std::string::npos && at < end)
                length = std::stoul(bytes.substr(at + 15));
        }
        return bytes.size() >= end + 4 + length;
    }

private:
    int m_socket = -1;
    int m_peer = -1;
    int m_port = 0;
};

// Holds the transfers' lock from a thread of its own, as a long transfer beside the window does,
// until let go (or a bound far beyond any wait, so a wait that cannot end without it still ends).
class HeldConnection
{
public:
    HeldConnection()
    {
        m_thread = std::thread([this] {
            TransferLock lock;
            std::unique_lock guard(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(guard, 30s, [this] { return m_letGo; });
            m_held = false;
        });
        std::unique_lock guard(m_mutex);
        m_changed.wait(guard, [this] { return m_held; });
    }
    ~HeldConnection() { LetGo(); }
    bool Held()
    {
        std::scoped_lock guard(m_mutex);
        return m_held;
    }
    void LetGo()
    {
        {
            std::scoped_lock guard(m_mutex);
            m_letGo = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_letGo = false;
    std::thread m_thread;
};

// Watches the moment each request's connection stands, right before the request is written
// (the last moment it can be held back); with hold, keeps the request there until its transfer
// is told to stop (bounded by minutes), so that a Cancel or a time limit lands after the
// connection and before any byte of the request.
class ConnectionWatch
{
public:
    explicit ConnectionWatch(bool hold)
    {
        EnsureInternetSession().session().SetStatusCallback(
            [this, hold](std::uint32_t status, std::uint64_t info) {
                if (status == inet::INTERNET_STATUS_CONNECTED_TO_SERVER) {
                    ++connected;
                    WakeMessageLoop();
                    if (hold) // on the transfer's own thread: its stop is what it waits for
                        WaitUntil([] { return InternetStopScope::StopRequested(); });
                }
                if (CCallbackInternetSession *session = CurrentInternetSession())
                    session->OnStatusCallback(status, info);
            });
    }
    ~ConnectionWatch()
    {
        if (CCallbackInternetSession *session = CurrentInternetSession())
            session->session().SetStatusCallback(
                [session](std::uint32_t status, std::uint64_t info) {
                    session->OnStatusCallback(status, info);
                });
    }
    ConnectionWatch(const ConnectionWatch &) = delete;
    ConnectionWatch &operator=(const ConnectionWatch &) = delete;

    // Requests whose connection stood.
    std::atomic<int> connected{0};
};

// A wait's scope that says when its wait began.
class WatchedScope : public TransferWaitScope
{
public:
    using TransferWaitScope::TransferWaitScope;
    void OnWaitBegins(std::wstring_view) override { began = true; }
    std::atomic<bool> began{false};
};

// What the caller was told.
struct Told
{
    bool success = false;
    bool wentOut = false; // the caller was told the request may have reached the service
};

class WaitBoundsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        SetSetting(Setting::AppName, L"ZenoloStudio");
        PumpPendingMessages(); // this thread is the window's
        // Limits far beyond the test: only the Cancel or the scope's time ends a wait.
        SetTransferTimeouts(10 * 60 * 1000, 10 * 60 * 1000);
        // A large order, so that sending it to a frozen service stops half way, and a small one.
        std::filesystem::create_directories(largeUpload.parent_path());
        std::ofstream file(largeUpload, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            file << block;
        std::ofstream(smallUpload, std::ios::binary) << block.substr(0, 4096);
    }
    void TearDown() override
    {
        SetTransferTimeouts(0, 0);
        ShutdownMediaServers();
        ClearQuit();
    }

    // The one record of the test, reaching port (FTP or HTTP).
    static QORMediaServer *RecordFor(Kind kind, int port)
    {
        const std::string scheme = kind == Kind::FtpUpload ? "ftp" : "http";
        return OnlyRecord(kind == Kind::FtpUpload ? L"FtpServerResource" : L"HttpServerResource",
                          scheme + "://127.0.0.1:" + std::to_string(port) + "/svc", L"", L"");
    }
    // Runs kind's wait on record, inside the scopes open.
    Told RunWait(Kind kind, QORMediaServer *record)
    {
        Told told;
        switch (kind) {
        case Kind::Post: {
            std::wstring url, answer;
            ResolveServerPath(L"url_test\\post", url);
            PostReceipt receipt;
            told.success = record->PostRequest(url, L"a=1&b=2", &answer, &receipt) == S_OK;
            told.wentOut = !receipt.sentNothing;
            break;
        }
        case Kind::HttpUpload:
        case Kind::FtpUpload:
            told.success =
                record->UploadFile(Wide(upload.string()), L"url_test\\order.cab") == S_OK;
            told.wentOut = record->requestWentOut.load();
            break;
        case Kind::Download:
            told.success = record->DownloadFile(L"url_test\\file.bin", nullptr, 1 << 20,
                                                Wide((dir.path() / "file.bin").string())) > 0;
            told.wentOut = record->requestWentOut.load();
            break;
        }
        return told;
    }

    TempDir dir;
    std::filesystem::path largeUpload = dir.path() / "large" / "order.cab";
    std::filesystem::path smallUpload = dir.path() / "order.cab";
    std::filesystem::path upload = smallUpload;
};

// The answer each kind takes as a success.
std::string AnswerFor(Kind kind)
{
    if (kind == Kind::Download)
        return "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfile";
    if (kind == Kind::HttpUpload)
        return "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n4711";
    return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
}

} // namespace

TEST_F(WaitBoundsTest, WhatTheServiceReceivedAndWhatTheCallerWasToldAgree)
{
    const Kind kinds[] = {Kind::Post, Kind::HttpUpload, Kind::FtpUpload, Kind::Download};
    const Moment moments[] = {Moment::Queued,  Moment::Connecting, Moment::Connected,
                              Moment::Sending, Moment::Receiving,  Moment::AtTheEnd};
    for (Kind kind : kinds)
        for (Moment moment : moments)
            for (Ending ending : {Ending::Cancel, Ending::TimeLimit}) {
                SCOPED_TRACE(std::string(Name(kind)) + " x " + Name(moment) + " x " +
                             (ending == Ending::Cancel ? "Cancel" : "time limit"));

                // The service, and its books.
                std::atomic<int> whole{0};
                std::atomic<bool> answered{false};
                // At the end with a time limit, the service answers as the scope's time ends.
                std::atomic<WatchedScope *> timed{nullptr};
                std::atomic<bool> frozenInStore{false};
                // Connections that brought some bytes of a request.
                std::atomic<int> withBytes{0};
                FrozenService frozen;
                RawServer raw([&](int socket, const std::string &request) {
                    if (FrozenService::IsWholeRequest(request))
                        ++whole;
                    if (!request.empty())
                        ++withBytes;
                    WakeMessageLoop();
                    if (request.empty())
                        return; // the client went without a request

                    if (moment == Moment::Receiving) {
                        RawServer::WaitUntilPeerCloses(socket, 10min);
                        return;
                    }
                    if (moment == Moment::AtTheEnd && ending == Ending::TimeLimit)
                        WaitUntil([&] {
                            const WatchedScope *scope = timed.load();
                            return scope && scope->Expired();
                        });
                    RawServer::SendAll(socket, AnswerFor(kind));
                    RawServer::WaitUntilPeerRead(socket, 1min);
                    answered = true;
                });
                std::unique_ptr<FtpStandIn> ftp;
                const TempDir ftpRoot;
                int port = 0;
                if (moment == Moment::Connecting) {
                    ASSERT_TRUE(raw.Full());
                    port = raw.Port();
                } else if (moment == Moment::Sending) {
                    ASSERT_TRUE(frozen.Start());
                    port = frozen.Port();
                } else if (kind == Kind::FtpUpload) {
                    std::filesystem::create_directories(ftpRoot.path() / "svc");
                    ftp = std::make_unique<FtpStandIn>(ftpRoot.path());
                    ASSERT_TRUE(ftp->WaitReady());
                    port = ftp->Port();
                } else {
                    ASSERT_TRUE(raw.Start());
                    port = raw.Port();
                }
                auto stores = [&] {
                    int n = 0;
                    if (ftp)
                        for (const std::string &command : ftp->Commands())
                            n += command.rfind("STOR ", 0) == 0;
                    return n;
                };

                // An FTP service is frozen once it has the store command, while the order still
                // comes: a large one, so that it cannot have come whole before.
                const bool ftpFrozenInStore =
                    kind == Kind::FtpUpload &&
                    (moment == Moment::Receiving ||
                     (moment == Moment::AtTheEnd && ending == Ending::TimeLimit));
                upload = moment == Moment::Sending || ftpFrozenInStore ? largeUpload : smallUpload;
                QORMediaServer *record = RecordFor(kind, port);
                ASSERT_TRUE(record);
                // Each request's connection, as it stands; held there in the row of that moment.
                ConnectionWatch connection(moment == Moment::Connected);
                // Another transfer holds the connection while this one is asked for.
                std::unique_ptr<HeldConnection> held;
                if (moment == Moment::Queued)
                    held = std::make_unique<HeldConnection>();

                WatchedScope scope(ending == Ending::TimeLimit ? 1000ms : 0ms);
                timed = &scope;
                // The Cancel comes at the moment of the row, from the person's side.
                std::atomic<bool> finished{false};
                std::thread person;
                if (ending == Ending::Cancel)
                    person = std::thread([&] {
                        WaitUntil([&] {
                            if (finished)
                                return true;
                            switch (moment) {
                            case Moment::Queued:
                            case Moment::Connecting:
                                return scope.began.load();
                            case Moment::Connected:
                                // The service accepted the connection.
                                return connection.connected.load() > 0 &&
                                       (ftp || raw.Connections() > 0);
                            case Moment::Sending:
                                // An FTP client waits for a greeting that never comes.
                                return scope.began.load() &&
                                       (kind == Kind::FtpUpload || frozen.BytesArrived());
                            case Moment::Receiving:
                                return whole.load() > 0 || frozenInStore.load();
                            case Moment::AtTheEnd:
                                return answered.load() || stores() > 0;
                            }
                            return false;
                        });
                        scope.Cancel();
                    });
                // The FTP service reads the store command and stays silent; at the end with a
                // time limit it goes on as the scope's time ends.
                std::thread freezer;
                if (ftpFrozenInStore)
                    freezer = std::thread([&] {
                        WaitUntil([&] { return finished || stores() > 0; });
                        if (finished)
                            return;
                        ftp->Freeze();
                        frozenInStore = true;
                        if (moment == Moment::AtTheEnd) {
                            WaitUntil([&] { return finished || scope.Expired(); });
                            ftp->Thaw();
                        }
                    });
                const Told told = RunWait(kind, record);
                // Queued: the wait ended while the other transfer still held the connection.
                const bool endedWhileHeld = held && held->Held();
                finished = true;
                if (person.joinable())
                    person.join();
                if (freezer.joinable())
                    freezer.join();
                if (ftp)
                    ftp->Thaw();
                if (held)
                    held->LetGo();

                // The service's books, once nothing more can come (the wait's worker is done).
                int received = 0;
                if (moment == Moment::Sending) {
                    int storesAsked = 0;
                    frozen.Thaw(received, storesAsked);
                    received += storesAsked;
                } else {
                    // The connection the client made and left is the service's to accept.
                    if (moment == Moment::Connected && !ftp)
                        WaitUntil([&] { return raw.Connections() > 0; });
                    raw.Stop();
                    received = whole.load() + stores();
                }

                if (told.success)
                    EXPECT_EQ(received, 1) << "told success, the service has no request";
                if (!told.success && !told.wentOut)
                    EXPECT_EQ(received, 0) << "told nothing went, the service has a request";
                // The moment the wait ended: before the connection stood, or after.
                const int connections = connection.connected.load();
                switch (moment) {
                case Moment::Queued:
                    EXPECT_TRUE(endedWhileHeld) << "the wait ended only with the other transfer";
                    [[fallthrough]];
                case Moment::Connecting:
                    EXPECT_EQ(connections, 0) << "the connection stood before the wait ended";
                    EXPECT_FALSE(told.success);
                    EXPECT_FALSE(told.wentOut);
                    EXPECT_EQ(received, 0);
                    break;
                case Moment::Connected:
                    // The service accepted the connection and had no byte of the request (an
                    // FTP service: the login, and no store asked for).
                    EXPECT_EQ(connections, 1);
                    if (ftp) {
                        EXPECT_FALSE(ftp->Commands().empty()) << "no connection stood";
                    } else {
                        EXPECT_EQ(raw.Connections(), 1) << "no connection stood";
                        EXPECT_EQ(withBytes.load(), 0) << "bytes of the request arrived";
                    }
                    EXPECT_FALSE(told.success);
                    EXPECT_FALSE(told.wentOut);
                    EXPECT_EQ(received, 0);
                    break;
                case Moment::Sending:
                    EXPECT_FALSE(told.success);
                    // Only the order is too large to go whole into a frozen service's buffers.
                    if (kind == Kind::HttpUpload)
                        EXPECT_FALSE(told.wentOut);
                    break;
                case Moment::Receiving:
                    if (ftp)
                        EXPECT_TRUE(frozenInStore) << "the order came whole before the freeze";
                    EXPECT_FALSE(told.success);
                    EXPECT_TRUE(told.wentOut);
                    EXPECT_EQ(received, 1);
                    break;
                case Moment::AtTheEnd:
                    EXPECT_EQ(received, 1) << [&] {
                        std::string heard;
                        if (ftp)
                            for (const std::string &command : ftp->Commands())
                                heard += command + "; ";
                        return heard;
                    }();
                    EXPECT_TRUE(told.success || told.wentOut);
                    break;
                }
            }
}
