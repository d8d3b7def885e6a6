/*
 * Runs the wizard page where the user browses drives and folders in a tree, picks photos from a
 * media list and places them in the product's zones, with an optional movie preview of the
 * placements. Create builds the controls, loads the zones from the main product and starts two
 * one-shot timers: the tree timer fills the drive roots, and the check timer runs the hardware
 * capability check and opens the movie player when the style has a storyboard. Zone changes start
 * a save timer, and shell change notifications keep the tree, list and zones in step with the
 * disk. Several handlers keep a weak copy of m_alive and stop once it expires, which happens when
 * the page object is destroyed. The wizard hooks are one static set, shared by every page and
 * replaced through SetWizard.
 */
#include "wizard/DlgAddPhotos.h"

#include "wizard/QORAppControl.h"

#include "framework/app/Drives.h"
#include "framework/app/FolderWatcher.h"
#include "framework/app/Messages.h"
#include "framework/app/QORApp.h"
#include "framework/app/ReportError.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORDatabase.h"
#include "model/QORImageData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/Timer.h"
#include "render/CHardwareCap.h"
#include "render/RenderClasses.h"
#include "toolkit/CDocumentViewer.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/ShadowPopup.h"
#include "toolkit/SkinSupport.h"
#include "wizard/DlgPreviewPlayer.h"

#include <chrono>
#include <thread>

namespace zenolo {

namespace {

// Bits of the capability check's GetFlags result. OnCheckTimer treats any set bit as a reason to
// open the player with a disabled panel, while OnPreview and OnDirectXDownloaded test the bits one
// by one.
constexpr std::uint32_t kFlagMissingRuntime = 0x1;
constexpr std::uint32_t kFlagNoDevice = 0x2;
constexpr std::uint32_t kFlagAudioFilter = 0x4;
constexpr std::uint32_t kFlagVideoFilter = 0x8;
constexpr std::uint32_t kFlagShaderModel = 0x10;

// A null element or a missing attribute yields an empty string, so callers can chain lookups
// without checking for null.
std::wstring AttrValue(const XmlElement *e, int id)
{
    const XmlAttribute *a = e ? e->GetAttribute(id) : nullptr;
    return a ? a->GetValue() : std::wstring();
}

// Owner for the player and target for message pumping: the main window's host window when the page
// has a main window, otherwise the page's parent window.
WindowHandle MainWindowHandle(const QORDialogWnd &page)
{
    if (page.mainWindow())
        return page.mainWindow()->GetHostWindow();
    return page.GetParent();
}

// The folder a path lies in, without its trailing separator.
std::wstring FolderOf(const std::wstring &path)
{
    // The path is stripped both before and after taking its parent, so inputs with and without a
    // trailing separator give the same folder.
    return WithoutTrailingSeparator(GetParentFolder(WithoutTrailingSeparator(path)));
}

// Function-local static: a single hook set, created on first use. Its members start empty, so
// every caller tests a hook before calling it.
AddPhotosWizard &WizardHooks()
{
    static AddPhotosWizard wizard;
    return wizard;
}

// Null when no findPage hook is set or when the hook finds no page.
QORDialogWnd *FindWizardPage(int pageId)
{
    return WizardHooks().findPage ? WizardHooks().findPage(pageId) : nullptr;
}

// The style's movie storyboard: the build resource "<sku>-STORYBOARD".
bool HasStoryboard(const std::wstring &sku)
{
    // An empty sku has no storyboard, and the resource lookup is skipped for it.
    return !sku.empty() &&
           QORDatabase::FindBuildResource(Format(L"%s-STORYBOARD", sku), nullptr, false);
}

// Video clips in a folder. The zones take photos only, so the list never shows clips; the folder's
// title says how many there are and why they are not listed, so that a folder of clips does not
// look empty without a word.
int CountVideoClips(const std::wstring &folder)
{
    // Endings are compared without regard to case, so "TRIP.MP4" counts. Folders and names
    // beginning with '.' are skipped.
    static const wchar_t *const kClipEndings[] = {L".mp4", L".m4v", L".mpg", L".mpeg", L".mov",
                                                  L".avi", L".wmv", L".mkv", L".mts", L".3gp"};
    int clips = 0;
    for (const FolderEntry &entry : ListFolder(folder, L"*")) {
        if (entry.isFolder || entry.name.empty() || entry.name[0] == L'.')
            continue;
        for (const wchar_t *ending : kClipEndings)
            if (EndsWithNoCase(entry.name, ending)) {
                ++clips;
                break;
            }
    }
    return clips;
}

std::wstring FolderTitle(const std::wstring &label, int clips)
{
    // With label "Holiday" and 3 clips this gives "Holiday   (3 video clips not listed: the zones
    // take photos)". With 0 clips the label is returned unchanged.
    if (clips == 0)
        return label;
    return Format(clips == 1 ? L"%s   (%d video clip not listed: the zones take photos)"
                             : L"%s   (%d video clips not listed: the zones take photos)",
                  label, clips);
}

} // namespace

// Pages read WizardHooks at call time, so the new hooks apply at once to pages that already exist.
void DlgAddPhotos::SetWizard(AddPhotosWizard wizard)
{
    WizardHooks() = std::move(wizard);
}

const AddPhotosWizard &DlgAddPhotos::Wizard()
{
    return WizardHooks();
}

// ---- the system-requirements warning ---------------------------------------------------------

DlgHardwareRequirementsWarning::~DlgHardwareRequirementsWarning()
{
    // The viewer is a child of this dialog, so it is released before the dialog's window is
    // destroyed.
    m_viewer.reset();
    DestroyWindow();
}

bool DlgHardwareRequirementsWarning::Create(WindowHandle mainWindow, WindowHandle windowToHide,
                                            std::wstring_view title, const std::wstring *text,
                                            const std::wstring *subtext)
{
    if (!DlgMessage::Create(mainWindow, windowToHide, L"DLG_WARNING", title, text, subtext,
                            nullptr))
        return false;
    // The button is placed at fixed coordinates on the dialog face. Its id routes WM_COMMAND to
    // OnLearnMore in OnMessage.
    m_learnMore.Create(L"BTN_DIRECTX_LEARNMORE_BLACK", face().handle(), 197, 180, 302, 200,
                       WS_VISIBLE, kLearnMoreId);
    m_learnMore.SetParentBackground(&faceBitmap());
    return true;
}

void DlgHardwareRequirementsWarning::OnLearnMore()
{
    // Closing any open viewer first means repeated clicks leave at most one viewer open.
    m_viewer.reset();
    // The document is wherever the configuration's record of the key says; without a record
    // the key names nothing that could be opened.
    std::wstring address;
    if (!ResolveServerPath(L"systemRequirements", address) || address.empty())
        return;
    // The viewer is inset 50 px on every side of the client area. For a 600x400 client area at
    // screen (100,100), it spans (150,150) to (650,450).
    const Rect client = GetClientRect();
    const Point origin = ClientToScreen({client.left + 50, client.top + 50});
    auto viewer = std::make_unique<CDocumentViewer>();
    if (!viewer->Create(L"DOCVIEWER", L"System Requirements", 0x90cf0000,
                        Rect{origin.x, origin.y, origin.x + client.Width() - 100,
                             origin.y + client.Height() - 100},
                        handle()))
        return;
    // The viewer is kept only if navigation succeeds; otherwise the unique_ptr destroys it when
    // the method returns.
    if (viewer->Navigate(address))
        m_viewer = std::move(viewer);
}

LRESULT DlgHardwareRequirementsWarning::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND && LOWORD(wParam) == kLearnMoreId) {
        OnLearnMore();
        return 0;
    }
    return DlgMessage::OnMessage(msg, wParam, lParam);
}

