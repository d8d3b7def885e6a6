#pragma once
// The work orders the payment service issued and the orders uploaded for them, kept in one text
// file of the services' data folder so that they outlive a restart. It holds ids, amounts, the
// digests of the payments' references, job numbers and cabinet digests only: never a card
// number, a name or an address.
//
// Lines: "W <id> <amount> [<payment>]" for an issued work order (payment: the digest of the
// account and the client's payment reference, when the request had one) and
// "O <id> <job> <md5>" for the order uploaded for it.
//
// Nothing counts before its line is in the file: a line is written whole (with its line end, in
// one write) and synced to the disk before the book takes it, and a line that cannot be written
// so (a full disk) is cut off again and taken by nobody, so the service answers an error instead
// of an approval. A last line without its line end (the program or the computer stopped while
// it was written) was never answered: Load cuts it off, so the next line starts a line of its
// own and every line after it reads.

#include "tools/demo-services/Money.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace zenolo::services {

class WorkOrderBook
{
public:
    explicit WorkOrderBook(std::filesystem::path file);

    // Reads the file (a missing file is an empty book).
    void Load();
    // A new work-order id (ten digits) for an approved payment of amount; empty when its line
    // could not be written (nothing was issued).
    std::string Issue(Cents amount);
    // The work order of an approved payment (payment: the digest of its account and reference)
    // of that amount that no order was uploaded for yet, else a new one issued for it; charged
    // tells which. Empty when a new one's line could not be written (nothing was issued).
    std::string IssueOnce(Cents amount, const std::string &payment, bool &charged);
    bool IsKnown(const std::string &id) const;
    // How many work orders were issued (each is one charge).
    std::size_t IssuedCount() const;
    // The job number and cabinet digest of the order already uploaded for the work order.
    bool FindOrder(const std::string &id, long &job, std::string &md5) const;
    // False (and nothing recorded) when its line could not be written.
    bool RecordOrder(const std::string &id, long job, const std::string &md5);

private:
    struct Entry
    {
        Cents amount = 0;
        std::string payment;
        long job = 0;
        std::string md5;
    };
    std::string NewId();
    // Writes the line and its line end and syncs them; false (the file as it was) when it cannot.
    bool Append(const std::string &line);

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    // A torn end that could not be cut off: the next line begins with a line end of its own.
    bool m_tornEnd = false;
};

} // namespace zenolo::services
