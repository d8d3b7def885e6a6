#include "framework/app/QORApp.h"

#include "framework/app/CommandLine.h"
#include "framework/imaging/FitRectangle.h"
#include "framework/app/Framework.h"
#include "framework/install/InstallManager.h"
#include "framework/app/PathRoots.h"
#include "framework/net/QORMediaServer.h"
#include "framework/net/Transfers.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/ReportContext.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Clock.h"
#include "platform/base/FileSystem.h"
#include "platform/base/LockFile.h"
#include "platform/base/Path.h"
#include "platform/base/Process.h"
#include "platform/base/SpecialFolders.h"
#include "platform/base/Text.h"
#include "platform/ui/MessagePump.h"

#include <cerrno>
#include <ctime>
#include <cwchar>

namespace zenolo {

std::atomic<bool> GuardHeldFlag{false};

namespace {

std::atomic<QORApp *> g_app{nullptr};

std::wstring ExecutableBaseName()
{
    std::wstring name = GetExecutableName();
    // A name such as "ZenoloStudio.exe" loses its extension, as the module name would.
    if (EndsWithNoCase(name, L".exe"))
        name.resize(name.size() - 4);
    return name;
}

// Reads one configuration document; a missing file is fatal (the program cannot run without it).
std::unique_ptr<XmlDocument> ReadConfiguration(const char *source, const std::wstring &path)
{
    if (!IsFile(path)) {
        ReportError(source, 10, L"Could not find the needed configuration file %s.", path);
        return nullptr;
    }
    auto document = std::make_unique<XmlDocument>();
    if (document->Open(path))
        document->Read();
    document->ReleaseParser();
    return document;
}

const XmlElement *RootOf(const std::unique_ptr<XmlDocument> &document)
{
    return document ? document->GetRoot() : nullptr;
}

} // namespace

QORApp::QORApp()
    : m_moduleName(ExecutableBaseName())
{
    // The one application object of the process.
    QORApp *expected = nullptr;
    g_app.compare_exchange_strong(expected, this);
}

QORApp::~QORApp()
{
    shellNotifications.clear();
    driveList.clear();
    QORApp *self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

QORApp *GetApp()
{
    return g_app.load();
}

bool PumpMessages()
{
    return PumpPendingMessages();
}

void QORApp::setMainWindow(WindowHandle window)
{
    m_mainWindow = window;
    SetReportMainWindow(window);
}

void QORApp::setUserAccess(int access)
{
    userAccess = access;
    SetReportUserAccess(access);
}

BOOL QORApp::InitInstance()
{
    const std::wstring baseName = m_moduleName;

    // 1. A guard of our own unless a derived class holds one.
    if (!GuardHeldFlag.load()) {
        auto guard = std::make_unique<LockFile>();
        if (!guard->TryLockUser(baseName, instanceWaitMs, [] { PumpMessages(); })) {
            ReportError("QORApp::InitInstance", 3, L"Only one instance of '%s' allowed.", baseName);
            exitCode = 1; // a refused start is no success
            return FALSE;
        }
        instanceSemaphore = std::move(guard);
    }

    // 2. The application name; a trailing "D" marks a debug build.
    if (GetAppName().empty()) {
        std::wstring name = baseName;
        if (!name.empty() && name.back() == L'D') {
            name.pop_back();
            debugFlag = true;
        }
        SetSetting(Setting::AppName, name);
    }

    // 3. The installation folder is the folder of the running program.
    if (GetInstallFolder().empty())
        SetSetting(Setting::InstallFolder, GetExecutableFolder());

    // 4. The roots: an installation whose parent holds the server folders or the schemas is its
    // own server or host; otherwise the machine's shared folders are used.
    const std::wstring installFolder = GetInstallFolder();
    const size_t cut = installFolder.find_last_of(L'\\');
    const std::wstring parent =
        cut == std::wstring::npos ? std::wstring() : installFolder.substr(0, cut);
    if (GetServerRoot().empty()) {
        if (!parent.empty() && FileExists(parent + L"\\BaseMediaServer"))
            SetSetting(Setting::ServerRoot, parent);
        else
            SetSetting(Setting::ServerRoot,
                       GetSpecialFolder(SpecialFolder::CommonAppData) + L"\\Zenolo");
    }
    if (GetHostRoot().empty()) {
        if (!parent.empty() &&
            (FileExists(parent + L"\\configuration.dtd") || FileExists(parent + L"\\ZELMSchema")))
            SetSetting(Setting::HostRoot, parent);
        else
            SetSetting(Setting::HostRoot,
                       GetSpecialFolder(SpecialFolder::ProgramFiles) + L"\\Zenolo");
    }
    bool clientJustFilled = false;
    if (GetClientRoot().empty()) {
        SetSetting(Setting::ClientRoot, GetSpecialFolder(SpecialFolder::UserAppData) + L"\\Zenolo");
        clientJustFilled = true;
    }

    // 5. A user's first start on a configured machine: make the client configuration.
    if (clientJustFilled && !InstallManager::ClientConfigurationExists() &&
        InstallManager::ServerConfigurationExists() && InstallManager::HostConfigurationExists()) {
        InstallManager manager(nullptr, InstallManager::CopyClientFromServerRoot, 0);
        manager.CreateClientConfiguration();
    }

    // 6.
    errno = 0;
    SeedRandom(static_cast<unsigned>(std::time(nullptr)));
    InitializeFramework();
    m_frameworkStarted = true;
    return TRUE;
}

int QORApp::ExitInstance()
{
    clientConfiguration.reset();
    serverConfiguration.reset();
    appConfiguration.reset();
    DeleteWorkFolder();
    ClearDriveList();
    if (m_frameworkStarted) {
        TerminateFramework();
        m_frameworkStarted = false;
    }
    if (instanceSemaphore) {
        instanceSemaphore->Unlock();
        instanceSemaphore.reset();
    }
    return exitCode;
}

bool QORApp::DeleteWorkFolder()
{
    const std::wstring clientRoot = GetClientRoot();
    const std::wstring work = GetWorkFolder();
    // Never from a root nobody filled in: the unexpanded form would name a folder at the top of
    // the file system.
    if (clientRoot.empty() || work.empty() || work.starts_with(L"//") ||
        clientRoot.starts_with(L"//"))
        return false;
    if (!IsPathInsideRoot(clientRoot, work) ||
        EqualsNoCase(WithoutTrailingSeparator(work), WithoutTrailingSeparator(clientRoot)))
        return false;
    return DeleteFolderTree(work);
}

void QORApp::LoadAppConfiguration()
{
    // 1. Options of the command line, when it starts with one.
    const std::wstring commandLine = CommandLineText();
    if (!commandLine.empty() && (commandLine[0] == L'+' || commandLine[0] == L'-')) {
        const wchar_t *cursor = commandLine.c_str();
        while (!CommandLineScanEnds(cursor)) {
            XmlToken *token = NextCommandLineToken(cursor);
            if (!token)
                break;
            // An option without its value was refused at start-up; it is never taken as empty.
            if (CommandLineValueMissing(*token))
                continue;
            switch (token->id) {
            case tok::cmdBranding:
                SetSetting(Setting::Branding, token->value);
                break;
            case tok::cmdLocale:
                SetSetting(Setting::Locale, token->value);
                break;
            case tok::cmdCacheIn:
                SetSetting(Setting::SampleMediaFolder, ExpandPath(token->value));
                break;
            case tok::cmdCacheOut:
                SetSetting(Setting::JobsFolder, ExpandPath(token->value));
                break;
            default:
                break; // every other option belongs to someone else
            }
        }
    }

    // 2-3.
    const std::wstring path = Format(L"%s\\Resource.%s_%s\\Configuration.xml", GetInstallFolder(),
                                     GetBranding(), GetLocale());
    appConfiguration.reset();
    appConfiguration = ReadConfiguration("QORApp::LoadAppConfiguration", path);
    if (!appConfiguration)
        return;

    // 4. A fresh, empty work folder.
    DeleteWorkFolder();
    const std::wstring work = GetWorkFolder();
    if (!work.starts_with(L"//"))
        CreateFolders(work);
}

void QORApp::LoadClientConfiguration()
{
    const std::wstring path = GetClientRoot() + L"\\Configuration.xml";
    std::unique_ptr<XmlDocument> document =
        ReadConfiguration("QORApp::LoadClientConfiguration", path);
    clientConfiguration = std::move(document);
    XmlElement *root = clientConfiguration ? clientConfiguration->GetRoot() : nullptr;
    if (!root)
        return; // a document that read with errors has no tree: nothing to take from it

    // 3. The user's picture folder: the first picture element that names "My Pictures", when
    // the user has a pictures folder.
    const std::wstring pictures = GetSpecialFolder(SpecialFolder::MyPictures);
    if (!pictures.empty() && pictures.size() < 260) {
        for (const auto &child : root->GetChildren()) {
            const XmlAttribute *id = child->GetAttribute(static_cast<int>(tok::id));
            if (!id || !EqualsNoCase(id->GetValue(), L"QORClientPictures"))
                continue;
            XmlAttribute *env = child->GetAttribute(static_cast<int>(tok::envReplacement));
            if (env && FindNoCase(env->GetValue(), L"My Pictures") != std::wstring::npos) {
                env->SetValue(pictures);
                break;
            }
        }
    }

    // 4. The element of this application, else "default", else the root itself.
    XmlElement *app = root->FindChild(GetAppName(), static_cast<int>(tok::appName));
    if (!app)
        app = root->FindChild(L"default", static_cast<int>(tok::appName));
    if (!app)
        app = root;

    // 5.
    auto value = [app](unsigned id) -> const XmlAttribute * {
        return app->GetAttribute(static_cast<int>(id));
    };
    if (const XmlAttribute *a = value(tok::appArchitecture))
        appArchitecture = a->GetBitwiseValue(AppModeTokens);
    if (const XmlAttribute *a = value(tok::userAccess))
        setUserAccess(a->GetBitwiseValue(AppModeTokens));
    if (const XmlAttribute *a = value(tok::appVersion))
        SetSetting(Setting::VersionText, a->GetValue());
    if (const XmlAttribute *a = value(tok::appNotification))
        SetSetting(Setting::LastUpdateCheck, a->GetValue());
    if (const XmlAttribute *a = value(tok::appBranding); a && GetBranding() == kDefaultBranding)
        SetSetting(Setting::Branding, a->GetValue());
    if (const XmlAttribute *a = value(tok::appLocale); a && GetLocale() == kDefaultLocale)
        SetSetting(Setting::Locale, a->GetValue());
    if (const XmlAttribute *a = value(tok::cacheIn))
        SetSetting(Setting::SampleMediaFolder, ExpandPath(a->GetValue()));
    if (const XmlAttribute *a = value(tok::cacheOut))
        SetSetting(Setting::JobsFolder, ExpandPath(a->GetValue()));
    if (const XmlAttribute *a = value(tok::appDomain))
        SetSetting(Setting::DomainWord, a->GetValue());
    if (const XmlAttribute *a = value(tok::appCategory))
        SetSetting(Setting::CategoryWord, a->GetValue());
    // The network limits (ms): a value outside a second to an hour keeps the sound default.
    auto limit = [app](std::wstring_view name) -> std::uint32_t {
        const XmlAttribute *a = app->GetAttributeByName(name);
        if (!a)
            return 0;
        const long ms = a->GetLongValue();
        return ms >= 1000 && ms <= 3'600'000 ? std::uint32_t(ms) : 0;
    };
    SetTransferTimeouts(limit(L"connectTimeout"), limit(L"transferTimeout"));
    // The largest service answer (bytes): a value outside 64 KB to 256 MB keeps the default.
    std::size_t answerLimit = 0;
    if (const XmlAttribute *a = app->GetAttributeByName(L"answerLimit")) {
        const long long bytes = a->GetLongValue();
        if (bytes >= 64 * 1024 && bytes <= 256LL * 1024 * 1024)
            answerLimit = std::size_t(bytes);
    }
    SetServiceAnswerLimit(answerLimit);
}

void QORApp::LoadServerConfiguration()
{
    SetSetting(Setting::ReportFolder, ExpandPath(GetReportFolder()));
    const std::wstring path = GetServerRoot() + L"\\Configuration.xml";
    serverConfiguration = ReadConfiguration("QORApp::LoadServerConfiguration", path);
    const XmlElement *root = RootOf(serverConfiguration);
    if (!root)
        return;
    {
        std::scoped_lock lock(SessionLogLock());
        if (QORSessionLog *log = CurrentSessionLog())
            log->MergeSystemInfo(root);
    }
    CreateMediaServers(root);
}

int QORApp::EnumerateDrives(WindowHandle window)
{
    shellNotifications.push_back(std::make_unique<DriveWatcher>(window));
    for (const std::wstring &root : GetLogicalDriveStrings()) {
        AddDrive(root);
        PumpMessages();
    }
    return 0;
}

int QORApp::AddDrive(std::wstring_view rootPath)
{
    const int type = GetDriveType(rootPath);
    if (type == DRIVE_REMOTE && !allowRemoteDrives)
        return E_FAIL;
    if (!IsFolder(rootPath) && type != DRIVE_REMOVABLE)
        return 0;
    std::wstring label = GetVolumeLabel(rootPath);
    for (wchar_t c : label)
        if (c < 32 || c > L'z') {
            label.clear();
            break;
        }
    const wchar_t *kind = DriveKindName(type);
    if (!*kind)
        return 0;
    auto record = std::make_unique<DriveRecord>();
    record->driveType = type;
    record->label = Truncated(label.empty() ? std::wstring(kind) : label, 128);
    record->rootPath = std::wstring(rootPath);
    // Where a drive letter would be shown, the mount point is.
    std::wstring mountPoint = WithoutTrailingSeparator(rootPath);
    if (mountPoint.empty())
        mountPoint = L"\\";
    record->displayName =
        Truncated(Format(L"%s (%s)", record->label, FromUtf8(ToNativePath(mountPoint))), 512);
    driveList.push_back(std::move(record));
    return 0;
}

int QORApp::RemoveDrive(std::wstring_view rootPath)
{
    for (auto it = driveList.begin(); it != driveList.end(); ++it)
        if ((*it)->rootPath == rootPath) {
            driveList.erase(it);
            return 0;
        }
    return E_FAIL;
}

int QORApp::ClearDriveList()
{
    shellNotifications.clear();
    driveList.clear();
    return 0;
}

int RunApplication(QORApp &app, int argc, char **argv)
{
    SetCommandLineText(BuildCommandLine(argc, argv));
    if (app.InitInstance())
        RunMessageLoop();
    return app.ExitInstance();
}

} // namespace zenolo