// Reads the string resource's label, summary and description as the title, text and subtext, and
// fills the summary's placeholders from values. The text is cut to 2048 characters, and an empty
// description passes a null subtext. Nothing is shown when the resource is missing or the dialog
// fails to create; otherwise the dialog runs modally on the stack.
void ShowHardwareWarning(std::wstring_view id, std::initializer_list<std::wstring_view> values)
{
    XmlElement *resource = nullptr;
    QORDatabase::FindStringResource(id, &resource, true);
    if (!resource)
        return;
    const std::wstring title = AttrValue(resource, tok::label);
    std::wstring text = FillPlaceholders(AttrValue(resource, tok::summary), values);
    if (text.size() > 2048)
        text.resize(2048);
    const std::wstring subtext = AttrValue(resource, tok::description);
    const MessageOwners owners = CurrentMessageOwners();
    DlgHardwareRequirementsWarning warning;
    if (!warning.Create(owners.mainWindow, owners.currentPage, title, &text,
                        subtext.empty() ? nullptr : &subtext))
        return;
    warning.RunModal(true);
}

// ---- the page --------------------------------------------------------------------------------

DlgAddPhotos::DlgAddPhotos()
    : m_alive(std::make_shared<bool>(true))
{}

DlgAddPhotos::~DlgAddPhotos()
{
    *m_alive = false;
    // The timers belong to the window handle, so they are killed only while that window still
    // exists.
    if (isAlive()) {
        KillTimer(handle(), kCheckTimer);
        KillTimer(handle(), kTreeTimer);
        KillTimer(handle(), kSaveTimer);
    }
    // The player is released before the page's window is destroyed.
    m_player.reset();
    DestroyWindow();
}

std::unique_ptr<QORDialogWnd> DlgAddPhotos::NewPage()
{
    return std::make_unique<DlgAddPhotos>();
}

// A requirements source set on this page takes precedence over the wizard's mainProduct hook. With
// neither, the result is null, and MainSku is then empty.
QORBuildRequirements *DlgAddPhotos::MainRequirements() const
{
    if (m_requirementsSource)
        return m_requirementsSource();
    return WizardHooks().mainProduct ? WizardHooks().mainProduct() : nullptr;
}

std::wstring DlgAddPhotos::MainSku() const
{
    return AttrValue(MainRequirements(), tok::sku);
}

