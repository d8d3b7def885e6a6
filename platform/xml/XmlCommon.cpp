// The parts of the XML layer that need no parser: files, system ids and UTF-16 text. Built into
// the layer and into its parser module alike.

#include "platform/xml/XmlCommon_p.h"

#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/xml/XmlParser.h"
#include "platform/xml/XmlPlatform.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace zenolo::xml {

namespace detail {

bool ReadWholeFile(const std::string &path, std::string &bytes, std::uintmax_t limit)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > limit)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that changed meanwhile is read as far as it goes.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

bool HasUrlScheme(std::string_view s)
{
    size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = s[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

} // namespace detail

std::string ResolveSystemId(std::wstring_view systemId, const std::string &folder)
{
    std::string s = ToUtf8(systemId);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    if (s.rfind("file://", 0) == 0)
        s.erase(0, 7);
    if (s.empty() || detail::HasUrlScheme(s) || (s.size() >= 2 && s[1] == ':'))
        return {};
    fs::path p = s.front() == '/' ? fs::path(s) : fs::path(folder) / s;
    if (!p.is_absolute())
        p = fs::absolute(p);
    p = p.lexically_normal();
    // Components are matched without regard to case where the exact name is missing.
    std::string found = ResolveNativePath(FromNativePath(p.string()));
    std::error_code ec;
    if (found.empty() || !fs::is_regular_file(found, ec))
        return {};
    return found;
}

std::wstring FromUtf16(const char16_t *text)
{
    if (!text)
        return {};
    return FromUtf16(std::u16string_view(text));
}

std::wstring FromUtf16(std::u16string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    // Bytes of a name that is not UTF-8 come spelled out (see SpelledOutBytes).
    return RestoredBytes(out);
}

std::u16string ToUtf16(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : SpelledOutBytes(text)) {
        auto c = static_cast<char32_t>(wc);
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

} // namespace zenolo::xml
