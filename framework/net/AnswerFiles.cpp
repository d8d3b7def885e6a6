#include "framework/net/AnswerFiles.h"

#include "framework/app/ReportError.h"
#include "framework/app/SecretRegistry.h"
#include "framework/app/SecretScan.h"
#include "framework/xml/XmlDocument.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

namespace zenolo {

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

namespace {

// The one writer. A document that read and holds no secret is returned whether or not the
// file could be written; written tells which.
std::unique_ptr<XmlDocument> ScreenAndWrite(std::wstring_view path, std::wstring_view answer,
                                            std::string_view prefix, OldAnswerFile old,
                                            bool &written)
{
    written = false;
    std::wstring whole = WidenBytes(prefix);
    whole += answer;
    // Read first: what does not read, or echoes a secret of the program's (the account's
    // password a service was sent), is never written to disk.
    std::unique_ptr<XmlDocument> document = ReadAnswerText(whole);
    const bool holdsSecret = document && HoldsKnownSecret(whole, SecretScanRule::Output);
    WipeText(whole);
    auto refuse = [&] {
        if (old == OldAnswerFile::Delete)
            DeleteFile(path);
        return nullptr;
    };
    if (!document)
        return refuse();
    if (holdsSecret) {
        LogInformation("WriteAndReadAnswer",
                       L"A service's answer held a password or card details; it was not kept.");
        return refuse();
    }
    const std::wstring folder = GetParentFolder(path);
    if (!folder.empty())
        CreateFolders(folder);
    // Readable by the owner only, from its first byte: the answers carry names and addresses.
    std::string bytes(prefix);
    bytes += NarrowBytes(answer);
    written = WriteOwnerOnlyFileAtomically(path, bytes);
    WipeText(bytes);
    if (!written && old == OldAnswerFile::Delete)
        DeleteFile(path);
    return document;
}

} // namespace

std::unique_ptr<XmlDocument> WriteAndReadAnswer(std::wstring_view path, std::wstring_view answer,
                                                std::string_view prefix, OldAnswerFile old)
{
    bool written = false;
    auto document = ScreenAndWrite(path, answer, prefix, old, written);
    return written ? std::move(document) : nullptr;
}

std::unique_ptr<XmlDocument> ReadAnswerKeepingCopy(std::wstring_view path, std::wstring_view answer,
                                                   bool &written)
{
    auto document = ScreenAndWrite(path, answer, {}, OldAnswerFile::Delete, written);
    if (document && !written)
        LogInformation("ReadAnswerKeepingCopy",
                       Format(L"The service's answer was read, but its copy %s could not be "
                              L"written.",
                              path));
    return document;
}

} // namespace zenolo
