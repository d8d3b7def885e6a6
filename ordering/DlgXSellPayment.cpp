#include "ordering/DlgXSellPayment.h"

#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "model/QORDatabase.h"
#include "model/QORPresentation.h"
#include "ordering/DlgXSell.h"
#include "ordering/keptorders/OrderLedger.h"
#include "ordering/keptorders/PaidOrders.h"
#include "ordering/services/ServiceAnswers.h"
#include "ordering/services/ServiceRequest.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/base/Clock.h"
#include "platform/base/CoreDump.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/ui/EditWipe.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Shell.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/MessagePopups.h"
#include "wizard/session/OfferedChoices.h"

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <mutex>

namespace zenolo {

namespace {

// What the order needs of this payment beyond the saved project, for its record.
PaymentRecord PaymentRecordOf(const OrderElements &order)
{
    PaymentRecord record;
    record.sku = OrderAttribute(order.mainProduct, L"sku");
    record.shipAddressId = CurrentShipAddressId();
    record.shippingMethod = OrderAttribute(order.salesInfo, L"shippingMethod");
    // Where it ships and who pays, in the words that tell this payment from the order's others.
    const std::wstring city = OrderAttribute(order.shippingInfo, L"city");
    const std::wstring state = OrderAttribute(order.shippingInfo, L"stateOrProvinceCode");
    record.particulars.shipTo = city.empty() || state.empty() ? city + state : city + L", " + state;
    record.particulars.billingState = OrderAttribute(order.contactInfo, L"stateOrProvinceCode");
    for (const wchar_t *name : {L"firstName", L"lastName", L"address1", L"address2", L"city",
                                L"stateOrProvinceCode", L"postalCode"}) {
        if (HasOrderAttribute(order.contactInfo, name))
            record.contact.emplace_back(name, OrderAttribute(order.contactInfo, name));
    }
    XmlElement *products[3] = {order.mainProduct, order.secondProduct, order.thirdProduct};
    for (int i = 0; i < 3; ++i) {
        if (products[i] && HasOrderAttribute(products[i], L"copies"))
            record.copies[i] =
                std::wcstol(OrderAttribute(products[i], L"copies").c_str(), nullptr, 10);
    }
    return record;
}

std::mutex g_siteMutex;
std::wstring g_processorSite = L"https://www.authorize.net/";

constexpr Rect kCollateralRect{680, 52, 866, 227};

const std::array<int, kAddressFieldCount> kBillingLimits = {50, 50, 50, 50, 20, 2, 10};

struct SummarySpec
{
    const wchar_t *name;
    Rect rect;
    bool amount; // prices and amounts: top-right; the rest top-left
};
// Each row: a label at 635..830, a price at 807..895, a quantity at 906..956.
const SummarySpec kSummary[22] = {
    {L"DVD_ORIGINAL_LABEL", {635, 260, 830, 276}, false},
    {L"DVD_ORIGINAL_PRICE", {807, 260, 895, 276}, true},
    {L"DVD_ORIGINAL_QUANTITY", {906, 260, 956, 276}, false},
    {L"DVD_ORIGINAL_DESCRIPTION", {635, 276, 830, 292}, false},
    {L"DVD_COPY_LABEL", {635, 300, 830, 316}, false},
    {L"DVD_COPY_PRICE", {807, 300, 895, 316}, true},
    {L"DVD_COPY_QUANTITY", {906, 300, 956, 316}, false},
    {L"DVD_COPY_DESCRIPTION", {635, 316, 830, 332}, false},
    {L"BOOK_COPY_LABEL", {635, 340, 830, 356}, false},
    {L"BOOK_COPY_PRICE", {807, 340, 895, 356}, true},
    {L"BOOK_COPY_QUANTITY", {906, 340, 956, 356}, false},
    {L"BOOK_COPY_DESCRIPTION", {635, 356, 830, 372}, false},
    {L"POSTER_COPY_LABEL", {635, 380, 830, 396}, false},
    {L"POSTER_COPY_PRICE", {807, 380, 895, 396}, true},
    {L"POSTER_COPY_QUANTITY", {906, 380, 956, 396}, false},
    {L"POSTER_COPY_DESCRIPTION", {635, 396, 830, 412}, false},
    {L"ESTIMATED_TAX_LABEL", {635, 436, 830, 452}, false},
    {L"ESTIMATED_TAX", {807, 436, 895, 452}, true},
    {L"SHIPPING_AND_HANDLING_LABEL", {635, 466, 830, 482}, false},
    {L"SHIPPING_AND_HANDLING", {807, 466, 895, 482}, true},
    {L"PRODUCT_SUBTOTAL_LABEL", {657, 578, 819, 600}, false},
    {L"PRODUCT_SUBTOTAL", {807, 578, 927, 600}, true},
};

struct CaptionSpec
{
    const wchar_t *name;
    Rect rect;
};
// The captions besides the address rows' (the check box's at its right, the others right-aligned
// at the left of their controls).
const CaptionSpec kCaptions[7] = {
    {L"SAME_AS_SHIPPING_LABEL", {186, 56, 600, 76}},
    {L"SHIP_METHOD_LABEL", {36, 390, 174, 412}},
    {L"CARD_TYPE_LABEL", {36, 459, 174, 481}},
    {L"CARD_NUMBER_LABEL", {36, 500, 174, 522}},
    {L"NAME_ON_CARD_LABEL", {36, 538, 174, 560}},
    {L"CARD_EXPIRY_LABEL", {36, 574, 174, 596}},
    {L"CARD_CODE_LABEL", {36, 618, 174, 640}},
};

std::wstring Money(double amount)
{
    return Format(L"$%0.2f", amount);
}

// The first build resource of that sku whose `tier` is absent or not "SAMPLE".
std::wstring StoryboardPath(std::wstring_view sku)
{
    std::scoped_lock lock(QORDatabase::Mutex());
    QORDatabase *db = QORDatabase::Instance();
    if (!db || !db->BuildResourceList)
        return {};
    for (const auto &child : db->BuildResourceList->GetChildren()) {
        if (!EqualsNoCase(OrderAttribute(child.get(), L"sku"), sku))
            continue;
        if (EqualsNoCase(OrderAttribute(child.get(), L"tier"), L"SAMPLE"))
            continue;
        return OrderAttribute(child.get(), L"xlink");
    }
    return {};
}

int BookPageCount(const XmlElement *book)
{
    if (!book)
        return 22;
    const std::wstring xlink =
        StoryboardPath(Format(L"%s-STORYBOARD", OrderAttribute(book, L"sku")));
    if (xlink.empty())
        return 0;
    // The storyboard's documents alone: its pictures are not needed for the count.
    auto presentation = std::make_unique<QORPresentation>(xlink);
    ExpandDocuments(*presentation);
    return presentation->CountChapterMarks();
}

int Copies(const WebSalesItem &item)
{
    return item.GetCopies();
}

} // namespace

void SetPaymentProcessorSite(std::wstring_view url)
{
    std::scoped_lock lock(g_siteMutex);
    g_processorSite = url;
}

std::wstring PaymentProcessorSite()
{
    std::scoped_lock lock(g_siteMutex);
    return g_processorSite;
}

DlgXSellPayment::DlgXSellPayment() = default;

DlgXSellPayment::~DlgXSellPayment()
{
    m_viewer.reset();
    WipeCardFields();
    WipeText(m_paymentAnswer);
    for (auto &caption : m_captions)
        caption.DestroyWindow();
    for (auto &label : m_discountLabels)
        label.DestroyWindow();
    for (auto &value : m_discountValues)
        value.DestroyWindow();
    for (auto &label : m_summary)
        if (label)
            label->DestroyWindow();
    for (CPushButtonCtrl *button : {&m_continue, &m_back, &m_authorizeNet, &m_privacy, &m_help})
        button->DestroyWindow();
    m_cardCode.DestroyWindow();
    m_year.DestroyWindow();
    m_month.DestroyWindow();
    m_nameOnCard.DestroyWindow();
    m_cardNumber.DestroyWindow();
    m_cardType.DestroyWindow();
    m_shipMethod.DestroyWindow();
    for (auto &field : m_billing)
        field.DestroyWindow();
    m_sameAsShipping.DestroyWindow();
    DestroyWindow();
}

void DlgXSellPayment::WipeCardFields()
{
    // Overwritten where the fields keep them, then emptied: their text is card data.
    for (CDataField *field : {&m_cardNumber, &m_cardCode, &m_nameOnCard})
        if (field->isAlive())
            WipeEditText(*field);
}

void DlgXSellPayment::Leave()
{
    // The program is closing: the card goes before the page does.
    WipeCardFields();
    QORDialogWnd::Leave();
}

bool DlgXSellPayment::Create(QORPageHost *mainWindow, int left, int top, int right, int bottom)
{
    // From here on the process holds card data: a crash writes no core file that would keep it.
    ExcludeFromCoreDumps();
    CreateFrame(mainWindow, Rect{left, top, right, bottom}, true, GetName(), GetId());
    const OrderElements order = CurrentOrder();
    {
        // The page background first: every control copies its background from it.
        XmlElement *style = order.styleRequirements ? order.styleRequirements : order.mainProduct;
        SetBackground(L"DLG_CROSS_SELL_PAYMENT", CollateralSampleImage(style));
    }
    const WindowHandle page = handle();

    m_sameAsShipping.Create(L"BTN_CHECK", page, 166, 60, 179, 73, WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                            kPaymentSameAsShipping);
    m_sameAsShipping.SetParentBackground(&m_pageBackground);
    CreateAddressFields(m_billing, page, kPaymentFirstName, kBillingLimits, &m_pageBackground);
    m_shipMethod.Create(kOrderComboStyle, Rect{180, 390, 425, 640}, page, kPaymentShipMethod);
    FillShipMethods(false);

    // The card: type, number, name, expiry and code; never stored anywhere.
    m_cardType.Create(kOrderComboStyle, Rect{180, 459, 330, 709}, page, 0);
    for (const wchar_t *type : {L"Visa", L"American Express", L"Discover", L"MasterCard"})
        m_cardType.AddString(type);
    // Room for the longest number as the card prints it: sixteen digits in groups of four
    // ("4111 1111 1111 1111"); the payment service reads the digits between blanks and dashes.
    CreateOrderField(m_cardNumber, kOrderFieldStyle, Rect{184, 500, 464, 522}, page, 0, 19,
                     &m_pageBackground);
    CreateOrderField(m_nameOnCard, kOrderFieldStyle, Rect{184, 538, 464, 560}, page, 0, 50,
                     &m_pageBackground);
    m_month.Create(kOrderComboStyle, Rect{180, 574, 235, 824}, page, 0);
    for (int month = 1; month <= 12; ++month)
        m_month.AddString(Format(L"%02d", month));
    m_year.Create(kOrderComboStyle, Rect{245, 574, 325, 824}, page, 0);
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        FillExpiryYears(local.tm_year + 1900);
    }
    CreateOrderField(m_cardCode, kOrderFieldStyle, Rect{185, 618, 250, 640}, page,
                     kPaymentCardCode, 4, &m_pageBackground);
    // Card data is never shown in the clear: the number only while it is typed, the code never.
    m_cardNumber.SetSecret(CDataField::Secret::UnlessEditing);
    m_cardCode.SetSecret(CDataField::Secret::Always);
    m_help.Create(L"BTN_HELP", page, 260, 618, 340, 640, WS_CHILD | WS_VISIBLE, kPaymentHelp);
    m_help.SetParentBackground(&m_pageBackground);
    m_help.SetLabelAlignment(0);

