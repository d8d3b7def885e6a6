#pragma once
// The application update: at start and when a style needs a newer program, the update service
// ("AppUpdateServer", key "url_app_update") is asked whether a newer version exists. An offer is
// shown in DlgAppUpdateAvailable with up to three feature lines; "Update now" downloads the
// update's setup program on a worker thread with a progress view, starts it and ends the
// program. A mandatory update ("code" 200) cannot be postponed: refusing it closes the program.
// A voluntary offer is repeated at most every 10 days, counted from the date kept as
// `appNotification` in the person's client configuration.
//
// The downloaded program is run, so it is checked first: it comes only over HTTPS (plain HTTP
// only from the loopback, for tests and the demo services), lands under one fixed name in the
// work folder ("<work>\\<app>_setup"), must have exactly the size the service announced and must
// carry the maker's signature, and is started from an argument vector ("/S", "/progress=1",
// "/run=1"), never through a shell. The signature is the answer's element "signature": base64 of
// an ECDSA P-256 signature over SHA-256 of the program's bytes (`openssl dgst -sha256 -sign`),
// checked against the maker's public key kept with the installation ("UpdateKey.pem" in the
// installation folder). A program that does not verify is deleted, the person is told, and the
// program goes on; nothing in the answer can name another key.
//
// Threads: the popup and the update state live on the UI thread; the download runs on
// SetupDownloadThread and sends its progress to the popup, which is not deleted (nor the setup
// started) before that thread has ended. Cancel reaches it through DownloadCancelEvent, which
// the popup clears before it starts the thread and nothing else clears: a Cancel holds while the
// download waits for another transfer too.
//
// The person's choice is read at the last moment: a Cancel at any step (before the download,
// during it, while the signature is checked, after the thread has ended) stays set, ends the
// step it reaches, and the program is started only when none came before the moment it starts.
// An offer is downloaded only with a size it can be held to: without one ("size" missing, 0,
// past 64 bits), or larger than kLargestUpdate, nothing is fetched and the person is told why;
// nor is it fetched when the disk it would land on has not the room.

#include "platform/base/Result.h"
#include "platform/crypto/FileSignature.h"
#include "toolkit/CProgressBar.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/ShadowPopup.h"
#include "toolkit/TransferWaitView.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zenolo {

class CProductionSession;
class QORMediaServer;

constexpr int kUpdateNowId = 12368;
constexpr int kUpdateCancelId = 12369; // "Remind me later" and the download's Cancel
constexpr int kPauseSampleCommand = 8531;
// Days between two voluntary offers.
constexpr int kUpdateOfferDays = 10;
// The largest setup program an offer may announce.
constexpr std::uint64_t kLargestUpdate = 4ull * 1024 * 1024 * 1024;

// The process-wide update state, filled by RequestAppUpdate.
struct AppUpdateState
{
    std::wstring url;
    std::uint64_t size = 0;
    std::wstring features;   // "#"-separated lines
    std::wstring newVersion; // "appVersion" of the answer
    std::wstring signature;  // "signature" of the answer: base64, empty when there is none
    bool mandatory = false;  // stays set for the rest of the run
    HRESULT status = 0;      // of the last request
};
AppUpdateState &CurrentAppUpdate();

// The steps of the update's download thread.
enum class UpdateStep
{
    Download,       // before the download is asked for
    SignatureCheck, // the whole program is in; before its signature is checked
    Verified,       // the program is in and verified, kept for the start
    Start,          // the thread's work is done; before it ends (the start follows on the UI)
};

// What the update needs of the program around it. Tests replace them; the defaults start the
// setup program, end the program (exit code 0) and close the main window.
struct AppUpdateHooks
{
    // Told (on the download thread) as each step begins; nothing by default.
    std::function<void(UpdateStep)> onStep;
    // Starts the setup program (argument vector); true when it started.
    std::function<bool(const std::wstring &program, const std::vector<std::wstring> &arguments)>
        startSetup;
    // Ends the program right after the setup program started.
    std::function<void()> endProgram;
    // Closes the application (a refused mandatory update); the argument is the popup's owner.
    std::function<void(WindowHandle owner)> closeApplication;
    // Now, for the 10-day rule.
    std::function<std::time_t()> now;
};
void SetAppUpdateHooks(AppUpdateHooks hooks);
const AppUpdateHooks &GetAppUpdateHooks();

