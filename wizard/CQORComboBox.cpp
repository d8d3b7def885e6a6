/*
 * Draws the rows of an owner-drawn combo box. Every row has the same fixed height and bold Arial
 * text, and a selected row takes the system highlight colours. A row whose item data is nonzero
 * also gets the glyph just after its text. GlyphRect places that glyph from the measured width of
 * the row's text in the same font that DrawItem uses.
 */
#include "wizard/CQORComboBox.h"

namespace zenolo {

CQORComboBox::~CQORComboBox()
{
    DestroyWindow();
}

Font CQORComboBox::RowFont()
{
    // 17 pixels at the 96 dots per inch of the design.
    return Font(L"Arial", 17.0 * 72.0 / 96.0, FontStyleBold);
}

int CQORComboBox::MeasureItem(int)
{
    return kItemHeight;
}

Rect CQORComboBox::GlyphRect(const Rect &rect, std::wstring_view text) const
{
    // With no glyph set the rect is empty, so callers get nothing to draw or hit.
    if (m_glyph.IsNull())
        return {};
    const Size measured = Graphics::MeasureString(text, RowFont());
    // The glyph sits 5 pixels past the end of the text and is centred vertically. For example,
    // text 60 pixels wide in a row starting at x = 10 puts the glyph at x = 75.
    const int left = rect.left + measured.cx + 5;
    const int top = rect.top + (rect.Height() - m_glyph.height()) / 2;
    return {left, top, left + m_glyph.width(), top + m_glyph.height()};
}

void CQORComboBox::DrawItem(const DrawItemStruct &item)
{
    if (!item.dc)
        return;
    const Rect &r = item.rcItem;
    const bool selected = item.itemState & ODS_SELECTED;
    const ARGB text = selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : 0xFF000000;
    const ARGB back = selected ? GetSysColor(COLOR_HIGHLIGHT) : 0xFFFFFFFF;
    item.dc->FillSolid(back, r.left, r.top, r.Width(), r.Height());
    // A negative itemID, such as an empty selection, still gets its background filled but no text.
    if (item.itemID < 0)
        return;
    const std::wstring label = GetLBText(item.itemID);
    item.dc->SetTextRenderingHint(TextRenderingHintAntiAlias);
    item.dc->DrawString(label, RowFont(), r.left, r.top, r.Width(), r.Height(), TextAlign::Near,
                        TextAlign::Near, text, false);
    // Only rows given nonzero item data carry the glyph.
    if (item.itemData != 0 && !m_glyph.IsNull()) {
        const Rect g = GlyphRect(r, label);
        item.dc->DrawImage(m_glyph, g.left, g.top);
    }
}

} // namespace zenolo
