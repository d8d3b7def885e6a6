// The address check against the demo services on the loopback stand-in: the request's fields,
// the answer file (declaration added only when missing, owner-only, deleted whichever way the
// check ends), the choice popup's layout and answers, the copy of a match into the shipping
// fields, the USPS error popup and the failures that let the address pass or keep the user.

#include "tests/ordering/OrderingFixture.h"

#include "ordering/services/DlgAddressVerify.h"
#include "ordering/services/ServiceAnswers.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/ui/Edit.h"

#include <QTest>

#include <sys/stat.h>

#include <array>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Drives DlgAddressVerify against replies scripted through standIn. SetUp registers the address
// record and builds seven shipping edits, and each test then calls RequestMatches, Choose and
// Apply in that order. WhenShown installs a callback that inspects the modal popup and closes it
// by key, click or command message. Apply passes the edits and addressId to ApplyChoice.
// Afterwards the tests read both to see whether a match was copied or the typed address kept.
struct Fields
{
    // The seven edits are in the order ApplyChoice takes them: first name, last name, address1,
    // address2, city, state and postal code, matching the texts in SetUp by index.
    std::array<Edit, 7> edits;
    Edit &operator[](size_t i) { return edits[i]; }
};

class AddressTest : public OrderingFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OrderingFixture::SetUp());
        // Registers the address service record under the key and path the dialog looks up; tests
        // that need no record clear MediaServerList afterwards.
        record = Record(L"ShippingAddressServer", L"url_ship_to_address", services::kAddressPath);
        ASSERT_TRUE(record);
        // The fourth text is empty, so the typed address has no second line for AddressDisplayText
        // to join.
        const wchar_t *texts[] = {L"Ann", L"O'Neil", L"12 N Temple St", L"", L"Salt Lake City",
                                  L"UT", L"84101"};
        for (size_t i = 0; i < 7; ++i) {
            // Each edit sits 30 pixels below the one before; for i = 2 the rect runs from y 70 to
            // 92 and the control id is 9558.
            ASSERT_TRUE(fields[i].CreateEx(0, texts[i], WS_CHILD | WS_VISIBLE,
                                           Rect{10, 10 + 30 * int(i), 300, 32 + 30 * int(i)},
                                           page.handle(), 9556 + int(i)));
            fields[i].SetText(texts[i]);
        }
    }
    void TearDown() override
    {
        for (auto &edit : fields.edits)
            edit.DestroyWindow();
        OrderingFixture::TearDown();
    }
    // Replaces the POST reply on the address path with this status and body, so the demo answer
    // used by the first test is no longer sent.
    void Script(int status, const std::string &body)
    {
        standIn.SetReply("POST", services::kAddressPath, ScriptedReply{status, body});
    }
    // In these tests it returns true only when a match was copied into the edits; keeping the
    // typed address or having no service gives false.
    bool Apply(DlgAddressVerify &verify)
    {
        return verify.ApplyChoice(addressId, fields[0], fields[1], fields[2], fields[3], fields[4],
                                  fields[5], fields[6]);
    }
    std::wstring AnswerFile() const { return WorkFolderFile(L"addressList.xml"); }

    // Worked values: match i = 3 has id M-3, address1 "32 N TEMPLE ST" and postal code 84103, and
    // only match 2 carries address2 "APT 4". Every answer names A-1 as the original id.
    static std::string Matches(int count, bool declaration)
    {
        std::string xml = declaration ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "";
        xml += "<AddressVerifyResponse><OriginalAddressId>A-1</OriginalAddressId><AddressMatches>";
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            xml += "<AddressMatch><addressId>M-" + n + "</addressId><firstName>ANN</firstName>"
                   "<lastName>O'NEIL</lastName><address1>" + n + "2 N TEMPLE ST</address1>"
                   "<address2>" + (i == 2 ? "APT 4" : "") + "</address2><city>SALT LAKE CITY</city>"
                   "<stateOrProvinceCode>UT</stateOrProvinceCode><postalCode>8410" + n +
                   "</postalCode></AddressMatch>";
        }
        return xml + "</AddressMatches></AddressVerifyResponse>";
    }

    QORMediaServer *record = nullptr;
    Fields fields;
    // Sentinel value that shows whether anything wrote the id.
    std::wstring addressId = L"kept";
};

} // namespace

