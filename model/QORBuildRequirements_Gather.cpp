// Gathering of the user's media into the work folder: photos are converted into bounded JPEGs
// under numbered names, songs are copied, and each requirement's value is pointed at the copy.

#include "model/QORBuildRequirements.h"

#include "framework/imaging/Imaging.h"
#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORImageData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

#include <cerrno>
#include <vector>

namespace zenolo {

int RefIdNumber(std::wstring_view refId)
{
    long n = 0;
    size_t i = 0;
    while (i < refId.size() && refId[i] >= L'0' && refId[i] <= L'9') {
        n = n * 10 + (refId[i] - L'0');
        if (n > 1000000000)
            break;
        ++i;
    }
    return static_cast<int>(n);
}

namespace {

// The file name (without extension) of a gathered photo: the number of a numeric refId
// ("%03d"), else the refId itself with every character outside letters, digits, "-" and "_"
// replaced, so photos whose refIds are not numbers each keep a name of their own instead of all
// becoming "000". Without a refId: the running number.
std::wstring PhotoName(const XmlAttribute *refIdAttr, int runningNumber)
{
    if (!refIdAttr)
        return Format(L"%03d", runningNumber);
    const std::wstring &refId = refIdAttr->GetValue();
    bool digits = !refId.empty();
    for (wchar_t c : refId)
        digits = digits && c >= L'0' && c <= L'9';
    if (digits)
        return Format(L"%03d", RefIdNumber(refId));
    std::wstring name;
    for (wchar_t c : refId) {
        const bool plain = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') ||
                           (c >= L'A' && c <= L'Z') || c == L'-' || c == L'_';
        name += plain ? c : L'_';
    }
    return name.empty() ? Format(L"%03d", runningNumber) : name.substr(0, 64);
}

} // namespace

std::wstring QORBuildRequirements::WorkRoot(const GatherOptions &options)
{
    std::wstring root = options.workRoot.empty() ? GetSetting(Setting::WorkFolder)
                                                 : options.workRoot;
    root = ExpandPath(root);
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/'))
        root.pop_back();
    return root;
}

XmlAttribute *QORBuildRequirements::FindMedia(XmlElement *requirement)
{
    if (!requirement)
        return nullptr;
    if (XmlAttribute *value = requirement->GetAttribute(tok::value, false))
        return value;
    if (const XmlAttribute *refValue = requirement->GetAttribute(tok::refValue)) {
        std::wstring ref = refValue->GetValue();
        XmlElement *root = requirement->GetRoot();
        XmlElement *source = root->Find(ref, tok::outputRefId);
        if (!source)
            source = requirement->FindPath(ref);
        if (source && source != requirement) {
            if (XmlAttribute *value = source->GetAttribute(tok::value, false))
                return value;
            if (XmlAttribute *value = source->GetAttribute(tok::defaultValue, false))
                return value;
        }
    }
    return requirement->GetAttribute(tok::defaultValue, false);
}

namespace {

// Low-resolution marks after an import: a small photo is marked unless the user already
// acknowledged it; any other answer clears the mark on the requirement and below it.
void MarkResolution(XmlElement *requirement, HRESULT result)
{
    if (result == kSmallPhotoFlag) {
        if (!(requirement->GetFlags() & reqflag::LowResolutionAcknowledged))
            requirement->SetFlags(reqflag::LowResolution);
    } else {
        requirement->ClearFlags(reqflag::LowResolution, true);
    }
}

std::wstring FileNameOf(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool Succeeded(HRESULT result)
{
    return result == 0 || result == kSmallPhotoFlag;
}

// Every photo a gathering step brings in comes through here: one prepared already in the form
// and size the step would write (a prepared copy taken into a saved project or an order) is taken
// as it is, linked or copied; any other is converted.
HRESULT Import(const std::wstring &source, std::wstring &destination,
               const GatherOptions &options)
{
    return QORMediaServer::ImportOrLinkImage(source, destination, options.maxWidth,
                                             options.maxHeight, options.jpegQuality);
}

} // namespace

HRESULT QORBuildRequirements::GatherImage(XmlElement *requirement, XmlAttribute *media,
                                          std::wstring_view name, int &runningNumber,
                                          std::uint32_t flags, const GatherOptions &options)
{
    if (!requirement || !media || (flags & gather::Skip))
        return 0;

    // The steps are planned under the tree lock and carried out on copies without it: importing
    // a photo takes a while, and the UI thread reads the tree meanwhile. The outcome is written
    // back under the lock, and only when the requirement still has the media it started from.
    std::unique_lock lock(m_treeMutex);
    ++runningNumber;
    const int number = runningNumber;
    // The media must be the requirement's own now (the caller found it before taking the lock).
    if (FindMedia(requirement) != media)
        return kGatherOutdated;
    const std::wstring root = WorkRoot(options);
    const std::wstring product(name);
    const XmlAttribute *refIdAttr = requirement->GetAttribute(tok::refId);
    const bool hasRefId = refIdAttr != nullptr;
    const std::wstring refId = hasRefId ? refIdAttr->GetValue() : std::wstring();
    const std::wstring photo = PhotoName(refIdAttr, number);
    const std::wstring start = media->GetValue();
    const XmlAttribute *ownAttr = requirement->GetAttribute(tok::defaultValue);
    const std::wstring own = ownAttr ? ownAttr->GetValue() : std::wstring();
    lock.unlock();

    // The value as the steps leave it (an attribute holds at most kValueLimit characters).
    std::wstring current = start;
    bool markRaw = false;
    auto setCurrent = [&](std::wstring text) {
        if (text.size() > XmlToken::kValueLimit)
            text.resize(XmlToken::kValueLimit);
        current = std::move(text);
    };
    std::vector<HRESULT> answers; // every import's answer, in order, for the resolution marks

    HRESULT result = 0;
    bool importFailed = false;

    if ((flags & gather::UsePrepared) && hasRefId) {
        std::wstring path;
        if (FindNoCase(refId, L"DVD_USER_PHOTO") != std::wstring::npos) {
            size_t slash = current.find_last_of(L"\\/");
            path = Format(L"%s\\%s\\%s", root, product,
                          slash == std::wstring::npos ? current : current.substr(slash + 1));
        } else {
            path = Format(L"%s\\%s\\%s.jpg", root, product, photo);
            // A photo with transparency was prepared as a PNG.
            const std::wstring png = Format(L"%s\\%s\\%s.png", root, product, photo);
            if (!IsFile(path) && IsFile(png))
                path = png;
        }
        if (IsFile(path)) {
            setCurrent(path);
            markRaw = true;
        }
    }

    if (flags & gather::Prepare) {
        // A placed photo whose prepared copy is gone (the work folder emptied, a copy moved on
        // before it could be held) is taken from its own file again: the photo never drops out
        // of the preparation or of a saved project for a copy the program made.
        auto fromOwnFile = [&] {
            if (own.empty() || current == own || IsFile(current) || !IsFile(own))
                return false;
            setCurrent(own);
            return true;
        };
        fromOwnFile();
        // A photo with transparency is prepared as a PNG ("%03d.png"); prepared again (into a
        // saved project) it stays one, and a PNG copy already in place is the prepared photo.
        const bool png = EqualsNoCase(FileNameOf(current), photo + L".png");
        std::wstring prepared =
            Format(L"%s\\%s\\%s%s", root, product, photo, png ? L".png" : L".jpg");
        const bool unprepared = current == own || !IsFile(current);
        if (prepared == current) {
            // prepared already
        } else if (options.placementsOnly && unprepared) {
            // Named as it will be; its own file ("highRes") is where a reload takes it from.
            setCurrent(prepared);
        } else if (options.placementsOnly) {
            CreateFolders(Format(L"%s\\%s\\", root, product));
            if (CopyFile(current, prepared)) {
                setCurrent(prepared);
            } else {
                const int error = LastErrorCode();
                if (fromOwnFile()) {
                    // Gone meanwhile: named as it will be, and read from its own file.
                    setCurrent(prepared);
                } else {
                    result = error == ENOSPC ? kDiskFullResult : E_FAIL;
                    importFailed = true;
                }
            }
        } else {
            HRESULT answer = Import(current, prepared, options);
            if (!Succeeded(answer) && answer != kDiskFullResult && fromOwnFile())
                answer = Import(current, prepared, options);
            answers.push_back(answer);
            if (Succeeded(answer)) {
                setCurrent(prepared);
                importFailed = false;
            } else {
                result = answer;
                importFailed = true;
            }
        }
    }

    if (flags & gather::RemoteName) {
        // The name the receiving side sees has the extension of what it receives: a photo
        // with transparency is packed as its prepared PNG.
        const bool png = EqualsNoCase(FileNameOf(current), photo + L".png");
        setCurrent(Format(L"//qor_remoteclient/%s%s", photo, png ? L".png" : L".jpg"));
        markRaw = true;
    }

    std::wstring productFolder = GetWorkFolder();
    if (productFolder.empty())
        productFolder = Format(L"%s\\%s\\", root, product);
    for (std::uint32_t step : {gather::PhotoArchive, gather::InputImages}) {
        if (!(flags & step))
            continue;
        std::wstring target = Format(step == gather::PhotoArchive ? L"%sOutput\\PhotoArchive\\%03d.jpg"
                                                                  : L"%sInput\\Images\\%03d.jpg",
                                     productFolder, number);
        HRESULT answer = Import(current, target, options);
        answers.push_back(answer);
        importFailed = !Succeeded(answer);
        if (importFailed)
            result = answer;
        setCurrent(target);
    }

    lock.lock();
    // The slot was emptied or given another photo while this one was imported: what was made
    // belongs to nothing, and the requirement is left as the user left it.
    if (FindMedia(requirement) != media || media->GetValue() != start)
        return kGatherOutdated;
    // A full disk is no fault of the photo: the requirement keeps its photo and no failure
    // mark, so it is prepared again once there is room.
    if (importFailed && result == kDiskFullResult)
        return kDiskFullResult;
    for (HRESULT answer : answers)
        MarkResolution(requirement, answer);
    media->SetValue(current);
    if (markRaw)
        media->SetRaw(true);
    if (importFailed) {
        requirement->SetFlags(reqflag::GatherFailed);
    } else {
        requirement->ClearFlags(reqflag::GatherFailed);
        result = 0;
    }
    return result;
}

HRESULT QORBuildRequirements::GatherAudio(XmlElement *requirement, XmlAttribute *media,
                                          std::uint32_t flags, const GatherOptions &options)
{
    if (!requirement || !media || (flags & gather::Skip))
        return 0;
    std::unique_lock lock(m_treeMutex);
    if (FindMedia(requirement) != media)
        return kGatherOutdated;
    const std::wstring path = media->GetValue();
    lock.unlock();
    if (FindNoCase(path, L"AudioServer") != std::wstring::npos)
        return 0;

    size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos)
        cut = path.rfind(L':');
    std::wstring fileName = cut == std::wstring::npos ? path : path.substr(cut + 1);

