#include "ordering/DlgTransmitOrder.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildManifest.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "wizard/session/CProductionSession.h"
#include "ordering/PaidPayment.h"
#include "ordering/keptorders/KeptOrders.h"
#include "ordering/keptorders/PaidOrders.h"
#include "ordering/services/OrderElements.h"
#include "platform/base/Clock.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Timer.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/MessagePopups.h"

#include <chrono>
#include <cwchar>
#include <optional>
#include <tuple>
#include <utility>

namespace zenolo {

namespace {

// The work folder "//qor_localclient/Temp", expanded.
std::wstring WorkRoot()
{
    return QORBuildRequirements::WorkRoot({});
}
constexpr wchar_t kCoverPhoto[] = L"DVD_USER_PHOTO1";

// Where the page's controls lie (design coordinates of the main window's client area). The card
// stands in the upper part of the page: a popup's face (the no-connection popup of a failed
// upload) is centred on the page, and the progress stays in sight above it.
const Rect kProgressRect{281, 140, 719, 176};
const Rect kPercentRect{281, 100, 719, 130};
const Rect kAnimationRect{484, 196, 516, 228};
const Rect kCloseRect{846, 667, 980, 691};
// Cancel while the order goes, Retry once it was cancelled: under the card, each in its image's
// own size.
const Rect kCancelRect{446, 262, 554, 286};
const Rect kRetryRect{390, 262, 611, 286};
// The light card the progress sits on (its texts are drawn for a light face).
const Rect kCardRect{251, 80, 749, 250};
constexpr ARGB kCardColour = 0xFFF2F4F7;
constexpr ARGB kCardEdge = 0xFF2BA7A0;

std::wstring AttributeText(XmlElement *element, int id)
{
    XmlAttribute *attribute = element ? element->GetAttribute(id) : nullptr;
    return attribute ? attribute->GetValue() : std::wstring();
}

long AttributeNumber(XmlElement *element, int id)
{
    XmlAttribute *attribute = element ? element->GetAttribute(id) : nullptr;
    return attribute ? attribute->GetLongValue() : 0;
}

void SetAttribute(XmlElement *element, int id, std::wstring_view value)
{
    element->GetAttribute(id, true)->SetValue(value);
}

// A direct child whose `refId` is the text.
XmlElement *ItemByRefId(XmlElement *request, std::wstring_view refId)
{
    for (const auto &child : request->GetChildren()) {
        if (EqualsNoCase(AttributeText(child.get(), int(tok::refId)), refId))
            return child.get();
    }
    return nullptr;
}

// A deep copy of the request for another product of the order.
std::unique_ptr<XmlElement> RequestFor(const QORBuildRequest &main, QORBuildRequirements &product)
{
    std::unique_ptr<XmlElement> copy = main.Clone(true);
    std::wstring sku;
    long copies = 0;
    {
        std::scoped_lock lock(product.TreeMutex());
        sku = AttributeText(&product, int(tok::sku));
        copies = AttributeNumber(&product, int(tok::copies));
    }
    copy->GetAttribute(int(tok::copies), true)->SetLongValue(copies);
    SetAttribute(copy.get(), int(tok::refSku), sku);
    return copy;
}

bool KeptOnPoster(const XmlElement &item)
{
    const std::wstring &name = item.GetName();
    return name == L"TextData" || name == L"ContactInfo" || name == L"ShippingInfo" ||
           name == L"SalesInfo" || EqualsNoCase(AttributeText(const_cast<XmlElement *>(&item),
                                                              int(tok::refId)),
                                                kCoverPhoto);
}

long ProductCopies(QORBuildRequirements *product)
{
    if (!product)
        return 0;
    std::scoped_lock lock(product->TreeMutex());
    return AttributeNumber(product, int(tok::copies));
}

} // namespace

std::unique_ptr<QORBuildManifest> MakeOrderManifest(const OrderProducts &products)
{
    if (!products.main)
        return nullptr;
    auto manifest = std::make_unique<QORBuildManifest>();

    // The request is made from a copy, so the photo names for the production servers never
    // reach the user's own requirements.
    std::unique_ptr<QORBuildRequirements> copy;
    {
        std::scoped_lock lock(products.main->TreeMutex());
        copy = std::make_unique<QORBuildRequirements>(*products.main, true);
    }
    std::unique_ptr<QORBuildRequest> main = copy->CreateBuildRequest(gather::RemoteName);
    copy.reset();
    if (AttributeNumber(main.get(), int(tok::copies)) > 0)
        manifest->AppendChild(main->Clone(true));

    if (ProductCopies(products.second) > 0)
        manifest->AppendChild(RequestFor(*main, *products.second));

    if (ProductCopies(products.third) > 0) {
        std::unique_ptr<XmlElement> poster = RequestFor(*main, *products.third);
        XmlElement *cover = ItemByRefId(poster.get(), kCoverPhoto);
        // A poster with a cover photo shows only that photo and the texts.
        if (cover && cover->GetAttribute(int(tok::src))) {
            std::vector<XmlElement *> drop;
            for (const auto &child : poster->GetChildren())
                if (!KeptOnPoster(*child))
                    drop.push_back(child.get());
            for (XmlElement *child : drop)
                poster->RemoveChild(child);
        }
        manifest->AppendChild(std::move(poster));
    }
    return manifest;
}

namespace {

// The upload's part of an outcome.
OrderUploadResult UploadOf(const DlgTransmitOrder::Outcome &outcome)
{
    OrderUploadResult sent;
    sent.result = outcome.result;
    sent.lastError = outcome.lastError;
    sent.status = outcome.status;
    sent.reply = outcome.reply;
    sent.mayHaveArrived = outcome.mayHaveArrived;
    return sent;
}

} // namespace

namespace {

// What becomes of a paid order not sent now unless the person presses Retry, as the records on
// this computer show it: the one place that says so. Only an order whose payment's answer is
// recorded (the payment's record answered with its work order, or the paid order's own record)
// is sent by a later start; a payment whose answer could not be recorded is told at the next
// start as perhaps charged, and its order goes only when the person pays again with the same
// card and details.
std::wstring NextStartOfPaidOrder(const std::wstring &workOrderId)
{
    bool recorded = false;
    if (!workOrderId.empty()) {
        for (const PaidOrder &order : ListPaidOrders())
            recorded = recorded || order.workOrderId == workOrderId;
        if (const std::optional<PaymentRecord> mark = ReadPaymentRecord())
            recorded = recorded || (mark->Answered() && mark->workOrderId == workOrderId);
        for (const auto &[file, payment] : ListEarlierPayments())
            recorded = recorded || (payment.Answered() && payment.workOrderId == workOrderId);
    }
    if (recorded)
        return L"Otherwise it is sent the next time Zenolo Studio starts. Your card is not "
               L"charged again.";
    const std::optional<PaymentRecord> mark = ReadPaymentRecord();
    if (mark && !mark->Answered())
        return Format(L"Otherwise it is not sent by itself: the payment service's answer (work "
                      L"order %s) could not be recorded on this computer, so the next time "
                      L"Zenolo Studio starts it can only tell you that your card may have been "
                      L"charged. To finish the order then, reload your project and pay with the "
                      L"same card and details: the payment service recognises the payment and "
                      L"charges it once. Retry does not charge your card again.",
                      workOrderId);
    return Format(L"Otherwise it is not sent: nothing on this computer records it. Please "
                  L"contact us with its work order number, %s; do not pay again. Retry does not "
                  L"charge your card again.",
                  workOrderId);
}

// A paid order that was not sent (it could not be packed, or its record could not be written):
// that its payment went through, why the order was not sent, Retry (once there is room) or
// Cancel, and what the records here make of it otherwise (NextStartOfPaidOrder). Nothing is
// charged again either way.
bool AskRetryPaidOrder(WindowHandle owner, WindowHandle windowToHide, const std::wstring &amount,
                       const std::wstring &why, const std::wstring &workOrderId)
{
    std::wstring text = amount.empty() ? std::wstring(L"Your payment went through. ")
                                       : Format(L"Your payment of %s went through. ", amount);
    text += why;
    if (!text.empty() && text.back() != L'.')
        text += L'.';
    return AskToGoOn(owner, windowToHide, L"MSG_PAID_ORDER_NOT_SENT",
                     L"MSG_PAID_ORDER_NOT_SENT_TITLE", L"BTN_RETRY",
                     text + L" Once the disk has room and the folder can be written, press Retry "
                            L"to send the order. " +
                         NextStartOfPaidOrder(workOrderId));
}

// The payment a paid order of this run is sent for: the mark (answered with that work order, or,
// when its answer could not be recorded, the mark of this very order) or an earlier payment kept
// beside it.
std::optional<PaymentRecord> PaymentOf(const std::wstring &workOrderId, const std::wstring &orderId)
{
    if (std::optional<PaymentRecord> mark = ReadPaymentRecord()) {
        if (mark->workOrderId == workOrderId ||
            (!mark->Answered() && !orderId.empty() && mark->orderId == orderId))
            return mark;
    }
    for (auto &[file, payment] : ListEarlierPayments())
        if (payment.workOrderId == workOrderId)
            return payment;
    return std::nullopt;
}

} // namespace

bool DlgTransmitOrder::Outcome::Taken() const
{
    return !cancelled && UploadOf(*this).Taken();
}

DlgTransmitOrder::DlgTransmitOrder() = default;

DlgTransmitOrder::~DlgTransmitOrder()
{
    // The window goes first, so a worker waiting on a progress message is released; an upload
    // still running is stopped rather than waited for (its record keeps the order).
    DestroyWindow();
    if (m_thread.joinable() && !m_jobEnded.load()) {
        m_cancelled.store(true);
        CancelOrderUpload();
    }
    if (m_thread.joinable())
        m_thread.join();
}

std::unique_ptr<QORDialogWnd> DlgTransmitOrder::NewPage()
{
    return std::make_unique<DlgTransmitOrder>();
}

std::wstring DlgTransmitOrder::CabinetPath(std::wstring_view sku)
{
    return Format(L"%s\\%s.cab", WorkRoot(), std::wstring(sku));
}

bool DlgTransmitOrder::Create(QORPageHost *mainWindow, int left, int top, int right, int bottom)
{
    CreateFrame(mainWindow, Rect{left, top, right, bottom}, false, GetName(), GetId());
    SetBackground(GetName());
    if (!m_pageBackground.IsNull()) {
        Graphics g(m_pageBackground);
        g.FillSolid(kCardEdge, kCardRect.left - 2, kCardRect.top - 2, kCardRect.Width() + 4,
                    kCardRect.Height() + 4);
        g.FillSolid(kCardColour, kCardRect.left, kCardRect.top, kCardRect.Width(),
                    kCardRect.Height());
    }

    m_progress.Create(L"PROGRESS", kProgressRect, handle(), WS_CHILD | WS_VISIBLE, 0);
    m_progress.SetParentBackground(&m_pageBackground);
    m_close.Create(L"BTN_CLOSE", handle(), kCloseRect.left, kCloseRect.top, kCloseRect.right,
                   kCloseRect.bottom, WS_CHILD | WS_VISIBLE | WS_DISABLED, kCloseButtonId);
    m_close.SetParentBackground(&m_pageBackground);
    m_close.SetLabelAlignment(0); // centred
    for (auto [button, name, id, r] :
         {std::tuple{static_cast<CPushButtonCtrl *>(&m_cancel), L"BTN_CANCEL", kCancelButtonId,
                     kCancelRect},
          std::tuple{&m_retry, L"BTN_RETRY", kRetryButtonId, kRetryRect}}) {
        button->Create(name, handle(), r.left, r.top, r.right, r.bottom, WS_CHILD | WS_TABSTOP, id);
        button->SetParentBackground(&m_pageBackground);
        button->SetLabelAlignment(0);
    }
    m_animation.Create(L"PROGRESS_ANIMATION", kAnimationRect, handle(), WS_CHILD | WS_VISIBLE, 0);
    if (m_percent.Create(L"PROGRESS_PERCENT", WS_CHILD | WS_VISIBLE, kPercentRect, handle(), 0)) {
        m_percent.SetParentBackground(&m_pageBackground);
        m_percent.SetDrawMode(CTitleCtrl::SkinnedMode);
    }

    if (QORBuildRequirements *main = GetOrderProducts().main)
        main->AddListener(handle());
    return true;
}

int DlgTransmitOrder::Draw(DeviceContext &dc)
{
    // The page background: the background picture with the progress card.
    if (!m_pageBackground.IsNull())
        dc.Copy(m_pageBackground, 0, 0, m_pageBackground.width(), m_pageBackground.height(), 0,
                0);
    else if (!m_backgroundImage.IsNull())
        dc.DrawImage(m_backgroundImage, 0, 0);
    return 1;
}

void DlgTransmitOrder::Activate()
{
    SetFocus();
    if (!IsUploading())
        StartUpload(true);
}

void DlgTransmitOrder::StartUpload(bool package)
{
    // The packing moves the photos out of the work folder: every page that may still read them
    // (the cross-sell page's previews) is idle first. The main window gone meanwhile took this
    // page with it.
    m_uploading.store(true);
    m_cancelled.store(false);
    OrderUploadCancelEvent.store(false);
    if (package && !WaitForPagesIdle())
        return;
    OrderProducts products = GetOrderProducts();
    Job job;
    job.window = handle();
    job.shipAddressId = GetShipAddressId();
    std::wstring workOrderId, orderId;
    if (products.main) {
        std::scoped_lock lock(products.main->TreeMutex());
        const XmlElement *sales = products.main->GetChildByName(L"SalesInfo");
        workOrderId = AttributeText(const_cast<XmlElement *>(sales), int(tok::authorizationCode));
        orderId = OrderAttribute(sales, L"orderId");
    }
    // The payment's order packed before and kept (an upload that failed, or whose answer was
    // lost): that very order goes again, the same identity and cabinet, never a new one.
    std::optional<PaidOrder> kept;
    if (package && !workOrderId.empty()) {
        for (PaidOrder &order : ListPaidOrders())
            if (order.workOrderId == workOrderId)
                kept = std::move(order);
    }
    if (kept) {
        package = false;
        // When it was paid for, as its record says.
        job.details.particulars = kept->particulars;
    }
    // Paid for: the order packed is the one its payment froze, made again as every paid order
    // is, never the session going on (changed since, perhaps, after a packing that failed).
    m_paidOrder.reset();
    if (package && !workOrderId.empty()) {
        if (std::optional<PaymentRecord> payment = PaymentOf(workOrderId, orderId);
            payment && HasFrozenOrder(*payment)) {
            payment->workOrderId = workOrderId;
            const WindowHandle owner =
                m_mainWindow ? m_mainWindow->GetHostWindow() : GetParent();
            MadePaidOrder made = MakePaidOrder(*payment, owner);
            job.paidOrder = true;
            job.paid = true;
            job.amount = payment->amount;
            job.details.particulars = payment->particulars;
            job.notMade = made.missing;
            products = made.Products();
            m_paidOrder = std::move(made.session);
            if (!payment->shipAddressId.empty())
                job.shipAddressId = payment->shipAddressId;
        }
    }
    job.products = products;
    job.package = package;
    // The payment's work order whether or not its order could be made: what the person is told
    // and what records it depend on it.
    job.workOrderId = workOrderId;
    if (products.main) {
        std::scoped_lock lock(products.main->TreeMutex());
        if (package) {
            // A new attempt is a new order for the production servers.
            SetAttribute(products.main, int(tok::jobNumber), MakeUniqueName());
        } else if (kept) {
            SetAttribute(products.main, int(tok::jobNumber), kept->jobNumber);
        }
        job.jobNumber = AttributeText(products.main, int(tok::jobNumber));
        job.sku = AttributeText(products.main, int(tok::sku));
        job.workOrderId = workOrderId;
        const XmlElement *sales = products.main->GetChildByName(L"SalesInfo");
        job.details.orderId = OrderAttribute(sales, L"orderId");
        job.details.shippingMethod = OrderAttribute(sales, L"shippingMethod");
        QORBuildRequirements *each[3] = {products.main, products.second, products.third};
        for (int i = 0; i < 3; ++i) {
            const std::wstring copies =
                each[i] ? AttributeText(each[i], int(tok::copies)) : std::wstring();
            if (!copies.empty())
                job.details.copies[i] = std::wcstol(copies.c_str(), nullptr, 10);
        }
    }
    // The payment's record: what it paid (the amount shown, its reference and the request it
    // stands for) goes into the paid order's record. A mark without an answer is this payment's
    // when it names this order: its answer was read, but could not be recorded.
    if (const std::optional<PaymentRecord> payment = ReadPaymentRecord()) {
        const bool ours = !workOrderId.empty() &&
                          (payment->workOrderId == workOrderId ||
                           (!payment->Answered() && !job.details.orderId.empty() &&
                            payment->orderId == job.details.orderId));
        if (ours) {
            job.paid = true;
            job.amount = payment->amount;
            job.details.amount = payment->amount;
            job.details.reference = payment->reference;
            job.details.request = payment->request;
            job.details.particulars = payment->particulars;
        }
    }

    job.record = kept ? kept->folder : package ? std::wstring() : m_record;
    job.cabinet = kept ? kept->Cabinet() : std::wstring();
    // A Retry of a kept order: the record's cabinet, the work folder has none.
    if (!package && !kept && !job.record.empty() && GetFileSize(CabinetPath(job.sku)) <= 0)
        job.cabinet = Format(L"%s\\%s.cab", job.record, job.sku);
    m_retry.ShowWindow(SW_HIDE);
    if (CAnimatedGif *animation = this->animation()) {
        animation->ShowWindow(SW_SHOW);
        animation->Start();
    }
    m_cancel.ShowWindow(SW_SHOW);
    m_cancel.EnableWindow(true);
    // The keys go to the Cancel while the order goes, as on every wait.
    if (IsWindowVisible())
        m_cancel.SetFocus();
    if (package) {
        if (CAnimatedGif *animation = this->animation())
            animation->Start();
        if (CTitleCtrl *percent = percentText())
            percent->SetText(L"Packaging the Order...");
        m_progress.SetPosition(1);
        m_timerRunning = SetTimer(handle(), kPackagingTimer, 500) != 0;
    }

    if (m_thread.joinable())
        m_thread.join();
    m_cabinetSize.store(0);
    m_uploading.store(true);
    m_jobEnded.store(false);
    m_thread = std::thread([this, job] {
        RunJob(job);
        m_jobEnded.store(true);
        WakeMessageLoop();
    });
}

void DlgTransmitOrder::RunJob(const Job &job)
{
    auto outcome = std::make_shared<Outcome>();
    outcome->sku = job.sku;
    outcome->workOrderId = job.workOrderId;
    const std::wstring cabinet = job.cabinet.empty() ? CabinetPath(job.sku) : job.cabinet;

    outcome->paidOrder = job.paidOrder;
    outcome->paid = job.paid;
    outcome->amount = job.amount;
    std::wstring packFailure;
    // A paid order that cannot be packed is told once, by the page, as paid: what goes wrong
    // while packing goes to the session log.
    std::optional<ReportsToLogOnly> toLog;
    if (job.paid)
        toLog.emplace();
    if (job.package && job.paidOrder) {
        // The order its payment froze, packed from its own folder.
        outcome->packaged = job.products.main && !job.sku.empty() &&
                            PackPaidOrder(job.products, job.sku, &packFailure);
        PostMessage(job.window, WM_ORDER_PACKAGED, 0, 0);
    } else if (job.package) {
        std::unique_ptr<QORBuildManifest> manifest = MakeOrderManifest(job.products);
        outcome->packaged = manifest && !job.sku.empty() &&
                            WriteOrderPackage(manifest.get(), WorkRoot(), job.sku);
        if (!outcome->packaged)
            packFailure = LastPackageFailure();
        manifest.reset();
        PostMessage(job.window, WM_ORDER_PACKAGED, 0, 0);
    } else {
        outcome->packaged = GetFileSize(cabinet) > 0;
    }

    outcome->record = job.record;
    if (outcome->packaged && job.package) {
        // Paid for: recorded before it goes, so a crash or a close cannot lose it. A paid order
        // whose record cannot be written does not go: the person is told why, and Retry records
        // it first.
        PaidOrder order = job.details;
        order.sku = job.sku;
        order.jobNumber = job.jobNumber;
        order.workOrderId = job.workOrderId;
        order.shipAddressId = job.shipAddressId;
        if (RecordPaidOrder(cabinet, order)) {
            outcome->record = order.folder;
        } else if (!job.workOrderId.empty()) {
            outcome->notRecorded = RecordWriteFailure(PaidOrdersFolder());
            ReportError("DlgTransmitOrder::RunJob", 3,
                        L"The paid order %s could not be recorded before its upload: %s",
                        job.jobNumber, outcome->notRecorded);
        }
    } else if (outcome->packaged && !job.workOrderId.empty() && outcome->record.empty()) {
        // A Retry of an order that could not be recorded: recorded now, or still not sent.
        PaidOrder order = job.details;
        order.sku = job.sku;
        order.jobNumber = job.jobNumber;
        order.workOrderId = job.workOrderId;
        order.shipAddressId = job.shipAddressId;
        if (RecordPaidOrder(cabinet, order))
            outcome->record = order.folder;
        else
            outcome->notRecorded = RecordWriteFailure(PaidOrdersFolder());
    }

    if (!outcome->notRecorded.empty()) {
        outcome->reply = L"The order was not sent: it could not be recorded on this computer "
                         L"first. " +
                         outcome->notRecorded;
    } else if (!outcome->packaged && job.paid) {
        // Where the packing could not write, when not the full disk.
        std::wstring why = !job.notMade.empty() ? job.notMade : packFailure;
        if (why.empty()) {
            std::string native = ResolveNativePath(ExpandPath(WorkRoot()));
            while (native.size() > 1 && native.back() == '/')
                native.pop_back();
            why = Format(L"Its files could not be written in %s.", FromUtf8(native));
        }
        outcome->reply = L"The order was not sent: it could not be made ready to send. " + why;
    } else if (!outcome->packaged) {
        const std::wstring why = !job.notMade.empty() ? job.notMade : packFailure;
        outcome->reply = why.empty() ? L"The order was not sent. It could not be packed."
                                     : L"The order was not sent. " + why;
    } else if (m_cancelled.load()) {
        outcome->cancelled = true;
        outcome->reply = L"The upload was cancelled.";
    } else {
        const std::int64_t size = GetFileSize(cabinet);
        m_cabinetSize.store(size > 0 ? std::uint64_t(size) : 0);
        const OrderUploadResult sent =
            UploadOrderCabinet(cabinet, job.sku, job.workOrderId, job.shipAddressId, job.window);
        outcome->result = sent.result;
        outcome->lastError = sent.lastError;
        outcome->status = sent.status;
        outcome->reply = sent.reply;
        outcome->mayHaveArrived = sent.mayHaveArrived;
        // A cancel that came after the service took the order changes nothing.
        outcome->cancelled = m_cancelled.load() && !sent.Taken();
        if (sent.Taken()) {
            // The order is the service's now. Its record goes at once, here: a close or a quit
            // before the page hears of it must not leave it for the next start to send again.
            PaidOrder record;
            record.folder = outcome->record;
            record.workOrderId = job.workOrderId;
            record.reference = job.details.reference;
            record.orderId = job.details.orderId;
            // When it was paid for: its payment's time, read before the record goes.
            PaidOrder when = job.details;
            when.folder = outcome->record;
            const std::wstring paid = PaidWhenText(when);
            SettleTakenOrder(record, sent);
            // Should the program end before the confirmation shows, the next start tells it.
            NoteOrderSent(sent.JobNumber(), sent.JobLabel(), paid);
            m_takenUnmarked.store(true);
        }
    }

    // The handle is gone when the page was destroyed meanwhile: the outcome is dropped.
    if (!PostPayloadMessage(job.window, WM_TRANSFER_DONE, 0, outcome))
        m_uploading.store(false);
}

void DlgTransmitOrder::WaitForUpload()
{
    RunModalLoop([this] { return !IsUploading(); });
    if (m_thread.joinable())
        m_thread.join();
}

void DlgTransmitOrder::StopPackagingTimer()
{
    if (m_timerRunning)
        KillTimer(handle(), kPackagingTimer);
    m_timerRunning = false;
}

void DlgTransmitOrder::OnTimer()
{
    int position = m_progress.GetPosition() + kPackagingStep;
    if (position > 100)
        position = 1;
    m_progress.SetPosition(position);
}

void DlgTransmitOrder::OnUploadProgress(LPARAM bytes)
{
    const std::uint64_t size = m_cabinetSize.load();
    // More bytes than the cabinet has are no progress of it (the count goes on from an earlier
    // transfer, or takes the form's own bytes in): ignored.
    if (size == 0 || bytes < 0 || std::uint64_t(bytes) > size)
        return;
    const std::uint64_t percent = std::uint64_t(bytes) * 100 / size;
    if (CTitleCtrl *text = percentText())
        text->SetText(Format(L"Uploading Order: %d%%", int(percent)));
    m_progress.SetPosition(int(percent));
}

void DlgTransmitOrder::OnUploadDone(const Outcome &outcome)
{
    if (m_thread.joinable())
        m_thread.join();
    StopPackagingTimer();

    m_record = outcome.record;
    const bool cancelHadFocus = GetFocus() == m_cancel.handle();
    m_cancel.ShowWindow(SW_HIDE);
    if (cancelHadFocus)
        SetFocus();
    if (outcome.Taken()) {
        if (CAnimatedGif *animation = this->animation())
            animation->Stop();
        // The worker removed the record and wrote the job number into the session log.
        m_record.clear();
        // The job number alone (without the blanks or line end the answer may carry).
        const std::wstring job = UploadOf(outcome).JobNumber();
        if (QORBuildRequirements *main = GetOrderProducts().main) {
            std::scoped_lock lock(main->TreeMutex());
            SetAttribute(main, int(tok::jobNumber), job);
            // The order's ledger knows it as taken from now on.
            SetOrderAttribute(main->GetChildByName(L"SalesInfo"), L"takenJobNumber", job);
        }
        if (m_takenUnmarked.exchange(false))
            MarkOrderSent();
        m_uploading.store(false);
        // The confirmation shows its number: nothing left to tell at the next start.
        ForgetOrderSentNote(job);
        if (m_mainWindow)
            m_mainWindow->ShowStep(kPageConfirmation, true);
        return;
    }

    const WindowHandle owner = m_mainWindow ? m_mainWindow->GetHostWindow() : GetParent();
    if (outcome.packaged && outcome.cancelled) {
        // Cancelled: the packed order stays in the work folder (and in its record) for Retry.
        StopPackagingTimer();
        if (CAnimatedGif *animation = this->animation()) {
            animation->Stop();
            animation->ShowWindow(SW_HIDE);
        }
        // Cancelled once the whole order had gone: the service may have taken it and its answer
        // was not heard. Retry (or the next start, for a paid order kept in its record) sends
        // the same order with the same work order, which the service answers with the job it
        // took: taken once.
        const bool mayHaveArrived = outcome.mayHaveArrived;
        if (CTitleCtrl *percent = percentText())
            percent->SetText(mayHaveArrived ? L"The order had gone when you cancelled."
                                            : L"The upload was cancelled.");
        m_uploading.store(false);
        if (IsWindow(handle())) {
            m_retry.ShowWindow(SW_SHOW);
            m_retry.EnableWindow(true);
        }
        if (mayHaveArrived && !IsQuitPending())
            ShowWarningMessage(outcome.workOrderId.empty() ? L"MSG_ORDER_CANCELLED_SENT"
                                                           : L"MSG_PAID_ORDER_CANCELLED_SENT");
        return;
    }
    // A paid order not packed: nothing was uploaded, so no upload failure is told.
    const bool paidNotPacked = outcome.paid && !outcome.packaged;
    if (!outcome.notRecorded.empty() || paidNotPacked) {
        // Not sent: a paid order never leaves without its record, nor unpacked. Retry (once there
        // is room) packs it again from its payment's order, records it and sends it; Cancel
        // keeps the packed order for the shipping page's next Continue, and the payment's record
        // for the next start.
        StopPackagingTimer();
        const bool again = AskRetryPaidOrder(owner, handle(), outcome.amount, outcome.reply,
                                             outcome.workOrderId);
        if (again && IsWindow(handle())) {
            StartUpload(paidNotPacked);
            return;
        }
    }
    // Told as every upload of an order is: Retry where it may help (the same cabinet goes
    // again); an order refused for good is set aside (its record with it).
    PaidOrder record;
    record.folder = m_record;
    record.workOrderId = outcome.workOrderId;
    const bool retry = outcome.notRecorded.empty() && !paidNotPacked &&
                       TellUploadFailure(UploadOf(outcome), record, owner, handle());
    if (!record.folder.empty() && !FileExists(record.folder))
        m_record.clear();
    if (outcome.packaged && retry) {
        StartUpload(false);
        return;
    }
    Recover(outcome.sku, outcome.paidOrder);
    m_uploading.store(false);
    if (m_mainWindow)
        m_mainWindow->ShowStep(kPageShipping, true);
    if (Window *host = m_mainWindow ? Window::FromHandle(m_mainWindow->GetHostWindow()) : nullptr)
        host->Invalidate();
    PumpPendingMessages();
}

void DlgTransmitOrder::Recover(const std::wstring &sku, bool paidOrder)
{
    m_progress.SetPosition(100);
    if (CAnimatedGif *animation = this->animation())
        animation->Stop();
    m_paidOrder.reset();
    if (sku.empty())
        return;
    const std::wstring cabinet = CabinetPath(sku);
    // Without a cabinet the package was never made and the work folder is still there.
    if (GetFileSize(cabinet) <= 0)
        return;
    // Packed from the order its payment froze: the work folder of the session going on was never
    // packed, and the next attempt makes the paid order again from that frozen order.
    if (paidOrder) {
        DeleteFile(cabinet);
        return;
    }
    const std::wstring folder = Format(L"%s\\%s", WorkRoot(), sku);
    QORMediaServer::CreatePath(folder);
    // The cabinet goes only once its files are back in the work folder.
    QORMediaServer::ExtractCabFile(cabinet, folder, true);
}

void DlgTransmitOrder::OnCancel()
{
    // One press cancels once (a click reaches the page both as the button's own and as its
    // command).
    if (!IsUploading() || m_cancelled.load())
        return;
    m_cancelled.store(true);
    CancelOrderUpload();
    m_cancel.EnableWindow(false);
    if (CTitleCtrl *percent = percentText())
        percent->SetText(L"Cancelling the upload...");
}

void DlgTransmitOrder::OnRetry()
{
    const std::wstring sku = AttributeText(GetOrderProducts().main, int(tok::sku));
    if (IsUploading() || (GetFileSize(CabinetPath(sku)) <= 0 &&
                          (m_record.empty() || GetFileSize(Format(L"%s\\%s.cab", m_record, sku)) <= 0)))
        return;
    m_retry.ShowWindow(SW_HIDE);
    StartUpload(false);
}

void DlgTransmitOrder::Leave()
{
    // The program closes: the upload stops, and the paid-order record keeps the order for the
    // next start.
    if (!IsUploading() && !m_thread.joinable())
        return;
    m_cancelled.store(true);
    CancelOrderUpload();
    // Messages are served while the worker ends: its progress reports are sent to this page.
    while (!m_jobEnded.load()) {
        PumpPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (m_thread.joinable())
        m_thread.join();
    StopPackagingTimer();
    // Taken before the close stopped it: the order was sent, so the program does not keep its
    // project as unordered work (the page may never hear the outcome now).
    if (m_takenUnmarked.exchange(false))
        MarkOrderSent();
}

bool DlgTransmitOrder::PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Esc, wherever the focus is on the page, does what the Cancel does while it is offered: as
    // the key is let go, once per press.
    if ((msg == WM_KEYDOWN || msg == WM_KEYUP) && wParam == VK_ESCAPE && IsUploading()) {
        if (msg == WM_KEYDOWN)
            m_escapePressed = true;
        else if (std::exchange(m_escapePressed, false) && m_cancel.IsWindowVisible() &&
                 m_cancel.IsWindowEnabled())
            OnCancel();
        return true;
    }
    return QORDialogWnd::PreTranslateMessage(msg, wParam, lParam);
}

LRESULT DlgTransmitOrder::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kCancelButtonId) {
            OnCancel();
            return 0;
        }
        if (LOWORD(wParam) == kRetryButtonId) {
            OnRetry();
            return 0;
        }
        return QORDialogWnd::OnMessage(msg, wParam, lParam);
    case WM_TIMER:
        if (wParam == kPackagingTimer) {
            OnTimer();
            return 0;
        }
        return QORDialogWnd::OnMessage(msg, wParam, lParam);
    case WM_MEDIA_GATHERED:
        return 1;
    case WM_ORDER_PACKAGED:
        StopPackagingTimer();
        return 0;
    case WM_UPLOAD_PROGRESS:
        OnUploadProgress(lParam);
        return 0;
    case WM_TRANSFER_DONE:
        if (lParam)
            OnUploadDone(*reinterpret_cast<const Outcome *>(lParam));
        return 0;
    default:
        return QORDialogWnd::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo

