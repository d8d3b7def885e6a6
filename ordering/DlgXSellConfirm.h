#pragma once
// The last page of the wizard, shown once the order was uploaded: the receipt. It shows the order
// number (the job number the order service answered, in hexadecimal behind "QOR-"), the e-mail
// address the confirmation goes to, the shipping address and the price table of the ordered
// products from the prices the order was paid for (those the payment page showed and charged).
// Below the table it names every paid order of this computer still waiting to be sent (an
// earlier order kept, a payment answered whose order was not packed yet: DescribeWaitingPaidOrders),
// so that the person knows what is still to come and is sent at the next start. Its buttons open
// the maker's web site, print the receipt (the page as it is shown, through the desktop's print
// dialog; the program goes on) and close the program.
//
// Attributes read: the main product's "ShippingInfo" (firstName, lastName, address1, address2,
// city, stateOrProvinceCode, postalCode, email), each product's `sku` and `copies`, the
// `foregroundImage` of the main product's "COLLATERAL_SAMPLE", the session log's `jobNumber`.

#include "ordering/OrderContext.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/QORDialogWnd.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace zenolo {

class WebSalesInfo;
class XmlElement;

// The amounts of the receipt, computed from a price answer (all 0 without one).
struct ConfirmationPrices
{
    struct Copies
    {
        bool present = false; // the product is part of the session
        int count = 0;        // further copies of the movie, all copies of the others
        double price = 0;     // (copyPrice - copyDiscount) x count
    };
    struct Discount
    {
        std::wstring label;
        double amount = 0;
    };
    static constexpr size_t kDiscountRows = 5;

    double firstCopy = 0; // total + sale discount - the copy prices - tax - shipping
    Copies movie, book, poster;
    double saleDiscount = 0; // the items' salesItemDiscount
    double tax = 0;
    double shipping = 0;
    double subtotal = 0;
    std::vector<Discount> discounts; // at most kDiscountRows
};
ConfirmationPrices ComputeConfirmationPrices(const WebSalesInfo *answer,
                                             const OrderProducts &products);

// "$%0.2f", the same on every locale.
std::wstring FormatMoney(double amount);
// "QOR-%x" of a job number (decimal digits that fit 32 bits); empty for any other text, which
// names no order.
std::wstring FormatOrderNumber(std::wstring_view jobNumber);
// The address of a "ShippingInfo" on its lines: name, street (and the second street line when
// there is one), "city, state  ZIP".
std::wstring FormatShippingAddress(const XmlElement *shippingInfo);

class DlgXSellConfirm : public QORDialogWnd
{
public:
    static constexpr int kId = 0x2800;
    static constexpr int kCloseId = 10321;
    static constexpr int kWebsiteId = 10322;
    static constexpr int kPrintId = 10323;

    DlgXSellConfirm();
    ~DlgXSellConfirm() override;

    static std::unique_ptr<QORDialogWnd> NewPage();

    bool Create(QORPageHost *mainWindow, int left, int top, int right, int bottom) override;
    int GetId() const override { return kId; }
    std::wstring GetName() const override { return L"DLG_CROSS_SELL_CONFIRM"; }
    void Refresh() override;
    void Activate() override { SetFocus(); }
    bool Show(int showCommand) override;
    int Draw(DeviceContext &dc) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void FillPriceTable();
    void ShowOrderNumber();
    void ShowShippingAddress();
    // The paid orders still waiting to be sent (the text is empty and hidden when none waits).
    void ShowWaitingOrders();
    void OnWebsite();
    // Prints the receipt; a print that fails is told, the page stays.
    void OnPrint();

    CTitleCtrl &orderNumberText() { return m_orderNumber; }
    CTitleCtrl &emailText() { return m_email; }
    CTitleCtrl &addressText() { return m_address; }
    CTitleCtrl &waitingText() { return m_waiting; }
    CTitleCtrl &priceText(std::wstring_view resource);
    CTitleCtrl &discountLabel(size_t row) { return m_discountLabels[row]; }
    CTitleCtrl &discountAmount(size_t row) { return m_discountAmounts[row]; }
    CPushButtonCtrl &websiteButton() { return m_website; }
    CPushButtonCtrl &closeButton() { return m_close; }
    CPushButtonCtrl &printButton() { return m_print; }
    const std::wstring &websiteAddress() const { return m_websiteAddress; }

protected:
    virtual OrderProducts GetOrderProducts() { return CurrentOrderProducts(); }
    // Closes the program as the main window's close does.
    virtual void CloseProgram() { CloseCurrentProgram(); }
    virtual const WebSalesInfo *GetPriceAnswer();

private:
    struct Row;
    void SetOverlay();
    CTitleCtrl *Make(CTitleCtrl &title, std::wstring_view resource, const Rect &rect,
                     unsigned alignment);
    void LayOutTable(const ConfirmationPrices &prices);

    CTitleCtrl m_orderNumber, m_email, m_address, m_waiting;
    std::vector<std::unique_ptr<Row>> m_rows;
    std::array<CTitleCtrl, ConfirmationPrices::kDiscountRows> m_discountLabels;
    std::array<CTitleCtrl, ConfirmationPrices::kDiscountRows> m_discountAmounts;
    CPushButtonCtrl m_website, m_print, m_close;
    std::wstring m_websiteAddress;
};

} // namespace zenolo
