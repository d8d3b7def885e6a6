#pragma once
// The path roots "//qor_localclient", "//qor_localserver" and "//qor_localhost" and the
// conversions between the root form of a path and the real folder behind it. Paths inside the
// system use "\\" separators; platform/base converts at the OS boundary.

#include <string>
#include <string_view>

namespace zenolo {

constexpr size_t kPathSize = 1024; // characters including the terminator

// Root form -> real path (entities decoded, separators made "\\").
std::wstring ExpandPath(std::wstring_view text);
// Real path under a root -> root form; the result is already entity-encoded.
std::wstring ContractPath(std::wstring_view text);
// Every "/" that is not part of a "//" pair becomes "\\".
void ToBackslashes(std::wstring &text);

} // namespace zenolo
