// The order transmission page: the manifest of the ordered products, the packaging and upload
// progress, the upload against the demo order service (byte layout and MD5 checked there), Retry
// after a lost connection sending the same cabinet, a Cancel after the job number was read (the
// order was taken), every kind of failure told with Retry only where it can help, and a failed
// upload giving the user's prepared photos back and returning to the shipping page.

#include "tests/ordering/TransmitFixture.h"
#include "framework/net/Transfers.h"
#include "tests/support/SystemInput.h"
#include "tests/ordering/SilentService.h"
#include "tests/ordering/Screenshots.h"

#include "framework/app/Messages.h"
#include "model/QORBuildManifest.h"
#include "ordering/DlgTransmitOrder.h"
#include "framework/cab/CabinetTool.h"
#include "platform/ui/MessageBox.h"
#include "ordering/DlgXSellConfirm.h"
#include "ordering/PaidPayment.h"
#include "ordering/keptorders/KeptOrders.h"
#include "ordering/services/OrderElements.h"
#include "ordering/keptorders/PaidOrders.h"
#include "toolkit/DlgNoInternet.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/crypto/Md5.h"
#include "tests/support/RawServer.h"
#include "tests/support/FolderPermissionsHold.h"
#include "toolkit/DlgNoInternet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include <QTest>

using namespace zenolo;
using namespace zenolo::test;

namespace fs = std::filesystem;

namespace {

// The page with the test's order in place of the main window's.
class TestTransmitPage : public DlgTransmitOrder
{
public:
    OrderProducts products;
    std::wstring shipAddressId;
    int ordersSent = 0;
    std::wstring infoDuringUpload;
    int recordsDuringUpload = -1; // paid-order records when the first progress came
    std::vector<int> positions;
    // Per wait for the wizard's pages: whether the work folder was still whole then.
    fs::path workFolder;
    std::vector<bool> pagesIdleWaits;
    // Runs as the worker's outcome reaches the page; false: the page never hears of it.
    std::function<bool()> beforeOutcome;

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_TRANSFER_DONE && beforeOutcome) {
            auto act = std::move(beforeOutcome);
            beforeOutcome = nullptr;
            if (!act())
                return 0;
        }
        if (msg == WM_UPLOAD_PROGRESS && recordsDuringUpload < 0)
            recordsDuringUpload = int(ListPaidOrders().size());
        if (msg == WM_UPLOAD_PROGRESS && infoDuringUpload.empty()) {
            std::scoped_lock lock(SessionLogLock());
            XmlElement *info = CurrentSessionLog()->GetRoot()->GetChildByName(L"HttpInfo");
            XmlAttribute *id = info ? info->GetAttributeByName(L"WorkOrderId") : nullptr;
            XmlAttribute *address = info ? info->GetAttributeByName(L"ShipAddressId") : nullptr;
            infoDuringUpload =
                id && address ? id->GetValue() + L"," + address->GetValue() : L"<none>";
        }
        const LRESULT result = DlgTransmitOrder::OnMessage(msg, wParam, lParam);
        if (msg == WM_UPLOAD_PROGRESS) {
            positions.push_back(progressBar().GetPosition());
            if (positions.size() == 2)
                if (Window *main = Window::FromHandle(GetParent()))
                    SaveShot(*main, "transmit-uploading");
        }
        return result;
    }

protected:
    OrderProducts GetOrderProducts() override { return products; }
    std::wstring GetShipAddressId() override { return shipAddressId; }
    void MarkOrderSent() override { ++ordersSent; }
    bool WaitForPagesIdle() override
    {
        pagesIdleWaits.push_back(fs::exists(workFolder / "001.jpg"));
        return true;
    }
};

class TransmitTest : public TransmitFixture
{
protected:
    // Sends an order whose service takes it and whose answer is then lost (late: held past the
    // transfer's time limit), tells what the person sees, and sends it again.
    void SendWhoseAnswerIsLost(bool late);

    // An order of the work order, its upload record, and its payment's record as the payment page
    // leaves it once the payment was answered.
    PaymentRecord MarkAPaidOrder(const std::wstring &workOrder, const std::wstring &amount = {})
    {
        MakeOrderToSend(workOrder);
        PaymentRecord mark;
        mark.workOrderId = workOrder;
        mark.orderId = L"0123456789abcdef0123456789abcdef";
        mark.reference = NewPaymentReference(mark.orderId);
        mark.sku = L"QOR-10-0001";
        mark.amount = amount;
        EXPECT_TRUE(WritePaymentRecord(mark));
        return mark;
    }
    void TearDown() override
    {
        // A test that failed half-way leaves nothing for the next: its popup answers stop and
        // its page (a local, destroyed already) is no longer the popups' page.
        m_alive.reset();
        currentPage = 0;
        TransmitFixture::TearDown();
    }
    void Open(TestTransmitPage &page)
    {
        page.products = Products();
        page.workFolder = WorkFolder();
        ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
        page.ShowWindow(SW_SHOW);
        currentPage = page.handle();
    }
    // The movie ordered once under the work order, with its upload record.
    void MakeOrderToSend(const std::wstring &workOrder)
    {
        MakeOrder(1, -1, -1, workOrder);
        UploadRecord();
    }
    // Opens the page and activates it, as its showing does: its upload starts.
    void StartUpload(TestTransmitPage &page)
    {
        ASSERT_NO_FATAL_FAILURE(Open(page));
        page.Activate();
        ASSERT_TRUE(page.IsUploading());
    }
    // Activates the page and serves messages until the upload's outcome was handled.
    void Send(TestTransmitPage &page)
    {
        page.Activate();
        ASSERT_TRUE(page.IsUploading());
        EXPECT_TRUE(page.CanClose()); // a close stops the upload; the paid-order record keeps it
        page.WaitForUpload();
        EXPECT_TRUE(page.CanClose());
    }
    // What a popup says: a question's message (Retry or Cancel), or a message's text and subtext.
    static std::wstring Said(ShadowPopup &popup)
    {
        auto *question = dynamic_cast<DlgNoInternet *>(&popup);
        return question ? question->messageLabel().GetText() : PopupText(popup);
    }
    std::vector<RecordedRequest> Uploads()
    {
        std::vector<RecordedRequest> uploads;
        for (const auto &request : standIn.Requests())
            if (request.path == services::kOrderPath)
                uploads.push_back(request);
        return uploads;
    }
    // The order upload record, pointed at url (in place of any other).
    void UseUploadServer(const std::string &url)
    {
        std::erase_if(MediaServerList,
                      [](const auto &record) { return record->id == L"OrderUploadServer"; });
        RecordAt(L"OrderUploadServer", L"url_order_upload", url);
    }
    fs::path Cabinet() const { return dir.file("Client/Temp/QOR-10-0001.cab"); }
    fs::path WorkFolder() const { return dir.file("Client/Temp/QOR-10-0001"); }
};

} // namespace

