// The window layer: child windows with styles and rectangles, erase-then-paint through one device
// context, snapshots, mouse capture routed by the layer, the drawn title bar of a captioned
// child, key messages with pre-translation, dialog keys and the owner-drawn button.
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsView>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <vector>

using namespace zenolo;

namespace {

struct Received
{
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class Probe : public Window
{
public:
    ~Probe() override { DestroyWindow(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg != WM_SETCURSOR && msg != WM_MOVE && msg != WM_SIZE)
            got.push_back({msg, wParam, lParam});
        if (msg == WM_ERASEBKGND && eraseColour) {
            auto *dc = reinterpret_cast<DeviceContext *>(wParam);
            const Rect r = GetClientRect();
            dc->FillSolid(eraseColour, 0, 0, r.Width(), r.Height());
            return 1;
        }
        if (msg == WM_PAINT && paintColour) {
            DeviceContext *dc = BeginPaint();
            paintHadDc = dc != nullptr;
            if (dc)
                dc->FillRectangle(paintColour, 2, 2, 4, 4);
            return 0;
        }
        if (msg == WM_KEYDOWN && preTranslateTakes)
            return 0;
        return Window::OnMessage(msg, wParam, lParam);
    }
    bool PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_KEYDOWN && wParam == preTranslateTakes)
            return true;
        return false;
    }
    std::vector<UINT> messages() const
    {
        std::vector<UINT> out;
        for (const auto &r : got)
            out.push_back(r.msg);
        return out;
    }
    const Received *last(UINT msg) const
    {
        for (auto it = got.rbegin(); it != got.rend(); ++it)
            if (it->msg == msg)
                return &*it;
        return nullptr;
    }
    std::vector<Received> got;
    ARGB eraseColour = 0;
    ARGB paintColour = 0;
    bool paintHadDc = false;
    WPARAM preTranslateTakes = 0;
};

// A top-level window with the design's client size, shown.
struct Top
{
    Top()
    {
        EXPECT_TRUE(window.CreateEx(0, L"Top", WS_OVERLAPPED, Rect{0, 0, 400, 300}, 0, 0));
        window.widget()->resize(400, 300);
        window.ShowWindow(SW_SHOW);
        QApplication::setActiveWindow(window.widget());
        PumpPendingMessages();
    }
    Probe window;
};

} // namespace

TEST(WindowLayer, ChildWindowsHaveStylesRectanglesAndIds)
{
    Top top;
    Probe child;
    ASSERT_TRUE(child.CreateEx(WS_EX_TRANSPARENT, L"child", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                               Rect{10, 20, 110, 70}, top.window.handle(), 42));
    EXPECT_EQ(child.GetClientRect(), (Rect{0, 0, 100, 50}));
    EXPECT_EQ(child.GetParent(), top.window.handle());
    EXPECT_EQ(top.window.GetDlgItem(42), &child);
    EXPECT_EQ(child.GetExStyle(), WS_EX_TRANSPARENT);
    EXPECT_TRUE(child.IsWindowVisible());
    EXPECT_EQ(child.GetWindowText(), L"child");
    const Point p = child.MapPointTo(top.window, {0, 0});
    EXPECT_EQ(p, (Point{10, 20}));

    Probe hidden;
    ASSERT_TRUE(hidden.CreateEx(0, L"", WS_CHILD, Rect{0, 0, 5, 5}, top.window.handle(), 1));
    EXPECT_FALSE(hidden.IsWindowVisible());
    EXPECT_FALSE(hidden.ShowWindow(SW_SHOW));
    EXPECT_TRUE(hidden.IsWindowVisible());
    EXPECT_TRUE(hidden.ShowWindow(SW_HIDE));
    EXPECT_EQ(hidden.last(WM_SHOWWINDOW)->wParam, 0u);

    // A child of no window is refused.
    Probe orphan;
    EXPECT_FALSE(orphan.CreateEx(0, L"", WS_CHILD, Rect{0, 0, 5, 5}, 0, 0));

    child.MoveWindow(5, 5, 30, 40);
    EXPECT_EQ(child.GetClientRect(), (Rect{0, 0, 30, 40}));
    EXPECT_FALSE(child.EnableWindow(false));
    EXPECT_FALSE(child.IsWindowEnabled());
    EXPECT_TRUE(child.EnableWindow(true));
}

