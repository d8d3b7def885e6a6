/*
 * Builds and drives end-to-end runs of the whole program inside the test process. InstallationCopy
 * copies the demo installation, points its XML server records at the in-process services and runs
 * the installer on the copy. InProcessServices hosts the demo services and records each request
 * under a mutex. Hand posts mouse and key input and answers popups from a 25 ms timer, and
 * ProgramRun starts and ends the application object. The order of calls is Listen, then Make with
 * port(), then Load: Make needs the port, and Load mounts on the host that Listen creates.
 */
#include "tests/e2e/Road.h"

#include "framework/app/Settings.h"
#include "platform/base/Path.h"
#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "platform/crypto/Md5.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"
#include "tests/support/TestPaths.h"
#include "tests/support/Wait.h"
#include "toolkit/CDataField.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/QORDialogWnd.h"
#include "toolkit/ShadowPopup.h"
#include "toolkit/ZNXMediaList.h"
#include "wizard/QORAppControl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Qt WebEngine's own allocations (the cross-sell page's browser) trip the first check. Freed
// memory is overwritten, so that a read of a deleted object by Qt's own code (which the address
// checker does not see) reads garbage and fails every time rather than now and then.
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0:max_free_fill_size=4096:free_fill_byte=255";
}

namespace zenolo::e2e {

namespace {

// Set by PrepareHome and read by UseOffscreenScreenOf, PicturesFolder and HomeFolder; it stays
// empty until PrepareHome runs.
fs::path g_home;

// Reads in binary mode so the bytes come back unchanged; a file that cannot be opened yields an
// empty string.
std::string ReadWhole(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates, so the file ends up holding exactly the given text.
void WriteWhole(const fs::path &file, const std::string &text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A link to a built program (a copy where links cannot be made).
void PlaceProgram(const fs::path &from, const fs::path &to)
{
    std::error_code error;
    // The error_code overload does not throw, so a failed link (for example, across file systems)
    // falls back to a copy; that copy_file call does throw if it also fails.
    fs::create_hard_link(from, to, error);
    if (error)
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Uses a steady clock so deadlines built from it are not moved by changes to the wall clock.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

fs::path ProgramFolder()
{
    return test::ProgramFolder();
}

// ---- InstallationCopy -----------------------------------------------------------------------

bool InstallationCopy::Make(const fs::path &folder, int servicesPort, std::string &error,
                            const std::string &servicesHost)
{
    // The demo installation as the build lays it out, without its programs but the cabinet tool
    // and the installer, which configures the copy.
    const fs::path source = ProgramFolder().parent_path() / "demo";
    // The presence of this file is the sign that the build laid out the demo installation.
    if (!fs::exists(source / "Bin" / "Install.ZNX_en_US")) {
        error = "no demo installation at " + source.string();
        return false;
    }
    m_root = folder / "demo";
    fs::create_directories(m_root);
    // The copy has no overwrite option, so the target folder must be fresh: fs::copy throws when a
    // file is already there.
    for (const auto &entry : fs::directory_iterator(source)) {
        if (entry.path().filename() == "Bin")
            continue;
        fs::copy(entry.path(), m_root / entry.path().filename(), fs::copy_options::recursive);
    }
    fs::create_directories(m_root / "Bin");
    // Only Bin's subfolders are copied; its programs are left out, and the two placed below are
    // the only ones the copy gets.
    for (const auto &entry : fs::directory_iterator(source / "Bin")) {
        if (entry.is_directory())
            fs::copy(entry.path(), m_root / "Bin" / entry.path().filename(),
                     fs::copy_options::recursive);
    }
    fs::create_directories(m_root / "QORReportServer");
    PlaceProgram(ProgramFolder() / "cabarc", m_root / "Bin" / "cabarc");
    PlaceProgram(ProgramFolder() / "ZenoloInstall", m_root / "Bin" / "ZenoloInstall");

    // The server records name the services' fixed port; this copy's services listen elsewhere.
    const std::string fixed = "127.0.0.1:" + std::to_string(services::kDemoServicesPort);
    const std::string mine = servicesHost + ":" + std::to_string(servicesPort);
    for (const auto &entry : fs::recursive_directory_iterator(m_root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".xml")
            continue;
        std::string text = ReadWhole(entry.path());
        bool changed = false;
        for (size_t at = text.find(fixed); at != std::string::npos; at = text.find(fixed, at)) {
            text.replace(at, fixed.size(), mine);
            // Searching resumes after the inserted text, so a replacement that itself contains the
            // fixed text is never scanned again.
            at += mine.size();
            changed = true;
        }
        // Only files that held the fixed address are rewritten.
        if (changed)
            WriteWhole(entry.path(), text);
    }

    ProcessOptions options;
    options.program = FromNativePath((m_root / "Bin" / "ZenoloInstall").string());
    options.arguments = {L"+setting", L"silent"};
    options.stderrFile = FromNativePath((folder / "install-err.txt").string());
    // Success needs both exit code 0 and the Configuration.xml the installer writes; the
    // installer's stderr becomes the error text.
    if (RunProcess(options) != 0 || !fs::exists(m_root / "Configuration.xml")) {
        error = "the installer failed: " + ReadWhole(folder / "install-err.txt");
        return false;
    }
    return true;
}

// ---- InProcessServices ----------------------------------------------------------------------

InProcessServices::~InProcessServices()
{
    Stop();
}

bool InProcessServices::Listen()
{
    // A second Listen replaces the earlier host.
    m_host = std::make_unique<services::ServiceHost>();
    m_host->SetWipeRequests(true);
    // The observer's writes take the same mutex that Requests, UploadDigests and Count take. Each
    // request adds "method path", and only order requests also add an MD5 digest of the body.
    m_host->SetObserver([this](const services::ServiceRequest &request) {
        std::scoped_lock lock(m_mutex);
        m_requests.push_back(request.method + " " + request.path);
        if (request.path == services::kOrderPath)
            m_uploads.push_back(Md5::OfText(request.body));
    });
    // Passes port 0; the port that is actually used is read later through port().
    return m_host->Start(0);
}

// Listen must come first, because Mount dereferences m_host.
bool InProcessServices::Load(const fs::path &root, int dropUploads, std::string &error)
{
    services::DemoServicesSettings settings;
    settings.serverRoot = root;
    settings.dataFolder = root / "DemoServices";
    settings.cabinetTool = root / "Bin" / "cabarc";
    settings.dropUploads = dropUploads;
    m_services = std::make_unique<services::DemoServices>(settings);
    // When loading fails, the services object is kept but its routes are not mounted.
    if (!m_services->Load(error))
        return false;
    m_services->Mount(*m_host);
    return true;
}

void InProcessServices::Stop()
{
    if (m_host)
        m_host->Stop();
}

int InProcessServices::port() const
{
    // Returns 0 before Listen.
    return m_host ? m_host->Port() : 0;
}

std::vector<std::string> InProcessServices::Requests() const
{
    std::scoped_lock lock(m_mutex);
    // Returns a copy taken under the lock, so the caller gets a snapshot while requests keep
    // arriving.
    return m_requests;
}

std::vector<std::string> InProcessServices::UploadDigests() const
{
    std::scoped_lock lock(m_mutex);
    return m_uploads;
}

size_t InProcessServices::Count(const std::string &methodAndPath) const
{
    std::scoped_lock lock(m_mutex);
    // Counts only exact matches of the recorded "method path" strings.
    return size_t(std::count(m_requests.begin(), m_requests.end(), methodAndPath));
}

// ---- Hand -----------------------------------------------------------------------------------

Hand::Hand()
{
    m_timer.setInterval(25);
    // QTimer fires in any event loop on this thread, including modal ones, which is how Tick
    // reaches popups shown inside them.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
    m_timer.start();
}

Hand::~Hand()
{
    m_timer.stop();
}

void Hand::Click(Window &control)
{
    // ASSERT returns from Click when it fails, so nothing is posted to a destroyed control.
    ASSERT_TRUE(control.isAlive()) << "the control is gone";
    // A person clicks a control once it shows and takes clicks: a button a page enables when its
    // work is done, or one under a message that is still open, is waited for, not clicked dead.
    EXPECT_TRUE(WaitUntil([&] { return control.IsWindowVisible() && control.IsWindowEnabled(); }))
        << "the control never became " << (control.IsWindowVisible() ? "enabled" : "visible");
    const Rect client = control.GetClientRect();
    // Uses the client centre, with x in the low word and y in the high word: an 80 x 24 control is
    // clicked at (40, 12).
    const LPARAM at = MAKELPARAM(client.Width() / 2, client.Height() / 2);
    // The messages are posted, not sent, so they take effect only when the caller pumps, for
    // example through WaitUntil or Idle.
    PostMessage(control.handle(), WM_MOUSEMOVE, 0, at);
    PostMessage(control.handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessage(control.handle(), WM_LBUTTONUP, 0, at);
}

void Hand::Drag(ZNXMediaList &list, size_t index, Window &target, Point at)
{
    // ASSERT returns early when the index is out of range.
    ASSERT_LT(index, list.items().size());
    const Rect cell = list.items()[index]->cell;
    const Point from{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    // The drop point is converted through screen coordinates into the list's client coordinates,
    // because every message goes to the list.
    const Point to = list.ScreenToClient(target.ClientToScreen(at));
    const WindowHandle h = list.handle();
    PostMessage(h, WM_MOUSEMOVE, 0, MAKELPARAM(from.x, from.y));
    PostMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
    // Past the drag threshold, then over the target in a few steps, then released there.
    for (int step = 1; step <= 4; ++step) {
        // From (100,50) to (300,250), the steps reach (162,112), (200,150), (250,200) and
        // (300,250); the extra 12 pixels on the first step push past the drag threshold.
        const int x = from.x + (to.x - from.x) * step / 4 + (step == 1 ? 12 : 0);
        const int y = from.y + (to.y - from.y) * step / 4 + (step == 1 ? 12 : 0);
        PostMessage(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
    }
    PostMessage(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
    PostMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
}

// Returns the first match in GetChildren's order.
Window *Hand::Child(Window &parent, int id)
{
    for (Window *child : parent.GetChildren())
        if (child->GetDlgCtrlID() == id)
            return child;
    return nullptr;
}

void Hand::Type(CDataField &field, const std::wstring &text)
{
    field.SetFocus();
    // Selecting 0 to -1 selects all the text, so the keys replace it; for empty text, Delete
    // removes the selection.
    SendMessage(field.handle(), EM_SETSEL, 0, -1);
    if (text.empty()) {
        QTest::keyClick(field.widget(), Qt::Key_Delete);
        return;
    }
    QTest::keyClicks(field.widget(), QString::fromStdWString(text));
}

bool Hand::Pick(ComboBox &box, const std::wstring &text)
{
    // Picks the first line whose text matches exactly; on false, nothing is picked.
    for (int i = 0; i < box.GetCount(); ++i) {
        if (box.GetLBText(i) == text) {
            box.PickItem(i);
            return true;
        }
    }
    return false;
}

bool Hand::WaitUntil(const std::function<bool()> &done)
{
    return test::PumpUntil(done);
}

void Hand::Idle(int milliseconds)
{
    // Pumps about every 10 ms until the deadline; a value of 0 or less returns at once.
    const long long end = NowMs() + milliseconds;
    while (NowMs() < end) {
        PumpPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Hand::Expect(PopupAnswer answer)
{
    // Expected answers are matched first in, first out; Tick only ever tries the front one.
    m_expected.push_back(std::move(answer));
}

void Hand::Tolerate(std::function<bool(ShadowPopup &)> matches)
{
    m_tolerated.push_back(std::move(matches));
}

std::vector<ShadowPopup *> Hand::VisiblePopups()
{
    std::vector<ShadowPopup *> popups;
    // Several widgets can map to the same popup window, so duplicates are dropped; hidden, closed
    // or dead popups are left out.
    for (QWidget *widget : QApplication::allWidgets()) {
        Window *window = Window::FromWidget(widget);
        auto *popup = dynamic_cast<ShadowPopup *>(window);
        if (popup && popup->isAlive() && popup->IsWindowVisible() && !popup->IsClosed() &&
            std::find(popups.begin(), popups.end(), popup) == popups.end())
            popups.push_back(popup);
    }
    return popups;
}

void Hand::Tick()
{
    // Guards against re-entry, since act or SendMessage may pump messages, and the timer would
    // then start another Tick.
    if (m_inTick)
        return;
    m_inTick = true;
    const std::vector<ShadowPopup *> popups = VisiblePopups();
    // A popup answered before and shown again is a new question.
    std::erase_if(m_answered, [&](WindowHandle h) {
        return std::none_of(popups.begin(), popups.end(),
                            [h](ShadowPopup *p) { return p->handle() == h; });
    });
    for (ShadowPopup *popup : popups) {
        const WindowHandle h = popup->handle();
        if (std::find(m_answered.begin(), m_answered.end(), h) != m_answered.end())
            continue;
        // A popup that does not match the front expectation is checked against the tolerated list
        // and then timed.
        if (!m_expected.empty() && m_expected.front().matches(*popup)) {
            PopupAnswer answer = std::move(m_expected.front());
            m_expected.pop_front();
            m_answered.push_back(h);
            m_seen.erase(h);
            // The answer may run a modal loop of its own, in which this timer answers on.
            m_inTick = false;
            answer.act(*popup);
            return;
        }
        if (std::any_of(m_tolerated.begin(), m_tolerated.end(),
                        [popup](const auto &m) { return m(*popup); }))
            continue;
        const long long now = NowMs();
        // emplace keeps the time of first sighting; fresh is true only on the first tick that sees
        // this popup.
        auto [it, fresh] = m_seen.emplace(h, now);
        // A popup first seen at t=10000 ms is dismissed on the first tick after t=14000.
        if (!fresh && now - it->second > 4000) {
            // Nobody expected it: noted, and dismissed as a person who gives up would.
            std::string text = PopupText(*popup);
            if (!m_expected.empty())
                text += " (while waiting for: " + m_expected.front().what + ")";
            m_unexpected.push_back(text);
            ADD_FAILURE() << "an unexpected popup: " << text;
            m_answered.push_back(h);
            m_seen.erase(it);
            m_inTick = false;
            // Escape is sent synchronously, which may pump messages, so the guard was cleared just
            // before.
            SendMessage(h, WM_KEYUP, VK_ESCAPE, 0);
            return;
        }
    }
    m_inTick = false;
}

std::string PopupText(ShadowPopup &popup)
{
    // The type name is implementation-defined, and mangled under GCC and Clang.
    std::string text = typeid(popup).name();
    text += " \"" + ToUtf8(popup.GetWindowText()) + "\"";
    if (auto *message = dynamic_cast<DlgMessage *>(&popup))
        text += ": " + ToUtf8(message->textLabel().GetText()) + " / " +
                ToUtf8(message->subtextLabel().GetText());
    if (auto *question = dynamic_cast<DlgNoInternet *>(&popup))
        text += ": " + ToUtf8(question->messageLabel().GetText());
    return text;
}

// ---- ProgramRun -----------------------------------------------------------------------------

ProgramRun::~ProgramRun()
{
    // Skipped once Close or RunToTheEnd has run.
    if (m_app && !m_closed)
        Close();
}

bool ProgramRun::Start(const fs::path &root)
{
    m_app = std::make_unique<Tovaline>();
    m_app->setModuleName(L"ZenoloStudio");
    // A guard left by an earlier run in this process is free by now; no long waits for it.
    m_app->guardWaitMs = 200;
    // Set before InitInstance, so the application finds the copy's Bin folder.
    SetSetting(Setting::InstallFolder, FromNativePath((root / "Bin").string()));
    return m_app->InitInstance() == TRUE;
}

QORAppControl *ProgramRun::main() const
{
    return m_app ? m_app->mainFrame() : nullptr;
}

QORDialogWnd *ProgramRun::page() const
{
    // Null when there is no main frame or no current page; pageId then gives 0.
    return main() ? main()->currentPage() : nullptr;
}

int ProgramRun::pageId() const
{
    QORDialogWnd *p = page();
    return p ? p->GetId() : 0;
}

int ProgramRun::Close()
{
    // Set first, so the destructor never closes a second time.
    m_closed = true;
    // When the main window is already gone, the code goes straight to ExitInstance.
    if (QORAppControl *frame = main(); frame && IsWindow(frame->handle())) {
        const WindowHandle h = frame->handle();
        // A close the program refuses (a popup still open, an upload under way) is asked for
        // again, as a person clicks the close box again once the popup is answered. A program
        // that never closes ends the test with a failure rather than hanging it.
        const long long end =
            NowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(test::kGiveUp).count();
        long long nextAsk = 0;
        bool quit = false;
        while (!quit) {
            const long long now = NowMs();
            if (now > end) {
                ADD_FAILURE() << "the program did not close within the tests' bound";
                std::fflush(stdout);
                // _Exit skips destructors and atexit handlers, so stdout is flushed first to keep
                // the test output.
                std::_Exit(1);
            }
            // WM_CLOSE is re-posted every 2 s while the window exists: a close refused at t is
            // asked for again at t+2000.
            if (now >= nextAsk && IsWindow(h)) {
                PostMessage(h, WM_CLOSE, 0, 0);
                nextAsk = now + 2000;
            }
            // The loop ends when PumpPendingMessages returns false.
            quit = !PumpPendingMessages();
            if (!quit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The quit state is cleared once the loop has ended, before the shut-down.
        ClearQuit();
    }
    const int code = m_app->ExitInstance();
    // Resetting m_app makes main(), page() and app() give null from now on.
    m_app.reset();
    return code;
}

int ProgramRun::RunToTheEnd()
{
    // Posts no close; this relies on something in the program having already asked to end.
    m_closed = true;
    const long long end =
        NowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(test::kGiveUp).count();
    while (PumpPendingMessages()) {
        if (NowMs() > end) {
            ADD_FAILURE() << "the program did not end within the tests' bound";
            std::fflush(stdout);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ClearQuit();
    const int code = m_app->ExitInstance();
    m_app.reset();
    return code;
}

// ---- files ----------------------------------------------------------------------------------

void MakePhotos(const fs::path &folder, int count)
{
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        QImage image(640, 480, QImage::Format_RGB32);
        // The sky hue steps 37 degrees per photo and the ground sits 180 degrees from it; for
        // i=10, the sky hue is 10 and the ground hue 190.
        const QColor sky = QColor::fromHsv((i * 37) % 360, 120, 230);
        const QColor ground = QColor::fromHsv((i * 37 + 180) % 360, 200, 120);
        image.fill(sky);
        QPainter painter(&image);
        // The horizon moves from 300 up to 180 in steps of 20, repeating every 7 photos (i=3 gives
        // 240); the rectangle's height runs past the image and is clipped.
        painter.fillRect(0, 300 - (i % 7) * 20, 640, 480, ground);
        painter.setBrush(QColor::fromHsv((i * 53) % 360, 255, 255));
        painter.drawEllipse(40 + (i * 13) % 500, 60 + (i * 29) % 200, 90, 90);
        painter.setPen(Qt::black);
        painter.drawText(20, 460, QString("Photo %1").arg(i + 1));
        painter.end();
        char name[32];
        // Four digits, zero-padded from 1: i=0 gives IMG_0001.jpg.
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i + 1);
        // Saves as JPEG at quality 85; the result of save is not checked.
        image.save(QString::fromStdString((folder / name).string()), "JPG", 85);
    }
}

std::vector<fs::path> FilesHolding(const fs::path &folder, const std::vector<std::string> &texts)
{
    std::vector<fs::path> found;
    std::error_code ec;
    // The error_code overloads keep the scan from throwing; a missing folder gives an empty list.
    if (!fs::exists(folder, ec))
        return found;
    for (auto it = fs::recursive_directory_iterator(
             folder, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // An iteration error ends the scan, and the files found so far are returned.
        if (ec)
            break;
        if (!it->is_regular_file(ec))
            continue;
        const std::string bytes = ReadWhole(it->path());
        // Each file is listed at most once, even when it holds several of the texts.
        for (const std::string &text : texts) {
            if (bytes.find(text) != std::string::npos) {
                found.push_back(it->path());
                break;
            }
        }
    }
    return found;
}

void PrepareHome(const fs::path &home)
{
    g_home = home;
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    // Owner-only access, as the XDG base directory rules require of a runtime folder.
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    fs::create_directories(home / "config");
    fs::create_directories(PicturesFolder());
    fs::create_directories(home / "Desktop");
    // This is the XDG user folders file that desktop lookups read to find the Pictures and Desktop
    // folders.
    WriteWhole(home / "config" / "user-dirs.dirs",
               "XDG_PICTURES_DIR=\"" + PicturesFolder().string() + "\"\nXDG_DESKTOP_DIR=\"" +
                   (home / "Desktop").string() + "\"\n");
}

void UseOffscreenScreenOf(int width, int height)
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    // Acts only on exactly "offscreen", so a second call, seeing the configfile form, changes
    // nothing.
    if (!platform || std::string(platform) != "offscreen")
        return;
    // Depends on g_home, so PrepareHome must come first; otherwise the path is relative.
    const fs::path config = g_home / "offscreen-screen.json";
    WriteWhole(config, "{ \"screens\": [ { \"name\": \"OffscreenScreen\", \"x\": 0, \"y\": 0, "
                       "\"width\": " + std::to_string(width) + ", \"height\": " +
                           std::to_string(height) + ", \"logicalDpi\": 96, "
                           "\"logicalBaseDpi\": 96, \"dpr\": 1 } ] }\n");
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
}

fs::path PicturesFolder()
{
    // Meaningful only after PrepareHome; before it, this is the relative path "Pictures".
    return g_home / "Pictures";
}

fs::path HomeFolder()
{
    return g_home;
}

} // namespace zenolo::e2e
