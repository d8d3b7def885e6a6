#pragma once
// The standard scroll bars of a window. A child window created with WS_HSCROLL or WS_VSCROLL
// gets its bars beside its client area (the client rectangle leaves them out, as on the original
// platform). The bars keep the Win32 model: a range, a page and a position that only the window
// sets; the user's clicks and drags reach the window as WM_HSCROLL or WM_VSCROLL with a request
// code (and the thumb's position for SB_THUMBTRACK and SB_THUMBPOSITION), and the bar moves when
// the window sets the new position. A bar whose page covers its range is disabled, not hidden,
// so the client area never changes size under a layout.

#include "platform/ui/Message.h"

namespace zenolo {

class Window;

constexpr std::uint32_t WS_HSCROLL = 0x00100000;
constexpr std::uint32_t WS_VSCROLL = 0x00200000;

constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;

// Bars.
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
// Request codes (low word of wParam; the high word carries the thumb position).
constexpr unsigned SB_LINEUP = 0;
constexpr unsigned SB_LINELEFT = 0;
constexpr unsigned SB_LINEDOWN = 1;
constexpr unsigned SB_LINERIGHT = 1;
constexpr unsigned SB_PAGEUP = 2;
constexpr unsigned SB_PAGELEFT = 2;
constexpr unsigned SB_PAGEDOWN = 3;
constexpr unsigned SB_PAGERIGHT = 3;
constexpr unsigned SB_THUMBPOSITION = 4;
constexpr unsigned SB_THUMBTRACK = 5;
constexpr unsigned SB_TOP = 6;
constexpr unsigned SB_LEFT = 6;
constexpr unsigned SB_BOTTOM = 7;
constexpr unsigned SB_RIGHT = 7;
constexpr unsigned SB_ENDSCROLL = 8;

constexpr unsigned SIF_RANGE = 0x0001;
constexpr unsigned SIF_PAGE = 0x0002;
constexpr unsigned SIF_POS = 0x0004;
constexpr unsigned SIF_DISABLENOSCROLL = 0x0008;
constexpr unsigned SIF_TRACKPOS = 0x0010;
constexpr unsigned SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct ScrollInfo
{
    unsigned fMask = 0;
    int nMin = 0;
    int nMax = 0;
    unsigned nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};

// The thickness of a bar in pixels.
int ScrollBarExtent();

// Sets the parts of the bar that fMask names; the position is kept within
// nMin .. nMax - max(nPage, 1) + 1. Returns the new position (0 when the window has no such bar).
int SetScrollInfo(Window &window, int bar, const ScrollInfo &info, bool redraw = true);
// Fills the parts fMask names; false when the window has no such bar.
bool GetScrollInfo(const Window &window, int bar, ScrollInfo &info);
// Sets the position (kept within the range); returns the previous one.
int SetScrollPos(Window &window, int bar, int pos, bool redraw = true);
int GetScrollPos(const Window &window, int bar);
// Whether the window has the bar.
bool HasScrollBar(const Window &window, int bar);
// Asks as the user would (a click on an arrow, the track or a drag of the thumb): the window gets
// the request and the bar shows what the window then sets. For tests and keyboard handling.
void TriggerScrollRequest(Window &window, int bar, unsigned code, int thumbPos = 0);

} // namespace zenolo
