#pragma once
// Conversions between the system's wide text and the byte encodings at its boundaries, and
// the case rules the system compares names with.

#include <string>
#include <string_view>

namespace zenolo {

// UTF-8 <-> wide. Invalid UTF-8 bytes are taken as Latin-1, so no input is lost.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// Byte-for-byte widening and narrowing (characters above 255 become '?').
std::wstring WidenBytes(std::string_view bytes);
std::string NarrowBytes(std::wstring_view text);

// Case folding of the system's names: ASCII and Latin-1 letters.
wchar_t FoldCase(wchar_t c);
std::wstring ToLower(std::wstring_view text);
std::wstring ToUpper(std::wstring_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
int CompareNoCase(std::wstring_view a, std::wstring_view b);
// Position of needle in haystack without regard to case, or npos.
size_t FindNoCase(std::wstring_view haystack, std::wstring_view needle, size_t from = 0);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);
bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix);

// Copies at most limit - 1 characters, as the system's fixed buffers of `limit` characters do.
std::wstring Truncated(std::wstring_view text, size_t limit);

} // namespace zenolo
