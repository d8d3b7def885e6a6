#pragma once
// The message popup: a title in the face's caption bar, a text, a subtext (or a picture beside
// it) and an OK button, over a dimmed snapshot of the page it hides.

#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/ShadowPopup.h"

namespace zenolo {

constexpr int kMessageOkId = 12368;
constexpr int kMessageCancelId = 12369;

class DlgMessage : public ShadowPopup
{
public:
    ~DlgMessage() override;
    // Without a window to hide (no page yet) text and subtext go to a plain message box and the
    // result is false. The picture is not owned.
    bool Create(WindowHandle mainWindow, WindowHandle windowToHide,
                std::wstring_view faceImageName, std::wstring_view title,
                const std::wstring *text, const std::wstring *subtext, const Bitmap *image);
    using ShadowPopup::Create;

    CTitleCtrl &textLabel() { return m_text; }
    CTitleCtrl &subtextLabel() { return m_subtext; }
    CPushButtonCtrl &okButton() { return m_ok; }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    const Bitmap *m_image = nullptr;
    CTitleCtrl m_text;
    CTitleCtrl m_subtext;
    CPushButtonCtrl m_ok;
};

} // namespace zenolo
