// The extras page with the services down: the sales page that cannot be loaded is replaced by
// the program's own message (read from the page the browser shows), asked for again when the page
// shows again; and Order, which makes the payment page and asks the prices for it, tells the
// person once, in the words of what was asked, that the prices could not be fetched.

#include "tests/ordering/OrderingFixture.h"
#include "tests/ordering/Screenshots.h"
#include "tests/support/BrowserTestMain.h"

#include "ordering/DlgXSell.h"
#include "ordering/DlgXSellPayment.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/ui/Timer.h"
#include "render/CHardwareCap.h"
#include "tests/support/Wait.h"
#include "toolkit/DlgNoInternet.h"

#include <QTest>
#include <QTimer>

#include <chrono>

using namespace zenolo;
using namespace zenolo::test;

namespace {

constexpr int kPageWaitMs = int(std::chrono::milliseconds(kGiveUp).count());

// A machine that cannot preview: the page makes no players.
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

// The extras page over the fixture's order, with the price answer the test gives; Order makes
// the next page as the page flow does.
class OfflineXSell : public DlgXSell
{
public:
    const WebSalesInfo *answer = nullptr;
    std::function<void()> next;

protected:
    OrderProducts GetOrderProducts() override { return {}; }
    const WebSalesInfo *GetPriceAnswer() override { return answer; }
    void GoNext() override
    {
        if (next)
            next();
    }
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

class PaymentPage : public DlgXSellPayment
{
protected:
    void GoBack() override {}
    void GoOnAfterPayment() override {}
};

class XSellOfflineTest : public OrderingFixture
{
protected:
    void TearDown() override
    {
        payment.reset();
        extras.reset();
        PumpPendingMessages();
        OrderingFixture::TearDown();
    }
    // A price answer whose sales page is at that address.
    void AnswerWithSalesPage(const std::string &address)
    {
        answer = std::make_unique<WebSalesInfo>(
            *ParseXml(dir, "answer.xml",
                      "<WebSalesInfo salesPromoSrc=\"" + address +
                          "\"><SalesItems><SalesItem sku=\"QOR-10-0001\" unitPrice=\"29.95\" "
                          "copyPrice=\"7.95\"/></SalesItems></WebSalesInfo>"));
    }
    OfflineXSell &Extras()
    {
        if (!extras) {
            extras = std::make_unique<OfflineXSell>();
            extras->answer = answer.get();
            EXPECT_TRUE(extras->Create(&host, 0, 0, 1000, 698));
            extras->Show(SW_SHOW);
            PumpPendingMessages();
        }
        return *extras;
    }
    // What the sales page's browser shows, once its load has ended.
    std::wstring SalesPageText()
    {
        WebView &browser = Extras().browser().explorer();
        EXPECT_TRUE(PumpUntil([&] { return !browser.IsLoading() && browser.LoadsFinished() > 0; }));
        return browser.RunScript(L"document.body.innerText", kPageWaitMs);
    }

