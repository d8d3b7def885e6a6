/*
 * A self-drawn single-line edit field whose validators all end in Store, which records 0 or 31 as
 * the error state and repaints. Draw shows the text, masked by ShownText, and a yellow bar under
 * it while the state is not 0. Losing the focus clears that state. Failures that carry words go
 * through TellProblem, either as a popup or kept in m_problem for the page. Text classes use a
 * process-wide UTF-8 locale when one can be made, and the process's own locale when none can.
 */
#include "toolkit/CDataField.h"

#include "toolkit/MessagePopups.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace zenolo {

namespace {

// What the validators read of a field.
constexpr size_t kTextLimit = 256;

// The bar under the text of a field that failed: COLORREF 0x00FFFF, yellow.
constexpr ARGB kErrorBar = ArgbFromColorRef(0x00FFFF);
// The bar covers the bottom 4 pixels of the format rectangle.
constexpr int kErrorBarHeight = 4;

// "99" must stay last: IsStateCode stops there, and users of StateCodes depend on it to find the
// end.
const wchar_t *const kStateCodes[] = {
    L"AL", L"AK", L"AS", L"AZ", L"AR", L"CA", L"CO", L"CT", L"DE", L"DC", L"FM", L"FL", L"GA",
    L"GU", L"HI", L"ID", L"IL", L"IN", L"IA", L"KS", L"KY", L"LA", L"ME", L"MH", L"MD", L"MA",
    L"MI", L"MN", L"MS", L"MO", L"MT", L"NE", L"NV", L"NH", L"NJ", L"NM", L"NY", L"NC", L"ND",
    L"MP", L"OH", L"OK", L"OR", L"PW", L"PA", L"PR", L"RI", L"SC", L"SD", L"TN", L"TX", L"UT",
    L"VT", L"VI", L"VA", L"WA", L"WV", L"WI", L"WY", L"AA", L"AE", L"AP", L"99"};

// Character classes of English text: every letter of the Unicode repertoire is printable, control
// characters are not. One locale for the process, made when the first field asks.
locale_t EnglishLocale()
{
    static locale_t locale = [] {
        // Falls back to en_US.UTF-8 and then to null; callers then fall back to the plain iswprint
        // and iswspace.
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (!l)
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
        return l;
    }();
    return locale;
}

bool IsPrintable(wchar_t c)
{
    if (locale_t l = EnglishLocale())
        return iswprint_l(wint_t(c), l) != 0;
    return std::iswprint(wint_t(c)) != 0;
}

bool IsSpace(wchar_t c)
{
    if (locale_t l = EnglishLocale())
        return iswspace_l(wint_t(c), l) != 0;
    return std::iswspace(wint_t(c)) != 0;
}

bool IsDigit(wchar_t c)
{
    // Only ASCII 0–9 count, so digits of other scripts fail CheckDigits and ValidateZip.
    return c >= L'0' && c <= L'9';
}

bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        // Only a–z are folded, so "ca" matches "CA"; no other characters change case.
        if (x >= L'a' && x <= L'z')
            x = wchar_t(x - L'a' + L'A');
        if (y >= L'a' && y <= L'z')
            y = wchar_t(y - L'a' + L'A');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

CDataField::CDataField()
{
    // The locale is made here, so the first validation does not pay for it.
    EnglishLocale();
    SetOwnerDraw(true);
}

CDataField::~CDataField()
{
    DestroyWindow();
}

bool CDataField::Create(std::uint32_t style, const Rect &rect, WindowHandle parent, int id)
{
    m_bounds = rect;
    return CreateEx(0, L"", style, rect, parent, id);
}

void CDataField::SetErrorState(int state, bool repaint)
{
    if (state == m_errorState)
        return;
    m_errorState = state;
    if (repaint)
        Invalidate();
}

const wchar_t *const *CDataField::StateCodes()
{
    return kStateCodes;
}

bool CDataField::IsStateCode(std::wstring_view text)
{
    for (const wchar_t *code : kStateCodes) {
        if (std::wstring_view(code) == L"99")
            break; // the table's end marker
        if (EqualsAsciiNoCase(text, code))
            return true;
    }
    return false;
}

std::wstring CDataField::FieldText() const
{
    std::wstring text = GetText();
    // Cuts to 256 characters; ValidateText refuses a longer text before it ever reads this.
    if (text.size() > kTextLimit)
        text.resize(kTextLimit);
    return text;
}

int CDataField::Store(int result)
{
    SetErrorState(result, true);
    return result;
}

void CDataField::TellProblem(std::wstring_view messageId,
                             std::initializer_list<std::wstring_view> values, Tell how)
{
    if (how == Tell::Popup)
        ShowWarningMessage(messageId, values);
    else
        m_problem = MessageText(messageId, values);
}

int CDataField::ValidateText(bool required, Tell tell)
{
    m_problem.clear();
    // The validators read at most 256 characters; a longer text is refused and the person told,
    // rather than cut behind their back when the trimmed text is written back.
    if (GetText().size() > kTextLimit) {
        const int result = Store(kFieldInvalid);
        TellProblem(L"MSG_TEXT_TOO_LONG", {std::to_wstring(kTextLimit)}, tell);
        return result;
    }
    const std::wstring text = FieldText();
    size_t first = 0;
    // For the text "  ab ", first becomes 2 and last becomes 4, so "ab" is written back.
    while (first < text.size() && IsSpace(text[first]))
        ++first;
    size_t last = text.size();
    while (last > first && IsSpace(text[last - 1]))
        --last;
    if (required && first == last)
        return Store(kFieldInvalid);
    // The whole text is checked, trimmed margins included. A tab is white space but not printable,
    // so even a leading tab makes the field invalid.
    for (wchar_t c : text) {
        if (!IsPrintable(c))
            return Store(kFieldInvalid);
    }
    // The trimmed text replaces the field's contents only once every check has passed.
    SetText(text.substr(first, last - first));
    return Store(kFieldValid);
}

int CDataField::ValidateRequired()
{
    m_problem.clear();
    return Store(GetText().empty() ? kFieldInvalid : kFieldValid);
}

int CDataField::ValidateState(Tell tell)
{
    // Run with Keep, so no popup shows for the text itself; any failure tells only the state
    // message below. The state check reads the trimmed text that ValidateText wrote back.
    int result = ValidateText(true, Tell::Keep);
    if (result == kFieldValid && !IsStateCode(GetText()))
        result = Store(kFieldInvalid);
    if (result != kFieldValid)
        TellProblem(L"MSG_INVALID_STATE", {}, tell);
    return result;
}

int CDataField::CheckDigits(int minimum, std::wstring_view text)
{
    // A minimum of 0 or less skips the length check, so an empty text is valid then. With a
    // minimum of 3, "12" is 31.
    if (minimum > 0 && text.size() < size_t(minimum))
        return kFieldInvalid;
    for (wchar_t c : text) {
        if (!IsDigit(c))
            return kFieldInvalid;
    }
    return kFieldValid;
}

int CDataField::ValidateDigits(int minimum)
{
    m_problem.clear();
    // Only the first 256 characters are checked.
    return Store(CheckDigits(minimum, FieldText()));
}

int CDataField::ValidateZip(std::wstring_view country, Tell tell)
{
    m_problem.clear();
    if (country != L"US")
        return kFieldInvalid;
    const std::wstring text = FieldText();
    // The caller guarantees by the text's length that from + count stays inside the text.
    auto digits = [&](size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i) {
            if (!IsDigit(text[i]))
                return false;
        }
        return true;
    };
    bool valid = false;
    switch (text.size()) {
    case 5:
        valid = digits(0, 5);
        break;
    case 6:
        // Six characters pass as long as they are all digits: a letter or sign there is no ZIP.
        valid = digits(0, 6);
        break;
    case 10:
        // For "12345-6789", positions 0–4 are digits, position 5 is '-', and 6–9 are digits.
        valid = digits(0, 5) && text[5] == L'-' && digits(6, 4);
        break;
    // Covers an empty field too, so the case of no ZIP code is reported as invalid.
    default:
        valid = false;
        break;
    }
    const int result = Store(valid ? kFieldValid : kFieldInvalid);
    if (!valid)
        TellProblem(L"MSG_INVALID_ZIP", {}, tell);
    return result;
}

