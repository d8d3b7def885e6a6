/*
 * Puts the Win32 tree-view calls onto a QTreeWidget: an item's handle is its QTreeWidgetItem
 * address, honoured only while it is in Private's set of live handles, with the parameter and both
 * image indexes in user roles of column 0. Qt's currentItemChanged and the calls below both end in
 * SelectionChanged, which compares with lastSelected, refreshes icons and sends TVN_SELCHANGED.
 * Before CreateWidget, and after its widget is destroyed, item calls return 0 or false.
 */
#include "platform/ui/TreeCtrl.h"

#include "platform/ui/MessageCore_p.h"
#include "platform/ui/QtFont_p.h"
#include "platform/ui/WindowWidget_p.h"

#include <QHeaderView>
#include <QPalette>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <unordered_set>

namespace zenolo {

namespace {

constexpr int kParamRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;
constexpr int kSelectedImageRole = Qt::UserRole + 3;

QColor ToQColor(ARGB c)
{
    return QColor::fromRgba(c);
}

// The tree's widget: Tab is the window's (see PreTranslateTabKey).
class TreeWidget : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;

protected:
    // When PreTranslateTabKey takes the event the tree never sees it.
    bool event(QEvent *e) override
    {
        return detail::PreTranslateTabKey(this, e) || QTreeWidget::event(e);
    }
};

} // namespace

struct TreeCtrl::Private
{
    TreeCtrl *owner = nullptr;
    QTreeWidget *tree = nullptr;
    // Handles of the items alive now: a handle is the item's address, so a stale handle of a
    // deleted item must never be followed.
    std::unordered_set<HTREEITEM> items;
    std::vector<QIcon> icons;
    std::vector<QIcon> selectedIcons;
    // Set while the control itself changes items, so that Qt's signals for programmatic changes
    // are not taken for the user's.
    int quiet = 0;
    HTREEITEM lastSelected = 0;

    // The set is checked before the cast, so a deleted item's handle, or any number never handed
    // out, gives null.
    QTreeWidgetItem *Item(HTREEITEM h) const
    {
        if (!h || !items.count(h))
            return nullptr;
        return reinterpret_cast<QTreeWidgetItem *>(h);
    }
    static HTREEITEM Handle(const QTreeWidgetItem *item)
    {
        return reinterpret_cast<HTREEITEM>(item);
    }
    // Removes the handles of the item and all its descendants, which Qt deletes along with it.
    void Forget(QTreeWidgetItem *item)
    {
        items.erase(Handle(item));
        for (int i = 0; i < item->childCount(); ++i)
            Forget(item->child(i));
    }
    // The icon depends on the current item. With image 2, selected image 3 and three icons, the
    // item shows icons[2] unselected and nothing selected, since 3 is out of range.
    void ApplyIcon(QTreeWidgetItem *item)
    {
        const int image = item->data(0, kImageRole).toInt();
        const int selected = item->data(0, kSelectedImageRole).toInt();
        const bool isSelected = tree && tree->currentItem() == item;
        const int index = isSelected ? selected : image;
        if (index >= 0 && size_t(index) < icons.size())
            item->setIcon(0, icons[size_t(index)]);
        else
            item->setIcon(0, QIcon());
    }
    // Parameters are read only for live handles; a 0 or dead handle leaves its parameter 0.
    // Nothing is sent without a parent.
    void Notify(UINT code, unsigned action, HTREEITEM oldItem, HTREEITEM newItem)
    {
        NMTREEVIEW nm;
        nm.hdr.hwndFrom = owner->handle();
        nm.hdr.idFrom = UINT_PTR(owner->GetDlgCtrlID());
        nm.hdr.code = code;
        nm.action = action;
        nm.itemOld = oldItem;
        nm.itemNew = newItem;
        if (QTreeWidgetItem *o = Item(oldItem))
            nm.paramOld = o->data(0, kParamRole).value<qlonglong>();
        if (QTreeWidgetItem *n = Item(newItem))
            nm.paramNew = n->data(0, kParamRole).value<qlonglong>();
        const WindowHandle parent = owner->GetParent();
        if (parent)
            SendMessage(parent, WM_NOTIFY, WPARAM(owner->GetDlgCtrlID()),
                        reinterpret_cast<LPARAM>(&nm));
    }
    void SelectionChanged(QTreeWidgetItem *current)
    {
        const HTREEITEM now = current ? Handle(current) : 0;
        // A previous selection that has been deleted is reported as 0, never as its dead handle.
        const HTREEITEM before = items.count(lastSelected) ? lastSelected : 0;
        // Compared with lastSelected, so the second of two calls for one change (the signal and a
        // direct call) returns here and the parent hears once.
        if (now == lastSelected)
            return;
        lastSelected = now;
        if (QTreeWidgetItem *b = Item(before))
            ApplyIcon(b);
        if (current)
            ApplyIcon(current);
        Notify(TVN_SELCHANGED, 0, before, now);
    }
};

