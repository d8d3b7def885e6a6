#include "tools/demo-services/WorkOrderBook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace zenolo::services {

WorkOrderBook::WorkOrderBook(std::filesystem::path file)
    : m_file(std::move(file))
{}

namespace {

bool IsDigest(const std::string &text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Whether a line that lost its line end still holds all of itself: it ends in the digest that
// ends a work order's line with a payment and every order's line. (Any other line could be cut
// anywhere and still read: "W <id> 12.3" may be what is left of "W <id> 12.34".)
bool ReadsWhole(const std::string &line)
{
    std::istringstream fields(line);
    std::string kind, id, second, digest, more;
    fields >> kind >> id >> second >> digest;
    return (kind == "W" || kind == "O") && !id.empty() && !second.empty() && IsDigest(digest) &&
           !(fields >> more) && !line.empty() && line.back() != ' ';
}

// Writes all of text at fd's end; false when any of it could not be written.
bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(size_t(n));
    }
    return true;
}

// Syncs the folder's entries (a file made in it is found after a power cut).
void SyncFolder(const std::filesystem::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void WorkOrderBook::Load()
{
    std::scoped_lock lock(m_mutex);
    m_entries.clear();
    m_tornEnd = false;
    std::string text;
    {
        std::ifstream in(m_file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A last line without its line end was being written when the program or the computer
    // stopped. Whole, it is kept and ended; cut short, it was never answered (nothing is before
    // its line is synced whole) and is cut off. Either way the next line starts a line of its
    // own, so no line written later runs into it and is lost with it.
    const size_t end = text.rfind('\n');
    const size_t whole = end == std::string::npos ? 0 : end + 1;
    if (whole < text.size()) {
        const std::string torn = text.substr(whole);
        bool mended = false;
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (ReadsWhole(torn)) {
                mended = ::lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, "\n") && ::fsync(fd) == 0;
                text += '\n';
            } else {
                mended = ::ftruncate(fd, off_t(whole)) == 0 && ::fsync(fd) == 0;
                text.resize(whole);
            }
            ::close(fd);
        }
        if (!mended) {
            text.resize(whole);
            m_tornEnd = true;
        }
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, id;
        fields >> kind >> id;
        if (id.empty())
            continue;
        if (kind == "W") {
            std::string amount, payment;
            fields >> amount >> payment;
            m_entries[id].amount = ParseMoney(amount).value_or(0);
            m_entries[id].payment = payment;
        } else if (kind == "O") {
            Entry &entry = m_entries[id];
            fields >> entry.job >> entry.md5;
        }
    }
}

bool WorkOrderBook::Append(const std::string &line)
{
    std::error_code ec;
    std::filesystem::create_directories(m_file.parent_path(), ec);
    const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat before
    {
    };
    if (::fstat(fd, &before) != 0) {
        ::close(fd);
        return false;
    }
    // One write of the whole line and its end, then a sync: only then does the line count.
    const std::string text = (m_tornEnd ? "\n" : "") + line + "\n";
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (!written) {
        // Whatever part of it went in is cut off again: the file stays as it was, and the next
        // line is not glued to a torn one.
        m_tornEnd = !(::ftruncate(fd, before.st_size) == 0 && ::fsync(fd) == 0);
    } else {
        m_tornEnd = false;
    }
    ::close(fd);
    if (written && before.st_size == 0)
        SyncFolder(m_file.parent_path());
    return written;
}

std::string WorkOrderBook::NewId()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<long long> digits(1'000'000'000LL, 9'999'999'999LL);
    std::string id;
    do {
        id = std::to_string(digits(generator));
    } while (m_entries.count(id));
    return id;
}

std::string WorkOrderBook::Issue(Cents amount)
{
    std::scoped_lock lock(m_mutex);
    const std::string id = NewId();
    if (!Append("W " + id + " " + FormatMoney(amount)))
        return {};
    m_entries[id].amount = amount;
    return id;
}

std::string WorkOrderBook::IssueOnce(Cents amount, const std::string &payment, bool &charged)
{
    std::scoped_lock lock(m_mutex);
    for (const auto &[id, entry] : m_entries) {
        if (!payment.empty() && entry.payment == payment && entry.amount == amount &&
            entry.job == 0) {
            charged = false;
            return id;
        }
    }
    const std::string id = NewId();
    // Written before the answer leaves: a payment the service forgot would be charged twice.
    charged = false;
    if (!Append("W " + id + " " + FormatMoney(amount) + (payment.empty() ? "" : " " + payment)))
        return {};
    Entry &entry = m_entries[id];
    entry.amount = amount;
    entry.payment = payment;
    charged = true;
    return id;
}

bool WorkOrderBook::IsKnown(const std::string &id) const
{
    std::scoped_lock lock(m_mutex);
    return m_entries.count(id) > 0;
}

std::size_t WorkOrderBook::IssuedCount() const
{
    std::scoped_lock lock(m_mutex);
    return m_entries.size();
}

bool WorkOrderBook::FindOrder(const std::string &id, long &job, std::string &md5) const
{
    std::scoped_lock lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.job == 0)
        return false;
    job = it->second.job;
    md5 = it->second.md5;
    return true;
}

bool WorkOrderBook::RecordOrder(const std::string &id, long job, const std::string &md5)
{
    std::scoped_lock lock(m_mutex);
    if (!Append("O " + id + " " + std::to_string(job) + " " + md5))
        return false;
    Entry &entry = m_entries[id];
    entry.job = job;
    entry.md5 = md5;
    return true;
}

} // namespace zenolo::services
