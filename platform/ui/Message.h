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
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_USER = 0x0400;

bool IsWindow(WindowHandle window);
// Thread-safe; false when the window does not exist.
bool PostMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam);
// Same thread: a direct call. Another thread: waits until the UI thread handles the message
// inside any pump. 0 when the window does not exist.
LRESULT SendMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam);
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
