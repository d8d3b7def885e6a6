// Build requests made from requirements, and the two cabinet packages: the build package of a
// saved project and the order package that is uploaded.

#include "model/QORBuildRequirements.h"

#include "framework/xml/ElementTypes.h"
#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORAudioData.h"
#include "model/QORBuildManifest.h"
#include "platform/ui/Cursor.h"
#include "model/QORBuildRequest.h"
#include "model/QORImageData.h"
#include "model/QORTextData.h"
#include "model/QORVideoData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <cerrno>
#include <filesystem>

namespace zenolo {

namespace {

// The patterns are relative to the folder being packed. They take the prepared photos at its top
// level and everything under Input\Images, Input\Audio, Input\Video and Output\PhotoArchive. The
// vector is built once, on the first call, and is shared by every later call.
const std::vector<std::wstring> &MediaPatterns()
{
    // Prepared photos are JPEGs, or PNGs where they have transparency (the import keeps it).
    static const std::vector<std::wstring> patterns = {
        L"*.jpg", L"*.png", L"Input\\Images\\*.*", L"Input\\Audio\\*.*", L"Input\\Video\\*.*",
        L"Output\\PhotoArchive\\*.*"};
    return patterns;
}

// The document's own pattern goes first, followed by the six media patterns. For example,
// Patterns(L"BuildRequest.*") gives seven entries: "BuildRequest.*", "*.jpg", "*.png", and the
// four folder patterns.
std::vector<std::wstring> Patterns(const wchar_t *first)
{
    std::vector<std::wstring> list{first};
    list.insert(list.end(), MediaPatterns().begin(), MediaPatterns().end());
    return list;
}

// An attribute built from code without path expansion: prepared paths are real already, and
// remote names ("//qor_remoteclient/007.jpg") must stay exactly as they are.
void AddPlain(XmlElement *element, int id, std::wstring_view value, bool raw = false)
{
    // The raw flag is passed through as given, so a value that gathering marked raw keeps that
    // mark in the request.
    element->AttachAttribute(std::make_unique<XmlAttribute>(id, value, raw, false));
}

// A zero-byte cabinet counts as a failed package, the same as a missing one.
bool NonEmptyFile(const std::wstring &path)
{
    return IsFile(path) && GetFileSize(path) > 0;
}

// Each thread keeps its own text. Both package writers clear it on entry, and LastPackageFailure
// reads it. It holds the full-disk words, or stays empty when the disk was not the cause.
thread_local std::wstring t_packageFailure;

// The bytes of every file below folder.
std::uint64_t FolderBytes(const std::wstring &folder)
{
    // Any error from opening or advancing the walk ends it, and the total counted so far is
    // returned. A folder that cannot be opened gives 0.
    std::error_code error;
    std::uint64_t total = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(ResolveNativePath(folder), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError))
            total += it->file_size(sizeError);
    }
    return total;
}

// After a package made from folder into place failed: the words for a full disk (naming place,
// the folder that needs room), or empty when the disk was not the cause. A write that failed
// says so itself (ENOSPC); the archiver, a process of its own, is judged by the room left: it
// packs folder into a cabinet beside it, which needs about as much again, and its partial
// cabinet is gone by now.
std::wstring FullDiskText(const std::wstring &folder, const std::wstring &place, bool byWrite,
                          std::wstring_view purpose)
{
    bool full = false;
    // A failed write is judged by its error code: no space left (ENOSPC) or an exceeded disk quota
    // (EDQUOT).
    if (byWrite) {
        full = LastErrorCode() == ENOSPC || LastErrorCode() == EDQUOT;
    } else {
        std::uint64_t free = 0;
        // For the archiver, the disk counts as full when free space is below the folder's size.
        // For example, a 300 MB folder with 200 MB free is full, while the same folder with 500 MB
        // free is not. If the free space cannot be read, the disk does not count as full.
        full = GetDiskFreeSpace(folder, &free) && free < FolderBytes(folder);
    }
    if (!full)
        return {};
    std::string native = ResolveNativePath(place);
    // Trailing slashes are trimmed for the message, but a lone "/" is kept. For example,
    // "/data/work/" becomes "/data/work".
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return Format(L"The disk is full: there is not enough free space in %s %s.", FromUtf8(native),
                  std::wstring(purpose));
}

} // namespace

// Returns a copy of this thread's text, which is empty after a success or after a failure not
// caused by the disk.
std::wstring LastPackageFailure()
{
    return t_packageFailure;
}

