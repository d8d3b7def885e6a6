#pragma once
// The application object both programs derive from: it fills the path roots, guards against a
// second instance, starts and ends the framework, owns the three configuration documents and the
// list of the machine's drives.
//
// The client configuration's application element supplies (each only when present):
//   appArchitecture, userAccess   bit sets over AppModeTokens
//   appVersion                    the version text
//   appNotification               "%Y%m%d" of the last update check
//   appBranding, appLocale        only while branding and locale still have their defaults
//   cacheIn, cacheOut             the sample-media and jobs folders (expanded)
//   appDomain, appCategory        the words of the HTTP User-Agent

#include "framework/app/Drives.h"
#include "platform/ui/Message.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

class XmlDocument;
class LockFile;

using BOOL = int;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Set by a derived class that already holds the single-instance guard, so that QORApp takes no
// guard of its own.
extern std::atomic<bool> GuardHeldFlag;

class QORApp
{
public:
    QORApp();
    virtual ~QORApp();
    QORApp(const QORApp &) = delete;
    QORApp &operator=(const QORApp &) = delete;

    // TRUE lets the message loop run; FALSE ends the program (ExitInstance still runs).
    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // The configuration documents (the database calls these).
    virtual void LoadAppConfiguration();
    virtual void LoadClientConfiguration();
    virtual void LoadServerConfiguration();

    // ---- drives
    // Watches mounts for window (WM_SHELL_CHANGE_NOTIFY) and adds every drive of the machine.
    int EnumerateDrives(WindowHandle window);
    // 0 (also when nothing was added), or E_FAIL for a remote drive while they are not allowed.
    int AddDrive(std::wstring_view rootPath);
    // 0, or E_FAIL when no record has exactly that root path.
    int RemoveDrive(std::wstring_view rootPath);
    // Stops every mount watch, then deletes every record; 0.
    int ClearDriveList();

    // The program's base name (from the executable unless a test sets it).
    const std::wstring &moduleName() const { return m_moduleName; }
    void setModuleName(std::wstring_view name) { m_moduleName = name; }
    // The main window (0 until one exists).
    WindowHandle mainWindow() const { return m_mainWindow; }
    void setMainWindow(WindowHandle window);
    // Tells the report layer the access mode after a change of userAccess.
    void setUserAccess(int access);

    // Deletes the work folder with everything in it, but only when it is a real folder strictly
    // inside the client root: an empty or unexpanded root ("//qor_localclient/Temp" read as
    // "\\Temp") is refused. Links inside are removed, never followed. True when it is gone.
    static bool DeleteWorkFolder();

    // ---- fields, in the design's order
    std::vector<std::unique_ptr<DriveRecord>> driveList;
    std::unique_ptr<LockFile> instanceSemaphore; // null when QORApp holds none
    int appArchitecture = 1;                     // STANDALONE
    int userAccess = 1;                          // NORMAL
    bool debugFlag = false;
    bool allowRemoteDrives = false;
    std::unique_ptr<XmlDocument> appConfiguration;
    std::unique_ptr<XmlDocument> clientConfiguration;
    std::unique_ptr<XmlDocument> serverConfiguration;
    std::vector<std::unique_ptr<DriveWatcher>> shellNotifications;

    // How long a second start waits for the guard; tests shorten it.
    unsigned instanceWaitMs = 60000;

    // The process exit code ExitInstance returns: 0, 1 for a failed start (a refused second
    // instance, no main window), 2 for a refused command line.
    int exitCode = 0;

protected:
    // True between InitializeFramework and TerminateFramework.
    bool m_frameworkStarted = false;

private:
    std::wstring m_moduleName;
    WindowHandle m_mainWindow = 0;
};

// The running application object; null when there is none.
QORApp *GetApp();

// Dispatches every pending message of the calling thread; false at once (leaving it pending)
// when WM_QUIT is pending, true when the queue is empty.
bool PumpMessages();

// The program's life: InitInstance, the message loop when it returned TRUE, ExitInstance.
// Returns ExitInstance's result (the process exit code).
int RunApplication(QORApp &app, int argc, char **argv);

} // namespace zenolo
