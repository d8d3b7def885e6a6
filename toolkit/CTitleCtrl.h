#pragma once
// The passive skinned controls: the text label CTitleCtrl (its look from a string resource), the
// picture CImageCtrl, the bitmap progress bar CProgressBar and the animated picture CAnimatedGif.
// Each looks transparent: it copies its rectangle out of its parent's background bitmap, or
// composes with alpha over what the parent painted.

#include "platform/ui/Controls.h"

#include <string>
#include <string_view>

namespace zenolo {

class CTitleCtrl : public Static
{
public:
    enum DrawMode { SkinnedMode = 1, SunkenMode = 2 };

    ~CTitleCtrl() override;
    // False without a window when the string resource is missing (reported).
    bool Create(std::wstring_view resourceName, std::uint32_t style, const Rect &rect,
                WindowHandle parent, int id);

    // The shown text from one value: the format (when the resource has one) filled with the
    // default label and the value, or the value alone; without a format the value; an empty value
    // shows the default label. Only "%s" is filled: the format is the skin's text, never a
    // formatter's.
    void SetText(const std::wstring *value);
    void SetText(std::wstring_view value)
    {
        const std::wstring text(value);
        SetText(&text);
    }
    // Two values into the format (or joined without one); both empty shows the default label.
    void SetTextPair(std::wstring_view first, std::wstring_view second);
    std::wstring GetText() const { return m_shown; }

    // One-pixel 3D lines around the rectangle; returns the inner rectangle.
    static Rect Draw3DEdge(Graphics &graphics, int left, int top, int right, int bottom,
                           int style);

    void SetDrawMode(int mode) { m_drawMode = mode; }
    void SetAlignment(unsigned alignment) { m_alignment = alignment; }
    // The text's colour instead of the resource's (a label that shows on a light face in one
    // place and on the dark page in another).
    void SetFontColour(ARGB colour)
    {
        m_fontColour = colour;
        Invalidate();
    }
    void SetParentBackground(const Bitmap *background) { m_parentBackground = background; }
    // A picture drawn inside the label (not owned); rect in label coordinates, empty = the
    // client rectangle.
    void SetImage(const Bitmap *image, const Rect &rect)
    {
        m_image = image;
        m_imageRect = rect;
    }
    // Moves the label (its bounds follow).
    void SetBounds(const Rect &rect);

    int drawMode() const { return m_drawMode; }
    unsigned alignment() const { return m_alignment; }
    const Rect &bounds() const { return m_bounds; }
    const std::wstring &format() const { return m_format; }
    const std::wstring &defaultLabel() const { return m_defaultLabel; }
    const Font &font() const { return m_font; }
    ARGB fontColour() const { return m_fontColour; }
    const Bitmap *image() const { return m_image; }
    const Rect &imageRect() const { return m_imageRect; }

    void DrawItem(const DrawItemStruct &item) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void ShowText(const std::wstring &text);
    void ComposeBackground(Graphics &g) const;

    int m_drawMode = SunkenMode;
    unsigned m_alignment = 0;
    Rect m_bounds;
    std::wstring m_format;
    std::wstring m_defaultLabel;
    std::wstring m_shown;
    Font m_font;
    ARGB m_fontColour = 0xFF000000;
    const Bitmap *m_parentBackground = nullptr;
    int m_textRenderingHint = TextRenderingHintAntiAlias;
    const Bitmap *m_image = nullptr;
    Rect m_imageRect;
    std::wstring m_lastWindowText;
};

} // namespace zenolo
