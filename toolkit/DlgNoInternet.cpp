#include "toolkit/DlgNoInternet.h"

#include "model/QORDatabase.h"
#include "platform/ui/InputBlock.h"
#include "toolkit/DlgMessage.h"

#include <memory>

namespace zenolo {

DlgNoInternet::~DlgNoInternet()
{
    m_cancel.DestroyWindow();
    m_retry.DestroyWindow();
    m_message.DestroyWindow();
}

bool DlgNoInternet::Create(WindowHandle owner, WindowHandle windowToHide,
                           std::wstring_view faceImageName, std::wstring_view messageId,
                           std::wstring_view titleId, std::wstring_view goOnButton)
{
    const wchar_t *title = QORDatabase::FindStringResource(titleId);
    if (!ShadowPopup::Create(owner, windowToHide, faceImageName, L"", L"DLG_NO_INTERNET",
                             title ? title : L"", 103, PopupDim | PopupCaption))
        return false;
    const WindowHandle face = m_face.handle();
    if (m_message.Create(messageId, WS_CHILD | WS_VISIBLE, Rect{33, 100, 483, 200}, face, 0xffff))
        m_message.SetParentBackground(&m_faceBitmap); // kept sunken: the message stands out
    CreateFaceButton(m_retry, goOnButton, Rect{250, 240, 471, 264}, kMessageOkId);
    CreateFaceButton(m_cancel, L"BTN_CANCEL", Rect{50, 240, 234, 264}, kMessageCancelId);
    return true;
}

void DlgNoInternet::Choose(HRESULT result)
{
    m_result = result;
    Close(true);
}

LRESULT DlgNoInternet::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kMessageOkId)
            Choose(S_OK);
        else if (LOWORD(wParam) == kMessageCancelId)
            Choose(E_FAIL);
        return 0;
    case WM_CLOSE:
        Choose(E_FAIL);
        return 0;
    case WM_KEYUP:
        if (wParam == VK_RETURN)
            Choose(S_OK);
        else if (wParam == VK_ESCAPE)
            Choose(E_FAIL);
        return 0;
    default:
        return ShadowPopup::OnMessage(msg, wParam, lParam);
    }
}

bool AskToGoOn(WindowHandle owner, WindowHandle windowToHide, std::wstring_view messageId,
               std::wstring_view titleId, std::wstring_view goOnButton, std::wstring_view text)
{
    auto popup = std::make_unique<DlgNoInternet>();
    bool goOn = false;
    if (popup->Create(owner, windowToHide, L"DLG_NO_INTERNET", messageId, titleId, goOnButton)) {
        if (!text.empty())
            popup->messageLabel().SetText(text);
        // A quit ends the popup with its result still Cancel.
        popup->RunModal(false);
        goOn = popup->result() == S_OK;
    }
    return goOn;
}

namespace {

// The question the person last declined, and in which of their actions.
struct Declined
{
    std::wstring messageId;
    unsigned action = 0;
};
Declined g_declined;

} // namespace

bool AskRetryConnection(WindowHandle owner, WindowHandle windowToHide, std::wstring_view messageId,
                        std::wstring_view titleId)
{
    // Asked once per action: an action of the person sets off several requests to the same
    // service (a page asks its prices for each of its parts), and while the connection is down
    // they fail alike. Whoever declined to try again is not asked the same again until their
    // next action.
    const unsigned action = CurrentUserAction();
    if (action != 0 && g_declined.action == action && g_declined.messageId == messageId)
        return false;
    const bool retry = AskToGoOn(owner, windowToHide, messageId, titleId, L"BTN_RETRY");
    g_declined = retry ? Declined{} : Declined{std::wstring(messageId), action};
    return retry;
}

} // namespace zenolo
