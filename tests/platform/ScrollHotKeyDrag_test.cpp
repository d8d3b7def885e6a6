// Scroll bars beside a window's client area with the Win32 range/page/position model, the
// application's hot keys, and the drag image of an image list.
#include "platform/base/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/Edit.h"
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

#include <algorithm>
#include <thread>
#include <vector>

using namespace zenolo;

namespace {

// One message as the recorder saw it, with its raw parameters.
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
    // Messages in the order they arrived. Only scroll and hot-key messages are kept.
    std::vector<Msg> seen;
    // When false, scroll requests are still recorded but the bar's position is left alone.
    bool follow = true;

    // Other messages go to the base class, so creation, painting and sizing behave as for any
    // window.
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_HSCROLL || msg == WM_VSCROLL || msg == WM_HOTKEY) {
            seen.push_back({msg, wParam, lParam});
            if (follow && msg != WM_HOTKEY) {
                const int bar = msg == WM_HSCROLL ? SB_HORZ : SB_VERT;
                // The low word holds the request code, and for a thumb track the high word holds
                // the new position.
                const unsigned code = LOWORD(wParam);
                int pos = GetScrollPos(*this, bar);
                if (code == SB_LINEDOWN)
                    ++pos;
                else if (code == SB_LINEUP)
                    --pos;
                else if (code == SB_THUMBTRACK)
                    pos = int(HIWORD(wParam));
                // Request codes other than line up, line down and thumb track write back the
                // unchanged position. SetScrollPos also clamps the value into the bar's range.
                SetScrollPos(*this, bar, pos);
            }
            return 0;
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
};

// Each test gets a shown 640x480 top-level window that is active, so simulated keys can reach it
// as hot keys. The window is destroyed afterwards.
class LayerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        main.CreateEx(0, L"Main", 0, Rect{0, 0, 640, 480}, 0, 0);
        main.widget()->resize(640, 480);
        main.ShowWindow(SW_SHOW);
        QApplication::setActiveWindow(main.widget());
        // Pumping after showing handles the pending events before the test reads geometry or sends
        // keys.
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

// A bar takes its extent from the client area on its own side only. A vertical bar narrows the
// client, a horizontal bar shortens it, and the client is worked out again after MoveWindow.
TEST_F(LayerTest, ScrollBarsSitBesideTheClientArea)
{
    Recorder grid;
    ASSERT_TRUE(grid.CreateEx(0, L"grid", WS_CHILD | WS_VISIBLE | WS_VSCROLL,
                              Rect{10, 20, 310, 220}, main.handle(), 5));
    EXPECT_TRUE(HasScrollBar(grid, SB_VERT));
    EXPECT_FALSE(HasScrollBar(grid, SB_HORZ));
    // For example, a 300x200 window with a vertical bar gets a client of 300 minus the bar's
    // extent by 200, starting at 0,0.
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

// With nMin 0, nMax 40 and a page of 7, positions run from 0 to 40 - 7 + 1 = 34. SetScrollPos
// returns the previous position, which is 0 and then 34.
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
    // The window was made with a horizontal bar only, so asking about the vertical bar fails.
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

// One window may not register the same id twice, but another window may register the same id and
// key. A key press goes to the latest registrant that is shown, so hiding the second one lets the
// first receive it.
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
    // The modifiers are packed in the low word of lParam and the key in the high word.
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

    // Unregistering a second time fails because the pair of window and id is no longer registered.
    EXPECT_TRUE(UnregisterHotKey(second.handle(), 100));
    EXPECT_FALSE(UnregisterHotKey(second.handle(), 100));
    // Registrations end with their window.
    first.DestroyWindow();
    EXPECT_TRUE(RegisterHotKey(second.handle(), 100, MOD_CONTROL, 'A'));
}

