#pragma once
// What the two style pages share: the sample panel and the start button, the overlay image drawn
// at the page's own place for it, the sample playing while the page shows and stopping when it
// hides or is left, and the commands of the panel's buttons and of the start button.

#include "toolkit/QORDialogWnd.h"
#include "wizard/StyleSamplePanel.h"

namespace zenolo {

class CProductionSession;
class QORBuildRequirements;

class StylePage : public QORDialogWnd
{
public:
    void Activate() override;
    // Showing loads the main product's sample and starts it (when SampleStartsOnShow says so);
    // hiding stops it.
    bool Show(int showCommand) override;
    void Leave() override;
    int Draw(DeviceContext &dc) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    StyleSamplePanel sample;
    CPushButtonCtrl start;

protected:
    explicit StylePage(const Rect &overlayRect)
        : m_overlayRect(overlayRect)
    {}

    // The sample's title and summary labels at this page's places.
    void CreateSampleTexts(const Rect &titleRect, const Rect &summaryRect);
    // The start button, at the same place on both pages.
    void CreateStartButton();
    // Whether the sample starts as the page shows.
    virtual bool SampleStartsOnShow() { return true; }
    // What the page draws over its background and overlay.
    virtual void DrawOver(Graphics &) {}

    // The current session and its main product; null without them.
    static CProductionSession *Session();
    static QORBuildRequirements *MainProduct();

private:
    Rect m_overlayRect;
};

} // namespace zenolo
