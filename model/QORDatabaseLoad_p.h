#pragma once
// Inside the database only: how a load reads its files without the database lock and still
// publishes its entries once.
//
// A load takes a ticket under the lock (the database it was started on and how many loads of
// the same thing had published), reads without the lock, and publishes under the lock only when
// its ticket can still be claimed. Two threads that load the same catalogues or style folder at
// once publish one copy; a load started after another one published appends again, as a second
// load always did.

#include "model/QORDatabase.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zenolo {

struct LoadTicket
{
    std::wstring key;
    std::uint64_t instance = 0;
    std::uint64_t published = 0;
};

// Both under QORDatabase::Mutex(). Claim is true, and counts the publish, when the database the
// ticket was taken on still stands and no other load of its key published since.
LoadTicket TakeLoadTicket(std::wstring key);
bool ClaimLoadTicket(const LoadTicket &ticket);
// The database now standing (0 when none); under QORDatabase::Mutex().
std::uint64_t CurrentDatabaseInstance();

// What a load is of: the server lists of a key's compared part, a style folder, an audio style.
std::wstring ServerListsLoadKey(std::wstring_view key);
std::wstring StyleFolderLoadKey(std::wstring_view sku);
std::wstring AudioStyleLoadKey(std::wstring_view sku);

// The host's notice that a file is about to be read (without the lock).
void NoticeReadingFile(const std::wstring &path);

} // namespace zenolo
