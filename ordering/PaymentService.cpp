#include "ordering/PaymentService.h"

#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "ordering/services/ServiceAnswers.h"
#include "ordering/services/ServiceRequest.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/crypto/Fingerprint.h"
#include "platform/crypto/Md5.h"
#include "platform/inet/Internet.h"
#include "wizard/session/OfferedChoices.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

std::wstring PaymentRequestDigest(const OrderElements &order, const BillingAddress &billing,
                                  std::wstring_view cardHolder, std::wstring_view amount)
{
    // The request as it is sent, with nothing of the card but its holder: whatever the request
    // carries (and will carry) is in it, so no detail can be left out of the comparison.
    CardDetails holder;
    holder.nameOnCard = cardHolder;
    std::wstring request = MakeSubmitSaleRequest(order, billing, holder);
    std::string text = ToUtf8(std::wstring(amount) + L"\n" + request);
    WipeText(request);
    const std::string digest = Md5::OfText(text);
    WipeText(text);
    return FromUtf8(digest);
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

// The longest amount an approval's answer is read with: an amount of money is a few characters.
constexpr size_t kMaxAmountText = 32;

// A plain amount of dollars as a payment service states it: digits, and decimals that end in
// whole cents ("80", "80.5", "80.00", "80.000"); none for anything else.
std::optional<long long> AmountInCents(std::wstring_view text)
{
    const size_t point = text.find(L'.');
    const std::wstring_view whole = text.substr(0, point);
    std::wstring_view decimals =
        point == std::wstring_view::npos ? std::wstring_view() : text.substr(point + 1);
    while (decimals.size() > 2 && decimals.back() == L'0')
        decimals.remove_suffix(1);
    auto digits = [](std::wstring_view part) {
        return std::all_of(part.begin(), part.end(),
                           [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    };
    if (whole.empty() || whole.size() > 12 || !digits(whole) || decimals.size() > 2 ||
        !digits(decimals) || (point != std::wstring_view::npos && decimals.empty()))
        return std::nullopt;
    long long cents = 0;
    for (wchar_t c : whole)
        cents = cents * 10 + (c - L'0');
    cents *= 100;
    if (!decimals.empty())
        cents += (decimals[0] - L'0') * 10 + (decimals.size() > 1 ? decimals[1] - L'0' : 0);
    return cents;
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
                if (HasOrderAttribute(document->GetRoot(), L"amount"))
                    verdict.amount =
                        OrderAttribute(document->GetRoot(), L"amount").substr(0, kMaxAmountText);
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

bool ChargedAsShown(const PaymentVerdict &verdict, double shownTotal)
{
    if (verdict.amount.empty())
        return true;
    const std::optional<long long> charged = AmountInCents(verdict.amount);
    return charged && std::isfinite(shownTotal) && *charged == std::llround(shownTotal * 100);
}

std::wstring ChargedAmountText(const PaymentVerdict &verdict)
{
    const std::optional<long long> charged = AmountInCents(verdict.amount);
    // What is no amount is never repeated: a service may echo anything there, the card too.
    if (!charged)
        return L"an amount that cannot be read";
    return Format(L"$%lld.%02lld", *charged / 100, *charged % 100);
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
