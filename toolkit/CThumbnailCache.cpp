#include "toolkit/CThumbnailCache.h"

#include "framework/app/PathRoots.h"
#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Thread.h"
#include "platform/imaging/Image.h"
#include "toolkit/SkinSupport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zenolo {

namespace {

// What tells that a file changed: its identity, size and times to the nanosecond. The change
// time is the one nobody can set: a photo written again at the same size, with its old
// modification time put back (as a copy that keeps file times does), is still a new photo.
struct Stamp
{
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool exists = false;
    bool operator==(const Stamp &o) const
    {
        return size == o.size && inode == o.inode && modified == o.modified &&
               changed == o.changed && exists == o.exists;
    }
};

Stamp StampOf(const std::wstring &path)
{
    Stamp stamp;
    const std::optional<FileInfo> info = GetFileInfo(ExpandPath(path));
    if (!info || info->isFolder)
        return stamp;
    stamp.size = info->size;
    stamp.inode = info->inode;
    stamp.modified = info->modifiedNs;
    stamp.changed = info->changedNs;
    stamp.exists = true;
    return stamp;
}

Bitmap MakeThumbnail(const std::wstring &path)
{
    std::unique_ptr<Image> image = QORMediaServer::LoadThumbnail(path);
    // The photos' thumbnails show a transparent photo as its prepared copy shows it.
    if (image)
        PutPhotoOnBackground(*image);
    return ToBitmap(image.get());
}

// One maker per core: a thumbnail mostly comes from the small picture the camera stored in the
// file, else from a reduced decode, and a folder of hundreds of photos should show at once.
// The makers run below every other thread, so the window and the photo preparation go first.
int MakerCount()
{
    return int(std::max(2u, std::thread::hardware_concurrency()));
}

// A file that changes while its thumbnail is made is made again from what it became, this many
// times at most (then the askers are told, and find none).
constexpr int kTries = 3;

} // namespace

struct CThumbnailCache::Private
{
    struct Entry
    {
        Bitmap bitmap;
        Stamp stamp;
        std::list<std::wstring>::iterator age;
    };
    // The thumbnail of one file as it is at one stamp: the stamp the file had when the job was
    // asked for, then the one the maker read just before it decoded. Only an asker that sees
    // the file at that very stamp joins the job; an asker of another stamp gets a job of its own.
    struct Job
    {
        std::wstring path;
        Stamp stamp;
        std::vector<WindowHandle> waiters;
        int tries = 0;
    };

    std::mutex lock;
    std::condition_variable wake;
    std::unordered_map<std::wstring, Entry> entries;
    std::list<std::wstring> ages; // least recently used first
    std::deque<std::shared_ptr<Job>> queue;
    std::unordered_multimap<std::wstring, std::shared_ptr<Job>> pending; // queued or being made
    std::vector<std::thread> makers;
    bool stopping = false;
    bool held = false;
    std::function<void(const std::wstring &)> hook;
    std::function<void(const std::wstring &)> madeHook;
    std::atomic<int> made{0};

    // Under the lock.
    void Keep(const std::wstring &path, Bitmap bitmap, const Stamp &stamp)
    {
        auto it = entries.find(path);
        if (it != entries.end()) {
            ages.erase(it->second.age);
            entries.erase(it);
        }
        ages.push_back(path);
        entries.emplace(path, Entry{std::move(bitmap), stamp, std::prev(ages.end())});
        while (entries.size() > kKept) {
            entries.erase(ages.front());
            ages.pop_front();
        }
    }

    // Under the lock: the entry of the file as it is now, or null (a stale one is dropped).
    Entry *Current(const std::wstring &path, const Stamp &stamp)
    {
        auto it = entries.find(path);
        if (it == entries.end())
            return nullptr;
        if (!(it->second.stamp == stamp)) {
            ages.erase(it->second.age);
            entries.erase(it);
            return nullptr;
        }
        ages.splice(ages.end(), ages, it->second.age);
        return &it->second;
    }

    // Under the lock: the job of the file at that stamp, queued or being made.
    std::shared_ptr<Job> PendingJob(const std::wstring &path, const Stamp &stamp)
    {
        auto [first, last] = pending.equal_range(path);
        for (auto it = first; it != last; ++it)
            if (it->second->stamp == stamp)
                return it->second;
        return nullptr;
    }

    // Under the lock.
    void Forget(const std::shared_ptr<Job> &job)
    {
        auto [first, last] = pending.equal_range(job->path);
        for (auto it = first; it != last; ++it)
            if (it->second == job) {
                pending.erase(it);
                return;
            }
    }

    // Under the lock.
    void StartMakers()
    {
        if (!makers.empty())
            return;
        const int count = MakerCount();
        for (int i = 0; i < count; ++i)
            makers.emplace_back([this] {
                LowerCurrentThreadPriority();
                Serve();
            });
    }

