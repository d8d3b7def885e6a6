// The sales-price, matrix and update services of the demo installation, asked through the
// system's own server records: prices computed from the demo data, the answer's shape as the
// client reads it, price-only requests, refusals, and the matrices equal to the configuration's.

#include "tests/tools/DemoServicesFixture.h"

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"

#include <algorithm>
#include <filesystem>

using namespace zenolo;
using namespace zenolo::test;
using services::Attribute;
using services::ChildElement;
using services::ChildElements;
using services::ParseXml;

namespace {

std::wstring Item(const std::wstring &sku, int copies)
{
    return L"<SalesItem sku=\"" + sku + L"\" copies=\"" + std::to_wstring(copies) + L"\" />";
}

// The request text as the sales-price client lays it out.
std::wstring CalculateRequest(const std::wstring &state, const std::wstring &shipMethod,
                              const std::wstring &a, const std::wstring &b = {},
                              const std::wstring &c = {})
{
    return L"\n<CalculateSaleRequest>\n   <SalesInfo billingState=\"" + state +
           L"\" shipMethod=\"" + shipMethod + L"\">\n      <SalesItems>\n          " + a +
           L"\n          " + b + L"\n          " + c +
           L"\n      </SalesItems>\n      \n  </SalesInfo>\n</CalculateSaleRequest>\n";
}

class SalesServiceTest : public DemoServicesTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DemoServicesTest::SetUp());
        sales = Record(L"SalesServer", L"url_sales_server", services::kSalesPath);
        ASSERT_TRUE(sales);
    }

    HRESULT Calculate(const std::wstring &request, std::string &answer)
    {
        auto fields = Account();
        fields.emplace_back(L"locale", L"en_US");
        fields.emplace_back(L"requestXML", request);
        return Post(sales, fields, answer);
    }

    QORMediaServer *sales = nullptr;
};

} // namespace

TEST_F(SalesServiceTest, PricesTheOrderFromTheDemoData)
{
    std::string answer;
    ASSERT_EQ(Calculate(CalculateRequest(L"ut", L"GROUND", Item(L"QOR-10-0001", 3),
                                         Item(L"QOR-11-0001", 1)),
                        answer),
              S_OK)
        << answer;
    auto root = ParseXml(answer);
    ASSERT_TRUE(root) << answer;
    // The client keeps the root's first child element.
    const auto children = ChildElements(*root);
    ASSERT_FALSE(children.empty());
    const services::XmlNode &info = *children.front();
    EXPECT_EQ(services::ElementName(info), "WebSalesInfo");
    // Movie: 29.95 + 2 x (9.95 - 2.00) = 45.85; book 34.95 less its 5.00 kit discount: 75.80.
    // Utah's 6.10 % of 75.80 is 4.62; ground: 4.95 + 3 further copies x 1.00 = 7.95.
    EXPECT_EQ(Attribute(info, "salesTax"), "4.62");
    EXPECT_EQ(Attribute(info, "shipPrice"), "7.95");
    EXPECT_EQ(Attribute(info, "totalPrice"), "88.37");

    const auto items = ChildElements(*ChildElements(info).front());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(Attribute(*items[0], "sku"), "QOR-10-0001");
    EXPECT_EQ(Attribute(*items[0], "copies"), "3");
    EXPECT_EQ(Attribute(*items[0], "unitPrice"), "29.95");
    EXPECT_EQ(Attribute(*items[0], "copyPrice"), "9.95");
    EXPECT_EQ(Attribute(*items[0], "copyDiscount"), "2.00");
    EXPECT_EQ(Attribute(*items[0], "salesItemDiscount"), "0.00");
    EXPECT_EQ(Attribute(*items[1], "salesItemDiscount"), "5.00");

    // The receipt's arithmetic gives back the movie's first copy: total + sale discount - the
    // further copies - tax - shipping.
    const double total = 88.37, discount = 5.00, copies = 2 * 7.95 + 34.95, tax = 4.62, ship = 7.95;
    EXPECT_NEAR(total + discount - copies - tax - ship, 29.95, 0.001);

    const services::XmlNode *options = ChildElement(info, "shipOptions");
    ASSERT_TRUE(options);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto *option : ChildElements(*options))
        got.emplace_back(Attribute(*option, "shipMethod"), Attribute(*option, "shipPrice"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"GROUND", "7.95"}, {"2DAY", "18.95"}, {"OVERNIGHT", "33.95"}};
    EXPECT_EQ(got, expected);

    // The sales page the cross-sell page shows, on the host the program asked.
    const std::string page = Attribute(info, "salesPromoSrc");
    EXPECT_EQ(page, standIn.BaseUrl() + services::kSalesPagePath);
    std::string html;
    EXPECT_EQ(Send(sales, "GET", Wide(services::kSalesPagePath), {}, "", html), 200);
    EXPECT_NE(html.find("<title>More from your photos</title>"), std::string::npos) << html;
}

