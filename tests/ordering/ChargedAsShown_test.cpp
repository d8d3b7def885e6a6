// What is charged is what was shown. The payment page's table shows only prices the sales
// service gave for the order as it stands; the payment is made from the order at the moment of
// Continue, with those prices, and the receipt shows them. After any change of a choice (the
// copies of each product on the extras page, the ship method, the billing state) followed by a
// price request that was answered, refused, cut off by a lost connection (Cancel or Retry),
// answered with garbage or with the prices of other copies, the amount the payment service charges is the amount the page showed
// when the person pressed Continue, and the amount the order costs. Nothing is charged on a
// Continue that first had to fetch the prices: the person sees them, then pays.

#include "tests/ordering/OrderingFixture.h"
#include "tests/ordering/Screenshots.h"
#include "tests/support/BrowserTestMain.h"
#include "tests/support/Wait.h"

#include "ordering/DlgXSell.h"
#include "ordering/DlgXSellConfirm.h"
#include "ordering/DlgXSellPayment.h"
#include "ordering/OrderForm.h"
#include "ordering/PaidPayment.h"
#include "ordering/keptorders/KeptOrders.h"
#include "ordering/keptorders/OrderLedger.h"
#include "ordering/keptorders/PaidOrders.h"
#include "ordering/services/WebSalesInfo.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Path.h"
#include "platform/ui/Timer.h"
#include "render/CHardwareCap.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/SkinSupport.h"
#include "tools/demo-services/Money.h"

#include <QTest>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// A machine that cannot preview: the extras page makes no players.
CHardwareCap::Probes NoPreview()
{
    CHardwareCap::Probes probes;
    probes.runtime = [](int *major, int *minor, std::wstring *name) {
        *major = 9;
        *minor = 0;
        *name = L"test";
        return false;
    };
    probes.initializeEngine = [](CRenderEngine &, WindowHandle) { return HRESULT(0); };
    probes.shaderModel = [](CRenderEngine &, int *major, int *minor) {
        *major = 2;
        *minor = 0;
    };
    probes.demuxer = [](const char *) { return true; };
    probes.decoder = [](const char *) { return true; };
    return probes;
}

class ExtrasPage : public DlgXSell
{
public:
    OrderProducts products;

protected:
    OrderProducts GetOrderProducts() override { return products; }
    void GoNext() override {}
    void GoBack() override {}
    std::function<int()> BookPageCounter(std::wstring, std::wstring) override
    {
        return [] { return kDefaultBookPages; };
    }
    std::unique_ptr<CHardwareCap> NewCapabilityCheck() override
    {
        return std::make_unique<CHardwareCap>(NoPreview());
    }
    void ReleaseMoviePreview() override {}
};

class PayPage : public DlgXSellPayment
{
protected:
    void GoBack() override {}
    void GoOnAfterPayment() override {}
};

class ReceiptPage : public DlgXSellConfirm
{
protected:
    void CloseProgram() override {}
};

enum class Change { Nothing, DvdCopies, BookCopies, PosterCopies, ShipMethod, BillingState };
enum class Outcome {
    Answered,
    Refused,
    NoConnectionCancel,
    NoConnectionRetry,
    Garbage,
    OtherCopies,
    BookLeftOut,
    ExtraProduct,
    LinesDoNotAddUp
};

const char *Name(Change change)
{
    switch (change) {
    case Change::Nothing: return "nothing changed, back and Order again";
    case Change::DvdCopies: return "DVD copies 2 -> 4";
    case Change::BookCopies: return "book copies 1 -> 3";
    case Change::PosterCopies: return "poster copies 2 -> 0";
    case Change::ShipMethod: return "ship method GROUND -> 2DAY";
    case Change::BillingState: return "billing state UT -> CA";
    }
    return "";
}

const char *Name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Answered: return "answered";
    case Outcome::Refused: return "refused";
    case Outcome::NoConnectionCancel: return "no connection, Cancel";
    case Outcome::NoConnectionRetry: return "no connection, Retry";
    case Outcome::Garbage: return "garbage";
    case Outcome::OtherCopies: return "prices of other copies";
    case Outcome::BookLeftOut: return "the book left out, a total of 1.00";
    case Outcome::ExtraProduct: return "a product not asked for, in the total";
    case Outcome::LinesDoNotAddUp: return "a total a dollar above its lines";
    }
    return "";
}

// One payment the payment service answered: its status, its answer and what it was asked.
struct Charge
{
    int status = 0;
    std::string answer, request;
};

std::string Between(const std::string &text, const std::string &before, const std::string &after)
{
    const size_t start = text.find(before);
    if (start == std::string::npos)
        return {};
    const size_t end = text.find(after, start + before.size());
    return end == std::string::npos ? std::string()
                                    : text.substr(start + before.size(), end - start - before.size());
}

