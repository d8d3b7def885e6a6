#include "ordering/keptorders/KeptOrders.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "ordering/keptorders/PaidOrders_p.h"
#include "ordering/services/OrderElements.h"
#include "ordering/services/ServiceAnswers.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/Clock.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/crypto/Md5.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/MessagePopups.h"

#include <cerrno>
#include <filesystem>

namespace zenolo {

namespace {

constexpr char kSource[] = "KeptOrders";

std::wstring WithoutTrailingSeparators(std::wstring path)
{
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

// What of the service's answer may be shown: plain text, never a secret it may echo.
std::wstring AnswerExcerpt(const OrderUploadResult &result)
{
    return ServerText(result.reply).ReadableOr(L"The order service did not take the order.");
}

// The file name without its extension.
std::wstring Stem(const std::wstring &name)
{
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

// The `jobNumber` the request of a saved project carries and its order's identity (SalesInfo's
// `orderId`); empty when it carries none or the cabinet does not unpack. The cabinet is unpacked
// into a private folder of its own, which goes again; the cabinet itself stays as it is.
std::pair<std::wstring, std::wstring> SavedProjectJobAndOrder(const std::wstring &cabinet)
{
    const std::wstring folder = CreateTemporaryFolder("zenolo-project-");
    if (folder.empty())
        return {};
    std::pair<std::wstring, std::wstring> found;
    {
        // A cabinet that does not unpack is simply no project of the order's: nobody is told.
        ReportsToLogOnly quiet;
        if (QORMediaServer::ExtractCabFile(cabinet, folder, false)) {
            std::wstring request =
                CombinePath(CombinePath(folder, Stem(GetFileName(cabinet))), L"BuildRequest.xml");
            // A cabinet copied under another name keeps the folder it was packed with.
            if (!IsFile(request)) {
                for (const FolderEntry &entry : ListFolder(folder))
                    if (entry.isFolder &&
                        IsFile(CombinePath(CombinePath(folder, entry.name), L"BuildRequest.xml")))
                        request = CombinePath(CombinePath(folder, entry.name), L"BuildRequest.xml");
            }
            if (std::unique_ptr<XmlDocument> document = ReadAnswerFile(request)) {
                XmlElement *root = document->GetRoot();
                if (const XmlAttribute *a = root->GetAttribute(int(tok::jobNumber)))
                    found.first = a->GetValue();
                found.second = OrderAttribute(root->GetChildByName(L"SalesInfo"), L"orderId");
            }
        }
    }
    DeleteFolderTree(folder);
    return found;
}

std::wstring SavedProjectJobNumber(const std::wstring &cabinet)
{
    return SavedProjectJobAndOrder(cabinet).first;
}

// The payment reference a record names: a paid order's folder (its "PaidOrder.txt") or a
// payment's record file; one whose fields cannot be read is known by its name
// ("Payment-<reference>.txt"). Empty when it names none.
std::wstring ReferenceOfRecord(const std::wstring &record, bool folder)
{
    // Only a plain file is read again: a record set aside for what it is (a pipe that never ends,
    // a device) is never opened a second time, where it could hold the start.
    const std::wstring file = folder ? record + L"\\" + kPaidOrderRecordFile : record;
    std::error_code error;
    const std::optional<RecordFields> fields =
        std::filesystem::is_regular_file(ResolveNativePath(file), error)
            ? ReadFields(file)
            : std::nullopt;
    if (fields) {
        for (const auto &[name, value] : *fields)
            if (name == "paymentReference" && IsPaymentReference(value))
                return value;
    }
    const std::wstring name = GetFileName(record);
    if (!folder && name.starts_with(L"Payment-") && name.ends_with(L".txt")) {
        const std::wstring reference = name.substr(8, name.size() - 12);
        if (IsPaymentReference(reference))
            return reference;
    }
    return {};
}

// Whether a record of the paid orders' folder other than except still names the reference (the
// mark, an earlier payment's record, a paid order): its frozen order is still that one's.
bool FrozenOrderStillNamed(const std::wstring &reference, const std::wstring &except)
{
    const std::wstring root = PaidOrdersFolder();
    for (const FolderEntry &entry : ListFolder(root)) {
        const std::optional<std::wstring> path = RecordPath(root, entry.name);
        if (!path || *path == except || entry.isSymlink)
            continue;
        const bool folder = entry.isFolder;
        if (!folder && !(entry.name.starts_with(L"Payment") && entry.name.ends_with(L".txt")))
            continue;
        if (ReferenceOfRecord(*path, folder) == reference)
            return true;
    }
    return false;
}

} // namespace

bool TellUploadFailure(const OrderUploadResult &result, const PaidOrder &order, WindowHandle owner,
                       WindowHandle windowToHide)
{
    switch (FailureOf(result)) {
    case UploadFailure::ConnectionLost:
        // The whole order went and only the answer did not come: the service may have taken it.
        // Retry sends the same order with its work order, which the service knows and takes
        // once, so nothing is sent twice.
        if (result.mayHaveArrived)
            return AskRetryConnection(owner, windowToHide, L"MSG_PAID_ORDER_UNANSWERED",
                                      L"MSG_PAID_ORDER_UNANSWERED_TITLE");
        // The order is paid: the words say so, and that it is kept and sent without a charge.
        return AskRetryConnection(owner, windowToHide, L"MSG_PAID_ORDER_NOT_SENT",
                                  L"MSG_PAID_ORDER_NOT_SENT_TITLE");
    case UploadFailure::NotConfirmed:
        // The server answered, but not with a job number: not a lost connection, and the popup
        // does not say so.
        return AskRetryConnection(owner, windowToHide, L"MSG_ORDER_NOT_CONFIRMED",
                                  L"MSG_ORDER_NOT_CONFIRMED_TITLE");
    case UploadFailure::RefusedForGood: {
        const std::wstring excerpt = AnswerExcerpt(result);
        std::wstring problem;
        if (!order.folder.empty() && FileExists(order.folder))
            SetAsideRecord(order.folder,
                           Format(L"The order service refused the order (status %d): %s",
                                  int(result.status), excerpt),
                           &problem);
        ShowErrorMessageOver(owner, L"MSG_ORDER_REFUSED", std::wstring_view(excerpt),
                             std::wstring_view(order.workOrderId));
        if (!problem.empty())
            TellNotSetAside(owner, problem);
        return false;
    }
    case UploadFailure::NotTaken:
        ShowErrorMessageOver(owner, L"MSG_UPLOAD_FAILED", std::nullopt,
                             std::wstring_view(AnswerExcerpt(result)));
        return false;
    }
    return false;
}

std::wstring SetAsideFolder()
{
    return WithoutTrailingSeparators(ExpandPath(GetClientRoot())) + L"\\SetAsideOrders";
}

std::wstring SetAsideRecord(const std::wstring &path, std::wstring_view why, std::wstring *problem)
{
    const std::wstring source = WithoutTrailingSeparators(path);
    const std::wstring name = GetFileName(source);
    auto fail = [&](std::wstring text) {
        LogInformation(kSource, Format(L"The record %s could not be set aside: %s", source, text));
        if (problem)
            *problem = std::move(text);
        return std::wstring();
    };
    const std::wstring root = SetAsideFolder();
    if (GetClientRoot().empty() || root.starts_with(L"//"))
        return fail(L"There is no folder for the program's data.");
    // Only a record of the paid orders' folder is ever moved (see RecordPath).
    if (RecordPath(PaidOrdersFolder(), name) != source)
        return fail(L"It is not a record of the paid orders' folder.");
    const std::optional<FileInfo> info = GetFileInfo(source);
    if (!info)
        return fail(L"It is gone.");
    // A link is set aside as a file: the link itself moves, and nothing is written where it
    // points.
    const bool folder = info->isFolder && !info->isSymlink;
    // Each record set aside has a folder of its own: a name set aside before is never replaced.
    const std::wstring base = folder ? name : Stem(name);
    std::optional<std::wstring> target = RecordPath(root, base);
    for (int n = 2; target && FileExists(*target); ++n)
        target = RecordPath(root, Format(L"%s-%d", base, n));
    if (!target)
        return fail(L"Its name is too long for a folder of its own.");
    // The order its payment froze goes with it (customer support needs what was paid for),
    // unless another record still stands for that payment.
    const std::wstring reference = ReferenceOfRecord(source, folder);
    const std::wstring frozen = reference.empty() ? std::wstring() : FrozenOrderFile(reference);
    const bool withFrozen = !frozen.empty() && IsFile(frozen) &&
                            !FrozenOrderStillNamed(reference, source);
    const std::string reason =
        Field("why", why) + Field("setAside", FormatLocalTimeNow(L"%Y-%m-%d %H:%M:%S"));
    // Why goes beside the record before the record moves: a record is never set aside without
    // it. Where it cannot be written (a full disk), the record stays where it was, untouched.
    std::wstring error;
    auto noRoom = [&](const std::wstring &where) {
        const int code = LastErrorCode();
        if (code == ENOSPC || code == EDQUOT || code == EFBIG)
            return Format(L"The disk is full: there is no room for it in %s.",
                          FromUtf8(ResolveNativePath(where)));
        return error.empty() ? LastErrorText() : error;
    };
    if (folder) {
        const std::wstring staged = source + L"\\Reason.txt";
        if (!CreateFolders(root))
            return fail(noRoom(root));
        if (!WriteFileAtomically(staged, reason, &error))
            return fail(noRoom(source));
        if (!MoveFile(source, *target, false)) {
            const std::wstring moveError = LastErrorText();
            DeleteFile(staged);
            return fail(moveError);
        }
    } else {
        if (!CreateFolders(*target))
            return fail(noRoom(root));
        if (!WriteFileAtomically(*target + L"\\Reason.txt", reason, &error)) {
            const std::wstring text = noRoom(*target);
            RemoveFolder(*target);
            return fail(text);
        }
        if (!MoveFile(source, *target + L"\\" + name, false)) {
            const std::wstring moveError = LastErrorText();
            DeleteFile(*target + L"\\Reason.txt");
            RemoveFolder(*target);
            return fail(moveError);
        }
    }
    if (withFrozen && !MoveFile(frozen, *target + L"\\" + GetFileName(frozen), false))
        LogInformation(kSource, Format(L"The frozen order %s stays where it is: %s", frozen,
                                       LastErrorText()));
    LogInformation(kSource, Format(L"Set aside %s in %s: %s", source, *target, std::wstring(why)));
    return *target;
}

void TellNotSetAside(WindowHandle owner, std::wstring_view problem)
{
    ShowErrorMessageOver(owner, L"MSG_RECORD_NOT_SET_ASIDE", problem,
                         std::wstring_view(FromUtf8(ResolveNativePath(PaidOrdersFolder()))));
}

int SetAsideUnusableRecords(WindowHandle owner)
{
    const std::wstring root = PaidOrdersFolder();
    if (GetClientRoot().empty() || root.starts_with(L"//") || !IsFolder(root))
        return 0;
    int setAside = 0;
    std::wstring notSetAside; // why the first one that could not be set aside stays
    auto setAsideOne = [&](const std::wstring &record, const std::wstring &why) {
        std::wstring problem;
        if (!SetAsideRecord(record, why, &problem).empty())
            ++setAside;
        else if (notSetAside.empty())
            notSetAside = problem;
    };
    for (const FolderEntry &entry : ListFolder(root)) {
        // A name that is no plain entry of the folder is never followed (see RecordPath).
        const std::optional<std::wstring> folder = RecordPath(root, entry.name);
        if (!folder) {
            LogInformation(kSource,
                           Format(L"Left alone in %s: an entry whose name is no record's", root));
            continue;
        }
        if (!entry.isFolder)
            continue;
        // A folder without its record was never finished: ListPaidOrders removes it.
        if (!FileExists(*folder + L"\\" + kPaidOrderRecordFile))
            continue;
        std::wstring why;
        if (!ReadPaidOrder(*folder, &why))
            setAsideOne(*folder, why);
    }
    // The payment's record: one that reads (whatever it holds) is the payment's to judge; one
    // that cannot be read, or is far too large to be one, would stand in every start's way.
    RecordProblem problem = RecordProblem::None;
    std::wstring why;
    if (!ReadFields(PaymentRecordFile(), &problem, &why) &&
        (problem == RecordProblem::TooLarge || problem == RecordProblem::Unreadable))
        setAsideOne(PaymentRecordFile(), why);
    // Why each was set aside lies beside it (and in the session log): the person needs to know
    // that nothing was lost, where it is kept, and what to do; and of one that could not be set
    // aside, that it stays where it was.
    if (!notSetAside.empty())
        TellNotSetAside(owner, notSetAside);
    if (setAside > 0)
        ShowErrorMessageOver(owner, L"MSG_RECORD_SET_ASIDE", std::nullopt,
                             std::wstring_view(FromUtf8(ResolveNativePath(SetAsideFolder()))));
    return setAside;
}

std::wstring SavedProjectOrderId(const std::wstring &cabinet)
{
    return SavedProjectJobAndOrder(cabinet).second;
}

bool IsProjectOf(const PaidOrder &order, const std::wstring &cabinet)
{
    // A project of another order (its identity another) is never this order's, whatever the
    // record lists: taking this order must not remove the person's other work.
    if (!order.orderId.empty()) {
        const std::wstring identity = SavedProjectOrderId(cabinet);
        if (!identity.empty() && identity != order.orderId)
            return false;
    }
    const std::wstring name = GetFileName(cabinet);
    for (const auto &[digest, saved] : order.projects) {
        if (saved != name)
            continue;
        std::string now;
        if (Md5::OfFile(ResolveNativePath(cabinet), now) && now == digest)
            return true;
    }
    // Saved after the order was packed (a close after a failed upload): from the very product
    // that was packed, it carries the order's job number.
    return !order.jobNumber.empty() && SavedProjectJobNumber(cabinet) == order.jobNumber;
}

void ForgetProjectOf(const PaidOrder &order)
{
    if (GetClientRoot().empty())
        return;
    // A save still being written ends first: what it writes is looked at too.
    CProject::WaitForSaves();
    for (const std::wstring &cabinet : CProject::ListSaved(GetClientRoot())) {
        if (IsProjectOf(order, cabinet))
            CProject::Forget(Stem(GetFileName(cabinet)), GetClientRoot());
    }
}

} // namespace zenolo
