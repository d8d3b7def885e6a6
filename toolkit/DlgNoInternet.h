#pragma once
// The no-connection popup: the message of a string resource in a sunken field, with Retry and
// Cancel. Its result is 0 for Retry and E_FAIL for Cancel (the default until the user chooses).

#include "platform/base/Result.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/ShadowPopup.h"

namespace zenolo {

class DlgNoInternet : public ShadowPopup
{
public:
    ~DlgNoInternet() override;
    // titleId: the string resource whose label is the popup's title; goOnButton: the button
    // resource of the choice to go on (Retry).
    bool Create(WindowHandle owner, WindowHandle windowToHide, std::wstring_view faceImageName,
                std::wstring_view messageId,
                std::wstring_view titleId = L"MSG_INTERNET_ERROR_TITLE",
                std::wstring_view goOnButton = L"BTN_RETRY");
    using ShadowPopup::Create;
    HRESULT result() const { return m_result; }

    CTitleCtrl &messageLabel() { return m_message; }
    CPushButtonCtrl &retryButton() { return m_retry; }
    CPushButtonCtrl &cancelButton() { return m_cancel; }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void Choose(HRESULT result);

    CTitleCtrl m_message;
    CPushButtonCtrl m_retry;
    CPushButtonCtrl m_cancel;
    HRESULT m_result = E_FAIL;
};

// Asks whether to try a failed request again; true exactly for Retry. A quit during the popup
// answers Cancel. The title is "No connection" unless titleId names another (a server that
// answered, but not as it should, is no lost connection). A person who answered Cancel is not
// asked the same question again within the same action of theirs (one click may set off several
// requests that all fail alike): it answers Cancel at once until their next action.
bool AskRetryConnection(WindowHandle owner, WindowHandle windowToHide,
                        std::wstring_view messageId,
                        std::wstring_view titleId = L"MSG_INTERNET_ERROR_TITLE");
// The same popup for a question whose yes is no retry: goOnButton names the button resource of
// the yes ("BTN_SEND_PAYMENT"), Cancel the no. True exactly for the yes. A text given is shown
// in place of the message's own.
bool AskToGoOn(WindowHandle owner, WindowHandle windowToHide, std::wstring_view messageId,
               std::wstring_view titleId, std::wstring_view goOnButton,
               std::wstring_view text = {});

} // namespace zenolo
