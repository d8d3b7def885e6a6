// Services that answer in hostile ways: a hundred megabytes of prices, and a payment server that
// echoes the request (card, code and the service's password) back with a refusal. The first is
// refused with a message while the window keeps answering and without the memory it would take;
// the second's popup says the payment failed and shows nothing of what the request carried.

#include "tests/ordering/OrderingFixture.h"

#include "framework/app/QORSessionLog.h"
#include "framework/app/SecretScan.h"
#include "framework/net/Transfers.h"
#include "ordering/DlgXSellPayment.h"
#include "ordering/keptorders/PaidOrders.h"
#include "ordering/services/ServiceAnswers.h"
#include "platform/base/Path.h"
#include "tests/support/RawServer.h"
#include "tests/support/SecretForms.h"
#include "tests/support/ResidentGrowth.h"
#include "toolkit/DlgNoInternet.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace zenolo;
using namespace zenolo::test;

namespace {

class PaymentPage : public DlgXSellPayment
{
protected:
    void GoBack() override {}
    void GoOnAfterPayment() override {}
};

class HostileServerTest : public OrderingFixture
{
protected:
    void TearDown() override
    {
        SetTransferTimeouts(0, 0);
        paymentPage.reset();
        OrderingFixture::TearDown();
    }
    PaymentPage &Payment()
    {
        if (!paymentPage) {
            paymentPage = std::make_unique<PaymentPage>();
            EXPECT_TRUE(paymentPage->Create(&host, 0, 0, 1000, 698));
            paymentPage->Show(SW_SHOW);
            PumpPendingMessages();
            SetMessageOwnerLookup([this] { return MessageOwners{main.handle(), paymentPage->handle()}; });
        }
        return *paymentPage;
    }
    std::unique_ptr<PaymentPage> paymentPage;
};

} // namespace

// The answer comes in chunks with no length announced. After its first megabyte the server holds
// it until the window has served five timer ticks: were the transfer (or the reading of its
// answer) run in one step of the window's thread, no tick would come, and the server would give
// up. The peak of resident memory is reset first, so the growth is this request's alone.
TEST_F(HostileServerTest, AHundredMegabytePriceAnswerIsRefusedWhileTheWindowStaysLive)
{
    constexpr std::uint64_t kHuge = 100ull * 1024 * 1024;
    std::atomic<int> ticks{0};
    std::atomic<bool> heldForTicks{false};
    RawServer huge([&](int socket, const std::string &) {
        if (!RawServer::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                        "Transfer-Encoding: chunked\r\n\r\n"))
            return;
        const std::string piece(64 * 1024, ' ');
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        for (std::uint64_t sent = 0; sent < kHuge; sent += piece.size()) {
            if (sent == 1024 * 1024) {
                const int before = ticks.load();
                heldForTicks = huge.WaitFor([&] { return ticks.load() >= before + 5; },
                                            std::chrono::minutes(2));
            }
            if (!RawServer::SendAll(socket, size) || !RawServer::SendAll(socket, piece) ||
                !RawServer::SendAll(socket, "\r\n"))
                return;
        }
        RawServer::SendAll(socket, "0\r\n\r\n");
    });
    ASSERT_TRUE(huge.Start());
    ASSERT_TRUE(RecordAt(L"SalesServer", L"url_sales_server", huge.Url("/sales")));
    // Longer than the server's hold: only the size of the answer may end the request.
    SetTransferTimeouts(0, 600'000);

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    ResidentGrowth growth;
    ASSERT_TRUE(growth.reset()) << "the peak of resident memory was not reset";

    std::wstring text, subtext;
    RecordMessage(text, subtext);
    EXPECT_EQ(CalculateSale(main.handle(), false, true, false), nullptr);
    timer.stop();
    const long growthMb = growth.Megabytes();

    EXPECT_TRUE(heldForTicks) << "the window served no timer while the answer came in";
    EXPECT_LT(growthMb, 100 * kResidentStretch);
    EXPECT_EQ(text, L"The server's answer was too large.");
    EXPECT_TRUE(subtext.starts_with(L"It sent more than the 4096 KB")) << ToUtf8(subtext);
    EXPECT_EQ(FindMediaServer(L"", L"SalesServer")->lastError.load(), 0u);
}