// The request is filled with an empty name, and the gathering steps use that name as the product
// folder part of the paths they build.
std::unique_ptr<QORBuildRequest> QORBuildRequirements::CreateBuildRequest(
    std::uint32_t flags, const GatherOptions &options)
{
    auto request = std::make_unique<QORBuildRequest>();
    FillBuildRequest(request.get(), {}, flags, options);
    return request;
}

// Under the tree lock, burnFormat, copies and jobNumber are copied across unchanged, and sku is
// renamed refSku. The lock is then released, and the requirement tree is walked from this element
// down, with one RunState shared by the whole walk.
QORBuildRequest *QORBuildRequirements::FillBuildRequest(QORBuildRequest *request,
                                                        std::wstring_view name,
                                                        std::uint32_t flags,
                                                        const GatherOptions &options)
{
    if (!request)
        return nullptr;
    // The wait cursor stays up for the whole fill, including every photo import made by the walk.
    UiWaitCursor wait;
    {
        std::scoped_lock lock(m_treeMutex);
        for (const auto &attribute : GetAttributes()) {
            int id = attribute->GetTokenId();
            if (id == int(tok::burnFormat) || id == int(tok::copies) || id == int(tok::jobNumber))
                AddPlain(request, id, attribute->GetValue());
            else if (id == int(tok::sku))
                AddPlain(request, tok::refSku, attribute->GetValue());
        }
    }
    // The walk passes the same imageNumber to every GatherImage call, which raises it before each
    // photo. Every photo in one request therefore gets its own numbered file.
    RunState state;
    state.options = options;
    MakeRequestItem(request, this, name, flags, state);
    return request;
}

// Turns one requirement into request items. The tree is read under the lock; the photo import, the
// listener call and the recursion into children all happen after the lock is released. Returns
// parent, except for audio, which returns the appended item.
XmlElement *QORBuildRequirements::MakeRequestItem(XmlElement *parent, XmlElement *requirement,
                                                  std::wstring_view name, std::uint32_t flags,
                                                  RunState &state)
{
    if (!parent || !requirement)
        return parent;

    // Children are appended to childParent. A scene that has an outputRefId wraps its children in
    // a new QORSceneData; every other container passes them to its own parent.
    XmlElement *childParent = parent;
    XmlElement *notify = nullptr;
    XmlAttribute *image = nullptr;
    std::vector<XmlElement *> children;
    {
        std::scoped_lock lock(m_treeMutex);
        const XmlAttribute *outputRefIdAttr = requirement->GetAttribute(tok::outputRefId);
        std::wstring outputRefId = outputRefIdAttr ? outputRefIdAttr->GetValue() : L"";
        XmlAttribute *media = FindMedia(requirement);
        auto addRefId = [&](XmlElement *item) {
            if (outputRefIdAttr)
                AddPlain(item, tok::refId, outputRefId);
        };

        std::uint32_t code = TypeCodeOf(requirement);
        if (code == dcode::ContactInfo || code == std::uint32_t(etype::ShippingInfo)
            || code == std::uint32_t(etype::SalesInfo)) {
            // These info requirements are deep-cloned whole. Because notify stays null for them,
            // their children are still collected and walked afterwards.
            parent->AppendChild(requirement->Clone(true));
        } else if (code == dcode::AudioRequirements) {
            // A requirement with no value, refValue or default produces nothing, and its children
            // are not visited.
            if (!media)
                return parent;
            auto item = std::make_unique<QORAudioData>();
            AddPlain(item.get(), tok::refSku, media->GetValue());
            addRefId(item.get());
            // The song's path is stored under refSku. Returning here skips the children.
            return parent->AppendChild(std::move(item));
        } else if (code == dcode::ImageRequirements) {
            if (!media)
                return parent;
            // Gathered below, once the lock is released: the import must not hold it.
            image = media;
            notify = requirement;
        } else if (code == dcode::TextRequirements) {
            if (!media)
                return parent;
            auto item = std::make_unique<QORTextData>();
            AddPlain(item.get(), tok::caption, media->GetValue());
            addRefId(item.get());
            parent->AppendChild(std::move(item));
            // A DVD_TITLE caption also yields a second text item with the same caption under refId
            // PRESENTATION_TITLE.
            if (EqualsNoCase(outputRefId, L"DVD_TITLE")) {
                auto title = std::make_unique<QORTextData>();
                AddPlain(title.get(), tok::caption, media->GetValue());
                AddPlain(title.get(), tok::refId, L"PRESENTATION_TITLE");
                parent->AppendChild(std::move(title));
            }
            notify = requirement;
        } else if (code == dcode::VideoRequirements) {
            if (!media)
                return parent;
            auto item = std::make_unique<QORVideoData>();
            AddPlain(item.get(), tok::src, media->GetValue(), media->IsRaw());
            addRefId(item.get());
            parent->AppendChild(std::move(item));
            notify = requirement;
        } else if (code == dcode::SceneRequirements && outputRefIdAttr) {
            auto scene = std::make_unique<QORSceneData>();
            AddPlain(scene.get(), tok::refId, outputRefId);
            childParent = parent->AppendChild(std::move(scene));
        }
        // Only non-leaf requirements collect their children. The pointers are taken under the lock
        // so that the recursion can run without it.
        if (!notify) {
            for (const auto &child : requirement->GetChildren())
                children.push_back(child.get());
        }
    }

    // An item is added only when GatherImage returns 0. An outdated slot, a full disk or a failed
    // import adds no item, but the listener is still notified below.
    if (image
        && GatherImage(requirement, image, name, state.imageNumber, flags, state.options) == 0) {
        std::scoped_lock lock(m_treeMutex);
        // Looked up afresh: the slot may have changed while the photo was imported.
        if (const XmlAttribute *media = FindMedia(requirement)) {
            auto item = std::make_unique<QORImageData>();
            // The src attribute keeps the value and raw flag that gathering left, such as a
            // prepared path or a remote name.
            AddPlain(item.get(), tok::src, media->GetValue(), media->IsRaw());
            if (const XmlAttribute *outputRefId = requirement->GetAttribute(tok::outputRefId))
                AddPlain(item.get(), tok::refId, outputRefId->GetValue());
            if (const XmlAttribute *high = requirement->GetAttribute(tok::defaultValue))
                AddPlain(item.get(), tok::highRes, high->GetValue());
            // A startX attribute becomes a RotateEffect child. With keepRotation set, an existing
            // RotateEffect is also cloned, so an item can end up with two of them.
            if (const XmlAttribute *startX = requirement->GetAttribute(tok::startX)) {
                XmlElement *rotate = item->AddChild(L"RotateEffect");
                AddPlain(rotate, tok::startX, startX->GetValue());
            }
            if (state.options.keepRotation) {
                if (XmlElement *turn = requirement->GetChildByName(L"RotateEffect"))
                    item->AppendChild(turn->Clone(true));
            }
            parent->AppendChild(std::move(item));
        }
    }
    // Leaves return here, so their children are never visited.
    if (notify) {
        // Outside the tree lock: the listener is the requirements window on the UI thread.
        NotifyListeners(notify);
        return parent;
    }
    for (XmlElement *child : children) {
        // The stop check runs before each child, so a stop leaves the request partly filled.
        if (IsStopped())
            break;
        MakeRequestItem(childParent, child, name, flags, state);
    }
    return parent;
}

