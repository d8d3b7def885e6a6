#pragma once
// The look of text fields, lists and trees, read from a palette resource of the skin: background
// and foreground colours with their brushes, an optional background picture and a font.

#include "platform/ui/Graphics.h"

#include <string>
#include <string_view>

namespace zenolo {

class CPaletteStyle
{
public:
    CPaletteStyle() = default;
    ~CPaletteStyle();
    CPaletteStyle(const CPaletteStyle &) = delete;
    CPaletteStyle &operator=(const CPaletteStyle &) = delete;

    // False when the palette resource is missing (reported); the style then stays as it was.
    // The font gets the size ScaleFontSize(fontSize) and the name without its style words.
    bool Load(std::wstring_view paletteName);
    // Empties the style (no font, no brushes, no picture).
    void Clear();

    bool IsLoaded() const { return m_loaded; }
    COLORREF backgroundColour = 0;
    ARGB backgroundBrush = 0; // the solid brush of the background colour (0: none)
    Bitmap backgroundImage;
    ARGB foregroundBrush = 0;
    COLORREF foregroundColour = 0;
    // The screen font: the scaled size, the face name; the style bits are not applied to it.
    Font font;
    std::wstring fontName; // at most 255 characters, style words removed
    int fontSize = 0;      // tenths of a point, unscaled
    unsigned fontStyle = 0;

private:
    bool m_loaded = false;
};

} // namespace zenolo
