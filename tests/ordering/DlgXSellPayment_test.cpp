// The payment page over a plain main window against the demo services: ship methods and the
// price table from the sales service, the same-as-shipping check box, the card submission with
// its request text (escaping, expiry, the billing state), the authorisation kept while the
// request stays the same and dropped when it changes, refusals and failures, and no card data or
// password left in any file.

#include "tests/ordering/OrderingFixture.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/HeldCabinetTool.h"
#include "tests/support/SystemInput.h"
#include "tests/support/Wait.h"

#include "framework/app/QORSessionLog.h"
#include "framework/cab/CabinetTool.h"
#include "framework/net/Transfers.h"
#include "model/CProject.h"
#include "ordering/DlgXSellPayment.h"
#include "ordering/OrderContext.h"
#include "ordering/PaymentService.h"
#include "ordering/keptorders/PaidOrders.h"
#include "ordering/services/ServiceRequest.h"
#include "platform/inet/Internet.h"

#include "platform/base/CoreDump.h"
#include "platform/base/Path.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/TransferWaitView.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

int ThisYear()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// The page with the wizard's moves counted.
class TestPaymentPage : public DlgXSellPayment
{
public:
    int backs = 0, continues = 0;
    // Continue checks the page as the wizard's page walk does (Validate) when set.
    bool walk = false;
    int walked = -1; // what the walk's Validate answered

protected:
    void GoBack() override { ++backs; }
    void GoOnAfterPayment() override
    {
        ++continues;
        if (walk)
            walked = Validate();
    }
};

class PaymentPageTest : public OrderingFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OrderingFixture::SetUp());
        ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
        ASSERT_TRUE(Record(L"PaymentServer", L"url_payment", services::kPaymentPath));
        host.accept = false;
    }
    void TearDown() override
    {
        paymentPage.reset();
        OrderingFixture::TearDown();
    }
    TestPaymentPage &Page()
    {
        if (!paymentPage) {
            paymentPage = std::make_unique<TestPaymentPage>();
            EXPECT_TRUE(paymentPage->Create(&host, 0, 0, 1000, 698));
            paymentPage->Show(SW_SHOW);
            PumpPendingMessages();
        }
        return *paymentPage;
    }
    std::wstring Summary(const wchar_t *name) { return Page().SummaryLabel(name)->GetText(); }
    void EnterCard(const std::wstring &number = L"4111111111111111",
                   const std::wstring &name = L"Ann O\"Neil", const std::wstring &code = L"739")
    {
        Page().cardType().SetCurSel(0);
        Page().cardNumber().SetText(number);
        Page().nameOnCard().SetText(name);
        Page().cardCode().SetText(code);
        Page().expiryMonth().SetCurSel(2);
        Page().expiryYear().SetCurSel(1);
    }
    size_t Requests(const char *path) const
    {
        size_t n = 0;
        for (const auto &request : standIn.Requests())
            n += request.path == path ? 1 : 0;
        return n;
    }
    // Validates, answering the popups that show with the keys given; the count answered.
    int ValidateAnswering(int &status, std::vector<WPARAM> keys = {})
    {
        auto answered = std::make_shared<int>(0);
        if (!keys.empty())
            AnswerPopups(keys, answered);
        status = Page().Validate();
        PumpPendingMessages();
        return *answered;
    }
    std::wstring Code() const { return OrderAttribute(sales, L"authorizationCode"); }

    // Validates, answering the popups that show one after another with the keys given (released),
    // in order; what each popup said (a question's message, a message's text and subtext) is
    // kept in told. The count answered.
    // With shot (and ZENOLO_SCREENSHOT_DIR set) each popup is saved as "<shot>-<n>.png" first.
    int ValidateTelling(int &status, std::vector<WPARAM> keys, std::vector<std::wstring> &told,
                        const char *shot = nullptr)
    {
        told.clear();
        auto said = std::make_shared<std::vector<std::wstring>>();
        if (keys.empty()) {
            status = Page().Validate();
            PumpPendingMessages();
            return 0;
        }
        auto step = std::make_shared<std::function<void()>>();
        auto last = std::make_shared<WindowHandle>(0);
        auto tries = std::make_shared<int>(0);
        *step = [this, keys, said, step, last, tries, shot, alive = std::weak_ptr<int>(life)] {
            if (alive.expired()) {
                *step = nullptr;
                return;
            }
            ShadowPopup *popup = FindPopup();
            if (said->size() < keys.size() && popup && popup->handle() != *last &&
                !popup->IsClosed()) {
                *last = popup->handle();
                if (auto *question = dynamic_cast<DlgNoInternet *>(popup))
                    said->push_back(question->messageLabel().GetText());
                else if (auto *message = dynamic_cast<DlgMessage *>(popup))
                    said->push_back(message->textLabel().GetText() + L" | " +
                                    message->subtextLabel().GetText());
                else
                    said->push_back(L"<another popup>");
                if (shot)
                    Screenshot((std::string(shot) + "-" + std::to_string(said->size())).c_str());
                SendMessage(popup->handle(), WM_KEYUP, keys[said->size() - 1], 0);
            }
            if (said->size() < keys.size() && ++*tries < 5000)
                QTimer::singleShot(2, *step);
            else
                *step = nullptr;
        };
        PostToUiThread(*step);
        status = Page().Validate();
        PumpPendingMessages();
        told = *said;
        return int(told.size());
    }
    // Whether one of the texts holds what.
    static bool Told(const std::vector<std::wstring> &told, std::wstring_view what)
    {
        return std::any_of(told.begin(), told.end(), [&](const std::wstring &text) {
            return text.find(what) != std::wstring::npos;
        });
    }
    static std::string Texts(const std::vector<std::wstring> &told)
    {
        std::string all;
        for (const std::wstring &text : told)
            all += "[" + ToUtf8(text) + "] ";
        return all;
    }

    std::unique_ptr<TestPaymentPage> paymentPage;
};

} // namespace

