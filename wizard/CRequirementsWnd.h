#pragma once
// The panel of photo drop zones on the add-photos page: one zone per photo the product needs,
// laid out by the style. The user drops photos from the media list onto a zone or between zones
// (the later photos move on), adds a whole selection, drags photos from zone to zone, rotates or
// removes the selected zone's photo, or clears every zone. Each change is written into the
// product's build requirements, and the photos are copied, checked and converted into the
// product's work folder on a preparation thread of the panel's own.
//
// On a zone's requirement element (a child of the photo group "PRODUCTION_PHOTOS"):
//   value          the photo to use: the prepared copy "<work>\<product>\%03d.jpg" once prepared
//   defaultValue   the photo's own path
//   refId          the zone number, from 1
//   DropZone       child: x1, y1, x2, y2, the zone's rectangle in panel coordinates
//   RotateEffect   child: startX, the rotation in degrees (0, 90, 180, 270)
//   flags          0x1000 preparation failed, 0x2000 low resolution not yet warned about,
//                  0x4000 low resolution warned about
// On a photo element of the media list: flag 0x8 (in a zone) and useCount (how many zones).
// The cover photo is the requirement whose outputRefId is "DVD_USER_PHOTO1"; its value follows
// every move, rename and removal of the photo it names.
//
// Files are deleted, renamed and rotated only when they lie inside the product's work folder.
//
// Window style bits: 0x1 the counter is drawn, 0x2 rotate button, 0x4 remove button, 0x8 an
// empty zone gets a white frame, 0x10 photos are prepared in the background after every change.

#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"
#include "toolkit/CPaletteStyle.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/QORWnd.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zenolo {

class CAnimatedGif;
class CRequirementsWnd;
class ImageList;
class QORBuildRequirements;
class XmlElement;

constexpr UINT WM_ZONE_DROP = 0x473;
constexpr UINT WM_PREPARATION_FAILED = 0x483;
// Sent to the listeners when a run of the photo preparation has ended (its photos are in the
// work folder).
constexpr UINT WM_PHOTOS_PREPARED = WM_USER + 0x1F3;

namespace zonestyle {
constexpr std::uint32_t Counter = 0x1;
constexpr std::uint32_t Rotate = 0x2;
constexpr std::uint32_t Remove = 0x4;
constexpr std::uint32_t EmptyFrame = 0x8;
constexpr std::uint32_t Prepare = 0x10;
} // namespace zonestyle

// A photo set aside while photos move between zones.
struct SavedZonePhoto
{
    XmlElement *photo = nullptr;
    std::unique_ptr<XmlElement> ownedPhoto; // a generated photo element goes with its record
    std::unique_ptr<XmlElement> rotate;     // copy of the "RotateEffect" child
    std::wstring path;                      // at most 1024 characters
    Bitmap thumbnail;
    std::uint32_t flags = 0;
};

class CDropZoneItem
{
public:
    CDropZoneItem(CRequirementsWnd *owner, XmlElement *requirement);
    ~CDropZoneItem();
    CDropZoneItem(const CDropZoneItem &) = delete;
    CDropZoneItem &operator=(const CDropZoneItem &) = delete;

    void SetRect(CRequirementsWnd *owner, int left, int top, int right, int bottom);
    // A turn belongs to the photo it was given to: a photo placed anew (Assign, AssignOwned)
    // starts unturned, a photo set aside and given back (Unassign with a record, Restore) keeps
    // its own turn, and a zone left without a photo has none. Every change of the zone's photo
    // goes through ChangePhoto, which sets the turn with it.
    // A media-list photo (borrowed) or none.
    void Assign(XmlElement *photo);
    // A generated photo element, owned by the zone.
    void AssignOwned(std::unique_ptr<XmlElement> photo);
    void Unassign(SavedZonePhoto *record, bool keepCover);
    void Restore(SavedZonePhoto &record);
    // The zone's turn: a copy of its "RotateEffect" child (null when unturned), and the turn
    // set (null: none). Under the tree lock: a save may be copying the requirements.
    std::unique_ptr<XmlElement> CopyTurn() const;
    void SetTurn(std::unique_ptr<XmlElement> turn);
    // Another element for the same photo (the picture-source tree's): the zone's value and
    // thumbnail stay; the old element is released (deleted when the zone owned it).
    void ReplacePhotoElement(XmlElement *element);
    // The zone takes an owned copy of its borrowed photo element (whose owner is about to
    // delete it); the borrowed one's use mark is released.
    void TakeOwnedCopy();
    void Paint(Graphics &graphics) const;

    // The zone number (the requirement's refId), 0 without one.
    int Number() const;
    // The requirement's value ("" when none) and flags, read under the tree lock: a running
    // preparation writes them.
    std::wstring Value() const;
    std::uint32_t Flags() const;
    bool HasPhoto() const { return photo != nullptr; }
    // The photo's src, else its value.
    std::wstring PhotoPath() const;
    // The zone and its glyph's margin.
    void Repaint() const;

