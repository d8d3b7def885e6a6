#pragma once
// A bar of two pictures: the background stretched over the bar, and the foreground growing from
// both ends of its inner rectangle with the position (0 to 100), so that its rounded ends stay.

#include "platform/ui/Window.h"

#include <string_view>

namespace zenolo {

class CProgressBar : public Window
{
public:
    ~CProgressBar() override;
    // Pictures "<base>_BACKGROUND" and "<base>_FOREGROUND" (each reported when missing).
    bool Create(std::wstring_view imageBaseName, const Rect &rect, WindowHandle parent,
                std::uint32_t style, int id);
    // Above 100 counts as 100; an unchanged position repaints nothing.
    void SetPosition(int percent);
    int GetPosition() const { return m_position; }
    void SetParentBackground(const Bitmap *background) { m_parentBackground = background; }
    const Bitmap &background() const { return m_background; }
    const Bitmap &foreground() const { return m_foreground; }
    // The bar as it is drawn (bounds' size).
    Bitmap Compose() const;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    Rect m_bounds;
    const Bitmap *m_parentBackground = nullptr;
    int m_position = 0;
    Bitmap m_background;
    Bitmap m_foreground;
};

} // namespace zenolo
