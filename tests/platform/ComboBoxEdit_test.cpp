// The drop-down combo box and the edit's change notice: lines, selection, CBN_SELCHANGE only
// for the user's choice, the closed field's height inside a rectangle that holds the list, and
// EN_UPDATE to the parent for typed text and for text set from code alike.

#include "platform/ui/Application.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Edit.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <utility>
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
            commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        return Window::OnMessage(msg, wParam, lParam);
    }
    std::vector<std::pair<unsigned, unsigned>> commands;
};

} // namespace

TEST(ComboBox, LinesSelectionAndTheUsersChoice)
{
    Parent parent;
    ASSERT_TRUE(parent.CreateEx(0, L"p", WS_VISIBLE, Rect{0, 0, 400, 300}, 0, 0));
    ComboBox combo;
    ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | 0x00200000 | 3,
                             Rect{10, 10, 200, 260}, parent.handle(), 10500));
    EXPECT_EQ(combo.GetCurSel(), -1);
    EXPECT_EQ(combo.AddString(L"Ground"), 0);
    EXPECT_EQ(combo.AddString(L"Second day"), 1);
    EXPECT_EQ(combo.GetCurSel(), -1); // no selection until one is made
    EXPECT_EQ(combo.GetCount(), 2);
    EXPECT_EQ(combo.GetLBText(1), L"Second day");
    EXPECT_EQ(combo.GetLBText(2), L"");
    // The closed field is as high as its font needs, not as the rectangle with its list.
    EXPECT_LT(combo.widget()->height(), 60);
    EXPECT_EQ(combo.widget()->width(), 190);

    combo.SetCurSel(1); // from code: no notice
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_TRUE(parent.commands.empty());
    combo.SetCurSel(7);
    EXPECT_EQ(combo.GetCurSel(), -1);

    // The user's choice: activated by the keyboard.
    auto *qcombo = static_cast<QComboBox *>(combo.widget());
    emit qcombo->activated(0);
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0], std::make_pair(10500u, unsigned(CBN_SELCHANGE)));
    combo.ResetContent();
    EXPECT_EQ(combo.GetCount(), 0);
}

TEST(Edit, EveryChangeReachesTheParent)
{
    Parent parent;
    ASSERT_TRUE(parent.CreateEx(0, L"p", WS_VISIBLE, Rect{0, 0, 400, 300}, 0, 0));
    Edit edit;
    ASSERT_TRUE(edit.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{10, 10, 200, 32},
                              parent.handle(), 9560));
    edit.SetText(L"Provo");
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0], std::make_pair(9560u, unsigned(EN_UPDATE)));
    edit.SetFocus();
    QTest::keyClicks(edit.widget(), "ab");
    EXPECT_EQ(parent.commands.size(), 3u);
    EXPECT_EQ(edit.GetText(), L"Provoab");
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    zenolo::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
