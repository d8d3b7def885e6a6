// The sales-price client against the demo services on the loopback stand-in: the request it
// sends (fields, escaping, the billing-state rule, copies, price only), the answer it keeps and
// its readers, and its failures (the retry popup of a lost connection, the detail popup of a
// server error, a missing record, an answer that is not XML).

#include "tests/ordering/OrderingFixture.h"

#include "framework/net/TransferWait.h"
#include "ordering/services/ServiceAnswers.h"
#include "ordering/services/WebSalesInfo.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/Path.h"
#include "platform/inet/Internet.h"
#include "tests/support/DecimalComma.h"
#include "tests/support/Wait.h"
#include "wizard/session/CProductionSession.h"

#include <QTest>

#include <clocale>

using namespace zenolo;
using namespace zenolo::test;

namespace {

class SalesTest : public OrderingFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OrderingFixture::SetUp());
        salesServer = Record(L"SalesServer", L"url_sales_server", services::kSalesPath);
        ASSERT_TRUE(salesServer);
    }
    // Every later request to the sales route gets this answer.
    void Script(int status, const std::string &body)
    {
        standIn.SetReply("POST", services::kSalesPath, ScriptedReply{status, body});
    }
    std::wstring SentRequest() const
    {
        return FromUtf8(standIn.LastRequest().Field("requestXML"));
    }

    QORMediaServer *salesServer = nullptr;
};

std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The attributes with one of them (name="value") set to another value.
std::string Replaced(const std::string &attributes, const std::string &assignment)
{
    const std::string name = assignment.substr(0, assignment.find('=') + 1);
    const size_t at = attributes.find(name);
    if (at == std::string::npos)
        return attributes + " " + assignment;
    const size_t end = attributes.find('"', attributes.find('"', at) + 1);
    return attributes.substr(0, at) + assignment + attributes.substr(end + 1);
}

std::wstring Expected(const std::wstring &state, const std::wstring &method, const std::wstring &a,
                      const std::wstring &b, const std::wstring &c)
{
    return L"\n<CalculateSaleRequest>\n   <SalesInfo billingState=\"" + state + L"\" shipMethod=\"" +
           method + L"\">\n      <SalesItems>\n          " + a + L"\n          " + b +
           L"\n          " + c + L"\n      </SalesItems>\n      \n  </SalesInfo>\n"
           L"</CalculateSaleRequest>\n";
}

} // namespace

