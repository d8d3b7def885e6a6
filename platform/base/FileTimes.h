#pragma once
// File times the way the system's folders show them: the creation time of a file.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zenolo {

// When the file was made, in ms since 1970 (UTC): its birth time where the file system records
// one, else its last modification. Empty when the file cannot be examined.
std::optional<int64_t> GetFileCreationMs(std::wstring_view path);

// A time in ms since 1970 as a Windows file time: 100-ns steps since 1601.
constexpr int64_t ToFileTime(int64_t msSince1970)
{
    return msSince1970 * 10000 + 116444736000000000LL;
}

} // namespace zenolo
