/*
 * Keeps each paid order's cabinet in its own folder under PaidOrders in the client root, with a
 * PaidOrder.txt record of escaped name=value lines, so an order whose upload did not take can be
 * sent at a later start. RecordPaidOrder writes the cabinet first and the record last, and
 * ListPaidOrders deletes a folder that has no record. Payment.txt holds the payment's details
 * until a recorded cabinet supersedes it. SendPendingPaidOrders sends the kept orders oldest
 * first, each on a worker through SendKeptOrder while the message loop runs, and offers Retry only
 * for a lost connection or an unconfirmed answer.
 */
#include "ordering/services/PaidOrders.h"

#include "framework/app/PathRoots.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/QORData.h"
#include "ordering/services/ServiceAnswers.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/Clock.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/MessagePopups.h"
#include "wizard/session/CProductionSession.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace zenolo {

namespace {

constexpr wchar_t kRecordFile[] = L"PaidOrder.txt";

std::wstring WithoutTrailingSeparators(std::wstring path)
{
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

// Escapes only %, CR and LF of the UTF-8 bytes, so a value stays on one record line: a, newline,
// b%c is written as a%0Ab%25c.
std::string Escape(std::wstring_view value)
{
    std::string out;
    for (char c : ToUtf8(value)) {
        if (c == '%')
            out += "%25";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// Decodes just the three uppercase codes Escape writes; any other % sequence, or a % with fewer
// than two characters after it, is kept as it is.
std::wstring Unescape(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            const std::string code(value.substr(i + 1, 2));
            if (code == "25" || code == "0D" || code == "0A") {
                out += code == "25" ? '%' : code == "0D" ? '\r' : '\n';
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return FromUtf8(out);
}

// A folder name made of the job number: letters, digits, "-", "_" and "." only.
std::wstring FolderNameOf(std::wstring_view job)
{
    // Each character other than an ASCII letter, digit, - or _ becomes _, so 12/34 gives 12_34,
    // and an empty job number gives order.
    std::wstring name;
    for (wchar_t c : job) {
        const bool plain = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') ||
                           (c >= L'A' && c <= L'Z') || c == L'-' || c == L'_';
        name += plain ? c : L'_';
    }
    if (name.empty())
        name = L"order";
    return name;
}

// The "name=value" lines of a record file; nothing when it cannot be read.
std::optional<std::vector<std::pair<std::string, std::wstring>>>
ReadFields(const std::wstring &file)
{
    // An unreadable file gives nullopt, while an empty file gives an empty list.
    std::string bytes;
    if (!ReadFileBytes(file, bytes))
        return std::nullopt;
    std::vector<std::pair<std::string, std::wstring>> fields;
    size_t start = 0;
    while (start < bytes.size()) {
        // Lines end at LF only; a line without = is skipped, and the name runs to the first =, so
        // later = signs stay in the value.
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string_view line(bytes.data() + start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        fields.emplace_back(std::string(line.substr(0, equals)), Unescape(line.substr(equals + 1)));
    }
    return fields;
}

std::string Field(std::string_view name, std::wstring_view value)
{
    return std::string(name) + "=" + Escape(value) + "\n";
}

std::optional<PaidOrder> ReadRecord(const std::wstring &folder)
{
    const auto fields = ReadFields(folder + L"\\" + kRecordFile);
    if (!fields)
        return std::nullopt;
    PaidOrder order;
    order.folder = folder;
    for (const auto &[name, value] : *fields) {
        if (name == "sku")
            order.sku = value;
        else if (name == "jobNumber")
            order.jobNumber = value;
        else if (name == "workOrderId")
            order.workOrderId = value;
        else if (name == "shipAddressId")
            order.shipAddressId = value;
    }
    // A record whose sku fails IsSafeSku or whose cabinet size is not positive is no order to
    // send; ListPaidOrders then leaves its folder on disk unlisted.
    if (!IsSafeSku(order.sku) || GetFileSize(order.Cabinet()) <= 0)
        return std::nullopt;
    return order;
}

// The session log's "HttpInfo" element, there only while the upload runs.
void AddHttpInfo(const std::wstring &shipAddressId, const std::wstring &workOrderId)
{
    std::scoped_lock lock(SessionLogLock());
    QORSessionLog *log = CurrentSessionLog();
    if (!log)
        return;
    XmlElement *root = log->AddAppInfo();
    if (XmlElement *old = root->GetChildByName(L"HttpInfo"))
        root->RemoveChild(old);
    XmlElement *info = root->AddChild(L"HttpInfo");
    if (!shipAddressId.empty())
        info->AddAttributeByName(L"ShipAddressId", shipAddressId);
    info->AddAttributeByName(L"WorkOrderId", workOrderId);
}

void RemoveHttpInfo()
{
    std::scoped_lock lock(SessionLogLock());
    QORSessionLog *log = CurrentSessionLog();
    XmlElement *root = log ? log->GetRoot() : nullptr;
    if (XmlElement *info = root ? root->GetChildByName(L"HttpInfo") : nullptr)
        root->RemoveChild(info);
}

// Writes the job number into the jobNumber attribute of the log's app info, under the same log
// lock as the HttpInfo helpers.
void SetLogJobNumber(const std::wstring &job)
{
    std::scoped_lock lock(SessionLogLock());
    if (QORSessionLog *log = CurrentSessionLog())
        log->AddAppInfo()->GetAttribute(int(tok::jobNumber), true)->SetValue(job);
}

} // namespace

// The cabinet is named after the sku inside the order folder: folder X and sku Y give X\Y.cab.
std::wstring PaidOrder::Cabinet() const
{
    return Format(L"%s\\%s.cab", folder, sku);
}

bool OrderUploadResult::Taken() const
{
    return result == S_OK && ParseJobNumber(reply).has_value();
}

std::optional<std::uint32_t> ParseJobNumber(std::wstring_view answer)
{
    // Surrounding blanks and line ends are dropped, then at most ten digits are read into 64 bits
    // so the range check sees the true value: " 42\r\n" gives 42, while 4294967296 is refused.
    size_t begin = 0, end = answer.size();
    while (begin < end && std::iswspace(answer[begin]))
        ++begin;
    while (end > begin && std::iswspace(answer[end - 1]))
        --end;
    if (begin == end || end - begin > 10)
        return std::nullopt;
    std::uint64_t number = 0;
    for (size_t i = begin; i < end; ++i) {
        if (answer[i] < L'0' || answer[i] > L'9')
            return std::nullopt;
        number = number * 10 + std::uint64_t(answer[i] - L'0');
    }
    if (number > 0xFFFFFFFFull)
        return std::nullopt; // refused, never wrapped into another order's number
    return std::uint32_t(number);
}

std::wstring PaidOrdersFolder()
{
    return WithoutTrailingSeparators(ExpandPath(GetClientRoot())) + L"\\PaidOrders";
}

bool RecordPaidOrder(const std::wstring &cabinet, PaidOrder &order)
{
    const std::wstring root = PaidOrdersFolder();
    // Refused without a client root, for a root beginning with //, or for an sku IsSafeSku
    // rejects, since the sku names the cabinet file.
    if (GetClientRoot().empty() || root.starts_with(L"//") || !IsSafeSku(order.sku))
        return false;
    order.folder = root + L"\\" + FolderNameOf(order.jobNumber);
    // A folder left from an earlier record of the same job number is cleared first, so old files
    // never mix with the new cabinet and record.
    DeleteFolderTree(order.folder);
    if (!CreateFolders(order.folder) || !CopyFile(cabinet, order.Cabinet()) ||
        !FlushFile(order.Cabinet())) {
        DeleteFolderTree(order.folder);
        return false;
    }
    const std::string text = Field("sku", order.sku) + Field("jobNumber", order.jobNumber) +
                             Field("workOrderId", order.workOrderId) +
                             Field("shipAddressId", order.shipAddressId);
    // The record appears only after the cabinet is copied and flushed; any failure removes the
    // whole folder, so no partial order stays listed.
    if (!WriteFileAtomically(order.folder + L"\\" + kRecordFile, text)) {
        DeleteFolderTree(order.folder);
        return false;
    }
    // An earlier attempt of the same payment is superseded by this cabinet.
    if (!order.workOrderId.empty()) {
        // Matched by work-order id, so a repeated payment attempt keeps only its newest cabinet;
        // an empty id skips this step.
        for (const PaidOrder &other : ListPaidOrders())
            if (other.folder != order.folder && other.workOrderId == order.workOrderId)
                ForgetPaidOrder(other);
    }
    // The packed order stands for its payment now. A mark without an answer is this payment's
    // too: its answer was read (the order has its work-order id) but could not be recorded.
    if (const std::optional<PaymentRecord> payment = ReadPaymentRecord()) {
        if (!payment->Answered() || payment->workOrderId == order.workOrderId)
            ForgetPaymentRecord();
    }
    return true;
}

std::wstring PaymentRecordFile()
{
    return PaidOrdersFolder() + L"\\Payment.txt";
}

bool WritePaymentRecord(const PaymentRecord &record, std::wstring *why)
{
    const std::wstring root = PaidOrdersFolder();
    // Checked before any text is built; the reason goes to the caller only when why is given.
    if (GetClientRoot().empty() || root.starts_with(L"//")) {
        if (why)
            *why = L"There is no folder for the program's data.";
        return false;
    }
    std::string text = Field("workOrderId", record.workOrderId) + Field("sku", record.sku) +
                       Field("shipAddressId", record.shipAddressId) +
                       Field("shippingMethod", record.shippingMethod);
    for (const auto &[name, value] : record.contact) {
        // A name is one plain word: it cannot end the line or hide another field.
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](wchar_t c) {
                return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
            }))
            text += Field("contact." + ToUtf8(name), value);
    }
    // A negative count is not written, so a reader leaves that slot as PaymentRecord sets it.
    for (int i = 0; i < 3; ++i) {
        if (record.copies[i] >= 0)
            text += Field(FormatNarrow("copies%d", i), Format(L"%ld", record.copies[i]));
    }
    std::wstring error;
    if (CreateFolders(root) && WriteFileAtomically(PaymentRecordFile(), text, &error))
        return true;
    if (why) {
        // ENOSPC, EDQUOT or a No space text from the writer give the disk-full message naming the
        // resolved folder; otherwise the writer's own error, or the last system error when it gave
        // none.
        const int code = LastErrorCode();
        if (code == ENOSPC || code == EDQUOT || error.find(L"No space") != std::wstring::npos)
            *why = Format(L"The disk is full: there is not enough free space in %s.",
                          FromUtf8(ResolveNativePath(root)));
        else
            *why = error.empty() ? LastErrorText() : error;
    }
    return false;
}

std::optional<PaymentRecord> ReadPaymentRecord()
{
    if (GetClientRoot().empty() || PaidOrdersFolder().starts_with(L"//"))
        return std::nullopt;
    const auto fields = ReadFields(PaymentRecordFile());
    if (!fields)
        return std::nullopt;
    PaymentRecord record;
    for (const auto &[name, value] : *fields) {
        if (name == "workOrderId")
            record.workOrderId = value;
        else if (name == "sku")
            record.sku = value;
        else if (name == "shipAddressId")
            record.shipAddressId = value;
        else if (name == "shippingMethod")
            record.shippingMethod = value;
        else if (name.starts_with("contact.") && name.size() > 8)
            record.contact.emplace_back(FromUtf8(name.substr(8)), value);
        else if (name.size() == 7 && name.starts_with("copies") && name[6] >= '0' &&
                 name[6] <= '2') {
            // Counts reuse the job-number parser, so only plain digits pass, and 10000 or more is
            // dropped: copies1=3 sets slot 1 to 3, while copies3 or copies1=-2 are ignored.
            const std::optional<std::uint32_t> number = ParseJobNumber(value);
            if (number && *number < 10000)
                record.copies[name[6] - '0'] = long(*number);
        }
    }
    // Unknown names are ignored; a repeated scalar field keeps its last value, while every contact
    // entry is kept.
    return record;
}

void ForgetPaymentRecord()
{
    if (GetClientRoot().empty() || PaidOrdersFolder().starts_with(L"//"))
        return;
    if (IsFile(PaymentRecordFile()))
        DeleteFile(PaymentRecordFile());
}

std::vector<PaidOrder> ListPaidOrders()
{
    std::vector<PaidOrder> orders;
    const std::wstring root = PaidOrdersFolder();
    if (GetClientRoot().empty() || root.starts_with(L"//") || !IsFolder(root))
        return orders;
    std::vector<std::pair<std::int64_t, PaidOrder>> found;
    for (const FolderEntry &entry : ListFolder(root)) {
        if (!entry.isFolder)
            continue;
        const std::wstring folder = root + L"\\" + entry.name;
        // A readable record is listed; a folder whose record fails ReadRecord stays on disk
        // unlisted; only a folder with no record file at all, as an interrupted RecordPaidOrder
        // leaves, is deleted.
        if (std::optional<PaidOrder> order = ReadRecord(folder)) {
            const std::optional<FileInfo> info = GetFileInfo(folder + L"\\" + kRecordFile);
            // Without file info the order sorts as time 0, ahead of the rest.
            found.emplace_back(info ? info->modifiedMs : 0, std::move(*order));
        } else if (!IsFile(folder + L"\\" + kRecordFile)) {
            DeleteFolderTree(folder); // never finished: no order
        }
    }
    // Oldest record first; stable_sort keeps the folder-listing order for equal times.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[when, order] : found)
        orders.push_back(std::move(order));
    return orders;
}

void ForgetPaidOrder(const PaidOrder &order)
{
    // An empty folder means the order was never recorded, so nothing is deleted.
    if (!order.folder.empty())
        DeleteFolderTree(order.folder);
}

void CancelOrderUpload()
{
    OrderUploadCancelEvent.store(true);
}

OrderUploadResult UploadOrderCabinet(const std::wstring &cabinet, const std::wstring &sku,
                                     const std::wstring &workOrderId,
                                     const std::wstring &shipAddressId,
                                     WindowHandle progressWindow)
{
    OrderUploadResult outcome;
    QORMediaServer *server = FindMediaServer({}, L"OrderUploadServer");
    if (!server) {
        // Without the record the order goes nowhere: never "sent" to a local copy.
        outcome.reply = L"The order was not sent. No order upload server is configured.";
        return outcome;
    }
    // The log carries the ids only while the transfer runs, and the progress window is cleared
    // right after it.
    AddHttpInfo(shipAddressId, workOrderId);
    server->progressWindow.store(progressWindow);
    outcome.result = server->UploadFile(cabinet, Format(L"%s/%s.cab", L"url_order_upload", sku));
    server->progressWindow.store(0);
    RemoveHttpInfo();
    outcome.lastError = server->lastError.load();
    outcome.reply = LastHttpReply();
    return outcome;
}

namespace {

// Sends one kept order from a worker while the window stays live. A quit meanwhile stops the
// upload at once (its record stays); taken, the order's record goes on the worker, before
// anything else can end the program. False when a quit came.
bool SendKeptOrder(const PaidOrder &order, OrderUploadResult &result)
{
    // Held by both threads through a shared_ptr; done tells the modal loop that result is ready to
    // read.
    struct State
    {
        OrderUploadResult result;
        std::atomic<bool> done{false};
    };
    auto state = std::make_shared<State>();
    // Reset before the worker starts, so a cancel left from an earlier upload does not stop this
    // one.
    OrderUploadCancelEvent.store(false);
    std::thread worker([order, state] {
        state->result = UploadOrderCabinet(order.Cabinet(), order.sku, order.workOrderId,
                                           order.shipAddressId, 0);
        // Forgotten on the worker right after the answer, so a program ending before the loop
        // returns does not send it again at the next start.
        if (state->result.Taken())
            ForgetPaidOrder(order);
        state->done.store(true);
        WakeMessageLoop();
    });
    bool completed = false;
    {
        WaitCursor wait;
        // The loop keeps the window live until done is set; false means it stopped before the
        // upload finished.
        completed = RunModalLoop([&] { return state->done.load(); });
    }
    if (!completed) {
        // The program closes: the upload is broken off, which takes it a moment; messages are
        // served meanwhile (the quit stays pending for the main loop).
        CancelOrderUpload();
        while (!state->done.load()) {
            PumpPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Both paths reach here only after done is set, so join does not wait on a running upload.
    worker.join();
    result = state->result;
    return completed;
}

} // namespace

int SendPendingPaidOrders(WindowHandle owner)
{
    int taken = 0;
    for (const PaidOrder &order : ListPaidOrders()) {
        // The program closes: the orders not sent yet wait for the next start.
        if (IsQuitPending())
            break;
        // When the person paid for it: what tells them which order went.
        const std::optional<FileInfo> recorded = GetFileInfo(order.folder + L"\\" + kRecordFile);
        // One order's retry loop: taken or declined orders break to the next, a retry sends the
        // same cabinet again, and an interrupted upload ends the whole run.
        for (;;) {
            OrderUploadResult result;
            const bool completed = SendKeptOrder(order, result);
            if (result.Taken()) {
                // Taken guarantees the parse succeeds; the label shows the number in hex, so job
                // 255 appears as QOR-ff.
                const std::wstring job = Format(L"%u", unsigned(*ParseJobNumber(result.reply)));
                SetLogJobNumber(job);
                // The saved project was this order.
                CProductionSession::ForgetSavedProject();
                ++taken;
                // After an interrupted run no popup appears, but the order still counts as taken.
                if (completed)
                    ShowVerifyMessageOver(
                        owner, L"MSG_KEPT_ORDER_SENT",
                        {recorded ? FormatLocalTime(L"%B %d, %Y, %H:%M", recorded->modifiedMs)
                                  : std::wstring(),
                         Format(L"QOR-%x", unsigned(*ParseJobNumber(result.reply)))});
                break;
            }
            if (!completed)
                return taken;
            if (result.lastError != 0) {
                // Not taken: the connection failed. The same cabinet may go again at once; else
                // at the next start.
                if (AskRetryConnection(owner, 0, L"MSG_ORDER_FAILURE"))
                    continue;
            } else if (result.result == S_OK) {
                // An answer that was no job number (a proxy's page): not taken, and no lost
                // connection either. It may go again at once; else at the next start.
                if (AskRetryConnection(owner, 0, L"MSG_ORDER_NOT_CONFIRMED",
                                       L"MSG_ORDER_NOT_CONFIRMED_TITLE"))
                    continue;
            } else {
                // Any other failure is shown once without Retry; the order's folder stays for the
                // next start.
                ShowErrorMessage(
                    L"MSG_UPLOAD_FAILED", std::nullopt,
                    std::wstring_view(
                        ServerText(result.reply)
                            .ReadableOr(L"The order service did not take the order.")));
            }
            break;
        }
    }
    // The number of orders taken during this call, including one taken as the program was closing.
    return taken;
}

} // namespace zenolo