TEST_F(LayerTest, DragImageFollowsTheMouseOverTheWindow)
{
    // The list's images are 48x48. Adding the red 16x16 bitmap scales it up, and an empty bitmap
    // still takes the next index.
    ImageList list(48, 48);
    Bitmap red(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            red.setPixel(x, y, 0xFFFF0000);
    EXPECT_EQ(list.Add(red), 0);
    EXPECT_EQ(list.Add(Bitmap()), 1);
    EXPECT_EQ(list.GetImage(0).size(), (Size{48, 48})); // scaled to the list's size
    EXPECT_EQ(list.GetImage(0).pixel(40, 40), 0xFFFF0000u);

    // Index 2 does not exist, since only 0 and 1 were added. DragEnter fails while no drag has
    // begun.
    EXPECT_FALSE(list.BeginDrag(2, {24, 24}));
    EXPECT_FALSE(ImageList::DragEnter(main.handle(), {100, 100})); // no drag yet
    ASSERT_TRUE(list.BeginDrag(0, {24, 24}));
    EXPECT_TRUE(ImageList::IsDragging());
    ASSERT_TRUE(ImageList::DragEnter(main.handle(), {100, 100}));
    EXPECT_EQ(ImageList::DragWindow(), main.handle());
    // The image sits at the point minus the hot spot. Entering at 100,100 with a hot spot of 24,24
    // gives 76,76, and moving to 300,200 gives 276,176.
    EXPECT_EQ(ImageList::DragImagePosition(), (Point{76, 76}));
    ASSERT_TRUE(ImageList::DragMove({300, 200}));
    EXPECT_EQ(ImageList::DragImagePosition(), (Point{276, 176}));
    // Shown over the window.
    Bitmap shot = main.Snapshot();
    // The pixel at 300,200 lies inside the 48x48 image drawn from 276,176, so its red channel
    // (bits 16 to 23) must be strong.
    const ARGB p = shot.pixel(300, 200);
    EXPECT_GT((p >> 16) & 0xFF, 0x80u);

    EXPECT_TRUE(ImageList::DragLeave(main.handle()));
    // Leaving the window clears the drag window to 0. After EndDrag, any move fails.
    EXPECT_EQ(ImageList::DragWindow(), 0u);
    ImageList::EndDrag();
    EXPECT_FALSE(ImageList::IsDragging());
    EXPECT_FALSE(ImageList::DragMove({1, 1}));
}

namespace {

// An edit that draws itself: a green ground.
class GreenEdit : public Edit
{
public:
    // Counts background erases, so the test can tell that the owner-draw path was taken.
    int erased = 0;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_ERASEBKGND) {
            ++erased;
            // Here wParam carries a DeviceContext pointer. The 300x40 fill covers the whole 200x24
            // edit, and returning 1 marks the background as erased.
            reinterpret_cast<DeviceContext *>(wParam)->FillSolid(0xFF00FF00, 0, 0, 300, 40);
            return 1;
        }
        return Edit::OnMessage(msg, wParam, lParam);
    }
};

} // namespace

// Owner drawing is switched on before the window is made. The limit of 5 cuts the typed abcdefg to
// abcde. Pixel 150,12 lies far right of the short text "xy", so it shows the green ground from the
// erase handler.
TEST_F(LayerTest, EditKeepsItsTextAndCanDrawItself)
{
    GreenEdit edit;
    edit.SetOwnerDraw(true);
    ASSERT_TRUE(edit.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{10, 10, 210, 34}, main.handle(),
                              3));
    edit.SetLimitText(5);
    edit.SetFocus();
    QTest::keyClicks(edit.widget(), "abcdefg");
    EXPECT_EQ(edit.GetText(), L"abcde");
    EXPECT_EQ(edit.GetWindowText(), L"abcde");
    edit.SetText(L"xy");
    EXPECT_EQ(edit.GetText(), L"xy");
    const Rect format = edit.GetFormatRect();
    EXPECT_GT(format.Width(), 180);
    EXPECT_LE(format.bottom, 24);
    Bitmap shot = edit.Snapshot();
    EXPECT_GT(edit.erased, 0);
    EXPECT_EQ(shot.pixel(150, 12), 0xFF00FF00u);
}