// The last-check date "%Y%m%d" as local midnight; false when it is empty or no valid date
// (year below 1900, month outside 1-12, day outside 1-31, not eight digits).
bool ParseUpdateCheckDate(std::wstring_view text, std::time_t &midnight);
// Whole days from the date's local midnight to now, cut toward zero (negative in the future).
long DaysSinceUpdateCheck(std::time_t midnight, std::time_t now);
// True for an address an update may come from: "https://", or "http://" to the loopback.
bool IsAllowedUpdateAddress(std::wstring_view url);
// "<work folder>\\<application name>_setup".
std::wstring SetupProgramPath();
// "<installation folder>\\UpdateKey.pem": the maker's public key that updates are checked with.
std::wstring UpdateKeyPath();
// Whether the downloaded program is the maker's: its signature (base64) checked against the key
// kept with the installation. The one place that decides whether an update may run.
SignatureCheck CheckUpdateSignature(const std::wstring &program, std::wstring_view signature);
// What the person is told when an offer has no size it can be held to (the answer's "size").
std::wstring UnboundedUpdateText(std::wstring_view sizeText);
// What the person is told when an update does not verify (the check's verdict in words).
std::wstring UnverifiedUpdateText(const SignatureCheck &check);

// The service call; 0 when an offer is to be made (the url is then not empty), else nonzero.
// styleSku: the sku of the current style (empty when there is none).
HRESULT RequestAppUpdate(bool fromStyleChoice, std::wstring_view styleSku = {});
// Writes today's date into the client configuration (and the running settings).
void SaveUpdateCheckDate();
// The whole road: request, offer, download, start. Returns the status of the request. session
// (may be null) gives the sku of the current style.
HRESULT CheckForAppUpdate(WindowHandle owner, bool fromStyleChoice,
                          const CProductionSession *session = nullptr);

class DlgAppUpdateAvailable : public ShadowPopup
{
public:
    DlgAppUpdateAvailable();
    ~DlgAppUpdateAvailable() override;

    // The offer view over owner, hiding windowToHide (0: the owner).
    bool Layout(WindowHandle owner, WindowHandle windowToHide, bool fromStyleChoice);
    void ShowDownloadView();
    // Starts SetupDownloadThread unless one runs.
    void StartDownload();
    // The download on the worker thread; the result is stored in the popup.
    void DownloadThreadProc();
    HRESULT DownloadSetup();
    // Waits for the download thread (messages served meanwhile); nothing when none runs. A quit
    // during the wait stops the download.
    void WaitForDownload();
    // Stops a running download and waits, serving messages, until its thread has ended.
    void StopDownload();

    void OnUpdateNow();
    void OnCancel();
    LRESULT OnDownloadProgress(WPARAM total, LPARAM received);

    // 0 = update now / download succeeded; E_FAIL = remind later; else the download's failure.
    HRESULT result() const { return m_result; }
    int view() const { return m_view; }
    // A Cancel (or a quit) came during the download view; it stays set.
    bool cancelled() const { return m_cancelled.load(); }
    bool downloading() const { return m_thread.joinable(); }
    // The download thread has run to its end (it may not be joined yet).
    bool downloadEnded() const { return m_threadEnded.load(); }
    // Why the last download failed, in the person's words, when it failed for the service (too
    // slow, out of reach); empty after a success, a cancel or a failure told on its own.
    const std::wstring &failureText() const { return m_failure; }
    // The download has passed its own start checks and holds its record: a cancel from now on
    // has to reach the transfer itself.
    bool downloadBegun()
    {
        std::scoped_lock lock(m_recordMutex);
        return m_downloadRecord != nullptr;
    }

    CTitleCtrl &titleLabel() { return m_title; }
    CTitleCtrl &textLabel() { return m_text; }
    CPushButtonCtrl &updateNowButton() { return m_updateNow; }
    CPushButtonCtrl &remindLaterButton() { return m_remindLater; }
    CProgressBar &bar() { return m_bar; }
    CTitleCtrl &progressText() { return m_progressText; }
    CTitleCtrl &percentText() { return m_percentText; }
    CPushButtonCtrl &cancelButton() { return m_cancel; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void OnDownloadEnded();
    // Tells the hooks that the download thread begins step.
    static void Reached(UpdateStep step);

    CTitleCtrl m_title;
    CTitleCtrl m_text;
    CPushButtonCtrl m_updateNow;
    CPushButtonCtrl m_remindLater;
    CProgressBar m_bar;
    CTitleCtrl m_progressText;
    CTitleCtrl m_percentText;
    // The download view's Cancel, and its keys while the download runs.
    WaitCancelButton m_cancel{[this] { OnCancel(); }};
    std::unique_ptr<WaitCancelKeys> m_keys;
    std::wstring m_failure;
    HRESULT m_result = E_FAIL;
    int m_view = 0;
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
    std::atomic<bool> m_threadEnded{false};
    // The record of the running download (owned by the thread), shared with Cancel.
    std::mutex m_recordMutex;
    QORMediaServer *m_downloadRecord = nullptr;
};

// The text of the features: the first three "#" pieces as bullet lines; from the style choice
// with the sentence about the photo limit.
std::wstring UpdateFeatureText(std::wstring_view features, bool fromStyleChoice);

} // namespace zenolo
