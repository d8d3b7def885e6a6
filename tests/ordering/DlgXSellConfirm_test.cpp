// The order confirmation page: the order number, the address forms, the price table computed from
// a price answer (the movie's first copy from the total), the discount rows, money formatting
// that no locale changes, and the buttons.

#include "tests/ordering/OrderingSupport.h"
#include "tests/ordering/Screenshots.h"

#include "framework/app/QORSessionLog.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "ordering/DlgXSellConfirm.h"
#include "ordering/keptorders/PaidOrders.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/base/Path.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Print.h"
#include "platform/ui/Shell.h"
#include "tests/support/DecimalComma.h"
#include "tests/support/MouseInput.h"

#include <clocale>
#include <filesystem>

using namespace zenolo;
using namespace zenolo::test;

namespace {

class TestConfirmPage : public DlgXSellConfirm
{
public:
    OrderProducts products;
    const WebSalesInfo *answer = nullptr;
    int closes = 0;

protected:
    OrderProducts GetOrderProducts() override { return products; }
    const WebSalesInfo *GetPriceAnswer() override { return answer; }
    void CloseProgram() override { ++closes; }
};

class ConfirmTest : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        host.window = MainWindow().handle();
        CreateSessionLog();
    }
    void TearDown() override
    {
        SetOrderLookup({});
        DeleteWebSalesInfo(); // the paid prices a test kept
        DeleteSessionLog();
        ToolkitFixture::TearDown();
    }

    std::unique_ptr<QORBuildRequirements> Product(const std::string &xml)
    {
        return ProductFromXml(dir, xml);
    }
    std::unique_ptr<WebSalesInfo> Answer(const std::string &xml)
    {
        auto element = ParseXml(dir, "answer.xml", xml);
        EXPECT_NE(element, nullptr);
        return std::make_unique<WebSalesInfo>(*element);
    }
    // The movie of 3 copies at 10 less 2 each, shipped to Salt Lake City, with the demo style's
    // collateral sample beside its requirements.
    void MakeOrder(const std::string &address2 = "")
    {
        WriteFile(dir.file("Media/Collateral.png"),
                  ReadFile(ModelSourceDir() / "demo/QORMediaServer/QOR-10-0001/Media/Collateral.png"));
        movie = Product("<BuildRequirements sku=\"QOR-10-0001\" copies=\"3\">"
                        "<ShippingInfo firstName=\"Ann\" lastName=\"Lee\" "
                        "address1=\"12 N Temple St\" address2=\"" + address2 + "\" "
                        "city=\"Salt Lake City\" stateOrProvinceCode=\"UT\" "
                        "postalCode=\"84101\" email=\"ann@example.com\"/>"
                        "<DVD_COLLATERAL_PREVIEW id=\"COLLATERAL_SAMPLE\" "
                        "foregroundImage=\"Media\\Collateral.png\"/>"
                        "</BuildRequirements>");
    }
    OrderProducts Products() const { return {movie.get(), book.get(), poster.get()}; }
    // The page shown for the order, priced by answer (none: no price answer).
    void Open(TestConfirmPage &page, const WebSalesInfo *answer = nullptr)
    {
        page.products = Products();
        page.answer = answer;
        ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
        page.Show(SW_SHOW);
        PumpPendingMessages();
    }

    StepHost host;
    std::unique_ptr<QORBuildRequirements> movie, book, poster;
};

const char kAnswer[] =
    "<WebSalesInfo salesTax=\"2\" totalPrice=\"60\" shipPrice=\"5\">"
    "<SalesItems><SalesItem sku=\"QOR-10-0001\" copies=\"3\" unitPrice=\"29.95\" "
    "copyPrice=\"10\" copyDiscount=\"2\"/></SalesItems></WebSalesInfo>";

} // namespace

TEST_F(ConfirmTest, OrderNumbersAndAddresses)
{
    const std::pair<const wchar_t *, const wchar_t *> numbers[] = {
        {L"255", L"QOR-ff"},          {L"1001", L"QOR-3e9"},    {L" 42\r\n", L"QOR-2a"},
        {L"4294967295", L"QOR-ffffffff"},
        // No job number: nothing is shown as an order number (never "QOR-0", never wrapped).
        {L"4294967296", L""},         {L"99999999999", L""},    {L"", L""},
        {L"job", L""},                {L"JOB123", L""},         {L"123JOB", L""},
        {L"<html>Proxy error</html>", L""}, {L"-5", L""}};
    for (const auto &[job, shown] : numbers)
        EXPECT_EQ(FormatOrderNumber(job), shown) << ToUtf8(job);

    MakeOrder();
    XmlElement *info = movie->GetChildByName(L"ShippingInfo");
    EXPECT_EQ(FormatShippingAddress(info), L"Ann Lee\n12 N Temple St\nSalt Lake City, UT  84101");
    info->GetAttributeByName(L"address2")->SetValue(L"Apt 4");
    EXPECT_EQ(FormatShippingAddress(info),
              L"Ann Lee\n12 N Temple St\nApt 4\nSalt Lake City, UT  84101");
}

