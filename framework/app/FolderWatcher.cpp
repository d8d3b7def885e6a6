#include "framework/app/FolderWatcher.h"

#include "framework/app/Drives.h"
#include "framework/app/Messages.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace zenolo {

namespace {

constexpr unsigned kWatchMask = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

std::wstring Trimmed(std::wstring_view folder)
{
    std::wstring f(folder);
    while (f.size() > 1 && IsPathSeparator(f.back()))
        f.pop_back();
    return f;
}

bool SameOrBelow(const std::wstring &root, const std::wstring &path)
{
    if (path.size() < root.size() || CompareNoCase(path.substr(0, root.size()), root) != 0)
        return false;
    return path.size() == root.size() || IsPathSeparator(path[root.size()]) ||
           (!root.empty() && IsPathSeparator(root.back()));
}

} // namespace

long ShellEventOfInotifyMask(unsigned mask)
{
    if (mask & IN_Q_OVERFLOW)
        return SHCNE_UPDATEDIR;
    if (mask & IN_DELETE_SELF)
        return SHCNE_RMDIR;
    const bool folder = mask & IN_ISDIR;
    if (mask & IN_CREATE)
        return folder ? SHCNE_MKDIR : 0; // a new file is told when it is closed after writing
    if (mask & IN_DELETE)
        return folder ? SHCNE_RMDIR : SHCNE_DELETE;
    if ((mask & IN_CLOSE_WRITE) && !folder)
        return SHCNE_CREATE;
    return 0;
}

struct FolderWatcher::Private
{
    WindowHandle window = 0;
    int fd = -1;
    int wakeFd = -1;
    size_t readSize = kDefaultReadSize;
    std::thread thread;
    mutable std::mutex lock;
    std::map<int, std::wstring> folders; // watch descriptor -> folder

    void Post(long event, const std::wstring &path, const std::wstring &second = {})
    {
        PostMessage(window, WM_SHELL_CHANGE_NOTIFY, IssueShellChangeTicket(path, second), event);
    }

    std::wstring PathOf(int wd, const char *name)
    {
        std::scoped_lock guard(lock);
        auto it = folders.find(wd);
        if (it == folders.end())
            return {};
        if (!name || !*name)
            return it->second;
        return CombinePath(it->second, FromNativePath(name));
    }

    // A move's two records (IN_MOVED_FROM, then IN_MOVED_TO with the same cookie) do not reach
    // the queue at once: the kernel adds the second after the first, so a read can end between
    // them while the renaming thread is held up. A record without its partner waits this long
    // for it before it counts as a file or folder that left the watched folders.
    static constexpr auto kMovePartnerWait = std::chrono::milliseconds(500);

    struct PendingMove
    {
        uint32_t cookie;
        std::wstring path;
        bool folder;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<PendingMove> moves; // the reader thread's own

    int PollTimeout() const
    {
        if (moves.empty())
            return -1;
        auto first = moves.front().until;
        for (const PendingMove &m : moves)
            first = std::min(first, m.until);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            first - std::chrono::steady_clock::now());
        return int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

    // A watch follows its folder wherever it is moved: a folder renamed inside the watched
    // folders keeps its watches under the new path, one moved away loses them (what happens
    // there is no longer the user's view).
    void FolderMoved(const std::wstring &from, const std::wstring &to)
    {
        std::scoped_lock guard(lock);
        for (auto it = folders.begin(); it != folders.end();) {
            if (!SameOrBelow(from, it->second)) {
                ++it;
            } else if (to.empty()) {
                inotify_rm_watch(fd, it->first);
                it = folders.erase(it);
            } else {
                it->second = to + it->second.substr(from.size());
                ++it;
            }
        }
    }