bool DlgAddPhotos::Create(QORPageHost *host, int left, int top, int right, int bottom)
{
    CreateFrame(host, Rect{left, top, right, bottom}, true, L"DLG_ADD_PHOTOS", kPageAddPhotos);
    SetBackground(L"DLG_ADD_PHOTOS");

    m_tree.Create(L"DEVICE", Rect{0, 29, 196, 249}, handle(), WS_CHILD | WS_TABSTOP | WS_GROUP,
                  kTreeId);
    // The page is set as the tree's change window.
    m_tree.SetChangeWindow(handle());
    // Zones may hold the tree's photo elements: they keep copies of their own before the tree
    // deletes them.
    m_tree.SetBeforeDeleteHook([this](XmlElement *element) {
        // The check keeps the hook from reaching the zones once their window is gone.
        if (m_requirements.isAlive())
            m_requirements.ReleaseElement(element);
    });
    // The list, the buttons and the tree are tab stops: Tab reaches each, and each shows where
    // the focus is.
    m_mediaList.Create(L"MEDIA", Rect{198, 53, 1002, 249}, handle(),
                       WS_VISIBLE | WS_VSCROLL | WS_GROUP | WS_TABSTOP, 0);
    m_requirements.Create(L"REQUIREMENTS", Rect{0, 254, 1000, 660}, handle(),
                          0x52000016 | zonestyle::Counter, 0);
    // The zones' product folder comes from the wizard's productFolder hook, or from the main SKU
    // when the hook is missing or returns an empty string.
    m_requirements.SetProductFolderSource([this] {
        std::wstring folder = WizardHooks().productFolder ? WizardHooks().productFolder()
                                                           : std::wstring();
        return folder.empty() ? MainSku() : folder;
    });
    // The cross-sell page rebuilds its book preview from the changed photos; the placements are
    // saved soon, before the photos are prepared.
    m_requirements.SetModifiedHook([this] {
        // m_savePending keeps a burst of changes from restarting the timer, so the save comes
        // kSaveDelayMs after the first change. If SetTimer fails, the flag stays false and the
        // next change tries again.
        if (!m_savePending && isAlive())
            m_savePending = SetTimer(handle(), kSaveTimer, kSaveDelayMs) != 0;
        if (QORDialogWnd *crossSell = FindWizardPage(kPageCrossSell))
            crossSell->WaitIdle();
    });
    // Photos dragged from the list can be dropped on the zones.
    m_mediaList.AddDropTarget(m_requirements.handle());
    m_mediaList.SetParentBackground(&m_pageBackground);

    // The zones are filled from the main product before any listener is added.
    m_requirements.Load(MainRequirements());
    m_requirements.AddListener(m_mediaList.handle());
    // OnMessage refreshes the Remove All button on the photo-count and media-element messages.
    m_requirements.AddListener(handle());

    // Creates each button and puts the page background behind it.
    auto button = [this](CPushButtonCtrl &b, const wchar_t *name, Rect r, std::uint32_t style,
                         int id) {
        b.Create(name, handle(), r.left, r.top, r.right, r.bottom, style, id);
        b.SetParentBackground(&m_pageBackground);
    };
    button(m_addAll, L"BTN_ADDALL", {796, 30, 878, 48}, WS_VISIBLE | WS_TABSTOP, kAddAllId);
    button(m_removeAll, L"BTN_REMOVEALL", {888, 30, 985, 48}, WS_VISIBLE | WS_TABSTOP,
           kRemoveAllId);
    m_folderImage.Create(L"IMG_SMALLFOLDER", Rect{207, 31, 224, 47}, handle(),
                         WS_CHILD | WS_VISIBLE, 0);
    m_folderImage.SetParentBackground(&m_pageBackground);
    m_directory.Create(L"DIRECTORY_PATH", WS_CHILD | WS_VISIBLE, Rect{233, 31, 733, 47},
                       handle(), 0);
    m_directory.SetParentBackground(&m_pageBackground);
    // The preview button is created hidden. OnCheckTimer shows it only for a style that has a
    // storyboard.
    button(m_preview, L"BTN_PREVIEW", {480, 666, 636, 694}, WS_TABSTOP, kPreviewId);
    button(m_back, L"BTN_BACK", {696, 669, 830, 693}, WS_VISIBLE | WS_TABSTOP, kBackId);
    button(m_next, L"BTN_NEXT", {846, 669, 980, 693}, WS_VISIBLE | WS_TABSTOP, kNextId);

    // The pending flag stops Show from scheduling a second check while this one is queued. Both
    // timers fire from the message loop after Create returns: the tree fill at 300 ms, then the
    // check at 500 ms.
    m_playerPending = true;
    SetTimer(handle(), kTreeTimer, 300);
    SetTimer(handle(), kCheckTimer, 500);
    return true;
}

int DlgAddPhotos::Draw(DeviceContext &dc)
{
    const Rect client = GetClientRect();
    // The page bitmap is copied at client size. When no bitmap is loaded, the page is filled with
    // a solid colour instead.
    if (!m_pageBackground.IsNull())
        dc.Copy(m_pageBackground, 0, 0, client.Width(), client.Height(), 0, 0);
    else
        dc.FillSolid(0xFF1E2A3A, 0, 0, client.Width(), client.Height());
    return 1;
}

