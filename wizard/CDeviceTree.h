#pragma once
// The tree on the add-photos page from which the user picks the folder whose photos are listed:
// the Pictures folder (opened and selected at start), the desktop folder and every drive that
// answers, their sub-folders loaded one level at a time as the user opens them.
//
// Every item's parameter is a data element that remembers the item (in the second user word of
// its `value` attribute):
//   Pictures, desktop, sub-folder   QORSceneData {name, label, src = the folder, thumbnail}
//   drive                           QORSceneData {name = root path, label = display name, src,
//                                   thumbnail by drive kind}
//   image file (never an item)      QORImageData {name, label = file name, src = the file} as a
//                                   child of its folder's element
// `thumbnail` is an image number 104-109; the item shows image number - 104 of the tree's list.
// Hidden entries (a leading ".") never show. A folder or drive counts as accessible when its
// file system answers a free-space query.
//
// Folders the tree has loaded are watched (inotify): their changes reach the change window as
// WM_SHELL_CHANGE_NOTIFY (see framework/app/FolderWatcher.h). UI thread only.

#include "platform/ui/TreeCtrl.h"
#include "toolkit/CPaletteStyle.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class FolderWatcher;
class XmlElement;
struct DriveRecord;

class CDeviceTree : public TreeCtrl
{
public:
    // Image numbers of the node kinds (the item's image is the number - 104).
    static constexpr int kImageCdRom = 105;
    static constexpr int kImageDrive = 106;
    static constexpr int kImageRemovable = 107;
    static constexpr int kImageFolder = 108;
    static constexpr int kImagePictures = 109;
    static constexpr int kImageBase = 104;

    CDeviceTree();
    ~CDeviceTree() override;

    bool Create(std::wstring_view lookName, const Rect &rect, WindowHandle parent,
                std::uint32_t style, int id);
    // Where folder changes are posted (the page); none: no folder is watched.
    void SetChangeWindow(WindowHandle window);
    // Called with every element the tree is about to delete (and each element below it), so
    // that whoever borrowed one (a drop zone holding a photo's element) lets go of it first.
    void SetBeforeDeleteHook(std::function<void(XmlElement *)> hook)
    {
        m_beforeDelete = std::move(hook);
    }

    // The Pictures folder, the desktop folder and the drives; the last insertion's item, 0 when
    // one failed (or a quit arrived).
    HTREEITEM FillRoots();
    HTREEITEM InsertNode(XmlElement *element, HTREEITEM parent, HTREEITEM insertAfter);
    // mode 0 loads the folder (sub-folders, each probed, and image files), 1 only probes for a
    // first new sub-folder, -1 only collects image files. The item's element, null on failure.
    XmlElement *ExpandFolder(HTREEITEM item, int mode);
    HTREEITEM FindItemByPath(HTREEITEM start, std::wstring_view path) const;
    XmlElement *FindImageElement(HTREEITEM start, std::wstring_view filePath) const;
    HTREEITEM RefreshFolder(HTREEITEM start, std::wstring_view folderPath);
    bool CheckFolderChanged(XmlElement *folder) const;
    bool DeleteIfMissing(HTREEITEM item, XmlElement *element);
    bool PruneMissing(HTREEITEM item, XmlElement *parent);
    HTREEITEM AddDriveItem(const DriveRecord &drive);
    HTREEITEM InsertRootSorted(std::unique_ptr<XmlElement> element);
    void RemoveDriveItem(std::wstring_view rootPath);
    // Deletes every item and every root element.
    void ClearRoots();

    // The element of an item (its parameter); null for none.
    XmlElement *ElementOf(HTREEITEM item) const;
    // The item an element was inserted as (0 when none or no longer an item).
    HTREEITEM ItemOf(const XmlElement *element) const;
    const std::vector<std::unique_ptr<XmlElement>> &roots() const { return m_roots; }
    FolderWatcher *watcher() const { return m_watcher.get(); }
    const CPaletteStyle &normalLook() const { return m_normal; }

    // A folder node element {name, label, src, thumbnail}.
    static std::unique_ptr<XmlElement> MakeFolderElement(std::wstring_view name,
                                                         std::wstring_view label,
                                                         std::wstring_view path, int thumbnail);
    // The built-in picture of an image number (104-109), 20 by 20.
    static Bitmap MakeNodePicture(int imageNumber);
    static bool IsAccessible(std::wstring_view path);

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    // One pass of FindItemByPath with one kind of match (exact, or the same file).
    HTREEITEM FindItemByPath(HTREEITEM start, std::wstring_view path, int match) const;
    XmlElement *FindChildBySrc(XmlElement *element, std::wstring_view src) const;
    void RememberItem(XmlElement *element, HTREEITEM item);
    void Watch(std::wstring_view folder);
    void ForgetElement(XmlElement *element);
    // Tells the hook about element and everything below it.
    void Releasing(XmlElement *element);

    CPaletteStyle m_normal;
    CPaletteStyle m_selected;
    Rect m_bounds;
    std::vector<std::unique_ptr<XmlElement>> m_roots;
    std::vector<Bitmap> m_images;
    std::unique_ptr<FolderWatcher> m_watcher;
    std::shared_ptr<bool> m_alive;
    std::function<void(XmlElement *)> m_beforeDelete;
};

} // namespace zenolo