TEST_F(TransmitTest, ManifestHoldsARequestPerOrderedProduct)
{
    struct Case
    {
        int movie, book, poster;
        std::vector<std::wstring> skus;
        std::vector<std::wstring> copies;
    };
    const Case cases[] = {
        {0, 2, -1, {L"QOR-11-0001"}, {L"2"}},
        {3, 0, 0, {L"QOR-10-0001"}, {L"3"}},
        {1, 1, 4, {L"QOR-10-0001", L"QOR-11-0001", L"QOR-13-0001"}, {L"1", L"1", L"4"}},
        {0, -1, -1, {}, {}},
    };
    for (const Case &c : cases) {
        MakeOrder(c.movie, c.book, c.poster);
        movie->AddListener(main.handle());
        auto manifest = MakeOrderManifest(Products());
        ASSERT_NE(manifest, nullptr);
        std::vector<std::wstring> skus, copies;
        for (const auto &request : manifest->GetChildren()) {
            skus.push_back(Attr(request.get(), tok::refSku));
            copies.push_back(Attr(request.get(), tok::copies));
        }
        EXPECT_EQ(skus, c.skus) << c.movie << c.book << c.poster;
        EXPECT_EQ(copies, c.copies);
        // The user's own requirements keep their photo paths.
        ASSERT_FALSE(movie->GetChildren().empty());
        EXPECT_NE(Attr(movie->GetChildren()[0].get(), tok::value).find(L"001.jpg"),
                  std::wstring::npos);
        movie.reset();
        book.reset();
        poster.reset();
    }
    EXPECT_EQ(MakeOrderManifest({}), nullptr);
}

TEST_F(TransmitTest, APosterWithACoverShowsOnlyTheCoverAndTheTexts)
{
    MakeOrder(1, -1, 2);
    auto manifest = MakeOrderManifest(Products());
    ASSERT_EQ(manifest->GetChildren().size(), 2u);
    XmlElement *movieRequest = manifest->GetChildren()[0].get();
    XmlElement *posterRequest = manifest->GetChildren()[1].get();
    EXPECT_EQ(Attr(posterRequest, tok::refSku), L"QOR-13-0001");

    std::vector<std::wstring> kept;
    for (const auto &item : posterRequest->GetChildren())
        kept.push_back(item->GetName() + L":" + Attr(item.get(), tok::refId));
    EXPECT_EQ(kept, (std::vector<std::wstring>{
                        L"ImageData:DVD_USER_PHOTO1", L"TextData:DVD_TITLE",
                        L"TextData:PRESENTATION_TITLE", L"ContactInfo:<none>",
                        L"SalesInfo:<none>", L"ShippingInfo:<none>"}));
    // The movie keeps its photos, named for the production servers.
    ASSERT_GE(movieRequest->GetChildren().size(), 2u);
    EXPECT_EQ(Attr(movieRequest->GetChildren()[0].get(), tok::src), L"//qor_remoteclient/001.jpg");
    EXPECT_EQ(Attr(movieRequest->GetChildren()[1].get(), tok::src), L"//qor_remoteclient/002.jpg");
}

TEST_F(TransmitTest, PackagingTimerAndUploadProgress)
{
    MakeOrder(1, -1, -1);
    TestTransmitPage page;
    Open(page);
    EXPECT_EQ(page.GetId(), 0x2700);
    EXPECT_EQ(page.GetName(), L"DLG_TRANSMIT_ORDER");
    EXPECT_FALSE(page.closeButton().IsWindowEnabled());
    EXPECT_EQ(page.closeButton().GetDlgCtrlID(), 10321);
    EXPECT_EQ(SendMessage(page.handle(), WM_MEDIA_GATHERED, 0, 0), 1);

    page.progressBar().SetPosition(1);
    std::vector<int> positions;
    for (int i = 0; i < 11; ++i) {
        SendMessage(page.handle(), WM_TIMER, DlgTransmitOrder::kPackagingTimer, 0);
        positions.push_back(page.progressBar().GetPosition());
    }
    EXPECT_EQ(positions, (std::vector<int>{11, 21, 31, 41, 51, 61, 71, 81, 91, 1, 11}));

    // No cabinet size yet: a progress message divides by nothing and changes nothing.
    SendMessage(page.handle(), WM_UPLOAD_PROGRESS, 0, 500);
    EXPECT_EQ(page.progressBar().GetPosition(), 11);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(TransmitTest, AnUploadedOrderGetsItsJobNumber)
{
    const std::wstring workOrder = PaidWorkOrder();
    ASSERT_FALSE(workOrder.empty());
    MakeOrder(2, 1, -1, workOrder);
    UploadRecord();
    TestTransmitPage page;
    page.shipAddressId = L"A-77";
    Open(page);

    Send(page);
    // The wizard's previews were stopped before the photos were packed away.
    EXPECT_EQ(page.pagesIdleWaits, std::vector<bool>{true});
    // The session log carried the work order and the address while the upload ran.
    EXPECT_EQ(page.infoDuringUpload, workOrder + L",A-77");

    EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
    EXPECT_EQ(page.ordersSent, 1);
    EXPECT_EQ(Attr(movie.get(), tok::jobNumber), L"1001");
    XmlElement *log = LogRoot();
    EXPECT_EQ(Attr(log, tok::jobNumber), L"1001");
    EXPECT_EQ(log->GetChildByName(L"HttpInfo"), nullptr);
    // The bar followed the bytes sent (the last messages count the form's own bytes too, so
    // they pass 100 and change nothing).
    ASSERT_FALSE(page.positions.empty());
    EXPECT_GT(page.progressBar().GetPosition(), 1);
    EXPECT_TRUE(std::is_sorted(page.positions.begin(), page.positions.end()));
    ASSERT_NE(page.percentText(), nullptr);
    EXPECT_EQ(page.percentText()->GetText().rfind(L"Uploading Order: ", 0), 0u)
        << ToUtf8(page.percentText()->GetText());

    // The service kept exactly the cabinet the page packed, with the manifest of both products.
    const fs::path kept = settings.dataFolder / "Orders" / "1001" / "QOR-10-0001.cab";
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(ReadFile(kept), ReadFile(Cabinet()));
    EXPECT_EQ(page.cabinetSize(), fs::file_size(Cabinet()));
    EXPECT_FALSE(fs::exists(WorkFolder())); // its photos travel in the cabinet
    const std::wstring out = dir.systemPath() + L"\\unpacked";
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(W(kept.string()), out, false));
    const std::string manifest = ReadFile(dir.file("unpacked/BuildManifest.xml"));
    EXPECT_NE(manifest.find("QOR-11-0001"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.file("unpacked/001.jpg")));
    EXPECT_TRUE(fs::exists(dir.file("unpacked/cover.jpg")));
    EXPECT_EQ(Uploads().size(), 1u);
    EXPECT_TRUE(boxes.boxes().empty());
    // The paid order was recorded before it went, and the record went once it was taken.
    EXPECT_EQ(page.recordsDuringUpload, 1);
    EXPECT_TRUE(ListPaidOrders().empty());

    // Progress of more bytes than the cabinet has is ignored; half of them is half the bar.
    const std::uint64_t size = page.cabinetSize();
    ASSERT_GT(size, 100u);
    SendMessage(page.handle(), WM_UPLOAD_PROGRESS, 0, LPARAM((size + 1) / 2));
    EXPECT_EQ(page.progressBar().GetPosition(), 50);
    SendMessage(page.handle(), WM_UPLOAD_PROGRESS, 0, LPARAM(size + 1));
    EXPECT_EQ(page.progressBar().GetPosition(), 50);
    SendMessage(page.handle(), WM_UPLOAD_PROGRESS, 0, LPARAM(size));
    EXPECT_EQ(page.progressBar().GetPosition(), 100);
}

