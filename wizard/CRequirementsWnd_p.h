#pragma once
// What the drop-zone panel's source files share (the panel, its zones, the moves of prepared
// photos, the preparation): its private messages, the layout of the waiting picture, the flags it
// keeps, the requirement helpers and the process-wide warning state.

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "platform/ui/Geometry.h"
#include "wizard/CRequirementsWnd.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace zenolo::requirements_wnd {

// Private: the resolution warning found by a preparation, shown on the UI thread; a preparation
// thread ended and can be joined.
constexpr UINT WM_RESOLUTION_WARNING = WM_USER + 0x1F1;
constexpr UINT WM_PREPARATION_ENDED = WM_USER + 0x1F2;
// A preparation found the disk full; lParam: the folder that had no room (a std::wstring).
constexpr UINT WM_PREPARATION_DISK_FULL = WM_USER + 0x1F5;
// The selected zone's photo wants preparing and no preparation may be running.
constexpr UINT WM_PREPARE_SELECTED = WM_USER + 0x1F6;

inline const Rect kWaitingRect{394, 670, 606, 690};
// After a full disk: how often the free space is looked at, and how much makes room again (a
// few prepared photos).
constexpr unsigned kRoomCheckMs = 3000;
constexpr std::uintmax_t kRoomNeeded = 16u << 20;

constexpr std::uint32_t kLowResFlags = reqflag::LowResolution | reqflag::LowResolutionAcknowledged;
constexpr std::uint32_t kLow16 = 0xFFFF;

// The resolution warning is shown at most once per run of the program.
extern std::atomic<bool> g_resolutionWarningShown;
extern std::mutex g_hookLock;
extern CRequirementsWnd::PopupHook g_popupHook;

std::wstring AttrValue(const XmlElement *e, int id);

// A photo element's flags: used by a zone; the zone's own copy of it.
constexpr std::uint32_t kUsedFlag = 0x8;
constexpr std::uint32_t kOwnedFlag = 0x8000;

inline bool HasAttr(const XmlElement *e, int id)
{
    return e && e->GetAttribute(id) != nullptr;
}

inline void RemoveAttr(XmlElement *e, int id)
{
    if (XmlAttribute *a = e ? e->GetAttribute(id, false) : nullptr)
        e->DeleteAttribute(a);
}

inline void SetAttr(XmlElement *e, int id, std::wstring_view value)
{
    if (XmlAttribute *a = e->GetAttribute(id, true))
        a->SetValue(value);
}

inline XmlElement *RotateChild(XmlElement *requirement, bool create = false)
{
    return requirement->GetChildByName(L"RotateEffect", create);
}

inline void ChangeUseCount(XmlElement *photo, int delta)
{
    if (!photo)
        return;
    XmlAttribute *count = photo->GetAttribute(tok::useCount, false);
    int n = count ? int(wcstol(count->GetValue().c_str(), nullptr, 10)) : 0;
    n = std::max(0, n + delta);
    if (delta > 0 && !count) {
        photo->AddAttribute(tok::useCount, L"1");
    } else if (count || n > 0) {
        photo->GetAttribute(tok::useCount, true)->SetIntValue(n);
    }
    if (n > 0)
        photo->SetFlags(kUsedFlag);
    else
        photo->ClearFlags(kUsedFlag);
}

inline bool Overlaps(const Rect &a, const Rect &b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

inline bool Contains(const Rect &r, Point p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace zenolo::requirements_wnd