TEST_F(ConfirmTest, MoneyIsTheSameOnEveryLocale)
{
    EXPECT_EQ(FormatMoney(16), L"$16.00");
    EXPECT_EQ(FormatMoney(37.005), L"$37.01");
    test::DecimalCommaDesktop desktop;
    ASSERT_TRUE(desktop.ok());
    EXPECT_EQ(FormatMoney(1234.5), L"$1234.50");
}

TEST_F(ConfirmTest, TheFirstCopyIsWhatTheTotalLeaves)
{
    MakeOrder();
    auto answer = Answer(kAnswer);
    const ConfirmationPrices prices = ComputeConfirmationPrices(answer.get(), Products());
    EXPECT_EQ(prices.movie.count, 2);
    EXPECT_DOUBLE_EQ(prices.movie.price, 16);
    EXPECT_DOUBLE_EQ(prices.firstCopy, 37); // 60 - 16 - 2 - 5
    EXPECT_FALSE(prices.book.present);
    EXPECT_TRUE(prices.discounts.empty());

    // No answer: every amount is 0.
    const ConfirmationPrices none = ComputeConfirmationPrices(nullptr, Products());
    EXPECT_DOUBLE_EQ(none.subtotal, 0);
    EXPECT_DOUBLE_EQ(none.firstCopy, 0);
    EXPECT_DOUBLE_EQ(none.movie.price, 0);

    // An order without the movie (copies 0) has no further copies of it, not minus one.
    movie->GetAttribute(tok::copies)->SetValue(L"0");
    EXPECT_EQ(ComputeConfirmationPrices(answer.get(), Products()).movie.count, 0);
}

TEST_F(ConfirmTest, DiscountRowsTakeTheSaleDiscountAndTheFirstPromotions)
{
    MakeOrder();
    book = Product("<BuildRequirements sku=\"QOR-11-0001\" copies=\"1\"/>");
    std::string promos;
    for (int i = 1; i <= 6; ++i)
        promos += "<Promo subTotalPromo=\"" + std::to_string(i) + "\"/>";
    auto answer = Answer("<WebSalesInfo salesTax=\"0\" totalPrice=\"50\" shipPrice=\"0\">"
                         "<SalesItems><SalesItem sku=\"QOR-10-0001\" salesItemDiscount=\"1.5\"/>"
                         "<SalesItem sku=\"qor-11-0001\" copyPrice=\"30\" "
                         "salesItemDiscount=\"3\"/></SalesItems>"
                         "<SalesPromos>" + promos + "</SalesPromos></WebSalesInfo>");
    const ConfirmationPrices prices = ComputeConfirmationPrices(answer.get(), Products());
    ASSERT_EQ(prices.discounts.size(), 5u);
    EXPECT_EQ(prices.discounts[0].label, L"Sale Discount");
    EXPECT_DOUBLE_EQ(prices.discounts[0].amount, 4.5);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(prices.discounts[i].label, L"Promotional Discount");
        EXPECT_DOUBLE_EQ(prices.discounts[i].amount, double(i));
    }
    EXPECT_DOUBLE_EQ(prices.book.price, 30);
    EXPECT_DOUBLE_EQ(prices.firstCopy, 50 + 4.5 - 30);

    TestConfirmPage page;
    page.products = Products();
    page.answer = answer.get();
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(page.discountLabel(i).IsWindowVisible() || !page.IsWindowVisible());
        // A discount is shown as what it takes off: with its minus.
        EXPECT_EQ(page.discountAmount(i).GetText(), L"-" + FormatMoney(prices.discounts[i].amount));
    }
    EXPECT_EQ(page.discountLabel(0).GetText(), L"Sale Discount");
    EXPECT_EQ(page.discountLabel(4).GetText(), L"Promotional Discount");
}

