#include "framework/app/ServerText.h"

#include "framework/app/SecretRegistry.h"
#include "framework/app/SecretScan.h"

#include <cwctype>

namespace zenolo {

namespace {

// An answer longer than this is a page or a dump, never a sentence for a person.
constexpr size_t kLongestAnswer = 64 * 1024;
// A word this long made only of the letters of base64 or hex, with digits among them, is an
// encoded value, not something a person reads.
constexpr size_t kEncodedWordLength = 20;

bool IsHex(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool IsBase64Letter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
           c == L'+' || c == L'/' || c == L'-' || c == L'_' || c == L'=';
}

// Whether a line carries markup, escapes or encoded values: an echo of what was sent, or a page,
// rather than a sentence.
bool LooksEncoded(std::wstring_view line)
{
    if (line.find_first_of(L"<>") != std::wstring_view::npos)
        return true;
    for (size_t i = 0; i + 2 < line.size(); ++i)
        if ((line[i] == L'%' || line[i] == L'=') && IsHex(line[i + 1]) && IsHex(line[i + 2]))
            return true;
    if (line.find(L'&') != std::wstring_view::npos &&
        (line.find(L'=') != std::wstring_view::npos ||
         line.find(L"&#") != std::wstring_view::npos || line.find(L';') != std::wstring_view::npos))
        return true;
    if (line.find(L"\\x") != std::wstring_view::npos ||
        line.find(L"\\u") != std::wstring_view::npos ||
        line.find(L"\\U") != std::wstring_view::npos)
        return true;
    for (size_t i = 0; i < line.size();) {
        size_t end = i;
        bool digit = false, letter = false;
        while (end < line.size() && IsBase64Letter(line[end])) {
            digit = digit || (line[end] >= L'0' && line[end] <= L'9');
            letter = letter || std::iswalpha(line[end]);
            ++end;
        }
        if (end - i >= kEncodedWordLength && digit && letter)
            return true;
        i = end == i ? i + 1 : end;
    }
    return false;
}

} // namespace

ServerText::ServerText(std::wstring_view answer)
    : m_answer(answer)
{}

ServerText::~ServerText()
{
    WipeText(m_answer);
}

std::wstring ServerText::Readable() const
{
    if (m_answer.size() > kLongestAnswer)
        return {};
    if (HoldsKnownSecret(m_answer, SecretScanRule::ServerText))
        return {};
    // The first line that holds anything.
    size_t start = 0;
    while (start < m_answer.size() && std::iswspace(m_answer[start]))
        ++start;
    size_t end = start;
    while (end < m_answer.size() && m_answer[end] != L'\n' && m_answer[end] != L'\r')
        ++end;
    const std::wstring_view line = std::wstring_view(m_answer).substr(start, end - start);
    if (LooksEncoded(line))
        return {};
    std::wstring text;
    for (wchar_t c : line) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            c = L' ';
        if (c != L' ' || (!text.empty() && text.back() != L' '))
            text += c;
    }
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    if (text.size() > kExcerptLength) {
        text.resize(kExcerptLength);
        text += L"...";
    }
    // What is shown is searched once more as it stands.
    if (HoldsKnownSecret(text, SecretScanRule::ServerText)) {
        WipeText(text);
        return {};
    }
    return text;
}

std::wstring ServerText::ReadableOr(std::wstring_view fallback) const
{
    std::wstring text = Readable();
    return text.empty() ? std::wstring(fallback) : text;
}

} // namespace zenolo
