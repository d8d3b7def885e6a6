/*
 * The customize page shows the main product's photos in a scrolling strip, takes a photo dropped
 * on the cover area as the DVD cover, builds one edit field per text requirement of the production
 * collateral and lists the product's music with a change-music popup. Showing the page finds the
 * cover photo again and starts a short reload timer that refreshes the strip and the cover. Hiding
 * it writes the field texts and the chosen cover's refId and value back into the requirements.
 * Validate checks the cover, then the fields, then the sale. Every step reads the production
 * through Production(), which can be null.
 */
#include "wizard/DlgCustomize.h"

#include "platform/ui/ScrollBar.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/imaging/FitRectangle.h"
#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "model/QORDatabase.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "platform/ui/Timer.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/SkinSupport.h"
#include "toolkit/UiGlobals.h"
#include "wizard/DlgMusicSelection.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"

#include <cstring>
#include <cwchar>

namespace zenolo {

namespace {

// Layout rectangles in page pixels as left, top, right, bottom.
constexpr Rect kStripRect{0, 29, 1000, 134};
constexpr Rect kCoverTitleRect{30, 140, 330, 164};
constexpr Rect kMusicTitleRect{524, 140, 888, 164};
constexpr Rect kInstructionsRect{44, 182, 332, 202};
constexpr Rect kMusicListRect{520, 190, 970, 340};
constexpr Rect kChangeMusicRect{832, 345, 967, 379};
constexpr Rect kBackRect{696, 669, 830, 693};
constexpr Rect kNextRect{846, 669, 980, 693};
constexpr std::uint32_t kEditStyle = 0x50030080; // child, visible, group, tab stop, auto scroll
// The most characters SaveFields keeps of a field's text when it writes the requirement's value.
constexpr size_t kValueRoom = 2048;
// Control id of the first text field; each later field takes the next id.
constexpr int kFieldIdBase = 1000;
// The preparation size of a dropped cover: larger than the photos' own, for the printed case.
constexpr int kCoverPrepareSize = 2048;
// The status Validate returns and keeps in m_status when the cover check or the sale calculation
// fails.
constexpr HRESULT kFailed = E_FAIL;

// Gives an empty string when the element is null or lacks the attribute, so callers can pass a
// Find result straight in.
std::wstring AttributeText(const XmlElement *element, unsigned id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(int(id)) : nullptr;
    return attribute ? attribute->GetValue() : std::wstring();
}

// Overwrites the attribute when the element already has it, else adds it; the element must not be
// null.
void SetAttribute(XmlElement *element, unsigned id, std::wstring_view value)
{
    if (XmlAttribute *attribute = element->GetAttribute(int(id), false))
        attribute->SetValue(value);
    else
        element->AddAttribute(int(id), value);
}

// The components of a path made absolute and normal: "/" and "\\" both separate, empty and "."
// components go, ".." takes the previous one away.
std::vector<std::wstring> NormalComponents(std::wstring_view path)
{
    std::vector<std::wstring> parts;
    std::wstring current;
    auto flush = [&]() {
        if (current == L"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!current.empty() && current != L".") {
            parts.push_back(current);
        }
        current.clear();
    };
    // Example: "C:\a\.\b\..\c" gives {"C:", "a", "c"}: "." is skipped, ".." pops "b", and the last
    // flush adds "c". A ".." with nothing before it is dropped.
    for (wchar_t c : path) {
        if (c == L'\\' || c == L'/')
            flush();
        else
            current += c;
    }
    // The last component has no separator after it, so it needs its own flush.
    flush();
    return parts;
}

// A copy of the picture turned clockwise by 90, 180 or 270 degrees.
std::unique_ptr<Image> RotateClockwise(const Image &source, int angle)
{
    // A quarter turn swaps width and height; any other angle copies the pixels into a picture of
    // the same size.
    const bool quarter = angle == 90 || angle == 270;
    const int width = quarter ? source.height() : source.width();
    const int height = quarter ? source.width() : source.height();
    std::unique_ptr<Image> out = Image::Create(width, height, source.format());
    if (!out)
        return nullptr;
    out->setResolution(source.dpiX(), source.dpiY());
    const int bpp = source.bytesPerPixel();
    for (int y = 0; y < source.height(); ++y) {
        const std::uint8_t *row = source.scanLine(y);
        for (int x = 0; x < source.width(); ++x) {
            int tx = x, ty = y;
            // Example for 90 degrees on a 4 wide, 3 high source: pixel (0,0) goes to tx = 3-1-0 =
            // 2, ty = 0, the top-right of the 3 wide, 4 high result, as a clockwise turn puts it.
            if (angle == 90) {
                tx = source.height() - 1 - y;
                ty = x;
            } else if (angle == 180) {
                tx = source.width() - 1 - x;
                ty = source.height() - 1 - y;
            } else if (angle == 270) {
                tx = y;
                ty = source.width() - 1 - x;
            }
            // Moves one pixel's bytes; source and result share the format, so bytesPerPixel holds
            // for both.
            std::memcpy(out->scanLine(ty) + size_t(tx) * size_t(bpp), row + size_t(x) * size_t(bpp),
                        size_t(bpp));
        }
    }
    return out;
}

// A decimal number at the start of a text (0 when there is none).
int ToInt(const std::wstring &text)
{
    // Leading spaces are skipped and reading stops at the first non-digit: "12px" gives 12, "abc"
    // gives 0.
    return int(std::wcstol(text.c_str(), nullptr, 10));
}

// Shrinks each side by its own amount; Offset below moves a rectangle down by dy.
Rect Inset(const Rect &r, int left, int top, int right, int bottom)
{
    return Rect{r.left + left, r.top + top, r.right - right, r.bottom - bottom};
}

Rect Offset(const Rect &r, int dy)
{
    return Rect{r.left, r.top + dy, r.right, r.bottom + dy};
}

// A picture fitted (never enlarged) into a rectangle, top-left aligned; the fitted rectangle.
Rect FittedRect(const Bitmap &image, const Rect &area)
{
    // The fit rectangle is given with right and bottom one less, and one is added back to the
    // fitted result.
    FitRect fit{area.left, area.top, area.right - 1, area.bottom - 1};
    FitSize size;
    FitRectangle(size, image.width(), image.height(), fit, 0x404);
    return Rect{int(fit.left), int(fit.top), int(fit.right) + 1, int(fit.bottom) + 1};
}

} // namespace

DlgCustomize::DlgCustomize() = default;

// The text fields and child controls go before the page's own window, which parents them.
DlgCustomize::~DlgCustomize()
{
    DeleteFields();
    m_next.DestroyWindow();
    m_back.DestroyWindow();
    m_changeMusic.DestroyWindow();
    m_subInfo.DestroyWindow();
    m_music.DestroyWindow();
    m_instructions.DestroyWindow();
    m_musicTitle.DestroyWindow();
    m_coverTitle.DestroyWindow();
    m_strip.DestroyWindow();
    DestroyWindow();
}

std::unique_ptr<QORDialogWnd> CreateDlgCustomize()
{
    return std::make_unique<DlgCustomize>();
}

// Null when there is no app control or session; the page's methods then mostly do nothing.
QORBuildRequirements *DlgCustomize::Production() const
{
    if (!CurrentAppControl || !CurrentAppControl->session())
        return nullptr;
    return CurrentAppControl->session()->mainProduct.get();
}

// The requirement whose outputRefId is DVD_USER_PHOTO1; without it the page has no cover to check
// or write back.
XmlElement *DlgCustomize::CoverRequirement() const
{
    QORBuildRequirements *production = Production();
    return production ? production->Find(L"DVD_USER_PHOTO1", int(tok::outputRefId)) : nullptr;
}

// Empty when there is no production, no child with that id or no such image attribute.
std::wstring DlgCustomize::OverlayOf(std::wstring_view childId, bool foreground) const
{
    QORBuildRequirements *production = Production();
    const XmlElement *child = production ? production->Find(childId, int(tok::id)) : nullptr;
    return AttributeText(child, foreground ? tok::foregroundImage : tok::backgroundImage);
}

// Example: with CurrentProductFolder empty and sku "ABC" this gives the work root followed by
// "\ABC\".
std::wstring DlgCustomize::WorkFolder() const
{
    std::wstring folder = CurrentProductFolder;
    if (folder.empty())
        folder = AttributeText(Production(), tok::sku);
    return Format(L"%s\\%s\\", QORBuildRequirements::WorkRoot({}), folder);
}

// True only when path lies strictly below folder, component by component and case-sensitive:
// "C:\w\p\a.jpg" is inside "C:\w\p\", but "C:\w\p" itself is not, as inner must have more
// components.
bool DlgCustomize::IsInsideFolder(std::wstring_view path, std::wstring_view folder)
{
    if (path.empty() || folder.empty())
        return false;
    const std::vector<std::wstring> inner = NormalComponents(ExpandPath(path));
    const std::vector<std::wstring> outer = NormalComponents(ExpandPath(folder));
    if (outer.empty() || inner.size() <= outer.size())
        return false;
    for (size_t i = 0; i < outer.size(); ++i)
        if (inner[i] != outer[i])
            return false;
    return true;
}

bool DlgCustomize::Create(QORPageHost *mainWindow, int left, int top, int right, int bottom)
{
    CreateFrame(mainWindow, Rect{left, top, right, bottom}, true, L"DLG_CUSTOMIZE",
                kPageCustomize);
    // The page background carries the collateral sample's foreground image as overlay; Refresh
    // replaces it later.
    SetBackground(L"DLG_CUSTOMIZE", OverlayOf(L"COLLATERAL_SAMPLE", true));
    m_loresGlyph = FindImageBitmap(L"GLYPH_LORES_WARN");
    m_placeholder = FindImageBitmap(L"IMG_YOURPHOTO");
    m_fieldBackground = FindImageBitmap(L"INPUT_FIELD");

    // The strip scrolls sideways (its bar, the wheel) through more photos than it shows.
    m_strip.Create(L"MEDIA", kStripRect, handle(), WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_GROUP,
                   0xfffd);
    m_strip.SetParentBackground(&m_drawingSurface);
    // The page is the strip's drop target; OnMessage passes WM_MEDIA_DROP to OnCoverDrop.
    m_strip.AddDropTarget(handle());

    BuildFields();

    // Styling is applied only when the control was created.
    auto label = [this](CTitleCtrl &control, const wchar_t *name, const Rect &rect) {
        if (control.Create(name, WS_CHILD | WS_VISIBLE, rect, handle(), 0xffff)) {
            control.SetDrawMode(CTitleCtrl::SkinnedMode);
            control.SetAlignment(LabelTop | LabelLeft);
            control.SetParentBackground(&m_drawingSurface);
        }
    };
    label(m_coverTitle, L"FLD_YOUR_DVD_COVER", kCoverTitleRect);
    label(m_musicTitle, L"FLD_YOUR_MUSIC_SELECTION", kMusicTitleRect);
    label(m_instructions, L"FLD_COVER_INSTRUCTIONS", kInstructionsRect);

    m_music.Create(kMusicListRect, handle(), WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0xfffe);
    m_music.SetOwnerBackground(&m_drawingSurface);
    // Its instructions are dark for the music library's light face; here they lie on the page.
    m_music.instructions().SetFontColour(0xFFF2F4F7);

    m_changeMusic.Create(L"BTN_CHANGE_MUSIC", handle(), kChangeMusicRect.left,
                         kChangeMusicRect.top, kChangeMusicRect.right, kChangeMusicRect.bottom,
                         WS_CHILD | WS_VISIBLE, kCommandChangeMusic);
    m_changeMusic.SetParentBackground(&m_pageBackground);
    m_back.Create(L"BTN_BACK", handle(), kBackRect.left, kBackRect.top, kBackRect.right,
                  kBackRect.bottom, WS_CHILD | WS_VISIBLE, kCommandBack);
    m_back.SetParentBackground(&m_drawingSurface);
    m_next.Create(L"BTN_NEXT", handle(), kNextRect.left, kNextRect.top, kNextRect.right,
                  kNextRect.bottom, WS_CHILD | WS_VISIBLE, kCommandNext);
    m_next.SetParentBackground(&m_drawingSurface);
    for (CPushButtonCtrl *button : {&m_changeMusic, &m_back, &m_next})
        button->SetLabelAlignment(0);
    return true;
}

// Destroys each field's windows before the entries go; used before a rebuild and in the
// destructor.
void DlgCustomize::DeleteFields()
{
    for (auto &field : m_fields) {
        field->edit.DestroyWindow();
        field->label.DestroyWindow();
    }
    m_fields.clear();
}

// One label and edit per TextRequirements child of PRODUCTION_COLLATERAL, stacked kFieldStep
// apart. A FindChild result equal to the production itself counts as not found.
void DlgCustomize::BuildFields()
{
    QORBuildRequirements *production = Production();
    XmlElement *collateral =
        production ? production->FindChild(L"PRODUCTION_COLLATERAL", int(tok::id)) : nullptr;
    if (!collateral || collateral == production)
        return;
    Rect labelRect = kFirstLabel;
    Rect fieldRect = kFirstField;
    Rect subInfoRect;
    std::wstring maxLength;
    bool limited = false;
    const Font font = FieldStyleNormal().font;
    int id = kFieldIdBase;
    for (const auto &child : collateral->GetChildren()) {
        if (child->GetName() != L"TextRequirements")
            continue;
        // The first maxLength met limits that field and every later one; fields before it get no
        // limit.
        if (!limited) {
            if (const XmlAttribute *limit = child->GetAttribute(int(tok::maxLength))) {
                maxLength = limit->GetValue();
                limited = true;
            }
        }
        auto field = std::make_unique<InputField>();
        field->requirement = child.get();
        field->rect = fieldRect;
        if (field->label.Create(L"DLG_TITLE", WS_CHILD | WS_VISIBLE, labelRect, handle(),
                                0xffff)) {
            field->label.SetDrawMode(CTitleCtrl::SkinnedMode);
            field->label.SetAlignment(LabelBottom | LabelLeft);
            field->label.SetParentBackground(&m_drawingSurface);
            field->label.SetText(AttributeText(child.get(), tok::label));
        }
        field->edit.Create(kEditStyle, Inset(fieldRect, 5, 6, 4, 5), handle(), id++);
        field->edit.SetParentBackground(&m_drawingSurface);
        if (!font.IsNull())
            field->edit.SetFont(font);
        // A non-numeric or negative maxLength gives a limit of 0.
        if (limited)
            field->edit.SetLimitText(std::max(0, ToInt(maxLength)));
        if (const XmlAttribute *value = child->GetAttribute(int(tok::value)))
            field->edit.SetText(value->GetValue());
        m_fields.push_back(std::move(field));
        labelRect = Offset(labelRect, kFieldStep);
        fieldRect = Offset(fieldRect, kFieldStep);
        // After the loop this puts the sub-info 32 pixels below the last field.
        subInfoRect = Offset(m_fields.back()->rect, 32);
    }
    if (limited) {
        // Created once; later rebuilds only change its text, the raw maxLength value.
        if (!m_subInfo.isAlive()) {
            subInfoRect.bottom = subInfoRect.top + 20;
            if (m_subInfo.Create(L"DLG_SUBINFO", WS_CHILD | WS_VISIBLE, subInfoRect, handle(),
                                 0xffff)) {
                m_subInfo.SetDrawMode(CTitleCtrl::SkinnedMode);
                m_subInfo.SetAlignment(LabelTop | LabelLeft);
                m_subInfo.SetParentBackground(&m_drawingSurface);
            }
        }
        m_subInfo.SetText(maxLength);
    }
}

void DlgCustomize::Refresh()
{
    QORBuildRequirements *production = Production();
    m_strip.LoadItems(production);
    m_coverPicture = Bitmap();
    std::wstring overlay = OverlayOf(L"PRODUCTION_COLLATERAL", false);
    // With no PRODUCTION_COLLATERAL at all, the movie collateral's background image is used
    // instead.
    if (overlay.empty() && production && !production->Find(L"PRODUCTION_COLLATERAL", int(tok::id)))
        overlay = OverlayOf(L"MOVIE_COLLATERAL", false);
    SetBackground(L"DLG_CUSTOMIZE", overlay);
    // Fields are rebuilt because the new product can have other text requirements.
    DeleteFields();
    BuildFields();
    ReloadCover();
    if (IsWindowVisible())
        RepaintAll();
}

void DlgCustomize::Activate()
{
    // Each activation needs a fresh Validate before the page counts as checked.
    m_status = kPageNotValidated;
    SetFocus();
    if (!m_fields.empty()) {
        CDataField &edit = m_fields.front()->edit;
        // Selects all of the first field's text so typing replaces it.
        edit.SetSel(0, -1);
        edit.SetFocus();
    }
}

XmlElement *DlgCustomize::FindCoverPhoto(XmlElement *requirement) const
{
    const std::wstring value = AttributeText(requirement, tok::value);
    QORBuildRequirements *production = Production();
    if (value.empty() || !production)
        return nullptr;
    XmlElement *photos = production->FindChild(L"PRODUCTION_PHOTOS", int(tok::id));
    if (!photos || photos == production)
        return nullptr;
    if (XmlElement *photo = photos->Find(value, int(tok::value)))
        return photo;
    // A reloaded project names the cover's zone by its number: the zone's photo may have come
    // back from another file than the cover's (its own file, or a copy prepared anew).
    const int zone = ToInt(AttributeText(requirement, tok::refId));
    // Example: refId "3" matches the first photo whose refId reads 3 and that has a file; a
    // missing or non-numeric refId gives 0 and no match.
    if (zone <= 0)
        return nullptr;
    for (const auto &child : photos->GetChildren())
        if (ToInt(AttributeText(child.get(), tok::refId)) == zone &&
            !AttributeText(child.get(), tok::value).empty())
            return child.get();
    return nullptr;
}

bool DlgCustomize::Show(int showCommand)
{
    if (showCommand != SW_HIDE) {
        if (XmlElement *cover = CoverRequirement(); cover && cover->GetAttribute(int(tok::value)))
            m_coverElement = FindCoverPhoto(cover);
        tab(2).SetMarked(true);
        m_music.Load(Production());
        // The strip and cover load a moment after the page shows, in OnReloadTimer.
        SetTimer(handle(), kReloadTimer, 10);
        return ShowWindow(showCommand);
    }

    tab(2).SetMarked(false);
    // On hide the field texts go into their requirements before other pages read them.
    SaveFields();
    // Copying refId and value lets FindCoverPhoto find the same photo again, by file or by zone.
    if (XmlElement *cover = CoverRequirement(); cover && m_coverElement) {
        for (unsigned id : {tok::refId, tok::value})
            if (const XmlAttribute *attribute = m_coverElement->GetAttribute(int(id)))
                SetAttribute(cover, id, attribute->GetValue());
    }
    m_coverElement = nullptr;
    // The cross-sell page reads these requirements, so it refreshes after they change.
    if (CurrentAppControl)
        if (QORDialogWnd *crossSell = CurrentAppControl->FindPage(kPageCrossSell))
            crossSell->Refresh();
    return ShowWindow(showCommand);
}

void DlgCustomize::SaveFields()
{
    for (auto &field : m_fields) {
        std::wstring text = field->edit.GetText();
        if (text.size() > kValueRoom)
            text.resize(kValueRoom);
        SetAttribute(field->requirement, tok::value, text);
    }
}

// One-shot timer. The strip reloads when it is empty or the production carries the modifyDate
// marker; the marker is removed only when loading succeeded.
void DlgCustomize::OnReloadTimer()
{
    KillTimer(handle(), kReloadTimer);
    QORBuildRequirements *production = Production();
    if (production && (m_strip.items().empty() || production->GetAttribute(int(tok::modifyDate)))) {
        const WindowHandle self = handle();
        const bool loaded = m_strip.LoadItems(production);
        // Loading can outlast the page's window, so nothing more is touched once the handle is
        // gone.
        if (!IsWindow(self))
            return;
        if (loaded) {
            if (XmlAttribute *marker = production->GetAttribute(int(tok::modifyDate), false))
                production->DeleteAttribute(marker);
            ReloadCover();
            RepaintAll();
        }
    }
    // Repaints the first six tabs, whose marks may have changed.
    for (size_t i = 0; i < 6; ++i)
        if (tab(i).isAlive())
            tab(i).Invalidate();
}

void DlgCustomize::ReloadCover()
{
    XmlElement *cover = CoverRequirement();
    m_coverElement = cover ? FindCoverPhoto(cover) : nullptr;
    if (m_coverElement) {
        m_strip.MarkUsed(m_coverElement);
        MakeCoverPicture(AttributeText(m_coverElement, tok::value));
    } else if (!m_coverPicture.IsNull()) {
        m_strip.ClearUsedMarks();
        m_coverPicture = Bitmap();
    }
    // The cover chosen before, none of the photos now: its own file still shows what was chosen.
    const std::wstring chosen = AttributeText(cover, tok::value);
    if (!m_coverElement && cover && !chosen.empty() && IsFile(ExpandPath(chosen)))
        MakeCoverPicture(chosen);
}

void DlgCustomize::MakeCoverPicture(std::wstring_view path)
{
    // Cleared first, so a failed load leaves no picture and Draw shows the placeholder.
    m_coverPicture = Bitmap();
    if (path.empty())
        return;
    // A copy in memory: the file stays free for the preparation and the order.
    std::unique_ptr<Image> image = QORMediaServer::LoadBitmap(path);
    if (image)
        m_coverPicture = ToBitmap(image.get());
}

// Prepares a dropped cover at kCoverPrepareSize. A photo outside the work folder is gathered
// directly. One already prepared inside it is gathered again from its original (defaultValue),
// then turned as its last RotateEffect child says.
void DlgCustomize::PrepareCover(XmlElement *element)
{
    QORBuildRequirements *production = Production();
    if (!production)
        return;
    GatherOptions options;
    options.maxWidth = kCoverPrepareSize;
    options.maxHeight = kCoverPrepareSize;
    // The product name is the last component of the work folder, empty when it has none.
    const std::wstring product = NormalComponents(WorkFolder()).empty()
                                     ? std::wstring()
                                     : NormalComponents(WorkFolder()).back();
    const std::wstring value = AttributeText(element, tok::value);
    const bool inside = !value.empty() && IsInsideFolder(value, WorkFolder());
    if (!inside) {
        production->GatherRequirementMedia(element, product, gather::Prepare, options);
        return;
    }
    const std::wstring original = AttributeText(element, tok::defaultValue);
    if (original.empty() || !IsFile(ExpandPath(original)))
        return; // the prepared photo is all there is: kept as it is
    SetAttribute(element, tok::value, original);
    production->GatherRequirementMedia(element, product, gather::Prepare, options);

    const XmlElement *rotate = nullptr;
    for (const auto &child : element->GetChildren())
        if (child->GetName() == L"RotateEffect")
            rotate = child.get();
    // Example: startX "90" turns the prepared file a quarter clockwise; any value but 90, 180 or
    // 270 leaves it as gathered.
    const int angle = ToInt(AttributeText(rotate, tok::startX));
    if (angle != 90 && angle != 180 && angle != 270)
        return;
    const std::wstring gathered = AttributeText(element, tok::value);
    std::unique_ptr<Image> image = QORMediaServer::LoadBitmap(gathered);
    if (!image)
        return;
    std::unique_ptr<Image> turned = RotateClockwise(*image, angle);
    if (!turned)
        return;
    const int quality = GetJpegQuality();
    // The turned picture is saved at full quality so the turn adds no compression loss, then the
    // global quality is restored.
    SetJpegQuality(100);
    QORMediaServer::SaveBitmapFile(turned.get(), gathered);
    SetJpegQuality(quality);
}

LRESULT DlgCustomize::OnCoverDrop(XmlElement *element, const Point &at)
{
    // A drop outside the cover area, or without an element, is not taken (0).
    if (!element || !kCoverArea.Contains(at))
        return 0;
    // The previous cover's strip mark is cleared only while its picture was showing.
    if (m_coverElement && !m_coverPicture.IsNull()) {
        m_strip.MarkUnused(m_coverElement);
        m_coverPicture = Bitmap();
    }
    m_coverElement = element;
    m_strip.MarkUsed(element);
    PrepareCover(element);
    MakeCoverPicture(AttributeText(element, tok::value));
    // Reaches 5 pixels left of and above the cover area, where Draw puts the low-resolution glyph.
    InvalidateRect(Rect{kCoverArea.left - 5, kCoverArea.top - 5, kCoverArea.right,
                        kCoverArea.bottom});
    RepaintAll();
    return 1;
}

void DlgCustomize::RepaintAll()
{
    Invalidate();
    for (Window *child : GetChildren())
        child->Invalidate();
}

// Checks cover, then text fields, then the sale; the first failing stage shows its warning and
// returns.
int DlgCustomize::Validate()
{
    int status = 0;
    QORBuildRequirements *production = Production();
    // Without a cover requirement the product has no cover to check.
    if (XmlElement *cover = CoverRequirement()) {
        // The modifyDate marker left on the production means the photos changed since the strip
        // was reloaded, which also fails the cover.
        const bool changed = production && production->GetAttribute(int(tok::modifyDate));
        const bool missing = m_coverPicture.IsNull() && AttributeText(cover, tok::value).empty();
        if (changed || missing) {
            m_status = kFailed;
            ShowWarningMessage(L"MSG_INVALID_COVER_PHOTO");
            return kFailed;
        }
    }
    bool failed = false;
    for (auto &field : m_fields) {
        const bool required = EqualsNoCase(AttributeText(field->requirement, tok::use), L"required");
        // A nonzero result fails; with several failing fields the last one's result is kept.
        const int result = field->edit.ValidateText(required);
        if (result != 0) {
            status = result;
            failed = true;
        }
    }
    if (failed) {
        ShowWarningMessage(L"MSG_INVALID_TEXT_FIELD");
        RepaintAll();
        m_status = status;
        return status;
    }
    const WindowHandle owner = m_mainWindow ? m_mainWindow->GetHostWindow() : handle();
    // The sale is calculated on the main window's host when there is one; failing it gives
    // kFailed.
    if (!CalculateSale(owner, true, true, true))
        status = kFailed;
    m_status = status;
    return status;
}

int DlgCustomize::Draw(DeviceContext &dc)
{
    // Everything is drawn into m_drawingSurface, then copied to dc in one step.
    if (m_drawingSurface.IsNull())
        return 1;
    {
        Graphics g(m_drawingSurface);
        g.Clear(0xFF000000);
        g.DrawImage(m_backgroundImage, 0, 0);
        if (!m_overlayImage.IsNull()) {
            const int w = m_overlayImage.width(), h = m_overlayImage.height();
            // The overlay is cropped: width 600 and height 300 give columns 100 to 599 and rows 0
            // to 249, dropping the left sixth and the bottom sixth.
            const int srcX = w / 6, srcW = w * 5 / 6, srcH = h * 5 / 6;
            FitRect fit{kSampleArea.left, kSampleArea.top, kSampleArea.right - 1,
                        kSampleArea.bottom - 1};
            FitSize size;
            FitRectangle(size, srcW, srcH, fit, 0x404);
            g.DrawImage(m_overlayImage, int(fit.left), int(fit.top), int(size.cx), int(size.cy),
                        srcX, 0, srcW, srcH);
        }
        if (!m_fieldBackground.IsNull())
            for (const auto &field : m_fields)
                g.DrawImage(m_fieldBackground, field->rect.left, field->rect.top,
                            field->rect.Width(), field->rect.Height());
        // Without a cover picture the placeholder is drawn in its place.
        const Bitmap &picture = m_coverPicture.IsNull() ? m_placeholder : m_coverPicture;
        if (!picture.IsNull()) {
            const Rect fitted = FittedRect(picture, Inset(kCoverArea, 3, 3, 3, 3));
            g.DrawImage(picture, fitted.left, fitted.top, fitted.Width(), fitted.Height());
            // A 3-pixel black frame around the fitted picture; top and bottom bars are 6 wider to
            // cover the corners.
            g.FillSolid(0xFF000000, fitted.left - 3, fitted.top - 3, fitted.Width() + 6, 3);
            g.FillSolid(0xFF000000, fitted.left - 3, fitted.bottom, fitted.Width() + 6, 3);
            g.FillSolid(0xFF000000, fitted.left - 3, fitted.top, 3, fitted.Height());
            g.FillSolid(0xFF000000, fitted.right, fitted.top, 3, fitted.Height());
            // The glyph shows when the cover photo is flagged low-resolution, acknowledged or not.
            if (m_coverElement && !m_loresGlyph.IsNull() &&
                (m_coverElement->GetFlags() &
                 (reqflag::LowResolution | reqflag::LowResolutionAcknowledged)))
                g.DrawImage(m_loresGlyph, fitted.left - 5, fitted.top - 5);
        }
    }
    const Rect client = GetClientRect();
    dc.Copy(m_drawingSurface, 0, 0, client.Width(), client.Height(), 0, 0);
    return 1;
}

// The popup lives only within the braces; after it the page may no longer exist, so the list
// reloads only while its window does.
void DlgCustomize::OnChangeMusic()
{
    QORBuildRequirements *production = Production();
    const WindowHandle main = m_mainWindow ? m_mainWindow->GetHostWindow() : GetParent();
    {
        DlgMusicSelection popup;
        if (popup.Layout(main, handle()))
            popup.FillGrid(production);
    }
    // The songs added in the popup are already in the production.
    if (IsWindow(handle()))
        m_music.Load(production);
}

LRESULT DlgCustomize::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_MEDIA_DROP:
        // wParam carries the dropped element and lParam a pointer to the drop point; without a
        // point, (-1, -1) is passed.
        return OnCoverDrop(reinterpret_cast<XmlElement *>(wParam),
                           lParam ? *reinterpret_cast<const Point *>(lParam) : Point{-1, -1});
    case WM_TIMER:
        if (wParam == kReloadTimer) {
            OnReloadTimer();
            return 0;
        }
        break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kCommandChangeMusic:
            OnChangeMusic();
            return 0;
        case kCommandBack:
            if (CurrentAppControl)
                CurrentAppControl->Back();
            return 0;
        case kCommandNext:
            if (CurrentAppControl)
                CurrentAppControl->Next();
            return 0;
        default:
            break;
        }
        break;
    default:
        break;
    }
    // Other messages and unhandled timers or commands go to the base page.
    return QORDialogWnd::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo
