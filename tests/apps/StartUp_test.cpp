// The whole program's start and end, in this process, on a copy of the demo installation
// configured by its installer: the intro window gives way to the main window with the style step,
// the demo style becomes the product, Next leads on, and closing saves the project, ends the
// message loop and leaves no work folder, no lock and no session log behind.

#include "apps/studio/Tovaline.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORDatabase.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/FileSystem.h"
#include "platform/base/LockFile.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/MessagePump.h"
#include "platform/web/WebView.h"
#include "tests/e2e/Road.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/RawServer.h"
#include "tests/support/TempDir.h"
#include "framework/net/QORMediaServer.h"
#include "platform/inet/Internet.h"
#include "tests/support/SystemInput.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/QORDialogWnd.h"
#include "toolkit/TransferWaitView.h"
#include "toolkit/UiGlobals.h"
#include "wizard/DlgSingleStyle.h"
#include "wizard/PageTable.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <memory>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

// The step after the style step, where the table has no page of its own for it yet.
class PhotosStandIn : public QORDialogWnd
{
public:
    bool Create(QORPageHost *host, int left, int top, int right, int bottom) override
    {
        return CreateFrame(host, Rect{left, top, right, bottom}, true, GetName(), GetId());
    }
    int GetId() const override { return kPageAddPhotos; }
    std::wstring GetName() const override { return L"DLG_ADD_PHOTOS"; }
    void Activate() override {}
    int Draw(DeviceContext &) override { return 1; }
};

class TestTovaline : public Tovaline
{
public:
    void RegisterWizardPages() override
    {
        Tovaline::RegisterWizardPages();
        for (PageRecord &row : PageTable()) {
            if (row.id == kPageAddPhotos && !row.factory)
                row.factory = &MakePage<PhotosStandIn>;
        }
    }
};

class StartUpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The demo installation as the build lays it out, configured by its installer. Its
        // server records name a closed port: a demo-services running on this machine (someone's
        // scripts/run) must not change what the program is offered.
        std::string error;
        ASSERT_TRUE(copy.Make(dir.path(), kClosedPort, error)) << error;
        root = copy.root();
        ASSERT_TRUE(fs::exists(root / "Configuration.xml"));
    }

    // The program's application object, set to run from the installation's program folder.
    static std::unique_ptr<TestTovaline> ProgramOn(const fs::path &installation)
    {
        auto app = std::make_unique<TestTovaline>();
        app->setModuleName(L"ZenoloStudio");
        SetSetting(Setting::InstallFolder, FromNativePath((installation / "Bin").string()));
        return app;
    }

    // A second installation whose service records name the port, and a user of its own: no
    // project saved by another test is offered.
    void ServeOn(int port)
    {
        std::string error;
        ASSERT_TRUE(served.Make(servedDir.path(), port, error)) << error;
        environment.Set("XDG_DATA_HOME", (servedDir.path() / "data").string());
    }

    // The window closed as its close button does: the loop ends, the window goes, the program
    // ends cleanly and nothing was told in a box.
    static void CloseAndEnd(std::unique_ptr<TestTovaline> &owned, const MessageBoxRecorder &boxes)
    {
        const WindowHandle h = owned->mainFrame()->handle();
        PostMessage(h, WM_CLOSE, 0, 0);
        RunMessageLoop();
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(owned->ExitInstance(), 0);
        owned.reset();
        for (const auto &box : boxes.boxes())
            ADD_FAILURE() << ToUtf8(box.text);
    }

    static constexpr int kClosedPort = 9;
    e2e::InstallationCopy copy;
    test::TempDir dir;
    fs::path root;
    e2e::InstallationCopy served;
    test::TempDir servedDir;
    test::EnvironmentScope environment;
};

// Longer than the program waits after its main window shows before it starts the browser.
constexpr int kPastBrowserStartMs = 2000;

