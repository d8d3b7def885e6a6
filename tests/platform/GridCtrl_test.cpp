// The grid control over Qt's table: the header row and data rows, hidden and widened columns,
// pictures of an image list, focus and selection, and the parent told of the user's clicks and
// double clicks (and of nothing the program does itself); header clicks sort when allowed.
#include "platform/ui/Application.h"
#include "platform/ui/GridCtrl.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include <vector>

using namespace zenolo;

namespace {

struct Notice
{
    UINT code;
    int row;
    int focusRow;
};

class Parent : public Window
{
public:
    ~Parent() override { DestroyWindow(); }
    std::vector<Notice> notices;
    // Set by SetUp straight after the grid is created and before any click can notify; OnMessage
    // reads the focus cell through it for every notice.
    CGridCtrl *grid = nullptr;
    // Records each WM_NOTIFY, reading lParam as an NMGRIDVIEW, and answers 0; every other message
    // goes on to the base window. The focus row is read here, while the notice is being handled,
    // so a test can tell whether the grid moved focus before or after telling the parent.
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_NOTIFY) {
            const auto *info = reinterpret_cast<const NMGRIDVIEW *>(lParam);
            notices.push_back({info->code, info->row, grid->GetFocusCell().row});
            return 0;
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
};

// Each test gets a fresh 640 x 480 main window holding a grid with a header row (Sku, Name, Genre)
// and three data rows, in that order.
class GridTest : public testing::Test
{
protected:
    void SetUp() override
    {
        main.CreateEx(0, L"Main", 0, Rect{0, 0, 640, 480}, 0, 0);
        main.widget()->resize(640, 480);
        main.ShowWindow(SW_SHOW);
        // The main window is made the active one so that the simulated clicks reach the table.
        QApplication::setActiveWindow(main.widget());
        // The grid is a visible child of main, so main receives its WM_NOTIFY notices.
        ASSERT_TRUE(grid.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_BORDER,
                                  Rect{10, 10, 460, 200}, main.handle(), 0));
        main.grid = &grid;
        grid.SetColumnCount(3);
        // Row 0 is the fixed header row; SetRowCount(1) leaves only that row before the data rows
        // are inserted.
        grid.SetFixedRowCount(1);
        grid.SetRowCount(1);
        grid.SetListMode(true);
        grid.SetSingleRowSelection(true);
        grid.SetItemText(0, 0, L"Sku");
        grid.SetItemText(0, 1, L"Name");
        grid.SetItemText(0, 2, L"Genre");
        // Width 0 hides the Sku column, while its text can still be read through GetItemText and
        // still moves with its row when the rows are sorted.
        grid.SetColumnWidth(0, 0);
        grid.SetColumnWidth(1, 200);
        grid.SetColumnWidth(2, 100);
        const wchar_t *rows[][3] = {{L"b", L"Beta", L"Pop"}, {L"a", L"Alpha", L"Jazz"},
                                    {L"c", L"Gamma", L"Ambient"}};
        for (const auto &cells : rows) {
            // InsertRow with no arguments appends and returns the new index, here 1, 2 and 3, so
            // Beta, Alpha and Gamma sit on rows 1 to 3 under header row 0 and the row count
            // becomes 4.
            const int row = grid.InsertRow();
            for (int c = 0; c < 3; ++c)
                grid.SetItemText(row, c, cells[c]);
            grid.SetRowHeight(row, 31);
        }
        // Handles whatever the setup queued before a test starts clicking or measuring.
        PumpPendingMessages();
    }
    void TearDown() override
    {
        // The child grid is destroyed before its parent, and the queue is pumped so nothing is
        // left for the next test.
        grid.DestroyWindow();
        main.DestroyWindow();
        PumpPendingMessages();
    }
    QTableWidget *Table() { return static_cast<QTableWidget *>(grid.widget()); }
    // Grid rows count the header as row 0, but the QTableWidget shows the header apart from its
    // rows, so grid row r is table row r - 1. For example, CellCentre(3, 1) is the middle of table
    // row 2 (Gamma) in column 1.
    QPoint CellCentre(int row, int column)
    {
        QTableWidget *t = Table();
        return QPoint(t->columnViewportPosition(column) + t->columnWidth(column) / 2,
                      t->rowViewportPosition(row - 1) + t->rowHeight(row - 1) / 2);
    }

    Parent main;
    CGridCtrl grid;
};

} // namespace

