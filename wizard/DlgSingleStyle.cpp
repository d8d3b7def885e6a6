/*
 * Builds the style page for a product with one option. Create makes the frame, background and
 * sample panel, then makes the session's selected option current through ChangeProduct, then adds
 * the overlay, texts, photo tips button and start button. The tips button's command reaches
 * OnPhotoTips through OnMessage, which opens the document into m_tips.
 */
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

} // namespace

DlgSingleStyle::DlgSingleStyle()
    : StylePage(kOverlayRect)
{}

DlgSingleStyle::~DlgSingleStyle()
{
    // The tips viewer goes before the page's child windows.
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
            // The result of ChangeProduct is not looked at; with no app control or no selected
            // option, no product is made current.
            CurrentAppControl->ChangeProduct(label ? label->GetValue() : std::wstring());
        }
    }
    if (const std::wstring overlay = CollateralSampleImage(MainProduct()); !overlay.empty())
        SetBackground(L"DLG_SINGLE_STYLE", overlay);

    CreateSampleTexts(kTitleRect, kSummaryRect);
    photoTips.Create(L"BTN_PHOTO_TIPS", handle(), kPhotoTipsRect.left, kPhotoTipsRect.top,
                     kPhotoTipsRect.right, kPhotoTipsRect.bottom, WS_CHILD | WS_VISIBLE,
                     kCmdPhotoTips);
    // The button draws over the page's own background.
    photoTips.SetParentBackground(&m_pageBackground);
    CreateStartButton();
    return true;
}

void DlgSingleStyle::Refresh()
{
    // Only repaints; unlike the select page, nothing is re-marked.
    if (IsWindowVisible())
        Invalidate();
}

bool DlgSingleStyle::SampleStartsOnShow()
{
    // True only while neither play nor pause is visible, that is, before either has been shown.
    return !sample.play.IsWindowVisible() && !sample.pause.IsWindowVisible();
}

void DlgSingleStyle::OnPhotoTips()
{
    OpenDocument(m_tips, *this, L"Photo Tips", L"FILE_SHOWMEHOW");
}

LRESULT DlgSingleStyle::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND && LOWORD(wParam) == kCmdPhotoTips) {
        OnPhotoTips();
        return 0;
    }
    return StylePage::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