TEST_F(LayerTest, GradientMeetsTheCornersAndSingleLineText)
{
    Bitmap b(200, 100);
    Graphics g(b);
    // 240 degrees, scaled: from the bottom-right corner to the top-left.
    g.FillLinearGradient(0, 0, 200, 100, 0xFF000000, 0xFFFFFFFF, 240.0, true);
    EXPECT_LT(b.pixel(199, 99) & 0xFF, 0x08u);
    EXPECT_GT(b.pixel(0, 0) & 0xFF, 0xF6u);
    EXPECT_NEAR(int(b.pixel(100, 50) & 0xFF), 128, 6);
    // At 0 degrees the gradient runs from black on the left to white on the right and does not
    // change down any column.
    g.FillLinearGradient(0, 0, 200, 100, 0xFF000000, 0xFFFFFFFF, 0.0, true);
    EXPECT_LT(b.pixel(0, 50) & 0xFF, 0x08u);
    EXPECT_GT(b.pixel(199, 50) & 0xFF, 0xF6u);
    EXPECT_EQ(b.pixel(100, 0), b.pixel(100, 99)); // along the x axis only

    // One line, cut at the rectangle: nothing below it.
    Bitmap t(60, 60);
    Graphics tg(t);
    tg.Clear(0xFFFFFFFF);
    // The final false is taken here as single-line drawing. The text is cut at the 60x20
    // rectangle, so rows 20 to 59 must stay white.
    tg.DrawString(L"a long line of words", Font(L"Liberation Sans", 10), 0, 0, 60, 20,
                  TextAlign::Near, TextAlign::Center, 0xFF000000, false);
    bool below = false;
    for (int y = 20; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            below = below || t.pixel(x, y) != 0xFFFFFFFFu;
    EXPECT_FALSE(below);
}

// Wrapped text that needs more lines than its box holds: the lines that fit, the last one ending
// in an ellipsis; text that fits comes back unchanged.
TEST(GraphicsTest, WrappedTextThatDoesNotFitEndsInAnEllipsis)
{
    const Font font(L"Liberation Sans", 10);
    // The height of "Xg" spans both ascender and descender, so it serves as one line's height. A
    // box of 2 * line + 2 holds two lines.
    const int line = Graphics::MeasureString(L"Xg", font).cy;
    const std::wstring fits = L"The card was declined.";
    EXPECT_EQ(Graphics::FitWrappedText(fits, font, 300, 2 * line + 2), fits);
    const std::wstring longText =
        L"The card was declined. The demo payment service accepts only the usual test card "
        L"numbers, such as 4111 1111 1111 1111, and nothing else at all.";
    const std::wstring shown = Graphics::FitWrappedText(longText, font, 200, 2 * line + 2);
    ASSERT_FALSE(shown.empty());
    // Exactly one newline means two lines, and the last of them ends in U+2026.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), L'\n'), 1) << ToUtf8(shown);
    EXPECT_EQ(shown.back(), L'\u2026') << ToUtf8(shown);
    // Every shown line fits the width.
    size_t from = 0;
    // The last line has no newline, so find returns npos and min clamps it to the end. Setting
    // from to size + 1 then ends the loop.
    while (from <= shown.size()) {
        const size_t to = std::min(shown.find(L'\n', from), shown.size());
        EXPECT_LE(Graphics::MeasureString(shown.substr(from, to - from), font).cx, 200);
        from = to + 1;
    }
    // The first line is the text's own beginning.
    EXPECT_EQ(shown.rfind(L"The card was", 0), 0u);
}

// Only a UiWaitCursor on the UI thread raises the depth. The worker's instance leaves it at the 1
// set by the UI thread's own cursor, and the depth falls back to 0 when that one goes out of
// scope.
TEST(UiWaitCursorTest, ShownOnlyOnTheUiThread)
{
    {
        UiWaitCursor wait;
        EXPECT_EQ(WaitCursorDepth(), 1);
        int depthThere = -1;
        std::thread worker([&] {
            UiWaitCursor other;
            depthThere = WaitCursorDepth();
        });
        worker.join();
        EXPECT_EQ(depthThere, 1);
    }
    EXPECT_EQ(WaitCursorDepth(), 0);
}

int main(int argc, char **argv)
{
    // InitGoogleTest runs first and removes its own flags from argv, and the Application must
    // exist before any test creates a window.
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
