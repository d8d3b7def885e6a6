/*
 * Shows the photos listed under an XML element as thumbnail cells, either in one horizontal strip
 * or in a six-column grid (the grid when the window has a vertical scroll bar), and lets the user
 * select them, zoom one and drag them to registered drop-target windows. LoadItems builds one item
 * per child whose file exists, Layout assigns the cells, and thumbnails are requested from the
 * shared thumbnail cache and arrive as WM_THUMBNAIL_READY, handled by OnThumbnailReady. Selected
 * and used states live as flags on the XML elements themselves. All drawing happens in
 * WM_ERASEBKGND into a kept bitmap. Methods that pump messages or send messages hold a copy of the
 * shared m_alive flag, so they can tell whether the list was destroyed meanwhile.
 */
#include "toolkit/ZNXMediaList.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/imaging/FitRectangle.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/QORData.h"
#include "platform/imaging/Image.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/HotKey.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/Timer.h"
#include "toolkit/CThumbnailCache.h"
#include "toolkit/DlgZoomImage.h"
#include "toolkit/ShadowPopup.h"
#include "toolkit/SkinSupport.h"

#include <algorithm>

namespace zenolo {

namespace {

// Pixels between a cell's edge and the box its thumbnail is fitted into, on each side.
constexpr int kImageInset = 3;
constexpr int kListMargin = 8;
constexpr int kGridColumns = 6;
// A press turns into a drag only after the pointer leaves a 6-pixel square around the press point
// (see OnMouseMove).
constexpr int kDragThreshold = 3;
constexpr int kDragPictureSize = 48;
// The drag icon is held at its centre, since the drag pictures are 48 by 48.
constexpr Point kDragHotSpot{24, 24};
// Delay before a load that waited for a running one is started (WM_TIMER with kLoadTimer).
constexpr UINT kLoadDelayMs = 20;
// Delay between a double click and the zoom window, so the messages it left behind are handled
// first.
constexpr UINT kZoomDelayMs = 250;
// Caption paths longer than this many characters are cut to it.
constexpr size_t kPathLimit = 1024;

constexpr ARGB kWhite = 0xFFFFFFFF;
constexpr ARGB kBlack = 0xFF000000;
constexpr ARGB kBlue = 0xFF0000FF;
constexpr ARGB kLightGrey = 0xFFD3D3D3;

std::wstring AttributeValue(const XmlElement *element, int id)
{
    // An empty string when the element or the attribute is absent.
    const XmlAttribute *a = element ? element->GetAttribute(id) : nullptr;
    return a ? a->GetValue() : std::wstring();
}

// A 1-pixel outline just inside r (right and bottom lie outside r).
void Outline(Graphics &g, ARGB colour, const Rect &r)
{
    if (r.IsEmpty())
        return;
    g.FillRectangle(colour, r.left, r.top, r.Width(), 1);
    g.FillRectangle(colour, r.left, r.bottom - 1, r.Width(), 1);
    // The side edges start one row lower and stop one row sooner, because the top and bottom rows
    // already drew the corners. Example: r {10,10,20,15} gives rows y=10 and y=14 across x=10..19,
    // and columns x=10 and x=19 for y=11..13.
    g.FillRectangle(colour, r.left, r.top + 1, 1, r.Height() - 2);
    g.FillRectangle(colour, r.right - 1, r.top + 1, 1, r.Height() - 2);
}

// A rectangle of a width and height fitted into box (centred, shrunk only).
Rect Fit(int width, int height, const Rect &box)
{
    // FitRect takes inclusive corners, so right and bottom are pulled in by one here and pushed
    // back out by one on return.
    FitRect r{box.left, box.top, box.right - 1, box.bottom - 1};
    FitSize size;
    FitRectangle(size, width, height, r, 0);
    return {int(r.left), int(r.top), int(r.right) + 1, int(r.bottom) + 1};
}

} // namespace

// ---- ZNXMediaItem ----------------------------------------------------------------------------

ZNXMediaItem::ZNXMediaItem(ZNXMediaList &list, XmlElement *e)
    : owner(&list)
    , element(e)
{
    // The caption path comes from the value attribute first and from src only when value is empty;
    // ExpandPath turns it into the thumbnail's path in LoadItems.
    captionPath = AttributeValue(e, int(tok::value));
    if (captionPath.empty())
        captionPath = AttributeValue(e, int(tok::src));
    if (captionPath.size() > kPathLimit)
        captionPath.resize(kPathLimit);
}

ZNXMediaItem::~ZNXMediaItem() = default;

void ZNXMediaItem::SetCell(const Rect &r)
{
    cell = r;
    // The image box is the cell shrunk by kImageInset on every side: cell {0,0,100,75} gives image
    // {3,3,97,72}.
    image = r.Inflate(-kImageInset, -kImageInset);
}

Rect ZNXMediaItem::FittedRect() const
{
    // thumbnailWidth and thumbnailHeight already hold the fitted size (OnThumbnailReady), so this
    // fit only centres them in the image box again; after scrolling moves the box, the result
    // moves with it.
    return Fit(thumbnailWidth, thumbnailHeight, image);
}

// ---- drag pictures -------------------------------------------------------------------------

Bitmap MakeDragPicture(bool several)
{
    // Index 0 of the drag image list is the single card and index 1 the stack, in the order Create
    // adds them; BeginDrag chooses by selection size.
    Bitmap picture(kDragPictureSize, kDragPictureSize);
    Graphics g(picture);
    auto card = [&](int x, int y, int w, int h) {
        g.FillSolid(0xFF404A56, x, y, w, h);
        // Each card is a one-pixel border, a white rim, a sky inset by 4 pixels, and a hill over
        // the lowest third of the sky: for h = 26 the sky is 18 high and the hill 6 high, starting
        // at y + 16.
        g.FillSolid(kWhite, x + 1, y + 1, w - 2, h - 2);
        // A small landscape: sky, a hill and the sun.
        g.FillSolid(0xFF7FB6E6, x + 4, y + 4, w - 8, h - 8);
        g.FillSolid(0xFF4E9A4E, x + 4, y + h - 4 - (h - 8) / 3, w - 8, (h - 8) / 3);
        g.FillSolid(0xFFF4D03F, x + w - 12, y + 7, 5, 5);
    };
    if (several) {
        // Three 32 by 26 cards, each drawn 6 pixels left and 8 lower than the last, so the front
        // card is drawn last.
        card(14, 2, 32, 26);
        card(8, 10, 32, 26);
        card(2, 18, 32, 26);
    } else {
        // One 36 by 30 card, centred in the 48 by 48 picture: (48 - 36) / 2 = 6 and (48 - 30) / 2
        // = 9.
        card(6, 9, 36, 30);
    }
    return picture;
}

// ---- ZNXMediaList --------------------------------------------------------------------------

ZNXMediaList::ZNXMediaList()
    : m_alive(std::make_shared<bool>(true))
{}

// The flag is cleared first, so a LoadItems loop or a sender still running on the stack with a
// copy of m_alive sees the list as gone when control returns to it.
ZNXMediaList::~ZNXMediaList()
{
    *m_alive = false;
    // Thumbnail requests and hot keys are tied to the window handle, so they are withdrawn only
    // while the window still exists.
    if (isAlive()) {
        CThumbnailCache::Instance().Cancel(handle());
        UnregisterHotKey(handle(), kHotKeySelectAll);
        UnregisterHotKey(handle(), kHotKeyR);
    }
    if (ImageList::IsDragging() && m_dragged)
        ImageList::EndDrag();
    m_zoom.reset();
    m_items.clear();
    m_zoomButton.DestroyWindow();
    DestroyWindow();
}

bool ZNXMediaList::Create(std::wstring_view lookName, const Rect &rect, WindowHandle parent,
                          std::uint32_t style, int id)
{
    // The three looks are named after lookName: for "PHOTOS" they are PHOTOS_NORMAL,
    // PHOTOS_SELECTED and PHOTOS_CHECKED.
    m_normal.Load(FillPlaceholders(L"%s_NORMAL", {lookName}));
    m_selectedLook.Load(FillPlaceholders(L"%s_SELECTED", {lookName}));
    m_checkedLook.Load(FillPlaceholders(L"%s_CHECKED", {lookName}));
    m_usedGlyph = FindImageBitmap(L"GLYPH_CHECKED");
    // m_bounds is in the parent's coordinates: Paint sizes its picture from it and copies the
    // parent background from its offset.
    m_bounds = rect;
    // On failure nothing else is created: no zoom button, no drag images and no hot keys.
    if (!CreateEx(0, L"ZNXMediaList", style, rect, parent, id))
        return false;
    // Created without WS_VISIBLE; PlaceZoomButton shows it over the current photo.
    m_zoomButton.Create(L"BTN_ZOOM", handle(), 0, 0, 18, 18, WS_CHILD, kZoomButtonId);
    m_zoomButton.SetParentBackground(m_parentBackground);
    m_loresGlyph = FindImageBitmap(L"GLYPH_LORES_WARN");
    m_dragImages = std::make_unique<ImageList>(kDragPictureSize, kDragPictureSize);
    m_dragImages->Add(MakeDragPicture(false));
    m_dragImages->Add(MakeDragPicture(true));
    // The application's own shortcuts, given to whichever list is shown.
    RegisterHotKey(handle(), kHotKeySelectAll, MOD_CONTROL, 'A');
    RegisterHotKey(handle(), kHotKeyR, MOD_CONTROL, 'R');
    return true;
}

void ZNXMediaList::SetParentBackground(const Bitmap *background)
{
    // The bitmap is not owned; it must stay valid for as long as the list and its zoom button
    // paint.
    m_parentBackground = background;
    m_zoomButton.SetParentBackground(background);
}

void ZNXMediaList::AddDropTarget(WindowHandle window)
{
    // Each call appends, so a window added twice receives each drop message twice. The parent
    // recorded here is the window the drag icon is drawn in, and a drag cannot start until it is
    // set.
    m_dropTargets.push_back(window);
    m_parentWindow = GetParent();
}

bool ZNXMediaList::IsGrid() const
{
    return (GetStyle() & WS_VSCROLL) != 0;
}

void ZNXMediaList::DeleteItems()
{
    // A load waiting for the running one to stop would read a folder the page may be freeing.
    m_pending = nullptr;
    // Every item pointer (focused, current, the zoom button's photo) points into m_items, so all
    // are cleared with it; the generation lets a running LoadItems see that its items were
    // replaced.
    m_items.clear();
    ++m_itemsGeneration;
    m_focused = nullptr;
    m_current = nullptr;
    m_selection.clear();
    if (m_zoomButton.isAlive())
        m_zoomButton.ShowWindow(SW_HIDE);
}

// Returns true when the load finished, was cancelled, or was deferred; false when the message pump
// ended, the list was destroyed, or the modal wait ended before every thumbnail came.
bool ZNXMediaList::LoadItems(XmlElement *element)
{
    // A load in progress pumps messages, so this call can arrive from inside it. The newest
    // element wins: each call overwrites m_pending, and the timer restarts this method with it.
    if (m_loading) {
        // The running load stops at its next step; the timer then starts this one.
        m_pending = element;
        m_cancel = true;
        SetTimer(handle(), kLoadTimer, kLoadDelayMs);
        return true;
    }
    // A copy, so the flag can still be read after a pumped message has destroyed the list.
    const std::shared_ptr<bool> alive = m_alive;
    DeleteItems();
    // Taken after DeleteItems has bumped it, so only a later DeleteItems makes stillOurs false.
    const unsigned generation = m_itemsGeneration;
    m_loading = true;
    m_zoomButton.ShowWindow(SW_HIDE);

    // A child with the id PRODUCTION_PHOTOS holds the photos when present; otherwise the element's
    // own children are the photos.
    XmlElement *source = element ? element->FindChild(L"PRODUCTION_PHOTOS", int(tok::id)) : nullptr;
    m_source = source ? source : element;
    m_focused = nullptr;
    // With no item and mouse flags, Select empties the selection and clears the current photo.
    Select(nullptr, kMouseButtons);

    if (m_source) {
        for (const auto &child : m_source->GetChildren()) {
            if (m_cancel)
                break;
            // Only two child types become items: ImageData, whose file is in src, and
            // ImageRequirements, whose file is in value; every other child and every missing file
            // is skipped.
            const std::uint32_t type = std::uint32_t(child->GetTypeId());
            bool exists = false;
            if (type == dcode::ImageData)
                exists = QORMediaServer::FileExists(AttributeValue(child.get(), int(tok::src)));
            else if (type == dcode::ImageRequirements)
                exists = QORMediaServer::FileExists(AttributeValue(child.get(), int(tok::value)));
            if (!exists)
                continue;
            // A new list starts with nothing selected, whatever an earlier list left marked.
            child->ClearFlags(kSelected);
            m_items.push_back(std::make_unique<ZNXMediaItem>(*this, child.get()));
            if (!m_focused)
                m_focused = m_items.front().get();
        }
    }
    Layout();

    // After every pump: the list may be gone, or its items deleted by the page.
    auto stillOurs = [&] { return *alive && m_itemsGeneration == generation; };

    // First pass: every cell as a placeholder, so the layout shows at once.
    for (size_t i = 0; i < m_items.size(); ++i) {
        // Each step handles the waiting messages first, so the window stays responsive and a new
        // LoadItems or DeleteItems can arrive here.
        if (!DispatchPendingMessages(handle())) {
            if (*alive)
                m_loading = m_cancel = false;
            return false;
        }
        if (!*alive)
            return false;
        if (!stillOurs() || m_cancel)
            break;
        RepaintItem(*m_items[i]);
    }
    // Second pass: the thumbnails. They are made off this thread by the shared thumbnail cache
    // (a photo already shown by a drop zone is not made again) and drawn as they arrive, in
    // list order; the list keeps handling messages meanwhile.
    if (!stillOurs() || m_cancel) {
        m_loading = m_cancel = false;
        return true;
    }
    CThumbnailCache &cache = CThumbnailCache::Instance();
    m_thumbnailsLeft = 0;
    // Items sharing a path each count once, and each is answered by the same arrival in
    // OnThumbnailReady.
    for (const auto &item : m_items) {
        item->thumbnailPath = ExpandPath(item->captionPath);
        item->thumbnailAsked = true;
        ++m_thumbnailsLeft;
        cache.Request(item->thumbnailPath, handle());
    }
    // Runs until every asked thumbnail has arrived, the list is destroyed, its items replaced, or
    // the load cancelled; OnThumbnailReady wakes the loop so the condition is checked again.
    const bool done =
        RunModalLoop([&] { return !*alive || !stillOurs() || m_cancel || m_thumbnailsLeft == 0; });
    if (!*alive)
        return false;
    if (!done) {
        cache.Cancel(handle());
        m_loading = m_cancel = false;
        return false;
    }
    // Requests still outstanding would only be answered for items that are no longer the list's.
    if (!stillOurs() || m_cancel)
        cache.Cancel(handle());
    m_loading = false;
    m_cancel = false;
    return true;
}

void ZNXMediaList::OnThumbnailReady(const std::wstring &path)
{
    Bitmap made;
    bool looked = false;
    // Several items may show the same file; each asked item with this path takes the same bitmap,
    // and the cache is consulted only once per arrival.
    for (const auto &item : m_items) {
        if (!item->thumbnailAsked || item->thumbnailPath != path)
            continue;
        if (!looked) {
            CThumbnailCache &cache = CThumbnailCache::Instance();
            made = cache.Find(path);
            looked = true;
            // Written again since it was made: the thumbnail of the file as it is now is asked
            // for, and the cells wait for that one.
            if (made.IsNull() && !cache.IsKnown(path)) {
                cache.Request(path, handle());
                return;
            }
        }
        item->thumbnailAsked = false;
        if (m_thumbnailsLeft > 0)
            --m_thumbnailsLeft;
        // A known path without a bitmap counts as answered but leaves the cell as its grey
        // placeholder.
        if (made.IsNull())
            continue;
        item->thumbnail = made.Share();
        // The fitted size is stored rather than the bitmap's size, so DrawItem and FittedRect
        // never draw larger than the image box.
        const Rect fitted = Fit(item->thumbnail.width(), item->thumbnail.height(), item->image);
        item->thumbnailWidth = fitted.Width();
        item->thumbnailHeight = fitted.Height();
        RepaintItem(*item);
    }
    WakeMessageLoop();
}

void ZNXMediaList::Layout()
{
    WaitCursor wait;
    const Rect inner = GetClientRect().Inflate(-kListMargin, -kListMargin);
    ScrollInfo info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nPos = 0;
    if (IsGrid()) {
        // Six columns share the inner width, each cell three quarters as high as wide: an inner
        // width of 583 gives (583 + 1) / 6 = 97 by 72 cells, centred with (583 - 582) / 2 = 0
        // pixels to spare.
        m_cellWidth = (inner.Width() + 1) / kGridColumns;
        m_cellHeight = m_cellWidth * 3 / 4;
        const int left = inner.left + (inner.Width() - kGridColumns * m_cellWidth) / 2;
        int x = left;
        int y = inner.top;
        int breaks = 0;
        for (auto &item : m_items) {
            // A row breaks when the next cell would cross the inner right edge, but never before
            // its first cell, so a row always holds at least one cell.
            if (x + m_cellWidth > inner.right && x != left) {
                x = left;
                y += m_cellHeight;
                ++breaks;
            }
            item->SetCell({x, y, x + m_cellWidth, y + m_cellHeight});
            x += m_cellWidth;
        }
        // The vertical range counts rows from 0 to the number of breaks, and the page is how many
        // whole rows the inner height holds.
        info.nMax = breaks;
        info.nPage = m_cellHeight > 0 ? unsigned(std::max(0, inner.Height() / m_cellHeight)) : 0;
        SetScrollInfo(*this, SB_VERT, info);
    } else {
        m_cellHeight = inner.Height();
        // The strip's cells are as high as the inner area and 4/3 as wide, divided first: a height
        // of 100 gives 33 * 4 = 132.
        m_cellWidth = m_cellHeight / 3 * 4;
        int x = inner.left;
        for (auto &item : m_items) {
            item->SetCell({x, inner.top, x + m_cellWidth, inner.top + m_cellHeight});
            x += m_cellWidth;
        }
        info.nMax = int(m_items.size());
        info.nPage = m_cellWidth > 0 ? unsigned(std::max(0, inner.Width() / m_cellWidth)) : 0;
        SetScrollInfo(*this, SB_HORZ, info);
    }
    // Cells are laid from scroll position 0, matching the nPos of 0 just set.
    m_needsLayout = false;
    PlaceZoomButton();
}

void ZNXMediaList::Scroll(int bar, unsigned code, int thumbPos)
{
    ScrollInfo info;
    info.fMask = SIF_ALL;
    if (!GetScrollInfo(*this, bar, info))
        return;
    const int page = int(info.nPage);
    // The last position at which a full page still fits in the range: nMax 4 (five rows) with a
    // page of 3 gives 2.
    const int maximum = info.nMax - page + 1;
    int pos = info.nPos;
    switch (code) {
    case SB_LINEUP:
        if (pos > info.nMin)
            --pos;
        break;
    case SB_LINEDOWN:
        if (pos < maximum)
            ++pos;
        break;
    case SB_PAGEUP:
        pos = std::max(info.nMin, pos - page);
        break;
    case SB_PAGEDOWN:
        pos = std::min(maximum, pos + page);
        break;
    case SB_TOP:
        pos = 0;
        break;
    case SB_BOTTOM:
        pos = maximum;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        // Thumb positions are taken as sent, without clamping.
        pos = thumbPos;
        break;
    default:
        return;
    }
    if (pos == info.nPos)
        return;
    // Cells move by whole cells: going from position 0 to 2 with 72-pixel rows shifts every cell
    // by -144.
    const int shift = (info.nPos - pos) * (bar == SB_VERT ? m_cellHeight : m_cellWidth);
    for (auto &item : m_items) {
        item->cell = bar == SB_VERT ? item->cell.Offset(0, shift) : item->cell.Offset(shift, 0);
        item->image = bar == SB_VERT ? item->image.Offset(0, shift) : item->image.Offset(shift, 0);
    }
    SetScrollPos(*this, bar, pos);
    PlaceZoomButton();
    Invalidate();
}

void ZNXMediaList::Paint(Graphics &graphics)
{
    // Kept from paint to paint: a new picture of the list's size is a fresh mapping of memory,
    // for which the window's thread would wait while background workers map and unmap theirs.
    if (m_picture.IsNull() || m_picture.width() != m_bounds.Width() + 1 ||
        m_picture.height() != m_bounds.Height() + 1)
        m_picture = Bitmap(m_bounds.Width() + 1, m_bounds.Height() + 1);
    Bitmap &picture = m_picture;
    {
        Graphics g(picture);
        g.Clear(0);
        const Rect client = GetClientRect();
        // Copying from the list's offset in the parent's picture makes the list look drawn
        // straight over its parent.
        if (m_parentBackground && !m_parentBackground->IsNull())
            g.Copy(*m_parentBackground, 0, 0, picture.width(), picture.height(), m_bounds.left,
                   m_bounds.top);
        else
            g.FillSolid(m_normal.backgroundBrush ? m_normal.backgroundBrush : kWhite, 0, 0,
                        client.Width(), client.Height());
        for (const auto &item : m_items) {
            // Cells grow in list order, so the first cell past the bottom or right of the client
            // area ends the loop; cells scrolled above or left of it are skipped but do not end
            // it.
            if (item->cell.top >= client.bottom || item->cell.left >= client.right)
                break;
            if (item->cell.top >= client.top && item->cell.right > client.left)
                DrawItem(g, *item);
        }
    }
    // With the keyboard focus, the focused photo's cell shows it: a dotted frame, dark and light
    // in turn, that shows on any picture (the keys move it).
    if (m_focused && GetFocus() == handle()) {
        const Rect cell = m_focused->cell.Inflate(-1, -1);
        auto dot = [&picture](int x, int y) {
            if (x >= 0 && y >= 0 && x < picture.width() && y < picture.height())
                picture.setPixel(x, y, ((x + y) / 2) % 2 ? 0xFFFFFFFFu : 0xFF101010u);
        };
        for (int x = cell.left; x <= cell.right; ++x) {
            dot(x, cell.top);
            dot(x, cell.bottom);
        }
        for (int y = cell.top + 1; y < cell.bottom; ++y) {
            dot(cell.left, y);
            dot(cell.right, y);
        }
    }
    graphics.DrawImage(picture, 0, 0);
}

void ZNXMediaList::DrawItem(Graphics &g, const ZNXMediaItem &item)
{
    if (item.thumbnail.IsNull()) {
        // Until its thumbnail arrives, a cell shows only a light grey outline of its image box.
        Outline(g, kLightGrey, item.image);
        return;
    }
    const Rect &r = item.image;
    // White is filled from one pixel outside the image box and a little past its right and bottom,
    // behind the thumbnail and its outline.
    g.FillSolid(kWhite, r.left - 1, r.top - 1, r.Width() + 3, r.Height() + 3);
    const Rect fitted = item.FittedRect();
    g.DrawImage(item.thumbnail, fitted.left, fitted.top, fitted.Width(), fitted.Height());
    const std::uint32_t flags = item.element ? item.element->GetFlags() : 0;
    if (flags & kSelected) {
        // A selected photo gets a two-pixel blue frame around the fitted image, an unselected one
        // a one-pixel black frame.
        Outline(g, kBlue, fitted.Inflate(1, 1));
        Outline(g, kBlue, fitted.Inflate(2, 2));
    } else {
        Outline(g, kBlack, fitted.Inflate(1, 1));
    }
    if ((flags & kUsed) && !m_usedGlyph.IsNull())
        g.DrawImage(m_usedGlyph, fitted.right + 1 - m_usedGlyph.width(),
                    fitted.bottom + 1 - m_usedGlyph.height());
    if ((flags & (kLowResolution | kLowResolutionSeen)) && !m_loresGlyph.IsNull())
        g.DrawImage(m_loresGlyph, fitted.left - 5, fitted.top - 5);
}

void ZNXMediaList::RepaintItem(const ZNXMediaItem &item)
{
    // Inflated by one so the outlines drawn just outside the image box are repainted too.
    InvalidateRect(item.cell.Inflate(1, 1));
}

void ZNXMediaList::PlaceZoomButton()
{
    if (!m_zoomButton.isAlive())
        return;
    // The button is shown only for a single photo: when there is a current item and fewer than two
    // photos are selected, at the top-left of its image box, sized from its up image or 18 by 18.
    if (m_selection.size() < 2 && m_current) {
        const Bitmap *up = m_zoomButton.upImage();
        const int w = up ? up->width() : 18;
        const int h = up ? up->height() : 18;
        const Rect &r = m_current->image;
        m_zoomButton.SetBounds(r.left, r.top, r.left + w, r.top + h);
        m_zoomButton.ShowWindow(SW_SHOW);
        m_zoomButton.BringWindowToTop();
    } else {
        m_zoomButton.ShowWindow(SW_HIDE);
    }
}

void ZNXMediaList::Zoom()
{
    if (!m_current || !m_current->element)
        return;
    // The zoom path reads src first and value second, the opposite order from the caption.
    std::wstring path = AttributeValue(m_current->element, int(tok::src));
    if (path.empty())
        path = AttributeValue(m_current->element, int(tok::value));
    if (path.empty())
        return;
    // The earlier zoom window is destroyed before a new one is made, so at most one is open.
    m_zoom.reset();
    m_zoom = std::make_unique<DlgZoomImage>();
    m_zoom->ShowImage(GetParent(), path);
}

int ZNXMediaList::IndexOf(const ZNXMediaItem *item) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == item)
            return int(i);
    }
    // Also -1 for null, which OnKeyDown relies on when nothing is focused.
    return -1;
}

