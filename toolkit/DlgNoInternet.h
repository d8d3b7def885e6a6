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
    bool Create(WindowHandle owner, WindowHandle windowToHide, std::wstring_view faceImageName,
                std::wstring_view messageId);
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
// answers Cancel.
bool AskRetryConnection(WindowHandle owner, WindowHandle windowToHide,
                        std::wstring_view messageId);

} // namespace zenolo
