/*
 * Implements an owner-drawn skin button and two variants built on it. CPushButtonCtrl reads its
 * state pictures, label, font and text colours from a button resource. DrawItem composes the
 * parent background, the current state's picture, the label and a focus frame in an off-screen
 * bitmap, and mouse moves and leaves switch a hover look and the hand cursor. CCheckBoxCtrl swaps
 * the up picture between an unchecked and a checked one, and CVolumeSlider turns the button into a
 * knob dragged along a range that sets the wave-out volume.
 */
#include "toolkit/CPushButtonCtrl.h"

#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/WaveOutVolume.h"
#include "toolkit/SkinSupport.h"

namespace zenolo {

namespace {

constexpr size_t kButtonLabelLimit = 256;

// Returns null both when the attribute is absent and when the picture does not load, so callers
// test only the pointer. Shared pointers let the same picture also come in through SetImages.
std::shared_ptr<Bitmap> LoadState(XmlElement *entry, unsigned attribute)
{
    const XmlAttribute *a = entry->GetAttribute(int(attribute));
    if (!a)
        return nullptr;
    Bitmap bitmap = LoadSkinBitmap(a->GetValue());
    if (bitmap.IsNull())
        return nullptr;
    return std::make_shared<Bitmap>(std::move(bitmap));
}

// A rectangle's width follows the button: when it was as wide as the old button or is wider than
// the new one.
void FollowSize(Rect &inner, int oldWidth, int oldHeight, int newWidth, int newHeight)
{
    const int width = inner.Width();
    const int height = inner.Height();
    // Example: a text rectangle 80 wide on a button growing from 80 to 120 becomes 120 wide,
    // because it matched the old width. One 50 wide stays 50. One 150 wide on a button shrinking
    // to 100 is cut to 100.
    if (width > newWidth || width == oldWidth)
        inner.right = inner.left + newWidth;
    if (height > newHeight || height == oldHeight)
        inner.bottom = inner.top + newHeight;
}

} // namespace

TextAlign HorizontalAlign(unsigned alignment)
{
    // Left wins over right when both bits are set, and top wins over bottom the same way below;
    // with neither bit the label is centred.
    if (alignment & LabelLeft)
        return TextAlign::Near;
    if (alignment & LabelRight)
        return TextAlign::Far;
    return TextAlign::Center;
}

TextAlign VerticalAlign(unsigned alignment)
{
    if (alignment & LabelTop)
        return TextAlign::Near;
    if (alignment & LabelBottom)
        return TextAlign::Far;
    return TextAlign::Center;
}

CPushButtonCtrl::CPushButtonCtrl() = default;

CPushButtonCtrl::~CPushButtonCtrl()
{
    DestroyWindow();
}

bool CPushButtonCtrl::Create(std::wstring_view resourceName, WindowHandle parent, int left,
                             int top, int right, int bottom, std::uint32_t style, int id)
{
    // m_bounds stays in parent coordinates: the rectangles given later are shifted by it, and the
    // parent background is copied from it.
    m_bounds = Rect{left, top, right, bottom};
    if (!CreateEx(WS_EX_TRANSPARENT, L"", style | WS_CHILD | BS_OWNERDRAW, m_bounds, parent, id))
        return false;
    m_imageRect = GetClientRect();
    m_textRect = GetClientRect();
    ReadResource(resourceName);
    return true;
}

void CPushButtonCtrl::ReadResource(std::wstring_view resourceName)
{
    m_font = Font(L"Arial", 10.0, 0);
    XmlElement *entry = QORDatabase::FindButtonResource(resourceName);
    if (!entry)
        return;
    m_up = LoadState(entry, tok::btnUp);
    m_down = LoadState(entry, tok::btnDown);
    m_disabled = LoadState(entry, tok::btnDisabled);
    m_hoverImage = LoadState(entry, tok::btnSelected);
    if (const XmlAttribute *a = entry->GetAttribute(tok::label))
        m_label = DecodeLabel(a->GetValue(), kButtonLabelLimit);
    std::wstring family = L"Arial";
    unsigned style = 0;
    if (const XmlAttribute *a = entry->GetAttribute(tok::fontName)) {
        family = a->GetValue();
        // ParseFontName removes the style words from family and returns them as style bits, which
        // this font does apply.
        style = ParseFontName(family);
    }
    int tenths = 100;
    if (const XmlAttribute *a = entry->GetAttribute(tok::fontSize))
        tenths = int(a->GetLongValue() * 10);
    m_font = Font(family, tenths / 10.0, style);
    // The disabled colour first copies the normal one, so a resource that names only a normal
    // colour keeps disabled text in that colour.
    if (const XmlAttribute *a = entry->GetAttribute(tok::normalTextColor)) {
        m_normalColour = ArgbFromColorRef(a->GetColorValue());
        m_disabledColour = m_normalColour;
    }
    if (const XmlAttribute *a = entry->GetAttribute(tok::disabledTextColor))
        m_disabledColour = ArgbFromColorRef(a->GetColorValue());
    if (const XmlAttribute *a = entry->GetAttribute(tok::selectedTextColor))
        m_hoverColour = ArgbFromColorRef(a->GetColorValue());
}

void CPushButtonCtrl::SetBounds(int left, int top, int right, int bottom, bool repaint)
{
    const int oldWidth = m_bounds.Width();
    const int oldHeight = m_bounds.Height();
    m_bounds = Rect{left, top, right, bottom};
    MoveWindow(m_bounds, repaint);
    FollowSize(m_imageRect, oldWidth, oldHeight, m_bounds.Width(), m_bounds.Height());
    FollowSize(m_textRect, oldWidth, oldHeight, m_bounds.Width(), m_bounds.Height());
}

void CPushButtonCtrl::SetImages(const Rect &rect, unsigned alignment, std::shared_ptr<Bitmap> up,
                                std::shared_ptr<Bitmap> down, std::shared_ptr<Bitmap> disabled,
                                bool)
{
    // Callers pass rect in parent coordinates, but drawing uses button coordinates. Example: a
    // rect at (110, 40) on a button at (100, 30) becomes (10, 10).
    m_imageRect = rect.Offset(-m_bounds.left, -m_bounds.top);
    m_imageAlignment = alignment;
    if (up)
        m_up = std::move(up);
    if (down)
        m_down = std::move(down);
    if (disabled)
        m_disabled = std::move(disabled);
    Invalidate();
}

void CPushButtonCtrl::SetStateImages(std::shared_ptr<Bitmap> up, std::shared_ptr<Bitmap> down,
                                     bool)
{
    if (up)
        m_up = std::move(up);
    if (down)
        m_down = std::move(down);
    Invalidate();
}

void CPushButtonCtrl::SetLabel(const Rect &rect, unsigned alignment, const std::wstring *text)
{
    m_textRect = rect.Offset(-m_bounds.left, -m_bounds.top);
    m_labelAlignment = alignment;
    if (text)
        m_label = *text;
}

const Bitmap *CPushButtonCtrl::StateImage(unsigned itemState) const
{
    // The order is disabled, then pressed or marked, then hover, then up. A missing picture makes
    // its step fall through, ending at m_up, which may itself be null.
    if ((itemState & ODS_DISABLED) && m_disabled)
        return m_disabled.get();
    if (((itemState & ODS_SELECTED) || m_marked) && m_down)
        return m_down.get();
    if (m_hover && m_hoverImage)
        return m_hoverImage.get();
    return m_up.get();
}

void CPushButtonCtrl::DrawItem(const DrawItemStruct &item)
{
    const bool hasBackground = m_parentBackground && !m_parentBackground->IsNull();
    if (!hasBackground && !m_up && !m_down && !m_disabled && m_label.empty())
        return;
    const int width = m_bounds.Width() + 1;
    const int height = m_bounds.Height() + 1;
    Bitmap bitmap(width, height);
    {
        Graphics g(bitmap);
        if (hasBackground)
            g.Copy(*m_parentBackground, 0, 0, width, height, m_bounds.left, m_bounds.top);
        if (const Bitmap *image = StateImage(item.itemState))
            DrawFitted(g, *image, m_imageRect, m_imageAlignment);
        if (m_labelShown && !m_label.empty()) {
            // The disabled colour is used only when a disabled picture exists too. Otherwise a
            // disabled button keeps the hover or the normal colour.
            ARGB colour = m_normalColour;
            if ((item.itemState & ODS_DISABLED) && m_disabled)
                colour = m_disabledColour;
            else if (m_hover)
                colour = m_hoverColour;
            g.SetTextRenderingHint(m_textRenderingHint);
            g.DrawString(m_label, m_font, m_textRect.left, m_textRect.top,
                         m_textRect.Width() + 1, m_textRect.Height() + 1,
                         HorizontalAlign(m_labelAlignment), VerticalAlign(m_labelAlignment),
                         colour | 0xFF000000u);
        }
    }
    // A button the keyboard reaches (a tab stop) shows that it has the focus: a dotted frame
    // two pixels inside its edge, dark and light in turn so that it shows on any picture.
    if ((item.itemState & ODS_FOCUS) && (GetStyle() & WS_TABSTOP) && width > 6 && height > 6) {
        // Example: on the top row, x = 2 gives (4 / 2) % 2 = 0, dark; x = 4 gives 6 / 2 = 3, odd,
        // light. The colour changes every two pixels.
        auto dot = [&](int x, int y) {
            bitmap.setPixel(x, y, ((x + y) / 2) % 2 ? 0xFFFFFFFFu : 0xFF101010u);
        };
        // The rows span the full inset width. The columns start one row lower and stop one row
        // higher, because the rows already set the corners.
        for (int x = 2; x < width - 2; ++x) {
            dot(x, 2);
            dot(x, height - 3);
        }
        for (int y = 3; y < height - 3; ++y) {
            dot(2, y);
            dot(width - 3, y);
        }
    }
    item.dc->DrawImage(bitmap, 0, 0);
}

LRESULT CPushButtonCtrl::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    // The cursor is set by hand on hover, so the default handling is kept from resetting it.
    case WM_SETCURSOR:
        return 1;
    case WM_LBUTTONUP:
        Invalidate();
        return Button::OnMessage(msg, wParam, lParam);
    case WM_MOUSEMOVE: {
        const LRESULT result = Button::OnMessage(msg, wParam, lParam);
        // The hover flag makes only the first move after entering do anything. TrackMouseLeave
        // requests the WM_MOUSELEAVE that clears the flag and restores the cursor.
        if (!m_hover && isAlive()) {
            m_hover = true;
            TrackMouseLeave();
            m_savedCursor = int(SetCursor(CursorId::Hand));
            // The hover look and colour need a repaint to show.
            Invalidate();
        }
        return result;
    }
    case WM_MOUSELEAVE:
        if (m_hover) {
            m_hover = false;
            SetCursor(CursorId(m_savedCursor));
            Invalidate();
        }
        return 0;
    default:
        return Button::OnMessage(msg, wParam, lParam);
    }
}

