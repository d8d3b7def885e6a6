#pragma once
// The path roots "//qor_localclient", "//qor_localserver" and "//qor_localhost" and the
// conversions between the root form of a path and the real folder behind it. Paths inside the
// system use "\\" separators; platform/base converts at the OS boundary.

#include <string>
#include <string_view>

namespace zenolo {

constexpr size_t kPathSize = 1024; // characters including the terminator

// Both conversions take and give a path as the characters of its name: an "&amp;" in a path is
// the five characters of a folder that is called so. Entity references belong to written XML
// only; the parser decodes them once, and the attribute writer encodes once (after contracting).
// Root form -> real path (separators made "\\").
std::wstring ExpandPath(std::wstring_view text);
// Real path under a root -> root form (separators made "\\").
std::wstring ContractPath(std::wstring_view text);
// Every "/" that is not part of a "//" pair becomes "\\".
void ToBackslashes(std::wstring &text);

} // namespace zenolo
