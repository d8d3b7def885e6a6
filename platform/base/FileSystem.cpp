/*
 * Maps the file API onto POSIX calls: each public function turns its path into a native one
 * through the Path helpers, makes the system call, and on failure records errno and a message in a
 * thread-local record that LastErrorText and LastErrorCode read back. Lookups that only read try
 * the path as spelt first and fall back to a case-insensitive resolution, while calls that make a
 * name resolve the target's folder. Copies go through AtomicFile so the target appears whole,
 * moves fall back to copy and delete across file systems, and tree deletion walks descriptors
 * without following links. A process-wide atomic cap bounds the free space reported.
 */
#include "platform/base/FileSystem.h"

#include "platform/base/AtomicFile.h"
#include "platform/base/DiskRoom.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace zenolo {
namespace {

// The cause of a thread's most recent failure; a success never clears it, so it is only meaningful
// right after a false result.
struct LastError
{
    int code = 0;
    std::wstring text;
};
// One per thread, so a failure on one thread never overwrites the message another is about to
// read.
thread_local LastError t_lastError;

// Records error and a message of the form what "path": strerror text, and returns false so callers
// can return Failed(...) in one step.
bool Failed(std::wstring_view what, const std::string &native, int error)
{
    t_lastError.code = error;
    t_lastError.text =
        std::wstring(what) + L" \"" + FromUtf8(native) + L"\": " + FromUtf8(std::strerror(error));
    return false;
}

bool FailedErrno(std::wstring_view what, const std::string &native)
{
    // errno is read as the argument, before building the message can change it.
    return Failed(what, native, errno);
}

// The path as spelt when stat finds it there (an exact match always wins, and most paths are
// spelt as on disk: one call instead of a look and then the call); else the path found without
// regard to case, as every lookup finds it.
std::string StatNative(std::wstring_view path, struct stat &st, bool &found)
{
    std::string native = ToNativePath(path);
    // An empty native path is never passed to stat, so found stays false unless the resolved
    // spelling is found.
    found = !native.empty() && ::stat(native.c_str(), &st) == 0;
    if (found)
        return native;
    std::string resolved = ResolveNativePath(path);
    // Stats again only when resolution gave another spelling; the same string would fail the same
    // way.
    if (resolved != native)
        found = ::stat(resolved.c_str(), &st) == 0;
    return resolved;
}

// Truncates to whole milliseconds: 5 s and 999999999 ns give 5999.
int64_t ToMs(const struct timespec &ts)
{
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::optional<FileInfo> InfoOf(const std::string &native)
{
    struct stat linkStat;
    // lstat first, so a link is seen as a link before it is followed.
    if (::lstat(native.c_str(), &linkStat) != 0)
        return std::nullopt;
    FileInfo info;
    info.isSymlink = S_ISLNK(linkStat.st_mode);
    struct stat st = linkStat;
    if (info.isSymlink && ::stat(native.c_str(), &st) != 0)
        st = linkStat; // a dangling link describes itself
    info.isFolder = S_ISDIR(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.modifiedMs = ToMs(st.st_mtim);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    // Taken from the same stat as modifiedMs, in full: 1 s and 5 ns give 1000000005.
    info.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
    info.changedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + int64_t(st.st_ctim.tv_nsec);
    return info;
}

// Removes what name in the folder parentFd holds, never following a link: a link or a file is
// unlinked, a folder is emptied through descriptors opened with O_NOFOLLOW and then removed.
bool RemoveTreeAt(int parentFd, const char *name, const std::string &shown)
{
    // O_NOFOLLOW makes a link fail with ELOOP and O_DIRECTORY makes a file fail with ENOTDIR; both
    // are then unlinked as entries instead of entered.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT)
                return true;
            return FailedErrno(L"Cannot delete", shown);
        }
        // Already gone: counted as removed, so deleting a missing tree succeeds.
        if (errno == ENOENT)
            return true;
        return FailedErrno(L"Cannot open the folder", shown);
    }
    // From here the DIR owns fd and closedir closes it, so fd is not closed separately.
    DIR *dir = ::fdopendir(fd);
    // fdopendir failed, so fd is still owned here and closed by hand.
    if (!dir) {
        ::close(fd);
        return FailedErrno(L"Cannot read the folder", shown);
    }
    bool ok = true;
    // A failure on one entry does not stop the walk: the rest are still removed and ok keeps the
    // fact that something failed.
    while (const dirent *entry = ::readdir(dir)) {
        const char *child = entry->d_name;
        if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0)
            continue;
        const std::string childShown = shown + "/" + child;
        // The listing tells most entries' kind; only an entry it does not is looked at.
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, child, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // ENOENT means the entry vanished since it was listed, which needs no removal.
                if (errno != ENOENT)
                    ok = FailedErrno(L"Cannot look at", childShown) && ok;
                continue;
            }
            folder = S_ISDIR(st.st_mode);
        }
        if (folder) {
            // The call stands first in the && so it still runs after an earlier failure has set ok
            // to false.
            ok = RemoveTreeAt(fd, child, childShown) && ok;
        } else if (::unlinkat(fd, child, 0) != 0 && errno != ENOENT) {
            // A folder now where the listing saw something else: removed as a folder.
            if (errno == EISDIR)
                ok = RemoveTreeAt(fd, child, childShown) && ok;
            else
                ok = FailedErrno(L"Cannot delete", childShown);
        }
    }
    ::closedir(dir);
    // Only after the folder was emptied; a child left behind makes this fail too, and its message
    // replaces the child's in the last error.
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        return FailedErrno(L"Cannot remove the folder", shown);
    return ok;
}

