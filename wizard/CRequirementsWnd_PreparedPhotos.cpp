// The moves of prepared photos in the product's work folder: a photo taken out of its zone is set
// aside ("<nnn>-sav.jpg") or deleted, one put back takes its zone's name ("<nnn>.jpg"), and the
// cover photo follows the file it names. Only files inside the work folder are ever moved or
// deleted; the person's own photos are only named.

#include "wizard/CRequirementsWnd.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/ui/Timer.h"
#include "wizard/CRequirementsWnd_p.h"

#include <algorithm>
#include <optional>

namespace zenolo {

using namespace requirements_wnd;

// ---- zones: a photo set aside and put back ---------------------------------------------------

void CDropZoneItem::Unassign(SavedZonePhoto *record, bool keepCover)
{
    if (record && !photo)
        return;
    const std::wstring value = Value();
    if (record)
        record->flags = Flags() & (kLowResFlags | reqflag::GatherFailed);
    if (record)
        record->rotate = CopyTurn();
    if (!value.empty() && owner && owner->IsWorkFile(value)) {
        if (record) {
            const std::wstring aside = owner->PreparedPath(Number(), true, value);
            if (MoveFile(value, aside, true)) {
                if (keepCover)
                    owner->UpdateCoverPhoto(value, aside, false);
                record->path = aside;
            } else {
                record->path = value;
            }
        } else {
            if (keepCover)
                owner->UpdateCoverPhoto(value, {}, true);
            DeleteFile(value);
        }
    } else if (record) {
        record->path = value.substr(0, std::min<size_t>(value.size(), 1024));
    }
    if (record) {
        record->photo = photo;
        if (ownedPhoto && photo == ownedPhoto.get())
            record->ownedPhoto = std::move(ownedPhoto);
        else
            ChangeUseCount(photo, -1);
        record->thumbnail = std::move(thumbnail);
        photo = nullptr;
    } else {
        ReleasePhoto();
    }
    thumbnail = {};
    SetTurn(nullptr);
    RemoveAttr(requirement, tok::value);
    RemoveAttr(requirement, tok::defaultValue);
    Repaint();
}

void CDropZoneItem::Restore(SavedZonePhoto &record)
{
    requirement->ClearFlags(kLowResFlags);
    thumbnail = {};
    // The set-aside photo comes back with its own turn (none when it had none).
    XmlElement *element = record.ownedPhoto ? nullptr : record.photo;
    ChangePhoto(element, std::move(record.ownedPhoto), std::move(record.rotate));
    record.photo = nullptr;
    std::wstring path = record.path;
    if (!path.empty() && owner && owner->IsWorkFile(path) && HasAttr(requirement, tok::refId)) {
        const std::wstring target = owner->PreparedPath(Number(), false, path);
        if (CompareNoCase(target, path) != 0 && MoveFile(path, target, true)) {
            if (XmlElement *cover = owner->UpdateCoverPhoto(path, target, false)) {
                if (AttrValue(cover, tok::value) == target)
                    SetAttr(cover, tok::refId, AttrValue(requirement, tok::refId));
            }
            path = target;
        }
    }
    if (path.empty())
        path = PhotoPath();
    if (!path.empty())
        SetAttr(requirement, tok::value, path);
    const std::wstring own = PhotoPath();
    if (!own.empty())
        SetAttr(requirement, tok::defaultValue, own);
    if (!record.thumbnail.IsNull())
        thumbnail = std::move(record.thumbnail);
    else
        LoadThumbnail(path);
    Repaint();
}

// ---- the panel: the work folder and its files ----------------------------------------------

std::wstring CRequirementsWnd::WorkFolder() const
{
    const std::wstring name = ProductFolderName();
    if (name.empty() || !IsSafeSku(name))
        return {};
    return Format(L"%s\\%s", QORBuildRequirements::WorkRoot({}), name);
}

bool CRequirementsWnd::IsWorkFile(std::wstring_view path) const
{
    const std::wstring folder = WorkFolder();
    if (folder.empty() || path.empty())
        return false;
    const std::wstring expanded = ExpandPath(path);
    // The normalised prefix test: ".." and "." are resolved before comparing, so a value such
    // as "<work>\..\..\photo.jpg" is not taken for a file of the work folder.
    if (!IsPathInside(folder, expanded) || CompareNoCase(WithoutTrailingSeparator(expanded),
                                                         folder) == 0)
        return false;
    return IsFile(expanded);
}

std::wstring CRequirementsWnd::PreparedPath(int number, bool setAside,
                                            std::wstring_view like) const
{
    const std::wstring folder = WorkFolder();
    if (folder.empty())
        return {};
    return Format(setAside ? L"%s\\%03d-sav%s" : L"%s\\%03d%s", folder, number,
                  EndsWithNoCase(like, L".png") ? L".png" : L".jpg");
}

XmlElement *CRequirementsWnd::CoverRequirement() const
{
    return m_requirements ? m_requirements->Find(L"DVD_USER_PHOTO1", tok::outputRefId) : nullptr;
}

XmlElement *CRequirementsWnd::UpdateCoverPhoto(std::wstring_view oldPath,
                                               std::wstring_view newPath, bool remove)
{
    XmlElement *cover = CoverRequirement();
    if (!cover || oldPath.empty())
        return cover;
    XmlAttribute *value = cover->GetAttribute(tok::value, false);
    if (!value || value->GetValue() != oldPath)
        return cover;
    if (remove)
        cover->DeleteAttribute(value);
    else
        value->SetValue(newPath);
    return cover;
}

void CRequirementsWnd::ClearZoneFile(CDropZoneItem &zone)
{
    const std::wstring value = zone.Value();
    if (value.empty())
        return;
    UpdateCoverPhoto(value, {}, true);
    if (IsWorkFile(value))
        DeleteFile(ExpandPath(value));
}

void CRequirementsWnd::ShiftZones(size_t first, size_t count)
{
    std::vector<SavedZonePhoto> saved;
    for (size_t i = first; i < m_zones.size(); ++i) {
        CDropZoneItem &zone = *m_zones[i];
        if (!zone.photo)
            continue;
        SavedZonePhoto record;
        zone.Unassign(&record, true);
        zone.requirement->ClearFlags(kLow16);
        saved.push_back(std::move(record));
    }
    size_t target = first + count;
    for (SavedZonePhoto &record : saved) {
        if (target < m_zones.size()) {
            CDropZoneItem &zone = *m_zones[target++];
            zone.Restore(record);
            zone.requirement->ClearFlags(kLowResFlags);
            zone.requirement->SetFlags(record.flags & kLowResFlags);
            continue;
        }
        // No zone left for it: the photo drops out of the product.
        if (!record.path.empty()) {
            UpdateCoverPhoto(record.path, {}, true);
            if (IsWorkFile(record.path))
                DeleteFile(ExpandPath(record.path));
        }
        record.thumbnail = {};
    }
}

void CRequirementsWnd::CloseFailedGaps()
{
    std::vector<bool> gap(m_zones.size(), false);
    size_t first = m_zones.size();
    for (XmlElement *requirement : m_failedRequirements)
        for (size_t i = 0; i < m_zones.size(); ++i)
            // A place the person has filled again since stays filled.
            if (m_zones[i]->requirement == requirement && !m_zones[i]->photo) {
                gap[i] = true;
                first = std::min(first, i);
            }
    m_failedRequirements.clear();
    if (first >= m_zones.size())
        return;
    // Every photo from the first freed place on is set aside in order; a zone the person left
    // empty keeps its place among them.
    std::vector<std::optional<SavedZonePhoto>> order;
    for (size_t i = first; i < m_zones.size(); ++i) {
        if (gap[i])
            continue;
        CDropZoneItem &zone = *m_zones[i];
        if (!zone.photo) {
            order.emplace_back();
            continue;
        }
        SavedZonePhoto record;
        zone.Unassign(&record, true);
        zone.requirement->ClearFlags(kLow16);
        order.emplace_back(std::move(record));
    }
    bool unprepared = false;
    size_t target = first;
    for (std::optional<SavedZonePhoto> &record : order) {
        CDropZoneItem &zone = *m_zones[target++];
        if (!record)
            continue;
        zone.Restore(*record);
        zone.requirement->ClearFlags(kLowResFlags);
        zone.requirement->SetFlags(record->flags & kLowResFlags);
        unprepared = unprepared || !IsWorkFile(zone.Value());
    }
    // The places the refused photos held at the end go to the photos an add-all had no place
    // for, as if the refused ones had never been among them.
    std::vector<XmlElement *> waiting;
    for (XmlElement *photo : m_addAllLeftOver)
        if (!(photo->GetFlags() & kUsedFlag))
            waiting.push_back(photo);
    m_addAllLeftOver.clear();
    if (!waiting.empty() && FillFreeZones(waiting, &m_addAllLeftOver))
        unprepared = true;
    SelectZone(nullptr);
    Repaint();
    int have = 0, need = 0;
    CountAssignedPhotos(have, need);
    MarkModified();
    std::weak_ptr<bool> alive = m_alive;
    NotifyDropTargets(WM_PHOTO_COUNT_CHANGED, nullptr);
    if (alive.expired())
        return;
    // Photos moved before they were prepared are prepared under their new numbers.
    if (unprepared && (GetStyle() & zonestyle::Prepare))
        StartPreparation();
}

bool CRequirementsWnd::IsRefused(const std::wstring &path) const
{
    const auto refused = m_refused.find(path);
    if (refused == m_refused.end())
        return false;
    std::error_code error;
    const auto written =
        std::filesystem::last_write_time(ResolveNativePath(ExpandPath(path)), error);
    return !error && written == refused->second.written;
}

CDropZoneItem *CRequirementsWnd::FillFreeZones(const std::vector<XmlElement *> &photos,
                                               std::vector<XmlElement *> *leftOver)
{
    CDropZoneItem *first = nullptr;
    bool named = false;
    size_t next = 0;
    for (XmlElement *photo : photos) {
        if (!photo)
            continue;
        const std::wstring path =
            HasAttr(photo, tok::src) ? AttrValue(photo, tok::src) : AttrValue(photo, tok::value);
        if (IsRefused(path)) {
            const std::wstring name = GetFileName(path);
            if (std::none_of(m_failedPhotos.begin(), m_failedPhotos.end(),
                             [&](const auto &failed) { return failed.first == name; }))
                m_failedPhotos.emplace_back(name, m_refused.at(path).why);
            named = true;
            continue;
        }
        while (next < m_zones.size() && m_zones[next]->photo)
            ++next;
        if (next >= m_zones.size()) {
            if (leftOver)
                leftOver->push_back(photo);
            continue;
        }
        m_zones[next]->Assign(photo);
        if (!first)
            first = m_zones[next].get();
        ++next;
    }
    if (named && isAlive())
        SetTimer(handle(), kErrorTimer, 10);
    return first;
}

} // namespace zenolo