    FillOrderSummary();
    Refresh();

    CreatePageButtons(
        {{m_privacy, L"BTN_PRIVACY_POLICY", {820, 55, 960, 80}, kPaymentPrivacyPolicy},
         {m_authorizeNet, L"BTN_AUTHORIZE_NET", {350, 618, 435, 643}, kPaymentAuthorizeNet},
         {m_back, L"BTN_BACK", {672, 671, 806, 695}, kPaymentBack},
         {m_continue, L"BTN_CONTINUE", {822, 667, 980, 695}, kPaymentContinue}},
        page, &m_pageBackground);
    // The link keeps to the right of the style's sample picture (which ends at x = 866): a
    // button paints its own copy of the page's ground over whatever lies under it.
    m_privacy.SetBounds(868, 55, 960, 80, true);
    CreateCaptions();

    // The billing fields from the contact information, then the check box on: they show the
    // shipping address.
    m_filling = true;
    FillAddressFields(m_billing, order.contactInfo);
    m_filling = false;
    OnSameAsShipping();
    return true;
}

void DlgXSellPayment::CreateCaptions()
{
    size_t n = 0;
    auto caption = [&](const wchar_t *name, const Rect &rect, unsigned alignment) {
        CreateCaption(m_captions[n++], name, rect, handle(), alignment, &m_pageBackground);
    };
    caption(kCaptions[0].name, kCaptions[0].rect, LabelLeft);
    for (const AddressRow &row : kAddressRows)
        caption(row.caption, CaptionRect(row.rect), LabelRight);
    for (size_t i = 1; i < std::size(kCaptions); ++i)
        caption(kCaptions[i].name, kCaptions[i].rect, LabelRight);
}