TEST_F(TransmitTest, AnAnswerThatIsNoJobNumberIsAFailedUploadWithRetry)
{
    // A proxy's error page with status 200, a job "number" of letters, one beyond 32 bits.
    for (const char *answer : {"<html><body>Proxy error</body></html>", "JOB123", "4294967296"}) {
        SCOPED_TRACE(answer);
        const std::wstring workOrder = PaidWorkOrder();
        MakeOrderToSend(workOrder);
        host.steps.clear();
        const size_t before = Uploads().size();
        standIn.QueueReply("POST", services::kOrderPath, ScriptedReply{200, answer});
        TestTransmitPage page;
        Open(page);
        bool retryOffered = false;
        std::wstring said;
        WhenPopupShows([&](ShadowPopup &popup) {
            auto *retry = dynamic_cast<DlgNoInternet *>(&popup);
            retryOffered = retry != nullptr;
            if (retry)
                said = retry->messageLabel().GetText();
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0); // Retry
        });
        ASSERT_NO_FATAL_FAILURE(Send(page));
        EXPECT_TRUE(retryOffered) << "the answer counted as a job number";
        // The server answered: the popup says the order was not confirmed, not that the
        // connection is lost.
        EXPECT_NE(said.find(L"did not confirm your order"), std::wstring::npos) << ToUtf8(said);
        EXPECT_EQ(said.find(L"internet connection"), std::wstring::npos) << ToUtf8(said);
        const auto uploads = Uploads();
        ASSERT_EQ(uploads.size(), before + 2);
        EXPECT_EQ(uploads[before].body, uploads[before + 1].body); // the same cabinet again
        EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
        // The job number the service gave on the Retry.
        EXPECT_TRUE(ParseJobNumber(Attr(movie.get(), tok::jobNumber)).has_value())
            << ToUtf8(Attr(movie.get(), tok::jobNumber));
        EXPECT_EQ(page.ordersSent, 1);
        EXPECT_TRUE(ListPaidOrders().empty());
    }
}

// The Cancel while the order goes takes the keys as every wait's Cancel does: a click on it, Esc
// wherever the focus is, Space or Enter (it has the focus), Tab leaving the focus on it. Each
// press, as the system hands it in, cancels once.
TEST_F(TransmitTest, CancelKeepsThePackedOrderForRetry)
{
    struct Press
    {
        const char *name;
        std::vector<Qt::Key> keys; // none: a click
    };
    for (const Press &press : {Press{"click", {}}, Press{"Esc", {Qt::Key_Escape}},
                               Press{"Space", {Qt::Key_Space}}, Press{"Enter", {Qt::Key_Return}},
                               Press{"Tab, Enter", {Qt::Key_Tab, Qt::Key_Return}}}) {
        SCOPED_TRACE(press.name);
        for (const PaidOrder &old : ListPaidOrders())
            ForgetPaidOrder(old);
        host.steps.clear();
        const size_t before = Uploads().size();
        const std::wstring workOrder = PaidWorkOrder();
        MakeOrderToSend(workOrder);
        TestTransmitPage page;
        ASSERT_NO_FATAL_FAILURE(StartUpload(page));
        ASSERT_TRUE(page.cancelButton().IsWindowVisible());
        if (press.keys.empty())
            QTest::mouseClick(page.cancelButton().widget(), Qt::LeftButton);
        for (const Qt::Key key : press.keys)
            SystemKey(page.cancelButton().widget(), key);
        page.WaitForUpload();

        // Nothing went; the packed order is kept, in the work folder and in its record.
        EXPECT_EQ(Uploads().size(), before);
        EXPECT_TRUE(host.steps.empty());
        EXPECT_EQ(page.ordersSent, 0);
        EXPECT_TRUE(fs::exists(Cabinet()));
        const std::string packed = ReadFile(Cabinet());
        ASSERT_EQ(ListPaidOrders().size(), 1u);
        EXPECT_EQ(ListPaidOrders()[0].workOrderId, workOrder);
        EXPECT_FALSE(page.cancelButton().IsWindowVisible());
        ASSERT_TRUE(page.retryButton().IsWindowVisible());
        ASSERT_NE(page.percentText(), nullptr);
        EXPECT_EQ(page.percentText()->GetText(), L"The upload was cancelled.");
        EXPECT_TRUE(boxes.boxes().empty());
        if (press.keys.empty())
            SaveShot(main, "transmit-cancelled");

        // Retry sends that cabinet, and the order is taken.
        QTest::mouseClick(page.retryButton().widget(), Qt::LeftButton);
        page.WaitForUpload();
        const auto uploads = Uploads();
        ASSERT_EQ(uploads.size(), before + 1);
        EXPECT_NE(uploads[before].body.find(Md5::OfText(packed)), std::string::npos);
        EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
        EXPECT_EQ(page.ordersSent, 1);
        EXPECT_TRUE(ListPaidOrders().empty());
    }
}

TEST_F(TransmitTest, ClosingDuringTheUploadKeepsThePaidOrderForTheNextStart)
{
    const std::wstring workOrder = PaidWorkOrder();
    MakeOrderToSend(workOrder);
    TestTransmitPage page;
    ASSERT_NO_FATAL_FAILURE(StartUpload(page));
    EXPECT_TRUE(page.CanClose());
    // The program closes: every page is told to leave.
    page.Leave();
    PumpPendingMessages();
    EXPECT_TRUE(host.steps.empty());
    EXPECT_EQ(page.ordersSent, 0);
    const std::vector<PaidOrder> records = ListPaidOrders();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].workOrderId, workOrder);
    EXPECT_EQ(records[0].sku, L"QOR-10-0001");
    const std::string kept = ReadFile(fs::path(ToNativePath(records[0].Cabinet())));
    ASSERT_FALSE(kept.empty());

    // The next start sends that cabinet, and the record goes; the person is told.
    bool told = false;
    WhenPopupShows([&](ShadowPopup &popup) {
        told = PopupText(popup).find(L"Its order number is QOR-") != std::wstring::npos;
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    });
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 1);
    EXPECT_TRUE(told);
    const auto uploads = Uploads();
    ASSERT_FALSE(uploads.empty());
    EXPECT_NE(uploads.back().body.find(Md5::OfText(kept)), std::string::npos);
    EXPECT_TRUE(ListPaidOrders().empty());
    EXPECT_TRUE(boxes.boxes().empty());
}