ZNXMediaItem *ZNXMediaList::ItemOf(const XmlElement *element) const
{
    if (!element)
        return nullptr;
    for (const auto &item : m_items) {
        if (item->element == element)
            return item.get();
    }
    return nullptr;
}

ZNXMediaItem *ZNXMediaList::HitTest(Point p) const
{
    for (const auto &item : m_items) {
        if (item->cell.Contains(p))
            return item.get();
    }
    return nullptr;
}

void ZNXMediaList::EmptySelection()
{
    // Flags are cleared on every item's element, not only on those listed in m_selection.
    m_selection.clear();
    for (auto &item : m_items) {
        if (item->element)
            item->element->ClearFlags(kSelected);
    }
}

void ZNXMediaList::Select(ZNXMediaItem *item, unsigned keyFlags)
{
    // Pressing the current photo again changes nothing, which keeps a multiple selection together
    // for a drag.
    if (item && item == m_current)
        return;
    XmlElement *element = item ? item->element : nullptr;
    // Shift selects the inclusive range between the current photo and this one and clears the
    // rest; the current photo stays the range's anchor.
    if ((keyFlags & kShift) && m_current && item) {
        int from = IndexOf(m_current);
        int to = IndexOf(item);
        if (from > to)
            std::swap(from, to);
        m_selection.clear();
        for (int i = 0; i < int(m_items.size()); ++i) {
            XmlElement *e = m_items[size_t(i)]->element;
            if (!e)
                continue;
            if (i >= from && i <= to) {
                e->SetFlags(kSelected);
                m_selection.push_back(e);
            } else {
                e->ClearFlags(kSelected);
            }
        }
    } else if (keyFlags & kControl) {
        // Control never deselects.
        if (element && (element->GetFlags() & kSelected))
            return;
        if (element)
            m_selection.push_back(element);
    } else if (keyFlags & kMouseButtons) {
        // A press on an unselected photo, or on nothing, makes it the only selection and the new
        // current photo; a press on a selected one keeps the whole selection.
        if (!element || !(element->GetFlags() & kSelected)) {
            EmptySelection();
            if (element)
                m_selection.push_back(element);
            m_current = nullptr;
        }
    }
    if (!m_current)
        m_current = item;
    if (element)
        element->SetFlags(kSelected);
    PlaceZoomButton();
}

