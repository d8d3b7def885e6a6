#pragma once
// Prices come from the sales-price service, never from this machine: CalculateSale sends a
// "CalculateSaleRequest" built from the order and keeps the answer as the one current
// WebSalesInfo, which the pages that show prices read.
//
// The answer as it is read: the "WebSalesInfo" element with the attributes salesTax, totalPrice,
// shipPrice and salesPromoSrc; its first child holds the items (each with sku, copies, unitPrice,
// unitDiscount, copyPrice, copyDiscount, salesItemDiscount and possibly shipPrice); children
// "SalesPromos" (each promotion with subTotalPromo) and "shipOptions" (each with shipMethod and
// shipPrice). Names are compared without regard to case; a missing number reads 0.
//
// UI thread only. A request deletes the old answer: callers never keep the pointer across one.

#include "framework/xml/XmlElement.h"
#include "ordering/services/OrderElements.h"
#include "platform/ui/Message.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zenolo {

// One item of an answer, copied for the caller.
class WebSalesItem : public XmlElement
{
public:
    explicit WebSalesItem(const XmlElement &source) : XmlElement(source, true) {}

    int GetCopies() const;
    double GetUnitPrice() const;
    double GetUnitDiscount() const;
    double GetCopyPrice() const;
    double GetCopyDiscount() const;
    double GetSalesItemDiscount() const;
};

class WebSalesInfo : public XmlElement
{
public:
    // A deep copy of the answer's element.
    explicit WebSalesInfo(const XmlElement &source) : XmlElement(source, true) {}

    // Null when absent.
    const std::wstring *GetSalesPromoSrc() const;
    double GetSalesTax() const;
    double GetTotalPrice() const;
    // "shipPrice", or without it the sum of the items' "shipPrice".
    double GetShipPrice() const;
    XmlElement *GetSalesPromos() const;
    XmlElement *GetShipOptions() const;
    // A copy of the item whose sku equals the given one (any case); null for an empty sku or
    // when no item has it.
    std::unique_ptr<WebSalesItem> FindItem(std::wstring_view sku) const;
    std::unique_ptr<WebSalesItem> FindItem(const XmlAttribute *sku) const;
};

// A number of an attribute read by name (0 when missing), as the price readers read them.
double SalesNumber(const XmlElement *element, std::wstring_view name);

// The current answer, null until the first successful request.
WebSalesInfo *CurrentWebSalesInfo();
// Deletes the current answer (at exit).
void DeleteWebSalesInfo();

// The choices a price answer is given for and a payment charges: the products' skus and copies
// (as the cross-sell page shows them), the ship method and the billing state, as the request for
// the order's prices with its ship method states them.
std::wstring SaleChoices(const OrderElements &order);
// The one judge of whether prices may be shown or charged for the order: the current answer when
// it was given for exactly the order's choices as they are now; null after any change of them,
// and after any request that brought no answer of its own (no connection, cancelled, refused,
// unreadable or impossible prices), until prices are fetched again.
WebSalesInfo *PricesFor(const OrderElements &order);
// The same for prices asked as CalculateSale asks them with these flags (the ship methods' prices
// are asked without a ship method).
WebSalesInfo *PricesFor(const OrderElements &order, bool defaultCopies, bool priceOnly);
// Counts the answers taken, so a page knows whether the answer it showed is still the current one.
unsigned long PriceAnswerSerial();
// An order's prices as they stand at one moment: the answer and the choices it was given for.
struct PricedOrder
{
    std::shared_ptr<const WebSalesInfo> prices;
    std::wstring choices;
};
// The order's prices now (a copy of what PricesFor gives); none when it has no prices of its own.
std::optional<PricedOrder> PricedOrderOf(const OrderElements &order);
// The order was paid for with these prices: they are kept for the receipt.
void KeepPaidPrices(PricedOrder priced);
// The prices the order was paid for, while its choices stay those it was paid for; else null.
const WebSalesInfo *PaidPricesFor(const OrderElements &order);
// The order's "SalesInfo" takes the prices it is charged at, as the payment page shows them: the
// movie's unit and copy prices less their discounts, the tax, the shipping and the total, each
// "%.2f" (the discounts keep the order's own form). The order packed for the production servers
// carries them.
void RecordOrderPrices(const OrderElements &order, const WebSalesInfo &prices);

// Asks the sales-price service for the prices of the order and returns the current answer.
//   parent        owner of the popups
//   defaultCopies the copies sent for the second and third products without a `copies`
//                 attribute (true: 1, false: 0)
//   showErrors    failures show popups; otherwise they are silent
//   priceOnly     the ship method is sent empty
// Null when a shown failure ended the call (or there is no answer yet); a silent failure, or a
// refused retry of a lost connection, returns the old answer.
WebSalesInfo *CalculateSale(WindowHandle parent, bool defaultCopies, bool showErrors,
                            bool priceOnly);
// The same for the given order (CalculateSale above uses CurrentOrder()).
WebSalesInfo *CalculateSale(const OrderElements &order, WindowHandle parent, bool defaultCopies,
                            bool showErrors, bool priceOnly);

// The request text for the order (XML-escaped values).
std::wstring MakeCalculateSaleRequest(const OrderElements &order, bool defaultCopies,
                                      bool priceOnly);

} // namespace zenolo