TEST(WindowLayer, EraseComesBeforePaintWithOneDeviceContext)
{
    Top top;
    Probe child;
    child.eraseColour = 0xFF0000FF;
    child.paintColour = 0xFFFF0000;
    ASSERT_TRUE(child.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 20, 20},
                               top.window.handle(), 1));
    child.got.clear();
    Bitmap shot = child.Snapshot();
    ASSERT_FALSE(shot.IsNull());
    const auto msgs = child.messages();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], WM_ERASEBKGND);
    EXPECT_EQ(msgs[1], WM_PAINT);
    EXPECT_TRUE(child.paintHadDc);
    EXPECT_EQ(child.BeginPaint(), nullptr); // only during a paint
    EXPECT_EQ(shot.pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(shot.pixel(3, 3), 0xFFFF0000u);
    EXPECT_EQ(shot.pixel(10, 10), 0xFF0000FFu);

    // A parent's snapshot holds its children.
    top.window.SetBackgroundColour(0xFF00FF00);
    Bitmap whole = top.window.Snapshot();
    EXPECT_EQ(whole.pixel(3, 3), 0xFFFF0000u);
    EXPECT_EQ(whole.pixel(100, 100), 0xFF00FF00u);
}

// A top-level window shown at half its size: its pictures are drawn at half size, a real click
// on the screen reaches the child under it in the child's own coordinates, and the window keeps
// its own size and layout.
TEST(WindowLayer, AWindowShownScaledDrawsSmallerAndMapsTheMouseBack)
{
    Top top;
    top.window.eraseColour = 0xFF204080;
    Probe child;
    child.eraseColour = 0xFFE0C020;
    ASSERT_TRUE(child.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{200, 100, 300, 200},
                               top.window.handle(), 1));
    EXPECT_FALSE(child.ShowScaled(0.5)); // only a top-level window
    EXPECT_FALSE(top.window.ShowScaled(1.0));
    ASSERT_TRUE(top.window.ShowScaled(0.5));
    EXPECT_EQ(top.window.scaleOnScreen(), 0.5);
    PumpPendingMessages();
    QWidget *view = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QGraphicsView") && w->isVisible())
            view = w;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(200, 150));
    // The window and its child keep their own sizes.
    EXPECT_EQ(top.window.GetClientRect(), (Rect{0, 0, 400, 300}));
    EXPECT_EQ(child.GetClientRect(), (Rect{0, 0, 100, 100}));

    // Drawn at half size: the child covers (100, 50) to (150, 100) of the view.
    const QImage shot = view->grab().toImage();
    EXPECT_EQ(shot.pixel(50, 25), 0xFF204080u);
    EXPECT_EQ(shot.pixel(125, 75), 0xFFE0C020u);
    EXPECT_EQ(shot.pixel(160, 75), 0xFF204080u);

    // A real click at (125, 75) of the view is (50, 50) in the child.
    ASSERT_NE(view->windowHandle(), nullptr);
    QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {}, QPoint(125, 75));
    PumpPendingMessages();
    ASSERT_NE(child.last(WM_LBUTTONDOWN), nullptr);
    EXPECT_NEAR(GET_X_LPARAM(child.last(WM_LBUTTONDOWN)->lParam), 50, 1);
    EXPECT_NEAR(GET_Y_LPARAM(child.last(WM_LBUTTONDOWN)->lParam), 50, 1);

    // Hiding the window hides what shows it; destroying it takes the view too.
    top.window.ShowWindow(SW_HIDE);
    EXPECT_FALSE(view->isVisible());
    QPointer<QWidget> gone(view);
    child.DestroyWindow();
    top.window.DestroyWindow();
    EXPECT_TRUE(gone.isNull());
}

