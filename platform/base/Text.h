#pragma once
// Conversions between the system's wide text and the byte encodings at its boundaries, and
// the case rules the system compares names with.

#include <string>
#include <string_view>

namespace zenolo {

// UTF-8 <-> wide, lossless both ways. Valid UTF-8 is decoded as it stands; a byte that is not
// part of valid UTF-8 (a file name written in Latin-1, say) becomes the escaped byte
// U+DC80..U+DCFF, which no valid UTF-8 decodes to, and is written back as that same byte, so a
// name read from the system reaches it again byte for byte, and two names that differ only in
// their bytes stay two names. Other lone surrogates are written as U+FFFD.
constexpr wchar_t kEscapedBytes = 0xDC00; // + the byte (0x80..0xFF)
constexpr bool IsEscapedByte(wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// For text that must stay valid Unicode (an XML file): each escaped byte spelled out as a pair of
// the noncharacters U+FDD0..U+FDEF (which are themselves spelled out as pairs, so nothing is
// mistaken), and back. Text that holds neither comes back unchanged.
std::wstring SpelledOutBytes(std::wstring_view text);
std::wstring RestoredBytes(std::wstring_view text);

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