TEST_F(SalesTest, SendsTheOrderAndKeepsTheDemoAnswer)
{
    WebSalesInfo *info = CalculateSale(main.handle(), false, true, false);
    ASSERT_NE(info, nullptr) << ToUtf8(LastHttpReply());
    EXPECT_EQ(info, CurrentWebSalesInfo());

    const RecordedRequest request = standIn.LastRequest();
    EXPECT_EQ(request.Field("username"), "demo");
    EXPECT_EQ(request.Field("password"), "zenolo-demo");
    EXPECT_EQ(request.Field("locale"), "en_US");
    // No contact state: the shipping state is the billing state.
    EXPECT_EQ(SentRequest(), Expected(L"UT", L"GROUND",
                                      L"<SalesItem sku=\"QOR-10-0001\" copies=\"2\" />",
                                      L"<SalesItem sku=\"QOR-11-0001\" copies=\"1\" />", L""));

    // Movie 29.95 + (9.95 - 2.00); book 34.95 less its 5.00 kit discount; Utah's 6.10 %; ground
    // 4.95 plus 1.00 for each further copy.
    EXPECT_NEAR(info->GetSalesTax(), 4.14, 1e-9);
    EXPECT_NEAR(info->GetShipPrice(), 6.95, 1e-9);
    EXPECT_NEAR(info->GetTotalPrice(), 78.94, 1e-9);
    auto movie = info->FindItem(L"qor-10-0001");
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->GetCopies(), 2);
    EXPECT_NEAR(movie->GetUnitPrice(), 29.95, 1e-9);
    EXPECT_NEAR(movie->GetCopyPrice(), 9.95, 1e-9);
    EXPECT_NEAR(movie->GetCopyDiscount(), 2.00, 1e-9);
    auto bookItem = info->FindItem(order.secondProduct->GetAttributeByName(L"sku"));
    ASSERT_TRUE(bookItem);
    EXPECT_NEAR(bookItem->GetSalesItemDiscount(), 5.00, 1e-9);
    EXPECT_FALSE(info->FindItem(L"QOR-13-0001"));
    EXPECT_FALSE(info->FindItem(L""));
    EXPECT_FALSE(info->FindItem(static_cast<const XmlAttribute *>(nullptr)));
    ASSERT_TRUE(info->GetShipOptions());
    EXPECT_EQ(info->GetShipOptions()->GetChildren().size(), 3u);
    ASSERT_NE(info->GetSalesPromos(), nullptr); // the demo data has no promotions
    EXPECT_TRUE(info->GetSalesPromos()->GetChildren().empty());
    // The demo's sales page, on the services' own host.
    ASSERT_NE(info->GetSalesPromoSrc(), nullptr);
    EXPECT_TRUE(info->GetSalesPromoSrc()->ends_with(L"/sales-page"));

    // Price only: no ship method, so no shipping.
    info = CalculateSale(main.handle(), false, true, true);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(SentRequest().find(L"shipMethod=\"\""), std::wstring::npos);
    EXPECT_NEAR(info->GetShipPrice(), 0, 1e-9);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SalesTest, RequestTextFollowsTheOrder)
{
    struct Case
    {
        const char *name;
        std::function<void()> change;
        bool defaultCopies, priceOnly;
        std::wstring expected;
    };
    const std::wstring movie2 = L"<SalesItem sku=\"QOR-10-0001\" copies=\"2\" />";
    const std::wstring book1 = L"<SalesItem sku=\"QOR-11-0001\" copies=\"1\" />";
    Case cases[] = {
        {"shipping state typed in lower case",
         [&] { SetOrderAttribute(shipping, L"stateOrProvinceCode", L"ny"); }, false, false,
         Expected(L"NY", L"GROUND", movie2, book1, L"")},
        {"the billing state wins over the shipping state",
         [&] { SetOrderAttribute(contact, L"stateOrProvinceCode", L"ca"); }, false, false,
         Expected(L"CA", L"GROUND", movie2, book1, L"")},
        {"no state at all", [&] { SetOrderAttribute(shipping, L"stateOrProvinceCode", L""); },
         false, false, Expected(L"UT", L"GROUND", movie2, book1, L"")},
        {"price only", [] {}, false, true, Expected(L"UT", L"", movie2, book1, L"")},
        {"a book of no copies sends no line",
         [&] { SetOrderAttribute(book.get(), L"copies", L"0"); }, true, false,
         Expected(L"UT", L"GROUND", movie2, L"", L"")},
        {"no copies and the default flag",
         [&] { book->DeleteAttribute(book->GetAttributeByName(L"copies")); }, true, false,
         Expected(L"UT", L"GROUND", movie2, book1, L"")},
        {"no copies without the default flag",
         [&] { book->DeleteAttribute(book->GetAttributeByName(L"copies")); }, false, false,
         Expected(L"UT", L"GROUND", movie2, L"", L"")},
        {"a main product without copies sends one",
         [&] { mainProduct->DeleteAttribute(mainProduct->GetAttributeByName(L"copies")); },
         false, false,
         Expected(L"UT", L"GROUND", L"<SalesItem sku=\"QOR-10-0001\" copies=\"1\" />", book1,
                  L"")},
        {"values are escaped",
         [&] {
             SetOrderAttribute(book.get(), L"sku", L"A&B\"<x>");
             SetOrderAttribute(sales, L"shippingMethod", L"\"/><Evil x=\"");
         },
         false, false,
         Expected(L"UT", L"&quot;/&gt;&lt;Evil x=&quot;", movie2,
                  L"<SalesItem sku=\"A&amp;B&quot;&lt;x&gt;\" copies=\"1\" />", L"")},
    };
    for (Case &c : cases) {
        MakeOrder();
        c.change();
        EXPECT_EQ(MakeCalculateSaleRequest(order, c.defaultCopies, c.priceOnly), c.expected)
            << c.name;
    }
    // The poster: sent for copies above 0, when it has a sku.
    MakeOrder();
    poster = std::make_unique<XmlElement>(L"BuildRequirements");
    order.thirdProduct = poster.get();
    EXPECT_EQ(MakeCalculateSaleRequest(order, true, false),
              Expected(L"UT", L"GROUND", movie2, book1, L""));
    SetOrderAttribute(poster.get(), L"sku", L"QOR-13-0001");
    EXPECT_EQ(MakeCalculateSaleRequest(order, true, false),
              Expected(L"UT", L"GROUND", movie2, book1,
                       L"<SalesItem sku=\"QOR-13-0001\" copies=\"1\" />"));
    // A negative count orders nothing: no line, never copies="-1".
    SetOrderAttribute(poster.get(), L"copies", L"-1");
    EXPECT_EQ(MakeCalculateSaleRequest(order, true, false),
              Expected(L"UT", L"GROUND", movie2, book1, L""));
    SetOrderAttribute(book.get(), L"copies", L"-1");
    EXPECT_EQ(MakeCalculateSaleRequest(order, true, false),
              Expected(L"UT", L"GROUND", movie2, L"", L""));
}