// The demo service's own answer changed as a hostile or broken service would change it: the
// total in cents made anew from the old one, an item or a promotion put in or taken out.
std::string WithTotal(const std::string &answer,
                      const std::function<services::Cents(services::Cents)> &change)
{
    static const std::regex total("totalPrice=\"([0-9.]+)\"");
    std::smatch found;
    if (!std::regex_search(answer, found, total))
        return answer;
    const std::optional<services::Cents> cents = services::ParseMoney(found[1].str());
    return found.prefix().str() + "totalPrice=\"" +
           services::FormatMoney(change(cents.value_or(0))) + "\"" + found.suffix().str();
}
// An amount ("78.94") made more by cents.
std::string Plus(const std::string &amount, services::Cents cents)
{
    return services::FormatMoney(services::ParseMoney(amount).value_or(0) + cents);
}
std::string Inserted(const std::string &answer, const std::string &after, const std::string &what)
{
    const size_t at = answer.find(after);
    return at == std::string::npos ? answer
                                   : answer.substr(0, at + after.size()) + what +
                                         answer.substr(at + after.size());
}

// The copies a payment request names for a sku ("" when it names none).
std::string RequestedCopies(const std::string &request, const std::string &sku)
{
    return Between(request, "<SalesItem sku=\"" + sku + "\" copies=\"", "\"");
}

