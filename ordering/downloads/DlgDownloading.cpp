#include "ordering/downloads/DlgDownloading.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/install/InstallManager.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/TransferWait.h"
#include "framework/net/Transfers.h"
#include "framework/xml/XmlElement.h"
#include "model/QORData.h"
#include "model/QORDatabase.h"
#include "model/StylePackage.h"
#include "platform/base/Clock.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/media/MediaProbe.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Timer.h"
#include "platform/xml/XmlParser.h"
#include "toolkit/MessagePopups.h"

#include <cctype>
#include <cerrno>
#include <mutex>
#include <vector>

namespace zenolo {

namespace {

constexpr wchar_t kStyleKey[] = L"url_download_storyboard";

// What a song's file is, by its name's ending.
enum class FileKind { Sound, Document, Other };

FileKind KindOf(std::wstring_view destination)
{
    const std::wstring name = ToLower(GetFileName(destination));
    for (const wchar_t *ending : {L".mp3", L".mpa", L".wav", L".wma", L".m4a", L".aac", L".ogg"}) {
        if (name.ends_with(ending))
            return FileKind::Sound;
    }
    return name.ends_with(L".xml") ? FileKind::Document : FileKind::Other;
}

std::uint64_t BoundOf(FileKind kind)
{
    const DownloadBounds bounds = DlgDownloading::GetBounds();
    switch (kind) {
    case FileKind::Sound:
        return bounds.sound;
    case FileKind::Document:
        return bounds.document;
    case FileKind::Other:
        break;
    }
    return bounds.other;
}

// Whether a file begins as a web page does: what a server sends for an error with status 200.
bool IsWebPage(const std::wstring &file)
{
    std::string head;
    if (!ReadFileHead(file, head, 512))
        return false;
    size_t at = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at])))
        ++at;
    std::string start = head.substr(at, 14);
    for (char &c : start)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return start.starts_with("<!doctype html") || start.starts_with("<html") ||
           start.starts_with("<head") || start.starts_with("<body");
}

// Why a received song file is not what its name says; empty when it is.
std::wstring RefusalOf(const std::wstring &file, FileKind kind)
{
    if (IsWebPage(file))
        return L"The server sent a web page instead of the file.";
    if (kind == FileKind::Sound && !ProbeAudio(file))
        return L"What the server sent is no sound.";
    if (kind == FileKind::Document) {
        std::unique_ptr<xml::XmlNode> root = StylePackage::ReadDocument(file);
        if (!root || CompareNoCase(root->name, L"html") == 0)
            return L"What the server sent is no document of the song.";
    }
    return {};
}

std::wstring Room(std::wstring_view value)
{
    return Truncated(value, kDownloadTextSize);
}

// For the time of one operation of the popup: Esc does what the Cancel does while the Cancel is
// offered (a style in place is installed to its end).
class CancelOnly
{
public:
    explicit CancelOnly(DlgDownloading &popup)
        : m_keys(popup.cancelButton(), [&popup] {
            if (popup.cancelButton().isAlive() && popup.cancelButton().IsWindowVisible())
                popup.OnCancel();
        })
    {}

private:
    WaitCancelKeys m_keys;
};

} // namespace

void ShowPercentText(CTitleCtrl &title, int percent)
{
    // A skin format ("%s%%") adds the sign; without one the text carries it.
    if (title.format().empty())
        title.SetText(Format(L"%d%%", percent));
    else
        title.SetText(Format(L"%d", percent));
}

void DlgDownloading::SetBounds(const DownloadBounds &bounds)
{
    SetDownloadBounds(bounds);
}

DownloadBounds DlgDownloading::GetBounds()
{
    return GetDownloadBounds();
}

DlgDownloading::DlgDownloading() = default;

DlgDownloading::~DlgDownloading()
{
    if (isAlive())
        KillTimer(handle(), kInstallTimerId);
    m_cancel.DestroyWindow();
    m_percentText.DestroyWindow();
    m_stateText.DestroyWindow();
    m_bar.DestroyWindow();
    m_textLine.DestroyWindow();
}

void DlgDownloading::SetSku(std::wstring_view value)
{
    m_sku = Room(value);
}

void DlgDownloading::SetDestination(std::wstring_view value)
{
    m_destination = Room(value);
}

void DlgDownloading::SetSource(std::wstring_view value)
{
    m_source = Room(value);
}

void DlgDownloading::SetKey(std::wstring_view value)
{
    m_key = Room(value);
}

