/*
 * Takes and releases a per-user single-instance lock. TryLockUser picks the lock file's path,
 * checks the fallback folder's owner and mode, then hands over to TryLock. TryLock opens the file
 * and retries a non-blocking exclusive flock until the timeout. The open descriptor in m_fd is the
 * lock itself, so isLocked and Unlock go by it. Every failure leaves m_fd at -1 with m_error set.
 */
#include "platform/base/LockFile.h"

#include "platform/base/Clock.h"
#include "platform/base/Path.h"
#include "platform/base/SpecialFolders.h"
#include "platform/base/Text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenolo {
namespace {

std::wstring ErrnoText(std::wstring_view what, const std::string &path, int error)
{
    return std::wstring(what) + L" \"" + FromUtf8(path) + L"\": " + FromUtf8(std::strerror(error));
}

} // namespace

LockFile::~LockFile()
{
    Unlock();
}

std::wstring LockFile::UserLockPath(std::wstring_view name)
{
    // Only an absolute XDG_RUNTIME_DIR is used; an unset, empty or relative one falls back to the
    // per-uid folder under the temp folder.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return CombinePath(FromNativePath(runtime), L"zenolo-" + std::wstring(name) + L".lock");
    const std::wstring folder = CombinePath(GetSpecialFolder(SpecialFolder::Temp),
                                            L"zenolo-" + std::to_wstring(::getuid()));
    return CombinePath(folder, std::wstring(name) + L".lock");
}

bool LockFile::TryLockUser(std::wstring_view name, unsigned timeoutMs,
                           const std::function<void()> &between)
{
    const std::wstring path = UserLockPath(name);
    const std::wstring folder = GetParentFolder(path);
    // Repeats UserLockPath's choice, so the ownership check runs only when the lock lives in the
    // shared temp folder.
    if (!std::getenv("XDG_RUNTIME_DIR") || std::getenv("XDG_RUNTIME_DIR")[0] != '/') {
        // A shared temp folder: the user's own folder of 0700, never one someone else made.
        const std::string native = ToNativePath(folder);
        ::mkdir(native.c_str(), 0700);
        // mkdir's result is ignored because a folder that is already there is fine, and lstat
        // decides instead. lstat does not follow a symlink, so a link in the folder's place fails
        // S_ISDIR, and any group or other permission bit fails too.
        struct stat st;
        if (::lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
            (st.st_mode & 077) != 0) {
            m_error = L"The lock folder \"" + FromUtf8(native) +
                      L"\" is missing or does not belong to this user alone";
            return false;
        }
    }
    return TryLock(path, timeoutMs, between);
}

bool LockFile::TryLock(std::wstring_view path, unsigned timeoutMs,
                       const std::function<void()> &between)
{
    // Releases a lock already held, so a second call never leaves the earlier descriptor open.
    Unlock();
    m_error.clear();
    const std::string native = ResolveNativeTargetPath(path);
    // Close-on-exec: a spawned child must not keep the guard alive after we end.
    m_fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_error = ErrnoText(L"Cannot open the lock file", native, errno);
        return false;
    }
    const uint64_t start = GetTickCount64();
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        const int error = errno;
        // EINTR is retried like a busy lock; any other error ends the tries at once.
        if (error != EWOULDBLOCK && error != EINTR) {
            m_error = ErrnoText(L"Cannot lock", native, error);
            break;
        }
        const uint64_t elapsed = GetTickCount64() - start;
        // With timeoutMs 0 the first refusal ends here, which makes it a single try.
        if (elapsed >= timeoutMs) {
            m_error = L"\"" + FromUtf8(native) + L"\" is locked by another instance";
            break;
        }
        if (between)
            between();
        // Sleeps at most 50 ms and never past the deadline: with timeoutMs 120 and 100 elapsed it
        // sleeps 20.
        SleepMs(static_cast<unsigned>(std::min<uint64_t>(50, timeoutMs - elapsed)));
    }
    ::close(m_fd);
    m_fd = -1;
    return false;
}

void LockFile::Unlock()
{
    // Setting m_fd to -1 makes repeat calls harmless, as when the destructor runs after an
    // explicit Unlock.
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace zenolo
