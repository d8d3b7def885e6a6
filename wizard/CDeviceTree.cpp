/*
 * Shows folders and drives as a tree control and mirrors each node with an XmlElement: folders are
 * QORSceneData, images are QORImageData. Each tree item's data points to its element, and the
 * element's value attribute holds the item handle back, so either can be found from the other. The
 * roots are owned in m_roots and descendants through AppendChild. FillRoots builds the top level,
 * and ExpandFolder reads a folder's entries. RefreshFolder, PruneMissing, DeleteIfMissing and
 * RemoveDriveItem drop vanished entries, passing each element to m_beforeDelete through Releasing
 * before removal.
 */
#include "wizard/CDeviceTree.h"

#include "framework/app/Drives.h"
#include "framework/app/FolderWatcher.h"
#include "framework/app/QORApp.h"
#include "framework/imaging/Imaging.h"
#include "framework/xml/XmlToken.h"
#include "model/QORImageData.h"
#include "model/QORSceneData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/SpecialFolders.h"
#include "platform/base/Text.h"
#include "platform/ui/ScrollBar.h"
#include "toolkit/ShadowPopup.h"

namespace zenolo {

namespace {

// Yields a pointer into the element's own attribute, or null when either the element or the
// attribute is missing.
const std::wstring *AttrText(const XmlElement *e, int id)
{
    const XmlAttribute *a = e ? e->GetAttribute(id) : nullptr;
    return a ? &a->GetValue() : nullptr;
}

// Returns a copy of the src text, or an empty string for a null element or a missing src.
std::wstring SrcOf(const XmlElement *e)
{
    const std::wstring *s = AttrText(e, tok::src);
    return s ? *s : std::wstring();
}

// A copy of the child list: the loops below may change the element.
std::vector<XmlElement *> Children(const XmlElement *e)
{
    std::vector<XmlElement *> list;
    for (const auto &child : e->GetChildren())
        list.push_back(child.get());
    return list;
}

// A null element is neither a folder node nor an image node.
bool IsFolderNode(const XmlElement *e)
{
    return e && TypeCodeOf(e) == dcode::SceneData;
}

bool IsImageNode(const XmlElement *e)
{
    return e && TypeCodeOf(e) == dcode::ImageData;
}

// The last component of a folder path ("\\home\\ann\\Pictures" -> "Pictures").
std::wstring LastComponent(std::wstring_view path)
{
    // The trailing separator is stripped first, so "\\home\\ann\\Pictures\\" also gives
    // "Pictures". When GetFileName finds no name, the stripped path itself is returned.
    std::wstring p = WithoutTrailingSeparator(path);
    std::wstring name = GetFileName(p);
    return name.empty() ? p : name;
}

// How a lookup compares a path with an element's: first by equal texts, then as the same file on
// a disk that ignores case (IsSamePath). An exact match anywhere wins over the second kind.
enum class Match { Exact, SameFile };

bool SamePath(std::wstring_view a, std::wstring_view b, Match match)
{
    return match == Match::Exact ? a == b : IsSamePath(a, b);
}

// The path of an entry of folder P: P + name, with a separator between unless P ends with one.
std::wstring EntryPath(std::wstring_view folder, std::wstring_view name)
{
    // For example, "C:\\" with "a" gives "C:\\a", and "\\home\\ann" with "x" gives
    // "\\home\\ann\\x". An empty folder gives "\\x".
    std::wstring p(folder);
    if (p.empty() || !IsPathSeparator(p.back()))
        p += L'\\';
    p += name;
    return p;
}

} // namespace

CDeviceTree::CDeviceTree()
    : m_alive(std::make_shared<bool>(true))
{
    // The tree lists network drives too: its owner asks for them by making it.
    if (QORApp *app = GetApp())
        app->allowRemoteDrives = true;
}

CDeviceTree::~CDeviceTree()
{
    *m_alive = false;
    // The watcher is dropped before the window so no change notice arrives for a dying tree. The
    // roots are cleared last because item data points into them until the items are gone.
    m_watcher.reset();
    DestroyWindow();
    m_roots.clear();
}

bool CDeviceTree::Create(std::wstring_view lookName, const Rect &rect, WindowHandle parent,
                         std::uint32_t style, int id)
{
    // Two looks are loaded, lookName_NORMAL and lookName_SELECTED. Colours and font are applied
    // only when the normal look has loaded.
    m_normal.Load(Format(L"%s_NORMAL", std::wstring(lookName)));
    m_selected.Load(Format(L"%s_SELECTED", std::wstring(lookName)));
    m_bounds = rect;
    const std::uint32_t treeStyle = style | WS_VSCROLL | TVS_HASBUTTONS | TVS_HASLINES |
                                    TVS_LINESATROOT | TVS_SHOWSELALWAYS;
    if (!CreateEx(0, L"", treeStyle, rect, parent, id))
        return false;
    if (m_normal.IsLoaded()) {
        SetBkColor(ArgbFromColorRef(m_normal.backgroundColour));
        SetTextColor(ArgbFromColorRef(m_normal.foregroundColour));
        SetFont(m_normal.font);
    }
    // The list holds pointers into m_images, so the pointers are taken only after every picture is
    // pushed and no further reallocation can move them. Image index n here is picture number
    // kImageBase + n, which InsertNode relies on.
    m_images.clear();
    for (int n = kImageBase; n <= kImagePictures; ++n)
        m_images.push_back(MakeNodePicture(n));
    std::vector<const Bitmap *> list;
    for (const Bitmap &b : m_images)
        list.push_back(&b);
    SetImageList(list);
    return true;
}

void CDeviceTree::SetChangeWindow(WindowHandle window)
{
    // Replaces the watcher and with it every earlier watch. A null window turns watching off.
    m_watcher.reset();
    if (window)
        m_watcher = std::make_unique<FolderWatcher>(window);
}

LRESULT CDeviceTree::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_ERASEBKGND) {
        // wParam carries the DeviceContext. The fill is inset by one pixel on the left and top,
        // and 1 is returned even without a look so the default erase never runs.
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam); dc && m_normal.IsLoaded()) {
            Rect r = GetClientRect();
            dc->FillSolid(ArgbFromColorRef(m_normal.backgroundColour), r.left + 1, r.top + 1,
                          r.Width() - 1, r.Height() - 1);
        }
        return 1;
    }
    return TreeCtrl::OnMessage(msg, wParam, lParam);
}

