#include "ordering/services/WebSalesInfo.h"

#include "framework/net/QORMediaServer.h"
#include "framework/net/TransferWait.h"
#include "framework/xml/XmlDocument.h"
#include "ordering/services/OrderElements.h"
#include "ordering/services/ServiceAnswers.h"
#include "ordering/services/ServiceRequest.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/MessagePopups.h"
#include "wizard/session/OfferedChoices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cwchar>

namespace zenolo {

namespace {

std::unique_ptr<WebSalesInfo> &Current()
{
    static std::unique_ptr<WebSalesInfo> current;
    return current;
}

// The choices the current answer was given for (the request it answered); empty when it counts
// for none, after a request that brought no answer of its own.
std::wstring &CurrentChoices()
{
    static std::wstring choices;
    return choices;
}

unsigned long &Serial()
{
    static unsigned long serial = 0;
    return serial;
}

// The prices of the order last paid for, with the choices they were given for.
PricedOrder &Paid()
{
    static PricedOrder paid;
    return paid;
}

XmlElement *FirstChild(const XmlElement *element)
{
    if (!element || element->GetChildren().empty())
        return nullptr;
    return element->GetChildren().front().get();
}

// The copies of a product as the cross-sell page shows them; fallback without a `copies`.
int CopiesOf(const XmlElement *product, OrderedProduct which, int fallback)
{
    const std::optional<long> chosen = ChosenCopies(which, product);
    return chosen ? int(*chosen) : fallback;
}

// The largest amount and number of copies an answer may carry, and the longest text of one: an
// answer beyond them is broken or hostile, never a price to show or to charge.
constexpr double kMaxSalesAmount = 10'000'000;
constexpr long kMaxSalesCopies = 100'000;
constexpr size_t kMaxSalesNumberText = 32;

// The attribute of that name (any case) when the element has one.
const XmlAttribute *AttributeNamed(const XmlElement *element, std::wstring_view name)
{
    for (const auto &attribute : element->GetAttributes())
        if (EqualsNoCase(attribute->GetName(), name))
            return attribute.get();
    return nullptr;
}

// The value shown in a message: at most 20 characters of it.
std::wstring Shown(const std::wstring &value)
{
    return value.size() > 20 ? value.substr(0, 20) + L"..." : value;
}

// Checks the amounts of one element; false (why says which) for one that is negative, not a
// finite number, absurdly large or absurdly long.
bool CheckAmounts(const XmlElement *element, std::initializer_list<const wchar_t *> names,
                  std::wstring &why)
{
    for (const wchar_t *name : names) {
        const XmlAttribute *attribute = AttributeNamed(element, name);
        if (!attribute)
            continue;
        const std::wstring &text = attribute->GetValue();
        const double value = SalesNumber(element, name);
        if (text.size() > kMaxSalesNumberText || !std::isfinite(value) || value < 0 ||
            value > kMaxSalesAmount) {
            why = Format(L"%s=\"%s\"", std::wstring(name), Shown(text));
            return false;
        }
    }
    return true;
}

// The whole answer: every amount and count the pages show or the order sends.
bool CheckSalesAnswer(const XmlElement &info, std::wstring &why)
{
    if (!CheckAmounts(&info, {L"salesTax", L"totalPrice", L"shipPrice"}, why))
        return false;
    if (const XmlElement *items = FirstChild(&info)) {
        for (const auto &item : items->GetChildren()) {
            if (!CheckAmounts(item.get(),
                              {L"unitPrice", L"unitDiscount", L"copyPrice", L"copyDiscount",
                               L"salesItemDiscount", L"shipPrice"},
                              why))
                return false;
            if (const XmlAttribute *copies = AttributeNamed(item.get(), L"copies")) {
                const std::wstring &text = copies->GetValue();
                const long count = std::wcstol(text.c_str(), nullptr, 10);
                if (text.size() > kMaxSalesNumberText || count < 0 || count > kMaxSalesCopies) {
                    why = Format(L"copies=\"%s\"", Shown(text));
                    return false;
                }
            }
        }
    }
    for (const XmlElement *list : {ChildByName(&info, L"SalesPromos"),
                                   ChildByName(&info, L"shipOptions")}) {
        if (!list)
            continue;
        for (const auto &child : list->GetChildren())
            if (!CheckAmounts(child.get(), {L"subTotalPromo", L"shipPrice"}, why))
                return false;
    }
    return true;
}

// The products a request asks prices for, as MakeCalculateSaleRequest names them: the main
// product always (one copy at least), the second and third product when their copies are above
// 0 and they have a sku. A product without a sku asks nothing.
struct AskedLine
{
    const XmlElement *product = nullptr;
    int copies = 0;
    bool sent = false; // the request carries a line for it
};
std::array<AskedLine, 3> AskedLines(const OrderElements &order, bool defaultCopies)
{
    const int fallback = defaultCopies ? 1 : 0;
    std::array<AskedLine, 3> lines;
    lines[0] = {order.mainProduct, CopiesOf(order.mainProduct, OrderedProduct::Movie, 1), true};
    lines[1] = {order.secondProduct, CopiesOf(order.secondProduct, OrderedProduct::Book, fallback),
                false};
    lines[2] = {order.thirdProduct, CopiesOf(order.thirdProduct, OrderedProduct::Poster, fallback),
                false};
    // A count below 1 orders nothing (a negative one never reaches the service as an order line).
    for (size_t i = 1; i < lines.size(); ++i)
        lines[i].sent = lines[i].copies > 0 && HasOrderAttribute(lines[i].product, L"sku");
    return lines;
}

// An amount in whole cents, rounded half away from zero: the service states cents.
long long Cents(double amount)
{
    return std::llround(amount * 100);
}

std::wstring CentsText(long long cents)
{
    return Format(L"%s%lld.%02lld", cents < 0 ? L"-" : L"", std::llabs(cents) / 100,
                  std::llabs(cents) % 100);
}

// "shipPrice", or without it the sum of the items' "shipPrice".
double ShipPriceOf(const XmlElement &info)
{
    if (HasOrderAttribute(&info, L"shipPrice"))
        return SalesNumber(&info, L"shipPrice");
    double sum = 0;
    if (const XmlElement *items = FirstChild(&info))
        for (const auto &item : items->GetChildren())
            sum += SalesNumber(item.get(), L"shipPrice");
    return sum;
}

// The one rule of prices that may be shown and charged: an answer counts only when it prices
// every product asked for with exactly the copies asked (one item each), names no other product
// with copies, and its lines as the pages show them (each product's price less its item
// discount, less the promotions, plus tax and shipping) add up to its total. The service states
// every amount in cents and its total is the sum of them; one cent either way is left for a
// service that rounds the total of unrounded amounts. False with why otherwise.
bool PricesTheOrderAsked(const XmlElement &info, const OrderElements &order, bool defaultCopies,
                         std::wstring &why)
{
    const std::array<AskedLine, 3> asked = AskedLines(order, defaultCopies);
    const XmlElement *items = FirstChild(&info);
    auto isAsked = [&](const std::wstring &sku) {
        return std::any_of(asked.begin(), asked.end(), [&](const AskedLine &line) {
            return line.sent && !sku.empty() &&
                   EqualsNoCase(OrderAttribute(line.product, L"sku"), sku);
        });
    };
    long long lines = 0;
    for (size_t i = 0; i < asked.size(); ++i) {
        const std::wstring sku = OrderAttribute(asked[i].product, L"sku");
        if (!asked[i].sent || sku.empty())
            continue;
        const XmlElement *priced = nullptr;
        int found = 0;
        if (items)
            for (const auto &item : items->GetChildren())
                if (EqualsNoCase(OrderAttribute(item.get(), L"sku"), sku)) {
                    priced = item.get();
                    ++found;
                }
        if (found == 0) {
            why = Format(L"%s is not priced", sku);
            return false;
        }
        if (found > 1) {
            why = Format(L"%s is priced %d times", sku, found);
            return false;
        }
        const std::wstring answered = OrderAttribute(priced, L"copies");
        if (!HasOrderAttribute(priced, L"copies") ||
            std::wcstol(answered.c_str(), nullptr, 10) != asked[i].copies) {
            why = Format(L"%s copies=\"%s\", asked for %d", sku, Shown(answered), asked[i].copies);
            return false;
        }
        const long long copy =
            Cents(SalesNumber(priced, L"copyPrice")) - Cents(SalesNumber(priced, L"copyDiscount"));
        // As the payment page shows it: the first DVD at the unit price, every further copy (and
        // every copy of the book and the poster) at the copy price.
        if (i == 0)
            lines += Cents(SalesNumber(priced, L"unitPrice")) -
                     Cents(SalesNumber(priced, L"unitDiscount")) + copy * (asked[i].copies - 1);
        else
            lines += copy * asked[i].copies;
        lines -= Cents(SalesNumber(priced, L"salesItemDiscount"));
    }
    if (items)
        for (const auto &item : items->GetChildren()) {
            const std::wstring sku = OrderAttribute(item.get(), L"sku");
            const std::wstring copies = OrderAttribute(item.get(), L"copies");
            if (!isAsked(sku) && std::wcstol(copies.c_str(), nullptr, 10) != 0) {
                why = Format(L"%s copies=\"%s\" was not asked for", Shown(sku), Shown(copies));
                return false;
            }
        }
    if (const XmlElement *promos = ChildByName(&info, L"SalesPromos"))
        for (const auto &promo : promos->GetChildren())
            lines -= Cents(SalesNumber(promo.get(), L"subTotalPromo"));
    lines += Cents(SalesNumber(&info, L"salesTax"));
    lines += Cents(ShipPriceOf(info));
    const long long total = Cents(SalesNumber(&info, L"totalPrice"));
    if (std::llabs(lines - total) > 1) {
        why = Format(L"its lines come to %s, its total says %s", CentsText(lines),
                     CentsText(total));
        return false;
    }
    return true;
}

std::wstring ItemLine(const XmlElement *product, int copies)
{
    return Format(L"<SalesItem sku=\"%s\" copies=\"%d\" />",
                  EscapeXmlAttribute(OrderAttribute(product, L"sku")), copies);
}

} // namespace

double SalesNumber(const XmlElement *element, std::wstring_view name)
{
    if (!HasOrderAttribute(element, name))
        return 0;
    // Read as the C locale reads it, whatever locale the program runs in.
    const std::wstring text = OrderAttribute(element, name);
    const std::string bytes = NarrowBytes(text);
    char *end = nullptr;
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    const double value = c ? strtod_l(bytes.c_str(), &end, c) : std::strtod(bytes.c_str(), &end);
    if (c)
        freelocale(c);
    return value;
}

int WebSalesItem::GetCopies() const
{
    return int(std::wcstol(OrderAttribute(this, L"copies").c_str(), nullptr, 10));
}
double WebSalesItem::GetUnitPrice() const
{
    return SalesNumber(this, L"unitPrice");
}
double WebSalesItem::GetUnitDiscount() const
{
    return SalesNumber(this, L"unitDiscount");
}
double WebSalesItem::GetCopyPrice() const
{
    return SalesNumber(this, L"copyPrice");
}
double WebSalesItem::GetCopyDiscount() const
{
    return SalesNumber(this, L"copyDiscount");
}
double WebSalesItem::GetSalesItemDiscount() const
{
    return SalesNumber(this, L"salesItemDiscount");
}

const std::wstring *WebSalesInfo::GetSalesPromoSrc() const
{
    for (const auto &attribute : GetAttributes())
        if (EqualsNoCase(attribute->GetName(), L"salesPromoSrc"))
            return &attribute->GetValue();
    return nullptr;
}

double WebSalesInfo::GetSalesTax() const
{
    return SalesNumber(this, L"salesTax");
}

double WebSalesInfo::GetTotalPrice() const
{
    return SalesNumber(this, L"totalPrice");
}

double WebSalesInfo::GetShipPrice() const
{
    return ShipPriceOf(*this);
}

XmlElement *WebSalesInfo::GetSalesPromos() const
{
    return ChildByName(this, L"SalesPromos");
}

XmlElement *WebSalesInfo::GetShipOptions() const
{
    return ChildByName(this, L"shipOptions");
}

std::unique_ptr<WebSalesItem> WebSalesInfo::FindItem(std::wstring_view sku) const
{
    if (sku.empty())
        return nullptr;
    if (const XmlElement *items = FirstChild(this))
        for (const auto &item : items->GetChildren())
            if (HasOrderAttribute(item.get(), L"sku") &&
                EqualsNoCase(OrderAttribute(item.get(), L"sku"), sku))
                return std::make_unique<WebSalesItem>(*item);
    return nullptr;
}

std::unique_ptr<WebSalesItem> WebSalesInfo::FindItem(const XmlAttribute *sku) const
{
    return sku ? FindItem(sku->GetValue()) : nullptr;
}

WebSalesInfo *CurrentWebSalesInfo()
{
    return Current().get();
}

void DeleteWebSalesInfo()
{
    Current().reset();
    CurrentChoices().clear();
    Paid() = PricedOrder();
}

std::wstring SaleChoices(const OrderElements &order)
{
    return MakeCalculateSaleRequest(order, false, false);
}

WebSalesInfo *PricesFor(const OrderElements &order)
{
    return PricesFor(order, false, false);
}

WebSalesInfo *PricesFor(const OrderElements &order, bool defaultCopies, bool priceOnly)
{
    WebSalesInfo *answer = CurrentWebSalesInfo();
    if (!answer || CurrentChoices().empty() ||
        CurrentChoices() != MakeCalculateSaleRequest(order, defaultCopies, priceOnly))
        return nullptr;
    return answer;
}

unsigned long PriceAnswerSerial()
{
    return Serial();
}

std::optional<PricedOrder> PricedOrderOf(const OrderElements &order)
{
    const WebSalesInfo *answer = PricesFor(order);
    if (!answer)
        return std::nullopt;
    return PricedOrder{
        std::make_shared<const WebSalesInfo>(static_cast<const XmlElement &>(*answer)),
        SaleChoices(order)};
}

void KeepPaidPrices(PricedOrder priced)
{
    Paid() = std::move(priced);
}

const WebSalesInfo *PaidPricesFor(const OrderElements &order)
{
    if (!Paid().prices || Paid().choices != SaleChoices(order))
        return nullptr;
    return Paid().prices.get();
}

void RecordOrderPrices(const OrderElements &order, const WebSalesInfo &prices)
{
    XmlElement *sales = order.salesInfo;
    if (!sales)
        return;
    auto money = [&](std::wstring_view name, double amount) {
        SetOrderAttribute(sales, name, Format(L"%.2f", amount));
    };
    // The discounts stay as the order keeps them (a share, "0%"): the sales answer gives
    // amounts, and the prices below are net of them.
    if (auto main = prices.FindItem(OrderAttribute(order.mainProduct, L"sku"))) {
        money(L"unitPrice", main->GetUnitPrice() - main->GetUnitDiscount());
        money(L"copyPrice", main->GetCopyPrice() - main->GetCopyDiscount());
    }
    money(L"salesTax", prices.GetSalesTax());
    money(L"shippingPrice", prices.GetShipPrice());
    money(L"totalPrice", prices.GetTotalPrice());
}

std::wstring MakeCalculateSaleRequest(const OrderElements &order, bool defaultCopies,
                                      bool priceOnly)
{
    const std::wstring shipMethod =
        priceOnly ? std::wstring() : OrderAttribute(order.salesInfo, L"shippingMethod");

    const std::array<AskedLine, 3> asked = AskedLines(order, defaultCopies);
    std::wstring itemLines[3];
    for (size_t i = 0; i < asked.size(); ++i)
        if (asked[i].sent)
            itemLines[i] = ItemLine(asked[i].product, asked[i].copies);

    std::wstring state = OrderAttribute(order.contactInfo, L"stateOrProvinceCode");
    if (state.empty())
        state = OrderAttribute(order.shippingInfo, L"stateOrProvinceCode");
    if (state.empty())
        state = L"UT";
    state = ToUpper(state);

    return Format(L"\n<CalculateSaleRequest>\n   <SalesInfo billingState=\"%s\" shipMethod=\"%s\">\n"
                  L"      <SalesItems>\n          %s\n          %s\n          %s\n"
                  L"      </SalesItems>\n      %s\n  </SalesInfo>\n</CalculateSaleRequest>\n",
                  EscapeXmlAttribute(state), EscapeXmlAttribute(shipMethod), itemLines[0],
                  itemLines[1], itemLines[2], L"");
}

WebSalesInfo *CalculateSale(WindowHandle parent, bool defaultCopies, bool showErrors,
                            bool priceOnly)
{
    return CalculateSale(CurrentOrder(), parent, defaultCopies, showErrors, priceOnly);
}

WebSalesInfo *CalculateSale(const OrderElements &order, WindowHandle parent, bool defaultCopies,
                            bool showErrors, bool priceOnly)
{
    const std::wstring request = MakeCalculateSaleRequest(order, defaultCopies, priceOnly);
    const std::wstring tempFile = WorkFolderFile(L"temp.xml");
    DeleteFile(tempFile);
    // Until a new answer comes, the old one counts for no choices: whatever this request was
    // asked for, prices shown before it are not the ones to charge once it failed or was
    // cancelled.
    CurrentChoices().clear();

    QORMediaServer *server = FindMediaServer(L"", L"SalesServer");
    if (!server) {
        // Without the record there is no one to ask: a server error, never a silent success.
        if (!showErrors)
            return CurrentWebSalesInfo();
        ShowErrorDetail(L"MSG_PRICES_FAILED",
                        L"The sales server is not configured. No \"SalesServer\" record names it.");
        return nullptr;
    }
    std::wstring url;
    ResolveServerPath(L"url_sales_server", url);

    std::wstring body = L"username=" + UrlEncodeFormValue(server->userName) +
                        L"&password=" + UrlEncodeFormValue(server->userPassword) +
                        L"&locale=" + UrlEncodeFormValue(L"en_US") +
                        L"&requestXML=" + UrlEncodeFormValue(request);
    for (;;) {
        std::wstring answer;
        const HRESULT result = PostServiceRequest(*server, url, body, &answer);
        if (result == kServiceRequestAborted) {
            WipeText(body);
            return CurrentWebSalesInfo(); // the program is closing: nothing to show
        }
        if (SUCCEEDED(result)) {
            WipeText(body);
            // The answer is used from memory: a full disk that cannot take its copy does not
            // keep the prices from the person.
            bool copied = false;
            auto document = ReadAnswerKeepingCopy(tempFile, answer, copied);
            const XmlElement *info = document ? FirstChild(document->GetRoot()) : nullptr;
            if (!info) {
                // The prices shown stay; the person learns why they did not change.
                if (showErrors)
                    ShowErrorDetail(L"MSG_PRICES_FAILED",
                                    L"The sales service's answer could not be read. The prices "
                                    L"shown were not changed.");
                return CurrentWebSalesInfo();
            }
            std::wstring why;
            if (!CheckSalesAnswer(*info, why) ||
                !PricesTheOrderAsked(*info, order, defaultCopies, why)) {
                // Prices that cannot be right are never shown nor charged: the old answer stays.
                if (!showErrors)
                    return CurrentWebSalesInfo();
                ShowErrorDetail(L"MSG_PRICES_FAILED",
                                Format(L"Prices refused. The sales service answered prices that "
                                       L"cannot be right (%s); the prices shown were not changed.",
                                       why));
                return nullptr;
            }
            Current() = std::make_unique<WebSalesInfo>(*info);
            CurrentChoices() = request;
            ++Serial();
            return CurrentWebSalesInfo();
        }
        if (server->lastError.load() != 0) {
            if (showErrors) {
                const MessageOwners owners = CurrentMessageOwners();
                // Nothing is being sent here: the person learns that the prices could not
                // be fetched, not that an order failed.
                // A service reached that answered too slowly is no lost connection.
                if (AskRetryConnection(parent ? parent : owners.mainWindow, owners.currentPage,
                                       AnsweredTooSlowly(*server) ? L"MSG_PRICES_TOO_SLOW"
                                                                  : L"MSG_PRICES_NO_CONNECTION"))
                    continue;
            }
            WipeText(body);
            return CurrentWebSalesInfo();
        }
        WipeText(body);
        if (!showErrors)
            return CurrentWebSalesInfo();
        ShowErrorDetail(L"MSG_PRICES_FAILED", ServerText(answer),
                        L"The sales service could not calculate the prices. Please try again "
                        L"later.");
        return nullptr;
    }
}

} // namespace zenolo
