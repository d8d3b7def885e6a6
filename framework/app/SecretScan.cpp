#include "framework/app/SecretScan.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zenolo {

namespace {

// ---- characters ---------------------------------------------------------------------------

// The first code point of the scripts' own digit blocks (each ten long): a digit in any of
// them reads as the ASCII digit.
constexpr char32_t kDigitBlocks[] = {0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6, 0x0A66, 0x0AE6,
                                     0x0B66,  0x0BE6,  0x0C66,  0x0CE6,  0x0D66, 0x0DE6, 0x0E50,
                                     0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0, 0x1810, 0xFF10,
                                     0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6};

// The character a person reads: full-width forms as ASCII, other scripts' digits as ASCII
// digits, Latin letters in lower case.
wchar_t Fold(wchar_t c)
{
    if (c >= 0xFF01 && c <= 0xFF5E)
        c = wchar_t(c - 0xFF01 + 0x21);
    else if (c >= 0x0660)
        for (char32_t block : kDigitBlocks)
            if (char32_t(c) >= block && char32_t(c) < block + 10)
                return wchar_t(L'0' + (char32_t(c) - block));
    if (c >= L'A' && c <= L'Z')
        return wchar_t(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return wchar_t(c + 32);
    return c;
}

bool IsAsciiDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// A letter or digit of a folded character (Latin-1 letters and letters of other scripts
// count; symbols, punctuation and controls do not).
bool IsWordChar(wchar_t c)
{
    if (IsAsciiDigit(c) || IsAsciiLetter(c))
        return true;
    if (c < 0xC0)
        return false;
    if (c == 0xD7 || c == 0xF7)
        return false;
    if (c >= 0x2000 && c <= 0x2BFF) // punctuation, symbols, arrows, box drawing
        return false;
    if (c >= 0x3000 && c <= 0x303F)
        return false;
    if (c >= 0xFE00 && c <= 0xFE0F)
        return false;
    if (c == 0xFEFF)
        return false;
    return true;
}

// Controls other than line breaks and tabs: what decoded noise is full of and readable text is
// not. They end a stretch of readable characters.
bool IsBreak(wchar_t c)
{
    if (c == 0 || c == L'\t' || c == L'\n' || c == L'\r')
        return false;
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// What may stand between the digits of a number a person reads as one: blanks, punctuation,
// invisible format characters.
bool IsSeparator(wchar_t c)
{
    if (c < 0x80)
        return !IsAsciiDigit(c) && !IsAsciiLetter(c) &&
               (c >= 0x20 || c == 0 || c == L'\t' || c == L'\n' || c == L'\r');
    return c == 0xA0 || c == 0xAD || (c >= 0x2000 && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
           (c >= 0xA1 && c <= 0xBF);
}

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

int Base64Value(wchar_t c)
{
    if (c >= L'A' && c <= L'Z')
        return c - L'A';
    if (c >= L'a' && c <= L'z')
        return c - L'a' + 26;
    if (c >= L'0' && c <= L'9')
        return c - L'0' + 52;
    if (c == L'+' || c == L'-')
        return 62;
    if (c == L'/' || c == L'_')
        return 63;
    return -1;
}

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f' || c == L'\v';
}

// ---- readings -------------------------------------------------------------------------------
// A decoder tells a Reading which stretches of its input it decodes and what they decode to.
// What is read again is not the whole text but each decoded stretch with the word around it:
// the work stays proportional to what was decoded, not to the size of the text times the number
// of ways of reading it, and what a decoder leaves alone is never copied.

class Reading
{
public:
    // How far a piece reaches beyond its decoded characters into the word around them.
    static constexpr size_t kWordReach = 48;
    // Decoded stretches closer than this are one piece ("four one one").
    static constexpr size_t kJoin = 3;

    explicit Reading(std::wstring_view input)
        : m_input(input)
    {}
    ~Reading()
    {
        WipeText(m_piece);
        for (std::wstring &piece : m_pieces)
            WipeText(piece);
    }
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;

    // The input's characters from..to read as text.
    void Replace(size_t from, size_t to, std::wstring_view text)
    {
        if (m_open && from <= WidenRight(m_end) + kJoin) {
            m_piece.append(m_input.substr(m_end, from - m_end));
        } else {
            if (m_open)
                Finish();
            const size_t start = WidenLeft(from);
            m_piece.assign(m_input.substr(start, from - start));
            m_open = true;
        }
        m_piece.append(text);
        m_end = to;
    }
    void Replace(size_t from, size_t to, wchar_t c) { Replace(from, to, std::wstring_view(&c, 1)); }
    // A code point; one past Unicode or a surrogate reads as nothing.
    void ReplaceCodePoint(size_t from, size_t to, std::uint32_t value)
    {
        if (value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
            Replace(from, to, wchar_t(value));
        else
            Replace(from, to, std::wstring_view());
    }

    // Each decoded stretch with the rest of its word around it; empty when nothing was decoded.
    std::vector<std::wstring> &Pieces()
    {
        if (m_open)
            Finish();
        return m_pieces;
    }

private:
    size_t WidenLeft(size_t from) const
    {
        size_t start = from;
        while (start > 0 && from - start < kWordReach && !IsSpace(m_input[start - 1]))
            --start;
        return start;
    }
    size_t WidenRight(size_t to) const
    {
        size_t end = to;
        while (end < m_input.size() && end - to < kWordReach && !IsSpace(m_input[end]))
            ++end;
        return end;
    }
    void Finish()
    {
        m_piece.append(m_input.substr(m_end, WidenRight(m_end) - m_end));
        m_pieces.push_back(std::move(m_piece));
        m_piece.clear();
        m_open = false;
    }

    std::wstring_view m_input;
    bool m_open = false;
    std::wstring m_piece;
    size_t m_end = 0; // where in the input the open piece's last decoded stretch ends
    std::vector<std::wstring> m_pieces;
};

bool IsTextByte(wchar_t c)
{
    return (c >= 0x20 && c < 0x7F) || c == 0 || c == L'\t' || c == L'\n' || c == L'\r';
}

// The length of the well-formed UTF-8 sequence of bytes at bytes[i]; 0 when there is none.
size_t Utf8Length(std::wstring_view bytes, size_t i)
{
    const wchar_t c = bytes[i];
    const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > bytes.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
        if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
            return 0;
    return length;
}

// The stretches of decoded bytes that read as text (printable characters, blanks and line
// breaks, the zero bytes of UTF-16, well-formed UTF-8), at least `shortest` long (as long as the
// shortest fragment, at most four), joined by blanks;
// empty when there are none. Noise from reading the wrong thing as base64 or hex holds few such
// stretches, and short ones; an encoded text that was cut or ran into other words still gives
// its readable part.
std::wstring TextOf(std::wstring_view bytes, size_t shortest)
{
    std::wstring text;
    size_t start = 0;
    auto flush = [&](size_t end) {
        if (end - start >= shortest) {
            if (!text.empty())
                text += L' ';
            text.append(bytes.substr(start, end - start));
        }
    };
    for (size_t i = 0; i < bytes.size();) {
        if (IsTextByte(bytes[i])) {
            ++i;
        } else if (const size_t length = Utf8Length(bytes, i)) {
            i += length;
        } else {
            flush(i);
            start = ++i;
        }
    }
    flush(bytes.size());
    return text;
}

void DecodePercent(std::wstring_view in, Reading &out)
{
    for (size_t i = in.find_first_of(L"%+"); i != std::wstring_view::npos;
         i = in.find_first_of(L"%+", i + 1)) {
        if (in[i] == L'+') {
            out.Replace(i, i + 1, L' ');
        } else if (i + 2 < in.size() && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
            out.Replace(i, i + 3, wchar_t(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
            i += 2;
        } else if (i + 5 < in.size() && (in[i + 1] == L'u' || in[i + 1] == L'U') &&
                   HexValue(in[i + 2]) >= 0 && HexValue(in[i + 3]) >= 0 &&
                   HexValue(in[i + 4]) >= 0 && HexValue(in[i + 5]) >= 0) {
            std::uint32_t value = 0;
            for (size_t k = 2; k < 6; ++k)
                value = value * 16 + std::uint32_t(HexValue(in[i + k]));
            out.ReplaceCodePoint(i, i + 6, value);
            i += 5;
        }
    }
}

void DecodeEntities(std::wstring_view in, Reading &out)
{
    static const std::pair<std::wstring_view, wchar_t> named[] = {
        {L"amp", L'&'},  {L"lt", L'<'},    {L"gt", L'>'},
        {L"quot", L'"'}, {L"apos", L'\''}, {L"nbsp", L' '}};
    for (size_t i = in.find(L'&'); i != std::wstring_view::npos; i = in.find(L'&', i + 1)) {
        size_t j = i + 1;
        if (j < in.size() && in[j] == L'#') {
            ++j;
            const bool hex = j < in.size() && (in[j] == L'x' || in[j] == L'X');
            if (hex)
                ++j;
            std::uint32_t value = 0;
            size_t digits = 0;
            while (j < in.size() && digits < 8 &&
                   (hex ? HexValue(in[j]) >= 0 : IsAsciiDigit(in[j]))) {
                value =
                    value * (hex ? 16 : 10) + std::uint32_t(hex ? HexValue(in[j]) : in[j] - L'0');
                ++j;
                ++digits;
            }
            if (digits == 0)
                continue;
            if (j < in.size() && in[j] == L';')
                ++j;
            out.ReplaceCodePoint(i, j, value);
            i = j - 1;
            continue;
        }
        for (const auto &[name, c] : named) {
            if (in.substr(j, name.size()) == name) {
                j += name.size();
                if (j < in.size() && in[j] == L';')
                    ++j;
                out.Replace(i, j, c);
                i = j - 1;
                break;
            }
        }
    }
}

void DecodeBackslash(std::wstring_view in, Reading &out)
{
    for (size_t i = in.find(L'\\'); i != std::wstring_view::npos && i + 1 < in.size();
         i = in.find(L'\\', i + 1)) {
        const wchar_t kind = in[i + 1];
        size_t j = i + 2;
        std::uint32_t value = 0;
        size_t digits = 0;
        if (kind == L'x' || kind == L'u' || kind == L'U') {
            const size_t most = kind == L'x' ? 2 : kind == L'u' ? 4 : 8;
            const bool braced = kind == L'u' && j < in.size() && in[j] == L'{';
            if (braced)
                ++j;
            while (j < in.size() && digits < (braced ? 8 : most) && HexValue(in[j]) >= 0) {
                value = value * 16 + std::uint32_t(HexValue(in[j]));
                ++j;
                ++digits;
            }
            if (braced && j < in.size() && in[j] == L'}')
                ++j;
        } else if (kind >= L'0' && kind <= L'7') {
            j = i + 1;
            while (j < in.size() && digits < 3 && in[j] >= L'0' && in[j] <= L'7') {
                value = value * 8 + std::uint32_t(in[j] - L'0');
                ++j;
                ++digits;
            }
        } else if (kind == L'\\' || kind == L'/' || kind == L'"') {
            out.Replace(i, i + 2, kind);
            ++i;
            continue;
        }
        if (digits == 0)
            continue;
        out.ReplaceCodePoint(i, j, value);
        i = j - 1;
    }
}

void DecodeQuotedPrintable(std::wstring_view in, Reading &out)
{
    for (size_t i = in.find(L'='); i != std::wstring_view::npos; i = in.find(L'=', i + 1)) {
        if (i + 2 < in.size() && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
            out.Replace(i, i + 3, wchar_t(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
            i += 2;
        } else if (i + 1 < in.size() && (in[i + 1] == L'\n' || in[i + 1] == L'\r')) {
            const size_t end =
                i + ((in[i + 1] == L'\r' && i + 2 < in.size() && in[i + 2] == L'\n') ? 3 : 2);
            out.Replace(i, end, std::wstring_view());
            i = end - 1;
        }
    }
}

// Bytes (characters below 256) that form UTF-8 sequences, as the characters they encode.
void DecodeUtf8(std::wstring_view in, Reading &out)
{
    for (size_t i = 0; i < in.size(); ++i) {
        const size_t length = in[i] >= 0xC2 && in[i] <= 0xF4 ? Utf8Length(in, i) : 0;
        if (!length)
            continue;
        std::uint32_t value = std::uint32_t(in[i]) & (length == 2   ? 0x1F
                                                      : length == 3 ? 0x0F
                                                                    : 0x07);
        for (size_t k = 1; k < length; ++k)
            value = (value << 6) | (std::uint32_t(in[i + k]) & 0x3F);
        out.ReplaceCodePoint(i, i + length, value);
        i += length - 1;
    }
}

// "zero" to "nine" as whole words, in any case, as the digits they name.
void DecodeDigitWords(std::wstring_view in, Reading &out)
{
    static const std::wstring_view words[] = {L"zero", L"one", L"two",   L"three", L"four",
                                              L"five", L"six", L"seven", L"eight", L"nine"};
    for (size_t i = 0; i < in.size();) {
        if (!IsAsciiLetter(in[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < in.size() && IsAsciiLetter(in[end]))
            ++end;
        const std::wstring_view word = in.substr(i, end - i);
        if (word.size() <= 5)
            for (size_t digit = 0; digit < 10; ++digit)
                if (words[digit].size() == word.size() &&
                    std::equal(word.begin(), word.end(), words[digit].begin(),
                               [](wchar_t a, wchar_t b) { return Fold(a) == b; }))
                    out.Replace(i, end, wchar_t(L'0' + digit));
        i = end;
    }
}

// Every run of base64 characters long enough to hold a fragment, decoded as bits from each bit a
// byte of what was encoded can start at (0, 2, 4 or 6 bits into its first character: the
// encoding of a longer text that holds the secret, or a piece cut out of one, reads back), where
// it reads as text.
void DecodeBase64(std::wstring_view in, size_t minRun, size_t shortest, Reading &out)
{
    const wchar_t *const p = in.data();
    const size_t size = in.size();
    std::wstring bytes, text;
    for (size_t i = 0; i < size;) {
        if (Base64Value(p[i]) < 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < size && Base64Value(p[end]) >= 0)
            ++end;
        if (end - i >= minRun) {
            text.clear();
            bytes.resize((end - i) * 6 / 8 + 1);
            for (unsigned skipBits : {0u, 2u, 4u, 6u}) {
                wchar_t *b = bytes.data();
                std::uint32_t bits = 0;
                unsigned count = 0, skip = skipBits;
                for (size_t k = i; k < end; ++k) {
                    bits = ((bits << 6) | std::uint32_t(Base64Value(p[k]))) & 0xFFFF;
                    count += 6;
                    const unsigned drop = std::min(skip, count);
                    skip -= drop;
                    count -= drop;
                    if (count >= 8) {
                        count -= 8;
                        *b++ = wchar_t((bits >> count) & 0xFF);
                    }
                }
                const std::wstring readable =
                    TextOf(std::wstring_view(bytes.data(), size_t(b - bytes.data())), shortest);
                if (!readable.empty())
                    text += (text.empty() ? L"" : L" ") + readable;
            }
            if (!text.empty())
                out.Replace(i, end, text);
        }
        i = end;
    }
    WipeText(bytes);
    WipeText(text);
}

// Runs of hex digits long enough to hold a fragment (pairs may stand apart by one of " :-,._;"
// and carry "0x" or "\x" before them), decoded from the first and from the second digit, where
// they read as text.
void DecodeHex(std::wstring_view in, size_t minRun, size_t shortest, Reading &out)
{
    const wchar_t *const p = in.data();
    const size_t size = in.size();
    auto prefixAt = [p, size](size_t i) {
        return i + 2 < size && (p[i] == L'0' || p[i] == L'\\') &&
               (p[i + 1] == L'x' || p[i + 1] == L'X') && HexValue(p[i + 2]) >= 0;
    };
    auto separatorAt = [p](size_t i) {
        const wchar_t c = p[i];
        return c == L' ' || c == L':' || c == L'-' || c == L',' || c == L'.' || c == L'_' ||
               c == L';';
    };
    std::wstring digits, bytes, text;
    for (size_t i = 0; i < size;) {
        if (HexValue(p[i]) < 0 && !prefixAt(i)) {
            ++i;
            continue;
        }
        digits.resize(size - i);
        wchar_t *d = digits.data();
        size_t j = i;
        while (j < size) {
            if (prefixAt(j) && (d - digits.data()) % 2 == 0) {
                j += 2;
                continue;
            }
            if (HexValue(p[j]) >= 0) {
                *d++ = p[j++];
                continue;
            }
            if (d != digits.data() && j + 1 < size && separatorAt(j) &&
                (HexValue(p[j + 1]) >= 0 || prefixAt(j + 1))) {
                ++j;
                continue;
            }
            break;
        }
        if (j == i) {
            ++i;
            continue;
        }
        const size_t count = size_t(d - digits.data());
        if (count >= minRun) {
            text.clear();
            bytes.resize(count / 2 + 1);
            for (size_t start : {0, 1}) {
                wchar_t *b = bytes.data();
                for (size_t k = start; k + 1 < count; k += 2)
                    *b++ = wchar_t(HexValue(digits[k]) * 16 + HexValue(digits[k + 1]));
                const std::wstring readable =
                    TextOf(std::wstring_view(bytes.data(), size_t(b - bytes.data())), shortest);
                if (!readable.empty())
                    text += (text.empty() ? L"" : L" ") + readable;
            }
            if (!text.empty())
                out.Replace(i, j, text);
        }
        i = j;
    }
    WipeText(digits);
    WipeText(bytes);
    WipeText(text);
}

// ---- what is searched for -------------------------------------------------------------------

// Needles of one length, found by a rolling hash and confirmed by comparison.
constexpr std::uint64_t kFilterMask = 0xFFFF;

struct NeedleSet
{
    size_t length = 0;
    std::vector<std::wstring> texts;
    std::unordered_set<std::uint64_t> hashes;
    // The low bits of the hashes: most windows are turned away without a look into the set.
    std::vector<bool> filter = std::vector<bool>(kFilterMask + 1);
};

constexpr std::uint64_t kHashBase = 1000003;

std::uint64_t HashOf(std::wstring_view text)
{
    std::uint64_t h = 0;
    for (wchar_t c : text)
        h = h * kHashBase + std::uint64_t(std::uint32_t(c));
    return h;
}

void AddNeedles(std::vector<NeedleSet> &sets, const std::wstring &secret, size_t length)
{
    if (secret.empty())
        return;
    length = std::min(length, secret.size());
    auto set = std::find_if(sets.begin(), sets.end(),
                            [length](const NeedleSet &s) { return s.length == length; });
    if (set == sets.end()) {
        sets.push_back(NeedleSet{length, {}, {}});
        set = sets.end() - 1;
    }
    std::wstring reversed(secret.rbegin(), secret.rend());
    for (const std::wstring *text : {&secret, static_cast<const std::wstring *>(&reversed)}) {
        for (size_t at = 0; at + length <= text->size(); ++at) {
            std::wstring needle = text->substr(at, length);
            if (std::find(set->texts.begin(), set->texts.end(), needle) == set->texts.end()) {
                set->hashes.insert(HashOf(needle));
                set->filter[HashOf(needle) & kFilterMask] = true;
                set->texts.push_back(std::move(needle));
            }
        }
    }
    WipeText(reversed);
}

bool FindNeedle(const std::wstring &stream, const std::vector<NeedleSet> &sets)
{
    for (const NeedleSet &set : sets) {
        const size_t n = set.length;
        if (n == 0 || stream.size() < n)
            continue;
        std::uint64_t power = 1;
        for (size_t k = 1; k < n; ++k)
            power *= kHashBase;
        const wchar_t *const text = stream.data();
        const size_t last = stream.size() - n;
        std::uint64_t h = HashOf(std::wstring_view(text, n));
        for (size_t at = 0;; ++at) {
            if (set.filter[h & kFilterMask] && set.hashes.count(h)) {
                const std::wstring_view window(text + at, n);
                for (const std::wstring &needle : set.texts)
                    if (window == needle)
                        return true;
            }
            if (at == last)
                break;
            h = (h - std::uint64_t(std::uint32_t(text[at])) * power) * kHashBase +
                std::uint64_t(std::uint32_t(text[at + n]));
        }
    }
    return false;
}

struct Needles
{
    std::vector<NeedleSet> digits;  // searched among the digits
    std::vector<NeedleSet> letters; // searched among the letters and digits
    size_t shortest = SIZE_MAX;

    bool empty() const { return digits.empty() && letters.empty(); }
    ~Needles()
    {
        for (auto *sets : {&digits, &letters})
            for (NeedleSet &set : *sets)
                for (std::wstring &text : set.texts)
                    WipeText(text);
    }
};

size_t CeilDiv(size_t a, size_t b)
{
    return (a + b - 1) / b;
}

Needles NeedlesFor(const SecretList &secrets, SecretScanRule rule)
{
    Needles needles;
    for (const KnownSecret &secret : secrets.items()) {
        std::wstring digits, letters;
        for (wchar_t c : secret.text) {
            const wchar_t f = Fold(c);
            if (IsAsciiDigit(f))
                digits += f;
            if (IsWordChar(f))
                letters += f;
        }
        size_t length = 0;
        switch (secret.kind) {
        case SecretKind::CardNumber:
            if (!digits.empty())
                AddNeedles(needles.digits, digits, length = 4);
            break;
        case SecretKind::CardCode:
            if (!digits.empty())
                AddNeedles(needles.digits, digits, length = digits.size());
            break;
        case SecretKind::Password: {
            // A password of punctuation alone is searched for as it is, in lower case.
            if (letters.size() < std::min<size_t>(4, secret.text.size())) {
                letters.clear();
                for (wchar_t c : secret.text)
                    letters += Fold(c);
                length = letters.size();
            } else if (rule == SecretScanRule::ServerText) {
                length = std::max<size_t>(5, CeilDiv(letters.size(), 3));
            } else {
                length = std::max<size_t>(7, CeilDiv(letters.size(), 2));
            }
            AddNeedles(needles.letters, letters, length);
            break;
        }
        }
        if (length)
            needles.shortest = std::min(needles.shortest, std::min(length, secret.text.size()));
        WipeText(digits);
        WipeText(letters);
    }
    return needles;
}

// The streams below are written through a pointer into a buffer of the reading's size: they
// are made for every text the program shows or writes, answers of megabytes included.

// The digits of a reading in runs a person reads as one number; runs stand apart by "|".
std::wstring DigitRuns(std::wstring_view view)
{
    std::wstring runs(view.size() * 2 + 1, L'|');
    wchar_t *out = runs.data();
    size_t gap = 0;
    bool gapSeparators = true;
    bool inRun = false;
    const wchar_t *p = view.data();
    const wchar_t *const end = p + view.size();
    for (; p != end; ++p) {
        const wchar_t f = Fold(*p);
        if (IsAsciiDigit(f)) {
            if (inRun && gap > 0 && !(gap == 1 || (gap <= 3 && gapSeparators)))
                *out++ = L'|';
            *out++ = f;
            inRun = true;
            gap = 0;
            gapSeparators = true;
            continue;
        }
        if (!inRun)
            continue;
        ++gap;
        if (!IsSeparator(f))
            gapSeparators = false;
        if (gap > 3 || IsBreak(f)) {
            *out++ = L'|';
            inRun = false;
        }
    }
    runs.resize(size_t(out - runs.data()));
    return runs;
}

// The letters and digits of a reading in lower case. Controls (noise) end a stretch, and so do
// the separators of a path unless a password holds one: "/opt/Zenolo/demo" is a path, not the
// password "zenolo-demo". With keepAll, every character in lower case.
std::wstring WordChars(std::wstring_view view, bool keepAll, bool pathsBreak)
{
    std::wstring stream(view.size(), L'|');
    wchar_t *const first = stream.data();
    wchar_t *out = first;
    const wchar_t *p = view.data();
    const wchar_t *const end = p + view.size();
    for (; p != end; ++p) {
        const wchar_t f = Fold(*p);
        if (keepAll || IsWordChar(f))
            *out++ = f;
        else if ((IsBreak(f) || (pathsBreak && (f == L'/' || f == L'\\'))) && out != first &&
                 out[-1] != L'|')
            *out++ = L'|';
    }
    stream.resize(size_t(out - first));
    return stream;
}

// Texts up to this size (what a person reads: a message, a report, a server's excerpt) are also
// read backwards and as base64 without their white space, three readings deep.
constexpr size_t kDeepTextSize = 64 * 1024;
constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kChunkOverlap = 4096;

class Search
{
public:
    Search(const Needles &needles, bool rawLetters, bool pathsBreak, size_t textSize, bool deep)
        : m_needles(needles)
        , m_raw(rawLetters)
        , m_pathsBreak(pathsBreak)
        , m_deep(deep)
        , m_budget(32 * textSize + 256 * 1024)
    {
        // The shortest run of base64 or hex that could hold a fragment.
        m_minBase64 = std::max<size_t>(4, CeilDiv(needles.shortest * 4, 3));
        m_minHex = std::max<size_t>(4, needles.shortest * 2);
        m_shortestText = std::min<size_t>(4, needles.shortest);
    }

    // Reads text the ways there are, to depth more readings; true when a fragment shows.
    bool Holds(std::wstring_view text, int depth, bool searchText = true)
    {
        if (text.size() < m_needles.shortest)
            return false;
        if (m_spent + text.size() > m_budget)
            return true; // more to read than any honest text holds: in doubt
        m_spent += text.size();
        if (searchText && Found(text))
            return true;
        if (depth == 0)
            return false;
        // Base64 spaced out or wrapped reads as one once its white space is left out.
        std::wstring stripped;
        if (m_deep && std::any_of(text.begin(), text.end(), IsSpace))
            for (wchar_t c : text)
                if (!IsSpace(c))
                    stripped += c;
        for (int way = 0; way < kWays; ++way) {
            const std::wstring_view input =
                way == kStrippedBase64 ? std::wstring_view(stripped) : text;
            if (input.empty())
                continue;
            Reading reading(input);
            Read(way, input, reading);
            for (const std::wstring &piece : reading.Pieces()) {
                if (!m_seen.insert(std::hash<std::wstring>()(piece)).second)
                    continue;
                if (Holds(piece, depth - 1)) {
                    WipeText(stripped);
                    return true;
                }
            }
        }
        WipeText(stripped);
        return false;
    }

private:
    // Percent, references, backslash, quoted-printable, UTF-8, digit words, base64, base64 of
    // the text without its white space, hex.
    static constexpr int kWays = 9;
    static constexpr int kStrippedBase64 = 7;

    void Read(int way, std::wstring_view text, Reading &out) const
    {
        switch (way) {
        case 0:
            DecodePercent(text, out);
            break;
        case 1:
            DecodeEntities(text, out);
            break;
        case 2:
            DecodeBackslash(text, out);
            break;
        case 3:
            DecodeQuotedPrintable(text, out);
            break;
        case 4:
            DecodeUtf8(text, out);
            break;
        case 5:
            if (!m_needles.digits.empty())
                DecodeDigitWords(text, out);
            break;
        case 6:
        case kStrippedBase64:
            DecodeBase64(text, m_minBase64, m_shortestText, out);
            break;
        default:
            DecodeHex(text, m_minHex, m_shortestText, out);
        }
    }

    bool Found(std::wstring_view view) const
    {
        if (!m_needles.digits.empty() && FindNeedle(DigitRuns(view), m_needles.digits))
            return true;
        if (!m_needles.letters.empty()) {
            if (FindNeedle(WordChars(view, false, m_pathsBreak), m_needles.letters))
                return true;
            if (m_raw && FindNeedle(WordChars(view, true, false), m_needles.letters))
                return true;
        }
        return false;
    }

    const Needles &m_needles;
    bool m_raw;
    bool m_pathsBreak;
    bool m_deep;
    size_t m_minBase64 = 4, m_minHex = 4, m_shortestText = 4;
    // Characters read in all (pieces of pieces included): past it, the text is in doubt.
    size_t m_budget;
    size_t m_spent = 0;
    std::unordered_set<size_t> m_seen;
};

} // namespace

bool HoldsSecretForm(std::wstring_view text, const SecretList &secrets, SecretScanRule rule)
{
    if (secrets.empty() || text.empty())
        return false;
    const Needles needles = NeedlesFor(secrets, rule);
    if (needles.empty())
        return false;
    bool raw = false, pathsBreak = true;
    for (const KnownSecret &secret : secrets.items()) {
        if (secret.kind != SecretKind::Password)
            continue;
        size_t letters = 0;
        for (wchar_t c : secret.text)
            letters += IsWordChar(Fold(c)) ? 1 : 0;
        if (letters < std::min<size_t>(4, secret.text.size()))
            raw = true;
        if (secret.text.find_first_of(L"/\\") != std::wstring::npos)
            pathsBreak = false;
    }
    if (text.size() > kDeepTextSize) {
        // An answer of megabytes: read once each way, a piece at a time (the pieces overlap by
        // more than any form of a secret is long), so that it takes milliseconds and little
        // memory.
        for (size_t at = 0; at < text.size(); at += kChunkSize) {
            const std::wstring_view chunk = text.substr(at, kChunkSize + kChunkOverlap);
            Search search(needles, raw, pathsBreak, chunk.size(), false);
            if (search.Holds(chunk, 1))
                return true;
        }
        return false;
    }
    Search search(needles, raw, pathsBreak, text.size(), true);
    if (search.Holds(text, 3))
        return true;
    // Read backwards too (a reversed encoding); its letters and digits were searched already,
    // since the fragments are searched for both ways round.
    std::wstring reversed(text.rbegin(), text.rend());
    const bool holds = search.Holds(reversed, 3, false);
    WipeText(reversed);
    return holds;
}

bool HoldsKnownSecret(std::wstring_view text, SecretScanRule rule)
{
    return HoldsSecretForm(text, SecretRegistry::Snapshot(), rule);
}

std::wstring ScreenedText(std::wstring_view text)
{
    if (HoldsKnownSecret(text, SecretScanRule::Output))
        return kSecretWithheldText;
    return std::wstring(text);
}

} // namespace zenolo