bool CDeviceTree::IsAccessible(std::wstring_view path)
{
    // A path counts as accessible when GetDiskFreeSpace succeeds for it.
    return GetDiskFreeSpace(path);
}

std::unique_ptr<XmlElement> CDeviceTree::MakeFolderElement(std::wstring_view name,
                                                            std::wstring_view label,
                                                            std::wstring_view path, int thumbnail)
{
    auto e = std::make_unique<QORSceneData>();
    e->AddAttribute(tok::name, name);
    e->AddAttribute(tok::label, label);
    e->AddAttribute(tok::src, path);
    // The thumbnail is stored as decimal text of the picture number; InsertNode subtracts
    // kImageBase to get the image index.
    e->AddAttribute(tok::thumbnail, std::to_wstring(thumbnail));
    return e;
}

XmlElement *CDeviceTree::ElementOf(HTREEITEM item) const
{
    if (!IsItem(item))
        return nullptr;
    return reinterpret_cast<XmlElement *>(GetItemData(item));
}

HTREEITEM CDeviceTree::ItemOf(const XmlElement *element) const
{
    // The handle stored by RememberItem may be stale. It is trusted only while it is still an item
    // whose data points back to this same element, otherwise 0.
    const XmlAttribute *v = element ? element->GetAttribute(tok::value) : nullptr;
    if (!v)
        return 0;
    const HTREEITEM item = v->GetUserWord2();
    return IsItem(item) && ElementOf(item) == element ? item : 0;
}

void CDeviceTree::RememberItem(XmlElement *element, HTREEITEM item)
{
    if (XmlAttribute *v = element->GetAttribute(tok::value, true))
        v->SetUserWord2(item);
}

void CDeviceTree::Watch(std::wstring_view folder)
{
    if (m_watcher)
        m_watcher->Watch(folder);
}

XmlElement *CDeviceTree::FindChildBySrc(XmlElement *element, std::wstring_view src) const
{
    // Two passes: an exact text match on any child wins over an earlier child that IsSamePath
    // alone would accept. Children of any type are compared.
    for (Match match : {Match::Exact, Match::SameFile})
        for (XmlElement *child : Children(element))
            if (SamePath(SrcOf(child), src, match))
                return child;
    return nullptr;
}

