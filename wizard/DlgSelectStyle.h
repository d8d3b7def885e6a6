#pragma once
// The style step of a product with several product options: the drop-down list of the options
// (new products marked), the chosen style's sample video with rewind, play, pause and volume,
// its title and summary, and the start button. Choosing another option changes the product.

#include "wizard/CQORComboBox.h"
#include "wizard/StylePage.h"

#include <memory>

namespace zenolo {

class DlgSelectStyle : public StylePage
{
public:
    DlgSelectStyle();
    ~DlgSelectStyle() override;

    static std::unique_ptr<QORDialogWnd> NewPage();

    bool Create(QORPageHost *mainWindow, int left, int top, int right, int bottom) override;
    int GetId() const override { return kPageSelectStyle; }
    std::wstring GetName() const override { return L"DLG_SELECT_STYLE"; }
    void Refresh() override;

    // Fills the list from the session's product options, selecting the session's option (else
    // the first row); marks new products.
    void FillProductCombo();
    // Marks the rows of the options that show as new (ShowsAsNew), and shows the large
    // new-product picture while one does.
    void MarkNewProducts();
    // An option shown as new: one the fetched product matrix offers and the installation's
    // configuration lacks (kNewProductFlag) whose style is not installed here yet, so that
    // choosing it downloads it. Once its style is installed it is marked no more.
    static bool ShowsAsNew(const XmlElement &option);
    // CBN_SELENDOK of the list: the selected row's product becomes current.
    void OnProductSelected();

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CQORComboBox productList;
    Bitmap newProductImage;
    int lastSelected = -1;
    static constexpr Rect kOverlayRect{516, 305, 936, 655};
    static constexpr Point kNewProductAt{834, 47};

protected:
    // The new-product glyph beside the list.
    void DrawOver(Graphics &g) override;
};

// The product-option flag of a product the fetched matrix offers and the local configuration
// lacks.
inline constexpr std::uint32_t kNewProductFlag = 0x10000000;

} // namespace zenolo