void DlgAddPhotos::RunCapabilityCheck()
{
    // A factory set on the page replaces the default CHardwareCap. The new check replaces any
    // earlier one, and its flags are read as 0 when the factory returns null.
    m_check = m_checkFactory ? m_checkFactory() : std::make_unique<CHardwareCap>();
    if (m_check)
        m_check->Check(handle());
}

void DlgAddPhotos::OpenMoviePlayer(bool disabledPanel)
{
    // Replaces any earlier player. The player gets the current check, and disabledPanel picks the
    // panel resource.
    m_player = std::make_unique<DlgDvdPlayer>();
    m_player->SetNotifyOwner(handle());
    m_player->OpenPreview(MainWindowHandle(*this), handle(), MainSku(),
                          disabledPanel ? L"PREVIEW_PANEL_DISABLED" : L"PREVIEW_PANEL",
                          m_check.get());
}

void DlgAddPhotos::OnCheckTimer()
{
    // Killing the timer first makes the check run once for each SetTimer.
    KillTimer(handle(), kCheckTimer);
    const std::wstring sku = MainSku();
    // The style folder is loaded before the capability check runs.
    if (!sku.empty())
        QORDatabase::LoadStyleFolder(sku);
    RunCapabilityCheck();
    const std::uint32_t flags = m_check ? m_check->GetFlags() : 0;
    // With any flag set, only the effect classes are registered; with no flags, the render classes
    // are initialised in full.
    if (flags)
        RegisterEffectClasses();
    else
        InitializeRenderClasses();
    // The pending flag is cleared before the storyboard test. A style without a storyboard then
    // leaves neither a player nor a pending check, so the next Show schedules the check again.
    m_playerPending = false;
    if (!HasStoryboard(sku))
        return;
    m_preview.ShowWindow(SW_SHOW);
    OpenMoviePlayer(flags != 0);
}

void DlgAddPhotos::OnTreeTimer()
{
    KillTimer(handle(), kTreeTimer);
    // While the counter is nonzero, CanClose refuses, so the page stays open while the roots are
    // being filled.
    ++m_treeBusy;
    std::weak_ptr<bool> alive = m_alive;
    m_tree.ShowWindow(SW_SHOW);
    m_tree.ClearRoots();
    if (QORApp *app = GetApp()) {
        app->ClearDriveList();
        app->EnumerateDrives(handle());
    }
    // If the page was destroyed during a call, the method returns without touching any member,
    // including the busy counter.
    if (alive.expired())
        return;
    m_tree.FillRoots();
    if (alive.expired())
        return;
    --m_treeBusy;
}

bool DlgAddPhotos::Show(int showCommand)
{
    if (showCommand != SW_HIDE) {
        m_titleFlag = true;
        Invalidate();
        // A check is scheduled only when there is no player and none is pending. This happens on
        // the first Show after ResetPhotos or after a style without a storyboard.
        if (!m_player && !m_playerPending) {
            if (QORDialogWnd *crossSell = FindWizardPage(kPageCrossSell))
                crossSell->Refresh();
            SetTimer(handle(), kCheckTimer, 500);
            m_playerPending = true;
        }
        // The selected folder is reloaded with forced set, so the list and zones reflect files
        // that changed while the page was hidden.
        if (HTREEITEM selected = m_tree.GetSelectedItem())
            RefreshFolder(selected, m_tree.ElementOf(selected), true);
        m_requirements.StartPreparation();
        UpdateRemoveAll();
    } else {
        // Hiding the page only clears the title flag and repaints.
        m_titleFlag = false;
        Invalidate();
    }
    return ShowWindow(showCommand);
}

void DlgAddPhotos::Activate()
{
    // The status stays not-validated until Validate stores its result.
    m_status = kPageNotValidated;
    SetFocus();
    // Focus goes to the page first, then to the tree when the tree exists.
    if (m_tree.isAlive())
        m_tree.SetFocus();
}

void DlgAddPhotos::UpdateRemoveAll()
{
    if (!m_removeAll.isAlive())
        return;
    int have = 0, need = 0;
    // Only the count of placed photos matters here: Remove All is enabled once at least one photo
    // is placed.
    m_requirements.CountAssignedPhotos(have, need);
    m_removeAll.EnableWindow(have > 0);
}

void DlgAddPhotos::OnAddAll()
{
    m_mediaList.NotifyAddAll();
    UpdateRemoveAll();
}

void DlgAddPhotos::OnRemoveAll()
{
    m_mediaList.NotifyRemoveAll();
    UpdateRemoveAll();
}

// Every other zone count is required in full: 24 zones need 24 photos, and 0 zones need 0, so an
// empty product passes.
int DlgAddPhotos::RequiredPhotos(int zones)
{
    // A product of 100 photos may be ordered with 40 of them: 40 or more pass (the product
    // repeats what it has), so fewer than 40 is what is missing.
    return zones == 100 ? 40 : zones;
}

// For example, with 30 photos placed in 100 zones, 40 are required; the warning shows "30" and
// "40", and both m_status and the result become E_FAIL.
int DlgAddPhotos::Validate()
{
    int have = 0, need = 0;
    m_requirements.CountAssignedPhotos(have, need);
    const int required = RequiredPhotos(need);
    if (have < required) {
        // The photos placed and the number that passes, in that order.
        ShowWarningMessage(L"MSG_REQUIRED_PHOTOS",
                           {std::to_wstring(have), std::to_wstring(required)});
        m_status = E_FAIL;
        return E_FAIL;
    }
    m_status = 0;
    return 0;
}

