/*
 * Reads and writes numbers without regard to the process locale. Readers find the number's extent
 * by hand with a fixed grammar (NumberSpan, or the digit loop of ReadIntegerOf), then convert, and
 * pos moves only on success. Decimal numbers go through std::from_chars, which ignores locales.
 * Writers use std::to_chars, or snprintf run under the C locale set for the calling thread alone
 * by uselocale. Each public function has a narrow and a wide overload over one template.
 */
#include "platform/base/Numbers.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cstdio>
#include <locale.h>
#include <system_error>

namespace zenolo {

namespace {

// The set isspace accepts in the C locale, fixed here so no locale can widen it.
bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// The decimal number at pos (after the blanks): its first character and its length, the grammar
// of strtod in the C locale. A length of 0 when there is none.
template<class Char>
size_t NumberSpan(std::basic_string_view<Char> text, size_t &pos)
{
    while (pos < text.size() && IsBlank(wchar_t(text[pos])))
        ++pos;
    size_t i = pos;
    if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-')))
        ++i;
    // Counts the digits on both sides of the point, so ".5" and "5." are numbers while "." or "+"
    // alone is not.
    size_t digits = 0;
    while (i < text.size() && IsDigit(wchar_t(text[i])))
        ++i, ++digits;
    if (i < text.size() && text[i] == Char('.')) {
        ++i;
        while (i < text.size() && IsDigit(wchar_t(text[i])))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    // An exponent only when digits follow its letter and sign ("2e" is 2 and a letter).
    if (i < text.size() && (text[i] == Char('e') || text[i] == Char('E'))) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == Char('+') || text[j] == Char('-')))
            ++j;
        if (j < text.size() && IsDigit(wchar_t(text[j]))) {
            while (j < text.size() && IsDigit(wchar_t(text[j])))
                ++j;
            i = j;
        }
    }
    // The length from the first non-blank: for "  -1.5e3x" pos moves to 2 and the span is
    // "-1.5e3", 6 characters.
    return i - pos;
}

template<class Char>
bool ReadNumberOf(std::basic_string_view<Char> text, size_t &pos, double &value, bool *outOfRange)
{
    size_t at = pos;
    const size_t length = NumberSpan(text, at);
    if (length == 0)
        return false;
    // Every character of the span is an ASCII sign, digit, point or letter e, so each narrows to
    // char unchanged.
    std::string narrow;
    narrow.reserve(length);
    for (size_t i = at; i < at + length; ++i)
        narrow.push_back(static_cast<char>(text[i]));
    const char *first = narrow.data();
    if (*first == '+')
        ++first; // from_chars takes no plus sign
    double v = 0;
    const auto [end, ec] = std::from_chars(first, narrow.data() + narrow.size(), v);
    // from_chars leaves v untouched when out of range; it is set to 0 here, and the number still
    // counts as read, so pos moves past it.
    if (ec == std::errc::result_out_of_range) {
        v = 0;
        if (outOfRange)
            *outOfRange = true;
    } else if (ec != std::errc() || end != narrow.data() + narrow.size()) {
        return false; // cannot happen: the span is a number by the same grammar
    }
    value = v;
    pos = at + length;
    return true;
}

// 99 for anything not a letter or digit, above every base from 2 to 36, so the digit loop stops
// there.
int DigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'z')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'Z')
        return c - L'A' + 10;
    return 99;
}

template<class Char>
bool ReadIntegerOf(std::basic_string_view<Char> text, size_t &pos, int64_t &value, int base)
{
    size_t i = pos;
    while (i < text.size() && IsBlank(wchar_t(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == Char('-') || text[i] == Char('+')))
        negative = text[i++] == Char('-');
    const size_t digits = i;
    uint64_t v = 0;
    // A negative number may reach 2^63 in magnitude, one more than a positive one.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(wchar_t(text[i]));
        if (digit >= base)
            break;
        // Saturates instead of overflowing, and further digits are still consumed. In base 10,
        // "9223372036854775808" has v = 922337203685477580 before the last 8, which exceeds (limit
        // - 8) / 10 = 922337203685477579, so v becomes the limit.
        v = v > (limit - uint64_t(digit)) / uint64_t(base) ? limit : v * uint64_t(base) + uint64_t(digit);
    }
    // A sign with no digit after it is no number, and pos stays where it was.
    if (i == digits)
        return false;
    // INT64_MIN is handled apart because its magnitude has no positive int64.
    value = negative ? (v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v)) : int64_t(v);
    pos = i;
    return true;
}

// The C locale for the printf family, made once.
locale_t CLocale()
{
    // Made on first use under thread-safe static initialisation; if newlocale fails it stays null
    // and printing runs in the thread's current locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

template<class T>
std::string PrintInCLocale(const char *format, T value)
{
    const locale_t c = CLocale();
    // uselocale affects only this thread, and the previous locale is put back before returning.
    const locale_t old = c ? uselocale(c) : static_cast<locale_t>(0);
    std::string text;
    char small[128];
    const int n = std::snprintf(small, sizeof small, format, value);
    // snprintf returns the full length needed. Most numbers fit in the 128 bytes; a longer one is
    // printed again into a string of n + 1 bytes for the terminator, then cut to n. A negative n
    // leaves the text empty.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::snprintf(text.data(), text.size(), format, value);
        text.resize(static_cast<size_t>(n));
    }
    if (old)
        uselocale(old);
    return text;
}

} // namespace

bool ReadNumber(std::string_view text, size_t &pos, double &value, bool *outOfRange)
{
    return ReadNumberOf(text, pos, value, outOfRange);
}

bool ReadNumber(std::wstring_view text, size_t &pos, double &value, bool *outOfRange)
{
    return ReadNumberOf(text, pos, value, outOfRange);
}

double LeadingNumber(std::string_view text)
{
    size_t pos = 0;
    double value = 0;
    // A number beyond a double's range also gives 0, through the value ReadNumber stores.
    return ReadNumber(text, pos, value) ? value : 0.0;
}

double LeadingNumber(std::wstring_view text)
{
    size_t pos = 0;
    double value = 0;
    return ReadNumber(text, pos, value) ? value : 0.0;
}

bool ReadInteger(std::string_view text, size_t &pos, int64_t &value, int base)
{
    return ReadIntegerOf(text, pos, value, base);
}

bool ReadInteger(std::wstring_view text, size_t &pos, int64_t &value, int base)
{
    return ReadIntegerOf(text, pos, value, base);
}

int64_t LeadingInteger(std::string_view text, int base)
{
    size_t pos = 0;
    int64_t value = 0;
    return ReadInteger(text, pos, value, base) ? value : 0;
}

int64_t LeadingInteger(std::wstring_view text, int base)
{
    size_t pos = 0;
    int64_t value = 0;
    return ReadInteger(text, pos, value, base) ? value : 0;
}

std::string NumberText(double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // Shortest text that reads back as the same double; "0" only when to_chars refuses.
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string FixedNumberText(double value, int decimals)
{
    char buffer[400];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // When the digits don't fit in 400 characters (1e308 alone has 309 before the point), the
    // printf path, whose buffer grows, writes the number instead.
    if (ec == std::errc())
        return std::string(buffer, end);
    return PrintNumber(("%." + std::to_string(decimals) + "f").c_str(), value);
}

std::string PrintNumber(const char *format, double value)
{
    return PrintInCLocale(format, value);
}

std::string PrintNumber(const char *format, long long value)
{
    return PrintInCLocale(format, value);
}

std::string PrintNumber(const char *format, unsigned long long value)
{
    return PrintInCLocale(format, value);
}

} // namespace zenolo
