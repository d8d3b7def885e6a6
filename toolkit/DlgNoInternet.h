#pragma once
// The no-connection popup: the message of a string resource in a sunken field, with Retry and
// Cancel. Its result is 0 for Retry and E_FAIL for Cancel (the default until the user chooses).

#include "platform/base/Result.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/ShadowPopup.h"

#include <functional>
#include <string>
#include <vector>

namespace zenolo {

// The popup's message: a label whose scroll bar (when it has one) and wheel reach the popup.
class PopupMessageLabel : public CTitleCtrl
{
public:
    std::function<void(unsigned code, int thumbPos)> onScroll;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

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

    // Shows a text of any length in place of the message's own: the popup grows to show it
    // whole, up to its owner's height (buttons below it, the face centred); a text still longer
    // scrolls in the message field, whose bar and wheel move it a line at a time.
    void ShowMessage(std::wstring_view text);
    // The whole message (the label shows its visible lines while it scrolls).
    std::wstring messageText() const { return m_text.empty() ? m_message.GetText() : m_text; }
    bool messageScrolls() const { return !m_lines.empty(); }

    CTitleCtrl &messageLabel() { return m_message; }
    CPushButtonCtrl &retryButton() { return m_retry; }
    CPushButtonCtrl &cancelButton() { return m_cancel; }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void Choose(HRESULT result);
    void ScrollMessage(unsigned code, int thumbPos);
    void ShowLines();

    PopupMessageLabel m_message;
    std::wstring m_messageId;
    std::wstring m_text;
    // While the message scrolls: its lines as wrapped, the first shown, how many show.
    std::vector<std::wstring> m_lines;
    int m_firstLine = 0;
    int m_visibleLines = 0;
    CPushButtonCtrl m_retry;
    CPushButtonCtrl m_cancel;
    HRESULT m_result = E_FAIL;
};

// Asks whether to try a failed request again; true exactly for Retry. A quit during the popup
// answers Cancel. The title is "No connection" unless titleId names another (a server that
// answered, but not as it should, is no lost connection), or the message's own title (a string
// resource named by its id followed by "_TITLE") when it has one. A person who answered Cancel is
// not asked the same question again within the same action of theirs (one click may set off several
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
