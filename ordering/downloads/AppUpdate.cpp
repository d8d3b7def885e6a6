#include "ordering/downloads/AppUpdate.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/SecretScan.h"
#include "framework/install/KeptClientSettings.h"
#include "framework/app/Settings.h"
#include "framework/net/AnswerFiles.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/TransferWait.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "model/QORDatabase.h"
#include "ordering/downloads/DlgDownloading.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "platform/inet/Internet.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Timer.h"
#include "toolkit/MessagePopups.h"
#include "wizard/session/CProductionSession.h"

#include <chrono>
#include <cstdio>
#include <sys/stat.h>

namespace zenolo {

namespace {

constexpr wchar_t kUpdateServerId[] = L"AppUpdateServer";
constexpr wchar_t kUpdateKey[] = L"url_app_update";
constexpr wchar_t kStyleSentence[] =
    L"The style you've selected can hold up to 100 photos.\nTo include more than 40 photos "
    L"click \"update now\".";
// Sent by the download thread when it has ended: the UI thread joins it and closes the popup.
constexpr UINT WM_SETUP_DOWNLOADED = 0x8000 + 0x101; // private to the popup
// Posted by the download view: its Cancel takes the keys once the popup's loop shows it (showing
// the popup gives the popup itself the focus).
constexpr UINT WM_CANCEL_TAKES_KEYS = 0x8000 + 0x102; // private to the popup
// A PEM public key is a few hundred bytes.
constexpr std::int64_t kLargestKeyFile = 64 * 1024;

std::mutex g_hooksMutex;
AppUpdateHooks g_hooks;

bool StartSetupProgram(const std::wstring &program, const std::vector<std::wstring> &arguments)
{
    ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    // Left running when this program ends: it is the installer of the new version.
    Process process;
    return process.Start(options);
}

AppUpdateHooks DefaultHooks()
{
    AppUpdateHooks hooks;
    hooks.startSetup = StartSetupProgram;
    // The program ends through its normal shut-down, so its lock and work folder go too.
    hooks.endProgram = [] { PostQuitMessage(0); };
    hooks.closeApplication = [](WindowHandle owner) {
        WindowHandle main = CurrentMessageOwners().mainWindow;
        if (!main)
            main = owner;
        if (main)
            PostMessage(main, WM_CLOSE, 0, 0);
    };
    hooks.now = [] { return std::time(nullptr); };
    return hooks;
}

const wchar_t *StringResource(std::wstring_view id)
{
    const wchar_t *text = QORDatabase::FindStringResource(id);
    return text ? text : L"";
}

// The text of the child element name of root; empty when there is none.
std::wstring ChildText(XmlElement *root, std::wstring_view name)
{
    XmlElement *child = root ? root->GetChildByName(name, false) : nullptr;
    if (!child)
        return {};
    // The text without the blanks and line breaks around it.
    const std::wstring &text = child->GetText();
    const size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos)
        return {};
    const size_t last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::uint64_t ParseSize(std::wstring_view text)
{
    std::uint64_t value = 0;
    if (text.empty() || text.size() > 19)
        return 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return 0;
        value = value * 10 + std::uint64_t(c - L'0');
    }
    return value;
}

std::wstring Today(std::time_t now)
{
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t text[16];
    std::swprintf(text, 16, L"%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

bool IsLoopbackHost(std::wstring_view host)
{
    return host == L"127.0.0.1" || EqualsNoCase(host, L"localhost") || host == L"::1" ||
           host == L"[::1]";
}

} // namespace

AppUpdateState &CurrentAppUpdate()
{
    static AppUpdateState state;
    return state;
}

void SetAppUpdateHooks(AppUpdateHooks hooks)
{
    const AppUpdateHooks defaults = DefaultHooks();
    if (!hooks.startSetup)
        hooks.startSetup = defaults.startSetup;
    if (!hooks.endProgram)
        hooks.endProgram = defaults.endProgram;
    if (!hooks.closeApplication)
        hooks.closeApplication = defaults.closeApplication;
    if (!hooks.now)
        hooks.now = defaults.now;
    std::scoped_lock lock(g_hooksMutex);
    g_hooks = std::move(hooks);
}

const AppUpdateHooks &GetAppUpdateHooks()
{
    std::scoped_lock lock(g_hooksMutex);
    if (!g_hooks.now)
        g_hooks = DefaultHooks();
    return g_hooks;
}

bool ParseUpdateCheckDate(std::wstring_view text, std::time_t &midnight)
{
    if (text.size() != 8)
        return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    auto number = [&](size_t from, size_t count) {
        int value = 0;
        for (size_t i = from; i < from + count; ++i)
            value = value * 10 + int(text[i] - L'0');
        return value;
    };
    const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_isdst = -1;
    midnight = std::mktime(&local);
    return midnight != std::time_t(-1);
}

long DaysSinceUpdateCheck(std::time_t midnight, std::time_t now)
{
    // Division cuts toward zero: a date in the future gives a negative count.
    return long(std::difftime(now, midnight) / 86400.0);
}

bool IsAllowedUpdateAddress(std::wstring_view url)
{
    InternetUrl parts;
    if (!ParseInternetUrl(url, parts) || parts.host.empty())
        return false;
    if (parts.scheme == L"https")
        return true;
    return parts.scheme == L"http" && IsLoopbackHost(parts.host);
}

std::wstring SetupProgramPath()
{
    return CombinePath(ExpandPath(GetWorkFolder()), GetAppName() + L"_setup");
}

std::wstring UpdateKeyPath()
{
    return CombinePath(GetInstallFolder(), L"UpdateKey.pem");
}

SignatureCheck CheckUpdateSignature(const std::wstring &program, std::wstring_view signature)
{
    // The key is the installation's own, never one the answer names; a file far larger than a
    // public key is no key.
    std::string key;
    const std::wstring keyPath = UpdateKeyPath();
    if (IsFile(keyPath) && GetFileSize(keyPath) <= kLargestKeyFile)
        ReadFileBytes(keyPath, key);
    SignatureCheck check =
        VerifyFileSignature(key, ToUtf8(signature), ResolveNativePath(program));
    if (!check.verified())
        LogInformation("CheckUpdateSignature",
                       Format(L"The update %s does not verify against %s: %s", program, keyPath,
                              FromUtf8(check.detail)));
    return check;
}

std::wstring UnboundedUpdateText(std::wstring_view sizeText)
{
    if (sizeText.empty())
        return L"The update service offered a new version without saying how large it is; it "
               L"is not downloaded.";
    return Format(L"The update service offered a new version with the size \"%s\", which is no "
                  L"size from 1 byte to %s bytes; it is not downloaded.",
                  Truncated(sizeText, 64), std::to_wstring(kLargestUpdate));
}

std::wstring UnverifiedUpdateText(const SignatureCheck &check)
{
    const wchar_t *why = L"its signature does not match";
    switch (check.verdict) {
    case SignatureVerdict::NoKey:
        why = L"this installation has no key to check updates with";
        break;
    case SignatureVerdict::UnusableKey:
        why = L"this installation's key for checking updates cannot be used";
        break;
    case SignatureVerdict::NoSignature:
        why = L"it came without a usable signature";
        break;
    case SignatureVerdict::Unreadable:
        why = L"it could not be read";
        break;
    case SignatureVerdict::Mismatch:
    case SignatureVerdict::Verified:
        break;
    }
    // The program's name as the person knows it, else its file's (a missing title is no fault
    // worth a report of its own).
    const wchar_t *title = QORDatabase::FindStringResource(L"APP_TITLE", nullptr, false);
    const std::wstring name = title && *title ? std::wstring(title) : GetAppName();
    return Format(L"The downloaded update could not be confirmed as coming from the maker of %s "
                  L"(%s). It has been deleted and nothing was installed; you can go on working "
                  L"with the version you have.",
                  name, std::wstring(why));
}

HRESULT RequestAppUpdate(bool fromStyleChoice, std::wstring_view styleSku)
{
    AppUpdateState &state = CurrentAppUpdate();
    // 1. A voluntary offer waits 10 days after the last one; a date that is no date is none.
    bool allowed = true;
    if (!fromStyleChoice) {
        std::time_t midnight = 0;
        if (ParseUpdateCheckDate(GetLastUpdateCheck(), midnight) &&
            DaysSinceUpdateCheck(midnight, GetAppUpdateHooks().now()) < kUpdateOfferDays)
            allowed = false;
    }
    // 2.
    state.url.clear();
    state.features.clear();
    state.signature.clear();
    state.size = 0;
    QORMediaServer *server = FindMediaServer({}, kUpdateServerId);
    if (!server)
        return 0;

    // 3. The request; every value is encoded so none can add fields of its own.
    std::wstring address;
    ResolveServerPath(kUpdateKey, address);
    const std::wstring body =
        Format(L"appName=%s&appVersion=%s&username=%s&password=%s&locale=%s&sku=%s",
               UrlEncodeFormValue(GetAppName()), UrlEncodeFormValue(GetVersionText()),
               UrlEncodeFormValue(server->userName), UrlEncodeFormValue(server->userPassword),
               UrlEncodeFormValue(GetLocale()), UrlEncodeFormValue(styleSku));
    std::wstring answer;
    if (server->PostRequest(address, body, &answer) != S_OK) {
        state.status = E_FAIL;
        return E_FAIL;
    }
    state.status = 0;
    // Kept through the one writer of answers: an answer that echoes the account's password (or
    // any secret the program holds) is neither written nor shown.
    const std::wstring answerFile = CombinePath(ExpandPath(GetWorkFolder()), L"temp.xml");
    const std::unique_ptr<XmlDocument> document = WriteAndReadAnswer(answerFile, answer);
    WipeText(answer);
    if (!document)
        return E_FAIL;
    XmlElement *root = document->GetRoot();
    if (!root || !root->GetChildByName(L"url", false))
        return E_FAIL;
    state.url = ChildText(root, L"url");
    if (!state.url.empty()) {
        const std::wstring sizeText = ChildText(root, L"size");
        state.size = ParseSize(sizeText);
        state.features = ChildText(root, L"appFeatures");
        state.newVersion = ChildText(root, L"appVersion");
        state.signature = ChildText(root, L"signature");
        if (EqualsNoCase(ChildText(root, L"code"), L"200"))
            state.mandatory = true;
        if (state.mandatory)
            allowed = true;
        // A program from anywhere but a secure address (or the loopback) is never offered.
        if (!IsAllowedUpdateAddress(state.url)) {
            ReportError("RequestAppUpdate", 3,
                        L"The update service offered a program from an address that is not "
                        L"secure (%s); it is not downloaded.",
                        state.url);
            state.url.clear();
            return E_FAIL;
        }
        // A program whose size is not known could only be fetched without a bound: it is never
        // offered (nor one larger than any setup program).
        if (state.size == 0 || state.size > kLargestUpdate) {
            ReportError("RequestAppUpdate", 3, L"%s", UnboundedUpdateText(sizeText));
            state.url.clear();
            return E_FAIL;
        }
    }

    // 4.
    if (state.newVersion == GetVersionText() || !allowed)
        return E_FAIL;
    // The date is kept when a voluntary offer is shown, not when there is nothing to offer.
    if (!state.url.empty() && !state.mandatory)
        SaveUpdateCheckDate();
    return 0;
}

void SaveUpdateCheckDate()
{
    const std::wstring today = Today(GetAppUpdateHooks().now());
    SetSetting(Setting::LastUpdateCheck, today);
    const std::wstring path = CombinePath(ExpandPath(GetClientRoot()), L"Configuration.xml");
    // The person's file is changed in this one value only; one that cannot be read is left alone.
    if (IsFile(path))
        SetClientSetting(path, GetAppName(), int(tok::appNotification), today);
}

std::wstring UpdateFeatureText(std::wstring_view features, bool fromStyleChoice)
{
    std::wstring pieces[3];
    size_t start = 0;
    for (int i = 0; i < 3 && start <= features.size(); ++i) {
        const size_t hash = features.find(L'#', start);
        const size_t end = hash == std::wstring_view::npos ? features.size() : hash;
        pieces[i] = std::wstring(features.substr(start, end - start));
        if (hash == std::wstring_view::npos)
            break;
        start = hash + 1;
    }
    std::wstring text = L"\u2022 " + pieces[0] + L"\n\u2022 " + pieces[1] + L"\n\u2022 " + pieces[2];
    if (fromStyleChoice)
        text += L"\n\n" + std::wstring(kStyleSentence);
    return text;
}

// ---- the popup ----------------------------------------------------------------------------

DlgAppUpdateAvailable::DlgAppUpdateAvailable() = default;

DlgAppUpdateAvailable::~DlgAppUpdateAvailable()
{
    // The thread uses the popup to its last line.
    StopDownload();
    m_keys.reset();
    m_cancel.DestroyWindow();
    m_percentText.DestroyWindow();
    m_progressText.DestroyWindow();
    m_bar.DestroyWindow();
    m_updateNow.DestroyWindow();
    m_remindLater.DestroyWindow();
    m_text.DestroyWindow();
    m_title.DestroyWindow();
}

bool DlgAppUpdateAvailable::Layout(WindowHandle owner, WindowHandle windowToHide,
                                   bool fromStyleChoice)
{
    if (!ShadowPopup::Create(owner, windowToHide, L"DLG_APP_UPDATE_AVAILABLE", L"",
                             L"DLG_APP_UPDATE_AVAILABLE", StringResource(L"DLG_UPDATES_AVAILABLE"),
                             103, PopupDim | PopupCaption))
        return false;
    const AppUpdateState &state = CurrentAppUpdate();
    auto label = [this](CTitleCtrl &control, const wchar_t *name, const Rect &rect, bool shown) {
        if (control.Create(name, WS_CHILD | (shown ? WS_VISIBLE : 0), rect, m_face.handle(), 0)) {
            control.SetDrawMode(CTitleCtrl::SkinnedMode);
            control.SetParentBackground(&m_faceBitmap);
        }
    };
    auto button = [this](CPushButtonCtrl &control, const wchar_t *name, const Rect &rect,
                         bool shown, int id) {
        control.Create(name, m_face.handle(), rect.left, rect.top, rect.right, rect.bottom,
                       WS_CHILD | (shown ? WS_VISIBLE : 0), id);
        control.SetParentBackground(&m_faceBitmap);
        control.SetLabelAlignment(0);
    };
    label(m_title, L"MSG_NEW_VERSION_TITLE", Rect{33, 90, 433, 115}, true);
    if (m_title.isAlive())
        m_title.SetText(Format(L"%s %s", StringResource(L"MSG_NEW_VERSION_TITLE"),
                               state.newVersion));
    label(m_text, L"MSG_NEW_VERSION_TEXT", Rect{33, 120, 473, 225}, true);
    if (m_text.isAlive()) {
        m_text.SetAlignment(LabelTop | LabelLeft);
        m_text.SetText(UpdateFeatureText(state.features, fromStyleChoice));
    }
    button(m_remindLater, L"BTN_REMIND_LATER", Rect{200, 240, 359, 264}, !state.mandatory,
           kUpdateCancelId);
    button(m_updateNow, L"BTN_UPDATE_NOW", Rect{370, 240, 495, 264}, true, kUpdateNowId);
    if (m_bar.Create(L"PROGRESS", Rect{35, 139, 473, 175}, m_face.handle(), WS_CHILD, 0))
        m_bar.SetParentBackground(&m_faceBitmap);
    label(m_progressText, L"DOWNLOAD_PROGRESS_TEXT", Rect{35, 180, 145, 204}, false);
    label(m_percentText, L"DOWNLOAD_PROGRESS_PERCENT", Rect{150, 180, 250, 204}, false);
    m_cancel.Create(L"BTN_CANCEL", m_face.handle(), 380, 240, 505, 264, WS_CHILD | WS_TABSTOP,
                    kUpdateCancelId);
    m_cancel.SetParentBackground(&m_faceBitmap);
    m_cancel.SetLabelAlignment(0);
    m_view = 0;
    return true;
}

void DlgAppUpdateAvailable::ShowDownloadView()
{
    m_view = 1;
    for (Window *control : std::initializer_list<Window *>{&m_title, &m_text, &m_remindLater,
                                                           &m_updateNow})
        if (control->isAlive())
            control->ShowWindow(SW_HIDE);
    for (Window *control :
         std::initializer_list<Window *>{&m_bar, &m_progressText, &m_percentText, &m_cancel})
        if (control->isAlive())
            control->ShowWindow(SW_SHOW);
    PostMessage(handle(), WM_CANCEL_TAKES_KEYS, 0, 0);
    const std::wstring caption = StringResource(L"DLG_UPDATES_DOWNLOAD");
    SetWindowText(caption);
    if (m_face.isAlive()) {
        m_face.SetWindowText(caption);
        m_face.Invalidate();
    }
}

void DlgAppUpdateAvailable::StartDownload()
{
    if (m_thread.joinable())
        return;
    m_threadEnded.store(false);
    // Cleared by the one who starts the download, before it can queue for the connection: a
    // Cancel from now on holds until the download has ended, whenever it comes.
    DownloadCancelEvent.store(false);
    m_thread = std::thread([this] { DownloadThreadProc(); });
}

void DlgAppUpdateAvailable::DownloadThreadProc()
{
    m_result = DownloadSetup();
    Reached(UpdateStep::Start);
    // The cancelled flag stays: the UI reads it once more as the program would start.
    m_threadEnded.store(true);
    // The UI thread joins the thread and closes the popup, which ends the modal loop.
    PostMessage(handle(), WM_SETUP_DOWNLOADED, 0, 0);
    WakeMessageLoop();
}

void DlgAppUpdateAvailable::Reached(UpdateStep step)
{
    const AppUpdateHooks &hooks = GetAppUpdateHooks();
    if (hooks.onStep)
        hooks.onStep(step);
}

HRESULT DlgAppUpdateAvailable::DownloadSetup()
{
    Reached(UpdateStep::Download);
    m_failure.clear();
    const AppUpdateState &state = CurrentAppUpdate();
    const std::wstring url = state.url;
    const std::uint64_t size = state.size;
    const std::wstring signature = state.signature;
    const std::wstring target = SetupProgramPath();
    if (!IsAllowedUpdateAddress(url) || size == 0 || size > kLargestUpdate)
        return kDownloadFailed;
    // Room for the whole program is there before its first byte is asked for.
    std::uint64_t freeBytes = 0;
    if (GetDiskFreeSpace(GetParentFolder(target), &freeBytes) && freeBytes < size) {
        ReportError("DlgAppUpdateAvailable::DownloadSetup", 3,
                    L"The update (%s bytes) could not be downloaded: there is no room for it on "
                    L"the disk (%s bytes free). Nothing was installed.",
                    std::to_wstring(size), std::to_wstring(freeBytes));
        return kDownloadFailed;
    }
    // One record for this download, never put into the record list: no path of anybody else
    // resolves to it meanwhile.
    XmlElement element(L"WebParameters");
    element.AddAttributeByName(L"id", L"WebSite");
    element.AddAttributeByName(L"label", L"WebSite");
    element.AddAttributeByName(L"xmlToken", L"qor_localhost");
    element.AddAttributeByName(L"envReplacement", url);
    // Cancelled before the download began: nothing is asked for.
    if (m_cancelled.load())
        return kDownloadFailed;
    auto record = std::make_unique<QORMediaServer>(&element);
    record->progressWindow.store(handle());
    {
        std::scoped_lock lock(m_recordMutex);
        m_downloadRecord = record.get();
    }
    DeleteFile(target);
    // The size announced is the download's bound: an endless or larger answer ends there.
    const std::uint64_t received =
        HttpDownloadFile(*record, url, nullptr, std::size_t(size), target);
    HRESULT result = 0;
    if (m_cancelled.load()) {
        // Cancelled, even if the last chunk was in already: nothing is kept or started.
        DeleteFile(target);
        result = kDownloadFailed;
    } else if (received == 0) {
        const std::uint32_t error = record->lastError.load();
        result = error ? HRESULT(error) : kDownloadFailed;
        // The service failed the download (out of reach, or reached and then too slow): the
        // person learns that nothing changed, in the words of what happened.
        if (error) {
            const wchar_t *why = L"the update service could not be reached.";
            if (AnsweredTooSlowly(*record))
                why = L"the update service answered too slowly.";
            else if (error == inet::ERROR_INTERNET_TIMEOUT)
                why = L"the update service did not answer in time.";
            m_failure = Format(L"The update could not be downloaded: %s Nothing was installed; "
                               L"the program goes on as it is.",
                               std::wstring(why));
        }
        // A lost connection goes as any failed download; a refused one (its bound passed, a full
        // disk) is told in its own words.
        const std::wstring why = LastHttpReply();
        if (!error && !why.empty())
            ReportError("DlgAppUpdateAvailable::DownloadSetup", 3,
                        L"The update could not be downloaded. %s Nothing was installed.", why);
    } else if (received != size || GetFileSize(target) != std::int64_t(size)) {
        // Not the program the service announced: it is not kept, let alone run.
        ReportError("DlgAppUpdateAvailable::DownloadSetup", 3,
                    L"The downloaded update has %s bytes where %s were announced; it is not "
                    L"installed.",
                    std::to_wstring(received), std::to_wstring(size));
        DeleteFile(target);
        result = kDownloadFailed;
    } else {
        Reached(UpdateStep::SignatureCheck);
        if (!m_cancelled.load()) {
            if (const SignatureCheck check = CheckUpdateSignature(target, signature);
                !check.verified()) {
                // Not the maker's program: it is deleted before anything could start it.
                DeleteFile(target);
                const std::wstring text = UnverifiedUpdateText(check);
                ReportErrorText("DlgAppUpdateAvailable::DownloadSetup", 3, &text);
                result = kDownloadFailed;
            }
        }
        if (result == 0 && m_cancelled.load()) {
            // Cancelled before the check or while it ran: the program is not kept.
            DeleteFile(target);
            result = kDownloadFailed;
        } else if (result == 0) {
            ::chmod(ResolveNativeTargetPath(target).c_str(), 0700);
            Reached(UpdateStep::Verified);
        }
    }
    {
        std::scoped_lock lock(m_recordMutex);
        m_downloadRecord = nullptr;
    }
    return result;
}

void DlgAppUpdateAvailable::OnDownloadEnded()
{
    m_keys.reset();
    if (m_thread.joinable())
        m_thread.join();
    Close(false);
}

void DlgAppUpdateAvailable::WaitForDownload()
{
    if (!m_thread.joinable())
        return;
    // A quit ends the loop early: the download is stopped then rather than waited for.
    if (!RunModalLoop([this] { return m_threadEnded.load(); }))
        StopDownload();
    // The thread's message may have been served in the loop, and OnDownloadEnded joined it.
    if (m_thread.joinable())
        m_thread.join();
    m_keys.reset();
}

void DlgAppUpdateAvailable::StopDownload()
{
    if (!m_thread.joinable())
        return;
    {
        std::scoped_lock lock(m_recordMutex);
        if (m_downloadRecord)
            m_downloadRecord->progressWindow.store(0);
    }
    if (!m_threadEnded.load())
        m_cancelled.store(true);
    QORMediaServer::CancelDownload();
    // Messages are served while it ends: a progress report it is sending waits for this thread.
    while (!m_threadEnded.load()) {
        PumpPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (m_thread.joinable())
        m_thread.join();
}

void DlgAppUpdateAvailable::OnUpdateNow()
{
    if (m_view != 0)
        return;
    m_result = 0;
    Close(false);
}

void DlgAppUpdateAvailable::OnCancel()
{
    if (m_view == 0) {
        if (CurrentAppUpdate().mandatory) {
            Close(true);
            GetAppUpdateHooks().closeApplication(m_owner);
            m_result = E_FAIL;
            return;
        }
        m_result = E_FAIL;
        Close(true);
        return;
    }
    {
        std::scoped_lock lock(m_recordMutex);
        if (m_downloadRecord)
            m_downloadRecord->progressWindow.store(0);
    }
    if (m_cancelled.exchange(true))
        return;
    // Heard at every step: the download stops, a check in flight is not acted on, and the
    // program is not started even when its thread has ended already.
    if (m_thread.joinable() && !m_threadEnded.load())
        QORMediaServer::CancelDownload();
    if (m_cancel.isAlive())
        m_cancel.EnableWindow(false);
}

LRESULT DlgAppUpdateAvailable::OnDownloadProgress(WPARAM, LPARAM received)
{
    // The percentage of the announced size; without one there is none to show.
    const std::uint64_t size = CurrentAppUpdate().size;
    if (size == 0)
        return 1;
    const int percent = int(double(std::uint64_t(received)) / double(size) * 100.0);
    if (percent < 0 || percent > 100)
        return 1;
    if (m_percentText.isAlive())
        ShowPercentText(m_percentText, percent);
    if (m_bar.isAlive())
        m_bar.SetPosition(percent);
    return 1;
}

LRESULT DlgAppUpdateAvailable::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kUpdateNowId) {
            OnUpdateNow();
            return 0;
        }
        if (LOWORD(wParam) == kUpdateCancelId) {
            OnCancel();
            return 0;
        }
        break;
    case WM_CLOSE:
        OnCancel();
        return 0;
    case WM_KEYUP:
        if (m_view == 0) {
            if (wParam == VK_RETURN)
                OnUpdateNow();
            else if (wParam == VK_ESCAPE)
                OnCancel();
        }
        return 0;
    case WM_DOWNLOAD_PROGRESS:
        return OnDownloadProgress(wParam, lParam);
    case WM_MEDIA_GATHERED:
        return 1;
    case WM_SETUP_DOWNLOADED:
        OnDownloadEnded();
        return 0;
    case WM_CANCEL_TAKES_KEYS:
        // The download is a wait like any other: the keyboard ends it too (Esc anywhere, Space
        // and Enter on the Cancel, which has the focus), one press once.
        if (m_view == 1 && !m_keys && !m_threadEnded.load() && !IsClosed())
            m_keys = std::make_unique<WaitCancelKeys>(m_cancel, [this] { OnCancel(); });
        return 0;
    default:
        break;
    }
    return ShadowPopup::OnMessage(msg, wParam, lParam);
}

