#pragma once
// Win32-shaped window messages over Qt. Windows are named by checked handles: a handle of a
// destroyed window is simply not a window any more, and sending to it does nothing.

#include <cstdint>
#include <memory>

namespace zenolo {

using WindowHandle = std::uint64_t; // 0 is no window
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
// Edit controls: select the characters from wParam to lParam (0, -1: the whole text).
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_USER = 0x0400;

// WM_SYSCOMMAND
constexpr WPARAM SC_CLOSE = 0xF060;
// WM_COMMAND notification code of a button click (high word of wParam).
constexpr UINT BN_CLICKED = 0;
// WM_COMMAND notification of an edit control whose text changed (typed or set from code).
constexpr UINT EN_UPDATE = 0x0400;

// Mouse-message key state (wParam).
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Virtual keys (wParam of the key messages).
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_SHIFT = 0x10;
constexpr WPARAM VK_CONTROL = 0x11;
constexpr WPARAM VK_MENU = 0x12;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_PRIOR = 0x21;
constexpr WPARAM VK_NEXT = 0x22;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;
constexpr WPARAM VK_INSERT = 0x2D;
constexpr WPARAM VK_DELETE = 0x2E;
constexpr WPARAM VK_F1 = 0x70;

// Window styles.
constexpr std::uint32_t WS_OVERLAPPED = 0x00000000;
constexpr std::uint32_t WS_TABSTOP = 0x00010000;
constexpr std::uint32_t WS_GROUP = 0x00020000;
constexpr std::uint32_t WS_SYSMENU = 0x00080000;
constexpr std::uint32_t WS_BORDER = 0x00800000;
constexpr std::uint32_t WS_CAPTION = 0x00C00000; // title bar (includes WS_BORDER)
constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr std::uint32_t WS_DISABLED = 0x08000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;
constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_POPUP = 0x80000000;
constexpr std::uint32_t WS_EX_TRANSPARENT = 0x00000020;
// Button and static styles.
constexpr std::uint32_t BS_OWNERDRAW = 0x0000000B;
constexpr std::uint32_t SS_OWNERDRAW = 0x0000000D;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

inline WPARAM MAKEWPARAM(unsigned low, unsigned high)
{
    return WPARAM((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}
inline LPARAM MAKELPARAM(int low, int high)
{
    return LPARAM(std::uint32_t((unsigned(low) & 0xFFFF) | ((unsigned(high) & 0xFFFF) << 16)));
}
inline unsigned LOWORD(std::uintptr_t v) { return unsigned(v & 0xFFFF); }
inline unsigned HIWORD(std::uintptr_t v) { return unsigned((v >> 16) & 0xFFFF); }
// Signed coordinates of a mouse message's lParam.
inline int GET_X_LPARAM(LPARAM v) { return int(std::int16_t(v & 0xFFFF)); }
inline int GET_Y_LPARAM(LPARAM v) { return int(std::int16_t((v >> 16) & 0xFFFF)); }

bool IsWindow(WindowHandle window);
// Thread-safe; false when the window does not exist.
bool PostMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam);
// Same thread: a direct call. Another thread: waits until the UI thread handles the message
// inside any pump. 0 when the window does not exist.
LRESULT SendMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam);
// UI thread: serves the messages other threads have sent and wait for, and nothing posted. For a
// wait on a thread that may be sending meanwhile (joining it), where handling posted messages
// would run code the waiter is tearing down.
void ServeSentMessages();
// Never waits: on the UI thread a direct call, from another thread a post.
bool SendNotifyMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT to the calling thread's queue (a per-thread flag the pumps report).
void PostQuitMessage(int exitCode);

// A posted message that owns its payload: the handler sees lParam = payload.get(), valid only
// while it runs; the payload is freed after the handler, or when the message is dropped because
// the window is gone. False (payload freed) when the window does not exist.
bool PostPayloadMessage(WindowHandle window, UINT msg, WPARAM wParam,
                        std::shared_ptr<void> payload);

} // namespace zenolo
