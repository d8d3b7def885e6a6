#pragma once
// The demo services' own handlers mounted on the loopback stand-in, and the system's own server
// records pointed at them: what the tests of the services share.

#include "framework/net/QORMediaServer.h"
#include "ordering/services/ServiceAnswers.h"
#include "platform/base/Text.h"
#include "platform/inet/Internet.h"
#include "tests/support/NetFixture.h"
#include "tests/support/TestPaths.h"
#include "tools/demo-services/DemoCatalogue.h"
#include "tools/demo-services/DemoServices.h"
#include "tools/demo-services/ServiceXml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zenolo::test {

// The account of the demo installation's records.
inline const std::wstring kDemoUser = L"demo";
inline const std::wstring kDemoPassword = L"zenolo-demo";

// A card as the payment page sends it.
struct Card
{
    std::wstring type = L"Visa";
    std::wstring number = L"4111111111111111";
    std::wstring name = L"Ann O\"Neil";
    std::wstring code = L"123";
    std::wstring expiry = L"12-2099";
};

// The "SubmitSaleRequest" laid out as the payment page writes it: a movie of 2 copies and a
// photobook, shipped to and billed in Salt Lake City, with the payment's reference when given.
inline std::wstring SubmitRequest(const Card &card, const std::wstring &shipMethod = L"GROUND",
                                  const std::wstring &billingCity = L"Salt Lake City",
                                  const std::wstring &reference = L"")
{
    // Each value escaped as the payment page escapes it.
    const auto e = [](const std::wstring &text) { return EscapeXmlAttribute(text); };
    const std::wstring address =
        L"        firstName=\"Ann\"\n        lastName=\"O'Neil\"\n"
        L"        address1=\"12 N Temple St\"\n        address2=\"\"\n"
        L"        city=\"" +
        e(billingCity) +
        L"\"\n        stateOrProvinceCode=\"UT\"\n"
        L"        postalCode=\"84101\"\n        email=\"ann@example.com\"\n"
        L"        phone=\"801 555 0100\"\n";
    return L"<SubmitSaleRequest>\n    <SalesInfo\n        billingState=\"UT\"\n"
           L"        shipMethod=\"" +
           e(shipMethod) + L"\"\n        shipPostalCode=\"84101\"\n        ccType=\"" +
           e(card.type) + L"\"\n        ccNameOnCard=\"" + e(card.name) + L"\"\n        ccNum=\"" +
           e(card.number) + L"\"\n        ccCode=\"" + e(card.code) + L"\"\n        ccExp=\"" +
           e(card.expiry) +
           L"\"\n    >\n        <SalesItems>\n"
           L"            <SalesItem sku=\"QOR-10-0001\" copies=\"2\" />\n"
           L"            <SalesItem sku=\"QOR-11-0001\" copies=\"1\" />\n"
           L"            <SalesItem sku=\"\" copies=\"0\" />\n"
           L"        </SalesItems>\n" +
           (reference.empty() ? std::wstring()
                              : L"        <PaymentReference id=\"" + e(reference) + L"\" />\n") +
           L"    </SalesInfo>\n    <BillingInfo\n" + address + L"    />\n    <ShippingInfo\n" +
           address + L"    />\n</SubmitSaleRequest>\n";
}

class DemoServicesTest : public StandInTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StandInTest::SetUp());
        settings.serverRoot = SourceDir() / "demo";
        settings.dataFolder = dir.path() / "data";
        settings.cabinetTool = ProgramFolder() / "cabarc";
        demo = std::make_unique<services::DemoServices>(settings);
        std::string error;
        ASSERT_TRUE(demo->Load(error)) << error;
        demo->Mount(standIn.Host());
    }

    // A record of the demo account (or another) whose key resolves to path on the stand-in.
    QORMediaServer *Record(const std::wstring &id, const std::wstring &token, const char *path,
                           const std::wstring &user = kDemoUser,
                           const std::wstring &password = kDemoPassword)
    {
        XmlElement list(L"ServerResourceList");
        list.AppendChild(
            Resource(L"HttpServerResource", {{L"id", id},
                                             {L"xmlToken", token},
                                             {L"envReplacement", Wide(standIn.BaseUrl() + path)},
                                             {L"userName", user},
                                             {L"userPassword", password}}));
        CreateMediaServers(&list);
        return FindMediaServer(L"HttpServerResource", id);
    }

    // Posts the fields, each URL-encoded as the services' clients do, to the record's address.
    HRESULT Post(QORMediaServer *record,
                 const std::vector<std::pair<std::wstring, std::wstring>> &fields,
                 std::string &answer)
    {
        std::wstring body;
        for (const auto &[name, value] : fields) {
            if (!body.empty())
                body += L"&";
            body += name + L"=" + UrlEncodeFormValue(value);
        }
        std::wstring reply;
        const HRESULT result = record->PostRequest(record->envReplacement, body, &reply);
        answer = NarrowBytes(reply);
        return result;
    }

    // The account's two fields.
    std::vector<std::pair<std::wstring, std::wstring>> Account() const
    {
        return {{L"username", kDemoUser}, {L"password", kDemoPassword}};
    }

    // Sends one raw request through the record's connection; the status and the body come back.
    long Send(QORMediaServer *record, const std::string &method, const std::wstring &object,
              const std::vector<std::string> &headers, const std::string &body, std::string &answer)
    {
        HttpConnection::Request request;
        request.method = method;
        request.object = object;
        request.headers = headers;
        request.body = &body;
        HttpConnection::Receiver receiver;
        answer.clear();
        receiver.onData = [&](const char *data, size_t size) {
            answer.append(data, size);
            return true;
        };
        const InternetResult result = record->httpConnection->Send(request, receiver);
        return result.ok() ? result.status : -1;
    }

    // Submits a sale to the payment service; the answer's text comes back.
    HRESULT Pay(const Card &card, std::string &answer, const std::wstring &shipMethod = L"GROUND",
                const std::wstring &billingCity = L"Salt Lake City",
                const std::wstring &reference = L"")
    {
        if (!payment)
            payment = Record(L"PaymentServer", L"url_payment", services::kPaymentPath);
        auto fields = Account();
        fields.emplace_back(L"locale", L"en_US");
        fields.emplace_back(L"requestXML", SubmitRequest(card, shipMethod, billingCity, reference));
        return Post(payment, fields, answer);
    }

    QORMediaServer *payment = nullptr;
    services::DemoServicesSettings settings;
    std::unique_ptr<services::DemoServices> demo;
};

} // namespace zenolo::test