TEST_F(ConfirmTest, ThePageShowsTheReceipt)
{
    MakeOrder();
    auto answer = Answer(kAnswer);
    {
        std::scoped_lock lock(SessionLogLock());
        CurrentSessionLog()->AddAppInfo()->AddAttribute(tok::jobNumber, L"255");
    }
    TestConfirmPage page;
    ASSERT_NO_FATAL_FAILURE(Open(page, answer.get()));
    EXPECT_EQ(page.GetId(), 0x2800);
    EXPECT_EQ(page.GetName(), L"DLG_CROSS_SELL_CONFIRM");
    SaveShot(main, "confirmation");

    // The number with its label, as the skin words it.
    EXPECT_EQ(page.orderNumberText().GetText(), L"Your order number: QOR-ff");
    // The style's collateral sample, named relative to the style's folder.
    EXPECT_FALSE(page.overlayImage().IsNull());
    EXPECT_EQ(page.emailText().GetText(), L"A confirmation goes to ann@example.com.");
    EXPECT_EQ(page.addressText().GetText(), L"Ann Lee\n12 N Temple St\nSalt Lake City, UT  84101");
    EXPECT_EQ(page.priceText(L"DVD_COPY_QUANTITY").GetText(), L"2");
    EXPECT_EQ(page.priceText(L"DVD_COPY_PRICE").GetText(), L"$16.00");
    EXPECT_EQ(page.priceText(L"DVD_ORIGINAL_PRICE").GetText(), L"$37.00");
    EXPECT_EQ(page.priceText(L"DVD_ORIGINAL_QUANTITY").GetText(), L"1");
    EXPECT_EQ(page.priceText(L"ESTIMATED_TAX").GetText(), L"$2.00");
    EXPECT_EQ(page.priceText(L"SHIPPING_AND_HANDLING").GetText(), L"$5.00");
    EXPECT_EQ(page.priceText(L"PRODUCT_SUBTOTAL").GetText(), L"$60.00");
    EXPECT_TRUE(page.priceText(L"DVD_COPY_PRICE").IsWindowVisible());
    // No photobook and no poster in this order: their lines are not shown.
    EXPECT_FALSE(page.priceText(L"BOOK_COPY_PRICE").IsWindowVisible());
    EXPECT_FALSE(page.priceText(L"POSTER_COPY_LABEL").IsWindowVisible());
    EXPECT_FALSE(page.discountLabel(0).IsWindowVisible());
    EXPECT_TRUE(boxes.boxes().empty());
}

// Below the receipt, every paid order of this computer still waiting to be sent is named (a kept
// order, a payment answered whose order was not packed, one kept beside the mark), each once;
// a payment in doubt is no paid order, and with none waiting nothing is shown.
TEST_F(ConfirmTest, TheReceiptNamesEveryPaidOrderStillWaitingToBeSent)
{
    MakeOrder();
    auto answer = Answer(kAnswer);
    TestConfirmPage page;
    ASSERT_NO_FATAL_FAILURE(Open(page, answer.get()));
    EXPECT_FALSE(page.waitingText().IsWindowVisible());
    EXPECT_EQ(page.waitingText().GetText(), L"");

    // A paid order kept from an earlier run (its upload failed).
    WriteFile(dir.file("kept.cab"), "the packed order");
    PaidOrder kept;
    kept.sku = L"QOR-10-0001";
    kept.jobNumber = L"PC-1700000000";
    kept.workOrderId = L"2904441201";
    kept.copies[0] = 2;
    kept.copies[1] = 1;
    kept.amount = L"$78.94";
    ASSERT_TRUE(RecordPaidOrder(FromUtf8(dir.file("kept.cab").string()), kept));
    // A payment answered, its order not packed yet, kept beside a newer payment in doubt.
    PaymentRecord answered;
    answered.workOrderId = L"2904441243";
    answered.reference = NewPaymentReference(L"0123456789abcdef0123456789abcdef");
    answered.copies[0] = 1;
    answered.amount = L"$39.97";
    ASSERT_TRUE(KeepEarlierPayment(answered));
    PaymentRecord inDoubt;
    inDoubt.reference = NewPaymentReference(L"0123456789abcdef0123456789abcdef");
    inDoubt.copies[0] = 3;
    inDoubt.amount = L"$99.91";
    ASSERT_TRUE(WritePaymentRecord(inDoubt));

    page.Show(SW_HIDE);
    page.Show(SW_SHOW);
    PumpPendingMessages();
    SaveShot(main, "confirmation-waiting");
    const std::wstring text = page.waitingText().GetText();
    EXPECT_TRUE(page.waitingText().IsWindowVisible());
    EXPECT_NE(text.find(L"not sent yet"), std::wstring::npos) << ToUtf8(text);
    EXPECT_NE(text.find(L"Work order 2904441201: DVD 2, book 1, $78.94."), std::wstring::npos)
        << ToUtf8(text);
    EXPECT_NE(text.find(L"Work order 2904441243: DVD 1, $39.97."), std::wstring::npos)
        << ToUtf8(text);
    EXPECT_EQ(text.find(L"$99.91"), std::wstring::npos) << ToUtf8(text);

    // The mark answered for the very order kept: still one line for it.
    inDoubt.workOrderId = L"2904441201";
    ASSERT_TRUE(WritePaymentRecord(inDoubt));
    page.Show(SW_HIDE);
    page.Show(SW_SHOW);
    const std::wstring again = page.waitingText().GetText();
    EXPECT_EQ(again.find(L"2904441201"), again.rfind(L"2904441201")) << ToUtf8(again);
}

