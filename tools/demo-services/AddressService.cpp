/*
 * Checks a United States shipping address sent as a form and answers the matching addresses in
 * postal form as XML. Handle trims the fields and rejects them with status 422 in a fixed order:
 * country, then house number, then state, then ZIP code. It then puts the street, the second line
 * and the city into postal form with PostalStreet and looks them up in the catalogue's address
 * directory. AddressId hashes an address's upper-cased display text, giving an id to the typed
 * address and to each match. The catalogue is held by reference and must outlive the service.
 */
#include "tools/demo-services/AddressService.h"

#include "platform/crypto/Md5.h"
#include "tools/demo-services/SalesService.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

namespace zenolo::services {

namespace {

// The 50 states plus DC. Handle compares the trimmed, upper-cased state field with these exactly,
// so "ut" passes as "UT" but "Utah" fails with 133.
constexpr std::array<const char *, 51> kStates = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "DC", "FL", "GA", "HI", "ID",
    "IL", "IN", "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO",
    "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA",
    "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};

struct Abbreviation
{
    const char *word;
    const char *postal;
};
// Only whole words are replaced. PostalStreet compares each blank-separated word with these, so
// "STREETS" stays as it is.
constexpr Abbreviation kAbbreviations[] = {
    {"STREET", "ST"},      {"AVENUE", "AVE"},    {"ROAD", "RD"},      {"DRIVE", "DR"},
    {"BOULEVARD", "BLVD"}, {"LANE", "LN"},       {"COURT", "CT"},     {"PLACE", "PL"},
    {"TERRACE", "TER"},    {"CIRCLE", "CIR"},    {"PARKWAY", "PKWY"}, {"HIGHWAY", "HWY"},
    {"SQUARE", "SQ"},      {"NORTH", "N"},       {"SOUTH", "S"},      {"EAST", "E"},
    {"WEST", "W"},         {"NORTHEAST", "NE"},  {"NORTHWEST", "NW"}, {"SOUTHEAST", "SE"},
    {"SOUTHWEST", "SW"},   {"APARTMENT", "APT"}, {"SUITE", "STE"},    {"BUILDING", "BLDG"},
    {"FLOOR", "FL"},       {"ROOM", "RM"},       {"UNIT", "UNIT"}};

// The cast to unsigned char keeps isspace defined for bytes above 127. Text made only of blanks
// gives an empty string.
std::string Trimmed(const std::string &text)
{
    size_t start = 0, end = text.size();
    while (start < end && std::isspace((unsigned char)text[start]))
        ++start;
    while (end > start && std::isspace((unsigned char)text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

// Empty text is not digits, so IsZip rejects an empty ZIP code. Only the ASCII digits 0 to 9
// count.
bool IsDigits(const std::string &text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "84101" or "84101-1234".
bool IsZip(const std::string &zip)
{
    // For the ten-character form, "84101-1234" is checked as "84101" and "1234". The nine digits
    // "841011234" fail both forms.
    if (zip.size() == 5)
        return IsDigits(zip);
    return zip.size() == 10 && zip[5] == '-' && IsDigits(zip.substr(0, 5)) &&
           IsDigits(zip.substr(6));
}

std::string Element(const char *name, const std::string &value)
{
    // Only the value is escaped. Every name passed here is a literal.
    return std::string("<") + name + ">" + XmlEscape(value) + "</" + name + ">";
}

std::string Display(const AddressService::Address &a)
{
    // An empty address2 leaves two blanks in a row. AddressId hashes this text, so the id depends
    // on every field, names included.
    return a.firstName + " " + a.lastName + ", " + a.address1 + " " + a.address2 + ", " + a.city +
           " " + a.state + " " + a.postalCode;
}

} // namespace

AddressService::AddressService(const DemoCatalogue &catalogue)
    : m_catalogue(catalogue)
{}

// Periods and commas become blanks before the text is split, and the stream split drops runs of
// blanks. For example, "123 North Main Street, Apt. 4" becomes "123 N MAIN ST APT 4". Text of only
// punctuation gives "".
std::string AddressService::PostalStreet(const std::string &line)
{
    std::string cleaned;
    for (char c : line) {
        if (c == '.' || c == ',')
            c = ' ';
        cleaned += char(std::toupper((unsigned char)c));
    }
    std::istringstream words(cleaned);
    std::string word, out;
    while (words >> word) {
        for (const Abbreviation &a : kAbbreviations) {
            if (word == a.word) {
                word = a.postal;
                break;
            }
        }
        if (!out.empty())
            out += ' ';
        out += word;
    }
    return out;
}

std::string AddressService::AddressId(const char *prefix, const Address &address)
{
    // Upper-casing first gives the same id to addresses that differ only in letter case. The
    // prefix ("A" for the typed address, "M" for a match) keeps the two kinds of id apart.
    const std::string digest = Md5::OfText(UpperAscii(Display(address)));
    return prefix + digest.substr(0, 12);
}

ServiceReply AddressService::Handle(const ServiceRequest &request) const
{
    // The account is checked before any field is read.
    if (!IsAuthorised(m_catalogue, request))
        return AccountRefused();

    Address typed;
    typed.firstName = Trimmed(request.Field("firstName"));
    typed.lastName = Trimmed(request.Field("lastName"));
    typed.address1 = Trimmed(request.Field("address1"));
    typed.address2 = Trimmed(request.Field("address2"));
    typed.city = Trimmed(request.Field("city"));
    typed.state = UpperAscii(Trimmed(request.Field("stateOrProvinceCode")));
    typed.postalCode = Trimmed(request.Field("postalCode"));
    const std::string country = UpperAscii(Trimmed(request.Field("countryCode")));

    // An empty country is taken as the United States.
    if (!country.empty() && country != "US" && country != "USA")
        return TextReply(422, "138 Addresses outside the United States cannot be checked.");
    const std::string street = PostalStreet(typed.address1);
    // rfind(..., 0) == 0 is a prefix test. "P.O. Box 12" reaches here as "P O BOX 12", which the
    // second form catches. Any other street must start with a digit.
    const bool poBox = street.rfind("PO BOX", 0) == 0 || street.rfind("P O BOX", 0) == 0;
    if (street.empty() || (!poBox && !std::isdigit((unsigned char)street[0])))
        return TextReply(422, "131 The street address needs a house number.");
    if (std::find(kStates.begin(), kStates.end(), typed.state) == kStates.end())
        return TextReply(422, "133 The state is not a United States state code.");
    if (!IsZip(typed.postalCode))
        return TextReply(422,
                         "134 The ZIP code must have five digits (or five, a hyphen and four).");

    Address postal = typed;
    postal.address1 = street;
    postal.address2 = PostalStreet(typed.address2);
    // A ZIP+4 code is looked up by its first five digits. The reply keeps the full code as typed.
    const std::string zip5 = typed.postalCode.substr(0, 5);
    // The city goes through the same upper-casing as the directory's cities, so "Salt Lake City"
    // compares with "SALT LAKE CITY".
    const std::string city = PostalStreet(typed.city);

    std::vector<Address> matches;
    bool stateKnown = false;
    // A ZIP hit replaces any city matches gathered so far and ends the search. Until then, the
    // city hits of the typed state are collected, at most three. stateKnown covers only the
    // entries seen before such a break, but a ZIP hit leaves matches non-empty anyway.
    for (const DirectoryEntry &entry : m_catalogue.Directory()) {
        stateKnown = stateKnown || entry.state == typed.state;
        if (entry.zip == zip5) {
            Address match = postal;
            // On a ZIP hit, the directory's city and state replace the typed ones.
            match.city = entry.city;
            match.state = entry.state;
            match.postalCode = typed.postalCode;
            matches = {match};
            break;
        }
        if (entry.state == typed.state && entry.city == city && matches.size() < 3) {
            Address match = postal;
            match.city = entry.city;
            match.postalCode = entry.zip;
            matches.push_back(match);
        }
    }
    // With no match and a state the directory does not hold, the answer carries an empty
    // AddressMatches.
    if (matches.empty() && stateKnown)
        return TextReply(422, "130 The address was not found.");

    // The original id is taken from the trimmed typed fields, not from the postal form.
    std::string xml = "<AddressVerifyResponse>\n\t" +
                      Element("OriginalAddressId", AddressId("A", typed)) +
                      "\n\t<AddressMatches>\n";
    for (const Address &m : matches) {
        xml += "\t\t<AddressMatch>" + Element("addressId", AddressId("M", m)) +
               Element("firstName", m.firstName) + Element("lastName", m.lastName) +
               Element("address1", m.address1) + Element("address2", m.address2) +
               Element("city", m.city) + Element("stateOrProvinceCode", m.state) +
               Element("postalCode", m.postalCode) + "</AddressMatch>\n";
    }
    xml += "\t</AddressMatches>\n</AddressVerifyResponse>\n";
    return XmlReply(std::move(xml));
}

} // namespace zenolo::services