// The steps run in this order: check the name, make root\name\, point the work folder at it, fill
// and gather, copy the cover photo, write BuildRequest.xml, pack, then clean up. The result counts
// as success only when a non-empty cabinet exists.
bool QORBuildRequirements::WriteBuildPackage(std::wstring_view destination,
                                             std::wstring_view name, std::uint32_t flags,
                                             const GatherOptions &options)
{
    t_packageFailure.clear();
    if (!IsSafeSku(name)) {
        ReportError("QORBuildRequirements::WriteBuildPackage", 3,
                    L"%s cannot name a package.", std::wstring(name));
        return false;
    }
    UiWaitCursor wait;
    const std::wstring root = WorkRoot(options);
    const std::wstring folder = Format(L"%s\\%s\\", root, std::wstring(name));
    CreateFolders(folder);
    // This must come before the fill, because the gathering steps build their Input and Output
    // paths from the work folder. It is reset below whatever the outcome.
    SetWorkFolder(folder);

    XmlDocument document;
    document.CreateRoot(L"BuildRequest", folder + L"BuildRequest.xml");
    // SetRoot puts a QORBuildRequest at the root, and that is what makes the cast on the next line
    // valid.
    document.SetRoot(std::make_unique<QORBuildRequest>());
    FillBuildRequest(static_cast<QORBuildRequest *>(document.GetRoot()), name, flags, options);

    {
        std::scoped_lock lock(m_treeMutex);
        // The cover photo is copied as BuildRequest.jpg so that the "BuildRequest.*" pattern packs
        // it. A failed copy is ignored.
        XmlElement *cover = Find(L"DVD_USER_PHOTO1", tok::outputRefId);
        const XmlAttribute *value = cover ? cover->GetAttribute(tok::value) : nullptr;
        if (value && IsFile(value->GetValue()))
            CopyFile(value->GetValue(), folder + L"BuildRequest.jpg");
    }

    bool written = document.Write();
    // The full-disk text is computed straight after the write, while the error code still belongs
    // to that write.
    std::wstring fullDisk =
        written ? std::wstring() : FullDiskText(folder, root, true, L"to save the project");
    const std::wstring cabinet = Format(L"%s.cab", std::wstring(name));
    if (written) {
        // Only this package's folder is packed (its name stays the first part of every stored
        // path): leftovers of other packages beside it never enter the cabinet.
        std::vector<std::wstring> patterns;
        for (const std::wstring &pattern : Patterns(L"BuildRequest.*"))
            patterns.push_back(std::wstring(name) + L"\\" + pattern);
        if (!QORMediaServer::CreateCabFile(cabinet, destination, root, patterns))
            fullDisk = FullDiskText(folder, root, false, L"to save the project");
    }

    // The folder is removed whether packing succeeded or failed, unless leavePackageFolder is set.
    if (!options.leavePackageFolder)
        DeleteFolderTree(folder);
    SetWorkFolder({});
    std::wstring dest(destination);
    // Trailing separators are trimmed, so a destination of "D:\out\" with "ABC.cab" gives
    // "D:\out\ABC.cab".
    while (!dest.empty() && (dest.back() == L'\\' || dest.back() == L'/'))
        dest.pop_back();
    std::wstring packed = Format(L"%s\\%s", dest, cabinet);
    // The full-disk text is added to the report when it is known; otherwise a plain message is
    // reported.
    if (!written || !NonEmptyFile(packed)) {
        t_packageFailure = fullDisk;
        if (!fullDisk.empty())
            ReportError("QORBuildRequirements::WriteBuildPackage", 3,
                        L"The package %s could not be written.\r\n%s", packed, fullDisk);
        else
            ReportError("QORBuildRequirements::WriteBuildPackage", 3,
                        L"The package %s could not be written.", packed);
        return false;
    }
    return true;
}