HTREEITEM CDeviceTree::InsertNode(XmlElement *element, HTREEITEM parent, HTREEITEM insertAfter)
{
    if (!element)
        return 0;
    HTREEITEM item = 0;
    // An element without a label gets no item, and its folder children are inserted directly under
    // parent instead.
    if (const std::wstring *label = AttrText(element, tok::label)) {
        int image = -1;
        // A missing thumbnail gives image -1.
        if (const std::wstring *thumb = AttrText(element, tok::thumbnail))
            image = int(wcstol(thumb->c_str(), nullptr, 10)) - kImageBase;
        item = InsertItem(*label, image, image, reinterpret_cast<LPARAM>(element), parent,
                          insertAfter);
        if (!item)
            return 0;
        UpdateWindow();
        // The weak pointer is taken before messages are dispatched. Afterwards it tells whether
        // the tree still exists and whether a handler deleted the new item.
        std::weak_ptr<bool> alive = m_alive;
        // The page stays responsive while a slow drive is read; a quit ends the insertion.
        if (!DispatchPendingMessages(GetParent()))
            return 0;
        if (alive.expired() || !IsItem(item))
            return 0;
        RememberItem(element, item);
    }
    // Folder children only: image files never appear in the tree.
    for (XmlElement *child : Children(element)) {
        if (!IsFolderNode(child))
            continue;
        // Any failing child aborts the whole insertion with 0. The item is expanded after each
        // inserted child.
        if (!InsertNode(child, item ? item : parent, TVI_LAST))
            return 0;
        if (item)
            Expand(item, TVE_EXPAND);
    }
    return item;
}

// Returns the last root inserted, or 0 when an insertion was aborted or nothing was added.
// Pictures comes first, then the desktop, then drives in sorted order.
HTREEITEM CDeviceTree::FillRoots()
{
    HTREEITEM last = 0;
    const std::wstring pictures = GetSpecialFolder(SpecialFolder::MyPictures);
    if (IsFolder(pictures)) {
        const std::wstring name = LastComponent(pictures);
        m_roots.push_back(MakeFolderElement(name, name, pictures, kImagePictures));
        XmlElement *e = m_roots.back().get();
        last = InsertNode(e, TVI_ROOT, TVI_LAST);
        if (!last)
            return 0;
        Expand(last, TVE_EXPAND);
        SelectItem(last);
        // Mode 0 watches Pictures, records its images and adds its subfolders, each probed with
        // mode 1 so it shows a button.
        if (!ExpandFolder(last, 0))
            return 0;
        Expand(last, TVE_EXPAND);
    }
    const std::wstring desktop = GetSpecialFolder(SpecialFolder::Desktop);
    // The desktop is skipped when an item with its path already exists, for example one found
    // under Pictures.
    if (IsFolder(desktop) && !FindItemByPath(TVI_ROOT, desktop)) {
        const std::wstring name = LastComponent(desktop);
        m_roots.push_back(MakeFolderElement(name, name, desktop, kImageFolder));
        last = InsertNode(m_roots.back().get(), TVI_ROOT, TVI_LAST);
        if (!last)
            return 0;
        // Mode 1 neither watches nor reads images, and adds at most one subfolder: enough to show
        // a button without reading the whole desktop.
        if (!ExpandFolder(last, 1))
            return 0;
    }
    if (QORApp *app = GetApp()) {
        // Copies: inserting dispatches messages, and a drive notice may change the list.
        std::vector<DriveRecord> drives;
        for (const auto &d : app->driveList)
            drives.push_back(*d);
        for (const DriveRecord &d : drives) {
            // Inaccessible drives and drives whose root already has an item are skipped.
            if (!IsAccessible(d.rootPath) || FindItemByPath(TVI_ROOT, d.rootPath))
                continue;
            last = AddDriveItem(d);
            if (!last)
                return 0;
        }
    }
    return last;
}

