// The order upload of the demo services: the system's own multipart upload accepted for a paid
// work order, the cabinet kept under the services' data folder and a job number answered (only
// once the book holds it); the MD5 check and the refusal of a body whose digest, boundary,
// fields, account, work order or file is wrong.

#include "tests/support/FileSizeLimit.h"
#include "tests/tools/DemoServicesFixture.h"

#include "framework/app/QORSessionLog.h"
#include "platform/crypto/Md5.h"
#include "tools/demo-services/OrderService.h"

using namespace zenolo;
using namespace zenolo::test;
using services::Attribute;
using services::ParseXml;

namespace fs = std::filesystem;

namespace {

// The upload's body, laid out as the system's order upload writes it.
std::string Body(const std::string &user, const std::string &password, const std::string &workOrder,
                 const std::string &md5, const std::string &fileName, const std::string &content)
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

class OrderServiceTest : public DemoServicesTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DemoServicesTest::SetUp());
        upload = Record(L"OrderUploadServer", L"url_order_upload", services::kOrderPath);
        ASSERT_TRUE(upload);
        CreateSessionLog();
    }
    void TearDown() override
    {
        DeleteSessionLog();
        DemoServicesTest::TearDown();
    }

    std::string PaidWorkOrder()
    {
        std::string answer;
        EXPECT_EQ(Pay(Card(), answer), S_OK) << answer;
        auto root = ParseXml(answer);
        return root ? Attribute(*root, "preWorkOrderId") : std::string();
    }

    void SetWorkOrder(const std::string &id)
    {
        std::scoped_lock lock(SessionLogLock());
        XmlElement *root = CurrentSessionLog()->AddAppInfo();
        XmlElement *info = root->GetChildByName(L"HttpInfo", true);
        XmlAttribute *attribute = info->GetAttributeByName(L"WorkOrderId");
        if (!attribute)
            attribute = info->AddAttributeByName(L"WorkOrderId", L"");
        attribute->SetValue(FromUtf8(id));
    }

    // Uploads a cabinet with the system's own upload; the job number comes back.
    HRESULT Upload(const std::string &name, const std::string &content, std::wstring &job)
    {
        const fs::path cabinet = dir.path() / "out" / name;
        WriteFile(cabinet, content);
        const HRESULT result =
            upload->UploadFile(SystemPath(cabinet), L"url_order_upload/" + FromUtf8(name));
        job = LastHttpReply();
        return result;
    }

    // Sends a body of its own, with the upload's content type unless another is given.
    long SendBody(const std::string &body, std::string &answer,
                  const std::string &type = "multipart/form-data, boundary=AaB03x")
    {
        return Send(upload, "POST", L"/order", {"Content-Type: " + type}, body, answer);
    }

    QORMediaServer *upload = nullptr;
};

const std::string kCabinet("MSCF\0\0\0\0 cabinet bytes \r\n--AaB03 \xff", 32);

} // namespace

TEST_F(OrderServiceTest, APaidOrderIsKeptAndGetsAJobNumber)
{
    const std::string workOrder = PaidWorkOrder();
    ASSERT_FALSE(workOrder.empty());
    SetWorkOrder(workOrder);
    std::wstring job;
    ASSERT_EQ(Upload("QOR-10-0001.cab", kCabinet, job), S_OK) << ToUtf8(job);
    EXPECT_EQ(job, L"1001");

    const fs::path kept = settings.dataFolder / "Orders" / "1001";
    EXPECT_EQ(ReadFile(kept / "QOR-10-0001.cab"), kCabinet);
    auto receipt = services::ParseXmlFile((kept / "Order.xml").string());
    ASSERT_TRUE(receipt);
    EXPECT_EQ(Attribute(*receipt, "md5"), Md5::OfText(kCabinet));
    EXPECT_EQ(Attribute(*receipt, "preWorkOrderId"), workOrder);
    // The account's password is nowhere in what was kept.
    for (const auto &entry : fs::recursive_directory_iterator(settings.dataFolder))
        if (entry.is_regular_file())
            EXPECT_EQ(ReadFile(entry.path()).find("zenolo-demo"), std::string::npos);

    // The same cabinet sent again (an answer lost on the way) is the same order; so is one packed
    // again for the same payment: the order taken is answered as taken, and nothing is stored.
    ASSERT_EQ(Upload("QOR-10-0001.cab", kCabinet, job), S_OK);
    EXPECT_EQ(job, L"1001");
    EXPECT_EQ(Upload("QOR-10-0001.cab", kCabinet + "more", job), S_OK);
    EXPECT_EQ(job, L"1001");
    EXPECT_EQ(ReadFile(kept / "QOR-10-0001.cab"), kCabinet);
    EXPECT_FALSE(fs::exists(settings.dataFolder / "Orders" / "1002"));

    // The next paid order gets the next number.
    SetWorkOrder(PaidWorkOrder());
    ASSERT_EQ(Upload("QOR-10-0001.cab", kCabinet, job), S_OK);
    EXPECT_EQ(job, L"1002");
}

