#pragma once
// The parts of the order the online services and the order pages read and write: the production
// session's three products, its style requirements and the order elements of the main product
// ("ContactInfo", "SalesInfo", "ShippingInfo"). The services sit below the main window that owns
// the session, so they reach it through a lookup that the main window sets (as the message
// popups find their owner); a test sets its own.
//
// Every pointer may be null: the second and third products are often absent, and nothing is set
// before a style was chosen.

#include <functional>
#include <string>
#include <string_view>

namespace zenolo {

class CProductionSession;
class XmlElement;

struct OrderElements
{
    XmlElement *mainProduct = nullptr;   // sku containing "-10-" (the movie)
    XmlElement *secondProduct = nullptr; // "-11-" (the photobook)
    XmlElement *thirdProduct = nullptr;  // "-13-" (the poster)
    XmlElement *styleRequirements = nullptr;
    XmlElement *contactInfo = nullptr;
    XmlElement *salesInfo = nullptr;
    XmlElement *shippingInfo = nullptr;
};

using OrderLookup = std::function<OrderElements()>;
void SetOrderLookup(OrderLookup lookup);
// Empty elements when no lookup is set.
OrderElements CurrentOrder();

// The session's products and order elements, read when called (a product change replaces them).
OrderElements OrderElementsOf(const CProductionSession &session);
// Makes the session the one the services read (the main window, when it has made its session);
// null forgets it (before the session goes).
void SetOrderSession(const CProductionSession *session);

// The value of an attribute by name (any case), empty when the element or the attribute is
// missing.
std::wstring OrderAttribute(const XmlElement *element, std::wstring_view name);
bool HasOrderAttribute(const XmlElement *element, std::wstring_view name);
// The first element below (or at) root whose `id` equals id (any case), in document order.
XmlElement *FindElementById(XmlElement *root, std::wstring_view id);
// The first direct child of that element name (any case); null when there is none.
XmlElement *ChildByName(const XmlElement *element, std::wstring_view name);
// The `foregroundImage` of the product's "COLLATERAL_SAMPLE" element, at any depth (the pages'
// overlay; a path relative to the style's folder is made whole); empty when either is missing.
std::wstring CollateralSampleImage(XmlElement *product);
// Sets the attribute, creating it when missing; nothing without an element.
void SetOrderAttribute(XmlElement *element, std::wstring_view name, std::wstring_view value);

} // namespace zenolo