TEST_F(PaymentPageTest, BuildsFromTheOrderAndThePrices)
{
    DlgXSellPayment &page = Page();
    ASSERT_EQ(page.shipMethods().GetCount(), 3);
    EXPECT_EQ(page.shipMethods().GetLBText(0), L"Ground (5-7 days) $6.95");
    EXPECT_EQ(page.shipMethods().GetLBText(1), L"Second day $16.95");
    EXPECT_EQ(page.shipMethods().GetCurSel(), 0);
    ASSERT_EQ(page.cardType().GetCount(), 4);
    EXPECT_EQ(page.cardType().GetLBText(1), L"American Express");
    EXPECT_EQ(page.cardType().GetCurSel(), -1);
    EXPECT_EQ(page.expiryMonth().GetLBText(2), L"03");
    // The years from this one on, eleven of them.
    ASSERT_EQ(page.expiryYear().GetCount(), 11);
    EXPECT_EQ(page.expiryYear().GetLBText(0), std::to_wstring(ThisYear()));
    EXPECT_EQ(page.expiryYear().GetLBText(10), std::to_wstring(ThisYear() + 10));
    // Billing is the shipping address to begin with.
    EXPECT_TRUE(page.sameAsShipping().GetCheck());
    EXPECT_EQ(page.billingField(0).GetText(), L"Ann");
    EXPECT_EQ(page.billingField(5).GetText(), L"UT");
    EXPECT_EQ(page.billingField(4).GetLimitText(), 20);

    EXPECT_EQ(Summary(L"DVD_ORIGINAL_DESCRIPTION"), L"Our Summer");
    EXPECT_EQ(Summary(L"DVD_ORIGINAL_PRICE"), L"$29.95");
    EXPECT_EQ(Summary(L"DVD_COPY_QUANTITY"), L"1");
    EXPECT_EQ(Summary(L"DVD_COPY_PRICE"), L"$7.95");
    EXPECT_EQ(Summary(L"BOOK_COPY_QUANTITY"), L"1");
    EXPECT_EQ(Summary(L"BOOK_COPY_PRICE"), L"$34.95");
    EXPECT_EQ(Summary(L"POSTER_COPY_QUANTITY"), L"0");
    EXPECT_EQ(Summary(L"ESTIMATED_TAX"), L"$4.14");
    EXPECT_EQ(Summary(L"SHIPPING_AND_HANDLING"), L"$6.95");
    EXPECT_EQ(Summary(L"PRODUCT_SUBTOTAL"), L"$78.94");
    EXPECT_TRUE(page.discountLabel(0).IsWindowVisible());
    EXPECT_EQ(page.discountLabel(0).GetText(), L"Sale Discount");
    EXPECT_EQ(page.discountValue(0).GetText(), L"-$5.00");
    EXPECT_FALSE(page.discountLabel(1).IsWindowVisible());

    // Unchecking empties the billing fields; checking fills them again.
    QTest::mouseClick(page.sameAsShipping().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(page.sameAsShipping().GetCheck());
    EXPECT_EQ(page.billingField(2).GetText(), L"");
    QTest::mouseClick(page.sameAsShipping().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(page.billingField(2).GetText(), L"12 N Temple St");

    // Back to the shipping page, another address there, and on to this page again: still
    // ticked, the billing fields show the new shipping address, and the order bills it.
    page.Show(SW_HIDE);
    SetOrderAttribute(shipping, L"address1", L"40 S Main St");
    SetOrderAttribute(shipping, L"city", L"Provo");
    page.Show(SW_SHOW);
    EXPECT_TRUE(page.sameAsShipping().GetCheck());
    EXPECT_EQ(page.billingField(2).GetText(), L"40 S Main St");
    EXPECT_EQ(page.billingField(4).GetText(), L"Provo");
    EXPECT_EQ(OrderAttribute(contact, L"address1"), L"40 S Main St");
}

TEST_F(PaymentPageTest, WithoutABookThePagesAre22)
{
    order.secondProduct = nullptr;
    EXPECT_EQ(Summary(L"BOOK_COPY_DESCRIPTION"), L"22 pages");
}

TEST_F(PaymentPageTest, DiscountRowsAreAtMostFive)
{
    auto answer = [](int promos) {
        // 30 + 10 for the movie less its 2, 14 for the book, 1 tax and 5 shipping, less the
        // promotions of 1, 2, ... promos.
        const int total = 58 - promos * (promos + 1) / 2;
        std::string xml = "<CalculateSaleResponse><WebSalesInfo salesTax=\"1\" totalPrice=\"" +
                          std::to_string(total) +
                          "\" shipPrice=\"5\"><SalesItems><SalesItem sku=\"QOR-10-0001\" "
                          "copies=\"2\" unitPrice=\"30\" copyPrice=\"10\" "
                          "salesItemDiscount=\"2\"/><SalesItem sku=\"QOR-11-0001\" copies=\"1\" "
                          "copyPrice=\"14\"/></SalesItems><SalesPromos>";
        for (int i = 0; i < promos; ++i)
            xml += "<Promo subTotalPromo=\"" + std::to_string(i + 1) + "\"/>";
        return xml + "</SalesPromos><shipOptions/></WebSalesInfo></CalculateSaleResponse>";
    };
    standIn.SetReply("POST", services::kSalesPath, ScriptedReply{200, answer(3)});
    DlgXSellPayment &page = Page();
    for (int row = 0; row < 4; ++row)
        EXPECT_TRUE(page.discountLabel(row).IsWindowVisible()) << row;
    EXPECT_FALSE(page.discountLabel(4).IsWindowVisible());
    EXPECT_EQ(page.discountLabel(1).GetText(), L"Promotional Discount");
    EXPECT_EQ(page.discountValue(3).GetText(), L"-$3.00");
    standIn.SetReply("POST", services::kSalesPath, ScriptedReply{200, answer(7)});
    page.FillPriceTable();
    EXPECT_TRUE(page.discountLabel(4).IsWindowVisible());
    EXPECT_EQ(page.discountValue(4).GetText(), L"-$4.00");
    EXPECT_EQ(page.shipMethods().GetCount(), 0); // no ship options: an empty list
}

TEST_F(PaymentPageTest, SubmitsTheSaleOnceWhileTheRequestStaysTheSame)
{
    EnterCard();
    // Shown masked: the number but for its last four digits, the code entirely.
    Page().SetFocus();
    EXPECT_EQ(Page().cardNumber().ShownText(), L"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"
                                               L"\u2022\u2022\u2022\u20221111");
    EXPECT_EQ(Page().cardCode().ShownText(), L"\u2022\u2022\u2022");
    Page().cardNumber().SetFocus();
    EXPECT_EQ(Page().cardNumber().ShownText(), L"4111111111111111");
    int status = -1;
    ValidateAnswering(status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(Requests(services::kPaymentPath), 1u);
    EXPECT_EQ(Code().size(), 10u);
    const std::string xml = standIn.LastRequest().Field("requestXML");
    EXPECT_NE(xml.find("ccNameOnCard=\"Ann O&quot;Neil\""), std::string::npos);
    EXPECT_NE(xml.find("ccExp=\"03-" + std::to_string(ThisYear() + 1) + "\""), std::string::npos);
    EXPECT_NE(xml.find("ccType=\"Visa\""), std::string::npos);
    EXPECT_NE(xml.find("billingState=\"UT\""), std::string::npos);
    EXPECT_NE(xml.find("<SalesItem sku=\"QOR-11-0001\" copies=\"1\" />"), std::string::npos);
    EXPECT_NE(xml.find("<SalesItem sku=\"\" copies=\"0\" />"), std::string::npos);
    EXPECT_EQ(standIn.LastRequest().Field("password"), "zenolo-demo");

    // Back and again with the same data: no second submission.
    ValidateAnswering(status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Requests(services::kPaymentPath), 1u);
    // Another card number: the code does not cover it. The order is paid already (its payment
    // is recorded until the order is packed): the person is asked before it goes.
    EnterCard(L"5555555555554444");
    Page().cardType().SetCurSel(3);
    std::vector<std::wstring> told;
    EXPECT_EQ(ValidateTelling(status, {VK_RETURN}, told), 1);
    EXPECT_TRUE(Told(told, L"You have paid for this order already.")) << Texts(told);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Requests(services::kPaymentPath), 2u);
    // An edit of a billing field empties the code.
    Page().billingField(4).SetFocus();
    QTest::keyClicks(Page().billingField(4).widget(), "x");
    EXPECT_TRUE(Code().empty());
    EXPECT_EQ(ValidateTelling(status, {VK_RETURN}, told), 1);
    EXPECT_EQ(Requests(services::kPaymentPath), 3u);
    // Another ship method empties it too.
    Page().shipMethods().SetCurSel(1);
    SendMessage(Page().handle(), WM_COMMAND, MAKEWPARAM(kPaymentShipMethod, CBN_SELCHANGE),
                LPARAM(Page().shipMethods().handle()));
    EXPECT_TRUE(Code().empty());
    EXPECT_EQ(OrderAttribute(sales, L"shippingMethod"), L"2DAY");
    EXPECT_EQ(Summary(L"SHIPPING_AND_HANDLING"), L"$16.95");
    EXPECT_EQ(ValidateTelling(status, {VK_RETURN}, told), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Requests(services::kPaymentPath), 4u);
    EXPECT_NE(standIn.LastRequest().Field("requestXML").find("shipMethod=\"2DAY\""),
              std::string::npos);
}

// The order's SalesInfo (which the order's manifest carries) holds the prices the page showed and
// the card was charged, for the ship method paid for; not the zeros it starts with.
TEST_F(PaymentPageTest, TheOrderCarriesThePricesItWasChargedAt)
{
    for (const wchar_t *name : {L"unitPrice", L"copyPrice", L"salesTax", L"shippingPrice",
                                L"totalPrice"})
        SetOrderAttribute(sales, name, L"0.00");
    auto shown = [&](const wchar_t *label) {
        const std::wstring text = Summary(label);
        return text.starts_with(L"$") ? text.substr(1) : text;
    };
    EnterCard();
    // Another copy chosen after the page showed its prices: nothing is charged, the new prices
    // are shown with a word to check the total.
    const std::wstring before = shown(L"PRODUCT_SUBTOTAL");
    SetOrderAttribute(mainProduct.get(), L"copies", L"3");
    int status = -1;
    std::vector<std::wstring> told;
    ValidateTelling(status, {VK_RETURN}, told, "payment-check-the-total");
    EXPECT_NE(status, 0);
    // The title's words lead the text under it; what was charged follows below.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with(L"The prices of your order as it stands now are shown: check "
                                    L"the total"))
        << Texts(told);
    EXPECT_TRUE(told[0].ends_with(L" | Nothing was charged.")) << Texts(told);
    ASSERT_EQ(Requests(services::kPaymentPath), 0u);
    EXPECT_NE(shown(L"PRODUCT_SUBTOTAL"), before);
    // Paid: the order carries the prices shown now.
    ValidateAnswering(status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(Requests(services::kPaymentPath), 1u);
    EXPECT_NE(shown(L"PRODUCT_SUBTOTAL"), L"0.00");
    EXPECT_EQ(OrderAttribute(sales, L"totalPrice"), shown(L"PRODUCT_SUBTOTAL"));
    EXPECT_EQ(OrderAttribute(sales, L"salesTax"), shown(L"ESTIMATED_TAX"));
    EXPECT_EQ(OrderAttribute(sales, L"shippingPrice"), shown(L"SHIPPING_AND_HANDLING"));
    EXPECT_EQ(OrderAttribute(sales, L"unitPrice"), shown(L"DVD_ORIGINAL_PRICE"));
    // Each further copy at the copy price less the copy's own discount: the copies line shows
    // two of them.
    EXPECT_NEAR(std::stod(OrderAttribute(sales, L"copyPrice")) * 2,
                std::stod(shown(L"DVD_COPY_PRICE")), 0.005)
        << ToUtf8(OrderAttribute(sales, L"copyPrice")) << " " << ToUtf8(shown(L"DVD_COPY_PRICE"));

    // Another ship method, paid again: the order carries the new shipping and total.
    const std::wstring shippingBefore = OrderAttribute(sales, L"shippingPrice");
    Page().shipMethods().SetCurSel(1);
    SendMessage(Page().handle(), WM_COMMAND, MAKEWPARAM(kPaymentShipMethod, CBN_SELCHANGE),
                LPARAM(Page().shipMethods().handle()));
    ValidateTelling(status, {VK_RETURN}, told, "payment-paid-before");
    ASSERT_EQ(status, 0);
    ASSERT_EQ(Requests(services::kPaymentPath), 2u);
    EXPECT_NE(OrderAttribute(sales, L"shippingPrice"), shippingBefore);
    EXPECT_EQ(OrderAttribute(sales, L"shippingPrice"), shown(L"SHIPPING_AND_HANDLING"));
    EXPECT_EQ(OrderAttribute(sales, L"totalPrice"), shown(L"PRODUCT_SUBTOTAL"));
}

// A paid order that is never packed is packed at the next start from the saved project: a save
// still being written when the person pays ends before the card is charged.
TEST_F(PaymentPageTest, TheCardIsChargedOnlyOnceTheProjectBeingSavedIsWritten)
{
    HeldCabinetTool tool(dir.file("held"), ModelBinDir() / "cabarc");
    SetCabinetToolFolder(W(tool.Folder().string()));
    std::atomic<size_t> savesEndedAtTheCharge{99};
    standIn.Host().Route("POST", "/held-pay", [&](const RecordedRequest &) {
        savesEndedAtTheCharge = tool.Ended();
        return services::XmlReply("<SubmitSaleResponse preWorkOrderId=\"W-90\"/>");
    });
    MediaServerList.clear();
    ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
    ASSERT_TRUE(Record(L"PaymentServer", L"url_payment", "/held-pay"));
    auto project = ParseXml(dir, "project.xml", "<BuildRequirements sku=\"QOR-10-0001\"/>");
    ASSERT_NE(project, nullptr);
    CProject::SaveInBackground(std::make_unique<CProject>(*project), L"Project.pname",
                               dir.systemPath() + L"\\Client");
    ASSERT_TRUE(WaitUntil([&] { return tool.Started() == 1; }));

    EnterCard();
    std::thread release([&] {
        // Let go once the payment has had its chance to go ahead of the save.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tool.Release();
    });
    int status = -1;
    ValidateAnswering(status);
    release.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Code(), L"W-90");
    EXPECT_EQ(savesEndedAtTheCharge.load(), 1u) << "charged while the project was being saved";
}

