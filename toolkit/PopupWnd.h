#pragma once
// The face of a popup: the inner window that sits on the popup's dimmed snapshot and carries the
// popup's controls. It draws the face picture and, when the popup is movable, can be dragged with
// the left mouse button inside the popup. WM_CLOSE, WM_NOTIFY, WM_KEYUP and WM_COMMAND are passed
// on to the popup, so that the commands of controls on the face reach the popup's own handlers.

#include "platform/ui/Window.h"

namespace zenolo {

class ShadowPopup;

class PopupWnd : public Window
{
public:
    explicit PopupWnd(ShadowPopup &popup);
    ~PopupWnd() override;

    // Makes the picture the face picture (not copied: the caller keeps it alive until it sets
    // another) and renders it stretched over the face's client rectangle into the popup's face
    // bitmap (made at the face's client size when there is none yet).
    void SetFaceImage(const Bitmap *image);
    // Draws the face at an offset: the picture at its natural size, or during a drag the drag
    // snapshot (with flag 16, only inside the inner margins over the picture).
    void DrawFace(Graphics &graphics, Point offset) const;
    // The face's current content, its client rectangle clipped to the popup's client area.
    void SnapshotFace();
    // Ends a drag: the face stays where it is, shown as usual, and lets go of the mouse.
    void EndDrag();

    bool movable = false;
    bool faceWhileDragging = false;
    Rect innerMargins; // left, top, right, bottom insets kept from the picture while dragging
    bool centreFace = false;
    int iconId = 0;

    bool IsDragging() const { return m_dragging; }
    const Bitmap *faceImage() const { return m_faceImage; }
    // Where the face is drawn inside its window (0,0, or the picture centred with centreFace).
    Point FaceOffset() const;

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    ShadowPopup &m_popup;
    const Bitmap *m_faceImage = nullptr;
    Point m_dragStart;
    bool m_dragging = false;
    Bitmap m_dragSnapshot;
};

} // namespace zenolo
