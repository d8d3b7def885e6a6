// The media list: row and grid layout, scrolling, selection, the drag threshold and the drop
// messages, Ctrl+A, loads that are replaced or interrupted, and the zoom view it opens.
#include "tests/toolkit/ToolkitFixture.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/xml/XmlToken.h"
#include "model/QORData.h"
#include "platform/ui/HotKey.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/ScrollBar.h"
#include "toolkit/DlgZoomImage.h"
#include "toolkit/SkinSupport.h"
#include "toolkit/ZNXMediaList.h"
#include "tests/support/Wait.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <QElapsedTimer>
#include <QTest>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// A drop target that copies what the list sends it.
class DropTarget : public Window
{
public:
    struct Seen
    {
        UINT msg;
        XmlElement *element = nullptr;
        std::vector<XmlElement *> list;
        bool hasPoint = false;
        Point point;
    };
    std::vector<Seen> seen;

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        Seen s{msg};
        switch (msg) {
        case WM_MEDIA_DRAG_OVER:
            s.hasPoint = true;
            s.point = *reinterpret_cast<const Point *>(wParam);
            break;
        case WM_MEDIA_DROP:
            s.element = reinterpret_cast<XmlElement *>(wParam);
            s.hasPoint = lParam != 0;
            if (lParam)
                s.point = *reinterpret_cast<const Point *>(lParam);
            break;
        case WM_MEDIA_DROP_LIST:
            s.list = *reinterpret_cast<const std::vector<XmlElement *> *>(wParam);
            s.hasPoint = lParam != 0;
            if (lParam)
                s.point = *reinterpret_cast<const Point *>(lParam);
            break;
        case WM_MEDIA_REMOVE_ALL:
            break;
        default:
            return Window::OnMessage(msg, wParam, lParam);
        }
        seen.push_back(s);
        return 0;
    }
    int Count(UINT msg) const
    {
        return int(std::count_if(seen.begin(), seen.end(),
                                 [msg](const Seen &s) { return s.msg == msg; }));
    }
};

class MediaListTest : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        Window &main = MainWindow();
        page.CreateEx(0, L"QORDialogWnd", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                      Rect{0, 0, 1000, 698}, main.handle(), 0x2200);
        page.SetBackgroundColour(0xFF203040);
        target.CreateEx(0, L"drop", WS_CHILD | WS_VISIBLE, Rect{0, 300, 1000, 600},
                        page.handle(), 0);
    }
    void TearDown() override
    {
        list.reset();
        target.DestroyWindow();
        page.DestroyWindow();
        ToolkitFixture::TearDown();
    }

    // A production element holding "PRODUCTION_PHOTOS" with count photos (and one missing file).
    XmlElement *Photos(const std::string &prefix, int count)
    {
        auto production = std::make_unique<XmlElement>(L"Production");
        XmlElement *photos = production->AddChild(L"ImageRequirementsGroup");
        photos->AddAttribute(tok::id, L"PRODUCTION_PHOTOS");
        for (int i = 0; i < count; ++i) {
            const std::string name = prefix + std::to_string(i) + ".png";
            const std::wstring path = MakePhoto(name, 64 + i % 3 * 16, 48);
            XmlElement *image = photos->AddChild(L"ImageData");
            image->AddAttribute(tok::src, path);
            if (i == 0) {
                // A photo whose file is gone is left out.
                XmlElement *gone = photos->AddChild(L"ImageData");
                gone->AddAttribute(tok::src, dir.systemPath() + L"\\gone.png");
            }
        }
        productions.push_back(std::move(production));
        return productions.back().get();
    }

    ZNXMediaList &MakeList(bool grid, const Rect &rect)
    {
        list = std::make_unique<ZNXMediaList>();
        const std::uint32_t style = WS_CHILD | WS_VISIBLE | (grid ? WS_VSCROLL : WS_HSCROLL);
        EXPECT_TRUE(list->Create(L"MEDIA", rect, page.handle(), style, 0x2201));
        list->AddDropTarget(target.handle());
        return *list;
    }

    LRESULT Mouse(UINT msg, WPARAM keys, Point p)
    {
        return SendMessage(list->handle(), msg, keys, MAKELPARAM(p.x, p.y));
    }
    Point Centre(int index) const
    {
        const Rect &c = list->items()[size_t(index)]->cell;
        return {(c.left + c.right) / 2, (c.top + c.bottom) / 2};
    }
    XmlElement *Element(int index) const { return list->items()[size_t(index)]->element; }

    bool PumpUntil(const std::function<bool()> &condition,
                   std::chrono::milliseconds bound = test::kGiveUp)
    {
        return test::PumpUntil(condition, bound);
    }

    Window page;
    DropTarget target;
    std::unique_ptr<ZNXMediaList> list;
    std::vector<std::unique_ptr<XmlElement>> productions;
};

} // namespace