// A payment server that refuses with 402 and sends the request back, as it came or decoded, or
// names the card and the password in a sentence: the popup tells of the refusal (or, when the
// answer does not read as words, that the payment was not confirmed) and holds none of the card
// number (not even its last digits), the code or the password.
TEST_F(HostileServerTest, AnEchoingPaymentServerShowsNoneOfTheSecrets)
{
    const std::string number = "4111111111111111", code = "739";
    const std::string password = ToUtf8(kDemoSecret);
    struct Case
    {
        const char *name;
        std::function<std::string(const RecordedRequest &)> answer;
    };
    const Case cases[] = {
        {"the form as it came", [](const RecordedRequest &r) { return r.body; }},
        {"the form decoded",
         [](const RecordedRequest &r) { return services::FormDecode(r.body); }},
        {"the request document",
         [](const RecordedRequest &r) { return services::ParseForm(r.body)["requestXML"]; }},
        {"a sentence naming them",
         [&](const RecordedRequest &) {
             return "Card " + number + " refused. Code " + code + " and account demo/" +
                    password + " were checked.";
         }},
        {"the last digits", [](const RecordedRequest &) {
             return "Card ending in 1111 was declined by the bank. Code 739 is wrong.";
         }},
    };
    ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
    ASSERT_TRUE(Record(L"PaymentServer", L"url_payment", "/echo"));
    host.accept = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standIn.Host().Route("POST", "/echo", [&c](const RecordedRequest &request) {
            return services::TextReply(402, c.answer(request));
        });
        PaymentPage &page = Payment();
        page.cardType().SetCurSel(0);
        page.cardNumber().SetText(FromUtf8(number));
        page.nameOnCard().SetText(L"Ann Lee");
        page.cardCode().SetText(FromUtf8(code));
        page.expiryMonth().SetCurSel(2);
        page.expiryYear().SetCurSel(1);
        std::wstring text, subtext;
        WhenShown([&text, &subtext](ShadowPopup &popup) {
            if (auto *message = dynamic_cast<DlgMessage *>(&popup)) {
                text = message->textLabel().GetText();
                subtext = message->subtextLabel().GetText();
            } else if (auto *question = dynamic_cast<DlgNoInternet *>(&popup)) {
                text = question->messageLabel().GetText();
            }
            SendMessage(popup.handle(), WM_KEYUP, VK_ESCAPE, 0);
        });
        EXPECT_EQ(page.Validate(), E_FAIL);
        const std::string shown = ToUtf8(text + L"\n" + subtext);
        EXPECT_FALSE(shown.empty());
        for (const std::string &secret : {number, number.substr(12), number.substr(0, 6), code,
                                          password, std::string("zenolo")})
            EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in: " << shown;
        EXPECT_LE(shown.size(), 600u) << shown;
        EXPECT_TRUE(OrderAttribute(sales, L"authorizationCode").empty());
    }
}

