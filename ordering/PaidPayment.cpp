#include "ordering/PaidPayment.h"

#include "framework/app/QORSessionLog.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildManifest.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "ordering/DlgTransmitOrder.h"
#include "ordering/keptorders/KeptOrders.h"
#include "ordering/keptorders/PaidOrders.h"
#include "ordering/services/OrderElements.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/MessagePopups.h"
#include "wizard/session/CProductionSession.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace zenolo {

namespace {

// The paid order could not be made again now: the person is told, and its record stays for the
// next start (a disk with room again) unless nothing of it can ever be made.
void TellNotPacked(const PaymentRecord &payment, std::wstring_view why)
{
    // The message shows what follows the first sentence: the work order number goes there.
    ShowErrorDetail(L"MSG_UPLOAD_FAILED",
                    Format(L"Your paid order could not be made ready to send. %s Its work order "
                           L"number is %s.",
                           std::wstring(why), payment.workOrderId));
}

// A payment approved for another amount than the one shown: its order stays held, and its record
// goes to customer support. Where it cannot be set aside it stays, and is told again next time.
void SetAsideHeldPayment(const PaymentRecord &payment)
{
    std::wstring problem;
    const std::wstring aside = SetAsideRecord(
        PaymentRecordFile(),
        Format(L"The payment (work order %s) was approved for %s while %s was shown: its order "
               L"was held and not sent.",
               payment.workOrderId, payment.charged, payment.amount),
        &problem);
    const std::wstring where =
        aside.empty()
            ? Format(L"Its record could not be set aside for customer support (%s): it stays on "
                     L"this computer.",
                     problem)
            : Format(L"Its record is kept for customer support in %s.",
                     FromUtf8(ResolveNativePath(aside)));
    // Both parts as they are: the amounts' points end no sentence.
    const std::wstring told = Format(L"Your card was charged %s, not the %s shown, so your order "
                                     L"was held and not sent.",
                                     payment.charged, payment.amount);
    const std::wstring next = Format(L"%s Please contact us with its work order number, %s; do "
                                     L"not pay again.",
                                     where, payment.workOrderId);
    ShowErrorMessage(L"MSG_CREDIT_CARD_SUBMISSION_FAILED", std::wstring_view(told),
                     std::wstring_view(next));
}

} // namespace

