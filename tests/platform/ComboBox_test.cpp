// The drop-down list: items with their data, the selection, the closed box one item high, the
// user's pick told to the parent, owner drawing of the closed box, and the edit field's keys
// passing the pre-translation of its parents.
#include "platform/ui/Application.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Edit.h"
#include "platform/ui/GridCtrl.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/TreeCtrl.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsProxyWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <QWidget>

#include <vector>

using namespace zenolo;

namespace {

class Parent : public Window
{
public:
    ~Parent() override { DestroyWindow(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_COMMAND)
            commands.push_back(wParam);
        return Window::OnMessage(msg, wParam, lParam);
    }
    bool PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM) override
    {
        if (msg == WM_KEYDOWN && wParam == VK_TAB) {
            tabs.push_back(GetKeyState(VK_SHIFT) < 0);
            return true;
        }
        return false;
    }
    std::vector<WPARAM> commands;
    std::vector<bool> tabs; // with Shift
};

class DrawnList : public ComboBox
{
public:
    ~DrawnList() override { DestroyWindow(); }
    void DrawItem(const DrawItemStruct &item) override
    {
        drawn.push_back({item.itemID, item.itemData, item.itemState});
        if (item.dc)
            item.dc->FillSolid(0xFF00FF00, item.rcItem.left, item.rcItem.top,
                               item.rcItem.Width(), item.rcItem.Height());
    }
    int MeasureItem(int) override { return 18; }
    struct Drawn
    {
        int id;
        std::uintptr_t data;
        unsigned state;
    };
    std::vector<Drawn> drawn;
};

class ComboBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        parent.CreateEx(0, L"parent", 0, Rect{0, 0, 400, 300}, 0, 0);
        parent.ShowWindow(SW_SHOW);
    }
    Parent parent;
};

TEST_F(ComboBoxTest, ItemsDataAndSelection)
{
    DrawnList list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE |
                                CBS_HASSTRINGS | 0x00200000,
                            Rect{10, 10, 210, 260}, parent.handle(), 77));
    // The closed box is one item high; the rest of the rectangle is the dropped list's.
    EXPECT_LT(list.GetClientRect().Height(), 40);
    EXPECT_EQ(list.GetClientRect().Width(), 200);
    EXPECT_EQ(list.GetCurSel(), CB_ERR);
    EXPECT_EQ(list.AddString(L"one"), 0);
    EXPECT_EQ(list.AddString(L"two"), 1);
    EXPECT_EQ(list.GetCurSel(), CB_ERR); // adding selects nothing
    list.SetItemData(1, 1);
    EXPECT_EQ(list.GetItemData(0), 0u);
    EXPECT_EQ(list.GetItemData(1), 1u);
    EXPECT_EQ(list.GetLBText(1), L"two");
    EXPECT_EQ(list.GetLBText(5), L"");
    EXPECT_EQ(list.SetCurSel(1), 1);
    EXPECT_EQ(list.GetCurSel(), 1);
    EXPECT_EQ(list.SetCurSel(7), CB_ERR);
    EXPECT_EQ(list.GetCurSel(), CB_ERR);
    // Selecting by program tells the parent nothing; the user's pick does, posted.
    list.SetCurSel(0);
    PumpPendingMessages();
    EXPECT_TRUE(parent.commands.empty());
    list.PickItem(1);
    EXPECT_TRUE(parent.commands.empty());
    PumpPendingMessages();
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0], MAKEWPARAM(77, CBN_SELENDOK));
    EXPECT_EQ(list.GetCurSel(), 1);

    // The closed box draws its current item with the owner's drawing.
    list.drawn.clear();
    const Bitmap shot = list.Snapshot();
    ASSERT_FALSE(list.drawn.empty());
    EXPECT_EQ(list.drawn.back().id, 1);
    EXPECT_EQ(list.drawn.back().data, 1u);
    EXPECT_TRUE(list.drawn.back().state & ODS_COMBOBOXEDIT);
    EXPECT_FALSE(shot.IsNull());
}

