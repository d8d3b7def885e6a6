// The start's sending of the paid orders an earlier run kept: a quit while one is on its way ends
// that upload at once and leaves it and the rest for the next start, unless the job number was
// read already (a chunked answer whose end never came); each order that goes is told to the
// person with its number, and the saved project it came from, and no other, is no longer offered.
// Kept orders go in the order they were paid.

#include "tests/ordering/Screenshots.h"
#include "tests/ordering/SilentService.h"
#include "tests/ordering/TransmitFixture.h"

#include "model/CProject.h"
#include "model/QORBuildRequest.h"
#include "ordering/DlgXSellConfirm.h"
#include "ordering/keptorders/PaidOrders.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/crypto/Md5.h"
#include "tests/support/RawServer.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/TransferWaitView.h"

#include <QTest>

#include <algorithm>
#include <atomic>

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
    // A saved project as the program packs one: "<name>\\BuildRequest.xml" in the cabinet, its
    // request carrying the job number of the product it was saved from (empty: none).
    void SaveProject(const std::string &jobNumber, const std::string &title)
    {
        const fs::path build = dir.file("build-" + title);
        fs::remove_all(build);
        WriteFile(build / "Project.pname" / "BuildRequest.xml",
                  "<BuildRequest refSku=\"QOR-10-0001\" copies=\"1\"" +
                      (jobNumber.empty() ? std::string() : " jobNumber=\"" + jobNumber + "\"") +
                      "><TextData refId=\"DVD_TITLE\" value=\"" + title + "\"/></BuildRequest>");
        WriteFile(build / "Project.pname" / "001.jpg", "photo of " + title);
        CreateFolders(CProject::ProjectsFolder(GetClientRoot()));
        ASSERT_TRUE(QORMediaServer::CreateCabFile(L"Project.pname.cab",
                                                  CProject::ProjectsFolder(GetClientRoot()),
                                                  W(build.string()), {L"Project.pname\\*.*", L""}));
    }
    std::string SavedDigest() const
    {
        std::string digest;
        return Md5::OfFile(ToNativePath(SavedProject()), digest) ? digest : std::string();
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
    // The project both orders were packed from.
    CreateFolders(CProject::ProjectsFolder(GetClientRoot()));
    ASSERT_TRUE(WriteFileAtomically(SavedProject(), "MSCF the saved project"));
    const PaidOrder paidFirst = KeepOrder(firstPayment, L"PC-1", first);
    KeepOrder(secondPayment, L"PC-2", second);
    // The first was paid an hour before the second.
    const fs::path firstRecord = fs::path(ToNativePath(paidFirst.folder)) / "PaidOrder.txt";
    fs::last_write_time(firstRecord, fs::last_write_time(firstRecord) - std::chrono::hours(1));
    ASSERT_EQ(ListPaidOrders().size(), 2u);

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

    // The next start sends both, in the order they were paid; each is told with its number.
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
        EXPECT_EQ(ReadFile(folder / "QOR-10-0001.cab"), i == 0 ? first : second);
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

// The answer "1001" in a chunk whose closing chunk never comes, and the person quits meanwhile:
// the job number was read, so the order was taken. It is told as sent, its record goes, and the
// next start sends nothing.
// The start's sending waits with a Cancel beside the service's name: pressed while the service
// holds the order, the upload ends at once and the orders wait for the next start, as they were.
TEST_F(ResendTest, CancelDuringTheStartsSendingEndsItAndKeepsTheOrdersForTheNextStart)
{
    KeepOrder(PaymentBy(L"Ann Lee"), L"PC-1", "MSCF the first order");
    KeepOrder(PaymentBy(L"Bo Lee"), L"PC-2", "MSCF the second order");
    SilentService silent;
    silent.Install(standIn.Host(), "/order-held");
    UseUploadServer(standIn.BaseUrl() + "/order-held");
    std::wstring what;
    silent.OnArrival([&] {
        PostToUiThread([&] {
            for (Window *child : main.GetChildren()) {
                if (auto *label = dynamic_cast<CTitleCtrl *>(child))
                    what += label->GetText();
                auto *button = dynamic_cast<CPushButtonCtrl *>(child);
                if (button && button->IsWindowVisible() &&
                    button->bounds().left == TransferWaitView::kCancelRect.left)
                    QTest::mouseClick(button->widget(), Qt::LeftButton, {}, QPoint(5, 5));
            }
        });
    });
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
    EXPECT_FALSE(IsQuitPending());
    EXPECT_EQ(what, L"Waiting for 127.0.0.1...");
    // Ended while the service still held the order; the second one was never sent.
    EXPECT_TRUE(silent.Holding());
    EXPECT_EQ(silent.Arrived(), 1);
    EXPECT_EQ(FindPopup(), nullptr);
    EXPECT_EQ(ListPaidOrders().size(), 2u);
}

TEST_F(ResendTest, AJobNumberReadBeforeAQuitIsAnOrderTaken)
{
    SaveProject("", "Summer");
    KeepOrder(PaymentBy(L"Ann Lee"), L"PC-1", "MSCF the order");
    std::atomic<bool> read{false};
    RawServer service([&](int socket, const std::string &) {
        RawServer::SendAll(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "4\r\n1001\r\n");
        // Once the program has read the chunk, the person quits; the closing chunk never comes.
        if (!RawServer::WaitUntilPeerRead(socket, std::chrono::minutes(2)))
            return;
        read = true;
        PostToUiThread([] { PostQuitMessage(0); });
        RawServer::WaitUntilPeerCloses(socket, std::chrono::minutes(2));
    });
    ASSERT_TRUE(service.Start());
    UseUploadServer(service.Url("/order"));
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 1);
    EXPECT_TRUE(read.load());
    EXPECT_TRUE(IsQuitPending());
    ClearQuit();
    EXPECT_EQ(service.Connections(), 1);
    EXPECT_TRUE(ListPaidOrders().empty());
    EXPECT_EQ(Attr(LogRoot(), tok::jobNumber), L"1001");
    // Taken: its project is not offered again.
    EXPECT_FALSE(IsFile(SavedProject()));

    // The next start has nothing to send.
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
    EXPECT_EQ(service.Connections(), 1);
    EXPECT_TRUE(boxes.boxes().empty());
}