// ---- CCheckBoxCtrl -------------------------------------------------------------------------

CCheckBoxCtrl::~CCheckBoxCtrl()
{
    DestroyWindow();
}

bool CCheckBoxCtrl::Create(std::wstring_view resourceName, WindowHandle parent, int left,
                           int top, int right, int bottom, std::uint32_t style, int id)
{
    if (!CPushButtonCtrl::Create(resourceName, parent, left, top, right, bottom, style, id))
        return false;
    // The resource's up picture is the unchecked look; from here on, SetCheck swaps m_up between
    // the two looks.
    m_uncheckedLook = m_up;
    // The checked look is a picture of its own, not the hover picture.
    if (XmlElement *entry = QORDatabase::FindButtonResource(resourceName, nullptr, false))
        m_checkedLook = LoadState(entry, tok::btnSelected);
    return true;
}

void CCheckBoxCtrl::SetCheck(bool checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    m_up = m_checked ? m_checkedLook : m_uncheckedLook;
    Invalidate();
}

void CCheckBoxCtrl::Toggle()
{
    SetCheck(!m_checked);
}

// ---- CVolumeSlider -------------------------------------------------------------------------

CVolumeSlider::~CVolumeSlider()
{
    DestroyWindow();
}

bool CVolumeSlider::Create(std::wstring_view resourceName, WindowHandle parent, int left, int top,
                           int right, int bottom, std::uint32_t style, int id)
{
    if (!CPushButtonCtrl::Create(resourceName, parent, left, top, right, bottom, style, id))
        return false;
    const unsigned volume = GetWaveOutVolume() & 0xFFFF;
    const int width = m_bounds.Width();
    // The product is taken in 64 bits. Example: with a range of 100 to 300 and volume 32768,
    // knobLeft is 100 + 200 * 32768 / 65535 = 200. At full volume it would be 300, which a 40-wide
    // knob pulls back to 260.
    int knobLeft = m_rangeLeft + int(std::int64_t(m_rangeRight - m_rangeLeft) * volume / 65535);
    if (knobLeft + width > m_rangeRight)
        knobLeft = m_rangeRight - width;
    else if (knobLeft < m_rangeLeft)
        knobLeft = m_rangeLeft;
    SetBounds(knobLeft, m_bounds.top, knobLeft + width, m_bounds.bottom);
    Invalidate();
    return true;
}

