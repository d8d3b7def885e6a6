/*
 * Implements the behaviour both style pages share. A page reaches the session through
 * CurrentAppControl and builds its sample labels and start button over its own background. It
 * loads and plays the main product's sample when it shows, and stops the sample when it is hidden
 * or left. Drawing puts the background, the optional overlay and the subclass's DrawOver into one
 * cached bitmap, then copies that bitmap to the device context. Panel commands go to the sample
 * panel, and the start button calls the main window's Next.
 */
#include "wizard/StylePage.h"

#include "framework/app/Messages.h"
#include "model/QORBuildRequirements.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"

namespace zenolo {

namespace {

// Left, top, right, bottom: a button 134 by 24 pixels (980 - 846, 693 - 669).
const Rect kStartRect{846, 669, 980, 693};

} // namespace

CProductionSession *StylePage::Session()
{
    // Null before the main window exists and after it is gone, so Session and MainProduct can be
    // called at any time.
    return CurrentAppControl ? CurrentAppControl->session() : nullptr;
}

QORBuildRequirements *StylePage::MainProduct()
{
    CProductionSession *session = Session();
    return session ? session->mainProduct.get() : nullptr;
}

void StylePage::CreateSampleTexts(const Rect &titleRect, const Rect &summaryRect)
{
    if (sample.title.Create(L"FLD_LGINFO", WS_CHILD | WS_VISIBLE, titleRect, handle(), 0)) {
        sample.title.SetParentBackground(&m_pageBackground);
        sample.title.SetAlignment(0x408);
    }
    if (sample.summary.Create(L"FLD_SMINFO", WS_CHILD | WS_VISIBLE, summaryRect, handle(), 0)) {
        sample.summary.SetParentBackground(&m_pageBackground);
        sample.summary.SetAlignment(0x404);
    }
}

void StylePage::CreateStartButton()
{
    start.Create(L"BTN_START", handle(), kStartRect.left, kStartRect.top, kStartRect.right,
                 kStartRect.bottom, WS_CHILD | WS_VISIBLE | WS_TABSTOP, kCmdStart);
    start.SetParentBackground(&m_pageBackground);
}

void StylePage::Activate()
{
    SetFocus();
}

bool StylePage::Show(int showCommand)
{
    // Any command other than SW_HIDE counts as showing, and the first tab's mark follows it.
    const bool showing = showCommand != SW_HIDE;
    tab(0).SetMarked(showing);
    // The sample is loaded before the window is made visible, and StartOnShow plays it afterwards.
    if (showing)
        sample.Load(MainProduct());
    const bool wasVisible = ShowWindow(showCommand);
    if (showing) {
        if (SampleStartsOnShow())
            sample.StartOnShow();
    } else {
        sample.player.Stop();
        sample.player.StopAndHide();
    }
    return wasVisible;
}

void StylePage::Leave()
{
    sample.player.StopAndHide();
}

int StylePage::Draw(DeviceContext &dc)
{
    const Rect client = GetClientRect();
    // The surface is made once, at the client size of the first draw, and every later draw reuses
    // it.
    if (m_drawingSurface.IsNull())
        m_drawingSurface = Bitmap(client.Width(), client.Height());
    {
        // The inner scope ends the Graphics before the bitmap is copied to dc.
        Graphics g(m_drawingSurface);
        g.Clear(0xFFFFFFFF);
        g.DrawImage(m_backgroundImage, 0, 0);
        if (!m_overlayRect.IsEmpty() && !m_overlayImage.IsNull())
            g.DrawImage(m_overlayImage, m_overlayRect.left, m_overlayRect.top,
                        m_overlayRect.Width(), m_overlayRect.Height());
        DrawOver(g);
    }
    dc.Copy(m_drawingSurface, 0, 0, client.Width(), client.Height(), 0, 0);
    return 1;
}

LRESULT StylePage::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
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
            // With no main window, Start does nothing.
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
