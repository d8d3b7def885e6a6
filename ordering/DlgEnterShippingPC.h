#pragma once
// The wizard page on which the user enters the shipping address, e-mail and phone of the order.
// It fills its fields from the order's "ShippingInfo" (firstName, lastName, address1, address2,
// city, stateOrProvinceCode, postalCode, email, phone as ten digits), checks them when the user
// moves on, stores them back, and has the address verified by the postal check before the wizard
// may pass. It keeps the address id the check returns (the transmission page sends it with the
// order); an edit of the address fields empties it, so the address is checked again.

#include "ordering/OrderContext.h"
#include "ordering/OrderForm.h"
#include "ordering/services/DlgAddressVerify.h"
#include "toolkit/CDataField.h"
#include "toolkit/CDocumentViewer.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/QORDialogWnd.h"

#include <array>
#include <memory>
#include <string>

namespace zenolo {

constexpr int kShippingFirstName = 9556;
constexpr int kShippingLastName = 9557;
constexpr int kShippingAddress1 = 9558;
constexpr int kShippingAddress2 = 9559;
constexpr int kShippingCity = 9560;
constexpr int kShippingState = 9561;
constexpr int kShippingZip = 9562;
constexpr int kShippingEmail = 9563;
constexpr int kShippingEmailConfirm = 9564;
constexpr int kShippingPhoneArea = 9565;
constexpr int kShippingPhoneExchange = 9566;
constexpr int kShippingPhoneNumber = 9568;
constexpr int kShippingBack = 8272;
constexpr int kShippingNext = 9569;
constexpr int kShippingPrivacyPolicy = 9570;

class DlgEnterShippingPC : public QORDialogWnd
{
public:
    // The fields in order: first name, last name, address1, address2, city, state, ZIP, e-mail,
    // e-mail confirmation, phone area code, exchange, number.
    static constexpr size_t kFieldCount = 12;

    DlgEnterShippingPC();
    ~DlgEnterShippingPC() override;

    bool Create(QORPageHost *mainWindow, int left, int top, int right, int bottom) override;
    int GetId() const override { return kPageShipping; }
    std::wstring GetName() const override { return L"DLG_ENTER_SHIPPINGPC"; }
    void Refresh() override;
    void Activate() override;
    bool Show(int showCommand) override;
    int Validate() override;
    int Draw(DeviceContext &dc) override;

    void CreateAddressFields();
    void LoadFields();
    void SaveFields();
    void OnAutoAdvance(int fieldId);
    void OnContinue();
    // True when the address was checked (now or before).
    bool VerifyAddress();
    // The e-mail check: 0 valid, 31 not. What is wrong is told in a popup, or kept (with the
    // field at fault) for the one message of Validate.
    int ValidateEmail(CDataField::Tell tell = CDataField::Tell::Popup);

    // A copy of the address id the postal check gave; empty until a check succeeded.
    std::wstring GetShipAddressId() const { return m_shipAddressId; }
    CDataField &field(size_t index);
    CDataField *FieldById(int id);
    CPushButtonCtrl &nextButton() { return m_next; }
    CPushButtonCtrl &backButton() { return m_back; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Tab right after a full field moved the focus on is taken as that move (the person's Tab
    // after a full group), and a digit typed into a full phone group goes on to the next group:
    // no typed digit is lost, however the person moves between the groups.
    bool PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    // The wizard's Next and Back (the main window's).
    virtual void GoNext() { WizardNext(); }
    virtual void GoBack() { WizardBack(); }

private:
    void PaintBoxes();

    AddressFields m_fields;
    std::array<CDataField, kFieldCount - kAddressFieldCount> m_moreFields;
    std::array<CTitleCtrl, 10> m_captions;
    CPushButtonCtrl m_back;
    CPushButtonCtrl m_next;
    CPushButtonCtrl m_privacy;
    std::unique_ptr<CDocumentViewer> m_viewer;
    std::wstring m_shipAddressId;
    // What the last e-mail check kept: its words (none for a confirmation left empty) and the
    // field at fault (7 the address, 8 its confirmation).
    std::wstring m_emailProblem;
    size_t m_emailAtFault = 8;
    // Set while fields are filled from code: their change notices are not the user's edits.
    bool m_filling = false;
    // The field a full field moved the focus to, until anything is typed there or the person
    // moves on by hand.
    WindowHandle m_advancedInto = 0;
};

} // namespace zenolo