// Copies an already native source to a target given in the system's form: the target is resolved
// for the identity checks and the timestamps, while AtomicFile is handed to itself.
bool CopyNative(const std::string &from, std::wstring_view to, bool failIfExists)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return FailedErrno(L"Cannot open", from);
    struct stat st;
    // statError is fstat's errno, or EISDIR for a folder, or 0 when the source is a plain readable
    // entry.
    const int statError = ::fstat(in, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
    if (statError != 0) {
        ::close(in);
        return Failed(L"Cannot copy", from, statError);
    }
    const std::string target = ResolveNativeTargetPath(to);
    struct stat targetStat;
    // A missing target is fine; an existing one is refused under failIfExists, and one with the
    // source's own device and inode is always refused with EINVAL.
    if (::stat(target.c_str(), &targetStat) == 0) {
        if (failIfExists) {
            ::close(in);
            return Failed(L"Cannot copy onto", target, EEXIST);
        }
        if (targetStat.st_dev == st.st_dev && targetStat.st_ino == st.st_ino) {
            ::close(in);
            return Failed(L"Cannot copy a file onto itself", target, EINVAL);
        }
    }
    AtomicFile out(to);
    // 64 KiB on the stack per call, reused for every read.
    char buffer[64 * 1024];
    bool ok = out.isOpen();
    // Reads until end of file, retrying reads interrupted by a signal; a short read is written as
    // is and the loop reads again.
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = FailedErrno(L"Cannot read", from);
            break;
        }
        if (n == 0)
            break;
        ok = out.Write(buffer, static_cast<size_t>(n));
    }
    ::close(in);
    // Commit is reached only when every write succeeded.
    if (ok && !out.Commit())
        ok = false;
    if (!ok) {
        // When the output failed, its own code and message replace whatever the read recorded; EIO
        // is set when it gave no code.
        if (out.failed()) {
            // The write's own cause (a full disk stays a full disk for the callers that tell it).
            t_lastError.code = out.errorCode() != 0 ? out.errorCode() : EIO;
            t_lastError.text = out.errorText();
        }
        // Called on every failed path, including when the temporary file never opened.
        out.Abort();
        return false;
    }
    // A copy keeps the time the data was last written, as copies on the original platform do.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    // Reached even when the times could not be set: the result of utimensat is not checked, so the
    // copy still counts as done.
    return true;
}

} // namespace

