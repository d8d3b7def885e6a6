#pragma once
// A picture from an image resource, drawn shrunk to fit (never enlarged) and centred, over the
// copied parent background or composed over what the parent painted.

#include "platform/ui/Window.h"

#include <optional>
#include <string_view>

namespace zenolo {

class CImageCtrl : public Window
{
public:
    ~CImageCtrl() override;
    // Window text "CImageCtrl"; a missing image resource is reported and nothing is drawn.
    bool Create(std::wstring_view imageName, const Rect &rect, WindowHandle parent,
                std::uint32_t style, int id);
    void SetParentBackground(const Bitmap *background) { m_parentBackground = background; }
    void SetFill(std::optional<ARGB> brush) { m_fill = brush; }
    const Bitmap &image() const { return m_image; }
    const Rect &bounds() const { return m_bounds; }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    Rect m_bounds;
    Bitmap m_image;
    std::optional<ARGB> m_fill;
    const Bitmap *m_parentBackground = nullptr;
};

} // namespace zenolo
