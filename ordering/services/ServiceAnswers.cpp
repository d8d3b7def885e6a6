#include "ordering/services/ServiceAnswers.h"

#include "framework/app/PathRoots.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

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

std::unique_ptr<XmlDocument> ReadAnswerFile(std::wstring_view path)
{
    auto document = std::make_unique<XmlDocument>();
    if (!document->Open(path, XmlReadOptions::Outside()) || !document->Read()) {
        return nullptr;
    }
    document->ReleaseParser();
    if (!document->GetRoot())
        return nullptr;
    return document;
}

std::unique_ptr<XmlDocument> ReadAnswerText(std::wstring_view answer)
{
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