bool DlgDownloading::Layout(WindowHandle owner, std::wstring_view captionId,
                            std::wstring_view text, WindowHandle parent)
{
    m_cancelled = false;
    m_stop.store(false);
    if (!parent) {
        // The page the owner shows now; without one the popup covers the owner alone.
        const MessageOwners owners = CurrentMessageOwners();
        if (owners.mainWindow == owner)
            parent = owners.currentPage;
    }
    const wchar_t *caption =
        captionId.empty() ? nullptr : QORDatabase::FindStringResource(captionId);
    if (!ShadowPopup::Create(owner, parent, L"DLG_DOWNLOADING", L"", L"DLG_DOWNLOADING",
                             caption ? caption : L"", 103, PopupDim | PopupCaption))
        return false;
    const WindowHandle face = m_face.handle();
    if (!text.empty() &&
        m_textLine.Create(L"PROGRESS_PERCENT", WS_CHILD | WS_VISIBLE, Rect{40, 60, 406, 108},
                          face, 0)) {
        m_textLine.SetDrawMode(CTitleCtrl::SkinnedMode);
        m_textLine.SetParentBackground(&m_faceBitmap);
        m_textLine.SetText(text);
    }
    if (m_bar.Create(L"PROGRESS", Rect{35, 141, 473, 177}, face, WS_CHILD | WS_VISIBLE, 0))
        m_bar.SetParentBackground(&m_faceBitmap);
    if (m_stateText.Create(L"DOWNLOAD_PROGRESS_TEXT", WS_CHILD | WS_VISIBLE,
                           Rect{35, 182, 185, 206}, face, 0)) {
        m_stateText.SetDrawMode(CTitleCtrl::SkinnedMode);
        m_stateText.SetParentBackground(&m_faceBitmap);
    }
    if (m_percentText.Create(L"DOWNLOAD_PROGRESS_PERCENT", WS_CHILD | WS_VISIBLE,
                             Rect{150, 182, 250, 206}, face, 0)) {
        m_percentText.SetDrawMode(CTitleCtrl::SkinnedMode);
        m_percentText.SetParentBackground(&m_faceBitmap);
    }
    m_cancel.Create(L"BTN_CANCEL", face, 380, 240, 505, 264, WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                    kDownloadCancelId);
    m_cancel.SetParentBackground(&m_faceBitmap);
    m_cancel.SetLabelAlignment(0);
    return true;
}

std::unique_ptr<QORMediaServer> DlgDownloading::MakeDownloadRecord(std::wstring_view address) const
{
    XmlElement element(L"WebParameters");
    element.AddAttributeByName(L"id", L"WebSite");
    element.AddAttributeByName(L"label", L"WebSite");
    element.AddAttributeByName(L"xmlToken", L"qor_localhost");
    element.AddAttributeByName(L"envReplacement", address);
    auto record = std::make_unique<QORMediaServer>(&element);
    record->progressWindow.store(handle());
    return record;
}

HRESULT DlgDownloading::FailureOf(const QORMediaServer &record)
{
    const std::uint32_t error = record.lastError.load();
    return error ? HRESULT(error) : kDownloadFailed;
}

void DlgDownloading::TellFailure(const QORMediaServer &record, const std::wstring &what,
                                 const std::wstring &why)
{
    // A cancel is the person's own; a lost connection is told by the Retry question.
    if (m_cancelled || record.lastError.load() != 0)
        return;
    m_failure = Format(L"%s could not be downloaded. %s", what,
                       why.empty() ? std::wstring(L"The server sent nothing.") : why);
    ReportError("DlgDownloading", 3, L"%s", m_failure);
}

