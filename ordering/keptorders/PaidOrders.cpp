#include "ordering/keptorders/PaidOrders.h"

#include "ordering/keptorders/KeptOrders.h"
#include "ordering/keptorders/OrderLedger.h"
#include "ordering/keptorders/PaidOrders_p.h"

#include "framework/app/PathRoots.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORData.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/Clock.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/crypto/Md5.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/TransferWaitView.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace zenolo {

namespace {

constexpr const wchar_t *kRecordFile = kPaidOrderRecordFile;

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

// A file's size as a person reads it: "100 MB", "70 KB", "12 bytes".
std::wstring FormatByteSize(std::uint64_t bytes)
{
    if (bytes >= 1024 * 1024)
        return Format(L"%llu MB", (unsigned long long)(bytes / (1024 * 1024)));
    if (bytes >= 1024)
        return Format(L"%llu KB", (unsigned long long)(bytes / 1024));
    return Format(L"%llu bytes", (unsigned long long)bytes);
}

bool IsLowerHexDigest(std::string_view text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The saved projects now, each with the MD5 of its cabinet. A background save still being
// written ends first: the project it writes is the one the order was made from.
std::vector<std::pair<std::string, std::wstring>> SavedProjectsNow()
{
    std::vector<std::pair<std::string, std::wstring>> projects;
    if (GetClientRoot().empty())
        return projects;
    CProject::WaitForSaves();
    for (const std::wstring &cabinet : CProject::ListSaved(GetClientRoot())) {
        std::string digest;
        if (Md5::OfFile(ResolveNativePath(cabinet), digest))
            projects.emplace_back(digest, GetFileName(cabinet));
    }
    return projects;
}

// A recorded number of copies: decimal digits, below 10000.
std::optional<long> ParseCopies(std::wstring_view text)
{
    const std::optional<std::uint32_t> number = ParseJobNumber(text);
    if (number && *number < 10000)
        return long(*number);
    return std::nullopt;
}

std::string CopiesFields(const long (&copies)[3])
{
    std::string text;
    for (int i = 0; i < 3; ++i) {
        if (copies[i] >= 0)
            text += Field(FormatNarrow("copies%d", i), Format(L"%ld", copies[i]));
    }
    return text;
}

void SetLogJobNumber(const std::wstring &job)
{
    std::scoped_lock lock(SessionLogLock());
    if (QORSessionLog *log = CurrentSessionLog())
        log->AddAppInfo()->GetAttribute(int(tok::jobNumber), true)->SetValue(job);
}

} // namespace

std::optional<RecordFields> ReadFields(const std::wstring &file, RecordProblem *problem,
                                       std::wstring *why)
{
    auto fail = [&](RecordProblem kind, std::wstring text) -> std::optional<RecordFields> {
        if (problem)
            *problem = kind;
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    const std::wstring shown = FromUtf8(ResolveNativePath(file));
    const std::optional<FileInfo> info = GetFileInfo(file);
    if (!info)
        return fail(RecordProblem::Missing, Format(L"The record %s is missing.", shown));
    if (info->isFolder)
        return fail(RecordProblem::Unreadable,
                    Format(L"The record %s is a folder, not a file.", shown));
    if (info->size > std::uint64_t(kMaxRecordBytes))
        return fail(RecordProblem::TooLarge,
                    Format(L"The record %s holds %s, far more than a record ever does.", shown,
                           FormatByteSize(info->size)));
    // Read no further than the bound, whatever the size said: a file that grows meanwhile (or
    // lies about its size) is not read on.
    std::string bytes;
    if (!ReadFileHead(file, bytes, size_t(kMaxRecordBytes) + 1))
        return fail(RecordProblem::Unreadable,
                    Format(L"The record %s cannot be read: %s", shown, LastErrorText()));
    if (bytes.size() > size_t(kMaxRecordBytes))
        return fail(RecordProblem::TooLarge,
                    Format(L"The record %s holds more than %s, far more than a record ever does.",
                           shown, FormatByteSize(std::uint64_t(kMaxRecordBytes))));
    RecordFields fields;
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
        fields.emplace_back(std::string(line.substr(0, equals)), Unescape(line.substr(equals + 1)));
    }
    if (problem)
        *problem = RecordProblem::None;
    return fields;
}

std::string Field(std::string_view name, std::wstring_view value)
{
    return std::string(name) + "=" + Escape(value) + "\n";
}

std::string ParticularsFields(const PaymentParticulars &particulars)
{
    std::string text;
    const std::pair<const char *, const std::wstring *> fields[] = {
        {"sent", &particulars.sent},
        {"shipTo", &particulars.shipTo},
        {"billingState", &particulars.billingState}};
    for (const auto &[name, value] : fields)
        if (!value->empty())
            text += Field(name, *value);
    return text;
}

bool ReadParticular(std::string_view name, const std::wstring &value,
                    PaymentParticulars &particulars)
{
    std::wstring *field = name == "sent"           ? &particulars.sent
                          : name == "shipTo"       ? &particulars.shipTo
                          : name == "billingState" ? &particulars.billingState
                                                   : nullptr;
    if (!field)
        return false;
    // A few words each: a longer value is no field of this system's.
    *field = value.substr(0, 128);
    return true;
}

std::optional<std::wstring> RecordPath(std::wstring_view folder, std::wstring_view name)
{
    if (name.empty() || name == L"." || name == L".." ||
        name.find_first_of(std::wstring_view(L"\\/\0", 3)) != std::wstring_view::npos ||
        ToUtf8(name).size() > kMaxRecordNameBytes)
        return std::nullopt;
    return WithoutTrailingSeparators(std::wstring(folder)) + L"\\" + std::wstring(name);
}

std::optional<PaidOrder> ReadPaidOrder(const std::wstring &folder, std::wstring *why)
{
    const auto fields = ReadFields(folder + L"\\" + kRecordFile, nullptr, why);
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
        else if (name == "orderId")
            order.orderId = value;
        else if (name == "shippingMethod")
            order.shippingMethod = value;
        else if (name == "amount")
            order.amount = value;
        else if (name == "paymentReference" && IsPaymentReference(value))
            order.reference = value;
        else if (name == "requestDigest")
            order.request = value;
        else if (ReadParticular(name, value, order.particulars))
            ;
        else if (name.size() == 7 && name.starts_with("copies") && name[6] >= '0' &&
                 name[6] <= '2') {
            if (const std::optional<long> copies = ParseCopies(value))
                order.copies[name[6] - '0'] = *copies;
        } else if (name == "project") {
            // "<MD5> <file name>"
            const std::string text = ToUtf8(value);
            if (text.size() > 33 && text[32] == ' ' && IsLowerHexDigest(text.substr(0, 32)))
                order.projects.emplace_back(text.substr(0, 32), FromUtf8(text.substr(33)));
        }
    }
    const std::wstring shown = FromUtf8(ResolveNativePath(folder));
    if (!IsSafeSku(order.sku)) {
        if (why)
            *why = Format(L"The record in %s names no product it could be sent as.", shown);
        return std::nullopt;
    }
    if (GetFileSize(order.Cabinet()) <= 0) {
        if (why)
            *why = Format(L"The record in %s has no packed order to send.", shown);
        return std::nullopt;
    }
    return order;
}

