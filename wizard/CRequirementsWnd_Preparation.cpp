// The drop-zone panel's photo preparation: the thread that prepares the zones' photos in the
// product's work folder (CPhotoPreparation), starting and stopping it around every change of the
// zones, and what its reports become on the UI thread: low-resolution marks and the warning,
// failed photos taken out of their zones, and a full disk.

#include "wizard/CRequirementsWnd.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/app/QORApp.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/System.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/base/Text.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Timer.h"
#include "toolkit/CAnimatedGif.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/ShadowPopup.h"
#include "toolkit/UiGlobals.h"
#include "wizard/CPhotoPreparation.h"
#include "wizard/CRequirementsWnd_p.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace zenolo {

using namespace requirements_wnd;

// ---- preparation -----------------------------------------------------------------------------

void CRequirementsWnd::StartPreparation()
{
    if (m_thread.joinable())
        WaitForPreparation();
    if (m_thread.joinable() || !m_requirements)
        return;
    const std::wstring name = ProductFolderName();
    if (name.empty() || !IsSafeSku(name))
        return;
    QORBuildRequirements *requirements = m_requirements;
    const WindowHandle window = handle();
    XmlElement *first = m_selected ? m_selected->requirement : nullptr;
    m_running = true;
    ++m_runs;
    // The worker gets what it needs now: the product folder's name and the selected zone come
    // from the wizard's state, which only the UI thread reads.
    m_thread = std::thread([this, requirements, name, window, first] {
        PreparePhotos(requirements, name, window, first);
        // The batch's decoded photos were freed on every core: their memory goes back here,
        // off the window's thread.
        GiveBackFreeMemory();
        m_running = false;
        PostMessage(window, WM_PREPARATION_ENDED, 0, 0);
    });
}

void CRequirementsWnd::PreparePhotos(QORBuildRequirements *requirements, const std::wstring &name,
                                     WindowHandle window, XmlElement *first)
{
    m_lowResSeen = false;
    if (!requirements)
        return;
    // The photos on every core (CPhotoPreparation), then the rest of the work folder.
    const CPhotoPreparation::Result result = CPhotoPreparation::Run(*requirements, name, first);
    const bool stopped = requirements->IsStopped();
    if (result.diskFull)
        PostPayloadMessage(window, WM_PREPARATION_DISK_FULL, 0,
                           std::make_shared<std::wstring>(result.fullFolder));
    if (requirements->GetFlags() & reqflag::GatherFailed)
        PostMessage(window, WM_PREPARATION_FAILED, 0, 0);
    // The warning is a popup: it is shown by the UI thread, never from this one.
    if (m_lowResSeen && !g_resolutionWarningShown)
        PostMessage(window, WM_RESOLUTION_WARNING, 0, 0);
    if (!stopped)
        ++m_completedRuns;
}