class ChargedAsShownTest : public OrderingFixture
{
protected:
    enum class Mode {
        Normal,
        Refuse,
        Garbage,
        OtherCopies,
        BookLeftOut,
        ExtraProduct,
        LinesDoNotAddUp,
        Promotion
    };

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OrderingFixture::SetUp());
        host.accept = false;
        services->Mount(payments);
        ASSERT_TRUE(StartSales(0));
        salesPort = sales->Port();
        payments.SetReplyFilter(
            [this](const services::ServiceRequest &request, services::ServiceReply &reply) {
                if (request.path != services::kPaymentPath)
                    return;
                std::scoped_lock lock(chargesMutex);
                // The approval states another amount than the one charged.
                static const std::regex amount("amount=\"([0-9.]+)\"");
                std::smatch found;
                if (approvedAmount && std::regex_search(reply.body, found, amount)) {
                    const std::string stated = approvedAmount(found[1].str());
                    reply.body = found.prefix().str() +
                                 (stated == "none" ? std::string() : "amount=\"" + stated + "\"") +
                                 found.suffix().str();
                }
                charges.push_back({reply.status, reply.body, request.Field("requestXML")});
            });
        ASSERT_TRUE(payments.Start());
        ASSERT_TRUE(RecordAt(L"SalesServer", L"url_sales_server",
                             sales->BaseUrl() + services::kSalesPath));
        ASSERT_TRUE(RecordAt(L"PaymentServer", L"url_payment",
                             payments.BaseUrl() + services::kPaymentPath));
    }
    void TearDown() override
    {
        answering.stop();
        receipt.reset();
        pay.reset();
        extras.reset();
        PumpPendingMessages();
        ForgetPaymentRecord();
        payments.Stop();
        sales.reset();
        OrderingFixture::TearDown();
    }

    // The sales service (the demo's, answering as the mode says) listening on the port; a
    // stopped one is made anew to listen on the same port again.
    bool StartSales(int port)
    {
        sales = std::make_unique<services::ServiceHost>();
        services->Mount(*sales);
        sales->SetInterceptor([this](const services::ServiceRequest &request,
                                     services::ServiceReply &reply) {
            if (request.path != services::kSalesPath)
                return false;
            const Mode now = mode.load();
            if (now == Mode::Refuse)
                reply = services::TextReply(400, "The prices cannot be calculated now.");
            else if (now == Mode::Garbage)
                reply = services::XmlReply("<CalculateSaleResponse><WebSalesInfo totalPrice=\"-5\"");
            else if (now == Mode::OtherCopies)
                reply = services::XmlReply(
                    "<CalculateSaleResponse><WebSalesInfo salesTax=\"1\" totalPrice=\"50\" "
                    "shipPrice=\"5\"><SalesItems><SalesItem sku=\"QOR-10-0001\" copies=\"9\" "
                    "unitPrice=\"29.95\" copyPrice=\"7.95\"/></SalesItems><shipOptions>"
                    "<shipOption shipMethod=\"GROUND\" shipPrice=\"5\"/></shipOptions>"
                    "</WebSalesInfo></CalculateSaleResponse>");
            // The other modes change the demo's own answer (the reply filter below).
            return now == Mode::Refuse || now == Mode::Garbage || now == Mode::OtherCopies;
        });
        // The demo's own prices, changed as the mode says.
        sales->SetReplyFilter([this](const services::ServiceRequest &request,
                                     services::ServiceReply &reply) {
            if (request.path != services::kSalesPath || reply.status != 200)
                return;
            switch (mode.load()) {
            case Mode::BookLeftOut:
                reply.body = std::regex_replace(reply.body,
                                                std::regex("<SalesItem sku=\"QOR-11-0001\"[^>]*/>"),
                                                "");
                reply.body = WithTotal(reply.body, [](services::Cents) { return 100; });
                break;
            case Mode::ExtraProduct:
                reply.body = Inserted(reply.body, "<SalesItems>",
                                      "<SalesItem sku=\"QOR-12-0001\" copies=\"1\" "
                                      "unitPrice=\"5.00\" copyPrice=\"5.00\"/>");
                reply.body = WithTotal(reply.body, [](services::Cents c) { return c + 500; });
                break;
            case Mode::LinesDoNotAddUp:
                reply.body = WithTotal(reply.body, [](services::Cents c) { return c + 100; });
                break;
            case Mode::Promotion:
                reply.body = Inserted(reply.body, "<SalesPromos>",
                                      "<SalesPromo label=\"Today\" subTotalPromo=\"1.00\"/>");
                reply.body = WithTotal(reply.body, [](services::Cents c) { return c - 100; });
                break;
            default:
                break;
            }
        });
        return sales->Start(port);
    }
    bool SalesRunning() const { return sales && sales->IsRunning(); }

    // The movie (2 copies), the photobook (1) and the poster (2), shipped to Salt Lake City by
    // ground; the products as the session holds them, so the extras page works on them too.
    void MakeProducts()
    {
        movie = ProductFromXml(
            dir, "<BuildRequirements sku=\"QOR-10-0001\" copies=\"2\" label=\"Our Summer\">"
                 "<ContactInfo firstName=\"\" lastName=\"\" address1=\"\" address2=\"\" city=\"\" "
                 "stateOrProvinceCode=\"\" countryCode=\"US\" postalCode=\"\"/>"
                 "<SalesInfo shippingMethod=\"GROUND\" authorizationCode=\"\"/>"
                 "<ShippingInfo firstName=\"Ann\" lastName=\"O'Neil\" address1=\"12 N Temple St\" "
                 "address2=\"\" city=\"Salt Lake City\" stateOrProvinceCode=\"UT\" "
                 "countryCode=\"US\" postalCode=\"84101\" phone=\"8015550100\" "
                 "email=\"ann@example.com\"/></BuildRequirements>");
        bookProduct = ProductFromXml(dir, "<BuildRequirements sku=\"QOR-11-0001\" copies=\"1\"/>");
        posterProduct =
            ProductFromXml(dir, "<BuildRequirements sku=\"QOR-13-0001\" copies=\"2\"/>");
        order = OrderElements{};
        order.mainProduct = movie.get();
        order.secondProduct = bookProduct.get();
        order.thirdProduct = posterProduct.get();
        order.contactInfo = movie->GetChildByName(L"ContactInfo");
        order.salesInfo = movie->GetChildByName(L"SalesInfo");
        order.shippingInfo = movie->GetChildByName(L"ShippingInfo");
    }
    std::wstring Copies(const XmlElement *product) const { return Attr(product, tok::copies); }
    std::wstring Code() const { return OrderAttribute(order.salesInfo, L"authorizationCode"); }

    PayPage &Pay()
    {
        if (!pay) {
            pay = std::make_unique<PayPage>();
            EXPECT_TRUE(pay->Create(&host, 0, 0, 1000, 698));
            pay->Show(SW_SHOW);
            PumpPendingMessages();
        }
        return *pay;
    }
    ExtrasPage &Extras()
    {
        if (!extras) {
            extras = std::make_unique<ExtrasPage>();
            extras->products = {movie.get(), bookProduct.get(), posterProduct.get()};
            EXPECT_TRUE(extras->Create(&host, 0, 0, 1000, 698));
            KillTimer(extras->handle(), DlgXSell::kPreviewTimer);
        }
        extras->products = {movie.get(), bookProduct.get(), posterProduct.get()};
        return *extras;
    }
    std::wstring Shown(const wchar_t *name) { return Pay().SummaryLabel(name)->GetText(); }

    // Every popup that shows is read and answered: a no-connection question with Retry (the
    // services started again first) or Cancel, a message with Enter.
    void AnswerPopups(bool retry)
    {
        told.clear();
        faces.clear();
        lastPopup = 0;
        answering.disconnect();
        QObject::connect(&answering, &QTimer::timeout, [this, retry] {
            ShadowPopup *popup = FindPopup();
            if (!popup || popup->handle() == lastPopup || popup->IsClosed() || told.size() > 8)
                return;
            lastPopup = popup->handle();
            if (auto *question = dynamic_cast<DlgNoInternet *>(popup)) {
                told.push_back(question->messageLabel().GetText());
                faces.push_back(FaceOf(*popup));
                if (retry && !SalesRunning())
                    EXPECT_TRUE(StartSales(salesPort));
                SendMessage(popup->handle(), WM_KEYUP, retry ? VK_RETURN : VK_ESCAPE, 0);
                return;
            }
            if (auto *message = dynamic_cast<DlgMessage *>(popup)) {
                told.push_back(message->textLabel().GetText() + L" | " +
                               message->subtextLabel().GetText());
                faces.push_back(FaceOf(*message));
            } else {
                told.push_back(L"<another popup>");
                faces.push_back(FaceOf(*popup));
            }
            SendMessage(popup->handle(), WM_KEYUP, VK_RETURN, 0);
        });
        answering.start(5);
    }
    // Which of the message faces a popup wears, by the colour of its header.
    static std::wstring FaceOf(ShadowPopup &popup)
    {
        const Bitmap &face = popup.faceImage();
        if (face.IsNull())
            return L"none";
        const int x = face.width() / 2, y = 8;
        for (const wchar_t *name : {L"DLG_ERROR", L"DLG_WARNING", L"DLG_VERIFY"}) {
            const Bitmap known = FindImageBitmap(name, false);
            if (!known.IsNull() && known.width() > x && known.height() > y &&
                known.pixel(x, y) == face.pixel(x, y))
                return name;
        }
        return L"another face";
    }
    // The face of the first message that said what.
    std::wstring FaceTelling(std::wstring_view what) const
    {
        for (size_t i = 0; i < told.size() && i < faces.size(); ++i)
            if (told[i].find(what) != std::wstring::npos)
                return faces[i];
        return L"no such message";
    }
    bool Told(std::wstring_view what) const
    {
        for (const std::wstring &text : told)
            if (text.find(what) != std::wstring::npos)
                return true;
        return false;
    }
    std::string Texts() const
    {
        std::string all;
        for (const std::wstring &text : told)
            all += "[" + ToUtf8(text) + "] ";
        return all;
    }

    // A choice changed after the prices were shown, with the price request that follows it
    // ending as the outcome says.
    void ChangeWith(Change change, Outcome outcome)
    {
        if (outcome == Outcome::NoConnectionCancel || outcome == Outcome::NoConnectionRetry)
            sales->Stop();
        mode = outcome == Outcome::Refused           ? Mode::Refuse
               : outcome == Outcome::Garbage         ? Mode::Garbage
               : outcome == Outcome::OtherCopies     ? Mode::OtherCopies
               : outcome == Outcome::BookLeftOut     ? Mode::BookLeftOut
               : outcome == Outcome::ExtraProduct    ? Mode::ExtraProduct
               : outcome == Outcome::LinesDoNotAddUp ? Mode::LinesDoNotAddUp
                                                     : Mode::Normal;
        AnswerPopups(outcome == Outcome::NoConnectionRetry);
        switch (change) {
        case Change::Nothing:
            Pay().Show(SW_HIDE);
            Extras().Show(SW_SHOW);
            PumpPendingMessages();
            Extras().Show(SW_HIDE);
            Pay().Show(SW_SHOW);
            break;
        case Change::DvdCopies:
        case Change::BookCopies:
        case Change::PosterCopies: {
            // Back to the extras page, another count, Order: the payment page shows again.
            Pay().Show(SW_HIDE);
            ExtrasPage &page = Extras();
            page.Show(SW_SHOW);
            PumpPendingMessages();
            ComboBox &list = change == Change::DvdCopies    ? page.dvdCopies()
                             : change == Change::BookCopies ? page.bookCopies()
                                                            : page.posterCopies();
            const int id = change == Change::DvdCopies    ? DlgXSell::kDvdCopiesId
                           : change == Change::BookCopies ? DlgXSell::kBookCopiesId
                                                          : DlgXSell::kPosterCopiesId;
            list.SetCurSel(change == Change::DvdCopies ? 3 : change == Change::BookCopies ? 3 : 0);
            SendMessage(page.handle(), WM_COMMAND, MAKEWPARAM(id, 1), 0);
            page.Show(SW_HIDE);
            Pay().Show(SW_SHOW);
            break;
        }
        case Change::ShipMethod:
            ASSERT_GT(Pay().shipMethods().GetCount(), 1);
            Pay().shipMethods().SetCurSel(1);
            SendMessage(Pay().handle(), WM_COMMAND,
                        MAKEWPARAM(kPaymentShipMethod, CBN_SELCHANGE),
                        LPARAM(Pay().shipMethods().handle()));
            break;
        case Change::BillingState: {
            CDataField &state = Pay().billingField(5);
            state.SetFocus();
            SelectWholeText(state.handle());
            QTest::keyClicks(state.widget(), "CA");
            break;
        }
        }
        PumpPendingMessages();
        answering.stop();
        mode = Mode::Normal;
        if (!SalesRunning())
            ASSERT_TRUE(StartSales(salesPort));
    }

    void EnterCard()
    {
        Pay().cardType().SetCurSel(0);
        Pay().cardNumber().SetText(L"4111111111111111");
        Pay().nameOnCard().SetText(L"Ann O'Neil");
        Pay().cardCode().SetText(L"739");
        Pay().expiryMonth().SetCurSel(2);
        Pay().expiryYear().SetCurSel(1);
    }
    // Continue: the page's validation with its popups answered.
    int Continue()
    {
        AnswerPopups(false);
        const int status = Pay().Validate();
        PumpPendingMessages();
        answering.stop();
        return status;
    }
    std::vector<Charge> Charges()
    {
        std::scoped_lock lock(chargesMutex);
        return charges;
    }

    std::unique_ptr<services::ServiceHost> sales;
    services::ServiceHost payments;
    int salesPort = 0;
    std::atomic<Mode> mode{Mode::Normal};
    // Set: the amount the payment service's approvals state, made from the one it charged
    // ("none": no amount at all). Guarded by chargesMutex.
    std::function<std::string(const std::string &)> approvedAmount;
    std::mutex chargesMutex;
    std::vector<Charge> charges;
    QTimer answering;
    WindowHandle lastPopup = 0;
    std::vector<std::wstring> told;
    std::vector<std::wstring> faces; // the face each of them wore
    std::unique_ptr<QORBuildRequirements> movie, bookProduct, posterProduct;
    std::unique_ptr<PayPage> pay;
    std::unique_ptr<ExtrasPage> extras;
    std::unique_ptr<ReceiptPage> receipt;
};

} // namespace