bool PackRecordedPayment(WindowHandle owner)
{
    const std::optional<PaymentRecord> payment = ReadPaymentRecord();
    // Payments sent before another of the same order, without a clear answer: kept beside the
    // mark, told at each start.
    const bool earlier = !ListEarlierPayments().empty();
    if (!payment || !payment->Answered()) {
        // Killed while the payment was on its way (or told of an unclear answer and closed):
        // whether the card was charged is unknown. The mark stays until a payment for the order
        // is answered: the payment page sends the same payment again (its reference is in the
        // mark), which the service charges once. The words say which it was.
        if (payment && !payment->unclear)
            ShowStartupWarning(L"MSG_PAYMENT_IN_DOUBT");
        else if (payment || earlier)
            ShowStartupWarning(L"MSG_PAYMENT_UNCLEAR");
        return false;
    }
    // Charged other than shown: held, never packed nor sent; kept for customer support.
    if (payment->Held()) {
        SetAsideHeldPayment(*payment);
        return false;
    }
    // Packed already: the recorded order stands for it.
    for (const PaidOrder &order : ListPaidOrders()) {
        if (order.workOrderId == payment->workOrderId) {
            ForgetPaymentRecord();
            return false;
        }
    }

    // The saved project is the order that was paid for. It is made again in a session of its
    // own: nothing of this order stays with the project the person goes on with.
    CProductionSession session;
    session.SetOwnerWindow(owner);
    std::unique_ptr<QORBuildRequest> project = CProductionSession::LoadSavedProject();
    if (!project || !session.RestoreProject(std::move(project)) || !session.mainProduct) {
        // The paid order can never be made again here, but its record is the charge's only trace
        // on this computer: it is set aside for customer support, never forgotten. Where it
        // cannot be set aside (a full disk) it stays where it is, for the next start.
        std::wstring problem;
        const std::wstring aside = SetAsideRecord(
            PaymentRecordFile(),
            Format(L"The payment (work order %s) was answered, but the saved project its order "
                   L"was to be made from is missing or cannot be read.",
                   payment->workOrderId),
            &problem);
        TellNotPacked(*payment,
                      aside.empty()
                          ? Format(L"Its saved project could not be read, and its record could "
                                   L"not be set aside: %s It stays on this computer and is set "
                                   L"aside at the next start. Please contact us with the work "
                                   L"order number; do not pay again.",
                                   problem)
                          : Format(L"Its saved project could not be read. Its record is kept "
                                   L"for customer support in %s. Please contact us with the "
                                   L"work order number; do not pay again.",
                                   FromUtf8(ResolveNativePath(aside))));
        return false;
    }
    QORBuildRequirements *products[3] = {session.mainProduct.get(), session.secondProduct.get(),
                                         session.thirdProduct.get()};
    std::wstring jobNumber = MakeUniqueName();
    {
        std::scoped_lock lock(products[0]->TreeMutex());
        const OrderElements order = OrderElementsOf(session);
        SetOrderAttribute(order.salesInfo, L"authorizationCode", payment->workOrderId);
        if (!payment->shippingMethod.empty())
            SetOrderAttribute(order.salesInfo, L"shippingMethod", payment->shippingMethod);
        for (const auto &[name, value] : payment->contact)
            SetOrderAttribute(order.contactInfo, name, value);
        products[0]->GetAttribute(int(tok::jobNumber), true)->SetValue(jobNumber);
    }
    for (int i = 0; i < 3; ++i) {
        if (products[i] && payment->copies[i] >= 0) {
            std::scoped_lock lock(products[i]->TreeMutex());
            products[i]->GetAttribute(int(tok::copies), true)->SetLongValue(payment->copies[i]);
        }
    }

    // Packed on a worker while the window stays live, as the transmission page packs.
    const std::wstring sku = payment->sku;
    const OrderProducts order{products[0], products[1], products[2]};
    auto packed = std::make_shared<std::atomic<int>>(-1);
    auto failure = std::make_shared<std::wstring>();
    std::thread worker([order, sku, packed, failure] {
        // The project's photos are made the order's prepared photos again, in the product's
        // work folder the package is made from.
        order.main->PrepareWorkFolder(sku, gather::Prepare);
        std::unique_ptr<QORBuildManifest> manifest = MakeOrderManifest(order);
        const bool ok = manifest && IsSafeSku(sku) &&
                        WriteOrderPackage(manifest.get(), QORBuildRequirements::WorkRoot({}), sku);
        if (!ok)
            *failure = LastPackageFailure();
        packed->store(ok ? 1 : 0);
        WakeMessageLoop();
    });
    {
        WaitCursor wait;
        RunModalLoop([&] { return packed->load() >= 0; });
    }
    worker.join();
    const std::wstring cabinet = DlgTransmitOrder::CabinetPath(sku);
    if (packed->load() != 1) {
        TellNotPacked(*payment, failure->empty() ? std::wstring(L"It could not be packed. It is "
                                                                L"kept and sent at the next start.")
                                                 : *failure + L" It is kept and sent at the next "
                                                              L"start.");
        return false;
    }
    PaidOrder paid;
    paid.sku = sku;
    paid.jobNumber = jobNumber;
    paid.workOrderId = payment->workOrderId;
    paid.shipAddressId = payment->shipAddressId;
    // What the payment page asks the ledger about: the order's identity and what was paid for,
    // as the transmission page records them.
    paid.orderId = payment->orderId;
    std::copy(std::begin(payment->copies), std::end(payment->copies), paid.copies);
    paid.shippingMethod = payment->shippingMethod;
    paid.amount = payment->amount;
    if (!RecordPaidOrder(cabinet, paid)) {
        TellNotPacked(*payment, L"It could not be recorded on this computer. It is kept and sent "
                                L"at the next start.");
        return false;
    }
    DeleteFile(cabinet);
    return true;
}

} // namespace zenolo