// Payments of the order whose answers were lost (one, or three), then the order sent under a
// later payment: each earlier one is set aside for support, and the receipt names each once with
// its amount, when it was sent, its reference and the order it went under, and what to do if the
// card shows more than one of the charges, counted as they are.
TEST_F(ConfirmTest, TheReceiptNamesAnEarlierPaymentInDoubtOnceTheOrderWentUnderAnother)
{
    struct Row
    {
        const wchar_t *orderId;
        int inDoubt;
        const wchar_t *words;
    };
    const Row rows[] = {
        {L"0123456789abcdef0123456789abcdef", 1,
         L"If your card shows both charges, please contact customer support"},
        {L"fedcba9876543210fedcba9876543210", 3,
         L"If your card shows more than one of these four charges (the three above and the "
         L"payment your order went under), please contact customer support"},
    };
    MakeOrder();
    XmlElement *sales = movie->AddChild(L"SalesInfo");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.inDoubt);
        const std::wstring orderId = row.orderId;
        if (XmlAttribute *was = sales->GetAttributeByName(L"orderId"))
            sales->RemoveAttribute(was);
        sales->AddAttributeByName(L"orderId", orderId);
        std::vector<PaymentRecord> inDoubt;
        for (int i = 0; i < row.inDoubt; ++i) {
            PaymentRecord payment;
            payment.orderId = orderId;
            payment.reference = NewPaymentReference(orderId);
            payment.copies[0] = 1;
            payment.amount = Format(L"$69.5%d", i);
            payment.particulars.sent = Format(L"2026-12-16 15:2%d", i);
            ASSERT_TRUE(KeepEarlierPayment(payment));
            inDoubt.push_back(payment);
        }
        // The order taken by the service (job 1001) under a later payment.
        PaidOrder taken;
        taken.workOrderId = L"2904441243";
        taken.orderId = orderId;
        taken.reference = NewPaymentReference(orderId);
        const OrderUploadResult result = TakenAnswer(L"1001");
        ASSERT_TRUE(result.Taken());
        SettleTakenOrder(taken, result);
        EXPECT_TRUE(ListEarlierPayments().empty());

        auto answer = Answer(kAnswer);
        TestConfirmPage page;
        ASSERT_NO_FATAL_FAILURE(Open(page, answer.get()));
        SaveShot(main, "confirmation-set-aside-" + std::to_string(row.inDoubt));
        const std::wstring text = page.waitingText().GetText();
        EXPECT_TRUE(page.waitingText().IsWindowVisible());
        for (const PaymentRecord &payment : inDoubt) {
            const std::wstring said = L"A payment of " + payment.amount + L" sent on " +
                                      payment.particulars.sent + L" with reference " +
                                      payment.reference +
                                      L" had no clear answer and may have been charged.";
            EXPECT_NE(text.find(said), std::wstring::npos) << ToUtf8(text);
            EXPECT_EQ(text.find(said), text.rfind(said)) << ToUtf8(text);
        }
        EXPECT_NE(text.find(L"(work order 2904441243, order QOR-3e9)"), std::wstring::npos)
            << ToUtf8(text);
        EXPECT_NE(text.find(row.words), std::wstring::npos) << ToUtf8(text);
        EXPECT_EQ(text.find(L"both") != std::wstring::npos, row.inDoubt == 1) << ToUtf8(text);
    }
}