void DlgXSellPayment::FillExpiryYears(int firstYear)
{
    m_year.ResetContent();
    for (int year = firstYear; year <= firstYear + 10; ++year)
        m_year.AddString(Format(L"%d", year));
}

void DlgXSellPayment::FillShipMethods(bool defaultCopies)
{
    m_shipMethod.ResetContent();
    CalculateSale(mainWindow() ? mainWindow()->GetHostWindow() : 0, defaultCopies, true, true);
    // The methods' prices too are shown only as given for the order as it stands.
    WebSalesInfo *info = PricesFor(CurrentOrder(), defaultCopies, true);
    const std::wstring current = OrderAttribute(CurrentOrder().salesInfo, L"shippingMethod");
    int selection = -1;
    std::scoped_lock lock(QORDatabase::Mutex());
    QORDatabase *db = QORDatabase::Instance();
    const XmlElement *matrix = db ? db->ShippingMatrix : nullptr;
    if (!info || !info->GetShipOptions()) {
        // Without prices the list still names the order's method, without a price: the method
        // chosen stays what the order ships by.
        if (matrix)
            for (const auto &candidate : matrix->GetChildren())
                if (EqualsNoCase(OrderAttribute(candidate.get(), L"id"), current)) {
                    m_shipMethod.SetCurSel(
                        m_shipMethod.AddString(OrderAttribute(candidate.get(), L"label")));
                    break;
                }
        return;
    }
    for (const auto &option : info->GetShipOptions()->GetChildren()) {
        const std::wstring method = OrderAttribute(option.get(), L"shipMethod");
        const XmlElement *entry = nullptr;
        if (matrix)
            for (const auto &candidate : matrix->GetChildren())
                if (EqualsNoCase(OrderAttribute(candidate.get(), L"id"), method)) {
                    entry = candidate.get();
                    break;
                }
        if (!entry)
            continue;
        const int line = m_shipMethod.AddString(Format(L"%s $%s", OrderAttribute(entry, L"label"),
                                                       OrderAttribute(option.get(), L"shipPrice")));
        if (selection < 0 && EqualsNoCase(method, current))
            selection = line;
    }
    if (m_shipMethod.GetCount() > 0)
        m_shipMethod.SetCurSel(selection < 0 ? 0 : selection);
    // The list shows its first method when it does not offer the order's: the order (its prices
    // and its payment) takes the method shown.
    if (selection < 0 && m_shipMethod.GetCount() > 0)
        StoreShipMethod();
}

void DlgXSellPayment::FillOrderSummary()
{
    const OrderElements order = CurrentOrder();
    for (size_t i = 0; i < m_summary.size(); ++i) {
        auto label = std::make_unique<CTitleCtrl>();
        if (label->Create(kSummary[i].name, WS_CHILD | WS_VISIBLE, kSummary[i].rect, handle(),
                          0xffff)) {
            label->SetDrawMode(CTitleCtrl::SkinnedMode);
            label->SetParentBackground(&m_pageBackground);
            label->SetAlignment(LabelTop | (kSummary[i].amount ? LabelRight : LabelLeft));
        }
        m_summaryNames[i] = kSummary[i].name;
        m_summary[i] = std::move(label);
    }
    const std::wstring title = OrderAttribute(order.mainProduct, L"label");
    SetSummary(L"DVD_ORIGINAL_DESCRIPTION", title);
    SetSummary(L"DVD_COPY_DESCRIPTION", title);
    SetSummary(L"BOOK_COPY_DESCRIPTION", Format(L"%d pages", BookPageCount(order.secondProduct)));
    if (CalculateSale(mainWindow() ? mainWindow()->GetHostWindow() : 0, false, true, false)) {
        for (int row = 0; row < kPaymentDiscountRows; ++row) {
            const Rect label{635, 496 + 20 * row, 830, 512 + 20 * row};
            const Rect value{807, 496 + 20 * row, 895, 512 + 20 * row};
            if (m_discountLabels[size_t(row)].Create(L"KIT_DISCOUNT_LABEL", WS_CHILD, label,
                                                     handle(), 0xffff)) {
                m_discountLabels[size_t(row)].SetDrawMode(CTitleCtrl::SkinnedMode);
                m_discountLabels[size_t(row)].SetParentBackground(&m_pageBackground);
                m_discountLabels[size_t(row)].SetAlignment(LabelTop | LabelLeft);
            }
            if (m_discountValues[size_t(row)].Create(L"KIT_DISCOUNT", WS_CHILD, value, handle(),
                                                     0xffff)) {
                m_discountValues[size_t(row)].SetDrawMode(CTitleCtrl::SkinnedMode);
                m_discountValues[size_t(row)].SetParentBackground(&m_pageBackground);
                m_discountValues[size_t(row)].SetAlignment(LabelTop | LabelRight);
            }
        }
    }
}

CTitleCtrl *DlgXSellPayment::SummaryLabel(std::wstring_view name)
{
    for (size_t i = 0; i < m_summary.size(); ++i)
        if (m_summary[i] && m_summaryNames[i] == name)
            return m_summary[i].get();
    return nullptr;
}