// Each choice changed after the prices were shown (or none, the page shown again), times how the
// price request after it ended: prices shown before a request that brought none are not charged;
// one charge, of the amount shown when Continue charged, which is what the order as it stands
// costs, made for exactly the copies and ship method the order holds; the receipt shows it.
TEST_F(ChargedAsShownTest, TheAmountChargedIsTheAmountShownAndTheOrders)
{
    const Change changes[] = {Change::Nothing, Change::DvdCopies, Change::BookCopies, Change::PosterCopies,
                              Change::ShipMethod, Change::BillingState};
    const Outcome outcomes[] = {Outcome::Answered,          Outcome::Refused,
                                Outcome::NoConnectionCancel, Outcome::NoConnectionRetry,
                                Outcome::Garbage,           Outcome::OtherCopies,
                                Outcome::BookLeftOut,       Outcome::ExtraProduct,
                                Outcome::LinesDoNotAddUp};
    for (const Change change : changes) {
        for (const Outcome outcome : outcomes) {
            SCOPED_TRACE(std::string(Name(change)) + ", " + Name(outcome));
            receipt.reset();
            pay.reset();
            ForgetPaymentRecord();
            DeleteWebSalesInfo();
            MakeProducts();
            {
                std::scoped_lock lock(chargesMutex);
                charges.clear();
            }
            const std::wstring before = Shown(L"PRODUCT_SUBTOTAL");
            ASSERT_EQ(before.rfind(L"$", 0), 0u) << ToUtf8(before);

            ASSERT_NO_FATAL_FAILURE(ChangeWith(change, outcome));
            // Refused for what is wrong with it, in the person's words.
            const wchar_t *why = outcome == Outcome::BookLeftOut ? L"QOR-11-0001 is not priced"
                                 : outcome == Outcome::ExtraProduct
                                     ? L"QOR-12-0001 copies=\"1\" was not asked for"
                                 : outcome == Outcome::LinesDoNotAddUp ? L"its lines come to "
                                                                       : nullptr;
            if (why)
                EXPECT_TRUE(Told(L"Prices refused. | The sales service answered prices that "
                                 L"cannot be right (") && Told(why))
                    << Texts();
            const bool answered =
                outcome == Outcome::Answered || outcome == Outcome::NoConnectionRetry;
            std::wstring shown = Shown(L"PRODUCT_SUBTOTAL");
            if (answered) {
                EXPECT_EQ(shown.rfind(L"$", 0), 0u) << ToUtf8(shown);
                if (change != Change::Nothing)
                    EXPECT_NE(shown, before) << "the new prices are shown";
            } else {
                // No amount stands for choices it was not given for.
                EXPECT_EQ(shown, L"") << "shown after the failed request";
                for (const wchar_t *amount : {L"DVD_ORIGINAL_PRICE", L"DVD_COPY_PRICE",
                                              L"BOOK_COPY_PRICE", L"POSTER_COPY_PRICE",
                                              L"ESTIMATED_TAX", L"SHIPPING_AND_HANDLING"})
                    EXPECT_EQ(Shown(amount), L"") << ToUtf8(amount);
                // The copies chosen, never those of an answer that left a product out.
                EXPECT_EQ(Shown(L"BOOK_COPY_QUANTITY"), Copies(bookProduct.get()));
                // Nor do the ship methods' prices of the order before (the page showed again).
                const bool shownAgain = change != Change::ShipMethod &&
                                        change != Change::BillingState;
                if (shownAgain) {
                    // The list names the order's method alone, with no price.
                    ASSERT_EQ(Pay().shipMethods().GetCount(), 1);
                    EXPECT_EQ(Pay().shipMethods().GetCurSel(), 0);
                    EXPECT_EQ(Pay().shipMethods().GetLBText(0).find(L'$'), std::wstring::npos)
                        << ToUtf8(Pay().shipMethods().GetLBText(0));
                }
            }

            EnterCard();
            int status = Continue();
            if (!answered) {
                // The first Continue fetches the prices and shows them: nothing is charged.
                EXPECT_NE(status, 0);
                EXPECT_TRUE(Charges().empty());
                EXPECT_TRUE(Told(L"Nothing was charged.")) << Texts();
                // No error: the person checks the total before paying it.
                EXPECT_EQ(ToUtf8(FaceTelling(L"Nothing was charged.")), "DLG_VERIFY") << Texts();
                EXPECT_TRUE(Code().empty());
                shown = Shown(L"PRODUCT_SUBTOTAL");
                EXPECT_EQ(shown.rfind(L"$", 0), 0u) << ToUtf8(shown);
                EXPECT_GT(Pay().shipMethods().GetCount(), 0);
                status = Continue();
            }
            EXPECT_EQ(status, 0) << Texts();
            const std::vector<Charge> made = Charges();
            ASSERT_EQ(made.size(), 1u) << Texts();
            EXPECT_EQ(made[0].status, 200) << made[0].answer;
            const std::string amount = Between(made[0].answer, "amount=\"", "\"");
            EXPECT_EQ(L"$" + Wide(amount), shown) << "charged what was shown";

            // Made for the order as it stands: its copies and its ship method.
            EXPECT_EQ(Wide(RequestedCopies(made[0].request, "QOR-10-0001")), Copies(movie.get()));
            EXPECT_EQ(Wide(RequestedCopies(made[0].request, "QOR-11-0001")),
                      Copies(bookProduct.get()));
            EXPECT_EQ(Wide(RequestedCopies(made[0].request, "QOR-13-0001")),
                      Copies(posterProduct.get()));
            EXPECT_NE(made[0].request.find("shipMethod=\"" +
                                           ToUtf8(OrderAttribute(order.salesInfo,
                                                                 L"shippingMethod")) +
                                           "\""),
                      std::string::npos);
            // What the order costs, asked afresh.
            const WebSalesInfo *priced = CalculateSale(order, 0, false, false, false);
            ASSERT_NE(priced, nullptr);
            EXPECT_EQ(FormatMoney(priced->GetTotalPrice()), shown) << "the order's price";

            // The receipt shows what was paid.
            receipt = std::make_unique<ReceiptPage>();
            ASSERT_TRUE(receipt->Create(&host, 0, 0, 1000, 698));
            EXPECT_EQ(receipt->priceText(L"PRODUCT_SUBTOTAL").GetText(), shown);
            EXPECT_EQ(receipt->priceText(L"DVD_COPY_QUANTITY").GetText(),
                      std::to_wstring(std::stol(Copies(movie.get())) - 1));
            if (change == Change::DvdCopies && outcome == Outcome::NoConnectionCancel)
                SaveShot(main, "receipt-after-stale-prices");
        }
    }
}