std::wstring PaidOrder::Cabinet() const
{
    return Format(L"%s\\%s.cab", folder, sku);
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
    // A folder of its own: the job number is made of the computer's name and the second, so two
    // orders packed in the same second share it; the first number free makes the name.
    if (!CreateFolders(root))
        return false;
    const std::wstring base = root + L"\\" + FolderNameOf(order.jobNumber);
    order.folder.clear();
    for (int n = 1; n < 1000 && order.folder.empty(); ++n) {
        const std::wstring folder = n == 1 ? base : Format(L"%s-%d", base, n);
        if (!FileExists(folder) && CreateFolder(folder))
            order.folder = folder;
    }
    if (order.folder.empty())
        return false;
    // The project the order was packed from is one of those saved now: taken, the order
    // removes that one alone. A project of another order (its identity another) is never
    // listed, so its taking can never remove that one.
    for (auto &[digest, name] : SavedProjectsNow()) {
        const std::wstring saved =
            WithoutTrailingSeparators(CProject::ProjectsFolder(GetClientRoot())) + L"\\" + name;
        if (order.orderId.empty() || SavedProjectOrderId(saved) == order.orderId)
            order.projects.emplace_back(std::move(digest), std::move(name));
    }
    if (!CopyFile(cabinet, order.Cabinet()) ||
        !FlushFile(order.Cabinet())) {
        DeleteFolderTree(order.folder);
        return false;
    }
    std::string text = Field("sku", order.sku) + Field("jobNumber", order.jobNumber) +
                       Field("workOrderId", order.workOrderId) +
                       Field("shipAddressId", order.shipAddressId) +
                       Field("orderId", order.orderId) +
                       Field("shippingMethod", order.shippingMethod) +
                       Field("amount", order.amount) + CopiesFields(order.copies);
    if (!order.reference.empty())
        text += Field("paymentReference", order.reference);
    if (!order.request.empty())
        text += Field("requestDigest", order.request);
    text += ParticularsFields(order.particulars);
    for (const auto &[digest, name] : order.projects)
        text += Field("project", FromUtf8(digest) + L" " + name);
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
    // The packed order stands for its payment now. A mark without an answer is this payment's
    // too when it carries its reference (or the order knows none, as in records of older
    // runs): its answer was read (the order has its work-order id) but could not be recorded.
    // Another payment's mark stays.
    if (const std::optional<PaymentRecord> payment = ReadPaymentRecord()) {
        const bool thisPayment = payment->Answered()
                                     ? payment->workOrderId == order.workOrderId
                                     : order.reference.empty() || payment->reference == order.reference;
        if (thisPayment)
            ForgetPaymentRecord();
    }
    return true;
}