// The saved project when a kept order is finally taken: the order's own project goes, whether it
// is still as it was when the order was packed or was saved again from the packed product (a
// close after the failed upload); a project made since stays, as it is.
TEST_F(ResendTest, ATakenKeptOrderForgetsItsOwnProjectAndNoOther)
{
    struct Case
    {
        const char *what;
        std::function<void()> since; // what became of the saved project since
        bool forgotten;
    };
    const Case cases[] = {
        {"the project as it was when the order was packed", [] {}, true},
        {"that project saved again from the packed product",
         [this] { SaveProject("PC-1", "Summer, saved at the close"); }, true},
        {"a project made since", [this] { SaveProject("", "Winter"); }, false},
        {"a project made since from another order's product",
         [this] { SaveProject("PC-9", "Winter"); }, false},
        {"a project made since that is no cabinet",
         [this] {
             ASSERT_TRUE(WriteFileAtomically(SavedProject(), "a project of some other kind"));
         },
         false},
    };
    UploadRecord();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SaveProject("", "Summer");
        KeepOrder(PaymentBy(L"Ann Lee"), L"PC-1", "MSCF the order");
        c.since();
        const std::string saved = SavedDigest();
        ASSERT_FALSE(saved.empty());
        WhenPopupShows([](ShadowPopup &popup) {
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
        EXPECT_EQ(SendPendingPaidOrders(main.handle()), 1);
        EXPECT_TRUE(ListPaidOrders().empty());
        EXPECT_EQ(IsFile(SavedProject()), !c.forgotten);
        if (!c.forgotten)
            EXPECT_EQ(SavedDigest(), saved); // as it was, byte for byte
        EXPECT_TRUE(boxes.boxes().empty());
    }

    // An order kept without a job number claims no project by the lack of one: a project made
    // since, which has none either, stays.
    SaveProject("", "Summer");
    KeepOrder(PaymentBy(L"Ann Lee"), L"", "MSCF the order");
    SaveProject("", "Winter");
    const std::string winter = SavedDigest();
    ASSERT_FALSE(winter.empty());
    WhenPopupShows([](ShadowPopup &popup) { SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0); });
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 1);
    EXPECT_TRUE(ListPaidOrders().empty());
    ASSERT_TRUE(IsFile(SavedProject())) << "an order without a job number took another project";
    EXPECT_EQ(SavedDigest(), winter);
}

// The road of the late kept order: it cannot go at a start, the person declines the reload of its
// project (which goes), makes project B and closes; at the next start the order goes, and project
// B is still there to reload.
TEST_F(ResendTest, ProjectBSurvivesTheLateKeptOrder)
{
    SaveProject("", "Summer");
    const std::wstring payment = PaymentBy(L"Ann Lee");
    KeepOrder(payment, L"PC-1", "MSCF the order");

    // The start: the service cannot be reached; Retry is declined.
    UseUploadServer("http://127.0.0.1:" + std::to_string(ServiceStandIn::ClosedPort()) + "/order");
    bool retryOffered = false;
    WhenPopupShows([&](ShadowPopup &popup) {
        retryOffered = dynamic_cast<DlgNoInternet *>(&popup) != nullptr;
        SendMessage(popup.handle(), WM_KEYUP, VK_ESCAPE, 0);
    });
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
    EXPECT_TRUE(retryOffered);
    ASSERT_EQ(ListPaidOrders().size(), 1u);
    // The saved project is offered, and the person starts anew: it goes.
    EXPECT_EQ(OpenSavedProject(main.handle(),
                               [](WindowHandle, const std::wstring &) { return E_FAIL; }),
              nullptr);
    EXPECT_FALSE(IsFile(SavedProject()));
    // Project B, saved at the close.
    SaveProject("", "Project B");
    const std::string projectB = SavedDigest();

    // The next start: the order goes, and project B is still offered.
    UseUploadServer(standIn.BaseUrl() + services::kOrderPath);
    std::wstring told;
    WhenPopupShows([&](ShadowPopup &popup) {
        told = PopupText(popup);
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    });
    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 1);
    EXPECT_NE(told.find(L"has now been sent"), std::wstring::npos) << ToUtf8(told);
    EXPECT_TRUE(ListPaidOrders().empty());
    ASSERT_TRUE(IsFile(SavedProject()));
    EXPECT_EQ(SavedDigest(), projectB);
    std::wstring offered;
    std::unique_ptr<QORBuildRequest> reloaded =
        OpenSavedProject(main.handle(), [&](WindowHandle, const std::wstring &cabinet) {
            offered = cabinet;
            return S_OK;
        });
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(offered, SavedProject());
    const XmlElement *title = reloaded->GetChildByName(L"TextData");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(Attr(title, tok::value), L"Project B");
}

ZENOLO_TOOLKIT_TEST_MAIN()
