#pragma once
// What a window shows while it waits for a service: which service it waits for (the skin's
// "FLD_WAITING" with the server's label), the waiting picture ("WAITING") and a Cancel button
// (the skin's "BTN_CANCEL") beside it, at the foot of a page or of the main window,
// for as long as a transfer inside this scope is waited for. The person's input is held back
// from every window meanwhile, except from this Cancel (which takes the focus, so the space bar
// and Enter press it too); Esc ends the wait wherever the focus is. Cancel ends the scope's
// waits: the request is broken off at once, or never sent when it still queued for the
// connection, and the caller goes on without it (and without any later one inside the scope).
// One press ends one wait: its key or button never reaches another window. UI thread only.

#include "framework/net/TransferWait.h"
#include "platform/ui/Window.h"
#include "toolkit/CPushButtonCtrl.h"

#include <functional>
#include <memory>

namespace zenolo {

class CAnimatedGif;
class CTitleCtrl;
class UserInputBlock;

// The Cancel of a wait (this view's, a download popup's): a skinned button that tells its owner
// of a click itself (a mouse click, or Space or Enter while it has the focus; Enter only when
// it was pressed on it), whatever its parent does with the command it is also sent. Enter and Tab
// are its own before any window it sits in sees them; Tab leaves the focus on it.
class WaitCancelButton : public CPushButtonCtrl
{
public:
    explicit WaitCancelButton(std::function<void()> onClick);
    ~WaitCancelButton() override;

    bool PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    std::function<void()> m_onClick;
    bool m_returnPressed = false;
};

// For the time of one wait shown in a popup (a download's): the person's input goes to the
// popup's Cancel alone, which takes the focus (so its click, Space and Enter end the wait), and
// Esc calls onEscape wherever the focus is (once per press). The focus goes back where it was
// afterwards. UI thread only.
class WaitCancelKeys
{
public:
    WaitCancelKeys(CPushButtonCtrl &cancel, std::function<void()> onEscape);
    ~WaitCancelKeys();
    WaitCancelKeys(const WaitCancelKeys &) = delete;
    WaitCancelKeys &operator=(const WaitCancelKeys &) = delete;

private:
    std::unique_ptr<UserInputBlock> m_block;
    WindowHandle m_focusBefore = 0;
};

class TransferWaitView : public TransferWaitScope
{
public:
    // parent: a page or the main window (none: nothing is shown, input is still held back
    // during the waits). budget: as TransferWaitScope's.
    explicit TransferWaitView(WindowHandle parent,
                              std::chrono::milliseconds budget = std::chrono::milliseconds(0));
    ~TransferWaitView() override;

    // The Cancel button while a wait is shown, else none.
    CPushButtonCtrl *cancelButton() const { return m_cancel.get(); }

    // The text that says what is waited for while a wait is shown, else none.
    CTitleCtrl *whatLabel() const { return m_what.get(); }

    // Where the text, the picture and the button stand, in the parent's coordinates: in the
    // bottom bar, left of the place every page keeps for its own buttons (from x 672 on).
    static constexpr Rect kWhatRect{394, 646, 716, 666};
    static constexpr Rect kPictureRect{394, 670, 546, 690};
    static constexpr Rect kCancelRect{556, 667, 656, 693};

    void OnWaitBegins(std::wstring_view what) override;
    void OnWaitEnds() override;

private:
    WindowHandle m_parent = 0;
    std::unique_ptr<UserInputBlock> m_block;
    std::unique_ptr<CTitleCtrl> m_what;
    std::unique_ptr<CAnimatedGif> m_picture;
    std::unique_ptr<CPushButtonCtrl> m_cancel;
    WindowHandle m_focusBefore = 0;
};

} // namespace zenolo
