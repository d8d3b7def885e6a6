// Paid orders kept on this computer until the order service takes them: what a start finds in the
// records (whole, unfinished, damaged), which answers of the service count as taken, what the
// start's resend leaves behind, and the payment's own record (marked before the charge, answered
// after it, gone once its order is packed).

#include "tests/ordering/TransmitFixture.h"

#include "ordering/services/PaidOrders.h"
#include "platform/base/Path.h"

#include <QTimer>

#include <set>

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

    // A paid order recorded as the transmission page records it, from a cabinet of these bytes.
    PaidOrder Record(const std::string &job, const std::wstring &workOrderId,
                     const std::string &bytes = "the packed order")
    {
        const fs::path cabinet = dir.file("packed/" + job + ".cab");
        WriteFile(cabinet, bytes);
        PaidOrder order;
        order.sku = L"QOR-10-0001";
        order.jobNumber = FromUtf8(job);
        order.workOrderId = workOrderId;
        order.shipAddressId = L"A-7";
        EXPECT_TRUE(RecordPaidOrder(FromUtf8(cabinet.string()), order));
        return order;
    }

    // Closes every popup that shows (as Esc does) while the object lives, keeping their texts.
    struct PopupCloser
    {
        explicit PopupCloser(PaidOrdersTest &test)
        {
            timer.setInterval(5);
            QObject::connect(&timer, &QTimer::timeout, [this, &test] {
                ShadowPopup *popup = test.FindPopup();
                if (!popup || !seen.insert(popup->handle()).second)
                    return;
                texts.push_back(ToUtf8(PopupText(*popup)));
                PostMessage(popup->handle(), WM_KEYUP, VK_ESCAPE, 0);
            });
            timer.start();
        }
        QTimer timer;
        std::set<WindowHandle> seen;
        std::vector<std::string> texts;
    };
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
    odd.workOrderId = L"W%41=1\r\nsku=QOR-13-0001";
    odd.shipAddressId = L"Adr\u00e9 \u4e2d";
    WriteFile(dir.file("packed/odd.cab"), "odd cabinet");
    ASSERT_TRUE(RecordPaidOrder(FromUtf8(dir.file("packed/odd.cab").string()), odd));
    std::vector<PaidOrder> orders = ListPaidOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].sku, odd.sku);
    EXPECT_EQ(orders[0].jobNumber, odd.jobNumber);
    EXPECT_EQ(orders[0].workOrderId, odd.workOrderId);
    EXPECT_EQ(orders[0].shipAddressId, odd.shipAddressId);

    Record("J1", L"W1", "first attempt");
    Record("J2", L"W1", "second attempt");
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
    };
    UploadRecord();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        const PaidOrder order = Record("J1", L"W1");
        WriteFile(SavedProject(), "the saved project");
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
        Record("J1", c.packed);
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

} // namespace

ZENOLO_TOOLKIT_TEST_MAIN()
