#pragma once
// The strip or grid of photo thumbnails from which the user drags photos into a style's drop
// zones (the requirements window) or onto the customise page. It shows the photos of the
// production's "PRODUCTION_PHOTOS" element, has their thumbnails made off the window's thread
// (CThumbnailCache) and shows them as they arrive while the user goes on working, keeps a
// selection, shows a zoom button on the current photo that opens the zoom view, and carries the
// drag-and-drop protocol: while dragging it draws a drag image over its parent page and sends the
// WM_MEDIA_* messages to the drop targets the owner registered.
//
// With WS_VSCROLL the list is a grid of six columns, else one row with a horizontal scroll bar.
// Ctrl+A (hot key 100) selects every photo not yet used; Ctrl+R (101) is registered and does
// nothing. Element flags read: 1 selected, 8 used (the photo sits in a drop zone), 0x2000 and
// 0x4000 low resolution.
//
// The palette resources "<look>_NORMAL", "<look>_SELECTED" and "<look>_CHECKED" give its looks;
// "GLYPH_CHECKED" marks a used photo, "GLYPH_LORES_WARN" a low-resolution one; the zoom button
// is "BTN_ZOOM".

#include "toolkit/CPaletteStyle.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/QORWnd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class DlgZoomImage;
class ImageList;
class XmlElement;
class ZNXMediaList;

class ZNXMediaItem
{
public:
    ZNXMediaItem(ZNXMediaList &owner, XmlElement *element);
    virtual ~ZNXMediaItem();

    // The element's `value`, else its `src` (at most 1024 characters).
    std::wstring captionPath;
    Rect cell;
    Rect image; // the cell inset by 3 pixels on every side
    ZNXMediaList *owner;
    XmlElement *element;
    Bitmap thumbnail;
    int thumbnailWidth = 0;
    int thumbnailHeight = 0;
    // The file the thumbnail is asked for (the caption path, expanded) and whether the list
    // still waits for it.
    std::wstring thumbnailPath;
    bool thumbnailAsked = false;

    void SetCell(const Rect &r);
    // Where the thumbnail sits inside the image rectangle (centred, never enlarged).
    Rect FittedRect() const;
};

class ZNXMediaList : public QORWnd
{
public:
    // Element flags.
    static constexpr std::uint32_t kSelected = 1;
    static constexpr std::uint32_t kUsed = 8;
    static constexpr std::uint32_t kLowResolution = 0x2000;
    static constexpr std::uint32_t kLowResolutionSeen = 0x4000;
    // Key flags of Select: the mouse buttons, Shift, Control (the mouse messages' wParam).
    static constexpr unsigned kMouseButtons = 0x13;
    static constexpr unsigned kShift = 4;
    static constexpr unsigned kControl = 8;
    static constexpr int kZoomButtonId = 8788;
    static constexpr int kHotKeySelectAll = 100;
    static constexpr int kHotKeyR = 101;
    static constexpr UINT_PTR kLoadTimer = 1;
    static constexpr UINT_PTR kZoomTimer = 2;

    ZNXMediaList();
    ~ZNXMediaList() override;

    bool Create(std::wstring_view lookName, const Rect &rect, WindowHandle parent,
                std::uint32_t style, int id);
    // Appends a drop target and remembers the list's parent window.
    void AddDropTarget(WindowHandle window);
    // Loads the photos of an element: the production element (its child with id
    // "PRODUCTION_PHOTOS" is used) or that child itself. While a load runs, the element is kept
    // for a new load 20 ms after the running one stopped. True unless a WM_QUIT arrived (or the
    // list was destroyed) during the load.
    bool LoadItems(XmlElement *element);
    void CancelLoad() { m_cancel = true; }
    // Deletes every item; no focused or current item, nothing selected, no zoom button.
    void DeleteItems();
    void MarkUsed(XmlElement *element);
    void MarkUnused(XmlElement *element);
    void ClearUsedMarks();
    // WM_MEDIA_DROP_LIST with every photo not yet used (list order) and no point, to every drop
    // target; then the selection is emptied.
    void NotifyAddAll();
    // WM_MEDIA_REMOVE_ALL to every drop target.
    void NotifyRemoveAll();
    void Select(ZNXMediaItem *item, unsigned keyFlags);

