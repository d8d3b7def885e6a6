#pragma once
// Set-up of the order transmission tests: the demo skin and a main window (as the toolkit's
// tests have them), the demo services' own handlers on the loopback stand-in, a session log, and
// an order of three products whose prepared photos lie in the work folder.

#include "tests/ordering/OrderingSupport.h"

#include "framework/app/QORSessionLog.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "ordering/OrderContext.h"
#include "ordering/keptorders/PaidOrders.h"
#include "tools/demo-services/ServiceXml.h"

#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zenolo::test {

class TransmitFixture : public DemoServicesFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DemoServicesFixture::SetUp());
        SetMessageOwnerLookup([this] { return MessageOwners{main.handle(), currentPage}; });
        CreateSessionLog();
    }
    void TearDown() override
    {
        SetMessageOwnerLookup({});
        DeleteSessionLog();
        DemoServicesFixture::TearDown();
    }

    QORMediaServer *UploadRecord()
    {
        return Record(L"OrderUploadServer", L"url_order_upload", services::kOrderPath);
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
    // A work order the demo payment service approved.
    std::wstring PaidWorkOrder() { return PaymentBy(L"Ann Lee"); }

    // A paid order recorded as the transmission page records it (kept from an earlier run, for
    // the start to send): a copy of a cabinet of these bytes and its record.
    PaidOrder KeepOrder(const std::wstring &workOrderId, const std::wstring &job,
                        const std::string &bytes = "the packed order")
    {
        const std::filesystem::path cabinet = dir.file("kept/" + ToUtf8(job) + ".cab");
        WriteFile(cabinet, bytes);
        PaidOrder order;
        order.sku = L"QOR-10-0001";
        order.jobNumber = job;
        order.workOrderId = workOrderId;
        EXPECT_TRUE(RecordPaidOrder(FromUtf8(cabinet.string()), order));
        return order;
    }

    std::unique_ptr<QORBuildRequirements> Product(const std::string &xml)
    {
        return ProductFromXml(dir, xml);
    }

    // The movie (sku QOR-10-0001) with two photos, a cover photo, a title and the order
    // elements; the photobook and the poster with the given copies (none when negative).
    void MakeOrder(int movieCopies, int bookCopies, int posterCopies,
                   const std::wstring &workOrderId = L"")
    {
        const std::string work = ToUtf8(Work());
        movie = Product(
            "<BuildRequirements sku=\"QOR-10-0001\" copies=\"" + std::to_string(movieCopies) +
            "\" jobNumber=\"\">"
            "<ImageRequirements refId=\"1\" value=\"" + work + "/QOR-10-0001/001.jpg\"/>"
            "<ImageRequirements refId=\"2\" value=\"" + work + "/QOR-10-0001/002.jpg\"/>"
            "<ImageRequirements outputRefId=\"DVD_USER_PHOTO1\" value=\"" + work +
            "/QOR-10-0001/cover.jpg\"/>"
            "<TextRequirements outputRefId=\"DVD_TITLE\" value=\"Our Summer\"/>"
            "<ContactInfo firstName=\"Ann\" lastName=\"Lee\"/>"
            "<SalesInfo copies=\"1\" authorizationCode=\"" + ToUtf8(workOrderId) + "\"/>"
            "<ShippingInfo firstName=\"Ann\" lastName=\"Lee\" address1=\"12 N Temple St\" "
            "address2=\"\" city=\"Salt Lake City\" stateOrProvinceCode=\"UT\" "
            "postalCode=\"84101\" email=\"ann@example.com\"/>"
            "</BuildRequirements>");
        if (bookCopies >= 0)
            book = Product("<BuildRequirements sku=\"QOR-11-0001\" copies=\"" +
                           std::to_string(bookCopies) + "\"/>");
        if (posterCopies >= 0)
            poster = Product("<BuildRequirements sku=\"QOR-13-0001\" copies=\"" +
                             std::to_string(posterCopies) + "\"/>");
        WriteFile(dir.file("Client/Temp/QOR-10-0001/001.jpg"), "photo one");
        // A photo the packer cannot shrink, so the upload takes several steps of progress.
        std::string noise(1 << 21, '\0');
        std::uint32_t x = 12345;
        for (char &c : noise) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        WriteFile(dir.file("Client/Temp/QOR-10-0001/003.jpg"), noise);
        WriteFile(dir.file("Client/Temp/QOR-10-0001/002.jpg"), "photo two");
        WriteFile(dir.file("Client/Temp/QOR-10-0001/cover.jpg"), "cover photo");
    }
    OrderProducts Products() const { return {movie.get(), book.get(), poster.get()}; }

    // Runs act on the next popup that shows (looked for every few ms by a timer of the UI
    // thread, so pumps that drain their queue are never kept busy by the search).
    void WhenPopupShows(std::function<void(ShadowPopup &)> act)
    {
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(5, [this, act, alive] {
            if (alive.expired())
                return; // the test is over
            if (ShadowPopup *popup = FindPopup())
                act(*popup);
            else
                WhenPopupShows(act);
        });
    }
    // Text and subtext of a message popup.
    static std::wstring PopupText(ShadowPopup &popup)
    {
        auto *message = dynamic_cast<DlgMessage *>(&popup);
        return message ? message->textLabel().GetText() + L" | " +
                             message->subtextLabel().GetText()
                       : L"<not a message popup>";
    }

    XmlElement *LogRoot()
    {
        std::scoped_lock lock(SessionLogLock());
        return CurrentSessionLog()->AddAppInfo();
    }

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The page the message popups cover.
    WindowHandle currentPage = 0;
    std::unique_ptr<QORBuildRequirements> movie, book, poster;
};

} // namespace zenolo::test