// Returns a copy, so later failures on the thread do not change the string already read.
std::wstring LastErrorText()
{
    return t_lastError.text;
}

int LastErrorCode()
{
    return t_lastError.code;
}

void SetLastErrorFromErrno(std::wstring_view what)
{
    // Saved first, since converting strerror's text may touch errno.
    const int error = errno;
    t_lastError.code = error;
    t_lastError.text = std::wstring(what) + L": " + FromUtf8(std::strerror(error));
}

bool FileExists(std::wstring_view path)
{
    struct stat st;
    // lstat, so a dangling link still counts as existing.
    return ::lstat(ResolveNativePath(path).c_str(), &st) == 0;
}

bool IsFolder(std::wstring_view path)
{
    struct stat st;
    bool found = false;
    StatNative(path, st, found);
    return found && S_ISDIR(st.st_mode);
}

namespace {
// Shared by every thread; atomic so a test may change it while other threads query.
std::atomic<uint64_t> g_freeSpaceCap{UINT64_MAX};
} // namespace

void SetDiskFreeSpaceCap(uint64_t bytes)
{
    g_freeSpaceCap.store(bytes);
}

bool GetDiskFreeSpace(std::wstring_view path, uint64_t *freeBytes)
{
    struct statvfs st;
    if (::statvfs(ResolveNativePath(path).c_str(), &st) != 0) {
        SetLastErrorFromErrno(path);
        return false;
    }
    // f_bavail is blocks free to unprivileged users, times fragment size: 1000 blocks of 4096
    // bytes give 4096000 bytes, then cut to the cap.
    if (freeBytes)
        *freeBytes = std::min(uint64_t(st.f_bavail) * uint64_t(st.f_frsize), g_freeSpaceCap.load());
    return true;
}

bool IsFile(std::wstring_view path)
{
    struct stat st;
    bool found = false;
    StatNative(path, st, found);
    return found && !S_ISDIR(st.st_mode);
}

std::optional<FileInfo> GetFileInfo(std::wstring_view path)
{
    // As spelt first: an exact match wins, and most paths are spelt as on disk.
    const std::string spelt = ToNativePath(path);
    // An empty spelling skips straight to the case-insensitive lookup.
    if (auto info = spelt.empty() ? std::nullopt : InfoOf(spelt))
        return info;
    const std::string native = ResolveNativePath(path);
    auto info = InfoOf(native);
    // Only the second miss records an error, so a file found through resolution leaves the last
    // error as it was.
    if (!info)
        FailedErrno(L"Cannot find", native);
    return info;
}

int64_t GetFileSize(std::wstring_view path)
{
    const auto info = GetFileInfo(path);
    // A missing file gives -1, never confused with a real size of 0.
    return info ? static_cast<int64_t>(info->size) : -1;
}

