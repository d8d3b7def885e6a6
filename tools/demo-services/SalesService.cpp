/*
 * Prices a CalculateSaleRequest for the demo account and renders the quote as a WebSalesInfo
 * element. Handle checks the account and parses the requestXML form field. It reads the SalesInfo
 * lines with ReadSalesInfo, asks the catalogue for a quote and wraps WebSalesInfoXml in the reply.
 * The payment handler uses ReadSalesInfo and the account helpers too, so both services read sale
 * lines and refuse accounts the same way.
 */
#include "tools/demo-services/SalesService.h"

#include "tools/demo-services/DemoServices.h"

#include <cctype>
#include <charconv>

namespace zenolo::services {

// Both values come from the parsed form; a missing field reads as an empty string and goes to the
// catalogue as such.
bool IsAuthorised(const DemoCatalogue &catalogue, const ServiceRequest &request)
{
    return catalogue.CheckAccount(request.Field("username"), request.Field("password"));
}

ServiceReply AccountRefused()
{
    return TextReply(401, "The account name or password is wrong.");
}

namespace {

// A host name and port as a Host header gives them, nothing else.
bool IsHostName(const std::string &host)
{
    // Accepts at most 255 letters, digits, dots, hyphens, colons and brackets, so a name with a
    // port or a bracketed IPv6 literal passes. Slashes, spaces, '@' and the like fail, so the Host
    // header cannot add a path or a user part to the sales page address.
    if (host.empty() || host.size() > 255)
        return false;
    for (const char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
            c != '[' && c != ']')
            return false;
    return true;
}

} // namespace

SalesService::SalesService(const DemoCatalogue &catalogue)
    : m_catalogue(catalogue)
{}

bool SalesService::ReadSalesInfo(const XmlNode &salesInfo, std::vector<SaleLine> &lines,
                                 std::string &billingState, std::string &shipMethod,
                                 std::string &error)
{
    // The billing state is upper-cased here, so any case the client sends reaches the quote in
    // upper case.
    billingState = UpperAscii(Attribute(salesInfo, "billingState"));
    shipMethod = Attribute(salesInfo, "shipMethod");
    // lines is cleared first; on failure the caller holds only the lines read before the bad one.
    lines.clear();
    const XmlNode *items = ChildElement(salesInfo, "SalesItems");
    if (!items) {
        error = "The request has no SalesItems.";
        return false;
    }
    for (const XmlNode *item : ChildElements(*items, "SalesItem")) {
        SaleLine line;
        line.sku = Attribute(*item, "sku");
        const std::string copies = Attribute(*item, "copies");
        // An item with no sku is skipped silently, even when its copies value is not a number.
        if (line.sku.empty())
            continue;
        // from_chars must consume the whole attribute: "3" gives 3, while "", "3x", " 3" and a
        // value out of range for copies all fail.
        const auto [end, code] =
            std::from_chars(copies.data(), copies.data() + copies.size(), line.copies);
        if (copies.empty() || code != std::errc() || end != copies.data() + copies.size()) {
            error = "The number of copies of " + line.sku + " is not a number.";
            return false;
        }
        lines.push_back(line);
    }
    return true;
}

std::string SalesService::WebSalesInfoXml(const SaleQuote &quote, const std::string &salesPage)
{
    // salesDiscount is the sum of the items' salesItemDiscount values; items discounted by 150 and
    // 25 cents give 175 cents.
    Cents discounts = 0;
    for (const auto &item : quote.items)
        discounts += item.salesItemDiscount;
    std::string xml = "\t<WebSalesInfo salesTax=\"" + FormatMoney(quote.tax) + "\" totalPrice=\"" +
                      FormatMoney(quote.total) + "\" shipPrice=\"" + FormatMoney(quote.ship) +
                      "\" shipMethod=\"" + XmlEscape(quote.shipMethod) + "\" subTotal=\"" +
                      FormatMoney(quote.subtotal) + "\" salesDiscount=\"" + FormatMoney(discounts) +
                      "\"";
    // salesPromoSrc is left out entirely when no sales page address is known, rather than written
    // empty.
    if (!salesPage.empty())
        xml += " salesPromoSrc=\"" + XmlEscape(salesPage) + "\"";
    xml += ">\n";
    xml += "\t\t<SalesItems>\n";
    for (const auto &item : quote.items) {
        xml += "\t\t\t<SalesItem sku=\"" + XmlEscape(item.sku) + "\" copies=\"" +
               std::to_string(item.copies) + "\" unitPrice=\"" + FormatMoney(item.unitPrice) +
               "\" unitDiscount=\"" + FormatMoney(item.unitDiscount) + "\" copyPrice=\"" +
               FormatMoney(item.copyPrice) + "\" copyDiscount=\"" + FormatMoney(item.copyDiscount) +
               "\" salesItemDiscount=\"" + FormatMoney(item.salesItemDiscount) + "\" itemPrice=\"" +
               FormatMoney(item.price) + "\"/>\n";
    }
    xml += "\t\t</SalesItems>\n";
    xml += "\t\t<SalesPromos>\n";
    for (const auto &promotion : quote.promotions) {
        xml += "\t\t\t<SalesPromo label=\"" + XmlEscape(promotion.label) + "\" subTotalPromo=\"" +
               FormatMoney(promotion.amount) + "\"/>\n";
    }
    xml += "\t\t</SalesPromos>\n";
    xml += "\t\t<shipOptions>\n";
    for (const auto &[method, price] : quote.shipOptions) {
        xml += "\t\t\t<shipOption shipMethod=\"" + XmlEscape(method) + "\" shipPrice=\"" +
               FormatMoney(price) + "\"/>\n";
    }
    xml += "\t\t</shipOptions>\n";
    xml += "\t</WebSalesInfo>\n";
    return xml;
}

ServiceReply SalesService::Handle(const ServiceRequest &request) const
{
    if (!IsAuthorised(m_catalogue, request))
        return AccountRefused();
    std::string reason;
    auto root = ParseXml(request.Field("requestXML"), &reason);
    if (!root || ElementName(*root) != "CalculateSaleRequest")
        return TextReply(400, "The request is not a CalculateSaleRequest.");
    const XmlNode *salesInfo = ChildElement(*root, "SalesInfo");
    if (!salesInfo)
        return TextReply(400, "The request has no SalesInfo.");
    std::vector<SaleLine> lines;
    std::string billingState, shipMethod;
    if (!ReadSalesInfo(*salesInfo, lines, billingState, shipMethod, reason))
        return TextReply(400, reason);
    SaleQuote quote;
    if (!m_catalogue.Quote(lines, billingState, shipMethod, quote, reason))
        return TextReply(400, reason);
    // The sales page is on this host, under the name the program reached it by.
    const std::string host = request.Header("Host");
    // A missing or unusable Host header gives an empty address, which drops salesPromoSrc instead
    // of failing the request.
    const std::string salesPage =
        IsHostName(host) ? "http://" + host + kSalesPagePath : std::string();
    return XmlReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CalculateSaleResponse>\n" +
                    WebSalesInfoXml(quote, salesPage) + "</CalculateSaleResponse>\n");
}

} // namespace zenolo::services