TreeCtrl::TreeCtrl()
    : d(new Private)
{
    d->owner = this;
}

TreeCtrl::~TreeCtrl()
{
    DestroyWindow();
    delete d;
}

QWidget *TreeCtrl::CreateWidget(QWidget *parent)
{
    auto *tree = new TreeWidget(parent);
    tree->setColumnCount(1);
    tree->header()->hide();
    tree->setFrameShape(QFrame::NoFrame);
    tree->setIconSize(QSize(20, 20));
    const std::uint32_t style = GetStyle();
    tree->setRootIsDecorated(style & TVS_LINESATROOT);
    tree->setItemsExpandable(true);
    // 0x00200000 is the same bit as WS_VSCROLL; without it the tree never shows a vertical bar.
    tree->setVerticalScrollBarPolicy((style & 0x00200000) ? Qt::ScrollBarAsNeeded
                                                          : Qt::ScrollBarAlwaysOff);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    d->tree = tree;
    // Not gated by quiet: the calls that must stay silent block the tree's signals instead.
    QObject::connect(tree, &QTreeWidget::currentItemChanged, tree,
                     [this](QTreeWidgetItem *current, QTreeWidgetItem *) {
                         d->SelectionChanged(current);
                     });
    QObject::connect(tree, &QTreeWidget::itemExpanded, tree, [this](QTreeWidgetItem *item) {
        if (!d->quiet)
            d->Notify(TVN_ITEMEXPANDED, TVE_EXPAND, 0, Private::Handle(item));
    });
    QObject::connect(tree, &QTreeWidget::itemCollapsed, tree, [this](QTreeWidgetItem *item) {
        if (!d->quiet)
            d->Notify(TVN_ITEMEXPANDED, TVE_COLLAPSE, 0, Private::Handle(item));
    });
    // Once the widget is gone every handle is dropped and the calls see no tree.
    QObject::connect(tree, &QObject::destroyed, tree, [this] {
        d->tree = nullptr;
        d->items.clear();
        d->lastSelected = 0;
    });
    return tree;
}