TEST_F(AddressTest, DisplayTextLeavesAnEmptySecondLineOut)
{
    // An empty second line adds no space, so the street line stays "1 Main St".
    EXPECT_EQ(AddressDisplayText(L"Ann", L"Lee", L"1 Main St", L"", L"Provo", L"UT", L"84601"),
              L"Ann Lee\n1 Main St\nProvo UT 84601\n");
    EXPECT_EQ(AddressDisplayText(L"Ann", L"Lee", L"1 Main St", L"Apt 2", L"Provo", L"UT", L"84601"),
              L"Ann Lee\n1 Main St Apt 2\nProvo UT 84601\n");
}

TEST_F(AddressTest, DemoServiceMatchIsOfferedAndCopiedIntoTheFields)
{
    SetOrderAttribute(shipping, L"address1", L"12 north temple street");
    SetOrderAttribute(shipping, L"address2", L"Apt & 4");
    DlgAddressVerify verify;
    ASSERT_EQ(verify.RequestMatches(), S_OK);
    const RecordedRequest request = standIn.LastRequest();
    EXPECT_EQ(request.Field("username"), "demo");
    EXPECT_EQ(request.Field("password"), "zenolo-demo");
    EXPECT_EQ(request.Field("firstName"), "Ann");
    EXPECT_EQ(request.Field("address2"), "Apt & 4");
    EXPECT_EQ(request.Field("postalCode"), "84101");
    EXPECT_EQ(request.Field("countryCode"), "US");
    EXPECT_EQ(request.Field("email"), "ann@example.com");
    EXPECT_EQ(request.Field("phone"), "8015550100");
    EXPECT_EQ(request.Field("shipMethod"), "GROUND");
    // The entries are the typed address at index 0 and the one demo match. The typed text comes
    // from the order attributes set above rather than the edits, so the changed street and "Apt &
    // 4" show.
    ASSERT_EQ(verify.addressTexts().size(), 2u);
    EXPECT_EQ(verify.addressTexts()[0],
              L"Ann O'Neil\n12 north temple street Apt & 4\nSalt Lake City UT 84101\n");

    // The answer file lies in the work folder for the owner only.
    struct stat info{};
    // The permission bits must be exactly 0600, with no group or other access.
    ASSERT_EQ(::stat(ResolveNativePath(AnswerFile()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    WhenShown([&](ShadowPopup &popup) {
        auto &shown = dynamic_cast<DlgAddressVerify &>(popup);
        EXPECT_TRUE(shown.matchRadio(0).GetCheck());
        EXPECT_FALSE(shown.matchRadio(1).isAlive());
        EXPECT_EQ(shown.typedRadio().bounds(), (Rect{101, 247, 449, 299})); // slot 1, 35 lower
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    });
    // Return accepts the preselected first match; Apply then copies its uppercase fields and an id
    // starting with M.
    EXPECT_EQ(verify.Choose(), S_OK);
    EXPECT_TRUE(Apply(verify));
    EXPECT_EQ(fields[2].GetText(), L"12 N TEMPLE ST");
    EXPECT_EQ(fields[4].GetText(), L"SALT LAKE CITY");
    EXPECT_FALSE(addressId.empty());
    EXPECT_EQ(addressId.substr(0, 1), L"M");
    // The answer file is gone once the choice is applied.
    EXPECT_FALSE(FileExists(AnswerFile()));
}

TEST_F(AddressTest, ChoicePopupOffersAtMostThreeMatchesAndTheTypedAddress)
{
    Script(200, Matches(5, false)); // the service writes no declaration: one is added
    DlgAddressVerify verify;
    ASSERT_EQ(verify.RequestMatches(), S_OK);
    // Six entries are the typed address plus all five matches, even though the popup offers only
    // three.
    ASSERT_EQ(verify.addressTexts().size(), 6u);
    EXPECT_EQ(verify.addressTexts()[2], L"ANN O'NEIL\n22 N TEMPLE ST APT 4\nSALT LAKE CITY UT 84102\n");
    WhenShown([&](ShadowPopup &popup) {
        auto &shown = dynamic_cast<DlgAddressVerify &>(popup);
        for (int n = 0; n < 3; ++n) {
            ASSERT_TRUE(shown.matchRadio(n).isAlive());
            EXPECT_EQ(shown.matchRadio(n).GetDlgCtrlID(), 9572 + n);
            // Worked: n = 2 spans y 264 to 316, 52 pixels per slot.
            EXPECT_EQ(shown.matchRadio(n).bounds(), (Rect{101, 160 + 52 * n, 449, 212 + 52 * n}));
            EXPECT_EQ(shown.matchRadio(n).GetCheck(), n == 0);
        }
        EXPECT_EQ(shown.yourAddressLabel().bounds(), (Rect{101, 326, 449, 351}));
        EXPECT_EQ(shown.typedRadio().label(), verify.addressTexts()[0]);
        // The third match, then OK.
        SendMessage(shown.face().handle(), WM_COMMAND, MAKEWPARAM(9574, BN_CLICKED), 0);
        EXPECT_TRUE(shown.matchRadio(2).GetCheck());
        EXPECT_FALSE(shown.matchRadio(0).GetCheck());
        // Counted like addressTexts, where 0 is the typed address, so the third match is 3.
        EXPECT_EQ(ChosenAddressEntry(), 3);
        QTest::mouseClick(shown.okButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    });
    EXPECT_EQ(verify.Choose(), S_OK);
    EXPECT_TRUE(Apply(verify));
    EXPECT_EQ(fields[2].GetText(), L"32 N TEMPLE ST");
    EXPECT_EQ(fields[6].GetText(), L"84103");
    EXPECT_EQ(addressId, L"M-3");
}

TEST_F(AddressTest, KeepingTheTypedAddressStoresTheServicesIdForIt)
{
    Script(200, Matches(2, true)); // a declaration of its own: not added twice
    DlgAddressVerify verify;
    ASSERT_EQ(verify.RequestMatches(), S_OK);
    ASSERT_EQ(verify.addressTexts().size(), 3u);
    WhenShown([&](ShadowPopup &popup) {
        auto &shown = dynamic_cast<DlgAddressVerify &>(popup);
        // With two matches the typed radio takes slot 2, moved 35 lower: 264 + 35 = 299.
        EXPECT_EQ(shown.typedRadio().bounds(), (Rect{101, 299, 449, 351})); // the third slot
        // 9575, one past the third match id, selects the typed radio, as the checks below show.
        SendMessage(shown.face().handle(), WM_COMMAND, MAKEWPARAM(9575, BN_CLICKED), 0);
        EXPECT_TRUE(shown.typedRadio().GetCheck());
        EXPECT_FALSE(shown.matchRadio(0).GetCheck());
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    });
    EXPECT_EQ(verify.Choose(), S_OK);
    // Keeping the typed address returns false, stores the original id A-1 and leaves the edits as
    // typed.
    EXPECT_FALSE(Apply(verify));
    EXPECT_EQ(addressId, L"A-1");
    EXPECT_EQ(fields[2].GetText(), L"12 N Temple St");
}

TEST_F(AddressTest, CancelKeepsTheUserAndTheAnswerFileGoes)
{
    Script(200, Matches(1, false));
    {
        DlgAddressVerify verify;
        ASSERT_EQ(verify.RequestMatches(), S_OK);
        EXPECT_TRUE(FileExists(AnswerFile()));
        WhenShown([](ShadowPopup &popup) { SendMessage(popup.handle(), WM_KEYUP, VK_ESCAPE, 0); });
        // Escape fails the check; when the scope ends and verify is destroyed, the answer file is
        // gone.
        EXPECT_EQ(verify.Choose(), E_FAIL);
    }
    EXPECT_FALSE(FileExists(AnswerFile()));
    EXPECT_EQ(addressId, L"kept");
}

TEST_F(AddressTest, NoMatchesPassWithoutAPopup)
{
    // An empty AddressMatches element passes with no popup.
    Script(200, "<AddressVerifyResponse><OriginalAddressId>A-9</OriginalAddressId>"
                "<AddressMatches/></AddressVerifyResponse>");
    DlgAddressVerify verify;
    ASSERT_EQ(verify.RequestMatches(), S_OK);
    EXPECT_EQ(verify.Choose(), S_OK);
    EXPECT_EQ(FindPopup(), nullptr);
}

TEST_F(AddressTest, UspsErrorsAskOrPass)
{
    struct Case
    {
        std::string answer;
        WPARAM key; // 0: no popup expected
        HRESULT result;
        const wchar_t *layout;
    };
    const Case cases[] = {
        {"134 The ZIP code is not valid.", VK_ESCAPE, E_FAIL, L"DLG_USPS_130_134_138"},
        {"134 The ZIP code is not valid.", VK_RETURN, S_OK, L"DLG_USPS_130_134_138"},
        {"131 No house number.", VK_ESCAPE, E_FAIL, L"DLG_USPS_131"},
        {"137 Whatever.", 0, S_OK, nullptr},
        {"ERR something", 0, S_OK, nullptr},
        {"13", 0, S_OK, nullptr},
        {"", 0, S_OK, nullptr},
    };
    // Each body begins with a code read by atoi. "134 ..." gives 134 and the layout shared with
    // 130 and 138. "ERR something" and the empty body give 0, and "13" gives 13; these, like 137,
    // get no layout and pass without a popup.
    for (const Case &c : cases) {
        Script(422, c.answer);
        bool shown = false;
        if (c.key) {
            WhenShown([&](ShadowPopup &popup) {
                shown = true;
                auto &message = dynamic_cast<DlgUSPSMessage &>(popup);
                EXPECT_EQ(message.addressLabel().GetText(),
                          L"Ann O'Neil\n12 N Temple St\nSalt Lake City UT 84101\n");
                EXPECT_EQ(message.GetWindowText(), L"Address");
                EXPECT_EQ(message.changeButton().GetDlgCtrlID(), 12369);
                EXPECT_EQ(message.useButton().GetDlgCtrlID(), 12368);
                SendMessage(popup.handle(), WM_KEYUP, c.key, 0);
            });
        }
        DlgAddressVerify verify;
        EXPECT_EQ(verify.RequestMatches(), c.result) << c.answer;
        EXPECT_EQ(shown, c.key != 0) << c.answer;
        EXPECT_EQ(UspsLayoutFor(std::atoi(c.answer.c_str())), c.layout ? c.layout : L"");
        // Drains queued window messages before the next case scripts its reply.
        PumpPendingMessages();
    }
    // The buttons: change the address keeps the user, use it lets the address pass.
    Script(422, "133 Not a state.");
    WhenShown([](ShadowPopup &popup) {
        QTest::mouseClick(dynamic_cast<DlgUSPSMessage &>(popup).changeButton().widget(),
                          Qt::LeftButton, {}, QPoint(5, 5));
    });
    DlgAddressVerify verify;
    // The change button keeps the user on the page, so the request fails.
    EXPECT_EQ(verify.RequestMatches(), E_FAIL);
}

TEST_F(AddressTest, BrokenAnswerKeepsTheUserSilently)
{
    // A truncated answer fails the check, opens no popup and leaves no answer file.
    Script(200, "<AddressVerifyResponse><OriginalAddressId>");
    DlgAddressVerify verify;
    EXPECT_EQ(verify.RequestMatches(), E_FAIL);
    EXPECT_FALSE(FileExists(AnswerFile()));
    EXPECT_EQ(FindPopup(), nullptr);
}

TEST_F(AddressTest, NoRecordOrNoServerLetsTheAddressPass)
{
    MediaServerList.clear();
    {
        DlgAddressVerify verify;
        EXPECT_EQ(verify.RequestMatches(), S_OK);
        EXPECT_EQ(verify.Choose(), S_OK);
        EXPECT_FALSE(Apply(verify));
        EXPECT_EQ(addressId, L"kept");
    }
    // With no record, no request reaches standIn.
    EXPECT_EQ(standIn.RequestCount(), 0u);
    // A record whose server cannot be reached still lets the address pass, with no popup.
    ASSERT_TRUE(OfflineRecord(L"ShippingAddressServer", L"url_ship_to_address"));
    DlgAddressVerify verify;
    EXPECT_EQ(verify.RequestMatches(), S_OK);
    EXPECT_EQ(FindPopup(), nullptr);
}

// An answer file an earlier run left behind (the program was killed while it was shown) is never
// read as this check's matches: with no service to ask, or one that cannot be reached, the
// address the person typed stays as typed, and the old file goes.
TEST_F(AddressTest, AnAnswerLeftByAnEarlierRunNeverFillsTheAddress)
{
    for (const bool reachableRecord : {false, true}) {
        SCOPED_TRACE(reachableRecord ? "a record whose server is off" : "no record");
        MediaServerList.clear();
        if (reachableRecord)
            ASSERT_TRUE(OfflineRecord(L"ShippingAddressServer", L"url_ship_to_address"));
        // A one-match answer from the earlier run; the edits and addressId must stay as they were.
        WriteFile(ResolveNativePath(AnswerFile()), Matches(1, true));
        DlgAddressVerify verify;
        EXPECT_EQ(verify.RequestMatches(), S_OK);
        EXPECT_EQ(verify.Choose(), S_OK);
        EXPECT_FALSE(Apply(verify));
        EXPECT_EQ(fields[2].GetText(), L"12 N Temple St");
        EXPECT_EQ(fields[6].GetText(), L"84101");
        EXPECT_EQ(addressId, L"kept");
        EXPECT_FALSE(FileExists(AnswerFile()));
    }
}

ZENOLO_TOOLKIT_TEST_MAIN()
