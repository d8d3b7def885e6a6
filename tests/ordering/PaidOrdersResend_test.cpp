// The start's sending of the paid orders an earlier run kept: a quit while one is on its way ends
// that upload at once and leaves it and the rest for the next start; each order that goes is
// told to the person with its number, and the saved project it came from is no longer offered.

#include "tests/ordering/Screenshots.h"
#include "tests/ordering/SilentService.h"
#include "tests/ordering/TransmitFixture.h"

#include "model/CProject.h"
#include "ordering/DlgXSellConfirm.h"
#include "ordering/services/PaidOrders.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"

#include <QTest>

#include <algorithm>

using namespace zenolo;
using namespace zenolo::test;

namespace fs = std::filesystem;

namespace {

class ResendTest : public TransmitFixture
{
protected:
    void TearDown() override
    {
        m_alive.reset();
        TransmitFixture::TearDown();
    }

    // A paid order kept from an earlier run: its cabinet and its record.
    PaidOrder KeepOrder(const std::wstring &workOrderId, const std::wstring &job,
                        const std::string &bytes)
    {
        const fs::path cabinet = dir.file("kept-" + ToUtf8(job) + ".cab");
        WriteFile(cabinet, bytes);
        PaidOrder order;
        order.sku = L"QOR-10-0001";
        order.jobNumber = job;
        order.workOrderId = workOrderId;
        EXPECT_TRUE(RecordPaidOrder(W(cabinet.string()), order));
        return order;
    }
    // A work order the demo payment service approved for a card holder of that name (the
    // service answers the same request with the same work order).
    std::wstring PaymentBy(const std::wstring &name)
    {
        QORMediaServer *payment = Record(L"PaymentServer", L"url_payment", services::kPaymentPath);
        const std::wstring request =
            L"<SubmitSaleRequest><SalesInfo billingState=\"UT\" shipMethod=\"GROUND\" "
            L"shipPostalCode=\"84101\" ccType=\"Visa\" ccNameOnCard=\"" + name + L"\" "
            L"ccNum=\"4111111111111111\" ccCode=\"123\" ccExp=\"12-2099\"><SalesItems>"
            L"<SalesItem sku=\"QOR-10-0001\" copies=\"1\" /></SalesItems></SalesInfo>"
            L"<BillingInfo firstName=\"Ann\" lastName=\"Lee\" address1=\"12 N Temple St\" "
            L"city=\"Salt Lake City\" stateOrProvinceCode=\"UT\" postalCode=\"84101\" "
            L"email=\"ann@example.com\" phone=\"8015550100\"/><ShippingInfo firstName=\"Ann\" "
            L"lastName=\"Lee\" address1=\"12 N Temple St\" city=\"Salt Lake City\" "
            L"stateOrProvinceCode=\"UT\" postalCode=\"84101\" email=\"ann@example.com\" "
            L"phone=\"8015550100\"/></SubmitSaleRequest>";
        const std::wstring body = L"username=demo&password=zenolo-demo&locale=en_US&requestXML=" +
                                  UrlEncodeFormValue(request);
        std::wstring answer;
        EXPECT_EQ(payment->PostRequest(payment->envReplacement, body, &answer), S_OK);
        auto root = services::ParseXml(NarrowBytes(answer));
        return root ? FromUtf8(services::Attribute(*root, "preWorkOrderId")) : std::wstring();
    }
    // The order upload record, pointed at url (in place of any other).
    void UseUploadServer(const std::string &url)
    {
        std::erase_if(MediaServerList,
                      [](const auto &record) { return record->id == L"OrderUploadServer"; });
        RecordAt(L"OrderUploadServer", L"url_order_upload", url);
    }
    // The project the program saved at its last close.
    std::wstring SavedProject() const
    {
        return CProject::ProjectsFolder(GetClientRoot()) + L"Project.pname.cab";
    }
    std::vector<RecordedRequest> Uploads(const std::string &path)
    {
        std::vector<RecordedRequest> uploads;
        for (const auto &request : standIn.Requests())
            if (request.path == path)
                uploads.push_back(request);
        return uploads;
    }
};

} // namespace