// The service reads the whole order and then says nothing. Cancel (a click) and the program's
// close end the request while the service still holds its answer, and the packed order stays:
// Cancel keeps it in the work folder for Retry, the close in its record for the next start.
TEST_F(TransmitTest, CancelOrCloseWhileTheServiceIsSilentEndsTheRequestAndKeepsTheOrder)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "Cancel" : "close");
        for (const PaidOrder &old : ListPaidOrders())
            ForgetPaidOrder(old);
        const std::wstring workOrder = PaidWorkOrder();
        MakeOrder(1, -1, -1, workOrder);
        SilentService silent;
        silent.Install(standIn.Host(), "/order-held");
        UseUploadServer(standIn.BaseUrl() + "/order-held");
        host.steps.clear();
        TestTransmitPage page;
        Open(page);
        page.Activate();
        ASSERT_TRUE(silent.WaitForArrivals(1));
        ASSERT_TRUE(page.IsUploading());
        std::vector<std::wstring> said;
        if (cancel) {
            WhenPopupShows([&](ShadowPopup &popup) {
                said.push_back(PopupText(popup));
                SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
            });
            QTest::mouseClick(page.cancelButton().widget(), Qt::LeftButton);
            page.WaitForUpload();
            // The whole order had reached the service: it may have taken it, and the person
            // learns so.
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find(L"Your order had already been sent when you cancelled, so it "
                                   L"may have arrived."),
                      std::wstring::npos)
                << ToUtf8(said[0]);
            EXPECT_EQ(page.percentText()->GetText(), L"The order had gone when you cancelled.");
        } else {
            // As the main window closes: the quit is posted, then every page is left.
            PostQuitMessage(0);
            page.Leave();
            PumpPendingMessages();
            ClearQuit();
        }
        // Ended while the service still held the order: neither its answer nor the transfer's
        // time limit ended the request.
        EXPECT_TRUE(silent.Holding());
        EXPECT_EQ(silent.Arrived(), 1);
        EXPECT_FALSE(page.IsUploading());
        EXPECT_TRUE(host.steps.empty());
        EXPECT_EQ(page.ordersSent, 0);
        EXPECT_TRUE(boxes.boxes().empty());
        const std::vector<PaidOrder> records = ListPaidOrders();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].workOrderId, workOrder);
        const std::string packed = ReadFile(fs::path(ToNativePath(records[0].Cabinet())));
        ASSERT_FALSE(packed.empty());
        UseUploadServer(standIn.BaseUrl() + services::kOrderPath); // the service answers again

        if (cancel) {
            ASSERT_TRUE(page.retryButton().IsWindowVisible());
            EXPECT_EQ(ReadFile(Cabinet()), packed);
            QTest::mouseClick(page.retryButton().widget(), Qt::LeftButton);
            page.WaitForUpload();
            EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
            EXPECT_EQ(page.ordersSent, 1);
        } else {
            // The next start sends it and tells which order went, with its number.
            std::wstring shown;
            WhenPopupShows([&](ShadowPopup &popup) {
                shown = PopupText(popup);
                SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
            });
            EXPECT_EQ(SendPendingPaidOrders(main.handle()), 1);
            const std::wstring number =
                FormatOrderNumber(Attr(LogRoot(), tok::jobNumber));
            ASSERT_FALSE(number.empty());
            EXPECT_NE(shown.find(L"Its order number is " + number + L"."), std::wstring::npos)
                << ToUtf8(shown);
        }
        const auto uploads = Uploads();
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_NE(uploads[0].body.find(Md5::OfText(packed)), std::string::npos);
        EXPECT_TRUE(ListPaidOrders().empty());
        standIn.ClearRequests();
    }
}

// The service took the order, and a Cancel click or the program's close came before the page
// heard of it: the order is not sent again, neither by the page nor by the next start.
TEST_F(TransmitTest, CancelOrCloseAfterTheServiceTookTheOrderSendsItNoMore)
{
    // Every popup shown, answered with OK.
    auto said = std::make_shared<std::vector<std::wstring>>();
    auto record = std::make_shared<std::function<void()>>();
    *record = [this, said, next = std::weak_ptr<std::function<void()>>(record)] {
        WhenPopupShows([said, next](ShadowPopup &popup) {
            said->push_back(PopupText(popup));
            if (const auto again = next.lock())
                (*again)();
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
    };
    (*record)();
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "Cancel" : "close");
        const std::wstring workOrder = PaidWorkOrder();
        MakeOrderToSend(workOrder);
        host.steps.clear();
        standIn.ClearRequests();
        TestTransmitPage page;
        Open(page);
        bool heard = false;
        page.beforeOutcome = [&] {
            heard = true;
            EXPECT_EQ(Uploads().size(), 1u);
            if (cancel) {
                EXPECT_TRUE(page.cancelButton().IsWindowEnabled());
                QTest::mouseClick(page.cancelButton().widget(), Qt::LeftButton);
                return true;
            }
            PostQuitMessage(0);
            page.Leave();
            return false; // the window goes with the program
        };
        page.Activate();
        if (cancel) {
            page.WaitForUpload();
            EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
        } else {
            RunModalLoop([&] { return heard; });
            ClearQuit();
            EXPECT_TRUE(host.steps.empty());
        }
        EXPECT_TRUE(heard);
        // Taken: the main window knows the order went (its project is not kept as unordered
        // work), and no record is left to send.
        EXPECT_EQ(page.ordersSent, 1);
        EXPECT_TRUE(ListPaidOrders().empty());
        const std::optional<std::uint32_t> job = ParseJobNumber(Attr(LogRoot(), tok::jobNumber));
        EXPECT_TRUE(job.has_value());
        // The next start: after a close the person never saw the confirmation, so the start
        // tells the order went, with its number, once; after Cancel the confirmation showed it.
        for (int start = 0; start < 2; ++start) {
            std::vector<std::wstring> &told = *said;
            told.clear();
            EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
            PumpPendingMessages();
            if (cancel || start == 1) {
                EXPECT_TRUE(told.empty()) << ToUtf8(told.front());
                continue;
            }
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(L"has been sent. Its order number is " +
                                   Format(L"QOR-%x", job.value_or(0)) + L"."),
                      std::wstring::npos)
                << ToUtf8(told[0]);
            EXPECT_NE(told[0].find(L"Your order paid on "), std::wstring::npos) << ToUtf8(told[0]);
        }
        EXPECT_EQ(Uploads().size(), 1u);
        EXPECT_TRUE(boxes.boxes().empty());
    }
}

// The service took the order and still held its answer when Cancel was clicked: the person is
// told that the order may have arrived and that Retry does not make it twice. Retry sends the
// same order, which the service answers with the job it took; it holds that one order.
TEST_F(TransmitTest, ACancelAfterTheServiceTookTheOrderSaysItMayHaveArrivedAndRetryTakesItOnce)
{
    const std::wstring workOrder = PaidWorkOrder();
    MakeOrderToSend(workOrder);
    struct Held
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool hold = true, taken = false, letGo = false;
        std::string job;
    };
    auto held = std::make_shared<Held>();
    standIn.Host().Route("POST", services::kOrderPath, [this, held](const services::ServiceRequest &r) {
        services::ServiceReply reply = services->TakeOrder(r);
        std::unique_lock lock(held->mutex);
        if (!std::exchange(held->hold, false))
            return reply;
        held->taken = true;
        held->job = reply.body;
        WakeMessageLoop();
        held->changed.wait_for(lock, kGiveUp, [&] { return held->letGo; });
        return reply;
    });
    std::vector<std::wstring> said;
    WhenPopupShows([&](ShadowPopup &popup) {
        said.push_back(PopupText(popup));
        SaveShot(main, "transmit-cancelled-sent-popup");
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    });
    TestTransmitPage page;
    Open(page);
    page.Activate();
    ASSERT_TRUE(PumpUntil([&] {
        std::scoped_lock lock(held->mutex);
        return held->taken;
    }));
    ASSERT_TRUE(page.IsUploading());
    QTest::mouseClick(page.cancelButton().widget(), Qt::LeftButton);
    page.WaitForUpload();
    {
        std::scoped_lock lock(held->mutex);
        held->letGo = true;
    }
    held->changed.notify_all();

    EXPECT_TRUE(host.steps.empty());
    EXPECT_EQ(page.ordersSent, 0);
    ASSERT_NE(page.percentText(), nullptr);
    EXPECT_EQ(page.percentText()->GetText(), L"The order had gone when you cancelled.");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(L"Your order had already been sent when you cancelled, so it may have "
                           L"arrived. | Retry sends it again: the order service knows it by its "
                           L"work order and takes it only once"),
              std::wstring::npos)
        << ToUtf8(said[0]);
    EXPECT_TRUE(boxes.boxes().empty());
    SaveShot(main, "transmit-cancelled-sent");

    // Retry: the same order again, answered with the job the service took.
    said.clear();
    ASSERT_TRUE(page.retryButton().IsWindowVisible());
    QTest::mouseClick(page.retryButton().widget(), Qt::LeftButton);
    page.WaitForUpload();
    const auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].body, uploads[1].body);
    EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
    const std::string job = held->job;
    EXPECT_EQ(ParseJobNumber(Attr(movie.get(), tok::jobNumber)),
              ParseJobNumber(std::wstring(job.begin(), job.end())));
    EXPECT_TRUE(ParseJobNumber(std::wstring(job.begin(), job.end())).has_value()) << job;
    EXPECT_EQ(page.ordersSent, 1);
    EXPECT_TRUE(said.empty());
    EXPECT_TRUE(ListPaidOrders().empty());
    // One order at the service.
    std::size_t orders = 0;
    for ([[maybe_unused]] const auto &e :
         fs::directory_iterator(settings.dataFolder / "Orders"))
        ++orders;
    EXPECT_EQ(orders, 1u);
}