void DlgXSellPayment::SetSummary(std::wstring_view name, std::wstring_view text)
{
    if (CTitleCtrl *label = SummaryLabel(name); label && label->isAlive())
        label->SetText(text);
}

void DlgXSellPayment::FillPriceTable()
{
    const OrderElements order = CurrentOrder();
    CalculateSale(mainWindow() ? mainWindow()->GetHostWindow() : 0, false, true, false);
    // Only prices given for the order as it stands are shown, and they are what Continue charges.
    // After a price request that failed or was cancelled the table shows the quantities chosen and
    // no amounts: an amount shown before belongs to other choices, or may no longer hold.
    WebSalesInfo *info = PricesFor(order);
    m_shownPrices = info ? PriceAnswerSerial() : 0;
    if (!info) {
        ShowNoPrices(order);
        return;
    }
    double original = 0, copyPrice = 0, bookPrice = 0, posterPrice = 0, tax = 0, ship = 0;
    int copyQuantity = 0, bookQuantity = 0, posterQuantity = 0;
    double discount = 0;
    {
        tax = info->GetSalesTax();
        ship = info->GetShipPrice();
        if (auto main = info->FindItem(OrderAttribute(order.mainProduct, L"sku"))) {
            const int further = Copies(*main) - 1;
            copyQuantity = further;
            copyPrice = (main->GetCopyPrice() - main->GetCopyDiscount()) * further;
            original = main->GetUnitPrice() - main->GetUnitDiscount();
            discount = main->GetSalesItemDiscount();
        }
        if (auto book = info->FindItem(OrderAttribute(order.secondProduct, L"sku"))) {
            bookQuantity = Copies(*book);
            bookPrice = (book->GetCopyPrice() - book->GetCopyDiscount()) * bookQuantity;
            discount += book->GetSalesItemDiscount();
        }
        if (auto poster = info->FindItem(OrderAttribute(order.thirdProduct, L"sku"))) {
            posterQuantity = Copies(*poster);
            posterPrice = (poster->GetCopyPrice() - poster->GetCopyDiscount()) * posterQuantity;
            discount += poster->GetSalesItemDiscount();
        }
    }
    SetSummary(L"DVD_ORIGINAL_PRICE", Money(original));
    SetSummary(L"DVD_COPY_PRICE", Money(copyPrice));
    SetSummary(L"DVD_COPY_QUANTITY", Format(L"%d", copyQuantity));
    SetSummary(L"BOOK_COPY_PRICE", Money(bookPrice));
    SetSummary(L"BOOK_COPY_QUANTITY", Format(L"%d", bookQuantity));
    SetSummary(L"POSTER_COPY_PRICE", Money(posterPrice));
    SetSummary(L"POSTER_COPY_QUANTITY", Format(L"%d", posterQuantity));
    SetSummary(L"ESTIMATED_TAX", Money(tax));
    SetSummary(L"SHIPPING_AND_HANDLING", Money(ship));
    int row = 0;
    auto fill = [&](std::wstring_view label, double amount) {
        if (row >= kPaymentDiscountRows || !m_discountLabels[size_t(row)].isAlive())
            return;
        m_discountLabels[size_t(row)].SetText(label);
        m_discountValues[size_t(row)].SetText(Money(amount));
        m_discountLabels[size_t(row)].ShowWindow(SW_SHOW);
        m_discountValues[size_t(row)].ShowWindow(SW_SHOW);
        ++row;
    };
    if (discount > 0)
        fill(L"Sale Discount", discount);
    if (const XmlElement *promos = info->GetSalesPromos())
        for (const auto &promo : promos->GetChildren())
            fill(L"Promotional Discount", SalesNumber(promo.get(), L"subTotalPromo"));
    SetSummary(L"PRODUCT_SUBTOTAL", Money(info->GetTotalPrice()));
}

void DlgXSellPayment::ShowNoPrices(const OrderElements &order)
{
    const std::optional<long> movie = ChosenCopies(OrderedProduct::Movie, order.mainProduct);
    const std::optional<long> book = ChosenCopies(OrderedProduct::Book, order.secondProduct);
    const std::optional<long> poster = ChosenCopies(OrderedProduct::Poster, order.thirdProduct);
    SetSummary(L"DVD_COPY_QUANTITY", Format(L"%ld", movie.value_or(1) - 1));
    SetSummary(L"BOOK_COPY_QUANTITY", Format(L"%ld", book.value_or(0)));
    SetSummary(L"POSTER_COPY_QUANTITY", Format(L"%ld", poster.value_or(0)));
    for (const wchar_t *amount : {L"DVD_ORIGINAL_PRICE", L"DVD_COPY_PRICE", L"BOOK_COPY_PRICE",
                                  L"POSTER_COPY_PRICE", L"ESTIMATED_TAX", L"SHIPPING_AND_HANDLING",
                                  L"PRODUCT_SUBTOTAL"})
        SetSummary(amount, L"");
    for (int row = 0; row < kPaymentDiscountRows; ++row) {
        if (m_discountLabels[size_t(row)].isAlive())
            m_discountLabels[size_t(row)].ShowWindow(SW_HIDE);
        if (m_discountValues[size_t(row)].isAlive())
            m_discountValues[size_t(row)].ShowWindow(SW_HIDE);
    }
}

bool DlgXSellPayment::ShowsThePricesToCharge() const
{
    return m_shownPrices != 0 && m_shownPrices == PriceAnswerSerial() &&
           PricesFor(CurrentOrder()) != nullptr;
}

void DlgXSellPayment::ShowPricesBeforePaying()
{
    // As the page shows itself: the ship methods (with their prices), then the table.
    FillShipMethods(false);
    FillPriceTable();
    // Fetched now, the prices are shown before anything is charged: the person pays them on the
    // next Continue. No error: the person checks the total. A request that failed said so itself.
    // Nothing is charged by this: the words under the message say what the order's records show
    // was charged before (a payment in doubt may have been).
    if (ShowsThePricesToCharge()) {
        const OrderElements order = CurrentOrder();
        const std::wstring orderId = OrderAttribute(order.salesInfo, L"orderId");
        ShowVerifyWords(L"MSG_PRICES_TO_PAY",
                        orderId.empty()
                            ? std::wstring()
                            : WhatWasChargedBefore(ReadOrderLedger(
                                  orderId, OrderAttribute(order.salesInfo, L"takenJobNumber"))));
    }
}