TEST_F(ResendTest, AQuitDuringTheStartsSendingEndsItAndKeepsTheOrdersForTheNextStart)
{
    const std::string first = "MSCF the first order", second = "MSCF the second order";
    const std::wstring firstPayment = PaymentBy(L"Ann Lee"), secondPayment = PaymentBy(L"Bo Lee");
    ASSERT_NE(firstPayment, secondPayment);
    KeepOrder(firstPayment, L"PC-1", first);
    KeepOrder(secondPayment, L"PC-2", second);
    ASSERT_EQ(ListPaidOrders().size(), 2u);
    CreateFolders(CProject::ProjectsFolder(GetClientRoot()));
    ASSERT_TRUE(WriteFileAtomically(SavedProject(), "MSCF the saved project"));

    // The service reads the first order and says nothing; the person quits meanwhile.
    SilentService silent;
    silent.Install(standIn.Host(), "/order-held");
    silent.OnArrival([] { PostToUiThread([] { PostQuitMessage(0); }); });
    UseUploadServer(standIn.BaseUrl() + "/order-held");
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
    EXPECT_TRUE(IsQuitPending()); // left for the main loop
    ClearQuit();
    // Ended while the service still held the order; the second one was never sent.
    EXPECT_TRUE(silent.Holding());
    EXPECT_EQ(silent.Arrived(), 1);
    EXPECT_EQ(Uploads("/order-held").size(), 1u);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(FindPopup(), nullptr);
    // Both wait for the next start, as they were; so does the saved project.
    std::vector<std::wstring> kept;
    for (const PaidOrder &order : ListPaidOrders())
        kept.push_back(order.workOrderId);
    std::sort(kept.begin(), kept.end());
    std::vector<std::wstring> paid{firstPayment, secondPayment};
    std::sort(paid.begin(), paid.end());
    EXPECT_EQ(kept, paid);
    EXPECT_TRUE(IsFile(SavedProject()));

    // The next start sends both; each is told with its number.
    UseUploadServer(standIn.BaseUrl() + services::kOrderPath);
    std::vector<std::wstring> shown;
    std::function<void(ShadowPopup &)> answer = [&](ShadowPopup &popup) {
        shown.push_back(PopupText(popup));
        if (shown.size() == 1)
            SaveShot(main, "kept-order-sent");
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        if (shown.size() < 2)
            WhenPopupShows(answer);
    };
    WhenPopupShows(answer);
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 2);
    const auto uploads = Uploads(services::kOrderPath);
    ASSERT_EQ(uploads.size(), 2u);
    ASSERT_EQ(shown.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const fs::path folder = settings.dataFolder / "Orders" / std::to_string(1001 + i);
        ASSERT_TRUE(fs::exists(folder / "QOR-10-0001.cab")) << folder;
        const std::string cabinet = ReadFile(folder / "QOR-10-0001.cab");
        EXPECT_TRUE(cabinet == first || cabinet == second);
        // Which order went: its number, as the confirmation page shows it.
        const std::wstring number = FormatOrderNumber(std::to_wstring(1001 + i));
        EXPECT_NE(shown[i].find(L"Its order number is " + number + L"."), std::wstring::npos)
            << ToUtf8(shown[i]);
        EXPECT_EQ(shown[i].find(L"%s"), std::wstring::npos) << ToUtf8(shown[i]);
    }
    EXPECT_TRUE(ListPaidOrders().empty());
    // Sent: the project the order came from is not offered as unordered work again.
    EXPECT_FALSE(IsFile(SavedProject()));
    EXPECT_TRUE(boxes.boxes().empty());
}

ZENOLO_TOOLKIT_TEST_MAIN()