int DlgAddPhotos::CheckDownloadedPhotos()
{
    // Without the zones' window, the check passes.
    if (!m_requirements.isAlive())
        return 0;
    int have = 0, need = 0;
    // When CheckAssignedFiles reports fewer than needed, the warning shows both numbers and the
    // method fails.
    m_requirements.CheckAssignedFiles(have, need);
    if (have < need) {
        ShowWarningMessage(L"MSG_MISSING_DOWNLOADED_PHOTOS",
                           {std::to_wstring(have), std::to_wstring(need)});
        return E_FAIL;
    }
    return 0;
}

bool DlgAddPhotos::CanClose()
{
    // The page cannot close while the player's window is showing or while the tree is being
    // filled.
    if (m_player && m_player->isAlive() && m_player->IsWindowVisible())
        return false;
    return m_treeBusy == 0;
}

void DlgAddPhotos::Leave()
{
    // The check and tree timers are killed so that neither starts after the page is left. The save
    // timer keeps running, so a pending save of placements still happens.
    KillTimer(handle(), kCheckTimer);
    KillTimer(handle(), kTreeTimer);
    if (QORApp *app = GetApp())
        app->ClearDriveList();
    if (m_player) {
        // A visible player is stopped and closed; playback is stopped in either case.
        if (m_player->isAlive() && m_player->IsWindowVisible()) {
            m_player->StopEngine();
            m_player->Close(true);
        }
        m_player->StopPlayback();
    }
    m_mediaList.CancelLoad();
    // The media list's load is cancelled before the zones' preparation is waited for.
    m_requirements.WaitForPreparation();
}

void DlgAddPhotos::WaitIdle()
{
    std::weak_ptr<bool> alive = m_alive;
    // Messages for the main window are pumped every 100 ms until the player reports that it is
    // loaded. The method returns at once if the page is destroyed during the pumping. Without a
    // player, it goes straight to the zones.
    while (m_player && !m_player->IsLoaded()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        DispatchPendingMessages(MainWindowHandle(*this));
        if (alive.expired())
            return;
    }
    m_requirements.WaitWhilePreparing();
}

void DlgAddPhotos::ReleaseProduct()
{
    m_requirements.WaitForPreparation();
}

void DlgAddPhotos::TakeUpProduct()
{
    ResetPhotos();
}

void DlgAddPhotos::ResetPhotos()
{
    // The zones reload from the current main product. The player is discarded and the pending flag
    // cleared, so the next Show runs a new check and opens a player for the new style. The preview
    // button stays hidden until then.
    m_requirements.Load(MainRequirements());
    if (m_player) {
        m_player->StopEngine();
        m_player.reset();
    }
    m_playerPending = false;
    m_preview.ShowWindow(SW_HIDE);
}

std::unique_ptr<QORBuildRequest> DlgAddPhotos::MakePreviewRequest() const
{
    QORBuildRequirements *requirements = MainRequirements();
    if (!requirements)
        return nullptr;
    std::unique_ptr<QORBuildRequest> request =
        requirements->CreateBuildRequest(gather::UsePrepared);
    if (!request)
        return nullptr;
    std::wstring placeholder;
    {
        XmlElement *resource = nullptr;
        QORDatabase::FindImageResource(L"IMG_YOURPHOTO", &resource, false);
        placeholder = AttrValue(resource, tok::src);
    }
    // Empty zones get the placeholder photo in their place among the request's photos, so the
    // user's photos keep their positions in the movie. The cover photo's item ("DVD_USER_PHOTO1")
    // is a photo of its own, never a zone's, wherever the requirements lay it: the walk passes
    // over it as over every item that is no photo. The walk never passes the last item.
    XmlElement *photosGroup = requirements->FindChild(L"PRODUCTION_PHOTOS", tok::id);
    // The group is looked up among the direct children first, then by the deeper Find. Without the
    // group, the request is returned unchanged.
    if (!photosGroup)
        photosGroup = requirements->Find(L"PRODUCTION_PHOTOS", tok::id);
    if (!photosGroup)
        return request;
    // The snapshot is taken before any placeholder is inserted, so positions count only the
    // request's original children. A zone counts as filled when it has a value attribute.
    std::vector<XmlElement *> items;
    for (const auto &child : request->GetChildren())
        items.push_back(child.get());
    size_t position = 0;
    XmlElement *last = nullptr;
    // Trace: zones [A filled, B empty, C filled] and items [cover, imgA, text, imgC]. A passes the
    // cover and takes imgA at position 1. B inserts a placeholder after imgA. C passes text and
    // takes imgC. The result is cover, imgA, placeholder, text, imgC.
    for (const auto &zone : photosGroup->GetChildren()) {
        if (position >= items.size())
            break;
        if (zone->GetAttribute(tok::value)) {
            XmlElement *e = items[position];
            while (TypeCodeOf(e) != dcode::ImageData ||
                   AttrValue(e, tok::refId) == L"DVD_USER_PHOTO1") {
                if (++position >= items.size()) {
                    e = nullptr;
                    break;
                }
                e = items[position];
            }
            if (!e)
                break;
            last = e;
            ++position;
        } else {
            auto image = std::make_unique<QORImageData>();
            image->AddAttribute(tok::src, placeholder);
            if (XmlElement *inserted = request->InsertChildAfter(std::move(image), last))
                last = inserted;
        }
    }
    return request;
}