// A window shown scaled that the input it is handling destroys (a Close button that ends the
// program): the window and its children are gone at once, what shows it is hidden at once and
// goes once the input is done (the widgets too), and nothing reads the view, scene or proxy that carried the input
// after they are gone. A real click and a real key to the view.
TEST(WindowLayer, AWindowShownScaledCanBeDestroyedByTheInputItHandles)
{
    // A control that destroys its top-level window when the message comes.
    class Closer : public Probe
    {
    public:
        LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
        {
            if (msg == closeOn && closes) {
                Window *top = closes;
                closes = nullptr;
                mine = widget();
                top->DestroyWindow();
                keptUnderTheInput = !mine.isNull() && !mine->isVisible();
                return 0;
            }
            return Probe::OnMessage(msg, wParam, lParam);
        }
        UINT closeOn = 0;
        Window *closes = nullptr;
        QPointer<QWidget> mine;
        bool keptUnderTheInput = false;
    };
    struct Case
    {
        const char *input;
        UINT closeOn;
        // Handed to the view's widgets as its window hands them on, with no loop turning after
        // it, as when the input ends the program (the window system's own delivery, otherwise,
        // turns the loop once the input is handed on).
        bool loopStops = false;
    };
    for (const Case c : {Case{"a click, on the button's release", WM_LBUTTONUP},
                         Case{"a click, on the button's press", WM_LBUTTONDOWN},
                         Case{"a key", WM_KEYDOWN},
                         Case{"a click ending the program, on the release", WM_LBUTTONUP, true},
                         Case{"a click ending the program, on the press", WM_LBUTTONDOWN, true},
                         Case{"a key ending the program", WM_KEYDOWN, true}}) {
        SCOPED_TRACE(c.input);
        Top top;
        Closer button;
        ASSERT_TRUE(button.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                                    Rect{200, 100, 300, 200}, top.window.handle(), 1));
        button.closeOn = c.closeOn;
        button.closes = &top.window;
        ASSERT_TRUE(top.window.ShowScaled(0.5));
        PumpPendingMessages();
        QWidget *shown = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QGraphicsView") && w->isVisible())
                shown = w;
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(shown->windowHandle(), nullptr);
        QPointer<QWidget> view(shown);
        QPointer<QWidget> topWidget(top.window.widget());
        const WindowHandle topHandle = top.window.handle();
        const WindowHandle buttonHandle = button.handle();
        if (c.closeOn == WM_KEYDOWN) {
            button.SetFocus();
            PumpPendingMessages();
            ASSERT_EQ(Window::GetFocus(), buttonHandle);
            if (c.loopStops)
                QTest::keyClick(shown, Qt::Key_Space);
            else
                QTest::keyClick(shown->windowHandle(), Qt::Key_Space);
        } else if (c.loopStops) {
            QTest::mouseClick(static_cast<QGraphicsView *>(shown)->viewport(), Qt::LeftButton, {},
                              QPoint(125, 75));
        } else {
            // (125, 75) of the view is the middle of the button.
            QTest::mouseClick(shown->windowHandle(), Qt::LeftButton, {}, QPoint(125, 75));
        }
        EXPECT_FALSE(IsWindow(topHandle));
        EXPECT_FALSE(IsWindow(buttonHandle));
        EXPECT_EQ(button.closes, nullptr) << "the input never reached the button";
        EXPECT_TRUE(view.isNull() || !view->isVisible()) << "a destroyed window still shows";
        // The scene reads the control that took the press once the control has handled the
        // event: the control is hidden at once and deleted after that.
        EXPECT_TRUE(button.keptUnderTheInput) << "deleted under the input that destroyed it";
        // The input may have ended the program, whose loop then never turns again: the widgets
        // go as soon as the input is done, while what they drew with is still there, not when
        // the program's own end has already taken that.
        EXPECT_TRUE(button.mine.isNull()) << "the control outlives the input that destroyed it";
        EXPECT_TRUE(topWidget.isNull()) << "the window outlives the input that destroyed it";
        PumpPendingMessages();
        EXPECT_TRUE(view.isNull()) << "the view of a destroyed window is left";
    }
}

