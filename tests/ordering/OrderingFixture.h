#pragma once
// Set-up of the ordering tests: the demo installation's skin and configuration loaded (as the
// toolkit's tests load them), a main window with a page on which popups show, the demo services'
// own handlers mounted on the loopback stand-in with the system's server records pointed at it,
// and an order (products and order elements) that the services reach through the order lookup.

#include "tests/toolkit/ToolkitFixture.h"

#include "framework/net/QORMediaServer.h"
#include "ordering/services/OrderElements.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/base/Text.h"
#include "platform/ui/MessagePump.h"
#include "tests/support/NetFixture.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TestPaths.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/ShadowPopup.h"
#include "tools/demo-services/DemoServices.h"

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

inline const std::wstring kDemoAccount = L"demo";
inline const std::wstring kDemoSecret = L"zenolo-demo";

struct OrderPage : Window
{
    ~OrderPage() override { DestroyWindow(); }
};

class OrderingFixture : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        SetSetting(Setting::AppName, L"ZenoloStudio");
        MediaServerList.clear();
        ASSERT_TRUE(standIn.Start());
        settings.serverRoot = SourceDir() / "demo";
        settings.dataFolder = dir.path() / "services";
        settings.cabinetTool = ProgramFolder() / "cabarc";
        services = std::make_unique<services::DemoServices>(settings);
        std::string error;
        ASSERT_TRUE(services->Load(error)) << error;
        services->Mount(standIn.Host());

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
        SetOrderLookup({});
        SetMessageOwnerLookup({});
        DeleteWebSalesInfo();
        page.DestroyWindow();
        standIn.Stop();
        ShutdownMediaServers();
        ToolkitFixture::TearDown();
    }

    // A record of the demo account whose key resolves to path on the stand-in.
    QORMediaServer *Record(const std::wstring &id, const std::wstring &token, const char *path)
    {
        XmlElement list(L"ServerResourceList");
        list.AppendChild(Resource(L"HttpServerResource",
                                  {{L"id", id},
                                   {L"xmlToken", token},
                                   {L"envReplacement", Wide(standIn.BaseUrl() + path)},
                                   {L"userName", kDemoAccount},
                                   {L"userPassword", kDemoSecret}}));
        CreateMediaServers(&list);
        return FindMediaServer(L"HttpServerResource", id);
    }
    // A record whose server refuses connections (no one listens on its port).
    QORMediaServer *OfflineRecord(const std::wstring &id, const std::wstring &token)
    {
        XmlElement list(L"ServerResourceList");
        list.AppendChild(Resource(
            L"HttpServerResource",
            {{L"id", id},
             {L"xmlToken", token},
             {L"envReplacement",
              Wide("http://127.0.0.1:" + std::to_string(ServiceStandIn::ClosedPort()) + "/x")},
             {L"userName", kDemoAccount},
             {L"userPassword", kDemoSecret}}));
        CreateMediaServers(&list);
        return FindMediaServer(L"HttpServerResource", id);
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

    // The popup shown over the main window, when one is.
    ShadowPopup *FindPopup()
    {
        for (Window *child : main.GetChildren())
            if (auto *popup = dynamic_cast<ShadowPopup *>(child); popup && popup->IsWindowVisible())
                return popup;
        return nullptr;
    }
    // Runs act on the popup once a modal loop shows it.
    void WhenShown(std::function<void(ShadowPopup &)> act)
    {
        PostToUiThread([this, act] {
            ShadowPopup *popup = FindPopup();
            ASSERT_NE(popup, nullptr) << "no popup is shown";
            act(*popup);
        });
    }
    // Answers the popups that show one after another with these keys (released), in order; the
    // count of popups answered is kept in answered.
    void AnswerPopups(std::vector<WPARAM> keys, std::shared_ptr<int> answered)
    {
        auto step = std::make_shared<std::function<void()>>();
        auto last = std::make_shared<WindowHandle>(0);
        auto tries = std::make_shared<int>(0);
        *step = [this, keys, answered, step, last, tries] {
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
        WhenShown([&text, &subtext](ShadowPopup &popup) {
            auto *message = dynamic_cast<DlgMessage *>(&popup);
            ASSERT_NE(message, nullptr);
            text = message->textLabel().GetText();
            subtext = message->subtextLabel().GetText();
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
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

    ServiceStandIn standIn;
    services::DemoServicesSettings settings;
    std::unique_ptr<services::DemoServices> services;
    OrderPage page;
    std::unique_ptr<XmlElement> mainProduct, book, poster;
    XmlElement *contact = nullptr, *sales = nullptr, *shipping = nullptr;
    OrderElements order;
};

} // namespace zenolo::test