// A paid order this run never sends is sent at the next start from the saved project: the card
// is charged only once that project is the order as it stands. When it cannot be saved (a full
// disk), nothing is charged, no card data is sent, nothing marks a payment, and the person is
// told why and what to do; once it can, Continue pays.
TEST_F(PaymentPageTest, AnOrderThatCannotBeSavedAsItStandsIsNotPaidFor)
{
    const std::wstring full = L"Your work could not be saved: the disk is full. There is not "
                              L"enough free space in /home/ann/.local/share/Zenolo.";
    bool saves = false;
    int asked = 0;
    OrderContextHooks hooks;
    hooks.saveOrder = [&](std::wstring *why) {
        ++asked;
        if (!saves && why)
            *why = full;
        return saves;
    };
    SetOrderContextHooks(hooks);
    struct Unhook
    {
        ~Unhook() { SetOrderContextHooks({}); }
    } unhook;
    EnterCard();
    std::wstring text, subtext;
    RecordMessage(text, subtext);
    EXPECT_EQ(Page().Validate(), E_FAIL);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Requests(services::kPaymentPath), 0u) << "the card data was sent";
    EXPECT_FALSE(ReadPaymentRecord().has_value()) << "a payment was marked";
    EXPECT_TRUE(Code().empty());
    EXPECT_NE(text.find(L"Nothing was charged"), std::wstring::npos) << ToUtf8(text);
    EXPECT_NE(subtext.find(L"Press Continue again"), std::wstring::npos) << ToUtf8(subtext);
    EXPECT_NE(subtext.find(full), std::wstring::npos) << ToUtf8(subtext);

    // Saved now: paid.
    saves = true;
    EXPECT_EQ(Page().Validate(), 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Requests(services::kPaymentPath), 1u);
    EXPECT_FALSE(Code().empty());
}

// A payment is sent only once its mark is written: when the mark cannot be written (a folder in
// its place, a file where its folder goes, a disk that takes no more, a folder that may not be
// written), no request reaches the payment service, nothing is marked or authorised, and the
// person is told that nothing was charged and why. Once the mark can be written, Continue pays.
TEST_F(PaymentPageTest, APaymentWhoseMarkCannotBeWrittenIsNotSent)
{
    const std::filesystem::path mark(ToNativePath(PaymentRecordFile()));
    const std::filesystem::path folder = mark.parent_path();
    struct Case
    {
        const char *what;
        std::function<void()> spoil, mend;
        bool asRoot; // root writes where the folder's mode forbids
    };
    std::optional<FileSizeLimit> fullDisk;
    const Case cases[] = {
        {"a folder in the mark's place",
         [&] { std::filesystem::create_directories(mark / "x"); },
         [&] { std::filesystem::remove_all(mark); }, true},
        {"a file in its folder's place",
         [&] {
             std::filesystem::remove_all(folder);
             std::ofstream(folder) << "not a folder";
         },
         [&] { std::filesystem::remove(folder); }, true},
        {"a full disk", [&] { fullDisk.emplace(8); }, [&] { fullDisk.reset(); }, true},
        {"a read-only folder",
         [&] {
             std::filesystem::create_directories(folder);
             std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_exec);
         },
         [&] {
             std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.asRoot && geteuid() == 0)
            continue;
        ForgetPaymentRecord();
        SetOrderAttribute(sales, L"authorizationCode", L"");
        const size_t before = Requests(services::kPaymentPath);
        EnterCard();
        c.spoil();
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        const int status = Page().Validate();
        PumpPendingMessages();
        c.mend();
        EXPECT_EQ(status, E_FAIL);
        EXPECT_EQ(Requests(services::kPaymentPath), before) << "the payment was sent";
        EXPECT_FALSE(ReadPaymentRecord().has_value());
        EXPECT_TRUE(Code().empty());
        // Told, with the cause: the file or folder that could not be written.
        EXPECT_EQ(text, L"Nothing was charged, and no card data was sent.");
        EXPECT_NE(subtext.find(L"PaidOrders"), std::wstring::npos) << ToUtf8(subtext);

        // Mended: the same Continue pays, and the mark is written.
        EXPECT_EQ(Page().Validate(), 0);
        EXPECT_EQ(Requests(services::kPaymentPath), before + 1);
        EXPECT_FALSE(Code().empty());
        EXPECT_TRUE(ReadPaymentRecord().has_value());
    }
}