// First of the file: the browser, once started, stays started for the process, and a later test
// whose window stays up long enough starts it.
TEST_F(StartUpTest, AWindowClosedBeforeTheBrowserStartsLeavesNoBrowserStarting)
{
    ASSERT_FALSE(WebView::IsPrepared()) << "the browser was started before this test";
    MessageBoxRecorder boxes;
    auto owned = ProgramOn(root);
    TestTovaline &app = *owned;
    ASSERT_EQ(app.InitInstance(), TRUE);
    QORAppControl *main = app.mainFrame();
    ASSERT_NE(main, nullptr);
    // Nothing has run since the window was made, so the browser is not started yet; the window
    // is closed at once.
    EXPECT_FALSE(WebView::IsPrepared());
    const WindowHandle h = main->handle();
    SendMessage(h, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(h));
    RunMessageLoop();
    EXPECT_EQ(app.ExitInstance(), 0);
    owned.reset();

    // Past the moment the browser was due (a later timer of the same kind fires after it):
    // nothing started it for the closed window.
    QEventLoop wait;
    QTimer::singleShot(kPastBrowserStartMs, Qt::PreciseTimer, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_FALSE(WebView::IsPrepared());
    for (const auto &box : boxes.boxes())
        ADD_FAILURE() << ToUtf8(box.text);
}

// Every service frozen, as stopped processes are: they take connections and requests into
// their buffers and never answer. The window answers all through the start: nothing holds its
// thread (the browser's start, which does, waits until the first step shows), and the person's
// Esc ends the wait at once, as its Cancel does: the first step comes without the services, and
// no further request goes to them.
TEST_F(StartUpTest, WithEveryServiceFrozenTheWindowAnswersAndItsCancelEndsTheStartsWait)
{
    ASSERT_FALSE(WebView::IsPrepared()) << "the browser was started before this test";
    test::RawServer frozen;
    ASSERT_TRUE(frozen.Frozen());
    ASSERT_NO_FATAL_FAILURE(ServeOn(frozen.Port()));
    // Only the Esc ends this wait, however slowly the machine gets to it.
    QORAppControl::SetStartupServiceWait(std::chrono::minutes(10));
    struct WaitBack
    {
        ~WaitBack() { QORAppControl::SetStartupServiceWait(std::chrono::milliseconds(0)); }
    } waitBack;

    MessageBoxRecorder boxes;
    auto owned = ProgramOn(served.root());
    TestTovaline &app = *owned;
    ASSERT_EQ(app.InitInstance(), TRUE);
    QORAppControl *main = app.mainFrame();
    ASSERT_NE(main, nullptr);

    // The Esc is pressed from the window's own timer, which runs only while the window's thread
    // is free: the press itself shows that the window answered while the start waited.
    bool clicked = false;
    bool browserBeforeFirstStep = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!main->currentPage() && WebView::IsPrepared())
            browserBeforeFirstStep = true;
        if (clicked)
            return;
        // The Cancel beside the waiting picture, once the wait shows it.
        for (Window *child : main->GetChildren())
            if (auto *button = dynamic_cast<CPushButtonCtrl *>(child);
                button && button->IsWindowVisible() &&
                button->bounds().left == TransferWaitView::kCancelRect.left &&
                button->bounds().top == TransferWaitView::kCancelRect.top) {
                clicked = true;
                // The key a person presses to end a wait (the window is shown scaled here, so a
                // click would need the scale; the keys go where the window sends them).
                test::SystemKey(button->widget(), Qt::Key_Escape);
                return;
            }
    });
    tick.start(5);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    RunModalLoop([&] {
        return main->currentPage() != nullptr || std::chrono::steady_clock::now() > giveUp;
    });
    tick.stop();

    ASSERT_NE(main->currentPage(), nullptr) << "the first step never came";
    EXPECT_EQ(main->currentPage()->GetId(), kPageSelectStyle);
    EXPECT_TRUE(clicked) << "the start's wait showed no Cancel";
    EXPECT_FALSE(browserBeforeFirstStep) << "the browser's start held the window during the start";
    // The Cancel, not the wait's time, ended the start's requests.
    for (const wchar_t *service : {L"AudioResourceServer"}) {
        QORMediaServer *record = FindMediaServer(L"", service);
        ASSERT_NE(record, nullptr) << ToUtf8(service);
        EXPECT_EQ(record->lastError.load(), inet::ERROR_INTERNET_OPERATION_CANCELLED)
            << ToUtf8(service);
    }
    // How soon the window answers and how soon its Cancel ends the wait are the benchmark's
    // (bench/startup/bench_frozen_start.py).

    CloseAndEnd(owned, boxes);
}

