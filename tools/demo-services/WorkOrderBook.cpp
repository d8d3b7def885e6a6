#include "tools/demo-services/WorkOrderBook.h"

#include <fstream>
#include <random>
#include <sstream>

namespace zenolo::services {

WorkOrderBook::WorkOrderBook(std::filesystem::path file)
    : m_file(std::move(file))
{}

void WorkOrderBook::Load()
{
    std::scoped_lock lock(m_mutex);
    m_entries.clear();
    std::ifstream in(m_file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, id;
        fields >> kind >> id;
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

void WorkOrderBook::Append(const std::string &line)
{
    std::error_code ec;
    std::filesystem::create_directories(m_file.parent_path(), ec);
    std::ofstream out(m_file, std::ios::app);
    out << line << '\n';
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
    m_entries[id].amount = amount;
    Append("W " + id + " " + FormatMoney(amount));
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
    Entry &entry = m_entries[id];
    entry.amount = amount;
    entry.payment = payment;
    // Written before the answer leaves: a payment the service forgot would be charged twice.
    Append("W " + id + " " + FormatMoney(amount) + (payment.empty() ? "" : " " + payment));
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

void WorkOrderBook::RecordOrder(const std::string &id, long job, const std::string &md5)
{
    std::scoped_lock lock(m_mutex);
    Entry &entry = m_entries[id];
    entry.job = job;
    entry.md5 = md5;
    Append("O " + id + " " + std::to_string(job) + " " + md5);
}

} // namespace zenolo::services
