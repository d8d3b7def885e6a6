#pragma once
// Set-up of the ordering tests: the demo installation's skin and configuration loaded (as the
// toolkit's tests load them), a main window with a page on which popups show, the demo services'
// own handlers mounted on the loopback stand-in with the system's server records pointed at it,
// and an order (products and order elements) that the services reach through the order lookup.

#include "tests/ordering/OrderingSupport.h"

#include "ordering/DlgXSellPayment.h"
#include "ordering/keptorders/PaidOrders.h"
#include "ordering/services/OrderElements.h"
#include "ordering/services/WebSalesInfo.h"
#include "toolkit/DlgNoInternet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zenolo::test {

struct OrderPage : Window
{
    ~OrderPage() override { DestroyWindow(); }
};

class OrderingFixture : public DemoServicesFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DemoServicesFixture::SetUp());
        page.SetBackgroundColour(0xFF406080);
        ASSERT_TRUE(page.CreateEx(0, L"QORDialogWnd", WS_CHILD | WS_VISIBLE,
                                  Rect{0, 0, 1000, 698}, MainWindow().handle(), 0x2b00));
        SetMessageOwnerLookup([this] {
            return MessageOwners{main.handle(), page.isAlive() ? page.handle() : 0};
        });
        MakeOrder();
        SetOrderLookup([this] { return order; });
    }
    void TearDown() override
    {
        // Answering steps still scheduled end here: they never reach into the next test.
        life.reset();
        SetOrderLookup({});
        SetMessageOwnerLookup({});
        DeleteWebSalesInfo();
        page.DestroyWindow();
        DemoServicesFixture::TearDown();
    }

    // The movie (2 copies), the photobook (1) and no poster, shipped to Salt Lake City.
    void MakeOrder()
    {
        mainProduct = std::make_unique<XmlElement>(L"BuildRequirements");
        mainProduct->AddAttributeByName(L"sku", L"QOR-10-0001");
        mainProduct->AddAttributeByName(L"copies", L"2");
        mainProduct->AddAttributeByName(L"label", L"Our Summer");
        contact = mainProduct->AddChild(L"ContactInfo");
        for (const wchar_t *name : {L"firstName", L"lastName", L"address1", L"address2", L"city",
                                    L"stateOrProvinceCode", L"postalCode"})
            contact->AddAttributeByName(name, L"");
        contact->AddAttributeByName(L"countryCode", L"US");
        sales = mainProduct->AddChild(L"SalesInfo");
        sales->AddAttributeByName(L"shippingMethod", L"GROUND");
        sales->AddAttributeByName(L"authorizationCode", L"");
        shipping = mainProduct->AddChild(L"ShippingInfo");
        const std::pair<const wchar_t *, const wchar_t *> address[] = {
            {L"firstName", L"Ann"},        {L"lastName", L"O'Neil"},
            {L"address1", L"12 N Temple St"}, {L"address2", L""},
            {L"city", L"Salt Lake City"},  {L"stateOrProvinceCode", L"UT"},
            {L"countryCode", L"US"},       {L"postalCode", L"84101"},
            {L"phone", L"8015550100"},     {L"email", L"ann@example.com"}};
        for (const auto &[name, value] : address)
            shipping->AddAttributeByName(name, value);
        book = std::make_unique<XmlElement>(L"BuildRequirements");
        book->AddAttributeByName(L"sku", L"QOR-11-0001");
        book->AddAttributeByName(L"copies", L"1");
        order = OrderElements{};
        order.mainProduct = mainProduct.get();
        order.secondProduct = book.get();
        order.contactInfo = contact;
        order.salesInfo = sales;
        order.shippingInfo = shipping;
    }

    // Runs act on the popup once a modal loop shows it. Messages are served while a request waits
    // on its server too, so the step looks again (on a timer) until a popup shows.
    void WhenShown(std::function<void(ShadowPopup &)> act)
    {
        auto step = std::make_shared<std::function<void()>>();
        auto tries = std::make_shared<int>(0);
        *step = [this, act, step, tries, alive = std::weak_ptr<int>(life)] {
            if (alive.expired()) {
                *step = nullptr; // this test ended before a popup showed
                return;
            }
            ShadowPopup *popup = FindPopup();
            if (popup && !popup->IsClosed()) {
                act(*popup);
                *step = nullptr;
                return;
            }
            if (++*tries < 10000) {
                QTimer::singleShot(2, *step);
                return;
            }
            ADD_FAILURE() << "no popup is shown";
            *step = nullptr;
        };
        PostToUiThread(*step);
    }
    // Answers the popups that show one after another with these keys (released), in order; the
    // count of popups answered is kept in answered.
    void AnswerPopups(std::vector<WPARAM> keys, std::shared_ptr<int> answered)
    {
        auto step = std::make_shared<std::function<void()>>();
        auto last = std::make_shared<WindowHandle>(0);
        auto tries = std::make_shared<int>(0);
        // The steps hold the fixture only while its test runs: fewer popups than keys must not
        // leave a step that fires in the next test with this one's fixture.
        *step = [this, keys, answered, step, last, tries, alive = std::weak_ptr<int>(life)] {
            if (alive.expired()) {
                *step = nullptr;
                return;
            }
            ShadowPopup *popup = FindPopup();
            if (size_t(*answered) < keys.size() && popup && popup->handle() != *last &&
                !popup->IsClosed()) {
                *last = popup->handle();
                const WPARAM key = keys[size_t(*answered)];
                ++*answered;
                SendMessage(popup->handle(), WM_KEYUP, key, 0);
            }
            // A timer, not a post: a loop that drains its posts would never see its own end.
            if (size_t(*answered) < keys.size() && ++*tries < 5000)
                QTimer::singleShot(2, *step);
            else
                *step = nullptr; // ends the cycle of the function holding itself
        };
        PostToUiThread(*step);
    }
    // Answers the next message popup with Enter after recording its texts.
    void RecordMessage(std::wstring &text, std::wstring &subtext)
    {
        // A question (Retry or Cancel) is recorded too, and cancelled: whoever expected a
        // message fails on its text instead of waiting on a popup nobody answers.
        WhenShown([&text, &subtext](ShadowPopup &popup) {
            if (auto *question = dynamic_cast<DlgNoInternet *>(&popup)) {
                text = question->messageLabel().GetText();
                subtext.clear();
                SendMessage(popup.handle(), WM_KEYUP, VK_ESCAPE, 0);
                return;
            }
            auto *message = dynamic_cast<DlgMessage *>(&popup);
            EXPECT_NE(message, nullptr);
            if (message) {
                text = message->textLabel().GetText();
                subtext = message->subtextLabel().GetText();
            }
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
    }

    // A test card typed into the payment page: of type (the first in the list unless given), with
    // that number and code, held by Ann Lee and good until a year to come.
    static void EnterCard(DlgXSellPayment &payment, int type = 0,
                          const std::wstring &number = L"4111111111111111",
                          const std::wstring &code = L"739")
    {
        payment.cardType().SetCurSel(type);
        payment.cardNumber().SetText(number);
        payment.nameOnCard().SetText(L"Ann Lee");
        payment.cardCode().SetText(code);
        payment.expiryMonth().SetCurSel(2);
        payment.expiryYear().SetCurSel(1);
    }
    // The payment page on the host, paying at paymentUrl (prices from the demo services), the test
    // card typed in; nothing asked of the services yet, and no payment of an earlier one marked.
    void OpenPaymentPage(DlgXSellPayment &payment, const std::string &paymentUrl)
    {
        MediaServerList.clear();
        ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
        ASSERT_TRUE(RecordAt(L"PaymentServer", L"url_payment", paymentUrl));
        host.accept = false;
        ForgetPaymentRecord();
        ASSERT_TRUE(payment.Create(&host, 0, 0, 1000, 698));
        payment.Show(SW_SHOW);
        PumpPendingMessages();
        SetMessageOwnerLookup([&] { return MessageOwners{main.handle(), payment.handle()}; });
        EnterCard(payment);
    }

    // Lets Qt paint for a while (screenshots only).
    static void PaintFor(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // With ZENOLO_SCREENSHOT_DIR set: the main window as it is drawn now, saved as name.png.
    void Screenshot(const char *name)
    {
        const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR");
        if (!folder)
            return;
        PaintFor(300);
        main.Snapshot().image().save(QString::fromUtf8(folder) + "/" + name + ".png");
    }
    static bool TakingScreenshots() { return std::getenv("ZENOLO_SCREENSHOT_DIR") != nullptr; }

    OrderPage page;
    // Lives as long as the test: scheduled answering steps hold it weakly.
    std::shared_ptr<int> life = std::make_shared<int>(0);
    std::unique_ptr<XmlElement> mainProduct, book, poster;
    XmlElement *contact = nullptr, *sales = nullptr, *shipping = nullptr;
    OrderElements order;
};

} // namespace zenolo::test
