#pragma once
// The style step of a product with one product option: the style's sample video with rewind,
// play, pause and volume, its title and summary, the photo tips and the start button. Creating
// the page makes the product's only option current.

#include "wizard/StylePage.h"

#include <memory>

namespace zenolo {

class CDocumentViewer;

class DlgSingleStyle : public StylePage
{
public:
    DlgSingleStyle();
    ~DlgSingleStyle() override;

    static std::unique_ptr<QORDialogWnd> NewPage();

    bool Create(QORPageHost *mainWindow, int left, int top, int right, int bottom) override;
    int GetId() const override { return kPageSelectStyle; }
    std::wstring GetName() const override { return L"DLG_SINGLE_STYLE"; }
    void Refresh() override;

    // Opens the photo tips ("FILE_SHOWMEHOW") in a document window over the page.
    void OnPhotoTips();

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CPushButtonCtrl photoTips;
    // Where the overlay image is drawn.
    static constexpr Rect kOverlayRect{500, 258, 980, 658};

protected:
    // The sample starts by itself only the first time the page shows.
    bool SampleStartsOnShow() override;

private:
    std::unique_ptr<CDocumentViewer> m_tips;
};

} // namespace zenolo