TEST_F(StartUpTest, TheProgramStartsShowsTheStyleStepAndClosesCleanly)
{
    MessageBoxRecorder boxes;
    auto owned = ProgramOn(root);
    TestTovaline &app = *owned;
    ASSERT_EQ(app.InitInstance(), TRUE);

    // The main window, made and shown; the intro window is gone.
    QORAppControl *main = app.mainFrame();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(CurrentAppControl, main);
    EXPECT_EQ(app.mainWindow(), main->handle());
    EXPECT_TRUE(main->IsWindowVisible());
    EXPECT_EQ(main->GetWindowText(), QORDatabase::FindStringResource(L"APP_TITLE_LONG"));
    const Size client = MainClientSize();
    EXPECT_EQ(main->GetClientRect().Width(), client.cx);
    EXPECT_EQ(main->GetClientRect().Height(), client.cy);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_TRUE(!w->isVisible() || Window::FromWidget(w) == main)
            << w->windowTitle().toStdString();
    // The server root is the copy; the work folder was made anew.
    EXPECT_EQ(fs::path(ToNativePath(GetServerRoot())), root);
    const std::wstring work = GetWorkFolder();
    const std::wstring clientRoot = GetClientRoot();
    EXPECT_TRUE(IsFolder(work)) << ToUtf8(work);

    // The start-up messages: the checks, then the style step of the one product option.
    for (int i = 0; i < 20 && !main->currentPage(); ++i)
        PumpPendingMessages();
    auto *style = dynamic_cast<DlgSingleStyle *>(main->currentPage());
    ASSERT_NE(style, nullptr);
    EXPECT_TRUE(style->IsWindowVisible());
    CProductionSession *session = main->session();
    ASSERT_NE(session->mainProduct, nullptr);
    EXPECT_EQ(session->mainProduct->GetAttribute(int(tok::sku))->GetValue(), L"QOR-10-0001");
    EXPECT_EQ(CurrentProductFolder, L"QOR-10-0001");
    EXPECT_FALSE(style->sample.title.GetText().empty());

    // Start: the next step.
    SendMessage(style->handle(), WM_COMMAND, kCmdStart, 0);
    ASSERT_NE(main->currentPage(), nullptr);
    EXPECT_EQ(main->currentPage()->GetId(), kPageAddPhotos);

    // One photo assigned, so the close saves the project.
    auto photo = Image::Create(320, 240, PixelFormat::Bgr24);
    const std::wstring photoPath = FromNativePath((dir.path() / "photo.jpg").string());
    ASSERT_EQ(QORMediaServer::SaveBitmapFile(photo.get(), photoPath), 0);
    XmlElement *photos = session->mainProduct->Find(L"PRODUCTION_PHOTOS", int(tok::id));
    ASSERT_NE(photos, nullptr);
    ASSERT_FALSE(photos->GetChildren().empty());
    photos->GetChildren().front()->AddAttribute(int(tok::value), photoPath);

    // Closing: the loop ends, the window goes.
    const WindowHandle h = main->handle();
    PostMessage(h, WM_CLOSE, 0, 0);
    RunMessageLoop();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(app.ExitInstance(), 0);

    EXPECT_EQ(CurrentAppControl, nullptr);
    EXPECT_FALSE(IsFolder(work));
    EXPECT_FALSE(CProject::ListSaved(clientRoot).empty());
    // The guard is held for as long as the application object lives, then it is free.
    LockFile lock;
    EXPECT_FALSE(lock.TryLockUser(L"tovaline"));
    owned.reset();
    EXPECT_TRUE(lock.TryLockUser(L"tovaline"));
    // No report was made: no session log, no box.
    EXPECT_TRUE(fs::is_empty(root / "QORReportServer"));
    for (const auto &box : boxes.boxes())
        ADD_FAILURE() << ToUtf8(box.text);
}

TEST_F(StartUpTest, TheCataloguesComeOnceTheWindowShowsAndTheFirstStepOffersWhatTheyList)
{
    // The services' price list offers two styles where the installation's configuration lists
    // one: the song catalogue and the three price lists are asked for only once the main window
    // is made, each once, and the first step is the one the fetched price list calls for.
    e2e::InProcessServices services;
    ASSERT_TRUE(services.Listen());
    ASSERT_NO_FATAL_FAILURE(ServeOn(services.port()));
    std::string error;
    ASSERT_TRUE(services.Load(served.root(), 0, error)) << error;
    const std::string catalogues[] = {"POST /catalogue/audio", "POST /matrix/product",
                                      "POST /matrix/shipping", "POST /matrix/music"};

    MessageBoxRecorder boxes;
    auto owned = ProgramOn(served.root());
    TestTovaline &app = *owned;
    ASSERT_EQ(app.InitInstance(), TRUE);
    QORAppControl *main = app.mainFrame();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->IsWindowVisible());
    for (const std::string &request : catalogues)
        EXPECT_EQ(services.Count(request), 0u) << request << " before the window showed";
    // Until then the window knows the configuration's one style.
    ASSERT_NE(main->session()->optionList, nullptr);
    EXPECT_EQ(main->session()->optionList->GetChildren().size(), 1u);

    for (int i = 0; i < 20 && !main->currentPage(); ++i)
        PumpPendingMessages();
    EXPECT_TRUE(main->HasBeenPainted());
    for (const std::string &request : catalogues)
        EXPECT_EQ(services.Count(request), 1u) << request;
    // The song catalogue came first, as the configuration's lists did before it.
    const std::vector<std::string> requests = services.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), catalogues[0]);

    // Two styles: the choice of style, the new one marked new.
    ASSERT_NE(main->currentPage(), nullptr);
    EXPECT_EQ(main->currentPage()->GetId(), kPageSelectStyle);
    EXPECT_EQ(main->GetModeByte() & 3u, 2u);
    CProductionSession *session = main->session();
    ASSERT_NE(session->optionList, nullptr);
    ASSERT_EQ(session->optionList->GetChildren().size(), 2u);
    const XmlElement *second = session->optionList->GetChildren()[1].get();
    EXPECT_EQ(second->GetAttribute(int(tok::refSku))->GetValue(), L"QOR-50-0002");
    EXPECT_NE(second->GetFlags() & 0x10000000u, 0u);

    CloseAndEnd(owned, boxes);
}