TEST_F(GridTest, RowsColumnsAndHeader)
{
    EXPECT_EQ(grid.GetRowCount(), 4);
    EXPECT_EQ(grid.GetItemText(0, 1), L"Name");
    EXPECT_EQ(grid.GetItemText(2, 1), L"Alpha");
    EXPECT_EQ(grid.GetColumnWidth(0), 0);
    EXPECT_EQ(grid.GetColumnWidth(1), 200);
    EXPECT_EQ(grid.GetRowHeight(3), 31);
    EXPECT_GT(grid.GetRowHeight(0), 0);
    // A header row of height 0 hides Qt's horizontal header entirely, as the next check shows.
    grid.SetRowHeight(0, 0);
    EXPECT_EQ(grid.GetRowHeight(0), 0);
    EXPECT_FALSE(Table()->horizontalHeader()->isVisible());
    // The last visible column takes what is left of the width.
    grid.ExpandLastColumn();
    // Columns 0 and 1 take 0 + 200 of the 450-pixel-wide grid, so column 2 grows beyond its 100.
    EXPECT_GT(grid.GetColumnWidth(2), 100);
    // Inserting before row 1; a row past the end appends.
    EXPECT_EQ(grid.InsertRow(L"x", 1), 1);
    EXPECT_EQ(grid.GetItemText(1, 0), L"x");
    // After the insert at 1 the rows are 0 to 4, so a position of 99 appends at index 5.
    EXPECT_EQ(grid.InsertRow({}, 99), 5);
    grid.DeleteAllItems();
    // Clearing keeps one row and leaves no columns.
    EXPECT_EQ(grid.GetRowCount(), 1);
    EXPECT_EQ(grid.GetColumnCount(), 0);
}

TEST_F(GridTest, PicturesComeFromTheImageList)
{
    ImageList images(25, 25);
    Bitmap picture(25, 25);
    images.Add(picture);
    // Pictures are chosen by index into this list; the list holds one 25 x 25 picture at index 0.
    grid.SetImageList(&images);
    EXPECT_TRUE(grid.SetItemImage(2, 1, 0));
    EXPECT_EQ(grid.GetItemImage(2, 1), 0);
    // A cell that was given no picture reports -1.
    EXPECT_EQ(grid.GetItemImage(1, 1), -1);
    EXPECT_FALSE(grid.SetItemImage(0, 1, 0)); // not on the header
}

TEST_F(GridTest, TheProgramsOwnChangesNotifyNothing)
{
    // Focus and selection set by the program itself; none of these calls may reach the parent as a
    // notice.
    grid.SetFocusCell(2, 0);
    grid.SetSelectedRange(2, 0, 2, 2);
    EXPECT_EQ(grid.GetFocusCell().row, 2);
    EXPECT_EQ(grid.GetSelectedRow(), 2);
    // (-1, -1) removes the focus from every cell.
    grid.SetFocusCell(-1, -1);
    EXPECT_EQ(grid.GetFocusCell().row, -1);
    EXPECT_TRUE(main.notices.empty());
}

TEST_F(GridTest, ClicksAndDoubleClicksReachTheParent)
{
    QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {}, CellCentre(3, 1));
    PumpPendingMessages();
    // One click on a new row gives exactly one LVN_ITEMCHANGED, carrying that row.
    ASSERT_EQ(main.notices.size(), 1u);
    EXPECT_EQ(main.notices[0].code, LVN_ITEMCHANGED);
    EXPECT_EQ(main.notices[0].row, 3);
    // The focus had already moved to row 3 when the parent was told.
    EXPECT_EQ(main.notices[0].focusRow, 3);
    EXPECT_EQ(grid.GetSelectedRow(), 3);

    // A click on the focus row again is no change.
    QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {}, CellCentre(3, 2));
    // With single-row selection, a click in another column of the focus row does not count as a
    // change.
    EXPECT_EQ(main.notices.size(), 1u);

    // A double click is a click and then the second press.
    QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {}, CellCentre(1, 1));
    QTest::mouseDClick(Table()->viewport(), Qt::LeftButton, {}, CellCentre(1, 1));
    PumpPendingMessages();
    // The single click on row 1 sends its own change notice first, so only the last notice is
    // checked for the double click.
    ASSERT_GE(main.notices.size(), 2u);
    EXPECT_EQ(main.notices.back().code, NM_DBLCLK);
    EXPECT_EQ(main.notices.back().row, 1);
    EXPECT_EQ(main.notices.back().focusRow, 1);
}

TEST_F(GridTest, HeaderClicksSortOnlyWhenAllowed)
{
    QHeaderView *header = Table()->horizontalHeader();
    // A point 20 pixels into the Name section, halfway down the header.
    const QPoint name(header->sectionViewportPosition(1) + 20, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
    // Header sorting is off by default, so the click leaves row 1 as Beta.
    EXPECT_EQ(grid.GetItemText(1, 1), L"Beta");
    grid.SetHeaderSort(true);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
    // The first allowed click sorts ascending by Name: Alpha, Beta, Gamma.
    EXPECT_EQ(grid.GetItemText(1, 1), L"Alpha");
    EXPECT_EQ(grid.GetItemText(1, 0), L"a"); // whole rows move
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
    // A second click on the same header reverses the order, putting Gamma first.
    EXPECT_EQ(grid.GetItemText(1, 1), L"Gamma");
    // Sorting from the header tells the parent nothing.
    EXPECT_TRUE(main.notices.empty());
}

int main(int argc, char **argv)
{
    // InitGoogleTest takes its own flags out of argc/argv first, and the Application is created
    // before RUN_ALL_TESTS because every fixture creates windows.
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
