/*
 * Wraps a table widget as a grid control that numbers rows with optional fixed rows in front: when
 * m_fixedRows is 1, row 0 is the horizontal header, whose labels live in Private::headings, and
 * row n is table row n - 1. Public methods map grid rows to table rows, check bounds and change
 * the table. Signal handlers turn focus-row changes, double clicks and header clicks into
 * WM_NOTIFY messages to the parent or into sorting. Programmatic changes raise Private::quiet so
 * these handlers stay silent.
 */
#include "platform/ui/GridCtrl.h"

#include "platform/ui/ImageList.h"
#include "platform/ui/WindowWidget_p.h"

#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QScrollBar>
#include <QTableWidget>

namespace zenolo {

namespace {

// Item data slot that keeps the image index given to SetItemImage, so GetItemImage returns it even
// when no icon could be drawn.
constexpr int kImageRole = Qt::UserRole + 1;

// Passes the explicit length, so the view needs no terminating null.
QString ToQ(std::wstring_view text)
{
    return QString::fromWCharArray(text.data(), qsizetype(text.size()));
}

} // namespace

// Per-control state. The table is parented to the widget tree rather than owned here, and headings
// is kept at the table's column count so header rows can be indexed by column.
struct CGridCtrl::Private
{
    QTableWidget *table = nullptr;
    QStringList headings;
    const ImageList *images = nullptr;
    bool listMode = false;
    bool editable = false;
    bool headerSort = false;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    int sortColumn = -1;
    int quiet = 0; // programmatic changes in progress: nothing is notified
};

// Until CreateWidget runs, table is null, and every method checks for that and returns a neutral
// value.
CGridCtrl::CGridCtrl()
    : d(std::make_unique<Private>())
{
}

namespace {

// The grid's widget: Tab is the window's (see PreTranslateTabKey).
class TableWidget : public QTableWidget
{
public:
    using QTableWidget::QTableWidget;

protected:
    // PreTranslateTabKey gets the event first; when it returns true the table never sees it.
    bool event(QEvent *e) override
    {
        return detail::PreTranslateTabKey(this, e) || QTableWidget::event(e);
    }
};

} // namespace

// Runs while d is still alive; the connected lambdas read d.
CGridCtrl::~CGridCtrl()
{
    DestroyWindow();
}

// Default look: no row header, no editing, no word wrap, and section minimums of 0 so SetRowHeight
// and SetColumnWidth can shrink to any size. Icons start at 25 by 25 until SetImageList gives the
// list's size.
QWidget *CGridCtrl::CreateWidget(QWidget *parent)
{
    auto *table = new TableWidget(parent);
    d->table = table;
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setMinimumSectionSize(0);
    table->verticalHeader()->setMinimumSectionSize(0);
    table->setIconSize(QSize(25, 25));
    table->setContextMenuPolicy(Qt::NoContextMenu);
    QObject::connect(table, &QTableWidget::currentCellChanged, table,
                     [this](int row, int column, int oldRow, int) {
                         // Notifies only focus moves to another row, not column changes within a
                         // row. A cleared focus (-1) is passed as -1, and other rows are passed as
                         // row + 1.
                         if (d->quiet == 0 && row != oldRow)
                             Notify(LVN_ITEMCHANGED, row < 0 ? -1 : row + 1, column);
                     });
    QObject::connect(table, &QTableWidget::cellDoubleClicked, table, [this](int row, int column) {
        // This reports a double click even when editing is on.
        if (d->quiet == 0)
            Notify(NM_DBLCLK, row + 1, column);
    });
    QObject::connect(table->horizontalHeader(), &QHeaderView::sectionClicked, table,
                     [this](int column) {
                         if (!d->headerSort)
                             return;
                         // Clicking the sorted column again toggles the order, and another column
                         // starts ascending. Column 2 gives ascending, then descending, then
                         // ascending; column 3 after that gives ascending.
                         d->sortOrder = d->sortColumn == column && d->sortOrder == Qt::AscendingOrder
                                            ? Qt::DescendingOrder
                                            : Qt::AscendingOrder;
                         d->sortColumn = column;
                         // Sorting moves the current cell, and quiet keeps that from being
                         // reported as a row change.
                         ++d->quiet;
                         d->table->sortItems(column, d->sortOrder);
                         --d->quiet;
                     });
    return table;
}

// The control ID goes in both idFrom and wParam; the message points to a local structure.
void CGridCtrl::Notify(UINT code, int row, int column)
{
    NMGRIDVIEW info;
    info.hwndFrom = handle();
    info.idFrom = UINT_PTR(GetDlgCtrlID());
    info.code = code;
    info.row = row;
    info.column = column;
    SendMessage(GetParent(), WM_NOTIFY, WPARAM(GetDlgCtrlID()), reinterpret_cast<LPARAM>(&info));
}

// Columns and headings go as well, so SetColumnCount must follow before rows or text are added.
void CGridCtrl::DeleteAllItems()
{
    if (!d->table)
        return;
    ++d->quiet;
    d->table->clear();
    d->table->setRowCount(0);
    d->table->setColumnCount(0);
    d->headings.clear();
    --d->quiet;
}

// Pads headings with empty labels or trims them so they match the new column count, then reapplies
// them.
bool CGridCtrl::SetColumnCount(int columns)
{
    if (!d->table || columns < 0)
        return false;
    ++d->quiet;
    d->table->setColumnCount(columns);
    while (d->headings.size() < columns)
        d->headings.append(QString());
    while (d->headings.size() > columns)
        d->headings.removeLast();
    d->table->setHorizontalHeaderLabels(d->headings);
    --d->quiet;
    return true;
}

int CGridCtrl::GetColumnCount() const
{
    return d->table ? d->table->columnCount() : 0;
}

// The count includes fixed rows: with one fixed row, SetRowCount(6) makes 5 table rows. A count
// below the fixed rows gives 0.
bool CGridCtrl::SetRowCount(int rows)
{
    if (!d->table)
        return false;
    ++d->quiet;
    d->table->setRowCount(std::max(0, rows - m_fixedRows));
    --d->quiet;
    return true;
}

int CGridCtrl::GetRowCount() const
{
    return d->table ? d->table->rowCount() + m_fixedRows : m_fixedRows;
}

// Only 0 or 1 is accepted. The header is shown for 1 unless a height of 0 has hidden it.
bool CGridCtrl::SetFixedRowCount(int rows)
{
    if (rows < 0 || rows > 1)
        return false;
    m_fixedRows = rows;
    if (d->table)
        d->table->horizontalHeader()->setVisible(rows == 1 &&
                                                 d->table->horizontalHeader()->height() > 0);
    return true;
}

int CGridCtrl::InsertRow(std::wstring_view heading, int row)
{
    if (!d->table)
        return -1;
    const int count = d->table->rowCount();
    // A row inside the fixed rows or past the end appends. With one fixed row and 5 table rows,
    // row 3 goes to table row 2 and returns 3, and row 0 appends at 5 and returns 6.
    const int at = row < m_fixedRows || row - m_fixedRows > count ? count : row - m_fixedRows;
    ++d->quiet;
    d->table->insertRow(at);
    // The heading fills column 0, and only when a column exists.
    if (!heading.empty() && d->table->columnCount() > 0)
        d->table->setItem(at, 0, new QTableWidgetItem(ToQ(heading)));
    --d->quiet;
    return at + m_fixedRows;
}

bool CGridCtrl::SetRowHeight(int row, int height)
{
    if (!d->table || row < 0 || row >= GetRowCount())
        return false;
    // The fixed row is the header; its height is fixed, and 0 hides it.
    if (row < m_fixedRows) {
        // A header of height 0 is not shown at all.
        d->table->horizontalHeader()->setFixedHeight(std::max(0, height));
        d->table->horizontalHeader()->setVisible(height > 0);
        return true;
    }
    d->table->setRowHeight(row - m_fixedRows, std::max(0, height));
    return true;
}

int CGridCtrl::GetRowHeight(int row) const
{
    if (!d->table || row < 0 || row >= GetRowCount())
        return 0;
    if (row < m_fixedRows)
        return d->table->horizontalHeader()->isVisible() ? d->table->horizontalHeader()->height()
                                                         : 0;
    return d->table->rowHeight(row - m_fixedRows);
}

bool CGridCtrl::SetColumnWidth(int column, int width)
{
    if (!d->table || column < 0 || column >= d->table->columnCount())
        return false;
    d->table->setColumnWidth(column, std::max(0, width));
    // A width of 0 or less hides the column, so GetColumnWidth reports 0 for it.
    d->table->setColumnHidden(column, width <= 0);
    return true;
}

int CGridCtrl::GetColumnWidth(int column) const
{
    if (!d->table || column < 0 || column >= d->table->columnCount() ||
        d->table->isColumnHidden(column))
        return 0;
    return d->table->columnWidth(column);
}

// Grows the rightmost visible column to fill the free width. With widths 100, 0 and 150 and a
// viewport of 400, used is 250 and column 2 becomes 300. If the columns already fill the room,
// nothing shrinks.
void CGridCtrl::ExpandLastColumn()
{
    if (!d->table)
        return;
    int last = -1;
    int used = 0;
    for (int c = 0; c < d->table->columnCount(); ++c) {
        const int width = GetColumnWidth(c);
        used += width;
        if (width > 0)
            last = c;
    }
    if (last < 0)
        return;
    // Before the table is laid out its viewport can be 0 wide, so the client rectangle is used
    // instead.
    const int room = d->table->viewport()->width() > 0 ? d->table->viewport()->width()
                                                       : GetClientRect().Width();
    if (used < room)
        d->table->setColumnWidth(last, GetColumnWidth(last) + room - used);
}

bool CGridCtrl::SetItemText(int row, int column, std::wstring_view text)
{
    if (!d->table || row < 0 || column < 0 || column >= d->table->columnCount())
        return false;
    // Text for the fixed row renames the header label of that column.
    if (row < m_fixedRows) {
        d->headings[column] = ToQ(text);
        d->table->setHorizontalHeaderLabels(d->headings);
        return true;
    }
    const int r = row - m_fixedRows;
    if (r >= d->table->rowCount())
        return false;
    ++d->quiet;
    // Reuses the cell's item when it exists, keeping its image.
    if (QTableWidgetItem *item = d->table->item(r, column))
        item->setText(ToQ(text));
    else
        d->table->setItem(r, column, new QTableWidgetItem(ToQ(text)));
    --d->quiet;
    return true;
}

std::wstring CGridCtrl::GetItemText(int row, int column) const
{
    if (!d->table || row < 0 || column < 0 || column >= d->table->columnCount())
        return {};
    if (row < m_fixedRows)
        return d->headings.value(column).toStdWString();
    const QTableWidgetItem *item = d->table->item(row - m_fixedRows, column);
    return item ? item->text().toStdWString() : std::wstring();
}

bool CGridCtrl::SetItemImage(int row, int column, int image)
{
    if (!d->table || row < m_fixedRows || row >= GetRowCount() || column < 0 ||
        column >= d->table->columnCount())
        return false;
    const int r = row - m_fixedRows;
    ++d->quiet;
    QTableWidgetItem *item = d->table->item(r, column);
    if (!item) {
        item = new QTableWidgetItem;
        d->table->setItem(r, column, item);
    }
    // The index is stored even when it is out of range or no list is set. In those cases the icon
    // is cleared, and the icon is taken from the list only at this call.
    item->setData(kImageRole, image);
    if (d->images && image >= 0 && image < d->images->GetImageCount())
        item->setIcon(QIcon(QPixmap::fromImage(d->images->GetImage(image).image())));
    else
        item->setIcon(QIcon());
    --d->quiet;
    return true;
}

int CGridCtrl::GetItemImage(int row, int column) const
{
    if (!d->table || row < m_fixedRows || row >= GetRowCount())
        return -1;
    const QTableWidgetItem *item = d->table->item(row - m_fixedRows, column);
    if (!item || !item->data(kImageRole).isValid())
        return -1;
    return item->data(kImageRole).toInt();
}

void CGridCtrl::SetImageList(const ImageList *images)
{
    // Only the icon size changes here; icons already set stay as they were.
    d->images = images;
    if (d->table && images)
        d->table->setIconSize(QSize(images->GetImageSize().cx, images->GetImageSize().cy));
}

void CGridCtrl::SetListMode(bool on)
{
    d->listMode = on;
    // In list mode a click selects whole rows, and SetSelectedRange widens to every column.
    if (d->table)
        d->table->setSelectionBehavior(on ? QAbstractItemView::SelectRows
                                          : QAbstractItemView::SelectItems);
}

void CGridCtrl::SetSingleRowSelection(bool on)
{
    if (d->table)
        d->table->setSelectionMode(on ? QAbstractItemView::SingleSelection
                                      : QAbstractItemView::ExtendedSelection);
}

void CGridCtrl::SetEditable(bool on)
{
    d->editable = on;
    // Editing starts on a double click or the edit key.
    if (d->table)
        d->table->setEditTriggers(on ? QAbstractItemView::DoubleClicked |
                                           QAbstractItemView::EditKeyPressed
                                     : QAbstractItemView::NoEditTriggers);
}

void CGridCtrl::SetHeaderSort(bool on)
{
    d->headerSort = on;
    if (d->table)
        d->table->horizontalHeader()->setSectionsClickable(on);
}

void CGridCtrl::SetTrackFocusCell(bool on)
{
    (void)on; // the header never marks the focus column
}

void CGridCtrl::SetFrameFocusCell(bool on)
{
    if (d->table)
        d->table->setFocusPolicy(on ? Qt::StrongFocus : Qt::StrongFocus);
    if (d->table)
        d->table->setStyleSheet(on ? QString() : QStringLiteral("QTableWidget { outline: 0; }"));
}

void CGridCtrl::SetHorizontalGridLines(bool on)
{
    if (!d->table)
        return;
    // Qt draws both directions or none: rows are separated by a bottom border instead.
    d->table->setShowGrid(false);
    // Appends to the existing sheet, keeping the rule SetFrameFocusCell set.
    QString sheet = d->table->styleSheet();
    if (on)
        sheet += QStringLiteral(" QTableWidget::item { border-bottom: 1px solid #C8CDD4; }");
    d->table->setStyleSheet(sheet);
}

void CGridCtrl::SetBackgroundColour(ARGB colour)
{
    if (!d->table)
        return;
    QPalette palette = d->table->palette();
    // QColor::fromRgba takes 0xAARRGGBB, the same layout as ARGB.
    palette.setColor(QPalette::Base, QColor::fromRgba(colour));
    d->table->setPalette(palette);
}

void CGridCtrl::SetRedraw(bool on, bool resetScrollBars)
{
    // Also gates RedrawRow.
    m_redraw = on;
    if (!d->table)
        return;
    d->table->setUpdatesEnabled(on);
    if (on) {
        if (resetScrollBars) {
            d->table->horizontalScrollBar()->setValue(0);
            d->table->verticalScrollBar()->setValue(0);
        }
        d->table->viewport()->update();
    }
}

void CGridCtrl::SetFocusCell(int row, int column)
{
    if (!d->table)
        return;
    ++d->quiet;
    // NoUpdate moves the focus without touching the selection. Quiet keeps the row change
    // unreported, and a row outside the data clears the focus.
    if (row < m_fixedRows || row >= GetRowCount())
        d->table->setCurrentCell(-1, -1, QItemSelectionModel::NoUpdate);
    else
        d->table->setCurrentCell(row - m_fixedRows, std::max(0, column),
                                 QItemSelectionModel::NoUpdate);
    --d->quiet;
}

CGridCtrl::Cell CGridCtrl::GetFocusCell() const
{
    if (!d->table || d->table->currentRow() < 0)
        return {};
    // Adds the fixed rows back so the result uses grid numbering.
    return {d->table->currentRow() + m_fixedRows, d->table->currentColumn()};
}

void CGridCtrl::SetSelectedRange(int row1, int column1, int row2, int column2)
{
    if (!d->table)
        return;
    ++d->quiet;
    // The old selection is always cleared, even when the new range is rejected.
    d->table->clearSelection();
    // The range is selected only when it lies wholly in data rows. With one fixed row and five
    // columns, (2, 1, 4, 9) selects table rows 1 to 3 and columns 1 to 4.
    if (row1 >= m_fixedRows && row2 >= row1 && row2 < GetRowCount()) {
        const int last = d->table->columnCount() - 1;
        if (d->listMode) {
            column1 = 0;
            column2 = last;
        }
        d->table->setRangeSelected(QTableWidgetSelectionRange(row1 - m_fixedRows,
                                                              std::max(0, column1),
                                                              row2 - m_fixedRows,
                                                              std::min(last, column2)),
                                   true);
    }
    --d->quiet;
}

int CGridCtrl::GetSelectedRow() const
{
    if (!d->table)
        return -1;
    const QList<QTableWidgetSelectionRange> ranges = d->table->selectedRanges();
    if (ranges.isEmpty())
        return -1;
    // Takes the topmost row over all selected ranges, in grid numbering.
    int top = ranges.front().topRow();
    for (const auto &range : ranges)
        top = std::min(top, range.topRow());
    return top + m_fixedRows;
}

void CGridCtrl::RedrawRow(int row)
{
    // Repaints the whole viewport, not one row.
    if (d->table && row >= m_fixedRows && m_redraw)
        d->table->viewport()->update();
}

void CGridCtrl::EnsureVisible(int row, int column)
{
    if (!d->table || row < m_fixedRows || row >= GetRowCount())
        return;
    // Cells without an item yet are not scrolled to.
    if (QTableWidgetItem *item = d->table->item(row - m_fixedRows, std::max(0, column)))
        d->table->scrollToItem(item);
}

void CGridCtrl::ClickCell(int row, int column)
{
    if (!d->table || row < m_fixedRows || row >= GetRowCount())
        return;
    // As a click: the selection and the focus move, and the table tells of the new focus row.
    d->table->setCurrentCell(row - m_fixedRows, std::max(0, column),
                             QItemSelectionModel::ClearAndSelect |
                                 (d->listMode ? QItemSelectionModel::Rows
                                              : QItemSelectionModel::NoUpdate));
}

void CGridCtrl::DoubleClickCell(int row, int column)
{
    if (!d->table || row < m_fixedRows || row >= GetRowCount())
        return;
    ClickCell(row, column);
    // Passes the grid row as given, where the signal handler passes table row + 1.
    Notify(NM_DBLCLK, row, column);
}

} // namespace zenolo