// Card numbers as a person types them (with dashes or blanks, grouped as the card is) and codes
// of three and of four digits, each echoed back by a refusing payment service in the forms a
// person reads a card in: as typed, bare, regrouped, in its last or first digits, the code alone
// or spelt out digit by digit. The popup of the real page shows its own words, and the session
// log holds none of it; a refusal that names nothing of the card shows as the service wrote it.
TEST_F(HostileServerTest, ACardTypedWithDashesOrAThreeDigitCodeIsNeverShownEchoed)
{
    struct Card
    {
        const char *number; // as typed
        const char *code;
        int type;
    } cards[] = {
        {"3782-822463-10005", "7391", 1}, {"3782-822463-10005", "739", 1},
        {"4111-1111-1111-1111", "739", 0}, {"4111 1111 1111 1111", "7391", 0},
        {"378282246310005", "739", 1},     {"4111111111111111", "7391", 0},
    };
    auto digitsOf = [](const std::string &text) {
        std::string digits;
        for (char c : text)
            if (c >= '0' && c <= '9')
                digits += c;
        return digits;
    };
    auto grouped = [](const std::string &digits, const std::vector<size_t> &groups, char gap) {
        std::string out;
        size_t at = 0;
        for (size_t size : groups) {
            if (at)
                out += gap;
            out += digits.substr(at, size);
            at += size;
        }
        return out;
    };
    auto spelt = [](const std::string &digits) {
        std::string out;
        for (char c : digits)
            out += std::string(out.empty() ? "" : " ") + c;
        return out;
    };
    ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
    ASSERT_TRUE(Record(L"PaymentServer", L"url_payment", "/echo"));
    host.accept = false;
    std::string echo;
    std::mutex echoLock;
    standIn.Host().Route("POST", "/echo", [&](const RecordedRequest &) {
        std::scoped_lock lock(echoLock);
        return services::TextReply(402, echo);
    });
    CreateSessionLog();
    testing::internal::CaptureStderr();
    std::vector<std::string> echoed; // what a card's secret was echoed in, and its forms
    for (const Card &card : cards) {
        const std::string number = card.number, code = card.code, digits = digitsOf(number);
        const std::vector<size_t> groups =
            digits.size() == 15 ? std::vector<size_t>{4, 6, 5} : std::vector<size_t>{4, 4, 4, 4};
        const std::pair<const char *, std::string> echoes[] = {
            {"as typed", "Card " + number + " was declined."},
            {"bare", "Card " + digits + " was declined."},
            {"dashed", "Card " + grouped(digits, groups, '-') + " was declined."},
            {"blanks", "Card " + grouped(digits, groups, ' ') + " was declined."},
            {"in fours", "Card " + grouped(digits, {4, 4, 4, 4}, '-') + " was declined."},
            {"last four", "The card ending in " + digits.substr(digits.size() - 4) +
                              " was declined."},
            {"first six", "Cards starting " + digits.substr(0, 6) + " are not taken."},
            {"the code", "The security code " + code + " is wrong."},
            {"the code spelt out", "The security code " + spelt(code) + " is wrong."},
            {"the code in a form", "cvv=" + code + "&result=declined"},
            {"both", "Declined: " + number + " / " + code + "."},
            {"nothing of the card", "The card was declined."},
        };
        for (const auto &[form, answer] : echoes) {
            SCOPED_TRACE(std::string(number) + " code " + code + ", " + form + ": " + answer);
            {
                std::scoped_lock lock(echoLock);
                echo = answer;
            }
            PaymentPage &page = Payment();
            EnterCard(page, card.type, FromUtf8(number), FromUtf8(code));
            ForgetPaymentRecord(); // each row is a payment of its own
            std::wstring text, subtext;
            RecordMessage(text, subtext);
            EXPECT_EQ(page.Validate(), E_FAIL);
            if (std::string(form) == "nothing of the card") {
                EXPECT_EQ(text, FromUtf8(answer));
                continue;
            }
            // The page's own words: the refusal, or that the payment is not confirmed (a refusal
            // it may not show is no refusal it can read), and nothing of the card.
            EXPECT_TRUE(text.starts_with(L"The payment service did not ")) << ToUtf8(text);
            const std::string shown = ToUtf8(text + L" " + subtext);
            for (const std::string &part :
                 {number, digits, digits.substr(digits.size() - 4), digits.substr(0, 6), code})
                EXPECT_EQ(shown.find(part), std::string::npos) << part << " in: " << shown;
            echoed.push_back(answer);
        }
        echoed.push_back(number);
        echoed.push_back(digits);
    }
    const std::string standardError = testing::internal::GetCapturedStderr();
    std::wstring log;
    ASSERT_TRUE(CurrentSessionLog()->WriteToString(log));
    DeleteSessionLog();
    // Exact texts only: the log's times and ports are digits that may hold a short code by chance.
    for (const std::string &text : echoed) {
        EXPECT_EQ(log.find(FromUtf8(text)), std::wstring::npos) << text;
        EXPECT_EQ(standardError.find(text), std::string::npos) << text;
    }
}

// Each record has its own account: the payment server's record, read after the sales server's,
// has a password of its own. A refusal that names it (plainly, or in base64) shows the page's
// own words, never that password; nor the sales record's.
TEST_F(HostileServerTest, APasswordOfARecordReadLaterIsWithheldAsMuchAsTheFirst)
{
    const std::string paymentPassword = "Pay-Acc0unt-77";
    ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
    ASSERT_TRUE(Record(L"PaymentServer", L"url_payment", "/echo", FromUtf8(paymentPassword)));
    host.accept = false;
    const std::string echoes[] = {
        "Account demo/" + paymentPassword + " was refused.",
        "Account " + forms::Base64(paymentPassword) + " was refused.",
        "Accounts " + ToUtf8(kDemoSecret) + " and " + paymentPassword + " were refused.",
    };
    for (const std::string &echo : echoes) {
        SCOPED_TRACE(echo);
        standIn.Host().Route("POST", "/echo", [&echo](const RecordedRequest &) {
            return services::TextReply(402, echo);
        });
        PaymentPage &page = Payment();
        EnterCard(page);
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        EXPECT_EQ(page.Validate(), E_FAIL);
        const std::string shown = ToUtf8(text + L"\n" + subtext);
        EXPECT_TRUE(text.starts_with(L"The payment service did not confirm your payment")) << shown;
        for (const std::string &secret :
             {paymentPassword, forms::Base64(paymentPassword), ToUtf8(kDemoSecret)})
            EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in: " << shown;
    }
}