// A card number is typed as the card prints it, with blanks or dashes between its groups, or
// without: every character typed is kept, the request carries the number whole, and the demo
// payment service, which reads the digits between the separators, takes the payment.
TEST_F(PaymentPageTest, ACardNumberTypedInItsGroupsIsSentWhole)
{
    struct Case
    {
        const char *typed;
        int type; // 0 Visa, 1 American Express
        const wchar_t *code;
    } cases[] = {
        {"4111111111111111", 0, L"739"},     {"4111 1111 1111 1111", 0, L"739"},
        {"4111-1111-1111-1111", 0, L"739"},  {"378282246310005", 1, L"7391"},
        {"3782 822463 10005", 1, L"7391"},   {"3782-822463-10005", 1, L"7391"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        ForgetPaymentRecord();
        SetOrderAttribute(sales, L"authorizationCode", L"");
        EnterCard(L"", L"Ann Lee", c.code);
        Page().cardType().SetCurSel(c.type);
        Page().cardNumber().SetFocus();
        QTest::keyClicks(Page().cardNumber().widget(), c.typed);
        EXPECT_EQ(Page().cardNumber().GetText(), FromUtf8(c.typed));
        if (std::string(c.typed) == "4111 1111 1111 1111")
            Screenshot("payment-card-number-in-groups");
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        EXPECT_EQ(Page().Validate(), 0) << ToUtf8(text + L" | " + subtext);
        EXPECT_FALSE(Code().empty());
        EXPECT_NE(standIn.LastRequest().Field("requestXML").find(std::string("ccNum=\"") +
                                                                 c.typed + "\""),
                  std::string::npos);
    }
}

TEST_F(PaymentPageTest, TheBillingStateSetsTheTaxAndMovesOn)
{
    DlgXSellPayment &page = Page();
    const size_t before = Requests(services::kSalesPath);
    page.billingField(5).SetText(L"");
    page.billingField(5).SetFocus();
    QTest::keyClicks(page.billingField(5).widget(), "or");
    EXPECT_EQ(Window::GetFocus(), page.billingField(6).handle());
    EXPECT_GT(Requests(services::kSalesPath), before);
    EXPECT_EQ(OrderAttribute(contact, L"stateOrProvinceCode"), L"or"); // Oregon has no sales tax
    EXPECT_EQ(Summary(L"ESTIMATED_TAX"), L"$0.00");
}

TEST_F(PaymentPageTest, RefusalsAndFailuresKeepTheUser)
{
    EnterCard(L"4000000000000002");
    std::wstring text, subtext;
    RecordMessage(text, subtext);
    EXPECT_EQ(Page().Validate(), E_FAIL);
    EXPECT_EQ(text, L"The card was declined.");
    EXPECT_NE(subtext.find(L"test card"), std::wstring::npos) << ToUtf8(subtext);
    EXPECT_TRUE(Code().empty());

    // A 200 answer without a work order is no authorisation, and no refusal either: the card
    // may have been charged, and Cancel keeps the payment's mark.
    EnterCard();
    standIn.SetReply("POST", services::kPaymentPath, ScriptedReply{200, "<SubmitSaleResponse/>"});
    std::vector<std::wstring> told;
    int status = -1;
    EXPECT_EQ(ValidateTelling(status, {VK_ESCAPE}, told), 1);
    EXPECT_EQ(status, E_FAIL);
    EXPECT_TRUE(Told(told, L"your card may have been charged")) << Texts(told);
    EXPECT_TRUE(Code().empty());
    ASSERT_TRUE(ReadPaymentRecord().has_value());
    EXPECT_FALSE(ReadPaymentRecord()->Answered());

    // Invalid billing fields: the warning, no submission.
    const size_t posted = Requests(services::kPaymentPath);
    Page().billingField(0).SetText(L" ");
    EXPECT_EQ(ValidateAnswering(status, {VK_RETURN}), 1);
    EXPECT_NE(status, 0);
    EXPECT_EQ(Requests(services::kPaymentPath), posted);
}

// A payment leaves its trace before it can charge: marked (no work order, no card data) by the
// time its request arrives, then recorded with the work order the service gave; a refusal removes
// the mark, a connection that broke keeps it (the card may have been charged).
TEST_F(PaymentPageTest, ThePaymentIsMarkedBeforeItIsSentAndRecordedWithItsAnswer)
{
    const std::filesystem::path file(ToNativePath(PaymentRecordFile()));
    auto slurp = [](const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    auto reply = [](int status, const char *body, size_t cutAfter = SIZE_MAX) {
        ScriptedReply r;
        r.status = status;
        r.body = body;
        r.truncateAfter = cutAfter;
        return r;
    };
    struct Case
    {
        const char *what;
        ScriptedReply answer;
        bool left, answered;
    };
    const Case cases[] = {
        {"approved", reply(200, "<SubmitSaleResponse preWorkOrderId=\"W-77\"/>"), true, true},
        {"declined", reply(402, "The card was declined."), false, false},
        {"an answer without a work order", reply(200, "<SubmitSaleResponse/>"), true, false},
        {"the connection broke before the answer",
         reply(200, "<SubmitSaleResponse preWorkOrderId=\"W-78\"/>", 0), true, false},
    };
    std::mutex mutex;
    std::string atArrival; // the record as the payment request arrived
    const Case *current = nullptr;
    standIn.Host().Route("POST", services::kPaymentPath, [&](const services::ServiceRequest &) {
        std::scoped_lock lock(mutex);
        atArrival = std::filesystem::exists(file) ? slurp(file) : "<none>";
        return current->answer;
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ForgetPaymentRecord();
        SetOrderAttribute(sales, L"authorizationCode", L"");
        {
            std::scoped_lock lock(mutex);
            current = &c;
            atArrival.clear();
        }
        EnterCard();
        int status = -1;
        ValidateAnswering(status, c.answered ? std::vector<WPARAM>{} : std::vector<WPARAM>{VK_ESCAPE});
        EXPECT_EQ(status, c.answered ? 0 : E_FAIL);
        std::string reference;
        {
            std::scoped_lock lock(mutex);
            EXPECT_NE(atArrival.find("sku=QOR-10-0001"), std::string::npos) << atArrival;
            EXPECT_NE(atArrival.find("workOrderId=\n"), std::string::npos) << atArrival;
            // The mark holds the reference the request carries.
            const size_t at = atArrival.find("paymentReference=");
            ASSERT_NE(at, std::string::npos) << atArrival;
            reference = atArrival.substr(at + 17, atArrival.find('\n', at) - at - 17);
            // The order's identity and a payment's own part.
            EXPECT_EQ(reference.size(), 41u) << atArrival;
            EXPECT_EQ(reference.substr(0, 33), ToUtf8(OrderAttribute(sales, L"orderId")) + "-")
                << atArrival;
            EXPECT_NE(standIn.LastRequest()
                          .Field("requestXML")
                          .find("<PaymentReference id=\"" + reference + "\" />"),
                      std::string::npos);
        }
        const std::optional<PaymentRecord> record = ReadPaymentRecord();
        ASSERT_EQ(record.has_value(), c.left);
        if (c.left) {
            EXPECT_EQ(ToUtf8(record->reference), reference);
            EXPECT_EQ(record->Answered(), c.answered);
            EXPECT_EQ(record->workOrderId, c.answered ? L"W-77" : L"");
            EXPECT_EQ(record->shippingMethod, OrderAttribute(sales, L"shippingMethod"));
            EXPECT_EQ(record->copies[0], 2);
            EXPECT_EQ(slurp(file).find("4111111111111111"), std::string::npos)
                << "the card in the record";
        }
    }
}

TEST_F(PaymentPageTest, CardDataGoesOnlyToASecurePaymentServer)
{
    struct Case
    {
        const wchar_t *url;
        bool allowed;
    } cases[] = {
        {L"https://pay.example.com/submit", true},
        {L"HTTPS://pay.example.com", true},
        {L"http://127.0.0.1:24817/payment", true},
        {L"http://localhost/payment", true},
        {L"http://[::1]:8080/payment", true},
        {L"http://[::ffff:127.0.0.1]:8080/payment", true},
        {L"http://127.1:8080/payment", true},
        {L"http://LOCALHOST.:8080/payment", true},
        {L"http://[::ffff:10.0.0.1]:8080/payment", false},
        {L"http://pay.example.com/payment", false},
        {L"http://127.0.0.1.example.com/", false},
        {L"http://127.0.0.1:80@pay.example.com/", false},
        {L"ftp://127.0.0.1/", false},
        {L"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsCardDataAddress(c.url), c.allowed) << ToUtf8(c.url);

    Page();
    EnterCard();
    MediaServerList.clear();
    ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
    XmlElement list(L"ServerResourceList");
    list.AppendChild(Resource(L"HttpServerResource",
                              {{L"id", L"PaymentServer"},
                               {L"xmlToken", L"url_payment"},
                               {L"envReplacement", L"http://pay.example.invalid/payment"},
                               {L"userName", kDemoAccount},
                               {L"userPassword", kDemoSecret}}));
    CreateMediaServers(&list);
    std::wstring text, subtext;
    RecordMessage(text, subtext);
    EXPECT_EQ(Page().Validate(), E_FAIL);
    EXPECT_EQ(text, L"The payment server is not reached over a secure connection.");

    MediaServerList.clear();
    RecordMessage(text, subtext);
    EXPECT_EQ(Page().Validate(), E_FAIL);
    EXPECT_EQ(text, L"No payment server is configured.");
    EXPECT_EQ(Requests(services::kPaymentPath), 0u);
}

// An authorisation is for one card: another card whose submission fails leaves no code behind
// (the transmission would send the old card's work order with an order the new card never paid).
TEST_F(PaymentPageTest, AFailedSubmissionForAnotherCardDropsTheOldCode)
{
    EnterCard();
    int status = -1;
    ValidateAnswering(status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(Code().empty());
    EnterCard(L"4000000000000002"); // declined
    std::vector<std::wstring> told;
    // Asked first (the order is paid already), then told of the refusal.
    EXPECT_EQ(ValidateTelling(status, {VK_RETURN, VK_RETURN}, told), 2);
    EXPECT_EQ(status, E_FAIL);
    EXPECT_TRUE(Told(told, L"The card was declined. | ")) << Texts(told);
    EXPECT_TRUE(Code().empty());
    // A lost connection on the way fails it the same.
    EnterCard();
    ValidateAnswering(status);
    ASSERT_FALSE(Code().empty());
    EnterCard(L"5555555555554444");
    Page().cardType().SetCurSel(3);
    MediaServerList.clear();
    ASSERT_TRUE(OfflineRecord(L"PaymentServer", L"url_payment"));
    EXPECT_EQ(ValidateTelling(status, {VK_RETURN, VK_ESCAPE}, told), 2);
    EXPECT_EQ(status, E_FAIL);
    EXPECT_TRUE(Code().empty());
}

TEST_F(PaymentPageTest, LostConnectionOffersRetry)
{
    Page();
    EnterCard();
    MediaServerList.clear();
    ASSERT_TRUE(OfflineRecord(L"PaymentServer", L"url_payment"));
    auto answered = std::make_shared<int>(0);
    AnswerPopups({VK_RETURN, VK_ESCAPE}, answered);
    EXPECT_EQ(Page().Validate(), E_FAIL);
    EXPECT_EQ(*answered, 2);
}

TEST_F(PaymentPageTest, NoCardDataOrPasswordInAnyFile)
{
    EnterCard(L"4111111111111111", L"Ann Lee", L"739");
    int status = -1;
    ValidateAnswering(status);
    ASSERT_EQ(status, 0);
    paymentPage.reset();
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        const std::string text = bytes.str();
        for (const char *secret : {"4111111111111111", "4111 1111", "ccCode", "zenolo-demo"})
            EXPECT_EQ(text.find(secret), std::string::npos)
                << secret << " in " << entry.path().string();
    }
}

TEST_F(PaymentPageTest, AnEchoedCardStaysOutOfFilesAndCoreDumps)
{
    // A payment service that echoes the request back inside its answer.
    standIn.Host().Route("POST", "/echo", [](const RecordedRequest &request) {
        std::string echoed;
        for (char c : request.Field("requestXML"))
            echoed += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
        return services::XmlReply("<SubmitSaleResponse preWorkOrderId=\"4242424242\"><Echo>" + echoed +
                        "</Echo></SubmitSaleResponse>");
    });
    MediaServerList.clear();
    ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
    ASSERT_TRUE(Record(L"PaymentServer", L"url_payment", "/echo"));
    EnterCard(L"4111111111111111", L"Ann Lee", L"739");
    // Card data is held: the process writes no core file from here on.
    EXPECT_TRUE(IsExcludedFromCoreDumps());
    int status = -1;
    ValidateAnswering(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Code(), L"4242424242");
    // The answer is the session's in memory (the transmission may read it), in no file.
    EXPECT_NE(Page().PaymentAnswer().find(L"preWorkOrderId=\"4242424242\""), std::wstring::npos);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        for (const char *secret : {"4111111111111111", "ccCode", "ccNum"})
            EXPECT_EQ(bytes.str().find(secret), std::string::npos)
                << secret << " in " << entry.path().string();
    }

    // The page done: the fields' own buffers are overwritten, not only emptied. A copy taken
    // before shares the field's buffer, so it shows what became of it.
    auto *line = qobject_cast<QLineEdit *>(Page().cardNumber().widget());
    ASSERT_NE(line, nullptr);
    const QString held = line->text();
    ASSERT_EQ(held, QStringLiteral("4111111111111111"));
    Page().Leave();
    EXPECT_EQ(Page().cardNumber().GetText(), L"");
    EXPECT_EQ(Page().cardCode().GetText(), L"");
    EXPECT_EQ(held, QString(16, QChar(u'\0')));
}

TEST_F(PaymentPageTest, APaymentWhoseAnswerWasLostIsChargedOnce)
{
    // The demo services as run with --drop-payment-answers 1.
    services::DemoServicesSettings dropping = settings;
    dropping.dropPaymentAnswers = 1;
    services::DemoServices lossy(dropping);
    std::string error;
    ASSERT_TRUE(lossy.Load(error)) << error;
    lossy.Mount(standIn.Host());
    const size_t before = lossy.Charges();
    EnterCard();
    // The answer is lost: the no-connection popup; Retry sends the very same payment again.
    int status = -1;
    EXPECT_EQ(ValidateAnswering(status, {VK_RETURN}), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lossy.DroppedPaymentAnswers(), 1);
    ASSERT_EQ(Requests(services::kPaymentPath), 2u);
    const auto requests = standIn.Requests();
    std::vector<std::string> bodies;
    for (const auto &request : requests)
        if (request.path == services::kPaymentPath)
            bodies.push_back(request.body);
    EXPECT_EQ(bodies[0], bodies[1]); // the repeat is the same request, byte for byte
    // Charged once; the work order of the lost answer is the one the order carries.
    EXPECT_EQ(lossy.Charges(), before + 1);
    EXPECT_EQ(Code().size(), 10u);

    // Once the order is packed (its record stands for the payment), another payment (another
    // card) is a new charge.
    ForgetPaymentRecord();
    EnterCard(L"5555555555554444");
    Page().cardType().SetCurSel(3);
    ValidateAnswering(status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lossy.Charges(), before + 2);
}

// A request that charged nothing (refused in words, or never sent) while an earlier payment of
// the order is in doubt leaves that payment's mark as it stood: Continue with the first card is
// still that very payment, which the service charges once.
TEST_F(PaymentPageTest, ARequestThatChargedNothingKeepsTheMarkOfThePaymentInDoubt)
{
    // The service's first approval in each case is lost: charged, then a gateway's 504.
    std::atomic<bool> lose{false};
    standIn.Host().Route("POST", services::kPaymentPath, [&](const services::ServiceRequest &r) {
        services::ServiceReply reply = services->Pay(r);
        if (reply.status == 200 && lose.exchange(false))
            return services::TextReply(504, "");
        return reply;
    });
    auto pointPaymentAt = [&](bool online) {
        MediaServerList.clear();
        ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
        if (online)
            ASSERT_TRUE(Record(L"PaymentServer", L"url_payment", services::kPaymentPath));
        else
            ASSERT_TRUE(OfflineRecord(L"PaymentServer", L"url_payment"));
    };
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused in words" : "never sent");
        ForgetPaymentRecord();
        SetOrderAttribute(sales, L"authorizationCode", L"");
        paymentPage.reset();
        ASSERT_NO_FATAL_FAILURE(pointPaymentAt(true));
        lose = true;
        const size_t before = services->Charges();

        // The first payment: charged, its answer lost; Cancel keeps its mark.
        EnterCard();
        int status = -1;
        std::vector<std::wstring> told;
        EXPECT_EQ(ValidateTelling(status, {VK_ESCAPE}, told), 1);
        EXPECT_EQ(status, E_FAIL);
        EXPECT_TRUE(Told(told, L"your card may have been charged")) << Texts(told);
        ASSERT_TRUE(ReadPaymentRecord().has_value());
        const std::wstring reference = ReadPaymentRecord()->reference;
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(services->Charges(), before + 1);

        if (refused) {
            // Another card: asked first, then refused in words.
            EnterCard(L"4000000000000002");
            EXPECT_EQ(ValidateTelling(status, {VK_RETURN, VK_RETURN}, told), 2);
            EXPECT_TRUE(Told(told, L"A payment for this order was sent before")) << Texts(told);
            EXPECT_TRUE(Told(told, L"The card was declined. | ")) << Texts(told);
        } else {
            // The same card, and the request never leaves; Cancel.
            ASSERT_NO_FATAL_FAILURE(pointPaymentAt(false));
            EXPECT_EQ(ValidateTelling(status, {VK_ESCAPE}, told), 1);
            ASSERT_NO_FATAL_FAILURE(pointPaymentAt(true));
        }
        EXPECT_EQ(status, E_FAIL);
        // The mark of the first payment stands as it was.
        ASSERT_TRUE(ReadPaymentRecord().has_value()) << "the payment in doubt lost its mark";
        EXPECT_FALSE(ReadPaymentRecord()->Answered());
        EXPECT_EQ(ReadPaymentRecord()->reference, reference);
        EXPECT_EQ(services->Charges(), before + 1);

        // The first card again: that very payment, no question, no second charge.
        EnterCard();
        EXPECT_EQ(ValidateTelling(status, {}, told), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(services->Charges(), before + 1) << "the payment in doubt was charged again";
        EXPECT_NE(standIn.LastRequest().Field("requestXML").find(
                      "<PaymentReference id=\"" + ToUtf8(reference) + "\" />"),
                  std::string::npos);
        ASSERT_TRUE(ReadPaymentRecord().has_value());
        EXPECT_EQ(ReadPaymentRecord()->workOrderId, Code());
    }
}

// A Cancel pressed after the payment went out, while the service, which charged it, still held
// its answer: the person is told that the card may have been charged and how the payment is
// finished, and the record keeps the payment in doubt (told). Continue with the same card is
// that very payment: the service charges it once.
TEST_F(PaymentPageTest, APaymentCancelledAfterItWentOutIsToldAsMaybeCharged)
{
    struct Held
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool hold = true, charged = false, letGo = false;
    };
    auto held = std::make_shared<Held>();
    standIn.Host().Route("POST", services::kPaymentPath, [&, held](const services::ServiceRequest &r) {
        services::ServiceReply reply = services->Pay(r);
        std::unique_lock lock(held->mutex);
        if (!std::exchange(held->hold, false))
            return reply;
        held->charged = true;
        WakeMessageLoop();
        held->changed.wait_for(lock, kGiveUp, [&] { return held->letGo; });
        return reply;
    });
    const size_t before = services->Charges();
    EnterCard();
    // The payment page is the one shown: its wait shows on it.
    SetMessageOwnerLookup([this] { return MessageOwners{main.handle(), Page().handle()}; });
    // Once the service charged: the wait's Cancel, clicked as a person clicks it.
    QTimer press;
    bool pressed = false;
    QObject::connect(&press, &QTimer::timeout, [&] {
        {
            std::scoped_lock lock(held->mutex);
            if (!held->charged || pressed)
                return;
        }
        for (Window *child : Page().GetChildren())
                if (auto *button = dynamic_cast<CPushButtonCtrl *>(child);
                    button && button->IsWindowVisible() &&
                    button->bounds().left == TransferWaitView::kCancelRect.left &&
                    button->bounds().top == TransferWaitView::kCancelRect.top) {
                    pressed = true;
                    SystemClick(button->widget());
                    return;
                }
    });
    press.start(5);
    int status = -1;
    std::vector<std::wstring> told;
    EXPECT_EQ(ValidateTelling(status, {VK_RETURN}, told, "payment-cancelled-sent"), 1);
    press.stop();
    {
        std::scoped_lock lock(held->mutex);
        held->letGo = true;
    }
    held->changed.notify_all();
    EXPECT_TRUE(pressed) << "no Cancel was offered while the service held its answer";
    EXPECT_EQ(status, E_FAIL);
    EXPECT_TRUE(Code().empty());
    // The service charged it; the person is told so, and how it is finished.
    EXPECT_EQ(services->Charges(), before + 1);
    EXPECT_EQ(Requests(services::kPaymentPath), 1u);
    EXPECT_TRUE(Told(told, L"Your payment had already gone to the payment service when you "
                           L"cancelled, so your card may have been charged. | "))
        << Texts(told);
    EXPECT_TRUE(Told(told, L"charges it only once")) << Texts(told);
    // Kept as a payment in doubt whose person was told.
    std::optional<PaymentRecord> record = ReadPaymentRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->Answered());
    EXPECT_TRUE(record->unclear);
    ASSERT_FALSE(record->reference.empty());

    // Continue with the same card: that very payment, no second charge.
    EnterCard();
    EXPECT_EQ(ValidateTelling(status, {}, told), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Requests(services::kPaymentPath), 2u);
    EXPECT_EQ(services->Charges(), before + 1) << "the payment in doubt was charged again";
    record = ReadPaymentRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->workOrderId, Code());
}

// What became of a payment request, judged once for every kind of answer: only a refusal the
// service states in words, or a request that never left, means nothing was charged.
TEST_F(PaymentPageTest, EveryAnswerOfThePaymentServiceIsJudgedOnce)
{
    const std::string approval = "<SubmitSaleResponse preWorkOrderId=\"4242424242\"/>";
    auto reply = [](int status, std::string body) {
        ScriptedReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    };
    struct Case
    {
        const char *what;
        ScriptedReply answer;
        PaymentOutcome outcome;
    };
    ScriptedReply chunked = reply(200, approval);
    chunked.chunkSize = 7;
    ScriptedReply cutEarly = reply(200, approval);
    cutEarly.truncateAfter = 10;
    ScriptedReply cutAtOnce = reply(200, approval);
    cutAtOnce.truncateAfter = 0;
    ScriptedReply redirect = reply(302, "");
    redirect.headers = {{"Location", "/elsewhere"}};
    const std::string padding(100 * 1024, ' ');
    // Over the limit with no length told ahead (a chunked answer): cut while it is read.
    ScriptedReply refusalInChunks = reply(402, "The card was declined." + padding);
    refusalInChunks.chunked = true;
    ScriptedReply approvalInChunks = reply(200, approval + "<!--" + padding + "-->");
    approvalInChunks.chunked = true;
    const Case cases[] = {
        {"200 with a work order", reply(200, approval), PaymentOutcome::Approved},
        {"200 with a work order, in chunks", chunked, PaymentOutcome::Approved},
        {"200 with a declaration and blanks",
         reply(200, "<?xml version=\"1.0\"?>\n  " + approval + "\n\n"), PaymentOutcome::Approved},
        {"402 refusal", reply(402, "The card was declined. Try another card."),
         PaymentOutcome::Refused},
        {"400 refusal", reply(400, "The request is not a SubmitSaleRequest."),
         PaymentOutcome::Refused},
        {"401 refusal", reply(401, "The account name or password is wrong."),
         PaymentOutcome::Refused},
        {"402 with no text", reply(402, ""), PaymentOutcome::Unclear},
        {"404 page of markup", reply(404, "<html><body><h1>Not Found</h1></body></html>"),
         PaymentOutcome::Unclear},
        {"402 over the answer limit", reply(402, "The card was declined." + padding),
         PaymentOutcome::Unclear},
        {"500 with a text", reply(500, "Internal error."), PaymentOutcome::Unclear},
        {"503 busy", reply(503, "The payment service is busy."), PaymentOutcome::Unclear},
        {"504 empty", reply(504, ""), PaymentOutcome::Unclear},
        {"302 redirect", redirect, PaymentOutcome::Unclear},
        {"202 with a work order", reply(202, approval), PaymentOutcome::Unclear},
        {"200 over the answer limit", reply(200, approval + "<!--" + padding + "-->"),
         PaymentOutcome::Unclear},
        {"402 over the answer limit, in chunks", refusalInChunks, PaymentOutcome::Unclear},
        {"200 over the answer limit, in chunks", approvalInChunks, PaymentOutcome::Unclear},
        {"200 garbage", reply(200, "\x1f\x8b\x08 not an answer \x7f"), PaymentOutcome::Unclear},
        {"200 plain text", reply(200, "OK"), PaymentOutcome::Unclear},
        {"200 without a work order", reply(200, "<SubmitSaleResponse/>"), PaymentOutcome::Unclear},
        {"200 with an empty work order", reply(200, "<SubmitSaleResponse preWorkOrderId=\"\"/>"),
         PaymentOutcome::Unclear},
        {"200 with a work order of 100 characters",
         reply(200, "<SubmitSaleResponse preWorkOrderId=\"" + std::string(100, '7') + "\"/>"),
         PaymentOutcome::Unclear},
        {"200 cut in its body", cutEarly, PaymentOutcome::Unclear},
        {"connection cut after the request was sent", cutAtOnce, PaymentOutcome::Unclear},
    };
    const std::size_t limit = GetServiceAnswerLimit();
    SetServiceAnswerLimit(64 * 1024);
    QORMediaServer *server = Record(L"JudgedPayment", L"url_judged", "/judged");
    ASSERT_NE(server, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        standIn.SetReply("POST", "/judged", c.answer);
        std::wstring answer;
        PostReceipt receipt;
        const HRESULT posted =
            server->PostRequest(server->envReplacement, L"requestXML=x", &answer, &receipt);
        const PaymentVerdict verdict =
            JudgePaymentAnswer(posted, server->lastError.load(), receipt, answer);
        EXPECT_EQ(int(verdict.outcome), int(c.outcome));
        EXPECT_EQ(verdict.workOrder, c.outcome == PaymentOutcome::Approved ? L"4242424242" : L"");
    }
    SetServiceAnswerLimit(limit);

    // A server nobody listens on: the request never left.
    QORMediaServer *offline = OfflineRecord(L"OfflinePayment", L"url_offline");
    ASSERT_NE(offline, nullptr);
    std::wstring answer;
    PostReceipt receipt;
    HRESULT posted =
        offline->PostRequest(offline->envReplacement, L"requestXML=x", &answer, &receipt);
    EXPECT_EQ(int(JudgePaymentAnswer(posted, offline->lastError.load(), receipt, answer).outcome),
              int(PaymentOutcome::NotSent));

    // What the transfers report without a server to show it: refused here before sending (a
    // proxy would carry it in clear: lastError 0, no answer); a time-out; a status read before
    // the connection broke; the program closing.
    struct Reported
    {
        const char *what;
        HRESULT posted;
        std::uint32_t error;
        long status;
        PaymentOutcome outcome;
        bool sentNothing = false; // the wait knew nothing of it had gone
    };
    const Reported reported[] = {
        {"refused here", E_FAIL, 0, 0, PaymentOutcome::NotSent},
        {"no secure channel", E_FAIL, inet::ERROR_INTERNET_SECURITY_CHANNEL_ERROR, 0,
         PaymentOutcome::NotSent},
        {"a time-out", E_FAIL, inet::ERROR_INTERNET_TIMEOUT, 0, PaymentOutcome::Unclear},
        {"a reset", E_FAIL, inet::ERROR_INTERNET_CONNECTION_RESET, 0, PaymentOutcome::Unclear},
        {"answered, then the channel failed", E_FAIL, inet::ERROR_INTERNET_SECURITY_CHANNEL_ERROR,
         200, PaymentOutcome::Unclear},
        {"the program closes", kServiceRequestAborted, inet::ERROR_INTERNET_OPERATION_CANCELLED, 0,
         PaymentOutcome::Aborted},
        // A Cancel or a time limit that came while the request queued or connected: nothing
        // went, so nothing can have been charged.
        {"cancelled before it went", kServiceRequestAborted,
         inet::ERROR_INTERNET_OPERATION_CANCELLED, 0, PaymentOutcome::Withdrawn, true},
        {"out of time before it went", E_FAIL, inet::ERROR_INTERNET_TIMEOUT, 0,
         PaymentOutcome::NotSent, true},
    };
    for (const Reported &r : reported) {
        SCOPED_TRACE(r.what);
        PostReceipt told;
        told.status = r.status;
        told.sentNothing = r.sentNothing;
        EXPECT_EQ(int(JudgePaymentAnswer(r.posted, r.error, told, L"").outcome), int(r.outcome));
    }
}

// The payment service's answers crossed with what the person does next. Each unclear answer
// comes after the service charged; a refusal comes before it. In every cell the service charges
// once, the order ends with that one payment's work order, for the product as it stood, and the
// order service takes one order for it.
enum class FirstAnswer {
    Approved,
    Refused402,
    Empty504,
    OverTheLimit,
    Garbage,
    CutAfterSending,
};
enum class NextStep {
    ContinueAgain,
    ChangeTheExpiry,
    CloseAndStartAgain,
};
using PaymentCell = std::tuple<FirstAnswer, NextStep>;

class PaymentAnswerTableTest : public PaymentPageTest,
                               public testing::WithParamInterface<PaymentCell>
{
protected:
    // The demo services of this cell, in their own data folder; started again on the same folder
    // they know what they knew.
    void StartServices(bool losing)
    {
        cellServices.reset();
        services::DemoServicesSettings cell = settings;
        cell.dataFolder = dir.path() / "cell-services";
        const FirstAnswer first = std::get<0>(GetParam());
        cell.dropPaymentAnswers =
            losing && first != FirstAnswer::Approved && first != FirstAnswer::Refused402 ? 1 : 0;
        cell.paymentAnswerLoss =
            first == FirstAnswer::Empty504       ? services::PaymentAnswerLoss::GatewayTimeout
            : first == FirstAnswer::OverTheLimit ? services::PaymentAnswerLoss::Oversized
            : first == FirstAnswer::Garbage      ? services::PaymentAnswerLoss::Garbage
                                                 : services::PaymentAnswerLoss::Cut;
        cellServices = std::make_unique<services::DemoServices>(cell);
        std::string error;
        ASSERT_TRUE(cellServices->Load(error)) << error;
        cellServices->Mount(standIn.Host());
    }
    // The work orders the cell's services issued: "id amount" each.
    std::vector<std::string> WorkOrders() const
    {
        std::vector<std::string> issued;
        std::ifstream in(dir.path() / "cell-services" / "WorkOrders.txt");
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string kind, id, amount;
            fields >> kind >> id >> amount;
            if (kind == "W")
                issued.push_back(id + " " + amount);
        }
        return issued;
    }
    std::vector<std::string> PaymentBodies() const
    {
        std::vector<std::string> bodies;
        for (const auto &request : standIn.Requests())
            if (request.path == services::kPaymentPath)
                bodies.push_back(request.body);
        return bodies;
    }

    std::unique_ptr<services::DemoServices> cellServices;
};