// Found on the road: the prices of the order shown, back, the services stopped, DVD copies 4,
// Order, no connection and Cancel. The page shows no total for the new order (never the old
// one) and Continue with the services back shows the new total before anything is charged.
TEST_F(ChargedAsShownTest, AfterACancelledPriceRequestThePageShowsNoOldTotal)
{
    MakeProducts();
    const std::wstring before = Shown(L"PRODUCT_SUBTOTAL");
    ASSERT_FALSE(before.empty());
    ASSERT_NO_FATAL_FAILURE(ChangeWith(Change::DvdCopies, Outcome::NoConnectionCancel));
    EXPECT_EQ(Copies(movie.get()), L"4");
    EXPECT_EQ(Shown(L"PRODUCT_SUBTOTAL"), L"");
    EXPECT_EQ(Shown(L"DVD_COPY_QUANTITY"), L"3") << "the copies chosen";
    SaveShot(main, "payment-without-prices");
    EnterCard();
    EXPECT_NE(Continue(), 0);
    EXPECT_TRUE(Charges().empty());
    EXPECT_NE(Shown(L"PRODUCT_SUBTOTAL"), L"");
    EXPECT_NE(Shown(L"PRODUCT_SUBTOTAL"), before);
    SaveShot(main, "payment-prices-fetched-at-continue");
}

