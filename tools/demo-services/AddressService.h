#pragma once
// The address check: a form with the account and the shipping address (firstName, lastName,
// address1, address2, city, stateOrProvinceCode, postalCode, countryCode, email, phone,
// shipMethod). The demo knows a small directory of ZIP codes:
//   - a known ZIP code: one match, the address in postal form with the directory's city and state;
//   - an unknown ZIP code in a known city: one match per ZIP code of that city (at most three);
//   - a state the directory covers but a city and ZIP code it does not know: error 130;
//   - a state outside the directory: the address passes with no matches (nothing to check).
// Errors answer status 422 with the number first: 130 not found, 131 no house number in the
// street line, 133 not a US state, 134 a malformed ZIP code, 138 a country outside the service.
// The answer (no XML declaration: the client writes its own) carries "OriginalAddressId" and the
// "AddressMatches", every value an element text.

#include "tools/demo-services/DemoCatalogue.h"
#include "tools/demo-services/ServiceHost.h"

namespace zenolo::services {

class AddressService
{
public:
    explicit AddressService(const DemoCatalogue &catalogue);

    ServiceReply Handle(const ServiceRequest &request) const;

    struct Address
    {
        std::string firstName, lastName, address1, address2, city, state, postalCode;
    };
    // The street lines in postal form: upper case, single blanks, no periods or commas, the
    // usual abbreviations ("STREET" -> "ST", "NORTH" -> "N", "APARTMENT" -> "APT").
    static std::string PostalStreet(const std::string &line);
    // A stable id of an address (the same address always gets the same id).
    static std::string AddressId(const char *prefix, const Address &address);

private:
    const DemoCatalogue &m_catalogue;
};

} // namespace zenolo::services