bool IsSameFile(std::wstring_view a, std::wstring_view b)
{
    struct stat sa, sb;
    bool foundA = false, foundB = false;
    StatNative(a, sa, foundA);
    // b is only looked up when a was found; both must exist to be the same file.
    if (foundA)
        StatNative(b, sb, foundB);
    return foundA && foundB && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsSamePath(std::wstring_view a, std::wstring_view b)
{
    // Equal texts are the same path without asking the disk, even when nothing of that name
    // exists.
    if (a == b)
        return true;
    // Only same-length texts equal without regard to case reach stat: "A.jpg" against "a.jpg"
    // does, "A.jpg" against "b.jpg" returns false at once.
    if (a.size() != b.size() || CompareNoCase(a, b) != 0)
        return false;
    // Asked of the disk as spelled: the names are not matched without regard to case here.
    struct stat sa, sb;
    return ::stat(ToNativePath(a).c_str(), &sa) == 0 && ::stat(ToNativePath(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsFileAsSpelled(std::wstring_view path)
{
    struct stat st;
    // An empty path is refused before any native path is built.
    return !path.empty() && ::stat(ToNativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsFolderAsSpelled(std::wstring_view path)
{
    struct stat st;
    return !path.empty() && ::stat(ToNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(std::wstring_view path)
{
    const std::string native = ResolveNativeFolderPath(path);
    // mode 0777 is reduced by the process umask, as for any mkdir.
    if (::mkdir(native.c_str(), 0777) == 0)
        return true;
    const int error = errno;
    struct stat st;
    // EEXIST counts as success only when what exists is a folder; a file of that name keeps
    // mkdir's EEXIST as the cause.
    if (error == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    return Failed(L"Cannot create the folder", native, error);
}

bool CreateFolders(std::wstring_view path)
{
    const std::string native = ResolveNativeFolderPath(WithoutTrailingSeparator(path));
    // An empty resolution has nothing to create and fails with ENOENT.
    if (native.empty())
        return Failed(L"Cannot create the folder", native, ENOENT);
    // There already (the common case): one look instead of one per level.
    struct stat there;
    // One stat when the whole path exists, instead of one mkdir per level.
    if (::stat(native.c_str(), &there) == 0 && S_ISDIR(there.st_mode))
        return true;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Each pass takes one more level: for "/a/b/c" the prefixes are "/a", "/a/b", then
        // "/a/b/c" when find returns npos and substr takes the whole string; the search starts one
        // past pos so the leading "/" is never a level.
        pos = native.find('/', pos + 1);
        partial = native.substr(0, pos);
        if (partial.empty() || partial == "/")
            continue;
        if (::mkdir(partial.c_str(), 0777) != 0) {
            const int error = errno;
            struct stat st;
            // A non-folder in the way is reported as ENOTDIR, since EEXIST alone would read as
            // success to callers.
            if (error != EEXIST || ::stat(partial.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return Failed(L"Cannot create the folder", partial,
                              error == EEXIST ? ENOTDIR : error);
        }
    }
    return true;
}

bool RemoveFolder(std::wstring_view path)
{
    const std::string native = ResolveNativePath(path);
    // rmdir fails on a folder that still holds entries.
    return ::rmdir(native.c_str()) == 0 || FailedErrno(L"Cannot remove the folder", native);
}

bool DeleteFile(std::wstring_view path)
{
    const std::string native = ResolveNativePath(path);
    // ENOENT counts as success, so deleting a missing file returns true.
    if (::unlink(native.c_str()) == 0 || errno == ENOENT)
        return true;
    return FailedErrno(L"Cannot delete", native);
}

bool DeleteFolderTree(std::wstring_view path)
{
    const std::string native = ResolveNativePath(WithoutTrailingSeparator(path));
    // The root and an empty resolution are refused before anything is opened, since a tree delete
    // there would reach everything below.
    if (native.empty() || native == "/")
        return Failed(L"Refusing to delete", native, EINVAL);
    // AT_FDCWD as the parent, so a relative path resolves against the current folder.
    return RemoveTreeAt(AT_FDCWD, native.c_str(), native);
}

bool CopyFile(std::wstring_view from, std::wstring_view to, bool failIfExists)
{
    return CopyNative(ResolveNativePath(from), to, failIfExists);
}

bool LinkOrCopyFile(std::wstring_view from, std::wstring_view to)
{
    const std::string source = ResolveNativePath(from);
    const std::string target = ResolveNativeTargetPath(to);
    if (::link(source.c_str(), target.c_str()) == 0)
        return true;
    // Errors a copy would meet too (target taken, source or folder missing, no room or quota) fail
    // here with the link's cause.
    if (errno == EEXIST || errno == ENOENT || errno == ENOSPC || errno == EDQUOT)
        return FailedErrno(L"Cannot link", source);
    // Any other link failure, such as another file system or one without hard links, falls back to
    // a copy that still refuses an existing target.
    return CopyNative(source, to, true);
}

bool MoveFile(std::wstring_view from, std::wstring_view to, bool replaceExisting)
{
    const std::string source = ResolveNativePath(from);
    struct stat sourceStat;
    if (::lstat(source.c_str(), &sourceStat) != 0)
        return FailedErrno(L"Cannot find", source);
    // The target's folder is matched without regard to case; its name is taken as given, so a
    // file of that name in another case is left alone and a rename that only changes case
    // renames the source itself.
    const std::string target = ResolveNativeTargetPath(to);
    struct stat targetStat;
    const bool targetExists = ::lstat(target.c_str(), &targetStat) == 0;
    if (targetExists && targetStat.st_dev == sourceStat.st_dev &&
        targetStat.st_ino == sourceStat.st_ino) {
        // The same name, or a second link to the same file: nothing to move.
        if (target == source)
            return true;
        // Reached when the two names differ yet find one file, as a case-only rename on a disk
        // that ignores case does.
        if (::rename(source.c_str(), target.c_str()) == 0)
            return true;
        return FailedErrno(L"Cannot rename", source);
    }
    // Checked before rename, since rename replaces an existing target without asking.
    if (targetExists && !replaceExisting)
        return Failed(L"Cannot move onto", target, EEXIST);
    if (::rename(source.c_str(), target.c_str()) == 0)
        return true;
    // Only EXDEV, a target on another file system, goes on to the copy.
    if (errno != EXDEV)
        return FailedErrno(L"Cannot move", source);
    // Only files are copied across file systems; a folder move there is refused with EXDEV.
    if (S_ISDIR(sourceStat.st_mode))
        return Failed(L"Cannot move a folder across file systems", source, EXDEV);
    // failIfExists is false because an existing target was already weighed against
    // replaceExisting; the source is deleted only after the copy committed, so a failed copy
    // leaves it in place.
    if (!CopyNative(source, FromNativePath(target), false))
        return false;
    // When the source cannot be deleted, both copies remain and the move reports failure.
    if (::unlink(source.c_str()) != 0)
        return FailedErrno(L"Cannot delete", source);
    return true;
}

std::vector<FolderEntry> ListFolder(std::wstring_view folder, std::wstring_view pattern)
{
    std::vector<FolderEntry> entries;
    const std::string native = ResolveNativePath(folder);
    // An empty resolution lists the current folder; full names then stay relative to it.
    DIR *dir = ::opendir(native.empty() ? "." : native.c_str());
    if (!dir) {
        FailedErrno(L"Cannot read the folder", native);
        return entries;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        FolderEntry out;
        out.name = FromUtf8(name);
        // The pattern is matched before any stat, so entries it skips cost no system call.
        if (!MatchWildcard(pattern, out.name))
            continue;
        const std::string full = native.empty()         ? name
                                 : native.back() == '/' ? native + name
                                                        : native + "/" + name;
        // An entry that vanished or cannot be looked at is still listed, with default kind, size
        // and time.
        if (const auto info = InfoOf(full)) {
            out.isFolder = info->isFolder;
            out.isSymlink = info->isSymlink;
            out.size = info->size;
            out.modifiedMs = info->modifiedMs;
        }
        entries.push_back(std::move(out));
    }
    ::closedir(dir);
    // Names equal without regard to case are ordered by exact text so the order is total: "A.jpg"
    // sorts before "a.jpg" since 'A' is below 'a'.
    std::sort(entries.begin(), entries.end(), [](const FolderEntry &a, const FolderEntry &b) {
        const int c = CompareNoCase(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return entries;
}

bool ReadFileBytes(std::wstring_view path, std::string &bytes)
{
    // With npos as the limit bytes.size() can never reach it, so the whole file is read.
    return ReadFileHead(path, bytes, std::string::npos);
}

bool ReadFileHead(std::wstring_view path, std::string &bytes, size_t limit)
{
    bytes.clear();
    // As spelt first (an exact match wins); else as found without regard to case.
    std::string native = ToNativePath(path);
    // An empty spelling skips to the resolved path.
    int fd = native.empty() ? -1 : ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The resolved path replaces the spelt one, so an open failure names the path that was
        // tried last.
        native = ResolveNativePath(path);
        fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0)
        return FailedErrno(L"Cannot open", native);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            // Cleared so a false result never comes with partial data.
            bytes.clear();
            return Failed(L"Cannot read", native, error);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
        // A read can overshoot the limit, so the tail is trimmed: limit 10 with a 64 KiB first
        // read keeps 10 bytes.
        if (bytes.size() >= limit) {
            bytes.resize(limit);
            break;
        }
    }
    ::close(fd);
    return true;
}

bool WriteFileBytes(std::wstring_view path, std::string_view bytes)
{
    // WriteFileAtomically reports only text, so the code is set to EIO.
    std::wstring error;
    if (WriteFileAtomically(path, bytes, &error))
        return true;
    t_lastError.code = EIO;
    t_lastError.text = error;
    return false;
}

bool OverwriteFileBytes(std::wstring_view path, uint64_t offset, std::string_view bytes)
{
    const std::string native = ResolveNativeTargetPath(path);
    // No O_CREAT or O_TRUNC, so a missing file fails and the size never changes; O_NOFOLLOW makes
    // a link as the last name fail.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return FailedErrno(L"Cannot open", native);
    struct stat info = {};
    // Only a regular file that already reaches offset + size is written: a 100-byte file takes 10
    // bytes at offset 90, not at 91.
    bool written = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                   uint64_t(info.st_size) >= offset + bytes.size();
    if (!written) {
        t_lastError.code = EINVAL;
        t_lastError.text = L"The file is not as long as what is written over it.";
    }
    // pwrite may write less than asked; the loop goes on from done, retries EINTR, and treats a
    // zero write as failure so it cannot spin.
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            written = FailedErrno(L"Cannot write", native);
        else
            done += size_t(n);
    }
    // fsync only once every byte is written, so true means the bytes reached the disk.
    if (written && ::fsync(fd) != 0)
        written = FailedErrno(L"Cannot flush", native);
    ::close(fd);
    return written;
}

bool FlushFile(std::wstring_view path)
{
    const std::string native = ResolveNativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FailedErrno(L"Cannot open", native);
    const bool flushed = ::fsync(fd) == 0;
    if (!flushed)
        FailedErrno(L"Cannot flush", native);
    ::close(fd);
    return flushed;
}

bool CreateNewFile(std::wstring_view path)
{
    const std::string native = ResolveNativeTargetPath(path);
    // O_CREAT with O_EXCL makes the check and the creation one step, failing with EEXIST when the
    // name is taken; 0644 is reduced by the umask.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return FailedErrno(L"Cannot create", native);
    ::close(fd);
    return true;
}

namespace {

std::wstring MakeFolderFromPattern(std::string pattern)
{
    // mkdtemp needs the template to end in six X's and replaces them in place, which is why a
    // writable copy is made.
    pattern += "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!::mkdtemp(buffer.data())) {
        // The message shows the template with its X's still in it.
        FailedErrno(L"Cannot create a temporary folder", pattern);
        return {};
    }
    return FromNativePath(buffer.data());
}

} // namespace

std::wstring CreateTemporaryFolder(std::string_view prefix)
{
    // An empty TMPDIR is treated as unset.
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp) ? tmp : "/tmp";
    pattern += "/";
    pattern += prefix;
    return MakeFolderFromPattern(std::move(pattern));
}

std::wstring CreateTemporaryFolderIn(std::wstring_view parent, std::string_view prefix)
{
    std::string pattern = ResolveNativePath(parent);
    // Trailing slashes are dropped so "/x//" gives "/x/<prefix>XXXXXX".
    while (pattern.size() > 1 && pattern.back() == '/')
        pattern.pop_back();
    pattern += "/";
    pattern += prefix;
    return MakeFolderFromPattern(std::move(pattern));
}

bool SetFileModifiedMs(std::wstring_view path, int64_t ms)
{
    const std::string native = ResolveNativePath(path);
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is; its tv_sec is ignored.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // 1500 ms gives 1 s and 500000000 ns.
    times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[1].tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    if (::utimensat(AT_FDCWD, native.c_str(), times, 0) == 0)
        return true;
    return FailedErrno(L"Cannot set the time of", native);
}

} // namespace zenolo
