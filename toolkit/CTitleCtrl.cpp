/*
 * Shows a skinned text label as an owner-drawn, transparent static window. Create reads a string
 * resource for the default label, a format, the font and the colour. SetText and SetTextPair
 * decode the values they are given, fill them into the format and pass the text on to be shown.
 * DrawItem builds the picture in an off-screen bitmap (sunken edge and face in sunken mode, then
 * the copied parent background, a fitted image and the label) and copies it onto the window one
 * pixel in. WM_ERASEBKGND lays down the same background, so the erase and the paint agree.
 */
#include "toolkit/CTitleCtrl.h"

#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/SkinSupport.h"

namespace zenolo {

namespace {

// Decoded labels are cut to this many characters, and so is the text SetText builds from them.
constexpr size_t kLabelLimit = 2048;

} // namespace

CTitleCtrl::~CTitleCtrl()
{
    DestroyWindow();
}

bool CTitleCtrl::Create(std::wstring_view resourceName, std::uint32_t style, const Rect &rect,
                        WindowHandle parent, int id)
{
    XmlElement *entry = nullptr;
    // A missing resource, or one found without an entry, makes Create fail before any window is
    // made.
    if (!QORDatabase::FindStringResource(resourceName, &entry) || !entry)
        return false;
    m_bounds = rect;
    if (const XmlAttribute *a = entry->GetAttribute(tok::label))
        m_defaultLabel = DecodeLabel(a->GetValue(), kLabelLimit);
    if (!CreateEx(WS_EX_TRANSPARENT, m_defaultLabel, style | SS_OWNERDRAW, rect, parent, id))
        return false;
    // Records what the window text was last set to; ShowText updates it when it sets the text
    // again.
    m_lastWindowText = m_defaultLabel;
    if (const XmlAttribute *a = entry->GetAttribute(tok::format))
        m_format = a->GetValue();
    m_shown = m_defaultLabel;
    // Without font attributes the label uses 10-point Arial with no style bits.
    std::wstring family = L"Arial";
    unsigned fontStyle = 0;
    if (const XmlAttribute *a = entry->GetAttribute(tok::fontName)) {
        family = a->GetValue();
        fontStyle = ParseFontName(family);
    }
    double points = 10;
    if (const XmlAttribute *a = entry->GetAttribute(tok::fontSize))
        points = double(a->GetLongValue());
    m_font = Font(family, points, fontStyle);
    if (const XmlAttribute *a = entry->GetAttribute(tok::fontColor))
        m_fontColour = ArgbFromColorRef(a->GetColorValue());
    return true;
}

void CTitleCtrl::ShowText(const std::wstring &text)
{
    // Compared before m_shown is overwritten, so an unchanged text only repaints.
    const bool changed = text != m_shown;
    m_shown = text;
    // Before the window exists the text is only stored, and DrawItem shows it once the window is
    // painted.
    if (!isAlive())
        return;
    if (!changed) {
        Invalidate();
        return;
    }
    // With a background copy DrawItem paints its whole area itself, so a repaint is enough.
    if (m_parentBackground) {
        Invalidate();
        return;
    }
    // Without a background copy the label repaints over its parent by being shown again.
    SetWindowText(m_shown);
    m_lastWindowText = m_shown;
    if (IsWindowVisible()) {
        ShowWindow(SW_HIDE);
        ShowWindow(SW_SHOW);
    }
    Invalidate();
}

void CTitleCtrl::SetText(const std::wstring *value)
{
    // A null value gives an empty string; with a format set, the default label is then shown.
    const std::wstring v = value ? DecodeLabel(*value, kLabelLimit) : std::wstring();
    std::wstring text;
    // Example: with the default label "Size" and the value "12", the format is filled with
    // {"Size", "12"}; with no default label it is filled with {"12"} only.
    if (m_format.empty())
        text = v;
    else if (!v.empty())
        text = m_defaultLabel.empty() ? FillPlaceholders(m_format, {v})
                                      : FillPlaceholders(m_format, {m_defaultLabel, v});
    else
        text = m_defaultLabel;
    // The filled format can be longer than the limit even though each input was cut.
    if (text.size() > kLabelLimit)
        text.resize(kLabelLimit);
    ShowText(text);
}

void CTitleCtrl::SetTextPair(std::wstring_view first, std::wstring_view second)
{
    const std::wstring a = DecodeLabel(first, kLabelLimit);
    const std::wstring b = DecodeLabel(second, kLabelLimit);
    // Unlike SetText, this sets m_shown directly and does not cut the result. It also skips
    // ShowText's window-text path.
    if (m_format.empty())
        m_shown = a + b;
    else if (!a.empty() || !b.empty())
        m_shown = FillPlaceholders(m_format, {a, b});
    else
        m_shown = m_defaultLabel;
    Invalidate();
}

void CTitleCtrl::SetBounds(const Rect &rect)
{
    m_bounds = rect;
    MoveWindow(rect);
}

Rect CTitleCtrl::Draw3DEdge(Graphics &graphics, int left, int top, int right, int bottom,
                            int style)
{
    ARGB dark = GetSysColor(COLOR_BTNSHADOW);
    ARGB light = GetSysColor(COLOR_BTNHIGHLIGHT);
    // Style 2 swaps the colours, so the edge looks raised rather than sunken. Example: an edge at
    // 0,0,100,20 returns {2,1,99,19} for style 0 and {1,1,99,19} for style 2.
    if (style == 2)
        std::swap(dark, light);
    graphics.DrawLine(dark, left + 1, top, right - 1, top);
    graphics.DrawLine(dark, left, top + 1, left, bottom - 1);
    graphics.DrawLine(light, right - 1, top, right - 1, bottom - 1);
    graphics.DrawLine(light, left, bottom - 1, right - 1, bottom - 1);
    if (style == 2)
        return Rect{left + 1, top + 1, right - 1, bottom - 1};
    return Rect{left + 2, top + 1, right - 1, bottom - 1};
}

void CTitleCtrl::ComposeBackground(Graphics &g) const
{
    // Copies a bounds-sized area of the parent picture from one pixel past the bounds' corner.
    if (m_parentBackground && !m_parentBackground->IsNull())
        g.Copy(*m_parentBackground, 0, 0, m_bounds.Width(), m_bounds.Height(), m_bounds.left + 1,
               m_bounds.top + 1);
}

void CTitleCtrl::DrawItem(const DrawItemStruct &item)
{
    const Rect client = GetClientRect();
    // One pixel larger each way than the client area.
    Bitmap bitmap(client.Width() + 1, client.Height() + 1);
    {
        Graphics g(bitmap);
        Rect textArea{0, 0, m_bounds.Width(), m_bounds.Height()};
        if (m_drawMode == SunkenMode) {
            const Rect inner = Draw3DEdge(g, client.left, client.top, client.right, client.bottom, 0);
            g.FillSolid(GetSysColor(COLOR_BTNFACE), inner.left, inner.top, inner.Width(),
                        inner.Height());
            textArea = inner;
        }
        ComposeBackground(g);
        if (m_image && !m_image->IsNull()) {
            Rect area = m_imageRect.IsEmpty() ? client : m_imageRect;
            // Example: a client area of 0,0,50,30 gives a fitting area of 1,1,48,28.
            area = Rect{area.left + 1, area.top + 1, area.right - 2, area.bottom - 2};
            DrawFitted(g, *m_image, area, 0);
        }
        if (!m_shown.empty()) {
            g.SetTextRenderingHint(m_textRenderingHint);
            g.DrawString(m_shown, m_font, textArea.left, textArea.top, textArea.Width(),
                         textArea.Height(), HorizontalAlign(m_alignment),
                         VerticalAlign(m_alignment), m_fontColour | 0xFF000000u);
        }
    }
    item.dc->DrawImage(bitmap, 1, 1, m_bounds.Width() + 1, m_bounds.Height() + 1, 0, 0,
                       m_bounds.Width() + 1, m_bounds.Height() + 1);
}

LRESULT CTitleCtrl::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_ERASEBKGND) {
        auto *dc = reinterpret_cast<DeviceContext *>(wParam);
        // With no device context the erase is reported as done without drawing.
        if (!dc)
            return 1;
        const Rect client = GetClientRect();
        const Rect area{client.left + 1, client.top + 1, client.right - 1, client.bottom};
        // The erase lays down what the paint shows under the text: the parent's picture where
        // the label has one (it covers the sunken face in DrawItem too), else the face. On a
        // window shown scaled the paint's edges are blended with what lies beneath: a face
        // there would show as a light frame around every label.
        if (m_parentBackground && !m_parentBackground->IsNull()) {
            Bitmap bitmap(area.Width(), area.Height());
            {
                Graphics g(bitmap);
                ComposeBackground(g);
            }
            dc->DrawImage(bitmap, 1, 1);
        } else if (m_drawMode == SunkenMode) {
            dc->FillSolid(GetSysColor(COLOR_BTNFACE), area.left, area.top, area.Width(),
                          area.Height());
        }
        return 1;
    }
    return Static::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
