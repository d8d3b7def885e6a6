// The address check of the demo services: the match list for known ZIP codes and cities, the
// numbered refusals the shipping page turns into its postal popups, and addresses it cannot
// judge passing unchanged.

#include "tests/tools/DemoServicesFixture.h"

#include "tools/demo-services/AddressService.h"

using namespace zenolo;
using namespace zenolo::test;
using services::ChildElement;
using services::ChildElements;
using services::ChildText;
using services::ParseXml;

namespace {

// The fields a customer types on the shipping form. Because the country defaults to US, a case
// that lists five strings checks a US address.
struct Typed
{
    std::wstring address1, address2, city, state, zip, country = L"US";
};

class AddressServiceTest : public DemoServicesTest
{
protected:
    void SetUp() override
    {
        // Any fatal failure in the shared setup stops this test here, before any record is made.
        ASSERT_NO_FATAL_FAILURE(DemoServicesTest::SetUp());
        // Registers the record under the key url_ship_to_address, with its address at the
        // service's address path. Check posts through it, and the refusal test reads its
        // lastError.
        record = Record(L"ShippingAddressServer", L"url_ship_to_address", services::kAddressPath);
        ASSERT_TRUE(record);
    }

    // Posts the form in the order the address check sends it.
    HRESULT Check(const Typed &a, std::string &answer)
    {
        // Starts from the fields that Account supplies. The typed fields are appended after them,
        // in the order listed.
        auto fields = Account();
        // The apostrophe and ampersand in lastName must survive form encoding and XML escaping,
        // and the match must give them back unchanged.
        for (const auto &field :
             std::vector<std::pair<std::wstring, std::wstring>>{{L"firstName", L"Ann"},
                                                                {L"lastName", L"O'Neil & Sons"},
                                                                {L"address1", a.address1},
                                                                {L"address2", a.address2},
                                                                {L"city", a.city},
                                                                {L"stateOrProvinceCode", a.state},
                                                                {L"postalCode", a.zip},
                                                                {L"countryCode", a.country},
                                                                {L"email", L"ann@example.com"},
                                                                {L"phone", L"801 555 0100"},
                                                                {L"shipMethod", L"GROUND"}})
            fields.push_back(field);
        // Post fills answer both on success and on refusal, so the caller can read either kind of
        // reply from it.
        return Post(record, fields, answer);
    }

    QORMediaServer *record = nullptr;
};

} // namespace

// The address is typed in lower case with words spelled out. The match must come back upper-cased
// and abbreviated, with "salt lake" completed to the full city name.
TEST_F(AddressServiceTest, AKnownZipGivesTheAddressInPostalForm)
{
    std::string answer;
    ASSERT_EQ(
        Check({L"12 north temple street.", L"apartment 4", L"salt lake", L"ut", L"84101"}, answer),
        S_OK)
        << answer;
    // The client writes its own declaration line in front of the answer.
    EXPECT_NE(answer.rfind("<AddressVerifyResponse>", 0), std::string::npos) << answer;
    // A declaration is put in front of the answer here so that it parses as the client would see
    // it.
    auto root = ParseXml("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n" + answer);
    ASSERT_TRUE(root) << answer;
    // The id given to the original address is 13 characters long.
    EXPECT_EQ(ChildText(*root, "OriginalAddressId").size(), 13u);
    const auto matches = ChildElements(*ChildElement(*root, "AddressMatches"));
    ASSERT_EQ(matches.size(), 1u);
    const services::XmlNode &m = *matches[0];
    EXPECT_EQ(ChildText(m, "firstName"), "Ann");
    EXPECT_EQ(ChildText(m, "lastName"), "O'Neil & Sons");
    EXPECT_EQ(ChildText(m, "address1"), "12 N TEMPLE ST");
    EXPECT_EQ(ChildText(m, "address2"), "APT 4");
    EXPECT_EQ(ChildText(m, "city"), "SALT LAKE CITY");
    EXPECT_EQ(ChildText(m, "stateOrProvinceCode"), "UT");
    EXPECT_EQ(ChildText(m, "postalCode"), "84101");
    // The ids of matches begin with M.
    EXPECT_EQ(ChildText(m, "addressId").front(), 'M');

    // The same address checked again keeps its ids.
    std::string again;
    ASSERT_EQ(
        Check({L"12 north temple street.", L"apartment 4", L"salt lake", L"ut", L"84101"}, again),
        S_OK);
    // Comparing the whole answer shows that both the ids and the order of matches stay the same
    // from one call to the next.
    EXPECT_EQ(again, answer);
}