TEST_F(MediaListTest, GridLayoutAndScrolling)
{
    ZNXMediaList &l = MakeList(true, Rect{198, 53, 1002, 249});
    EXPECT_EQ(l.GetWindowText(), L"ZNXMediaList");
    XmlElement *production = Photos("g", 40);
    ASSERT_EQ(production->GetChildren()[0]->GetChildren()[0]->GetTypeId(),
              int(dcode::ImageData));
    ASSERT_TRUE(l.LoadItems(production));
    ASSERT_EQ(l.items().size(), 40u); // the missing file is left out
    EXPECT_EQ(l.sourceElement(), production->GetChildren()[0].get());

    // Client 787 by 196 beside the bar; inner 771 by 180: cells of 128 by 96, six columns
    // centred (left 8 + 1), seven rows.
    EXPECT_EQ(l.GetClientRect(), (Rect{0, 0, 804 - ScrollBarExtent(), 196}));
    EXPECT_EQ(l.cellWidth(), 128);
    EXPECT_EQ(l.cellHeight(), 96);
    EXPECT_EQ(l.items()[0]->cell, (Rect{9, 8, 137, 104}));
    EXPECT_EQ(l.items()[0]->image, (Rect{12, 11, 134, 101}));
    EXPECT_EQ(l.items()[5]->cell, (Rect{649, 8, 777, 104}));
    EXPECT_EQ(l.items()[6]->cell, (Rect{9, 104, 137, 200}));
    EXPECT_EQ(l.items()[39]->cell.top, 8 + 6 * 96);
    ScrollInfo info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(l, SB_VERT, info));
    EXPECT_EQ(info.nMin, 0);
    EXPECT_EQ(info.nMax, 6); // row breaks
    EXPECT_EQ(info.nPage, 1u);
    EXPECT_EQ(info.nPos, 0);

    // A line down moves every cell up by one cell height; the bottom is max - page + 1.
    SendMessage(l.handle(), WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(GetScrollPos(l, SB_VERT), 1);
    EXPECT_EQ(l.items()[6]->cell.top, 8);
    SendMessage(l.handle(), WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(GetScrollPos(l, SB_VERT), 6);
    EXPECT_EQ(l.items()[36]->cell.top, 8);
    SendMessage(l.handle(), WM_VSCROLL, SB_LINEDOWN, 0); // at the maximum: stays
    EXPECT_EQ(GetScrollPos(l, SB_VERT), 6);
    // The wheel scrolls the grid vertically, a line per notch.
    SendMessage(l.handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(GetScrollPos(l, SB_VERT), 5);
    SendMessage(l.handle(), WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 2), 0);
    EXPECT_EQ(GetScrollPos(l, SB_VERT), 2);
    EXPECT_EQ(l.items()[12]->cell.top, 8);
    SendMessage(l.handle(), WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(l.items()[0]->cell, (Rect{9, 8, 137, 104}));

    // Thumbnails were loaded, fitted into the image rectangle.
    EXPECT_FALSE(l.items()[0]->thumbnail.IsNull());
    EXPECT_EQ(l.items()[0]->thumbnailWidth, 64);
    EXPECT_FALSE(l.IsLoading());
}

TEST_F(MediaListTest, RowLayoutAndEmptySource)
{
    ZNXMediaList &l = MakeList(false, Rect{10, 560, 810, 680});
    ASSERT_TRUE(l.LoadItems(Photos("r", 12)));
    // Client 800 by 103 above the bar; inner 784 by 87: cells 87 high and 87 / 3 * 4 = 116 wide.
    EXPECT_EQ(l.GetClientRect(), (Rect{0, 0, 800, 120 - ScrollBarExtent()}));
    EXPECT_EQ(l.cellHeight(), 87);
    EXPECT_EQ(l.cellWidth(), 116);
    EXPECT_EQ(l.items()[0]->cell, (Rect{8, 8, 124, 95}));
    EXPECT_EQ(l.items()[11]->cell, (Rect{8 + 11 * 116, 8, 8 + 12 * 116, 95}));
    ScrollInfo info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(l, SB_HORZ, info));
    EXPECT_EQ(info.nMax, 12);
    EXPECT_EQ(info.nPage, 6u);
    SendMessage(l.handle(), WM_HSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(GetScrollPos(l, SB_HORZ), 6);
    EXPECT_EQ(l.items()[6]->cell.left, 8);
    SendMessage(l.handle(), WM_HSCROLL, SB_PAGEDOWN, 0); // at most max - page + 1
    EXPECT_EQ(GetScrollPos(l, SB_HORZ), 7);
    SendMessage(l.handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, unsigned(-120)), 0);
    EXPECT_EQ(GetScrollPos(l, SB_HORZ), 7);
    SendMessage(l.handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(GetScrollPos(l, SB_HORZ), 6);

    // A source without existing files: an empty list and a scroll range of 0.
    auto empty = std::make_unique<XmlElement>(L"ImageRequirementsGroup");
    empty->AddChild(L"ImageData")->AddAttribute(tok::src, L"\\nowhere\\x.png");
    ASSERT_TRUE(l.LoadItems(empty.get()));
    EXPECT_TRUE(l.items().empty());
    ASSERT_TRUE(GetScrollInfo(l, SB_HORZ, info));
    EXPECT_EQ(info.nMax, 0);
    EXPECT_EQ(l.sourceElement(), empty.get());
}

TEST_F(MediaListTest, SelectionByClicks)
{
    ZNXMediaList &l = MakeList(true, Rect{198, 53, 1002, 249});
    ASSERT_TRUE(l.LoadItems(Photos("s", 12)));

    // A plain click selects one photo; the zoom button sits on it.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(0));
    EXPECT_EQ(l.selection(), std::vector<XmlElement *>{Element(0)});
    EXPECT_EQ(l.currentItem(), l.items()[0].get());
    EXPECT_EQ(l.focusedItem(), l.items()[0].get());
    EXPECT_TRUE(l.zoomButton().IsWindowVisible());
    EXPECT_EQ(l.zoomButton().bounds().left, l.items()[0]->image.left);
    EXPECT_EQ(l.zoomButton().bounds().top, l.items()[0]->image.top);
    Mouse(WM_LBUTTONUP, 0, Centre(0));

    // Control adds; the zoom button goes with two selected.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, Centre(3));
    EXPECT_EQ(l.selection(), (std::vector<XmlElement *>{Element(0), Element(3)}));
    EXPECT_FALSE(l.zoomButton().IsWindowVisible());
    // Control never deselects.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, Centre(3));
    EXPECT_EQ(l.selection().size(), 2u);
    EXPECT_TRUE(Element(3)->GetFlags() & ZNXMediaList::kSelected);

    // Shift selects from the current photo to the clicked one, inclusive.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, Centre(4));
    EXPECT_EQ(l.selection(), (std::vector<XmlElement *>{Element(0), Element(1), Element(2),
                                                        Element(3), Element(4)}));
    EXPECT_EQ(l.currentItem(), l.items()[0].get());
    EXPECT_FALSE(Element(5)->GetFlags() & ZNXMediaList::kSelected);

    // A plain click on a selected photo keeps the selection; on another starts anew.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(2));
    EXPECT_EQ(l.selection().size(), 5u);
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(7));
    EXPECT_EQ(l.selection(), std::vector<XmlElement *>{Element(7)});
    EXPECT_FALSE(Element(0)->GetFlags() & ZNXMediaList::kSelected);

    // A click beside every photo empties the selection.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, {2, 2});
    EXPECT_TRUE(l.selection().empty());
    EXPECT_EQ(l.currentItem(), nullptr);
    EXPECT_EQ(l.focusedItem(), nullptr);
    EXPECT_FALSE(l.zoomButton().IsWindowVisible());

    // Shift without a current photo is a plain click.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, Centre(5));
    EXPECT_EQ(l.selection(), std::vector<XmlElement *>{Element(5)});

    // Keys move the focused photo, not the selection.
    SendMessage(l.handle(), WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(l.focusedItem(), l.items()[5].get()); // the next one is on the next row
    SendMessage(l.handle(), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(l.focusedItem(), l.items()[11].get());
    SendMessage(l.handle(), WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(l.focusedItem(), l.items()[10].get());
    SendMessage(l.handle(), WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(l.focusedItem(), l.items()[0].get());
    SendMessage(l.handle(), WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(l.focusedItem(), l.items()[11].get());
    EXPECT_EQ(l.selection(), std::vector<XmlElement *>{Element(5)});

    // Deleting the items forgets the current photo, the selection and the zoom button.
    l.DeleteItems();
    EXPECT_EQ(l.currentItem(), nullptr);
    EXPECT_TRUE(l.selection().empty());
    EXPECT_FALSE(l.zoomButton().IsWindowVisible());
}

TEST_F(MediaListTest, DragThresholdAndDropOfOnePhoto)
{
    ZNXMediaList &l = MakeList(true, Rect{198, 53, 1002, 249});
    ASSERT_TRUE(l.LoadItems(Photos("d", 8)));
    const Point press = Centre(2);
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, press);
    // 3 pixels to the left is still inside the square: no drag.
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, {press.x - 3, press.y});
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, {press.x, press.y - 3});
    EXPECT_FALSE(l.IsDragging());
    // 3 pixels to the right starts it.
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, {press.x + 3, press.y});
    ASSERT_TRUE(l.IsDragging());
    EXPECT_EQ(l.draggedElement(), Element(2));
    EXPECT_EQ(Window::GetCapture(), l.handle());
    EXPECT_EQ(ImageList::DragWindow(), page.handle());
    // The drag image's hot spot (24, 24) follows the cursor, in page coordinates.
    EXPECT_EQ(ImageList::DragImagePosition(), (Point{198 + press.x + 3 - 24, 53 + press.y - 24}));

    // Over the target (page 400, 420): the point relative to it.
    const Point over{400 - 198, 420 - 53};
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, over);
    ASSERT_EQ(target.Count(WM_MEDIA_DRAG_OVER), 1);
    EXPECT_EQ(target.seen.back().point, (Point{400, 120}));

    Mouse(WM_LBUTTONUP, 0, over);
    ASSERT_EQ(target.Count(WM_MEDIA_DROP), 1);
    EXPECT_EQ(target.seen.back().element, Element(2));
    EXPECT_EQ(target.seen.back().point, (Point{400, 120}));
    EXPECT_EQ(l.lastDropPoint(), (Point{400, 420}));
    EXPECT_FALSE(l.IsDragging());
    EXPECT_FALSE(ImageList::IsDragging());
    EXPECT_EQ(Window::GetCapture(), 0u);
    EXPECT_TRUE(l.selection().empty());

    // A drop outside every target sends nothing and still ends the drag.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(1));
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, {Centre(1).x + 10, Centre(1).y});
    ASSERT_TRUE(l.IsDragging());
    Mouse(WM_LBUTTONUP, 0, {Centre(1).x + 10, Centre(1).y});
    EXPECT_EQ(target.Count(WM_MEDIA_DROP), 1);
    EXPECT_FALSE(l.IsDragging());
    EXPECT_TRUE(l.selection().empty());
}