// A product's copies that the extras page's lists do not offer ("1000000", "-1", "2147483648",
// text) are asked and paid for as the lists show them: never more than 10, never below the
// least the list offers.
TEST_F(ChargedAsShownTest, CopiesTheListsDoNotOfferAreSentAsTheListsShowThem)
{
    struct Case
    {
        const wchar_t *held;
        const char *sent;
    };
    const Case cases[] = {{L"1000000", "10"}, {L"2147483648", "10"}, {L"-1", "1"},
                          {L"-2147483649", "1"}, {L"many", "1"}, {L"3", "3"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.held));
        receipt.reset();
        pay.reset();
        ForgetPaymentRecord();
        DeleteWebSalesInfo();
        MakeProducts();
        movie->GetAttribute(int(tok::copies), true)->SetValue(c.held);
        ExtrasPage &page = Extras();
        page.Show(SW_SHOW);
        PumpPendingMessages();
        EXPECT_EQ(Wide(c.sent), page.dvdCopies().GetLBText(page.dvdCopies().GetCurSel()));
        page.Show(SW_HIDE);
        {
            std::scoped_lock lock(chargesMutex);
            charges.clear();
        }
        EXPECT_EQ(Shown(L"DVD_COPY_QUANTITY"), std::to_wstring(std::stoi(c.sent) - 1));
        const std::wstring shown = Shown(L"PRODUCT_SUBTOTAL");
        EnterCard();
        EXPECT_EQ(Continue(), 0) << Texts();
        const std::vector<Charge> made = Charges();
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(RequestedCopies(made[0].request, "QOR-10-0001"), c.sent);
        EXPECT_EQ(L"$" + Wide(Between(made[0].answer, "amount=\"", "\"")), shown);
    }
}

