#include "platform/ui/ComboBox.h"

#include "platform/ui/WindowWidget_p.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>

#include <algorithm>

namespace zenolo {

namespace {

constexpr int kDataRole = Qt::UserRole + 1;

class ComboWidget;

// Draws the open list's items through the window's DrawItem and sizes them by MeasureItem.
class OwnerDrawDelegate : public QStyledItemDelegate
{
public:
    OwnerDrawDelegate(ComboBox *owner, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_owner(owner)
    {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        const Rect item{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
        DeviceContext dc(painter, m_owner->handle(), item);
        DrawItemStruct draw;
        draw.dc = &dc;
        draw.rcItem = item;
        draw.hwndItem = m_owner->handle();
        draw.itemID = index.row();
        draw.itemData = std::uintptr_t(index.data(kDataRole).toULongLong());
        if (option.state & QStyle::State_Selected)
            draw.itemState |= ODS_SELECTED;
        if (option.state & QStyle::State_HasFocus)
            draw.itemState |= ODS_FOCUS;
        m_owner->DrawItem(draw);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {option.rect.width(), m_owner->MeasureItem(index.row())};
    }

private:
    ComboBox *m_owner;
};

class ComboWidget : public QComboBox
{
public:
    ComboWidget(QWidget *parent, ComboBox *owner)
        : QComboBox(parent)
        , m_owner(owner)
    {
        setFocusPolicy(Qt::StrongFocus);
        // The list drops below (or above) the box as a list that scrolls, as Win32's does, never
        // as a menu over the box sized to every item (which a scaled window cuts off).
        setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
        // The user's pick (not a programmatic selection) is what the parent hears of.
        QObject::connect(this, &QComboBox::activated, this,
                         [this](int index) { m_owner->PickItem(index); });
    }
    bool ownerDraw = false;
    // Rows the dropped list was given room for by its window rectangle.
    int designedRows = 30;

    // The dropped list fits where the person can see it: on a window shown scaled (embedded in
    // a graphics view), Qt fits the list to the screen but not to the window, so a list below a
    // box near the window's bottom was cut off without a scroll bar. Here the list takes the
    // side of the box with more room inside the window, as many rows as fit there (it scrolls
    // when there are more), and stays within the window.
    void showPopup() override
    {
        QWidget *top = window();
        const bool embedded = top && top != this && top->graphicsProxyWidget();
        if (!embedded) {
            setMaxVisibleItems(designedRows);
            QComboBox::showPopup();
            return;
        }
        const QRect box(mapTo(top, QPoint(0, 0)), size());
        const int rowHeight = std::max(1, view()->sizeHintForRow(0));
        constexpr int kFrame = 4; // the list's frame, top and bottom
        const int below = top->height() - box.bottom() - 1;
        const int above = box.top();
        const int wanted = std::min(designedRows, count());
        const bool fitsBelow = (below - kFrame) / rowHeight >= wanted;
        const int room = fitsBelow ? below : std::max(below, above);
        setMaxVisibleItems(std::clamp((room - kFrame) / rowHeight, 1, std::max(1, designedRows)));
        QComboBox::showPopup();
        QWidget *list = view()->window();
        if (!list || list == top)
            return;
        QGraphicsProxyWidget *proxy = list->graphicsProxyWidget();
        QPoint at(box.left(), box.bottom() + 1);
        if (!fitsBelow && above > below)
            at.setY(box.top() - list->height());
        at.setX(std::clamp(at.x(), 0, std::max(0, top->width() - list->width())));
        at.setY(std::clamp(at.y(), 0, std::max(0, top->height() - list->height())));
        if (proxy)
            proxy->setPos(at);
        else
            list->move(at);
    }

protected:
    // Tab is the window's (see PreTranslateTabKey).
    bool event(QEvent *e) override
    {
        return detail::PreTranslateTabKey(this, e) || QComboBox::event(e);
    }
    void paintEvent(QPaintEvent *e) override
    {
        if (!ownerDraw) {
            QComboBox::paintEvent(e);
            return;
        }
        QPainter painter(this);
        DeviceContext dc(&painter, m_owner->handle(), Rect{0, 0, width(), height()});
        m_owner->PaintClosedBox(dc);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // The extended user interface opens the list with the down arrow instead of stepping.
        if (m_owner->GetExtendedUI() && (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) &&
            !(e->modifiers() & Qt::AltModifier)) {
            showPopup();
            e->accept();
            return;
        }
        QComboBox::keyPressEvent(e);
    }

private:
    ComboBox *m_owner;
};

ComboWidget *Combo(const Window &w)
{
    return dynamic_cast<ComboWidget *>(w.widget());
}

} // namespace

ComboBox::ComboBox() = default;

ComboBox::~ComboBox()
{
    DestroyWindow();
}

bool ComboBox::Create(std::uint32_t style, const Rect &rect, WindowHandle parent, int id)
{
    constexpr std::uint32_t kWindowScrollBars = 0x00300000; // WS_HSCROLL | WS_VSCROLL
    style &= ~kWindowScrollBars;
    // The closed box: one item and the frame around it.
    const int itemHeight = (style & CBS_OWNERDRAWVARIABLE) ? MeasureItem(-1) : 16;
    const int boxHeight = std::min(rect.Height(), itemHeight + 8);
    if (!CreateEx(0, L"", style, Rect{rect.left, rect.top, rect.right, rect.top + boxHeight},
                  parent, id))
        return false;
    if (ComboWidget *combo = Combo(*this)) {
        combo->setFixedHeight(boxHeight);
        const int listHeight = std::max(itemHeight, rect.Height() - boxHeight);
        combo->designedRows = std::max(1, listHeight / std::max(1, itemHeight));
        combo->setMaxVisibleItems(combo->designedRows);
    }
    return true;
}

QWidget *ComboBox::CreateWidget(QWidget *parent)
{
    auto *combo = new ComboWidget(parent, this);
    if (GetStyle() & CBS_OWNERDRAWVARIABLE) {
        combo->ownerDraw = true;
        combo->setItemDelegate(new OwnerDrawDelegate(this, combo));
    }
    return combo;
}

int ComboBox::AddString(std::wstring_view text)
{
    ComboWidget *combo = Combo(*this);
    if (!combo)
        return CB_ERR;
    // Adding never changes the selection, as the platform's list does.
    const int selected = combo->currentIndex();
    const QSignalBlocker block(combo);
    combo->addItem(QString::fromWCharArray(text.data(), qsizetype(text.size())),
                   QVariant::fromValue<qulonglong>(0));
    const int index = combo->count() - 1;
    combo->setItemData(index, QVariant::fromValue<qulonglong>(0), kDataRole);
    combo->setCurrentIndex(selected);
    return index;
}

void ComboBox::ResetContent()
{
    if (ComboWidget *combo = Combo(*this)) {
        const QSignalBlocker block(combo);
        combo->clear();
    }
}

int ComboBox::GetCount() const
{
    ComboWidget *combo = Combo(*this);
    return combo ? combo->count() : 0;
}

std::wstring ComboBox::GetLBText(int index) const
{
    ComboWidget *combo = Combo(*this);
    if (!combo || index < 0 || index >= combo->count())
        return {};
    return combo->itemText(index).toStdWString();
}

std::uintptr_t ComboBox::GetItemData(int index) const
{
    ComboWidget *combo = Combo(*this);
    if (!combo || index < 0 || index >= combo->count())
        return 0;
    return std::uintptr_t(combo->itemData(index, kDataRole).toULongLong());
}

void ComboBox::SetItemData(int index, std::uintptr_t data)
{
    ComboWidget *combo = Combo(*this);
    if (combo && index >= 0 && index < combo->count())
        combo->setItemData(index, QVariant::fromValue<qulonglong>(data), kDataRole);
}

int ComboBox::GetCurSel() const
{
    ComboWidget *combo = Combo(*this);
    if (!combo || combo->currentIndex() < 0)
        return CB_ERR;
    return combo->currentIndex();
}

int ComboBox::SetCurSel(int index)
{
    ComboWidget *combo = Combo(*this);
    if (!combo)
        return CB_ERR;
    const QSignalBlocker block(combo);
    if (index < 0 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        return CB_ERR;
    }
    combo->setCurrentIndex(index);
    combo->update();
    return index;
}

void ComboBox::PickItem(int index)
{
    if (SetCurSel(index) == CB_ERR)
        return;
    PostMessage(GetParent(), WM_COMMAND, MAKEWPARAM(unsigned(GetDlgCtrlID()), CBN_SELENDOK),
                LPARAM(handle()));
}

void ComboBox::DrawItem(const DrawItemStruct &item)
{
    if (!item.dc || item.itemID < 0)
        return;
    const Rect &r = item.rcItem;
    const bool selected = item.itemState & ODS_SELECTED;
    item.dc->FillSolid(selected ? GetSysColor(COLOR_HIGHLIGHT) : 0xFFFFFFFF, r.left, r.top,
                       r.Width(), r.Height());
    item.dc->DrawString(GetLBText(item.itemID), Font(L"Arial", 9), r.left + 2, r.top, r.Width() - 2,
                        r.Height(), TextAlign::Near, TextAlign::Center,
                        selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : 0xFF000000, false);
}

int ComboBox::MeasureItem(int)
{
    ComboWidget *combo = Combo(*this);
    return combo ? QFontMetrics(combo->font()).height() + 2 : 16;
}

void ComboBox::PaintClosedBox(DeviceContext &dc)
{
    ComboWidget *combo = Combo(*this);
    QPainter *painter = dc.painter();
    if (!combo || !painter)
        return;
    // The frame and the arrow come from the style; the item inside is the window's own drawing.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = false;
    option.currentText.clear();
    combo->style()->drawComplexControl(QStyle::CC_ComboBox, &option, painter, combo);
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                       combo);
    DrawItemStruct item;
    item.dc = &dc;
    item.rcItem = Rect{field.left(), field.top(), field.right() + 1, field.bottom() + 1};
    item.hwndItem = handle();
    item.itemID = combo->currentIndex();
    item.itemData = GetItemData(item.itemID);
    item.itemState = ODS_COMBOBOXEDIT;
    if (combo->hasFocus())
        item.itemState |= ODS_FOCUS | ODS_SELECTED;
    if (!IsWindowEnabled())
        item.itemState |= ODS_DISABLED;
    DrawItem(item);
}

} // namespace zenolo
