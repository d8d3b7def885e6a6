// Scroll bars beside a window's client area with the Win32 range/page/position model, the
// application's hot keys, and the drag image of an image list.
#include "platform/ui/Application.h"
#include "platform/ui/HotKey.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <vector>

using namespace zenolo;

namespace {

struct Msg
{
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Records the messages it is asked about; a scroll request moves its position as a list does.
class Recorder : public Window
{
public:
    std::vector<Msg> seen;
    bool follow = true;

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_HSCROLL || msg == WM_VSCROLL || msg == WM_HOTKEY) {
            seen.push_back({msg, wParam, lParam});
            if (follow && msg != WM_HOTKEY) {
                const int bar = msg == WM_HSCROLL ? SB_HORZ : SB_VERT;
                const unsigned code = LOWORD(wParam);
                int pos = GetScrollPos(*this, bar);
                if (code == SB_LINEDOWN)
                    ++pos;
                else if (code == SB_LINEUP)
                    --pos;
                else if (code == SB_THUMBTRACK)
                    pos = int(HIWORD(wParam));
                SetScrollPos(*this, bar, pos);
            }
            return 0;
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
};

class LayerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        main.CreateEx(0, L"Main", 0, Rect{0, 0, 640, 480}, 0, 0);
        main.widget()->resize(640, 480);
        main.ShowWindow(SW_SHOW);
        QApplication::setActiveWindow(main.widget());
        PumpPendingMessages();
    }
    void TearDown() override
    {
        main.DestroyWindow();
        PumpPendingMessages();
    }
    Window main;
};

} // namespace

TEST_F(LayerTest, ScrollBarsSitBesideTheClientArea)
{
    Recorder grid;
    ASSERT_TRUE(grid.CreateEx(0, L"grid", WS_CHILD | WS_VISIBLE | WS_VSCROLL,
                              Rect{10, 20, 310, 220}, main.handle(), 5));
    EXPECT_TRUE(HasScrollBar(grid, SB_VERT));
    EXPECT_FALSE(HasScrollBar(grid, SB_HORZ));
    EXPECT_EQ(grid.GetClientRect(), (Rect{0, 0, 300 - ScrollBarExtent(), 200}));
    EXPECT_EQ(grid.CaptionHeight(), 0);
    EXPECT_EQ(grid.GetParent(), main.handle());
    // The window's rectangle is the one it was made with, bars included.
    const Point origin = main.ClientToScreen({10, 20});
    EXPECT_EQ(grid.GetWindowRect(), (Rect{origin.x, origin.y, origin.x + 300, origin.y + 200}));

    Recorder row;
    ASSERT_TRUE(row.CreateEx(0, L"row", WS_CHILD | WS_VISIBLE | WS_HSCROLL, Rect{0, 0, 400, 100},
                             main.handle(), 6));
    EXPECT_EQ(row.GetClientRect(), (Rect{0, 0, 400, 100 - ScrollBarExtent()}));
    row.MoveWindow(0, 0, 500, 120);
    EXPECT_EQ(row.GetClientRect(), (Rect{0, 0, 500, 120 - ScrollBarExtent()}));
}

TEST_F(LayerTest, PositionStaysInsideRangeLessPage)
{
    Recorder list;
    ASSERT_TRUE(list.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_HSCROLL, Rect{0, 0, 400, 100},
                              main.handle(), 0));
    ScrollInfo info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = 40;
    info.nPage = 7;
    info.nPos = 0;
    EXPECT_EQ(SetScrollInfo(list, SB_HORZ, info), 0);
    // The highest position is max - page + 1.
    EXPECT_EQ(SetScrollPos(list, SB_HORZ, 100), 0);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 34);
    EXPECT_EQ(SetScrollPos(list, SB_HORZ, -5), 34);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 0);

    ScrollInfo out;
    out.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(list, SB_HORZ, out));
    EXPECT_EQ(out.nMin, 0);
    EXPECT_EQ(out.nMax, 40);
    EXPECT_EQ(out.nPage, 7u);
    EXPECT_FALSE(GetScrollInfo(list, SB_VERT, out));

    // The user's requests reach the window; the bar shows what the window set.
    TriggerScrollRequest(list, SB_HORZ, SB_LINEDOWN);
    TriggerScrollRequest(list, SB_HORZ, SB_THUMBTRACK, 12);
    ASSERT_EQ(list.seen.size(), 2u);
    EXPECT_EQ(list.seen[0].msg, WM_HSCROLL);
    EXPECT_EQ(LOWORD(list.seen[0].wParam), SB_LINEDOWN);
    EXPECT_EQ(LOWORD(list.seen[1].wParam), SB_THUMBTRACK);
    EXPECT_EQ(HIWORD(list.seen[1].wParam), 12u);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 12);

    // A window that ignores a request keeps its position.
    list.follow = false;
    TriggerScrollRequest(list, SB_HORZ, SB_PAGEDOWN);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 12);
}