    Rect rect;
    CRequirementsWnd *owner;
    XmlElement *requirement;
    XmlElement *photo = nullptr;
    std::unique_ptr<XmlElement> ownedPhoto;
    Bitmap thumbnail;
    // The file the thumbnail is (or will be) made from, expanded.
    std::wstring thumbnailPath;

    // Shows the photo's thumbnail: at once when it is made already, else when the thumbnail
    // cache posts that it is ready.
    void LoadThumbnail(const std::wstring &path);
    // Asks the thumbnail cache for it (once) unless it is here.
    void AskForThumbnail();
    bool thumbnailAsked = false;

private:
    void ReleasePhoto();
    void TakePhoto(XmlElement *element);
    // The zone takes another photo (borrowed, or owned when owned is given; none when both are
    // null) with the turn that belongs to it.
    void ChangePhoto(XmlElement *element, std::unique_ptr<XmlElement> owned,
                     std::unique_ptr<XmlElement> turn);
};

class CRequirementsWnd : public QORWnd
{
public:
    static constexpr int kRemoveCommand = 8785;
    static constexpr int kRotateCommand = 8784;
    static constexpr UINT_PTR kErrorTimer = 1;
    // After a full disk: looks every few seconds whether there is room again.
    static constexpr UINT_PTR kRoomTimer = 2;
    // How popups are shown; tests record them instead.
    enum class Popup { Resolution, CacheError, DiskFull };
    using PopupHook = std::function<void(Popup)>;
    static void SetPopupHook(PopupHook hook);
    // Whether the resolution warning was shown in this run (tests reset it).
    static void ResetResolutionWarning();
    static bool ResolutionWarningShown();

    CRequirementsWnd();
    ~CRequirementsWnd() override;

    bool Create(std::wstring_view lookName, const Rect &rect, WindowHandle parent,
                std::uint32_t style, int id);
    void AddListener(WindowHandle window);
    void Load(QORBuildRequirements *requirements, const wchar_t *groupId = nullptr);
    void CheckAssignedFiles(int &have, int &need);
    void CountAssignedPhotos(int &have, int &need);
    void NotifyDropTargets(UINT message, XmlElement *element);
    void RemoveMissingPhotos(std::wstring_view drivePath);
    XmlElement *UpdateCoverPhoto(std::wstring_view oldPath, std::wstring_view newPath, bool remove);
    void MarkModified();
    void SelectZone(CDropZoneItem *zone);
    // Zones holding this element (borrowed) switch to owned copies of it.
    void ReleaseElement(XmlElement *element);

    // ---- preparation
    void StartPreparation();
    int WaitForPreparation();
    void WaitWhilePreparing();
    bool IsPreparing() const { return m_running.load(); }
    // Threads started so far (tests count them).
    int preparationRuns() const { return m_runs.load(); }
    int completedRuns() const { return m_completedRuns.load(); }

    // ---- handlers (also called directly by the page and the tests)
    bool OnMediaDrop(XmlElement *photo, Point p);
    bool OnMediaDropList(const std::vector<XmlElement *> &photos, const Point *p);
    bool OnZoneDrop(CDropZoneItem *source, Point p);
    void OnMediaRemoveAll();
    void OnRemovePhoto();
    void OnRotatePhoto();
    void OnDragOver(Point p);
    LRESULT OnMediaGathered(XmlElement *requirement);
    // A thumbnail the zones asked for is made: the zones waiting for it show it.
    void OnThumbnailReady(const std::wstring &path);

    // ---- state
    QORBuildRequirements *requirements() const { return m_requirements; }
    // The requirements' tree lock (not held when there are no requirements): values and flags
    // of the requirements are read under it while a preparation may be writing them.
    std::unique_lock<std::recursive_mutex> LockTree() const;
    XmlElement *photoGroup() const { return m_group; }
    const std::vector<std::unique_ptr<CDropZoneItem>> &zones() const { return m_zones; }
    CDropZoneItem *selectedZone() const { return m_selected; }
    int assignedCount() const { return m_assigned; }
    int zoneCount() const { return m_zoneCount; }
    CPushButtonCtrl &removeButton() { return m_remove; }
    CPushButtonCtrl &rotateButton() { return m_rotate; }
    CPushButtonCtrl &marker() { return m_marker; }
    const Bitmap &lowResolutionGlyph() const { return m_loresGlyph; }
    std::wstring CounterText() const;
    bool lowResolutionSeen() const { return m_lowResSeen.load(); }
    // The folder the last full disk was found in (native form; empty when none since).
    const std::wstring &diskFullFolder() const { return m_diskFullFolder; }
    // The photos the last "could not be prepared" popup named, one a line: "<file name>: <why>".
    const std::wstring &failedPhotoNames() const { return m_failedPhotoNames; }

