#pragma once
// A web browser inside a window: the page view the toolkit's browser host embeds (documents, the
// sales page, the book preview). It is a child or top-level window of the window layer whose
// client area the page fills; it runs on the UI thread like every window.
//
// Only http, https and file addresses are opened, whether given to Navigate or followed from
// inside a page (links, redirects, scripts); a plain path is opened as a file. Pages cannot open
// windows of their own. Pages live in one profile of the process that keeps nothing on disk.
//
// A page that cannot be loaded (no server, a missing file, a server's error status) shows the
// failure page its owner gave, in the program's own words, never the engine's error page with
// its technical details and Reload button. A load cut short by the next one is no failure.
//
// Qt WebEngine runs its pages in helper processes under its sandbox. Only where the sandbox
// cannot run (tests run as root) does the environment turn it off, before the application is
// made: QTWEBENGINE_DISABLE_SANDBOX=1.

#include "platform/ui/Window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class WebView : public Window
{
public:
    WebView();
    ~WebView() override;

    // Starts what a browser needs before the first one is made (the engine, its profile and a
    // first page with its process, and with a window, that window's drawing made ready for
    // browsers in it), so that a page that shows a browser later does not wait for it: the
    // program calls it with its main window when that is idle after the start. The page made for
    // it goes once it has loaded. Does nothing when a browser was already made.
    static void Prepare(const Window *window = nullptr);
    // Whether Prepare or a browser started the engine.
    static bool IsPrepared();
    // Makes a top-level window that browsers will show in (or the view that shows it scaled)
    // draw the way browsers need from its first show: called before that, so that the first
    // browser in it (Prepare's) does not make the window system make the window anew, which
    // blanks it on the screen for as long as that takes. Nothing without a screen.
    static void PrepareWindow(const Window &window);

    // Whether an address may be opened: http, https or file URLs, and plain paths.
    static bool IsAllowedAddress(std::wstring_view urlOrPath);
    // The URL a path or an address stands for (a path in the system's form becomes a file URL of
    // its native path; a folder that holds an "index.html" stands for that page). Empty for an
    // address that is not allowed.
    static std::wstring ToUrl(std::wstring_view urlOrPath);

    // Opens an address; with postData the request is a form post, with headers ("Name: value"
    // lines) they are sent with it. False (nothing opened) for an address that is not allowed
    // or when the window does not exist.
    bool Navigate(std::wstring_view urlOrPath, const std::string *postData = nullptr,
                  std::wstring_view headers = {});

    // The page shown in place of one that could not be loaded: a whole HTML document, which
    // loads nothing from anywhere. Empty: a blank page. Applies from the next failure on.
    void SetFailurePage(std::wstring html);
    // Whether the failure page stands in for the last page asked for.
    bool ShowsFailurePage() const { return m_showsFailurePage; }

    // The address of the page shown (or being loaded).
    std::wstring GetLocationUrl() const;
    std::wstring GetTitle() const;
    bool IsLoading() const { return m_loading; }
    // Loads finished since the window was made, and whether the last one succeeded (a page
    // that could not be loaded counts once, as failed, when its failure page is shown).
    int LoadsFinished() const { return m_loadsFinished; }
    bool LastLoadSucceeded() const { return m_lastLoadOk; }
    // Navigations refused because their address was not allowed.
    int RefusedNavigations() const;
    // The widget that shows the page: inside this window's widget, or, when the window is shown
    // scaled (Window::ShowScaled), on top of the view that shows it. None without a window.
    QWidget *pageView() const;

    // Pumps messages until the current load has finished or timeoutMs passed; true when it
    // finished with success.
    bool WaitForLoad(int timeoutMs);
    // Runs a script in the page and waits (pumping) for its result as text; empty on timeout.
    std::wstring RunScript(std::wstring_view script, int timeoutMs = 10000);

protected:
    QWidget *CreateWidget(QWidget *parent) override;

private:
    struct Private;
    friend struct Private;
    std::unique_ptr<Private> d;
    void OnLoadEnded(bool ok, bool failedToLoad, int navigation);

    bool m_loading = false;
    bool m_lastLoadOk = false;
    bool m_showsFailurePage = false;
    int m_loadsFinished = 0;
};

} // namespace zenolo