    std::unique_ptr<WebSalesInfo> answer;
    std::unique_ptr<OfflineXSell> extras;
    std::unique_ptr<PaymentPage> payment;
};

bool Holds(const std::wstring &text, const wchar_t *part)
{
    return text.find(part) != std::wstring::npos;
}

} // namespace

// The sales page cannot be reached (the services are down) or its server fails: the browser
// shows the program's own message, which says the extras can still be ordered, not the
// engine's "refused to connect" with its details and Reload. When the page shows again, the
// sales page is asked for again and shows once it can be loaded.
TEST_F(XSellOfflineTest, TheSalesPageThatCannotBeLoadedGivesWayToTheProgramsMessage)
{
    struct Case
    {
        const char *what;
        std::string address;
    };
    const std::string busyPath = "/busy-sales-page.html";
    ScriptedReply busy;
    busy.status = 503;
    busy.contentType = "text/html";
    busy.body = "<html><body>503 Service Temporarily Unavailable</body></html>";
    standIn.SetReply("GET", busyPath, busy);
    const Case cases[] = {
        {"the services are down",
         "http://127.0.0.1:" + std::to_string(ServiceStandIn::ClosedPort()) + "/SalesPage.html"},
        {"the sales page's server fails", standIn.BaseUrl() + busyPath},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        extras.reset();
        AnswerWithSalesPage(c.address);
        const std::wstring text = SalesPageText();
        EXPECT_TRUE(Extras().browser().explorer().ShowsFailurePage());
        EXPECT_TRUE(Extras().browser().IsWindowVisible());
        EXPECT_TRUE(Holds(text, L"The sales page cannot be shown now")) << ToUtf8(text);
        EXPECT_TRUE(Holds(text, L"The extras on the right can still be ordered")) << ToUtf8(text);
        for (const wchar_t *engine :
             {L"refused", L"reached", L"127.0.0.1", L"ERR_", L"Reload", L"Details", L"503"})
            EXPECT_FALSE(Holds(text, engine)) << ToUtf8(text);
        if (&c == &cases[0])
            SaveShot(main, "cross-sell-offline");
    }

    // The server works again: shown again, the page asks for the sales page, which shows.
    ScriptedReply page;
    page.contentType = "text/html";
    page.body = "<html><body><h1>More from your photos</h1></body></html>";
    standIn.SetReply("GET", busyPath, page);
    Extras().Show(SW_HIDE);
    Extras().Show(SW_SHOW);
    EXPECT_TRUE(PumpUntil([&] {
        WebView &browser = Extras().browser().explorer();
        return !browser.IsLoading() && browser.LastLoadSucceeded();
    }));
    EXPECT_FALSE(Extras().browser().explorer().ShowsFailurePage());
    EXPECT_EQ(SalesPageText(), L"More from your photos");
}

// Order with the services down: the payment page is made and asks the sales service for its
// ship methods and prices, several times over. A real click on Order brings one no-connection
// popup, which says that the prices could not be fetched and that nothing was ordered; no
// "Your order could not be sent", since nothing was being sent.
TEST_F(XSellOfflineTest, OrderWithTheServicesDownSaysOnceThatThePricesCouldNotBeFetched)
{
    MediaServerList.clear();
    ASSERT_TRUE(OfflineRecord(L"SalesServer", L"url_sales_server"));
    ASSERT_TRUE(OfflineRecord(L"PaymentServer", L"url_payment"));
    AnswerWithSalesPage("http://127.0.0.1:" + std::to_string(ServiceStandIn::ClosedPort()) +
                        "/SalesPage.html");
    OfflineXSell &page = Extras();
    page.next = [this] {
        payment = std::make_unique<PaymentPage>();
        ASSERT_TRUE(payment->Create(&host, 0, 0, 1000, 698));
        payment->Show(SW_SHOW);
    };
    // Every popup that shows is read and answered with Esc (Cancel).
    std::vector<std::pair<std::wstring, std::wstring>> shown; // title, message
    QTimer answering;
    WindowHandle last = 0;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        ShadowPopup *popup = FindPopup();
        if (!popup || popup->handle() == last || popup->IsClosed() || shown.size() > 8)
            return;
        last = popup->handle();
        auto *retry = dynamic_cast<DlgNoInternet *>(popup);
        shown.emplace_back(popup->GetWindowText(),
                           retry ? retry->messageLabel().GetText() : L"<another popup>");
        SendMessage(popup->handle(), WM_KEYUP, VK_ESCAPE, 0);
    });
    answering.start(5);

    Window *order = page.GetDlgItem(DlgXSell::kOrderId);
    ASSERT_NE(order, nullptr);
    QTest::mouseClick(order->widget(), Qt::LeftButton, {}, QPoint(20, 10));
    PumpPendingMessages();
    answering.stop();

    ASSERT_NE(payment, nullptr) << "Order made no next page";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, L"No connection");
    EXPECT_EQ(shown[0].second,
              L"The prices of your order could not be fetched: the price service cannot be "
              L"reached. Nothing was ordered or charged. Check your internet connection and try "
              L"again.");
    for (const auto &[title, message] : shown)
        EXPECT_FALSE(Holds(message, L"could not be sent")) << ToUtf8(message);
}

ZENOLO_BROWSER_TEST_MAIN()
