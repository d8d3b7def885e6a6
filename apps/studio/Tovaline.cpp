#include "apps/studio/Tovaline.h"

#include "framework/app/CommandLine.h"
#include "framework/app/ReportError.h"
#include "framework/cab/CabinetTool.h"
#include "framework/app/IntroWindow.h"
#include "framework/app/PathRoots.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "model/CProject.h"
#include "model/QORDatabase.h"
#include "model/QORElement.h"
#include "platform/base/LockFile.h"
#include "platform/base/StartupTrace.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/InputBlock.h"
#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"
#include "platform/web/WebView.h"
#include "render/RenderClasses.h"
#include "toolkit/CThumbnailCache.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/UiGlobals.h"
#include "ordering/DlgEnterShippingPC.h"
#include "ordering/DlgTransmitOrder.h"
#include "ordering/PaidPayment.h"
#include "ordering/DlgXSell.h"
#include "ordering/DlgXSellPayment.h"
#include "ordering/DlgXSellConfirm.h"
#include "ordering/OrderContext.h"
#include "ordering/downloads/AppUpdate.h"
#include "ordering/downloads/DlgDownloading.h"
#include "ordering/services/WebSalesInfo.h"
#include "wizard/DlgAddPhotos.h"
#include "wizard/DlgCustomize.h"
#include "wizard/DlgMusicSelection.h"
#include "wizard/DlgSelectStyle.h"
#include "wizard/DlgSingleStyle.h"
#include "wizard/PageTable.h"
#include "wizard/QORAppControl.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace zenolo {

namespace {

// How long after the main window shows the browser is first thought of starting, and how often
// after that until the window is idle.
constexpr int kPrepareBrowserDelayMs = 1500;
constexpr int kPrepareBrowserRetryMs = 500;

// Starting the browser holds the window's thread for a while (its engine, a GL context for the
// window): it waits until the start is over (the first step shows) and no wait on a service is
// on, so that the window answers all through the start, services frozen or not. Bound to the
// window: a window closed before then starts no browser.
void PrepareBrowserWhenIdle(WindowHandle handle)
{
    auto *frame = dynamic_cast<QORAppControl *>(Window::FromHandle(handle));
    if (!frame || !frame->widget())
        return;
    if (!frame->StartIsOver() || UserInputBlock::IsActive()) {
        QTimer::singleShot(kPrepareBrowserRetryMs, frame->widget(),
                           [handle] { PrepareBrowserWhenIdle(handle); });
        return;
    }
    WebView::Prepare(frame);
}

} // namespace

Tovaline::Tovaline() = default;

Tovaline::~Tovaline()
{
    // The guard object goes with the application object; the lock itself ends with the process.
    m_mainFrame.reset();
    m_intro.reset();
}

