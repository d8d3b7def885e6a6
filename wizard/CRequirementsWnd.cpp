/*
 * Shows a group of drop zones read from a requirements tree, one photo per zone, and lets the user
 * drop photos in from media lists, drag them between zones, remove them and rotate them, with an
 * "n of m" counter of filled zones. Load builds the zones from the group's children, and each
 * change handler follows the same steps: wait for any background preparation, reassign zones, mark
 * the tree modified, send a notice to every listener, then recount and reselect. Listeners may
 * destroy the panel while handling a sent notice, so handlers hold a weak pointer to m_alive and
 * stop once it expires. OnMessage routes mouse input, button commands, drops and worker notices to
 * these handlers. All drawing happens in WM_ERASEBKGND through a kept off-screen surface.
 */
#include "wizard/CRequirementsWnd.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/app/QORApp.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "model/QORImageData.h"
#include "platform/base/Clock.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/Timer.h"
#include "toolkit/CAnimatedGif.h"
#include "toolkit/CThumbnailCache.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/ShadowPopup.h"
#include "toolkit/SkinSupport.h"
#include "toolkit/UiGlobals.h"
#include "toolkit/ZNXMediaList.h"
#include "wizard/CRequirementsWnd_p.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <mutex>

namespace zenolo {

namespace requirements_wnd {

// Shared by every panel in the process: ResetResolutionWarning clears it and
// ResolutionWarningShown reads it. Being atomic, it can be read and written from different threads
// without a lock.
std::atomic<bool> g_resolutionWarningShown{false};
// Guards g_popupHook, which SetPopupHook replaces while holding this lock.
std::mutex g_hookLock;
CRequirementsWnd::PopupHook g_popupHook;

// Gives an empty string both for a null element and for a missing attribute, so callers need no
// null checks, but they cannot tell an absent attribute from an empty one.
std::wstring AttrValue(const XmlElement *e, int id)
{
    const XmlAttribute *a = e ? e->GetAttribute(id) : nullptr;
    return a ? a->GetValue() : std::wstring();
}

} // namespace requirements_wnd

using namespace requirements_wnd;

namespace {

// Layout of the panel (panel coordinates).
const Rect kCounterRect{600, 2, 990, 20};
// Side of the remove and rotate buttons; SelectZone places them so they overlap the selected
// zone's right-hand corners.
constexpr int kButtonSize = 18;
// Size of the insertion bar that OnDragOver centres on the gap where a drop would insert.
constexpr int kMarkerWidth = 6;
constexpr int kMarkerHeight = 70;




// Reads a named attribute as a decimal number. A null element, a missing attribute or non-numeric
// text all give 0, and text such as "12px" gives 12 because wcstol stops at the first non-digit.
int IntAttrByName(XmlElement *e, const wchar_t *name)
{
    XmlAttribute *a = e ? e->GetAttributeByName(name) : nullptr;
    return a ? int(wcstol(a->GetValue().c_str(), nullptr, 10)) : 0;
}



// A picture turned a quarter clockwise.
std::unique_ptr<Image> RotateClockwise(const Image &source)
{
    // Width and height trade places: a 4-wide, 3-high source gives a 3-wide, 4-high result.
    auto rotated = Image::Create(source.height(), source.width(), source.format());
    if (!rotated)
        return nullptr;
    const int bpp = source.bytesPerPixel();
    const int w = source.width();
    const int h = source.height();
    // Source pixel (x, y) lands in row x at column h-1-y. In a 4x3 source, the top-left pixel
    // (0,0) goes to row 0, column 2, which is the top-right of the 3-wide result, as a clockwise
    // quarter turn requires.
    for (int y = 0; y < h; ++y) {
        const uint8_t *row = source.scanLine(y);
        for (int x = 0; x < w; ++x)
            std::memcpy(rotated->scanLine(x) + size_t(h - 1 - y) * size_t(bpp),
                        row + size_t(x) * size_t(bpp), size_t(bpp));
    }
    // The bytes of an indexed picture are palette indices, so the result needs the same palette to
    // show the same colours.
    if (source.format() == PixelFormat::Indexed8)
        rotated->setPalette(source.palette());
    // The horizontal and vertical resolutions swap along with the axes.
    rotated->setResolution(source.dpiY(), source.dpiX());
    return rotated;
}



} // namespace

// ---- CRequirementsWnd: set-up ----------------------------------------------------------------

void CRequirementsWnd::SetPopupHook(PopupHook hook)
{
    std::scoped_lock guard(g_hookLock);
    g_popupHook = std::move(hook);
}

void CRequirementsWnd::ResetResolutionWarning()
{
    g_resolutionWarningShown = false;
}

bool CRequirementsWnd::ResolutionWarningShown()
{
    return g_resolutionWarningShown;
}

// Only this shared_ptr owns the flag. Handlers copy it into a weak_ptr before sending messages,
// and the weak_ptr expires once the panel has been destroyed during such a send.
CRequirementsWnd::CRequirementsWnd()
    : m_alive(std::make_shared<bool>(true))
{}

CRequirementsWnd::~CRequirementsWnd()
{
    *m_alive = false;
    // Cancelling is keyed by the window handle, so it happens while that handle is still valid,
    // before DestroyWindow.
    if (isAlive())
        CThumbnailCache::Instance().Cancel(handle());
    // The window goes first: a preparation waiting to report to it is released (sends to a
    // destroyed window return at once). Its workers may also be telling the requirements' other
    // listeners (the page around this panel) with sent messages: those are served while the
    // thread stops, and nothing posted runs meanwhile.
    DestroyWindow();
    // Setting the stop flag asks the workers to finish. Until they do, messages they send to this
    // thread are served: a worker blocked in SendMessage would otherwise never reach its end, and
    // join would wait forever. The 1 ms sleep keeps the loop from spinning.
    if (m_thread.joinable()) {
        if (m_requirements)
            m_requirements->SetStop(true);
        while (m_running.load()) {
            ServeSentMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_thread.join();
        // The panel only points at the requirements, so the stop flag is cleared again; a later
        // preparation on the same object would otherwise stop at once.
        if (m_requirements)
            m_requirements->SetStop(false);
    }
    // The zones are freed only after the thread has been joined, so no worker can still be using
    // them.
    m_zones.clear();
}

bool CRequirementsWnd::Create(std::wstring_view lookName, const Rect &rect, WindowHandle parent,
                              std::uint32_t style, int id)
{
    m_parent = parent;
    if (!CreateEx(0, L"CRequirementsWnd", style, rect, parent, id))
        return false;
    // The look's name is the given name with "_NORMAL" added: "STYLE" loads "STYLE_NORMAL".
    m_look.Load(Format(L"%s_NORMAL", std::wstring(lookName)));
    m_marker.Create(L"BTN_DRAG_IBAR", handle(), 0, 0, kMarkerWidth, kMarkerHeight, 0, 0);
    // The buttons exist only for the matching style bits, which is why every later use checks
    // isAlive first.
    if (style & zonestyle::Remove)
        m_remove.Create(L"BTN_REMOVE_PHOTO", handle(), 0, 0, kButtonSize, kButtonSize, 0,
                        kRemoveCommand);
    if (style & zonestyle::Rotate)
        m_rotate.Create(L"BTN_ROTATE_PHOTO", handle(), 0, 0, kButtonSize, kButtonSize, 0,
                        kRotateCommand);
    m_counter.Create(L"MEDIA_COUNT", 0, kCounterRect, handle(), 0);
    m_loresGlyph = FindImageBitmap(L"GLYPH_LORES_WARN", true);
    // The panel is its own first listener, so its own OnMessage receives the notices
    // NotifyDropTargets sends. Clearing first stops a second Create from listing the window twice.
    m_listeners.clear();
    m_listeners.push_back(handle());
    // Two 48x48 drag pictures; StartZoneDrag uses picture 0, with its centre (24,24) as the
    // hotspot.
    m_dragImages = std::make_unique<ImageList>(48, 48);
    m_dragImages->Add(MakeDragPicture(false));
    m_dragImages->Add(MakeDragPicture(true));
    return true;
}

void CRequirementsWnd::AddListener(WindowHandle window)
{
    m_listeners.push_back(window);
}

// The folder name comes from the m_productFolder callback when set, else from the requirements'
// sku attribute, else it is empty. It is always cut to at most 49 characters.
std::wstring CRequirementsWnd::ProductFolderName() const
{
    std::wstring name = m_productFolder ? m_productFolder()
                                        : (m_requirements ? AttrValue(m_requirements, tok::sku)
                                                          : std::wstring());
    if (name.size() > 49)
        name.resize(49);
    return name;
}


// With no requirements this returns a lock that holds nothing, so callers can write the same
// scoped code either way.
std::unique_lock<std::recursive_mutex> CRequirementsWnd::LockTree() const
{
    if (!m_requirements)
        return {};
    return std::unique_lock(m_requirements->TreeMutex());
}





// Only the first change stamps modifyDate with GetTickCount; later changes keep that stamp but
// still call m_onModified.
void CRequirementsWnd::MarkModified()
{
    if (m_requirements && !HasAttr(m_requirements, tok::modifyDate))
        m_requirements->AddAttribute(tok::modifyDate, std::to_wstring(GetTickCount()));
    if (m_onModified)
        m_onModified();
}

// ---- zones -----------------------------------------------------------------------------------

void CRequirementsWnd::Load(QORBuildRequirements *requirements, const wchar_t *groupId)
{
    // A running preparation writes into the requirements the zones are about to be rebuilt from.
    WaitForPreparation();
    // Selection, drag source and leftovers are reset before the zones are freed, so no member
    // keeps pointing into a freed zone.
    m_requirements = requirements;
    m_group = nullptr;
    // With no group id given, the group "PRODUCTION_PHOTOS" is used. A direct child is tried
    // first, and Find only when FindChild finds nothing.
    const wchar_t *id = groupId ? groupId : L"PRODUCTION_PHOTOS";
    if (requirements) {
        m_group = requirements->FindChild(id, tok::id);
        if (!m_group)
            m_group = requirements->Find(id, tok::id);
    }
    SelectZone(nullptr);
    m_selected = nullptr;
    m_dragSource = nullptr;
    m_background = {};
    m_failedRequirements.clear();
    m_addAllLeftOver.clear();

    // Each old zone's photo element, plus ownership when that zone owned it, is kept by index. A
    // new zone at the same index can then take the same element over, keeping its use marks,
    // instead of building a fresh one.
    struct OldPhoto
    {
        XmlElement *photo = nullptr;
        std::unique_ptr<XmlElement> owned;
    };
    std::vector<OldPhoto> old;
    for (auto &zone : m_zones) {
        OldPhoto o;
        o.photo = zone->photo;
        // Ownership moves only when the owned copy is the one shown; otherwise the owned element
        // is freed with its zone.
        if (zone->ownedPhoto && zone->photo == zone->ownedPhoto.get())
            o.owned = std::move(zone->ownedPhoto);
        zone->photo = nullptr;
        old.push_back(std::move(o));
    }
    m_zones.clear();

    // Registers once per requirements object, so reloading the same object does not add the window
    // as a listener twice.
    if (requirements && requirements != m_registeredWith && isAlive()) {
        requirements->AddListener(handle());
        m_registeredWith = requirements;
    }

    CDropZoneItem *firstFilled = nullptr;
    if (m_group) {
        std::vector<XmlElement *> children;
        for (const auto &child : m_group->GetChildren())
            children.push_back(child.get());
        int number = 0;
        // Zones are made in child order, and the loop stops at the first child without a DropZone,
        // so no zone is made for any later child. refId numbers the zones from 1: the third zone
        // gets "3".
        for (XmlElement *child : children) {
            XmlElement *dropZone = child->GetChildByName(L"DropZone");
            if (!dropZone)
                break;
            auto zone = std::make_unique<CDropZoneItem>(this, child);
            zone->SetRect(this, IntAttrByName(dropZone, L"x1"), IntAttrByName(dropZone, L"y1"),
                          IntAttrByName(dropZone, L"x2"), IntAttrByName(dropZone, L"y2"));
            CDropZoneItem *z = zone.get();
            const size_t position = m_zones.size();
            m_zones.push_back(std::move(zone));
            ++number;
            SetAttr(child, tok::refId, Format(L"%d", number));
            // A child without a defaultValue attribute gets an empty zone, but it still takes a
            // place in the order and a number.
            if (!HasAttr(child, tok::defaultValue))
                continue;
            // The default path is tried first; when that file is missing, the value path is tried
            // instead.
            std::wstring path = AttrValue(child, tok::defaultValue);
            if (!IsFile(ExpandPath(path)))
                path = AttrValue(child, tok::value);
            if (!path.empty() && IsFile(ExpandPath(path))) {
                if (position < old.size() && old[position].photo) {
                    // The element of the zone at the same place before, use marks unchanged.
                    z->photo = old[position].photo;
                    if (old[position].owned)
                        z->ownedPhoto = std::move(old[position].owned);
                    old[position].photo = nullptr;
                } else {
                    // A new owned element is built from the file, named and labelled by its file
                    // name. It takes over the zone's current thumbnail and the turn the
                    // requirements already hold for the photo.
                    auto image = std::make_unique<QORImageData>();
                    const std::wstring file = GetFileName(path);
                    image->AddAttribute(tok::src, path);
                    image->AddAttribute(tok::name, file);
                    image->AddAttribute(tok::label, file);
                    image->SetFlags(kOwnedFlag);
                    SavedZonePhoto record;
                    record.photo = image.get();
                    record.ownedPhoto = std::move(image);
                    record.path = AttrValue(child, tok::value);
                    record.thumbnail = std::move(z->thumbnail);
                    // The turn the requirements hold for this photo (a reloaded project's).
                    record.rotate = z->CopyTurn();
                    z->Restore(record);
                }
                if (!firstFilled)
                    firstFilled = z;
            } else {
                // When neither file exists, both path attributes and the turn are removed, so the
                // tree no longer names a missing file.
                RemoveAttr(child, tok::value);
                RemoveAttr(child, tok::defaultValue);
                z->SetTurn(nullptr);
            }
        }
    }
    // Set here only for the time between building and recounting; CountAssignedPhotos stores it
    // again a few lines below.
    m_zoneCount = int(m_zones.size());
    // Selecting the first filled zone can start preparing its photo (see SelectZone).
    if (firstFilled)
        SelectZone(firstFilled);

    if (m_group) {
        // backgroundImage is preferred, with the group's thumbnail as the fallback.
        std::wstring picture = AttrValue(m_group, tok::backgroundImage);
        if (picture.empty())
            picture = AttrValue(m_group, tok::thumbnail);
        if (!picture.empty())
            m_background = LoadSkinBitmap(picture);
    }
    // Called for its side effects: it stores m_assigned and m_zoneCount and refreshes the counter.
    int have = 0, need = 0;
    CountAssignedPhotos(have, need);
    Repaint();
}

// Returns m_zones.size() when the zone is not found, so callers check it against the size before
// using it as an index.
size_t CRequirementsWnd::IndexOf(const CDropZoneItem *zone) const
{
    for (size_t i = 0; i < m_zones.size(); ++i)
        if (m_zones[i].get() == zone)
            return i;
    return m_zones.size();
}

// Zones are checked in order. A point inside a zone replaces that zone's photo. A point to the
// left of a zone within its row band inserts before that zone. A point to the right of the
// previous zone, when that zone sits higher, inserts after the last zone of the row above. With
// zones spanning x 10-110 and 130-230 on one row, x=120 misses zone 0 but lies left of zone 1, so
// it inserts before zone 1.
CRequirementsWnd::Hit CRequirementsWnd::HitTest(Point p) const
{
    for (size_t i = 0; i < m_zones.size(); ++i) {
        CDropZoneItem *zone = m_zones[i].get();
        const Rect &r = zone->rect;
        if (Contains(r, p))
            return {zone, false};
        if (p.x < r.left && p.y >= r.top && p.y < r.bottom)
            return {zone, true};
        if (i > 0) {
            const Rect &prev = m_zones[i - 1]->rect;
            if (prev.top < r.top && p.x >= prev.right && p.y >= prev.top && p.y < prev.bottom)
                return {zone, true};
        }
    }
    return {};
}



// Updates both the counter child's text and, when the panel draws the counter itself, that strip
// of the panel.
void CRequirementsWnd::UpdateCounter()
{
    if (m_counter.isAlive())
        m_counter.SetText(CounterText());
    if (GetStyle() & zonestyle::Counter)
        InvalidateRect(kCounterRect);
}

// For example, "3 of 8".
std::wstring CRequirementsWnd::CounterText() const
{
    return Format(L"%d of %d", m_assigned, m_zoneCount);
}

// A zone counts as filled when it has a photo and its gather did not fail. The totals are also
// stored in members, and the counter is refreshed.
void CRequirementsWnd::CountAssignedPhotos(int &have, int &need)
{
    have = 0;
    for (const auto &zone : m_zones)
        if (zone->photo && !(zone->Flags() & reqflag::GatherFailed))
            ++have;
    need = int(m_zones.size());
    m_assigned = have;
    m_zoneCount = need;
    UpdateCounter();
}

// Unlike CountAssignedPhotos, this checks the disk. A zone whose file is gone is emptied, and the
// low 16 flag bits of its requirement are cleared.
void CRequirementsWnd::CheckAssignedFiles(int &have, int &need)
{
    // Zones may be emptied here: a running preparation must not be writing them.
    WaitForPreparation();
    have = 0;
    for (const auto &zone : m_zones) {
        if (!zone->photo)
            continue;
        if (IsFile(ExpandPath(zone->Value()))) {
            ++have;
        } else {
            zone->Unassign(nullptr, false);
            zone->requirement->ClearFlags(kLow16);
        }
    }
    need = int(m_zones.size());
    m_assigned = have;
    m_zoneCount = need;
    UpdateCounter();
}

// Works on a copy of the list, because a listener handling the sent message may call AddListener,
// and adding to m_listeners while looping over it would invalidate the loop. Pointers to locals
// are safe to pass because SendMessage returns only after the message has been handled.
void CRequirementsWnd::NotifyDropTargets(UINT message, XmlElement *element)
{
    const std::vector<WindowHandle> listeners = m_listeners;
    if (message == WM_MEDIA_DRAG_END) {
        // This sentinel point is what OnMessage's WM_MEDIA_DRAG_END case reads as a cancelled
        // drag.
        Point cancel{-32768, -32768};
        for (WindowHandle w : listeners)
            SendMessage(w, message, reinterpret_cast<WPARAM>(&cancel), 0);
        return;
    }
    for (WindowHandle w : listeners)
        SendMessage(w, message, reinterpret_cast<WPARAM>(element), 0);
}

void CRequirementsWnd::RemoveMissingPhotos(std::wstring_view drivePath)
{
    // A photo is removed only when its path lies inside the given drive, it is not a work file,
    // and its file is gone. A zone without a photo just has its path attributes, turn and low
    // flags cleared.
    const std::wstring drive = WithoutTrailingSeparator(drivePath);
    for (const auto &zone : m_zones) {
        XmlElement *req = zone->requirement;
        if (!zone->photo) {
            zone->SetTurn(nullptr);
            RemoveAttr(req, tok::value);
            RemoveAttr(req, tok::defaultValue);
            req->ClearFlags(kLow16);
            continue;
        }
        const std::wstring own = zone->PhotoPath();
        const bool onDrive = !drive.empty() && IsPathInside(drive, own);
        if (onDrive && !IsWorkFile(zone->Value()) && !IsFile(ExpandPath(own))) {
            // Only an element the zone does not own is remembered, so that listeners can be told
            // it changed after the zone lets go of it.
            XmlElement *photo = zone->ownedPhoto ? nullptr : zone->photo;
            zone->Unassign(nullptr, true);
            req->ClearFlags(kLow16);
            if (m_selected == zone.get())
                SelectZone(nullptr);
            if (photo)
                NotifyDropTargets(WM_MEDIA_ELEMENT_CHANGED, photo);
        }
    }
    int have = 0, need = 0;
    CountAssignedPhotos(have, need);
    Repaint();
}

void CRequirementsWnd::ReleaseElement(XmlElement *element)
{
    // Forgets the element in the leftover list, and each zone showing it calls TakeOwnedCopy.
    std::erase(m_addAllLeftOver, element);
    for (const auto &zone : m_zones)
        if (zone->photo == element)
            zone->TakeOwnedCopy();
}

// Reselecting the same zone does nothing, but a null selection always runs, so the buttons are
// hidden. For a zone with right=200, top=50, the remove button covers (188,44)-(206,62), and the
// rotate button sits 12 pixels in from the bottom-right corner.
void CRequirementsWnd::SelectZone(CDropZoneItem *zone)
{
    if (zone == m_selected && zone)
        return;
    m_selected = zone;
    if (!zone) {
        if (m_remove.isAlive())
            m_remove.ShowWindow(SW_HIDE);
        if (m_rotate.isAlive())
            m_rotate.ShowWindow(SW_HIDE);
        Repaint();
        return;
    }
    const Rect &r = zone->rect;
    if (m_remove.isAlive()) {
        m_remove.SetBounds(r.right - 12, r.top - 6, r.right - 12 + kButtonSize,
                           r.top - 6 + kButtonSize);
        m_remove.ShowWindow(SW_SHOW);
    }
    if (m_rotate.isAlive()) {
        m_rotate.SetBounds(r.right - 12, r.bottom - 12, r.right - 12 + kButtonSize,
                           r.bottom - 12 + kButtonSize);
        m_rotate.ShowWindow(SW_SHOW);
    }
    Repaint();
    // A photo not yet in the work folder is prepared first, so that rotating it works on the
    // prepared copy. With the background preparation it is the preparation's first photo (a
    // drop starts one; after a click the posted notice starts one): a twelve-megapixel photo
    // would hold the window for a quarter of a second here.
    const std::wstring value = zone->Value();
    // An empty zone or a photo already in the work folder needs no preparation.
    if (value.empty() || IsWorkFile(value))
        return;
    if (GetStyle() & zonestyle::Prepare)
        PostMessage(handle(), WM_PREPARE_SELECTED, 0, 0);
    else
        PrepareZoneNow(*zone);
}

// ---- drops -----------------------------------------------------------------------------------

bool CRequirementsWnd::OnMediaDrop(XmlElement *photo, Point p)
{
    WaitCursor wait;
    m_addAllLeftOver.clear();
    if (m_marker.isAlive())
        m_marker.ShowWindow(SW_HIDE);
    const bool prepare = GetStyle() & zonestyle::Prepare;
    // The preparation writes into the zones this drop is about to change, so it must have finished
    // first.
    if (prepare)
        WaitForPreparation();
    const Hit hit = HitTest(p);
    CDropZoneItem *filled = nullptr;
    if (hit.zone && photo) {
        // A replace first clears the zone's current file. An insert moves the later photos along
        // by one through ShiftZones, to make room.
        if (!hit.insert) {
            if (HasAttr(hit.zone->requirement, tok::value))
                ClearZoneFile(*hit.zone);
        } else {
            ShiftZones(IndexOf(hit.zone), 1);
        }
        hit.zone->Assign(photo);
        filled = hit.zone;
        MarkModified();
    }
    // Taken before the notice is sent: if a listener destroyed the panel meanwhile, the handler
    // returns without touching any member.
    std::weak_ptr<bool> alive = m_alive;
    NotifyDropTargets(WM_PHOTO_COUNT_CHANGED, nullptr);
    if (alive.expired())
        return filled != nullptr;
    if (filled) {
        int have = 0, need = 0;
        CountAssignedPhotos(have, need);
        SelectZone(filled);
        if (prepare)
            StartPreparation();
    }
    return filled != nullptr;
}

bool CRequirementsWnd::OnMediaDropList(const std::vector<XmlElement *> &photos, const Point *p)
{
    WaitCursor wait;
    m_addAllLeftOver.clear();
    if (m_marker.isAlive())
        m_marker.ShowWindow(SW_HIDE);
    const bool prepare = GetStyle() & zonestyle::Prepare;
    if (prepare)
        WaitForPreparation();
    CDropZoneItem *first = nullptr;
    // With a point, the photos fill consecutive zones starting at the one that was hit, and photos
    // beyond the last zone are not placed. Three photos dropped on zone 6 of 8 fill zones 6 and 7.
    // Without a point, FillFreeZones places them and is given m_addAllLeftOver.
    if (p) {
        const Hit hit = HitTest(*p);
        if (hit.zone) {
            size_t index = IndexOf(hit.zone);
            if (hit.insert)
                ShiftZones(index, photos.size());
            for (XmlElement *photo : photos) {
                if (index >= m_zones.size())
                    break;
                CDropZoneItem &zone = *m_zones[index++];
                if (HasAttr(zone.requirement, tok::value))
                    ClearZoneFile(zone);
                zone.Assign(photo);
                if (!first)
                    first = &zone;
            }
            MarkModified();
        }
    } else {
        first = FillFreeZones(photos, &m_addAllLeftOver);
        MarkModified();
    }
    std::weak_ptr<bool> alive = m_alive;
    NotifyDropTargets(WM_PHOTO_COUNT_CHANGED, nullptr);
    if (alive.expired())
        return first != nullptr;
    int have = 0, need = 0;
    CountAssignedPhotos(have, need);
    if (first) {
        SelectZone(first);
        if (prepare)
            StartPreparation();
    }
    return first != nullptr;
}

bool CRequirementsWnd::OnZoneDrop(CDropZoneItem *source, Point p)
{
    m_addAllLeftOver.clear();
    if (m_marker.isAlive())
        m_marker.ShowWindow(SW_HIDE);
    const bool prepare = GetStyle() & zonestyle::Prepare;
    if (prepare)
        WaitForPreparation();
    // A zone without a photo, an unknown source or a miss drops nothing.
    const size_t s = IndexOf(source);
    const Hit hit = HitTest(p);
    if (!hit.zone || s >= m_zones.size() || !source->photo)
        return false;
    const size_t t = IndexOf(hit.zone);
    CDropZoneItem *receiving = nullptr;
    // A replace moves the source's photo into the target, leaving the source empty; it is not a
    // swap. The target's former photo is cleared, and only when it was a shared element are
    // listeners told it changed. The low-resolution flags move with the photo.
    if (!hit.insert) {
        if (t == s)
            return false;
        CDropZoneItem &target = *hit.zone;
        SavedZonePhoto record;
        source->Unassign(&record, true);
        source->requirement->ClearFlags(kLowResFlags);
        XmlElement *former = target.photo && !(target.ownedPhoto && target.photo ==
                                                                        target.ownedPhoto.get())
                                 ? target.photo
                                 : nullptr;
        ClearZoneFile(target);
        target.Unassign(nullptr, true);
        target.Restore(record);
        target.requirement->SetFlags(record.flags & kLowResFlags);
        std::weak_ptr<bool> alive = m_alive;
        NotifyDropTargets(WM_MEDIA_ELEMENT_CHANGED, former);
        if (alive.expired())
            return true;
        receiving = &target;
    } else {
        // Inserting just before or just after the source would leave the order unchanged.
        if (t == s || t == s + 1)
            return false;
        XmlElement *cover = CoverRequirement();
        // When the cover requirement names the source's file, the cover is pointed at the moved
        // photo's new value, and the default is copied along with it.
        const bool wasCover = cover && HasAttr(cover, tok::value) &&
                              AttrValue(cover, tok::value) == source->Value();
        const std::wstring coverDefault = AttrValue(source->requirement, tok::defaultValue);
        SavedZonePhoto record;
        source->Unassign(&record, false);
        source->requirement->ClearFlags(kLowResFlags);
        // Moving backwards opens a gap at t and puts the photo there. Moving forwards moves each
        // zone between s+1 and t-1 back by one, then fills t-1. With s=1 and t=4, zone 2 goes to
        // 1, zone 3 goes to 2, and the source photo goes to 3.
        if (s > t) {
            ShiftZones(t, 1);
            receiving = m_zones[t].get();
        } else {
            for (size_t k = s + 1; k < t; ++k) {
                SavedZonePhoto moved;
                m_zones[k]->Unassign(&moved, true);
                m_zones[k]->requirement->ClearFlags(kLowResFlags);
                if (moved.photo || moved.ownedPhoto) {
                    m_zones[k - 1]->Restore(moved);
                    m_zones[k - 1]->requirement->SetFlags(moved.flags & kLowResFlags);
                }
            }
            receiving = m_zones[t - 1].get();
        }
        receiving->Restore(record);
        receiving->requirement->SetFlags(record.flags & kLowResFlags);
        if (wasCover && cover) {
            SetAttr(cover, tok::value, receiving->Value());
            SetAttr(receiving->requirement, tok::defaultValue, coverDefault);
        }
    }
    MarkModified();
    // Cleared so that SelectZone repositions the buttons even when the receiving zone was already
    // selected.
    m_selected = nullptr;
    SelectZone(receiving);
    if (prepare)
        StartPreparation();
    return true;
}

void CRequirementsWnd::OnMediaRemoveAll()
{
    m_addAllLeftOver.clear();
    if (GetStyle() & zonestyle::Prepare)
        WaitForPreparation();
    SelectZone(nullptr);
    std::weak_ptr<bool> alive = m_alive;
    // For each shared element, the use count and used flag are removed and listeners are told. The
    // loop stops as soon as a listener has destroyed the panel.
    for (size_t i = 0; i < m_zones.size(); ++i) {
        CDropZoneItem &zone = *m_zones[i];
        XmlElement *photo = nullptr;
        if (zone.photo) {
            const bool owned = zone.ownedPhoto && zone.photo == zone.ownedPhoto.get();
            if (!owned) {
                photo = zone.photo;
                RemoveAttr(photo, tok::useCount);
                photo->ClearFlags(kUsedFlag);
            }
            UpdateCoverPhoto(zone.Value(), {}, true);
            zone.Unassign(nullptr, false);
        }
        zone.SetTurn(nullptr);
        RemoveAttr(zone.requirement, tok::value);
        RemoveAttr(zone.requirement, tok::defaultValue);
        zone.requirement->ClearFlags(kLow16);
        if (photo) {
            NotifyDropTargets(WM_MEDIA_ELEMENT_CHANGED, photo);
            if (alive.expired())
                return;
        }
    }
    Repaint();
    int have = 0, need = 0;
    CountAssignedPhotos(have, need);
    MarkModified();
}

void CRequirementsWnd::OnRemovePhoto()
{
    m_addAllLeftOver.clear();
    CDropZoneItem *zone = m_selected;
    if (!zone || !zone->photo)
        return;
    // The preparation writes the requirement this removes from.
    WaitForPreparation();
    // Checked again after the wait, in case the selection or photo changed meanwhile.
    if (m_selected != zone || !zone->photo)
        return;
    const bool owned = zone->ownedPhoto && zone->photo == zone->ownedPhoto.get();
    XmlElement *photo = owned ? nullptr : zone->photo;
    // Read before Unassign, because UpdateCoverPhoto needs the old value after the zone is
    // emptied.
    const std::wstring value = zone->Value();
    zone->Unassign(nullptr, true);
    zone->requirement->ClearFlags(kLow16);
    SelectZone(nullptr);
    std::weak_ptr<bool> alive = m_alive;
    if (photo)
        NotifyDropTargets(WM_MEDIA_ELEMENT_CHANGED, photo);
    if (alive.expired())
        return;
    UpdateCoverPhoto(value, {}, true);
    zone->Repaint();
    int have = 0, need = 0;
    CountAssignedPhotos(have, need);
    // Pending messages run here, and their handlers may destroy the panel, hence the second check.
    DispatchPendingMessages(handle());
    if (alive.expired())
        return;
    MarkModified();
}

void CRequirementsWnd::OnRotatePhoto()
{
    CDropZoneItem *zone = m_selected;
    if (!zone || !zone->photo)
        return;
    WaitForPreparation();
    if (m_selected != zone || !zone->photo)
        return;
    // With the background preparation, selecting the zone did not prepare its photo: the user
    // waits for this one now, so it is prepared here.
    if ((GetStyle() & zonestyle::Prepare) && !IsWorkFile(zone->Value())) {
        std::weak_ptr<bool> alive = m_alive;
        // Preparation may itself send messages, so the panel and its selection are checked again
        // afterwards.
        PrepareZoneNow(*zone);
        if (alive.expired() || m_selected != zone || !zone->photo)
            return;
    }
    const std::wstring value = zone->Value();
    // Only the prepared copy is turned: the user's own photo is never written.
    if (!IsWorkFile(value))
        return;
    WaitCursor wait;
    const std::wstring path = ExpandPath(value);
    std::unique_ptr<Image> picture = QORMediaServer::LoadBitmap(path);
    if (!picture)
        return;
    std::unique_ptr<Image> rotated = RotateClockwise(*picture);
    if (!rotated)
        return;
    // Quality 100 for this save only: it is passed with the call, never set process-wide, so
    // a preparation running on another thread keeps its own quality. A photo with transparency
    // was prepared as a PNG and stays one, with its alpha.
    const char *mime = EndsWithNoCase(path, L".png") ? "image/png" : "image/jpeg";
    // The turned picture overwrites the prepared file in place, keeping its format.
    if (EncodeImageFile(*rotated, ResolveNativeTargetPath(path), mime, 100) != ImageStatus::Ok)
        return;
    {
        // The turn given to this photo: it travels with it from now on.
        auto lock = LockTree();
        XmlElement *rotate = RotateChild(zone->requirement, true);
        // Adds a quarter turn to the stored angle, wrapping at 360: a stored 270 becomes 0, and a
        // missing angle, read as 0, becomes 90.
        const int angle =
            (int(wcstol(AttrValue(rotate, tok::startX).c_str(), nullptr, 10)) + 90) % 360;
        SetAttr(rotate, tok::startX, Format(L"%d", angle));
    }
    // The user waits for this one picture: it is made at once.
    zone->thumbnailPath = ExpandPath(path);
    // The thumbnail is made synchronously, unlike the requested ones that OnThumbnailReady
    // receives.
    zone->thumbnail = CThumbnailCache::Instance().Make(zone->thumbnailPath);
    if (m_remove.isAlive())
        m_remove.Invalidate();
    if (m_rotate.isAlive())
        m_rotate.Invalidate();
    zone->Repaint();
    MarkModified();
}

void CRequirementsWnd::OnDragOver(Point p)
{
    if (!m_marker.isAlive())
        return;
    const Hit hit = HitTest(p);
    if (!hit.zone || !hit.insert) {
        if (m_marker.IsWindowVisible()) {
            m_marker.ShowWindow(SW_HIDE);
            Repaint();
        }
        return;
    }
    const size_t i = IndexOf(hit.zone);
    const Rect &r = hit.zone->rect;
    // The default spot is halfway between the client's left edge and the zone: a zone at left=40
    // gives cx=20. In a row, the bar goes in the middle of the gap to the previous zone. At a
    // row's end, it goes halfway between the previous zone and the client's right edge.
    int cx = r.left / 2;
    int cy = (r.top + r.bottom) / 2;
    if (i > 0) {
        const Rect &prev = m_zones[i - 1]->rect;
        if (prev.top == r.top) {
            cx = (prev.right + r.left) / 2;
            cy = (prev.top + prev.bottom) / 2;
        } else if (p.y >= prev.top && p.y < prev.bottom && p.x >= prev.right) {
            cx = (prev.right + GetClientRect().right) / 2;
            cy = (prev.top + prev.bottom) / 2;
        }
    }
    const Rect old = m_marker.bounds();
    // The bar spans cx-3 to cx+3 and cy-35 to cy+35. Its old place is repainted only when it
    // moves.
    const Rect next{cx - kMarkerWidth / 2, cy - kMarkerHeight / 2,
                    cx - kMarkerWidth / 2 + kMarkerWidth, cy - kMarkerHeight / 2 + kMarkerHeight};
    if (old.left != next.left || old.top != next.top)
        InvalidateRect(old);
    m_marker.SetBounds(next.left, next.top, next.right, next.bottom);
    m_marker.ShowWindow(SW_SHOW);
    m_marker.Invalidate();
}

// ---- thumbnails ------------------------------------------------------------------------------

void CRequirementsWnd::OnThumbnailReady(const std::wstring &path)
{
    // The cache is looked up at most once and the result is shared by every waiting zone with that
    // path. A zone that already has a thumbnail is skipped.
    Bitmap made;
    for (const auto &zone : m_zones) {
        if (!zone->photo || !zone->thumbnail.IsNull() || zone->thumbnailPath != path)
            continue;
        if (made.IsNull())
            made = CThumbnailCache::Instance().Find(path);
        if (made.IsNull()) {
            // Written again since it was made: the thumbnail of the file as it is now is asked
            // for. Else it could not be made: the zone stays empty of a picture.
            if (!CThumbnailCache::Instance().IsKnown(path))
                CThumbnailCache::Instance().Request(path, handle());
            return;
        }
        zone->thumbnail = made.Share();
        zone->Repaint();
    }
}

// ---- mouse -----------------------------------------------------------------------------------

void CRequirementsWnd::OnLButtonDown(Point p)
{
    SetFocus();
    m_dragSource = nullptr;
    m_dragging = false;
    const bool prepare = GetStyle() & zonestyle::Prepare;
    // Read before the wait ends the run. A click on a photo gets a new run through SelectZone's
    // posted notice; a click on empty space restarts the run here.
    const bool wasRunning = m_thread.joinable() && m_running;
    if (prepare)
        WaitForPreparation();
    for (const auto &zone : m_zones) {
        if (Contains(zone->rect, p) && zone->photo) {
            SelectZone(zone.get());
            m_dragSource = zone.get();
            m_pressPoint = p;
            return;
        }
    }
    if (wasRunning && prepare)
        StartPreparation();
    SelectZone(nullptr);
}

void CRequirementsWnd::StartZoneDrag()
{
    if (!m_dragSource || !m_dragImages)
        return;
    const Rect &r = m_dragSource->rect;
    // The press point's offset from the drag picture's top-left corner, with the picture centred
    // horizontally on the zone.
    m_dragOffset = {m_pressPoint.x - (r.left + r.Width() / 2 - 24),
                    m_pressPoint.y - (r.top + DragIconOffset())};
    m_dragImages->BeginDrag(0, {24, 24});
    ImageList::DragEnter(handle(), m_pressPoint);
    SetCapture();
    m_dragging = true;
}

void CRequirementsWnd::OnMouseMove(WPARAM keys, Point p)
{
    if (!(keys & MK_LBUTTON) || !m_selected || !m_selected->photo || !m_dragSource)
        return;
    if (!m_dragging) {
        // The drag starts only after the mouse has moved more than 3 pixels on either axis, so a
        // plain click selects without dragging.
        if (std::abs(p.x - m_pressPoint.x) > 3 || std::abs(p.y - m_pressPoint.y) > 3)
            StartZoneDrag();
        return;
    }
    ImageList::DragMove(p);
    if (Contains(GetClientRect(), p)) {
        Point local = p;
        // Sent to the panel itself, so its own drags place the insertion bar through the same path
        // as drags from other windows.
        SendMessage(handle(), WM_MEDIA_DRAG_OVER, reinterpret_cast<WPARAM>(&local), 0);
    }
}

void CRequirementsWnd::EndZoneDrag(Point p, bool drop)
{
    CDropZoneItem *source = m_dragSource;
    const bool dragging = m_dragging;
    // The drag state is cleared before anything else, so a reentrant call sees no drag in
    // progress.
    m_dragging = false;
    m_dragSource = nullptr;
    if (!dragging)
        return;
    ImageList::DragLeave(handle());
    ImageList::EndDrag();
    if (GetCapture() == handle())
        ReleaseCapture();
    // A drop outside the client area just hides the insertion bar and moves nothing.
    if (drop && source && Contains(GetClientRect(), p)) {
        Point local = p;
        SendMessage(handle(), WM_ZONE_DROP, reinterpret_cast<WPARAM>(source),
                    reinterpret_cast<LPARAM>(&local));
    } else if (m_marker.isAlive() && m_marker.IsWindowVisible()) {
        m_marker.ShowWindow(SW_HIDE);
        Repaint();
    }
}

void CRequirementsWnd::OnLButtonUp(Point p)
{
    EndZoneDrag(p, true);
}

// ---- painting --------------------------------------------------------------------------------

void CRequirementsWnd::Repaint()
{
    if (isAlive())
        Invalidate();
}

void CRequirementsWnd::Paint(Graphics &graphics)
{
    const Rect client = GetClientRect();
    // The group's background picture is stretched over the client area. Without one, the look's
    // background colour is used, or a fixed light grey when no look is loaded.
    if (!m_background.IsNull())
        graphics.DrawImage(m_background, 0, 0, client.Width(), client.Height());
    else
        graphics.FillSolid(m_look.IsLoaded() ? ArgbFromColorRef(m_look.backgroundColour)
                                             : 0xFFF2F4F7,
                           0, 0, client.Width(), client.Height());
    if (GetStyle() & zonestyle::Counter) {
        graphics.SetTextRenderingHint(TextRenderingHintAntiAlias);
        graphics.DrawString(m_counter.isAlive() ? m_counter.GetText() : CounterText(),
                            m_look.font.IsNull() ? Font(L"Liberation Sans", 9) : m_look.font,
                            kCounterRect.left, kCounterRect.top, kCounterRect.Width(),
                            kCounterRect.Height(), TextAlign::Far, TextAlign::Center,
                            m_look.IsLoaded() ? ArgbFromColorRef(m_look.foregroundColour)
                                              : 0xFF1E2A3A,
                            false);
    }
    // Only zones that overlap the client area ask for thumbnails, but every zone is painted.
    for (const auto &zone : m_zones) {
        if (Overlaps(client, zone->rect))
            zone->AskForThumbnail();
        zone->Paint(graphics);
    }
}

// ---- messages --------------------------------------------------------------------------------

LRESULT CRequirementsWnd::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        // All painting happens here and WM_PAINT does nothing. The surface is cleared to
        // transparent black before each paint and is made again only when the panel's size
        // changes.
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam)) {
            const Rect client = GetClientRect();
            // The surface is kept from paint to paint: a new one of the panel's size is a
            // fresh mapping of memory, and while the photo preparation's workers map and unmap
            // their pictures the window's thread would wait for the process's memory map.
            if (m_surface.IsNull() || m_surface.width() != client.Width() ||
                m_surface.height() != client.Height())
                m_surface = Bitmap(client.Width(), client.Height());
            {
                Graphics g(m_surface);
                g.Clear(0);
                Paint(g);
            }
            dc->Copy(m_surface, 0, 0, client.Width(), client.Height(), 0, 0);
        }
        return 1;
    case WM_PAINT:
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(wParam, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_PREPARE_SELECTED:
        OnPrepareSelected();
        return 0;
    case WM_PREPARATION_DISK_FULL:
        if (const auto *folder = reinterpret_cast<const std::wstring *>(lParam))
            OnDiskFull(*folder);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kRemoveCommand)
            OnRemovePhoto();
        else if (LOWORD(wParam) == kRotateCommand)
            OnRotatePhoto();
        return 0;
    case WM_MEDIA_DRAG_OVER:
        if (const auto *p = reinterpret_cast<const Point *>(wParam))
            OnDragOver(*p);
        return 0;
    case WM_MEDIA_DROP:
        if (const auto *p = reinterpret_cast<const Point *>(lParam))
            return OnMediaDrop(reinterpret_cast<XmlElement *>(wParam), *p);
        return 0;
    case WM_MEDIA_DROP_LIST:
        if (const auto *list = reinterpret_cast<const std::vector<XmlElement *> *>(wParam)) {
            // Copied so the handler works on its own list, even if the caller's vector changes
            // during the messages the handler sends.
            const std::vector<XmlElement *> copy = *list;
            return OnMediaDropList(copy, reinterpret_cast<const Point *>(lParam));
        }
        return 0;
    case WM_MEDIA_REMOVE_ALL:
        OnMediaRemoveAll();
        return 0;
    case WM_ZONE_DROP:
        if (const auto *p = reinterpret_cast<const Point *>(lParam)) {
            auto *source = reinterpret_cast<CDropZoneItem *>(wParam);
            // The zone pointer arrives as a raw number, so it is used only if it still names one
            // of the current zones.
            if (IndexOf(source) < m_zones.size())
                return OnZoneDrop(source, *p);
        }
        return 0;
    case WM_MEDIA_DRAG_END:
        if (const auto *p = reinterpret_cast<const Point *>(wParam))
            EndZoneDrag(*p, !(p->x == -32768 && p->y == -32768));
        return 0;
    case WM_MEDIA_GATHERED:
        return OnMediaGathered(reinterpret_cast<XmlElement *>(lParam));
    case WM_THUMBNAIL_READY:
        if (const auto *path = reinterpret_cast<const std::wstring *>(lParam))
            OnThumbnailReady(*path);
        return 0;
    case WM_RESOLUTION_WARNING:
        ShowResolutionWarning();
        return 0;
    case WM_PREPARATION_ENDED:
        OnPreparationEnded();
        return 0;
    // These are notices the panel receives as its own first listener; it takes no action on them.
    case WM_PHOTOS_PREPARED:
        return 0;
    case WM_PHOTO_COUNT_CHANGED:
    case WM_MEDIA_ELEMENT_CHANGED:
    case WM_PREPARATION_FAILED:
        return 0;
    default:
        return QORWnd::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