// The keyboard in a window shown scaled: the focus is the window's own focused control (not the
// view that shows it), and Tab reaches that control as a key, so the window decides where the
// focus goes (the scene's own tab handling would walk Qt's focus chain past it). Real keys to
// the view.
TEST(WindowLayer, InAWindowShownScaledTheFocusAndTabAreTheWindows)
{
    Top top;
    Probe first, second;
    ASSERT_TRUE(first.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{10, 10, 60, 40},
                               top.window.handle(), 1));
    ASSERT_TRUE(second.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                                Rect{10, 60, 60, 90}, top.window.handle(), 2));
    ASSERT_TRUE(top.window.ShowScaled(0.5));
    PumpPendingMessages();
    QWidget *view = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QGraphicsView") && w->isVisible())
            view = w;
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->windowHandle(), nullptr);
    first.SetFocus();
    PumpPendingMessages();
    EXPECT_EQ(Window::GetFocus(), first.handle());
    second.SetFocus();
    PumpPendingMessages();
    EXPECT_EQ(Window::GetFocus(), second.handle());

    second.got.clear();
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        QTest::keyClick(view->windowHandle(), key,
                        key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        PumpPendingMessages();
        // The key came to the focused control, and nothing else moved the focus.
        EXPECT_EQ(Window::GetFocus(), second.handle());
    }
    size_t tabs = 0;
    for (const auto &m : second.got)
        tabs += m.msg == WM_KEYDOWN && m.wParam == VK_TAB ? 1 : 0;
    EXPECT_EQ(tabs, 2u);
    first.DestroyWindow();
    second.DestroyWindow();
    top.window.DestroyWindow();
}

TEST(WindowLayer, TheLayerRoutesTheMouseCapture)
{
    Top top;
    Probe a, b;
    ASSERT_TRUE(a.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 50, 50},
                           top.window.handle(), 1));
    ASSERT_TRUE(b.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{100, 100, 150, 150},
                           top.window.handle(), 2));
    QTest::mousePress(b.widget(), Qt::LeftButton, {}, QPoint(5, 6));
    ASSERT_NE(b.last(WM_LBUTTONDOWN), nullptr);
    EXPECT_EQ(GET_X_LPARAM(b.last(WM_LBUTTONDOWN)->lParam), 5);
    EXPECT_EQ(b.last(WM_LBUTTONDOWN)->wParam & MK_LBUTTON, MK_LBUTTON);

    a.SetCapture();
    EXPECT_EQ(Window::GetCapture(), a.handle());
    QTest::mouseRelease(b.widget(), Qt::LeftButton, {}, QPoint(5, 6));
    ASSERT_NE(a.last(WM_LBUTTONUP), nullptr);
    // In the capture window's own coordinates.
    EXPECT_EQ(GET_X_LPARAM(a.last(WM_LBUTTONUP)->lParam), 105);
    EXPECT_EQ(GET_Y_LPARAM(a.last(WM_LBUTTONUP)->lParam), 106);
    EXPECT_EQ(b.last(WM_LBUTTONUP), nullptr);

    Window::ReleaseCapture();
    EXPECT_NE(a.last(WM_CAPTURECHANGED), nullptr);
    EXPECT_EQ(Window::GetCapture(), 0u);

    // A destroyed capture window holds nothing.
    b.SetCapture();
    b.DestroyWindow();
    EXPECT_EQ(Window::GetCapture(), 0u);
}

TEST(WindowLayer, MouseLeaveOnceAfterTracking)
{
    Top top;
    Probe a;
    ASSERT_TRUE(a.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 50, 50},
                           top.window.handle(), 1));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(a.widget(), &leave);
    EXPECT_EQ(a.last(WM_MOUSELEAVE), nullptr);
    a.TrackMouseLeave();
    QApplication::sendEvent(a.widget(), &leave);
    QApplication::sendEvent(a.widget(), &leave);
    int leaves = 0;
    for (UINT m : a.messages())
        leaves += m == WM_MOUSELEAVE;
    EXPECT_EQ(leaves, 1);
}

