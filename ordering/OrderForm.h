#pragma once
// What the shipping and payment pages' forms share: the seven address rows (first name, last
// name, address 1 and 2, city, state, ZIP; 39 pixels apart, captions at their left), how a data
// field, a caption and a button of such a page are made over the page's background, and the
// copying of the address between the fields and an order element (ShippingInfo, ContactInfo).

#include "toolkit/CDataField.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zenolo {

class XmlElement;

constexpr size_t kAddressFieldCount = 7;
constexpr size_t kAddressState = 5;
constexpr size_t kAddressZip = 6;

constexpr std::uint32_t kOrderFieldStyle = 0x50010080;      // child, visible, tab stop, auto scroll
constexpr std::uint32_t kOrderFirstFieldStyle = 0x50030080; // and the group start
constexpr std::uint32_t kOrderComboStyle = 0x50210003;      // drop-down list, vertical bar

struct AddressRow
{
    const wchar_t *attribute; // of ShippingInfo and ContactInfo
    const wchar_t *caption;   // its string resource
    Rect rect;                // the field
};
extern const std::array<AddressRow, kAddressFieldCount> kAddressRows;
// The caption's rectangle left of a field's row.
Rect CaptionRect(const Rect &field);

using AddressFields = std::array<CDataField, kAddressFieldCount>;

// A field of the page: made with its style and limit, in the fields' normal font, over the
// page's background.
void CreateOrderField(CDataField &field, std::uint32_t style, const Rect &rect, WindowHandle page,
                      int id, int limit, const Bitmap *background);
// The address fields with ids firstId..firstId+6 and those limits (the first starts the group).
void CreateAddressFields(AddressFields &fields, WindowHandle page, int firstId,
                         const std::array<int, kAddressFieldCount> &limits,
                         const Bitmap *background);
// A caption of the form (a string resource) with that alignment; false when it is missing.
bool CreateCaption(CTitleCtrl &caption, const wchar_t *name, const Rect &rect, WindowHandle page,
                   unsigned alignment, const Bitmap *background);

struct PageButton
{
    CPushButtonCtrl &button;
    const wchar_t *resource;
    Rect rect;
    int id;
};
// Visible tab-stop buttons over the page's background, their labels centred.
void CreatePageButtons(std::initializer_list<PageButton> buttons, WindowHandle page,
                       const Bitmap *background);

// The skin's field picture ("INPUT_FIELD"; a white box without one) behind each field's rectangle
// (a little larger), painted into the page background from which the fields copy what lies
// behind them: without it a field is only its text on the page.
void PaintFieldBoxes(Bitmap &background, std::initializer_list<const CDataField *> fields);

// The fields from the element's address attributes (empty ones where it has none).
void FillAddressFields(AddressFields &fields, const XmlElement *from);
// The fields' texts (at most 255 characters each) into the element's address attributes.
void StoreAddressFields(const AddressFields &fields, XmlElement *to);

// What a form lacks, told in one message (never a popup per field, one after another, which
// tells less): each field to complete or correct by its caption, once, then the words of a field
// whose text is there and wrong (no state, no ZIP code).
class FormProblems
{
public:
    // A field's validation: nothing when it passed, else its caption (and the words) are noted.
    void Note(const CTitleCtrl &caption, int result, const std::wstring &problem = {});
    // The address fields checked and marked as the order pages check them (every one required
    // but address 2; the state and the ZIP code of the US), each noted with its caption.
    void CheckAddress(AddressFields &fields,
                      const std::array<const CTitleCtrl *, kAddressFieldCount> &captions);
    // The validators' results or-ed together: 0 when nothing was noted.
    int status() const { return m_status; }
    // "First name, City. <words>", for the form's message.
    std::wstring Text() const;

private:
    int m_status = 0;
    std::vector<std::wstring> m_names, m_words;
};

// Selects the whole text of an edit field (as EM_SETSEL 0, -1 does).
void SelectWholeText(WindowHandle field);

} // namespace zenolo