HRESULT DlgDownloading::DownloadStyle()
{
    const CancelOnly keys(*this);
    // The cabinet is named by us: a sku that cannot name a folder never reaches the server.
    if (m_sku.empty() || !IsSafeSku(m_sku)) {
        m_result = kDownloadFailed;
        return E_FAIL;
    }
    std::wstring address;
    ResolveServerPath(kStyleKey, address);
    // The sku travels as a query value: encoded, so it cannot add parameters of its own.
    const std::wstring request = Format(L"%s?sku=%s", kStyleKey, UrlEncodeFormValue(m_sku));
    const std::wstring workFolder = ExpandPath(GetWorkFolder());
    const std::wstring cabinet = CombinePath(workFolder, m_sku + L".cab");

    m_failure.clear();
    m_tooSlow = false;
    const std::wstring what = Format(L"The style %s", m_sku);
    std::unique_ptr<QORMediaServer> record = MakeDownloadRecord(address);
    const std::uint64_t received =
        record->DownloadFile(request, nullptr, GetBounds().style, cabinet);
    record->progressWindow.store(0);
    if (received < 1) {
        m_result = FailureOf(*record);
        m_tooSlow = !m_cancelled && AnsweredTooSlowly(*record);
        TellFailure(*record, what, LastHttpReply());
        return m_result;
    }
    if (!m_cancelled && IsWebPage(cabinet)) {
        DeleteFile(cabinet);
        m_result = kDownloadFailed;
        TellFailure(*record, what, L"The server sent a web page instead of the style.");
        return m_result;
    }
    if (m_cancelled) {
        // Cancelled as the last bytes came in: the whole cabinet is there, and goes with the
        // style it was not to install.
        DeleteFile(cabinet);
        m_result = kDownloadFailed;
        return m_result;
    }
    // The style is unpacked, bounded by what its cabinet may unpack to and by the disk's room;
    // Cancel is heard until its last folder is in place, and leaves the installation as it was.
    m_result = 0;
    if (isAlive())
        SetTimer(handle(), kInstallTimerId, 100);
    std::wstring installed;
    if (QORDatabase::InstallStyle(cabinet, installed, true, &m_stop) && installed == m_sku) {
        // The style is in place: its catalogues are rebuilt to their end. The Cancel goes, and
        // the words say the style is being installed: "Unwrapping" is said only while a Cancel
        // still undoes it.
        if (m_cancel.isAlive())
            m_cancel.ShowWindow(SW_HIDE);
        if (m_stateText.isAlive())
            m_stateText.SetText(L"Installing Style...");
        m_unwrappingShown = true;
        RebuildCatalogues();
    } else {
        // A damaged cabinet unpacks nothing; the installed styles stay as they were.
        m_result = kDownloadFailed;
        DeleteFile(cabinet);
    }
    if (isAlive())
        KillTimer(handle(), kInstallTimerId);
    return m_result;
}

bool DlgDownloading::InstallStyle()
{
    if (m_cancelled)
        return true;
    RebuildCatalogues();
    return true;
}

void DlgDownloading::RebuildCatalogues()
{
    m_lastTick = 0;
    const std::vector<EntitySetRow> rows{
        {L"QOR", L"QORMediaServer", L"qor_media_server", 0},
        {L"QOR", L"QORAudioServer", L"qor_audio_server", 0},
    };
    auto manager = std::make_unique<InstallManager>(&rows, InstallManager::CopyClientFromServerRoot,
                                                    0);
    manager->SetProgressWindow(handle());
    manager->CreateBuildConfiguration();
}

HRESULT DlgDownloading::DownloadFile()
{
    const CancelOnly keys(*this);
    // Without a key nothing says which service the file comes from: no request goes out.
    if (m_source.empty() || m_destination.empty() || m_key.empty()) {
        m_result = kDownloadFailed;
        return E_FAIL;
    }
    m_failure.clear();
    m_tooSlow = false;
    const FileKind kind = KindOf(m_destination);
    const std::wstring what = Format(L"The song file %s", m_destination);
    // Received under a name of its own and checked there: the file in place stays whole until
    // what replaces it is what its name says.
    const std::wstring incoming = m_destination + L".download";
    std::unique_ptr<QORMediaServer> record = MakeDownloadRecord(m_source);
    const std::uint64_t received = record->DownloadFile(m_source, nullptr, BoundOf(kind), incoming);
    record->progressWindow.store(0);
    if (received == 0) {
        DeleteFile(incoming);
        m_result = FailureOf(*record);
        m_tooSlow = !m_cancelled && AnsweredTooSlowly(*record);
        // Told by the file's own name, not by the name it was received under.
        std::wstring why = LastHttpReply();
        for (size_t at; (at = why.find(incoming)) != std::wstring::npos;)
            why.replace(at, incoming.size(), m_destination);
        TellFailure(*record, what, why);
        return m_result;
    }
    std::wstring refusal = RefusalOf(incoming, kind);
    if (refusal.empty() && !MoveFile(incoming, m_destination, true))
        refusal = LastErrorCode() == ENOSPC
                      ? Format(L"There is no room left on the disk for %s.", m_destination)
                      : LastErrorText();
    if (!refusal.empty()) {
        DeleteFile(incoming);
        m_result = kDownloadFailed;
        TellFailure(*record, what, refusal);
        return m_result;
    }
    m_result = S_OK;
    return m_result;
}