void ZNXMediaList::MarkUsed(XmlElement *element)
{
    // Elements not shown in this list are ignored.
    if (ZNXMediaItem *item = ItemOf(element)) {
        item->element->SetFlags(kUsed);
        RepaintItem(*item);
    }
}

void ZNXMediaList::MarkUnused(XmlElement *element)
{
    if (ZNXMediaItem *item = ItemOf(element)) {
        item->element->ClearFlags(kUsed);
        RepaintItem(*item);
    }
}

void ZNXMediaList::ClearUsedMarks()
{
    for (auto &item : m_items) {
        if (item->element)
            item->element->ClearFlags(kUsed);
    }
    Invalidate();
}

void ZNXMediaList::NotifyAddAll()
{
    // Only photos not yet used are offered, in list order.
    std::vector<XmlElement *> unused;
    for (const auto &item : m_items) {
        if (item->element && !(item->element->GetFlags() & kUsed))
            unused.push_back(item->element);
    }
    const std::shared_ptr<bool> alive = m_alive;
    // Copied, because a target handling the message may change the list's targets or destroy the
    // list.
    const std::vector<WindowHandle> targets = m_dropTargets;
    for (WindowHandle target : targets) {
        // The vector lives on this stack, so a target may read it only while handling the message.
        SendMessage(target, WM_MEDIA_DROP_LIST, reinterpret_cast<WPARAM>(&unused), 0);
        if (!*alive)
            return;
    }
    EmptySelection();
    PlaceZoomButton();
    Invalidate();
}