    std::wstring productFolder = GetWorkFolder();
    if (productFolder.empty())
        productFolder = WorkRoot(options) + L"\\";
    std::wstring copy = Format(L"%sInput\\Audio\\%s", productFolder, fileName);

    // The song is copied without the tree lock, like a photo import. The copy is checked: an
    // order must never point at a song file that is not there.
    bool copied = !fileName.empty() && IsFile(path);
    if (copied) {
        QORMediaServer::CopyFile(path, copy);
        copied = IsFile(copy) && GetFileSize(copy) == GetFileSize(path);
    }

    lock.lock();
    if (FindMedia(requirement) != media || media->GetValue() != path)
        return kGatherOutdated;
    if (!copied) {
        requirement->SetFlags(reqflag::GatherFailed);
        lock.unlock();
        ReportError("QORBuildRequirements::GatherAudio", 3, L"Could not copy the song %s.", path);
        return E_FAIL;
    }
    media->SetValue(copy);
    requirement->ClearFlags(reqflag::GatherFailed);
    return 0;
}

XmlAttribute *QORBuildRequirements::GatherRequirementMedia(XmlElement *requirement,
                                                           std::wstring_view name,
                                                           std::uint32_t flags,
                                                           const GatherOptions &options)
{
    std::unique_lock lock(m_treeMutex);
    XmlAttribute *media = FindMedia(requirement);
    if (!media)
        return nullptr;
    std::uint32_t code = TypeCodeOf(requirement);
    if (code == dcode::ImageRequirements) {
        // Gathered without the lock held here, so the import runs without it.
        lock.unlock();
        int running = 0;
        const HRESULT gathered = GatherImage(requirement, media, name, running, flags, options);
        lock.lock();
        // Looked up afresh: the slot may have changed while the photo was imported.
        media = FindMedia(requirement);
        if (gathered == 0 && media) {
            auto data = std::make_unique<QORImageData>();
            data->AttachAttribute(
                std::make_unique<XmlAttribute>(tok::src, media->GetValue(), media->IsRaw(), false));
            if (const XmlAttribute *refValue = requirement->GetAttribute(tok::refValue))
                data->AddAttribute(tok::refId, refValue->GetValue());
            if (const XmlAttribute *high = requirement->GetAttribute(tok::defaultValue))
                data->AttachAttribute(
                    std::make_unique<XmlAttribute>(tok::highRes, high->GetValue(), false, false));
            requirement->AppendChild(std::move(data));
        }
        lock.unlock();
        NotifyListeners(requirement);
        return media;
    }
    if (code == dcode::AudioRequirements) {
        lock.unlock();
        GatherAudio(requirement, media, flags, options);
        lock.lock();
        return FindMedia(requirement);
    }
    return nullptr;
}

bool QORBuildRequirements::PrepareWorkFolder(std::wstring_view name, std::uint32_t flags,
                                             const GatherOptions &options)
{
    if (!IsSafeSku(name)) {
        ReportError("QORBuildRequirements::PrepareWorkFolder", 3,
                    L"%s cannot name a work folder.", std::wstring(name));
        return false;
    }
    std::wstring folder = Format(L"%s\\%s\\", WorkRoot(options), std::wstring(name));
    CreateFolders(folder);
    SetWorkFolder(folder);
    QORBuildRequest scratch;
    FillBuildRequest(&scratch, name, flags, options);
    SetWorkFolder({});
    return true;
}

} // namespace zenolo
