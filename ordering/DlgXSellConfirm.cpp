/*
 * Shows the receipt page that comes after payment: the order number, the e-mail address, the
 * shipping address, a price table and any paid orders still waiting to be sent.
 * ComputeConfirmationPrices turns the paid price answer and the order's three products into
 * amounts. FillPriceTable writes those amounts into title controls and then calls LayOutTable,
 * which moves the shown lines together. Create builds every control (each table cell is kept in
 * m_rows with its design row) and fills the table once. Show refreshes the header texts each time
 * the page appears, and OnMessage routes the three buttons.
 */
#include "ordering/DlgXSellConfirm.h"

#include "ordering/keptorders/OrderLedger.h"
#include "ordering/keptorders/PaidOrders.h"

#include "framework/app/QORSessionLog.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "model/QORDatabase.h"
#include "ordering/OrderForm.h"
#include "ordering/services/OrderElements.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/ui/Print.h"
#include "platform/ui/Shell.h"
#include "toolkit/MessagePopups.h"
#include "wizard/session/CProductionSession.h"
#include "wizard/session/OfferedChoices.h"

#include <cwctype>
#include <tuple>

namespace zenolo {

namespace {

// Where the page's texts lie (design coordinates of the main window's client area).
const Rect kOrderNumberRect{60, 64, 560, 90};
const Rect kEmailRect{60, 94, 560, 116};
const Rect kAddressRect{60, 124, 560, 214};
const Rect kOverlayRect{700, 64, 916, 244};
// Below the table (its last row ends at 494) and above the buttons.
const Rect kWaitingRect{60, 510, 916, 660};
// Design row r spans kTableTop + r * kRowHeight to 20 pixels below that; for example, row 9 runs
// from 426 to 446.
constexpr int kTableTop = 210;
constexpr int kRowHeight = 24;
constexpr int kLabelLeft = 60, kLabelRight = 400;
constexpr int kQuantityLeft = 410, kQuantityRight = 470;
constexpr int kPriceLeft = 480, kPriceRight = 600;
const Rect kWebsiteRect{530, 667, 664, 691};
const Rect kPrintRect{688, 667, 822, 691};
const Rect kCloseRect{846, 667, 980, 691};

// Table rows, from the top: the movie's first copy, the further copies of the three products,
// the five discount rows, tax, shipping, the subtotal.
constexpr int kDiscountRow = 4;
// Rows 4 to 8 are the five discount rows (kDiscountRow + kDiscountRows = 9), so tax takes row 9,
// shipping row 10 and the subtotal row 11.
constexpr int kTaxRow = 9;

Rect Cell(int row, int left, int right)
{
    const int top = kTableTop + row * kRowHeight;
    return Rect{left, top, right, top + 20};
}

// Gives an empty string both for a null element and for a missing attribute, so callers need no
// checks of their own.
std::wstring AttributeText(const XmlElement *element, int id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(id) : nullptr;
    return attribute ? attribute->GetValue() : std::wstring();
}

bool IsWebAddress(std::wstring_view address)
{
    return StartsWithNoCase(address, L"http://") || StartsWithNoCase(address, L"https://");
}

// The product's copies as the cross-sell page shows them (and the order was priced and paid
// for), and its sku, read under its tree lock.
void ReadProduct(QORBuildRequirements *product, OrderedProduct which, std::wstring &sku,
                 long &copies)
{
    std::scoped_lock lock(product->TreeMutex());
    sku = AttributeText(product, int(tok::sku));
    // When ChosenCopies has no value, the movie counts as one copy and the book or poster as none.
    copies = ChosenCopies(which, product).value_or(which == OrderedProduct::Movie ? 1 : 0);
}

} // namespace

// For example, 12.5 gives "$12.50" and 3 gives "$3.00".
std::wstring FormatMoney(double amount)
{
    // The formatter prints with a period whatever the locale says.
    return Format(L"$%0.2f", amount);
}

std::wstring FormatOrderNumber(std::wstring_view jobNumber)
{
    // Only a job number the service gave names an order: any other text ("JOB123", an error
    // page) or a number beyond 32 bits is refused rather than shown as another order's number.
    const std::optional<std::uint32_t> number = ParseJobNumber(jobNumber);
    if (!number)
        return {};
    // Printed in lowercase hexadecimal; for example, job number 255 becomes "QOR-ff".
    return Format(L"%s-%x", L"QOR", unsigned(*number));
}

std::wstring FormatShippingAddress(const XmlElement *info)
{
    // Looks an attribute up by name; a null element or a missing attribute yields an empty string,
    // which leaves that part of a line blank rather than dropping the line.
    auto get = [info](const wchar_t *name) {
        const XmlAttribute *attribute =
            info ? const_cast<XmlElement *>(info)->GetAttributeByName(name) : nullptr;
        return attribute ? attribute->GetValue() : std::wstring();
    };
    const std::wstring address2 = get(L"address2");
    // A non-empty second street line adds a line between the street and "city, state  ZIP";
    // otherwise the address has three lines.
    if (!address2.empty())
        return Format(L"%s %s\n%s\n%s\n%s, %s  %s", get(L"firstName"), get(L"lastName"),
                      get(L"address1"), address2, get(L"city"), get(L"stateOrProvinceCode"),
                      get(L"postalCode"));
    return Format(L"%s %s\n%s\n%s, %s  %s", get(L"firstName"), get(L"lastName"),
                  get(L"address1"), get(L"city"), get(L"stateOrProvinceCode"),
                  get(L"postalCode"));
}

// Walks the main, second and third products, skipping null ones, and sums their copy prices so the
// first copy's price can be derived from the answer's total.
ConfirmationPrices ComputeConfirmationPrices(const WebSalesInfo *answer,
                                             const OrderProducts &products)
{
    ConfirmationPrices prices;
    struct Entry
    {
        QORBuildRequirements *product;
        ConfirmationPrices::Copies *copies;
        bool isMain;
        OrderedProduct which;
    };
    const Entry entries[] = {{products.main, &prices.movie, true, OrderedProduct::Movie},
                             {products.second, &prices.book, false, OrderedProduct::Book},
                             {products.third, &prices.poster, false, OrderedProduct::Poster}};
    double copyPrices = 0;
    for (const Entry &entry : entries) {
        if (!entry.product)
            continue;
        std::wstring sku;
        long copies = 0;
        ReadProduct(entry.product, entry.which, sku, copies);
        entry.copies->present = true;
        // The first copy of the movie has its own line; an order of no movie has no further
        // copies of it (not minus one).
        long count = entry.isMain ? copies - 1 : copies;
        if (count < 0)
            count = 0;
        entry.copies->count = int(count);
        // Without an answer the counts still reach the table, but every amount stays 0 and the
        // totals below are never read.
        if (!answer)
            continue;
        // A product whose sku the answer lacks keeps a price of 0 and adds no sale discount.
        if (std::unique_ptr<WebSalesItem> item = answer->FindItem(sku)) {
            entry.copies->price = (item->GetCopyPrice() - item->GetCopyDiscount()) * double(count);
            prices.saleDiscount += item->GetSalesItemDiscount();
        }
        copyPrices += entry.copies->price;
    }
    if (!answer)
        return prices;

    prices.tax = answer->GetSalesTax();
    prices.shipping = answer->GetShipPrice();
    prices.subtotal = answer->GetTotalPrice();
    // The first copy gets whatever the total leaves; for example, subtotal 50, sale discount 5,
    // copies 20, tax 3 and shipping 7 give 50 + 5 - 20 - 3 - 7 = 25.
    prices.firstCopy =
        prices.subtotal + prices.saleDiscount - copyPrices - prices.tax - prices.shipping;

    // The sale discount, when positive, takes the first discount row; promotions fill the
    // remaining rows, five rows at most in all.
    if (prices.saleDiscount > 0)
        prices.discounts.push_back({L"Sale Discount", prices.saleDiscount});
    if (const XmlElement *promos = answer->GetSalesPromos()) {
        for (const auto &promo : promos->GetChildren()) {
            if (prices.discounts.size() >= ConfirmationPrices::kDiscountRows)
                break;
            prices.discounts.push_back(
                {L"Promotional Discount", SalesNumber(promo.get(), L"subTotalPromo")});
        }
    }
    if (prices.discounts.size() > ConfirmationPrices::kDiscountRows)
        prices.discounts.resize(ConfirmationPrices::kDiscountRows);
    return prices;
}

// One table cell: its skin resource name is the key that priceText searches by, and row is the
// design row that LayOutTable maps to a shown line.
struct DlgXSellConfirm::Row
{
    std::wstring resource;
    int row = 0; // its line in the table as laid out at creation
    CTitleCtrl title;
};

DlgXSellConfirm::DlgXSellConfirm() = default;

DlgXSellConfirm::~DlgXSellConfirm()
{
    DestroyWindow();
}

std::unique_ptr<QORDialogWnd> DlgXSellConfirm::NewPage()
{
    return std::make_unique<DlgXSellConfirm>();
}

// May be null, in which case ComputeConfirmationPrices leaves every amount at 0.
const WebSalesInfo *DlgXSellConfirm::GetPriceAnswer()
{
    // The receipt shows what was paid: the prices the payment was made with, for the order as it
    // was paid for, never an answer given for other choices.
    return PaidPricesFor(CurrentOrder());
}

// Returns null when the control cannot be created; Create then drops that cell or leaves that
// discount control not alive.
CTitleCtrl *DlgXSellConfirm::Make(CTitleCtrl &title, std::wstring_view resource, const Rect &rect,
                                  unsigned alignment)
{
    if (!title.Create(resource, WS_CHILD | WS_VISIBLE, rect, handle(), 0))
        return nullptr;
    title.SetParentBackground(&m_pageBackground);
    title.SetDrawMode(CTitleCtrl::SkinnedMode);
    title.SetAlignment(alignment);
    return &title;
}

// A linear search by resource name; a name with no created cell gets one static control, shared by
// every such lookup and never created, so isAlive on it is false.
CTitleCtrl &DlgXSellConfirm::priceText(std::wstring_view resource)
{
    for (auto &row : m_rows)
        if (row->resource == resource)
            return row->title;
    static CTitleCtrl none;
    return none;
}

void DlgXSellConfirm::SetOverlay()
{
    m_overlayImage = Bitmap();
    // Sets the page background, which Make hands to each control as its parent background, so this
    // must run before any control is made.
    SetBackground(GetName(), CollateralSampleImage(GetOrderProducts().main));
}

bool DlgXSellConfirm::Create(QORPageHost *mainWindow, int left, int top, int right, int bottom)
{
    CreateFrame(mainWindow, Rect{left, top, right, bottom}, false, GetName(), GetId());
    SetOverlay();

    // The number says what it is: "Your order number: ..." (the skin's own words).
    Make(m_orderNumber, L"FLD_FINISH_ORDER", kOrderNumberRect, LabelLeft | LabelTop);
    Make(m_email, L"FLD_FINISH_EMAIL", kEmailRect, LabelLeft | LabelTop);
    Make(m_address, L"FLD_FINISH_INFO", kAddressRect, LabelLeft | LabelTop);
    // The waiting text uses the same skin resource as the address, placed below the table.
    Make(m_waiting, L"FLD_FINISH_INFO", kWaitingRect, LabelLeft | LabelTop);

    struct Spec
    {
        const wchar_t *label, *quantity, *price;
        int row;
    };
    // Design rows 0 to 3 are the product lines and 9 to 11 the totals; the totals have no quantity
    // cell.
    const Spec specs[] = {
        {L"DVD_ORIGINAL_LABEL", L"DVD_ORIGINAL_QUANTITY", L"DVD_ORIGINAL_PRICE", 0},
        {L"DVD_COPY_LABEL", L"DVD_COPY_QUANTITY", L"DVD_COPY_PRICE", 1},
        {L"BOOK_COPY_LABEL", L"BOOK_COPY_QUANTITY", L"BOOK_COPY_PRICE", 2},
        {L"POSTER_COPY_LABEL", L"POSTER_COPY_QUANTITY", L"POSTER_COPY_PRICE", 3},
        {L"ESTIMATED_TAX_LABEL", nullptr, L"ESTIMATED_TAX", kTaxRow},
        {L"SHIPPING_AND_HANDLING_LABEL", nullptr, L"SHIPPING_AND_HANDLING", kTaxRow + 1},
        {L"PRODUCT_SUBTOTAL_LABEL", nullptr, L"PRODUCT_SUBTOTAL", kTaxRow + 2},
    };
    for (const Spec &spec : specs) {
        const std::tuple<const wchar_t *, Rect, unsigned> cells[] = {
            {spec.label, Cell(spec.row, kLabelLeft, kLabelRight), LabelLeft},
            {spec.quantity, Cell(spec.row, kQuantityLeft, kQuantityRight), 0},
            {spec.price, Cell(spec.row, kPriceLeft, kPriceRight), LabelRight}};
        for (const auto &[resource, rect, alignment] : cells) {
            // A null resource marks a cell the line does not have, the quantity of a totals line.
            if (!resource)
                continue;
            auto row = std::make_unique<Row>();
            row->resource = resource;
            row->row = spec.row;
            // A cell whose control fails is not kept, so priceText later falls back to the static
            // control for it.
            if (Make(row->title, resource, rect, alignment))
                m_rows.push_back(std::move(row));
        }
    }
    // Discount controls start hidden; FillPriceTable shows only the rows that have a discount.
    for (size_t i = 0; i < ConfirmationPrices::kDiscountRows; ++i) {
        const int row = kDiscountRow + int(i);
        if (Make(m_discountLabels[i], L"KIT_DISCOUNT_LABEL", Cell(row, kLabelLeft, kLabelRight),
                 LabelLeft))
            m_discountLabels[i].ShowWindow(SW_HIDE);
        if (Make(m_discountAmounts[i], L"KIT_DISCOUNT", Cell(row, kPriceLeft, kPriceRight),
                 LabelRight))
            m_discountAmounts[i].ShowWindow(SW_HIDE);
    }
    // Within this file the table is filled only here, at creation; Show and Refresh do not fill it
    // again.
    FillPriceTable();

    CreatePageButtons({{m_website, L"BTN_QOR_WEBSITE", kWebsiteRect, kWebsiteId},
                       {m_print, L"BTN_PRINT", kPrintRect, kPrintId},
                       {m_close, L"BTN_CLOSE", kCloseRect, kCloseId}},
                      handle(), &m_pageBackground);
    return true;
}

void DlgXSellConfirm::FillPriceTable()
{
    const OrderProducts products = GetOrderProducts();
    const ConfirmationPrices prices = ComputeConfirmationPrices(GetPriceAnswer(), products);

    // The first copy is shown only when the answer leaves a price for it.
    CTitleCtrl &first = priceText(L"DVD_ORIGINAL_PRICE");
    if (first.isAlive()) {
        first.SetText(FormatMoney(prices.firstCopy));
        // A first-copy amount of 0 or less is hidden, although its text is still set.
        first.ShowWindow(prices.firstCopy > 0 ? SW_SHOW : SW_HIDE);
    }
    struct Line
    {
        const ConfirmationPrices::Copies &copies;
        const wchar_t *label, *quantity, *price;
    };
    const Line lines[] = {
        {prices.movie, L"DVD_COPY_LABEL", L"DVD_COPY_QUANTITY", L"DVD_COPY_PRICE"},
        {prices.book, L"BOOK_COPY_LABEL", L"BOOK_COPY_QUANTITY", L"BOOK_COPY_PRICE"},
        {prices.poster, L"POSTER_COPY_LABEL", L"POSTER_COPY_QUANTITY", L"POSTER_COPY_PRICE"},
    };
    for (const Line &line : lines) {
        priceText(line.quantity).SetText(Format(L"%d", line.copies.count));
        priceText(line.price).SetText(FormatMoney(line.copies.price));
        // A product the order does not hold, or holds no further copies of, has no line.
        const int show = line.copies.present && line.copies.count > 0 ? SW_SHOW : SW_HIDE;
        for (const wchar_t *resource : {line.label, line.quantity, line.price})
            if (priceText(resource).isAlive())
                priceText(resource).ShowWindow(show);
    }
    priceText(L"ESTIMATED_TAX").SetText(FormatMoney(prices.tax));
    priceText(L"SHIPPING_AND_HANDLING").SetText(FormatMoney(prices.shipping));
    priceText(L"PRODUCT_SUBTOTAL").SetText(FormatMoney(prices.subtotal));

    for (size_t i = 0; i < ConfirmationPrices::kDiscountRows; ++i) {
        // Rows past the number of discounts are hidden and keep whatever text they had.
        const bool used = i < prices.discounts.size();
        if (m_discountLabels[i].isAlive()) {
            if (used)
                m_discountLabels[i].SetText(prices.discounts[i].label);
            m_discountLabels[i].ShowWindow(used ? SW_SHOW : SW_HIDE);
        }
        if (m_discountAmounts[i].isAlive()) {
            if (used)
                m_discountAmounts[i].SetText(FormatMoney(prices.discounts[i].amount));
            m_discountAmounts[i].ShowWindow(used ? SW_SHOW : SW_HIDE);
        }
    }
    LayOutTable(prices);
}

void DlgXSellConfirm::LayOutTable(const ConfirmationPrices &prices)
{
    // The lines that are shown follow one another without gaps: the products' lines, the
    // discounts, then tax, shipping and the subtotal.
    const bool copyLines[] = {prices.movie.present && prices.movie.count > 0,
                              prices.book.present && prices.book.count > 0,
                              prices.poster.present && prices.poster.count > 0};
    int lineOf[kTaxRow + 3];
    int line = 0;
    lineOf[0] = line++;
    for (int i = 0; i < 3; ++i)
        lineOf[1 + i] = copyLines[i] ? line++ : 0;
    for (size_t i = 0; i < ConfirmationPrices::kDiscountRows; ++i) {
        lineOf[kDiscountRow + int(i)] = i < prices.discounts.size() ? line++ : 0;
        const Rect label = Cell(lineOf[kDiscountRow + int(i)], kLabelLeft, kLabelRight);
        const Rect amount = Cell(lineOf[kDiscountRow + int(i)], kPriceLeft, kPriceRight);
        if (m_discountLabels[i].isAlive())
            m_discountLabels[i].SetBounds(label);
        if (m_discountAmounts[i].isAlive())
            m_discountAmounts[i].SetBounds(amount);
    }
    ++line; // a blank line before the totals
    for (int i = 0; i < 3; ++i)
        lineOf[kTaxRow + i] = line++;
    for (auto &row : m_rows) {
        Rect bounds = row->title.bounds();
        // Only the vertical position changes: each cell keeps its left, right and height.
        const int top = kTableTop + lineOf[row->row] * kRowHeight;
        bounds = Rect{bounds.left, top, bounds.right, top + bounds.Height()};
        row->title.SetBounds(bounds);
    }
}

void DlgXSellConfirm::ShowOrderNumber()
{
    const OrderProducts products = GetOrderProducts();
    std::wstring email;
    // The e-mail address is read under the main product's tree lock; with no main product it is
    // cleared.
    if (products.main) {
        std::scoped_lock lock(products.main->TreeMutex());
        XmlElement *info = products.main->GetChildByName(L"ShippingInfo");
        email = AttributeText(info, int(tok::email));
    }
    m_email.SetText(email);

    std::wstring job;
    {
        // The lock is released when this block ends, before the label's text is set.
        std::scoped_lock lock(SessionLogLock());
        QORSessionLog *log = CurrentSessionLog();
        job = AttributeText(log ? log->GetRoot() : nullptr, int(tok::jobNumber));
    }
    // An unrecognised or missing job number leaves the order number empty.
    m_orderNumber.SetText(FormatOrderNumber(job));
}

void DlgXSellConfirm::ShowShippingAddress()
{
    const OrderProducts products = GetOrderProducts();
    // With no main product the address text keeps what it showed before.
    if (!products.main)
        return;
    std::scoped_lock lock(products.main->TreeMutex());
    m_address.SetText(FormatShippingAddress(products.main->GetChildByName(L"ShippingInfo")));
}

void DlgXSellConfirm::ShowWaitingOrders()
{
    if (!m_waiting.isAlive())
        return;
    const std::wstring waiting = DescribeWaitingPaidOrders();
    // The waiting orders come first; a payment in doubt follows on its own line, or stands alone
    // when nothing is waiting.
    std::wstring text = waiting.empty()
                            ? std::wstring()
                            : L"Also paid and not sent yet (sent the next time Zenolo Studio "
                              L"starts; your card is not charged again):\n" +
                                  waiting;
    // A payment of this order in doubt, kept for support since the order went under another.
    std::wstring orderId;
    if (const OrderProducts products = GetOrderProducts(); products.main) {
        std::scoped_lock lock(products.main->TreeMutex());
        orderId = OrderAttribute(products.main->GetChildByName(L"SalesInfo"), L"orderId");
    }
    if (const std::wstring doubt = DescribeSetAsideInDoubt(orderId); !doubt.empty())
        text += (text.empty() ? L"" : L"\n") + doubt;
    m_waiting.SetText(text);
    // With neither waiting orders nor a payment in doubt, the text is empty and hidden.
    m_waiting.ShowWindow(text.empty() ? SW_HIDE : SW_SHOW);
}

void DlgXSellConfirm::Refresh()
{
    SetOverlay();
    // Repaints only when the page is visible; a hidden page is drawn anew when it is shown.
    if (IsWindowVisible())
        Invalidate();
}

bool DlgXSellConfirm::Show(int showCommand)
{
    // The texts are read again each time the page appears, before ShowWindow, so the first paint
    // already has them.
    if (showCommand != SW_HIDE) {
        ShowOrderNumber();
        ShowShippingAddress();
        ShowWaitingOrders();
    }
    return ShowWindow(showCommand);
}

int DlgXSellConfirm::Draw(DeviceContext &dc)
{
    if (!m_backgroundImage.IsNull())
        dc.DrawImage(m_backgroundImage, 0, 0);
    // The overlay is scaled into kOverlayRect, 216 by 180 pixels, over the background.
    if (!m_overlayImage.IsNull())
        dc.DrawImage(m_overlayImage, kOverlayRect.left, kOverlayRect.top, kOverlayRect.Width(),
                     kOverlayRect.Height());
    return 1;
}

void DlgXSellConfirm::OnWebsite()
{
    // The address is looked up once and kept, cut to 1023 characters; when the resource is missing
    // it stays empty and the next click looks again.
    if (m_websiteAddress.empty()) {
        if (const wchar_t *address = QORDatabase::FindStringResource(L"LANDING_PAGE_URL"))
            m_websiteAddress = std::wstring(address).substr(0, 1023);
    }
    // The address comes from the skin: only a web page is opened, never a program or a file.
    if (!m_websiteAddress.empty() && IsWebAddress(m_websiteAddress))
        ShellOpen(m_websiteAddress);
}

void DlgXSellConfirm::OnPrint()
{
    std::wstring why;
    // The print job is named after the order, for example "Receipt QOR-ff", or just "Receipt" when
    // no order number is shown.
    const std::wstring job = m_orderNumber.isAlive() && !m_orderNumber.GetText().empty()
                                 ? L"Receipt " + m_orderNumber.GetText()
                                 : std::wstring(L"Receipt");
    // Only PrintResult::Failed is reported; any other result leaves the page without a message.
    if (PrintPicture(Snapshot(), job, &why) == PrintResult::Failed)
        ShowErrorDetail(L"MSG_DISPLAY", L"The receipt could not be printed. " + why);
}

LRESULT DlgXSellConfirm::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND) {
        // The button's control id is in the low word of wParam; unknown ids and all other messages
        // go to the base class.
        switch (LOWORD(wParam)) {
        case kCloseId:
            CloseProgram();
            return 0;
        case kWebsiteId:
            OnWebsite();
            return 0;
        case kPrintId:
            OnPrint();
            return 0;
        default:
            break;
        }
    }
    return QORDialogWnd::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