LRESULT CVolumeSlider::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN:
        SetCapture();
        // Where the press landed inside the knob; dragging keeps that point under the cursor.
        m_grabOffset = GET_X_LPARAM(lParam);
        return 0;
    case WM_MOUSEMOVE: {
        // Only a drag that began on this knob moves it: the left button must be down and the
        // capture held.
        if (!(wParam & MK_LBUTTON) || GetCapture() != handle())
            return 0;
        const int width = m_bounds.Width();
        const int x = m_bounds.left + GET_X_LPARAM(lParam);
        int knobLeft = x - m_grabOffset;
        int knobRight = knobLeft + width;
        if (knobRight > m_rangeRight) {
            knobRight = m_rangeRight;
            knobLeft = knobRight - width;
        } else if (knobLeft < m_rangeLeft) {
            knobLeft = m_rangeLeft;
            knobRight = knobLeft + width;
        }
        // The fraction comes from the knob's right edge. Example: with a range of 100 to 300, a
        // 40-wide knob at left 160 gives (200 - 100) / 200 = 0.5, volume 32767. At the far left it
        // is 0.
        double fraction = 0;
        if (knobLeft != m_rangeLeft && m_rangeRight > m_rangeLeft)
            fraction = double(knobRight - m_rangeLeft) / double(m_rangeRight - m_rangeLeft);
        const std::uint32_t volume = std::uint32_t(fraction * 65535) & 0xFFFF;
        // Multiplying by 0x10001 puts the same value in both 16-bit halves.
        SetWaveOutVolume(volume * 0x10001u);
        if (m_player)
            m_player->SetVolume(int(volume * 100 / 65535));
        SetBounds(knobLeft, m_bounds.top, knobRight, m_bounds.bottom);
        Invalidate();
        UpdateWindow();
        return 0;
    }
    case WM_LBUTTONUP: {
        Invalidate();
        if (GetCapture() == handle())
            ReleaseCapture();
        // Releasing the button reports a click to the parent as a button would, with the control
        // id and the knob's handle, so the parent can react once the drag ends.
        const WindowHandle self = handle();
        SendMessage(GetParent(), WM_COMMAND, MAKEWPARAM(unsigned(GetDlgCtrlID()), BN_CLICKED),
                    LPARAM(self));
        return 0;
    }
    default:
        return CPushButtonCtrl::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
