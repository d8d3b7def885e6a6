/*
 * Keeps the process's settings in one store and converts paths between root forms and real
 * folders. Settings are read and written under one shared mutex, and SetSetting holds each value
 * to the room its Infos row gives. ExpandPath replaces the first root form it finds with that
 * root's folder, and ContractPath does the reverse; both refuse results too long for a path
 * buffer. ExpandPathRoots expands the folder settings at start, and ResetPathRoots restores their
 * initial values at the end.
 */
#include "framework/app/PathRoots.h"

#include "framework/app/ReportError.h"
#include "framework/app/Settings.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <array>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace zenolo {

namespace {

struct SettingInfo
{
    const wchar_t *initial;
    size_t size;     // room in characters including the terminator
    bool refuseLong; // folders: refuse instead of cutting
};

// The table and the store are indexed by the Setting value, so Setting::LastUpdateCheck must stay
// the last enumerator and the rows of Infos must follow the enumeration's order.
constexpr size_t kSettingCount = static_cast<size_t>(Setting::LastUpdateCheck) + 1;

const std::array<SettingInfo, kSettingCount> &Infos()
{
    static const std::array<SettingInfo, kSettingCount> infos = {{
        {L"", kPathSize, true},                       // ClientRoot
        {L"", kPathSize, true},                       // ServerRoot
        {L"", kPathSize, true},                       // HostRoot
        {L"", kPathSize, true},                       // InstallFolder
        {L"", kPathSize, true},                       // AppName
        {kDefaultSampleMediaFolder, kPathSize, true}, // SampleMediaFolder
        {kDefaultJobsFolder, kPathSize, true},        // JobsFolder
        {kDefaultWorkFolder, kPathSize, true},        // WorkFolder
        {kDefaultReportFolder, kPathSize, true},      // ReportFolder
        {kDefaultBranding, kNameSize, false},         // Branding
        {kDefaultLocale, kNameSize, false},           // Locale
        {kDefaultVersionText, kNameSize, false},      // VersionText
        {kDefaultDomainWord, kWordSize, false},       // DomainWord
        {L"", kWordSize, false},                      // CategoryWord
        {L"", kWordSize, false},                      // LastUpdateCheck
    }};
    return infos;
}

struct SettingStore
{
    std::shared_mutex lock;
    std::array<std::wstring, kSettingCount> values;

    SettingStore()
    {
        for (size_t i = 0; i < kSettingCount; ++i)
            values[i] = Infos()[i].initial;
    }
};

SettingStore &Store()
{
    static SettingStore store;
    return store;
}

// A path result that does not fit the system's 1024-character buffers is refused: cutting it
// would silently name another file.
bool FitsPathBuffer(const char *source, const std::wstring &path)
{
    // The size counts the terminator as well, so a path of kPathSize - 1 characters still fits.
    if (path.size() < kPathSize)
        return true;
    ReportError(source, 3, L"The path '%s' is longer than %d characters and was refused.",
                path.substr(0, 200) + L"...", static_cast<int>(kPathSize - 1));
    return false;
}

// The real folder behind each root form, in the order the conversions try them.
struct RootPair
{
    const wchar_t *form;
    Setting setting;
};
// Order matters where one path holds more than one form: ExpandPath replaces only the first pair
// whose form occurs, and ContractPath only the first whose real folder does.
constexpr RootPair kRootOrder[] = {
    {kServerRootForm, Setting::ServerRoot},
    {kClientRootForm, Setting::ClientRoot},
    {kHostRootForm, Setting::HostRoot},
};

// Splits an expanded path into its components, resolving "." and "..". False when ".." would
// climb above the start of the path.
bool NormalComponents(const std::wstring &path, std::vector<std::wstring> &out)
{
    out.clear();
    size_t start = 0;
    // Empty parts from doubled or trailing backslashes are skipped. "a\\.\\b\\..\\c" gives {a, c},
    // while "..\\x" fails because ".." finds nothing to remove.
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring part = path.substr(start, end - start);
        if (part == L"..") {
            if (out.empty())
                return false;
            out.pop_back();
        } else if (!part.empty() && part != L".") {
            out.push_back(std::move(part));
        }
        start = end + 1;
    }
    return true;
}

std::filesystem::path NativePath(const std::wstring &systemPath)
{
    return std::filesystem::path(ToNativePath(systemPath));
}

} // namespace

std::wstring GetSetting(Setting which)
{
    auto &store = Store();
    std::shared_lock guard(store.lock);
    // A copy is returned, so the caller's value stays the same while other threads set the
    // setting.
    return store.values[static_cast<size_t>(which)];
}

bool SetSetting(Setting which, std::wstring_view value)
{
    const SettingInfo &info = Infos()[static_cast<size_t>(which)];
    std::wstring text(value);
    // A value must leave room for the terminator. With a room of 8, a 10-character name is cut to
    // its first 7 characters, while a folder that long is refused and the old value stays.
    if (text.size() >= info.size) {
        if (info.refuseLong) {
            ReportError("SetSetting", 3,
                        L"The folder '%s' is longer than %d characters and was refused.",
                        text.substr(0, 200) + L"...", static_cast<int>(info.size - 1));
            return false;
        }
        text.resize(info.size - 1);
    }
    auto &store = Store();
    std::unique_lock guard(store.lock);
    store.values[static_cast<size_t>(which)] = std::move(text);
    return true;
}

// Only single slashes are turned; a "//" pair is kept and skipped, so "a/b//c/d" becomes
// "a\\b//c\\d".
void ToBackslashes(std::wstring &text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'/')
            continue;
        if (i + 1 < text.size() && text[i + 1] == L'/') {
            ++i; // a "//" pair stays; the scan goes on after it
            continue;
        }
        text[i] = L'\\';
    }
}

