// ZenoloToolkitDemo <demo folder> [--shot <file.png>] [--no-popup]
//
// Loads the skin of a demo installation, opens a main window with a wizard page made through the
// page base (step tabs, help, logo, skinned buttons, a label, a progress bar and the spinner) and
// shows a message popup over it. With --shot the window is saved as a picture once the popup
// shows, and the program ends.

#include "framework/app/Settings.h"
#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/ElementTypes.h"
#include "framework/xml/XmlDocument.h"
#include "model/QORDatabase.h"
#include "platform/base/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Timer.h"
#include "toolkit/CAnimatedGif.h"
#include "toolkit/CProgressBar.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/QORDialogWnd.h"
#include "toolkit/UiGlobals.h"

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace zenolo;

namespace {

// Timer id that DemoFrame::OnMessage recognises. main sets it for 500 ms, and the handler kills
// it, so it fires once.
constexpr UINT_PTR kPopupTimer = 1;

// Top-level window that also hosts the page. Closing it ends application.Run, and its single timer
// tick runs onTimer.
class DemoFrame : public QORFrameWnd, public QORPageHost
{
public:
    ~DemoFrame() override { DestroyWindow(); }
    WindowHandle GetHostWindow() const override { return handle(); }
    unsigned GetModeByte() const override { return 0x1A; }
    // Accepts any step request without acting on it.
    bool ShowStep(int, bool) override { return true; }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        // A close posts the quit message instead of destroying the window here. Run then returns,
        // and main tears the windows down in its own order.
        if (msg == WM_CLOSE) {
            PostQuitMessage(0);
            return 0;
        }
        if (msg == WM_TIMER && wParam == kPopupTimer) {
            // Killed before the callback, so the popup and the snapshot happen once rather than
            // every 500 ms.
            KillTimer(handle(), kPopupTimer);
            if (onTimer)
                onTimer();
            return 0;
        }
        return QORFrameWnd::OnMessage(msg, wParam, lParam);
    }
    // Set by main after the window exists. When empty, the timer merely stops.
    std::function<void()> onTimer;
};