BOOL Tovaline::InitInstance()
{
    // An option that needs a value and has none is refused before anything starts, never taken
    // as empty (an empty branding or locale would name no configuration at all).
    if (const std::wstring option = FindOptionWithoutValue(CommandLineText()); !option.empty()) {
        ReportInformation("ZenoloStudio",
                          L"The option %s needs a value.\n usage:\n\t+branding <word>\n\t"
                          L"+locale <language_COUNTRY>\n\t+cacheIn <folder>\n\t+cacheOut "
                          L"<folder>",
                          option);
        exitCode = 2;
        return FALSE;
    }

    // 1. The intro window, painted before anything slow happens. The toolkit's design size is
    // the wizard's; the intro window fits the reference pair.
    UiMetrics().designWidth = 1000;
    UiMetrics().designHeight = 698;
    FitIntroWindowToScreen();
    m_intro = std::make_unique<IntroWindow>();
    if (m_intro->CreateIntro()) {
        m_intro->Show();
        m_intro->Invalidate();
    }
    PumpMessages();
    StartupMark("intro-shown");

    // 2. One instance per user: five waits of two seconds, the intro window kept responsive.
    bool held = false;
    for (int attempt = 0; attempt < guardTries && !held; ++attempt) {
        tovalineSemaphore = std::make_unique<LockFile>();
        held = tovalineSemaphore->TryLockUser(L"tovaline", guardWaitMs, [] { PumpMessages(); });
        if (!held) {
            tovalineSemaphore.reset();
            PumpMessages();
        }
    }
    if (!held) {
        MessageBox(0, kOneInstanceText, L"Zenolo Studio", MB_OK);
        std::fprintf(stderr, "ZenoloStudio: %s\n", ToUtf8(kOneInstanceText).c_str());
        m_intro->Hide();
        exitCode = 1; // a refused start is no success for whoever started it
        return FALSE;
    }

    // 3-5.
    GuardHeldFlag = true;
    StartupMark("guard-held");
    Kestrada::InitInstance();
    StartupMark("framework");

    // 6-18.
    StartDatabase();
    StartupMark("database");
    appArchitecture = 2; // CLIENT
    SetSetting(Setting::Locale, L"en_US");
    SetSetting(Setting::ServerRoot, ExpandPath(GetServerRoot()));
    LoadBaseServer();
    StartupMark("base-server");
    LoadClientStep();
    StartupMark("client-configuration");
    GetFileVersion();
    // The song catalogue and the price lists come from their services once the main window
    // shows (QORAppControl's start-up checks), before its first step.
    InitResourceLists();
    StartupMark("resource-lists");
    StartUserInterface();
    StartupMark("user-interface");
    SetCabinetFolder();
    RegisterWizardPages();
    StartupMark("pages-registered");

    // 19-20. The wait cursor while the main window is made.
    BeginWaitCursor();
    const WindowHandle main = CreateMainWindow();
    EndWaitCursor();
    StartupMark("main-window-created");
    setMainWindow(main);
    m_intro.reset();
    if (!main)
        exitCode = 1;
    return main ? TRUE : FALSE;
}

void Tovaline::StartDatabase()
{
    // The database reaches the configuration loaders of this application object.
    DatabaseHost host;
    host.loadAppConfiguration = [] { GetApp()->LoadAppConfiguration(); };
    host.loadClientConfiguration = [] { GetApp()->LoadClientConfiguration(); };
    host.loadServerConfiguration = [] { GetApp()->LoadServerConfiguration(); };
    host.appConfigurationRoot = []() -> XmlElement * {
        QORApp *app = GetApp();
        return app && app->appConfiguration ? app->appConfiguration->GetRoot() : nullptr;
    };
    QORDatabase::SetHost(host);
    QORDatabase::ClassInitialize();
}

void Tovaline::LoadBaseServer()
{
    QORDatabase::LoadBaseServer();
}

void Tovaline::LoadClientStep()
{
    QORDatabase::LoadClientConfiguration();
}

void Tovaline::InitResourceLists()
{
    QORDatabase::LoadResourceLists();
}

void Tovaline::StartUserInterface()
{
    // The design fitted to the work area and the layout constants scaled with it.
    InitializeUiGlobals();
    QORElement::ClassInitialize();
    // From here on the skin is loaded: the boxes of reports show as message popups whenever the
    // main window has a page to put them over.
    InstallMessagePopupBoxes();
}

void Tovaline::SetCabinetFolder()
{
    SetCabinetToolFolder(GetInstallFolder());
}

