#pragma once
// The grid control: rows and columns of text cells (Qt's table widget) with the shape of the
// common grid control of the original platform: row 0 is the fixed header row (its cells are the
// column headings), rows 1 onward are the data rows; a focus cell; whole rows selected in list
// mode; a picture of an image list before a cell's text; drawing switched off while a caller
// fills it. The parent hears of the user's actions through WM_NOTIFY with an NMGRIDVIEW:
// NM_DBLCLK for a double click on a data row, LVN_ITEMCHANGED when the focus row changes.
// Changes made through the calls below notify nothing. UI thread only.

#include "platform/ui/Window.h"

#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class ImageList;

// Notification codes (the list view's numbers, which the grid shares).
constexpr UINT NM_DBLCLK = UINT(-3);
constexpr UINT LVN_ITEMCHANGED = UINT(-101);

// lParam of the grid's WM_NOTIFY. Its first three fields are the common notification header.
struct NMGRIDVIEW
{
    WindowHandle hwndFrom = 0;
    UINT_PTR idFrom = 0;
    UINT code = 0;
    int row = -1;    // the focus row after the change (-1: none)
    int column = -1; // the focus column
};

class CGridCtrl : public Window
{
public:
    CGridCtrl();
    ~CGridCtrl() override;

    // ---- layout
    // Deletes every row and column.
    void DeleteAllItems();
    bool SetColumnCount(int columns);
    int GetColumnCount() const;
    // Rows including the fixed header row; fewer than the fixed rows count as the fixed rows.
    bool SetRowCount(int rows);
    int GetRowCount() const;
    // 0 or 1 fixed (header) rows; fixed columns are not supported.
    bool SetFixedRowCount(int rows);
    int GetFixedRowCount() const { return m_fixedRows; }
    // Appends a data row (at the end when row is -1 or past the end, else before row); returns
    // its number, or -1.
    int InsertRow(std::wstring_view heading = {}, int row = -1);
    bool SetRowHeight(int row, int height);
    int GetRowHeight(int row) const;
    bool SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    // Widens the last column of nonzero width so that the columns fill the visible width.
    void ExpandLastColumn();

    // ---- cells
    bool SetItemText(int row, int column, std::wstring_view text);
    std::wstring GetItemText(int row, int column) const;
    // The picture of the image list shown before the text (-1: none).
    bool SetItemImage(int row, int column, int image);
    int GetItemImage(int row, int column) const;
    // Not owned; it must outlive the grid's use of it.
    void SetImageList(const ImageList *images);

    // ---- behaviour
    void SetListMode(bool on);
    void SetSingleRowSelection(bool on);
    void SetEditable(bool on);
    void SetHeaderSort(bool on);
    void SetTrackFocusCell(bool on);
    void SetFrameFocusCell(bool on);
    // Horizontal lines between rows only.
    void SetHorizontalGridLines(bool on);
    void SetBackgroundColour(ARGB colour);
    // Off: no repaint until drawing is turned on again.
    void SetRedraw(bool on, bool resetScrollBars = false);
    bool IsRedrawOn() const { return m_redraw; }

    // ---- focus and selection (data rows; (-1, -1) when none)
    struct Cell
    {
        int row = -1;
        int column = -1;
    };
    void SetFocusCell(int row, int column);
    Cell GetFocusCell() const;
    // Selects the cells from (row1, column1) to (row2, column2); in list mode whole rows.
    void SetSelectedRange(int row1, int column1, int row2, int column2);
    // The first selected data row, or -1.
    int GetSelectedRow() const;
    void RedrawRow(int row);
    void EnsureVisible(int row, int column);

    // What a click, a double click or a key press does: the focus moves to the cell and the
    // parent hears of it (the user's actions, and tests standing in for them).
    void ClickCell(int row, int column);
    void DoubleClickCell(int row, int column);

    struct Private;

protected:
    QWidget *CreateWidget(QWidget *parent) override;

private:
    void Notify(UINT code, int row, int column);

    std::unique_ptr<Private> d;
    int m_fixedRows = 1;
    bool m_redraw = true;
};

} // namespace zenolo
