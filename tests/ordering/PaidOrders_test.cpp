// Paid orders kept on this computer until the order service takes them: what a start finds in the
// records (whole, unfinished, damaged), which answers of the service count as taken (also when
// the connection breaks after them), what the start's resend tells and leaves behind for every
// kind of failure (Retry only where it can help, an order refused for good set aside), records
// that can never go set aside at once, and the payment's own record (marked before the charge,
// answered after it, gone once its order is packed, set aside when its project cannot be read,
// packed at the start with its work order, its order's identity and the copies it paid for, set
// aside at the start when it cannot be read). Names read from the disk never reach outside the
// records' folders, and a record that cannot be set aside (a full disk) stays where it was.

#include "tests/ordering/Screenshots.h"
#include "tests/ordering/TransmitFixture.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/RawServer.h"

#include "ordering/PaidPayment.h"
#include "ordering/keptorders/KeptOrders.h"
#include "ordering/keptorders/PaidOrders.h"
#include "ordering/keptorders/PaidOrders_p.h"
#include "platform/base/Path.h"
#include "toolkit/DlgNoInternet.h"
#include "wizard/session/CProductionSession.h"

#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace fs = std::filesystem;

namespace {

constexpr char kWholeRecord[] = "sku=QOR-10-0001\njobNumber=J1\nworkOrderId=W1\nshipAddressId=A1\n";
constexpr char kCabinet[] = "QOR-10-0001.cab";

class PaidOrdersTest : public TransmitFixture
{
protected:
    fs::path Folder() const { return fs::path(ToNativePath(PaidOrdersFolder())); }
    fs::path SavedProject() const { return dir.file("Client/Projects/Project.pname.cab"); }
    fs::path PaymentFile() const { return fs::path(ToNativePath(PaymentRecordFile())); }
    // The project saved before a payment went, as a saved project's cabinet holding this
    // BuildRequest.xml; an older one is replaced.
    void SaveTheProject(const std::string &buildRequest)
    {
        const fs::path build = dir.file("build-saved");
        fs::remove_all(build);
        WriteFile(build / "Project.pname" / "BuildRequest.xml", buildRequest);
        fs::remove_all(SavedProject().parent_path());
        fs::create_directories(SavedProject().parent_path());
        ASSERT_TRUE(QORMediaServer::CreateCabFile(L"Project.pname.cab",
                                                  W(SavedProject().parent_path().string()),
                                                  W(build.string()), {L"Project.pname\\*.*", L""}));
    }

    // A record that never ends: a pipe at path whose writer writes record lines until the
    // reader closes it, or `cap` bytes, or it is stopped. A reader that reads no further than a
    // record's bound leaves `written` far below cap.
    struct EndlessRecord
    {
        static constexpr std::uint64_t cap = 32ull * 1024 * 1024;
        explicit EndlessRecord(const fs::path &path)
        {
            ::signal(SIGPIPE, SIG_IGN); // a reader that closes ends the writing, nothing else
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
            writer = std::thread([this, path] {
                // Waits for a reader (bounded in minutes, or until stopped) without blocking.
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                int fd = -1;
                while (!stop.load() && std::chrono::steady_clock::now() < giveUp &&
                       (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (fd < 0)
                    return;
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                const std::string lines = [] {
                    std::string text;
                    while (text.size() < 64 * 1024)
                        text += "sku=QOR-10-0001\n";
                    return text;
                }();
                while (written.load() < cap) {
                    const ssize_t n = ::write(fd, lines.data(), lines.size());
                    if (n <= 0)
                        break; // the reader closed the pipe
                    written += std::uint64_t(n);
                }
                ::close(fd);
            });
        }
        ~EndlessRecord()
        {
            stop = true;
            writer.join();
        }
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> written{0};
        std::thread writer;
    };

    // Closes every popup that shows (as Esc does: no Retry) while the object lives, keeping
    // their texts and whether they offered Retry.
    struct PopupCloser
    {
        // shot: the name of a picture of the first popup (empty: none).
        explicit PopupCloser(PaidOrdersTest &test, std::string shot = {})
        {
            timer.setInterval(5);
            QObject::connect(&timer, &QTimer::timeout, [this, &test, shot] {
                ShadowPopup *popup = test.FindPopup();
                if (!popup || !seen.insert(popup->handle()).second)
                    return;
                if (!shot.empty() && seen.size() == 1) {
                    PumpPendingMessages();
                    SaveShot(test.main, shot);
                }
                auto *retry = dynamic_cast<DlgNoInternet *>(popup);
                retries.push_back(retry != nullptr);
                texts.push_back(ToUtf8(retry ? retry->messageLabel().GetText() + L" | " +
                                                   retry->GetWindowText()
                                             : PopupText(*popup)));
                PostMessage(popup->handle(), WM_KEYUP, VK_ESCAPE, 0);
            });
            timer.start();
        }
        QTimer timer;
        std::set<WindowHandle> seen;
        std::vector<std::string> texts;
        std::vector<bool> retries; // per popup: it offered Retry
    };

    // The order upload record, pointed at url (in place of any other).
    void UseUploadServer(const std::string &url)
    {
        std::erase_if(MediaServerList,
                      [](const auto &record) { return record->id == L"OrderUploadServer"; });
        RecordAt(L"OrderUploadServer", L"url_order_upload", url);
    }
    size_t Uploads() const
    {
        size_t n = 0;
        for (const auto &request : standIn.Requests())
            n += request.path == services::kOrderPath ? 1 : 0;
        return n;
    }
};

// What a start finds in the records folder: only whole records are orders to send; a folder that
// was never finished goes; a damaged record is not sent and not removed (it stands for a paid
// order someone may still need).
TEST_F(PaidOrdersTest, AStartListsOnlyWholeRecordsAndRemovesOnlyUnfinishedOnes)
{
    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Case
    {
        const char *what;
        Files files;
        bool listed, kept;
    };
    const Case cases[] = {
        {"a whole record", {{"PaidOrder.txt", kWholeRecord}, {kCabinet, "cabinet"}}, true, true},
        {"a record never finished", {{kCabinet, "cabinet"}}, false, false},
        {"an empty folder", {}, false, false},
        {"an empty record file", {{"PaidOrder.txt", ""}, {kCabinet, "cabinet"}}, false, true},
        {"a record without a single field",
         {{"PaidOrder.txt", std::string("\x01\xff garbage\r\n\n==\n", 16)}, {kCabinet, "cabinet"}},
         false, true},
        {"a record naming a product outside its folder",
         {{"PaidOrder.txt", "sku=..\\..\\QOR-10-0001\njobNumber=J1\n"}, {kCabinet, "cabinet"}},
         false, true},
        {"a record whose cabinet is empty", {{"PaidOrder.txt", kWholeRecord}, {kCabinet, ""}},
         false, true},
        {"a record without its cabinet", {{"PaidOrder.txt", kWholeRecord}}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        const fs::path folder = Folder() / "J1";
        fs::create_directories(folder);
        for (const auto &[name, bytes] : c.files)
            WriteFile(folder / name, bytes);
        const std::vector<PaidOrder> orders = ListPaidOrders();
        ASSERT_EQ(orders.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(orders[0].sku, L"QOR-10-0001");
            EXPECT_EQ(orders[0].jobNumber, L"J1");
            EXPECT_EQ(orders[0].workOrderId, L"W1");
            EXPECT_EQ(orders[0].shipAddressId, L"A1");
            EXPECT_EQ(ReadFile(fs::path(ToNativePath(orders[0].Cabinet()))), "cabinet");
        }
        EXPECT_EQ(fs::exists(folder), c.kept);
    }
}

// Values come back as they were written, whatever characters they hold; the newest cabinet of a
// payment replaces the earlier ones; an order that cannot be recorded leaves nothing.
TEST_F(PaidOrdersTest, RecordsKeepTheirValuesAndOnePaymentKeepsOneCabinet)
{
    PaidOrder odd;
    odd.sku = L"QOR-10-0001";
    odd.jobNumber = L"JOB 7/8";
    odd.workOrderId = L"W%41=1\r\nsku=QOR-13-0001\n"; // an escape in the last characters too
    odd.shipAddressId = L"Adr\u00e9 \u4e2d 100%";
    WriteFile(dir.file("packed/odd.cab"), "odd cabinet");
    ASSERT_TRUE(RecordPaidOrder(FromUtf8(dir.file("packed/odd.cab").string()), odd));
    std::vector<PaidOrder> orders = ListPaidOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].sku, odd.sku);
    EXPECT_EQ(orders[0].jobNumber, odd.jobNumber);
    EXPECT_EQ(orders[0].workOrderId, odd.workOrderId);
    EXPECT_EQ(orders[0].shipAddressId, odd.shipAddressId);

