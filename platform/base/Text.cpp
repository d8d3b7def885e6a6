/*
 * Converts between wide text and UTF-8, keeping each byte that is not valid UTF-8 as an escaped
 * character U+DC80..U+DCFF. Any byte string passed through FromUtf8 and then ToUtf8 comes back
 * byte for byte. SpelledOutBytes turns those escaped characters into noncharacter pairs for text
 * that must stay valid Unicode, and RestoredBytes undoes it. The case functions fold only ASCII
 * and Latin-1 letters, one character for one, so lengths never change.
 */
#include "platform/base/Text.h"

namespace zenolo {

// Each wide character is encoded on its own in one to four bytes, chosen by its value. For
// example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3 and then 0x80|(0xE9&0x3F) = 0xA9.
std::string ToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<char32_t>(wc);
        // This test must come before the surrogate test below. Otherwise that test would turn an
        // escaped byte into U+FFFD and the byte would be lost.
        if (IsEscapedByte(wc)) {
            out += static_cast<char>(c - kEscapedBytes); // the byte it was read from
            continue;
        }
        // A value above U+10FFFF or a lone surrogate becomes U+FFFD, which is written as EF BF BD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// When a lead byte does not start a complete, shortest, in-range sequence, only that lead byte is
// escaped. Decoding then resumes at the next byte, so valid text after it still decodes.
std::wstring FromUtf8(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        char32_t min = 0;
        // The lead byte sets the count of continuation bytes, its payload bits and the least value
        // that length may encode. Stray continuation bytes (0x80..0xBF) and 0xF8..0xFF fall to the
        // else branch.
        if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, min = 0x10000;
        } else {
            out += static_cast<wchar_t>(kEscapedBytes + b); // stray byte: kept as a byte
            ++i;
            continue;
        }
        // The whole sequence must end before n. A lead byte with too few bytes after it fails here
        // without reading past the text.
        bool ok = i + static_cast<size_t>(extra) < n;
        for (int k = 1; ok && k <= extra; ++k) {
            auto cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (cb & 0x3F);
        }
        // The min test refuses overlong forms. C0 AF assembles to 0x2F, which is below 0x80, so C0
        // becomes U+DCC0 and AF is then escaped on its own. Encoded surrogates are refused too, so
        // only genuinely invalid bytes ever produce the escaped range.
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += static_cast<wchar_t>(kEscapedBytes + b);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

namespace {

// A spelled-out character is a pair of noncharacters: the first carries the high nibble of its
// code, the second the low one. Codes 0x80..0xFF are the escaped bytes; 0x00..0x1F are the
// noncharacters U+FDD0..U+FDEF themselves, so one the text really holds is never mistaken.
constexpr wchar_t kSpelledHigh = 0xFDD0;
constexpr wchar_t kSpelledLow = 0xFDE0;
constexpr wchar_t kSpelledLast = 0xFDEF;

bool IsSpelledMark(wchar_t c)
{
    return c >= kSpelledHigh && c <= kSpelledLast;
}

} // namespace

// Each escaped byte (code 0x80..0xFF) and each noncharacter (code 0x00..0x1F) becomes a
// high-nibble mark followed by a low-nibble mark. For example, U+DCE9 becomes U+FDDE U+FDE9, and
// U+FDE3 becomes U+FDD1 U+FDE3.
std::wstring SpelledOutBytes(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        unsigned code = 0;
        if (IsEscapedByte(c))
            code = unsigned(c - kEscapedBytes);
        else if (IsSpelledMark(c))
            code = unsigned(c - kSpelledHigh);
        else {
            out += c;
            continue;
        }
        out += wchar_t(kSpelledHigh + (code >> 4));
        out += wchar_t(kSpelledLow + (code & 0xF));
    }
    return out;
}

// A pair is restored only when its first mark has nibble 0, 1 or 8..15, the only high nibbles
// SpelledOutBytes writes. Any other mark, or one not followed by a low mark, is copied as it
// stands.
std::wstring RestoredBytes(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const unsigned high = unsigned(c - kSpelledHigh);
        if (c >= kSpelledHigh && c < kSpelledLow && (high < 2 || high >= 8) &&
            i + 1 < text.size() && text[i + 1] >= kSpelledLow && text[i + 1] <= kSpelledLast) {
            const unsigned code = (high << 4) | unsigned(text[i + 1] - kSpelledLow);
            // For example, U+FDD1 U+FDE3 gives code 0x13 and so U+FDE3, while U+FDDE U+FDE9 gives
            // code 0xE9 and so U+DCE9.
            out += wchar_t(code >= 0x80 ? kEscapedBytes + code : kSpelledHigh + code);
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The cast through unsigned char keeps bytes 0x80..0xFF as 128..255 rather than sign-extending
// them.
std::wstring WidenBytes(std::string_view bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

std::string NarrowBytes(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        out += (static_cast<unsigned long>(c) < 256) ? static_cast<char>(c) : '?';
    return out;
}

// U+00D7, the multiplication sign, is skipped. U+00DF and everything above U+00FE are returned
// unchanged.
wchar_t FoldCase(wchar_t c)
{
    if (c >= L'A' && c <= L'Z')
        return static_cast<wchar_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<wchar_t>(c + 32);
    return c;
}

static wchar_t UpperCase(wchar_t c)
{
    if (c >= L'a' && c <= L'z')
        return static_cast<wchar_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<wchar_t>(c - 32);
    return c;
}

std::wstring ToLower(std::wstring_view text)
{
    std::wstring out(text);
    for (auto &c : out)
        c = FoldCase(c);
    return out;
}

std::wstring ToUpper(std::wstring_view text)
{
    std::wstring out(text);
    for (auto &c : out)
        c = UpperCase(c);
    return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// Compares folded code values, not any language's order, and a prefix sorts first. For example,
// "abc" against "ABD" gives -1, and "ab" against "abc" gives -1.
int CompareNoCase(std::wstring_view a, std::wstring_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = FoldCase(a[i]), y = FoldCase(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

size_t FindNoCase(std::wstring_view haystack, std::wstring_view needle, size_t from)
{
    // An empty needle matches at from, even when from is the very end. A from past the end gives
    // npos either way.
    if (needle.empty())
        return from <= haystack.size() ? from : std::wstring_view::npos;
    for (size_t i = from; i + needle.size() <= haystack.size(); ++i)
        if (EqualsNoCase(haystack.substr(i, needle.size()), needle))
            return i;
    return std::wstring_view::npos;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix)
{
    return text.size() >= suffix.size() &&
           EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// For example, a limit of 5 on "abcdefg" keeps "abcd", and a limit of 0 returns empty instead of
// wrapping limit - 1.
std::wstring Truncated(std::wstring_view text, size_t limit)
{
    if (limit == 0)
        return {};
    return std::wstring(text.substr(0, limit - 1));
}

} // namespace zenolo