// An approval that states another amount than the one shown: the order is held (the page stays,
// no work order reaches the order, nothing is packed or sent), the person is told both amounts,
// and the payment's record says what was charged; the next start sets it aside for customer
// support and sends nothing. An approval that states no amount is taken as the amount shown.
TEST_F(ChargedAsShownTest, AnApprovalForAnotherAmountHoldsTheOrder)
{
    struct Case
    {
        const char *name;
        std::function<std::string(const std::string &)> stated;
        const wchar_t *told; // what the person reads as charged; null: not held
        // Its record kept beside a newer payment's mark (sent since, not answered) at the start.
        bool besideNewerMark = false;
    } cases[] = {
        {"a dollar more", [](const std::string &a) { return Plus(a, 100); }, L"$"},
        {"a dollar more, beside a newer payment",
         [](const std::string &a) { return Plus(a, 100); }, L"$", true},
        {"a cent less", [](const std::string &a) { return Plus(a, -1); }, L"$"},
        {"no number", [](const std::string &) { return std::string("lots"); },
         L"an amount that cannot be read"},
        {"the amount shown", [](const std::string &a) { return a; }, nullptr},
        {"the amount shown with three decimals", [](const std::string &a) { return a + "0"; },
         nullptr},
        {"a tenth of a cent more", [](const std::string &a) { return a + "1"; },
         L"an amount that cannot be read"},
        {"no amount stated", [](const std::string &) { return std::string("none"); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pay.reset();
        ForgetPaymentRecord();
        DeleteWebSalesInfo();
        MakeProducts();
        std::string charged;
        {
            std::scoped_lock lock(chargesMutex);
            charges.clear();
            approvedAmount = [&, stated = c.stated](const std::string &amount) {
                charged = amount;
                return stated(amount);
            };
        }
        const std::wstring shown = Shown(L"PRODUCT_SUBTOTAL");
        ASSERT_EQ(shown.rfind(L"$", 0), 0u);
        EnterCard();
        const int status = Continue();
        const std::vector<Charge> made = Charges();
        {
            std::scoped_lock lock(chargesMutex);
            approvedAmount = nullptr;
        }
        ASSERT_EQ(made.size(), 1u) << Texts();
        EXPECT_EQ(L"$" + Wide(charged), shown) << "the service charged what was shown";
        const std::optional<PaymentRecord> record = ReadPaymentRecord();
        if (!c.told) {
            EXPECT_EQ(status, 0) << Texts();
            EXPECT_FALSE(Code().empty());
            ASSERT_TRUE(record);
            EXPECT_FALSE(record->Held());
            continue;
        }
        // Held: the page stays and the order has no work order to be sent with.
        EXPECT_NE(status, 0);
        EXPECT_TRUE(Code().empty()) << ToUtf8(Code());
        std::wstring stated = c.told;
        if (stated == L"$") {
            std::string amount = c.stated(charged);
            stated = L"$" + Wide(amount);
        }
        EXPECT_TRUE(Told(L"Your card was charged " + stated + L", not the " + shown + L" shown."))
            << Texts();
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->Answered());
        EXPECT_EQ(record->charged, stated);
        EXPECT_EQ(record->amount, shown);
        if (std::string(c.name) == "a dollar more")
            SaveShot(main, "payment-held-for-another-amount");
        // In this run the order's ledger reads it as held, never as a paid order to send, and the
        // confirmation page names no such order.
        const std::wstring orderId = OrderAttribute(order.salesInfo, L"orderId");
        auto entriesOfIt = [&](bool paidNotPacked) {
            const std::vector<LedgerEntry> ledger = ReadOrderLedger(orderId);
            return std::count_if(ledger.begin(), ledger.end(), [&](const LedgerEntry &e) {
                return e.workOrderId == record->workOrderId &&
                       (!paidNotPacked || e.state == OrderState::PaidNotPacked);
            });
        };
        EXPECT_EQ(entriesOfIt(false), 1);
        EXPECT_EQ(entriesOfIt(true), 0) << "held read as paid, not sent";
        EXPECT_EQ(DescribeWaitingPaidOrders().find(record->workOrderId), std::wstring::npos)
            << ToUtf8(DescribeWaitingPaidOrders());
        // The question before another payment names what was charged, beside what was shown.
        const std::wstring question = DescribeLedger(ReadOrderLedger(orderId), OrderChoices());
        EXPECT_NE(question.find(L"Charged " + stated + L", not the " + shown + L" shown"),
                  std::wstring::npos)
            << ToUtf8(question);
        // Continue again with the very same details, and once more: nothing goes to the payment
        // service, the person is told each time that the payment is held for customer support.
        for (int again = 0; again < 2; ++again) {
            EnterCard();
            EXPECT_NE(Continue(), 0);
            EXPECT_EQ(Charges().size(), 1u) << "a held payment was sent again";
            EXPECT_TRUE(Told(L"Nothing was sent again: it is held for customer support under "
                             L"work order " +
                             record->workOrderId))
                << Texts();
        }
        EXPECT_EQ(ReadPaymentRecord()->charged, stated);
        std::wstring newer;
        if (c.besideNewerMark) {
            // Another payment of the order went since, and its answer never came: the held
            // payment's record is kept beside the newer mark.
            ASSERT_TRUE(KeepEarlierPayment(*ReadPaymentRecord()));
            PaymentRecord mark;
            mark.orderId = orderId;
            mark.reference = newer = NewPaymentReference(orderId);
            mark.sku = L"QOR-10-0001";
            mark.amount = shown;
            ASSERT_TRUE(WritePaymentRecord(mark));
            ASSERT_EQ(ListEarlierPayments().size(), 1u);
        }
        // The next start packs and sends nothing of it: its record goes to customer support.
        AnswerPopups(false);
        EXPECT_FALSE(PackRecordedPayment(main.handle()));
        PumpPendingMessages();
        answering.stop();
        EXPECT_TRUE(Told(L"Your card was charged " + stated + L", not the " + shown + L" shown"))
            << Texts();
        if (c.besideNewerMark) {
            // The newer payment's mark stays, in doubt, as it was.
            ASSERT_TRUE(ReadPaymentRecord());
            EXPECT_EQ(ReadPaymentRecord()->reference, newer);
            EXPECT_TRUE(ListEarlierPayments().empty());
            ForgetPaymentRecord();
        }
        EXPECT_FALSE(ReadPaymentRecord());
        EXPECT_TRUE(ListPaidOrders().empty());
        EXPECT_FALSE(std::filesystem::is_empty(ResolveNativePath(SetAsideFolder())));
        // Set aside, it is still in the order's ledger, held.
        EXPECT_EQ(entriesOfIt(false), 1) << "the ledger lost the held payment set aside";
        std::filesystem::remove_all(ResolveNativePath(SetAsideFolder()));
    }
}

// A newer price answer for the same choices (asked by another page, or at another moment) while
// the page shows the older one: the newer prices are shown before anything is charged, and the
// charge is of the amount then shown.
TEST_F(ChargedAsShownTest, ANewerAnswerForTheSameChoicesIsShownBeforeItIsCharged)
{
    MakeProducts();
    mode = Mode::Promotion;
    AnswerPopups(false);
    const std::wstring older = Shown(L"PRODUCT_SUBTOTAL");
    PumpPendingMessages();
    answering.stop();
    ASSERT_EQ(older.rfind(L"$", 0), 0u) << Texts();
    mode = Mode::Normal;
    const unsigned long serial = PriceAnswerSerial();
    const WebSalesInfo *newer = CalculateSale(order, 0, false, false, false);
    ASSERT_NE(newer, nullptr);
    ASSERT_EQ(PriceAnswerSerial(), serial + 1);
    const std::wstring current = FormatMoney(newer->GetTotalPrice());
    ASSERT_NE(current, older);
    EXPECT_EQ(Shown(L"PRODUCT_SUBTOTAL"), older) << "the page has not shown the newer one yet";

    EnterCard();
    EXPECT_NE(Continue(), 0);
    EXPECT_TRUE(Charges().empty()) << "charged while the page showed " << ToUtf8(older);
    EXPECT_TRUE(Told(L"Nothing was charged.")) << Texts();
    EXPECT_EQ(Shown(L"PRODUCT_SUBTOTAL"), current);
    EXPECT_EQ(Continue(), 0) << Texts();
    const std::vector<Charge> made = Charges();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(L"$" + Wide(Between(made[0].answer, "amount=\"", "\"")), current);
}

ZENOLO_BROWSER_TEST_MAIN()
