#pragma once
// The base of every popup dialog. A popup is a child window over its owner's whole client area
// (as a rule the main window): its background is a snapshot of the window it covers, dimmed or
// overlaid with a picture, on which the face (PopupWnd) sits centred, optionally with a
// translucent drop shadow. The popup hides the window it covers (as a rule the current page)
// while it is shown and runs its own modal loop; run modally, it closes on Esc or Enter when the
// key is released. Shown, it gives the keyboard to its default button (the first face button);
// hidden or destroyed, it gives the keyboard back to the control that had it before (or to the
// covered page's first control when that one can no longer take it).

#include "platform/ui/Window.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/PopupWnd.h"

#include <string>
#include <string_view>

namespace zenolo {

// Flags of Create.
constexpr unsigned PopupDim = 1;         // black at 50% over the snapshot (without an overlay)
constexpr unsigned PopupShadow = 2;      // a 10-pixel shadow right of and below the face
constexpr unsigned PopupMovable = 4;     // the face can be dragged
constexpr unsigned PopupCaption = 8;     // the face has a title bar and grows by its height
constexpr unsigned PopupFaceOnDrag = 16; // while dragged the face picture stays drawn

// Dispatches every pending message without waiting. False when WM_QUIT is pending once the queue
// is empty: the quit is kept (posted again) for the loop outside, which ends on it too.
bool DispatchPendingMessages(WindowHandle window);

class ShadowPopup : public Window
{
public:
    ShadowPopup();
    ~ShadowPopup() override;

    // windowToHide 0 means the owner (nothing is hidden). The class name is not used; the window
    // text is the given text or "ShadowPopup".
    virtual bool Create(WindowHandle owner, WindowHandle windowToHide,
                        std::wstring_view faceImageName, std::wstring_view overlayPath,
                        std::wstring_view className, std::wstring_view windowText, int iconId,
                        unsigned flags);
    // Creates the face or gives it its picture again; the face picture named here (reported when
    // missing) sizes a new face: its size centred in the owner's client area.
    virtual void CreatePopupWnd(WindowHandle owner, std::wstring_view windowText,
                                std::wstring_view faceImageName);
    virtual bool CreateAndShow(WindowHandle owner, WindowHandle windowToHide,
                               std::wstring_view faceImageName, std::wstring_view overlayPath,
                               std::wstring_view className);

    // Shows the popup and dispatches messages until it is closed: true then, false when a
    // WM_QUIT arrived (it stays pending for the loop outside).
    bool RunModal(bool hideOnClose);
    // Hides the popup, shows the covered window again and gives the keyboard back when
    // hide-on-close or force is set; ends the modal loop in every case.
    void Close(bool force);
    void ShowOverOwner();
    // Takes the snapshot of the covered window (dimmed, or with the overlay picture).
    void CaptureBackground(WindowHandle owner, WindowHandle windowToHide,
                           std::wstring_view overlayPath);
    // The popup's picture: the snapshot, the face when movable, the shadow.
    void DrawBackground(Graphics &graphics);
    // Repaints the popup during a face drag.
    void RedrawDrag();

    WindowHandle owner() const { return m_owner; }
    WindowHandle windowToHide() const { return m_windowToHide; }
    PopupWnd &face() { return m_face; }
    // The face picture rendered at the face's client size: the parent background of every
    // control on the face.
    Bitmap &faceBitmap() { return m_faceBitmap; }
    const Bitmap &background() const { return m_background; }
    const Bitmap &faceImage() const { return m_faceImage; }
    bool IsClosed() const { return m_closed; }
    int shadowSize() const { return m_shadowSize; }
    bool dim() const { return m_dim; }
    bool hasCaption() const { return m_caption; }
    // The face's rectangle in popup coordinates (with face-fills-popup: the picture centred).
    Rect FaceRect() const;

    bool faceFillsPopup = false;
    bool dragRedraw = false;

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    // A visible button of that image resource on the face at rect, drawn over the face picture
    // with its label centred.
    void CreateFaceButton(CPushButtonCtrl &button, std::wstring_view resourceName, const Rect &rect,
                          int id);
    // The button that takes the keyboard when the popup shows (the first face button unless set).
    void SetDefaultButton(const Window &button) { m_defaultButton = button.handle(); }
    // Hides the popup, shows the covered window and gives the keyboard back to where it was.
    void Uncover();
    // Whether window is the popup or inside it.
    bool HoldsWindow(WindowHandle window) const;

    WindowHandle m_owner = 0;
    WindowHandle m_windowToHide = 0;
    PopupWnd m_face;
    bool m_caption = false;
    bool m_hideOnClose = false;
    Bitmap m_faceBitmap;
    Bitmap m_background;
    Bitmap m_faceImage;
    bool m_closed = false;
    int m_shadowSize = 0;
    bool m_dim = false;
    int m_iconId = 0;
    WindowHandle m_defaultButton = 0;
    WindowHandle m_focusBefore = 0; // where the keyboard was when the popup showed
    bool m_focusTaken = false;      // the popup holds the keyboard it took from there
};

} // namespace zenolo