// The receipt of the order as it was paid for shows the amounts paid; once its choices are
// another order's (more copies, another ship method), it shows no amounts of the order paid for.
TEST_F(ConfirmTest, TheReceiptShowsThePaidPricesOnlyForTheOrderPaidFor)
{
    MakeOrder();
    XmlElement sales(L"SalesInfo");
    OrderElements order;
    order.mainProduct = movie.get();
    order.shippingInfo = movie->GetChildByName(L"ShippingInfo");
    order.salesInfo = &sales;
    SetOrderLookup([&] { return order; });
    sales.AddAttributeByName(L"shippingMethod", L"GROUND");
    auto answer = Answer(kAnswer);
    KeepPaidPrices(PricedOrder{std::make_shared<const WebSalesInfo>(
                                   static_cast<const XmlElement &>(*answer)),
                               SaleChoices(order)});

    struct Case
    {
        const char *name;
        std::function<void()> change;
        const wchar_t *subtotal, *copies;
    } cases[] = {
        {"the order as paid for", [] {}, L"$60.00", L"$16.00"},
        {"more copies of the movie",
         [&] { movie->GetAttribute(tok::copies)->SetValue(L"5"); }, L"$0.00", L"$0.00"},
        {"copies back as paid for",
         [&] { movie->GetAttribute(tok::copies)->SetValue(L"3"); }, L"$60.00", L"$16.00"},
        {"another ship method",
         [&] { sales.GetAttributeByName(L"shippingMethod")->SetValue(L"EXPRESS"); }, L"$0.00",
         L"$0.00"},
    };
    for (const Case &c : cases) {
        c.change();
        struct ReceiptPage : DlgXSellConfirm
        {
            OrderProducts products;
            OrderProducts GetOrderProducts() override { return products; }
            void CloseProgram() override {}
        } page;
        page.products = Products();
        ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698)) << c.name;
        page.Show(SW_SHOW);
        PumpPendingMessages();
        EXPECT_EQ(page.priceText(L"PRODUCT_SUBTOTAL").GetText(), c.subtotal) << c.name;
        EXPECT_EQ(page.priceText(L"DVD_COPY_PRICE").GetText(), c.copies) << c.name;
    }
    // The program's end forgets what was paid: nothing of it is left for another order.
    sales.GetAttributeByName(L"shippingMethod")->SetValue(L"GROUND");
    ASSERT_NE(PaidPricesFor(order), nullptr);
    DeleteWebSalesInfo();
    EXPECT_EQ(PaidPricesFor(order), nullptr);
}

TEST_F(ConfirmTest, ButtonsCloseAndOpenOnlyAWebPage)
{
    MakeOrder();
    std::vector<std::wstring> opened;
    ShellOpener old = SetShellOpener([&](const std::wstring &address) {
        opened.push_back(address);
        return true;
    });
    TestConfirmPage page;
    page.products = Products();
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    EXPECT_EQ(page.closeButton().GetDlgCtrlID(), 10321);
    EXPECT_EQ(page.websiteButton().GetDlgCtrlID(), 10322);

    SendMessage(page.handle(), WM_COMMAND, 10321, 0);
    EXPECT_EQ(page.closes, 1);
    SendMessage(page.handle(), WM_COMMAND, 10322, 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], page.websiteAddress());
    EXPECT_EQ(opened[0].rfind(L"http", 0), 0u);

    // A landing page that is no web address (a program, a file) is not opened.
    XmlElement *entry = nullptr;
    QORDatabase::FindStringResource(L"LANDING_PAGE_URL", &entry);
    ASSERT_NE(entry, nullptr);
    entry->GetAttribute(tok::label)->SetValue(L"/usr/bin/xterm");
    TestConfirmPage other;
    other.products = Products();
    ASSERT_TRUE(other.Create(&host, 0, 0, 1000, 698));
    SendMessage(other.handle(), WM_COMMAND, 10322, 0);
    EXPECT_EQ(opened.size(), 1u);
    SetShellOpener(old);
}

// Print, clicked as the person clicks it, prints the receipt (here to a PDF file, in place of the
// print dialog) and the program goes on: the page stays and nothing asked it to close.
TEST_F(ConfirmTest, PrintPrintsTheReceiptAndTheProgramGoesOn)
{
    MakeOrder();
    const std::filesystem::path pdf = dir.file("receipt.pdf");
    const std::wstring previous = SetPrintToFile(FromNativePath(pdf.string()));
    TestConfirmPage page;
    ASSERT_NO_FATAL_FAILURE(Open(page));
    ASSERT_TRUE(page.printButton().isAlive());
    EXPECT_TRUE(page.printButton().IsWindowVisible());
    const Rect button = page.printButton().GetClientRect();
    PostClick(page.printButton().handle(), {button.Width() / 2, button.Height() / 2});
    PumpPendingMessages();

    EXPECT_EQ(page.closes, 0);
    EXPECT_TRUE(IsWindow(page.handle()));
    ASSERT_TRUE(std::filesystem::exists(pdf));
    const std::string bytes = ReadFile(pdf);
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    // One page holding the picture of the receipt.
    EXPECT_NE(bytes.find("/Subtype /Image"), std::string::npos);
    EXPECT_NE(bytes.find("/Count 1"), std::string::npos);
    SetPrintToFile(previous);
}

ZENOLO_TOOLKIT_TEST_MAIN()