void DlgAddPhotos::OnPreview()
{
    // Before the check timer has fired there is no check, and the button does nothing.
    if (!m_check)
        return;
    // The flags are tested in order: missing runtime, then shader model or no device, then audio
    // filter, then video filter. The first that is set ends the method.
    const std::uint32_t flags = m_check->GetFlags();
    if (flags & kFlagMissingRuntime) {
        // Nothing is downloaded or installed here: the user is told what the machine lacks and
        // may open the system-requirements document.
        ShowHardwareWarning(L"MSG_PREVIEW_SYSTEM_REQUIREMENTS");
        return;
    }
    if (flags & (kFlagShaderModel | kFlagNoDevice)) {
        ShowHardwareWarning(L"MSG_PREVIEW_SYSTEM_REQUIREMENTS");
        return;
    }
    if (flags & kFlagAudioFilter) {
        ReportErrorMessage(nullptr, 3, L"Missing Audio filter");
        return;
    }
    if (flags & kFlagVideoFilter) {
        ReportErrorMessage(nullptr, 3, L"Missing VideoFilter");
        return;
    }
    // The preview runs only with no flags set and a player present.
    if (!m_player)
        return;
    std::unique_ptr<QORBuildRequest> request = MakePreviewRequest();
    if (!request)
        return;
    WaitCursor wait;
    // The request is needed only while the preview restarts, and is freed before the player is
    // shown modally.
    m_player->RestartPreview(request.get());
    request.reset();
    m_player->ShowPreview(true);
    m_player->RunModal(true);
}

void DlgAddPhotos::OnDirectXDownloaded()
{
    // The machine is checked again after the download. Shader-model or device flags bring up the
    // warning, and any other flag ends the method silently.
    RunCapabilityCheck();
    const std::uint32_t flags = m_check ? m_check->GetFlags() : 0;
    if (flags & (kFlagShaderModel | kFlagNoDevice)) {
        ShowHardwareWarning(L"MSG_PREVIEW_SYSTEM_REQUIREMENTS");
        return;
    }
    if (flags)
        return;
    InitializeRenderClasses();
    // The old player is dropped even when the style has no storyboard, and then no player remains.
    // The preview button's visibility is not changed here.
    m_player.reset();
    if (HasStoryboard(MainSku()))
        OpenMoviePlayer(false);
}

void DlgAddPhotos::OnTreeExpanded(HTREEITEM item)
{
    // An item without a folder element brings up the invalid-directory warning.
    if (m_tree.ElementOf(item))
        m_tree.ExpandFolder(item, 0);
    else
        ShowWarningMessage(L"MSG_INVALID_DIRECTORY");
}

