#pragma once
// Keyboard handling of dialog-like windows: Tab and Shift+Tab move the focus through the
// visible, enabled children that have WS_TABSTOP (in creation order, wrapping around); Enter
// sends WM_COMMAND IDOK and Esc WM_COMMAND IDCANCEL to the dialog.

#include "platform/ui/Message.h"

#include <vector>

namespace zenolo {

class Window;

// The command ids Enter and Esc send.
constexpr int IDOK_KEY = 1;
constexpr int IDCANCEL_KEY = 2;

// True when the key message was a dialog key and has been handled.
bool IsDialogMessage(Window &dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// The children of a window that take the focus by Tab, in their order (descendants included).
std::vector<Window *> TabOrder(Window &dialog);

// Whether a modifier key (VK_SHIFT, VK_CONTROL, VK_MENU) was held with the key message being
// handled: the high bit set (a negative value) when it was, as GetKeyState answers. Other keys
// answer 0.
short GetKeyState(WPARAM virtualKey);

} // namespace zenolo
