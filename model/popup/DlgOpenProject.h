#pragma once
// The offer of the saved project at start-up: a popup over the main window with the question
// "MSG_PROJECT_TEXT" and two buttons, reload ("BTN_RELOAD_PROJECT") and start new
// ("BTN_START_NEW"). Its result is 0 (reload), E_FAIL (start new: the saved project is deleted)
// or kProjectKept. Only the start-new button deletes the person's work; Enter and the reload
// button reload; Esc, closing it, or a popup that could not be shown or ended without an answer
// (the program closing) keep the project, which is offered again at the next start.

#include "model/CProject.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/ShadowPopup.h"

#include <memory>
#include <string_view>

namespace zenolo {

class QORBuildRequest;

class DlgOpenProject : public ShadowPopup
{
public:
    static constexpr int kReloadId = 12368;
    static constexpr int kStartNewId = 12369;
    static constexpr int kIconId = 103;

    DlgOpenProject();
    ~DlgOpenProject() override;

    // Creates the popup over the owner with the face picture, the title "MSG_PROJECT_LOAD", the
    // text and the two buttons.
    bool Layout(WindowHandle owner, std::wstring_view faceImageName);

    // 0 reload, E_FAIL start new, kProjectKept (the answer until the user chooses).
    HRESULT result() const { return m_result; }
    CTitleCtrl &text() { return m_text; }
    CPushButtonCtrl &reloadButton() { return m_reload; }
    CPushButtonCtrl &startNewButton() { return m_startNew; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void Answer(HRESULT result);

    CTitleCtrl m_text;
    CPushButtonCtrl m_reload;
    CPushButtonCtrl m_startNew;
    HRESULT m_result = kProjectKept;
};

// Asks with the popup over the owner (modal): the answer of DlgOpenProject.
HRESULT AskOpenSavedProject(WindowHandle owner, const std::wstring &cabinet);

// Offers the first saved project of the client root in the popup: reload loads it (the caller
// owns the request), start new deletes it, any other end keeps it. Null unless reloaded.
std::unique_ptr<QORBuildRequest> OpenSavedProject(WindowHandle owner);

} // namespace zenolo
