// The payment service of the demo services: the usual test cards of each type approved with a
// work order, every other card and every incomplete sale declined with a text whose first
// sentence says why, a payment sent again charged once (across the service's restarts too), and
// no card data in any file of the services.

#include "tests/tools/DemoServicesFixture.h"

#include "tools/demo-services/PaymentService.h"
#include "tools/demo-services/WorkOrderBook.h"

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
        {with([](Card &c) { c.type = L"American Express"; }), L"GROUND", L"Salt Lake City",
         "The card number is not an American Express number. Choose the card type that "
         "matches the card."},
        {with([](Card &c) { c.type = L"MasterCard"; }), L"GROUND", L"Salt Lake City",
         "The card number is not a MasterCard number."},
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

// A payment that names its reference is charged once for its amount, whatever else of it changed
// (the expiry corrected, another card) and however often it comes, until its order was uploaded;
// the service knows it after its own restart. Without a reference only an exact repeat is known,
// and only while the service runs.
TEST_F(PaymentServiceTest, APaymentIsChargedOnceForItsReferenceAcrossRestarts)
{
    auto pay = [&](const Card &card, const std::wstring &reference,
                   const std::wstring &shipMethod = L"GROUND") {
        std::string answer;
        EXPECT_EQ(Pay(card, answer, shipMethod, L"Salt Lake City", reference), S_OK) << answer;
        auto root = ParseXml(answer);
        return root ? Attribute(*root, "preWorkOrderId") : std::string();
    };
    auto restart = [&] {
        demo = std::make_unique<services::DemoServices>(settings);
        std::string error;
        ASSERT_TRUE(demo->Load(error)) << error;
        demo->Mount(standIn.Host());
    };
    const std::wstring reference = L"0f3a9c41d2b7e8a05c6f1e2d3b4a5968";
    Card card;
    const std::string first = pay(card, reference);
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(demo->Charges(), 1u);

    Card otherExpiry;
    otherExpiry.expiry = L"11-2098";
    Card otherCard;
    otherCard.type = L"MasterCard";
    otherCard.number = L"5555555555554444";
    otherCard.code = L"321";
    struct Case
    {
        const char *what;
        const Card &card;
        std::wstring reference;
        std::wstring shipMethod;
        bool charged; // a new work order
    };
    const Case cases[] = {
        {"the same payment again", card, reference, L"GROUND", false},
        {"another expiry", otherExpiry, reference, L"GROUND", false},
        {"another card", otherCard, reference, L"GROUND", false},
        {"another amount (second-day shipping)", card, reference, L"2DAY", true},
        {"another payment", card, L"7d1e", L"GROUND", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = demo->Charges();
        const std::string workOrder = pay(c.card, c.reference, c.shipMethod);
        EXPECT_EQ(demo->Charges(), before + (c.charged ? 1 : 0));
        EXPECT_EQ(workOrder == first, !c.charged);
    }

    // Started again on its data folder: the payment is known still.
    ASSERT_NO_FATAL_FAILURE(restart());
    const size_t issued = demo->Charges();
    EXPECT_EQ(pay(card, reference), first);
    EXPECT_EQ(demo->Charges(), issued);

    // Without a reference: an exact repeat only, and only while the service runs.
    const std::string plain = pay(card, L"");
    EXPECT_EQ(pay(card, L""), plain);
    EXPECT_EQ(demo->Charges(), issued + 1);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_NE(pay(card, L""), plain);
    EXPECT_EQ(demo->Charges(), issued + 2);

    // A reference that is no reference is refused.
    for (const std::wstring &bad : {std::wstring(L"../x"), std::wstring(65, L'a')}) {
        std::string answer;
        EXPECT_EQ(Pay(card, answer, L"GROUND", L"Salt Lake City", bad), E_FAIL);
        EXPECT_EQ(answer.rfind("The payment reference is not valid.", 0), 0u) << answer;
    }
    // The book holds digests of the references, never the references or the card.
    const std::string files = AllFiles(settings.dataFolder);
    EXPECT_EQ(files.find(ToUtf8(reference)), std::string::npos);
    EXPECT_EQ(files.find("4111111111111111"), std::string::npos);
}

// Once an order was uploaded for a payment's work order, the same reference pays anew: the
// payment was used.
TEST_F(PaymentServiceTest, AReferenceWhoseOrderWasUploadedIsChargedAnew)
{
    services::WorkOrderBook book(settings.dataFolder / "Book.txt");
    bool charged = false;
    const std::string first = book.IssueOnce(1234, "digest", charged);
    EXPECT_TRUE(charged);
    EXPECT_EQ(book.IssueOnce(1234, "digest", charged), first);
    EXPECT_FALSE(charged);
    book.RecordOrder(first, 1001, "0123456789abcdef0123456789abcdef");
    EXPECT_NE(book.IssueOnce(1234, "digest", charged), first);
    EXPECT_TRUE(charged);
    // Read again from its file: the same.
    services::WorkOrderBook again(settings.dataFolder / "Book.txt");
    again.Load();
    EXPECT_EQ(again.IssuedCount(), 2u);
    const std::string second = again.IssueOnce(1234, "digest", charged);
    EXPECT_FALSE(charged);
    EXPECT_NE(second, first);
}
