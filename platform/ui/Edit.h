#pragma once
// The single-line edit control: a text field the user types into (Qt's line edit), with the
// Win32 edit's shape: its text is the window text, a text limit, a font, the formatting
// rectangle (where the text is laid out), focus messages, and, for a field that draws itself,
// owner drawing: each paint sends WM_ERASEBKGND (with the device context) and WM_PAINT instead of
// the control's own painting, and the layer then only adds the caret of a focused field.

#include "platform/ui/Window.h"

#include <string>
#include <string_view>

namespace zenolo {

class Edit : public Window
{
public:
    Edit();
    ~Edit() override;

    // The text shown and typed (also the window text).
    void SetText(std::wstring_view text);
    std::wstring GetText() const;
    // Characters the user may type; 0 for the default (32767). A character is a code point (one
    // wchar_t, also beyond the BMP); typing, pasting or an input method's commit that would pass
    // the limit is refused whole, never cut. Text set from code is not limited.
    void SetLimitText(int limit);
    int GetLimitText() const;
    void SetFont(const Font &font);
    const Font &GetFont() const { return m_font; }
    // Where the text is laid out, in client coordinates (EM_GETRECT).
    Rect GetFormatRect() const;
    // When set, the window draws itself in WM_ERASEBKGND/WM_PAINT; set before the first paint.
    void SetOwnerDraw(bool ownerDraw);
    bool IsOwnerDraw() const { return m_ownerDraw; }
    // Selects the characters from start up to end (end -1: to the end of the text). Places here
    // and in GetSel count characters as GetText does.
    void SetSel(int start, int end);
    // The selection (EM_GETSEL): start and end equal the caret's place when nothing is selected.
    void GetSel(int &start, int &end) const;

    // EM_SETSEL selects (wParam, lParam).
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    QWidget *CreateWidget(QWidget *parent) override;

private:
    Font m_font;
    bool m_ownerDraw = false;
    int m_limit = 0;
};

} // namespace zenolo