// Every service of the installation accepts the request, reads it and never answers (as a
// listener that hangs would): the window keeps serving its timers while the service holds the
// request, the start goes on without the services once its wait for them ran out, and only one
// request was sent (the wait's budget, not each request's own limit in turn, ended it).
TEST_F(StartUpTest, WithASilentServiceTheFirstStepComesAfterOneShortWait)
{
    std::atomic<int> requests{0};
    std::atomic<bool> holding{false};
    test::RawServer silent([&](int socket, const std::string &) {
        ++requests;
        holding = true;
        test::RawServer::WaitUntilPeerCloses(socket, std::chrono::minutes(10));
        holding = false;
    });
    ASSERT_TRUE(silent.Start());
    ASSERT_NO_FATAL_FAILURE(ServeOn(silent.Port()));

    MessageBoxRecorder boxes;
    auto owned = ProgramOn(served.root());
    TestTovaline &app = *owned;
    ASSERT_EQ(app.InitInstance(), TRUE);
    QORAppControl *main = app.mainFrame();
    ASSERT_NE(main, nullptr);

    // The window's timer, served while the service holds the request: a request made on the
    // window's own thread would hold it for as long as the request is held.
    int ticksWhileHeld = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (holding.load())
            ++ticksWhileHeld;
    });
    tick.start(5);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    RunModalLoop([&] {
        return main->currentPage() != nullptr || std::chrono::steady_clock::now() > giveUp;
    });
    tick.stop();

    ASSERT_NE(main->currentPage(), nullptr) << "the first step never came";
    EXPECT_EQ(main->currentPage()->GetId(), kPageSelectStyle);
    EXPECT_EQ(requests.load(), 1);
    EXPECT_GT(ticksWhileHeld, 0) << "the window served nothing while the service held it";
    // Without the price list the window offers the configuration's one style.
    EXPECT_EQ(main->session()->optionList->GetChildren().size(), 1u);

    CloseAndEnd(owned, boxes);
}

// Closed while the start waits on a silent service, the program ends at once: the request is
// broken off and nothing more is asked of the services.
TEST_F(StartUpTest, ClosingWhileTheStartWaitsOnASilentServiceEndsTheProgram)
{
    std::atomic<int> requests{0};
    test::RawServer silent([&](int socket, const std::string &) {
        ++requests;
        WakeMessageLoop();
        test::RawServer::WaitUntilPeerCloses(socket, std::chrono::minutes(10));
    });
    ASSERT_TRUE(silent.Start());
    ASSERT_NO_FATAL_FAILURE(ServeOn(silent.Port()));

    MessageBoxRecorder boxes;
    auto owned = ProgramOn(served.root());
    TestTovaline &app = *owned;
    ASSERT_EQ(app.InitInstance(), TRUE);
    QORAppControl *main = app.mainFrame();
    ASSERT_NE(main, nullptr);
    const WindowHandle h = main->handle();
    bool asked = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (requests.load() == 0 || asked)
            return;
        asked = true;
        main->widget()->close(); // the window manager's close button
    });
    tick.start(5);
    RunMessageLoop();
    tick.stop();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(app.ExitInstance(), 0);
    owned.reset();
    for (const auto &box : boxes.boxes())
        ADD_FAILURE() << ToUtf8(box.text);
}

} // namespace

// The program starts its browser engine once the main window shows, whose sandbox cannot run as
// root (the roads' support gives the sanitizer the browser's allowance).
int main(int argc, char **argv)
{
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    static test::TempDir home;
    const std::string runtime = (home.path() / "run").string();
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    zenolo::Application application(argc, argv, true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
