// The demo services' book of work orders keeps what the services approve: a payment is approved
// only once its line is in the file, whole and synced; on a full disk nothing is approved and the
// file stays as it was; a last line torn by a stop is mended at load, so that no line written
// after it is lost with it and a whole one keeps its payment's reference.

#include "tests/support/FileSizeLimit.h"
#include "tests/tools/DemoServicesFixture.h"

#include "platform/crypto/Md5.h"
#include "tools/demo-services/WorkOrderBook.h"

using namespace zenolo;
using namespace zenolo::test;
using services::Attribute;
using services::ParseXml;

namespace fs = std::filesystem;

namespace {

const std::string kDigestA = Md5::OfText("payment A");
const std::string kDigestB = Md5::OfText("payment B");
const std::string kDigestC = Md5::OfText("payment C");

class WorkOrderBookTest : public DemoServicesTest
{
protected:
    fs::path BookFile() const { return settings.dataFolder / "WorkOrders.txt"; }

    // The services started again on their data folder.
    void Restart()
    {
        demo = std::make_unique<services::DemoServices>(settings);
        std::string error;
        ASSERT_TRUE(demo->Load(error)) << error;
        demo->Mount(standIn.Host());
    }

    // A payment with its reference: the work order approved, or empty with the answer's text.
    std::string PayFor(const std::wstring &reference, std::string &answer)
    {
        Pay(Card(), answer, L"GROUND", L"Salt Lake City", reference);
        auto root = ParseXml(answer);
        return root ? Attribute(*root, "preWorkOrderId") : std::string();
    }
};

} // namespace

// A last line that lost its line end, in every way a stop can leave it: whole, it is kept (its
// payment's reference still pays that work order) and ended; cut short anywhere, it is cut off
// (it was never answered). Either way the line written next reads after a restart.
TEST_F(WorkOrderBookTest, ATornLastLineIsMendedAtLoad)
{
    const std::string first = "W 1111111111 10.00 " + kDigestA + "\n";
    struct Case
    {
        const char *what;
        std::string tail; // what follows the whole first line, without a line end
        bool kept;
    };
    const Case cases[] = {
        {"a whole payment line", "W 2222222222 12.34 " + kDigestB, true},
        {"a payment line cut in its reference", "W 2222222222 12.34 " + kDigestB.substr(0, 20),
         false},
        {"a payment line cut after its amount", "W 2222222222 12.34 ", false},
        {"a payment line cut in its amount", "W 2222222222 12.3", false},
        {"a payment line cut in its id", "W 22222", false},
        {"a whole order line", "O 1111111111 1001 " + kDigestB, true},
        {"an order line cut in its digest", "O 1111111111 1001 " + kDigestB.substr(0, 31), false},
        {"a single letter", "W", false},
        {"a line of garbage", "\x01\xff W 2222222222 12.34 " + kDigestB, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(BookFile(), first + c.tail);
        services::WorkOrderBook book(BookFile());
        book.Load();
        // The file ends with a line end again: the whole tail ended, or cut off.
        EXPECT_EQ(ReadFile(BookFile()), c.kept ? first + c.tail + "\n" : first);
        EXPECT_TRUE(book.IsKnown("1111111111"));
        bool charged = true;
        if (c.tail.starts_with("W 2222222222")) {
            EXPECT_EQ(book.IsKnown("2222222222"), c.kept);
            const std::string id = book.IssueOnce(1234, kDigestB, charged);
            EXPECT_EQ(id == "2222222222", c.kept);
            EXPECT_EQ(charged, !c.kept);
        }
        long job = 0;
        std::string md5;
        EXPECT_EQ(book.FindOrder("1111111111", job, md5), c.tail.starts_with("O") && c.kept);

        // The next line stands on a line of its own: read again, it pays the same work order.
        const std::string next = book.IssueOnce(500, kDigestC, charged);
        ASSERT_FALSE(next.empty());
        EXPECT_TRUE(charged);
        services::WorkOrderBook again(BookFile());
        again.Load();
        EXPECT_EQ(again.IssueOnce(500, kDigestC, charged), next);
        EXPECT_FALSE(charged);
        EXPECT_EQ(again.IssuedCount(), book.IssuedCount());
    }
}

// A line that fits only in part (the disk fills while it is written): nothing is issued, the
// part that went in is cut off again, and the next line, with room again, reads whole.
TEST_F(WorkOrderBookTest, ALineThatDoesNotFitIsCutOffAndIssuesNothing)
{
    services::WorkOrderBook book(BookFile());
    book.Load();
    bool charged = false;
    const std::string first = book.IssueOnce(1000, kDigestA, charged);
    ASSERT_FALSE(first.empty());
    const std::string before = ReadFile(BookFile());
    for (const rlim_t room : {rlim_t(0), rlim_t(10), rlim_t(18)}) {
        SCOPED_TRACE(room);
        {
            FileSizeLimit fullDisk(before.size() + room);
            charged = true;
            EXPECT_EQ(book.IssueOnce(2000, kDigestB, charged), "");
            EXPECT_FALSE(charged);
            EXPECT_EQ(book.Issue(3000), "");
            EXPECT_FALSE(book.RecordOrder(first, 1001, kDigestC));
        }
        EXPECT_EQ(ReadFile(BookFile()), before);
        EXPECT_EQ(book.IssuedCount(), 1u);
        long job = 0;
        std::string md5;
        EXPECT_FALSE(book.FindOrder(first, job, md5));
    }
    const std::string second = book.IssueOnce(2000, kDigestB, charged);
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(charged);
    services::WorkOrderBook again(BookFile());
    again.Load();
    EXPECT_EQ(again.IssuedCount(), 2u);
    EXPECT_EQ(again.IssueOnce(2000, kDigestB, charged), second);
    EXPECT_FALSE(charged);
}

// The payment service on a full disk approves nothing, with or without a reference, and says
// so; with room again (after a restart too) each payment is approved once, under one work order.
TEST_F(WorkOrderBookTest, ThePaymentServiceOnAFullDiskApprovesNothing)
{
    const std::wstring reference = L"5e1c0ffee5e1c0ffee5e1c0ffee5e1c0";
    std::string answer;
    const std::string earlier = PayFor(L"0a0b0c", answer);
    ASSERT_FALSE(earlier.empty()) << answer;
    const std::string before = ReadFile(BookFile());
    const size_t charges = demo->Charges();
    {
        FileSizeLimit fullDisk(before.size());
        for (const std::wstring &sent : {reference, reference, std::wstring()}) {
            SCOPED_TRACE(ToUtf8(sent));
            EXPECT_EQ(PayFor(sent, answer), "");
            EXPECT_EQ(answer.rfind("The payment could not be recorded, so it was not approved.", 0),
                      0u)
                << answer;
        }
    }
    EXPECT_EQ(demo->Charges(), charges);
    EXPECT_EQ(ReadFile(BookFile()), before);

    ASSERT_NO_FATAL_FAILURE(Restart());
    EXPECT_EQ(demo->Charges(), charges);
    const std::string approved = PayFor(reference, answer);
    ASSERT_FALSE(approved.empty()) << answer;
    EXPECT_EQ(demo->Charges(), charges + 1);
    ASSERT_NO_FATAL_FAILURE(Restart());
    EXPECT_EQ(PayFor(reference, answer), approved);
    EXPECT_EQ(demo->Charges(), charges + 1);
}
