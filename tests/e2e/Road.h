#pragma once
// The whole program on a fresh copy of the demo installation, walked as a person walks it: the
// installation laid out and configured by its installer, the demo services on a free loopback
// port (the copy's server records name it), the application object started in this process, and
// a hand that clicks the buttons, types into the fields, picks from the lists and answers the
// popups through the window messages a mouse or a keyboard would send.

#include "apps/studio/Tovaline.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Message.h"
#include "tests/support/TempDir.h"
#include "tools/demo-services/DemoServices.h"
#include "tools/demo-services/ServiceHost.h"

#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zenolo {
class CDataField;
class ComboBox;
class QORAppControl;
class QORDialogWnd;
class ShadowPopup;
class Window;
class ZNXMediaList;
} // namespace zenolo

namespace zenolo::e2e {

namespace fs = std::filesystem;

// The built programs' folder (ZenoloStudio, ZenoloInstall, cabarc) and the laid-out demo
// installation beside it.
fs::path ProgramFolder();

// A fresh copy of the demo installation in a folder of its own, its server records pointed at
// the given port (and the services' host spelled as given: any name of this machine),
// configured by its installer.
class InstallationCopy
{
public:
    // False (with the reason) when it could not be made.
    bool Make(const fs::path &folder, int servicesPort, std::string &error,
              const std::string &servicesHost = "127.0.0.1");
    // A copy another process made (a road's child program runs on its parent's copy).
    void Use(const fs::path &root) { m_root = root; }
    const fs::path &root() const { return m_root; }

private:
    fs::path m_root;
};

// The demo services of a copy, answering on a free loopback port in this process. Every
// request's method and path is kept (never a body).
class InProcessServices
{
public:
    ~InProcessServices();
    // Listens on a free port; the copy's data come later (Load). False when nothing listens.
    bool Listen();
    // Loads the data of the copy and mounts the routes. False with the reason.
    bool Load(const fs::path &root, int dropUploads, std::string &error);
    void Stop();
    int port() const;
    services::DemoServices *services() const { return m_services.get(); }
    // The host the services answer on (a test may hold a request back with an interceptor).
    services::ServiceHost &host() const { return *m_host; }
    // "POST /order" ... in the order they came.
    std::vector<std::string> Requests() const;
    size_t Count(const std::string &methodAndPath) const;
    // The MD5 digests of the order uploads' whole bodies, in the order they came.
    std::vector<std::string> UploadDigests() const;

private:
    std::unique_ptr<services::ServiceHost> m_host;
    std::unique_ptr<services::DemoServices> m_services;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_uploads;
};

// What the hand does with a popup once it shows.
struct PopupAnswer
{
    std::string what; // for the failure messages
    std::function<bool(ShadowPopup &)> matches;
    std::function<void(ShadowPopup &)> act;
};

// The person at the keyboard: clicks, types and answers popups. Popups are answered from a timer,
// so they are answered inside whatever modal loop shows them.
class Hand
{
public:
    Hand();
    ~Hand();

    // A press and a release of the left button in the middle of the control (posted, as the
    // mouse does). The control must be visible and enabled: a person cannot click it otherwise.
    void Click(Window &control);
    // Drags the photo at index of a media list with the left button held and drops it on the
    // point of the target window (in its client coordinates).
    void Drag(ZNXMediaList &list, size_t index, Window &target, Point at);
    // The child of parent with that control id (null when none).
    static Window *Child(Window &parent, int id);
    // Focus and key presses into an edit field, after selecting its whole text (typing replaces).
    void Type(CDataField &field, const std::wstring &text);
    // Picks a line of a drop-down list by its text, as the user does.
    bool Pick(ComboBox &box, const std::wstring &text);

    // Pumps messages until done() holds; false when it never did within the tests' shared bound
    // (minutes: each step waits on its event, whatever the machine's speed).
    bool WaitUntil(const std::function<bool()> &done);
    // Pumps messages for a while.
    void Idle(int milliseconds);

    // The next popups to be answered, in order.
    void Expect(PopupAnswer answer);
    // Popups that may show without being a question (download progress, the preview player).
    void Tolerate(std::function<bool(ShadowPopup &)> matches);
    size_t Pending() const { return m_expected.size(); }
    // The texts of the popups nobody expected (each answered with Esc after a while).
    const std::vector<std::string> &Unexpected() const { return m_unexpected; }

    // Every popup shown now.
    static std::vector<ShadowPopup *> VisiblePopups();

private:
    void Tick();

    QTimer m_timer;
    bool m_inTick = false;
    std::deque<PopupAnswer> m_expected;
    std::vector<std::function<bool(ShadowPopup &)>> m_tolerated;
    std::map<WindowHandle, long long> m_seen; // popup -> when it was first seen unanswered
    std::vector<WindowHandle> m_answered;
    std::vector<std::string> m_unexpected;
};

// The text a message popup shows (title, text and subtext), for failure messages.
std::string PopupText(ShadowPopup &popup);

// A program run: the application object started on the copy, its main window, and its end.
class ProgramRun
{
public:
    ~ProgramRun();
    // Starts the application object; false when InitInstance refused.
    bool Start(const fs::path &root);
    QORAppControl *main() const;
    QORDialogWnd *page() const;
    int pageId() const;
    // Closes the main window as its close box does and runs the message loop to its end, then
    // the application object's shut-down. The exit code of ExitInstance.
    int Close();
    // Runs the message loop to its end, as the program's main loop does once something in it
    // asked to end (its Close button), then the shut-down: the exit code of ExitInstance. A
    // program that never ends fails the test rather than hanging it.
    int RunToTheEnd();
    // Ends without the close box: what is left after the loop (tests of a program that ends).
    Tovaline *app() const { return m_app.get(); }

private:
    std::unique_ptr<Tovaline> m_app;
    bool m_closed = false;
};

// 640x480 JPEG photos, each with its own colours, named IMG_0001.jpg ... in folder.
void MakePhotos(const fs::path &folder, int count);

// Every regular file below folder whose bytes hold one of the texts.
std::vector<fs::path> FilesHolding(const fs::path &folder, const std::vector<std::string> &texts);

// The environment of an end-to-end program: its own data home, runtime folder, and a user
// folders file naming the Pictures folder. Call from main before the Qt application.
void PrepareHome(const fs::path &home);
// Without a display (the offscreen platform), a screen of that size rather than the platform's
// 800 x 600, on which the window has its design size. Call after PrepareHome, before the Qt
// application.
void UseOffscreenScreenOf(int width, int height);
// The Pictures folder PrepareHome named.
fs::path PicturesFolder();
fs::path HomeFolder();

} // namespace zenolo::e2e