TEST_F(MediaListTest, DropOfSeveralPhotosKeepsTheirOrder)
{
    ZNXMediaList &l = MakeList(true, Rect{198, 53, 1002, 249});
    ASSERT_TRUE(l.LoadItems(Photos("m", 8)));
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(3));
    Mouse(WM_LBUTTONUP, 0, Centre(3));
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, Centre(1));
    Mouse(WM_LBUTTONUP, 0, Centre(1));
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, Centre(5));
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, {Centre(5).x + 20, Centre(5).y + 300});
    ASSERT_TRUE(l.IsDragging());
    Mouse(WM_LBUTTONUP, 0, {Centre(5).x + 20, Centre(5).y + 300});
    ASSERT_EQ(target.Count(WM_MEDIA_DROP_LIST), 1);
    EXPECT_EQ(target.seen.back().list,
              (std::vector<XmlElement *>{Element(3), Element(1), Element(5)}));
    EXPECT_TRUE(target.seen.back().hasPoint);

    // The requirements window ends a drag with a point outside the list.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(0));
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, {Centre(0).x + 10, Centre(0).y});
    ASSERT_TRUE(l.IsDragging());
    Point cancel{-32768, -32768};
    SendMessage(l.handle(), WM_MEDIA_DRAG_END, reinterpret_cast<WPARAM>(&cancel), 0);
    EXPECT_FALSE(l.IsDragging());
    EXPECT_EQ(l.focusedItem(), nullptr);
    EXPECT_EQ(target.Count(WM_MEDIA_DROP), 0);
}

