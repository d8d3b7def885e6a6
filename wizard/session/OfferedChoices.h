#pragma once
// The choices of an order as its pages offer them: the copies of each product (the cross-sell
// page's lists: the movie 1 to 10, the photobook and the poster 0 to 10) and the ship methods
// (the entries of the shipping matrix, by `id`). A value from anywhere else (a saved project, a
// style's file) becomes a choice only when a page offers it; every reader of a choice that goes
// to a page or a request asks here, so what is sent is what a page shows.

#include <optional>
#include <string>
#include <string_view>

namespace zenolo {

class XmlElement;

enum class OrderedProduct { Movie, Book, Poster };

struct CopiesRange
{
    long least = 0;
    long most = 0;
};

// The copies the cross-sell page offers for the product.
CopiesRange OfferedCopies(OrderedProduct which);
// The number a copies text names when the page offers it: whole decimal digits (a leading "+"
// or "-" and blanks are no part of a choice) inside the product's range; none otherwise.
std::optional<long> OfferedCopiesOf(OrderedProduct which, std::wstring_view text);
// The copies the product's `copies` attribute stands for as the cross-sell page shows them (and
// the price and payment requests send them): a number beyond the range at its nearest end, a
// text that is no number as the least the page offers; missing when the attribute (or the
// product) is missing.
std::optional<long> ChosenCopies(OrderedProduct which, const XmlElement *product);
// The ship method as the shipping matrix spells it when the matrix offers it (its `id`, any
// case); none for any other text. Without a shipping matrix no method is known, and the text
// stands as it is.
std::optional<std::wstring> OfferedShipMethod(std::wstring_view method);

} // namespace zenolo