// The echo table: a payment service that refuses with 402 and hands back the card number, the
// card code or the account's password in each form a person could still read (separators,
// reversed, other case, base64 of the whole and of a piece at each alignment, hex, percent and
// character references, escapes, combinations); and a sales service that echoes the password in
// a refusal and inside an answer that reads. The popup of the real page shows its own words, the
// answer is not written to disk, and nothing readable of a secret reaches the session log or
// standard error.
TEST_F(HostileServerTest, EveryEchoedFormOfEverySecretStaysOffThePopupTheLogAndStandardError)
{
    const std::string number = "378282246310005", code = "7391";
    const std::string password = ToUtf8(kDemoSecret);
    struct Secret
    {
        const char *name;
        SecretKind kind;
        std::string text;
    };
    const Secret secrets[] = {{"card number", SecretKind::CardNumber, number},
                              {"card code", SecretKind::CardCode, code},
                              {"password", SecretKind::Password, password}};
    // The page is made with the demo's prices; then the sales service echoes too.
    ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
    host.accept = false;
    Payment();
    MediaServerList.clear();
    ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", "/sales-echo"));
    ASSERT_TRUE(Record(L"PaymentServer", L"url_payment", "/echo"));
    CreateSessionLog();
    std::string echo;
    std::mutex echoLock;
    auto echoed = [&] {
        std::scoped_lock lock(echoLock);
        return echo;
    };
    standIn.Host().Route("POST", "/echo", [&](const RecordedRequest &) {
        return services::TextReply(402, echoed());
    });
    bool asDocument = false;
    // Set while the page fetches the prices of the order again: it charges only prices it shows
    // for the order as it stands, and a sales answer that echoed a secret gave it none.
    bool pricing = false;
    standIn.Host().Route("POST", "/sales-echo", [&](const RecordedRequest &) {
        if (pricing)
            return services::XmlReply(
                "<CalculateSaleResponse><WebSalesInfo salesTax=\"1.00\" totalPrice=\"60.00\" "
                "shipPrice=\"5.00\"><SalesItems><SalesItem sku=\"QOR-10-0001\" copies=\"2\" "
                "unitPrice=\"30\" copyPrice=\"10\"/><SalesItem sku=\"QOR-11-0001\" "
                "copies=\"1\" copyPrice=\"14\"/></SalesItems><shipOptions><shipOption "
                "shipMethod=\"GROUND\" shipPrice=\"5.00\"/></shipOptions></WebSalesInfo>"
                "</CalculateSaleResponse>");
        if (!asDocument)
            return services::TextReply(500, echoed());
        return services::XmlReply("<CalculateSaleResponse><SalesInfo totalPrice=\"1.00\" "
                                  "salesTax=\"0.00\"/><Note><![CDATA[" +
                                  echoed() + "]]></Note></CalculateSaleResponse>");
    });
    const std::filesystem::path answerFile = ResolveNativePath(WorkFolderFile(L"temp.xml"));
    // Every payment below is the same request, at the prices the page shows from here on: one
    // reference, sent again as it was while its answer stays unclear, never a question.
    pricing = true;
    Payment().FillPriceTable();
    pricing = false;
    ASSERT_EQ(Payment().SummaryLabel(L"PRODUCT_SUBTOTAL")->GetText(), L"$60.00");

    testing::internal::CaptureStderr();
    size_t cases = 0;
    for (const Secret &secret : secrets) {
        for (const SecretForm &form : SecretForms(secret.text)) {
            SCOPED_TRACE(std::string(secret.name) + ", " + form.name + ": " + form.text);
            {
                std::scoped_lock lock(echoLock);
                echo = form.text;
            }
            ++cases;
            PaymentPage &page = Payment();
            page.cardType().SetCurSel(1);
            page.cardNumber().SetText(FromUtf8(number));
            page.nameOnCard().SetText(L"Ann Lee");
            page.cardCode().SetText(FromUtf8(code));
            page.expiryMonth().SetCurSel(2);
            page.expiryYear().SetCurSel(1);
            std::wstring text, subtext;
            RecordMessage(text, subtext);
            EXPECT_EQ(page.Validate(), E_FAIL);
            // In the page's own words, nothing of the server's. Every echo holds a secret in
            // some form, so no refusal can be read out of it: the payment is not confirmed (the
            // question with Retry), never told as refused.
            EXPECT_TRUE(text.starts_with(L"The payment service did not confirm your payment"))
                << ToUtf8(text + L" " + subtext);
            EXPECT_EQ(subtext, L"");
            if (secret.kind != SecretKind::Password)
                continue;
            // The sales service has only the password to echo.
            for (bool document : {false, true}) {
                asDocument = document;
                std::filesystem::remove(answerFile);
                RecordMessage(text, subtext);
                WebSalesInfo *prices = CalculateSale(main.handle(), false, true, false);
                // A refusal gives no prices; an answer that is not kept leaves the old ones.
                if (!document)
                    EXPECT_EQ(prices, nullptr);
                EXPECT_EQ(text + L" " + subtext,
                          document ? L"The sales service's answer could not be read. The prices "
                                     L"shown were not changed."
                                   : L"The sales service could not calculate the prices. Please "
                                     L"try again later.");
                EXPECT_FALSE(std::filesystem::exists(answerFile));
            }
            pricing = true;
            page.FillPriceTable();
            pricing = false;
            ASSERT_EQ(page.SummaryLabel(L"PRODUCT_SUBTOTAL")->GetText(), L"$60.00");
        }
    }
    const std::string standardError = testing::internal::GetCapturedStderr();
    std::wstring log;
    ASSERT_TRUE(CurrentSessionLog()->WriteToString(log));
    DeleteSessionLog();
    EXPECT_GT(cases, 100u);
    // The sales answer that held the password was told of; the secrets were not.
    EXPECT_NE(standardError.find("held a password or card details"), std::string::npos);
    SecretList known;
    for (const Secret &secret : secrets)
        known.Add(secret.kind, FromUtf8(secret.text));
    for (const auto &[where, text] :
         {std::pair<const char *, std::wstring>{"standard error", FromUtf8(standardError)},
          {"session log", log}}) {
        SCOPED_TRACE(where);
        EXPECT_FALSE(HoldsSecretForm(text, known, SecretScanRule::Output)) << ToUtf8(text);
        for (const Secret &secret : secrets)
            for (const SecretForm &form : SecretForms(secret.text))
                EXPECT_EQ(ToUtf8(text).find(form.bare), std::string::npos) << form.name;
    }
}