    KeepOrder(L"W1", L"J1", "first attempt");
    KeepOrder(L"W1", L"J2", "second attempt");
    orders = ListPaidOrders();
    ASSERT_EQ(orders.size(), 2u);
    const PaidOrder &w1 = orders[0].workOrderId == L"W1" ? orders[0] : orders[1];
    EXPECT_EQ(w1.jobNumber, L"J2");
    EXPECT_EQ(ReadFile(fs::path(ToNativePath(w1.Cabinet()))), "second attempt");

    PaidOrder unsafe;
    unsafe.sku = L"..\\QOR-10-0001";
    unsafe.jobNumber = L"J3";
    EXPECT_FALSE(RecordPaidOrder(FromUtf8(dir.file("packed/odd.cab").string()), unsafe));
    PaidOrder missing;
    missing.sku = L"QOR-10-0001";
    missing.jobNumber = L"J4";
    EXPECT_FALSE(RecordPaidOrder(FromUtf8(dir.file("packed/none.cab").string()), missing));
    EXPECT_EQ(ListPaidOrders().size(), 2u);
    EXPECT_FALSE(fs::exists(Folder() / "J3"));
    EXPECT_FALSE(fs::exists(Folder() / "J4"));
}

// The start sends each kept order; only an answer that is a job number counts as taken. A taken
// order's record goes, and so does the saved project (it was that order); any other answer
// leaves both and tells the person.
TEST_F(PaidOrdersTest, TheStartRemovesAnOrderAndItsProjectOnlyWhenTheServiceTookIt)
{
    struct Case
    {
        const char *what;
        int status;
        const char *answer;
        bool taken;
    };
    const Case cases[] = {
        {"a job number", 200, "1001", true},
        {"a job number with blanks and a line end", 200, " 1002\r\n", true},
        {"an empty answer", 200, "", false},
        {"blanks only", 200, " \r\n", false},
        {"letters", 200, "JOB123", false},
        {"a number beyond 32 bits", 200, "4294967296", false},
        {"a refusal", 500, "The order service is busy. Try again later.", false},
        // A job number comes only with status 200: a failing service whose answer is digits
        // (a counter, an error number) took nothing.
        {"a failure answered with digits", 500, "1001", false},
        {"a busy service answered with digits", 503, " 1003\r\n", false},
        {"a refused account answered with digits", 401, "1004", false},
        {"no order service, answered with digits", 404, "1005", false},
    };
    UploadRecord();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        // Saved before the order was packed: the project the order was made from.
        WriteFile(SavedProject(), "the saved project");
        const PaidOrder order = KeepOrder(L"W1", L"J1");
        ScriptedReply reply;
        reply.status = c.status;
        reply.body = c.answer;
        standIn.QueueReply("POST", services::kOrderPath, reply);
        PopupCloser closer(*this);
        const size_t boxesBefore = boxes.boxes().size();
        EXPECT_EQ(SendPendingPaidOrders(main.handle()), c.taken ? 1 : 0);
        EXPECT_EQ(fs::exists(fs::path(ToNativePath(order.folder))), !c.taken);
        EXPECT_EQ(ListPaidOrders().size(), c.taken ? 0u : 1u);
        EXPECT_EQ(fs::exists(SavedProject()), !c.taken);
        // Told once: which order went, with its number; or, in a popup (Retry offered) or a
        // message box, that it did not.
        EXPECT_EQ(closer.texts.size() + boxes.boxes().size() - boxesBefore, 1u);
        const bool toldSent = !closer.texts.empty() &&
                              closer.texts.back().find("has now been sent") != std::string::npos &&
                              closer.texts.back().find("QOR-") != std::string::npos;
        EXPECT_EQ(toldSent, c.taken);
    }
}

// The start that sends a kept order tells when it was paid: the time its payment was sent, as
// its record keeps it, never when its files were written (a record written at a later start, or
// long after the charge); only a record of older runs, without that time, is told by its file's.
TEST_F(PaidOrdersTest, TheStartTellsWhenTheOrderWasPaidFromItsPaymentNotItsFiles)
{
    const struct
    {
        const char *what;
        std::wstring sent;
        std::string told;
    } rows[] = {
        {"paid at another time than its record was written", L"2026-03-04 09:07",
         "paid on March 04, 2026, 09:07 has now been sent"},
        {"a record of older runs", L"", "paid on January 02, 2020, 03:04 has now been sent"},
    };
    UploadRecord();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(Folder());
        const fs::path cabinet = dir.file("kept/J7.cab");
        WriteFile(cabinet, "the packed order");
        PaidOrder order;
        order.sku = L"QOR-10-0001";
        order.jobNumber = L"J7";
        order.workOrderId = L"W7";
        order.particulars.sent = row.sent;
        ASSERT_TRUE(RecordPaidOrder(FromUtf8(cabinet.string()), order));
        // Its files written at a time of their own (a local time, as the words show it).
        std::tm local{};
        local.tm_year = 2020 - 1900;
        local.tm_mon = 0;
        local.tm_mday = 2;
        local.tm_hour = 3;
        local.tm_min = 4;
        local.tm_isdst = -1;
        const auto written = std::chrono::file_clock::from_sys(
            std::chrono::system_clock::from_time_t(std::mktime(&local)));
        for (const auto &entry : fs::directory_iterator(fs::path(ToNativePath(order.folder))))
            fs::last_write_time(entry.path(), written);
        ScriptedReply reply;
        reply.status = 200;
        reply.body = "1007";
        standIn.QueueReply("POST", services::kOrderPath, reply);
        PopupCloser closer(*this);
        EXPECT_EQ(SendPendingPaidOrders(main.handle()), 1);
        ASSERT_EQ(closer.texts.size(), 1u);
        EXPECT_NE(closer.texts[0].find(row.told), std::string::npos) << closer.texts[0];
    }
}

