// The payment service of the demo services: the usual test cards of each type approved with a
// work order, every other card and every incomplete sale declined with a text whose first
// sentence says why, and no card data in any file of the services.

#include "tests/tools/DemoServicesFixture.h"

#include "tools/demo-services/PaymentService.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace zenolo;
using namespace zenolo::test;
using services::Attribute;
using services::ParseXml;

namespace fs = std::filesystem;

namespace {

class PaymentServiceTest : public DemoServicesTest
{
protected:
    // Every byte of every file below folder, joined.
    static std::string AllFiles(const fs::path &folder)
    {
        std::string all;
        std::error_code ec;
        for (const auto &entry : fs::recursive_directory_iterator(folder, ec)) {
            if (entry.is_regular_file())
                all += ReadFile(entry.path());
        }
        return all;
    }
};

} // namespace

TEST_F(PaymentServiceTest, TestCardsOfEveryTypeAreApprovedWithAWorkOrder)
{
    struct Case
    {
        const wchar_t *type, *number, *code;
    };
    const Case cards[] = {{L"Visa", L"4111111111111111", L"123"},
                          {L"MasterCard", L"5555 5555 5555 4444", L"321"},
                          {L"American Express", L"378282246310005", L"1234"},
                          {L"Discover", L"6011-1111-1111-1117", L"999"}};
    std::set<std::string> workOrders;
    for (const Case &c : cards) {
        Card card;
        card.type = c.type;
        card.number = c.number;
        card.code = c.code;
        std::string answer;
        ASSERT_EQ(Pay(card, answer), S_OK) << answer;
        auto root = ParseXml(answer);
        ASSERT_TRUE(root) << answer;
        const std::string id = Attribute(*root, "preWorkOrderId");
        EXPECT_EQ(id.size(), 10u);
        EXPECT_TRUE(
            std::all_of(id.begin(), id.end(), [](char ch) { return ch >= '0' && ch <= '9'; }));
        workOrders.insert(id);
        // Movie 29.95 + 7.95, book 34.95 - 5.00: 67.85; tax 4.14; ground 4.95 + 2.00.
        EXPECT_EQ(Attribute(*root, "amount"), "78.94");
        EXPECT_EQ(answer.find(ToUtf8(c.number)), std::string::npos);
    }
    EXPECT_EQ(workOrders.size(), 4u);
    EXPECT_EQ(services::PaymentService::TestCardType("4222222222222"), "Visa");
    EXPECT_EQ(services::PaymentService::TestCardType("4111111111111112"), "");
}

// The test cards a person is told about, in the program's help and in the README: the same
// number for each type in both, and each one paid by the demo service.
TEST_F(PaymentServiceTest, TheCardsTheHelpAndTheReadmeNameAreTheSameAndArePaid)
{
    auto cardsIn = [](const fs::path &file) {
        const std::string text = ReadFile(file);
        std::map<std::string, std::string> cards;
        const std::regex card("(Visa|MasterCard|American Express)\\s+([0-9][0-9 ]{11,22}[0-9])");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), card);
             it != std::sregex_iterator(); ++it) {
            std::string digits = (*it)[2];
            digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
            cards.emplace((*it)[1], digits);
        }
        return cards;
    };
    const auto help = cardsIn(SourceDir() / "demo" / "Bin" / "Resource.QOR_en_US" / "Skin" /
                              "Files" / "Help.html");
    const auto readme = cardsIn(SourceDir() / "README.md");
    EXPECT_EQ(help.size(), 3u);
    EXPECT_EQ(help, readme);
    for (const auto &[type, number] : help) {
        SCOPED_TRACE(type);
        Card card;
        card.type = Wide(type);
        card.number = Wide(number);
        card.code = type == "American Express" ? L"1234" : L"123";
        std::string answer;
        EXPECT_EQ(Pay(card, answer), S_OK) << answer;
        EXPECT_NE(answer.find("preWorkOrderId"), std::string::npos) << answer;
    }
}

TEST_F(PaymentServiceTest, OtherCardsAndIncompleteSalesAreDeclined)
{
    struct Case
    {
        Card card;
        std::wstring shipMethod;
        std::wstring billingCity;
        const char *text;
    };
    auto with = [](auto change) {
        Card card;
        change(card);
        return card;
    };
    const Case cases[] = {
        {with([](Card &c) { c.number = L"4000123412341234"; }), L"GROUND", L"Salt Lake City",
         "The card was declined."},
        {with([](Card &c) { c.number = L"5555555555554444"; }), L"GROUND", L"Salt Lake City",
         "The card number is not a Visa number."},
        {with([](Card &c) { c.code = L"12"; }), L"GROUND", L"Salt Lake City",
         "The card's security code is not valid."},
        {with([](Card &c) {
             c.type = L"American Express";
             c.number = L"371449635398431";
         }),
         L"GROUND", L"Salt Lake City", "The card's security code is not valid. It has 4 digits."},
        {with([](Card &c) { c.expiry = L"01-2001"; }), L"GROUND", L"Salt Lake City",
         "The card has expired."},
        {with([](Card &c) { c.expiry = L"-"; }), L"GROUND", L"Salt Lake City",
         "The card's expiry date is missing."},
        {with([](Card &c) { c.name = L"  "; }), L"GROUND", L"Salt Lake City",
         "The name on the card is missing."},
        {with([](Card &c) { c.type = L""; }), L"GROUND", L"Salt Lake City",
         "No card type was chosen."},
        {Card(), L"", L"Salt Lake City", "No ship method was chosen."},
        {Card(), L"GROUND", L"", "The billing address is incomplete."},
    };
    for (const Case &c : cases) {
        std::string answer;
        EXPECT_EQ(Pay(c.card, answer, c.shipMethod, c.billingCity), E_FAIL);
        EXPECT_EQ(answer.rfind(c.text, 0), 0u) << answer;
        EXPECT_EQ(payment->lastError.load(), 0u);
        EXPECT_EQ(answer.find(ToUtf8(c.card.number)), std::string::npos);
    }
}

TEST_F(PaymentServiceTest, NoCardDataIsWrittenAnywhere)
{
    std::string answer;
    Card card;
    card.name = L"Zebediah Quartermain";
    card.code = L"987";
    ASSERT_EQ(Pay(card, answer), S_OK) << answer;
    card.number = L"4000123412341234";
    EXPECT_EQ(Pay(card, answer), E_FAIL);

    const std::string files = AllFiles(settings.dataFolder);
    EXPECT_FALSE(files.empty()); // the work order is kept
    // (The 3-digit code is no text worth searching for: work-order ids are random digits.)
    for (const char *secret :
         {"4111111111111111", "4000123412341234", "Zebediah", "12-2099", "zenolo-demo"})
        EXPECT_EQ(files.find(secret), std::string::npos) << secret;
}