void ZNXMediaList::NotifyRemoveAll()
{
    const std::vector<WindowHandle> targets = m_dropTargets;
    for (WindowHandle target : targets)
        SendMessage(target, WM_MEDIA_REMOVE_ALL, 0, 0);
}

// ---- mouse, keys and the drag --------------------------------------------------------------

void ZNXMediaList::OnLButtonDown(WPARAM keys, Point p)
{
    // Takes the keyboard focus so the arrow keys and the focus frame work after a click.
    SetFocus();
    ZNXMediaItem *hit = HitTest(p);
    if (!hit) {
        m_zoomButton.ShowWindow(SW_HIDE);
        EmptySelection();
        // A press on empty space also abandons a drag still in progress.
        if (m_dragged) {
            ImageList::DragLeave(m_parentWindow);
            ImageList::EndDrag();
            m_dragged = nullptr;
            if (GetCapture() == handle())
                ReleaseCapture();
        }
        Select(nullptr, unsigned(keys));
        m_focused = nullptr;
        Invalidate();
        return;
    }
    Select(hit, unsigned(keys));
    // In the list's client coordinates; BeginDrag converts it to the parent's.
    m_pressPoint = p;
    m_focused = hit;
    Invalidate();
}

void ZNXMediaList::OnLButtonDblClk(Point p)
{
    SetFocus();
    ZNXMediaItem *hit = HitTest(p);
    if (!hit)
        return;
    // Clearing first lets the second call select the photo even when it was already current, which
    // Select would otherwise ignore.
    Select(nullptr, MK_LBUTTON);
    Select(hit, MK_LBUTTON);
    m_focused = hit;
    Invalidate();
    const std::shared_ptr<bool> alive = m_alive;
    // Pumps messages (such as the button release) before the zoom timer is set; the alive check
    // covers the list being destroyed meanwhile.
    DispatchPendingMessages(handle());
    if (*alive && isAlive())
        SetTimer(handle(), kZoomTimer, kZoomDelayMs);
}

