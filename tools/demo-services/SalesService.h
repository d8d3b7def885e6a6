#pragma once
// The sales-price service: a form (username, password, locale, requestXML) whose requestXML is a
// "CalculateSaleRequest"; the answer is a document whose first child is the "WebSalesInfo" the
// client keeps: salesTax, totalPrice and shipPrice, the priced "SalesItems", the granted
// "SalesPromos" and the price of every ship method in "shipOptions".

#include "tools/demo-services/DemoCatalogue.h"
#include "tools/demo-services/ServiceHost.h"

#include <string>
#include <vector>

namespace zenolo::services {

class SalesService
{
public:
    explicit SalesService(const DemoCatalogue &catalogue);

    ServiceReply Handle(const ServiceRequest &request) const;

    // The billing state, ship method and item lines of a "SalesInfo" element (of a calculate or
    // a submit request). False with a reason when a line is malformed.
    static bool ReadSalesInfo(const XmlNode &salesInfo, std::vector<SaleLine> &lines,
                              std::string &billingState, std::string &shipMethod,
                              std::string &error);
    // The "WebSalesInfo" element of a quote; a sales page address goes into `salesPromoSrc`.
    static std::string WebSalesInfoXml(const SaleQuote &quote,
                                       const std::string &salesPage = std::string());

private:
    const DemoCatalogue &m_catalogue;
};

// The refusal of a request whose account is not the demo account; none when it is.
bool IsAuthorised(const DemoCatalogue &catalogue, const ServiceRequest &request);
ServiceReply AccountRefused();

} // namespace zenolo::services