TEST_F(OrderServiceTest, TheDigestMustBeThatOfTheFile)
{
    const std::string workOrder = PaidWorkOrder();
    std::string answer;
    const std::string good = Md5::OfText(kCabinet);
    std::string bad = good;
    bad[0] = bad[0] == '0' ? '1' : '0';
    EXPECT_EQ(SendBody(Body("demo", "zenolo-demo", workOrder, bad, "a.cab", kCabinet), answer),
              400);
    EXPECT_EQ(answer, "The order's check sum does not match its file. Send it again.");
    EXPECT_FALSE(fs::exists(settings.dataFolder / "Orders" / "1001"));

    EXPECT_EQ(SendBody(Body("demo", "zenolo-demo", workOrder, good, "a.cab", kCabinet), answer),
              200);
    EXPECT_EQ(answer, "1001");
}

TEST_F(OrderServiceTest, MalformedUploadsAreRefused)
{
    const std::string workOrder = PaidWorkOrder();
    const std::string md5 = Md5::OfText(kCabinet);
    const std::string good = Body("demo", "zenolo-demo", workOrder, md5, "a.cab", kCabinet);
    struct Case
    {
        std::string body;
        std::string type;
        long status;
        const char *text;
    };
    std::string swapped = good;
    swapped.replace(swapped.find("name=\"password\""), 15, "name=\"passw0rd\"");
    const std::string multipart = "multipart/form-data, boundary=AaB03x";
    const Case cases[] = {
        {good, "multipart/form-data; boundary=other", 400, "boundary AaB03x"},
        {good, "application/octet-stream", 400, "boundary AaB03x"},
        {good.substr(0, good.size() - 30), multipart, 400, "not well formed"},
        {swapped, multipart, 400, "The order's field 2 must be password."},
        {Body("demo", "wrong", workOrder, md5, "a.cab", kCabinet), multipart, 401,
         "The account name or password is wrong."},
        {Body("demo", "zenolo-demo", "", md5, "a.cab", kCabinet), multipart, 402,
         "The order has no approved payment."},
        {Body("demo", "zenolo-demo", "1234567890x", md5, "a.cab", kCabinet), multipart, 402,
         "The order has no approved payment."},
        {Body("demo", "zenolo-demo", workOrder, "ABC", "a.cab", kCabinet), multipart, 400,
         "The order's check sum is not an MD5 digest."},
        {Body("demo", "zenolo-demo", workOrder, Md5::OfText(""), "a.cab", ""), multipart, 400,
         "The order's file is not a cabinet."},
        {Body("demo", "zenolo-demo", workOrder, Md5::OfText("PK\3\4"), "a.cab", "PK\3\4"),
         multipart, 400, "The order's file is not a cabinet."},
    };
    for (const Case &c : cases) {
        std::string answer;
        EXPECT_EQ(SendBody(c.body, answer, c.type), c.status) << answer;
        EXPECT_NE(answer.find(c.text), std::string::npos) << answer;
    }
    EXPECT_FALSE(fs::exists(settings.dataFolder / "Orders" / "1001"));
}

TEST_F(OrderServiceTest, AFileNameThatCouldClimbOutIsNotUsed)
{
    const std::string workOrder = PaidWorkOrder();
    std::string answer;
    ASSERT_EQ(SendBody(Body("demo", "zenolo-demo", workOrder, Md5::OfText(kCabinet),
                            "../../escape.cab", kCabinet),
                       answer),
              200);
    EXPECT_TRUE(fs::exists(settings.dataFolder / "Orders" / answer / "order.cab"));
    EXPECT_FALSE(fs::exists(settings.dataFolder / "escape.cab"));
    EXPECT_FALSE(fs::exists(settings.dataFolder / "Orders" / "escape.cab"));
}

// An order is answered as taken only once the book holds it: on a full disk the upload is
// answered with an error and nothing of it is kept; sent again with room, it is taken, and after
// a restart the same order is the same job, never a second one.
TEST_F(OrderServiceTest, AnOrderIsTakenOnlyOnceTheBookHoldsIt)
{
    // Payments enough that the book is larger than an order's own files: on the full disk below
    // the order's files fit and the book's next line does not.
    std::string workOrder;
    for (int i = 0; i < 10; ++i) {
        std::string answer;
        ASSERT_EQ(Pay(Card(), answer, L"GROUND", L"Salt Lake City", L"ref-" + std::to_wstring(i)),
                  S_OK)
            << answer;
        auto root = ParseXml(answer);
        ASSERT_TRUE(root);
        workOrder = Attribute(*root, "preWorkOrderId");
    }
    const fs::path bookFile = settings.dataFolder / "WorkOrders.txt";
    const std::string book = ReadFile(bookFile);
    ASSERT_GT(book.size(), 400u);
    const std::string body =
        Body("demo", "zenolo-demo", workOrder, Md5::OfText(kCabinet), "a.cab", kCabinet);
    std::string answer;
    {
        FileSizeLimit fullDisk(book.size());
        EXPECT_EQ(SendBody(body, answer), 500);
        EXPECT_EQ(answer, "The order could not be stored. Send it again later.");
    }
    EXPECT_EQ(ReadFile(bookFile), book);
    EXPECT_FALSE(fs::exists(settings.dataFolder / "Orders" / "1001"));

    EXPECT_EQ(SendBody(body, answer), 200);
    EXPECT_EQ(answer, "1001");
    demo = std::make_unique<services::DemoServices>(settings);
    std::string error;
    ASSERT_TRUE(demo->Load(error)) << error;
    demo->Mount(standIn.Host());
    EXPECT_EQ(SendBody(body, answer), 200);
    EXPECT_EQ(answer, "1001");
    EXPECT_FALSE(fs::exists(settings.dataFolder / "Orders" / "1002"));
}
