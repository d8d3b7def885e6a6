#pragma once
// The product list of the style page: an owner-drawn drop-down list whose rows are the product
// options' labels in bold Arial, 18 pixels high, in insertion order; a row whose item data is
// nonzero (a new product) shows the new-product glyph 5 pixels right of its text.

#include "platform/ui/ComboBox.h"

namespace zenolo {

class CQORComboBox : public ComboBox
{
public:
    static constexpr int kItemHeight = 18;

    ~CQORComboBox() override;

    // The glyph drawn beside new products (owned); a null bitmap draws none.
    void SetGlyph(Bitmap glyph) { m_glyph = std::move(glyph); }
    const Bitmap &glyph() const { return m_glyph; }

    void DrawItem(const DrawItemStruct &item) override;
    int MeasureItem(int index) override;
    int CompareItem(int, int) override { return 0; }

    // Where the glyph of an item drawn in rect goes (empty without a glyph).
    Rect GlyphRect(const Rect &rect, std::wstring_view text) const;
    // The font of the rows: bold Arial 17 pixels high.
    static Font RowFont();

private:
    Bitmap m_glyph;
};

} // namespace zenolo
