// The file helpers of the server records and the local-folder operations of their table.

#include "framework/app/PathRoots.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

namespace zenolo {

bool QORMediaServer::FileExists(std::wstring_view path)
{
    return zenolo::FileExists(ExpandPath(path));
}

bool QORMediaServer::IsDirectory(std::wstring_view path)
{
    return IsFolder(ExpandPath(path));
}

bool QORMediaServer::CreatePath(std::wstring_view path)
{
    std::wstring text = ExpandPath(path);
    if (text.empty() || zenolo::FileExists(text))
        return true;
    text = Truncated(text, kServerPathSize);
    ToBackslashes(text);
    const size_t colon = text.find(L':');
    const size_t lastPeriod = text.rfind(L'.');
    const size_t lastBackslash = text.rfind(L'\\');
    std::wstring folder;
    if (lastBackslash == std::wstring::npos) {
        if (colon == std::wstring::npos)
            return true;
        folder = text;
    } else if (lastPeriod != std::wstring::npos && lastPeriod > lastBackslash) {
        // The last component is a file name.
        folder = text.substr(0, lastBackslash);
    } else {
        folder = text;
    }
    if (!folder.empty())
        CreateFolders(folder);
    return true;
}

std::size_t QORMediaServer::SplitPath(std::wstring_view path, std::wstring &out)
{
    out = Truncated(ExpandPath(path), kServerPathSize);
    const size_t lastBackslash = out.rfind(L'\\');
    if (lastBackslash == std::wstring::npos)
        return std::wstring::npos;
    const size_t lastPeriod = out.rfind(L'.');
    if (lastPeriod != std::wstring::npos && lastPeriod > lastBackslash)
        out.resize(lastBackslash);
    return lastBackslash;
}

namespace {

// Deletes the entries of folder that match pattern; folders go with all of their content.
// Links are removed, never followed.
bool DeleteEntries(const std::wstring &folder, std::wstring_view pattern)
{
    if (!IsFolder(folder))
        return false;
    for (const FolderEntry &entry : ListFolder(folder, pattern)) {
        if (!entry.name.empty() && entry.name.front() == L'.')
            continue;
        const std::wstring path = CombinePath(folder, entry.name);
        if (entry.isFolder && !entry.isSymlink) {
            DeleteEntries(path, L"*");
            RemoveFolder(path);
        } else {
            DeleteFile(path);
        }
    }
    return true;
}

} // namespace

bool QORMediaServer::DeleteFolder(std::wstring_view folder, std::wstring_view pattern)
{
    const std::wstring path = ExpandPath(folder);
    if (!DeleteEntries(path, pattern.empty() ? std::wstring_view(L"*") : pattern))
        return false;
    if (pattern.empty())
        RemoveFolder(path);
    return true;
}

namespace {

// Creates the folders a file is to go into. The file's own name never becomes a folder, whether
// or not it holds a period.
void CreateFoldersOfFile(const std::wstring &file)
{
    const std::wstring folder = GetParentFolder(file);
    if (!folder.empty())
        CreateFolders(folder);
}

} // namespace

int QORMediaServer::CopyFile(std::wstring_view source, std::wstring_view destination)
{
    const std::wstring target = ExpandPath(destination);
    CreateFoldersOfFile(target);
    zenolo::CopyFile(ExpandPath(source), target);
    return 0;
}

// ---- local operations -----------------------------------------------------------------------

bool LocalGetFile(QORMediaServer &server, std::wstring_view path, std::wstring &local)
{
    if (!QORMediaServer::FileExists(path))
        return false;
    if (server.cacheIn && !server.envReplacement.empty()) {
        const size_t position = FindServerLocation(path, server.envReplacement, true);
        if (position != std::wstring::npos) {
            // Mirror the file into the cache at the same relative place.
            local = *server.cacheIn +
                    std::wstring(path.substr(position + server.envReplacement.size()));
            const std::wstring target = ExpandPath(local);
            CreateFoldersOfFile(target);
            // A copy that fails leaves no path to a file that is not there.
            return zenolo::CopyFile(ExpandPath(path), target);
        }
    }
    local = std::wstring(path);
    return true;
}

std::unique_ptr<XmlDocument> LocalLoadDocument(QORMediaServer &, std::wstring_view path)
{
    if (!QORMediaServer::FileExists(path))
        return nullptr;
    auto document = std::make_unique<XmlDocument>();
    if (!document->Open(path))
        return nullptr;
    const bool read = document->Read();
    document->ReleaseParser();
    // A document that did not parse has no tree; its errors were reported by the reader.
    if (!read)
        return nullptr;
    return document;
}

HRESULT LocalSaveDocument(QORMediaServer &, XmlDocument &document, std::wstring_view path)
{
    // A relative path would be written wherever the process was started from.
    if (!IsLocalWritePath(ExpandPath(path)))
        return E_FAIL;
    document.WriteTo(path);
    return S_OK;
}

HRESULT LocalCopyFile(QORMediaServer &, std::wstring_view local, std::wstring_view path)
{
    const std::wstring target = ExpandPath(path);
    if (!IsLocalWritePath(target))
        return E_FAIL;
    CreateFoldersOfFile(target);
    return zenolo::CopyFile(ExpandPath(local), target) ? S_OK : E_FAIL;
}

} // namespace zenolo
