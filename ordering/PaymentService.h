#pragma once
// The payment service client: the "SubmitSaleRequest" document of an order with its billing
// address and card, the check that card data only ever travels over HTTPS (plain HTTP only to
// this machine's loopback, where the tests' and the demo's services listen), and the keyed
// fingerprint by which an authorised request is recognised without keeping it.
//
// Card data (type, number, name, code, expiry) lives in the payment page's fields and in the
// request while it is sent: it is never written to a file, the order, the project or the log,
// and every buffer that held it is wiped.

#include "ordering/services/OrderElements.h"

#include <string>
#include <string_view>

namespace zenolo {

class QORMediaServer;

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

// The request text, every value escaped for an attribute.
std::wstring MakeSubmitSaleRequest(const OrderElements &order, const BillingAddress &billing,
                                   const CardDetails &card);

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
