#include "ordering/services/WebSalesInfo.h"

#include "framework/net/QORMediaServer.h"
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

// An answer is the prices of the copies asked for: an item of a product asked for that names
// other copies (a service that priced another order) answers another request.
bool AnswersTheCopiesAsked(const XmlElement &info, const OrderElements &order, bool defaultCopies,
                           std::wstring &why)
{
    const int fallback = defaultCopies ? 1 : 0;
    const struct
    {
        const XmlElement *product;
        int copies;
    } asked[] = {{order.mainProduct, CopiesOf(order.mainProduct, OrderedProduct::Movie, 1)},
                 {order.secondProduct, CopiesOf(order.secondProduct, OrderedProduct::Book, fallback)},
                 {order.thirdProduct, CopiesOf(order.thirdProduct, OrderedProduct::Poster, fallback)}};
    const XmlElement *items = FirstChild(&info);
    if (!items)
        return true;
    for (const auto &[product, copies] : asked) {
        const std::wstring sku = OrderAttribute(product, L"sku");
        if (sku.empty())
            continue;
        for (const auto &item : items->GetChildren()) {
            if (!EqualsNoCase(OrderAttribute(item.get(), L"sku"), sku) ||
                !HasOrderAttribute(item.get(), L"copies"))
                continue;
            const std::wstring answered = OrderAttribute(item.get(), L"copies");
            if (std::wcstol(answered.c_str(), nullptr, 10) != copies && copies > 0) {
                why = Format(L"%s copies=\"%s\", asked for %d", sku, Shown(answered), copies);
                return false;
            }
        }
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
    if (HasOrderAttribute(this, L"shipPrice"))
        return SalesNumber(this, L"shipPrice");
    double sum = 0;
    if (const XmlElement *items = FirstChild(this))
        for (const auto &item : items->GetChildren())
            sum += SalesNumber(item.get(), L"shipPrice");
    return sum;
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

std::wstring MakeCalculateSaleRequest(const OrderElements &order, bool defaultCopies,
                                      bool priceOnly)
{
    const std::wstring shipMethod =
        priceOnly ? std::wstring() : OrderAttribute(order.salesInfo, L"shippingMethod");

    const int fallback = defaultCopies ? 1 : 0;
    const int mainCopies = CopiesOf(order.mainProduct, OrderedProduct::Movie, 1);
    const int secondCopies = CopiesOf(order.secondProduct, OrderedProduct::Book, fallback);
    const int thirdCopies = CopiesOf(order.thirdProduct, OrderedProduct::Poster, fallback);

    const std::wstring mainLine = ItemLine(order.mainProduct, mainCopies);
    std::wstring secondLine, thirdLine;
    if (secondCopies > 0 && HasOrderAttribute(order.secondProduct, L"sku"))
        secondLine = ItemLine(order.secondProduct, secondCopies);
    // Like the second product's: a count below 1 orders nothing (a negative one never reaches the
    // service as an order line).
    if (thirdCopies > 0 && HasOrderAttribute(order.thirdProduct, L"sku"))
        thirdLine = ItemLine(order.thirdProduct, thirdCopies);

    std::wstring state = OrderAttribute(order.contactInfo, L"stateOrProvinceCode");
    if (state.empty())
        state = OrderAttribute(order.shippingInfo, L"stateOrProvinceCode");
    if (state.empty())
        state = L"UT";
    state = ToUpper(state);

    return Format(L"\n<CalculateSaleRequest>\n   <SalesInfo billingState=\"%s\" shipMethod=\"%s\">\n"
                  L"      <SalesItems>\n          %s\n          %s\n          %s\n"
                  L"      </SalesItems>\n      %s\n  </SalesInfo>\n</CalculateSaleRequest>\n",
                  EscapeXmlAttribute(state), EscapeXmlAttribute(shipMethod), mainLine, secondLine,
                  thirdLine, L"");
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
                !AnswersTheCopiesAsked(*info, order, defaultCopies, why)) {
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
                if (AskRetryConnection(parent ? parent : owners.mainWindow, owners.currentPage,
                                       L"MSG_PRICES_NO_CONNECTION"))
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
