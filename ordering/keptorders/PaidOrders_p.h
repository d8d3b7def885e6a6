#pragma once
// What the paid-order records and the kept orders' handling share: the one reader of record
// files and the writer of their lines, and the one maker of record paths from names read from
// disk.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zenolo {

inline constexpr wchar_t kPaidOrderRecordFile[] = L"PaidOrder.txt";
// In why a payment in doubt was set aside: its order went under another payment of it.
inline constexpr wchar_t kSentUnderAnotherPayment[] = L"The order was sent under another payment";

// Why a record file gave no fields.
enum class RecordProblem {
    None,
    Missing,    // there is no such file
    TooLarge,   // it holds more than kMaxRecordBytes: never read
    Unreadable, // it cannot be read (a folder, no permission, a read error)
};

using RecordFields = std::vector<std::pair<std::string, std::wstring>>;

// The "name=value" lines of a record file; nothing when it cannot be read or holds more than
// kMaxRecordBytes (of which no more than that bound is ever read). problem and why (a sentence
// naming the file) say what was wrong, when asked.
std::optional<RecordFields> ReadFields(const std::wstring &file, RecordProblem *problem = nullptr,
                                       std::wstring *why = nullptr);
// One "name=value" line, the value escaped.
std::string Field(std::string_view name, std::wstring_view value);

struct PaymentParticulars;
// The lines of what tells a payment from the order's others (each only when known), and the one
// reader of them: true when the field was one of them.
std::string ParticularsFields(const PaymentParticulars &particulars);
bool ReadParticular(std::string_view name, const std::wstring &value,
                    PaymentParticulars &particulars);

// The longest entry name a record folder holds (what one name on the disk can be, in bytes).
inline constexpr size_t kMaxRecordNameBytes = 255;
// The path of the entry name in folder, where name was read from the disk (a folder's listing,
// a record's path): nothing unless it is one plain entry of that folder. Refused: an empty name,
// "." and "..", a name holding a separator ("\" or "/", which the paths of this system both
// read as one) or a NUL, and a name longer than kMaxRecordNameBytes. Every path of the records
// that holds a name read from the disk is made here, so that nothing outside the records'
// folders is ever read, removed or moved for them.
std::optional<std::wstring> RecordPath(std::wstring_view folder, std::wstring_view name);

} // namespace zenolo