TEST(WindowLayer, CaptionedChildHasADrawnTitleBar)
{
    Top top;
    Probe face;
    ASSERT_TRUE(face.CreateEx(0, L"Title", WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
                              Rect{20, 30, 220, 180}, top.window.handle(), 0));
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    EXPECT_EQ(face.CaptionHeight(), caption);
    EXPECT_EQ(face.GetClientRect(), (Rect{0, 0, 200, 150 - caption}));
    const Rect w = face.GetWindowRect();
    EXPECT_EQ(w.Width(), 200);
    EXPECT_EQ(w.Height(), 150);
    EXPECT_EQ(face.GetParent(), top.window.handle());
    // The client area starts below the bar.
    EXPECT_EQ(face.MapPointTo(top.window, {0, 0}), (Point{20, 30 + caption}));
    // The bar is drawn: dark, not the client's colour.
    face.eraseColour = 0xFFFFFFFF;
    Bitmap shot = face.Snapshot(true);
    ASSERT_EQ(shot.height(), 150);
    EXPECT_LT(shot.pixel(50, caption / 2) & 0xFF, 0x80u);
    EXPECT_EQ(shot.pixel(50, caption + 10), 0xFFFFFFFFu);

    // The close box asks the window to close.
    QWidget *frame = face.frameWidget();
    ASSERT_NE(frame, face.widget());
    QTest::mousePress(frame, Qt::LeftButton, {}, QPoint(200 - 8, caption / 2));
    PumpPendingMessages();
    EXPECT_NE(face.last(WM_CLOSE), nullptr);

    // Destroying it takes the bar too.
    QPointer<QWidget> bar(frame);
    face.DestroyWindow();
    EXPECT_TRUE(bar.isNull());
}

TEST(WindowLayer, KeysArePreTranslatedFromTheTargetUp)
{
    Top top;
    Probe child;
    ASSERT_TRUE(child.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 50, 50},
                               top.window.handle(), 1));
    child.SetFocus();
    QTest::keyClick(child.widget(), Qt::Key_Escape);
    ASSERT_NE(child.last(WM_KEYDOWN), nullptr);
    EXPECT_EQ(child.last(WM_KEYDOWN)->wParam, VK_ESCAPE);
    ASSERT_NE(child.last(WM_KEYUP), nullptr);
    EXPECT_EQ(child.last(WM_KEYUP)->wParam, VK_ESCAPE);
    QTest::keyClick(child.widget(), Qt::Key_A);
    EXPECT_EQ(child.last(WM_KEYDOWN)->wParam, WPARAM('A'));
    EXPECT_EQ(child.last(WM_CHAR)->wParam, WPARAM('a'));

    // The parent takes Enter before the child sees it.
    top.window.preTranslateTakes = VK_RETURN;
    child.got.clear();
    QTest::keyClick(child.widget(), Qt::Key_Return);
    EXPECT_EQ(child.last(WM_KEYDOWN), nullptr);
    EXPECT_NE(child.last(WM_KEYUP), nullptr);
}

TEST(WindowLayer, DialogKeysMoveTheFocusAndSendOkAndCancel)
{
    Top top;
    Probe a, off, b, skipped, c;
    ASSERT_TRUE(a.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{0, 0, 10, 10},
                           top.window.handle(), 1));
    ASSERT_TRUE(off.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{20, 0, 30, 10},
                             top.window.handle(), 5));
    off.EnableWindow(false); // disabled: not in the order
    ASSERT_TRUE(b.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{0, 20, 10, 30},
                           top.window.handle(), 2));
    ASSERT_TRUE(skipped.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 40, 10, 50},
                                 top.window.handle(), 3));
    ASSERT_TRUE(c.CreateEx(0, L"", WS_CHILD | WS_TABSTOP, Rect{0, 60, 10, 70},
                           top.window.handle(), 4)); // hidden: not in the order
    EXPECT_EQ(TabOrder(top.window), (std::vector<Window *>{&a, &b}));
    a.SetFocus();
    EXPECT_EQ(Window::GetFocus(), a.handle());
    EXPECT_TRUE(IsDialogMessage(top.window, WM_KEYDOWN, VK_TAB, 0));
    EXPECT_EQ(Window::GetFocus(), b.handle());
    EXPECT_TRUE(IsDialogMessage(top.window, WM_KEYDOWN, VK_TAB, 0));
    EXPECT_EQ(Window::GetFocus(), a.handle()); // wraps around

    top.window.got.clear();
    EXPECT_TRUE(IsDialogMessage(top.window, WM_KEYDOWN, VK_RETURN, 0));
    EXPECT_TRUE(IsDialogMessage(top.window, WM_KEYDOWN, VK_ESCAPE, 0));
    EXPECT_FALSE(IsDialogMessage(top.window, WM_KEYDOWN, 'A', 0));
    EXPECT_FALSE(IsDialogMessage(top.window, WM_KEYUP, VK_RETURN, 0));
    std::vector<unsigned> commands;
    for (const auto &r : top.window.got)
        if (r.msg == WM_COMMAND)
            commands.push_back(LOWORD(r.wParam));
    EXPECT_EQ(commands, (std::vector<unsigned>{1, 2}));
}

