/*
 * Fills a directory element's children from a folder on disk and keeps them ordered. Load lists
 * the folder once: hidden names are passed over, each real subfolder becomes an unscanned child
 * directory carrying its path and the parent's sort mode, and each media file becomes an element
 * stamped with its creation time and placed by InsertScanned. The sorted InsertChild puts folders
 * first by name, then other elements by type code and name. SetSortMode detaches every child and
 * inserts it again under the new mode. A directory with the id QORClientMedia instead gathers
 * presentations and productions recursively through ScanFolder.
 */
#include "model/QORDirectory.h"

#include "framework/app/PathRoots.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/FileTimes.h"
#include "platform/base/Numbers.h"
#include "platform/base/Text.h"

namespace zenolo {

namespace {

// ScanFolder starts at depth 0 and returns at once above this, so folders more than 32 levels
// below the start are not entered.
constexpr int kMaxScanDepth = 32;

bool IsMedia(const QORElement *element)
{
    return element->IsType(ecode::AnyMedia, false);
}

double CreationOf(const QORElement *element)
{
    const wchar_t *value = element->GetAttributeValue(tok::createData);
    // A missing createData counts as 0; only the value's leading number is read.
    return value ? LeadingNumber(value) : 0.0;
}

} // namespace

QORDirectory::QORDirectory(std::wstring_view path) : QORElementClass(path) {}

QORDirectory::QORDirectory(const QORDirectory &source, bool deep) : QORDirectory(source, deep, true)
{
}

QORDirectory::QORDirectory(const QORDirectory &source, bool deep, bool withChildren)
    : QORElementClass(source, deep)
    , m_sortMode(source.m_sortMode)
{
    // Children are cloned only for a deep copy with withChildren set, and each clone goes through
    // this class's sorted insert.
    if (deep && withChildren)
        for (QORElement *child = source.GetFirstChild(); child; child = child->GetNextSibling())
            QORDirectory::InsertChild(child->Clone(true));
}

bool QORDirectory::Probe(std::wstring_view path)
{
    return !path.empty() && IsFolder(ExpandPath(path));
}

QORElement *QORDirectory::AddChild(std::unique_ptr<QORElement> child)
{
    return child ? QORElement::InsertChild(std::move(child)) : nullptr;
}

QORElement *QORDirectory::InsertChild(std::unique_ptr<QORElement> child, QORElement *before)
{
    if (!child)
        return nullptr;
    // An explicit position, or a directory with no children yet, skips the sorting.
    if (before || !GetFirstChild())
        return QORElement::InsertChild(std::move(child), before);
    const std::wstring name = child->GetName();
    QORElement *at = GetFirstChild();
    if (child->IsType(ecode::Directory, true)) {
        // A folder goes after every folder whose name is not greater, so a new "b" among "a", "b"
        // and "c" lands after the existing "b".
        while (at && at->IsType(ecode::Directory, true) && at->GetName() <= name)
            at = at->GetNextSibling();
    } else {
        const std::uint32_t code = child->GetTypeCode();
        // Any other element skips all folders, then lower type codes, then same-code elements
        // whose names are not greater than its own.
        while (at && at->IsType(ecode::Directory, true))
            at = at->GetNextSibling();
        while (at && at->GetTypeCode() < code)
            at = at->GetNextSibling();
        while (at && at->GetTypeCode() == code && at->GetName() <= name)
            at = at->GetNextSibling();
    }
    return QORElement::InsertChild(std::move(child), at);
}

void QORDirectory::InsertScanned(std::unique_ptr<QORElement> child)
{
    // By name the media go by kind, then name (as every sorted insert does); by creation time
    // they go oldest first among the media.
    if (m_sortMode == SortByName || !IsMedia(child.get())) {
        InsertChild(std::move(child));
        return;
    }
    if (m_sortMode == SortByCreation) {
        const double created = CreationOf(child.get());
        QORElement *at = GetFirstChild();
        // Media go before the first media element whose creation time is not earlier; non-media
        // and media without createData are passed over, so the latest insert comes first among
        // equal times.
        while (at && (!IsMedia(at) || !at->GetAttributeValue(tok::createData)
                      || CreationOf(at) < created))
            at = at->GetNextSibling();
        QORElement::InsertChild(std::move(child), at);
        return;
    }
    // Any other mode appends media last, unsorted.
    QORElement::InsertChild(std::move(child));
}

void QORDirectory::SetSortMode(int mode)
{
    m_sortMode = mode;
    std::vector<std::unique_ptr<QORElement>> children;
    // Every child is detached first, so each reinsert sees only the children already placed again.
    while (QORElement *child = GetFirstChild())
        children.push_back(RemoveChild(child));
    for (auto &child : children)
        InsertScanned(std::move(child));
}

int QORDirectory::Load()
{
    if (GetId() == L"QORClientMedia") {
        ScanForProductions();
        return 1;
    }
    // Paths stay absolute: the loader and photo threads run while a folder is scanned.
    const std::wstring folder = ExpandPath(GetSourcePath(true, true));
    if (folder.empty() || !IsFolder(folder))
        return 1;
    for (const FolderEntry &entry : ListFolder(folder, L"*")) {
        if (entry.name.empty() || entry.name[0] == L'.')
            continue; // hidden
        const std::wstring path = folder + L"\\" + entry.name;
        if (entry.isFolder) {
            // A link to a folder may lead back up the tree; the scan stays on real folders.
            if (entry.isSymlink)
                continue;
            auto sub = std::make_unique<QORDirectory>();
            sub->SetName(entry.name);
            sub->m_sortMode = m_sortMode;
            sub->SetAttributeValue(tok::src, path);
            InsertChild(std::move(sub));
            continue;
        }
        if (FindNoCase(entry.name, L".xml") != std::wstring::npos)
            continue;
        if (!ProbeType(entry.name, ecode::AnyMedia))
            continue;
        std::unique_ptr<QORElement> media = Create(entry.name, ecode::AnyElement);
        if (!media)
            continue;
        if (media->IsType(ecode::Video, false) || media->IsType(ecode::Audio, false))
            media->SetFlags(eflag::TimeDynamic);
        // A file whose creation time cannot be read gets no createData and is passed over when
        // sorting by creation.
        if (auto created = GetFileCreationMs(path)) {
            XmlAttribute value(int(tok::createData), L"");
            value.SetDoubleValue(double(ToFileTime(*created)));
            media->SetAttributeValue(tok::createData, value.GetValue());
        }
        media->SetAttributeValue(tok::src, path);
        InsertScanned(std::move(media));
    }
    return 1;
}

int QORDirectory::ScanForProductions()
{
    return ScanFolder(ExpandPath(GetSourcePath(true, true)), 0);
}

int QORDirectory::ScanFolder(const std::wstring &folder, int depth)
{
    if (folder.empty() || depth > kMaxScanDepth || !IsFolder(folder))
        return 0;
    int added = 0;
    for (const FolderEntry &entry : ListFolder(folder, L"*")) {
        // Names already present as children are skipped, so a rescan adds and counts only new
        // finds.
        if (entry.name.empty() || entry.name[0] == L'.' || FindChild(entry.name))
            continue;
        const std::wstring path = folder + L"\\" + entry.name;
        if (entry.isFolder) {
            if (!entry.isSymlink)
                added += ScanFolder(path, depth + 1);
            continue;
        }
        if (!ProbeType(path, ecode::PresentationOrProduction))
            continue;
        if (std::unique_ptr<QORElement> element = Create(path, ecode::AnyElement)) {
            InsertChild(std::move(element));
            ++added;
        }
    }
    return added;
}

const Image *QORDirectory::GetThumbnail()
{
    // Both pictures are loaded once per process.
    const Image *open = ClassIcon(L"DIROPEN");
    const Image *closed = ClassIcon(L"DIRCLOSED");
    return HasFlags(eflag::ShownOpen) ? open : closed;
}

} // namespace zenolo
