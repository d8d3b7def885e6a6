/*
 * Fills a palette style's public fields from a palette resource of the skin. Load resets
 * everything with Clear and sets defaults, then overrides each value that has an attribute. Only
 * after that does it build the brushes and the screen font from the final values, so those two
 * steps must stay last.
 */
#include "toolkit/CPaletteStyle.h"

#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "toolkit/SkinSupport.h"
#include "toolkit/UiGlobals.h"

namespace zenolo {

CPaletteStyle::~CPaletteStyle() = default;

void CPaletteStyle::Clear()
{
    backgroundColour = 0;
    backgroundBrush = 0;
    backgroundImage = Bitmap();
    foregroundBrush = 0;
    foregroundColour = 0;
    font = Font();
    fontName.clear();
    fontSize = 0;
    fontStyle = 0;
    m_loaded = false;
}

bool CPaletteStyle::Load(std::wstring_view paletteName)
{
    XmlElement *entry = QORDatabase::FindPaletteResource(paletteName);
    // Returning before Clear leaves a style loaded earlier untouched when the palette is missing.
    if (!entry)
        return false;
    Clear();
    fontName = L"Arial";
    fontSize = 100;
    // A palette without colours draws black on white.
    backgroundColour = 0xFFFFFF;
    foregroundColour = 0;
    if (const XmlAttribute *a = entry->GetAttribute(tok::backgroundImage))
        backgroundImage = LoadSkinBitmap(a->GetValue());
    if (const XmlAttribute *a = entry->GetAttribute(tok::fontName)) {
        std::wstring name = a->GetValue();
        fontStyle = ParseFontName(name);
        if (name.size() > 255)
            name.resize(255);
        fontName = name;
    }
    if (const XmlAttribute *a = entry->GetAttribute(tok::fontSize))
        fontSize = int(a->GetLongValue() * 10);
    if (const XmlAttribute *a = entry->GetAttribute(tok::backgroundColor))
        backgroundColour = a->GetColorValue();
    if (const XmlAttribute *a = entry->GetAttribute(tok::foregroundColor))
        foregroundColour = a->GetColorValue();
    backgroundBrush = ArgbFromColorRef(backgroundColour);
    foregroundBrush = ArgbFromColorRef(foregroundColour);
    font = Font(fontName, ScaleFontSize(fontSize) / 10.0, 0);
    m_loaded = true;
    return true;
}

} // namespace zenolo