TEST_F(MediaListTest, CtrlASkipsUsedPhotosAndAddAll)
{
    ZNXMediaList &l = MakeList(false, Rect{10, 560, 810, 680});
    ASSERT_TRUE(l.LoadItems(Photos("a", 6)));
    l.MarkUsed(Element(1));
    l.MarkUsed(Element(4));
    EXPECT_TRUE(Element(1)->GetFlags() & ZNXMediaList::kUsed);
    SendMessage(l.handle(), WM_HOTKEY, ZNXMediaList::kHotKeySelectAll,
                MAKELPARAM(MOD_CONTROL, 'A'));
    EXPECT_EQ(l.selection(), (std::vector<XmlElement *>{Element(0), Element(2), Element(3),
                                                        Element(5)}));
    EXPECT_FALSE(Element(1)->GetFlags() & ZNXMediaList::kSelected);
    // Ctrl+R does nothing.
    SendMessage(l.handle(), WM_HOTKEY, ZNXMediaList::kHotKeyR, MAKELPARAM(MOD_CONTROL, 'R'));
    EXPECT_EQ(l.selection().size(), 4u);

    // The key itself reaches the shown list.
    l.DeleteItems();
    ASSERT_TRUE(l.LoadItems(productions.back().get()));
    QTest::keyClick(page.widget(), Qt::Key_A, Qt::ControlModifier);
    PumpPendingMessages();
    EXPECT_EQ(l.selection().size(), 4u);

    l.NotifyAddAll();
    ASSERT_EQ(target.Count(WM_MEDIA_DROP_LIST), 1);
    EXPECT_EQ(target.seen.back().list, (std::vector<XmlElement *>{Element(0), Element(2),
                                                                  Element(3), Element(5)}));
    EXPECT_FALSE(target.seen.back().hasPoint);
    EXPECT_TRUE(l.selection().empty());
    l.NotifyRemoveAll();
    EXPECT_EQ(target.Count(WM_MEDIA_REMOVE_ALL), 1);

    l.ClearUsedMarks();
    EXPECT_FALSE(Element(4)->GetFlags() & ZNXMediaList::kUsed);
    EXPECT_EQ(SendMessage(l.handle(), WM_MEDIA_ELEMENT_CHANGED,
                          reinterpret_cast<WPARAM>(Element(2)), 0),
              1);
    XmlElement stranger(L"ImageData");
    EXPECT_EQ(SendMessage(l.handle(), WM_MEDIA_ELEMENT_CHANGED,
                          reinterpret_cast<WPARAM>(&stranger), 0),
              0);
}

