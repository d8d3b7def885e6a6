#include "ordering/PaymentService.h"

#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "ordering/services/ServiceAnswers.h"
#include "ordering/services/ServiceRequest.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/crypto/Fingerprint.h"
#include "platform/inet/Internet.h"
#include "wizard/session/OfferedChoices.h"

#include <algorithm>

namespace zenolo {

namespace {

// The copies of a product as the cross-sell page shows them (and the prices were asked for);
// fallback without a `copies`.
int CopiesOr(const XmlElement *product, OrderedProduct which, int fallback)
{
    const std::optional<long> chosen = ChosenCopies(which, product);
    return chosen ? int(*chosen) : fallback;
}

} // namespace

CardDetails::~CardDetails()
{
    Wipe();
}

void CardDetails::Wipe()
{
    for (std::wstring *text : {&type, &number, &nameOnCard, &code, &month, &year})
        WipeText(*text);
}

std::wstring MakeSubmitSaleRequest(const OrderElements &order, const BillingAddress &billing,
                                   const CardDetails &card, std::wstring_view reference)
{
    const auto e = [](std::wstring_view text) { return EscapeXmlAttribute(text); };
    const XmlElement *ship = order.shippingInfo;
    const auto s = [&](const wchar_t *name) { return e(OrderAttribute(ship, name)); };
    std::wstring expiry = card.month + L"-" + card.year;
    std::wstring request = Format(
        L"<SubmitSaleRequest>\n    <SalesInfo\n        billingState=\"%s\"\n"
        L"        shipMethod=\"%s\"\n        shipPostalCode=\"%s\"\n        ccType=\"%s\"\n"
        L"        ccNameOnCard=\"%s\"\n        ccNum=\"%s\"\n        ccCode=\"%s\"\n"
        L"        ccExp=\"%s\"\n    >\n        <SalesItems>\n"
        L"            <SalesItem sku=\"%s\" copies=\"%d\" />\n"
        L"            <SalesItem sku=\"%s\" copies=\"%d\" />\n"
        L"            <SalesItem sku=\"%s\" copies=\"%d\" />\n        </SalesItems>\n"
        L"%s    </SalesInfo>\n    <BillingInfo\n        firstName=\"%s\"\n        lastName=\"%s\"\n"
        L"        address1=\"%s\"\n        address2=\"%s\"\n        city=\"%s\"\n"
        L"        stateOrProvinceCode=\"%s\"\n        postalCode=\"%s\"\n        email=\"%s\"\n"
        L"        phone=\"%s\"\n    />\n    <ShippingInfo\n        firstName=\"%s\"\n"
        L"        lastName=\"%s\"\n        address1=\"%s\"\n        address2=\"%s\"\n"
        L"        city=\"%s\"\n        stateOrProvinceCode=\"%s\"\n        postalCode=\"%s\"\n"
        L"        email=\"%s\"\n        phone=\"%s\"\n    />\n</SubmitSaleRequest>\n",
        e(billing.state), e(OrderAttribute(order.salesInfo, L"shippingMethod")), s(L"postalCode"),
        e(card.type), e(card.nameOnCard), e(card.number), e(card.code), e(expiry),
        e(OrderAttribute(order.mainProduct, L"sku")), CopiesOr(order.mainProduct, OrderedProduct::Movie, 1),
        e(OrderAttribute(order.secondProduct, L"sku")),
        order.secondProduct ? CopiesOr(order.secondProduct, OrderedProduct::Book, 0) : 0,
        e(OrderAttribute(order.thirdProduct, L"sku")),
        order.thirdProduct ? CopiesOr(order.thirdProduct, OrderedProduct::Poster, 0) : 0,
        reference.empty() ? std::wstring()
                          : Format(L"        <PaymentReference id=\"%s\" />\n", e(reference)),
        e(billing.firstName), e(billing.lastName), e(billing.address1), e(billing.address2),
        e(billing.city), e(billing.state), e(billing.postalCode), s(L"email"), s(L"phone"),
        s(L"firstName"), s(L"lastName"), s(L"address1"), s(L"address2"), s(L"city"),
        s(L"stateOrProvinceCode"), s(L"postalCode"), s(L"email"), s(L"phone"));
    WipeText(expiry);
    return request;
}

namespace {

// Errors of a request that failed before any of it went out: the name, the connection and its
// secure channel are settled before the request is written.
bool FailedBeforeSending(std::uint32_t error)
{
    using namespace inet;
    switch (error) {
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_CLEAR_TEXT_PROXY:
        return true;
    default:
        return false;
    }
}

bool IsWorkOrder(std::wstring_view text)
{
    return !text.empty() && text.size() <= 64 &&
           std::none_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; });
}

} // namespace

