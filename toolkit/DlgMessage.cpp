/*
 * Builds the message popup on a ShadowPopup face. Create falls back to a plain message box when
 * there is no window to hide or the main window is gone; otherwise it lays out a text label, an
 * optional subtext label that can hold the picture, and an OK button on the face. OnMessage ends
 * the popup the same way for the close box and OK. The destructor destroys the three child
 * controls.
 */
#include "toolkit/DlgMessage.h"

#include "platform/base/Format.h"
#include "platform/ui/MessageBox.h"

namespace zenolo {

DlgMessage::~DlgMessage()
{
    m_ok.DestroyWindow();
    m_subtext.DestroyWindow();
    m_text.DestroyWindow();
}

bool DlgMessage::Create(WindowHandle mainWindow, WindowHandle windowToHide,
                        std::wstring_view faceImageName, std::wstring_view title,
                        const std::wstring *text, const std::wstring *subtext, const Bitmap *image)
{
    if (!windowToHide || !IsWindow(mainWindow)) {
        // A missing text or subtext is shown as an empty line, so the box always has two lines.
        MessageBox(0, Format(L"%s\n%s", text ? *text : std::wstring(),
                             subtext ? *subtext : std::wstring()),
                   title, MB_OK);
        return false;
    }
    m_image = image;
    if (!ShadowPopup::Create(mainWindow, windowToHide, faceImageName, L"", L"DLG_MESSAGE", title,
                             103, PopupDim | PopupCaption))
        return false;
    const WindowHandle face = m_face.handle();
    // With a subtext or picture, the text takes the short band at the top (95..475, 35..85) and
    // the subtext goes below it. Alone, the text gets the larger block from y 94 to 230.
    const bool beside = subtext || image;
    if (text) {
        const Rect rect = beside ? Rect{95, 35, 475, 85} : Rect{20, 94, 485, 230};
        if (m_text.Create(L"MSG_DISPLAY", WS_CHILD | WS_VISIBLE, rect, face, 0)) {
            m_text.SetDrawMode(CTitleCtrl::SkinnedMode);
            m_text.SetAlignment(beside ? LabelTop | LabelLeft : LabelTop);
            m_text.SetText(text);
        }
    }
    if (beside) {
        if (m_subtext.Create(L"MSG_DISPLAY_SUBTEXT", WS_CHILD | WS_VISIBLE,
                             Rect{115, 94, 485, 220}, face, 0)) {
            m_subtext.SetDrawMode(CTitleCtrl::SkinnedMode);
            m_subtext.SetAlignment(LabelTop | LabelLeft);
            // A picture with no subtext still gets a caption: "Image:".
            const std::wstring shown = subtext ? *subtext : std::wstring(L"Image:");
            m_subtext.SetText(&shown);
            if (image) {
                // The picture sits in the label, which moves 20 pixels left to make room.
                const Rect moved = m_subtext.bounds().Offset(-20, 0);
                m_subtext.SetBounds(moved);
                m_subtext.SetImage(image, Rect{0, 15, moved.Width(), 15 + moved.Height()});
                m_subtext.Invalidate();
            }
        }
    }
    CreateFaceButton(m_ok, L"BTN_OK", Rect{375, 242, 481, 266}, kMessageOkId);
    return true;
}

LRESULT DlgMessage::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The close box and OK both close the popup in the same way.
    if (msg == WM_CLOSE || (msg == WM_COMMAND && LOWORD(wParam) == kMessageOkId)) {
        Close(false);
        return 0;
    }
    return ShadowPopup::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
