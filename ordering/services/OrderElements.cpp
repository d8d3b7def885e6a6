/*
 * Gives the online services the current order's products and order elements through one
 * process-wide lookup, plus helpers that read, find and set attributes and elements of those XML
 * trees. SetOrderSession wraps a session in a lookup that reads its members on every CurrentOrder
 * call. Names compare in any case, and every helper returns empty or null for a null element.
 */
#include "ordering/services/OrderElements.h"

#include "framework/xml/XmlElement.h"
#include "model/QORBuildRequirements.h"
#include "wizard/session/CProductionSession.h"
#include "platform/base/Text.h"

#include <mutex>

namespace zenolo {

namespace {

// Function-local statics are built on first use, so the mutex and the lookup exist before any
// caller reaches them, whatever the order of static initialization.
std::mutex &LookupMutex()
{
    static std::mutex mutex;
    return mutex;
}

OrderLookup &Lookup()
{
    static OrderLookup lookup;
    return lookup;
}

const XmlAttribute *FindAttribute(const XmlElement *element, std::wstring_view name)
{
    if (!element)
        return nullptr;
    for (const auto &attribute : element->GetAttributes())
        if (EqualsNoCase(attribute->GetName(), name))
            return attribute.get();
    return nullptr;
}

} // namespace

void SetOrderLookup(OrderLookup lookup)
{
    std::scoped_lock lock(LookupMutex());
    Lookup() = std::move(lookup);
}

OrderElements CurrentOrder()
{
    OrderLookup lookup;
    {
        std::scoped_lock lock(LookupMutex());
        // Copied under the lock and called after it is released, so a slow lookup never holds the
        // mutex and a lookup that calls SetOrderLookup cannot deadlock here.
        lookup = Lookup();
    }
    return lookup ? lookup() : OrderElements{};
}

OrderElements OrderElementsOf(const CProductionSession &session)
{
    OrderElements order;
    order.mainProduct = session.mainProduct.get();
    order.secondProduct = session.secondProduct.get();
    order.thirdProduct = session.thirdProduct.get();
    order.styleRequirements = session.styleRequirements.get();
    order.contactInfo = session.contactInfo;
    order.salesInfo = session.salesInfo;
    order.shippingInfo = session.shippingInfo;
    return order;
}

void SetOrderSession(const CProductionSession *session)
{
    if (!session) {
        SetOrderLookup({});
        return;
    }
    // The lambda keeps only the pointer, so SetOrderSession(nullptr) has to come before the
    // session is destroyed.
    SetOrderLookup([session] { return OrderElementsOf(*session); });
}

std::wstring OrderAttribute(const XmlElement *element, std::wstring_view name)
{
    const XmlAttribute *attribute = FindAttribute(element, name);
    return attribute ? attribute->GetValue() : std::wstring();
}

bool HasOrderAttribute(const XmlElement *element, std::wstring_view name)
{
    return FindAttribute(element, name) != nullptr;
}

XmlElement *FindElementById(XmlElement *root, std::wstring_view id)
{
    if (!root)
        return nullptr;
    // Pre-order depth-first: the root is checked before its children, and the first matching child
    // subtree wins.
    if (const XmlAttribute *attribute = FindAttribute(root, L"id");
        attribute && EqualsNoCase(attribute->GetValue(), id))
        return root;
    for (const auto &child : root->GetChildren())
        if (XmlElement *found = FindElementById(child.get(), id))
            return found;
    return nullptr;
}

XmlElement *ChildByName(const XmlElement *element, std::wstring_view name)
{
    if (!element)
        return nullptr;
    for (const auto &child : element->GetChildren())
        if (EqualsNoCase(child->GetName(), name))
            return child.get();
    return nullptr;
}

std::wstring CollateralSampleImage(XmlElement *product)
{
    if (!product)
        return {};
    // Default-constructed, this lock holds nothing; only a QORBuildRequirements product has its
    // tree mutex taken for the search.
    std::unique_lock<std::recursive_mutex> lock;
    if (auto *requirements = dynamic_cast<QORBuildRequirements *>(product))
        lock = std::unique_lock(requirements->TreeMutex());
    // No COLLATERAL_SAMPLE element or no attribute leaves path empty. A path such as overlay.png,
    // with no leading slash and no colon, goes through GetMediaServerPath with the product's sku;
    // C:\x.png stays as read.
    std::wstring path =
        OrderAttribute(FindElementById(product, L"COLLATERAL_SAMPLE"), L"foregroundImage");
    // A style names its pictures relative to its own folder.
    if (!path.empty() && path[0] != L'\\' && path[0] != L'/' && path.find(L':') == std::wstring::npos)
        path = CProductionSession::GetMediaServerPath(OrderAttribute(product, L"sku"), path);
    return path;
}

void SetOrderAttribute(XmlElement *element, std::wstring_view name, std::wstring_view value)
{
    if (!element)
        return;
    if (XmlAttribute *attribute = element->GetAttributeByName(name))
        attribute->SetValue(value);
    else
        element->AddAttributeByName(name, value);
}

} // namespace zenolo
