#pragma once
// The two window bases of the main program. QORWnd is the base of child windows (the wizard
// pages, the media list, the drop-zone window): with no window of the thread holding the
// keyboard focus, keys go to its dialog handling (Tab, Enter, Esc). QORFrameWnd is the base of
// the top-level frames (the main window, the intro window): it follows drives and media coming
// and going (WM_SHELL_CHANGE_NOTIFY) into the application's drive list.

#include "platform/ui/Window.h"

namespace zenolo {

class QORWnd : public Window
{
public:
    bool PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

class QORFrameWnd : public Window
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // wParam: the notification's path ticket; event: media inserted (0x20) or drive added
    // (0x100) adds the drive, media removed (0x40) or drive removed (0x80) removes it. A ticket
    // without a path is ignored. Returns 0.
    LRESULT OnShellChangeNotify(WPARAM pidls, LPARAM event);
};

} // namespace zenolo