TEST_F(ComboBoxTest, AnEditFieldsKeysPassThePreTranslationOfItsParents)
{
    Edit edit;
    ASSERT_TRUE(edit.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{10, 10, 200, 34},
                              parent.handle(), 5));
    edit.SetText(L"hello");
    QTest::keyClick(edit.widget(), Qt::Key_Tab);
    QTest::keyClick(edit.widget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(parent.tabs.size(), 2u);
    EXPECT_FALSE(parent.tabs[0]);
    EXPECT_TRUE(parent.tabs[1]);
    EXPECT_EQ(edit.GetText(), L"hello");
    // Other keys still type.
    QTest::keyClick(edit.widget(), Qt::Key_X);
    EXPECT_EQ(edit.GetText(), L"hellox");
    // EM_SETSEL selects.
    SendMessage(edit.handle(), EM_SETSEL, 1, 3);
    EXPECT_EQ(edit.widget()->property("selectedText").toString().toStdWString(), L"el");
    SendMessage(edit.handle(), EM_SETSEL, 0, LPARAM(-1));
    EXPECT_EQ(edit.widget()->property("selectedText").toString().toStdWString(), L"hellox");
}

} // namespace

// Shift+Tab reaches the window as Tab with Shift down from whichever control has the focus, and
// whether the key event says Backtab with its Shift flag or, as some keyboards and input methods
// send it, Backtab without it. Real key events to the window.
TEST_F(ComboBoxTest, ShiftTabIsShiftTabWithOrWithoutItsShiftFlagInEveryControl)
{
    Edit edit;
    ComboBox combo;
    Window plain;
    TreeCtrl tree;
    CGridCtrl grid;
    ASSERT_TRUE(edit.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{10, 10, 200, 34},
                              parent.handle(), 5));
    edit.SetText(L"hello");
    ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{10, 40, 200, 140},
                             parent.handle(), 6));
    combo.AddString(L"one");
    ASSERT_TRUE(plain.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{10, 70, 60, 100},
                               parent.handle(), 7));
    ASSERT_TRUE(tree.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                              Rect{210, 10, 390, 140}, parent.handle(), 8));
    ASSERT_TRUE(grid.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                              Rect{210, 150, 390, 290}, parent.handle(), 9));
    QApplication::setActiveWindow(parent.widget());
    PumpPendingMessages();
    QWindow *window = parent.widget()->windowHandle();
    ASSERT_NE(window, nullptr);

    struct Control
    {
        const char *name;
        Window *window;
    } controls[] = {{"edit field", &edit}, {"drop-down list", &combo}, {"plain window", &plain},
                    {"tree", &tree},       {"grid", &grid}};
    struct Key
    {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool shift; // what the window must hear
    } keys[] = {
        {"Tab", Qt::Key_Tab, Qt::NoModifier, false},
        {"Backtab with Shift", Qt::Key_Backtab, Qt::ShiftModifier, true},
        {"Backtab without Shift", Qt::Key_Backtab, Qt::NoModifier, true},
        {"Shift+Tab", Qt::Key_Tab, Qt::ShiftModifier, true},
    };
    for (const Control &control : controls) {
        for (const Key &key : keys) {
            control.window->SetFocus();
            PumpPendingMessages();
            ASSERT_EQ(Window::GetFocus(), control.window->handle()) << control.name;
            parent.tabs.clear();
            QTest::keyClick(window, key.key, key.modifiers);
            PumpPendingMessages();
            ASSERT_EQ(parent.tabs.size(), 1u) << control.name << ", " << key.name;
            EXPECT_EQ(parent.tabs[0], key.shift) << control.name << ", " << key.name;
            // The window took the key: the focus stayed and the field's text is untouched.
            EXPECT_EQ(Window::GetFocus(), control.window->handle())
                << control.name << ", " << key.name;
            EXPECT_EQ(edit.GetText(), L"hello") << control.name << ", " << key.name;
        }
    }
}

