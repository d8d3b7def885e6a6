/*
 * Draws a two-picture progress bar entirely off screen. Create loads the background and foreground
 * pictures, whose names come from a base. SetPosition stores the percentage and asks for a
 * repaint. Compose builds the bar's bitmap from the parent background, the stretched background
 * picture and the two ends of the foreground. Erasing the background puts that bitmap on screen,
 * and WM_PAINT draws nothing.
 */
#include "toolkit/CProgressBar.h"

#include "platform/base/Format.h"
#include "toolkit/SkinSupport.h"

namespace zenolo {

CProgressBar::~CProgressBar()
{
    DestroyWindow();
}

bool CProgressBar::Create(std::wstring_view imageBaseName, const Rect &rect, WindowHandle parent,
                          std::uint32_t style, int id)
{
    m_bounds = rect;
    if (!CreateEx(0, L"CProgressBar", style, rect, parent, id))
        return false;
    m_background = FindImageBitmap(Format(L"%s_BACKGROUND", imageBaseName));
    m_foreground = FindImageBitmap(Format(L"%s_FOREGROUND", imageBaseName));
    return true;
}

void CProgressBar::SetPosition(int percent)
{
    if (percent > 100)
        percent = 100;
    // The comparison comes after the cap, so asking for 150 on a bar already at 100 does not
    // repaint.
    if (percent == m_position)
        return;
    m_position = percent;
    Invalidate();
}

Bitmap CProgressBar::Compose() const
{
    const int width = m_bounds.Width();
    const int height = m_bounds.Height();
    Bitmap bitmap(width, height);
    if (bitmap.IsNull())
        return bitmap;
    Graphics g(bitmap);
    if (m_parentBackground && !m_parentBackground->IsNull())
        g.Copy(*m_parentBackground, 0, 0, width, height, m_bounds.left, m_bounds.top);
    g.DrawImage(m_background, 0, 0, width, height);
    if (!m_foreground.IsNull() && m_position > 2) {
        const int innerWidth = width - 2;
        const int innerHeight = height - 2;
        // Worked example: a bar 102 wide has innerWidth 100. At 37 percent, fill is 37 and half is
        // (37 + 1) / 2 = 19, so each end takes 19 pixels. The source widths are those pixel counts
        // scaled by sx to the picture's own width.
        const int fill = innerWidth * m_position / 100;
        const int half = (fill + 1) / 2;
        // The foreground picture is as wide as the inner rectangle: its left end, then its right
        // end, each half the filled width.
        const double sx = double(m_foreground.width()) / double(std::max(innerWidth, 1));
        const double sy = double(m_foreground.height()) / double(std::max(innerHeight, 1));
        g.DrawImage(m_foreground, 1, 1, half, innerHeight, 0, 0, int(half * sx + 0.5),
                    int(innerHeight * sy + 0.5));
        g.DrawImage(m_foreground, half, 1, half, innerHeight, int((innerWidth - half) * sx + 0.5),
                    0, int(half * sx + 0.5), int(innerHeight * sy + 0.5));
    }
    return bitmap;
}

LRESULT CProgressBar::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_ERASEBKGND) {
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam))
            dc->DrawImage(Compose(), 0, 0);
        return 1;
    }
    if (msg == WM_PAINT)
        return 0;
    return Window::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
