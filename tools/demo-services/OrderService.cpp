/*
 * Takes a cabinet upload as a multipart form, checks it and files it under a new numbered job
 * folder. Handle parses the body with the multipart helpers and checks, in turn, the five fields
 * in fixed order, the account, the work order's payment, the MD5 digest and the file's leading
 * bytes. Each failed check returns its own status and text. Under m_mutex it then asks the work
 * order book whether the work order already has a job. If not, NextJob picks the number, the
 * cabinet and an Order.xml receipt are written whole, and only then does the book record the
 * order.
 */
#include "tools/demo-services/OrderService.h"

#include "platform/crypto/Md5.h"
#include "tools/demo-services/Multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace zenolo::services {

namespace fs = std::filesystem;

namespace {

// True only for exactly 32 characters, each 0-9 or a-f; upper-case hex digits fail, so a digest
// sent in capitals is refused with status 400.
bool IsLowerHex(const std::string &text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The client's file name when it is a plain, harmless one; else "order.cab".
std::string StoredName(const std::string &offered)
{
    // Empty names, names over 100 characters and the directory names . and .. fall back to the
    // default. With no '/' allowed, the stored name always stays inside the job folder, while
    // names such as .cab or a..b are kept as they are.
    if (offered.empty() || offered.size() > 100 || offered == "." || offered == "..")
        return "order.cab";
    for (char c : offered) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok)
            return "order.cab";
    }
    return offered;
}

// Writes bytes to a temporary file beside path, syncs it and renames it over path.
bool WriteFileWhole(const fs::path &path, std::string_view bytes)
{
    // The temporary file sits beside the target, so the rename stays within one directory and the
    // target name never shows a partly written file.
    const fs::path part = path.string() + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    // write may store fewer bytes than asked, so the loop advances past what was written until
    // nothing is left. EINTR retries the same call; a zero return or any other error ends the loop
    // with ok false.
    for (std::string_view rest = bytes; ok && !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            rest.remove_prefix(size_t(n));
    }
    // Syncing before the rename means the target name only ever names fully stored content; a
    // failed close also counts as a failed write.
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok)
        fs::rename(part, path, ec);
    // On any failure the .part file is removed and the target keeps whatever it held before.
    if (!ok || ec) {
        fs::remove(part, ec);
        return false;
    }
    return true;
}

// The current UTC time as year-month-dayThour:minute:secondZ for the receipt's received attribute;
// the 32-byte buffer holds the 20 characters with room to spare.
std::string Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

OrderService::OrderService(const DemoCatalogue &catalogue, WorkOrderBook &book,
                           fs::path ordersFolder)
    : m_catalogue(catalogue)
    , m_book(book)
    , m_folder(std::move(ordersFolder))
{}

// One past the highest all-digit folder name, never below kFirstJob: folders 1001 and 1005 give
// 1006, and an empty or unreadable folder gives kFirstJob. Names over 9 digits are skipped, so
// std::stol stays in range. The caller holds m_mutex and creates the folder before unlocking, so
// two uploads never get the same number.
long OrderService::NextJob()
{
    long last = kFirstJob - 1;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(m_folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.size() > 9 ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        last = std::max(last, std::stol(name));
    }
    return last + 1;
}

ServiceReply OrderService::Handle(const ServiceRequest &request)
{
    // Only the exact boundary kBoundary is accepted, whatever else the Content-Type header says.
    const std::string boundary = MultipartBoundary(request.Header("Content-Type"));
    if (boundary != kBoundary)
        return TextReply(400, "The order must be sent as multipart/form-data with the boundary "
                              "AaB03x.");
    std::vector<MultipartPart> parts;
    std::string reason;
    if (!ParseMultipart(request.body, boundary, parts, reason))
        return TextReply(400, "The order's body is not well formed: " + reason + ".");
    static const char *const kFields[] = {"username", "password", "preWorkOrderId", "md5", "file"};
    // Exactly five parts, named as kFields in that order; an extra, missing or reordered field is
    // refused rather than ignored.
    if (parts.size() != 5)
        return TextReply(400, "The order must hold the fields username, password, "
                              "preWorkOrderId, md5 and file.");
    for (size_t i = 0; i < 5; ++i) {
        if (parts[i].name != kFields[i])
            return TextReply(400, std::string("The order's field ") + std::to_string(i + 1) +
                                      " must be " + kFields[i] + ".");
    }
    const MultipartPart &filePart = parts[4];
    if (!filePart.hasFileName)
        return TextReply(400, "The order's file field names no file.");

    const std::string_view body = request.body;
    std::string user(parts[0].Content(body));
    std::string password(parts[1].Content(body));
    const bool authorised = m_catalogue.CheckAccount(user, password);
    // The password is wiped as soon as the account check has used it, before any reply is built.
    Wipe(password);
    if (!authorised)
        return TextReply(401, "The account name or password is wrong.");

    const std::string workOrder(parts[2].Content(body));
    // Both an empty work order and one the book does not know get 402, so an upload can only
    // follow an approved payment.
    if (workOrder.empty() || !m_book.IsKnown(workOrder))
        return TextReply(402, "The order has no approved payment. Submit the payment first.");

    const std::string md5(parts[3].Content(body));
    if (!IsLowerHex(md5))
        return TextReply(400, "The order's check sum is not an MD5 digest.");
    const std::string_view cabinet = filePart.Content(body);
    // The digest is checked before the cabinet signature, so a damaged upload gets the answer that
    // asks for it to be sent again.
    if (Md5::OfText(cabinet) != md5)
        return TextReply(400, "The order's check sum does not match its file. Send it again.");
    if (cabinet.size() < 4 || cabinet.substr(0, 4) != "MSCF")
        return TextReply(400, "The order's file is not a cabinet.");

    // The lookup, the numbering, the folder creation and the book record all run under one lock,
    // so two uploads cannot take the same job or both record one work order.
    std::scoped_lock lock(m_mutex);
    long job = 0;
    std::string digest;
    // A payment has one order: sent again (its answer lost, packed again), it is the order taken
    // before, answered with that job.
    if (m_book.FindOrder(workOrder, job, digest))
        return TextReply(200, std::to_string(job));

    job = NextJob();
    const fs::path folder = m_folder / std::to_string(job);
    std::error_code ec;
    // A failure here stays in ec and is handled together with the write failures below.
    fs::create_directories(folder, ec);
    const std::string name = StoredName(filePart.fileName);
    const std::string receipt = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Order jobNumber=\"" +
                                std::to_string(job) + "\" preWorkOrderId=\"" +
                                XmlEscape(workOrder) + "\" md5=\"" + md5 + "\" size=\"" +
                                std::to_string(cabinet.size()) + "\" file=\"" + XmlEscape(name) +
                                "\" received=\"" + Now() + "\"/>\n";
    // The order is taken once its book line is synced, and answered only then: an order the
    // book forgot would be taken again, under a new job, after a restart.
    if (ec || !WriteFileWhole(folder / name, cabinet) ||
        !WriteFileWhole(folder / "Order.xml", receipt) ||
        !m_book.RecordOrder(workOrder, job, md5)) {
        // Removing the whole job folder frees its number, because NextJob counts folders: the next
        // upload gets the same job.
        fs::remove_all(folder, ec);
        return TextReply(500, "The order could not be stored. Send it again later.");
    }
    return TextReply(200, std::to_string(job));
}

} // namespace zenolo::services
