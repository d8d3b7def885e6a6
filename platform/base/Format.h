#pragma once
// The system's one formatter of MSVC-style formats. In a wide format "%s" takes a wide string and
// "%S" a narrow one (the other way round in a narrow format); every argument carries its own type,
// so a mismatched or missing argument prints its value or nothing, never reads stray memory.
// Values are only ever substituted: text from a file or a server is never used as a format.
//
// Supported: flags "-+ 0#", width and precision (digits or "*"), sizes h hh l ll L I64 I32 z j t w,
// conversions d i u o x X c C s S f F e E g G p and "%%".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace zenolo {

class FormatArg
{
public:
    enum class Kind { Signed, Unsigned, Float, Wide, Narrow, Pointer };

    template<class T>
        requires std::is_integral_v<T>
    FormatArg(T v)
    {
        if constexpr (std::is_same_v<T, bool>) {
            m_kind = Kind::Signed;
            m_i = v ? 1 : 0;
        } else if constexpr (std::is_signed_v<T>) {
            m_kind = Kind::Signed;
            m_i = static_cast<int64_t>(v);
        } else {
            m_kind = Kind::Unsigned;
            m_u = static_cast<uint64_t>(v);
        }
        m_bits = sizeof(T) * 8;
    }
    template<class T>
        requires std::is_enum_v<T>
    FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v))
    {}
    FormatArg(double v) : m_kind(Kind::Float), m_f(v) {}
    FormatArg(float v) : m_kind(Kind::Float), m_f(v) {}
    FormatArg(const wchar_t *s) : m_kind(Kind::Wide), m_w(s ? s : L""), m_null(!s) {}
    FormatArg(wchar_t *s) : FormatArg(static_cast<const wchar_t *>(s)) {}
    FormatArg(const std::wstring &s) : m_kind(Kind::Wide), m_w(s) {}
    FormatArg(std::wstring_view s) : m_kind(Kind::Wide), m_w(s) {}
    FormatArg(const char *s) : m_kind(Kind::Narrow), m_n(s ? s : ""), m_null(!s) {}
    FormatArg(char *s) : FormatArg(static_cast<const char *>(s)) {}
    FormatArg(const std::string &s) : m_kind(Kind::Narrow), m_n(s) {}
    FormatArg(std::string_view s) : m_kind(Kind::Narrow), m_n(s) {}
    FormatArg(const void *p) : m_kind(Kind::Pointer), m_u(reinterpret_cast<uintptr_t>(p)) {}

    Kind kind() const { return m_kind; }
    int64_t asSigned() const;
    uint64_t asUnsigned() const;
    double asFloat() const;
    std::wstring asWide() const;
    std::string asNarrow() const; // UTF-8
    bool isNull() const { return m_null; }
    unsigned bits() const { return m_bits; }

private:
    Kind m_kind;
    int64_t m_i = 0;
    uint64_t m_u = 0;
    double m_f = 0;
    std::wstring_view m_w;
    std::string_view m_n;
    bool m_null = false;
    unsigned m_bits = 64;
};

std::wstring FormatArgs(std::wstring_view format, std::span<const FormatArg> args);
// Narrow formats produce UTF-8 text.
std::string FormatArgsNarrow(std::string_view format, std::span<const FormatArg> args);

template<class... A>
std::wstring Format(std::wstring_view format, const A &...args)
{
    if constexpr (sizeof...(A) == 0) {
        return FormatArgs(format, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatArgs(format, list);
    }
}

template<class... A>
std::string FormatNarrow(std::string_view format, const A &...args)
{
    if constexpr (sizeof...(A) == 0) {
        return FormatArgsNarrow(format, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatArgsNarrow(format, list);
    }
}

} // namespace zenolo