// ---- the road -----------------------------------------------------------------------------

HRESULT CheckForAppUpdate(WindowHandle owner, bool fromStyleChoice,
                          const CProductionSession *session)
{
    std::wstring sku;
    if (session && session->styleRequirements) {
        if (const XmlAttribute *a = session->styleRequirements->GetAttribute(int(tok::sku)))
            sku = a->GetValue();
    }
    // 1.
    const HRESULT request = RequestAppUpdate(fromStyleChoice, sku);
    AppUpdateState &state = CurrentAppUpdate();
    if (request != 0 || state.url.empty())
        return state.status;

    // 2. Over the owner, or over the current page for the style choice.
    WindowHandle windowToHide = 0;
    if (fromStyleChoice) {
        const MessageOwners owners = CurrentMessageOwners();
        if (owners.mainWindow == owner)
            windowToHide = owners.currentPage;
    }
    auto popup = std::make_unique<DlgAppUpdateAvailable>();
    if (!popup->Layout(owner, windowToHide, fromStyleChoice))
        return state.status;
    // The covered window (the style page pauses its sample player on it).
    SendMessage(windowToHide ? windowToHide : owner, WM_COMMAND, kPauseSampleCommand, 0);
    if (!popup->RunModal(false)) {
        popup->WaitForDownload();
        return state.status;
    }

    // 3.
    if (popup->result() == 0) {
        popup->StartDownload();
        popup->ShowDownloadView();
        // Until the thread has ended and closed the popup (a quit meanwhile only cancels it).
        if (!popup->RunModal(false)) {
            QORMediaServer::CancelDownload();
            popup->WaitForDownload();
            return state.status;
        }
        popup->WaitForDownload();
        if (popup->result() != 0) {
            // 4. A download the service failed is told once the popup has gone.
            popup->Close(true);
            if (!popup->cancelled() && !popup->failureText().empty())
                ReportErrorText("CheckForAppUpdate", 3, &popup->failureText());
        } else {
            // 5. The person's choice as it stands now: a Cancel that came at any step before
            // this moment leaves the program unstarted (and not kept).
            popup->Close(true);
            const std::wstring program = SetupProgramPath();
            const std::vector<std::wstring> arguments{L"/S", L"/progress=1", L"/run=1"};
            const AppUpdateHooks &hooks = GetAppUpdateHooks();
            if (popup->cancelled()) {
                DeleteFile(program);
            } else if (hooks.startSetup(program, arguments)) {
                popup.reset();
                hooks.endProgram();
                return state.status;
            }
        }
    }
    // 6.
    popup.reset();
    return state.status;
}

} // namespace zenolo