TEST_F(AddressServiceTest, AWrongZipInAKnownCityOffersEachZipOfTheCity)
{
    std::string answer;
    // The city is in the directory but 84199 is not one of its ZIPs, so every ZIP of the city is
    // offered.
    ASSERT_EQ(Check({L"200 S Main St", L"", L"Salt Lake City", L"UT", L"84199"}, answer), S_OK);
    auto root = ParseXml(answer);
    ASSERT_TRUE(root);
    std::vector<std::string> zips;
    for (const auto *m : ChildElements(*ChildElement(*root, "AddressMatches")))
        zips.push_back(ChildText(*m, "postalCode"));
    EXPECT_EQ(zips, (std::vector<std::string>{"84101", "84102", "84111"}));
}

TEST_F(AddressServiceTest, ProblemsAnswerTheirNumberFirst)
{
    struct Case
    {
        Typed address;
        const char *number;
    };
    // Each case breaks one rule. The answer must begin with the refusal number and a space: for
    // example, a French address gives "138 ", and a street with no house number, or no street at
    // all, gives "131 ".
    const Case cases[] = {
        {{L"1 Rue de Rivoli", L"", L"Paris", L"UT", L"84101", L"FR"}, "138 "},
        {{L"Main Street", L"", L"Provo", L"UT", L"84601"}, "131 "},
        {{L"", L"", L"Provo", L"UT", L"84601"}, "131 "},
        {{L"5 Main St", L"", L"Provo", L"XX", L"84601"}, "133 "},
        {{L"5 Main St", L"", L"Provo", L"UT", L"846"}, "134 "},
        {{L"5 Main St", L"", L"Ogden", L"UT", L"84401"}, "130 "},
    };
    for (const Case &c : cases) {
        std::string answer;
        // Passing rfind a start position of 0 makes it a prefix test.
        EXPECT_EQ(Check(c.address, answer), E_FAIL);
        EXPECT_EQ(answer.rfind(c.number, 0), 0u) << answer;
        // A refusal is a server answer, not a lost connection.
        EXPECT_EQ(record->lastError.load(), 0u);
    }
}

TEST_F(AddressServiceTest, AnAddressOutsideTheDirectoryPassesWithoutMatches)
{
    std::string answer;
    // The state and ZIP+4 are outside the directory, yet the answer still carries an id for the
    // original address.
    ASSERT_EQ(Check({L"PO Box 17", L"", L"Portland", L"OR", L"97201-1234"}, answer), S_OK);
    auto root = ParseXml(answer);
    ASSERT_TRUE(root);
    EXPECT_TRUE(ChildElements(*ChildElement(*root, "AddressMatches")).empty());
    EXPECT_FALSE(ChildText(*root, "OriginalAddressId").empty());
}

TEST(PostalStreet, AbbreviatesAndCleans)
{
    using services::AddressService;
    // Runs of spaces shrink to one, the comma and period go, West, Avenue and Suite become W, AVE
    // and STE, and the result is upper-cased.
    EXPECT_EQ(AddressService::PostalStreet("  1200  West  Avenue, Suite 5. "), "1200 W AVE STE 5");
    EXPECT_EQ(AddressService::PostalStreet("apartment b"), "APT B");
    EXPECT_EQ(AddressService::PostalStreet(""), "");
}