    // ---- what the list holds
    const std::vector<std::unique_ptr<ZNXMediaItem>> &items() const { return m_items; }
    const std::vector<XmlElement *> &selection() const { return m_selection; }
    ZNXMediaItem *currentItem() const { return m_current; }
    ZNXMediaItem *focusedItem() const { return m_focused; }
    XmlElement *sourceElement() const { return m_source; }
    XmlElement *draggedElement() const { return m_dragged; }
    bool IsLoading() const { return m_loading; }
    bool IsDragging() const { return m_dragged != nullptr; }
    int cellWidth() const { return m_cellWidth; }
    int cellHeight() const { return m_cellHeight; }
    const Rect &bounds() const { return m_bounds; }
    Point lastDropPoint() const { return m_lastDrop; }
    CPushButtonCtrl &zoomButton() { return m_zoomButton; }
    DlgZoomImage *zoomPopup() const { return m_zoom.get(); }
    ImageList *dragImages() const { return m_dragImages.get(); }
    // The item whose cell holds the point (client coordinates); null when none.
    ZNXMediaItem *HitTest(Point p) const;
    // The list's picture as WM_ERASEBKGND draws it.
    void Paint(Graphics &graphics);

    // The parent's background bitmap the list copies its rectangle from (none: the normal look's
    // background colour); shared with the zoom button.
    void SetParentBackground(const Bitmap *background);

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    bool IsGrid() const;
    void Layout();
    void Scroll(int bar, unsigned code, int thumbPos);
    void DrawItem(Graphics &graphics, const ZNXMediaItem &item);
    void OnThumbnailReady(const std::wstring &path);
    void RepaintItem(const ZNXMediaItem &item);
    void PlaceZoomButton();
    void Zoom();
    void EmptySelection();
    void OnLButtonDown(WPARAM keys, Point p);
    void OnLButtonDblClk(Point p);
    void OnMouseMove(WPARAM keys, Point p);
    void OnKeyDown(WPARAM key);
    void BeginDrag(Point p);
    void MoveDrag(Point p);
    void Drop(Point p);
    // The first drop target whose window rectangle (relative to the parent window) holds the
    // point; the point relative to that rectangle in local.
    WindowHandle TargetAt(Point parentPoint, Point &local) const;
    ZNXMediaItem *ItemOf(const XmlElement *element) const;
    int IndexOf(const ZNXMediaItem *item) const;

    // A token that dies with the list: a load that pumps messages sees whether the list is still
    // there before it touches it again.
    std::shared_ptr<bool> m_alive;
    bool m_loading = false;
    // Thumbnails the running load still waits for.
    size_t m_thumbnailsLeft = 0;
    bool m_cancel = false;
    // Counts the times the items were deleted: a load that finds it changed after pumping stops.
    unsigned m_itemsGeneration = 0;
    std::unique_ptr<DlgZoomImage> m_zoom;
    Rect m_bounds;
    Bitmap m_picture; // the off-screen picture the list is painted into, kept between paints
    CPaletteStyle m_normal;
    CPaletteStyle m_selectedLook;
    CPaletteStyle m_checkedLook;
    bool m_needsLayout = true;
    int m_cellWidth = 128;
    int m_cellHeight = 98;
    XmlElement *m_pending = nullptr;
    XmlElement *m_source = nullptr;
    std::vector<std::unique_ptr<ZNXMediaItem>> m_items;
    ZNXMediaItem *m_focused = nullptr;
    CPushButtonCtrl m_zoomButton;
    Bitmap m_usedGlyph;
    ZNXMediaItem *m_current = nullptr;
    const Bitmap *m_parentBackground = nullptr;
    WindowHandle m_parentWindow = 0;
    XmlElement *m_dragged = nullptr;
    std::unique_ptr<ImageList> m_dragImages;
    Point m_listOffset;
    Point m_pressPoint;
    Point m_lastDrop;
    Bitmap m_loresGlyph;
    std::vector<WindowHandle> m_dropTargets;
    std::vector<XmlElement *> m_selection;
};

// The two pictures of the drag image list: one photo, several photos (48 by 48).
Bitmap MakeDragPicture(bool several);

} // namespace zenolo
