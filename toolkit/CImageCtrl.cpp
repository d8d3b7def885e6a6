/*
 * Draws a skin picture in a transparent child window, and only while the background is erased.
 * Create keeps the rectangle in parent coordinates and looks up the picture. WM_ERASEBKGND builds
 * the frame off screen from an optional fill, the parent background behind the control and the
 * fitted picture. WM_PAINT draws nothing.
 */
#include "toolkit/CImageCtrl.h"

#include "toolkit/SkinSupport.h"

namespace zenolo {

CImageCtrl::~CImageCtrl()
{
    DestroyWindow();
}

bool CImageCtrl::Create(std::wstring_view imageName, const Rect &rect, WindowHandle parent,
                        std::uint32_t style, int id)
{
    // Stored before the window exists; it marks the patch of the parent background that lies
    // behind the control.
    m_bounds = rect;
    if (!CreateEx(WS_EX_TRANSPARENT, L"CImageCtrl", style, rect, parent, id))
        return false;
    m_image = FindImageBitmap(imageName);
    return true;
}

LRESULT CImageCtrl::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_ERASEBKGND) {
        auto *dc = reinterpret_cast<DeviceContext *>(wParam);
        if (!dc)
            return 1;
        const Rect client = GetClientRect();
        if (m_fill)
            dc->FillSolid(*m_fill, 0, 0, client.Width(), client.Height());
        Bitmap bitmap(client.Width() + 1, client.Height() + 1);
        {
            Graphics g(bitmap);
            if (m_parentBackground && !m_parentBackground->IsNull())
                g.Copy(*m_parentBackground, 0, 0, client.Width(), client.Height(),
                       m_bounds.left + 1, m_bounds.top + 1);
            DrawFitted(g, m_image, client, 0);
        }
        dc->DrawImage(bitmap, 1, 1);
        return 1;
    }
    if (msg == WM_PAINT)
        return 0;
    return Window::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
