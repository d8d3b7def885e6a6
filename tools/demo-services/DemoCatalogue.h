#pragma once
// What the demo services know, read from their data file ("Services.xml"): the account the
// installation's server records carry, the price of each product, the ship methods and their
// prices, sales tax by state, promotions, the small address directory the address check knows,
// and the product, shipping and music matrices the matrix services answer.
//
// A price quote is computed here from those tables, in whole cents:
//   the movie (a product marked main): first copy unitPrice - unitDiscount, each further copy
//       copyPrice - copyDiscount;
//   every other product: each copy copyPrice - copyDiscount; when it is ordered together with the
//       movie its line gets the product's kit discount as salesItemDiscount;
//   promotions whose minimum the subtotal reaches are taken off the subtotal;
//   tax: the billing state's rate of the discounted subtotal (shipping is not taxed);
//   shipping: the ship method's price plus its per-item price for every copy after the first;
//   total: subtotal - discounts - promotions + tax + shipping.

#include "tools/demo-services/Money.h"
#include "tools/demo-services/ServiceXml.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zenolo::services {

struct ProductPrice
{
    std::string sku;   // an exact sku, or empty
    std::string match; // else: a text the sku contains ("-11-")
    std::string label;
    bool main = false; // the movie: its first copy has its own price
    Cents unitPrice = 0;
    Cents unitDiscount = 0;
    Cents copyPrice = 0;
    Cents copyDiscount = 0;
    Cents kitDiscount = 0;
};

struct ShipMethodPrice
{
    std::string id;
    Cents price = 0;
    Cents perItem = 0;
};

struct Promotion
{
    std::string label;
    Cents minSubtotal = 0;
    Cents amount = 0;
};

struct DirectoryEntry
{
    std::string zip;
    std::string city; // upper case
    std::string state;
};

struct SaleLine
{
    std::string sku;
    int copies = 0;
};

struct SaleQuote
{
    struct Item
    {
        std::string sku;
        int copies = 0;
        Cents unitPrice = 0, unitDiscount = 0, copyPrice = 0, copyDiscount = 0;
        Cents salesItemDiscount = 0;
        Cents price = 0; // the line before its discount
    };
    std::vector<Item> items;
    std::vector<Promotion> promotions;                      // the ones granted
    std::vector<std::pair<std::string, Cents>> shipOptions; // every method, for these items
    std::string shipMethod;
    Cents subtotal = 0; // after item discounts and promotions
    Cents tax = 0;
    Cents ship = 0;
    Cents total = 0;
};

class DemoCatalogue
{
public:
    DemoCatalogue();
    ~DemoCatalogue();

    // Reads the data file; false with a reason when it is missing or incomplete.
    bool Load(const std::string &path, std::string &error);

    // True when the account is the demo account (compared in constant time).
    bool CheckAccount(const std::string &userName, const std::string &password) const;

    const ProductPrice *FindProduct(const std::string &sku) const;
    const ShipMethodPrice *FindShipMethod(const std::string &id) const;
    // Hundredths of a percent; 0 for a state without sales tax.
    std::int64_t TaxRate(const std::string &state) const;
    const std::vector<DirectoryEntry> &Directory() const { return m_directory; }

    // Prices the lines (empty skus skipped) for the billing state and ship method (empty: no
    // shipping). False with the reason a customer may read when a line cannot be priced.
    bool Quote(const std::vector<SaleLine> &lines, const std::string &billingState,
               const std::string &shipMethod, SaleQuote &quote, std::string &error) const;

    // The matrix element ("ProductMatrix", "ShippingMatrix", "MusicMatrix") as XML text; empty
    // when the data file has none.
    std::string MatrixXml(const std::string &name) const;

private:
    std::unique_ptr<XmlNode> m_root;
    std::string m_userName;
    std::string m_password;
    std::vector<ProductPrice> m_products;
    std::vector<ShipMethodPrice> m_shipMethods;
    std::map<std::string, std::int64_t> m_taxRates; // state (upper case) -> hundredths of %
    std::vector<Promotion> m_promotions;
    std::vector<DirectoryEntry> m_directory;
};

// An element and its subtree as XML text (attributes escaped).
std::string WriteXml(const XmlNode &node, int depth = 0);
// Upper case of ASCII letters.
std::string UpperAscii(std::string text);

} // namespace zenolo::services
