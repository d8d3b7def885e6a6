#include "wizard/DlgSelectStyle.h"

#include "framework/app/Messages.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/Text.h"
#include "toolkit/SkinSupport.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"

namespace zenolo {

namespace {

const Rect kProductListRect{516, 82, 916, 332};
const Rect kTitleRect{516, 125, 956, 153};
const Rect kSummaryRect{521, 155, 956, 305};
const Rect kStartRect{846, 669, 980, 693};
constexpr std::uint32_t kProductListStyle = 0x50210223; // child, visible, vertical scroll bar,
                                                       // tab stop, owner-drawn drop-down list
// The photo limit of the products whose choice asks for the program's update.
constexpr int kUpdatePhotoLimit = 100;

CProductionSession *Session()
{
    return CurrentAppControl ? CurrentAppControl->session() : nullptr;
}

QORBuildRequirements *MainProduct()
{
    CProductionSession *session = Session();
    return session ? session->mainProduct.get() : nullptr;
}

} // namespace

DlgSelectStyle::DlgSelectStyle() = default;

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
    FillProductCombo();
    sample.Create(handle(), &m_pageBackground);
    // The list's selection becomes the current product.
    OnProductSelected();
    if (const std::wstring overlay = CollateralSampleImage(MainProduct()); !overlay.empty())
        SetBackground(L"DLG_SELECT_STYLE", overlay);
    start.Create(L"BTN_START", handle(), kStartRect.left, kStartRect.top, kStartRect.right,
                 kStartRect.bottom, WS_CHILD | WS_VISIBLE, kCmdStart);
    start.SetParentBackground(&m_pageBackground);
    return true;
}

void DlgSelectStyle::FillProductCombo()
{
    productList.Create(kProductListStyle, kProductListRect, handle(), kCmdProductList);
    productList.SetExtendedUI(true);
    productList.SetGlyph(FindImageBitmap(L"NEW_PRODUCT_SMALL"));
    CProductionSession *session = Session();
    bool anyNew = false;
    if (session && session->optionList) {
        for (const auto &option : session->optionList->GetChildren()) {
            if (!EqualsNoCase(option->GetName(), L"ProductOption"))
                continue;
            const XmlAttribute *label = option->GetAttribute(int(tok::label));
            const int index = productList.AddString(label ? label->GetValue() : std::wstring());
            productList.SetItemData(index, 0);
            if (option.get() == session->selectedOption)
                productList.SetCurSel(index);
            if (option->GetFlags() & kNewProductFlag) {
                productList.SetItemData(index, 1);
                anyNew = true;
            }
        }
    }
    if (productList.GetCurSel() == CB_ERR)
        productList.SetCurSel(0);
    if (anyNew)
        newProductImage = FindImageBitmap(L"NEW_PRODUCT");
    // The labels come after the list, so the open list covers them.
    if (sample.title.Create(L"FLD_LGINFO", WS_CHILD | WS_VISIBLE, kTitleRect, handle(), 0)) {
        sample.title.SetParentBackground(&m_pageBackground);
        sample.title.SetAlignment(0x408);
    }
    if (sample.summary.Create(L"FLD_SMINFO", WS_CHILD | WS_VISIBLE, kSummaryRect, handle(), 0)) {
        sample.summary.SetParentBackground(&m_pageBackground);
        sample.summary.SetAlignment(0x404);
    }
}

void DlgSelectStyle::OnProductSelected()
{
    const int selected = productList.GetCurSel();
    if (selected == lastSelected || !CurrentAppControl)
        return;
    const WindowHandle self = handle();
    CurrentAppControl->WaitAllPagesIdle();
    if (!IsWindow(self) || !CurrentAppControl)
        return;
    const bool hasPlayer = sample.player.isAlive();
    if (hasPlayer) {
        sample.player.StopAndHide();
        productList.EnableWindow(false);
        EnableWindow(false);
    }
    CurrentAppControl->ChangeProduct(productList.GetLBText(selected));
    if (!IsWindow(self) || !CurrentAppControl)
        return;
    lastSelected = selected;
    productList.EnableWindow(true);
    EnableWindow(true);
    if (hasPlayer)
        sample.player.StopAndHide();
    CurrentAppControl->RefreshPages();
    if (CProductionSession *session = Session();
        session && session->photoLimit == kUpdatePhotoLimit)
        QORAppControl::RunUpdateCheck(*CurrentAppControl, true);
    if (!IsWindow(self))
        return;
    sample.Load(MainProduct());
    sample.play.ShowWindow(SW_SHOW);
    sample.pause.ShowWindow(SW_HIDE);
    Invalidate();
    tab(0).Invalidate();
}

void DlgSelectStyle::Refresh()
{
    const std::wstring overlay = CollateralSampleImage(MainProduct());
    m_overlayImage = Bitmap();
    SetBackground(L"DLG_SELECT_STYLE", overlay);
    if (IsWindowVisible())
        Invalidate();
}

void DlgSelectStyle::Activate()
{
    SetFocus();
}

bool DlgSelectStyle::Show(int showCommand)
{
    const bool showing = showCommand != SW_HIDE;
    tab(0).SetMarked(showing);
    if (showing)
        sample.Load(MainProduct());
    const bool wasVisible = ShowWindow(showCommand);
    if (showing) {
        sample.StartOnShow();
    } else {
        sample.player.Stop();
        sample.player.StopAndHide();
    }
    return wasVisible;
}

void DlgSelectStyle::Leave()
{
    sample.player.StopAndHide();
}

int DlgSelectStyle::Draw(DeviceContext &dc)
{
    const Rect client = GetClientRect();
    if (m_drawingSurface.IsNull())
        m_drawingSurface = Bitmap(client.Width(), client.Height());
    {
        Graphics g(m_drawingSurface);
        g.Clear(0xFFFFFFFF);
        g.DrawImage(m_backgroundImage, 0, 0);
        if (!kOverlayRect.IsEmpty() && !m_overlayImage.IsNull())
            g.DrawImage(m_overlayImage, kOverlayRect.left, kOverlayRect.top, kOverlayRect.Width(),
                        kOverlayRect.Height());
        if (!newProductImage.IsNull())
            g.DrawImage(newProductImage, kNewProductAt.x, kNewProductAt.y);
    }
    dc.Copy(m_drawingSurface, 0, 0, client.Width(), client.Height(), 0, 0);
    return 1;
}

LRESULT DlgSelectStyle::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_PLAYER_DONE) {
        sample.OnPlayerDone();
        return 0;
    }
    if (msg == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case kCmdRewind:
            sample.OnRewind();
            return 0;
        case kCmdPlay:
            sample.OnPlay();
            return 0;
        case kCmdPause:
            sample.OnPause();
            return 0;
        case kCmdStart:
            if (CurrentAppControl)
                CurrentAppControl->Next();
            return 0;
        case kCmdProductList:
            if (HIWORD(wParam) == CBN_SELENDOK)
                OnProductSelected();
            return 0;
        default:
            break;
        }
    }
    return QORDialogWnd::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