std::wstring NewPaymentReference()
{
    std::random_device source;
    static const wchar_t hex[] = L"0123456789abcdef";
    std::wstring reference;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t bits = source();
        for (int shift = 28; shift >= 0; shift -= 4)
            reference += hex[(bits >> shift) & 15];
    }
    return reference;
}

std::wstring NewPaymentReference(std::wstring_view orderId)
{
    if (orderId.empty())
        return NewPaymentReference();
    return std::wstring(orderId) + L"-" + NewPaymentReference().substr(0, 8);
}

bool IsPaymentReference(std::wstring_view text)
{
    return !text.empty() && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) {
               return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') ||
                      (c >= L'A' && c <= L'Z') || c == L'-';
           });
}

std::wstring PaymentRecordFile()
{
    return PaidOrdersFolder() + L"\\Payment.txt";
}

namespace {

// The room a mark keeps for its answer: one "answer" line of spaces.
constexpr char kAnswerSlotField[] = "answer=";
constexpr size_t kAnswerSlotBytes = 72;

std::string PaymentText(const PaymentRecord &record)
{
    std::string text = Field("workOrderId", record.workOrderId) +
                       Field("paymentReference", record.reference) + Field("sku", record.sku) +
                       Field("shipAddressId", record.shipAddressId) +
                       Field("shippingMethod", record.shippingMethod) +
                       Field("orderId", record.orderId) + Field("amount", record.amount);
    text += ParticularsFields(record.particulars);
    if (!record.request.empty())
        text += Field("requestDigest", record.request);
    if (record.unclear)
        text += Field("answer", L"unclear");
    if (record.Held())
        text += Field("charged", record.charged);
    for (const auto &[name, value] : record.contact) {
        // A name is one plain word: it cannot end the line or hide another field.
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](wchar_t c) {
                return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
            }))
            text += Field("contact." + ToUtf8(name), value);
    }
    text += CopiesFields(record.copies);
    // A mark of a payment on its way keeps room for its answer at its end: where the record
    // cannot be written anew (its folder read-only, a full disk), the answer is written into that
    // room in place (RecordPaymentAnswer), so that the records show that the answer came.
    if (record.workOrderId.empty() && !record.unclear)
        text += kAnswerSlotField + std::string(kAnswerSlotBytes, ' ') + "\n";
    return text;
}

