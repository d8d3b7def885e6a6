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
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/MessagePopups.h"
#include "wizard/session/CProductionSession.h"

#include <algorithm>
#include <atomic>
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

std::optional<PaidOrder> ReadRecord(const std::wstring &folder)
{
    std::string bytes;
    if (!ReadFileBytes(folder + L"\\" + kRecordFile, bytes))
        return std::nullopt;
    PaidOrder order;
    order.folder = folder;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string_view line(bytes.data() + start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, equals);
        const std::wstring value = Unescape(line.substr(equals + 1));
        if (name == "sku")
            order.sku = value;
        else if (name == "jobNumber")
            order.jobNumber = value;
        else if (name == "workOrderId")
            order.workOrderId = value;
        else if (name == "shipAddressId")
            order.shipAddressId = value;
    }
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

void SetLogJobNumber(const std::wstring &job)
{
    std::scoped_lock lock(SessionLogLock());
    if (QORSessionLog *log = CurrentSessionLog())
        log->AddAppInfo()->GetAttribute(int(tok::jobNumber), true)->SetValue(job);
}

} // namespace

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
    if (GetClientRoot().empty() || root.starts_with(L"//") || !IsSafeSku(order.sku))
        return false;
    order.folder = root + L"\\" + FolderNameOf(order.jobNumber);
    DeleteFolderTree(order.folder);
    if (!CreateFolders(order.folder) || !CopyFile(cabinet, order.Cabinet()) ||
        !FlushFile(order.Cabinet())) {
        DeleteFolderTree(order.folder);
        return false;
    }
    std::string text;
    text += "sku=" + Escape(order.sku) + "\n";
    text += "jobNumber=" + Escape(order.jobNumber) + "\n";
    text += "workOrderId=" + Escape(order.workOrderId) + "\n";
    text += "shipAddressId=" + Escape(order.shipAddressId) + "\n";
    if (!WriteFileAtomically(order.folder + L"\\" + kRecordFile, text)) {
        DeleteFolderTree(order.folder);
        return false;
    }
    // An earlier attempt of the same payment is superseded by this cabinet.
    if (!order.workOrderId.empty()) {
        for (const PaidOrder &other : ListPaidOrders())
            if (other.folder != order.folder && other.workOrderId == order.workOrderId)
                ForgetPaidOrder(other);
    }
    return true;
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
        if (std::optional<PaidOrder> order = ReadRecord(folder)) {
            const std::optional<FileInfo> info = GetFileInfo(folder + L"\\" + kRecordFile);
            found.emplace_back(info ? info->modifiedMs : 0, std::move(*order));
        } else if (!IsFile(folder + L"\\" + kRecordFile)) {
            DeleteFolderTree(folder); // never finished: no order
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[when, order] : found)
        orders.push_back(std::move(order));
    return orders;
}

void ForgetPaidOrder(const PaidOrder &order)
{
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
    AddHttpInfo(shipAddressId, workOrderId);
    server->progressWindow.store(progressWindow);
    outcome.result = server->UploadFile(cabinet, Format(L"%s/%s.cab", L"url_order_upload", sku));
    server->progressWindow.store(0);
    RemoveHttpInfo();
    outcome.lastError = server->lastError.load();
    outcome.reply = LastHttpReply();
    return outcome;
}

int SendPendingPaidOrders(WindowHandle owner)
{
    int taken = 0;
    for (const PaidOrder &order : ListPaidOrders()) {
        for (;;) {
            // Sent from a worker while the window stays live.
            auto result = std::make_shared<OrderUploadResult>();
            auto done = std::make_shared<std::atomic<bool>>(false);
            OrderUploadCancelEvent.store(false);
            std::thread worker([order, result, done] {
                *result = UploadOrderCabinet(order.Cabinet(), order.sku, order.workOrderId,
                                             order.shipAddressId, 0);
                done->store(true);
                WakeMessageLoop();
            });
            {
                WaitCursor wait;
                RunModalLoop([&] { return done->load(); });
            }
            worker.join();
            if (result->Taken()) {
                SetLogJobNumber(Format(L"%u", unsigned(*ParseJobNumber(result->reply))));
                ForgetPaidOrder(order);
                // The saved project was this order.
                CProductionSession::ForgetSavedProject();
                ++taken;
                break;
            }
            if (result->lastError != 0) {
                // Not taken: the connection failed. The same cabinet may go again at once; else
                // at the next start.
                if (AskRetryConnection(owner, 0, L"MSG_ORDER_FAILURE"))
                    continue;
            } else if (result->result == S_OK) {
                // An answer that was no job number (a proxy's page): not taken, and no lost
                // connection either. It may go again at once; else at the next start.
                if (AskRetryConnection(owner, 0, L"MSG_ORDER_NOT_CONFIRMED",
                                       L"MSG_ORDER_NOT_CONFIRMED_TITLE"))
                    continue;
            } else {
                const QORMediaServer *server = FindMediaServer(L"", L"OrderUploadServer");
                ShowErrorMessage(L"MSG_UPLOAD_FAILED", std::nullopt,
                                 std::wstring_view(ServerFailureText(
                                     result->reply, L"The order service did not take the order.",
                                     {server ? std::wstring_view(server->userPassword)
                                             : std::wstring_view()})));
            }
            break;
        }
    }
    return taken;
}

} // namespace zenolo