int CRequirementsWnd::WaitForPreparation()
{
    const bool seen = m_lowResSeen.exchange(false);
    if (m_thread.joinable()) {
        QORBuildRequirements *requirements = m_requirements;
        if (requirements)
            requirements->SetStop(true);
        std::weak_ptr<bool> alive = m_alive;
        WindowHandle pump = GetApp() && GetApp()->mainWindow() ? GetApp()->mainWindow() : handle();
        // The thread reports each photo with a sent message, which only a pump delivers: a
        // blocking join here would never end.
        while (m_running) {
            DispatchPendingMessages(pump);
            if (alive.expired())
                return 0;
            if (m_running)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The thread's own end notice may have joined it during the pump.
        if (m_thread.joinable())
            m_thread.join();
        // Cleared only once the thread has ended, so it cannot miss the request.
        if (requirements)
            requirements->SetStop(false);
    }
    m_lowResSeen = seen;
    return 0;
}

void CRequirementsWnd::WaitWhilePreparing()
{
    std::weak_ptr<bool> alive = m_alive;
    WindowHandle pump = GetApp() && GetApp()->mainWindow() ? GetApp()->mainWindow() : handle();
    while (m_running && !(m_requirements && m_requirements->IsStopped())) {
        if (!m_waiting && m_parent) {
            m_waiting = std::make_unique<CAnimatedGif>();
            m_waiting->Create(L"WAITING", kWaitingRect, m_parent, WS_CHILD | WS_VISIBLE, 0);
            m_waiting->Start();
        }
        DispatchPendingMessages(pump);
        if (alive.expired())
            return;
        if (m_running)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (m_waiting) {
        m_waiting->Stop();
        m_waiting.reset();
    }
    if (!m_running && m_thread.joinable())
        m_thread.join();
    // The places of photos refused during the run close up now that it has ended.
    if (!m_running && !m_failedRequirements.empty())
        CloseFailedGaps();
}

namespace {

// Why a photo could not be prepared, in words the person can act on: its file gone or empty,
// the picture's own fault as its decoder states it (no picture, damaged, too large), else the
// prepared copy that could not be written. The decoder is asked for the smallest picture it can
// make, so a large photo is not decoded whole again.
std::wstring WhyNotPrepared(const std::wstring &path)
{
    if (!IsFile(path))
        return L"the file is no longer there";
    if (GetFileSize(path) == 0)
        return L"the file is empty";
    const std::string native = ResolveNativePath(path);
    std::string error;
    int width = 0, height = 0;
    const auto smallest = [](int, int, const void *) { return std::pair<int, int>(1, 1); };
    if (!DecodeImageFileCovering(native, smallest, nullptr, width, height, &error)) {
        // The decoder names the file first; the popup names it already.
        if (error.starts_with(native + ": "))
            error.erase(0, native.size() + 2);
        return error.empty() ? L"the picture cannot be read" : FromUtf8(error);
    }
    return L"its prepared copy could not be written";
}

// The popup of the photos that could not be prepared, one a line in names: its heading speaks of
// one photo or of several.
const wchar_t *CacheErrorMessageId(const std::wstring &names)
{
    return names.find(L'\n') == std::wstring::npos ? L"MSG_PHOTO_CACHE_ERROR"
                                                    : L"MSG_PHOTOS_CACHE_ERROR";
}

} // namespace

LRESULT CRequirementsWnd::OnMediaGathered(XmlElement *requirement)
{
    if (!requirement)
        return 0;
    // The other photos' workers write flags meanwhile: read and written under the tree lock.
    const std::uint32_t flags = [&] {
        auto lock = LockTree();
        return requirement->GetFlags();
    }();
    if (flags & reqflag::GatherFailed) {
        std::weak_ptr<bool> alive = m_alive;
        for (const auto &zone : m_zones) {
            if (zone->requirement != requirement || !zone->photo)
                continue;
            // The popup names the photo and why: the person may have dropped many, and one
            // (damaged, or larger than any camera makes) was refused while the others went on.
            const std::wstring path = zone->PhotoPath();
            const std::wstring name = GetFileName(path);
            if (!name.empty() &&
                std::none_of(m_failedPhotos.begin(), m_failedPhotos.end(),
                             [&](const auto &failed) { return failed.first == name; })) {
                std::wstring why = WhyNotPrepared(ExpandPath(path));
                m_failedPhotos.emplace_back(name, why);
                std::error_code error;
                const auto written =
                    std::filesystem::last_write_time(ResolveNativePath(ExpandPath(path)), error);
                if (!error)
                    m_refused[path] = RefusedPhoto{std::move(why), written};
            }
            XmlElement *photo = zone->ownedPhoto ? nullptr : zone->photo;
            zone->Unassign(nullptr, true);
            m_failedRequirements.push_back(requirement);
            if (m_selected == zone.get())
                SelectZone(nullptr);
            if (photo)
                NotifyDropTargets(WM_MEDIA_ELEMENT_CHANGED, photo);
            if (alive.expired())
                return 0;
        }
        {
            auto lock = LockTree();
            requirement->ClearFlags(kLow16);
        }
        int have = 0, need = 0;
        CountAssignedPhotos(have, need);
        SetTimer(handle(), kErrorTimer, 10);
        return 0;
    }
    if ((flags & reqflag::LowResolution) && !(m_requirements && m_requirements->IsStopped())) {
        m_lowResSeen = true;
        // The warning names the photo: the person may have added many at once.
        for (const auto &zone : m_zones) {
            if (zone->requirement != requirement || !zone->photo)
                continue;
            const std::wstring name = GetFileName(zone->PhotoPath());
            if (!name.empty() && std::find(m_smallPhotos.begin(), m_smallPhotos.end(), name) ==
                                     m_smallPhotos.end())
                m_smallPhotos.push_back(name);
        }
        {
            auto lock = LockTree();
            requirement->ClearFlags(reqflag::LowResolution);
            requirement->SetFlags(reqflag::LowResolutionAcknowledged);
        }
        if (!g_resolutionWarningShown && IsWindowVisible())
            ShowResolutionWarning();
        Repaint();
    }
    // Other photos are being written by the preparation's other workers meanwhile: the values
    // are read under the tree lock (which no worker holds while it waits for this thread).
    std::unique_lock<std::recursive_mutex> treeLock;
    if (m_requirements)
        treeLock = std::unique_lock(m_requirements->TreeMutex());
    if (m_selected) {
        if (m_remove.isAlive())
            m_remove.ShowWindow(SW_SHOW);
        if (m_rotate.isAlive() && m_selected->PhotoPath() != m_selected->Value())
            m_rotate.ShowWindow(SW_SHOW);
    }
    // The zone's picture follows its prepared copy.
    for (const auto &zone : m_zones)
        if (zone->requirement == requirement && zone->photo && IsWorkFile(zone->Value()) &&
            zone->thumbnail.IsNull())
            zone->LoadThumbnail(zone->Value());
    return 0;
}

void CRequirementsWnd::ShowPopup(Popup popup)
{
    PopupHook hook;
    {
        std::scoped_lock guard(g_hookLock);
        hook = g_popupHook;
    }
    if (hook) {
        hook(popup);
        return;
    }
    if (popup == Popup::Resolution)
        ShowWarningImage(L"MSG_PHOTO_RESOLUTION", &m_loresGlyph,
                         m_smallPhotoNames.empty()
                             ? std::nullopt
                             : std::optional<std::wstring_view>(m_smallPhotoNames));
    else if (popup == Popup::DiskFull)
        ShowErrorMessage(L"MSG_DISK_FULL", std::nullopt, m_diskFullFolder);
    else
        ShowErrorMessage(CacheErrorMessageId(m_failedPhotoNames), std::nullopt,
                         m_failedPhotoNames);
}

void CRequirementsWnd::ShowResolutionWarning()
{
    if (g_resolutionWarningShown || !IsWindowVisible())
        return;
    std::weak_ptr<bool> alive = m_alive;
    NotifyDropTargets(WM_MEDIA_DRAG_END, nullptr);
    if (alive.expired())
        return;
    g_resolutionWarningShown = true;
    m_smallPhotoNames.clear();
    for (const std::wstring &name : m_smallPhotos)
        m_smallPhotoNames += (m_smallPhotoNames.empty() ? L"" : L", ") + name;
    m_smallPhotos.clear();
    ShowPopup(Popup::Resolution);
}

void CRequirementsWnd::OnPreparationEnded()
{
    bool ended = false;
    if (!m_running && m_thread.joinable()) {
        m_thread.join();
        ended = true;
    }
    if (!m_running && !m_failedRequirements.empty())
        CloseFailedGaps();
    // A run that wrote without finding the disk full ends the full-disk state (the disk-full
    // notice of a run is posted before its end).
    const bool diskFull = m_diskFullInRun;
    if (!m_diskFullInRun && !m_running)
        m_diskFullFolder.clear();
    m_diskFullInRun = false;
    // The listeners save the work once a run has prepared its photos; not onto a full disk.
    if (ended && !diskFull)
        NotifyDropTargets(WM_PHOTOS_PREPARED, nullptr);
}

void CRequirementsWnd::OnDiskFull(const std::wstring &folder)
{
    // Said where: the folder as the file system names it. Said once: a retry that finds the
    // disk full again (it filled up once more) waits for room without a second message.
    const bool told = !m_diskFullFolder.empty();
    m_diskFullFolder = FromUtf8(ResolveNativePath(ExpandPath(folder)));
    m_diskFullInRun = true;
    SetTimer(handle(), kRoomTimer, kRoomCheckMs);
    if (told || m_errorPopupOpen)
        return;
    m_errorPopupOpen = true;
    std::weak_ptr<bool> alive = m_alive;
    NotifyDropTargets(WM_MEDIA_DRAG_END, nullptr);
    if (alive.expired())
        return;
    ShowPopup(Popup::DiskFull);
    if (alive.expired())
        return;
    m_errorPopupOpen = false;
}

void CRequirementsWnd::OnTimer(UINT_PTR id)
{
    if (id == kRoomTimer) {
        // The photos kept their zones: once the disk has room again they are prepared.
        if (m_running || m_diskFullFolder.empty())
            return;
        std::error_code error;
        const auto space = std::filesystem::space(ResolveNativePath(WorkFolder()), error);
        if (error || space.available < kRoomNeeded)
            return;
        KillTimer(handle(), kRoomTimer);
        StartPreparation();
        return;
    }
    if (id != kErrorTimer)
        return;
    KillTimer(handle(), kErrorTimer);
    // The photos after the ones refused move up once the preparation no longer writes them: till
    // then the timer comes back.
    if (!m_running)
        CloseFailedGaps();
    else if (!m_failedRequirements.empty())
        SetTimer(handle(), kErrorTimer, 10);
    // One popup at a time: photos found bad while it is open are told when it closes.
    if (m_errorPopupOpen || m_failedPhotos.empty())
        return;
    // Told as soon as they are found, not after the other photos are prepared (tens of seconds
    // for many large ones); those found together share one popup.
    m_errorPopupOpen = true;
    m_failedPhotoNames.clear();
    for (const auto &[name, why] : m_failedPhotos)
        m_failedPhotoNames += (m_failedPhotoNames.empty() ? L"" : L"\n") + name + L": " + why;
    m_failedPhotos.clear();
    if (m_remove.isAlive())
        m_remove.ShowWindow(SW_HIDE);
    if (m_rotate.isAlive())
        m_rotate.ShowWindow(SW_HIDE);
    std::weak_ptr<bool> alive = m_alive;
    NotifyDropTargets(WM_MEDIA_DRAG_END, nullptr);
    if (alive.expired())
        return;
    ShowPopup(Popup::CacheError);
    if (alive.expired())
        return;
    m_errorPopupOpen = false;
    if (!m_failedPhotos.empty())
        SetTimer(handle(), kErrorTimer, 10);
}

void CRequirementsWnd::PrepareZoneNow(CDropZoneItem &zone)
{
    const std::wstring name = ProductFolderName();
    if (!m_requirements || !IsSafeSku(name))
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_requirements->GatherRequirementMedia(zone.requirement, name, gather::Prepare);
    if (alive.expired())
        return;
    if (m_selected && m_selected->photo && m_selected->thumbnail.IsNull())
        m_selected->LoadThumbnail(m_selected->Value());
}

void CRequirementsWnd::OnPrepareSelected()
{
    // A preparation running or being stopped takes care of it (StartPreparation puts the
    // selected zone first).
    if (m_running || !m_selected || !m_selected->photo ||
        (m_requirements && m_requirements->IsStopped()))
        return;
    const std::wstring value = m_selected->Value();
    if (!value.empty() && !IsWorkFile(value))
        StartPreparation();
}

} // namespace zenolo