// The value the answer's room holds once written: "unclear", or "workOrder <its id>".
std::wstring AnswerSlotValue(const PaymentRecord &record)
{
    return record.unclear ? std::wstring(L"unclear") : L"workOrder " + record.workOrderId;
}

} // namespace

std::optional<PaymentRecord> ReadPaymentFile(const std::wstring &file)
{
    const auto fields = ReadFields(file);
    if (!fields)
        return std::nullopt;
    PaymentRecord record;
    for (const auto &[name, value] : *fields) {
        if (name == "workOrderId")
            record.workOrderId = value;
        else if (name == "paymentReference" && IsPaymentReference(value))
            record.reference = value;
        else if (name == "sku")
            record.sku = value;
        else if (name == "shipAddressId")
            record.shipAddressId = value;
        else if (name == "shippingMethod")
            record.shippingMethod = value;
        else if (name == "orderId")
            record.orderId = value;
        else if (name == "amount")
            record.amount = value;
        else if (ReadParticular(name, value, record.particulars))
            ;
        else if (name == "requestDigest")
            record.request = value;
        else if (name == "answer") {
            // Written whole, or into the room a mark kept for it (padded with spaces).
            const std::wstring answer = value.substr(0, value.find_last_not_of(L' ') + 1);
            if (answer == L"unclear")
                record.unclear = true;
            else if (answer.starts_with(L"workOrder ") && record.workOrderId.empty())
                record.workOrderId = answer.substr(10);
        }
        else if (name == "charged")
            record.charged = value;
        else if (name.starts_with("contact.") && name.size() > 8)
            record.contact.emplace_back(FromUtf8(name.substr(8)), value);
        else if (name.size() == 7 && name.starts_with("copies") && name[6] >= '0' &&
                 name[6] <= '2') {
            if (const std::optional<long> copies = ParseCopies(value))
                record.copies[name[6] - '0'] = *copies;
        }
    }
    return record;
}

bool WritePaymentRecord(const PaymentRecord &record, std::wstring *why)
{
    const std::wstring root = PaidOrdersFolder();
    if (GetClientRoot().empty() || root.starts_with(L"//")) {
        if (why)
            *why = L"There is no folder for the program's data.";
        return false;
    }
    const std::string text = PaymentText(record);
    std::wstring error;
    if (CreateFolders(root) && WriteFileAtomically(PaymentRecordFile(), text, &error))
        return true;
    if (why)
        *why = RecordWriteFailure(root, error);
    return false;
}

bool RecordPaymentAnswer(const PaymentRecord &record, std::wstring *why)
{
    std::wstring unwritten;
    if (WritePaymentRecord(record, &unwritten))
        return true;
    if (why)
        *why = unwritten;
    // The mark of this very payment, with its room for the answer still empty.
    const std::wstring file = PaymentRecordFile();
    const std::optional<PaymentRecord> mark = ReadPaymentFile(file);
    std::string bytes;
    if (!mark || mark->reference != record.reference || mark->Answered() || mark->unclear ||
        !ReadFileHead(file, bytes, size_t(kMaxRecordBytes)))
        return false;
    const std::string room = "\n" + std::string(kAnswerSlotField) + std::string(kAnswerSlotBytes, ' ') + "\n";
    const size_t at = bytes.rfind(room);
    const std::string line = Field("answer", AnswerSlotValue(record));
    // "answer=<value>\n": the value alone goes into the room, padded with spaces.
    const std::string value = line.substr(7, line.size() - 8);
    if (at == std::string::npos || value.size() > kAnswerSlotBytes)
        return false;
    const std::string padded = value + std::string(kAnswerSlotBytes - value.size(), ' ');
    if (!OverwriteFileBytes(file, at + 1 + std::string_view(kAnswerSlotField).size(), padded))
        return false;
    const std::optional<PaymentRecord> written = ReadPaymentFile(file);
    return written && written->workOrderId == record.workOrderId &&
           written->unclear == record.unclear;
}

