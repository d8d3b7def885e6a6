/*
 * Builds the style page for a product with several options. Create makes the frame and background,
 * fills the drop-down from the session's ProductOption children, makes the list's row the current
 * product through OnProductSelected, then adds the overlay and start button. Each row's item data
 * is 1 for an option that ShowsAsNew and 0 otherwise; FillProductCombo and MarkNewProducts walk
 * the same filtered children in the same order, so row n is the nth ProductOption. lastSelected
 * holds the row that last became current.
 */
#include "wizard/DlgSelectStyle.h"

#include "framework/app/Messages.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "model/QORDatabase.h"
#include "platform/base/Text.h"
#include "toolkit/SkinSupport.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"

namespace zenolo {

namespace {

const Rect kProductListRect{516, 82, 916, 332};
const Rect kTitleRect{516, 125, 956, 153};
const Rect kSummaryRect{521, 155, 956, 305};
constexpr std::uint32_t kProductListStyle = 0x50210223; // child, visible, vertical scroll bar,
                                                       // tab stop, owner-drawn drop-down list
// The photo limit of the products whose choice asks for the program's update.
constexpr int kUpdatePhotoLimit = 100;

} // namespace

DlgSelectStyle::DlgSelectStyle()
    : StylePage(kOverlayRect)
{}

DlgSelectStyle::~DlgSelectStyle()
{
    start.DestroyWindow();
    sample.DestroyWindows();
    productList.DestroyWindow();
}

std::unique_ptr<QORDialogWnd> DlgSelectStyle::NewPage()
{
    return std::make_unique<DlgSelectStyle>();
}

bool DlgSelectStyle::Create(QORPageHost *mainWindow, int left, int top, int right, int bottom)
{
    CreateFrame(mainWindow, Rect{left, top, right, bottom}, true, L"DLG_SELECT_STYLE",
                kPageSelectStyle);
    SetBackground(L"DLG_SELECT_STYLE");
    // The list must exist and hold a selection before OnProductSelected reads GetCurSel.
    FillProductCombo();
    sample.Create(handle(), &m_pageBackground);
    // The list's selection becomes the current product.
    OnProductSelected();
    // With no collateral image the plain background set above stays.
    if (const std::wstring overlay = CollateralSampleImage(MainProduct()); !overlay.empty())
        SetBackground(L"DLG_SELECT_STYLE", overlay);
    CreateStartButton();
    return true;
}

void DlgSelectStyle::FillProductCombo()
{
    productList.Create(kProductListStyle, kProductListRect, handle(), kCmdProductList);
    productList.SetExtendedUI(true);
    productList.SetGlyph(FindImageBitmap(L"NEW_PRODUCT_SMALL"));
    CProductionSession *session = Session();
    if (session && session->optionList) {
        for (const auto &option : session->optionList->GetChildren()) {
            // Other children get no row, so row indices count ProductOption children only.
            if (!EqualsNoCase(option->GetName(), L"ProductOption"))
                continue;
            const XmlAttribute *label = option->GetAttribute(int(tok::label));
            // An option without a label gets an empty row, and choosing it passes an empty label
            // to ChangeProduct.
            const int index = productList.AddString(label ? label->GetValue() : std::wstring());
            productList.SetItemData(index, 0);
            if (option.get() == session->selectedOption)
                productList.SetCurSel(index);
        }
    }
    // No option matched the session's selected one, so the first row is chosen; on an empty list
    // this fails, and GetCurSel stays CB_ERR (-1), equal to the initial lastSelected, so
    // OnProductSelected changes nothing.
    if (productList.GetCurSel() == CB_ERR)
        productList.SetCurSel(0);
    MarkNewProducts();
    // The labels come after the list, so the open list covers them.
    CreateSampleTexts(kTitleRect, kSummaryRect);
}

bool DlgSelectStyle::ShowsAsNew(const XmlElement &option)
{
    if (!(option.GetFlags() & kNewProductFlag))
        return false;
    const XmlAttribute *refSku = option.GetAttribute(int(tok::refSku));
    // A missing or empty refSku always counts as new; otherwise the option is new only while
    // IsStyleWhole is false for its media server path.
    return !refSku || refSku->GetValue().empty() ||
           !QORDatabase::IsStyleWhole(CProductionSession::GetMediaServerPath(refSku->GetValue(), {}));
}

void DlgSelectStyle::MarkNewProducts()
{
    CProductionSession *session = Session();
    bool anyNew = false;
    int index = 0;
    if (session && session->optionList) {
        for (const auto &option : session->optionList->GetChildren()) {
            if (!EqualsNoCase(option->GetName(), L"ProductOption"))
                continue;
            const bool isNew = ShowsAsNew(*option);
            // Guards against a list holding fewer rows than there are options.
            if (index < productList.GetCount())
                productList.SetItemData(index, isNew ? 1 : 0);
            anyNew = anyNew || isNew;
            ++index;
        }
    }
    // A null bitmap makes DrawOver draw nothing.
    newProductImage = anyNew ? FindImageBitmap(L"NEW_PRODUCT") : Bitmap();
    if (productList.isAlive())
        productList.Invalidate();
}

void DlgSelectStyle::OnProductSelected()
{
    const int selected = productList.GetCurSel();
    // Re-choosing the current row does nothing.
    if (selected == lastSelected || !CurrentAppControl)
        return;
    // WaitAllPagesIdle dispatches messages, during which this page can be destroyed; the saved
    // handle is tested afterwards because members may no longer be usable.
    const WindowHandle self = handle();
    CurrentAppControl->WaitAllPagesIdle();
    if (!IsWindow(self) || !CurrentAppControl)
        return;
    const bool hasPlayer = sample.player.isAlive();
    // While a sample player lives it is stopped and the list and page are disabled, so no second
    // choice arrives during ChangeProduct.
    if (hasPlayer) {
        sample.player.StopAndHide();
        productList.EnableWindow(false);
        EnableWindow(false);
    }
    const bool changed = CurrentAppControl->ChangeProduct(productList.GetLBText(selected));
    if (!IsWindow(self) || !CurrentAppControl)
        return;
    // A style whose download was cancelled or failed did not become the current one: the list
    // names the style that still is, as before the choice.
    if (!changed && lastSelected >= 0)
        productList.SetCurSel(lastSelected);
    else
        lastSelected = selected;
    productList.EnableWindow(true);
    EnableWindow(true);
    if (hasPlayer)
        sample.player.StopAndHide();
    // This also runs Refresh on this page, re-marking new products for the style just changed to.
    CurrentAppControl->RefreshPages();
    if (CProductionSession *session = Session();
        session && session->photoLimit == kUpdatePhotoLimit)
        QORAppControl::RunUpdateCheck(*CurrentAppControl, true);
    // The page is checked again after the update hook, before any member is touched.
    if (!IsWindow(self))
        return;
    sample.Load(MainProduct());
    // The sample is left stopped: play shown, pause hidden.
    sample.play.ShowWindow(SW_SHOW);
    sample.pause.ShowWindow(SW_HIDE);
    Invalidate();
    tab(0).Invalidate();
}

void DlgSelectStyle::Refresh()
{
    // A style chosen meanwhile may have been downloaded: it is new no more.
    MarkNewProducts();
    const std::wstring overlay = CollateralSampleImage(MainProduct());
    // Unlike Create, the background is set even when the overlay name is empty, after the held
    // overlay picture is reset.
    m_overlayImage = Bitmap();
    SetBackground(L"DLG_SELECT_STYLE", overlay);
    if (IsWindowVisible())
        Invalidate();
}

void DlgSelectStyle::DrawOver(Graphics &g)
{
    if (!newProductImage.IsNull())
        g.DrawImage(newProductImage, kNewProductAt.x, kNewProductAt.y);
}

LRESULT DlgSelectStyle::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Every other notification from the list, such as a cancelled drop-down, is swallowed with 0
    // and changes nothing.
    if (msg == WM_COMMAND && LOWORD(wParam) == kCmdProductList) {
        if (HIWORD(wParam) == CBN_SELENDOK)
            OnProductSelected();
        return 0;
    }
    return StylePage::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