// The service answers 200 and the connection breaks: a job number that came whole (its chunk
// whole, or an answer of no announced length, each ending in a line end) is the order taken: kept
// as the order's number, and the order never sent again. Digits the break cut short (fewer bytes
// than their Content-Length announced) are no job number: the order stays, and the person is
// offered Retry as for a lost connection. Nor is a line that came whole when more was
// announced: what followed it might make the answer no job number ("1001\r\nstored").
TEST_F(PaidOrdersTest, AJobNumberThatCameWholeBeforeTheConnectionBrokeIsTheOrderTaken)
{
    struct Case
    {
        const char *what;
        std::string answer; // sent as it is, and the connection closed
        bool taken;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    const Case cases[] = {
        {"the number in its chunk, the closing chunk never sent",
         ok + "Transfer-Encoding: chunked\r\n\r\n6\r\n1001\r\n\r\n", true},
        {"the number and its line end, no length announced", ok + "\r\n1001\r\n", true},
        {"the number cut short, fewer bytes than its Content-Length",
         ok + "Content-Length: 4\r\n\r\n10", false},
        {"the number's line whole, more announced than came",
         ok + "Content-Length: 12\r\n\r\n1001\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        KeepOrder(L"W1", L"J1");
        RawServer service(
            [&](int socket, const std::string &) { RawServer::SendAll(socket, c.answer); });
        ASSERT_TRUE(service.Start());
        UseUploadServer(service.Url("/order"));
        {
            PopupCloser closer(*this);
            EXPECT_EQ(SendPendingPaidOrders(main.handle()), c.taken ? 1 : 0);
            ASSERT_EQ(closer.texts.size(), 1u);
            if (c.taken) {
                // Told which order went, with the number the service gave it (1001 = 0x3e9).
                EXPECT_NE(closer.texts[0].find("QOR-3e9"), std::string::npos) << closer.texts[0];
                EXPECT_EQ(Attr(LogRoot(), tok::jobNumber), L"1001");
            } else {
                ASSERT_EQ(closer.retries.size(), 1u);
                EXPECT_TRUE(closer.retries[0]) << closer.texts[0];
            }
        }
        EXPECT_EQ(ListPaidOrders().size(), c.taken ? 0u : 1u);
        EXPECT_EQ(service.Connections(), 1);
        // The next start sends a taken order no more; one that was not taken goes again.
        PopupCloser later(*this);
        SendPendingPaidOrders(main.handle());
        EXPECT_EQ(service.Connections(), c.taken ? 1 : 2);
        // The next case's number is its own.
        if (XmlAttribute *job = LogRoot()->GetAttribute(int(tok::jobNumber)))
            job->SetValue(L"");
    }
}

// Every kind of answer the start's resend can get, and what the person is offered: Retry only
// where sending the same order again can change the outcome; an order the service refused for
// good is set aside (with its packed order, for support) and never sent again; anything else is
// told and waits for the next start. Only a taken order removes its project.
TEST_F(PaidOrdersTest, TheStartTellsEachKindOfFailureAndOffersRetryOnlyWhereItCanHelp)
{
    enum class Fate { Taken, Kept, SetAside };
    struct Case
    {
        const char *what;
        std::function<void()> arrange; // scripts the service (the demo service answers else)
        Fate fate;
        bool retry;        // the popup offered Retry
        const char *words; // what the popup says
        std::string workOrder = {}; // the record's (empty: one the payment service approved)
    };
    const std::string paid = ToUtf8(PaidWorkOrder());
    auto answer = [this](int status, std::string body) {
        return [this, status, body] {
            standIn.QueueReply("POST", services::kOrderPath, ScriptedReply{status, body});
        };
    };
    std::optional<std::string> proxied;
    const Case cases[] = {
        {"a job number", answer(200, "1001"), Fate::Taken, false, "has now been sent"},
        {"a number and a run of blanks", answer(200, "1001" + std::string(100, ' ')), Fate::Kept,
         true, "did not confirm your order"},
        {"a proxy's page", answer(200, "<html><body>Proxy error</body></html>"), Fate::Kept, true,
         "did not confirm your order"},
        {"an answer past the limit",
         [&] {
             SetServiceAnswerLimit(64 * 1024);
             standIn.QueueReply("POST", services::kOrderPath,
                                ScriptedReply{200, "1001" + std::string(100'000, ' ')});
         },
         Fate::Kept, true, "did not confirm your order"},
        {"no connection",
         [&] { UseUploadServer("http://127.0.0.1:" + std::to_string(ServiceStandIn::ClosedPort())); },
         Fate::Kept, true,
         "Check your internet connection. Your payment went through and your order is kept"},
        {"a proxy would carry it in clear",
         [&] {
             const char *old = std::getenv("http_proxy");
             proxied = old ? old : "";
             setenv("http_proxy", "http://127.0.0.1:9/", 1);
             UseUploadServer("http://192.0.2.10:8080/order");
         },
         Fate::Kept, false, "would leave this computer without encryption"},
        {"the service is busy", answer(503, "The order service is busy. Try again later."),
         Fate::Kept, false, "The order service is busy."},
        {"the account is refused", answer(401, "The account name or password is wrong."),
         Fate::Kept, false, "The account name or password is wrong."},
        {"the account may not order", answer(403, "This account may not send orders."),
         Fate::Kept, false, "This account may not send orders."},
        {"no order service at that address", answer(404, "There is no order service here."),
         Fate::Kept, false, "There is no order service here."},
        {"the service failed", answer(500, "The order service failed."), Fate::Kept, false,
         "The order service failed."},
        {"a forged work order (no approved payment)", [] {}, Fate::SetAside, false,
         "The order has no approved payment.", "1234567890"},
        {"a damaged cabinet", [] {}, Fate::SetAside, false, "The order's file is not a cabinet."},
        {"the payment has another order",
         answer(409, "This payment already has an order (job 1007)."), Fate::SetAside, false,
         "This payment already has an order"},
        {"the work order has expired", answer(410, "This work order has expired."),
         Fate::SetAside, false, "This work order has expired."},
        {"the cabinet is too large", answer(413, "The order's file is larger than we take."),
         Fate::SetAside, false, "The order's file is larger than we take."},
        {"the cabinet is of another kind", answer(415, "The order's file is of an unknown kind."),
         Fate::SetAside, false, "The order's file is of an unknown kind."},
        {"the order names no product", answer(422, "The order names no product we make."),
         Fate::SetAside, false, "The order names no product we make."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        fs::remove_all(fs::path(ToNativePath(SetAsideFolder())));
        UseUploadServer(standIn.BaseUrl() + services::kOrderPath);
        WriteFile(SavedProject(), "the saved project");
        // The demo service reads the cabinet: "MSCF" starts every cabinet it takes.
        const std::string workOrder = c.workOrder.empty() ? paid : c.workOrder;
        KeepOrder(FromUtf8(workOrder), L"J1", c.fate == Fate::SetAside ? "no cabinet" : "MSCF order");
        standIn.ClearRequests();
        c.arrange();
        PopupCloser closer(*this, c.fate == Fate::SetAside ? std::string("start-order-refused")
                                                          : std::string());
        const size_t boxesBefore = boxes.boxes().size();
        EXPECT_EQ(SendPendingPaidOrders(main.handle()), c.fate == Fate::Taken ? 1 : 0);
        if (proxied) {
            if (proxied->empty())
                unsetenv("http_proxy");
            else
                setenv("http_proxy", proxied->c_str(), 1);
            proxied.reset();
        }
        SetServiceAnswerLimit(0);
        // Told once, in a popup: Retry offered or not, and in words that say what happened.
        EXPECT_EQ(boxes.boxes().size(), boxesBefore);
        ASSERT_EQ(closer.texts.size(), 1u);
        EXPECT_EQ(closer.retries[0], c.retry);
        EXPECT_NE(closer.texts[0].find(c.words), std::string::npos) << closer.texts[0];
        EXPECT_EQ(ListPaidOrders().size(), c.fate == Fate::Kept ? 1u : 0u);
        EXPECT_EQ(fs::exists(SavedProject()), c.fate != Fate::Taken);
        const fs::path aside = fs::path(ToNativePath(SetAsideFolder())) / "J1";
        EXPECT_EQ(fs::exists(aside), c.fate == Fate::SetAside);
        if (c.fate != Fate::SetAside)
            continue;
        // Set aside: the packed order is kept for support, with why, and the person is told
        // what to do with the work order's number.
        EXPECT_EQ(ReadFile(aside / kCabinet), "no cabinet");
        EXPECT_NE(ReadFile(aside / "Reason.txt").find(c.words), std::string::npos);
        EXPECT_NE(closer.texts[0].find("contact customer support"), std::string::npos);
        EXPECT_NE(closer.texts[0].find(workOrder), std::string::npos) << closer.texts[0];
        // Never sent again, and not told again.
        PopupCloser later(*this);
        EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
        EXPECT_TRUE(later.texts.empty());
        EXPECT_EQ(Uploads(), 1u);
    }
}

// Records that can never go are set aside at the start, all at once and told once: a record far
// larger than any record (100 MB, sparse: it costs no disk) is never read, nor is a payment's
// record of that size; a record that never ends (its size says nothing) is read no further than
// a record's bound; an unreadable record, one without its packed order, one naming no product.
// The whole order beside them goes as ever.
TEST_F(PaidOrdersTest, RecordsThatCanNeverGoAreSetAsideAtOnceWithoutBeingRead)
{
    UploadRecord();
    KeepOrder(PaidWorkOrder(), L"J1", "MSCF the whole order");
    const std::uint64_t huge = 100ull * 1024 * 1024;
    std::optional<EndlessRecord> endless;
    struct Broken
    {
        const char *folder;
        std::function<void(const fs::path &)> make;
        const char *why;
    };
    const Broken broken[] = {
        {"J2",
         [&](const fs::path &f) {
             WriteFile(f / "PaidOrder.txt", kWholeRecord);
             fs::resize_file(f / "PaidOrder.txt", huge);
             WriteFile(f / kCabinet, "MSCF");
         },
         "holds 100 MB"},
        {"J3",
         [](const fs::path &f) {
             fs::create_directories(f / "PaidOrder.txt");
             WriteFile(f / kCabinet, "MSCF");
         },
         "is a folder"},
        {"J4", [](const fs::path &f) { WriteFile(f / "PaidOrder.txt", kWholeRecord); },
         "has no packed order"},
        {"J5",
         [](const fs::path &f) {
             WriteFile(f / "PaidOrder.txt", "sku=../../x\njobNumber=J5\n");
             WriteFile(f / kCabinet, "MSCF");
         },
         "names no product"},
        {"J6",
         [&](const fs::path &f) {
             endless.emplace(f / "PaidOrder.txt");
             WriteFile(f / kCabinet, "MSCF");
         },
         "holds more than 64 KB"},
    };
    for (const Broken &b : broken) {
        fs::create_directories(Folder() / b.folder);
        b.make(Folder() / b.folder);
    }
    WriteFile(PaymentFile(), "workOrderId=W9\n");
    fs::resize_file(PaymentFile(), huge);

    auto bytesRead = [] {
        std::ifstream io("/proc/self/io");
        std::string name;
        std::uint64_t value = 0;
        while (io >> name >> value)
            if (name == "rchar:")
                return value;
        return std::uint64_t(0);
    };
    PopupCloser closer(*this, "start-records-set-aside");
    const std::uint64_t before = bytesRead();
    EXPECT_FALSE(ReadPaymentRecord().has_value());
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 1);
    const std::uint64_t read = bytesRead() - before;
    // Not one of the large records was read: everything the start read is far less than one.
    EXPECT_LT(read, huge / 10) << read << " bytes read";
    // The endless one was read no further than a record's bound (and what a pipe holds).
    EXPECT_LT(endless->written.load(), 1024u * 1024) << "bytes taken from the endless record";
    endless.reset();

    // Told once, where they are kept; each set aside as it was, with why beside it, nothing left
    // to trip the next start.
    ASSERT_EQ(closer.texts.size(), 2u); // the set-aside records, then the order sent
    EXPECT_FALSE(closer.retries[0]);
    const std::string told = closer.texts[0];
    const fs::path aside = fs::path(ToNativePath(SetAsideFolder()));
    EXPECT_NE(told.find("set aside"), std::string::npos) << told;
    EXPECT_NE(told.find("kept for customer support in " + aside.string()), std::string::npos)
        << told;
    for (const Broken &b : broken) {
        SCOPED_TRACE(b.folder);
        EXPECT_FALSE(fs::exists(Folder() / b.folder));
        EXPECT_TRUE(fs::exists(aside / b.folder / "PaidOrder.txt"));
        EXPECT_NE(ReadFile(aside / b.folder / "Reason.txt").find(b.why), std::string::npos);
    }
    EXPECT_EQ(fs::file_size(aside / "J2" / "PaidOrder.txt"), huge);
    EXPECT_FALSE(fs::exists(PaymentFile()));
    EXPECT_EQ(fs::file_size(aside / "Payment" / "Payment.txt"), huge);
    EXPECT_NE(closer.texts[1].find("has now been sent"), std::string::npos) << closer.texts[1];
    EXPECT_TRUE(ListPaidOrders().empty());
    EXPECT_TRUE(fs::is_empty(Folder()));

    PopupCloser later(*this);
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
    EXPECT_TRUE(later.texts.empty());
}

// The payment's record at a start: one that cannot be read (a folder where the file should be)
// or is far too large is set aside with why, and the person is told where it is kept; one that
// reads, whatever it holds, stays for the payment to judge.
TEST_F(PaidOrdersTest, APaymentsRecordThatCannotBeReadIsSetAsideAtTheStart)
{
    struct Case
    {
        const char *what;
        std::function<void(const fs::path &)> make;
        const char *why; // nullptr: it stays
    };
    const Case cases[] = {
        {"a folder", [](const fs::path &p) { fs::create_directories(p / "inside"); },
         "is a folder, not a file"},
        {"a file of 100 KB",
         [](const fs::path &p) { WriteFile(p, std::string(100 * 1024, 'x')); },
         "far more than a record ever does"},
        {"lines that make no sense", [](const fs::path &p) { WriteFile(p, "\x01\xff==\n"); },
         nullptr},
    };
    const fs::path aside = fs::path(ToNativePath(SetAsideFolder()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        fs::remove_all(aside);
        fs::create_directories(Folder());
        c.make(PaymentFile());
        PopupCloser closer(*this);
        EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
        EXPECT_EQ(fs::exists(PaymentFile()), c.why == nullptr);
        std::string reason;
        if (fs::exists(aside))
            for (const auto &entry : fs::recursive_directory_iterator(aside))
                if (entry.path().filename() == "Reason.txt")
                    reason += ReadFile(entry.path());
        if (!c.why) {
            EXPECT_TRUE(reason.empty()) << reason;
            EXPECT_TRUE(closer.texts.empty());
            continue;
        }
        EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
        ASSERT_EQ(closer.texts.size(), 1u);
        EXPECT_NE(closer.texts[0].find("kept for customer support in " + aside.string()),
                  std::string::npos)
            << closer.texts[0];
    }
}

// The payment's record: the mark before the charge has no work order (so a start cannot take it
// for an answer); the answer replaces it; the packed order of that payment removes it; a damaged
// record reads as a payment whose answer is unknown.
TEST_F(PaidOrdersTest, ThePaymentsRecordLastsFromTheMarkUntilItsOrderIsPacked)
{
    EXPECT_FALSE(ReadPaymentRecord().has_value());
    PaymentRecord mark;
    mark.sku = L"QOR-10-0001";
    mark.shipAddressId = L"A-7";
    mark.shippingMethod = L"GROUND";
    mark.contact = {{L"firstName", L"Ann"}, {L"city", L"Salt Lake City\r\nsku=x"}, {L"bad name", L"x"}};
    mark.copies[0] = 2;
    mark.copies[2] = 1;
    mark.reference = NewPaymentReference();
    ASSERT_TRUE(WritePaymentRecord(mark));
    std::optional<PaymentRecord> read = ReadPaymentRecord();
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->Answered());
    EXPECT_EQ(read->reference, mark.reference);
    EXPECT_EQ(read->reference.size(), 32u);
    EXPECT_NE(NewPaymentReference(), mark.reference);
    EXPECT_EQ(read->sku, mark.sku);
    EXPECT_EQ(read->shipAddressId, L"A-7");
    EXPECT_EQ(read->shippingMethod, L"GROUND");
    EXPECT_EQ(read->contact, (std::vector<std::pair<std::wstring, std::wstring>>{
                                 {L"firstName", L"Ann"}, {L"city", L"Salt Lake City\r\nsku=x"}}));
    EXPECT_EQ(read->copies[0], 2);
    EXPECT_EQ(read->copies[1], -1);
    EXPECT_EQ(read->copies[2], 1);

    struct Case
    {
        const char *what;
        const wchar_t *recorded; // the record's work order (empty: the mark only)
        const wchar_t *packed;   // the work order of the order packed
        bool left;               // the payment's record is still there
    };
    const Case cases[] = {
        {"the answer, then its own order packed", L"W1", L"W1", false},
        {"the answer, then another payment's order packed", L"W1", L"W2", true},
        {"the mark only (its answer never recorded), then an order packed", L"", L"W1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        PaymentRecord payment = mark;
        payment.workOrderId = c.recorded;
        ASSERT_TRUE(WritePaymentRecord(payment));
        read = ReadPaymentRecord();
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->workOrderId, c.recorded);
        KeepOrder(c.packed, L"J1");
        EXPECT_EQ(ReadPaymentRecord().has_value(), c.left);
        // The payment's record is no order: the start's list holds the packed order alone.
        EXPECT_EQ(ListPaidOrders().size(), 1u);
        EXPECT_EQ(fs::exists(PaymentFile()), c.left);
    }

    for (const char *damaged :
         {"", "\x01\x02\x03", "workOrderId\nsku", "paymentReference=../../x\n"}) {
        SCOPED_TRACE(testing::PrintToString(damaged));
        WriteFile(PaymentFile(), damaged);
        read = ReadPaymentRecord();
        ASSERT_TRUE(read.has_value());
        EXPECT_FALSE(read->Answered());
        // No reference it could send (the payment page makes a new one).
        EXPECT_TRUE(read->reference.empty());
    }
    ForgetPaymentRecord();
    EXPECT_FALSE(ReadPaymentRecord().has_value());
    EXPECT_FALSE(fs::exists(PaymentFile()));
}

// The one maker of record paths from names read from the disk: a plain entry of the folder, and
// nothing for every spelling that would name something else.
TEST(RecordPathTest, OnlyAPlainEntryOfTheFolderIsAPath)
{
    struct Case
    {
        std::wstring name;
        bool plain;
    };
    const Case cases[] = {
        {L"J1", true},
        {L"Payment.txt", true},
        {L"1a2b-3c_4d.e", true},
        {L"..x", true},
        {std::wstring(255, L'a'), true},
        {std::wstring(256, L'a'), false},
        {std::wstring(127, L'\u00e9'), true},  // 254 bytes
        {std::wstring(128, L'\u00e9'), false}, // 256 bytes
        {L"", false},
        {L".", false},
        {L"..", false},
        {L"..\\..\\Victim", false},
        {L"../../Victim", false},
        {L"J1\\..", false},
        {L"J1/", false},
        {L"\\", false},
        {L"/etc", false},
        {std::wstring(L"J1\0x", 4), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.name));
        const std::optional<std::wstring> path = RecordPath(L"C:\\Client\\PaidOrders\\", c.name);
        EXPECT_EQ(path.has_value(), c.plain);
        if (path)
            EXPECT_EQ(*path, L"C:\\Client\\PaidOrders\\" + c.name);
    }
}

// Entries of the paid orders' folder whose names climb out of it ("..\..\Victim" is one folder
// name on this system's disks, and a path of three parts once its "\" are read as separators):
// an ordinary start removes nothing and moves nothing outside the records' folders, whether the
// entry would be removed (no record) or set aside (a record that cannot go); the ordinary record
// beside them is set aside as ever.
TEST_F(PaidOrdersTest, NamesThatClimbOutOfTheRecordsFolderTouchNothingOutsideIt)
{
    // The client root's parent: what "<client root>\PaidOrders\..\..\" names.
    const fs::path outside = Folder().parent_path().parent_path();
    const fs::path aside = fs::path(ToNativePath(SetAsideFolder()));
    struct Entry
    {
        const char *name;  // in the paid orders' folder
        const char *victim; // what it names outside
        bool record;        // it holds a record that cannot go (no packed order)
    };
    const Entry entries[] = {
        {"..\\..\\Victim", "Victim", false},
        {"..\\..\\Victim2", "Victim2", true},
        {"J9\\..\\..\\..\\Victim3", "Victim3", true},
        {".\\..\\..\\Victim4", "Victim4", false},
    };
    for (const Entry &e : entries) {
        fs::create_directories(Folder() / e.name);
        if (e.record)
            WriteFile(Folder() / e.name / "PaidOrder.txt", kWholeRecord);
        // What an entry's path would reach: a folder of someone else's, made to look like a
        // record in the same way.
        WriteFile(outside / e.victim / "keep.txt", "someone else's");
        if (e.record)
            WriteFile(outside / e.victim / "PaidOrder.txt", kWholeRecord);
    }
    fs::create_directories(Folder() / "J4");
    WriteFile(Folder() / "J4" / "PaidOrder.txt", kWholeRecord); // no packed order: set aside

    PopupCloser closer(*this);
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
    EXPECT_TRUE(ListPaidOrders().empty());
    // Removing and setting aside by a path of such a name are refused too.
    PaidOrder climbing;
    climbing.folder = PaidOrdersFolder() + L"\\..\\..\\Victim";
    ForgetPaidOrder(climbing);
    EXPECT_TRUE(SetAsideRecord(PaidOrdersFolder() + L"\\..\\..\\Victim2", L"why").empty());
    EXPECT_TRUE(SetAsideRecord(PaidOrdersFolder() + L"\\J9\\..\\..\\..\\Victim3", L"why").empty());

    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(ReadFile(outside / e.victim / "keep.txt"), "someone else's");
        EXPECT_EQ(fs::exists(outside / e.victim / "PaidOrder.txt"), e.record);
        EXPECT_FALSE(fs::exists(aside / e.victim));
        // The entry itself is left where it is, as it is.
        EXPECT_TRUE(fs::is_directory(Folder() / e.name));
        EXPECT_EQ(fs::exists(Folder() / e.name / "PaidOrder.txt"), e.record);
    }
    // The one ordinary record that cannot go is set aside, and nothing else is.
    std::set<std::string> setAside;
    for (const auto &entry : fs::directory_iterator(aside))
        setAside.insert(entry.path().filename().string());
    EXPECT_EQ(setAside, std::set<std::string>{"J4"});
    EXPECT_EQ(ReadFile(aside / "J4" / "PaidOrder.txt"), kWholeRecord);
    ASSERT_EQ(closer.texts.size(), 1u);
    EXPECT_NE(closer.texts[0].find("set aside"), std::string::npos) << closer.texts[0];
}

// Setting a record aside writes why beside it; on a full disk (nothing more can be written) it
// is not set aside at all: every kind of record stays where it was, as it was, and the person is
// told that it stays, where and why. With room again the next start sets it aside.
TEST_F(PaidOrdersTest, ARecordThatCannotBeSetAsideStaysWhereItWasAndThePersonIsTold)
{
    UploadRecord();
    const fs::path aside = fs::path(ToNativePath(SetAsideFolder()));
    struct Case
    {
        const char *what;
        std::function<void()> make;
        fs::path record;     // what must stay as it was
        const char *asideAs; // its folder in the set-aside folder
        const char *told;    // what the first popup says beside
    };
    const Case cases[] = {
        {"a record that names no product",
         [&] {
             WriteFile(Folder() / "J5" / "PaidOrder.txt", "sku=../../x\njobNumber=J5\n");
             WriteFile(Folder() / "J5" / kCabinet, "MSCF");
         },
         Folder() / "J5" / "PaidOrder.txt", "J5", "could not be set aside"},
        {"a payment's record far too large",
         [&] {
             WriteFile(PaymentFile(), "workOrderId=W9\n");
             fs::resize_file(PaymentFile(), 100 * 1024);
         },
         PaymentFile(), "Payment", "could not be set aside"},
        {"an order the service refused for good",
         [&] { KeepOrder(PaidWorkOrder(), L"J1", "no cabinet"); }, Folder() / "J1" / kCabinet,
         "J1", "The order's file is not a cabinet."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        fs::remove_all(aside);
        c.make();
        const std::string before = ReadFile(c.record);
        {
            FileSizeLimit fullDisk(0);
            PopupCloser closer(*this);
            EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
            EXPECT_EQ(ReadFile(c.record), before);
            EXPECT_FALSE(fs::exists(c.record.parent_path() / "Reason.txt"));
            EXPECT_FALSE(fs::exists(aside / c.asideAs));
            ASSERT_GE(closer.texts.size(), 1u);
            EXPECT_NE(closer.texts[0].find(c.told), std::string::npos) << closer.texts[0];
            // Told last, and in so many words: it stays, where, and why.
            const std::string &told = closer.texts.back();
            EXPECT_NE(told.find("could not be set aside: The disk is full"), std::string::npos)
                << told;
            EXPECT_NE(told.find("It stays where it was, in " + Folder().string()),
                      std::string::npos)
                << told;
            EXPECT_EQ(told.find("were set aside"), std::string::npos) << told;
        }
        // With room again, the next start sets it aside, with why beside it.
        PopupCloser later(*this);
        EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
        EXPECT_FALSE(fs::exists(c.record));
        EXPECT_EQ(ReadFile(aside / c.asideAs / c.record.filename()), before);
        EXPECT_TRUE(fs::exists(aside / c.asideAs / "Reason.txt"));
        ASSERT_FALSE(later.texts.empty());
        EXPECT_EQ(later.texts.back().find("could not be set aside"), std::string::npos);
    }
    // What the person sees (its picture cannot be written on a full disk).
    PopupCloser shot(*this, "start-record-not-set-aside");
    TellNotSetAside(main.handle(), L"The disk is full: there is no room for it in " +
                                       FromUtf8(Folder().string()) + L"/J5.");
    EXPECT_EQ(shot.texts.size(), 1u);
}

// A payment that was answered but whose order was never packed, with a saved project that is
// missing or cannot be read: the order can never be made here, and its record, the charge's only
// trace on this computer, is set aside for support (never forgotten) and the person told so; on
// a full disk it stays where it was, and they are told that.
TEST_F(PaidOrdersTest, AnAnsweredPaymentWhoseProjectCannotBeReadKeepsItsRecord)
{
    const fs::path aside = fs::path(ToNativePath(SetAsideFolder()));
    struct Case
    {
        const char *what;
        const char *project; // the saved project's bytes (nullptr: none)
        bool fullDisk;
        // Approved for another amount than shown (what was charged), its order frozen: held,
        // it goes to support with its frozen order, and nothing of it stays among the paid orders.
        const wchar_t *charged = nullptr;
    };
    const Case cases[] = {
        {"no saved project", nullptr, false},
        {"a damaged saved project", "MSCF but no cabinet", false},
        {"no saved project, on a full disk", nullptr, true},
        {"a damaged saved project, on a full disk", "not a cabinet at all", true},
        {"held, its order frozen", nullptr, false, L"$80.00"},
        {"held, its order frozen, on a full disk", nullptr, true, L"$80.00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        fs::remove_all(aside);
        fs::remove_all(SavedProject().parent_path());
        if (c.project)
            WriteFile(SavedProject(), c.project);
        PaymentRecord payment;
        payment.workOrderId = L"4711471147";
        payment.reference = NewPaymentReference();
        payment.sku = L"QOR-10-0001";
        payment.copies[0] = 2;
        const fs::path frozen = Folder() / ("Payment-" + ToUtf8(payment.reference) + ".cab");
        if (c.charged) {
            payment.amount = L"$78.94";
            ASSERT_TRUE(HoldPayment(payment, c.charged));
            WriteFile(frozen, "MSCF the frozen order");
        } else {
            ASSERT_TRUE(WritePaymentRecord(payment));
        }
        const std::string record = ReadFile(PaymentFile());

        std::optional<FileSizeLimit> fullDisk;
        if (c.fullDisk)
            fullDisk.emplace(0);
        PopupCloser closer(*this);
        const size_t boxesBefore = boxes.boxes().size();
        EXPECT_FALSE(PackRecordedPayment(main.handle()));
        fullDisk.reset();

        // Told once of the paid order (before the first page shows, in a message box; a damaged
        // project is reported as such beside it).
        std::vector<std::string> texts;
        for (const std::string &text : closer.texts)
            if (text.find("4711471147") != std::string::npos)
                texts.push_back(text);
        for (size_t i = boxesBefore; i < boxes.boxes().size(); ++i)
            if (boxes.boxes()[i].text.find(L"4711471147") != std::wstring::npos)
                texts.push_back(ToUtf8(boxes.boxes()[i].text));
        ASSERT_EQ(texts.size(), 1u);
        const std::string &told = texts.back();
        EXPECT_NE(told.find(c.charged ? "work order number, 4711471147"
                                      : "work order number is 4711471147"),
                  std::string::npos)
            << told;
        EXPECT_NE(told.find("do not pay again"), std::string::npos) << told;
        // A held payment's frozen order stays with its record, wherever that is.
        if (c.charged) {
            EXPECT_EQ(fs::exists(frozen), c.fullDisk);
            EXPECT_EQ(fs::exists(aside / "Payment" / frozen.filename()), !c.fullDisk);
        }
        if (c.fullDisk) {
            EXPECT_EQ(ReadFile(PaymentFile()), record);
            EXPECT_FALSE(fs::exists(aside / "Payment"));
            EXPECT_NE(told.find(c.charged ? "could not be set aside for customer support (The "
                                            "disk is full"
                                          : "could not be set aside: The disk is full"),
                      std::string::npos)
                << told;
            continue;
        }
        EXPECT_FALSE(fs::exists(PaymentFile()));
        EXPECT_EQ(ReadFile(aside / "Payment" / "Payment.txt"), record);
        EXPECT_NE(ReadFile(aside / "Payment" / "Reason.txt").find("4711471147"),
                  std::string::npos);
        EXPECT_NE(told.find("kept for customer support in " + (aside / "Payment").string()),
                  std::string::npos)
            << told;
    }
}


} // namespace

// A payment answered at the last start whose order was never packed: the start packs the order
// from the saved project. The packed order's sales information carries the payment's work-order
// id as its authorisation and the order's identity as its own, and the record kept beside the
// cabinet names the same work order and order (so the payment page knows the order is paid);
// the payment's reference stands nowhere in their place.
TEST_F(PaidOrdersTest, APaymentPackedAtTheStartCarriesItsWorkOrderAndItsOrder)
{
    SetSetting(Setting::InstallFolder, W((SourceDir() / "demo" / "Bin").string()));
    const std::string orderId = "0123456789abcdef0123456789abcdef";
    // The project saved before the payment went: the demo style, its order's identity kept.
    ASSERT_NO_FATAL_FAILURE(SaveTheProject(
        "<BuildRequest refSku=\"QOR-50-0001\" copies=\"1\"><SalesInfo orderId=\"" + orderId +
        "\" shippingMethod=\"GROUND\"/></BuildRequest>"));
    PaymentRecord payment;
    payment.workOrderId = L"4711471147";
    payment.orderId = W(orderId);
    payment.reference = NewPaymentReference(payment.orderId);
    payment.sku = L"QOR-10-0001";
    payment.shipAddressId = L"A-5";
    payment.shippingMethod = L"2DAY";
    payment.amount = L"$41.93";
    payment.copies[0] = 2;
    ASSERT_TRUE(WritePaymentRecord(payment));
    ASSERT_NE(payment.reference, payment.workOrderId);

    PopupCloser closer(*this);
    ASSERT_TRUE(PackRecordedPayment(main.handle()));
    EXPECT_TRUE(closer.texts.empty()) << (closer.texts.empty() ? "" : closer.texts.front());
    EXPECT_FALSE(fs::exists(PaymentFile())); // the packed order stands for it

    const std::vector<PaidOrder> kept = ListPaidOrders();
    ASSERT_EQ(kept.size(), 1u);
    const PaidOrder &order = kept[0];
    EXPECT_EQ(order.workOrderId, L"4711471147");
    EXPECT_EQ(order.shipAddressId, L"A-5");
    EXPECT_EQ(order.orderId, W(orderId));
    EXPECT_EQ(order.copies[0], 2);
    EXPECT_EQ(order.shippingMethod, L"2DAY");
    EXPECT_EQ(order.amount, L"$41.93");

    // The order the production servers get.
    const std::wstring out = dir.systemPath() + L"\\unpacked";
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(order.Cabinet(), out, false));
    const std::string text = ReadFile(dir.file("unpacked/BuildManifest.xml"));
    std::string error;
    const auto manifest = services::ParseXml(text, &error);
    ASSERT_NE(manifest, nullptr) << error;
    const auto requests = services::ChildElements(*manifest, "BuildRequest");
    ASSERT_EQ(requests.size(), 1u) << text;
    EXPECT_EQ(services::Attribute(*requests[0], "refSku"), "QOR-10-0001");
    EXPECT_EQ(services::Attribute(*requests[0], "copies"), "2");
    EXPECT_EQ(W(services::Attribute(*requests[0], "jobNumber")), order.jobNumber);
    const services::XmlNode *sales = services::ChildElement(*requests[0], "SalesInfo");
    ASSERT_NE(sales, nullptr) << text;
    EXPECT_EQ(services::Attribute(*sales, "authorizationCode"), "4711471147");
    EXPECT_EQ(services::Attribute(*sales, "orderId"), orderId);
    EXPECT_EQ(services::Attribute(*sales, "shippingMethod"), "2DAY");
    EXPECT_EQ(text.find(ToUtf8(payment.reference)), std::string::npos) << text;
}

// The order packed at the start is what was paid for, product by product: the copies the payment
// recorded stand for those the project was saved with, 0 (the product not bought) as much as any
// other number; a product whose copies the payment did not record keeps the saved project's.
TEST_F(PaidOrdersTest, APaymentPackedAtTheStartIsTheCopiesItPaidFor)
{
    SetSetting(Setting::InstallFolder, W((SourceDir() / "demo" / "Bin").string()));
    struct Case
    {
        const char *what;
        long paid[3];
        std::map<std::string, std::string> packed; // refSku: copies
    };
    const Case cases[] = {
        {"as saved", {-1, -1, -1},
         {{"QOR-10-0001", "2"}, {"QOR-11-0001", "3"}, {"QOR-13-0001", "2"}}},
        {"other copies of each", {1, 2, 1},
         {{"QOR-10-0001", "1"}, {"QOR-11-0001", "2"}, {"QOR-13-0001", "1"}}},
        {"no book", {2, 0, -1}, {{"QOR-10-0001", "2"}, {"QOR-13-0001", "2"}}},
        {"no poster", {2, -1, 0}, {{"QOR-10-0001", "2"}, {"QOR-11-0001", "3"}}},
        {"neither book nor poster", {3, 0, 0}, {{"QOR-10-0001", "3"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        // The project saved before the payment went: two movies, three books, two posters.
        ASSERT_NO_FATAL_FAILURE(SaveTheProject(
            "<BuildRequest refSku=\"QOR-50-0001\" copies=\"2\"><SalesInfo "
            "shippingMethod=\"GROUND\"><SalesItems><SalesItem sku=\"QOR-10-0001\" "
            "copies=\"2\"/><SalesItem sku=\"QOR-11-0001\" copies=\"3\"/><SalesItem "
            "sku=\"QOR-13-0001\" copies=\"2\"/></SalesItems></SalesInfo></BuildRequest>"));
        PaymentRecord payment;
        payment.workOrderId = L"4711471147";
        payment.sku = L"QOR-10-0001";
        payment.shipAddressId = L"A-5";
        std::copy(std::begin(c.paid), std::end(c.paid), payment.copies);
        ASSERT_TRUE(WritePaymentRecord(payment));

        PopupCloser closer(*this);
        ASSERT_TRUE(PackRecordedPayment(main.handle()));
        EXPECT_TRUE(closer.texts.empty()) << (closer.texts.empty() ? "" : closer.texts.front());
        const std::vector<PaidOrder> kept = ListPaidOrders();
        ASSERT_EQ(kept.size(), 1u);

        // The order the production servers get.
        const fs::path out = dir.file("unpacked");
        fs::remove_all(out);
        ASSERT_TRUE(QORMediaServer::ExtractCabFile(kept[0].Cabinet(), W(out.string()), false));
        const std::string text = ReadFile(out / "BuildManifest.xml");
        const auto manifest = services::ParseXml(text);
        ASSERT_NE(manifest, nullptr) << text;
        std::map<std::string, std::string> packed;
        for (const services::XmlNode *request : services::ChildElements(*manifest, "BuildRequest"))
            packed[services::Attribute(*request, "refSku")] =
                services::Attribute(*request, "copies");
        EXPECT_EQ(packed, c.packed) << text;
    }
}

ZENOLO_TOOLKIT_TEST_MAIN()
