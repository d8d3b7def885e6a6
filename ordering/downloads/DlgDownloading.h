#pragma once
// The download popup: one style or one song file fetched from the services with the download's
// percentage on a bar and a cancel button. A style is then unpacked into the server folders and
// the build catalogues are rebuilt while the bar keeps moving ("Unwrapping Style...",
// "Installing Style...").
//
// Everything runs on the UI thread: the download sends its progress to the popup synchronously,
// and the progress handler dispatches pending messages, which is how a click on Cancel reaches
// the popup during the download. Cancel only hides the popup: the download that is on the stack
// ends after the chunk in flight and the caller deletes the popup afterwards. While an operation
// runs, the person's input goes to the Cancel alone, which has the focus: a click, Space or
// Enter on it, or Esc wherever the focus is, cancels; one press ends the one download.
//
// Files: a style arrives as "<work folder>\\<sku>.cab" (the name is ours, never the server's)
// and is unpacked into the server root; a song file goes to the destination the caller names.
// Cancel is offered until the style's last folder is in place: the unpacking ends there and the
// installed styles stay as they were.
//
// A download is what it says it is, and bounded: a style may be at most 256 MB, a song's sound
// 64 MB, a song's document 1 MB (an endless answer ends there); a web page (a server's error
// page sent as a success) is never kept as either; a song's sound is kept only when it decodes
// as sound, a document only when it reads whole, a style only when its cabinet unpacks whole.
// A song file is checked under a name of its own beside the destination and only then put in
// its place, so an old file stays whole when the new one is refused.

#include "framework/net/Transfers.h"
#include "platform/base/Result.h"
#include "toolkit/CProgressBar.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/ShadowPopup.h"
#include "toolkit/TransferWaitView.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class QORMediaServer;

// Command of the cancel button, timer of the install steps.
constexpr int kDownloadCancelId = 12369;
constexpr UINT_PTR kInstallTimerId = 5;
// The result of a download that failed without an error code of its own.
constexpr HRESULT kDownloadFailed = -1;
// Room of the caller's texts, in characters with the terminator.
constexpr size_t kDownloadTextSize = 256;

class DlgDownloading : public ShadowPopup
{
public:
    // The bounds of every later download (SetDownloadBounds: process-wide, the tests scale them
    // down).
    static void SetBounds(const DownloadBounds &bounds);
    static DownloadBounds GetBounds();

    DlgDownloading();
    ~DlgDownloading() override;

    // ---- set by the caller before the operation (each keeps at most 255 characters)
    void SetSku(std::wstring_view value);
    void SetDestination(std::wstring_view value);
    void SetSource(std::wstring_view value);
    // The service key of a file download ("url_download_audio"); must not be empty.
    void SetKey(std::wstring_view value);
    const std::wstring &sku() const { return m_sku; }
    const std::wstring &destination() const { return m_destination; }
    const std::wstring &source() const { return m_source; }
    const std::wstring &key() const { return m_key; }

    // Clears the cancelled flag and builds the popup over parent (the owner's current page when
    // parent is 0) with the caption of the string resource captionId; the text line is shown
    // only when text is not empty. The caller shows it (ShowOverOwner) and runs one operation.
    bool Layout(WindowHandle owner, std::wstring_view captionId, std::wstring_view text,
                WindowHandle parent = 0);

    // Downloads, unpacks and installs the style named by sku. 0 on success; else the result.
    HRESULT DownloadStyle();
    // Downloads source into destination. 0 on success; else the result.
    HRESULT DownloadFile();
    // Rebuilds the build catalogues of the product's media and audio server folders, with this
    // popup receiving the install ticks. Nothing when cancelled. True.
    bool InstallStyle();

    // 0 on success; the error code of the request that failed, else -1.
    HRESULT result() const { return m_result; }
    // The words of the last operation's failure (a full disk, an error page, a bound passed,
    // a file that is no sound...); empty after a success, a cancel or a lost connection (which
    // the caller's Retry question tells).
    const std::wstring &failureText() const { return m_failure; }
    bool cancelled() const { return m_cancelled; }
    // The last operation's download ran out of time with the service reached (it connected, and
    // then answered too slowly): told as a slow service, not as a lost connection.
    bool tooSlow() const { return m_tooSlow; }

    // ---- message handlers (public for the tests that drive them)
    LRESULT OnDownloadProgress(WPARAM total, LPARAM received);
    LRESULT OnInstallTick();
    // The same at a given time of the process clock (ms).
    LRESULT OnInstallTick(std::uint32_t nowMs);
    void OnTimer(UINT_PTR id);
    void OnCancel();
    // One step of the install animation: the bar wraps at 100 and the text changes.
    void Step();

    CTitleCtrl &textLine() { return m_textLine; }
    CProgressBar &bar() { return m_bar; }
    CTitleCtrl &stateText() { return m_stateText; }
    CTitleCtrl &percentText() { return m_percentText; }
    CPushButtonCtrl &cancelButton() { return m_cancel; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    // The one-download record: an HTTP "WebParameters" record with the popup as progress window.
    std::unique_ptr<QORMediaServer> MakeDownloadRecord(std::wstring_view address) const;
    // The result of a download that received nothing.
    static HRESULT FailureOf(const QORMediaServer &record);
    // The build catalogues of the product's media and audio server folders, rebuilt.
    void RebuildCatalogues();
    // Tells the person why what (a style, a song's file) could not be downloaded, when the
    // failure is no cancel and no lost connection.
    void TellFailure(const QORMediaServer &record, const std::wstring &what,
                     const std::wstring &why);

    std::wstring m_sku;
    std::wstring m_destination;
    std::wstring m_source;
    std::wstring m_key;
    HRESULT m_result = 0;
    std::wstring m_failure;
    CTitleCtrl m_textLine;
    CProgressBar m_bar;
    CTitleCtrl m_stateText;
    CTitleCtrl m_percentText;
    WaitCancelButton m_cancel{[this] { OnCancel(); }};
    bool m_cancelled = false;
    bool m_tooSlow = false;
    // Set with m_cancelled; watched by the unpacking.
    std::atomic<bool> m_stop{false};
    bool m_unwrappingShown = false;
    std::uint32_t m_lastTick = 0;
    int m_lastPercentShown = -1;
};

// Shows a percentage in a title whose skin may or may not add the "%" itself.
void ShowPercentText(CTitleCtrl &title, int percent);

} // namespace zenolo

#include "wizard/session/CProductionSession.h"

namespace zenolo {

// One style download as the production session runs it: the popup laid out as
// "DLG_DOWNLOAD_STYLE" with the label as its text, shown over owner with the wait cursor,
// DownloadStyle, then closed. Installed, Cancelled (the user pressed Cancel) or Failed.
CProductionSession::DownloadResult DownloadStyleWithPopup(WindowHandle owner,
                                                          const std::wstring &sku,
                                                          const std::wstring &label);
// Makes DownloadStyleWithPopup the session's style downloader (at the program's start).
void RegisterStyleDownloader();

} // namespace zenolo
