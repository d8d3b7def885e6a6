// The drop zones of the panel: one photo requirement each, with the photo placed in it, its
// thumbnail and its turn.

#include "wizard/CRequirementsWnd.h"

#include "framework/app/PathRoots.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/ui/Graphics.h"
#include "toolkit/CThumbnailCache.h"
#include "toolkit/SkinSupport.h"
#include "toolkit/UiGlobals.h"
#include "wizard/CRequirementsWnd_p.h"

namespace zenolo {

using namespace requirements_wnd;

CDropZoneItem::CDropZoneItem(CRequirementsWnd *owner, XmlElement *requirement)
    : owner(owner)
    , requirement(requirement)
{}

CDropZoneItem::~CDropZoneItem() = default;

int CDropZoneItem::Number() const
{
    // Unlike Value and Flags, this read takes no tree lock.
    return RefIdNumber(AttrValue(requirement, tok::refId));
}

std::wstring CDropZoneItem::Value() const
{
    // The lock starts empty and takes the owner's tree lock only when an owner is set, so a zone
    // not yet laid out reads without locking. The mutex is recursive, so a caller already holding
    // it may call this.
    std::unique_lock<std::recursive_mutex> lock;
    if (owner)
        lock = owner->LockTree();
    return AttrValue(requirement, tok::value);
}

std::uint32_t CDropZoneItem::Flags() const
{
    std::unique_lock<std::recursive_mutex> lock;
    if (owner)
        lock = owner->LockTree();
    return requirement ? requirement->GetFlags() : 0;
}

std::wstring CDropZoneItem::PhotoPath() const
{
    // Prefers the photo's src and falls back to its value. With no photo the path is empty.
    if (!photo)
        return {};
    if (HasAttr(photo, tok::src))
        return AttrValue(photo, tok::src);
    return AttrValue(photo, tok::value);
}

void CDropZoneItem::LoadThumbnail(const std::wstring &path)
{
    // Made off the window's thread and shared with the media list: the zone shows it when the
    // cache posts that it is ready (CRequirementsWnd::OnThumbnailReady).
    // Only a zone that can be seen asks: one laid out beyond the panel asks when it is painted.
    thumbnailPath = ExpandPath(path);
    // Clearing the asked mark lets a new path be requested. Find gives the cached thumbnail or a
    // null one, and only a null one leads to a request.
    thumbnailAsked = false;
    thumbnail = CThumbnailCache::Instance().Find(thumbnailPath);
    if (owner && owner->isAlive() && Overlaps(owner->GetClientRect(), rect))
        AskForThumbnail();
}

void CDropZoneItem::AskForThumbnail()
{
    // A request is made at most once per path and only while nothing is cached. It also needs a
    // path, a photo and a live owner, so a zone that holds only a value and no photo element never
    // asks.
    if (thumbnailAsked || !thumbnail.IsNull() || thumbnailPath.empty() || !photo || !owner ||
        !owner->isAlive())
        return;
    thumbnailAsked = true;
    CThumbnailCache::Instance().Request(thumbnailPath, owner->handle());
}

void CDropZoneItem::Repaint() const
{
    if (owner && owner->isAlive()) {
        // The area is widened by 8 pixels on every side because Paint draws the low-resolution
        // glyph at 5 pixels above and left of the zone. For a zone at (100, 100) the glyph starts
        // at (95, 95) and the repaint starts at (92, 92).
        Rect r = rect;
        r.left -= 8;
        r.top -= 8;
        r.right += 8;
        r.bottom += 8;
        owner->InvalidateRect(r);
    }
}

void CDropZoneItem::SetRect(CRequirementsWnd *newOwner, int left, int top, int right, int bottom)
{
    // Relaying out a zone that has a value reloads its thumbnail, so a zone moved into view asks
    // for it now.
    owner = newOwner;
    rect = {left, top, right, bottom};
    if (HasAttr(requirement, tok::value))
        LoadThumbnail(Value());
}

void CDropZoneItem::ReleasePhoto()
{
    if (!photo)
        return;
    // An owned copy is destroyed. A borrowed element only gives back the use count TakePhoto
    // added.
    if (ownedPhoto && photo == ownedPhoto.get())
        ownedPhoto.reset();
    else
        ChangeUseCount(photo, -1);
    photo = nullptr;
}

void CDropZoneItem::TakePhoto(XmlElement *element)
{
    photo = element;
    ChangeUseCount(photo, +1);
}

std::unique_ptr<XmlElement> CDropZoneItem::CopyTurn() const
{
    std::unique_lock<std::recursive_mutex> lock;
    if (owner)
        lock = owner->LockTree();
    const XmlElement *turn = requirement ? RotateChild(requirement) : nullptr;
    // The turn is a deep clone taken under the lock, so the caller's copy does not depend on the
    // tree.
    return turn ? turn->Clone(true) : nullptr;
}

void CDropZoneItem::SetTurn(std::unique_ptr<XmlElement> turn)
{
    std::unique_lock<std::recursive_mutex> lock;
    if (owner)
        lock = owner->LockTree();
    // Every rotate child is removed first, so at most one remains after the append.
    while (XmlElement *old = RotateChild(requirement))
        requirement->RemoveChild(old);
    if (turn)
        requirement->AppendChild(std::move(turn));
}

void CDropZoneItem::ChangePhoto(XmlElement *element, std::unique_ptr<XmlElement> owned,
                                std::unique_ptr<XmlElement> turn)
{
    // The old photo is released before anything is taken. An owned element is flagged, kept and
    // then used as the element. With no element, the turn is dropped.
    ReleasePhoto();
    if (owned) {
        owned->SetFlags(kOwnedFlag);
        ownedPhoto = std::move(owned);
        element = ownedPhoto.get();
    }
    if (element)
        TakePhoto(element);
    // The turn of the zone is the turn of the photo it now holds: the prepared copy of a photo
    // placed anew is made from its own file, unturned, and a turn left from the photo before
    // would be applied to it by the cover and the saved project.
    SetTurn(element ? std::move(turn) : nullptr);
}

void CDropZoneItem::Assign(XmlElement *element)
{
    // A new photo clears the low-resolution flags and the old thumbnail. Emptying the zone removes
    // value but keeps defaultValue.
    requirement->ClearFlags(kLowResFlags);
    thumbnail = {};
    ChangePhoto(element, nullptr, nullptr);
    if (element) {
        const std::wstring path = PhotoPath();
        SetAttr(requirement, tok::value, path);
        SetAttr(requirement, tok::defaultValue, path);
        LoadThumbnail(path);
    } else {
        RemoveAttr(requirement, tok::value);
    }
    Repaint();
}

void CDropZoneItem::AssignOwned(std::unique_ptr<XmlElement> element)
{
    if (!element) {
        Assign(nullptr);
        return;
    }
    requirement->ClearFlags(kLowResFlags);
    thumbnail = {};
    ChangePhoto(nullptr, std::move(element), nullptr);
    const std::wstring path = PhotoPath();
    SetAttr(requirement, tok::value, path);
    SetAttr(requirement, tok::defaultValue, path);
    LoadThumbnail(path);
    Repaint();
}



void CDropZoneItem::ReplacePhotoElement(XmlElement *element)
{
    // Taking the element already held would release first, and that would destroy an owned copy
    // before taking it again. This swaps only the element; the attributes, thumbnail and turn
    // stay.
    if (!element || element == photo)
        return;
    ReleasePhoto();
    TakePhoto(element);
    Repaint();
}

void CDropZoneItem::TakeOwnedCopy()
{
    // Nothing is done when there is no photo or it is already the zone's own copy. Otherwise the
    // borrowed element's use count is given back.
    if (!photo || (ownedPhoto && photo == ownedPhoto.get()))
        return;
    std::unique_ptr<XmlElement> copy = photo->Clone(false);
    ChangeUseCount(photo, -1);
    copy->SetFlags(kOwnedFlag);
    ownedPhoto = std::move(copy);
    photo = ownedPhoto.get();
}

void CDropZoneItem::Paint(Graphics &graphics) const
{
    if (!thumbnail.IsNull()) {
        // The thumbnail is fitted inside the zone less its last column and row. The low-resolution
        // glyph appears only over a thumbnail.
        DrawFitted(graphics, thumbnail, Rect{rect.left, rect.top, rect.right - 1, rect.bottom - 1},
                   0);
        if ((Flags() & kLowResFlags) && owner &&
            !owner->lowResolutionGlyph().IsNull())
            graphics.DrawImage(owner->lowResolutionGlyph(), rect.left - 5, rect.top - 5);
        return;
    }
    // With no thumbnail, the EmptyFrame style draws four white 4-pixel bars. A 100 by 80 zone gets
    // 100×4 bars at top and bottom and 4×80 bars at the sides. Without that style nothing is
    // drawn.
    if (owner && (owner->GetStyle() & zonestyle::EmptyFrame)) {
        const int w = rect.Width();
        const int h = rect.Height();
        graphics.FillSolid(0xFFFFFFFF, rect.left, rect.top, w, 4);
        graphics.FillSolid(0xFFFFFFFF, rect.left, rect.bottom - 4, w, 4);
        graphics.FillSolid(0xFFFFFFFF, rect.left, rect.top, 4, h);
        graphics.FillSolid(0xFFFFFFFF, rect.right - 4, rect.top, 4, h);
    }
}

} // namespace zenolo
