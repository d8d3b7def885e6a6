#include "model/popup/DlgOpenProject.h"

#include "framework/app/Settings.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORDatabase.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/MessagePump.h"

namespace zenolo {

namespace {

// Where the text and the buttons sit on the face (the face's client coordinates): the text where
// a message popup puts a text alone, the buttons side by side below it.
constexpr Rect kTextRect{20, 94, 485, 230};
constexpr Rect kStartNewRect{50, 240, 234, 264};
constexpr Rect kReloadRect{287, 240, 471, 264};
constexpr unsigned kTextAlignment = LabelTop;

} // namespace

DlgOpenProject::DlgOpenProject() = default;

DlgOpenProject::~DlgOpenProject()
{
    m_reload.DestroyWindow();
    m_startNew.DestroyWindow();
    m_text.DestroyWindow();
    DestroyWindow();
}

bool DlgOpenProject::Layout(WindowHandle owner, std::wstring_view faceImageName)
{
    const wchar_t *title = QORDatabase::FindStringResource(L"MSG_PROJECT_LOAD");
    if (!ShadowPopup::Create(owner, 0, faceImageName, L"", L"DLG_OPEN_PROJECT",
                             title ? title : L"", kIconId, PopupDim | PopupCaption))
        return false;
    const WindowHandle face = m_face.handle();
    XmlElement *entry = nullptr;
    if (QORDatabase::FindStringResource(L"MSG_PROJECT_TEXT", &entry) &&
        m_text.Create(L"MSG_PROJECT_TEXT", WS_CHILD | WS_VISIBLE, kTextRect, face, 0)) {
        m_text.SetDrawMode(CTitleCtrl::SkinnedMode);
        m_text.SetAlignment(kTextAlignment);
        m_text.SetParentBackground(&m_faceBitmap);
        // The question is the resource's summary; its label is the popup's title.
        if (const XmlAttribute *summary = entry ? entry->GetAttribute(tok::summary) : nullptr)
            m_text.SetText(summary->GetValue());
    }
    CreateFaceButton(m_reload, L"BTN_RELOAD_PROJECT", kReloadRect, kReloadId);
    CreateFaceButton(m_startNew, L"BTN_START_NEW", kStartNewRect, kStartNewId);
    return true;
}

void DlgOpenProject::Answer(HRESULT result)
{
    m_result = result;
    Close(false);
}

LRESULT DlgOpenProject::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wParam) == unsigned(kReloadId)) {
            Answer(S_OK);
            return 0;
        }
        if (LOWORD(wParam) == unsigned(kStartNewId)) {
            Answer(E_FAIL);
            return 0;
        }
        return ShadowPopup::OnMessage(msg, wParam, lParam);
    case WM_CLOSE:
        Answer(kProjectKept);
        return 0;
    case WM_KEYUP:
        if (wParam == VK_ESCAPE) {
            // A reflex key deletes nothing: the project stays for the next start.
            Answer(kProjectKept);
            return 0;
        }
        if (wParam == VK_RETURN) {
            Answer(S_OK);
            return 0;
        }
        return ShadowPopup::OnMessage(msg, wParam, lParam);
    default:
        return ShadowPopup::OnMessage(msg, wParam, lParam);
    }
}

HRESULT AskOpenSavedProject(WindowHandle owner, const std::wstring &)
{
    DlgOpenProject popup;
    // Not asked, not answered: the project stays.
    if (!popup.Layout(owner, L"DLG_OPEN_PROJECT"))
        return kProjectKept;
    popup.RunModal(true);
    return popup.result();
}

std::unique_ptr<QORBuildRequest> OpenSavedProject(WindowHandle owner)
{
    std::unique_ptr<QORBuildRequest> request = OpenSavedProject(owner, AskOpenSavedProject);
    return request;
}

} // namespace zenolo
