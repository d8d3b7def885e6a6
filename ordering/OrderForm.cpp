/*
 * Shared form helpers for the ordering pages. They create data fields, captions and buttons over
 * the page background, paint input boxes into that background, copy the seven address fields to
 * and from an order element, and gather validation results into one message. kAddressRows ties
 * each address field index to its order attribute, caption resource and rectangle, and both
 * creation and copying walk that table. PaintFieldBoxes reads the bounds of live fields, so it is
 * useful only after the fields have been created.
 */
#include "ordering/OrderForm.h"

#include "ordering/services/OrderElements.h"
#include "platform/base/Text.h"
#include "platform/ui/Message.h"
#include "platform/ui/Graphics.h"
#include "toolkit/CPaletteStyle.h"
#include "toolkit/SkinSupport.h"
#include "toolkit/UiGlobals.h"

#include <algorithm>

namespace zenolo {

// Row order is field order: field i gets id firstId + i and reads and writes the attribute of row
// i, so reordering rows changes ids and stored attributes together.
const std::array<AddressRow, kAddressFieldCount> kAddressRows = {{
    {L"firstName", L"FIRST_NAME_LABEL", {184, 88, 444, 110}},
    {L"lastName", L"LAST_NAME_LABEL", {184, 127, 444, 149}},
    {L"address1", L"ADDRESS1_LABEL", {184, 166, 574, 188}},
    {L"address2", L"ADDRESS2_LABEL", {184, 205, 574, 227}},
    {L"city", L"CITY_LABEL", {184, 244, 469, 266}},
    {L"stateOrProvinceCode", L"STATE_LABEL", {184, 283, 224, 305}},
    {L"postalCode", L"ZIP_LABEL", {184, 322, 294, 344}},
}};

// Captions sit in a fixed column and share the field's vertical span; the firstName field {184,
// 88, 444, 110} gets the caption {36, 88, 174, 110}.
Rect CaptionRect(const Rect &field)
{
    return Rect{36, field.top, 174, field.bottom};
}

void CreateOrderField(CDataField &field, std::uint32_t style, const Rect &rect, WindowHandle page,
                      int id, int limit, const Bitmap *background)
{
    field.Create(style, rect, page, id);
    field.SetLimitText(limit);
    const Font font = FieldStyleNormal().font;
    // The normal field style's font is applied only when it has one, otherwise the control keeps
    // its default font.
    if (!font.IsNull())
        field.SetFont(font);
    field.SetParentBackground(background);
}

void CreateAddressFields(AddressFields &fields, WindowHandle page, int firstId,
                         const std::array<int, kAddressFieldCount> &limits,
                         const Bitmap *background)
{
    // Only the first field gets kOrderFirstFieldStyle. With firstId 9556 the seven fields take ids
    // 9556 through 9562.
    for (size_t i = 0; i < kAddressFieldCount; ++i)
        CreateOrderField(fields[i], i == 0 ? kOrderFirstFieldStyle : kOrderFieldStyle,
                         kAddressRows[i].rect, page, firstId + int(i), limits[i], background);
}

bool CreateCaption(CTitleCtrl &caption, const wchar_t *name, const Rect &rect, WindowHandle page,
                   unsigned alignment, const Bitmap *background)
{
    // Every caption shares id 0xffff. On a create failure nothing else is set and false is
    // returned.
    if (!caption.Create(name, WS_CHILD | WS_VISIBLE, rect, page, 0xffff))
        return false;
    caption.SetParentBackground(background);
    caption.SetAlignment(alignment);
    return true;
}

void CreatePageButtons(std::initializer_list<PageButton> buttons, WindowHandle page,
                       const Bitmap *background)
{
    for (const PageButton &b : buttons) {
        b.button.Create(b.resource, page, b.rect.left, b.rect.top, b.rect.right, b.rect.bottom,
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP, b.id);
        b.button.SetParentBackground(background);
        b.button.SetLabelAlignment(0);
    }
}

void PaintFieldBoxes(Bitmap &background, std::initializer_list<const CDataField *> fields)
{
    if (background.IsNull())
        return;
    // Each box is the INPUT_FIELD image stretched over the field bounds grown by 4 pixels on every
    // side, or a solid white fill when the image is missing. A field at {184, 88, 444, 110} gets a
    // 268 by 30 box at 180, 84.
    const Bitmap box = FindImageBitmap(L"INPUT_FIELD", false);
    Graphics g(background);
    for (const CDataField *field : fields) {
        // Null fields and fields not yet created are skipped, so a page may pass optional fields.
        if (!field || !field->isAlive())
            continue;
        const Rect r = field->bounds();
        const Rect outer{r.left - 4, r.top - 4, r.right + 4, r.bottom + 4};
        if (!box.IsNull())
            g.DrawImage(box, outer.left, outer.top, outer.Width(), outer.Height());
        else
            g.FillSolid(0xFFFFFFFF, outer.left, outer.top, outer.Width(), outer.Height());
    }
}

void FillAddressFields(AddressFields &fields, const XmlElement *from)
{
    for (size_t i = 0; i < kAddressFieldCount; ++i)
        fields[i].SetText(OrderAttribute(from, kAddressRows[i].attribute));
}

void StoreAddressFields(const AddressFields &fields, XmlElement *to)
{
    // With no target element nothing is stored. Each value is truncated to 255 characters before
    // it is written.
    if (!to)
        return;
    for (size_t i = 0; i < kAddressFieldCount; ++i)
        SetOrderAttribute(to, kAddressRows[i].attribute, Truncated(fields[i].GetText(), 255));
}

void SelectWholeText(WindowHandle field)
{
    constexpr UINT kSelectText = 0x00B1; // EM_SETSEL
    // Start 0 and end -1 select the whole text.
    SendMessage(field, kSelectText, 0, LPARAM(-1));
}

void FormProblems::Note(const CTitleCtrl &caption, int result, const std::wstring &problem)
{
    // Valid results are ignored. Other results are ORed into the status, so several kinds of
    // failure can accumulate.
    if (result == kFieldValid)
        return;
    m_status |= result;
    const std::wstring name = caption.GetText();
    // Names and sentences are each kept once, in first-seen order, so a caption failing twice is
    // listed once.
    if (std::find(m_names.begin(), m_names.end(), name) == m_names.end())
        m_names.push_back(name);
    if (!problem.empty() && std::find(m_words.begin(), m_words.end(), problem) == m_words.end())
        m_words.push_back(problem);
}

void FormProblems::CheckAddress(AddressFields &fields,
                                const std::array<const CTitleCtrl *, kAddressFieldCount> &captions)
{
    using Tell = CDataField::Tell;
    for (size_t i = 0; i < kAddressFieldCount; ++i) {
        CDataField &field = fields[i];
        // A field left empty is named; the words are for text that is there and wrong.
        const bool typed = !field.GetText().empty();
        const int result = i == kAddressState ? field.ValidateState(Tell::Keep)
                           : i == kAddressZip ? field.ValidateZip(L"US", Tell::Keep)
                                              : field.ValidateText(i != 3, Tell::Keep);
        Note(*captions[i], result, typed ? field.problem() : std::wstring());
    }
}

std::wstring FormProblems::Text() const
{
    std::wstring list;
    for (const std::wstring &name : m_names)
        list += (list.empty() ? L"" : L", ") + name;
    // Names "City" and "ZIP" with one sentence give "City, ZIP. " followed by that sentence; with
    // no names the result still begins with ".".
    list += L".";
    for (const std::wstring &sentence : m_words)
        list += L" " + sentence;
    return list;
}

} // namespace zenolo
