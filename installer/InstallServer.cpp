#include "installer/InstallServer.h"

#include "framework/app/CommandLine.h"
#include "framework/app/Framework.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/ReportContext.h"
#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/LockFile.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <cstdio>
#include <filesystem>

namespace zenolo {

namespace {

constexpr int kSilentSetting = 1;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A folder named on the command line, in the system's form and absolute (the process never
// changes its current folder, so a relative name means the folder the user started it from).
std::wstring CommandLineFolder(const std::wstring &value)
{
    std::error_code ec;
    std::filesystem::path native(ToNativePath(value));
    std::filesystem::path absolute = std::filesystem::absolute(native, ec);
    if (ec)
        return value;
    return FromNativePath(absolute.lexically_normal().string());
}

} // namespace

InstallServer::InstallServer() = default;

InstallServer::~InstallServer() = default;

const std::vector<EntitySetRow> &InstallServer::EntitySets()
{
    static const std::vector<EntitySetRow> rows = {
        {L"Base", L"BaseMediaServer", L"base_media_server", 0},
        {L"Base", L"BaseAudioServer", L"base_audio_server", 0},
        {L"QOR", L"QORMediaServer", L"qor_media_server", 0},
        {L"QOR", L"QORAudioServer", L"qor_audio_server", 0},
    };
    return rows;
}

void InstallServer::SetSilent()
{
    completionMessage = false;
    // PRODUCTION: reports are logged, never shown. The installer has no main window, so a
    // logged warning lets the run go on, while a fatal report still ends it with a failure.
    setUserAccess(32);
}

bool InstallServer::ParseCommandLine()
{
    settings = 0;
    const auto usage = [] {
        ReportInformation("ZNX Install", L"\n usage:\n\t+path <server-path>\n\t+setting "
                                         L"silent\n\t/s ");
        return false;
    };
    const std::wstring commandLine = CommandLineText();
    const wchar_t *cursor = commandLine.c_str();
    // Every word is looked at: one the installer does not take (also one beginning with "<",
    // where the general scan would stop) refuses the whole command line before anything is
    // written, so a mistyped option never runs the installation.
    while (*cursor) {
        if (*cursor == L'<')
            return usage();
        XmlToken *token = NextCommandLineToken(cursor);
        if (!token)
            break;
        if (CommandLineValueMissing(*token))
            return usage();
        switch (token->id) {
        case tok::cmdBranding:
            branding = Truncated(token->value, 128);
            SetSetting(Setting::Branding, branding);
            break;
        case tok::cmdSetting: {
            const int bits = GetBitwiseValue(L"+setting", token->value, InstallSettingTokens);
            settings |= bits;
            if (bits & kSilentSetting)
                SetSilent();
            break;
        }
        case tok::cmdPath:
            serverPath = token->value;
            break;
        default:
            if (token->value == L"/s" || token->value == L"-s") {
                settings |= kSilentSetting;
                SetSilent();
            } else {
                return usage();
            }
            break;
        }
    }
    return true;
}

BOOL InstallServer::InitInstance()
{
    if (!QORApp::InitInstance()) {
        exitCode = kExitFailed;
        return FALSE;
    }
    SetSetting(Setting::Branding, L"ZNX");
    if (!ParseCommandLine()) {
        exitCode = kExitUsage;
        return FALSE;
    }

    if (!serverPath.empty()) {
        SetSetting(Setting::ServerRoot, CommandLineFolder(serverPath));
        // The session log of this run belongs below the server it configures.
        std::scoped_lock lock(SessionLogLock());
        if (QORSessionLog *log = CurrentSessionLog())
            log->SetPath(Format(L"%s\\QORReportServer\\%s.xml", GetServerRoot(),
                                GetFileName(log->GetPath())));
    }
    if (!completionMessage)
        CreateFolders(GetServerRoot() + L"\\QORReportServer");

    InstallManager manager(&EntitySets(), InstallManager::CopyClientFromInstallSet, 0);
    manager.CreateHostConfiguration();
    manager.CreateServerConfiguration();
    manager.CreateClientConfiguration();
    manager.CreateAudioConfiguration();
    manager.CreateBuildConfiguration();

    // What became of the person's own configuration is said whatever else happened: on
    // standard error (and in the session log, when the run writes one), and in a box when the
    // run shows its boxes.
    if (!manager.keptSettings().empty()) {
        LogInformation("ZNX", manager.keptSettings());
        if (completionMessage)
            ReportInformation("ZNX", L"%s", manager.keptSettings());
    }
    if (manager.failed()) {
        // A failed installation never looks like a finished one.
        exitCode = kExitFailed;
        std::fprintf(stderr, "ZenoloInstall: the configuration is incomplete:\n%s",
                     ToUtf8(manager.failures()).c_str());
        ReportError("ZNX", 3,
                    L"The configuration is incomplete. These files could not be "
                    L"written:\n%s",
                    manager.failures());
    } else if (completionMessage) {
        ReportInformation("ZNX", L"Configuration is complete!");
    }
    return FALSE;
}

int InstallServer::ExitInstance()
{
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

} // namespace zenolo