TEST_F(SalesServiceTest, PriceOnlyLeavesShippingOutAndStatesWithoutTaxPayNone)
{
    std::string answer;
    ASSERT_EQ(Calculate(CalculateRequest(L"OR", L"", Item(L"QOR-10-0001", 1), Item(L"", 0),
                                         Item(L"QOR-13-0001", 0)),
                        answer),
              S_OK)
        << answer;
    auto root = ParseXml(answer);
    ASSERT_TRUE(root);
    const services::XmlNode &info = *ChildElements(*root).front();
    EXPECT_EQ(Attribute(info, "shipPrice"), "0.00");
    EXPECT_EQ(Attribute(info, "salesTax"), "0.00");
    EXPECT_EQ(Attribute(info, "totalPrice"), "29.95");
    // A poster of no copies earns no kit discount.
    const auto items = ChildElements(*ChildElements(info).front());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(Attribute(*items[1], "salesItemDiscount"), "0.00");
}

TEST_F(SalesServiceTest, RefusalsAnswerATextTheClientShows)
{
    struct Case
    {
        const wchar_t *state, *method;
        std::wstring item;
        const char *text;
    };
    const Case cases[] = {
        {L"UT", L"GROUND", Item(L"QOR-99-0001", 1), "The product QOR-99-0001 is not sold here."},
        {L"UT", L"BY-SEA", Item(L"QOR-10-0001", 1), "The ship method BY-SEA is not offered."},
        {L"UT", L"GROUND", Item(L"QOR-10-0001", 100), "must lie between 0 and 99"},
        {L"UT", L"GROUND", L"<SalesItem sku=\"QOR-10-0001\" copies=\"two\" />", "not a number"},
        {L"UT", L"GROUND", Item(L"A&amp;B", 1), "The product A&B is not sold here."},
    };
    for (const Case &c : cases) {
        std::string answer;
        EXPECT_EQ(Calculate(CalculateRequest(c.state, c.method, c.item), answer), E_FAIL);
        EXPECT_NE(answer.find(c.text), std::string::npos) << answer;
        EXPECT_EQ(sales->lastError.load(), 0u);
    }
    std::string answer;
    EXPECT_EQ(Calculate(L"<CalculateSaleRequest><SalesInfo>", answer), E_FAIL);
    EXPECT_EQ(answer, "The request is not a CalculateSaleRequest.");
    // An external entity in the request is never fetched or read.
    EXPECT_EQ(Calculate(L"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                        L"<CalculateSaleRequest><SalesInfo billingState=\"&e;\"><SalesItems>" +
                            Item(L"QOR-10-0001", 1) +
                            L"</SalesItems></SalesInfo>"
                            L"</CalculateSaleRequest>",
                        answer),
              E_FAIL);
    EXPECT_EQ(answer.find("root:"), std::string::npos);
}

TEST_F(SalesServiceTest, EveryServiceRefusesAnotherAccount)
{
    struct Route
    {
        const wchar_t *id, *token;
        const char *path;
    };
    const Route routes[] = {
        {L"S1", L"url_sales_server", services::kSalesPath},
        {L"S2", L"src_product_matrix", services::kProductMatrixPath},
        {L"S3", L"url_ship_to_address", services::kAddressPath},
        {L"S4", L"url_payment", services::kPaymentPath},
        {L"S5", L"url_audio_resources", services::kAudioCataloguePath},
        {L"S6", L"url_app_update", services::kUpdatePath},
    };
    for (const Route &route : routes) {
        QORMediaServer *record = Record(route.id, route.token, route.path, L"demo", L"guess");
        ASSERT_TRUE(record);
        std::string answer;
        EXPECT_EQ(Post(record, {{L"username", L"demo"}, {L"password", L"guess"}}, answer), E_FAIL);
        EXPECT_EQ(answer, "The account name or password is wrong.") << route.path;
    }
}