// Mode 0 watches the folder, adds images and subfolders, and probes each subfolder with mode 1.
// Mode 1 adds only the first new accessible subfolder. Mode -1 watches and adds images only.
// Returns the element, or null when aborted.
XmlElement *CDeviceTree::ExpandFolder(HTREEITEM item, int mode)
{
    XmlElement *element = ElementOf(item);
    if (!element)
        return nullptr;
    const std::wstring folder = SrcOf(element);
    if (mode != 1)
        Watch(folder);
    std::weak_ptr<bool> alive = m_alive;
    for (const FolderEntry &entry : ListFolder(folder, L"*")) {
        // Names starting with a dot are hidden entries and are skipped, as are empty names.
        if (entry.name.empty() || entry.name[0] == L'.')
            continue;
        if (entry.isFolder) {
            if (mode == -1)
                continue;
            const std::wstring path = EntryPath(folder, entry.name);
            if (!IsAccessible(path) || FindChildBySrc(element, path))
                continue;
            XmlElement *child = element->AppendChild(
                MakeFolderElement(entry.name, entry.name, path, kImageFolder));
            HTREEITEM childItem = InsertNode(child, item, TVI_LAST);
            // Inserting dispatches messages, so the tree or the parent item may be gone
            // afterwards; the listing then stops.
            if (!childItem || alive.expired() || !IsItem(item))
                return nullptr;
            if (mode == 1)
                break;
            if (!ExpandFolder(childItem, 1))
                return nullptr;
        } else if (mode != 1 && IsSupportedImageFile(entry.name)) {
            const std::wstring path = CombinePath(folder, entry.name);
            // Images are elements only, never tree items; an image already recorded by src is not
            // added twice.
            if (FindChildBySrc(element, path))
                continue;
            auto image = std::make_unique<QORImageData>();
            image->AddAttribute(tok::name, entry.name);
            image->AddAttribute(tok::label, entry.name);
            image->AddAttribute(tok::src, path);
            element->AppendChild(std::move(image));
        }
    }
    return element;
}

HTREEITEM CDeviceTree::FindItemByPath(HTREEITEM start, std::wstring_view path) const
{
    // The whole tree is first searched for an exact text, and only then with IsSamePath.
    for (Match match : {Match::Exact, Match::SameFile})
        if (HTREEITEM found = FindItemByPath(start, path, int(match)))
            return found;
    return 0;
}

HTREEITEM CDeviceTree::FindItemByPath(HTREEITEM start, std::wstring_view path, int match) const
{
    // Start 0 or TVI_ROOT searches every root in turn. Otherwise the search is depth first: the
    // item itself, then its children in order.
    if (start == 0 || start == TVI_ROOT) {
        for (HTREEITEM root = GetRootItem(); root; root = GetNextSiblingItem(root))
            if (HTREEITEM found = FindItemByPath(root, path, match))
                return found;
        return 0;
    }
    if (!IsItem(start))
        return 0;
    if (SamePath(SrcOf(ElementOf(start)), path, Match(match)))
        return start;
    for (HTREEITEM child = GetChildItem(start); child; child = GetNextSiblingItem(child))
        if (HTREEITEM found = FindItemByPath(child, path, match))
            return found;
    return 0;
}

XmlElement *CDeviceTree::FindImageElement(HTREEITEM start, std::wstring_view filePath) const
{
    // The folder is looked up without the trailing separator, then with it, for folders stored
    // that way: for "C:\\a.jpg" it tries "C:", then "C:\\". A path with no separator finds
    // nothing.
    const size_t cut = filePath.find_last_of(L"\\/");
    if (cut == std::wstring_view::npos)
        return nullptr;
    std::wstring folder(filePath.substr(0, cut));
    HTREEITEM item = FindItemByPath(start, folder);
    if (!item && cut > 0)
        item = FindItemByPath(start, std::wstring(filePath.substr(0, cut + 1)));
    XmlElement *element = ElementOf(item);
    if (!element)
        return nullptr;
    for (Match match : {Match::Exact, Match::SameFile})
        for (XmlElement *child : Children(element))
            if (IsImageNode(child) && SamePath(SrcOf(child), filePath, match))
                return child;
    return nullptr;
}

HTREEITEM CDeviceTree::RefreshFolder(HTREEITEM start, std::wstring_view folderPath)
{
    HTREEITEM item = FindItemByPath(start, folderPath);
    XmlElement *element = ElementOf(item);
    if (!element)
        return 0;
    // Vanished images are collected first and removed afterwards. m_beforeDelete sees each element
    // while it is still attached.
    std::vector<XmlElement *> gone;
    for (XmlElement *child : Children(element))
        if (IsImageNode(child) && !IsFileAsSpelled(SrcOf(child)))
            gone.push_back(child);
    for (XmlElement *child : gone) {
        Releasing(child);
        element->RemoveChild(child);
    }
    // Mode -1 adds the images that appeared since; subfolders are left as they are.
    ExpandFolder(item, -1);
    return item;
}