void ZNXMediaList::OnMouseMove(WPARAM keys, Point p)
{
    // A drag needs the left button held, a parent set by AddDropTarget and a focused photo.
    if (!(keys & MK_LBUTTON) || !m_parentWindow || !m_focused)
        return;
    if (!m_dragged) {
        // The square is -3 inclusive to +3 exclusive: for a press at x = 50, moves to x = 47..52
        // stay a press.
        if (p.x >= m_pressPoint.x - kDragThreshold && p.x < m_pressPoint.x + kDragThreshold &&
            p.y >= m_pressPoint.y - kDragThreshold && p.y < m_pressPoint.y + kDragThreshold)
            return;
        BeginDrag(p);
        return;
    }
    MoveDrag(p);
}

void ZNXMediaList::BeginDrag(Point p)
{
    Window *parent = Window::FromHandle(m_parentWindow);
    if (!parent || !m_focused)
        return;
    // The dragged photo is the focused one, which the press set.
    m_dragged = m_focused->element;
    const Point listOrigin = ClientToScreen({0, 0});
    const Point parentOrigin = parent->ClientToScreen({0, 0});
    // Offset from the list's client origin to the parent's; every later drag point is moved by it
    // into parent coordinates.
    m_listOffset = {listOrigin.x - parentOrigin.x, listOrigin.y - parentOrigin.y};
    m_pressPoint = {m_pressPoint.x + m_listOffset.x, m_pressPoint.y + m_listOffset.y};
    // Two or more selected photos show the stacked picture.
    const int index = m_selection.size() >= 2 ? 1 : 0;
    m_dragImages->BeginDrag(index, kDragHotSpot);
    ImageList::DragEnter(m_parentWindow, m_pressPoint);
    ImageList::DragMove({p.x + m_listOffset.x, p.y + m_listOffset.y});
    // Capture keeps the mouse messages coming while the pointer is over the drop targets.
    SetCapture();
}

