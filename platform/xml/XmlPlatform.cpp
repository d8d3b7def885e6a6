#include "platform/xml/XmlPlatform.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <mutex>
#include <type_traits>

namespace zenolo::xml {

static_assert(std::is_same_v<XMLCh, char16_t>, "the transcoding below assumes UTF-16 XMLCh");

namespace {
std::mutex startMutex;
int startCount = 0;
} // namespace

bool StartXerces(std::wstring *error)
{
    std::scoped_lock lock(startMutex);
    if (startCount > 0) {
        ++startCount;
        return true;
    }
    try {
        xercesc::XMLPlatformUtils::Initialize();
    } catch (const xercesc::XMLException &e) {
        if (error)
            *error = FromUtf16(e.getMessage());
        return false;
    } catch (...) {
        if (error)
            *error = L"unknown error";
        return false;
    }
    ++startCount;
    return true;
}

void StopXerces()
{
    std::scoped_lock lock(startMutex);
    if (startCount == 0)
        return;
    if (--startCount == 0)
        xercesc::XMLPlatformUtils::Terminate();
}

bool EnsureXercesStarted()
{
    std::scoped_lock lock(startMutex);
    if (startCount > 0)
        return true;
    try {
        xercesc::XMLPlatformUtils::Initialize();
    } catch (...) {
        return false;
    }
    // Held until the process ends: whoever parses first without a start gets a library that
    // stays up.
    startCount = 1;
    return true;
}

bool XercesStarted()
{
    std::scoped_lock lock(startMutex);
    return startCount > 0;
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
    return out;
}

std::u16string ToUtf16(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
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
