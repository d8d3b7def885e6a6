#pragma once
// The single-line text field of the order pages (names, address, city, state, ZIP code, phone,
// e-mail, card data) and of the customise page. It draws its own text over the page background
// and marks a field that failed validation with a yellow bar under the text until it next loses
// the keyboard focus. It carries the validators the pages run when the user moves on; a failing
// state or ZIP code also tells its warning ("MSG_INVALID_STATE", "MSG_INVALID_ZIP"), in a popup of
// its own or kept for the page's one message.
//
// Validators answer 0 (valid) or 31 (invalid) and store the answer as the field's error state.
// Pages set the parent background, the font (SetFont, usually a field style's) and the text limit.

#include "platform/ui/Edit.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zenolo {

constexpr int kFieldValid = 0;
constexpr int kFieldInvalid = 31;

class CDataField : public Edit
{
public:
    CDataField();
    ~CDataField() override;

    // Stores the rectangle (the parent's client coordinates) as bounds and makes the field there.
    bool Create(std::uint32_t style, const Rect &rect, WindowHandle parent, int id);

    // Nothing when unchanged; else stores it and, when asked, repaints.
    void SetErrorState(int state, bool repaint = true);
    int GetErrorState() const { return m_errorState; }

    // How a validator tells a failure that has words of its own (a state or a ZIP code that is
    // none, a text too long): in a popup of its own, or kept (problem()) for the page to tell with
    // whatever else its form lacks, in one message.
    enum class Tell { Popup, Keep };

    // 31 when required and empty or only white space, or when a character is not printable;
    // else the text without its leading and trailing white space is written back and 0.
    int ValidateText(bool required, Tell tell = Tell::Popup);
    // 31 when the text is empty (white space counts as text).
    int ValidateRequired();
    // ValidateText(true), then one of the US state and territory codes (any case); an invalid
    // outcome tells "MSG_INVALID_STATE".
    int ValidateState(Tell tell = Tell::Popup);
    // 0 when every character is a decimal digit and the text has at least minimum of them (any
    // length when minimum is 0).
    static int CheckDigits(int minimum, std::wstring_view text);
    int ValidateDigits(int minimum);
    // A US ZIP code: 5 digits, 6 characters whose first five are digits (the sixth is not
    // looked at), or 5 digits, "-" and 4 digits. A country other than exactly "US" is 31 at once,
    // without a message and without touching the error state; an invalid ZIP tells
    // "MSG_INVALID_ZIP".
    int ValidateZip(std::wstring_view country, Tell tell = Tell::Popup);
    // The words of the last validation's failure, kept when it was asked to (Tell::Keep); empty
    // when it passed or failed without words of its own (a required field left empty).
    const std::wstring &problem() const { return m_problem; }

    // The codes ValidateState accepts, ending with the marker "99" (not a code).
    static const wchar_t *const *StateCodes();
    static bool IsStateCode(std::wstring_view text);

    // How a field of secret text (a card number, a security code) shows it: in full, never
    // (every character a bullet), or only while the user edits it (else bullets but for the last
    // four characters).
    enum class Secret { None, Always, UnlessEditing };
    void SetSecret(Secret secret);
    Secret secret() const { return m_secret; }
    // The text as the field shows it now.
    std::wstring ShownText() const;

    void SetParentBackground(const Bitmap *background) { m_parentBackground = background; }
    const Rect &bounds() const { return m_bounds; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    // The text as the validators read it (at most 256 characters).
    std::wstring FieldText() const;
    int Store(int result);
    void TellProblem(std::wstring_view messageId,
                     std::initializer_list<std::wstring_view> values, Tell how);
    void Draw(Graphics &graphics);

    Rect m_bounds;
    int m_errorState = kFieldValid;
    const Bitmap *m_parentBackground = nullptr;
    Secret m_secret = Secret::None;
    std::wstring m_problem;
};

} // namespace zenolo
