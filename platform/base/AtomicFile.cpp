/*
 * Writes a file whole or not at all on POSIX. OpenWith resolves the target, following a link to
 * the file it names, then creates a hidden temporary beside it with mkostemp and gives it its
 * final permissions. Write appends with retries, and Commit flushes, closes and renames the
 * temporary over the target, then flushes the folder. Every failure goes through Fail, which
 * records the first error and calls Abort to close and unlink the temporary. ScratchWrites keeps a
 * thread-local stack of folders whose files Commit renames without flushing.
 */
#include "platform/base/AtomicFile.h"

#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zenolo {
namespace {

// The process's umask, read without changing it (umask() itself would race other threads).
mode_t CurrentUmask()
{
    // Reads the "Umask:" line of the process's status file, which holds the mask in octal after
    // the colon; strtoul skips the spaces before it. Falls back to 022 when the file or the line
    // is missing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

// Builds what, the quoted path and strerror's message, as in: Cannot write "/a/b": No space left
// on device.
std::wstring ErrnoText(std::wstring_view what, const std::string &path, int error)
{
    std::wstring text(what);
    text += L" \"";
    text += FromUtf8(path);
    text += L"\": ";
    text += FromUtf8(std::strerror(error));
    return text;
}

// Innermost live ScratchWrites of this thread; each scope links to the one that was innermost when
// it was made, so the scopes form a stack that Holds walks.
thread_local ScratchWrites *t_scratch = nullptr;

} // namespace

// Pushes this scope: the folder is resolved to its native path and its trailing slashes are cut,
// keeping a lone "/", so "/tmp/s//" is compared as "/tmp/s".
ScratchWrites::ScratchWrites(std::wstring_view folder)
    : m_folder(ResolveNativeFolderPath(folder)), m_outer(t_scratch)
{
    while (m_folder.size() > 1 && m_folder.back() == '/')
        m_folder.pop_back();
    t_scratch = this;
}

// Pops this scope, so scopes must end in the reverse order of their making, on the thread that
// made them, or t_scratch would point at a dead one.
ScratchWrites::~ScratchWrites()
{
    t_scratch = m_outer;
}

// Checks every scope of this thread, innermost first. With the folder "/tmp/s", "/tmp/s/a.png"
// matches while "/tmp/s", "/tmp/sx/a" and "/tmp/s/../a" do not; a folder of "/" alone never
// matches.
bool ScratchWrites::Holds(std::string_view nativePath)
{
    for (const ScratchWrites *scope = t_scratch; scope; scope = scope->m_outer) {
        const std::string &folder = scope->m_folder;
        // Strictly below it, and never through "..": a path that only looks inside is flushed.
        if (folder.size() > 1 && nativePath.size() > folder.size() + 1 &&
            nativePath.starts_with(folder) && nativePath[folder.size()] == '/' &&
            nativePath.find("/../") == std::string_view::npos &&
            !nativePath.ends_with("/.."))
            return true;
    }
    return false;
}

// An object destroyed without Commit drops its temporary, leaving the target as it was.
AtomicFile::~AtomicFile()
{
    Abort();
}

bool AtomicFile::Open(std::wstring_view path)
{
    return OpenWith(path, -1);
}

bool AtomicFile::Open(std::wstring_view path, unsigned permissions)
{
    // Only the permission, set-id and sticky bits pass, so the result is never -1, which stands
    // for no given permissions.
    return OpenWith(path, int(permissions & 07777));
}

// Any earlier temporary is dropped first so one object can be reopened, and the failure state is
// reset for the new target.
bool AtomicFile::OpenWith(std::wstring_view path, int permissions)
{
    Abort();
    m_failed = false;
    m_error.clear();
    m_targetPath = ResolveNativeTargetPath(path);
    // Writing through a link keeps the link: the file it names is replaced.
    char real[PATH_MAX];
    struct stat linkStat;
    if (::lstat(m_targetPath.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode) &&
        ::realpath(m_targetPath.c_str(), real)) {
        m_targetPath = real;
    }
    // Splits at the last slash: "/a/b.txt" gives the folder "/a/" and the name "b.txt"; a path
    // ending in "/" gives an empty name, which is refused.
    const size_t slash = m_targetPath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : m_targetPath.substr(0, slash + 1);
    const std::string name =
        slash == std::string::npos ? m_targetPath : m_targetPath.substr(slash + 1);
    if (name.empty()) {
        m_failed = true;
        m_error = L"No file name in \"" + FromUtf8(m_targetPath) + L"\"";
        return false;
    }
    // The temporary is hidden and in the same folder, so the rename stays on one file system:
    // "/a/b.txt" gives "/a/.b.txt.tmpXXXXXX", whose six X's mkostemp replaces in place.
    m_tempPath = folder + "." + name + ".tmpXXXXXX";
    m_fd = ::mkostemp(m_tempPath.data(), O_CLOEXEC);
    // m_tempPath still holds the template here, so it is cleared rather than unlinked.
    if (m_fd < 0) {
        const int error = errno;
        m_failed = true;
        m_errorCode = error;
        m_error = ErrnoText(L"Cannot create a temporary file for", m_targetPath, error);
        // The thread's last error too, so that a caller several layers up can tell a full
        // disk from other failures.
        errno = error;
        SetLastErrorFromErrno(L"Cannot create a temporary file for \"" + FromUtf8(m_targetPath) +
                              L"\"");
        m_tempPath.clear();
        return false;
    }
    struct stat st;
    // Given permissions win; otherwise the existing target's bits are kept; otherwise a new file
    // gets 0666 less the umask (0644 under umask 022). The mode is set before any byte is written.
    const mode_t mode = permissions >= 0 ? mode_t(permissions)
                        : ::stat(m_targetPath.c_str(), &st) == 0
                            ? (st.st_mode & 07777)
                            : (0666 & ~CurrentUmask());
    if (::fchmod(m_fd, mode) != 0) {
        Fail(L"Cannot set the permissions of");
        return false;
    }
    return true;
}

// Only the first failure is recorded. errno is saved first and restored after Abort, whose close
// and unlink can change it, so the thread's last error names the real cause.
void AtomicFile::Fail(std::wstring_view what)
{
    const int error = errno;
    if (!m_failed) {
        m_failed = true;
        m_errorCode = error;
        m_error = ErrnoText(what, m_targetPath, error);
    }
    Abort();
    errno = error;
    SetLastErrorFromErrno(std::wstring(what) + L" \"" + FromUtf8(m_targetPath) + L"\"");
}

// write may take fewer bytes than asked, so the loop advances by what it took; an interrupted call
// is retried, and any other error fails the whole file.
bool AtomicFile::Write(const void *data, size_t size)
{
    if (m_failed || m_fd < 0)
        return false;
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(L"Cannot write");
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::Commit()
{
    if (m_failed || m_fd < 0)
        return false;
    // The data must be on disk before the name points at it, or a crash leaves an empty file
    // (scratch excepted: a crash throws it away whole).
    const bool scratch = ScratchWrites::Holds(m_targetPath);
    if (!scratch && ::fsync(m_fd) != 0) {
        Fail(L"Cannot flush");
        return false;
    }
    // m_fd is cleared before close, so a failed close is not repeated by the Abort inside Fail.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        m_fd = -1;
        Fail(L"Cannot close");
        return false;
    }
    // Fail also unlinks the temporary, so a failed rename leaves only the old target.
    if (::rename(m_tempPath.c_str(), m_targetPath.c_str()) != 0) {
        Fail(L"Cannot replace");
        return false;
    }
    // Cleared once renamed, so Abort and the destructor no longer unlink that path.
    m_tempPath.clear();
    if (scratch)
        return true;
    // Makes the rename itself durable; failing here loses nothing already written.
    const size_t slash = m_targetPath.rfind('/');
    // A target without a slash lies in the current folder.
    const std::string folder = slash == std::string::npos ? "." : m_targetPath.substr(0, slash + 1);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void AtomicFile::Abort()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

// The error text is copied out only on failure; the destructor drops any leftover temporary.
bool WriteFileAtomically(std::wstring_view path, std::string_view bytes, std::wstring *errorText)
{
    AtomicFile file(path);
    const bool ok = file.Write(bytes) && file.Commit();
    if (!ok && errorText)
        *errorText = file.errorText();
    return ok;
}

} // namespace zenolo

namespace zenolo {

bool WriteOwnerOnlyFileAtomically(std::wstring_view path, std::string_view bytes,
                                  std::wstring *errorText)
{
    AtomicFile file;
    // Open's result need not be checked: every failed open leaves m_failed or a closed descriptor,
    // so Write returns false and errorText gets the cause.
    file.Open(path, 0600);
    const bool ok = file.Write(bytes) && file.Commit();
    if (!ok && errorText)
        *errorText = file.errorText();
    return ok;
}

} // namespace zenolo
