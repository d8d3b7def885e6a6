#include "ordering/PaidPayment.h"

#include "framework/app/QORSessionLog.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORBuildManifest.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "ordering/DlgTransmitOrder.h"
#include "ordering/keptorders/KeptOrders.h"
#include "ordering/keptorders/OrderLedger.h"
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
void SetAsideHeldPayment(const std::wstring &file, const PaymentRecord &payment)
{
    std::wstring problem;
    const std::wstring aside = SetAsideRecord(
        file,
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

OrderProducts MadePaidOrder::Products() const
{
    if (!session)
        return {};
    return {session->mainProduct.get(), session->secondProduct.get(),
            session->thirdProduct.get()};
}

std::wstring PaidOrderWorkRoot()
{
    return QORBuildRequirements::WorkRoot({}) + L"\\PaidOrder";
}

bool HasFrozenOrder(const PaymentRecord &payment)
{
    const std::wstring frozen = FrozenOrderFile(payment.reference);
    return !frozen.empty() && IsFile(frozen);
}

MadePaidOrder MakePaidOrder(const PaymentRecord &payment, WindowHandle owner)
{
    MadePaidOrder made;
    // Unpacked into a folder of its own: the work of the session going on is never touched.
    const std::wstring work = PaidOrderWorkRoot();
    std::unique_ptr<QORBuildRequest> project;
    if (HasFrozenOrder(payment)) {
        const std::wstring frozen = FrozenOrderFile(payment.reference);
        // Why it cannot be unpacked (a full disk, most often) is told by the caller's one
        // message, never by a box of the unpacking's own.
        std::wstring unpack;
        project = CProject::Load(frozen, work, &unpack);
        if (!project && !unpack.empty())
            made.missing = L"The order it paid for is kept whole. " + unpack;
        else if (!project)
            made.missing = Format(L"The order it paid for, kept in %s, cannot be read.",
                                  FromUtf8(ResolveNativePath(frozen)));
    } else {
        const std::wstring saved = CProductionSession::SavedProjectFile();
        // The saved project is another order (or none): it is never packed under this payment.
        if (!IsFile(saved))
            made.missing = L"The order it paid for is not on this computer, and there is no saved "
                           L"project.";
        else if (SavedProjectOrderId(saved) != payment.orderId)
            made.missing = L"The order it paid for is not on this computer: the saved project is "
                           L"another order, and is left as it is.";
        else if (!(project = CProject::Load(saved, work)))
            made.missing = L"Its saved project could not be read.";
    }
    if (!project)
        return made;
    auto session = std::make_unique<CProductionSession>();
    session->SetOwnerWindow(owner);
    if (!session->RestoreProject(std::move(project), work) || !session->mainProduct) {
        made.missing = L"The order it paid for could not be read.";
        return made;
    }
    QORBuildRequirements *products[3] = {session->mainProduct.get(), session->secondProduct.get(),
                                         session->thirdProduct.get()};
    {
        std::scoped_lock lock(products[0]->TreeMutex());
        const OrderElements order = OrderElementsOf(*session);
        SetOrderAttribute(order.salesInfo, L"authorizationCode", payment.workOrderId);
        if (!payment.shippingMethod.empty())
            SetOrderAttribute(order.salesInfo, L"shippingMethod", payment.shippingMethod);
        for (const auto &[name, value] : payment.contact)
            SetOrderAttribute(order.contactInfo, name, value);
    }
    for (int i = 0; i < 3; ++i) {
        if (products[i] && payment.copies[i] >= 0) {
            std::scoped_lock lock(products[i]->TreeMutex());
            products[i]->GetAttribute(int(tok::copies), true)->SetLongValue(payment.copies[i]);
        }
    }
    made.session = std::move(session);
    return made;
}

bool PackPaidOrder(const OrderProducts &order, const std::wstring &sku, std::wstring *failure)
{
    if (!order.main || !IsSafeSku(sku))
        return false;
    GatherOptions own;
    own.workRoot = PaidOrderWorkRoot();
    // The order's photos are made its prepared photos again, in its own work folder, and packed
    // from there into the cabinet the senders send.
    order.main->PrepareWorkFolder(sku, gather::Prepare, own);
    std::unique_ptr<QORBuildManifest> manifest = MakeOrderManifest(order);
    const bool ok = manifest &&
                    WriteOrderPackage(manifest.get(), QORBuildRequirements::WorkRoot({}), sku, own);
    if (!ok && failure)
        *failure = LastPackageFailure();
    return ok;
}

namespace {

// Packs and records the paid order of one answered payment (its record in file), made as every
// paid order is (MakePaidOrder). True when packed and recorded.
bool PackPayment(WindowHandle owner, const std::wstring &file, const PaymentRecord &payment)
{
    // The order is made again in a session of its own: nothing of it stays with the project the
    // person goes on with.
    MadePaidOrder made = MakePaidOrder(payment, owner);
    const std::wstring &missing = made.missing;
    if (!made.session) {
        // The paid order can never be made again here, but its record is the charge's only trace
        // on this computer: it is set aside for customer support, never forgotten. Where it
        // cannot be set aside (a full disk) it stays where it is, for the next start.
        std::wstring problem;
        const std::wstring aside = SetAsideRecord(
            file,
            Format(L"The payment (work order %s, reference %s) was answered, but its order "
                   L"cannot be made: %s",
                   payment.workOrderId, payment.reference, missing),
            &problem);
        TellNotPacked(payment,
                      aside.empty()
                          ? Format(L"%s Its record could not be set aside: %s It stays on this "
                                   L"computer and is set aside at the next start. Please contact "
                                   L"us with the work order number; do not pay again.",
                                   missing, problem)
                          : Format(L"%s Its record is kept for customer support in %s. Please "
                                   L"contact us with the work order number; do not pay again.",
                                   missing, FromUtf8(ResolveNativePath(aside))));
        return false;
    }
    const OrderProducts order = made.Products();
    std::wstring jobNumber = MakeUniqueName();
    {
        std::scoped_lock lock(order.main->TreeMutex());
        order.main->GetAttribute(int(tok::jobNumber), true)->SetValue(jobNumber);
    }

    // Packed on a worker while the window stays live, as the transmission page packs.
    const std::wstring sku = payment.sku;
    auto packed = std::make_shared<std::atomic<int>>(-1);
    auto failure = std::make_shared<std::wstring>();
    std::thread worker([order, sku, packed, failure] {
        const bool ok = PackPaidOrder(order, sku, failure.get());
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
        TellNotPacked(payment, failure->empty() ? std::wstring(L"It could not be packed. It is "
                                                                L"kept and sent at the next start.")
                                                 : *failure + L" It is kept and sent at the next "
                                                              L"start.");
        return false;
    }
    PaidOrder paid;
    paid.sku = sku;
    paid.jobNumber = jobNumber;
    paid.workOrderId = payment.workOrderId;
    paid.shipAddressId = payment.shipAddressId;
    // What the payment page asks the ledger about: the order's identity and what was paid for,
    // as the transmission page records them.
    paid.orderId = payment.orderId;
    std::copy(std::begin(payment.copies), std::end(payment.copies), paid.copies);
    paid.shippingMethod = payment.shippingMethod;
    paid.amount = payment.amount;
    paid.reference = payment.reference;
    paid.request = payment.request;
    paid.particulars = payment.particulars;
    if (!RecordPaidOrder(cabinet, paid)) {
        TellNotPacked(payment, L"It could not be recorded on this computer. It is kept and sent "
                                L"at the next start.");
        return false;
    }
    DeleteFile(cabinet);
    // The packed order stands for an earlier payment's record too.
    if (file != PaymentRecordFile())
        ForgetEarlierPayment(payment);
    return true;
}

} // namespace

bool PackRecordedPayment(WindowHandle owner)
{
    const std::optional<PaymentRecord> mark = ReadPaymentRecord();
    const std::vector<std::pair<std::wstring, PaymentRecord>> earlier = ListEarlierPayments();
    // Payments sent before another of the same order, without a clear answer: kept beside the
    // mark, told at each start.
    const bool earlierInDoubt =
        std::any_of(earlier.begin(), earlier.end(), [](const auto &e) { return !e.second.Answered(); });
    if (mark && !mark->Answered()) {
        // Killed while the payment was on its way (or told of an unclear answer and closed):
        // whether the card was charged is unknown. The mark stays until a payment for the order
        // is answered: the payment page sends the same payment again (its reference is in the
        // mark), which the service charges once. The words say which it was.
        // The words name each payment in doubt, by its amount and when it was sent.
        ShowStartupWarning(mark->unclear ? L"MSG_PAYMENT_UNCLEAR" : L"MSG_PAYMENT_IN_DOUBT",
                           DescribePaymentsInDoubt());
    } else if (earlierInDoubt) {
        ShowStartupWarning(L"MSG_PAYMENT_UNCLEAR", DescribePaymentsInDoubt());
    }
    // Every payment answered whose order was never packed: the mark's and each kept beside it.
    std::vector<std::pair<std::wstring, PaymentRecord>> answered;
    if (mark && mark->Answered())
        answered.emplace_back(PaymentRecordFile(), *mark);
    for (const auto &entry : earlier)
        if (entry.second.Answered())
            answered.push_back(entry);
    bool packed = false;
    for (const auto &[file, payment] : answered) {
        // Charged other than shown: held, never packed nor sent; kept for customer support.
        if (payment.Held()) {
            SetAsideHeldPayment(file, payment);
            continue;
        }
        // Packed already: the recorded order stands for it.
        const std::vector<PaidOrder> kept = ListPaidOrders();
        if (std::any_of(kept.begin(), kept.end(), [&payment = payment](const PaidOrder &order) {
                return order.workOrderId == payment.workOrderId;
            })) {
            if (file == PaymentRecordFile())
                ForgetPaymentRecord();
            else
                ForgetEarlierPayment(payment);
            continue;
        }
        packed = PackPayment(owner, file, payment) || packed;
    }
    return packed;
}

} // namespace zenolo