void DlgXSellPayment::Refresh()
{
    SetBackground(L"DLG_CROSS_SELL_PAYMENT", CollateralSampleImage(CurrentOrder().mainProduct));
    for (const CDataField &field : m_billing)
        PaintFieldBoxes(m_pageBackground, {&field});
    PaintFieldBoxes(m_pageBackground, {&m_cardNumber, &m_nameOnCard, &m_cardCode});
    if (IsWindowVisible())
        Invalidate();
}

void DlgXSellPayment::Activate()
{
    m_status = kPageNotValidated;
    SetFocus();
}

bool DlgXSellPayment::Show(int showCommand)
{
    if (showCommand != SW_HIDE) {
        // Ticked, the billing fields are the shipping address as it stands now: the shipping
        // page may have changed it since this page was last shown.
        if (m_sameAsShipping.GetCheck()) {
            std::vector<std::wstring> before;
            for (const CDataField &field : m_billing)
                before.push_back(field.GetText());
            m_filling = true;
            FillAddressFields(m_billing, CurrentOrder().shippingInfo);
            m_filling = false;
            bool changed = false;
            for (size_t i = 0; i < before.size(); ++i)
                changed = changed || before[i] != m_billing[i].GetText();
            // An authorisation given for the old billing address no longer holds.
            if (changed)
                SetOrderAttribute(CurrentOrder().salesInfo, L"authorizationCode", L"");
            StoreBillingFields();
        }
        FillShipMethods(false);
        FillPriceTable();
    } else {
        StoreShipMethod();
        StoreBillingFields();
    }
    return ShowWindow(showCommand);
}

void DlgXSellPayment::StoreShipMethod()
{
    const int selected = m_shipMethod.GetCurSel();
    if (selected < 0)
        return;
    const std::wstring line = m_shipMethod.GetLBText(selected);
    std::wstring id;
    {
        std::scoped_lock lock(QORDatabase::Mutex());
        QORDatabase *db = QORDatabase::Instance();
        if (const XmlElement *matrix = db ? db->ShippingMatrix : nullptr)
            for (const auto &entry : matrix->GetChildren()) {
                const std::wstring label = OrderAttribute(entry.get(), L"label");
                if (!label.empty() && FindNoCase(line, label) != std::wstring::npos) {
                    id = OrderAttribute(entry.get(), L"id");
                    break;
                }
            }
    }
    if (!id.empty())
        SetOrderAttribute(CurrentOrder().salesInfo, L"shippingMethod", id);
}

void DlgXSellPayment::StoreBillingFields()
{
    StoreAddressFields(m_billing, CurrentOrder().contactInfo);
}

void DlgXSellPayment::OnSameAsShipping()
{
    m_sameAsShipping.Toggle();
    const XmlElement *ship = CurrentOrder().shippingInfo;
    m_filling = true;
    FillAddressFields(m_billing, m_sameAsShipping.GetCheck() ? ship : nullptr);
    m_filling = false;
    // The billing address changed: an authorisation given for the old one no longer holds.
    SetOrderAttribute(CurrentOrder().salesInfo, L"authorizationCode", L"");
    if (!EqualsNoCase(m_billing[5].GetText(),
                      OrderAttribute(CurrentOrder().contactInfo, L"stateOrProvinceCode"))) {
        StoreBillingFields();
        if (m_summary[0])
            FillPriceTable();
    }
    for (auto &field : m_billing)
        field.Invalidate();
}

void DlgXSellPayment::OnBillingUpdate(int id)
{
    if (m_filling)
        return;
    SetOrderAttribute(CurrentOrder().salesInfo, L"authorizationCode", L"");
    CDataField &field = m_billing[size_t(id - kPaymentFirstName)];
    if (id != kPaymentState || int(field.GetText().size()) < field.GetLimitText())
        return;
    // The tax follows the billing state.
    if (!EqualsNoCase(field.GetText(),
                      OrderAttribute(CurrentOrder().contactInfo, L"stateOrProvinceCode"))) {
        StoreBillingFields();
        FillPriceTable();
    }
    if (GetFocus() == field.handle()) {
        m_billing[6].SetFocus();
        SelectWholeText(m_billing[6].handle());
    }
}

void DlgXSellPayment::OnShipMethodChanged()
{
    StoreShipMethod();
    FillPriceTable();
    SetOrderAttribute(CurrentOrder().salesInfo, L"authorizationCode", L"");
}

BillingAddress DlgXSellPayment::ReadBilling() const
{
    BillingAddress billing;
    std::wstring *texts[] = {&billing.firstName, &billing.lastName, &billing.address1,
                             &billing.address2,  &billing.city,     &billing.state,
                             &billing.postalCode};
    for (size_t i = 0; i < 7; ++i)
        *texts[i] = m_billing[i].GetText();
    return billing;
}

void DlgXSellPayment::ReadCard(CardDetails &card) const
{
    card.type = m_cardType.GetCurSel() >= 0 ? m_cardType.GetLBText(m_cardType.GetCurSel())
                                            : std::wstring();
    card.number = m_cardNumber.GetText();
    card.nameOnCard = m_nameOnCard.GetText();
    card.code = m_cardCode.GetText();
    card.month = m_month.GetCurSel() >= 0 ? m_month.GetLBText(m_month.GetCurSel()) : std::wstring();
    card.year = m_year.GetCurSel() >= 0 ? m_year.GetLBText(m_year.GetCurSel()) : std::wstring();
}

int DlgXSellPayment::Validate()
{
    StoreBillingFields();
    // Every billing field is checked and marked, and what the address lacks is told in one
    // message, as the shipping page tells it.
    FormProblems problems;
    problems.CheckAddress(m_billing, {&m_captions[1], &m_captions[2], &m_captions[3],
                                      &m_captions[4], &m_captions[5], &m_captions[6],
                                      &m_captions[7]});
    if (problems.status() != 0) {
        ShowWarningMessage(L"MSG_INVALID_PAYMENT_INFO", {problems.Text()});
        m_status = problems.status();
        return m_status;
    }
    m_status = 0;
    m_fetchPrices = false;
    const int status = SubmitSale();
    if (m_fetchPrices) {
        m_fetchPrices = false;
        ShowPricesBeforePaying();
    }
    return status;
}