bool CDeviceTree::CheckFolderChanged(XmlElement *folder) const
{
    if (!folder)
        return false;
    // Reports a change when a child has no src, a recorded image file is gone, or a supported
    // image in the folder has no child with exactly that CombinePath text. New subfolders do not
    // count.
    size_t images = 0;
    for (XmlElement *child : Children(folder)) {
        const std::wstring src = SrcOf(child);
        if (src.empty())
            return true;
        if (IsImageNode(child)) {
            ++images;
            if (!IsFileAsSpelled(src))
                return true;
        }
    }
    const std::wstring path = SrcOf(folder);
    for (const FolderEntry &entry : ListFolder(path, L"*")) {
        if (entry.isFolder || entry.name.empty() || entry.name[0] == L'.' ||
            !IsSupportedImageFile(entry.name))
            continue;
        const std::wstring file = CombinePath(path, entry.name);
        bool known = false;
        for (XmlElement *child : Children(folder))
            if (IsImageNode(child) && SrcOf(child) == file) {
                known = true;
                break;
            }
        if (!known)
            return true;
    }
    return false;
}

void CDeviceTree::Releasing(XmlElement *element)
{
    if (!m_beforeDelete || !element)
        return;
    // Children are notified before their parent, depth first. Without a callback nothing is
    // walked.
    for (XmlElement *child : Children(element))
        Releasing(child);
    m_beforeDelete(element);
}

void CDeviceTree::ForgetElement(XmlElement *element)
{
    // Only folder nodes are unwatched, and only the element's own folder, not its descendants'.
    if (m_watcher && IsFolderNode(element))
        m_watcher->Unwatch(SrcOf(element));
}

bool CDeviceTree::DeleteIfMissing(HTREEITEM item, XmlElement *element)
{
    // Returns true when the node is kept: null arguments, a root item (no parent item) or a folder
    // that still exists. Otherwise the item, its watch and the element are removed, and false is
    // returned.
    if (!item || !element || GetParentItem(item) == 0 || IsFolderAsSpelled(SrcOf(element)))
        return true;
    ForgetElement(element);
    DeleteItem(item);
    Releasing(element);
    if (XmlElement *parent = element->GetParent())
        parent->RemoveChild(element);
    return false;
}

bool CDeviceTree::PruneMissing(HTREEITEM item, XmlElement *parent)
{
    if (!parent)
        return true;
    bool again = true;
    // Each removal restarts the scan from a fresh copy of the child list. The loop ends after a
    // pass that removes nothing, so n missing children take n + 1 passes. Only direct children are
    // checked.
    while (again) {
        again = false;
        for (XmlElement *child : Children(parent)) {
            const std::wstring src = SrcOf(child);
            const bool missing = IsFolderNode(child) ? !IsFolderAsSpelled(src)
                                 : IsImageNode(child) ? !IsFileAsSpelled(src)
                                                      : false;
            if (!missing)
                continue;
            // Images and unlabelled folders have no item to delete.
            if (HTREEITEM childItem = ItemOf(child))
                DeleteItem(childItem);
            ForgetElement(child);
            Releasing(child);
            parent->RemoveChild(child);
            again = true;
            break;
        }
    }
    (void)item;
    return true;
}

HTREEITEM CDeviceTree::AddDriveItem(const DriveRecord &drive)
{
    int thumbnail = 0;
    // Only removable, CD-ROM, fixed, remote and RAM disk drives are listed; any other type returns
    // 0 with nothing inserted.
    switch (drive.driveType) {
    case DRIVE_REMOVABLE:
        thumbnail = kImageRemovable;
        break;
    case DRIVE_CDROM:
        thumbnail = kImageCdRom;
        break;
    case DRIVE_FIXED:
    case DRIVE_REMOTE:
    case DRIVE_RAMDISK:
        thumbnail = kImageDrive;
        break;
    default:
        return 0;
    }
    // The label falls back to the root path; the name and src are always the root path.
    const std::wstring label = drive.displayName.empty() ? drive.rootPath : drive.displayName;
    return InsertRootSorted(MakeFolderElement(drive.rootPath, label, drive.rootPath, thumbnail));
}

