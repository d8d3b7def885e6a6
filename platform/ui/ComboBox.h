#pragma once
// The drop-down list (Qt's combo box) with the Win32 combo box's shape: items with a text and an
// item number of data, the current selection, the extended user interface, and, for an
// owner-drawn list (CBS_OWNERDRAWVARIABLE), every item drawn by the window itself through
// DrawItem (the closed box's item with ODS_COMBOBOXEDIT) at the height MeasureItem gives.
//
// When the user picks an item, the list sends its parent WM_COMMAND (id, CBN_SELENDOK) with its
// handle, posted so that the parent's handler runs outside Qt's popup handling.

#include "platform/ui/Controls.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zenolo {

// Combo box styles.
constexpr std::uint32_t CBS_DROPDOWNLIST = 0x0003;
constexpr std::uint32_t CBS_OWNERDRAWVARIABLE = 0x0020;
constexpr std::uint32_t CBS_HASSTRINGS = 0x0200;
// Notification codes (high word of WM_COMMAND's wParam).
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT CBN_SELENDOK = 9;
// Item state of the item drawn in the closed box.
constexpr unsigned ODS_COMBOBOXEDIT = 0x1000;
constexpr int CB_ERR = -1;

class ComboBox : public Window
{
public:
    ComboBox();
    ~ComboBox() override;

    // The platform's combo rectangle: its height is that of the box with its list dropped. The
    // closed box is one item high (plus its frame); the list opens below it in the rest of the
    // height. Scroll bars (WS_HSCROLL, WS_VSCROLL) are the list's own, never the window's.
    bool Create(std::uint32_t style, const Rect &rect, WindowHandle parent, int id);

    // Appends an item; returns its index.
    int AddString(std::wstring_view text);
    void ResetContent();
    int GetCount() const;
    std::wstring GetLBText(int index) const;
    std::uintptr_t GetItemData(int index) const;
    void SetItemData(int index, std::uintptr_t data);
    // CB_ERR when nothing is selected.
    int GetCurSel() const;
    // Selects without notifying; CB_ERR (and no selection) for an index outside the list.
    int SetCurSel(int index);
    // Extended user interface: the list opens with the down arrow instead of stepping.
    void SetExtendedUI(bool extended) { m_extendedUi = extended; }
    bool GetExtendedUI() const { return m_extendedUi; }

    // What the user's pick does: selects the item and notifies the parent (CBN_SELENDOK).
    void PickItem(int index);

    // Owner drawing (CBS_OWNERDRAWVARIABLE). item.itemID is the item (-1: none), item.itemData
    // its data; the default draws the text.
    virtual void DrawItem(const DrawItemStruct &item);
    // An item's height; the default is the height of one line of text.
    virtual int MeasureItem(int index);
    // The order of two items for a sorted list; the default keeps the insertion order.
    virtual int CompareItem(int, int) { return 0; }

    // Paints the closed box: its frame and arrow, and the current item.
    void PaintClosedBox(DeviceContext &dc);

protected:
    QWidget *CreateWidget(QWidget *parent) override;

private:
    bool m_extendedUi = false;
};

} // namespace zenolo
