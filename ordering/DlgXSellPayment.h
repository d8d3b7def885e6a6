#pragma once
// The payment page: the order summary with the current prices of the sales-price service, the
// ship method, the billing address (by default the shipping address) and the credit card. Its
// Continue submits the sale to the payment service; the work order id the service answers
// becomes the order's SalesInfo `authorizationCode`, which the transmission sends with the
// order. A sale already authorised is not submitted again while its request stays the same; an
// edit of the billing fields or another ship method clears the code. While a payment of the order
// is not settled (its mark, ordering/keptorders/PaidOrders.h), Continue sends that very payment
// again without asking; a payment with other details goes only once the person agreed, having
// been told the first may have been charged, and with a reference of its own (a reference stands
// for one request, OrderLedger.h). Before the card data goes, the order it buys is frozen beside
// its record (JudgePaymentAnswer decides what an answer means).
//
// Order data read: the products' sku, copies and label; ShippingInfo and ContactInfo
// (firstName, lastName, address1, address2, city, stateOrProvinceCode, postalCode, and
// ShippingInfo's email and phone); SalesInfo shippingMethod and authorizationCode; the shipping
// matrix (entries with id and label).

#include "ordering/OrderContext.h"
#include "ordering/OrderForm.h"
#include "ordering/PaymentService.h"
#include "platform/ui/ComboBox.h"
#include "toolkit/CDataField.h"
#include "toolkit/CDocumentViewer.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/QORDialogWnd.h"

#include <array>
#include <memory>
#include <string>

namespace zenolo {

constexpr int kPaymentSameAsShipping = 9808;
constexpr int kPaymentFirstName = 9556; // 9556 to 9562: the billing fields
constexpr int kPaymentState = 9561;
constexpr int kPaymentZip = 9562;
constexpr int kPaymentShipMethod = 10500;
constexpr int kPaymentCardCode = 9809; // shares its id with the help button
constexpr int kPaymentHelp = 9809;
constexpr int kPaymentAuthorizeNet = 9810;
constexpr int kPaymentPrivacyPolicy = 9570;
constexpr int kPaymentBack = 8272;
constexpr int kPaymentContinue = 9569;
constexpr int kPaymentDiscountRows = 5;

// The payment processor's public web site ("BTN_AUTHORIZE_NET"); a setting.
void SetPaymentProcessorSite(std::wstring_view url);
std::wstring PaymentProcessorSite();

class DlgXSellPayment : public QORDialogWnd
{
public:
    DlgXSellPayment();
    ~DlgXSellPayment() override;

    bool Create(QORPageHost *mainWindow, int left, int top, int right, int bottom) override;
    int GetId() const override { return kPagePayment; }
    std::wstring GetName() const override { return L"DLG_CROSS_SELL_PAYMENT"; }
    void Refresh() override;
    void Activate() override;
    bool Show(int showCommand) override;
    void Leave() override;
    int Validate() override;
    int Draw(DeviceContext &dc) override;

    void FillShipMethods(bool defaultCopies = false);
    void FillPriceTable();
    void FillOrderSummary();
    // The card's expiry years: the given year and the ten after it.
    void FillExpiryYears(int firstYear);
    // The payment submission; leaves and returns the page status.
    int SubmitSale();
    // The payment service's answer to the last successful submission, as the server sent it
    // (its bytes widened one to one); empty before one. Kept in memory only, never in a file.
    const std::wstring &PaymentAnswer() const { return m_paymentAnswer; }
    // Overwrites and empties the card number, name and code fields.
    void WipeCardFields();

    void StoreShipMethod();
    void StoreBillingFields();
    void OnSameAsShipping();
    void OnBillingUpdate(int id);
    void OnShipMethodChanged();
    void OnContinue();

    // ---- controls (tests and the screenshots)
    CDataField &billingField(int index) { return m_billing[size_t(index)]; }
    CCheckBoxCtrl &sameAsShipping() { return m_sameAsShipping; }
    ComboBox &shipMethods() { return m_shipMethod; }
    ComboBox &cardType() { return m_cardType; }
    CDataField &cardNumber() { return m_cardNumber; }
    CDataField &nameOnCard() { return m_nameOnCard; }
    ComboBox &expiryMonth() { return m_month; }
    ComboBox &expiryYear() { return m_year; }
    CDataField &cardCode() { return m_cardCode; }
    CPushButtonCtrl &continueButton() { return m_continue; }
    CPushButtonCtrl &backButton() { return m_back; }
    CPushButtonCtrl &helpCardButton() { return m_help; }
    // A summary label by its resource name ("DVD_ORIGINAL_PRICE", ...); null when not made.
    CTitleCtrl *SummaryLabel(std::wstring_view name);
    CTitleCtrl &discountLabel(int row) { return m_discountLabels[size_t(row)]; }
    CTitleCtrl &discountValue(int row) { return m_discountValues[size_t(row)]; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    // The wizard's Back and the continue after the payment (the main window's).
    virtual void GoBack() { WizardBack(); }
    virtual void GoOnAfterPayment() { WizardContinueAfterPayment(); }

private:
    BillingAddress ReadBilling() const;
    void ReadCard(CardDetails &card) const;
    void SetSummary(std::wstring_view name, std::wstring_view text);
    // The table without prices: the quantities chosen, no amounts.
    void ShowNoPrices(const OrderElements &order);
    // Whether the table shows the prices of the order as it stands now, which Continue charges.
    bool ShowsThePricesToCharge() const;
    // Fetches and shows the order's prices; tells the person, when they came, to pay them next.
    void ShowPricesBeforePaying();
    void CreateCaptions();

    CCheckBoxCtrl m_sameAsShipping;
    AddressFields m_billing;
    ComboBox m_shipMethod;
    ComboBox m_cardType;
    CDataField m_cardNumber;
    CDataField m_nameOnCard;
    ComboBox m_month;
    ComboBox m_year;
    CDataField m_cardCode;
    CPushButtonCtrl m_help;
    CPushButtonCtrl m_privacy;
    CPushButtonCtrl m_authorizeNet;
    CPushButtonCtrl m_back;
    CPushButtonCtrl m_continue;
    std::array<std::unique_ptr<CTitleCtrl>, 22> m_summary;
    std::array<std::wstring, 22> m_summaryNames;
    std::array<CTitleCtrl, kPaymentDiscountRows> m_discountLabels;
    std::array<CTitleCtrl, kPaymentDiscountRows> m_discountValues;
    std::array<CTitleCtrl, 14> m_captions;
    std::unique_ptr<CDocumentViewer> m_viewer;
    std::wstring m_paymentAnswer;
    // The fingerprint of the request the current authorisation code was given for.
    std::string m_authorizedRequest;
    // The fingerprint of the last request sent for the payment that stands (its mark), in this
    // run: sent again as it is, it goes without asking.
    std::string m_sentRequest;
    // The price answer the table shows (PriceAnswerSerial), 0 while it shows none.
    unsigned long m_shownPrices = 0;
    // Set by a submission that charged nothing because the table showed no prices to charge.
    bool m_fetchPrices = false;
    // Set while the page fills its billing fields itself.
    bool m_filling = false;
};

} // namespace zenolo