void CDataField::SetSecret(Secret secret)
{
    m_secret = secret;
    // Before the window exists there is nothing to repaint; ShownText reads m_secret each time
    // anyway.
    if (isAlive())
        Invalidate();
}

std::wstring CDataField::ShownText() const
{
    std::wstring text = FieldText();
    // Under UnlessEditing the text is shown in full only while this field holds the focus.
    if (m_secret == Secret::None || (m_secret == Secret::UnlessEditing && GetFocus() == handle()))
        return text;
    // "4111222233334444", unfocused under UnlessEditing, shows 12 bullets and then "4444". A text
    // of 4 characters or fewer, or any text under Always, is all bullets.
    const size_t keep = m_secret == Secret::UnlessEditing && text.size() > 4 ? 4 : 0;
    std::wstring shown(text.size() - keep, L'\u2022');
    shown += text.substr(text.size() - keep);
    return shown;
}

void CDataField::Draw(Graphics &graphics)
{
    const Rect format = GetFormatRect();
    // With no usable parent background, only the format rectangle is filled white.
    if (m_parentBackground && !m_parentBackground->IsNull()) {
        graphics.Copy(*m_parentBackground, 0, 0, m_bounds.Width(), m_bounds.Height(),
                      m_bounds.left + 1, m_bounds.top + 1);
    } else {
        graphics.FillSolid(0xFFFFFFFF, format.left, format.top, format.Width(), format.Height());
    }
    const std::wstring text = ShownText();
    graphics.DrawString(text, GetFont(), format.left, format.top, format.Width(), format.Height(),
                        TextAlign::Near, TextAlign::Center, 0xFF000000, false);
    // Drawn last, over the text's lower edge, for any state other than 0.
    if (m_errorState != kFieldValid)
        graphics.FillSolid(kErrorBar, format.left, format.bottom - kErrorBarHeight,
                           format.Width(), kErrorBarHeight);
}

LRESULT CDataField::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    // All drawing happens here; returning 1 tells the caller the background is done.
    case WM_ERASEBKGND:
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam))
            Draw(*dc);
        return 1;
    case WM_PAINT:
        // Marks the window painted without drawing again, since the erase step has drawn
        // everything.
        ValidateRect();
        return 0;
    case WM_KILLFOCUS:
        // Leaving the field clears its bar. A failed field keeps it only until the user moves
        // away.
        SetErrorState(kFieldValid, true);
        if (m_secret == Secret::UnlessEditing)
            Invalidate();
        return Edit::OnMessage(msg, wParam, lParam);
    case WM_SETFOCUS:
        // The masking depends on the focus, so both focus messages repaint for UnlessEditing.
        if (m_secret == Secret::UnlessEditing)
            Invalidate();
        return Edit::OnMessage(msg, wParam, lParam);
    default:
        return Edit::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
