#pragma once
// Hot keys of the application: a key with modifiers that a window registers under an id, and
// that reaches it as WM_HOTKEY (wParam the id, lParam the modifiers in the low and the virtual key
// in the high word) while the application has the keyboard, wherever the focus is. They are the
// application's own shortcuts, never grabs of the whole desktop.
//
// A key registered by several windows goes to the one registered last that is visible; when none
// is visible the key is left to the focus window. A text field that has the focus keeps its own
// editing keys (Ctrl+A selects its text there).

#include "platform/ui/Message.h"

namespace zenolo {

constexpr UINT WM_HOTKEY = 0x0312;

constexpr unsigned MOD_ALT = 0x0001;
constexpr unsigned MOD_CONTROL = 0x0002;
constexpr unsigned MOD_SHIFT = 0x0004;

// False when the window does not exist, there is no Qt application, or the window has that id
// registered already.
bool RegisterHotKey(WindowHandle window, int id, unsigned modifiers, unsigned virtualKey);
// False when there was no such registration. A window's registrations end with it.
bool UnregisterHotKey(WindowHandle window, int id);

} // namespace zenolo
