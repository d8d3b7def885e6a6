#pragma once
// The main window of the program: a fixed-size frame whose client area always shows exactly one
// wizard page. It owns the production session (the order being made), creates the pages lazily
// from the page table in step order, decides which table rows apply to the product at hand (one
// product option or several), moves between pages with Next, Back and direct jumps while
// respecting each page's validation, runs the two start-up steps that follow its creation, and
// closes the program in an orderly way.
//
// Pages reach it through CurrentAppControl (the one main window, or null) and the page host
// interface of the page base.

#include "model/CProject.h"
#include "platform/base/Format.h"
#include "platform/ui/Graphics.h"
#include "toolkit/QORDialogWnd.h"
#include "toolkit/QORWnd.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class CProductionSession;
class QORMediaServer;
class XmlElement;

// Window styles of the main frame.
inline constexpr std::uint32_t kAppControlStyle = 0x4A0000; // dialog frame, system menu, minimise
inline constexpr std::uint32_t kAppControlExStyle = 0x100;  // window edge

// The built-in product whose servers' catalogues are loaded before the first step shows.
inline constexpr wchar_t kFirstProductSku[] = L"QOR-10-0001";
// Longest name of a product's work folder.
inline constexpr size_t kProductFolderSize = 49;

class QORAppControl : public QORFrameWnd, public QORPageHost
{
public:
    // The mode bits: one product option (1) or several (2), with 0x18 always set.
    static constexpr unsigned kModeSingle = 0x19;
    static constexpr unsigned kModeSeveral = 0x1A;

    QORAppControl();
    ~QORAppControl() override;

    // Creates the frame (title "APP_TITLE_LONG", the fitted client size centred in the work
    // area) and the production session, sets the mode byte from the session's product options
    // and posts WM_STARTUP_CHECKS to itself. False only when the window cannot be made.
    bool Create();

    // ---- page flow
    // Validates the created pages from the current one on, creates the missing eligible pages
    // up to the target in table order (stopping at the first that does not validate) and, with
    // activate, shows the target or the page that stopped the walk. False when a WM_QUIT came
    // while validating or a page could not be created.
    bool ShowStep(int pageId, bool activate) override;
    void Next();
    void Back();
    // The payment page's continue: the add-photos page again when its downloaded photos have a
    // problem, else the transmission page.
    void ContinueAfterPayment();
    QORDialogWnd *FindPage(int pageId) const;
    bool SetActivePage(QORDialogWnd *page);
    // Saves the person's work as the close does (when photos are assigned and no order was
    // sent), so a crash or a power cut loses little: run when a page is left and when a batch of
    // photos has been prepared. Placements: the quick save made as photos are placed, before
    // they are prepared (CProject::Content). InBackground: the background save
    // (CProject::SaveInBackground), true when one was started; Now: written before it returns
    // (the close), true when a project was written. next: the page about to be shown, when a
    // page change asks.
    enum class SaveWhen { InBackground, Now };
    bool SaveWork(CProject::Content content = CProject::Content::Whole,
                  SaveWhen when = SaveWhen::InBackground, const QORDialogWnd *next = nullptr);
    void RefreshPages();
    void LeaveAllPages();
    // Every page's WaitIdle with the waiting animation shown; a WM_QUIT seen meanwhile becomes a
    // WM_CLOSE of the frame.
    void WaitAllPagesIdle();
    void ReloadPhotoPage();
    // Makes the product option of that label current and moves the product's work folder to the
    // new product's sku. False when the option could not be selected (there is no main product
    // then, and nothing else changes).
    bool ChangeProduct(std::wstring_view label);
    void CloseApplication();

    // ---- look-ups the pages use
    // The first build resource whose `sku` equals sku and whose `tier` is absent or not "SAMPLE"
    // (both without regard to case); null when none.
    static XmlElement *FindStoryboard(std::wstring_view sku);
    // The first "FileServerResource" record whose `xmlToken` contains text (without regard to
    // case) and whose `branding` is not "BASE"; null when none.
    static QORMediaServer *FindFileServerResource(std::wstring_view text);