WindowHandle ZNXMediaList::TargetAt(Point parentPoint, Point &local) const
{
    Window *parent = Window::FromHandle(m_parentWindow);
    if (!parent)
        return 0;
    const Point origin = parent->ClientToScreen({0, 0});
    for (WindowHandle h : m_dropTargets) {
        Window *target = Window::FromHandle(h);
        if (!target)
            continue;
        // A target's window rectangle in the parent's client coordinates; the first target
        // containing the point wins.
        const Rect r = target->GetWindowRect().Offset(-origin.x, -origin.y);
        if (r.Contains(parentPoint)) {
            // The point relative to the target's window corner, passed to it with the drop
            // message.
            local = {parentPoint.x - r.left, parentPoint.y - r.top};
            return h;
        }
    }
    return 0;
}

void ZNXMediaList::MoveDrag(Point p)
{
    const Point at{p.x + m_listOffset.x, p.y + m_listOffset.y};
    ImageList::DragMove(at);
    Point local;
    if (WindowHandle target = TargetAt(at, local))
        SendMessage(target, WM_MEDIA_DRAG_OVER, reinterpret_cast<WPARAM>(&local), 0);
}

void ZNXMediaList::Drop(Point p)
{
    if (!m_dragged)
        return;
    const Point at{p.x + m_listOffset.x, p.y + m_listOffset.y};
    // Stored: the last drop point in parent coordinates.
    m_lastDrop = at;
    ImageList::DragLeave(m_parentWindow);
    ImageList::EndDrag();
    XmlElement *dragged = m_dragged;
    // The selection as it stands: the receiver copies what it keeps.
    std::vector<XmlElement *> selection = m_selection;
    const std::shared_ptr<bool> alive = m_alive;
    Point local;
    if (WindowHandle target = TargetAt(at, local)) {
        // Fewer than two selected photos drop only the dragged element; otherwise the whole
        // selection is sent.
        if (selection.size() < 2)
            SendMessage(target, WM_MEDIA_DROP, reinterpret_cast<WPARAM>(dragged),
                        reinterpret_cast<LPARAM>(&local));
        else
            SendMessage(target, WM_MEDIA_DROP_LIST, reinterpret_cast<WPARAM>(&selection),
                        reinterpret_cast<LPARAM>(&local));
    }
    // The target may have destroyed the list while handling the drop.
    if (!*alive)
        return;
    m_dragged = nullptr;
    if (GetCapture() == handle())
        ReleaseCapture();
    Invalidate();
    EmptySelection();
    PlaceZoomButton();
}

