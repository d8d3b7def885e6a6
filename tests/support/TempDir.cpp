/*
 * Makes a uniquely named folder under the system temp directory and removes it with everything
 * inside on destruction; also writes and reads whole files byte for byte, and finds the source and
 * build folders from environment variables, falling back to the working directory.
 */
#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace zenolo::test {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "zenolo-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so tmpl then holds the name of the folder it
    // created.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp of " + tmpl + " failed: " + std::strerror(errno));
    m_path = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::wstring TempDir::systemPath() const
{
    std::wstring s = m_path.wstring();
    for (auto &c : s)
        if (c == L'/')
            c = L'\\';
    return s;
}

void WriteFile(const std::filesystem::path &path, const std::string &bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    // trunc replaces any earlier content, so the file holds exactly these bytes.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::filesystem::path SourceDir()
{
    const char *s = std::getenv("ZENOLO_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::current_path();
}

std::filesystem::path BinDir()
{
    const char *s = std::getenv("ZENOLO_BIN_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::current_path();
}

} // namespace zenolo::test