    // ---- state
    CProductionSession *session() const { return m_session.get(); }
    QORDialogWnd *currentPage() const { return m_currentPage; }
    const std::vector<std::unique_ptr<QORDialogWnd>> &pages() const { return m_pages; }
    unsigned modeByte() const { return m_mode; }
    bool orderSent = false;

    // ---- QORPageHost
    WindowHandle GetHostWindow() const override { return handle(); }
    unsigned GetModeByte() const override { return m_mode; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool PreTranslateMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The handlers of the message map.
    void OnClose();
    bool OnEraseBkgnd(DeviceContext &dc);
    void OnStartupChecks();
    // Pumps until the shown window has been painted once (at most kFirstPaintWaitMs).
    void WaitForFirstPaint();
    // Whether the window has been painted once (what the person sees first: the initial picture).
    bool HasBeenPainted() const { return m_painted; }
    // Whether the start is over: its first step has been shown.
    bool StartIsOver() const { return m_startIsOver; }
    static constexpr int kFirstPaintWaitMs = 2000;
    // How long the start waits for the services altogether before it goes on without them.
    static constexpr int kStartupServiceWaitMs = 3000;
    // The start's wait for the services: kStartupServiceWaitMs, unless a test set another (one
    // that must end the wait by its Cancel, whatever the machine's speed); zero sets it back.
    static std::chrono::milliseconds StartupServiceWait();
    static void SetStartupServiceWait(std::chrono::milliseconds wait);
    // The song catalogue and the price lists from their services, behind the shown window; the
    // product options are read again from the fetched price list.
    void FetchCatalogues();
    void OnStartupShowFirstStep();

    // What the start-up runs that lies above the wizard (the update check of the ordering
    // services). The program sets it; empty: nothing is checked. fromProductChange is false at
    // start-up.
    using UpdateCheck = std::function<void(QORAppControl &, bool fromProductChange)>;
    static void SetUpdateCheck(UpdateCheck check);
    static void RunUpdateCheck(QORAppControl &window, bool fromProductChange);

    // What the start-up runs before the kept paid orders are sent: a paid order that was never
    // packed is packed then (the ordering pages lie above the wizard). The program sets it.
    using PaidOrderResume = std::function<void(QORAppControl &)>;
    static void SetPaidOrderResume(PaidOrderResume resume);

    // Sets the mode byte as Create does, from a count of product options (tests).
    void SetModeFromOptionCount(size_t options);

protected:
    void PostNcDestroy() override;

private:
    // Moves the focus to the next or previous tab stop among the focused control's siblings.
    bool MoveFocus(bool forward);
    // The first (or, backwards, the last) visible, enabled tab stop among the descendants.
    static Window *FindTabStop(Window &window, bool forward);
    bool IsAlive(WindowHandle h) const;

    unsigned m_mode = kModeSeveral;
    std::unique_ptr<CProductionSession> m_session;
    std::vector<std::unique_ptr<QORDialogWnd>> m_pages;
    QORDialogWnd *m_currentPage = nullptr;
    Bitmap m_snapshot;
    // The picture the window shows until its first step does ("DLG_INITIAL"), decoded once:
    // the waiting picture of the start repaints the window many times a second.
    Bitmap m_initialPicture;
    bool m_initialPictureLooked = false;
    // Set once the close has begun: a close asked again while its save is written is ignored.
    bool m_closing = false;
    bool m_painted = false;
    bool m_startIsOver = false; // painted once (the start-up checks wait for it)
};

// The one main window; null before it is made and after it is gone.
extern QORAppControl *CurrentAppControl;

// The name of the current product's work folder below the work folder (at most 49 characters);
// empty until the first product is chosen.
extern std::wstring CurrentProductFolder;

// Registers the main window's class and loads the three field styles.
void RegisterAppControlClass();

// Formats into a text of at most 1023 characters.
template<class... A>
std::wstring FormatText(std::wstring_view format, const A &...args)
{
    std::wstring text = Format(format, args...);
    if (text.size() > 1023)
        text.resize(1023);
    return text;
}

} // namespace zenolo