TEST_F(SalesTest, PricesThatCannotBeRightAreRefused)
{
    WebSalesInfo *first = CalculateSale(main.handle(), false, true, false);
    ASSERT_NE(first, nullptr);
    const double total = first->GetTotalPrice();
    const std::string huge = "1" + std::string(299, '0');
    const std::string tiny = "0." + std::string(297, '0') + "1";
    struct Case
    {
        const char *name;
        std::string answer;
        const wchar_t *shown; // what the message names
    } cases[] = {
        {"a negative total", "totalPrice=\"-50\"", L"totalPrice=\"-50\""},
        {"not a number", "salesTax=\"nan\"", L"salesTax=\"nan\""},
        {"infinite", "shipPrice=\"inf\"", L"shipPrice=\"inf\""},
        {"300 digits", "totalPrice=\"" + huge + "\"", L"totalPrice=\"10000000000000000000...\""},
        {"300 digits of a fraction", "salesTax=\"" + tiny + "\"",
         L"salesTax=\"0.000000000000000000...\""},
        {"an item's negative price", "item:unitPrice=\"-29.95\"", L"unitPrice=\"-29.95\""},
        {"an item's negative copies", "item:copies=\"-1\"", L"(copies=\"-1\")"},
        {"a ship option's price", "option:shipPrice=\"-6.95\"", L"shipPrice=\"-6.95\""},
        {"a promotion", "promo:subTotalPromo=\"NaN\"", L"subTotalPromo=\"NaN\""},
        // Prices of other copies than asked for answer another order: the book is asked once.
        {"the book priced for 3 copies", "book:copies=\"3\"",
         L"QOR-11-0001 copies=\"3\", asked for 1"},
        {"the movie priced for 1 copy", "item:copies=\"1\"",
         L"QOR-10-0001 copies=\"1\", asked for 2"},
        // Every product asked for is priced, once, with its copies; nothing else is; and the
        // lines add up to the total.
        {"the book left out (the total as it was)", "book:", L"QOR-11-0001 is not priced"},
        {"the book left out, the total without it", "book:;info:totalPrice=\"46\"",
         L"QOR-11-0001 is not priced"},
        {"the book's copies left out", "book:<SalesItem sku=\"QOR-11-0001\" copyPrice=\"14\"/>",
         L"QOR-11-0001 copies=\"\", asked for 1"},
        {"the book priced twice",
         "book:<SalesItem sku=\"QOR-11-0001\" copies=\"1\" copyPrice=\"14\"/>"
         "<SalesItem sku=\"qor-11-0001\" copies=\"1\"/>",
         L"QOR-11-0001 is priced 2 times"},
        {"a poster nobody asked for, in the total",
         "extra:<SalesItem sku=\"QOR-13-0001\" copies=\"1\" copyPrice=\"20\"/>;"
         "info:totalPrice=\"80\"",
         L"QOR-13-0001 copies=\"1\" was not asked for"},
        {"a poster nobody asked for, priced at nothing",
         "extra:<SalesItem sku=\"QOR-13-0001\" copies=\"1\"/>",
         L"QOR-13-0001 copies=\"1\" was not asked for"},
        {"lines a dollar short of the total", "info:totalPrice=\"61\"",
         L"its lines come to 60.00, its total says 61.00"},
        {"lines two cents over the total", "info:totalPrice=\"59.98\"",
         L"its lines come to 60.00, its total says 59.98"},
        {"a tax left out of the total", "info:salesTax=\"4.14\"",
         L"its lines come to 63.14, its total says 60.00"},
        {"an item discount left out of the total", "item:copies=\"2\" unitPrice=\"30\" "
         "copyPrice=\"10\" salesItemDiscount=\"5\"",
         L"its lines come to 55.00, its total says 60.00"},
        {"a promotion left out of the total", "promo:subTotalPromo=\"3\"",
         L"its lines come to 57.00, its total says 60.00"},
    };
    const unsigned long serial = PriceAnswerSerial();
    for (const Case &c : cases) {
        // Sound prices of the order (the movie twice, the book once) but for the row's change:
        // 30 + 10 for the movie, 14 for the book, 1 tax and 5 shipping come to the total of 60.
        std::string info = "salesTax=\"1\" shipPrice=\"5\" totalPrice=\"60\"",
                    item = "copies=\"2\" unitPrice=\"30\" copyPrice=\"10\"", option, promo,
                    book = "<SalesItem sku=\"QOR-11-0001\" copies=\"1\" copyPrice=\"14\"/>",
                    extra;
        for (const std::string &a : Split(c.answer, ';')) {
            if (a.starts_with("item:"))
                item = a.substr(5);
            else if (a.starts_with("book:"))
                book = a.substr(5).empty() || a[5] == '<'
                           ? a.substr(5)
                           : "<SalesItem sku=\"QOR-11-0001\" " + a.substr(5) + "/>";
            else if (a.starts_with("extra:"))
                extra = a.substr(6);
            else if (a.starts_with("option:"))
                option = a.substr(7);
            else if (a.starts_with("promo:"))
                promo = a.substr(6);
            else if (a.starts_with("info:"))
                info = Replaced(info, a.substr(5));
            else
                info = a;
        }
        Script(200, "<CalculateSaleResponse><WebSalesInfo " + info +
                        "><SalesItems><SalesItem sku=\"QOR-10-0001\" " + item +
                        "/>" + book + extra + "</SalesItems><SalesPromos><Promo " + promo +
                        "/></SalesPromos><shipOptions><shipOption shipMethod=\"GROUND\" " +
                        option + "/></shipOptions></WebSalesInfo></CalculateSaleResponse>");
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        EXPECT_EQ(CalculateSale(main.handle(), false, true, false), nullptr) << c.name;
        // The customise page's words: prices, not an upload.
        EXPECT_EQ(text, L"Prices refused.") << c.name;
        EXPECT_TRUE(subtext.starts_with(L"The sales service answered prices that cannot be right"))
            << c.name << ": " << ToUtf8(subtext);
        EXPECT_NE(subtext.find(c.shown), std::wstring::npos) << c.name << ": " << ToUtf8(subtext);
        // The old prices stay; silently asked, the old answer comes back without a popup.
        ASSERT_NE(CurrentWebSalesInfo(), nullptr) << c.name;
        EXPECT_EQ(CurrentWebSalesInfo()->GetTotalPrice(), total) << c.name;
        EXPECT_EQ(CalculateSale(main.handle(), false, false, false), CurrentWebSalesInfo());
        EXPECT_EQ(FindPopup(), nullptr);
        // No answer was taken: a page that showed the old one still shows the current one.
        EXPECT_EQ(PriceAnswerSerial(), serial) << c.name;
    }
    // Sound prices are taken again.
    Script(200, "<CalculateSaleResponse><WebSalesInfo totalPrice=\"12.50\" salesTax=\"0\">"
                "<SalesItems><SalesItem sku=\"QOR-10-0001\" copies=\"2\" unitPrice=\"10\" "
                "copyPrice=\"2.5\"/><SalesItem sku=\"QOR-11-0001\" copies=\"1\"/>"
                "</SalesItems></WebSalesInfo></CalculateSaleResponse>");
    ASSERT_NE(CalculateSale(main.handle(), false, true, false), nullptr);
    EXPECT_EQ(CurrentWebSalesInfo()->GetTotalPrice(), 12.5);
    EXPECT_EQ(PriceAnswerSerial(), serial + 1);
    // A total a cent off its lines (a service that rounds the sum of unrounded amounts) stands;
    // an item of no copies for a product not asked for prices nothing and is no extra product.
    Script(200, "<CalculateSaleResponse><WebSalesInfo totalPrice=\"12.51\" salesTax=\"0\">"
                "<SalesItems><SalesItem sku=\"QOR-10-0001\" copies=\"2\" unitPrice=\"10\" "
                "copyPrice=\"2.5\"/><SalesItem sku=\"QOR-11-0001\" copies=\"1\"/>"
                "<SalesItem sku=\"QOR-13-0001\" copies=\"0\"/>"
                "</SalesItems></WebSalesInfo></CalculateSaleResponse>");
    ASSERT_NE(CalculateSale(main.handle(), false, true, false), nullptr);
    EXPECT_EQ(PriceAnswerSerial(), serial + 2);
}

