// The edit's change notice: EN_UPDATE to the parent for typed text and for text set from code
// alike.

#include "platform/ui/Application.h"
#include "platform/ui/Edit.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <utility>
#include <vector>

using namespace zenolo;

namespace {

// Records every WM_COMMAND the window gets as a pair (low word of wParam, high word of wParam),
// which is the child's id and its notification code, before the base window handles the message as
// usual.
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

TEST(Edit, EveryChangeReachesTheParent)
{
    Parent parent;
    ASSERT_TRUE(parent.CreateEx(0, L"p", WS_VISIBLE, Rect{0, 0, 400, 300}, 0, 0));
    Edit edit;
    ASSERT_TRUE(edit.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{10, 10, 200, 32},
                              parent.handle(), 9560));
    // Text set from code must give exactly one notice, EN_UPDATE from the edit's id 9560, just as
    // typing does.
    edit.SetText(L"Provo");
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0], std::make_pair(9560u, unsigned(EN_UPDATE)));
    edit.SetFocus();
    QTest::keyClicks(edit.widget(), "ab");
    // Each typed character is a change of its own: the one notice from SetText plus one for "a"
    // and one for "b" makes 3.
    EXPECT_EQ(parent.commands.size(), 3u);
    EXPECT_EQ(edit.GetText(), L"Provoab");
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    zenolo::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