TEST_P(PaymentAnswerTableTest, TheServiceChargesOnceAndTheOrderIsTheOnePaidFor)
{
    const auto [first, next] = GetParam();
    ForgetPaymentRecord();
    ASSERT_NO_FATAL_FAILURE(StartServices(true));
    if (first == FirstAnswer::Refused402)
        standIn.QueueReply("POST", services::kPaymentPath,
                           services::TextReply(402, "The card was declined. Try another card."));
    const bool unclear = first != FirstAnswer::Approved && first != FirstAnswer::Refused402;

    // The first Continue and its answer.
    EnterCard();
    int status = -1;
    std::vector<std::wstring> told;
    ValidateTelling(status,
                    first == FirstAnswer::Approved ? std::vector<WPARAM>{}
                                                   : std::vector<WPARAM>{VK_ESCAPE},
                    told, "payment-answer");
    EXPECT_EQ(status, first == FirstAnswer::Approved ? 0 : E_FAIL);
    EXPECT_EQ(cellServices->Charges(), first == FirstAnswer::Refused402 ? 0u : 1u);
    if (first == FirstAnswer::Refused402) {
        EXPECT_TRUE(Told(told, L"The card was declined. | Try another card.")) << Texts(told);
        EXPECT_FALSE(ReadPaymentRecord().has_value()) << "a refusal left the mark";
    } else if (unclear) {
        EXPECT_TRUE(Told(told, L"your card may have been charged. Retry sends the same payment "
                               L"again"))
            << Texts(told);
        ASSERT_TRUE(ReadPaymentRecord().has_value()) << "an unclear answer dropped the mark";
        EXPECT_FALSE(ReadPaymentRecord()->Answered());
        EXPECT_TRUE(Code().empty());
    }
    const std::string firstBody = PaymentBodies().back();
    const size_t sent = PaymentBodies().size();

    // What the person does next.
    switch (next) {
    case NextStep::ContinueAgain:
        // The same request again, without a question; nothing at all once authorised.
        EXPECT_EQ(ValidateTelling(status, {}, told), 0);
        EXPECT_EQ(PaymentBodies().size(), first == FirstAnswer::Approved ? sent : sent + 1);
        if (unclear)
            EXPECT_EQ(PaymentBodies().back(), firstBody) << "not the very same request";
        break;
    case NextStep::ChangeTheExpiry:
        Page().expiryYear().SetCurSel(3);
        if (first == FirstAnswer::Refused402) {
            // Nothing stands: it goes as a payment of its own.
            EXPECT_EQ(ValidateTelling(status, {}, told), 0);
        } else {
            // Asked first; Cancel sends nothing, and the next Continue asks again.
            EXPECT_EQ(ValidateTelling(status, {VK_ESCAPE}, told, "payment-again"), 1);
            EXPECT_TRUE(Told(told, first == FirstAnswer::Approved
                                       ? L"You have paid for this order already."
                                       : L"A payment for this order was sent before"))
                << Texts(told);
            EXPECT_EQ(status, E_FAIL);
            EXPECT_EQ(PaymentBodies().size(), sent) << "sent without the person's word";
            EXPECT_EQ(ValidateTelling(status, {VK_RETURN}, told), 1);
        }
        EXPECT_EQ(PaymentBodies().size(), sent + 1);
        break;
    case NextStep::CloseAndStartAgain: {
        // The program and the payment service both start again; the order comes back as the
        // project held it, and the person types the same card.
        paymentPage.reset();
        ASSERT_NO_FATAL_FAILURE(StartServices(false));
        MakeOrder();
        EnterCard();
        const bool asked = first != FirstAnswer::Refused402;
        EXPECT_EQ(ValidateTelling(
                      status, asked ? std::vector<WPARAM>{VK_RETURN} : std::vector<WPARAM>{}, told),
                  asked ? 1 : 0);
        EXPECT_EQ(PaymentBodies().size(), sent + 1);
        if (unclear)
            EXPECT_EQ(PaymentBodies().back(), firstBody) << "not the very same request";
        break;
    }
    }
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(Code().empty());

    // One charge, for the product as it stood: two movies and a book, shipped by ground.
    const std::vector<std::string> issued = WorkOrders();
    ASSERT_EQ(issued.size(), 1u) << "charged more than once";
    EXPECT_EQ(issued[0], ToUtf8(Code()) + " 78.94");
    ASSERT_TRUE(ReadPaymentRecord().has_value());
    EXPECT_EQ(ReadPaymentRecord()->workOrderId, Code());
    EXPECT_EQ(ReadPaymentRecord()->copies[0], 2);
    EXPECT_EQ(ReadPaymentRecord()->copies[1], 1);

    // The order goes with that work order, and the order service takes it once.
    ASSERT_TRUE(Record(L"OrderUploadServer", L"url_order_upload", services::kOrderPath));
    CreateSessionLog();
    const std::wstring cabinet = dir.systemPath() + L"\\QOR-10-0001.cab";
    WriteFile(dir.file("QOR-10-0001.cab"), "MSCF the order as it was paid for");
    const OrderUploadResult uploaded = UploadOrderCabinet(cabinet, L"QOR-10-0001", Code(), L"", 0);
    DeleteSessionLog();
    EXPECT_TRUE(uploaded.Taken()) << ToUtf8(uploaded.reply);
    const std::filesystem::path orders = dir.path() / "cell-services" / "Orders";
    std::vector<std::filesystem::path> jobs;
    for (const auto &e : std::filesystem::directory_iterator(orders))
        jobs.push_back(e.path());
    ASSERT_EQ(jobs.size(), 1u);
    std::ifstream receipt(jobs[0] / "Order.xml");
    std::stringstream text;
    text << receipt.rdbuf();
    EXPECT_NE(text.str().find("preWorkOrderId=\"" + ToUtf8(Code()) + "\""), std::string::npos)
        << text.str();
    EXPECT_EQ(cellServices->Charges(), 1u);
}

