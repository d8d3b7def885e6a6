#pragma once
// The payment service: a form (username, password, locale, requestXML) whose requestXML is a
// "SubmitSaleRequest" with the card, the items, the billing and the shipping address. Only the
// common test card numbers of the four card types are approved (with a matching type, a code of
// the right length, a name and an expiry not in the past); every other card is declined. The
// approval answers a root element whose preWorkOrderId is the new work order; a refusal answers
// status 402 and a text whose first sentence says what is wrong.
//
// Card data is used while the request is checked and then wiped; it is never written anywhere
// and never part of an answer.
//
// A payment is charged once. A request that names the order's payment reference (SalesInfo's
// child "PaymentReference" with its "id") of an approved payment of the same amount, as a client
// sends it again after the answer was lost or after a restart, gets that payment's work order
// again without a second charge, until an order was uploaded for it; the work order book keeps
// the references' digests, so this holds across the service's own restarts. A request without
// a reference is recognised only when it repeats an approved one exactly (the same account and
// request text) while the service runs, by a keyed fingerprint (platform/crypto/Fingerprint.h);
// requests themselves are never kept.

#include "tools/demo-services/DemoCatalogue.h"
#include "tools/demo-services/ServiceHost.h"
#include "tools/demo-services/WorkOrderBook.h"

#include <map>
#include <mutex>
#include <string>

namespace zenolo::services {

class PaymentService
{
public:
    PaymentService(const DemoCatalogue &catalogue, WorkOrderBook &book);

    ServiceReply Handle(const ServiceRequest &request) const;

    // The card type ("Visa", "MasterCard", "American Express", "Discover") of a test card
    // number (blanks and hyphens allowed); empty for any other number.
    static std::string TestCardType(const std::string &number);

private:
    const DemoCatalogue &m_catalogue;
    WorkOrderBook &m_book;
    // Fingerprints of approved requests and their work orders.
    mutable std::mutex m_mutex;
    mutable std::map<std::string, std::string> m_approved;
};

} // namespace zenolo::services