int DlgXSellPayment::SubmitSale()
{
    const OrderElements order = CurrentOrder();
    const std::optional<PaymentRecord> standing = ReadPaymentRecord();
    CardDetails card;
    ReadCard(card);
    const BillingAddress billing = ReadBilling();
    // The request's details (card, copies, addresses, ship method) without the reference, which
    // only lasts as long as a mark does: what an authorisation or a payment sent before covers.
    std::string fingerprint;
    {
        std::wstring details = MakeSubmitSaleRequest(order, billing, card);
        fingerprint = RequestFingerprint(details);
        WipeText(details);
    }
    const bool authorized = !OrderAttribute(order.salesInfo, L"authorizationCode").empty();
    if (authorized && !fingerprint.empty() && fingerprint == m_authorizedRequest) {
        card.Wipe();
        return m_status; // this very request was authorised already
    }
    // The order's ledger decides, before any card data goes, whether this is a payment at all.
    // The order's identity is made with its first payment; the saved project keeps it.
    const std::wstring knownId = OrderAttribute(order.salesInfo, L"orderId");
    const std::vector<LedgerEntry> ledger =
        ReadOrderLedger(knownId, OrderAttribute(order.salesInfo, L"takenJobNumber"));
    const std::wstring orderId = knownId.empty() ? NewPaymentReference() : knownId;
    if (knownId.empty())
        SetOrderAttribute(order.salesInfo, L"orderId", orderId);
    PaymentRecord record = PaymentRecordOf(order);
    record.orderId = orderId;
    if (const CTitleCtrl *total = SummaryLabel(L"PRODUCT_SUBTOTAL"))
        record.amount = total->GetText();
    // What the reference will stand for: the amount shown and the whole request but the card.
    record.request = PaymentRequestDigest(order, billing, card.nameOnCard, record.amount);
    OrderChoices now;
    std::copy(std::begin(record.copies), std::end(record.copies), now.copies);
    now.shippingMethod = record.shippingMethod;
    now.amount = record.amount;
    now.request = record.request;
    now.particulars = record.particulars;
    const PaymentDecision decision = DecidePayment(
        ledger, now, standing && !fingerprint.empty() && fingerprint == m_sentRequest);
    if (decision.step == PaymentStep::TellHeld) {
        // This very request was charged other than shown: held for customer support, it is
        // never sent again, and nothing else is charged for it.
        card.Wipe();
        const LedgerEntry &held = *decision.entry;
        ShowErrorMessage(
            L"MSG_CREDIT_CARD_SUBMISSION_FAILED",
            std::wstring_view(Format(L"Your card was charged %s, not the %s shown, for this "
                                     L"order.",
                                     held.charged, held.amount)),
            std::wstring_view(Format(L"Nothing was sent again: it is held for customer support "
                                     L"under work order %s. Please contact us with the work "
                                     L"order number; do not pay again.",
                                     held.workOrderId)));
        m_status = E_FAIL;
        return m_status;
    }
    if (decision.step == PaymentStep::SendPaid) {
        // Paid and packed already for these very choices: that order is sent, nothing charged.
        card.Wipe();
        SetOrderAttribute(order.salesInfo, L"authorizationCode", decision.entry->workOrderId);
        m_authorizedRequest = fingerprint;
        return m_status;
    }
    // A payment that went out before and is not settled, sent again for the very request its
    // reference stands for: that reference makes it the same payment, which the service charges
    // once. Anything changed is a payment of its own, with a reference of its own.
    const LedgerEntry *again =
        decision.step == PaymentStep::SendAgain ? decision.entry : decision.sameAs;
    const std::wstring reference = again && !again->reference.empty()
                                       ? again->reference
                                       : NewPaymentReference(orderId);
    std::wstring request = MakeSubmitSaleRequest(order, billing, card, reference);
    // Known to the secret registry until the answer is handled, so that nothing shown, logged or
    // written meanwhile can carry them.
    const SecretRegistry::Hold heldNumber(SecretKind::CardNumber, card.number);
    const SecretRegistry::Hold heldCode(SecretKind::CardCode, card.code);
    card.Wipe();
    // A code given for another request (other card, copies or address) does not cover this one.
    SetOrderAttribute(order.salesInfo, L"authorizationCode", L"");
    m_authorizedRequest.clear();

    QORMediaServer *server = FindMediaServer(L"", L"PaymentServer");
    std::wstring url;
    if (server)
        ResolveServerPath(L"url_payment", url);
    // The post goes through the record's own connection: the address that connection reaches
    // is the one checked, and it must be the very server "url_payment" names. Records that
    // disagree (one claims the key, another's connection would carry the card) send nothing.
    const std::wstring destination = server ? PostDestination(*server, url) : std::wstring();
    const wchar_t *refusal = nullptr;
    if (!server)
        refusal = L"No payment server is configured. No card data was sent.";
    else if (destination.empty() || !SameServerAddress(destination, url))
        refusal = L"The payment address is not the payment server's. No card data was sent.";
    else if (!IsCardDataAddress(destination))
        refusal = L"The payment server is not reached over a secure connection. No card data "
                  L"was sent.";
    if (refusal) {
        WipeText(request);
        ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED", refusal);
        m_status = E_FAIL;
        return m_status;
    }
    // What is charged is what the table shows: the prices given for the order as it stands, the
    // request made from it at this moment. After any change since, or a price request that failed
    // or was cancelled, nothing is charged until the current prices were fetched and shown.
    if (!ShowsThePricesToCharge()) {
        WipeText(request);
        m_fetchPrices = true; // once the card data is out of reach (Validate)
        m_status = E_FAIL;
        return m_status;
    }
    PricedOrder priced = *PricedOrderOf(order);
    // Anything else the order has (a payment in doubt sent with other details, or one this run
    // cannot compare after a restart; an order paid, set aside or taken) is told first, with what
    // this payment buys: only a yes charges.
    if (decision.step == PaymentStep::Ask) {
        const MessageOwners owners = CurrentMessageOwners();
        const bool paid = std::any_of(ledger.begin(), ledger.end(), [](const LedgerEntry &e) {
            return e.state != OrderState::InDoubt;
        });
        // The message's summary, then what the order has and what this payment buys.
        XmlElement *message = nullptr;
        QORDatabase::FindStringResource(
            paid ? L"MSG_PAYMENT_MADE_BEFORE" : L"MSG_PAYMENT_SENT_BEFORE", &message);
        const std::wstring summary = OrderAttribute(message, L"summary");
        const std::wstring text =
            (summary.empty() ? summary : summary + L"\n") + decision.question;
        if (!AskToGoOn(owners.mainWindow, owners.currentPage,
                       paid ? L"MSG_PAYMENT_MADE_BEFORE" : L"MSG_PAYMENT_SENT_BEFORE",
                       paid ? L"MSG_PAYMENT_MADE_BEFORE_TITLE" : L"MSG_PAYMENT_SENT_BEFORE_TITLE",
                       L"BTN_SEND_PAYMENT", text)) {
            WipeText(request);
            m_status = E_FAIL;
            return m_status;
        }
    }
    std::wstring body = L"username=" + UrlEncodeFormValue(server->userName) +
                        L"&password=" + UrlEncodeFormValue(server->userPassword) +
                        L"&locale=" + UrlEncodeFormValue(L"en_US") +
                        L"&requestXML=" + UrlEncodeFormValue(request);
    WipeText(request);
    // Before anything can be charged, the payment is marked as on its way: killed before its
    // answer is recorded, the next start tells the person that the card may have been charged.
    // What cannot be marked is not sent: a charge must never go without a trace on this computer.
    // The order the payment buys is frozen first, beside its record: whatever is sent for this
    // payment (now, at a Retry, at a later start) is made from it, never from a project saved
    // later.
    // The order carries the prices it is charged at, in the project saved and frozen for it too.
    RecordOrderPrices(order, *priced.prices);
    std::wstring unsaved;
    if (!SaveOrderBeforePayment(&unsaved)) {
        WipeText(body);
        ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED",
                        L"Nothing was charged, and no card data was sent: your order is paid for "
                        L"only once it is saved on this computer. Press Continue again once it "
                        L"can be saved. " +
                            unsaved);
        m_status = E_FAIL;
        return m_status;
    }
    record.reference = reference;
    record.particulars.sent = FormatLocalTimeNow(L"%Y-%m-%d %H:%M");
    // An earlier payment kept beside the mark whose reference goes again: the mark stands for it
    // now, so its record is one, not two.
    std::optional<PaymentRecord> earlier;
    if (again && !again->file.empty() && again->reference == reference)
        earlier = ReadPaymentFile(again->file);
    // The same reference stands for the same request: its frozen order is that request's.
    const bool newReference = (!standing || standing->reference != reference) && !earlier;
    if (!FreezePaidOrder(SavedOrderProject(), reference, &unsaved)) {
        WipeText(body);
        ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED",
                        L"Nothing was charged, and no card data was sent: the order this payment "
                        L"buys could not be kept on this computer. Make room, then press Continue "
                        L"again. " +
                            unsaved);
        m_status = E_FAIL;
        return m_status;
    }
    // The mark keeps one payment: one it stood for that this one does not send again stays
    // beside it, so that no charge loses its trace.
    const bool keepsEarlier =
        standing && !standing->reference.empty() && standing->reference != reference;
    if (keepsEarlier && !KeepEarlierPayment(*standing)) {
        if (newReference)
            ForgetFrozenOrder(reference);
        WipeText(body);
        ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED",
                        L"Nothing was charged, and no card data was sent: the payment sent before "
                        L"could not be kept on record on this computer.");
        m_status = E_FAIL;
        return m_status;
    }
    std::wstring unrecorded;
    if (!WritePaymentRecord(record, &unrecorded)) {
        if (keepsEarlier)
            ForgetEarlierPayment(*standing); // the mark still stands for it
        if (newReference)
            ForgetFrozenOrder(reference);
        WipeText(body);
        ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED",
                        L"Nothing was charged, and no card data was sent. " + unrecorded);
        m_status = E_FAIL;
        return m_status;
    }
    if (earlier)
        ForgetEarlierPayment(*earlier); // the mark stands for it
    // Nothing of this request was charged (refused in words, or never sent): the mark goes back
    // to what it was before it, so a payment still unsettled keeps its trace.
    const std::string sentBefore = m_sentRequest;
    auto putBack = [&] {
        if (earlier)
            KeepEarlierPayment(*earlier); // kept beside the mark again, as it was
        if (standing)
            WritePaymentRecord(*standing);
        else
            ForgetPaymentRecord();
        if (keepsEarlier)
            ForgetEarlierPayment(*standing); // the mark stands for it again
        if (newReference)
            ForgetFrozenOrder(reference);
        m_sentRequest = sentBefore;
    };
    const int remembered = m_status;
    for (;;) {
        m_sentRequest = fingerprint;
        std::wstring answer;
        PostReceipt receipt;
        const HRESULT posted = PostServiceRequest(*server, url, body, &answer, &receipt);
        const PaymentVerdict verdict =
            JudgePaymentAnswer(posted, server->lastError.load(), receipt, answer);
        m_status = E_FAIL;
        if (verdict.outcome == PaymentOutcome::Approved &&
            !ChargedAsShown(verdict, priced.prices->GetTotalPrice())) {
            // Charged, but not the amount shown: the order is held, never sent for a charge the
            // person did not agree to. The record keeps the payment answered with what it
            // charged; the person learns both amounts.
            WipeText(answer);
            record.workOrderId = verdict.workOrder;
            const std::wstring charged = ChargedAmountText(verdict);
            if (!HoldPayment(record, charged, &unrecorded))
                ReportError("DlgXSellPayment::SubmitSale", 3,
                            L"The payment held (work order %s, charged %s) could not be "
                            L"recorded: %s",
                            verdict.workOrder, charged, unrecorded);
            // Both parts as they are: the amounts' points end no sentence.
            ShowErrorMessage(
                L"MSG_CREDIT_CARD_SUBMISSION_FAILED",
                std::wstring_view(Format(L"Your card was charged %s, not the %s shown.", charged,
                                         Money(priced.prices->GetTotalPrice()))),
                std::wstring_view(
                    Format(L"Your order was not sent: it is held for customer support under "
                           L"work order %s. Please contact us with the work order number; do "
                           L"not pay again.",
                           verdict.workOrder)));
            break;
        }
        if (verdict.outcome == PaymentOutcome::Approved) {
            m_status = remembered;
            // Read in memory, never written to disk: a server that echoes the request would put
            // the card into a file. The answer stays here for the order's transmission.
            WipeText(m_paymentAnswer);
            m_paymentAnswer = answer;
            WipeText(answer);
            // Paid: recorded at once, before anything else can fail, so the next start packs and
            // sends this order when this run does not (where the record cannot be written anew,
            // the answer goes into the room its mark kept for it). Should even that fail, the
            // mark stays and the next start tells the person that the card may have been charged.
            record.workOrderId = verdict.workOrder;
            if (!RecordPaymentAnswer(record, &unrecorded))
                ReportError("DlgXSellPayment::SubmitSale", 3,
                            L"The payment's answer (work order %s) could not be recorded: %s",
                            verdict.workOrder, unrecorded);
            SetOrderAttribute(order.salesInfo, L"authorizationCode", verdict.workOrder);
            m_authorizedRequest = fingerprint;
            KeepPaidPrices(std::move(priced)); // the receipt shows what was paid
            break;
        }
        if (verdict.outcome == PaymentOutcome::Withdrawn) {
            // Cancelled (or the program closing) before any of it went: nothing was charged,
            // and the person chose it, so nothing is shown.
            putBack();
            WipeText(answer);
            break;
        }
        if (verdict.outcome == PaymentOutcome::Aborted) {
            // Broken off once it had gone: whether the service charged is unknown, so the mark
            // stays. The program closing has nothing to tell (the next start tells it); a person
            // who cancelled learns that the card may have been charged and how the payment is
            // finished, and the record says the person was told.
            WipeText(answer);
            if (IsQuitPending())
                break;
            record.unclear = true;
            RecordPaymentAnswer(record);
            ShowWarningMessage(L"MSG_PAYMENT_CANCELLED_SENT");
            break;
        }
        if (verdict.outcome == PaymentOutcome::Refused) {
            putBack();
            // Only a plain-text excerpt of the server's answer, never the card nor the account
            // it may echo back.
            ShowErrorDetail(L"MSG_CREDIT_CARD_SUBMISSION_FAILED", ServerText(answer),
                            L"The payment service did not accept the payment. Please check the "
                            L"card details and try again.");
            WipeText(answer);
            break;
        }
        WipeText(answer);
        const MessageOwners owners = CurrentMessageOwners();
        if (verdict.outcome == PaymentOutcome::NotSent) {
            // No connection: nothing went out. Retry sends the same request.
            if (AskRetryConnection(owners.mainWindow, owners.currentPage, L"MSG_ORDER_FAILURE"))
                continue;
            putBack();
            break;
        }
        // Sent, and no clear answer: the card may have been charged. The mark stays; Retry (or
        // a later Continue, in this run or after a restart) sends the very same request, which
        // the service charges once.
        if (AskRetryConnection(owners.mainWindow, owners.currentPage, L"MSG_PAYMENT_NOT_CONFIRMED",
                               L"MSG_PAYMENT_NOT_CONFIRMED_TITLE"))
            continue;
        // The person was told and chose not to send it again now: the next start says so, not
        // that the program stopped on the way.
        record.unclear = true;
        RecordPaymentAnswer(record);
        break;
    }
    WipeText(body);
    return m_status;
}