// A selection set in an edit field (EM_SETSEL; -1 as its end is the end of the text, the ends
// are put in order and kept inside the text) is the one it reports and the one a typed key
// replaces. Real key events to the window.
TEST_F(ComboBoxTest, AnEditFieldsSelectionEndsWhereAskedAndTypingReplacesIt)
{
    Edit edit;
    ASSERT_TRUE(edit.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{10, 10, 200, 34},
                              parent.handle(), 5));
    QApplication::setActiveWindow(parent.widget());
    edit.SetFocus();
    PumpPendingMessages();
    QWindow *window = parent.widget()->windowHandle();
    ASSERT_NE(window, nullptr);
    struct Case
    {
        int start, end;         // asked
        int gotStart, gotEnd;   // reported
        const wchar_t *typed;   // the text after typing "x"
    } cases[] = {
        {0, -1, 0, 11, L"x"},
        {6, -1, 6, 11, L"Hello x"},
        {0, 5, 0, 5, L"x world"},
        {8, 2, 2, 8, L"Hexrld"},
        {3, 3, 3, 3, L"Helxlo world"},
        {11, -1, 11, 11, L"Hello worldx"},
        {0, 99, 0, 11, L"x"},
        {4, 40, 4, 11, L"Hellx"},
    };
    for (const Case &c : cases) {
        edit.SetText(L"Hello world");
        ASSERT_EQ(Window::GetFocus(), edit.handle());
        SendMessage(edit.handle(), EM_SETSEL, WPARAM(c.start), LPARAM(c.end));
        int start = -7, end = -7;
        edit.GetSel(start, end);
        EXPECT_EQ(start, c.gotStart) << c.start << ", " << c.end;
        EXPECT_EQ(end, c.gotEnd) << c.start << ", " << c.end;
        QTest::keyClick(window, Qt::Key_X);
        EXPECT_EQ(edit.GetText(), c.typed) << c.start << ", " << c.end;
    }
}


// On a window shown scaled (a 1280 x 720 screen), a dropped list lies inside the window on the
// side of its box with more room, shows as many rows as fit there and scrolls for the rest: the
// person reaches every item with the mouse and picks it, near the window's bottom, top or middle.
TEST(ComboBoxOnAScaledWindow, EveryItemCanBePickedWithTheMouse)
{
    struct Case
    {
        Rect rect; // as the page gives it: the box and the room for its list
        int items;
    } cases[] = {
        {{180, 574, 235, 824}, 12}, // the payment page's month
        {{245, 574, 325, 824}, 11}, // and year
        {{180, 640, 260, 890}, 40},
        {{180, 10, 260, 260}, 40},
        {{180, 300, 260, 800}, 99},
        {{904, 494, 948, 744}, 11}, // the cross-sell page's poster copies
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rect.top) + ", " + std::to_string(c.items) + " items");
        Parent page;
        page.CreateEx(0, L"page", 0, Rect{0, 0, 1000, 698}, 0, 0);
        page.ShowWindow(SW_SHOW);
        ASSERT_TRUE(page.ShowScaled(0.9));
        ComboBox list;
        ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | 0x00200000, c.rect,
                                page.handle(), 5));
        for (int i = 1; i <= c.items; ++i)
            list.AddString(std::to_wstring(i));
        PumpPendingMessages();
        auto *combo = static_cast<QComboBox *>(list.widget());
        QAbstractItemView *view = combo->view();
        for (int pick : {c.items - 1, 0, c.items / 2}) {
            QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(10, combo->height() / 2));
            ASSERT_TRUE(view->isVisible()) << "the list did not open";
            // The list lies inside the window, beside its box.
            QWidget *popup = view->window();
            const QRectF shown = popup->graphicsProxyWidget()
                                     ? popup->graphicsProxyWidget()->sceneBoundingRect()
                                     : QRectF(popup->geometry());
            EXPECT_TRUE(QRectF(0, 0, 1000, 698).contains(shown))
                << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
            const QRect box(combo->mapTo(combo->window(), QPoint(0, 0)), combo->size());
            EXPECT_TRUE(shown.bottom() <= box.top() + 1 || shown.top() >= box.bottom())
                << "the list covers its box";
            // The item is scrolled to as the wheel or the scroll bar would, and clicked.
            const QModelIndex index = combo->model()->index(pick, 0);
            view->scrollTo(index);
            const QRect item = view->visualRect(index);
            EXPECT_TRUE(item.top() >= 0 && item.bottom() < view->viewport()->height())
                << "item " << pick << " not shown: " << item.y() << "+" << item.height() << " in "
                << view->viewport()->height();
            // The pointer comes over the item (which marks it), and the button goes down and up.
            QMouseEvent over(QEvent::MouseMove, QPointF(item.center()),
                             QPointF(view->viewport()->mapToGlobal(item.center())), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &over);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
            PumpPendingMessages();
            EXPECT_FALSE(view->isVisible());
            EXPECT_EQ(list.GetCurSel(), pick);
        }
        // A list that cannot show every item has a scroll bar for the rest.
        const int shownRows = combo->maxVisibleItems();
        if (shownRows < c.items) {
            QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(10, combo->height() / 2));
            EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
            QTest::keyClick(view, Qt::Key_Escape);
        }
        PumpPendingMessages();
    }
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