std::wstring ExpandPath(std::wstring_view text)
{
    if (text.empty())
        return {};
    std::wstring path(text);
    // The length is checked before the expansion and again after it. An empty result means either
    // empty input or a refused path.
    if (!FitsPathBuffer("ExpandPath", path))
        return {};
    ToBackslashes(path);

    for (const RootPair &root : kRootOrder) {
        const std::wstring_view form(root.form);
        size_t at = FindNoCase(path, form);
        if (at == std::wstring::npos)
            continue;
        // Whatever stands before the form is dropped, and the rest follows the root's folder as it
        // is.
        std::wstring out = GetSetting(root.setting) + path.substr(at + form.size());
        if (!FitsPathBuffer("ExpandPath", out))
            return {};
        return out;
    }
    return path;
}

std::wstring ContractPath(std::wstring_view text)
{
    if (text.empty())
        return {};
    std::wstring path(text);
    ToBackslashes(path);

    for (const RootPair &root : kRootOrder) {
        std::wstring real = GetSetting(root.setting);
        // The folder is brought to the path's form and loses its trailing backslashes, so
        // "C:\\Zenolo\\" still matches "C:\\Zenolo\\Jobs" at a folder boundary; unset roots are
        // skipped.
        ToBackslashes(real);
        while (!real.empty() && real.back() == L'\\')
            real.pop_back();
        if (real.empty())
            continue;
        size_t at = FindNoCase(path, real);
        // Only a whole folder counts: "C:\\Zenolo" must not swallow the front of "C:\\Zenolo2".
        while (at != std::wstring::npos) {
            size_t after = at + real.size();
            if (after == path.size() || path[after] == L'\\')
                break;
            at = FindNoCase(path, real, at + 1);
        }
        if (at == std::wstring::npos)
            continue;
        // Unlike ExpandPath, the text before the match is kept.
        std::wstring out = path.substr(0, at) + root.form + path.substr(at + real.size());
        if (!FitsPathBuffer("ContractPath", out))
            return {};
        return out;
    }
    if (!FitsPathBuffer("ContractPath", path))
        return {};
    return path;
}

void ExpandPathRoots()
{
    // Roots first: the folder settings below are written in their root forms.
    const Setting order[] = {Setting::InstallFolder,     Setting::HostRoot,
                             Setting::ServerRoot,        Setting::ClientRoot,
                             Setting::SampleMediaFolder, Setting::JobsFolder,
                             Setting::WorkFolder,        Setting::ReportFolder};
    // Each value is expanded with the values of the settings already expanded before it. A value
    // whose expansion is refused becomes an empty string, which SetSetting then stores.
    for (Setting s : order) {
        std::wstring value = GetSetting(s);
        if (value.empty())
            continue;
        SetSetting(s, ExpandPath(value));
    }
}

void ResetPathRoots()
{
    const SettingInfo *infos = Infos().data();
    auto &store = Store();
    std::unique_lock guard(store.lock);
    // Only the settings listed go back to their initial values, all under one lock; VersionText,
    // DomainWord, CategoryWord and LastUpdateCheck keep theirs.
    for (Setting s :
         {Setting::ClientRoot, Setting::ServerRoot, Setting::HostRoot, Setting::InstallFolder,
          Setting::AppName, Setting::SampleMediaFolder, Setting::JobsFolder, Setting::WorkFolder,
          Setting::ReportFolder, Setting::Branding, Setting::Locale})
        store.values[static_cast<size_t>(s)] = infos[static_cast<size_t>(s)].initial;
}

bool IsPathInsideRoot(std::wstring_view root, std::wstring_view path)
{
    std::wstring realRoot = ExpandPath(root);
    std::wstring realPath = ExpandPath(path);
    if (realRoot.empty() || realPath.empty())
        return false;
    // A root form nobody filled in is not a folder anything may be inside of.
    if (realRoot.starts_with(L"//") || realPath.starts_with(L"//"))
        return false;
    std::vector<std::wstring> rootParts, pathParts;
    // First comes a check on the text alone, with components compared case-sensitively. Root
    // "C:\\R" and path "C:\\R\\a\\..\\..\\x" give {C:, R} and {C:, x}, so they fail here.
    if (!NormalComponents(realRoot, rootParts) || !NormalComponents(realPath, pathParts))
        return false;
    // A root with no components, such as "\\", is refused.
    if (rootParts.empty() || pathParts.size() < rootParts.size())
        return false;
    for (size_t i = 0; i < rootParts.size(); ++i)
        if (rootParts[i] != pathParts[i])
            return false;

    // Where the folders exist, follow their links: a link inside the root may point outside.
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists, following its links, and
    // normalizes the rest by its text.
    auto canonicalRoot = std::filesystem::weakly_canonical(NativePath(realRoot), ec);
    if (ec)
        return false;
    auto canonicalPath = std::filesystem::weakly_canonical(NativePath(realPath), ec);
    if (ec)
        return false;
    auto r = canonicalRoot.begin();
    auto p = canonicalPath.begin();
    for (; r != canonicalRoot.end(); ++r, ++p) {
        // A canonical root ending in a separator gives a last empty element, and that element ends
        // the comparison, so root "/a/b/" still holds "/a/b/c".
        if (r->empty() && std::next(r) == canonicalRoot.end())
            break; // trailing separator
        if (p == canonicalPath.end() || *r != *p)
            return false;
    }
    return true;
}

} // namespace zenolo
