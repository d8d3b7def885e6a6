#include "toolkit/CThumbnailCache.h"

#include "framework/app/PathRoots.h"
#include "framework/net/QORMediaServer.h"
#include "platform/base/Path.h"
#include "platform/imaging/Image.h"
#include "toolkit/SkinSupport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zenolo {

namespace {

// Two makers: a reduced decode takes some tens of milliseconds, and the photo preparation wants
// the other cores at the same time.
constexpr int kMakers = 2;
// Thumbnails kept beyond those the windows hold themselves (a 160 x 120 thumbnail is 75 KB).
constexpr size_t kKept = 100;

// What tells that a file changed: its size and its time of last change.
struct Stamp
{
    std::uintmax_t size = 0;
    std::int64_t time = 0;
    bool exists = false;
    bool operator==(const Stamp &o) const
    {
        return size == o.size && time == o.time && exists == o.exists;
    }
};

Stamp StampOf(const std::wstring &path)
{
    Stamp stamp;
    std::error_code error;
    const std::filesystem::path file = ResolveNativePath(ExpandPath(path));
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return stamp;
    const auto time = std::filesystem::last_write_time(file, error);
    if (error)
        return stamp;
    stamp.size = size;
    stamp.time = std::int64_t(time.time_since_epoch().count());
    stamp.exists = true;
    return stamp;
}

Bitmap MakeThumbnail(const std::wstring &path)
{
    std::unique_ptr<Image> image = QORMediaServer::LoadThumbnail(path);
    return ToBitmap(image.get());
}

} // namespace

struct CThumbnailCache::Private
{
    struct Entry
    {
        Bitmap bitmap;
        Stamp stamp;
        std::list<std::wstring>::iterator age;
    };
    struct Job
    {
        std::wstring path;
        std::vector<WindowHandle> waiters;
    };

    std::mutex lock;
    std::condition_variable wake;
    std::unordered_map<std::wstring, Entry> entries;
    std::list<std::wstring> ages; // least recently used first
    std::deque<std::shared_ptr<Job>> queue;
    std::unordered_map<std::wstring, std::shared_ptr<Job>> pending; // queued or being made
    std::vector<std::thread> makers;
    bool stopping = false;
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

    void Serve()
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [this] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                job = queue.front();
                queue.pop_front();
                if (job->waiters.empty()) { // everyone who asked has gone
                    pending.erase(job->path);
                    continue;
                }
            }
            // Made without the lock: the windows go on asking meanwhile.
            const Stamp stamp = StampOf(job->path);
            Bitmap bitmap = MakeThumbnail(job->path);
            ++made;
            std::vector<WindowHandle> waiters;
            {
                std::scoped_lock guard(lock);
                Keep(job->path, std::move(bitmap), stamp);
                waiters = std::move(job->waiters);
                pending.erase(job->path);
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
            auto it = d->pending.find(path);
            if (it != d->pending.end()) {
                auto &waiters = it->second->waiters;
                if (std::find(waiters.begin(), waiters.end(), window) == waiters.end())
                    waiters.push_back(window);
                return;
            }
            auto job = std::make_shared<Private::Job>();
            job->path = path;
            job->waiters.push_back(window);
            d->pending.emplace(path, job);
            d->queue.push_back(std::move(job));
            if (d->makers.empty())
                for (int i = 0; i < kMakers; ++i)
                    d->makers.emplace_back([this] { d->Serve(); });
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
    for (auto &job : d->queue) {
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

} // namespace zenolo