PaymentVerdict JudgePaymentAnswer(HRESULT posted, std::uint32_t lastError,
                                  const PostReceipt &receipt, std::wstring_view answer)
{
    PaymentVerdict verdict;
    if (posted == kServiceRequestAborted) {
        verdict.outcome =
            receipt.sentNothing ? PaymentOutcome::Withdrawn : PaymentOutcome::Aborted;
        return verdict;
    }
    // An answer that came (a status was read) shows the request went out, whatever broke after.
    if (lastError != 0) {
        verdict.outcome = (FailedBeforeSending(lastError) || receipt.sentNothing) &&
                                  receipt.status == 0
                              ? PaymentOutcome::NotSent
                              : PaymentOutcome::Unclear;
        return verdict;
    }
    if (receipt.cut) {
        // Not read whole: not even an approval's or a refusal's first words are taken.
        verdict.outcome = PaymentOutcome::Unclear;
        return verdict;
    }
    if (receipt.status == 0) {
        // No answer and no lost connection: the post failed here (no connection to post on, an
        // address it cannot post to, a proxy that would carry it in clear).
        verdict.outcome = FAILED(posted) ? PaymentOutcome::NotSent : PaymentOutcome::Unclear;
        return verdict;
    }
    if (receipt.status == 200 && posted == S_OK) {
        if (auto document = ReadAnswerText(answer)) {
            std::wstring workOrder = OrderAttribute(document->GetRoot(), L"preWorkOrderId");
            if (IsWorkOrder(workOrder)) {
                verdict.outcome = PaymentOutcome::Approved;
                verdict.workOrder = std::move(workOrder);
                return verdict;
            }
        }
        verdict.outcome = PaymentOutcome::Unclear;
        return verdict;
    }
    // A 4xx status: the service did not carry the request out, and says why in words.
    if (receipt.status >= 400 && receipt.status < 500 && !ServerText(answer).Readable().empty()) {
        verdict.outcome = PaymentOutcome::Refused;
        return verdict;
    }
    verdict.outcome = PaymentOutcome::Unclear;
    return verdict;
}

bool IsCardDataAddress(std::wstring_view url)
{
    if (StartsWithNoCase(url, L"https://"))
        return true;
    if (!StartsWithNoCase(url, L"http://"))
        return false;
    std::wstring_view rest = url.substr(7);
    // No "user@" part in front of the host: "http://127.0.0.1:80@elsewhere/" goes elsewhere.
    if (rest.substr(0, rest.find_first_of(L"/?#")).find(L'@') != std::wstring_view::npos)
        return false;
    std::wstring_view host;
    if (rest.starts_with(L"[")) {
        const size_t end = rest.find(L']');
        if (end == std::wstring_view::npos)
            return false;
        host = rest.substr(1, end - 1);
        rest = rest.substr(end + 1);
    } else {
        const size_t end = rest.find_first_of(L":/?#");
        host = rest.substr(0, end);
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end);
    }
    // Nothing but a port or a path may follow the host.
    if (!rest.empty() && rest[0] != L':' && rest[0] != L'/' && rest[0] != L'?')
        return false;
    return IsLoopbackHostName(host);
}

std::wstring PostDestination(const QORMediaServer &server, std::wstring_view url)
{
    const HttpConnection *connection = server.httpConnection.get();
    InternetUrl parts;
    if (!connection || !ParseInternetUrl(url, parts))
        return {};
    std::wstring host = connection->Host();
    if (host.find(L':') != std::wstring::npos)
        host = L"[" + host + L"]";
    return std::wstring(connection->IsSecure() ? L"https://" : L"http://") + host + L":" +
           std::to_wstring(connection->Port()) + parts.object;
}

bool SameServerAddress(std::wstring_view a, std::wstring_view b)
{
    InternetUrl first, second;
    if (!ParseInternetUrl(a, first) || !ParseInternetUrl(b, second))
        return false;
    return first.scheme == second.scheme && EqualsNoCase(first.host, second.host) &&
           first.port == second.port;
}

std::string RequestFingerprint(std::wstring_view request)
{
    std::string bytes = ToUtf8(request);
    std::string print = Fingerprint(bytes);
    WipeText(bytes);
    return print;
}

} // namespace zenolo
