#include "ordering/services/ServiceAnswers.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/SecretScan.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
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

std::wstring WorkFolderFile(std::wstring_view name)
{
    return ExpandPath(GetWorkFolder()) + L"\\" + std::wstring(name);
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
    std::wstring whole = WidenBytes(prefix);
    whole += answer;
    // Read first: what does not read, or echoes a secret of the program's (the account's
    // password a service was sent), is never written to disk.
    std::unique_ptr<XmlDocument> document = ReadAnswerText(whole);
    const bool holdsSecret = document && HoldsKnownSecret(whole, SecretScanRule::Output);
    WipeText(whole);
    if (!document)
        return nullptr;
    if (holdsSecret) {
        LogInformation("WriteAndReadAnswer",
                       L"A service's answer held a password or card details; it was not kept.");
        return nullptr;
    }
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
    return document;
}

} // namespace zenolo