void DlgXSellPayment::OnContinue()
{
    m_back.EnableWindow(false);
    m_continue.EnableWindow(false);
    const WindowHandle self = handle();
    GoOnAfterPayment();
    // The page flow may have closed the program meanwhile.
    if (Window::FromHandle(self) == this) {
        m_back.EnableWindow(true);
        m_continue.EnableWindow(true);
    }
}

int DlgXSellPayment::Draw(DeviceContext &dc)
{
    if (m_drawingSurface.IsNull() || m_backgroundImage.IsNull())
        return 0;
    {
        Graphics g(m_drawingSurface);
        g.DrawImage(m_pageBackground, 0, 0, m_pageBackground.width(), m_pageBackground.height());
        if (!m_overlayImage.IsNull())
            g.DrawImage(m_overlayImage, kCollateralRect.left, kCollateralRect.top,
                        kCollateralRect.Width(), kCollateralRect.Height());
    }
    const Rect client = GetClientRect();
    dc.Copy(m_drawingSurface, 0, 0, client.Width(), client.Height(), 0, 0);
    return 1;
}

LRESULT DlgXSellPayment::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND) {
        const int id = LOWORD(wParam);
        const unsigned code = HIWORD(wParam);
        if (code == EN_UPDATE) {
            if (id >= kPaymentFirstName && id <= kPaymentState)
                OnBillingUpdate(id);
            return 0;
        }
        // The list tells of the user's pick with CBN_SELENDOK; CBN_SELCHANGE is handled alike.
        if (code == CBN_SELCHANGE || code == CBN_SELENDOK) {
            if (id == kPaymentShipMethod)
                OnShipMethodChanged();
            return 0;
        }
        if (code == BN_CLICKED) {
            switch (id) {
            case kPaymentSameAsShipping:
                OnSameAsShipping();
                return 0;
            case kPaymentHelp:
                ShowVerifyMessage(L"MSG_CARD_VERIFICATION");
                return 0;
            case kPaymentPrivacyPolicy:
                OpenDocument(m_viewer, *this, L"Privacy Policy", L"FILE_PRIVACYPOLICY");
                return 0;
            case kPaymentAuthorizeNet:
                ShellOpen(PaymentProcessorSite());
                return 0;
            case kPaymentBack:
                GoBack();
                return 0;
            case kPaymentContinue:
                OnContinue();
                return 0;
            default:
                break;
            }
        }
    }
    return QORDialogWnd::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