HTREEITEM TreeCtrl::InsertItem(std::wstring_view text, int image, int selectedImage, LPARAM param,
                               HTREEITEM parent, HTREEITEM insertAfter)
{
    if (!d->tree)
        return 0;
    QTreeWidgetItem *parentItem = nullptr;
    if (parent != TVI_ROOT && parent != 0) {
        parentItem = d->Item(parent);
        if (!parentItem)
            return 0;
    }
    auto count = [&] {
        return parentItem ? parentItem->childCount() : d->tree->topLevelItemCount();
    };
    auto indexOf = [&](QTreeWidgetItem *child) {
        return parentItem ? parentItem->indexOfChild(child)
                          : d->tree->indexOfTopLevelItem(child);
    };
    int position = count();
    // A parent of 0 counts as the root, and insertAfter 0 or TVI_ROOT as TVI_LAST. Under siblings
    // A, B, C, inserting after B gives position 2; after an item under another parent returns 0.
    if (insertAfter == TVI_FIRST) {
        position = 0;
    } else if (insertAfter != TVI_LAST && insertAfter != 0 && insertAfter != TVI_ROOT) {
        QTreeWidgetItem *after = d->Item(insertAfter);
        if (!after || after->parent() != parentItem)
            return 0;
        position = indexOf(after) + 1;
    }
    auto *item = new QTreeWidgetItem;
    item->setText(0, QString::fromWCharArray(text.data(), qsizetype(text.size())));
    item->setData(0, kParamRole, qlonglong(param));
    item->setData(0, kImageRole, image);
    item->setData(0, kSelectedImageRole, selectedImage);
    d->items.insert(Private::Handle(item));
    {
        // The quiet count and the blocker keep anything Qt emits during the insertion from
        // reaching the parent.
        ++d->quiet;
        QSignalBlocker block(d->tree);
        if (parentItem)
            parentItem->insertChild(position, item);
        else
            d->tree->insertTopLevelItem(position, item);
        --d->quiet;
    }
    // Set after the insertion, since ApplyIcon asks whether the item is the tree's current one.
    d->ApplyIcon(item);
    return Private::Handle(item);
}

bool TreeCtrl::DeleteItem(HTREEITEM h)
{
    if (!d->tree)
        return false;
    // Clearing everything reports TVN_SELCHANGED with both items 0, and only when something was
    // selected.
    if (h == TVI_ROOT) {
        const HTREEITEM before = d->lastSelected;
        {
            ++d->quiet;
            QSignalBlocker block(d->tree);
            d->tree->clear();
            --d->quiet;
        }
        d->items.clear();
        d->lastSelected = 0;
        if (before)
            d->Notify(TVN_SELCHANGED, 0, 0, 0);
        return true;
    }
    QTreeWidgetItem *item = d->Item(h);
    if (!item)
        return false;
    // Handles go before the delete, so when Qt's selection signal runs SelectionChanged the
    // deleted item reads as dead and is reported as 0.
    d->Forget(item);
    ++d->quiet;
    // Qt moves the current item to a neighbour when the current one goes: that is a selection
    // change the parent hears about, as with the Win32 tree.
    delete item;
    --d->quiet;
    if (d->tree) {
        QTreeWidgetItem *current = d->tree->currentItem();
        // Catches a selection the signal did not settle: a dead lastSelected, or a current item
        // other than lastSelected, is reported now.
        if (!d->items.count(d->lastSelected) || Private::Handle(current) != d->lastSelected)
            d->SelectionChanged(current);
    }
    return true;
}

bool TreeCtrl::Expand(HTREEITEM h, unsigned action)
{
    QTreeWidgetItem *item = d->Item(h);
    if (!item)
        return false;
    // Expand and collapse made by this call are not reported; TVE_EXPAND wins when both bits are
    // set.
    ++d->quiet;
    if (action & TVE_EXPAND)
        item->setExpanded(true);
    else if (action & TVE_COLLAPSE)
        item->setExpanded(false);
    --d->quiet;
    return true;
}

bool TreeCtrl::IsExpanded(HTREEITEM h) const
{
    QTreeWidgetItem *item = d->Item(h);
    return item && item->isExpanded();
}

bool TreeCtrl::SelectItem(HTREEITEM h)
{
    if (!d->tree)
        return false;
    // Handle 0 clears the selection; SelectionChanged reports it only if something was selected.
    if (h == 0) {
        d->tree->setCurrentItem(nullptr);
        d->SelectionChanged(nullptr);
        return true;
    }
    QTreeWidgetItem *item = d->Item(h);
    if (!item)
        return false;
    d->tree->setCurrentItem(item);
    // Scrolled into view, then reported; SelectionChanged returns early if the signal already
    // reported it.
    d->tree->scrollToItem(item);
    d->SelectionChanged(item);
    return true;
}

HTREEITEM TreeCtrl::GetSelectedItem() const
{
    // Checked against the live set so a deleted item is never returned.
    return d->items.count(d->lastSelected) ? d->lastSelected : 0;
}