void ZNXMediaList::OnKeyDown(WPARAM key)
{
    // Focus moves only; the selection stays as it is.
    if (m_items.empty())
        return;
    ZNXMediaItem *focused = m_focused;
    const int index = IndexOf(focused);
    ZNXMediaItem *next = focused;
    switch (key) {
    case VK_HOME:
        next = m_items.front().get();
        break;
    case VK_END:
        next = m_items.back().get();
        break;
    case VK_LEFT:
        // Left and right move only within the focused photo's row, judged by equal cell tops.
        if (index > 0 && m_items[size_t(index - 1)]->cell.top == focused->cell.top)
            next = m_items[size_t(index - 1)].get();
        break;
    case VK_RIGHT:
        if (index >= 0 && index + 1 < int(m_items.size()) &&
            m_items[size_t(index + 1)]->cell.top == focused->cell.top)
            next = m_items[size_t(index + 1)].get();
        break;
    case VK_UP:
        // Up and down take the nearest photo in the same column, judged by equal cell lefts; with
        // nothing focused (index -1) no arrow key moves.
        for (int i = index - 1; index >= 0 && i >= 0; --i) {
            if (m_items[size_t(i)]->cell.left == focused->cell.left) {
                next = m_items[size_t(i)].get();
                break;
            }
        }
        break;
    case VK_DOWN:
        for (int i = index + 1; index >= 0 && i < int(m_items.size()); ++i) {
            if (m_items[size_t(i)]->cell.left == focused->cell.left) {
                next = m_items[size_t(i)].get();
                break;
            }
        }
        break;
    default:
        return;
    }
    if (next != m_focused) {
        m_focused = next;
        Invalidate();
    }
}

