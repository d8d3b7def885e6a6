// The drop-down list: items with their data, the selection, the closed box one item high, the
// user's pick told to the parent, owner drawing of the closed box, and the edit field's keys
// passing the pre-translation of its parents.
#include "platform/ui/Application.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Edit.h"
#include "platform/ui/MessagePump.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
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

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