HTREEITEM TreeCtrl::GetRootItem() const
{
    if (!d->tree || d->tree->topLevelItemCount() == 0)
        return 0;
    return Private::Handle(d->tree->topLevelItem(0));
}

HTREEITEM TreeCtrl::GetParentItem(HTREEITEM h) const
{
    QTreeWidgetItem *item = d->Item(h);
    return item && item->parent() ? Private::Handle(item->parent()) : 0;
}

HTREEITEM TreeCtrl::GetChildItem(HTREEITEM h) const
{
    if (h == TVI_ROOT)
        return GetRootItem();
    QTreeWidgetItem *item = d->Item(h);
    return item && item->childCount() ? Private::Handle(item->child(0)) : 0;
}

HTREEITEM TreeCtrl::GetNextSiblingItem(HTREEITEM h) const
{
    QTreeWidgetItem *item = d->Item(h);
    if (!item)
        return 0;
    if (QTreeWidgetItem *parent = item->parent()) {
        const int i = parent->indexOfChild(item) + 1;
        return i < parent->childCount() ? Private::Handle(parent->child(i)) : 0;
    }
    // A top-level item: the tree exists, since the item is live and the set is emptied when the
    // widget is destroyed.
    const int i = d->tree->indexOfTopLevelItem(item) + 1;
    return i < d->tree->topLevelItemCount() ? Private::Handle(d->tree->topLevelItem(i)) : 0;
}

LPARAM TreeCtrl::GetItemData(HTREEITEM h) const
{
    QTreeWidgetItem *item = d->Item(h);
    return item ? LPARAM(item->data(0, kParamRole).value<qlonglong>()) : 0;
}

bool TreeCtrl::SetItemData(HTREEITEM h, LPARAM param)
{
    QTreeWidgetItem *item = d->Item(h);
    if (!item)
        return false;
    item->setData(0, kParamRole, qlonglong(param));
    return true;
}

std::wstring TreeCtrl::GetItemText(HTREEITEM h) const
{
    QTreeWidgetItem *item = d->Item(h);
    return item ? item->text(0).toStdWString() : std::wstring();
}

bool TreeCtrl::SetItemText(HTREEITEM h, std::wstring_view text)
{
    QTreeWidgetItem *item = d->Item(h);
    if (!item)
        return false;
    item->setText(0, QString::fromWCharArray(text.data(), qsizetype(text.size())));
    return true;
}

int TreeCtrl::GetCount() const
{
    return int(d->items.size());
}

bool TreeCtrl::IsItem(HTREEITEM h) const
{
    return d->Item(h) != nullptr;
}

void TreeCtrl::SetImageList(const std::vector<const Bitmap *> &images)
{
    d->icons.clear();
    // Null or empty bitmaps become empty icons so later indexes keep their positions; every live
    // item is then refreshed.
    for (const Bitmap *b : images)
        d->icons.push_back(b && !b->IsNull() ? QIcon(QPixmap::fromImage(b->image())) : QIcon());
    for (HTREEITEM h : d->items)
        d->ApplyIcon(reinterpret_cast<QTreeWidgetItem *>(h));
}

void TreeCtrl::SetBkColor(ARGB colour)
{
    if (!d->tree)
        return;
    QPalette p = d->tree->palette();
    // Base fills behind the items and Window the rest; auto-fill makes the widget paint Window
    // too.
    p.setColor(QPalette::Base, ToQColor(colour));
    p.setColor(QPalette::Window, ToQColor(colour));
    d->tree->setPalette(p);
    d->tree->setAutoFillBackground(true);
}

void TreeCtrl::SetTextColor(ARGB colour)
{
    if (!d->tree)
        return;
    QPalette p = d->tree->palette();
    p.setColor(QPalette::Text, ToQColor(colour));
    d->tree->setPalette(p);
}

void TreeCtrl::SetFont(const Font &font)
{
    // A null font is ignored; a font without points gets 9.
    if (d->tree && !font.IsNull())
        d->tree->setFont(detail::ToQFont(font, 9.0));
}

} // namespace zenolo
