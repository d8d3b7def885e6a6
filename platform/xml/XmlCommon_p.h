#pragma once
// What the XML layer and its parser module (xerces/) both use, without the parser: reading a
// document's or an entity's file, and telling a URL from a path. Private to platform/xml.

#include <cstdint>
#include <string>
#include <string_view>

namespace zenolo::xml::detail {

// The whole of a regular file no larger than limit; false when it is missing, larger or unreadable.
bool ReadWholeFile(const std::string &path, std::string &bytes,
                   std::uintmax_t limit = std::uintmax_t(-1));

// A URL scheme of two or more letters before ":" (one letter is a drive).
bool HasUrlScheme(std::string_view s);

} // namespace zenolo::xml::detail