    // The moves whose partner did not come in time: gone from (or come from outside) the
    // watched folders.
    void PostLoneMoves(bool all)
    {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = moves.begin(); it != moves.end();) {
            if (all || it->until <= now) {
                if (it->folder)
                    FolderMoved(it->path, {});
                Post(it->folder ? SHCNE_RMDIR : SHCNE_DELETE, it->path);
                it = moves.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Run()
    {
        static_assert(kSmallestReadSize == sizeof(inotify_event) + NAME_MAX + 1);
        alignas(inotify_event) char buffer[kDefaultReadSize];
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            int n = poll(fds, 2, PollTimeout());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents)
                break;
            if (!(fds[0].revents & POLLIN)) {
                PostLoneMoves(false);
                continue;
            }
            ssize_t got = read(fd, buffer, readSize);
            if (got <= 0) {
                if (got < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                break;
            }
            Handle(buffer, size_t(got));
            PostLoneMoves(false);
        }
    }

    // One read's records. A move out of one watched folder and into another arrives as two
    // records with the same cookie; one left without its partner is kept for the next reads
    // (see kMovePartnerWait).
    void Handle(const char *buffer, size_t size)
    {
        for (size_t at = 0; at + sizeof(inotify_event) <= size;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            at += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                // Records were lost, partners perhaps among them: every folder is read again.
                PostLoneMoves(true);
                std::vector<std::wstring> all;
                {
                    std::scoped_lock guard(lock);
                    for (const auto &[wd, f] : folders)
                        all.push_back(f);
                }
                for (const auto &f : all)
                    Post(SHCNE_UPDATEDIR, f);
                continue;
            }
            if (e->mask & IN_IGNORED) {
                std::scoped_lock guard(lock);
                folders.erase(e->wd);
                continue;
            }
            const std::wstring path = PathOf(e->wd, e->len ? e->name : nullptr);
            if (path.empty())
                continue;
            const bool folder = e->mask & IN_ISDIR;
            if (e->mask & IN_MOVED_FROM) {
                moves.push_back(
                    {e->cookie, path, folder, std::chrono::steady_clock::now() + kMovePartnerWait});
                continue;
            }
            if (e->mask & IN_MOVED_TO) {
                auto it = std::find_if(moves.begin(), moves.end(),
                                       [&](const PendingMove &m) { return m.cookie == e->cookie; });
                if (it != moves.end()) {
                    if (folder)
                        FolderMoved(it->path, path);
                    Post(folder ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, it->path, path);
                    moves.erase(it);
                } else {
                    Post(folder ? SHCNE_MKDIR : SHCNE_CREATE, path);
                }
                continue;
            }
            if (long event = ShellEventOfInotifyMask(e->mask))
                Post(event, path);
        }
    }
};

FolderWatcher::FolderWatcher(WindowHandle window, size_t readSize)
    : d(std::make_unique<Private>())
{
    d->window = window;
    d->readSize = std::clamp(readSize, kSmallestReadSize, kDefaultReadSize);
    d->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    d->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (d->fd >= 0 && d->wakeFd >= 0)
        d->thread = std::thread([p = d.get()] { p->Run(); });
}

FolderWatcher::~FolderWatcher()
{
    if (d->wakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(d->wakeFd, &one, sizeof one);
    }
    if (d->thread.joinable())
        d->thread.join();
    if (d->wakeFd >= 0)
        close(d->wakeFd);
    if (d->fd >= 0)
        close(d->fd);
}

bool FolderWatcher::Watch(std::wstring_view folder)
{
    if (d->fd < 0)
        return false;
    const std::wstring f = Trimmed(folder);
    const std::string native = ResolveNativePath(f);
    const int wd = inotify_add_watch(d->fd, native.c_str(), kWatchMask);
    if (wd < 0)
        return false;
    std::scoped_lock guard(d->lock);
    d->folders[wd] = f;
    return true;
}

void FolderWatcher::Unwatch(std::wstring_view folder)
{
    const std::wstring f = Trimmed(folder);
    std::scoped_lock guard(d->lock);
    for (auto it = d->folders.begin(); it != d->folders.end();) {
        if (SameOrBelow(f, it->second)) {
            inotify_rm_watch(d->fd, it->first);
            it = d->folders.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderWatcher::UnwatchAll()
{
    std::scoped_lock guard(d->lock);
    for (const auto &[wd, f] : d->folders)
        inotify_rm_watch(d->fd, wd);
    d->folders.clear();
}

std::vector<std::wstring> FolderWatcher::WatchedFolders() const
{
    std::scoped_lock guard(d->lock);
    std::vector<std::wstring> all;
    for (const auto &[wd, f] : d->folders)
        all.push_back(f);
    return all;
}

WindowHandle FolderWatcher::window() const
{
    return d->window;
}

} // namespace zenolo
