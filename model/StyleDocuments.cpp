/*
 * Keeps a per-thread stack of the style documents being read, so self-reference and deep nesting
 * are caught, and loads a document from a local file or else through the media server. A guard
 * pushes its key only when allowed and pops it in its destructor, so guards must end in reverse
 * order of creation.
 */
#include "model/StyleDocuments.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

#include <vector>

namespace zenolo {

namespace {

// The documents being read on this thread, outermost first. The preview loader reads a style on
// its own thread while the UI thread may read another, so the stack is per thread.
thread_local std::vector<std::wstring> t_reading;

} // namespace

std::wstring StyleDocumentKey(std::wstring_view path)
{
    std::wstring key = ExpandPath(path);
    for (wchar_t &c : key)
        if (c == L'/')
            c = L'\\';
    // Each "\.\" step shrinks to "\", so "C:\a\.\b" becomes "C:\a\b"; the search restarts until
    // none is left.
    for (size_t at; (at = key.find(L"\\.\\")) != std::wstring::npos;)
        key.erase(at, 2);
    return ToLower(key);
}

StyleDocumentGuard::StyleDocumentGuard(std::wstring_view path, const char *source)
{
    std::wstring key = StyleDocumentKey(path);
    for (const std::wstring &open : t_reading) {
        if (open == key) {
            ReportError(source, 3, L"The style document %s names itself; it is not read again.",
                        std::wstring(path));
            return;
        }
    }
    // Counts the documents already open, so with a limit of 24 the 25th nested read is refused.
    if (int(t_reading.size()) >= kMaxStyleDocumentDepth) {
        ReportError(source, 3,
                    L"The style document %s is nested more than %d documents deep; it is not "
                    L"read.",
                    std::wstring(path), kMaxStyleDocumentDepth);
        return;
    }
    t_reading.push_back(std::move(key));
    m_allowed = true;
}

StyleDocumentGuard::~StyleDocumentGuard()
{
    if (m_allowed)
        t_reading.pop_back();
}

std::unique_ptr<XmlDocument> LoadStyleDocument(std::wstring_view path, bool validate)
{
    if (path.empty())
        return nullptr;
    const std::wstring expanded = ExpandPath(path);
    // A path that is not a local file goes to the media server as written, not expanded.
    if (!IsFile(expanded))
        return QORMediaServer::LoadDocument(path);
    XmlReadOptions options = XmlReadOptions::Outside();
    options.validate = validate;
    auto document = std::make_unique<XmlDocument>();
    if (!document->Open(expanded, options))
        return nullptr;
    const bool read = document->Read();
    document->ReleaseParser();
    if (!read || !document->GetRoot())
        return nullptr;
    return document;
}

} // namespace zenolo