    void Serve()
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [this] { return stopping || (!held && !queue.empty()); });
                if (stopping)
                    return;
                job = queue.front();
                queue.pop_front();
                if (job->waiters.empty()) { // everyone who asked has gone
                    Forget(job);
                    continue;
                }
            }
            // Made without the lock: the windows go on asking meanwhile. The file may have
            // changed since it was asked for: the thumbnail is of the file as the maker finds it.
            const Stamp before = StampOf(job->path);
            std::function<void(const std::wstring &)> making, madeNow;
            {
                std::scoped_lock guard(lock);
                job->stamp = before;
                making = hook;
                madeNow = madeHook;
            }
            if (making)
                making(job->path);
            Bitmap bitmap = MakeThumbnail(job->path);
            ++made;
            const Stamp after = StampOf(job->path);
            if (madeNow)
                madeNow(job->path);
            std::vector<WindowHandle> waiters;
            {
                std::scoped_lock guard(lock);
                if (!(after == before) && ++job->tries < kTries) {
                    // Written again while it was read: what was made may be of neither file.
                    // Made again first, for the same askers and whoever asks for the new file.
                    job->stamp = after;
                    if (auto twin = PendingJob(job->path, after); twin && twin != job) {
                        for (WindowHandle window : twin->waiters)
                            if (std::find(job->waiters.begin(), job->waiters.end(), window) ==
                                job->waiters.end())
                                job->waiters.push_back(window);
                        twin->waiters.clear();
                    }
                    queue.push_front(job);
                    wake.notify_one();
                    continue;
                }
                // Kept and told under the stamp it was made from: an asker who finds the
                // file so finds this thumbnail.
                Keep(job->path, std::move(bitmap), before);
                waiters = std::move(job->waiters);
                job->waiters.clear();
                Forget(job);
            }
            for (WindowHandle window : waiters)
                PostPayloadMessage(window, WM_THUMBNAIL_READY, 0,
                                   std::make_shared<std::wstring>(job->path));
        }
    }
};

CThumbnailCache &CThumbnailCache::Instance()
{
    static CThumbnailCache cache;
    return cache;
}

CThumbnailCache::CThumbnailCache()
    : d(std::make_unique<Private>())
{}

CThumbnailCache::~CThumbnailCache()
{
    Stop();
}

void CThumbnailCache::Stop()
{
    std::vector<std::thread> makers;
    {
        std::scoped_lock guard(d->lock);
        d->stopping = true;
        makers.swap(d->makers);
    }
    d->wake.notify_all();
    for (std::thread &t : makers)
        t.join();
    std::scoped_lock guard(d->lock);
    d->queue.clear();
    d->pending.clear();
    d->entries.clear();
    d->ages.clear();
    d->stopping = false;
    d->held = false;
    d->hook = nullptr;
    d->madeHook = nullptr;
}

Bitmap CThumbnailCache::Find(const std::wstring &path)
{
    if (path.empty())
        return {};
    const Stamp stamp = StampOf(path);
    std::scoped_lock guard(d->lock);
    Private::Entry *entry = d->Current(path, stamp);
    return entry ? entry->bitmap.Share() : Bitmap();
}

bool CThumbnailCache::IsKnown(const std::wstring &path)
{
    if (path.empty())
        return false;
    const Stamp stamp = StampOf(path);
    std::scoped_lock guard(d->lock);
    return d->Current(path, stamp) != nullptr;
}

void CThumbnailCache::Request(const std::wstring &path, WindowHandle window)
{
    if (path.empty())
        return;
    const Stamp stamp = StampOf(path);
    {
        std::scoped_lock guard(d->lock);
        if (!d->Current(path, stamp)) {
            // A job of the file as it is now is joined; one of an older file is not (its
            // thumbnail would be kept under the older stamp, and this asker would find none).
            if (auto job = d->PendingJob(path, stamp)) {
                auto &waiters = job->waiters;
                if (std::find(waiters.begin(), waiters.end(), window) == waiters.end())
                    waiters.push_back(window);
                return;
            }
            auto job = std::make_shared<Private::Job>();
            job->path = path;
            job->stamp = stamp;
            job->waiters.push_back(window);
            d->pending.emplace(path, job);
            d->queue.push_back(std::move(job));
            d->StartMakers();
            d->wake.notify_one();
            return;
        }
    }
    // Known already: the window hears it the same way, after what it is doing now.
    PostPayloadMessage(window, WM_THUMBNAIL_READY, 0, std::make_shared<std::wstring>(path));
}

void CThumbnailCache::Cancel(WindowHandle window)
{
    std::scoped_lock guard(d->lock);
    for (auto &[path, job] : d->pending) {
        auto &waiters = job->waiters;
        waiters.erase(std::remove(waiters.begin(), waiters.end(), window), waiters.end());
    }
}

Bitmap CThumbnailCache::Make(const std::wstring &path)
{
    if (path.empty())
        return {};
    const Stamp stamp = StampOf(path);
    Bitmap bitmap = MakeThumbnail(path);
    ++d->made;
    Bitmap shared = bitmap.Share();
    std::scoped_lock guard(d->lock);
    d->Keep(path, std::move(bitmap), stamp);
    return shared;
}

int CThumbnailCache::madeCount() const
{
    return d->made.load();
}

int CThumbnailCache::queuedCount() const
{
    std::scoped_lock guard(d->lock);
    return int(d->queue.size());
}

void CThumbnailCache::SetMakingHook(std::function<void(const std::wstring &path)> hook)
{
    std::scoped_lock guard(d->lock);
    d->hook = std::move(hook);
}

void CThumbnailCache::SetMadeHook(std::function<void(const std::wstring &path)> hook)
{
    std::scoped_lock guard(d->lock);
    d->madeHook = std::move(hook);
}

void CThumbnailCache::HoldMakers(bool hold)
{
    {
        std::scoped_lock guard(d->lock);
        d->held = hold;
    }
    d->wake.notify_all();
}

} // namespace zenolo
