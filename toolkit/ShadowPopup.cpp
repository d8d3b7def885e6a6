#include "toolkit/ShadowPopup.h"

#include "platform/ui/Cursor.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Dialog.h"
#include "toolkit/SkinSupport.h"

namespace zenolo {

namespace {

constexpr ARGB kDim = 0x7F000000;
constexpr ARGB kShadow = 0x28282828;
constexpr int kShadowSize = 10;

} // namespace

bool DispatchPendingMessages(WindowHandle)
{
    // The quit flag stays set when the pump sees it, which is the quit posted again.
    return PumpPendingMessages();
}

ShadowPopup::ShadowPopup()
    : m_face(*this)
{}

ShadowPopup::~ShadowPopup()
{
    // A popup that goes while shown (its loop ended by a quit, or run without hide-on-close)
    // gives the covered window and the keyboard back.
    if (isAlive() && IsWindowVisible())
        Uncover();
    m_face.DestroyWindow();
    DestroyWindow();
}

bool ShadowPopup::Create(WindowHandle owner, WindowHandle windowToHide,
                         std::wstring_view faceImageName, std::wstring_view overlayPath,
                         std::wstring_view, std::wstring_view windowText, int iconId,
                         unsigned flags)
{
    m_owner = owner;
    m_iconId = iconId;
    m_face.iconId = iconId;
    m_windowToHide = windowToHide ? windowToHide : owner;
    m_dim = flags & PopupDim;
    m_shadowSize = (flags & PopupShadow) ? kShadowSize : 0;
    m_face.movable = flags & PopupMovable;
    m_face.faceWhileDragging = flags & PopupFaceOnDrag;
    m_caption = flags & PopupCaption;

    Window *ownerWindow = Window::FromHandle(owner);
    if (!ownerWindow)
        return false;
    const std::wstring text = windowText.empty() ? L"ShadowPopup" : std::wstring(windowText);
    if (!CreateEx(0, text, WS_CHILD, ownerWindow->GetClientRect(), owner, 0))
        return false;
    SetClassCursor(CursorId::Arrow);
    CaptureBackground(owner, m_windowToHide, overlayPath);
    CreatePopupWnd(owner, windowText, faceImageName);
    return true;
}

bool ShadowPopup::CreateAndShow(WindowHandle owner, WindowHandle windowToHide,
                                std::wstring_view faceImageName, std::wstring_view overlayPath,
                                std::wstring_view className)
{
    const bool created =
        Create(owner, windowToHide, faceImageName, overlayPath, className, L"", 0, 0);
    ShowOverOwner();
    return created;
}

void ShadowPopup::CaptureBackground(WindowHandle, WindowHandle windowToHide,
                                    std::wstring_view overlayPath)
{
    const Rect client = GetClientRect();
    if (m_background.IsNull())
        m_background = Bitmap(client.Width() + 1, client.Height() + 1);
    if (m_background.IsNull())
        return;
    Graphics g(m_background);
    Window *covered = Window::FromHandle(windowToHide);
    if (covered) {
        const Bitmap snapshot = covered->Snapshot();
        g.Copy(snapshot, 0, 0, snapshot.width(), snapshot.height(), 0, 0);
    } else {
        m_dim = false;
    }
    if (!overlayPath.empty()) {
        const Bitmap overlay = LoadSkinBitmap(overlayPath);
        DrawFitted(g, overlay, client, 0);
    } else if (m_dim) {
        g.FillRectangle(kDim, 0, 0, m_background.width(), m_background.height());
    }
}

void ShadowPopup::CreatePopupWnd(WindowHandle owner, std::wstring_view windowText,
                                 std::wstring_view faceImageName)
{
    Window *ownerWindow = Window::FromHandle(owner);
    const Rect client = ownerWindow ? ownerWindow->GetClientRect() : GetClientRect();
    m_face.SetFaceImage(nullptr);
    m_faceImage = Bitmap();
    if (!faceImageName.empty())
        m_faceImage = FindImageBitmap(faceImageName);
    if (!m_face.isAlive()) {
        Rect rect = client;
        if (!m_faceImage.IsNull() && !faceFillsPopup) {
            rect.left = client.Width() / 2 - m_faceImage.width() / 2;
            rect.top = client.Height() / 2 - m_faceImage.height() / 2;
            rect.right = rect.left + m_faceImage.width();
            rect.bottom = rect.top + m_faceImage.height();
        }
        std::uint32_t style = WS_CHILD | WS_VISIBLE;
        if (m_caption)
            style |= WS_CAPTION | WS_SYSMENU;
        const std::wstring text = windowText.empty() ? L"ShadowPopup" : std::wstring(windowText);
        m_face.CreateEx(0, text, style, rect, handle(), 0);
        if (m_caption) {
            // The title bar is added on top of the picture's height; the width stays.
            m_face.MoveWindow(rect.left, rect.top, rect.Width(),
                              rect.Height() + m_face.CaptionHeight());
        }
    }
    m_face.SetFaceImage(m_faceImage.IsNull() ? nullptr : &m_faceImage);
    Invalidate();
    UpdateWindow();
}

Rect ShadowPopup::FaceRect() const
{
    if (faceFillsPopup && !m_faceImage.IsNull()) {
        const Rect client = GetClientRect();
        const int left = client.Width() / 2 - m_faceImage.width() / 2;
        const int top = client.Height() / 2 - m_faceImage.height() / 2;
        return {left, top, left + m_faceImage.width(), top + m_faceImage.height()};
    }
    if (!m_face.isAlive())
        return {};
    const Rect screen = m_face.GetWindowRect();
    const Point topLeft = ScreenToClient({screen.left, screen.top});
    return {topLeft.x, topLeft.y, topLeft.x + screen.Width(), topLeft.y + screen.Height()};
}

void ShadowPopup::DrawBackground(Graphics &graphics)
{
    // Straight onto the window's own picture, which is drawn whole before it reaches the
    // screen: a picture of the popup's size made at every paint (a scaled window is drawn
    // anew ten times a second) would cost a copy of the window each time.
    graphics.DrawImage(m_background, 0, 0);
    const Rect face = FaceRect();
    if (m_face.movable) {
        const Point offset = m_face.FaceOffset();
        m_face.DrawFace(graphics,
                        {face.left + offset.x, face.top + m_face.CaptionHeight() + offset.y});
    }
    if (m_shadowSize > 0) {
        graphics.FillRectangle(kShadow, face.right, face.top + m_shadowSize, m_shadowSize,
                               face.Height() - m_shadowSize);
        graphics.FillRectangle(kShadow, face.left + m_shadowSize, face.bottom, face.Width(),
                               m_shadowSize);
    }
}

void ShadowPopup::RedrawDrag()
{
    Invalidate();
    UpdateWindow();
}

void ShadowPopup::ShowOverOwner()
{
    if (!isAlive())
        return;
    // Where the keyboard was, taken before the covered window hides it; a popup shown again
    // while it holds the keyboard keeps what it took the first time.
    const WindowHandle focus = Window::GetFocus();
    if (!HoldsWindow(focus)) {
        m_focusBefore = focus;
        m_focusTaken = true;
    }
    if (m_windowToHide != m_owner) {
        if (Window *covered = Window::FromHandle(m_windowToHide))
            covered->ShowWindow(SW_HIDE);
    }
    ShowWindow(SW_SHOW);
    BringWindowToTop();
    // The default button takes the keyboard at once (Space presses it); without one, the popup.
    Window *button = Window::FromHandle(m_defaultButton);
    if (button && button->IsWindowVisible() && button->IsWindowEnabled())
        button->SetFocus();
    else
        SetFocus();
}

bool ShadowPopup::HoldsWindow(WindowHandle window) const
{
    for (Window *w = Window::FromHandle(window); w; w = Window::FromHandle(w->GetParent()))
        if (w == this)
            return true;
    return false;
}

void ShadowPopup::Uncover()
{
    // The keyboard goes back only when it is still in the popup (or nowhere, when a control had
    // it before): a caller that gave it to a control of its own choosing keeps that, a control
    // of the covered page that kept it keeps it, and a window that had no keyboard gets none.
    const WindowHandle focus = Window::GetFocus();
    const bool giveBack = m_focusTaken && (Window::FromHandle(focus)
                                               ? HoldsWindow(focus)
                                               : Window::FromHandle(m_focusBefore) != nullptr);
    Window *covered = Window::FromHandle(m_windowToHide);
    if (covered && m_windowToHide != m_owner)
        covered->ShowWindow(SW_SHOW);
    // The keyboard moves before the popup hides: hiding the control that has it would hand it
    // to whatever control comes next on the way, which takes it (and its leaving) for nothing.
    if (giveBack) {
        m_focusTaken = false;
        // Where it was, when that can still take it; else the page's first control; else the
        // page.
        Window *target = Window::FromHandle(m_focusBefore);
        if (!target || HoldsWindow(target->handle()) || !target->IsWindowVisible() ||
            !target->IsWindowEnabled()) {
            target = covered;
            if (covered) {
                for (Window *control : TabOrder(*covered)) {
                    if (!HoldsWindow(control->handle())) {
                        target = control;
                        break;
                    }
                }
            }
        }
        if (target && target->IsWindowVisible() && !HoldsWindow(target->handle()))
            target->SetFocus();
    }
    ShowWindow(SW_HIDE);
}

void ShadowPopup::Close(bool force)
{
    if ((m_hideOnClose || force) && isAlive())
        Uncover();
    m_closed = true;
    WakeMessageLoop();
}

bool ShadowPopup::RunModal(bool hideOnClose)
{
    if (isAlive())
        ShowOverOwner();
    m_hideOnClose = hideOnClose;
    m_closed = false;
    // A popup whose window went away (its owner was destroyed) ends its loop too.
    const bool closed = RunModalLoop([this] { return m_closed || !isAlive(); });
    if (!closed) {
        m_closed = true;
        return false;
    }
    if (m_hideOnClose && isAlive() && IsWindowVisible())
        Uncover();
    m_closed = true;
    return true;
}

LRESULT ShadowPopup::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        if (!dragRedraw) {
            if (auto *dc = reinterpret_cast<DeviceContext *>(wParam))
                DrawBackground(*dc);
        }
        return 1;
    case WM_PAINT:
        return 0;
    case WM_KEYUP:
        if (wParam == VK_ESCAPE || wParam == VK_RETURN) {
            if (m_hideOnClose)
                Uncover();
            m_closed = true;
        }
        return 0;
    default:
        return Window::OnMessage(msg, wParam, lParam);
    }
}

void ShadowPopup::CreateFaceButton(CPushButtonCtrl &button, std::wstring_view resourceName,
                                   const Rect &rect, int id)
{
    // A tab stop: Tab reaches the popup's buttons, which then show the focus and take Space.
    button.Create(resourceName, m_face.handle(), rect.left, rect.top, rect.right, rect.bottom,
                  WS_CHILD | WS_VISIBLE | WS_TABSTOP, id);
    button.SetParentBackground(&m_faceBitmap);
    button.SetLabelAlignment(0);
    // The first button made is the one Enter stands for: the popup's default.
    if (!Window::FromHandle(m_defaultButton))
        m_defaultButton = button.handle();
}

} // namespace zenolo
