#pragma once
// The payment service client: the "SubmitSaleRequest" document of an order with its billing
// address and card, the check that card data only ever travels over HTTPS (plain HTTP only to
// this machine's loopback, where the tests' and the demo's services listen), the keyed
// fingerprint by which an authorised request is recognised without keeping it, and the one
// judgement of what the service answered.
//
// A payment carries its reference (SalesInfo's child "PaymentReference" with the attribute
// "id"): made at random for a payment and kept in its mark (ordering/keptorders/PaidOrders.h,
// never card data) while the payment is not settled, so the request for the same order and card
// is the very same request in this run and after a restart, and the service charges it once
// however often it arrives.
//
// Card data (type, number, name, code, expiry) lives in the payment page's fields and in the
// request while it is sent: it is never written to a file, the order, the project or the log,
// and every buffer that held it is wiped.

#include "ordering/services/OrderElements.h"
#include "platform/base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zenolo {

class QORMediaServer;
struct PostReceipt;

struct BillingAddress
{
    std::wstring firstName, lastName, address1, address2, city, state, postalCode;
};

struct CardDetails
{
    std::wstring type, number, nameOnCard, code, month, year;
    CardDetails() = default;
    CardDetails(const CardDetails &) = delete;
    CardDetails &operator=(const CardDetails &) = delete;
    ~CardDetails();
    void Wipe();
};

// The request text, every value escaped for an attribute. A payment reference (when given) is
// the SalesInfo's last child.
std::wstring MakeSubmitSaleRequest(const OrderElements &order, const BillingAddress &billing,
                                   const CardDetails &card, std::wstring_view reference = {});

// What a payment's reference stands for, as 32 lower-case hexadecimal digits: the amount shown
// and the whole request it is charged for (each product and its copies, the ship method, the
// shipping and the billing address, the card holder), without the card's number, code, type and
// expiry. Two payments are the same request exactly when their digests are equal: a reference is
// only ever sent again for the digest it was first sent with (OrderLedger.h).
std::wstring PaymentRequestDigest(const OrderElements &order, const BillingAddress &billing,
                                  std::wstring_view cardHolder, std::wstring_view amount);

// What became of a payment request. Only a refusal the service stated, or a request that never
// left, means that nothing was charged; every other outcome after the request went out leaves
// the card perhaps charged.
enum class PaymentOutcome {
    // Status 200, the answer read whole, and its root element names the work order
    // (preWorkOrderId: 1 to 64 characters, none a control character).
    Approved,
    // The service said no in words: a 4xx status (the request was not carried out) with an
    // answer read whole that reads as plain text.
    Refused,
    // The request never left this computer: its name did not resolve, no connection or secure
    // channel could be opened, or it was refused here (a proxy would have carried it in clear).
    NotSent,
    // Sent, and no clear answer: any other status (a 5xx, a gateway's 504 with no body, a 3xx),
    // a 4xx without a readable text, an answer over the answer limit, a 200 answer that does not
    // read or names no work order, a connection that broke or went silent once it was open.
    Unclear,
    // Broken off (a Cancel, the program closing) after it went out, or perhaps after.
    Aborted,
    // Stopped (a Cancel, the program closing) before any of it went: nothing was charged.
    Withdrawn,
};

struct PaymentVerdict
{
    PaymentOutcome outcome = PaymentOutcome::Unclear;
    std::wstring workOrder; // set when Approved
    // The amount an approval states it charged (its root's "amount", at most 32 characters of
    // it); empty when it states none.
    std::wstring amount;
};

// Judges a post of a payment request: its result (kServiceRequestAborted when broken off), the
// record's lastError after it, what the answer was and the answer's text.
PaymentVerdict JudgePaymentAnswer(HRESULT posted, std::uint32_t lastError,
                                  const PostReceipt &receipt, std::wstring_view answer);

// Whether an approval charged the amount the page showed (shownTotal, the total of the prices the
// payment was made with), to the cent. An approval that states no amount is taken as the amount
// shown; one whose amount is not a plain number of dollars ("80.00") or is another amount was
// charged other than shown: its order is held, never sent.
bool ChargedAsShown(const PaymentVerdict &verdict, double shownTotal);
// The amount an approval states, as the person reads it ("$80.00"; "an amount that cannot be
// read" for one that is no plain amount, which is never repeated).
std::wstring ChargedAmountText(const PaymentVerdict &verdict);

// True for an address card data may be sent to: https, or http to 127.0.0.1, ::1 or localhost.
bool IsCardDataAddress(std::wstring_view url);

// The address a post of url through server's own connection reaches: the connection's scheme,
// host and port with the object path of url ("http://10.0.0.5:80/pay"). The record's connection,
// not url, decides where a post goes, so this is what a check of the destination must look at.
// Empty without a connection or when url is no address.
std::wstring PostDestination(const QORMediaServer &server, std::wstring_view url);
// True when both addresses name the same scheme, host and port.
bool SameServerAddress(std::wstring_view a, std::wstring_view b);

// The fingerprint of a request (see platform/crypto/Fingerprint.h).
std::string RequestFingerprint(std::wstring_view request);

} // namespace zenolo