std::wstring RecordWriteFailure(std::wstring_view folder, std::wstring_view error)
{
    const int code = LastErrorCode();
    if (code == ENOSPC || code == EDQUOT || error.find(L"No space") != std::wstring_view::npos)
        return Format(L"The disk is full: there is not enough free space in %s.",
                      FromUtf8(ResolveNativePath(std::wstring(folder))));
    return error.empty() ? LastErrorText() : std::wstring(error);
}

std::wstring FrozenOrderFile(std::wstring_view reference)
{
    const std::wstring root = PaidOrdersFolder();
    if (GetClientRoot().empty() || root.starts_with(L"//") || !IsPaymentReference(reference))
        return {};
    return Format(L"%s\\Payment-%s.cab", root, std::wstring(reference));
}

bool FreezePaidOrder(const std::wstring &savedProject, std::wstring_view reference,
                     std::wstring *why)
{
    const std::wstring file = FrozenOrderFile(reference);
    if (file.empty()) {
        if (why)
            *why = L"There is no folder for the program's data.";
        return false;
    }
    // An order without a photo saves no project: there is nothing to freeze.
    if (savedProject.empty() || !IsFile(savedProject))
        return true;
    // A link where the disk allows one: the saved project is only ever replaced by a rename
    // (or removed), never written in place, so the link keeps the project as it is now, and a
    // project of many photos takes no room and no time twice.
    const std::wstring fresh = file + L".new";
    if (IsFile(fresh))
        DeleteFile(fresh);
    if (CreateFolders(PaidOrdersFolder()) && LinkOrCopyFile(savedProject, fresh) &&
        FlushFile(fresh) && MoveFile(fresh, file, true))
        return true;
    if (why)
        *why = RecordWriteFailure(PaidOrdersFolder());
    if (IsFile(fresh))
        DeleteFile(fresh);
    return false;
}

void ForgetFrozenOrder(std::wstring_view reference)
{
    const std::wstring file = FrozenOrderFile(reference);
    if (!file.empty() && IsFile(file))
        DeleteFile(file);
}

bool HoldPayment(PaymentRecord record, std::wstring_view charged, std::wstring *why)
{
    record.charged = charged.empty() ? std::wstring(L"unknown") : std::wstring(charged);
    return WritePaymentRecord(record, why);
}

std::optional<PaymentRecord> ReadPaymentRecord()
{
    if (GetClientRoot().empty() || PaidOrdersFolder().starts_with(L"//"))
        return std::nullopt;
    return ReadPaymentFile(PaymentRecordFile());
}

void ForgetPaymentRecord()
{
    if (GetClientRoot().empty() || PaidOrdersFolder().starts_with(L"//"))
        return;
    if (IsFile(PaymentRecordFile()))
        DeleteFile(PaymentRecordFile());
}

namespace {

std::wstring EarlierPaymentFile(const PaymentRecord &record)
{
    const std::wstring root = PaidOrdersFolder();
    if (GetClientRoot().empty() || root.starts_with(L"//") || !IsPaymentReference(record.reference))
        return {};
    return Format(L"%s\\Payment-%s.txt", root, record.reference);
}

} // namespace

bool KeepEarlierPayment(const PaymentRecord &record)
{
    const std::wstring file = EarlierPaymentFile(record);
    return !file.empty() && CreateFolders(PaidOrdersFolder()) &&
           WriteFileAtomically(file, PaymentText(record));
}

void ForgetEarlierPayment(const PaymentRecord &record)
{
    const std::wstring file = EarlierPaymentFile(record);
    if (!file.empty() && IsFile(file))
        DeleteFile(file);
}

std::vector<std::pair<std::wstring, PaymentRecord>> ListEarlierPayments()
{
    std::vector<std::pair<std::wstring, PaymentRecord>> payments;
    const std::wstring root = PaidOrdersFolder();
    if (GetClientRoot().empty() || root.starts_with(L"//") || !IsFolder(root))
        return payments;
    for (const FolderEntry &entry : ListFolder(root)) {
        if (entry.isFolder || !entry.name.starts_with(L"Payment-") || !entry.name.ends_with(L".txt"))
            continue;
        const std::wstring file = root + L"\\" + entry.name;
        if (std::optional<PaymentRecord> record = ReadPaymentFile(file))
            payments.emplace_back(file, std::move(*record));
    }
    return payments;
}