std::string CellName(const testing::TestParamInfo<PaymentCell> &info)
{
    static const char *const answers[] = {"Approved",     "Refused402", "Empty504",
                                          "OverTheLimit", "Garbage",    "CutAfterSending"};
    static const char *const steps[] = {"ContinueAgain", "ChangeTheExpiry", "CloseAndStartAgain"};
    return std::string(answers[int(std::get<0>(info.param))]) + "_" +
           steps[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PaymentAnswerTableTest,
    testing::Combine(testing::Values(FirstAnswer::Approved, FirstAnswer::Refused402,
                                     FirstAnswer::Empty504, FirstAnswer::OverTheLimit,
                                     FirstAnswer::Garbage, FirstAnswer::CutAfterSending),
                     testing::Values(NextStep::ContinueAgain, NextStep::ChangeTheExpiry,
                                     NextStep::CloseAndStartAgain)),
    CellName);

// Continue pressed on a billing form left empty (the same-as-shipping box clicked off): one popup
// names every field to complete, by its caption on the page, and each is marked; never a popup
// per field, one after another, and nothing is sent.
TEST_F(PaymentPageTest, AnEmptyBillingFormIsToldInOnePopupNamingEveryField)
{
    Page().walk = true;
    EnterCard();
    QTest::mouseClick(Page().sameAsShipping().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    PumpPendingMessages();
    ASSERT_FALSE(Page().sameAsShipping().GetCheck());
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(Page().billingField(i).GetText().empty()) << "field " << i;
    // Every popup that shows is read and answered with Enter (a few at most).
    auto told = std::make_shared<std::vector<std::wstring>>();
    auto step = std::make_shared<std::function<void()>>();
    auto last = std::make_shared<WindowHandle>(0);
    auto tries = std::make_shared<int>(0);
    *step = [this, step, told, last, tries, alive = std::weak_ptr<int>(life)] {
        if (alive.expired()) {
            *step = nullptr;
            return;
        }
        ShadowPopup *popup = FindPopup();
        if (popup && popup->handle() != *last && !popup->IsClosed()) {
            *last = popup->handle();
            auto *message = dynamic_cast<DlgMessage *>(popup);
            told->push_back(message ? message->textLabel().GetText() : L"<another popup>");
            Screenshot(("payment-billing-missing-" + std::to_string(told->size())).c_str());
            SendMessage(popup->handle(), WM_KEYUP, VK_RETURN, 0);
        }
        if (told->size() < 4 && ++*tries < 5000)
            QTimer::singleShot(2, *step);
        else
            *step = nullptr;
    };
    PostToUiThread(*step);
    QTest::mouseClick(Page().continueButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    PumpPendingMessages();
    *tries = 5000; // every popup of the check showed inside it
    EXPECT_EQ(Page().continues, 1);
    EXPECT_NE(Page().walked, 0);
    ASSERT_EQ(told->size(), 1u) << "popups shown";
    const std::wstring &text = told->front();
    EXPECT_NE(text.find(L"billing address: First name, Last name, Address, City, State, ZIP code."),
              std::wstring::npos)
        << ToUtf8(text);
    for (const wchar_t *words : {L"line 2", L"Please choose", L"valid ZIP"})
        EXPECT_EQ(text.find(words), std::wstring::npos) << ToUtf8(text) << " has " << ToUtf8(words);
    for (int i : {0, 1, 2, 4, 5, 6})
        EXPECT_EQ(Page().billingField(i).GetErrorState(), kFieldInvalid) << "field " << i;
    EXPECT_EQ(Requests(services::kPaymentPath), 0u);
    EXPECT_TRUE(Code().empty());
}

TEST_F(PaymentPageTest, ButtonsMoveTheWizard)
{
    QTest::mouseClick(Page().continueButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(Page().backButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Page().continues, 1);
    EXPECT_EQ(Page().backs, 1);
    EXPECT_TRUE(Page().continueButton().IsWindowEnabled());
    EXPECT_EQ(Page().GetId(), 0x2a00);
}

ZENOLO_TOOLKIT_TEST_MAIN()

// The first pick of a card type on a window shown scaled (a 1280 x 720 screen), with the
// person's own clicks: the list opens and the type clicked is the one chosen.
TEST_F(PaymentPageTest, TheFirstCardTypePickOnAScaledWindowTakes)
{
    ASSERT_TRUE(MainWindow().ShowScaled(689.0 / 698.0));
    PumpPendingMessages();
    auto *box = qobject_cast<QComboBox *>(Page().cardType().widget());
    if (!box)
        box = Page().cardType().widget()->findChild<QComboBox *>();
    ASSERT_NE(box, nullptr);
    const int before = Page().cardType().GetCurSel();
    test::SystemClick(box, QPoint(box->width() - 8, box->height() / 2));
    ASSERT_TRUE(test::PumpUntil([box] {
        return box->view()->isVisible() &&
               !box->view()->visualRect(box->model()->index(2, 0)).isEmpty();
    })) << "the list did not open";
    const QRect item = box->view()->visualRect(box->model()->index(2, 0));
    test::SystemClick(box->view()->viewport(), item.center());
    EXPECT_TRUE(test::PumpUntil([box] { return !box->view()->isVisible(); }))
        << "the list stayed open";
    EXPECT_EQ(Page().cardType().GetCurSel(), 2) << "before: " << before;
}
