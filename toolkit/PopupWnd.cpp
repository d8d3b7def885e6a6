#include "toolkit/PopupWnd.h"

#include "toolkit/ShadowPopup.h"

#include <algorithm>

namespace zenolo {

PopupWnd::PopupWnd(ShadowPopup &popup)
    : m_popup(popup)
{}

PopupWnd::~PopupWnd()
{
    DestroyWindow();
}

void PopupWnd::SetFaceImage(const Bitmap *image)
{
    m_faceImage = image;
    const Rect client = GetClientRect();
    Bitmap &faceBitmap = m_popup.faceBitmap();
    if (faceBitmap.IsNull())
        faceBitmap = Bitmap(client.Width(), client.Height());
    if (faceBitmap.IsNull())
        return;
    Graphics g(faceBitmap);
    g.Clear(0);
    if (image && !image->IsNull())
        g.DrawImage(*image, 0, 0, client.Width(), client.Height());
}

Point PopupWnd::FaceOffset() const
{
    if (!centreFace || !m_faceImage || m_faceImage->IsNull())
        return {0, 0};
    const Rect client = GetClientRect();
    return {(client.Width() - m_faceImage->width()) / 2,
            (client.Height() - m_faceImage->height()) / 2};
}

void PopupWnd::DrawFace(Graphics &graphics, Point offset) const
{
    if (!m_dragging) {
        if (m_faceImage)
            graphics.DrawImage(*m_faceImage, offset.x, offset.y);
        return;
    }
    if (faceWhileDragging) {
        if (m_faceImage)
            graphics.DrawImage(*m_faceImage, offset.x, offset.y);
        const int width = m_dragSnapshot.width() - innerMargins.left - innerMargins.right;
        const int height = m_dragSnapshot.height() - innerMargins.top - innerMargins.bottom;
        graphics.DrawImage(m_dragSnapshot, offset.x + innerMargins.left,
                           offset.y + innerMargins.top, width, height, innerMargins.left,
                           innerMargins.top, width, height);
        return;
    }
    graphics.DrawImage(m_dragSnapshot, offset.x, offset.y);
}

void PopupWnd::EndDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    Invalidate();
    UpdateWindow();
    if (GetCapture() == handle())
        ReleaseCapture();
}

void PopupWnd::SnapshotFace()
{
    m_dragSnapshot = Snapshot();
}

LRESULT PopupWnd::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam))
            DrawFace(*dc, FaceOffset());
        return 1;
    case WM_PAINT:
        return 0;
    case WM_LBUTTONDOWN:
        if (!movable)
            return 0;
        m_dragStart = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // The snapshot is of the face as it shows now, before it counts as dragged.
        SnapshotFace();
        m_dragging = true;
        SetCapture();
        // The face stays shown while it is dragged: the window system sends the moves and the
        // release of a pressed button to the window that took the press, and a hidden window
        // gets none of them, so a hidden face would neither follow the mouse nor let go of it.
        return 0;
    case WM_MOUSEMOVE: {
        if (!m_dragging || !(wParam & MK_LBUTTON))
            return 0;
        Point p = MapPointTo(m_popup, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        const Rect area = m_popup.GetClientRect();
        p.x = std::clamp(p.x, area.left, area.right);
        p.y = std::clamp(p.y, area.top, area.bottom);
        const Rect face = m_popup.FaceRect();
        const int left = p.x - m_dragStart.x;
        const int top = p.y - m_dragStart.y - CaptionHeight();
        MoveWindow(left, top, face.Width(), face.Height(), false);
        m_popup.RedrawDrag();
        return 0;
    }
    case WM_LBUTTONUP:
        EndDrag();
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the mouse (or it was released): the drag ends where the face is.
        if (LPARAM(handle()) != lParam)
            EndDrag();
        return 0;
    case WM_CLOSE:
    case WM_NOTIFY:
    case WM_KEYUP:
    case WM_COMMAND:
        return SendMessage(m_popup.handle(), msg, wParam, lParam);
    default:
        return Window::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
