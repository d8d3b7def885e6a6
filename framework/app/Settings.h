#pragma once
// The process-wide settings behind the path roots and the configuration documents.
//
// Written on the UI thread while the program starts (and by the few operations that point the
// work root elsewhere for a moment); read from every thread. Getters return copies, so a reader
// never holds a reference into a text another thread may replace.
//
// Folder settings hold texts in the system's "\\" form. The three roots and the installation
// folder hold real folders; the sample-media, jobs, work and report folders hold root forms
// ("//qor_localclient/Temp") until ExpandPathRoots turns them into real folders.

#include <string>
#include <string_view>

namespace zenolo {

// The root forms written in stored XML.
inline constexpr wchar_t kClientRootForm[] = L"//qor_localclient";
inline constexpr wchar_t kServerRootForm[] = L"//qor_localserver";
inline constexpr wchar_t kHostRootForm[] = L"//qor_localhost";

// Initial values of the folder settings.
inline constexpr wchar_t kDefaultSampleMediaFolder[] = L"//qor_localclient/SampleMedia";
inline constexpr wchar_t kDefaultJobsFolder[] = L"//qor_localclient/Jobs";
inline constexpr wchar_t kDefaultWorkFolder[] = L"//qor_localclient/Temp";
inline constexpr wchar_t kDefaultReportFolder[] = L"//qor_localserver/QORReportServer";

inline constexpr wchar_t kDefaultBranding[] = L"QOR";
inline constexpr wchar_t kDefaultLocale[] = L"en_US";
inline constexpr wchar_t kDefaultVersionText[] = L"V2.18";
inline constexpr wchar_t kDefaultDomainWord[] = L"Zenolo";

// Room of the fixed-size settings, in characters including the terminator. A folder that does
// not fit is refused (a cut path would name another folder); the short words keep what fits.
inline constexpr size_t kNameSize = 128; // branding, locale, version text
inline constexpr size_t kWordSize = 256; // domain and category words, last update check

enum class Setting {
    ClientRoot,        // behind "//qor_localclient"
    ServerRoot,        // behind "//qor_localserver"
    HostRoot,          // behind "//qor_localhost"
    InstallFolder,     // the folder of the running program
    AppName,           // the program's base name
    SampleMediaFolder, // cacheIn / +cacheIn
    JobsFolder,        // cacheOut / +cacheOut
    WorkFolder,        // fixed: "//qor_localclient/Temp"
    ReportFolder,      // fixed: "//qor_localserver/QORReportServer"
    Branding,          // appBranding / +branding
    Locale,            // appLocale / +locale
    VersionText,       // appVersion; the program's file version
    DomainWord,        // appDomain: first word of the HTTP User-Agent
    CategoryWord,      // appCategory: second word of the upload's User-Agent
    LastUpdateCheck,   // appNotification: "%Y%m%d" of the last update check
};

std::wstring GetSetting(Setting which);
// Folder settings (roots, installation, application name and the four folders): refused with a
// report, the old value kept, when the text does not fit 1024 characters; returns false then.
// Word settings keep at most their room minus one characters.
bool SetSetting(Setting which, std::wstring_view value);

// Short forms for the settings every subsystem reads.
inline std::wstring GetClientRoot()
{
    return GetSetting(Setting::ClientRoot);
}
inline std::wstring GetServerRoot()
{
    return GetSetting(Setting::ServerRoot);
}
inline std::wstring GetHostRoot()
{
    return GetSetting(Setting::HostRoot);
}
inline std::wstring GetInstallFolder()
{
    return GetSetting(Setting::InstallFolder);
}
inline std::wstring GetAppName()
{
    return GetSetting(Setting::AppName);
}
inline std::wstring GetWorkFolder()
{
    return GetSetting(Setting::WorkFolder);
}
inline std::wstring GetReportFolder()
{
    return GetSetting(Setting::ReportFolder);
}
inline std::wstring GetSampleMediaFolder()
{
    return GetSetting(Setting::SampleMediaFolder);
}
inline std::wstring GetJobsFolder()
{
    return GetSetting(Setting::JobsFolder);
}
inline std::wstring GetBranding()
{
    return GetSetting(Setting::Branding);
}
inline std::wstring GetLocale()
{
    return GetSetting(Setting::Locale);
}
inline std::wstring GetVersionText()
{
    return GetSetting(Setting::VersionText);
}
inline std::wstring GetDomainWord()
{
    return GetSetting(Setting::DomainWord);
}
inline std::wstring GetCategoryWord()
{
    return GetSetting(Setting::CategoryWord);
}
inline std::wstring GetLastUpdateCheck()
{
    return GetSetting(Setting::LastUpdateCheck);
}

// Expands in place the installation folder, the host, server and client roots and the
// sample-media, jobs, work and report folders (framework start).
void ExpandPathRoots();
// Back to the state of start: roots, installation folder and application name empty; the four
// folders back to their root forms; branding "QOR", locale "en_US" (framework end).
void ResetPathRoots();

// True when path (real or root form) names root itself or something below it once both are
// expanded and their "." and ".." steps resolved; where the folders exist, symbolic links are
// resolved too, so a link inside the root that points outside does not count as inside.
// Callers check a path built from downloaded text with it before they write or delete there.
bool IsPathInsideRoot(std::wstring_view root, std::wstring_view path);

} // namespace zenolo
