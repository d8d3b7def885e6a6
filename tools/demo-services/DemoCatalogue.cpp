/*
 * Loads the demo data file into tables and answers lookups and price quotes from them. Load parses
 * the XML and keeps the tree for MatrixXml. It then refills each table from its section: a missing
 * section leaves the table empty, and a missing money attribute reads as 0. Quote prices order
 * lines through FindProduct, TaxRate and FindShipMethod over those tables, and CheckAccount
 * compares against the stored account. The other methods read only what Load stored. The file also
 * provides UpperAscii and WriteXml for the services.
 */
#include "tools/demo-services/DemoCatalogue.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <cctype>

namespace zenolo::services {

namespace {

bool EqualsNoCaseAscii(const std::string &a, const std::string &b)
{
    // The length test comes first, so only strings of equal size are compared byte by byte. For
    // example, "TRUE" equals "true".
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

// Compares every byte whatever the first difference, so the time taken tells nothing.
bool SameSecret(const std::string &a, const std::string &b)
{
    // Unequal lengths set the flag up front because the shorter text is padded with 0. Without
    // this, "ab" and "ab\0" would compare equal. The loop always runs over the longer length.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? (unsigned char)a[i] : 0;
        const unsigned char y = i < b.size() ? (unsigned char)b[i] : 0;
        difference |= x ^ y;
    }
    return difference == 0;
}

bool ReadMoney(const XmlNode &node, const char *name, Cents &out, std::string &error)
{
    // An absent or empty attribute reads as 0 and succeeds, so every amount in the data file is
    // optional.
    const std::string text = Attribute(node, name);
    if (text.empty()) {
        out = 0;
        return true;
    }
    const auto value = ParseMoney(text);
    if (!value) {
        // The error names the element and the attribute, for example "Product unitPrice is not an
        // amount: abc".
        error = ElementName(node) + " " + name + " is not an amount: " + text;
        return false;
    }
    out = *value;
    return true;
}

} // namespace

// Takes the text by value and upper-cases it byte by byte. Each byte is cast to unsigned char for
// toupper.
std::string UpperAscii(std::string text)
{
    for (char &c : text)
        c = char(std::toupper((unsigned char)c));
    return text;
}

std::string WriteXml(const XmlNode &node, int depth)
{
    // Indentation is one tab per depth level.
    const std::string indent(size_t(depth), '\t');
    std::string out = indent + "<" + ElementName(node);
    for (const auto &[name, value] : node.attributes)
        out += " " + ToUtf8(name) + "=\"" + XmlEscape(ToUtf8(value)) + "\"";
    const auto children = ChildElements(node);
    const std::string text = ElementText(node);
    bool blank = std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
    // An element with no children and only blank text is written self-closing.
    if (children.empty() && blank)
        return out + "/>\n";
    out += ">";
    // When an element has children, its own text is not written, and the closing tag is indented
    // to line up with the opening tag.
    if (!children.empty()) {
        out += "\n";
        for (const XmlNode *child : children)
            out += WriteXml(*child, depth + 1);
        out += indent;
    } else {
        out += XmlEscape(text);
    }
    return out + "</" + ElementName(node) + ">\n";
}

DemoCatalogue::DemoCatalogue() = default;
DemoCatalogue::~DemoCatalogue() = default;

bool DemoCatalogue::Load(const std::string &path, std::string &error)
{
    std::string reason;
    // The parsed tree is kept for MatrixXml after the tables are filled.
    m_root = ParseXmlFile(path, &reason);
    if (!m_root) {
        error = path + ": " + reason;
        return false;
    }
    const XmlNode &root = *m_root;

    const XmlNode *account = ChildElement(root, "Account");
    // The account needs a userName. The password may be empty.
    if (!account || Attribute(*account, "userName").empty()) {
        error = path + ": no Account with a userName";
        return false;
    }
    m_userName = Attribute(*account, "userName");
    m_password = Attribute(*account, "userPassword");

    // Each table is cleared just before it is refilled, so a second Load replaces the tables
    // rather than adding to them.
    m_products.clear();
    if (const XmlNode *products = ChildElement(root, "Products")) {
        for (const XmlNode *p : ChildElements(*products, "Product")) {
            ProductPrice price;
            price.sku = Attribute(*p, "sku");
            price.match = Attribute(*p, "match");
            price.label = Attribute(*p, "label");
            // A product is the main one only when the attribute is "true" in any case. An absent
            // attribute means false.
            price.main = EqualsNoCaseAscii(Attribute(*p, "main"), "true");
            if (price.sku.empty() && price.match.empty()) {
                error = path + ": a Product needs a sku or a match";
                return false;
            }
            // The first bad amount stops Load. ReadMoney has already written the error.
            if (!ReadMoney(*p, "unitPrice", price.unitPrice, error) ||
                !ReadMoney(*p, "unitDiscount", price.unitDiscount, error) ||
                !ReadMoney(*p, "copyPrice", price.copyPrice, error) ||
                !ReadMoney(*p, "copyDiscount", price.copyDiscount, error) ||
                !ReadMoney(*p, "kitDiscount", price.kitDiscount, error))
                return false;
            m_products.push_back(price);
        }
    }
    m_shipMethods.clear();
    if (const XmlNode *shipping = ChildElement(root, "Shipping")) {
        for (const XmlNode *m : ChildElements(*shipping, "ShipMethod")) {
            ShipMethodPrice method;
            method.id = Attribute(*m, "id");
            if (method.id.empty()) {
                error = path + ": a ShipMethod needs an id";
                return false;
            }
            if (!ReadMoney(*m, "price", method.price, error) ||
                !ReadMoney(*m, "perItem", method.perItem, error))
                return false;
            m_shipMethods.push_back(method);
        }
    }
    m_taxRates.clear();
    if (const XmlNode *tax = ChildElement(root, "SalesTax")) {
        for (const XmlNode *s : ChildElements(*tax, "State")) {
            Cents rate = 0;
            if (!ReadMoney(*s, "rate", rate, error))
                return false;
            // Rates are keyed by the upper-cased code. A repeated code overwrites the earlier
            // rate.
            m_taxRates[UpperAscii(Attribute(*s, "code"))] = rate;
        }
    }
    m_promotions.clear();
    if (const XmlNode *promotions = ChildElement(root, "Promotions")) {
        for (const XmlNode *p : ChildElements(*promotions, "Promotion")) {
            Promotion promotion;
            promotion.label = Attribute(*p, "label");
            if (!ReadMoney(*p, "minSubtotal", promotion.minSubtotal, error) ||
                !ReadMoney(*p, "subTotalPromo", promotion.amount, error))
                return false;
            m_promotions.push_back(promotion);
        }
    }
    m_directory.clear();
    if (const XmlNode *directory = ChildElement(root, "AddressDirectory")) {
        for (const XmlNode *z : ChildElements(*directory, "Zip")) {
            // City and state are upper-cased here so that AddressService can compare them with its
            // upper-cased input. The ZIP code is stored as written.
            m_directory.push_back({Attribute(*z, "code"), UpperAscii(Attribute(*z, "city")),
                                   UpperAscii(Attribute(*z, "state"))});
        }
    }
    return true;
}

bool DemoCatalogue::CheckAccount(const std::string &userName, const std::string &password) const
{
    // Both are compared in full, so a wrong name takes as long as a wrong password.
    const bool name = SameSecret(userName, m_userName);
    const bool secret = SameSecret(password, m_password);
    return name && secret;
}

const ProductPrice *DemoCatalogue::FindProduct(const std::string &sku) const
{
    // An empty sku finds nothing rather than matching every match text.
    if (sku.empty())
        return nullptr;
    // Exact skus, in any case, are tried before any match text. Among the match texts, the first
    // in file order that appears in the upper-cased sku wins. For example, "abc-11-x" becomes
    // "ABC-11-X", which contains "-11-".
    for (const ProductPrice &p : m_products) {
        if (!p.sku.empty() && EqualsNoCaseAscii(p.sku, sku))
            return &p;
    }
    const std::string upper = UpperAscii(sku);
    for (const ProductPrice &p : m_products) {
        if (p.sku.empty() && upper.find(UpperAscii(p.match)) != std::string::npos)
            return &p;
    }
    return nullptr;
}

const ShipMethodPrice *DemoCatalogue::FindShipMethod(const std::string &id) const
{
    for (const ShipMethodPrice &m : m_shipMethods) {
        if (EqualsNoCaseAscii(m.id, id))
            return &m;
    }
    return nullptr;
}

std::int64_t DemoCatalogue::TaxRate(const std::string &state) const
{
    auto it = m_taxRates.find(UpperAscii(state));
    // A state without an entry has rate 0.
    return it == m_taxRates.end() ? 0 : it->second;
}

bool DemoCatalogue::Quote(const std::vector<SaleLine> &lines, const std::string &billingState,
                          const std::string &shipMethod, SaleQuote &quote, std::string &error) const
{
    // The quote is reset first, so items from an earlier call never carry over.
    quote = SaleQuote();
    quote.shipMethod = shipMethod;
    bool movieOrdered = false;
    int copies = 0;
    for (const SaleLine &line : lines) {
        // Lines with an empty sku are skipped, not refused.
        if (line.sku.empty())
            continue;
        if (line.copies < 0 || line.copies > 99) {
            error = "The number of copies of " + line.sku + " must lie between 0 and 99.";
            return false;
        }
        const ProductPrice *price = FindProduct(line.sku);
        if (!price) {
            error = "The product " + line.sku + " is not sold here.";
            return false;
        }
        SaleQuote::Item item;
        item.sku = line.sku;
        item.copies = line.copies;
        item.unitPrice = price->unitPrice;
        item.unitDiscount = price->unitDiscount;
        item.copyPrice = price->copyPrice;
        item.copyDiscount = price->copyDiscount;
        const Cents copy = price->copyPrice - price->copyDiscount;
        if (price->main) {
            // A worked example: unitPrice 2000, unitDiscount 500, copyPrice 1000, copyDiscount 200
            // and 3 copies give 1500 + 2 * 800 = 3100. Zero copies give 0 rather than a negative
            // price.
            item.price = line.copies > 0
                             ? price->unitPrice - price->unitDiscount + (line.copies - 1) * copy
                             : 0;
            movieOrdered = movieOrdered || line.copies > 0;
        } else {
            item.price = line.copies * copy;
        }
        // The total of copies over all lines sets the shipping price.
        copies += line.copies;
        quote.items.push_back(item);
    }
    // Lines with zero copies still count as items. Only an order whose skus are all empty is
    // refused.
    if (quote.items.empty()) {
        error = "The order holds no product.";
        return false;
    }

    Cents subtotal = 0;
    for (SaleQuote::Item &item : quote.items) {
        // Every item's sku was found in the first pass, so this lookup finds a product again.
        const ProductPrice *price = FindProduct(item.sku);
        if (movieOrdered && !price->main && item.copies > 0)
            item.salesItemDiscount = std::min(price->kitDiscount, item.price);
        subtotal += item.price - item.salesItemDiscount;
    }
    // Each promotion's threshold is tested against the subtotal before any promotion, and each
    // amount is capped by what remains. For example, a subtotal of 1000 with promotions of 800
    // (minimum 500) and 500 (minimum 900): both qualify, the first leaves 200, and the second
    // takes only that 200.
    const Cents beforePromotions = subtotal;
    for (const Promotion &promotion : m_promotions) {
        if (beforePromotions >= promotion.minSubtotal && promotion.amount > 0) {
            const Cents amount = std::min(promotion.amount, subtotal);
            quote.promotions.push_back({promotion.label, promotion.minSubtotal, amount});
            subtotal -= amount;
        }
    }
    quote.subtotal = subtotal;
    quote.tax = PercentOf(subtotal, TaxRate(billingState));

    for (const ShipMethodPrice &method : m_shipMethods) {
        // Every method is priced for these items, even when none is chosen. For example, price
        // 500, perItem 100 and 4 copies give 800. Zero copies give 0.
        const Cents price = copies > 0 ? method.price + (copies - 1) * method.perItem : 0;
        quote.shipOptions.emplace_back(method.id, price);
    }
    // With no ship method named, ship stays 0.
    if (!shipMethod.empty()) {
        const ShipMethodPrice *method = FindShipMethod(shipMethod);
        if (!method) {
            error = "The ship method " + shipMethod + " is not offered.";
            return false;
        }
        quote.ship = copies > 0 ? method->price + (copies - 1) * method->perItem : 0;
    }
    quote.total = quote.subtotal + quote.tax + quote.ship;
    return true;
}

std::string DemoCatalogue::MatrixXml(const std::string &name) const
{
    // With no loaded tree, or no such element, the answer is empty. Depth 1 indents the element
    // one tab inside the answer root.
    const XmlNode *matrix = m_root ? ChildElement(*m_root, name) : nullptr;
    return matrix ? WriteXml(*matrix, 1) : std::string();
}

} // namespace zenolo::services