LRESULT ZNXMediaList::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    const Point p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
    case WM_ERASEBKGND:
        // The whole list is drawn here, into the kept picture, rather than in WM_PAINT.
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam))
            Paint(*dc);
        return 1;
    case WM_THUMBNAIL_READY:
        if (const auto *path = reinterpret_cast<const std::wstring *>(lParam))
            OnThumbnailReady(*path);
        return 0;
    case WM_PAINT:
        // Painting only lays out when asked and validates, because erasing already drew
        // everything.
        if (m_needsLayout)
            Layout();
        ValidateRect();
        return 0;
    case WM_SIZE: {
        const LRESULT result = QORWnd::OnMessage(msg, wParam, lParam);
        // Zero-sized windows keep their old cells.
        if (GET_X_LPARAM(lParam) > 0 && GET_Y_LPARAM(lParam) > 0)
            Layout();
        return result;
    }
    case WM_HSCROLL:
        // The thumb position is a signed 16-bit value in the high word.
        Scroll(SB_HORZ, LOWORD(wParam), int(std::int16_t(HIWORD(wParam))));
        return 0;
    case WM_VSCROLL:
        Scroll(SB_VERT, LOWORD(wParam), int(std::int16_t(HIWORD(wParam))));
        return 0;
    case WM_MOUSEWHEEL: {
        const int delta = int(std::int16_t(HIWORD(wParam)));
        // One line per wheel message, whatever the size of the turn.
        const unsigned code = delta > 0 ? SB_LINEUP : SB_LINEDOWN;
        if (delta != 0)
            Scroll(IsGrid() ? SB_VERT : SB_HORZ, code, 0);
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_HOME || wParam == VK_END || wParam == VK_LEFT || wParam == VK_RIGHT ||
            wParam == VK_UP || wParam == VK_DOWN) {
            OnKeyDown(wParam);
            return 0;
        }
        return QORWnd::OnMessage(msg, wParam, lParam);
    case WM_LBUTTONDOWN:
        OnLButtonDown(wParam, p);
        return 0;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(p);
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(wParam, p);
        return 0;
    case WM_LBUTTONUP:
        // A release without a drag only ends a press; after a drop the selection is emptied as by
        // a press on nothing.
        if (m_dragged) {
            const std::shared_ptr<bool> alive = m_alive;
            Drop(p);
            if (*alive)
                Select(nullptr, kMouseButtons);
        }
        return 0;
    case WM_HOTKEY:
        // Control+A selects every unused photo, as control-clicks would.
        if (int(wParam) == kHotKeySelectAll) {
            for (const auto &item : m_items) {
                if (item->element && !(item->element->GetFlags() & kUsed))
                    Select(item.get(), kControl);
            }
            Invalidate();
        }
        return 0;
    case WM_TIMER:
        // Both timers are one-shot: each is killed before its work runs.
        KillTimer(handle(), wParam);
        if (wParam == kLoadTimer)
            LoadItems(m_pending);
        else if (wParam == kZoomTimer)
            Zoom();
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The keyboard starts at the first photo when none was focused yet.
        if (msg == WM_SETFOCUS && !m_focused && !m_items.empty())
            m_focused = m_items.front().get();
        if (m_focused)
            Invalidate();
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == unsigned(kZoomButtonId)) {
            Zoom();
            return 0;
        }
        return QORWnd::OnMessage(msg, wParam, lParam);
    case WM_MEDIA_DRAG_END: {
        // The point is in the list's client coordinates, like a button release; without one only
        // the focus is dropped.
        if (const auto *at = reinterpret_cast<const Point *>(wParam)) {
            const std::shared_ptr<bool> alive = m_alive;
            Drop(*at);
            if (!*alive)
                return 0;
        }
        m_focused = nullptr;
        Invalidate();
        return 0;
    }
    case WM_MEDIA_ELEMENT_CHANGED:
        // Answers 1 when the element is shown here, after repainting its cell.
        if (ZNXMediaItem *item = ItemOf(reinterpret_cast<XmlElement *>(wParam))) {
            RepaintItem(*item);
            return 1;
        }
        return 0;
    default:
        return QORWnd::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
