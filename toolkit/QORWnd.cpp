/*
 * Sends keys to a child window's dialog handling when no window has the focus, and turns shell
 * notifications seen by frames into the application's drive list.
 */
#include "toolkit/QORWnd.h"

#include "framework/app/Drives.h"
#include "framework/app/Messages.h"
#include "framework/app/QORApp.h"
#include "platform/ui/Dialog.h"

namespace zenolo {

bool QORWnd::PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Only key and character messages, and only while no window of the thread has the focus.
    if (Window::GetFocus() == 0 && (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR))
        return IsDialogMessage(*this, msg, wParam, lParam);
    return Window::PreTranslateMessage(msg, wParam, lParam);
}

LRESULT QORFrameWnd::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_SHELL_CHANGE_NOTIFY)
        return OnShellChangeNotify(wParam, lParam);
    return Window::OnMessage(msg, wParam, lParam);
}

LRESULT QORFrameWnd::OnShellChangeNotify(WPARAM pidls, LPARAM event)
{
    const std::wstring path = ShellChangePath(pidls);
    // A ticket without a path, or no application, ends here with 0.
    if (path.empty())
        return 0;
    QORApp *app = GetApp();
    if (!app)
        return 0;
    switch (event) {
    case SHCNE_MEDIAINSERTED:
    case SHCNE_DRIVEADD:
        app->AddDrive(path);
        break;
    case SHCNE_MEDIAREMOVED:
    case SHCNE_DRIVEREMOVED:
        app->RemoveDrive(path);
        break;
    // Other shell events change nothing.
    default:
        break;
    }
    return 0;
}

} // namespace zenolo
