#pragma once
// A single-instance guard: an exclusive flock on a file of the user's own. The lock ends with
// the process, even after a crash, unlike a named semaphore. Two guards of the same name
// exclude each other within one process too.

#include <functional>
#include <string>
#include <string_view>

namespace zenolo {

class LockFile
{
public:
    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    // The per-user lock file of a name: $XDG_RUNTIME_DIR/zenolo-<name>.lock, else
    // <temp>/zenolo-<uid>/<name>.lock (a folder of 0700 that must belong to the user).
    static std::wstring UserLockPath(std::wstring_view name);

    // Tries to take the lock on the file at path (system form) until timeoutMs has passed
    // (0: one try). Between tries it sleeps briefly and calls between (a UI thread pumps there).
    bool TryLock(std::wstring_view path, unsigned timeoutMs = 0,
                 const std::function<void()> &between = {});
    // TryLock on UserLockPath(name).
    bool TryLockUser(std::wstring_view name, unsigned timeoutMs = 0,
                     const std::function<void()> &between = {});
    void Unlock();
    bool isLocked() const { return m_fd >= 0; }
    const std::wstring &errorText() const { return m_error; }

private:
    int m_fd = -1;
    std::wstring m_error;
};

} // namespace zenolo
