/*
 * Implements a printf-style formatter over typed arguments, read the way MSVC's printf reads its
 * format. Each % spec is parsed into a Spec (flags, width, precision, size prefix), its arguments
 * are taken in order, converted through FormatArg's as* accessors, and printed either by
 * rebuilding a narrow spec for PrintNumber or by padding text directly. Missing arguments print
 * nothing, an unknown conversion is copied through, and a spec cut off by the end of the format is
 * copied as text.
 */
#include "platform/base/Format.h"

#include "platform/base/Numbers.h"
#include "platform/base/Text.h"

namespace zenolo {

// Any kind gives a signed value: floats truncate toward zero, and text gives its first character's
// code, so "A" gives 65 and an empty text 0; narrow bytes go through unsigned char so bytes above
// 127 stay positive.
int64_t FormatArg::asSigned() const
{
    switch (m_kind) {
    case Kind::Signed: return m_i;
    case Kind::Unsigned:
    case Kind::Pointer: return static_cast<int64_t>(m_u);
    case Kind::Float: return static_cast<int64_t>(m_f);
    case Kind::Wide: return m_w.empty() ? 0 : static_cast<int64_t>(m_w[0]);
    case Kind::Narrow: return m_n.empty() ? 0 : static_cast<unsigned char>(m_n[0]);
    }
    return 0;
}

// Reinterprets the signed value's bits, so an Unsigned value survives the round trip and -1 gives
// 18446744073709551615.
uint64_t FormatArg::asUnsigned() const
{
    return static_cast<uint64_t>(asSigned());
}

// Text kinds give 0.0 rather than parsing their characters.
double FormatArg::asFloat() const
{
    switch (m_kind) {
    case Kind::Float: return m_f;
    case Kind::Signed: return static_cast<double>(m_i);
    case Kind::Unsigned:
    case Kind::Pointer: return static_cast<double>(m_u);
    default: return 0.0;
    }
}

std::wstring FormatArg::asWide() const
{
    switch (m_kind) {
    // A null text argument prints as "(null)" in either width.
    case Kind::Wide: return m_null ? std::wstring(L"(null)") : std::wstring(m_w);
    case Kind::Narrow: return m_null ? std::wstring(L"(null)") : FromUtf8(m_n);
    case Kind::Signed: return std::to_wstring(m_i);
    case Kind::Unsigned: return std::to_wstring(m_u);
    case Kind::Pointer: return std::to_wstring(m_u);
    case Kind::Float: return WidenBytes(FixedNumberText(m_f, 6));
    }
    return {};
}

// Goes through the wide text, so every kind prints the same in both forms.
std::string FormatArg::asNarrow() const
{
    return ToUtf8(asWide());
}

namespace {

// One parsed conversion; width and precision of -1 mean not given.
struct Spec
{
    std::string flags;
    int width = -1;
    int precision = -1;
    int sizeBits = 32; // what MSVC reads for the conversion: 8, 16, 32 or 64
    wchar_t conv = 0;
};

void Pad(std::wstring &out, const std::wstring &body, const Spec &spec)
{
    const bool left = spec.flags.find('-') != std::string::npos;
    const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    // Pads with spaces only, before the body unless '-' was given: width 5 and "ab" give "   ab";
    // a body already that long is never cut.
    if (body.size() >= width) {
        out += body;
        return;
    }
    std::wstring pad(width - body.size(), L' ');
    if (left)
        out += body + pad;
    else
        out += pad + body;
}

// Rebuilds a narrow printf spec: flags "-", width 8, precision 2, "ll" and 'x' give "%-8.2llx".
std::string NumericSpec(const Spec &spec, const char *length, char conv)
{
    std::string s = "%" + spec.flags;
    if (spec.width >= 0)
        s += std::to_string(spec.width);
    if (spec.precision >= 0)
        s += "." + std::to_string(spec.precision);
    s += length;
    s += conv;
    return s;
}

// Numbers are written the same whatever locale the process runs in (Qt sets the user's locale,
// which would turn "1.5" into "1,5" in XML files and service bodies).
template<class T>
std::wstring Snprintf(const std::string &fmt, T value)
{
    return WidenBytes(PrintNumber(fmt.c_str(), value));
}

// Wraps to the size the spec named, as a cast to that type does: 300 with 8 bits gives 44.
int64_t SignedOfSize(int64_t v, int bits)
{
    switch (bits) {
    case 8: return static_cast<int8_t>(v);
    case 16: return static_cast<int16_t>(v);
    case 32: return static_cast<int32_t>(v);
    default: return v;
    }
}

// Keeps only the low bits: 300 with 8 bits gives 44, 64 bits leaves the value as it is.
uint64_t UnsignedOfSize(uint64_t v, int bits)
{
    switch (bits) {
    case 8: return static_cast<uint8_t>(v);
    case 16: return static_cast<uint16_t>(v);
    case 32: return static_cast<uint32_t>(v);
    default: return v;
    }
}

} // namespace

std::wstring FormatArgs(std::wstring_view format, std::span<const FormatArg> args)
{
    std::wstring out;
    // A guess of 16 characters per argument, to spare most reallocations.
    out.reserve(format.size() + 16 * args.size());
    size_t next = 0;
    // Width, precision and value each consume arguments in order; once they run out take gives
    // null.
    auto take = [&]() -> const FormatArg * { return next < args.size() ? &args[next++] : nullptr; };

    const size_t n = format.size();
    size_t i = 0;
    while (i < n) {
        wchar_t c = format[i];
        if (c != L'%') {
            out += c;
            ++i;
            continue;
        }
        const size_t start = i++;
        // "%%" prints one "%" and takes no argument.
        if (i < n && format[i] == L'%') {
            out += L'%';
            ++i;
            continue;
        }
        Spec spec;
        while (i < n && (format[i] == L'-' || format[i] == L'+' || format[i] == L' ' ||
                         format[i] == L'0' || format[i] == L'#')) {
            // A repeated flag is kept once.
            if (spec.flags.find(static_cast<char>(format[i])) == std::string::npos)
                spec.flags += static_cast<char>(format[i]);
            ++i;
        }
        if (i < n && format[i] == L'*') {
            const FormatArg *a = take();
            int w = a ? static_cast<int>(a->asSigned()) : 0;
            // A negative '*' width means left-justify with its absolute value: -6 gives flag '-'
            // and width 6.
            if (w < 0) {
                spec.flags += '-';
                w = -w;
            }
            spec.width = w;
            ++i;
        } else {
            while (i < n && format[i] >= L'0' && format[i] <= L'9') {
                // Digits accumulate with a cap of 4096: "99999" gives 4096, since each step past
                // the cap is cut back to it.
                spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (format[i] - L'0');
                if (spec.width > 4096)
                    spec.width = 4096;
                ++i;
            }
        }
        if (i < n && format[i] == L'.') {
            ++i;
            // A '.' with no digits means precision 0; a negative '*' precision means none.
            spec.precision = 0;
            if (i < n && format[i] == L'*') {
                const FormatArg *a = take();
                spec.precision = a ? static_cast<int>(a->asSigned()) : 0;
                if (spec.precision < 0)
                    spec.precision = -1;
                ++i;
            } else {
                while (i < n && format[i] >= L'0' && format[i] <= L'9') {
                    spec.precision = spec.precision * 10 + (format[i] - L'0');
                    if (spec.precision > 4096)
                        spec.precision = 4096;
                    ++i;
                }
            }
        }
        // Size prefixes, read as MSVC reads them: "l" is 32 bits there.
        bool wideFlag = false;
        while (i < n) {
            if (format[i] == L'h') {
                // "hh" reads 8 bits and "h" 16.
                spec.sizeBits = (i + 1 < n && format[i + 1] == L'h') ? (++i, 8) : 16;
                ++i;
            } else if (format[i] == L'l') {
                // "l" keeps 32 bits and "ll" gives 64.
                if (i + 1 < n && format[i + 1] == L'l') {
                    spec.sizeBits = 64;
                    ++i;
                }
                wideFlag = true;
                ++i;
            } else if (format[i] == L'L' || format[i] == L'j' || format[i] == L'z' ||
                       format[i] == L't') {
                spec.sizeBits = 64;
                ++i;
            } else if (format[i] == L'w') {
                wideFlag = true;
                ++i;
            } else if (format[i] == L'I') {
                // "I64" reads 64 bits, "I32" 32, and a bare "I" 64.
                if (format.substr(i, 3) == L"I64") {
                    spec.sizeBits = 64;
                    i += 3;
                } else if (format.substr(i, 3) == L"I32") {
                    spec.sizeBits = 32;
                    i += 3;
                } else {
                    spec.sizeBits = 64;
                    ++i;
                }
            } else {
                break;
            }
        }
        (void)wideFlag;
        // The format ended before a conversion letter, so the spec is copied raw from its '%':
        // "50%5" prints "50%5".
        if (i >= n) {
            out.append(format.substr(start));
            break;
        }
        spec.conv = format[i++];
        switch (spec.conv) {
        case L'd':
        case L'i': {
            const FormatArg *a = take();
            if (!a)
                break;
            // A text argument under %d prints as its text, padded, instead of as a number.
            if (a->kind() == FormatArg::Kind::Wide || a->kind() == FormatArg::Kind::Narrow) {
                Pad(out, a->asWide(), spec);
                break;
            }
            // Cut to the named size before printing with ll, so %hhd of 200 prints -56; a float
            // argument is truncated instead, without the size cut.
            long long v = SignedOfSize(a->asSigned(), spec.sizeBits);
            if (a->kind() == FormatArg::Kind::Float)
                v = static_cast<long long>(a->asFloat());
            out += Snprintf(NumericSpec(spec, "ll", 'd'), v);
            break;
        }
        case L'u':
        case L'o':
        case L'x':
        case L'X': {
            const FormatArg *a = take();
            if (!a)
                break;
            if (a->kind() == FormatArg::Kind::Wide || a->kind() == FormatArg::Kind::Narrow) {
                Pad(out, a->asWide(), spec);
                break;
            }
            // With the default 32 bits %x of -1 gives ffffffff; %llx gives sixteen f's.
            unsigned long long v = UnsignedOfSize(a->asUnsigned(), spec.sizeBits);
            out += Snprintf(NumericSpec(spec, "ll", static_cast<char>(spec.conv)), v);
            break;
        }
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'a':
        case L'A': {
            const FormatArg *a = take();
            if (!a)
                break;
            // Always printed as a double, with no length prefix.
            out += Snprintf(NumericSpec(spec, "", static_cast<char>(spec.conv)), a->asFloat());
            break;
        }
        case L'c':
        case L'C': {
            const FormatArg *a = take();
            if (!a)
                break;
            // A code of 0 prints only the padding.
            wchar_t ch = static_cast<wchar_t>(a->asSigned());
            std::wstring body;
            if (ch != 0)
                body = std::wstring(1, ch);
            Pad(out, body, spec);
            break;
        }
        case L's':
        case L'S':
        case L'Z': {
            const FormatArg *a = take();
            if (!a)
                break;
            std::wstring body = a->asWide();
            // Precision cuts the text to that many characters: "%.3s" of "abcdef" gives "abc".
            if (spec.precision >= 0 && body.size() > static_cast<size_t>(spec.precision))
                body.resize(static_cast<size_t>(spec.precision));
            Pad(out, body, spec);
            break;
        }
        case L'p': {
            const FormatArg *a = take();
            if (!a)
                break;
            // %p ignores the spec's flags, width and precision and always prints 16 zero-padded
            // uppercase hex digits: 255 gives 00000000000000FF.
            Spec p = spec;
            p.flags = "0";
            p.width = 16;
            p.precision = -1;
            out += Snprintf(NumericSpec(p, "ll", 'X'), static_cast<unsigned long long>(a->asUnsigned()));
            break;
        }
        case L'n':
            // Still consumes its argument so later conversions stay matched to theirs.
            take(); // never written through
            break;
        default:
            // An unknown conversion is copied from its '%' through the letter, and takes no value
            // argument.
            out.append(format.substr(start, i - start));
            break;
        }
    }
    return out;
}

std::string FormatArgsNarrow(std::string_view format, std::span<const FormatArg> args)
{
    // Formats through the wide path, so narrow formats follow the same rules and the result is
    // UTF-8.
    return ToUtf8(FormatArgs(FromUtf8(format), args));
}

} // namespace zenolo
