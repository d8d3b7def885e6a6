#pragma once
// The shipping address checked against the postal service (USPS) through the address check
// service before the order leaves the shipping page. The service answers the id it keeps for
// the typed address and up to a few corrected matches, or a USPS error number; the choice popup
// lets the user take a match or keep the typed address, and the error popup (DlgUSPSMessage)
// asks whether to change an address the postal service doubts.
//
// The shipping page drives the three steps: RequestMatches; when it gives 0, Choose; when that
// gives 0, ApplyChoice with the page's ship-address id and its seven address fields.
//
// The answer (an XML document of element texts: "OriginalAddressId", and "AddressMatches" with
// one child per match holding "addressId", "firstName", "lastName", "address1", "address2",
// "city", "stateOrProvinceCode", "postalCode") is kept in "addressList.xml" of the work folder
// from RequestMatches to ApplyChoice, readable by the owner only, and deleted when the
// verification ends, whichever way it ends.

#include "platform/base/Result.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/ShadowPopup.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class Edit;
class XmlElement;

// Command ids of the popups.
constexpr int kAddressMatchRadio = 9572; // 9572 to 9574: match 1 to 3
constexpr int kTypedAddressRadio = 9575;
constexpr int kAddressOk = 12368;
constexpr int kAddressCancel = 12369;
// At most this many matches are offered.
constexpr int kMaxAddressMatches = 3;

// The chosen entry, process-wide: 0 the typed address, 1 to 3 the match of that number.
int ChosenAddressEntry();
void SetChosenAddressEntry(int entry);

// The display text of an address: "first last\naddress1 address2\ncity state zip\n", without the
// address2 part when it is empty.
std::wstring AddressDisplayText(std::wstring_view firstName, std::wstring_view lastName,
                                std::wstring_view address1, std::wstring_view address2,
                                std::wstring_view city, std::wstring_view state,
                                std::wstring_view postalCode);

class DlgAddressVerify : public ShadowPopup
{
public:
    DlgAddressVerify();
    ~DlgAddressVerify() override;

    // Asks the address check service about the order's shipping address. 0 goes on (also when
    // there is no "ShippingAddressServer" record, when the server cannot be reached, and for
    // USPS numbers without a popup); E_FAIL keeps the user on the shipping page (an answer that
    // is not XML, or "change the address" in the error popup).
    HRESULT RequestMatches();
    // With at least one match: the choice popup over the main window, run modally; its result
    // (E_FAIL when cancelled). Otherwise 0 without a popup.
    HRESULT Choose();
    // Copies the chosen match (and its id) into the fields, or keeps the typed address with the
    // service's id for it. True when a match was copied. The answer file is deleted.
    bool ApplyChoice(std::wstring &shipAddressId, Edit &firstName, Edit &lastName, Edit &address1,
                     Edit &address2, Edit &city, Edit &state, Edit &postalCode);
    // Lays the popup out over the main window (face picture faceImageName).
    bool Layout(std::wstring_view faceImageName);

    // Entry 0 (the Part's entry 1) is the typed address, then the matches in answer order.
    const std::vector<std::wstring> &addressTexts() const { return m_addressTexts; }
    const std::wstring &answerFile() const { return m_answerFile; }
    HRESULT result() const { return m_result; }
    CCheckBoxCtrl &matchRadio(int n) { return m_matchRadios[size_t(n)]; }
    CCheckBoxCtrl &typedRadio() { return m_typedRadio; }
    CTitleCtrl &yourAddressLabel() { return m_yourAddress; }
    CPushButtonCtrl &okButton() { return m_ok; }
    CPushButtonCtrl &cancelButton() { return m_cancel; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void Finish(HRESULT result);
    void Check(int entry);

    std::vector<std::wstring> m_addressTexts;
    CTitleCtrl m_uspsAddresses;
    CTitleCtrl m_yourAddress;
    CTitleCtrl m_yourAddressAddendum;
    std::array<CCheckBoxCtrl, kMaxAddressMatches> m_matchRadios;
    CCheckBoxCtrl m_typedRadio;
    CPushButtonCtrl m_cancel;
    CPushButtonCtrl m_ok;
    HRESULT m_result = E_FAIL;
    std::wstring m_answerFile;
};

// The popup of a USPS error: the typed address with "change the address" (1) and "use this
// address" (0). Esc and the close box mean change it, Enter means use it.
class DlgUSPSMessage : public ShadowPopup
{
public:
    ~DlgUSPSMessage() override;
    // The popup face is the layout named; its title the message's label.
    static int Ask(std::wstring_view layoutName, std::wstring_view messageId,
                   std::wstring_view addressText);

    bool Create(std::wstring_view layoutName, std::wstring_view messageId,
                std::wstring_view addressText);
    using ShadowPopup::Create;
    int result() const { return m_result; }
    CTitleCtrl &addressLabel() { return m_address; }
    CPushButtonCtrl &changeButton() { return m_change; }
    CPushButtonCtrl &useButton() { return m_use; }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void Finish(int result);

    CTitleCtrl m_explanation;
    CTitleCtrl m_address;
    CPushButtonCtrl m_change;
    CPushButtonCtrl m_use;
    int m_result = 1;
};

// The layout of the USPS error popup for an error number; empty for the numbers that pass
// without a popup (137 and every number outside 130 to 138).
std::wstring UspsLayoutFor(int errorNumber);

} // namespace zenolo
