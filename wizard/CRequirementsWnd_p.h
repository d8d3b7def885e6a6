#pragma once
// What the drop-zone panel's two source files share: its private messages, the layout of the
// waiting picture, the flags it keeps and the process-wide warning state.

#include "model/QORBuildRequirements.h"
#include "platform/ui/Geometry.h"
#include "wizard/CRequirementsWnd.h"

#include <atomic>
#include <cstdint>
#include <mutex>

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

} // namespace zenolo::requirements_wnd