void DlgAddPhotos::OnTreeSelChanged(HTREEITEM item)
{
    if (!item)
        return;
    WaitCursor wait;
    XmlElement *folder = m_tree.ElementOf(item);
    if (!folder) {
        ShowWarningMessage(L"MSG_INVALID_DIRECTORY");
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The folder is expanded and refreshed only if the page still exists and the item is still in
    // the tree afterwards.
    m_tree.ExpandFolder(item, 0);
    if (alive.expired() || !m_tree.IsItem(item))
        return;
    m_tree.Expand(item, TVE_EXPAND);
    RefreshFolder(item, folder, true);
}

void DlgAddPhotos::RefreshFolder(HTREEITEM item, XmlElement *folder, bool forced)
{
    if (!folder || !m_tree.IsItem(item))
        return;
    // The folder's title counts the clips in its folder on disk.
    m_directory.SetText(
        FolderTitle(AttrValue(folder, tok::label), CountVideoClips(AttrValue(folder, tok::src))));
    std::weak_ptr<bool> alive = m_alive;
    // The tree reloads the folder only when CheckFolderChanged reports a change.
    const bool changed = m_tree.CheckFolderChanged(folder);
    if (changed)
        m_tree.RefreshFolder(item, AttrValue(folder, tok::src));
    if (changed || forced) {
        // Only zones whose photo is a file in this folder are visited. When IsFileAsSpelled
        // rejects the path, the zone is unassigned and messages are pumped; the walk stops when
        // pumping returns false or the page is gone.
        for (const auto &zone : m_requirements.zones()) {
            if (!zone->photo || !zone->photo->GetAttribute(tok::src))
                continue;
            const std::wstring src = AttrValue(zone->photo, tok::src);
            XmlElement *element = m_tree.FindImageElement(item, src);
            if (!element)
                continue;
            if (!IsFileAsSpelled(src)) {
                zone->Unassign(nullptr, true);
                if (!DispatchPendingMessages(MainWindowHandle(*this)) || alive.expired())
                    return;
            } else if (zone->photo != element) {
                // The zone takes the tree's element for its file, so the list shows it as used.
                zone->ReplacePhotoElement(element);
            }
        }
    }
    // The list is reloaded only for the selected item, and only while the page is visible or when
    // forced is set. The zones are repainted in every case that gets this far.
    if (item == m_tree.GetSelectedItem() && (IsWindowVisible() || forced)) {
        if (!m_mediaList.LoadItems(folder) || alive.expired())
            return;
    }
    m_requirements.Invalidate();
}

void DlgAddPhotos::AddFolderItem(const std::wstring &path)
{
    // A path already in the tree is left alone.
    if (m_tree.FindItemByPath(TVI_ROOT, path))
        return;
    const std::wstring parentPath = FolderOf(path);
    // The parent is looked up without and then with a trailing backslash, because FolderOf strips
    // it and a tree path may keep it.
    HTREEITEM parentItem = m_tree.FindItemByPath(TVI_ROOT, parentPath);
    if (!parentItem)
        parentItem = m_tree.FindItemByPath(TVI_ROOT, parentPath + L"\\");
    XmlElement *parent = m_tree.ElementOf(parentItem);
    if (!parent || !IsFolder(path))
        return;
    const std::wstring name = GetFileName(WithoutTrailingSeparator(path));
    // Names beginning with '.' are skipped, as in CountVideoClips and FolderChanged.
    if (name.empty() || name[0] == L'.')
        return;
    XmlElement *element = parent->AppendChild(
        CDeviceTree::MakeFolderElement(name, name, path, CDeviceTree::kImageFolder));
    m_tree.InsertNode(element, parentItem, TVI_LAST);
}

bool DlgAddPhotos::FolderChanged(const std::wstring &folder)
{
    // Returns false when the folder is inaccessible or has no tree node.
    if (!CDeviceTree::IsAccessible(folder))
        return false;
    HTREEITEM item = m_tree.FindItemByPath(TVI_ROOT, folder);
    XmlElement *element = m_tree.ElementOf(item);
    if (!element)
        return false;
    // Nodes of vanished subfolders are pruned, new subfolders are added, and the folder is
    // refreshed without forcing.
    m_tree.PruneMissing(item, element);
    for (const FolderEntry &entry : ListFolder(folder, L"*"))
        if (entry.isFolder && !entry.name.empty() && entry.name[0] != L'.')
            AddFolderItem(CombinePath(folder, entry.name));
    RefreshFolder(item, element, false);
    return true;
}

void DlgAddPhotos::OnShellChangeNotify(WPARAM ticket, LPARAM event)
{
    const auto [path, second] = ShellChangePaths(ticket);
    // An event without a first path is ignored.
    if (path.empty())
        return;
    QORApp *app = GetApp();
    std::weak_ptr<bool> alive = m_alive;
    switch (event) {
    case SHCNE_RENAMEITEM:
    case SHCNE_CREATE:
    case SHCNE_DELETE: {
        // For a file event, the folder holding each path is refreshed; a rename has two paths. The
        // selected folder is then refreshed as well.
        for (const std::wstring &p : {path, second}) {
            if (p.empty())
                continue;
            const std::wstring folder = FolderOf(p);
            if (!CDeviceTree::IsAccessible(folder))
                continue;
            HTREEITEM item = m_tree.FindItemByPath(TVI_ROOT, folder);
            if (item)
                RefreshFolder(item, m_tree.ElementOf(item), false);
            if (alive.expired())
                return;
        }
        if (HTREEITEM selected = m_tree.GetSelectedItem())
            RefreshFolder(selected, m_tree.ElementOf(selected), false);
        break;
    }
    case SHCNE_MKDIR:
        AddFolderItem(WithoutTrailingSeparator(path));
        break;
    case SHCNE_RMDIR: {
        HTREEITEM item = m_tree.FindItemByPath(TVI_ROOT, WithoutTrailingSeparator(path));
        if (item)
            m_tree.DeleteIfMissing(item, m_tree.ElementOf(item));
        break;
    }
    case SHCNE_MEDIAINSERTED:
    case SHCNE_DRIVEADD:
        // The drive joins the app's list only if it is not already there. The tree gets an item
        // built from a copy of the app's record, and only if it has none for the path.
        if (app && CDeviceTree::IsAccessible(path)) {
            bool known = false;
            for (const auto &d : app->driveList)
                known = known || IsSamePath(d->rootPath, path);
            if (!known)
                app->AddDrive(path);
            if (!m_tree.FindItemByPath(TVI_ROOT, path))
                for (const auto &d : app->driveList)
                    if (IsSamePath(d->rootPath, path)) {
                        DriveRecord copy = *d;
                        m_tree.AddDriveItem(copy);
                        break;
                    }
        }
        break;
    case SHCNE_MEDIAREMOVED:
    case SHCNE_DRIVEREMOVED: {
        const std::wstring root = WithoutTrailingSeparator(path);
        // The list is emptied first if the selected folder lies on the removed drive.
        if (XmlElement *selected = m_tree.ElementOf(m_tree.GetSelectedItem()))
            if (IsPathInside(root, AttrValue(selected, tok::src)))
                m_mediaList.DeleteItems();
        m_tree.RemoveDriveItem(path);
        if (app)
            app->RemoveDrive(path);
        // Preparation is finished before the zones drop photos under the path, and it is restarted
        // afterwards.
        m_requirements.WaitForPreparation();
        if (alive.expired())
            return;
        m_requirements.RemoveMissingPhotos(path);
        m_requirements.StartPreparation();
        UpdateRemoveAll();
        break;
    }
    case SHCNE_UPDATEDIR:
        FolderChanged(WithoutTrailingSeparator(path));
        break;
    case SHCNE_RENAMEFOLDER: {
        const std::wstring oldPath = WithoutTrailingSeparator(path);
        const std::wstring newPath = WithoutTrailingSeparator(second);
        // A folder moved to another parent causes both parents to be read again.
        if (!IsSamePath(FolderOf(oldPath), FolderOf(newPath))) {
            FolderChanged(FolderOf(oldPath));
            FolderChanged(FolderOf(newPath));
            break;
        }
        HTREEITEM item = m_tree.FindItemByPath(TVI_ROOT, oldPath);
        XmlElement *element = m_tree.ElementOf(item);
        if (!element)
            break;
        // For a rename in place, such as "D:\Trip" to "D:\Trip2", the node's text, name and label
        // become "Trip2" and its src becomes "D:\Trip2".
        const std::wstring name = GetFileName(newPath);
        m_tree.SetItemText(item, name);
        element->GetAttribute(tok::name, true)->SetValue(name);
        element->GetAttribute(tok::label, true)->SetValue(name);
        element->GetAttribute(tok::src, true)->SetValue(newPath);
        // What was loaded below the old name is read again under the new one.
        if (m_tree.watcher())
            m_tree.watcher()->Unwatch(oldPath);
        // The first child is taken each time, since deleting it leaves the next child first.
        for (HTREEITEM child = m_tree.GetChildItem(item); child;
             child = m_tree.GetChildItem(item))
            m_tree.DeleteItem(child);
        while (!element->GetChildren().empty())
            element->RemoveChild(element->GetChildren().front().get());
        // The second argument is 0 when the node is expanded and 1 otherwise.
        m_tree.ExpandFolder(item, m_tree.IsExpanded(item) ? 0 : 1);
        break;
    }
    default:
        break;
    }
    // The tree is repainted unless the page or the tree is gone.
    if (!alive.expired() && m_tree.isAlive())
        m_tree.Invalidate();
}

void DlgAddPhotos::OnSaveTimer()
{
    KillTimer(handle(), kSaveTimer);
    // The flag is cleared before saving, so changes made during the save schedule a new save.
    m_savePending = false;
    // Where the photos are, as they were placed: the photos prepared so far are copied, the
    // others named by their own files (preparing them here would hold the window for as long as
    // the preparation takes). The saved project keeps the placements if the program dies now.
    if (m_placementsSaver)
        m_placementsSaver();
    else if (CurrentAppControl)
        CurrentAppControl->SaveWork(CProject::Content::Placements);
}

LRESULT DlgAddPhotos::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_TIMER:
        // Timer ids other than the page's three are consumed without effect.
        if (wParam == kCheckTimer)
            OnCheckTimer();
        else if (wParam == kTreeTimer)
            OnTreeTimer();
        else if (wParam == kSaveTimer)
            OnSaveTimer();
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kBackId:
            // Back and Next are carried out by the wizard hooks; without a hook, the click does
            // nothing.
            if (WizardHooks().back)
                WizardHooks().back();
            return 0;
        case kNextId:
            if (WizardHooks().next)
                WizardHooks().next();
            return 0;
        case kAddAllId:
            OnAddAll();
            return 0;
        case kRemoveAllId:
            OnRemoveAll();
            return 0;
        case kPreviewId:
            OnPreview();
            return 0;
        default:
            return QORDialogWnd::OnMessage(msg, wParam, lParam);
        }
    case WM_NOTIFY: {
        const auto *nm = reinterpret_cast<const NMTREEVIEW *>(lParam);
        // Only notifications from the tree are handled. Others return 0 without default handling,
        // and a collapse is ignored.
        if (!nm || nm->hdr.idFrom != UINT_PTR(kTreeId))
            return 0;
        if (nm->hdr.code == TVN_ITEMEXPANDED && (nm->action & TVE_EXPAND))
            OnTreeExpanded(nm->itemNew);
        else if (nm->hdr.code == TVN_SELCHANGED)
            OnTreeSelChanged(nm->itemNew);
        return 0;
    }
    case WM_SHELL_CHANGE_NOTIFY:
        OnShellChangeNotify(wParam, lParam);
        return 0;
    case WM_DIRECTX_DOWNLOADED:
        OnDirectXDownloaded();
        return 0;
    case WM_PHOTO_COUNT_CHANGED:
    case WM_MEDIA_ELEMENT_CHANGED:
        UpdateRemoveAll();
        return 0;
    case WM_PHOTOS_PREPARED:
        // A batch of prepared photos is saved with the project at once (not while the order is
        // being packed from them).
        if (CurrentAppControl && CurrentAppControl->currentPage() &&
            CurrentAppControl->currentPage()->GetId() != kPageTransmitOrder)
            CurrentAppControl->SaveWork();
        return 0;
    default:
        return QORDialogWnd::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
