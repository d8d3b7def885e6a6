// Build requests made from requirements, and the two cabinet packages: the build package of a
// saved project and the order package that is uploaded.

#include "model/QORBuildRequirements.h"

#include "framework/xml/ElementTypes.h"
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
#include "platform/base/Text.h"

namespace zenolo {

namespace {

const std::vector<std::wstring> &MediaPatterns()
{
    static const std::vector<std::wstring> patterns = {
        L"*.jpg", L"Input\\Images\\*.*", L"Input\\Audio\\*.*", L"Input\\Video\\*.*",
        L"Output\\PhotoArchive\\*.*"};
    return patterns;
}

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
    element->AttachAttribute(std::make_unique<XmlAttribute>(id, value, raw, false));
}

bool NonEmptyFile(const std::wstring &path)
{
    return IsFile(path) && GetFileSize(path) > 0;
}

} // namespace

std::unique_ptr<QORBuildRequest> QORBuildRequirements::CreateBuildRequest(
    std::uint32_t flags, const GatherOptions &options)
{
    auto request = std::make_unique<QORBuildRequest>();
    FillBuildRequest(request.get(), {}, flags, options);
    return request;
}

QORBuildRequest *QORBuildRequirements::FillBuildRequest(QORBuildRequest *request,
                                                        std::wstring_view name,
                                                        std::uint32_t flags,
                                                        const GatherOptions &options)
{
    if (!request)
        return nullptr;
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
    RunState state;
    state.options = options;
    MakeRequestItem(request, this, name, flags, state);
    return request;
}

XmlElement *QORBuildRequirements::MakeRequestItem(XmlElement *parent, XmlElement *requirement,
                                                  std::wstring_view name, std::uint32_t flags,
                                                  RunState &state)
{
    if (!parent || !requirement)
        return parent;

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
            parent->AppendChild(requirement->Clone(true));
        } else if (code == dcode::AudioRequirements) {
            if (!media)
                return parent;
            auto item = std::make_unique<QORAudioData>();
            AddPlain(item.get(), tok::refSku, media->GetValue());
            addRefId(item.get());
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
        if (!notify) {
            for (const auto &child : requirement->GetChildren())
                children.push_back(child.get());
        }
    }

    if (image
        && GatherImage(requirement, image, name, state.imageNumber, flags, state.options) == 0) {
        std::scoped_lock lock(m_treeMutex);
        // Looked up afresh: the slot may have changed while the photo was imported.
        if (const XmlAttribute *media = FindMedia(requirement)) {
            auto item = std::make_unique<QORImageData>();
            AddPlain(item.get(), tok::src, media->GetValue(), media->IsRaw());
            if (const XmlAttribute *outputRefId = requirement->GetAttribute(tok::outputRefId))
                AddPlain(item.get(), tok::refId, outputRefId->GetValue());
            if (const XmlAttribute *high = requirement->GetAttribute(tok::defaultValue))
                AddPlain(item.get(), tok::highRes, high->GetValue());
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
    if (notify) {
        // Outside the tree lock: the listener is the requirements window on the UI thread.
        NotifyListeners(notify);
        return parent;
    }
    for (XmlElement *child : children) {
        if (IsStopped())
            break;
        MakeRequestItem(childParent, child, name, flags, state);
    }
    return parent;
}

bool QORBuildRequirements::WriteBuildPackage(std::wstring_view destination,
                                             std::wstring_view name, std::uint32_t flags,
                                             const GatherOptions &options)
{
    if (!IsSafeSku(name)) {
        ReportError("QORBuildRequirements::WriteBuildPackage", 3,
                    L"%s cannot name a package.", std::wstring(name));
        return false;
    }
    UiWaitCursor wait;
    const std::wstring root = WorkRoot(options);
    const std::wstring folder = Format(L"%s\\%s\\", root, std::wstring(name));
    CreateFolders(folder);
    SetWorkFolder(folder);

    XmlDocument document;
    document.CreateRoot(L"BuildRequest", folder + L"BuildRequest.xml");
    document.SetRoot(std::make_unique<QORBuildRequest>());
    FillBuildRequest(static_cast<QORBuildRequest *>(document.GetRoot()), name, flags, options);

    {
        std::scoped_lock lock(m_treeMutex);
        XmlElement *cover = Find(L"DVD_USER_PHOTO1", tok::outputRefId);
        const XmlAttribute *value = cover ? cover->GetAttribute(tok::value) : nullptr;
        if (value && IsFile(value->GetValue()))
            CopyFile(value->GetValue(), folder + L"BuildRequest.jpg");
    }

    bool written = document.Write();
    const std::wstring cabinet = Format(L"%s.cab", std::wstring(name));
    if (written) {
        // Only this package's folder is packed (its name stays the first part of every stored
        // path): leftovers of other packages beside it never enter the cabinet.
        std::vector<std::wstring> patterns;
        for (const std::wstring &pattern : Patterns(L"BuildRequest.*"))
            patterns.push_back(std::wstring(name) + L"\\" + pattern);
        QORMediaServer::CreateCabFile(cabinet, destination, root, patterns);
    }

    DeleteFolderTree(folder);
    SetWorkFolder({});
    std::wstring dest(destination);
    while (!dest.empty() && (dest.back() == L'\\' || dest.back() == L'/'))
        dest.pop_back();
    std::wstring packed = Format(L"%s\\%s", dest, cabinet);
    if (!written || !NonEmptyFile(packed)) {
        ReportError("QORBuildRequirements::WriteBuildPackage", 3,
                    L"The package %s could not be written.", packed);
        return false;
    }
    return true;
}

bool WriteOrderPackage(const QORBuildManifest *manifest, std::wstring_view destination,
                       std::wstring_view name, const GatherOptions &options)
{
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
        ReportError("WriteOrderPackage", 3, L"Could not write %s.", document.GetPath());
        return false;
    }

    const std::wstring cabinet = Format(L"%s.cab", std::wstring(name));
    QORMediaServer::CreateCabFile(cabinet, destination, folder, Patterns(L"BuildManifest.*"));
    std::wstring dest(destination);
    while (!dest.empty() && (dest.back() == L'\\' || dest.back() == L'/'))
        dest.pop_back();
    std::wstring packed = Format(L"%s\\%s", dest, cabinet);
    // The prepared photos go with the work folder, so it is removed only when the cabinet that
    // carries them exists.
    if (!NonEmptyFile(packed)) {
        ReportError("WriteOrderPackage", 3, L"The order package %s could not be made.", packed);
        return false;
    }
    DeleteFolderTree(folder);
    return true;
}

} // namespace zenolo
