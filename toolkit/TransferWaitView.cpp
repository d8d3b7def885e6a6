#include "toolkit/TransferWaitView.h"

#include "toolkit/CAnimatedGif.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/QORDialogWnd.h"
#include "platform/ui/InputBlock.h"

#include <functional>

namespace zenolo {

namespace {

// The command id of the Cancel; the parent's own controls never use it.
constexpr int kCancelId = 0x7FF0;

} // namespace

WaitCancelButton::WaitCancelButton(std::function<void()> onClick)
    : m_onClick(std::move(onClick))
{}

WaitCancelButton::~WaitCancelButton()
{
    DestroyWindow();
}

bool WaitCancelButton::PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Its keys are the Cancel's own, before any window it sits in sees them: the main window
    // moves the focus on to a page's next field on Enter and Tab, which would take Enter from the
    // Cancel and the keyboard from the wait (every other control holds its input back while the
    // wait lasts, so Tab leaves the focus where it is).
    if ((msg == WM_KEYDOWN || msg == WM_KEYUP) && (wParam == VK_RETURN || wParam == VK_TAB)) {
        if (wParam == VK_RETURN)
            OnMessage(msg, wParam, lParam);
        return true;
    }
    return CPushButtonCtrl::PreTranslateMessage(msg, wParam, lParam);
}

LRESULT WaitCancelButton::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Enter presses the focused Cancel as Space does, and clicks it as it is let go; neither
    // key goes on to the parent.
    if (wParam == VK_RETURN && (msg == WM_KEYDOWN || msg == WM_KEYUP)) {
        const bool click = msg == WM_KEYUP && m_returnPressed;
        m_returnPressed = msg == WM_KEYDOWN && IsWindowEnabled();
        if (click && m_onClick)
            m_onClick();
        return 0;
    }
    const bool click =
        (msg == WM_LBUTTONUP && IsPressed() &&
         GetClientRect().Contains({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) ||
        (msg == WM_KEYUP && wParam == VK_SPACE && IsPressed());
    const LRESULT result = CPushButtonCtrl::OnMessage(msg, wParam, lParam);
    if (click && m_onClick)
        m_onClick();
    return result;
}

WaitCancelKeys::WaitCancelKeys(CPushButtonCtrl &cancel, std::function<void()> onEscape)
    : m_block(std::make_unique<UserInputBlock>())
{
    m_block->OnEscape(std::move(onEscape));
    if (!cancel.isAlive())
        return;
    m_block->LetThrough(cancel.handle());
    m_focusBefore = Window::GetFocus();
    cancel.SetFocus();
}

WaitCancelKeys::~WaitCancelKeys()
{
    m_block.reset();
    if (m_focusBefore && IsWindow(m_focusBefore))
        if (Window *before = Window::FromHandle(m_focusBefore))
            before->SetFocus();
}

TransferWaitView::TransferWaitView(WindowHandle parent, std::chrono::milliseconds budget)
    : TransferWaitScope(budget)
    , m_parent(parent)
{}

TransferWaitView::~TransferWaitView()
{
    OnWaitEnds();
}

void TransferWaitView::OnWaitBegins(std::wstring_view what)
{
    if (m_block)
        return;
    m_block = std::make_unique<UserInputBlock>();
    // Esc ends the wait wherever the focus is.
    m_block->OnEscape([this] { Cancel(); });
    if (!m_parent || !IsWindow(m_parent))
        return;
    if (!what.empty()) {
        auto label = std::make_unique<CTitleCtrl>();
        if (label->Create(L"FLD_WAITING", WS_CHILD | WS_VISIBLE, kWhatRect, m_parent, 0)) {
            label->SetAlignment(LabelBottom | LabelLeft);
            // Drawn over the page's own picture, or over whatever the window painted.
            label->SetDrawMode(CTitleCtrl::SkinnedMode);
            if (auto *page = dynamic_cast<QORDialogWnd *>(Window::FromHandle(m_parent)))
                label->SetParentBackground(&page->pageBackground());
            label->SetText(what);
            m_what = std::move(label);
        }
    }
    m_picture = std::make_unique<CAnimatedGif>();
    if (m_picture->Create(L"WAITING", kPictureRect, m_parent, WS_CHILD | WS_VISIBLE, 0))
        m_picture->Start();
    auto cancel = std::make_unique<WaitCancelButton>([this] { Cancel(); });
    if (cancel->Create(L"BTN_CANCEL", m_parent, kCancelRect.left, kCancelRect.top,
                       kCancelRect.right, kCancelRect.bottom, WS_VISIBLE | WS_TABSTOP,
                       kCancelId)) {
        cancel->BringWindowToTop();
        m_block->LetThrough(cancel->handle());
        m_focusBefore = Window::GetFocus();
        cancel->SetFocus();
        m_cancel = std::move(cancel);
    }
}

void TransferWaitView::OnWaitEnds()
{
    if (m_what) {
        m_what->DestroyWindow();
        m_what.reset();
    }
    if (m_picture) {
        m_picture->Stop();
        m_picture->DestroyWindow();
        m_picture.reset();
    }
    if (m_cancel) {
        m_cancel->DestroyWindow();
        m_cancel.reset();
    }
    m_block.reset();
    // The focus goes back where it was before the wait.
    if (m_focusBefore && IsWindow(m_focusBefore))
        if (Window *before = Window::FromHandle(m_focusBefore))
            before->SetFocus();
    m_focusBefore = 0;
}

} // namespace zenolo