TEST_F(MediaListTest, ReloadDuringALoadLoadsOnlyTheSecond)
{
    ZNXMediaList &l = MakeList(true, Rect{198, 53, 1002, 249});
    XmlElement *first = Photos("f", 10);
    XmlElement *second = Photos("n", 3);
    bool asked = false;
    // While the first load pumps, the page asks for the second.
    PostToUiThread([&] {
        asked = true;
        EXPECT_TRUE(l.IsLoading());
        EXPECT_TRUE(l.LoadItems(second));
    });
    EXPECT_TRUE(l.LoadItems(first));
    EXPECT_TRUE(asked);
    EXPECT_FALSE(l.IsLoading());
    ASSERT_TRUE(PumpUntil([&] { return l.items().size() == 3 && !l.IsLoading(); }));
    EXPECT_EQ(l.sourceElement(), second->GetChildren()[0].get());
    PumpUntil([&] { return !l.items()[2]->thumbnail.IsNull(); });
    EXPECT_FALSE(l.items()[2]->thumbnail.IsNull());

    // The page deletes the items while a load pumps: the load stops.
    PostToUiThread([&] { l.DeleteItems(); });
    EXPECT_TRUE(l.LoadItems(first));
    EXPECT_TRUE(l.items().empty());
    EXPECT_FALSE(l.IsLoading());

    // The page asks for another folder while a load pumps, then deletes the items and frees that
    // folder (a card taken out) before the asked-for load starts: nothing reads the freed folder.
    PostToUiThread([&] {
        EXPECT_TRUE(l.LoadItems(Photos("c", 2)));
        l.DeleteItems();
        productions.pop_back();
    });
    EXPECT_TRUE(l.LoadItems(first));
    ASSERT_TRUE(PumpUntil([&] { return l.sourceElement() == nullptr && !l.IsLoading(); }));
    EXPECT_TRUE(l.items().empty());

    // A cancelled load stops at its next step.
    PostToUiThread([&] { l.CancelLoad(); });
    EXPECT_TRUE(l.LoadItems(first));
    EXPECT_FALSE(l.IsLoading());
    EXPECT_TRUE(l.items()[9]->thumbnail.IsNull());

    // The page deletes the list while it loads.
    PostToUiThread([&] { list.reset(); });
    ZNXMediaList *raw = list.get();
    EXPECT_FALSE(raw->LoadItems(first));
    EXPECT_EQ(list, nullptr);
}

TEST_F(MediaListTest, PaintsSelectionAndUsedMarks)
{
    ZNXMediaList &l = MakeList(false, Rect{10, 560, 810, 680});
    ASSERT_TRUE(l.LoadItems(Photos("p", 3)));
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(0));
    l.MarkUsed(Element(1));
    Bitmap shot = l.Snapshot();
    ASSERT_FALSE(shot.IsNull());
    const Rect selected = l.items()[0]->FittedRect();
    EXPECT_EQ(shot.pixel(selected.left - 1, selected.top + 10), 0xFF0000FFu);
    EXPECT_EQ(shot.pixel(selected.left - 2, selected.top + 10), 0xFF0000FFu);
    const Rect plain = l.items()[2]->FittedRect();
    EXPECT_EQ(shot.pixel(plain.left - 1, plain.top + 10), 0xFF000000u);
    // The used glyph sits in the bottom-right corner of the used photo.
    const Rect used = l.items()[1]->FittedRect();
    EXPECT_NE(shot.pixel(used.right - 4, used.bottom - 4),
              l.items()[1]->thumbnail.pixel(l.items()[1]->thumbnail.width() - 4,
                                            l.items()[1]->thumbnail.height() - 4));
}

TEST_F(MediaListTest, DoubleClickOpensTheZoomView)
{
    ZNXMediaList &l = MakeList(true, Rect{198, 53, 1002, 249});
    XmlElement *production = Photos("z", 3);
    const std::wstring big = MakePhoto("Holiday photo.png", 800, 600);
    XmlElement *photos = production->GetChildren()[0].get();
    photos->AddChild(L"ImageData")->AddAttribute(tok::src, big);
    ASSERT_TRUE(l.LoadItems(production));
    ASSERT_EQ(l.items().size(), 4u);

    Mouse(WM_LBUTTONDBLCLK, MK_LBUTTON, Centre(3));
    EXPECT_EQ(l.selection(), std::vector<XmlElement *>{Element(3)});
    ASSERT_TRUE(PumpUntil([&] { return l.zoomPopup() != nullptr; }));
    DlgZoomImage *zoom = l.zoomPopup();
    EXPECT_EQ(zoom->imagePath(), big);
    EXPECT_EQ(zoom->owner(), MainWindow().handle());
    EXPECT_TRUE(zoom->IsWindowVisible());
    EXPECT_FALSE(page.IsWindowVisible());
    // 800 by 600 fits the box of 901 by 579 as 772 by 579.
    const Rect face = zoom->face().GetWindowRect();
    const Point origin = zoom->ClientToScreen({0, 0});
    EXPECT_EQ(face.Offset(-origin.x, -origin.y), (Rect{107, 30, 107 + 785, 30 + 625}));

    // The close button hides it and shows the page again.
    // The path is the view's own: the list's items may go meanwhile.
    l.DeleteItems();
    EXPECT_EQ(zoom->imagePath(), big);
    // A real click on the photo (a drag that goes nowhere), then one real click on Close: the
    // view closes at that first click.
    QWindow *window = MainWindow().widget()->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint photo(face.left - origin.x + 300, face.top - origin.y + 300);
    QTest::mouseClick(window, Qt::LeftButton, {}, photo);
    EXPECT_FALSE(zoom->face().IsDragging());
    const Rect close = zoom->closeButton().GetWindowRect();
    const Point main = MainWindow().ClientToScreen({0, 0});
    QTest::mouseClick(window, Qt::LeftButton, {},
                      QPoint((close.left + close.right) / 2 - main.x,
                             (close.top + close.bottom) / 2 - main.y));
    EXPECT_FALSE(zoom->IsWindowVisible());
    EXPECT_TRUE(page.IsWindowVisible());

    // The zoom button opens it too, replacing the first view.
    ASSERT_TRUE(l.LoadItems(production));
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(0));
    SendMessage(l.handle(), WM_COMMAND, ZNXMediaList::kZoomButtonId, 0);
    ASSERT_NE(l.zoomPopup(), nullptr);
    EXPECT_NE(l.zoomPopup()->imagePath(), big);
    EXPECT_FALSE(page.IsWindowVisible());

    // The real keys: Enter leaves the view shown, Esc closes it as its close button does, and the
    // page shows again.
    QApplication::setActiveWindow(MainWindow().widget());
    PumpPendingMessages();
    if (const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR")) {
        QTest::qWait(500); // the screen catches up (only for the picture)
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) +
                                                             "/zoom-view.png");
    }
    QTest::keyClick(window, Qt::Key_Return);
    PumpPendingMessages();
    EXPECT_TRUE(l.zoomPopup()->IsWindowVisible());
    QTest::keyClick(window, Qt::Key_Escape);
    PumpPendingMessages();
    EXPECT_FALSE(l.zoomPopup()->IsWindowVisible());
    EXPECT_TRUE(page.IsWindowVisible());
}

