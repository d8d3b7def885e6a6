#include "tools/demo-services/PaymentService.h"

#include "tools/demo-services/SalesService.h"

#include "platform/crypto/Fingerprint.h"
#include "platform/crypto/Md5.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string_view>

namespace zenolo::services {

namespace {

struct TestCard
{
    const char *number;
    const char *type;
};

// The numbers card processors publish for tests; no real account has them.
constexpr TestCard kTestCards[] = {
    {"4111111111111111", "Visa"},
    {"4012888888881881", "Visa"},
    {"4222222222222", "Visa"},
    {"5555555555554444", "MasterCard"},
    {"5105105105105100", "MasterCard"},
    {"2223000048400011", "MasterCard"},
    {"378282246310005", "American Express"},
    {"371449635398431", "American Express"},
    {"378734493671000", "American Express"},
    {"6011111111111117", "Discover"},
    {"6011000990139424", "Discover"},
};

bool IsDigits(const std::string &text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SameNoCase(const std::string &a, const std::string &b)
{
    return UpperAscii(a) == UpperAscii(b);
}

// The indefinite article before a card type's name, by how the name begins: "an American
// Express", "a Visa".
const char *ArticleFor(const std::string &name)
{
    const char first = name.empty() ? 'x' : char(std::tolower((unsigned char)name[0]));
    return std::string_view("aeiou").find(first) != std::string_view::npos ? "an" : "a";
}

bool Blank(const std::string &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isspace((unsigned char)c); });
}

// A client's payment reference: 1 to 64 letters, digits and hyphens.
bool IsReference(const std::string &text)
{
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Wipes every attribute value and text of a parsed tree that held card data.
void WipeTree(XmlNode &node)
{
    for (auto &[name, value] : node.attributes) {
        volatile wchar_t *p = value.data();
        for (size_t i = 0; i < value.size(); ++i)
            p[i] = 0;
        value.clear();
    }
    for (XmlNode &child : node.children) {
        volatile wchar_t *p = child.value.data();
        for (size_t i = 0; i < child.value.size(); ++i)
            p[i] = 0;
        WipeTree(child);
    }
}

// Whether "MM-YYYY" is this month or later.
bool ExpiryValid(const std::string &expiry, std::string &error)
{
    const size_t hyphen = expiry.find('-');
    const std::string month = hyphen == std::string::npos ? "" : expiry.substr(0, hyphen);
    const std::string year = hyphen == std::string::npos ? "" : expiry.substr(hyphen + 1);
    if (month.size() != 2 || year.size() != 4 || !IsDigits(month) || !IsDigits(year)) {
        error = "The card's expiry date is missing. Choose the month and the year.";
        return false;
    }
    const int m = std::stoi(month), y = std::stoi(year);
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    if (m < 1 || m > 12) {
        error = "The card's expiry month is not a month.";
        return false;
    }
    if (y < today.tm_year + 1900 || (y == today.tm_year + 1900 && m < today.tm_mon + 1)) {
        error = "The card has expired. Use a card that is still valid.";
        return false;
    }
    return true;
}

} // namespace

PaymentService::PaymentService(const DemoCatalogue &catalogue, WorkOrderBook &book)
    : m_catalogue(catalogue)
    , m_book(book)
{}

std::string PaymentService::TestCardType(const std::string &number)
{
    std::string digits;
    for (char c : number) {
        if (c == ' ' || c == '-')
            continue;
        digits += c;
    }
    for (const TestCard &card : kTestCards) {
        if (digits == card.number)
            return card.type;
    }
    return {};
}

ServiceReply PaymentService::Handle(const ServiceRequest &request) const
{
    if (!IsAuthorised(m_catalogue, request))
        return AccountRefused();
    std::string reason;
    auto root = ParseXml(request.Field("requestXML"), &reason);
    if (!root || ElementName(*root) != "SubmitSaleRequest")
        return TextReply(400, "The request is not a SubmitSaleRequest.");

    // Every way out of here wipes the card data the parsed request holds.
    struct Wiper
    {
        XmlNode &node;
        std::string *texts[4];
        ~Wiper()
        {
            WipeTree(node);
            for (std::string *text : texts)
                Wipe(*text);
        }
    };
    std::string type, number, code, name;
    Wiper wiper{*root, {&type, &number, &code, &name}};

    const XmlNode *salesInfo = ChildElement(*root, "SalesInfo");
    const XmlNode *billing = ChildElement(*root, "BillingInfo");
    if (!salesInfo || !billing)
        return TextReply(400, "The request needs SalesInfo and BillingInfo.");
    type = Attribute(*salesInfo, "ccType");
    number = Attribute(*salesInfo, "ccNum");
    code = Attribute(*salesInfo, "ccCode");
    name = Attribute(*salesInfo, "ccNameOnCard");
    const std::string expiry = Attribute(*salesInfo, "ccExp");

    for (const char *field :
         {"firstName", "lastName", "address1", "city", "stateOrProvinceCode", "postalCode"}) {
        if (Blank(Attribute(*billing, field)))
            return TextReply(402, "The billing address is incomplete. Fill in every billing "
                                  "field the card's statement goes to.");
    }

    // The client's reference of the order's payment (optional).
    std::string reference;
    if (const XmlNode *named = ChildElement(*salesInfo, "PaymentReference")) {
        reference = Attribute(*named, "id");
        if (!IsReference(reference))
            return TextReply(400, "The payment reference is not valid. It has 1 to 64 letters, "
                                  "digits and hyphens.");
    }

    std::vector<SaleLine> lines;
    std::string billingState, shipMethod;
    if (!SalesService::ReadSalesInfo(*salesInfo, lines, billingState, shipMethod, reason))
        return TextReply(400, reason);
    if (shipMethod.empty())
        return TextReply(402, "No ship method was chosen. Choose how the order is shipped.");
    SaleQuote quote;
    if (!m_catalogue.Quote(lines, billingState, shipMethod, quote, reason))
        return TextReply(402, reason);

    if (type.empty())
        return TextReply(402, "No card type was chosen. Choose the type of the card.");
    if (Blank(name))
        return TextReply(402, "The name on the card is missing. Type it as the card shows it.");
    const std::string testType = TestCardType(number);
    if (testType.empty())
        return TextReply(402, "The card was declined. The demo payment service accepts only "
                              "the usual test card numbers, such as 4111 1111 1111 1111.");
    if (!SameNoCase(testType, type))
        return TextReply(402, "The card number is not " + std::string(ArticleFor(type)) + " " +
                                  type + " number. Choose the card type that matches the card.");
    const size_t codeLength = testType == "American Express" ? 4 : 3;
    if (code.size() != codeLength || !IsDigits(code))
        return TextReply(402, "The card's security code is not valid. It has " +
                                  std::to_string(codeLength) + " digits.");
    if (!ExpiryValid(expiry, reason))
        return TextReply(402, reason);

    std::string workOrder;
    if (!reference.empty()) {
        // The order's payment again (its answer was lost, or the client was restarted): the
        // work order it got, no second charge, while no order was uploaded for it. Known from
        // the book, so across this service's restarts too.
        bool charged = false;
        workOrder = m_book.IssueOnce(
            quote.total, Md5::OfText(request.Field("username") + "\n" + reference), charged);
    } else {
        // The same request sent again (its answer was lost on the way): the work order it got,
        // no second charge, while no order was uploaded for it and this service runs.
        std::string text = request.Field("username") + "\n" + request.Field("requestXML");
        const std::string print = Fingerprint(text);
        Wipe(text);
        std::scoped_lock lock(m_mutex);
        auto known = print.empty() ? m_approved.end() : m_approved.find(print);
        long job = 0;
        std::string md5;
        if (known != m_approved.end() && !m_book.FindOrder(known->second, job, md5)) {
            workOrder = known->second;
        } else {
            workOrder = m_book.Issue(quote.total);
            if (!print.empty() && !workOrder.empty())
                m_approved[print] = workOrder;
        }
    }
    // Approved only once the book holds it: a payment it could not write down (a full disk)
    // would be forgotten at the next start, and charged again.
    if (workOrder.empty())
        return TextReply(503, "The payment could not be recorded, so it was not approved. Try "
                              "again later.");
    return XmlReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SubmitSaleResponse "
                    "preWorkOrderId=\"" +
                    workOrder + "\" amount=\"" + FormatMoney(quote.total) +
                    "\" result=\"approved\"/>\n");
}

} // namespace zenolo::services
