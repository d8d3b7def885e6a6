#pragma once
// The tree-view control: a native tree (Qt's tree widget) with the Win32 tree's shape. Items are
// named by handles (0 is none; TVI_ROOT stands for the invisible root), each carries a text, an
// image index into the control's image list and a parameter. The parent window is told of
// selection changes and of items opened or closed by the user through WM_NOTIFY with an
// NMTREEVIEW (TVN_SELCHANGED, TVN_ITEMEXPANDED); changes made through the calls below send
// TVN_SELCHANGED for a new selection only, as the Win32 tree does.

#include "platform/ui/Window.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

using HTREEITEM = std::uintptr_t;
constexpr HTREEITEM TVI_ROOT = HTREEITEM(-0x10000);
constexpr HTREEITEM TVI_FIRST = HTREEITEM(-0x0FFFF);
constexpr HTREEITEM TVI_LAST = HTREEITEM(-0x0FFFE);

// Tree styles.
constexpr std::uint32_t TVS_HASBUTTONS = 0x0001;
constexpr std::uint32_t TVS_HASLINES = 0x0002;
constexpr std::uint32_t TVS_LINESATROOT = 0x0004;
constexpr std::uint32_t TVS_SHOWSELALWAYS = 0x0020;

// Expand actions.
constexpr unsigned TVE_COLLAPSE = 0x1;
constexpr unsigned TVE_EXPAND = 0x2;

// Notification codes (wide forms).
constexpr UINT TVN_SELCHANGED = UINT(-451);
constexpr UINT TVN_ITEMEXPANDED = UINT(-431);

struct NMHDR
{
    WindowHandle hwndFrom = 0;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};

struct NMTREEVIEW
{
    NMHDR hdr;
    unsigned action = 0;
    HTREEITEM itemOld = 0;
    HTREEITEM itemNew = 0;
    LPARAM paramOld = 0;
    LPARAM paramNew = 0;
};

class TreeCtrl : public Window
{
public:
    TreeCtrl();
    ~TreeCtrl() override;

    // Inserts under parent (TVI_ROOT for a root item) after insertAfter (TVI_FIRST, TVI_LAST or
    // a sibling); image -1 shows none. 0 when parent or insertAfter is not an item here.
    HTREEITEM InsertItem(std::wstring_view text, int image, int selectedImage, LPARAM param,
                         HTREEITEM parent = TVI_ROOT, HTREEITEM insertAfter = TVI_LAST);
    // The item and everything below it (TVI_ROOT: every item).
    bool DeleteItem(HTREEITEM item);
    bool DeleteAllItems() { return DeleteItem(TVI_ROOT); }
    bool Expand(HTREEITEM item, unsigned action);
    bool IsExpanded(HTREEITEM item) const;
    // Makes the item the selected (caret) item; sends TVN_SELCHANGED when it changes.
    bool SelectItem(HTREEITEM item);
    HTREEITEM GetSelectedItem() const;
    HTREEITEM GetRootItem() const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    bool ItemHasChildren(HTREEITEM item) const { return GetChildItem(item) != 0; }
    LPARAM GetItemData(HTREEITEM item) const;
    bool SetItemData(HTREEITEM item, LPARAM param);
    std::wstring GetItemText(HTREEITEM item) const;
    bool SetItemText(HTREEITEM item, std::wstring_view text);
    int GetCount() const;
    // True while the handle names an item of this tree.
    bool IsItem(HTREEITEM item) const;

    // The pictures the items' image indexes name (copied).
    void SetImageList(const std::vector<const Bitmap *> &images);
    void SetBkColor(ARGB colour);
    void SetTextColor(ARGB colour);
    void SetFont(const Font &font);

protected:
    QWidget *CreateWidget(QWidget *parent) override;

private:
    struct Private;
    Private *d;
};

} // namespace zenolo