// A grid of 40 camera photos, each of one colour of its own and every fifth upright: once the
// thumbnails have come in, every cell the grid shows holds its own photo's colour in the photo's
// shape. With ZENOLO_SCREENSHOT_DIR set the page is also saved there as a picture to look at.
TEST_F(MediaListTest, EveryCellShowsItsOwnPhotosThumbnail)
{
    auto production = std::make_unique<XmlElement>(L"Production");
    XmlElement *photos = production->AddChild(L"ImageRequirementsGroup");
    photos->AddAttribute(tok::id, L"PRODUCTION_PHOTOS");
    auto colourOf = [](int i) -> ARGB {
        return 0xFF000000u | ARGB(40 + (i * 53) % 200) << 16 | ARGB(40 + (i * 97) % 200) << 8 |
               ARGB(40 + (i * 29) % 200);
    };
    for (int i = 0; i < 40; ++i) {
        const bool upright = i % 5 == 4;
        auto image = Image::Create(upright ? 480 : 640, upright ? 640 : 480, PixelFormat::Bgr24);
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x)
                image->setPixel(x, y, colourOf(i));
        const std::wstring path =
            dir.systemPath() + L"\\IMG_" + std::to_wstring(1000 + i) + L".jpg";
        ASSERT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
        photos->AddChild(L"ImageData")->AddAttribute(tok::src, path);
    }
    ZNXMediaList &l = MakeList(true, Rect{198, 53, 1002, 249});
    ASSERT_TRUE(l.LoadItems(production.get()));
    ASSERT_EQ(l.items().size(), 40u);
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (const auto &item : l.items())
                if (item->thumbnail.IsNull())
                    return false;
            return true;
        }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));

    const Bitmap shot = l.Snapshot();
    ASSERT_FALSE(shot.IsNull());
    const Rect client = l.GetClientRect();
    int checked = 0;
    for (size_t i = 0; i < l.items().size(); ++i) {
        const Rect r = l.items()[i]->FittedRect();
        if (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom)
            continue; // scrolled out of sight
        ++checked;
        const ARGB want = colourOf(int(i));
        const ARGB got = shot.pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((got >> shift) & 0xFF), int((want >> shift) & 0xFF), 20)
                << "cell " << i << std::hex << " shows " << got << " for " << want;
        const bool upright = i % 5 == 4;
        EXPECT_EQ(r.bottom - r.top > r.right - r.left, upright) << "cell " << i;
    }
    EXPECT_GE(checked, 5);

    if (const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR"))
        MainWindow().Snapshot().image().save(QString::fromUtf8(folder) + "/media-list.png");
    list.reset();
}

