/*
 * Provides a process with a decimal-comma locale, checking first whether the system already loads
 * it and otherwise running a script that builds it into a temporary folder named in LOCPATH. The
 * answer and any reason for failure are worked out once per program and kept in function-local
 * statics. The two desktop classes save the process locale and LC_ALL, switch both, and put them
 * back when destroyed.
 */
#include "tests/support/DecimalComma.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale.h>
#include <sstream>

namespace zenolo::test {

namespace fs = std::filesystem;

namespace {

bool Loads(const char *name)
{
    // newlocale returns null when the name cannot be loaded from LOCPATH or the system folder, so
    // loading is tested without touching the process locale.
    const locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (!l)
        return false;
    freelocale(l);
    return true;
}

// The folder made for this program's run, removed when the program ends.
struct MadeLocales
{
    // Runs at program exit because the only instance is a function-local static.
    ~MadeLocales()
    {
        if (!folder.empty()) {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    }
    fs::path folder;
    std::string error;
};

// Makes the locale into a new temporary folder (tests/support/decimal-comma-locale, which CI's
// decimal-comma run uses as well) and names the folder in LOCPATH, before any folder named there
// already (the system's own folder is still searched after them). The reason when it cannot.
std::string Make(MadeLocales &made)
{
    const fs::path script = SourceDir() / "tests" / "support" / "decimal-comma-locale";
    if (!fs::exists(script))
        return "the locale maker " + script.string() +
               " is missing (ZENOLO_SOURCE_DIR names the source tree; CTest sets it)";
    std::string folder = (fs::temp_directory_path() / "zenolo-locale-XXXXXX").string();
    // mkdtemp replaces the X's in place, so folder holds the real name afterwards.
    if (!mkdtemp(folder.data()))
        return "mkdtemp of " + folder + " failed: " + std::strerror(errno);
    made.folder = folder;
    const fs::path log = made.folder / "made.log";
    // The command below wraps each path in single quotes, so a path holding one would break the
    // quoting.
    for (const std::string &path : {script.string(), folder})
        if (path.find('\'') != std::string::npos)
            return "a quote in " + path;
    const std::string command = "bash '" + script.string() + "' '" + folder + "' >'" +
                                log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const char *old = std::getenv("LOCPATH");
    // An existing LOCPATH is kept after the new folder: "/tmp/zenolo-locale-ab12" plus "/opt/l"
    // gives "/tmp/zenolo-locale-ab12:/opt/l".
    const std::string locpath = old && *old ? folder + ":" + old : folder;
    setenv("LOCPATH", locpath.c_str(), 1);
    // The locale is loaded again to confirm the script produced something usable, not only that it
    // exited with zero.
    if (status != 0 || !Loads(kDecimalCommaLocale)) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return "no usable " + std::string(kDecimalCommaLocale) + " could be made: " + text.str();
    }
    return {};
}

std::string CurrentLocale()
{
    const char *name = std::setlocale(LC_ALL, nullptr);
    return name ? name : "C";
}

} // namespace

std::string DecimalCommaLocale(std::string *why)
{
    static MadeLocales made;
    // The lambda runs once, so at most one folder is made per program; later calls reuse its
    // result and made.error.
    static const bool available = [] {
        if (Loads(kDecimalCommaLocale))
            return true;
        made.error = Make(made);
        return made.error.empty();
    }();
    if (!available) {
        if (why)
            *why = made.error;
        return {};
    }
    return kDecimalCommaLocale;
}

DecimalCommaDesktop::DecimalCommaDesktop()
{
    std::string why;
    const std::string name = DecimalCommaLocale(&why);
    if (name.empty()) {
        ADD_FAILURE() << "no locale with a decimal comma: " << why;
        return;
    }
    // Left empty on the failure path above, which tells the destructor there is nothing to
    // restore.
    m_oldLocale = CurrentLocale();
    if (const char *old = std::getenv("LC_ALL")) {
        m_hadLcAll = true;
        m_oldLcAll = old;
    }
    setenv("LC_ALL", name.c_str(), 1);
    // setlocale with "" reads LC_ALL from the environment, so setenv must come first.
    m_ok = std::setlocale(LC_ALL, "") != nullptr && ProcessLocaleHasDecimalComma();
    if (!m_ok)
        ADD_FAILURE() << "the process locale did not become " << name;
}

DecimalCommaDesktop::~DecimalCommaDesktop()
{
    if (m_oldLocale.empty())
        return;
    if (m_hadLcAll)
        setenv("LC_ALL", m_oldLcAll.c_str(), 1);
    else
        unsetenv("LC_ALL");
    std::setlocale(LC_ALL, m_oldLocale.c_str());
}

CLocaleDesktop::CLocaleDesktop() : m_oldLocale(CurrentLocale())
{
    if (const char *old = std::getenv("LC_ALL")) {
        m_hadLcAll = true;
        m_oldLcAll = old;
    }
    setenv("LC_ALL", "C", 1);
    std::setlocale(LC_ALL, "C");
}

CLocaleDesktop::~CLocaleDesktop()
{
    if (m_hadLcAll)
        setenv("LC_ALL", m_oldLcAll.c_str(), 1);
    else
        unsetenv("LC_ALL");
    std::setlocale(LC_ALL, m_oldLocale.c_str());
}

bool ProcessLocaleHasDecimalComma()
{
    char text[16];
    // printf takes its decimal separator from LC_NUMERIC: "0.5" in the C locale, "0,5" in de_DE.
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    return std::strcmp(text, "0,5") == 0;
}

} // namespace zenolo::test