// A page that hands a server's answer to a popup as it came, without ServerText, still shows
// nothing of a secret the program holds: the popup itself screens what it shows. The account's
// password is known from its record alone.
TEST_F(HostileServerTest, APopupGivenAServersRawTextStillShowsNoSecret)
{
    ASSERT_TRUE(Record(L"PaymentServer", L"url_payment", "/echo"));
    const std::string password = ToUtf8(kDemoSecret);
    const std::vector<SecretForm> forms = SecretForms(password);
    for (const SecretForm &form : forms) {
        SCOPED_TRACE(form.name);
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED",
                        L"The payment was refused. " + FromUtf8(form.text));
        EXPECT_EQ(text, L"The payment was refused.");
        EXPECT_EQ(subtext, kSecretWithheldText);
    }
    if (TakingScreenshots()) {
        ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
        Payment();
        for (const char *name : {"echo-withheld", "echo-page-words"}) {
            WhenShown([this, name](ShadowPopup &popup) {
                Screenshot(name);
                SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
            });
            if (std::string(name) == "echo-withheld")
                ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED",
                                L"The payment was refused. " + FromUtf8(forms[0].text));
            else
                ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED",
                                ServerText(FromUtf8(forms[0].text)),
                                L"The payment service did not accept the payment. Please check "
                                L"the card details and try again.");
        }
    }
    // Nor is a password shown when the split into text and subtext cuts it in two.
    {
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED", L"Refused: zenol.o-demo was wrong.");
        EXPECT_EQ(text, L"Refused: zenol.");
        EXPECT_EQ(subtext, kSecretWithheldText);
    }
    // Without a secret in it, the same text shows as it is.
    std::wstring text, subtext;
    RecordMessage(text, subtext);
    ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED", L"The payment was refused. Try later.");
    EXPECT_EQ(subtext, L"Try later.");
}

ZENOLO_TOOLKIT_TEST_MAIN()