// Only the manifest's BuildRequest children are deep-cloned into a new BuildManifest root, along
// with every manifest attribute. The work folder is not set here, so the media must already be
// gathered into root\name\.
bool WriteOrderPackage(const QORBuildManifest *manifest, std::wstring_view destination,
                       std::wstring_view name, const GatherOptions &options)
{
    t_packageFailure.clear();
    // A null manifest or an unusable name returns false with no report and an empty failure text.
    if (!manifest || !IsSafeSku(name))
        return false;
    UiWaitCursor wait;
    const std::wstring folder =
        Format(L"%s\\%s\\", QORBuildRequirements::WorkRoot(options), std::wstring(name));
    CreateFolders(folder);

    XmlDocument document;
    document.CreateRoot(L"BuildManifest", folder + L"BuildManifest.xml");
    XmlElement *root = document.GetRoot();
    for (const auto &child : manifest->GetChildren()) {
        if (TypeCodeOf(child.get()) == dcode::BuildRequest)
            root->InsertChildById(child->Clone(true));
    }
    for (const auto &attribute : manifest->GetAttributes())
        root->AttachAttribute(attribute->Clone());
    if (!document.Write()) {
        // A full disk is told by the caller, with the order's own words.
        t_packageFailure = FullDiskText(folder, ExpandPath(destination), true, L"to pack the order");
        if (t_packageFailure.empty())
            ReportError("WriteOrderPackage", 3, L"Could not write %s.", document.GetPath());
        return false;
    }

    const std::wstring cabinet = Format(L"%s.cab", std::wstring(name));
    // The cabinet's base is the folder itself, so unlike the build package the patterns carry no
    // name prefix.
    const bool packedOk =
        QORMediaServer::CreateCabFile(cabinet, destination, folder, Patterns(L"BuildManifest.*"));
    std::wstring dest(destination);
    while (!dest.empty() && (dest.back() == L'\\' || dest.back() == L'/'))
        dest.pop_back();
    std::wstring packed = Format(L"%s\\%s", dest, cabinet);
    // The prepared photos go with the work folder, so it is removed only when the cabinet that
    // carries them exists.
    if (!packedOk || !NonEmptyFile(packed)) {
        // The archiver's failure is judged by free space against the folder's size, using the
        // expanded destination as the place named in the message.
        t_packageFailure = FullDiskText(folder, ExpandPath(destination), false, L"to pack the order");
        if (t_packageFailure.empty())
            ReportError("WriteOrderPackage", 3, L"The order package %s could not be made.",
                        packed);
        return false;
    }
    DeleteFolderTree(folder);
    return true;
}

} // namespace zenolo