namespace {

// A picture of one colour written over the file (BMP: the same size for the same sides), its
// modification time then set to when (0: left as written).
std::wstring WritePlain(const std::filesystem::path &file, const std::wstring &systemPath,
                        ARGB colour, int w, int h, time_t when = 0)
{
    auto image = Image::Create(w, h, PixelFormat::Bgr24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->setPixel(x, y, colour);
    EXPECT_EQ(QORMediaServer::SaveBitmapFile(image.get(), systemPath), 0);
    if (when) {
        const timespec times[2] = {{when, 0}, {when, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    return systemPath;
}

// The colour in the middle of a cell's picture as the list draws it.
ARGB Shown(const Bitmap &shot, const ZNXMediaItem &item)
{
    const Rect r = item.FittedRect();
    return shot.pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

} // namespace

// A photo written again (new picture, same path) while the list waits for its thumbnail: the
// cell ends up showing the new picture, never the old, whenever the file changes.
TEST_F(MediaListTest, APhotoRewrittenWhileTheListWaitsShowsTheNewPicture)
{
    constexpr ARGB kOld = 0xFFC02020, kNew = 0xFF2020C0, kOther = 0xFF20A020;
    struct Case
    {
        const char *name;
        bool whenMade;        // else just before the maker reads it
        bool sameSizeAndTime; // else a picture of other sides
    } cases[] = {{"before it is read, other sides", false, false},
                 {"before it is read, same size and time", false, true},
                 {"as its thumbnail is made, other sides", true, false},
                 {"as its thumbnail is made, same size and time", true, true}};
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = "rw" + std::to_string(round++);
        const time_t when = 1700000000;
        auto production = std::make_unique<XmlElement>(L"Production");
        XmlElement *photos = production->AddChild(L"ImageRequirementsGroup");
        photos->AddAttribute(tok::id, L"PRODUCTION_PHOTOS");
        std::wstring paths[3];
        for (int i = 0; i < 3; ++i) {
            const std::string name = prefix + "-" + std::to_string(i) + ".bmp";
            paths[i] = WritePlain(dir.file(name), dir.systemPath() + L"\\" + W(name),
                                  i == 1 ? kOld : kOther, 320, 240, when);
            photos->AddChild(L"ImageData")->AddAttribute(tok::src, paths[i]);
        }
        const std::string moving = prefix + "-1.bmp";
        std::atomic<bool> written{false};
        auto rewrite = [&](const std::wstring &path) {
            if (path != ExpandPath(paths[1]) || written.exchange(true))
                return;
            if (c.sameSizeAndTime)
                WritePlain(dir.file(moving), paths[1], kNew, 320, 240, when);
            else
                WritePlain(dir.file(moving), paths[1], kNew, 240, 320);
        };
        CThumbnailCache &cache = CThumbnailCache::Instance();
        if (c.whenMade)
            cache.SetMadeHook(rewrite);
        else
            cache.SetMakingHook(rewrite);
        ZNXMediaList &l = MakeList(false, Rect{10, 560, 810, 680});
        ASSERT_TRUE(l.LoadItems(production.get()));
        ASSERT_TRUE(PumpUntil([&] {
            for (const auto &item : l.items())
                if (item->thumbnail.IsNull())
                    return false;
            return true;
        }));
        cache.SetMadeHook({});
        cache.SetMakingHook({});
        EXPECT_TRUE(written);
        ASSERT_EQ(l.items().size(), 3u);
        const Bitmap shot = l.Snapshot();
        ASSERT_FALSE(shot.IsNull());
        EXPECT_TRUE(Near(Shown(shot, *l.items()[1]), kNew, 12))
            << std::hex << Shown(shot, *l.items()[1]);
        EXPECT_TRUE(Near(Shown(shot, *l.items()[0]), kOther, 12));
        EXPECT_TRUE(Near(Shown(shot, *l.items()[2]), kOther, 12));
        if (!c.sameSizeAndTime) // the new picture's shape: upright
            EXPECT_GT(l.items()[1]->FittedRect().Height(), l.items()[1]->FittedRect().Width());
        list.reset();
    }
}

// After photos were removed (the list emptied, or loaded again without some), a repaint draws
// none of the removed photos anywhere, and the photos that stay are still drawn.
TEST_F(MediaListTest, ARepaintAfterPhotosWereRemovedDrawsNoneOfThem)
{
    auto colourOf = [](int i) -> ARGB {
        static const ARGB colours[] = {0xFFE03030, 0xFF30E030, 0xFF3030E0, 0xFFE0E030,
                                       0xFFE030E0};
        return colours[i];
    };
    struct Case
    {
        const char *name;
        std::vector<int> kept; // the photos still in the list; empty: the list's items deleted
        bool deleteItems;
    } cases[] = {{"every item deleted", {}, true},
                 {"loaded again without the last two", {0, 1, 2}, false},
                 {"loaded again without the first", {1, 2, 3, 4}, false},
                 {"loaded again without any", {}, false}};
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = "rm" + std::to_string(round++);
        auto production = std::make_unique<XmlElement>(L"Production");
        XmlElement *photos = production->AddChild(L"ImageRequirementsGroup");
        photos->AddAttribute(tok::id, L"PRODUCTION_PHOTOS");
        for (int i = 0; i < 5; ++i) {
            const std::string name = prefix + "-" + std::to_string(i) + ".bmp";
            photos->AddChild(L"ImageData")
                ->AddAttribute(tok::src, WritePlain(dir.file(name),
                                                    dir.systemPath() + L"\\" + W(name),
                                                    colourOf(i), 160, 120));
        }
        ZNXMediaList &l = MakeList(false, Rect{10, 560, 810, 680});
        ASSERT_TRUE(l.LoadItems(production.get()));
        ASSERT_TRUE(PumpUntil([&] {
            for (const auto &item : l.items())
                if (item->thumbnail.IsNull())
                    return false;
            return true;
        }));
        // The list has the keyboard focus (its focused photo framed) when photos go.
        QApplication::setActiveWindow(MainWindow().widget());
        l.SetFocus();
        PumpPendingMessages();
        ASSERT_EQ(Window::GetFocus(), l.handle());
        ASSERT_NE(l.focusedItem(), nullptr);
        const Bitmap before = l.Snapshot();
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(Near(Shown(before, *l.items()[size_t(i)]), colourOf(i), 12)) << i;

        if (c.deleteItems) {
            l.DeleteItems();
        } else {
            std::vector<XmlElement *> removed;
            for (int i = 0; i < 5; ++i)
                if (std::find(c.kept.begin(), c.kept.end(), i) == c.kept.end())
                    removed.push_back(photos->GetChildren()[size_t(i)].get());
            for (XmlElement *gone : removed)
                photos->RemoveChild(gone);
            ASSERT_TRUE(l.LoadItems(production.get()));
            ASSERT_TRUE(PumpUntil([&] {
                for (const auto &item : l.items())
                    if (item->thumbnail.IsNull())
                        return false;
                return true;
            }));
        }
        l.Invalidate();
        PumpPendingMessages();
        const Bitmap after = l.Snapshot();
        ASSERT_FALSE(after.IsNull());
        ASSERT_EQ(l.items().size(), c.kept.size());
        for (int i = 0; i < 5; ++i) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end();
            int pixels = 0;
            for (int y = 0; y < after.height(); ++y)
                for (int x = 0; x < after.width(); ++x)
                    pixels += Near(after.pixel(x, y), colourOf(i), 12) ? 1 : 0;
            if (kept)
                EXPECT_GT(pixels, 100) << "photo " << i << " that stays is not drawn";
            else
                EXPECT_EQ(pixels, 0) << "removed photo " << i << " is still drawn";
        }
        // No focus frame is left where a removed photo was.
        if (c.kept.empty()) {
            int dots = 0;
            for (int y = 0; y < after.height(); ++y)
                for (int x = 0; x < after.width(); ++x)
                    dots += after.pixel(x, y) == 0xFF101010u ? 1 : 0;
            EXPECT_EQ(dots, 0) << "a focus frame is drawn with no photo in the list";
        }
        list.reset();
    }
}

// The list gives the keyboard focus back to the photo that had it: after the focus went to
// another control and came back, the dotted frame is on that photo and the arrow keys go on
// from it. Real key events to the window.
TEST_F(MediaListTest, TheFocusComesBackToThePhotoThatHadIt)
{
    enum How { Click, Keys, End };
    struct Case
    {
        const char *name;
        How how;
        int expected; // the photo that has the focus before it leaves
    } cases[] = {{"a photo clicked", Click, 3},
                 {"moved there with the arrow keys", Keys, 2},
                 {"End", End, 4},
                 {"the first photo clicked", Click, 0}};
    ZNXMediaList &l = MakeList(false, Rect{10, 560, 810, 680});
    ASSERT_TRUE(l.LoadItems(Photos("f", 5)));
    ASSERT_EQ(l.items().size(), 5u);
    Window other;
    ASSERT_TRUE(other.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{0, 0, 40, 20},
                               page.handle(), 0x2202));
    QApplication::setActiveWindow(MainWindow().widget());
    PumpPendingMessages();
    QWindow *window = MainWindow().widget()->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    // The dotted frame along the top of a cell.
    auto framed = [&](const Bitmap &shot, int index) {
        const Rect cell = l.items()[size_t(index)]->cell.Inflate(-1, -1);
        int dots = 0;
        for (int x = cell.left + 2; x < cell.right - 2; ++x)
            if (x >= 0 && x < shot.width() && cell.top >= 0)
                dots += shot.pixel(x, cell.top) == 0xFF101010u ? 1 : 0;
        return dots > (cell.right - cell.left) / 4;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        l.SetFocus();
        PumpPendingMessages();
        switch (c.how) {
        case Click:
            Mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(c.expected));
            Mouse(WM_LBUTTONUP, 0, Centre(c.expected));
            break;
        case Keys:
            Mouse(WM_LBUTTONDOWN, MK_LBUTTON, Centre(0));
            Mouse(WM_LBUTTONUP, 0, Centre(0));
            QTest::keyClick(window, Qt::Key_Right);
            QTest::keyClick(window, Qt::Key_Right);
            break;
        case End:
            QTest::keyClick(window, Qt::Key_End);
            break;
        }
        PumpPendingMessages();
        ASSERT_EQ(l.focusedItem(), l.items()[size_t(c.expected)].get());

        other.SetFocus();
        PumpPendingMessages();
        ASSERT_EQ(Window::GetFocus(), other.handle());
        l.SetFocus();
        PumpPendingMessages();
        ASSERT_EQ(Window::GetFocus(), l.handle());
        EXPECT_EQ(l.focusedItem(), l.items()[size_t(c.expected)].get());
        const Bitmap shot = l.Snapshot();
        EXPECT_TRUE(framed(shot, c.expected));
        if (c.expected != 0)
            EXPECT_FALSE(framed(shot, 0));
        // The keys go on from it.
        QTest::keyClick(window, Qt::Key_Left);
        PumpPendingMessages();
        EXPECT_EQ(l.focusedItem(), l.items()[size_t(std::max(c.expected - 1, 0))].get());
    }
    other.DestroyWindow();
}

ZENOLO_TOOLKIT_TEST_MAIN()