TEST_F(TransmitTest, RetryAfterALostConnectionSendsTheSameCabinet)
{
    const std::wstring workOrder = PaidWorkOrder();
    MakeOrderToSend(workOrder);
    // The first upload arrives but its answer is cut off: the client sees a broken connection.
    ScriptedReply cut;
    cut.body = "1001 and more";
    cut.truncateAfter = 2;
    standIn.QueueReply("POST", services::kOrderPath, cut);

    TestTransmitPage page;
    Open(page);
    bool asked = false;
    WhenPopupShows([&](ShadowPopup &popup) {
        asked = true;
        SaveShot(main, "transmit-retry");
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0); // Retry
    });
    Send(page);
    EXPECT_TRUE(asked);

    const auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].body, uploads[1].body); // the same cabinet, the same order
    EXPECT_EQ(page.pagesIdleWaits.size(), 1u);   // packed once
    EXPECT_NE(uploads[1].body.find(Md5::OfText(ReadFile(Cabinet()))), std::string::npos);
    EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
    EXPECT_EQ(Attr(movie.get(), tok::jobNumber), L"1001");
    EXPECT_EQ(page.ordersSent, 1);
}

// A paid order never leaves without its record: where the record cannot be written (its folder
// is read-only) nothing is uploaded and the person is told why, with Retry; once there is room,
// Retry records the order and sends it. Taken, the order's record and its payment's record go in
// the same step: nothing is left for a later start to send or to tell.
TEST_F(TransmitTest, APaidOrderGoesOnlyWithItsRecordAndItsTakingSettlesItsPayment)
{
    const std::wstring workOrder = PaidWorkOrder();
    ASSERT_FALSE(workOrder.empty());
    const PaymentRecord mark = MarkAPaidOrder(workOrder);
    const fs::path records(ResolveNativePath(PaidOrdersFolder()));
    ASSERT_TRUE(fs::is_directory(records));
    fs::permissions(records, fs::perms::owner_read | fs::perms::owner_exec);

    TestTransmitPage page;
    Open(page);
    std::wstring told;
    size_t uploadsWhenTold = 99;
    {
        FolderPermissionsHold readOnly;
        WhenPopupShows([&](ShadowPopup &popup) {
            if (auto *question = dynamic_cast<DlgNoInternet *>(&popup))
                told = question->messageLabel().GetText();
            uploadsWhenTold = Uploads().size();
            SaveShot(main, "transmit-not-recorded");
            // Room made: Retry.
            fs::permissions(records, fs::perms::owner_all);
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
        Send(page);
    }
    fs::permissions(records, fs::perms::owner_all);
    EXPECT_NE(told.find(L"could not be recorded on this computer"), std::wstring::npos)
        << ToUtf8(told);
    EXPECT_NE(told.find(L"Retry"), std::wstring::npos) << ToUtf8(told);
    EXPECT_EQ(uploadsWhenTold, 0u) << "sent without its record";
    // Retry recorded it, then sent it once.
    EXPECT_EQ(Uploads().size(), 1u);
    EXPECT_EQ(page.recordsDuringUpload, 1);
    EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
    EXPECT_EQ(page.ordersSent, 1);
    EXPECT_TRUE(ListPaidOrders().empty());
    EXPECT_FALSE(ReadPaymentRecord().has_value()) << "the taken order's payment still marked";
}

namespace {

// A paid order whose payment's answer (its work order) was recorded on this computer, and one
// whose answer was not: the mark of the order without it.
class PaidOrderTest : public TransmitTest, public testing::WithParamInterface<bool>
{
};

std::string AnswerName(const testing::TestParamInfo<bool> &info)
{
    return info.param ? "ItsAnswerRecorded" : "ItsAnswerNotRecorded";
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Answer, PaidOrderTest, testing::Bool(), AnswerName);

// A paid order that cannot be packed right after its charge (its work folder cannot be written)
// is not sent, and nothing is uploaded: the person is told that the payment went through, for its
// amount, why the order was not sent, and Retry; once the folder can be written, Retry packs the
// order and sends it once, with no second charge. What happens otherwise is what the records here
// show: with the payment's answer recorded, the next start sends the order; with its answer not
// recorded (the mark of this order without it), the next start cannot, and the words say so and
// what to do.
TEST_P(PaidOrderTest, NotPackedIsToldAsPaidAndRetrySendsIt)
{
    const bool answerRecorded = GetParam();
    const std::wstring workOrder = PaidWorkOrder();
    ASSERT_FALSE(workOrder.empty());
    PaymentRecord mark = MarkAPaidOrder(workOrder, L"$88.94");
    if (!answerRecorded) {
        SetOrderAttribute(movie->GetChildByName(L"SalesInfo"), L"orderId", mark.orderId);
        mark.workOrderId.clear();
        ASSERT_TRUE(WritePaymentRecord(mark));
    }
    const auto charges = [&] {
        const auto requests = standIn.Requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto &r) { return r.path == services::kPaymentPath; });
    };
    const auto chargedBefore = charges();
    const fs::path work = WorkFolder();
    fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec);

    TestTransmitPage page;
    Open(page);
    std::vector<std::wstring> said;
    size_t uploadsWhenTold = 99;
    {
        FolderPermissionsHold readOnly;
        WhenPopupShows([&](ShadowPopup &popup) {
            said.push_back(Said(popup));
            if (said.size() == 1) {
                uploadsWhenTold = Uploads().size();
                SaveShot(main, "transmit-paid-not-packed");
                // The folder can be written again: Retry.
                fs::permissions(work, fs::perms::owner_all);
            }
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
        Send(page);
    }
    std::error_code gone; // packed at last: the work folder went into the cabinet
    fs::permissions(work, fs::perms::owner_all, gone);
    ASSERT_EQ(said.size(), 1u) << "more than the one popup";
    const std::wstring &told = said[0];
    EXPECT_NE(told.find(L"Your payment of $88.94 went through."), std::wstring::npos)
        << ToUtf8(told);
    EXPECT_NE(told.find(L"could not be made ready to send"), std::wstring::npos) << ToUtf8(told);
    EXPECT_NE(told.find(L"Its files could not be written in " +
                        FromUtf8(dir.file("Client/Temp").string())),
              std::wstring::npos)
        << ToUtf8(told);
    EXPECT_NE(told.find(L"press Retry"), std::wstring::npos) << ToUtf8(told);
    EXPECT_EQ(told.find(L"sent the next time Zenolo Studio starts") != std::wstring::npos,
              answerRecorded)
        << ToUtf8(told);
    if (!answerRecorded) {
        EXPECT_NE(told.find(L"it is not sent by itself: the payment service's answer (work order " +
                            workOrder + L") could not be recorded on this computer"),
                  std::wstring::npos)
            << ToUtf8(told);
        EXPECT_NE(told.find(L"pay with the same card and details"), std::wstring::npos)
            << ToUtf8(told);
    }
    EXPECT_EQ(told.find(L"upload failed"), std::wstring::npos) << ToUtf8(told);
    EXPECT_EQ(uploadsWhenTold, 0u) << "something was uploaded";
    // Retry packed it and sent it once; the card was not charged again.
    EXPECT_EQ(Uploads().size(), 1u);
    EXPECT_EQ(charges(), chargedBefore);
    EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
    EXPECT_EQ(page.ordersSent, 1);
    EXPECT_TRUE(ListPaidOrders().empty());
    EXPECT_FALSE(ReadPaymentRecord().has_value()) << "the taken order's payment still marked";
}

// The order a payment froze cannot be unpacked right after the charge, the disk full: the person
// gets the one popup, that the payment went through and why the order was not sent (no room to
// unpack it: what it needs, what is free), never the unpacking's own warning before it; nothing
// is uploaded, and the records stay for Retry or the next start.
TEST_F(TransmitTest, APaidOrderThatCannotBeUnpackedForWantOfRoomIsToldOnceInPlainWords)
{
    const std::wstring workOrder = PaidWorkOrder();
    ASSERT_FALSE(workOrder.empty());
    const PaymentRecord mark = MarkAPaidOrder(workOrder, L"$36.73");
    WriteFile(fs::path(ResolveNativePath(FrozenOrderFile(mark.reference))), "the frozen order");
    // The archiver finds the disk full, as it says when it is.
    const fs::path tools = dir.file("tools");
    WriteFile(tools / "cabarc",
              "#!/bin/sh\necho 'ERROR: the disk is full: there is no room left to unpack the "
              "cabinet (530421 bytes to write, 0 bytes free)'\nexit 1\n");
    fs::permissions(tools / "cabarc", fs::perms::owner_all);
    const std::wstring toolFolder = GetCabinetToolFolder();
    SetCabinetToolFolder(FromUtf8(tools.string()));

    // Every box besides the popups: a warning of the unpacking's own would be one.
    MessageBoxRecorder boxes;
    TestTransmitPage page;
    Open(page);
    std::vector<std::wstring> said;
    WhenPopupShows([&](ShadowPopup &popup) {
        said.push_back(Said(popup));
        auto *question = dynamic_cast<DlgNoInternet *>(&popup);
        if (question)
            SaveShot(main, "transmit-paid-order-no-room");
        // Cancel: the order waits for the next start.
        SendMessage(popup.handle(), WM_KEYUP, question ? VK_ESCAPE : VK_RETURN, 0);
    });
    Send(page);
    SetCabinetToolFolder(toolFolder);
    for (const MessageBoxRecorder::Box &box : boxes.boxes())
        ADD_FAILURE() << "a box besides the popup: " << ToUtf8(box.text);
    ASSERT_EQ(said.size(), 1u) << "more than the one popup: " << ToUtf8(said.front());
    const std::wstring &told = said[0];
    EXPECT_NE(told.find(L"Your payment of $36.73 went through."), std::wstring::npos)
        << ToUtf8(told);
    EXPECT_NE(told.find(L"There is not enough room on the disk to unpack it: it needs 530,421 "
                        L"bytes, and 0 bytes are free."),
              std::wstring::npos)
        << ToUtf8(told);
    EXPECT_EQ(told.find(L"cannot be read"), std::wstring::npos) << ToUtf8(told);
    EXPECT_EQ(told.find(L"Can't extract"), std::wstring::npos) << ToUtf8(told);
    // Its answer recorded: the next start sends it.
    EXPECT_NE(told.find(L"Otherwise it is sent the next time Zenolo Studio starts. Your card is "
                        L"not charged again."),
              std::wstring::npos)
        << ToUtf8(told);
    EXPECT_TRUE(Uploads().empty());
    EXPECT_TRUE(fs::exists(fs::path(ResolveNativePath(FrozenOrderFile(mark.reference)))));
    EXPECT_TRUE(ReadPaymentRecord().has_value());
}

// Taken, an order settles every record of its payment, whatever the records were: a mark whose
// answer could not be recorded (its order's identity ties it to the order), or, its answer
// recorded, an earlier payment of the same work order kept beside the mark, with the order it
// froze. Nothing is left in the records' folder, and the next start has nothing to send nor to
// tell.
TEST_P(PaidOrderTest, TakenSettlesEveryRecordOfItsPayment)
{
    const bool answerRecorded = GetParam();
    const std::wstring workOrder = PaidWorkOrder();
    ASSERT_FALSE(workOrder.empty());
    MakeOrder(1, -1, -1, workOrder);
    const std::wstring orderId = L"0123456789abcdef0123456789abcdef";
    SetOrderAttribute(movie->GetChildByName(L"SalesInfo"), L"orderId", orderId);
    UploadRecord();
    PaymentRecord mark;
    mark.orderId = orderId;
    mark.reference = NewPaymentReference(orderId);
    mark.sku = L"QOR-10-0001";
    if (answerRecorded)
        mark.workOrderId = workOrder;
    ASSERT_TRUE(WritePaymentRecord(mark));
    if (answerRecorded) {
        PaymentRecord earlier = mark;
        earlier.reference = NewPaymentReference(orderId);
        ASSERT_TRUE(KeepEarlierPayment(earlier));
        WriteFile(fs::path(ResolveNativePath(FrozenOrderFile(earlier.reference))),
                  "the earlier payment's frozen order");
        ASSERT_EQ(ListEarlierPayments().size(), 1u);
    }

    {
        TestTransmitPage page;
        Open(page);
        Send(page);
        EXPECT_EQ(Uploads().size(), 1u);
        EXPECT_EQ(page.ordersSent, 1);
    }
    const fs::path records(ResolveNativePath(PaidOrdersFolder()));
    for (const auto &entry : fs::directory_iterator(records))
        ADD_FAILURE() << "left: " << entry.path();
    EXPECT_FALSE(ReadPaymentRecord().has_value()) << "the taken order's payment still marked";
    // The next start: nothing to send, nothing to tell.
    std::wstring told;
    WhenPopupShows([&told](ShadowPopup &popup) {
        told = PopupText(popup);
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    });
    EXPECT_FALSE(PackRecordedPayment(main.handle()));
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
    PumpPendingMessages();
    EXPECT_TRUE(told.empty()) << ToUtf8(told);
}

TEST_F(TransmitTest, AFailedUploadGivesThePhotosBackAndReturnsToShipping)
{
    MakeOrder(1, -1, -1, L"1234567890"); // a work order the service never issued
    UploadRecord();
    TestTransmitPage page;
    Open(page);
    std::wstring shown;
    WhenPopupShows([&](ShadowPopup &popup) {
        shown = PopupText(popup);
        SaveShot(main, "transmit-failed");
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    });
    Send(page);

    EXPECT_NE(shown.find(L"Submit the payment first."), std::wstring::npos)
        << ToUtf8(shown);
    EXPECT_EQ(host.steps, (std::vector<int>{kPageShipping}));
    EXPECT_EQ(page.ordersSent, 0);
    // The prepared photos are back in the work folder and the cabinet is gone.
    EXPECT_EQ(ReadFile(WorkFolder() / "001.jpg"), "photo one");
    EXPECT_EQ(ReadFile(WorkFolder() / "cover.jpg"), "cover photo");
    EXPECT_FALSE(fs::exists(Cabinet()));
    EXPECT_EQ(page.progressBar().GetPosition(), 100);
    EXPECT_EQ(LogRoot()->GetChildByName(L"HttpInfo"), nullptr);
    EXPECT_EQ(LogRoot()->GetAttribute(tok::jobNumber), nullptr);

    // Activating the page again is a new attempt with a new job number.
    WhenPopupShows([](ShadowPopup &popup) { SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0); });
    Send(page);
    EXPECT_EQ(Uploads().size(), 2u);
    EXPECT_EQ(ReadFile(WorkFolder() / "002.jpg"), "photo two");
}

// The service answers "1001" in a chunk and its closing chunk never comes; the person clicks
// Cancel once the page has read the chunk. The job number was read: the order was taken, so the
// page shows the confirmation, and nothing sends the order again.
TEST_F(TransmitTest, ACancelAfterTheJobNumberWasReadKeepsTheOrderTaken)
{
    const std::wstring workOrder = PaidWorkOrder();
    MakeOrder(1, -1, -1, workOrder);
    std::atomic<bool> read{false};
    RawServer service([&](int socket, const std::string &) {
        RawServer::SendAll(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "4\r\n1001\r\n");
        read = RawServer::WaitUntilPeerRead(socket, std::chrono::minutes(2));
        WakeMessageLoop();
        RawServer::WaitUntilPeerCloses(socket, std::chrono::minutes(2));
    });
    ASSERT_TRUE(service.Start());
    UseUploadServer(service.Url("/order"));
    TestTransmitPage page;
    Open(page);
    page.Activate();
    ASSERT_TRUE(RunModalLoop([&] { return read.load(); }));
    ASSERT_TRUE(page.IsUploading());
    QTest::mouseClick(page.cancelButton().widget(), Qt::LeftButton);
    page.WaitForUpload();

    EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
    EXPECT_EQ(page.ordersSent, 1);
    EXPECT_EQ(Attr(movie.get(), tok::jobNumber), L"1001");
    EXPECT_EQ(Attr(LogRoot(), tok::jobNumber), L"1001");
    EXPECT_TRUE(ListPaidOrders().empty());
    EXPECT_EQ(service.Connections(), 1);
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
    EXPECT_EQ(service.Connections(), 1);
    EXPECT_TRUE(boxes.boxes().empty());
}

// Every kind of failed upload on the page, told as the start's resend tells it: Retry only where
// sending the same cabinet again can take the order; an order the service refused for good set
// aside (never sent again by a start); anything else told, its record kept for the next start.
// Each ends on the shipping page with the photos back.
TEST_F(TransmitTest, AFailedUploadIsToldByItsKindWithRetryOnlyWhereItCanHelp)
{
    enum class Fate { Kept, SetAside };
    struct Case
    {
        const char *what;
        std::function<void()> arrange;
        bool retry;
        const char *words;
        Fate fate;
        std::wstring workOrder = {}; // empty: one the payment service approved
    };
    std::optional<std::string> proxied;
    const Case cases[] = {
        {"the service is busy",
         [this] {
             standIn.QueueReply("POST", services::kOrderPath,
                                ScriptedReply{503, "The order service is busy. Try again later."});
         },
         false, "The order service is busy.", Fate::Kept},
        {"an answer past the limit",
         [this] {
             SetServiceAnswerLimit(64 * 1024);
             standIn.QueueReply("POST", services::kOrderPath,
                                ScriptedReply{200, "1001" + std::string(100'000, ' ')});
         },
         true, "did not confirm your order", Fate::Kept},
        {"a proxy would carry it in clear",
         [&] {
             const char *old = std::getenv("http_proxy");
             proxied = old ? old : "";
             setenv("http_proxy", "http://127.0.0.1:9/", 1);
             UseUploadServer("http://192.0.2.10:8080/order");
         },
         false, "would leave this computer without encryption", Fate::Kept},
        {"the order service cannot be reached",
         [this] {
             UseUploadServer("http://127.0.0.1:" + std::to_string(ServiceStandIn::ClosedPort()) +
                             "/order");
         },
         true,
         "Your payment went through and your order is kept on this computer: Retry sends "
         "it now",
         Fate::Kept},
        {"no approved payment (a work order the service never issued)", [] {}, false,
         "The order has no approved payment.", Fate::SetAside, L"1234567890"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const PaidOrder &old : ListPaidOrders())
            ForgetPaidOrder(old);
        fs::remove_all(fs::path(ToNativePath(SetAsideFolder())));
        UseUploadServer(standIn.BaseUrl() + services::kOrderPath);
        host.steps.clear();
        const std::wstring workOrder = c.workOrder.empty() ? PaidWorkOrder() : c.workOrder;
        MakeOrder(1, -1, -1, workOrder);
        c.arrange();
        TestTransmitPage page;
        Open(page);
        int popups = 0;
        bool retryOffered = false;
        std::wstring said;
        WhenPopupShows([&](ShadowPopup &popup) {
            ++popups;
            retryOffered = dynamic_cast<DlgNoInternet *>(&popup) != nullptr;
            said = Said(popup);
            if (c.fate == Fate::SetAside)
                SaveShot(main, "transmit-refused");
            else if (retryOffered)
                SaveShot(main, "transmit-retry");
            SendMessage(popup.handle(), WM_KEYUP, VK_ESCAPE, 0); // no Retry
        });
        ASSERT_NO_FATAL_FAILURE(Send(page));
        if (proxied) {
            if (proxied->empty())
                unsetenv("http_proxy");
            else
                setenv("http_proxy", proxied->c_str(), 1);
            proxied.reset();
        }
        SetServiceAnswerLimit(0);
        EXPECT_EQ(popups, 1);
        EXPECT_EQ(retryOffered, c.retry);
        EXPECT_NE(said.find(FromUtf8(c.words)), std::wstring::npos) << ToUtf8(said);
        EXPECT_EQ(host.steps, (std::vector<int>{kPageShipping}));
        EXPECT_EQ(page.ordersSent, 0);
        EXPECT_EQ(ReadFile(WorkFolder() / "001.jpg"), "photo one");
        EXPECT_EQ(ListPaidOrders().size(), c.fate == Fate::Kept ? 1u : 0u);
        const bool setAside = fs::exists(fs::path(ToNativePath(SetAsideFolder())));
        EXPECT_EQ(setAside, c.fate == Fate::SetAside);
        if (c.fate == Fate::SetAside) {
            EXPECT_NE(said.find(L"contact customer support"), std::wstring::npos);
            EXPECT_NE(said.find(workOrder), std::wstring::npos) << ToUtf8(said);
        }
        EXPECT_TRUE(boxes.boxes().empty());
    }
}

TEST_F(TransmitTest, WithoutAnUploadServerNothingIsSent)
{
    MakeOrder(1, -1, -1, L"1234567890");
    // A local record that claims the upload key must not receive the order either.
    XmlElement list(L"ServerResourceList");
    list.AppendChild(Resource(L"FileServerResource",
                              {{L"id", L"LocalOrders"},
                               {L"xmlToken", L"url_order_upload"},
                               {L"envReplacement", dir.systemPath() + L"\\local"}}));
    CreateMediaServers(&list);
    TestTransmitPage page;
    Open(page);
    std::wstring shown;
    WhenPopupShows([&](ShadowPopup &popup) {
        shown = PopupText(popup);
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    });
    Send(page);
    EXPECT_NE(shown.find(L"No order upload server is configured."), std::wstring::npos) << ToUtf8(shown);
    EXPECT_EQ(host.steps, (std::vector<int>{kPageShipping}));
    EXPECT_EQ(page.ordersSent, 0);
    EXPECT_FALSE(fs::exists(dir.file("local")));
    EXPECT_TRUE(Uploads().empty());
    EXPECT_EQ(ReadFile(WorkFolder() / "001.jpg"), "photo one");
}

TEST_F(TransmitTest, ThePageFindsTheOrderThroughTheWizardsLookups)
{
    const std::wstring workOrder = PaidWorkOrder();
    MakeOrder(1, 2, -1, workOrder);
    UploadRecord();
    SetOrderLookup([this] {
        OrderElements order;
        order.mainProduct = movie.get();
        order.secondProduct = book.get();
        return order;
    });
    int sent = 0;
    OrderContextHooks hooks;
    hooks.orderSent = [&] { ++sent; };
    hooks.shipAddressId = [] { return std::wstring(L"A-9"); };
    SetOrderContextHooks(hooks);

    DlgTransmitOrder page;
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    currentPage = page.handle();
    page.Activate();
    page.WaitForUpload();
    SetOrderContextHooks({});
    SetOrderLookup({});

    EXPECT_EQ(sent, 1);
    EXPECT_EQ(host.steps, (std::vector<int>{kPageConfirmation}));
    EXPECT_EQ(Attr(movie.get(), tok::jobNumber), L"1001");
    const fs::path kept = settings.dataFolder / "Orders" / "1001" / "QOR-10-0001.cab";
    const std::wstring out = dir.systemPath() + L"\\unpacked";
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(W(kept.string()), out, false));
    const std::string manifest = ReadFile(dir.file("unpacked/BuildManifest.xml"));
    EXPECT_NE(manifest.find("QOR-11-0001"), std::string::npos);
}

ZENOLO_TOOLKIT_TEST_MAIN()

// The order service took the order, and its answer was lost on the way; the person declined
// Retry and went on again (the payment stands). The order packed and kept goes again as it was,
// the same identity and cabinet, and the service answers it as the order it took: taken, one
// order, no refusal.
// The whole order went and its answer was lost (the connection broke before it) or came too late
// (past the transfer's time limit): the person learns that it may have arrived and that Retry
// checks without sending it twice, never that the service cannot be reached; sent again, it is
// taken once.
TEST_F(TransmitTest, AnOrderWhoseAnswerWasLostIsTakenOnceWhenSentAgain)
{
    SendWhoseAnswerIsLost(false);
}

TEST_F(TransmitTest, AnOrderWhoseAnswerCameTooLateIsTakenOnceWhenSentAgain)
{
    SendWhoseAnswerIsLost(true);
}

void TransmitTest::SendWhoseAnswerIsLost(bool late)
{
    const std::wstring workOrder = PaidWorkOrder();
    MakeOrder(1, 1, -1, workOrder);
    UploadRecord();
    std::atomic<bool> lose{true};
    // The late answer is held until the order's failure was told (far past the time limit);
    // what the service's thread waits on outlives this function.
    struct Held
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool letGo = false;
        void LetGo()
        {
            {
                std::scoped_lock lock(mutex);
                letGo = true;
            }
            changed.notify_all();
        }
    };
    auto held = std::make_shared<Held>();
    standIn.Host().Route(
        "POST", services::kOrderPath, [&, held](const services::ServiceRequest &r) {
            services::ServiceReply reply = services->TakeOrder(r);
            if (lose.exchange(false)) {
                if (!late) {
                    reply.truncateAfter = 0; // taken, and the connection breaks before the answer
                } else {
                    // Taken, and its answer held back past the time limit.
                    std::unique_lock lock(held->mutex);
                    held->changed.wait_for(lock, std::chrono::minutes(2),
                                           [&] { return held->letGo; });
                }
            }
            return reply;
        });
    struct LetGo
    {
        std::function<void()> run;
        ~LetGo() { run(); }
    } release{[held] {
        held->LetGo();
        SetTransferTimeouts(0, 0);
    }};
    if (late)
        SetTransferTimeouts(0, 1000);
    TestTransmitPage page;
    Open(page);
    std::vector<std::wstring> said;
    WhenPopupShows([&](ShadowPopup &popup) {
        auto *question = dynamic_cast<DlgNoInternet *>(&popup);
        SaveShot(main, late ? "transmit-answer-late" : "transmit-answer-lost");
        said.push_back(question ? question->GetWindowText() + L" | " + question->messageText()
                                : PopupText(popup));
        SendMessage(popup.handle(), WM_KEYUP, VK_ESCAPE, 0); // no Retry
    });
    Send(page);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0],
              L"Order may have arrived | Your order was sent, but the order service's answer did "
              L"not come in time, so it may have arrived. Retry checks with the order service: it "
              L"knows your order by its work order and takes it only once, so it is not made "
              L"twice, and your card is not charged again. If you close the program first, it is "
              L"checked the same way at the next start.");
    // The held answer goes its way; the next upload has the usual limits.
    release.run();
    EXPECT_EQ(host.steps, (std::vector<int>{kPageShipping}));
    ASSERT_EQ(ListPaidOrders().size(), 1u);

    // Continue again: the kept order goes, and is known as taken.
    said.clear();
    WhenPopupShows([&](ShadowPopup &popup) {
        said.push_back(PopupText(popup));
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    });
    Send(page);
    EXPECT_TRUE(said.empty()) << ToUtf8(said.empty() ? L"" : said[0]);
    const auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].body, uploads[1].body); // the same order, byte for byte
    EXPECT_EQ(host.steps, (std::vector<int>{kPageShipping, kPageConfirmation}));
    EXPECT_EQ(Attr(movie.get(), tok::jobNumber), L"1001");
    EXPECT_EQ(page.ordersSent, 1);
    EXPECT_TRUE(ListPaidOrders().empty());
    EXPECT_FALSE(fs::exists(fs::path(ToNativePath(SetAsideFolder()))));
    // One order at the service.
    std::vector<fs::path> jobs;
    for (const auto &e : fs::directory_iterator(settings.dataFolder / "Orders"))
        jobs.push_back(e.path().filename());
    EXPECT_EQ(jobs, (std::vector<fs::path>{"1001"}));
}
