#include "wizard/DlgSingleStyle.h"

#include "framework/app/Messages.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "toolkit/CDocumentViewer.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"

namespace zenolo {

namespace {

const Rect kTitleRect{52, 58, 492, 86};
const Rect kSummaryRect{518, 108, 953, 258};
const Rect kPhotoTipsRect{34, 580, 367, 645};
const Rect kStartRect{846, 669, 980, 693};

QORBuildRequirements *MainProduct()
{
    CProductionSession *session = CurrentAppControl ? CurrentAppControl->session() : nullptr;
    return session ? session->mainProduct.get() : nullptr;
}

} // namespace

DlgSingleStyle::DlgSingleStyle() = default;

DlgSingleStyle::~DlgSingleStyle()
{
    m_tips.reset();
    start.DestroyWindow();
    photoTips.DestroyWindow();
    sample.DestroyWindows();
}

std::unique_ptr<QORDialogWnd> DlgSingleStyle::NewPage()
{
    return std::make_unique<DlgSingleStyle>();
}

bool DlgSingleStyle::Create(QORPageHost *mainWindow, int left, int top, int right, int bottom)
{
    CreateFrame(mainWindow, Rect{left, top, right, bottom}, true, L"DLG_SINGLE_STYLE",
                kPageSelectStyle);
    SetBackground(L"DLG_SINGLE_STYLE");
    sample.Create(handle(), &m_pageBackground);

    // The product's only option becomes current.
    if (CurrentAppControl) {
        CProductionSession *session = CurrentAppControl->session();
        if (session && session->selectedOption) {
            const XmlAttribute *label = session->selectedOption->GetAttribute(int(tok::label));
            CurrentAppControl->ChangeProduct(label ? label->GetValue() : std::wstring());
        }
    }
    if (const std::wstring overlay = CollateralSampleImage(MainProduct()); !overlay.empty())
        SetBackground(L"DLG_SINGLE_STYLE", overlay);

    if (sample.title.Create(L"FLD_LGINFO", WS_CHILD | WS_VISIBLE, kTitleRect, handle(), 0)) {
        sample.title.SetParentBackground(&m_pageBackground);
        sample.title.SetAlignment(0x408);
    }
    if (sample.summary.Create(L"FLD_SMINFO", WS_CHILD | WS_VISIBLE, kSummaryRect, handle(), 0)) {
        sample.summary.SetParentBackground(&m_pageBackground);
        sample.summary.SetAlignment(0x404);
    }
    photoTips.Create(L"BTN_PHOTO_TIPS", handle(), kPhotoTipsRect.left, kPhotoTipsRect.top,
                     kPhotoTipsRect.right, kPhotoTipsRect.bottom, WS_CHILD | WS_VISIBLE,
                     kCmdPhotoTips);
    photoTips.SetParentBackground(&m_pageBackground);
    start.Create(L"BTN_START", handle(), kStartRect.left, kStartRect.top, kStartRect.right,
                 kStartRect.bottom, WS_CHILD | WS_VISIBLE, kCmdStart);
    start.SetParentBackground(&m_pageBackground);
    return true;
}

void DlgSingleStyle::Refresh()
{
    if (IsWindowVisible())
        Invalidate();
}

void DlgSingleStyle::Activate()
{
    SetFocus();
}

bool DlgSingleStyle::Show(int showCommand)
{
    const bool showing = showCommand != SW_HIDE;
    tab(0).SetMarked(showing);
    if (showing)
        sample.Load(MainProduct());
    const bool wasVisible = ShowWindow(showCommand);
    if (showing) {
        // The sample starts by itself only the first time the page shows.
        if (!sample.play.IsWindowVisible() && !sample.pause.IsWindowVisible())
            sample.StartOnShow();
    } else {
        sample.player.Stop();
        sample.player.StopAndHide();
    }
    return wasVisible;
}

void DlgSingleStyle::Leave()
{
    sample.player.StopAndHide();
}

int DlgSingleStyle::Draw(DeviceContext &dc)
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
    }
    dc.Copy(m_drawingSurface, 0, 0, client.Width(), client.Height(), 0, 0);
    return 1;
}

void DlgSingleStyle::OnPhotoTips()
{
    OpenDocument(m_tips, *this, L"Photo Tips", L"FILE_SHOWMEHOW");
}

LRESULT DlgSingleStyle::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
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
        case kCmdPhotoTips:
            OnPhotoTips();
            return 0;
        case kCmdStart:
            if (CurrentAppControl)
                CurrentAppControl->Next();
            return 0;
        default:
            break;
        }
    }
    return QORDialogWnd::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