TEST_F(SalesServiceTest, MatricesAreThoseOfTheDemoConfigurationPlusTheStylesOfferedForDownload)
{
    // The application configuration read as the program reads it.
    XmlDocument config;
    ASSERT_TRUE(config.Open(
        SystemPath(SourceDir() / "demo" / "Bin" / "Resource.QOR_en_US" / "Configuration.xml"),
        XmlReadOptions::Outside()));
    ASSERT_TRUE(config.Read());
    config.ReleaseParser();

    struct Matrix
    {
        const wchar_t *token;
        const char *path;
        const char *name;
    };
    const Matrix matrices[] = {
        {L"src_product_matrix", services::kProductMatrixPath, "ProductMatrix"},
        {L"src_shipping_matrix", services::kShippingMatrixPath, "ShippingMatrix"},
        {L"src_music_matrix", services::kMusicMatrixPath, "MusicMatrix"}};
    for (const Matrix &m : matrices) {
        QORMediaServer *record = Record(FromUtf8(m.name) + L"Server", m.token, m.path);
        std::string answer;
        auto fields = Account();
        fields.emplace_back(L"locale", L"en_US");
        ASSERT_EQ(Post(record, fields, answer), S_OK) << answer;
        auto root = ParseXml(answer);
        ASSERT_TRUE(root);
        const services::XmlNode *served = ChildElement(*root, m.name);
        ASSERT_TRUE(served) << answer;
        const XmlElement *local = config.GetRoot()->GetChildByName(FromUtf8(m.name), false);
        ASSERT_TRUE(local);
        const auto options = ChildElements(*served);
        // The configuration's options come first, in its order. Behind them the product matrix
        // offers the styles the installation lacks, each one a style the services can send.
        ASSERT_GE(options.size(), local->GetChildren().size()) << m.name;
        for (size_t i = local->GetChildren().size(); i < options.size(); ++i) {
            ASSERT_EQ(std::string(m.name), "ProductMatrix");
            const std::string sku = Attribute(*options[i], "refSku");
            EXPECT_EQ(const_cast<XmlElement *>(local)->Find(FromUtf8(sku), tok::refSku), nullptr) << sku;
            EXPECT_FALSE(std::filesystem::exists(SourceDir() / "demo" / "QORMediaServer" / sku))
                << sku;
            EXPECT_TRUE(std::filesystem::is_directory(SourceDir() / "demo" / "DemoServices" /
                                                      "OfferedStyles" / "QORMediaServer" / sku))
                << sku;
            EXPECT_NE(Attribute(*options[i], "use"), "default") << sku;
        }
        for (size_t i = 0; i < local->GetChildren().size(); ++i) {
            XmlElement &option = *local->GetChildren()[i];
            EXPECT_EQ(FromUtf8(services::ElementName(*options[i])), option.GetName());
            for (const char *attribute : {"id", "refSku", "label", "use"}) {
                const XmlAttribute *a = option.GetAttributeByName(FromUtf8(attribute));
                EXPECT_EQ(Attribute(*options[i], attribute), a ? ToUtf8(a->GetValue()) : "")
                    << m.name << " " << attribute;
            }
            // The served thumbnail names the same file from the server root (the answer is read
            // from the work folder, where a relative path would mean something else).
            const XmlAttribute *own = option.GetAttributeByName(L"thumbnail");
            const std::string served = Attribute(*options[i], "thumbnail");
            if (!own) {
                EXPECT_EQ(served, "");
                continue;
            }
            auto tail = [](std::string path) {
                std::replace(path.begin(), path.end(), '\\', '/');
                return path.substr(path.find("/QORMediaServer/"));
            };
            EXPECT_EQ(served.rfind("//qor_localserver/", 0), 0u) << served;
            EXPECT_EQ(tail(served), tail(ToUtf8(own->GetValue())));
        }
    }
}

TEST_F(SalesServiceTest, TheUpdateServiceHasNoUpdate)
{
    QORMediaServer *update = Record(L"AppUpdateServer", L"url_app_update", services::kUpdatePath);
    auto fields = std::vector<std::pair<std::wstring, std::wstring>>{{L"appName", L"ZenoloStudio"},
                                                                     {L"appVersion", L"2.18.0.0"}};
    for (auto &field : Account())
        fields.push_back(field);
    fields.emplace_back(L"locale", L"en_US");
    fields.emplace_back(L"sku", L"");
    std::string answer;
    ASSERT_EQ(Post(update, fields, answer), S_OK) << answer;
    auto root = ParseXml(answer);
    ASSERT_TRUE(root);
    const services::XmlNode *url = ChildElement(*root, "url");
    ASSERT_TRUE(url) << answer;
    EXPECT_EQ(services::ElementText(*url), "");

    EXPECT_EQ(Post(update, Account(), answer), E_FAIL);
    EXPECT_EQ(answer, "The request names no program.");
}