    // The product's work folder ("<work root>\<product folder>", expanded, no trailing
    // separator) and whether a path names a file inside it.
    std::wstring WorkFolder() const;
    bool IsWorkFile(std::wstring_view path) const;
    std::wstring ProductFolderName() const;
    // Where the product's work folder name comes from (the wizard's current product); default:
    // the requirements' sku.
    void SetProductFolderSource(std::function<std::wstring()> source)
    {
        m_productFolder = std::move(source);
    }
    // Called by MarkModified (the page refreshes what depends on the photos).
    void SetModifiedHook(std::function<void()> hook) { m_onModified = std::move(hook); }
    // The prepared name of a zone number: "<work folder>\%03d.jpg", or with "-sav"; ".png" when
    // the file it names (like) is one (a photo with transparency keeps its format).
    std::wstring PreparedPath(int number, bool setAside = false,
                              std::wstring_view like = {}) const;

    // The hit test of every drop: a zone, or the zone to insert before.
    struct Hit
    {
        CDropZoneItem *zone = nullptr;
        bool insert = false;
    };
    Hit HitTest(Point p) const;
    // The panel's picture as WM_ERASEBKGND draws it.
    void Paint(Graphics &graphics);

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    friend class CDropZoneItem;
    void ShiftZones(size_t first, size_t count);
    // Closes the places of photos that could not be prepared: every photo after them moves up,
    // so that the photos that follow take the freed places in their order.
    void CloseFailedGaps();
    // Add-all's rule: each photo goes to the next zone without one, in zone order; a photo
    // refused before (its file unchanged since) takes no zone and is named again. Returns the
    // first zone filled; left over gets the photos no zone was left for.
    CDropZoneItem *FillFreeZones(const std::vector<XmlElement *> &photos,
                                 std::vector<XmlElement *> *leftOver);
    bool IsRefused(const std::wstring &path) const;
    void ClearZoneFile(CDropZoneItem &zone);
    void UpdateCounter();
    size_t IndexOf(const CDropZoneItem *zone) const;
    void PreparePhotos(QORBuildRequirements *requirements, const std::wstring &name,
                       WindowHandle window, XmlElement *first);
    void ShowPopup(Popup popup);
    void ShowResolutionWarning();
    void OnLButtonDown(Point p);
    void OnLButtonUp(Point p);
    void OnMouseMove(WPARAM keys, Point p);
    void StartZoneDrag();
    void EndZoneDrag(Point p, bool drop);
    void OnTimer(UINT_PTR id);
    void OnDiskFull(const std::wstring &folder);
    void OnPreparationEnded();
    void PrepareZoneNow(CDropZoneItem &zone);
    void OnPrepareSelected();
    void Repaint();
    XmlElement *CoverRequirement() const;

    WindowHandle m_parent = 0;
    QORBuildRequirements *m_requirements = nullptr;
    QORBuildRequirements *m_registeredWith = nullptr;
    XmlElement *m_group = nullptr;
    std::vector<WindowHandle> m_listeners;
    int m_assigned = 0;
    int m_zoneCount = 0;
    CTitleCtrl m_counter;
    CPaletteStyle m_look;
    Bitmap m_background;
    Bitmap m_surface; // the off-screen picture the panel is painted into, kept between paints
    Bitmap m_loresGlyph;
    std::atomic<bool> m_lowResSeen{false};
    // The file names of the small photos found since the resolution warning was last due, for
    // the warning to name them.
    std::vector<std::wstring> m_smallPhotos;
    std::wstring m_smallPhotoNames;
    bool m_errorPopupOpen = false;
    std::wstring m_diskFullFolder;
    // The file names of the photos a preparation could not prepare, for its one popup.
    std::vector<std::pair<std::wstring, std::wstring>> m_failedPhotos; // name, why
    std::wstring m_failedPhotoNames;
    // The requirements of the zones emptied because their photo could not be prepared, until
    // their places are closed (after the preparation has ended).
    std::vector<XmlElement *> m_failedRequirements;
    // The photos an add-all had no zone left for, in their order: a place freed by a refused
    // photo goes to the next of them. Forgotten at the next change the person makes.
    std::vector<XmlElement *> m_addAllLeftOver;
    // The photos (by their own path) that could not be prepared, with why and the file's time
    // then: add-all passes them over (and names them) until the file changes.
    struct RefusedPhoto
    {
        std::wstring why;
        std::filesystem::file_time_type written;
    };
    std::map<std::wstring, RefusedPhoto> m_refused;
    bool m_diskFullInRun = false;
    std::vector<std::unique_ptr<CDropZoneItem>> m_zones;
    CDropZoneItem *m_selected = nullptr;
    CPushButtonCtrl m_marker;
    CPushButtonCtrl m_remove;
    CPushButtonCtrl m_rotate;
    CDropZoneItem *m_dragSource = nullptr;
    Point m_pressPoint;
    Point m_dragOffset;
    bool m_dragging = false;
    std::unique_ptr<ImageList> m_dragImages;
    std::unique_ptr<CAnimatedGif> m_waiting;
    std::function<std::wstring()> m_productFolder;
    std::function<void()> m_onModified;
    std::shared_ptr<bool> m_alive;

    // The preparation thread: started and joined on the UI thread; the running flag is cleared
    // by the thread itself when it ends.
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_runs{0};
    std::atomic<int> m_completedRuns{0};
};

} // namespace zenolo