namespace {

class CountingButton : public Button
{
public:
    void DrawItem(const DrawItemStruct &item) override
    {
        states.push_back(item.itemState);
        item.dc->FillSolid((item.itemState & ODS_SELECTED) ? 0xFF000000 : 0xFFFFFFFF, 0, 0,
                           item.rcItem.Width(), item.rcItem.Height());
    }
    std::vector<unsigned> states;
};

} // namespace

TEST(WindowLayer, OwnerDrawnButtonClicksReachTheParent)
{
    Top top;
    CountingButton button;
    ASSERT_TRUE(button.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                                Rect{10, 10, 60, 30}, top.window.handle(), 77));
    QTest::mousePress(button.widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(button.IsPressed());
    EXPECT_EQ(Window::GetCapture(), button.handle());
    EXPECT_EQ(button.Snapshot().pixel(1, 1), 0xFF000000u); // drawn pressed
    QTest::mouseRelease(button.widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(button.IsPressed());
    EXPECT_EQ(Window::GetCapture(), 0u);
    const Received *command = top.window.last(WM_COMMAND);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(LOWORD(command->wParam), 77u);
    EXPECT_EQ(HIWORD(command->wParam), BN_CLICKED);
    EXPECT_EQ(WindowHandle(command->lParam), button.handle());

    // Released outside: no click.
    top.window.got.clear();
    QTest::mousePress(button.widget(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(button.widget(), Qt::LeftButton, {}, QPoint(80, 5));
    EXPECT_EQ(top.window.last(WM_COMMAND), nullptr);

    // A disabled button draws disabled and takes no click.
    button.EnableWindow(false);
    button.states.clear();
    button.Snapshot();
    ASSERT_FALSE(button.states.empty());
    EXPECT_TRUE(button.states.back() & ODS_DISABLED);
}

TEST(WindowLayer, WaitCursorsNest)
{
    EXPECT_EQ(WaitCursorDepth(), 0);
    {
        WaitCursor outer;
        WaitCursor inner;
        EXPECT_EQ(WaitCursorDepth(), 2);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(WaitCursorDepth(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EndWaitCursor(); // one too many does nothing
    EXPECT_EQ(WaitCursorDepth(), 0);
}

TEST(WindowLayer, ScreenMetrics)
{
    const Rect area = GetWorkArea();
    EXPECT_GT(area.Width(), 0);
    EXPECT_GE(GetLogicalDpiX(), 72);
    EXPECT_EQ(GetFrameExtent(), (Size{GetSystemMetrics(SM_CXFRAME) + 4,
                                      GetSystemMetrics(SM_CYFRAME) +
                                          GetSystemMetrics(SM_CYCAPTION) + 4}));
}

TEST(WindowLayer, BitmapsCopyAndBlend)
{
    Bitmap target(4, 4);
    Bitmap half(4, 4);
    {
        Graphics g(half);
        g.Clear(0x80FF0000);
    }
    {
        Graphics g(target);
        g.Clear(0xFF0000FF);
        g.DrawImage(half, 0, 0, 2, 4, 0, 0, 2, 4); // blended
        g.Copy(half, 2, 0, 2, 4, 0, 0);            // replaced
    }
    const ARGB blended = target.pixel(0, 0);
    EXPECT_EQ(blended >> 24, 0xFFu);
    EXPECT_NEAR(int((blended >> 16) & 0xFF), 128, 2);
    EXPECT_NEAR(int(blended & 0xFF), 127, 2);
    EXPECT_EQ(target.pixel(3, 3) >> 24, 0x80u);
    EXPECT_EQ(ArgbFromColorRef(0x00332211), 0xFF112233u);
}

// Freed memory is overwritten, so that a read of a deleted widget by Qt's own code (which the
// address checker does not see) reads garbage and fails every time.
extern "C" const char *__asan_default_options()
{
    return "max_free_fill_size=4096:free_fill_byte=255";
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
