/*
 * Maps each SpecialFolder value to a native folder taken from an absolute environment variable,
 * the XDG user-dirs file or a fixed fallback, then trims trailing slashes and converts the result
 * to system form. Several fallbacks are built on the home folder, so an unusable HOME changes them
 * too.
 */
#include "platform/base/SpecialFolders.h"

#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zenolo {
namespace {

// An absolute value of an environment variable; relative or empty values do not count.
std::string AbsoluteEnv(const char *name)
{
    // A value such as "tmp" or an empty one is treated as unset, so callers fall through to their
    // defaults.
    const char *value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeNative()
{
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty())
        return home;
    // When HOME is absent or relative, the password database entry for the real user id is used,
    // and the root folder when that lookup fails.
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::string Trimmed(std::string s)
{
    // Keeps a lone "/": "/tmp//" becomes "/tmp", while "/" stays "/".
    while (!s.empty() && s.back() == '/' && s.size() > 1)
        s.pop_back();
    return s;
}

// XDG_<KEY>_DIR from the user's user-dirs.dirs: lines of the form KEY="$HOME/Pictures" or
// KEY="/abs/path"; anything else is ignored, as the file's own rules say.
std::string UserDir(const char *key, const char *fallback)
{
    const std::string home = HomeNative();
    std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
    if (config.empty())
        config = home + "/.config";
    std::ifstream file(config + "/user-dirs.dirs");
    const std::string prefix = std::string(key) + "=\"";
    std::string line;
    std::string result;
    while (std::getline(file, line)) {
        // Only lines that start with exactly KEY=" count; a commented or indented line never
        // matches.
        if (line.rfind(prefix, 0) != 0)
            continue;
        // The value ends at the last quote on the line.
        const size_t end = line.rfind('"');
        if (end == std::string::npos || end < prefix.size())
            continue;
        std::string value;
        for (size_t i = prefix.size(); i < end; ++i) {
            // A backslash keeps the character after it, so an escaped quote inside the value
            // becomes a plain quote.
            if (line[i] == '\\' && i + 1 < end)
                ++i;
            value += line[i];
        }
        // $HOME must stand alone or be followed by '/': "$HOME/Pics" gives home + "/Pics", while
        // "$HOMEX" and relative values are ignored. A later matching line overrides an earlier
        // one.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            result = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            result = value;
    }
    // A missing file or no usable line gives home + "/" + fallback, such as ~/Pictures.
    if (result.empty())
        result = home + "/" + fallback;
    return result;
}

} // namespace

std::wstring GetSpecialFolder(SpecialFolder folder)
{
    std::string native;
    switch (folder) {
    case SpecialFolder::UserAppData:
        native = AbsoluteEnv("XDG_DATA_HOME");
        if (native.empty())
            native = HomeNative() + "/.local/share";
        break;
    case SpecialFolder::CommonAppData:
        native = AbsoluteEnv("ZENOLO_COMMON_DATA");
        if (native.empty())
            native = "/var/lib";
        break;
    case SpecialFolder::ProgramFiles:
        native = AbsoluteEnv("ZENOLO_PROGRAM_FILES");
        if (native.empty())
            native = "/opt";
        break;
    case SpecialFolder::MyPictures:
        native = UserDir("XDG_PICTURES_DIR", "Pictures");
        break;
    case SpecialFolder::Desktop:
        native = UserDir("XDG_DESKTOP_DIR", "Desktop");
        break;
    case SpecialFolder::Home:
        native = HomeNative();
        break;
    case SpecialFolder::Temp:
        native = AbsoluteEnv("TMPDIR");
        if (native.empty())
            native = "/tmp";
        break;
    }
    return FromNativePath(Trimmed(native));
}

} // namespace zenolo