// Each product asked for is held to the copies the request named for it, whatever the others
// are: a product the order names without a sku asks nothing and checks nothing, and a book whose
// copies were never chosen is asked (and answered) as none unless copies default to one.
TEST_F(SalesTest, EveryProductAskedForIsHeldToItsOwnCopies)
{
    struct Case
    {
        const char *name;
        std::function<void()> change;
        bool defaultCopies;
        std::string items; // the answer's SalesItems
        bool taken;
    } cases[] = {
        {"the book never chosen, answered as none", [&] {
             book->DeleteAttribute(book->GetAttributeByName(L"copies"));
         }, false, "<SalesItem sku=\"QOR-10-0001\" copies=\"2\"/>"
                   "<SalesItem sku=\"QOR-11-0001\" copies=\"0\"/>", true},
        {"the book never chosen, copies defaulting to one, answered as none", [&] {
             book->DeleteAttribute(book->GetAttributeByName(L"copies"));
         }, true, "<SalesItem sku=\"QOR-10-0001\" copies=\"2\"/>"
                  "<SalesItem sku=\"QOR-11-0001\" copies=\"0\"/>", false},
        {"the movie without a sku, the book priced for 3", [&] {
             SetOrderAttribute(mainProduct.get(), L"sku", L"");
         }, false, "<SalesItem sku=\"QOR-11-0001\" copies=\"3\"/>", false},
        {"the movie without a sku, the book as asked", [&] {
             SetOrderAttribute(mainProduct.get(), L"sku", L"");
         }, false, "<SalesItem sku=\"QOR-11-0001\" copies=\"1\"/>", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeOrder();
        c.change();
        // Items of no amounts: their total is 0, so only the copies decide.
        Script(200, "<CalculateSaleResponse><WebSalesInfo totalPrice=\"0\"><SalesItems>" +
                        c.items + "</SalesItems></WebSalesInfo></CalculateSaleResponse>");
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        WebSalesInfo *info = CalculateSale(main.handle(), c.defaultCopies, true, false);
        EXPECT_EQ(info != nullptr, c.taken) << ToUtf8(subtext);
        EXPECT_EQ(text, c.taken ? L"" : L"Prices refused.");
    }
}

TEST_F(SalesTest, ShipPriceWithoutTheAttributeSumsTheItems)
{
    // No item prices, a promotion of 1, a tax of 1 ("1,5" reads 1) and shipping of 5.5: 5.5.
    Script(200, "<CalculateSaleResponse><WebSalesInfo salesTax=\"1,5\" totalPrice=\"5.5\">"
                "<SalesItems><SalesItem sku=\"QOR-10-0001\" copies=\"2\" shipPrice=\"2.5\"/>"
                "<SalesItem sku=\"QOR-11-0001\" copies=\"1\" shipPrice=\"3\"/></SalesItems>"
                "<salespromos><Promo subTotalPromo=\"1\"/></salespromos>"
                "</WebSalesInfo></CalculateSaleResponse>");
    // Numbers read the same whatever locale the program runs in.
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    test::DecimalCommaDesktop desktop;
    WebSalesInfo *info = CalculateSale(main.handle(), false, true, false);
    ASSERT_NE(info, nullptr);
    EXPECT_NEAR(info->GetShipPrice(), 5.5, 1e-9);
    EXPECT_NEAR(info->GetTotalPrice(), 5.5, 1e-9);
    EXPECT_NEAR(info->GetSalesTax(), 1, 1e-9); // "1,5": the leading number only
    ASSERT_NE(info->GetSalesPromos(), nullptr);
    auto item = info->FindItem(L"qor-11-0001");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetCopies(), 1);
    EXPECT_EQ(item->GetUnitPrice(), 0); // a missing attribute reads 0
    EXPECT_EQ(WebSalesItem(XmlElement(L"SalesItem")).GetCopies(), 0);
    // The item is the caller's copy.
    item.reset();
    EXPECT_TRUE(info->FindItem(L"QOR-11-0001"));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(SalesTest, ServerErrorShowsTheDetailAndKeepsTheOldAnswer)
{
    WebSalesInfo *first = CalculateSale(main.handle(), false, true, false);
    ASSERT_NE(first, nullptr);
    const double total = first->GetTotalPrice();

    Script(500, "The prices cannot be given now. Try again later.");
    std::wstring text, subtext;
    RecordMessage(text, subtext);
    EXPECT_EQ(CalculateSale(main.handle(), false, true, false), nullptr);
    EXPECT_EQ(text, L"The prices cannot be given now.");
    EXPECT_EQ(subtext, L"Try again later.");
    ASSERT_NE(CurrentWebSalesInfo(), nullptr);
    EXPECT_EQ(CurrentWebSalesInfo()->GetTotalPrice(), total);

    // Silent: the old answer, no popup.
    EXPECT_EQ(CalculateSale(main.handle(), false, false, false), CurrentWebSalesInfo());
    EXPECT_EQ(FindPopup(), nullptr);

    // An answer that is not XML leaves the old answer current, and says so in the page's words:
    // no parser's report, no internal name.
    Script(200, "<CalculateSaleResponse><WebSalesInfo totalPrice=");
    RecordMessage(text, subtext);
    EXPECT_EQ(CalculateSale(main.handle(), false, true, false), CurrentWebSalesInfo());
    EXPECT_EQ(CurrentWebSalesInfo()->GetTotalPrice(), total);
    EXPECT_EQ(text, L"The sales service's answer could not be read.");
    EXPECT_EQ(subtext, L"The prices shown were not changed.");
    // A page of markup from a server in trouble is never shown; the page's own words are.
    Script(500, "<html><body><h1>502 Bad Gateway</h1></body></html>");
    RecordMessage(text, subtext);
    EXPECT_EQ(CalculateSale(main.handle(), false, true, false), nullptr);
    EXPECT_EQ(text, L"The sales service could not calculate the prices.");
    EXPECT_EQ(subtext, L"Please try again later.");
}

// A disk that cannot take the answer's copy (here its place is a folder that stays) does not keep
// the prices from the person: they are read from the answer itself, and nothing is said.
TEST_F(SalesTest, PricesComeWhenTheirCopyCannotBeWritten)
{
    const std::filesystem::path copy = ResolveNativePath(WorkFolderFile(L"temp.xml"));
    std::filesystem::create_directories(copy / "in the way");
    std::wstring text, subtext;
    RecordMessage(text, subtext);
    WebSalesInfo *info = CalculateSale(main.handle(), false, true, false);
    ASSERT_NE(info, nullptr);
    EXPECT_NEAR(info->GetTotalPrice(), 78.94, 1e-9);
    EXPECT_EQ(text, L"");
    EXPECT_TRUE(std::filesystem::is_directory(copy));
    std::filesystem::remove_all(copy);
}

TEST_F(SalesTest, LostConnectionOffersRetryWhileChosen)
{
    ASSERT_NE(CalculateSale(main.handle(), false, true, false), nullptr);
    WebSalesInfo *old = CurrentWebSalesInfo();
    MediaServerList.clear();
    ASSERT_TRUE(OfflineRecord(L"SalesServer", L"url_sales_server"));
    auto popups = std::make_shared<int>(0);
    // Retry once, then cancel.
    AnswerPopups({VK_RETURN, VK_ESCAPE}, popups);
    EXPECT_EQ(CalculateSale(main.handle(), false, true, false), old);
    EXPECT_EQ(*popups, 2);
    // Silent: no popup.
    EXPECT_EQ(CalculateSale(main.handle(), false, false, false), old);
}

// A price request whose wait ran out (the start's shared wait, a page's bounded one) is a failure
// the person learns of, as a lost connection is: the prices could not be fetched, with Retry;
// never the silent end of a request the person cancelled.
TEST_F(SalesTest, APriceRequestWhoseWaitRanOutSaysThePricesCouldNotBeFetched)
{
    ASSERT_NE(CalculateSale(main.handle(), false, true, false), nullptr);
    WebSalesInfo *old = CurrentWebSalesInfo();
    const size_t requests = standIn.RequestCount();
    TransferWaitScope scope(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::WaitUntil([&] { return scope.Expired(); }));
    std::wstring text, subtext;
    RecordMessage(text, subtext); // answers the question with Cancel
    EXPECT_EQ(CalculateSale(main.handle(), false, true, false), old);
    EXPECT_EQ(text, L"The prices of your order could not be fetched: the price service cannot "
                    L"be reached. Nothing was ordered or charged. Check your internet "
                    L"connection and try again.");
    EXPECT_EQ(salesServer->lastError.load(), inet::ERROR_INTERNET_TIMEOUT);
    EXPECT_EQ(standIn.RequestCount(), requests); // nothing was sent once the time had run out
}

TEST_F(SalesTest, MissingRecordIsAServerError)
{
    MediaServerList.clear();
    std::wstring text, subtext;
    RecordMessage(text, subtext);
    EXPECT_EQ(CalculateSale(main.handle(), true, true, true), nullptr);
    EXPECT_NE(subtext.find(L"SalesServer"), std::wstring::npos) << ToUtf8(subtext);
    EXPECT_EQ(CalculateSale(main.handle(), true, false, true), nullptr); // no answer yet: null
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

TEST_F(SalesTest, PricesTheProductionSessionTheMainWindowNames)
{
    CProductionSession session;
    session.mainProduct = std::make_unique<QORBuildRequirements>();
    session.mainProduct->AddAttributeByName(L"sku", L"QOR-10-0001");
    session.EnsureOrderAttributes();
    session.EnsureContactInfo();
    session.EnsureSalesInfo();
    session.EnsureShippingInfo();
    SetOrderAttribute(session.shippingInfo, L"stateOrProvinceCode", L"ny");
    SetOrderSession(&session);
    const OrderElements current = CurrentOrder();
    EXPECT_EQ(current.mainProduct, session.mainProduct.get());
    EXPECT_EQ(current.salesInfo, session.salesInfo);
    EXPECT_EQ(current.secondProduct, nullptr);
    ASSERT_NE(CalculateSale(main.handle(), true, true, false), nullptr);
    EXPECT_EQ(SentRequest(), Expected(L"NY", L"GROUND",
                                      L"<SalesItem sku=\"QOR-10-0001\" copies=\"1\" />", L"", L""));
    SetOrderSession(nullptr);
    EXPECT_EQ(CurrentOrder().mainProduct, nullptr);
}

// Popup answering scheduled for more popups than showed up ends with its test: the test that runs
// next (below) finds no step of this one's fixture firing into it.
TEST_F(SalesTest, AnswersLeftOverEndWithTheirTest)
{
    auto answered = std::make_shared<int>(0);
    AnswerPopups({VK_RETURN, VK_RETURN, VK_RETURN}, answered);
    ASSERT_NE(CalculateSale(main.handle(), false, true, false), nullptr);
    EXPECT_EQ(*answered, 0);
}

TEST_F(SalesTest, TheNextTestIsLeftAlone)
{
    // Long enough for a left-over step (every 2 ms) to have fired many times.
    bool fired = false;
    QTimer::singleShot(100, [&] { fired = true; });
    while (!fired)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // A popup of this test is answered by nobody but this test.
    std::wstring text, subtext;
    Script(500, "First. Second.");
    RecordMessage(text, subtext);
    EXPECT_EQ(CalculateSale(main.handle(), false, true, false), nullptr);
    EXPECT_EQ(text, L"First.");
    EXPECT_EQ(subtext, L"Second.");
}

TEST(SalesText, EscapesAttributeValues)
{
    EXPECT_EQ(EscapeXmlAttribute(L"a&b<c>d\"e'f"), L"a&amp;b&lt;c&gt;d&quot;e'f");
}

ZENOLO_TOOLKIT_TEST_MAIN()