void Tovaline::RegisterWizardPages()
{
    RegisterAppControlClass();
    // The steps in their order.
    PageTable() = {
        {kPageSelectStyle, L"DLG_SELECT_STYLE", kMaskSelectStyle, &DlgSelectStyle::NewPage},
        {kPageSelectStyle, L"DLG_SINGLE_STYLE", kMaskSingleStyle, &DlgSingleStyle::NewPage},
        {kPageAddPhotos, L"DLG_ADD_PHOTOS", kMaskEveryMode, &DlgAddPhotos::NewPage},
        {kPageCustomize, L"DLG_CUSTOMIZE", kMaskEveryMode, &CreateDlgCustomize},
        {kPageShipping, L"DLG_ENTER_SHIPPINGPC", kMaskOrdering, &MakePage<DlgEnterShippingPC>},
        {kPageCrossSell, L"DLG_CROSS_SELL", kMaskOrdering, &DlgXSell::NewPage},
        {kPagePayment, L"DLG_CROSS_SELL_PAYMENT", kMaskOrdering, &MakePage<DlgXSellPayment>},
        {kPageTransmitOrder, L"DLG_TRANSMIT_ORDER", kMaskEveryMode, &DlgTransmitOrder::NewPage},
        {kPageConfirmation, L"DLG_CROSS_SELL_CONFIRM", kMaskOrdering, &DlgXSellConfirm::NewPage},
    };
    // The add-photos page reaches the main window through these.
    AddPhotosWizard photos;
    photos.next = [] {
        if (CurrentAppControl)
            CurrentAppControl->Next();
    };
    photos.back = [] {
        if (CurrentAppControl)
            CurrentAppControl->Back();
    };
    photos.findPage = [](int pageId) -> QORDialogWnd * {
        return CurrentAppControl ? CurrentAppControl->FindPage(pageId) : nullptr;
    };
    photos.mainProduct = []() -> QORBuildRequirements * {
        return CurrentAppControl && CurrentAppControl->session()
                   ? CurrentAppControl->session()->mainProduct.get()
                   : nullptr;
    };
    photos.productFolder = [] { return CurrentProductFolder; };
    DlgAddPhotos::SetWizard(std::move(photos));
    // A style that is not installed yet is downloaded and installed when it is chosen.
    RegisterStyleDownloader();
    QORAppControl::SetUpdateCheck([](QORAppControl &window, bool fromProductChange) {
        CheckForAppUpdate(window.handle(), fromProductChange, window.session());
    });
    QORAppControl::SetPaidOrderResume(
        [](QORAppControl &window) { PackRecordedPayment(window.handle()); });
    // The ordering pages reach the main window through these.
    OrderContextHooks hooks;
    hooks.shipAddressId = []() -> std::wstring {
        auto *page = CurrentAppControl
                         ? dynamic_cast<DlgEnterShippingPC *>(CurrentAppControl->FindPage(kPageShipping))
                         : nullptr;
        return page ? page->GetShipAddressId() : std::wstring();
    };
    hooks.orderSent = [] {
        if (CurrentAppControl)
            CurrentAppControl->orderSent = true;
        // The saved project was this order: it is not offered again.
        CProductionSession::ForgetSavedProject();
    };
    hooks.close = [] {
        if (CurrentAppControl)
            CurrentAppControl->CloseApplication();
    };
    SetOrderContextHooks(std::move(hooks));
}

WindowHandle Tovaline::CreateMainWindow()
{
    auto frame = std::make_unique<QORAppControl>();
    if (!frame->Create())
        return 0;
    // Browsers show in it (the help, the sales page, the book's pages): it draws their way from
    // its first show, so that the browser's start below does not blank it.
    WebView::PrepareWindow(*frame);
    frame->ShowWindow(SW_SHOW);
    frame->BringWindowToTop();
    frame->SetFocus();
    const WindowHandle handle = frame->handle();
    m_mainFrame = std::move(frame);
    // The browser (the sales page, the help, the book's pages) starts once the window is up
    // and idle, so that no page waits for it later.
    if (QWidget *w = m_mainFrame->widget())
        QTimer::singleShot(kPrepareBrowserDelayMs, w, [handle] { PrepareBrowserWhenIdle(handle); });
    return handle;
}

void Tovaline::StopSubsystems()
{
    DeleteWebSalesInfo();
    ReleaseUiGlobals();
    QORElement::ClassTerminate();
    // The render classes may never have started (the preview starts them); ending them is safe.
    TerminateRenderClasses();
    QORDatabase::ClassTerminate();
}

int Tovaline::ExitInstance()
{
    // A project save still being written ends before the data it reads goes.
    CProject::WaitForSaves();
    // The main window and its pages go before what they drew with.
    m_mainFrame.reset();
    m_intro.reset();
    setMainWindow(0);
    UninstallMessagePopupBoxes();
    SetOrderContextHooks({});
    PageTable().clear();
    // Thumbnails are made from the server records the framework's end removes.
    CThumbnailCache::Instance().Stop();
    StopSubsystems();
    return QORApp::ExitInstance();
}

} // namespace zenolo