LRESULT DlgDownloading::OnDownloadProgress(WPARAM total, LPARAM received)
{
    if (total == 0) {
        // Without a length there is no percentage: the bar moves as while installing, and the
        // interface stays alive.
        if (m_bar.isAlive()) {
            m_bar.SetPosition(m_bar.GetPosition() >= 100 ? 0 : m_bar.GetPosition() + 1);
            m_bar.UpdateWindow();
        }
    } else {
        const int percent = int(double(received) / double(total) * 100.0);
        if (percent > 100 || percent < 0)
            return 1;
        if (percent % 5 == 0 && percent != m_lastPercentShown && m_percentText.isAlive()) {
            m_lastPercentShown = percent;
            ShowPercentText(m_percentText, percent);
        }
        if (m_bar.isAlive())
            m_bar.SetPosition(percent);
    }
    // A quit cancels the download: the loop outside ends on it once the download is over.
    if (!DispatchPendingMessages(handle()) && !m_cancelled)
        OnCancel();
    return 1;
}

void DlgDownloading::Step()
{
    if (!m_bar.isAlive())
        return;
    if (m_bar.GetPosition() >= 100) {
        m_bar.SetPosition(0);
        if (m_percentText.isAlive())
            m_percentText.ShowWindow(SW_HIDE);
        if (m_stateText.isAlive())
            m_stateText.SetText(m_unwrappingShown ? L"Installing Style..." : L"Unwrapping Style...");
        m_unwrappingShown = true;
    }
    m_bar.SetPosition(m_bar.GetPosition() + 1);
    m_bar.UpdateWindow();
}

LRESULT DlgDownloading::OnInstallTick()
{
    return OnInstallTick(GetTickCount());
}

LRESULT DlgDownloading::OnInstallTick(std::uint32_t nowMs)
{
    // In units of 10 ms; the first step after InstallStyle cleared the last tick always runs.
    const std::uint32_t now = nowMs / 10;
    if (m_lastTick != 0 && now - m_lastTick < 2)
        return 1;
    m_lastTick = now;
    Step();
    return 1;
}

void DlgDownloading::OnTimer(UINT_PTR id)
{
    if (id == kInstallTimerId)
        Step();
}

void DlgDownloading::OnCancel()
{
    // One press cancels once (a click reaches the popup both as the button's own and as its
    // command).
    if (m_cancelled)
        return;
    QORMediaServer::CancelDownload();
    m_stop.store(true);
    m_cancelled = true;
    // Only hidden: the download on the stack still uses the popup until it returns.
    Close(true);
}

LRESULT DlgDownloading::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_DOWNLOAD_PROGRESS:
        return OnDownloadProgress(wParam, lParam);
    case WM_INSTALL_TICK:
        return OnInstallTick();
    case WM_TIMER:
        OnTimer(UINT_PTR(wParam));
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kDownloadCancelId) {
            OnCancel();
            return 0;
        }
        break;
    case WM_CLOSE:
        OnCancel();
        return 0;
    case WM_KEYUP:
        // Enter and Esc do not end a download behind the user's back.
        return 0;
    default:
        break;
    }
    return ShadowPopup::OnMessage(msg, wParam, lParam);
}

} // namespace zenolo

namespace zenolo {

CProductionSession::DownloadResult DownloadStyleWithPopup(WindowHandle owner,
                                                          const std::wstring &sku,
                                                          const std::wstring &label)
{
    auto popup = std::make_unique<DlgDownloading>();
    if (!popup->Layout(owner, L"DLG_DOWNLOAD_STYLE", label))
        return CProductionSession::DownloadResult::Failed;
    popup->SetSku(sku);
    HRESULT result;
    {
        WaitCursor wait;
        popup->ShowOverOwner();
        result = popup->DownloadStyle();
        popup->Close(true);
    }
    if (popup->cancelled()) {
        // The person learns what their Cancel kept: nothing of the style (a quit tells nothing).
        if (!IsQuitPending())
            ShowWarningMessage(L"MSG_STYLE_DOWNLOAD_CANCELLED");
        return CProductionSession::DownloadResult::Cancelled;
    }
    if (result == S_OK)
        return CProductionSession::DownloadResult::Installed;
    return popup->tooSlow() ? CProductionSession::DownloadResult::TooSlow
                            : CProductionSession::DownloadResult::Failed;
}

void RegisterStyleDownloader()
{
    CProductionSession::SetStyleDownloader(&DownloadStyleWithPopup);
}

} // namespace zenolo
