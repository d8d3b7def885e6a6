/*
 * Checks the copy counts and ship methods of an order against what the pages offer, so a value
 * from a saved project or a style's file is kept only as a page would show it. OfferedCopies fixes
 * each product's range. OfferedCopiesOf accepts only plain one- or two-digit text inside that
 * range. ChosenCopies reads a product's `copies` attribute leniently and pulls it into the range.
 * OfferedShipMethod matches a method against the shipping matrix under the database mutex.
 */
#include "wizard/session/OfferedChoices.h"

#include "framework/xml/XmlElement.h"
#include "model/QORDatabase.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <mutex>

namespace zenolo {

namespace {

// The longest digits of an offered number: anything longer is no choice, however it reads.
constexpr size_t kMostDigits = 2;

std::wstring AttributeOf(const XmlElement *element, std::wstring_view name, bool &present)
{
    // Cleared first, so a null element or a missing attribute reads as absent, unlike an attribute
    // whose value is empty.
    present = false;
    if (!element)
        return {};
    for (const auto &attribute : element->GetAttributes())
        if (EqualsNoCase(attribute->GetName(), name)) {
            present = true;
            return attribute->GetValue();
        }
    return {};
}

} // namespace

CopiesRange OfferedCopies(OrderedProduct which)
{
    return which == OrderedProduct::Movie ? CopiesRange{1, 10} : CopiesRange{0, 10};
}

std::optional<long> OfferedCopiesOf(OrderedProduct which, std::wstring_view text)
{
    // The length check comes before the digits are read, so "007" is refused although it names 7.
    if (text.empty() || text.size() > kMostDigits)
        return std::nullopt;
    long number = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        number = number * 10 + (c - L'0');
    }
    const CopiesRange range = OfferedCopies(which);
    if (number < range.least || number > range.most)
        return std::nullopt;
    return number;
}

std::optional<long> ChosenCopies(OrderedProduct which, const XmlElement *product)
{
    bool present = false;
    const std::wstring text = AttributeOf(product, L"copies", present);
    if (!present)
        return std::nullopt;
    const CopiesRange range = OfferedCopies(which);
    // A sign and decimal digits, read without overflowing: any count beyond the range stands at
    // its nearest end, as the list shows it.
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+'))
        i = 1;
    if (i >= text.size())
        return range.least;
    long number = 0;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c < L'0' || c > L'9')
            return range.least;
        // Digits after number passes most are skipped, so the sum cannot overflow: for the movie,
        // "12345" stops at 12 and then clamps to 10.
        if (number <= range.most)
            number = number * 10 + (c - L'0');
    }
    // "-3" gives the least, while "-0" passes as 0 and is clamped, to 1 for the movie.
    if (negative && number > 0)
        return range.least;
    return std::clamp(number, range.least, range.most);
}

std::optional<std::wstring> OfferedShipMethod(std::wstring_view method)
{
    // The lock is held for the whole scan because the matrix belongs to the shared database.
    std::scoped_lock lock(QORDatabase::Mutex());
    const QORDatabase *db = QORDatabase::Instance();
    const XmlElement *matrix = db ? db->ShippingMatrix : nullptr;
    if (!matrix)
        return std::wstring(method);
    for (const auto &entry : matrix->GetChildren()) {
        bool present = false;
        const std::wstring id = AttributeOf(entry.get(), L"id", present);
        // The matrix's own spelling of the id is returned, and an empty id never matches.
        if (present && !id.empty() && EqualsNoCase(id, method))
            return id;
    }
    return std::nullopt;
}

} // namespace zenolo