class DemoPage : public QORDialogWnd
{
public:
    ~DemoPage() override
    {
        // Child controls are destroyed before the page's own window goes.
        m_back.DestroyWindow();
        m_next.DestroyWindow();
        m_title.DestroyWindow();
        m_bar.DestroyWindow();
        m_spinner.DestroyWindow();
    }
    bool Create(QORPageHost *host, int left, int top, int right, int bottom) override
    {
        // The page's name serves both as the frame name and, below, as the background it draws.
        if (!CreateFrame(host, Rect{left, top, right, bottom}, true, GetName(), GetId()))
            return false;
        SetBackground(GetName());
        // Coordinates are in the 1000 by 698 design space. Back and Next get ids 1 and 2, at the
        // lower right.
        m_back.Create(L"BTN_BACK", handle(), 700, 664, 834, 688, WS_CHILD | WS_VISIBLE, 1);
        // Each control is given the page's background so it draws over the page picture.
        m_back.SetParentBackground(&m_pageBackground);
        m_back.SetLabelAlignment(0);
        m_next.Create(L"BTN_NEXT", handle(), 850, 664, 984, 688, WS_CHILD | WS_VISIBLE, 2);
        m_next.SetParentBackground(&m_pageBackground);
        m_next.SetLabelAlignment(0);
        // The title is configured only when it was created; the other controls go on regardless.
        if (m_title.Create(L"APP_TITLE_LONG", WS_CHILD | WS_VISIBLE, Rect{40, 60, 640, 90},
                           handle(), 0)) {
            m_title.SetDrawMode(CTitleCtrl::SkinnedMode);
            m_title.SetParentBackground(&m_pageBackground);
            m_title.SetAlignment(0x404);
        }
        m_bar.Create(L"PROGRESS", Rect{40, 120, 478, 156}, handle(), WS_CHILD | WS_VISIBLE, 0);
        m_bar.SetParentBackground(&m_pageBackground);
        m_bar.SetPosition(60);
        m_spinner.Create(L"PROGRESS_ANIMATION", Rect{490, 122, 522, 154}, handle(),
                         WS_CHILD | WS_VISIBLE, 0);
        // Started at once so the animation is running when the snapshot is taken.
        m_spinner.Start();
        return true;
    }
    int GetId() const override { return kPageAddPhotos; }
    std::wstring GetName() const override { return L"DLG_ADD_PHOTOS"; }
    void Activate() override { SetFocus(); }
    // Covers the whole client area with the page background; the child controls paint over it.
    int Draw(DeviceContext &dc) override
    {
        const Rect client = GetClientRect();
        dc.Copy(m_pageBackground, 0, 0, client.Width(), client.Height(), 0, 0);
        return 1;
    }

private:
    CPushButtonCtrl m_back, m_next;
    CTitleCtrl m_title;
    CProgressBar m_bar;
    CAnimatedGif m_spinner;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ZenoloToolkitDemo <demo folder> [--shot file.png] "
                             "[--no-popup]\n");
        return 2;
    }
    std::string shot;
    bool popup = true;
    // Options follow the folder. Unknown ones are ignored, as is --shot without a file.
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--shot") && i + 1 < argc)
            shot = argv[++i];
        else if (!std::strcmp(argv[i], "--no-popup"))
            popup = false;
    }
    Application application(argc, argv);

    const std::wstring demo = FromUtf8(std::filesystem::absolute(argv[1]).string());
    RegisterFrameworkElementTypes();
    QORDatabase::ClassInitialize();
    SetSetting(Setting::ServerRoot, demo);
    SetSetting(Setting::HostRoot, demo);
    InitializeImaging();
    XmlDocument config;
    // The configuration is read from the folder's English resource set and must read completely,
    // or the program ends with 1.
    if (!config.Open(demo + L"\\Bin\\Resource.QOR_en_US\\Configuration.xml",
                     XmlReadOptions::Outside()) ||
        !config.Read()) {
        std::fprintf(stderr, "the demo configuration does not read\n");
        return 1;
    }
    config.ReleaseParser();
    DatabaseHost host;
    // Captures config by reference, so config must outlive every database lookup; it lives until
    // main returns.
    host.appConfigurationRoot = [&config]() { return config.GetRoot(); };
    QORDatabase::SetHost(host);
    QORDatabase::InitResourceLists();

    // The design size matches the splash bitmap's 1000 by 698.
    UiMetrics().designWidth = 1000;
    UiMetrics().designHeight = 698;
    FitIntroWindowToScreen();
    InitializeUiGlobals();
    LoadFieldStyles();
    const Size client = MainClientSize();
    // Client size plus the frame metrics, centred in the work area.
    const Rect area = CenterRectInWorkArea(client.cx + UiMetrics().frameX,
                                           client.cy + UiMetrics().frameY);

    int result = 0;
    {
        // Inner block: the frame and page are destroyed before the UI globals and the database are
        // released below.
        DemoFrame frame;
        frame.CreateEx(0, L"Zenolo Studio", WS_CAPTION | WS_SYSMENU,
                       Rect{area.left, area.top, area.right + 1, area.bottom + 1}, 0, 0);
        frame.SetBackgroundColour(0xFF000000);
        DemoPage page;
        page.Create(&frame, 0, 0, client.cx, client.cy);
        page.Show(SW_SHOW);
        frame.ShowWindow(SW_SHOW);
        page.Activate();
        // Popups are owned by the frame and page. The lookup is cleared at the end of this block,
        // before both are destroyed.
        SetMessageOwnerLookup([&] { return MessageOwners{frame.handle(), page.handle()}; });
        InstallMessagePopupBoxes();

        frame.onTimer = [&] {
            if (!shot.empty()) {
                // Once the popup shows, save the window and end.
                PostToUiThread([&] {
                    PumpPendingMessages();
                    frame.Snapshot().image().save(QString::fromStdString(shot));
                    PostQuitMessage(0);
                });
            }
            if (popup)
                ShowWarningMessage(L"MSG_REQUIRED_PHOTOS", {L"12", L"40"});
        };
        // Half a second lets the window paint before the popup and the snapshot.
        SetTimer(frame.handle(), kPopupTimer, 500);
        result = application.Run();
        UninstallMessagePopupBoxes();
        SetMessageOwnerLookup({});
    }
    ReleaseUiGlobals();
    QORDatabase::ClassTerminate();
    TerminateImaging();
    ShutdownMediaServers();
    return result;
}
