#include "ordering/services/ServiceAnswers.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <cwctype>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenolo {

std::wstring EscapeXmlAttribute(std::wstring_view value)
{
    std::wstring out;
    out.reserve(value.size());
    for (wchar_t c : value) {
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        case L'"':
            out += L"&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void WipeText(std::wstring &text)
{
    volatile wchar_t *p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

void WipeText(std::string &text)
{
    volatile char *p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

std::wstring WorkFolderFile(std::wstring_view name)
{
    return ExpandPath(GetWorkFolder()) + L"\\" + std::wstring(name);
}

namespace {

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

bool IsHex(wchar_t c)
{
    return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

void ReplaceAll(std::wstring &text, std::wstring_view what, std::wstring_view with)
{
    if (what.empty())
        return;
    for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
}

// The digits of a secret that is a number (separators allowed), else empty.
std::wstring DigitsOf(std::wstring_view secret)
{
    std::wstring digits;
    for (wchar_t c : secret) {
        if (IsDigit(c))
            digits += c;
        else if (c != L' ' && c != L'-')
            return {};
    }
    return digits;
}

} // namespace

std::wstring ServerTextExcerpt(std::wstring_view answer,
                               std::initializer_list<std::wstring_view> secrets)
{
    // The first line that holds anything.
    size_t start = 0;
    while (start < answer.size() && std::iswspace(answer[start]))
        ++start;
    size_t end = start;
    while (end < answer.size() && answer[end] != L'\n' && answer[end] != L'\r')
        ++end;
    std::wstring line(answer.substr(start, end - start));
    // A page of markup or an echo of an encoded request is nothing a person can read.
    if (line.find_first_of(L"<>") != std::wstring::npos)
        return {};
    for (size_t i = 0; i + 2 < line.size(); ++i)
        if (line[i] == L'%' && IsHex(line[i + 1]) && IsHex(line[i + 2]))
            return {};
    if (line.find(L'&') != std::wstring::npos && line.find(L'=') != std::wstring::npos)
        return {};
    std::wstring text;
    for (wchar_t c : line) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            c = L' ';
        if (c != L' ' || (!text.empty() && text.back() != L' '))
            text += c;
    }
    // Secrets out, before anything is cut (a cut must not leave half of one).
    std::vector<std::wstring> numbers;
    for (std::wstring_view secret : secrets) {
        if (secret.empty())
            continue;
        for (const std::wstring &form : {std::wstring(secret), UrlEncodeFormValue(secret),
                                         EscapeXmlAttribute(secret)})
            ReplaceAll(text, form, L"***");
        std::wstring digits = DigitsOf(secret);
        if (!digits.empty())
            numbers.push_back(std::move(digits));
    }
    if (!numbers.empty()) {
        std::wstring masked;
        for (size_t i = 0; i < text.size();) {
            if (!IsDigit(text[i])) {
                masked += text[i++];
                continue;
            }
            size_t j = i;
            while (j < text.size() && IsDigit(text[j]))
                ++j;
            const std::wstring run = text.substr(i, j - i);
            bool secret = false;
            for (const std::wstring &number : numbers)
                if ((run.size() >= 3 && number.find(run) != std::wstring::npos) ||
                    run.find(number) != std::wstring::npos)
                    secret = true;
            masked += secret ? std::wstring(L"***") : run;
            i = j;
        }
        text = std::move(masked);
    }
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    if (text.size() > kServerExcerptLength) {
        text.resize(kServerExcerptLength);
        text += L"...";
    }
    return text;
}

std::wstring ServerFailureText(std::wstring_view answer, std::wstring_view fallback,
                               std::initializer_list<std::wstring_view> secrets)
{
    std::wstring text = ServerTextExcerpt(answer, secrets);
    return text.empty() ? std::wstring(fallback) : text;
}

std::unique_ptr<XmlDocument> ReadAnswerFile(std::wstring_view path)
{
    // A broken answer is the caller's to tell in its page's words; the parser's own report goes
    // to the session log.
    ReportsToLogOnly quiet;
    auto document = std::make_unique<XmlDocument>();
    if (!document->Open(path, XmlReadOptions::Answer()) || !document->Read()) {
        return nullptr;
    }
    document->ReleaseParser();
    if (!document->GetRoot())
        return nullptr;
    return document;
}

std::unique_ptr<XmlDocument> ReadAnswerText(std::wstring_view answer)
{
    ReportsToLogOnly quiet;
    std::string bytes = NarrowBytes(answer);
    auto document = std::make_unique<XmlDocument>();
    const bool read = document->ReadText(bytes);
    WipeText(bytes);
    if (!read || !document->GetRoot())
        return nullptr;
    return document;
}

std::unique_ptr<XmlDocument> WriteAndReadAnswer(std::wstring_view path, std::wstring_view answer,
                                                std::string_view prefix)
{
    DeleteFile(path);
    CreateFolders(GetParentFolder(path));
    // Created new and readable by the owner only: the answers carry names and addresses.
    const std::string file = ResolveNativePath(path);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::string bytes(prefix);
    bytes += NarrowBytes(answer);
    bool written = true;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            written = false;
            break;
        }
        done += size_t(n);
    }
    WipeText(bytes);
    if (::close(fd) != 0)
        written = false;
    if (!written)
        return nullptr;
    return ReadAnswerFile(path);
}

} // namespace zenolo