HTREEITEM CDeviceTree::InsertRootSorted(std::unique_ptr<XmlElement> element)
{
    if (!element)
        return 0;
    // Drive letters ordered the roots; mount points have none, so drives are kept in the order
    // of their root paths, after the Pictures and desktop folders.
    auto isDrive = [](const XmlElement *e) {
        const std::wstring *t = AttrText(e, tok::thumbnail);
        const int n = t ? int(wcstol(t->c_str(), nullptr, 10)) : 0;
        return n == kImageCdRom || n == kImageDrive || n == kImageRemovable;
    };
    const std::wstring src = SrcOf(element.get());
    size_t position = m_roots.size();
    // The new root goes before the first drive root whose src sorts after it, ignoring case. For
    // example, with drive roots "/media/a" and "/mnt/x", a new "/media/b" goes before "/mnt/x".
    // Non-drive roots never stop the search, so drives land after them.
    for (size_t i = 0; i < m_roots.size(); ++i)
        if (isDrive(m_roots[i].get()) && CompareNoCase(SrcOf(m_roots[i].get()), src) > 0) {
            position = i;
            break;
        }
    // With no previous root, or one without an item, the item goes first in the tree.
    HTREEITEM after = TVI_FIRST;
    if (position > 0)
        if (HTREEITEM previous = ItemOf(m_roots[position - 1].get()))
            after = previous;
    XmlElement *e = element.get();
    m_roots.insert(m_roots.begin() + std::ptrdiff_t(position), std::move(element));
    HTREEITEM item = InsertNode(e, TVI_ROOT, after);
    if (!item)
        return 0;
    // Mode 1 adds one subfolder at most, so the drive shows an expand button.
    ExpandFolder(item, 1);
    return item;
}

void CDeviceTree::RemoveDriveItem(std::wstring_view rootPath)
{
    // Only the first root matching the path with IsSamePath is removed; no match does nothing.
    for (auto it = m_roots.begin(); it != m_roots.end(); ++it) {
        if (!IsSamePath(SrcOf(it->get()), rootPath))
            continue;
        if (HTREEITEM item = ItemOf(it->get())) {
            // Collapsed before deletion, then unwatched and reported; erase destroys the element.
            Expand(item, TVE_COLLAPSE);
            DeleteItem(item);
        }
        ForgetElement(it->get());
        Releasing(it->get());
        m_roots.erase(it);
        return;
    }
}

void CDeviceTree::ClearRoots()
{
    // Items go first, so no item data points at an element when the roots are destroyed.
    DeleteAllItems();
    if (m_watcher)
        m_watcher->UnwatchAll();
    for (const auto &root : m_roots)
        Releasing(root.get());
    m_roots.clear();
}

Bitmap CDeviceTree::MakeNodePicture(int imageNumber)
{
    Bitmap picture(20, 20);
    Graphics g(picture);
    // Each picture is 20 by 20, made of filled rectangles in ARGB colours. Any number not listed
    // draws the computer.
    switch (imageNumber) {
    case kImagePictures: // a folder with a photo on it
        g.FillSolid(0xFFE0A93B, 1, 4, 8, 3);
        g.FillSolid(0xFFF2C14E, 1, 6, 18, 12);
        g.FillSolid(0xFFFFFFFF, 6, 8, 9, 7);
        g.FillSolid(0xFF3C8DBC, 7, 9, 7, 5);
        g.FillSolid(0xFF6FBF73, 7, 12, 7, 2);
        break;
    case kImageFolder:
        g.FillSolid(0xFFE0A93B, 1, 4, 8, 3);
        g.FillSolid(0xFFF2C14E, 1, 6, 18, 12);
        g.FillSolid(0xFFD9A63A, 1, 16, 18, 2);
        break;
    case kImageRemovable: // a card
        g.FillSolid(0xFF33414F, 5, 2, 10, 16);
        g.FillSolid(0xFFE7C35A, 7, 3, 2, 4);
        g.FillSolid(0xFFE7C35A, 11, 3, 2, 4);
        g.FillSolid(0xFF8899AA, 6, 10, 8, 6);
        break;
    case kImageCdRom: // a disc
        g.FillSolid(0xFFB8C4CF, 3, 3, 14, 14);
        g.FillSolid(0xFFDDE5EC, 5, 5, 10, 10);
        g.FillSolid(0xFF33414F, 9, 9, 2, 2);
        break;
    case kImageDrive: // a drive box with its light
        g.FillSolid(0xFF8899AA, 1, 6, 18, 9);
        g.FillSolid(0xFFB8C4CF, 2, 7, 16, 5);
        g.FillSolid(0xFF3FD16A, 14, 12, 3, 2);
        break;
    default: // the computer
        g.FillSolid(0xFF33414F, 2, 3, 16, 11);
        g.FillSolid(0xFF6FA8DC, 3, 4, 14, 9);
        g.FillSolid(0xFF33414F, 7, 15, 6, 2);
        break;
    }
    return picture;
}

} // namespace zenolo
