/*
 * Tests how special folders come from environment variables, from an XDG user-dirs file and from
 * fixed defaults, always answered in backslash form. The local Env class changes variables for one
 * test and restores them when it is destroyed, so the tests can set HOME and the XDG and ZENOLO
 * variables freely. A last test checks the host name, the user name, the process id and how an
 * unset variable is reported.
 */
#include "platform/base/SpecialFolders.h"

#include "platform/base/Path.h"
#include "platform/base/System.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace zenolo;

namespace {

// Sets variables for one test and puts the old values back.
class Env
{
public:
    // Only the first set of a name records its original value or its absence, so setting it again
    // never replaces the saved original. A null value unsets the variable.
    void set(const char *name, const char *value)
    {
        if (!m_saved.count(name)) {
            const char *old = std::getenv(name);
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Each variable touched is put back: one that had a value gets that value again, and one that
    // was unset is unset again.
    ~Env()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace

TEST(SpecialFolders, EnvironmentOverridesAndDefaults)
{
    Env env;
    env.set("HOME", "/home/tester");
    env.set("XDG_DATA_HOME", "/data/home/");
    env.set("ZENOLO_COMMON_DATA", "/srv/common");
    env.set("ZENOLO_PROGRAM_FILES", "/srv/programs");
    // The trailing slash of XDG_DATA_HOME is dropped, and the folder converts to the backslash
    // form.
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::UserAppData), L"\\data\\home");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::CommonAppData), L"\\srv\\common");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::ProgramFiles), L"\\srv\\programs");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Home), L"\\home\\tester");

    // A relative XDG_DATA_HOME is ignored, which falls back to HOME/.local/share. An unset
    // ZENOLO_COMMON_DATA gives \var\lib, and an empty ZENOLO_PROGRAM_FILES counts as unset and
    // gives \opt.
    env.set("XDG_DATA_HOME", "relative/ignored");
    env.set("ZENOLO_COMMON_DATA", nullptr);
    env.set("ZENOLO_PROGRAM_FILES", "");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::UserAppData), L"\\home\\tester\\.local\\share");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::CommonAppData), L"\\var\\lib");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::ProgramFiles), L"\\opt");
}

TEST(SpecialFolders, PicturesAndDesktopFromTheUserDirs)
{
    test::TempDir dir;
    Env env;
    env.set("HOME", "/home/tester");
    // XDG_CONFIG_HOME points at an empty folder, so at first no user-dirs.dirs exists and the
    // HOME-based defaults apply.
    env.set("XDG_CONFIG_HOME", dir.path().c_str());
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::MyPictures), L"\\home\\tester\\Pictures");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Desktop), L"\\home\\tester\\Desktop");

    // The file exercises three rules. The comment line is skipped, $HOME is expanded, and
    // backslash-escaped quotes inside the value become plain quotes. The music entry does not
    // affect the two folders checked.
    test::WriteFile(dir.file("user-dirs.dirs"),
                    "# written by xdg-user-dirs-update\n"
                    "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                    "XDG_PICTURES_DIR=\"/media/photos/Bilder \\\"neu\\\"\"\n"
                    "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Desktop), L"\\home\\tester\\Schreibtisch");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::MyPictures), L"\\media\\photos\\Bilder \"neu\"");
}

TEST(System, HostAndUser)
{
    EXPECT_FALSE(GetHostName().empty());
    EXPECT_FALSE(GetUserName().empty());
    EXPECT_GT(GetCurrentProcessId(), 0);
    // An unset variable gives an empty optional, which keeps it apart from a variable set to an
    // empty string.
    EXPECT_FALSE(GetEnvironmentVariable(L"ZENOLO_SURELY_UNSET_VARIABLE").has_value());
}