std::vector<PaidOrder> ListPaidOrders()
{
    std::vector<PaidOrder> orders;
    const std::wstring root = PaidOrdersFolder();
    if (GetClientRoot().empty() || root.starts_with(L"//") || !IsFolder(root))
        return orders;
    std::vector<std::pair<std::int64_t, PaidOrder>> found;
    for (const FolderEntry &entry : ListFolder(root)) {
        // A name that is no plain entry of the folder is left alone (see RecordPath).
        const std::optional<std::wstring> path = RecordPath(root, entry.name);
        if (!entry.isFolder || !path)
            continue;
        const std::wstring &folder = *path;
        if (std::optional<PaidOrder> order = ReadPaidOrder(folder)) {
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
    // Only a record of the paid orders' folder is ever removed.
    if (!order.folder.empty() &&
        RecordPath(PaidOrdersFolder(), GetFileName(order.folder)) == order.folder)
        DeleteFolderTree(order.folder);
}

namespace {

// The references the records of the paid orders' folder name: the mark's, each earlier
// payment's and each paid order's (read from its record file, whole or not).
std::vector<std::wstring> NamedReferences()
{
    std::vector<std::wstring> named;
    if (const std::optional<PaymentRecord> mark = ReadPaymentRecord())
        named.push_back(mark->reference);
    for (const auto &[file, payment] : ListEarlierPayments())
        named.push_back(payment.reference);
    const std::wstring root = PaidOrdersFolder();
    for (const FolderEntry &entry : ListFolder(root)) {
        const std::optional<std::wstring> path = RecordPath(root, entry.name);
        if (!entry.isFolder || entry.isSymlink || !path)
            continue;
        if (const auto fields = ReadFields(*path + L"\\" + kRecordFile))
            for (const auto &[name, value] : *fields)
                if (name == "paymentReference")
                    named.push_back(value);
    }
    return named;
}

} // namespace

void SettleTakenOrder(const PaidOrder &sent, const OrderUploadResult &taken)
{
    // What the paid order's record knows of its payment, where the sender did not say it (an
    // order sent again from its record, whose mark went when it was packed).
    PaidOrder order = sent;
    if (!order.folder.empty() && (order.reference.empty() || order.orderId.empty())) {
        if (const auto fields = ReadFields(order.folder + L"\\" + kRecordFile)) {
            for (const auto &[name, value] : *fields) {
                if (name == "paymentReference" && order.reference.empty())
                    order.reference = value;
                else if (name == "orderId" && order.orderId.empty())
                    order.orderId = value;
                else if (name == "workOrderId" && order.workOrderId.empty())
                    order.workOrderId = value;
            }
        }
    }
    // Each step on its own: one that fails leaves the others done.
    ForgetPaidOrder(order);
    // Every record of the payment the order went under: by its work order, or by its
    // reference (a payment in doubt sent again under it, kept beside the mark or the mark).
    auto isThisPayment = [&](const PaymentRecord &payment) {
        return (!order.workOrderId.empty() && payment.workOrderId == order.workOrderId) ||
               (!order.reference.empty() && payment.reference == order.reference);
    };
    if (const std::optional<PaymentRecord> mark = ReadPaymentRecord(); mark && isThisPayment(*mark)) {
        ForgetFrozenOrder(mark->reference);
        ForgetPaymentRecord();
    }
    for (const auto &[file, payment] : ListEarlierPayments()) {
        if (isThisPayment(payment)) {
            ForgetFrozenOrder(payment.reference);
            ForgetEarlierPayment(payment);
        }
    }
    ForgetFrozenOrder(order.reference);
    // An earlier payment of the same order without a clear answer: the order went under this
    // one, so that payment is no longer one to send again. It may have been charged all the same:
    // set aside for support, it is told once and asked about no more.
    if (!order.orderId.empty()) {
        for (const auto &[file, payment] : ListEarlierPayments()) {
            if (payment.Answered() || payment.orderId != order.orderId ||
                payment.reference == order.reference)
                continue;
            SetAsideRecord(
                file, Format(L"A payment of %s sent %s with reference %s had no clear answer and "
                             L"may have been charged. %s (work order %s, order %s).",
                             payment.amount.empty() ? std::wstring(L"an amount not known")
                                                    : payment.amount,
                             payment.particulars.sent.empty() ? std::wstring(L"earlier")
                                                              : L"on " + payment.particulars.sent,
                             payment.reference, kSentUnderAnotherPayment, order.workOrderId,
                             taken.JobLabel()));
        }
    }
    // A frozen order of this order's payments that no record names any more (its payment was
    // settled or set aside without it) is nobody's: it goes.
    if (!order.orderId.empty()) {
        const std::wstring root = PaidOrdersFolder();
        const std::wstring prefix = L"Payment-" + order.orderId + L"-";
        const std::vector<std::wstring> named = NamedReferences();
        for (const FolderEntry &entry : ListFolder(root)) {
            if (entry.isFolder || !entry.name.starts_with(prefix) || !entry.name.ends_with(L".cab"))
                continue;
            const std::wstring reference = entry.name.substr(8, entry.name.size() - 12);
            if (std::find(named.begin(), named.end(), reference) == named.end())
                ForgetFrozenOrder(reference);
        }
    }
    SetLogJobNumber(taken.JobNumber());
}

namespace {

// Sends one kept order from a worker while the window stays live, showing the service it waits
// for and a Cancel. A quit or the Cancel meanwhile stops the upload at once (its record stays for
// the next start); taken, the order's record goes on the worker, before anything else can end
// the program. False when a quit or the Cancel came.
bool SendKeptOrder(const PaidOrder &order, OrderUploadResult &result, WindowHandle owner)
{
    struct State
    {
        OrderUploadResult result;
        std::atomic<bool> done{false};
    };
    auto state = std::make_shared<State>();
    OrderUploadCancelEvent.store(false);
    std::thread worker([order, state] {
        state->result = UploadOrderCabinet(order.Cabinet(), order.sku, order.workOrderId,
                                           order.shipAddressId, 0);
        if (state->result.Taken())
            SettleTakenOrder(order, state->result);
        state->done.store(true);
        WakeMessageLoop();
    });
    bool completed = false;
    {
        WaitCursor wait;
        TransferWaitView waiting(owner);
        const QORMediaServer *server = FindMediaServer({}, L"OrderUploadServer");
        waiting.OnWaitBegins(!server ? std::wstring()
                             : server->label.empty() ? server->host
                                                     : server->label);
        completed = RunModalLoop([&] { return state->done.load() || waiting.Cancelled(); }) &&
                    state->done.load();
        waiting.OnWaitEnds();
    }
    if (!completed) {
        // The program closes or the person cancelled: the upload is broken off, which takes it
        // a moment; messages are served meanwhile (a quit stays pending for the main loop).
        CancelOrderUpload();
        while (!state->done.load()) {
            PumpPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    worker.join();
    result = state->result;
    return completed;
}

} // namespace

namespace {

std::wstring SentOrdersFolder()
{
    return WithoutTrailingSeparators(ExpandPath(GetClientRoot())) + L"\\SentOrders";
}

// The note's file for a job number: decimal digits only, else none.
std::wstring SentNoteFile(const std::wstring &jobNumber)
{
    if (GetClientRoot().empty() || jobNumber.empty() || jobNumber.size() > 10 ||
        !std::all_of(jobNumber.begin(), jobNumber.end(),
                     [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return {};
    return SentOrdersFolder() + L"\\" + jobNumber + L".txt";
}

} // namespace

std::wstring PaidWhenText(const PaidOrder &order)
{
    constexpr wchar_t kFormat[] = L"%B %d, %Y, %H:%M";
    // "2026-12-16 18:24", the local time the payment page wrote: shown as it was written.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (std::swscanf(order.particulars.sent.c_str(), L"%d-%d-%d %d:%d", &year, &month, &day,
                     &hour, &minute) == 5 &&
        month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour < 24 &&
        minute >= 0 && minute < 60 && year >= 1900 && year < 10000) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        char text[128];
        const size_t n = std::strftime(text, sizeof text, ToUtf8(kFormat).c_str(), &tm);
        if (n > 0)
            return FromUtf8(std::string(text, n));
    }
    if (!order.folder.empty())
        if (const std::optional<FileInfo> recorded = GetFileInfo(order.folder + L"\\" + kRecordFile))
            return FormatLocalTime(kFormat, recorded->modifiedMs);
    return FormatLocalTimeNow(kFormat);
}

bool NoteOrderSent(const std::wstring &jobNumber, const std::wstring &jobLabel,
                   const std::wstring &paid)
{
    const std::wstring file = SentNoteFile(jobNumber);
    return !file.empty() && CreateFolders(SentOrdersFolder()) &&
           WriteFileAtomically(file, Field("paid", paid) + Field("jobLabel", jobLabel));
}

void ForgetOrderSentNote(const std::wstring &jobNumber)
{
    const std::wstring file = SentNoteFile(jobNumber);
    if (!file.empty() && IsFile(file))
        DeleteFile(file);
}

int TellOrdersSentUnseen(WindowHandle owner)
{
    const std::wstring root = SentOrdersFolder();
    if (GetClientRoot().empty() || root.starts_with(L"//") || !IsFolder(root))
        return 0;
    int told = 0;
    for (const FolderEntry &entry : ListFolder(root)) {
        if (entry.isFolder || !entry.name.ends_with(L".txt"))
            continue;
        const std::wstring job = entry.name.substr(0, entry.name.size() - 4);
        const std::wstring file = SentNoteFile(job);
        if (file.empty())
            continue;
        std::wstring paid, label;
        if (const auto fields = ReadFields(file))
            for (const auto &[name, value] : *fields) {
                if (name == "paid")
                    paid = value;
                else if (name == "jobLabel")
                    label = value;
            }
        // Removed first: told once, whatever comes of the message.
        DeleteFile(file);
        if (label.empty())
            continue;
        ShowVerifyMessageOver(owner, L"MSG_ORDER_SENT_UNSEEN", {paid, label});
        ++told;
    }
    return told;
}

int SendPendingPaidOrders(WindowHandle owner)
{
    // An order taken while the program closed: the person learns its number once, now.
    TellOrdersSentUnseen(owner);
    // Records that can never go (unreadable, far too large, nothing to send) are set aside first:
    // they are never read again at a start, and the person is told once.
    SetAsideUnusableRecords(owner);
    int taken = 0;
    for (const PaidOrder &order : ListPaidOrders()) {
        // The program closes: the orders not sent yet wait for the next start.
        if (IsQuitPending())
            break;
        // When the person paid for it: what tells them which order went.
        const std::wstring paid = PaidWhenText(order);
        for (;;) {
            OrderUploadResult result;
            const bool completed = SendKeptOrder(order, result, owner);
            if (result.Taken()) {
                // The project this order was packed from is no longer offered as unordered
                // work; any other project (one made since) stays.
                ForgetProjectOf(order);
                ++taken;
                if (completed)
                    ShowVerifyMessageOver(
                        owner, L"MSG_KEPT_ORDER_SENT",
                        {paid, result.JobLabel()});
                // A payment of the same order in doubt, set aside now that the order went
                // under this one: told once, here.
                if (const std::wstring doubt = DescribeSetAsideInDoubt(order.orderId);
                    completed && !doubt.empty())
                    ShowErrorMessageOver(owner, L"MSG_PAYMENT_SET_ASIDE", std::wstring_view(doubt));
                break;
            }
            if (!completed)
                return taken;
            // Retry is offered only where it may help; an order refused for good is set aside;
            // else the order waits for the next start.
            if (TellUploadFailure(result, order, owner, 0))
                continue;
            break;
        }
    }
    return taken;
}

} // namespace zenolo