TEST_F(LayerTest, HotKeysGoToTheShownWindowThatRegisteredLast)
{
    Recorder first, second;
    ASSERT_TRUE(first.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 100, 100},
                               main.handle(), 0));
    ASSERT_TRUE(second.CreateEx(0, L"", WS_CHILD, Rect{0, 0, 100, 100}, main.handle(), 0));
    EXPECT_TRUE(RegisterHotKey(first.handle(), 100, MOD_CONTROL, 'A'));
    EXPECT_FALSE(RegisterHotKey(first.handle(), 100, MOD_CONTROL, 'A'));
    EXPECT_TRUE(RegisterHotKey(second.handle(), 100, MOD_CONTROL, 'A'));

    // The second is hidden: the first gets it.
    QTest::keyClick(main.widget(), Qt::Key_A, Qt::ControlModifier);
    PumpPendingMessages();
    ASSERT_EQ(first.seen.size(), 1u);
    EXPECT_EQ(first.seen[0].msg, WM_HOTKEY);
    EXPECT_EQ(first.seen[0].wParam, 100u);
    EXPECT_EQ(first.seen[0].lParam, MAKELPARAM(MOD_CONTROL, 'A'));
    EXPECT_TRUE(second.seen.empty());

    second.ShowWindow(SW_SHOW);
    QTest::keyClick(main.widget(), Qt::Key_A, Qt::ControlModifier);
    PumpPendingMessages();
    EXPECT_EQ(first.seen.size(), 1u);
    EXPECT_EQ(second.seen.size(), 1u);

    // Plain A and Ctrl+R are not hot keys here.
    QTest::keyClick(main.widget(), Qt::Key_A);
    QTest::keyClick(main.widget(), Qt::Key_R, Qt::ControlModifier);
    PumpPendingMessages();
    EXPECT_EQ(second.seen.size(), 1u);

    // A text field with the focus keeps Ctrl+A for itself.
    QLineEdit edit(main.widget());
    edit.setText("text");
    edit.show();
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    PumpPendingMessages();
    EXPECT_EQ(second.seen.size(), 1u);
    EXPECT_EQ(edit.selectedText(), QStringLiteral("text"));

    EXPECT_TRUE(UnregisterHotKey(second.handle(), 100));
    EXPECT_FALSE(UnregisterHotKey(second.handle(), 100));
    // Registrations end with their window.
    first.DestroyWindow();
    EXPECT_TRUE(RegisterHotKey(second.handle(), 100, MOD_CONTROL, 'A'));
}

TEST_F(LayerTest, DragImageFollowsTheMouseOverTheWindow)
{
    ImageList list(48, 48);
    Bitmap red(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            red.setPixel(x, y, 0xFFFF0000);
    EXPECT_EQ(list.Add(red), 0);
    EXPECT_EQ(list.Add(Bitmap()), 1);
    EXPECT_EQ(list.GetImage(0).size(), (Size{48, 48})); // scaled to the list's size
    EXPECT_EQ(list.GetImage(0).pixel(40, 40), 0xFFFF0000u);

    EXPECT_FALSE(list.BeginDrag(2, {24, 24}));
    EXPECT_FALSE(ImageList::DragEnter(main.handle(), {100, 100})); // no drag yet
    ASSERT_TRUE(list.BeginDrag(0, {24, 24}));
    EXPECT_TRUE(ImageList::IsDragging());
    ASSERT_TRUE(ImageList::DragEnter(main.handle(), {100, 100}));
    EXPECT_EQ(ImageList::DragWindow(), main.handle());
    EXPECT_EQ(ImageList::DragImagePosition(), (Point{76, 76}));
    ASSERT_TRUE(ImageList::DragMove({300, 200}));
    EXPECT_EQ(ImageList::DragImagePosition(), (Point{276, 176}));
    // Shown over the window.
    Bitmap shot = main.Snapshot();
    const ARGB p = shot.pixel(300, 200);
    EXPECT_GT((p >> 16) & 0xFF, 0x80u);

    EXPECT_TRUE(ImageList::DragLeave(main.handle()));
    EXPECT_EQ(ImageList::DragWindow(), 0u);
    ImageList::EndDrag();
    EXPECT_FALSE(ImageList::IsDragging());
    EXPECT_FALSE(ImageList::DragMove({1, 1}));
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
