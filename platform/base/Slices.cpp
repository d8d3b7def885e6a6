/*
 * Splits an index range into contiguous slices and runs them on a pool of worker threads, built at
 * first use and kept for the process's lifetime, all fed from one shared queue. RunSlices queues
 * every slice but the first, runs the first itself, then pulls queued slices from any caller until
 * none is left, and finally sleeps on its Batch's condition variable. Each Batch counts its
 * outstanding slices, and the slice that brings the count to zero wakes that batch's caller, so
 * several callers share the pool without waiting for each other's work.
 */
#include "platform/base/Slices.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zenolo {

namespace {

// The slices of one RunSlices call; lives on the caller's stack until every slice has ended.
struct Batch
{
    // Points at the caller's function; it stays valid only because RunSlices does not return
    // before left reaches zero.
    const std::function<void(int, int)> *work = nullptr;
    // Counts the unfinished slices, the caller's own first slice included; it is decremented only
    // under the batch's lock.
    std::atomic<int> left{0};
    std::mutex lock;
    std::condition_variable done;
};

struct Slice
{
    Batch *batch;
    int first;
    int end;
};

void RunSlice(const Slice &slice)
{
    (*slice.batch->work)(slice.first, slice.end);
    Batch &batch = *slice.batch;
    // The last slice wakes the caller; the batch's lock orders the wake against its wait.
    std::scoped_lock guard(batch.lock);
    // Because the count is decremented under the lock that the waiter holds while it tests the
    // count, the waiter either sees zero or is already waiting when notify_all runs, so no wake is
    // lost.
    if (--batch.left == 0)
        batch.done.notify_all();
}

class SlicePool
{
public:
    static SlicePool &Instance()
    {
        static SlicePool pool;
        return pool;
    }

    ~SlicePool()
    {
        {
            std::scoped_lock guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

    int threads() const { return int(m_threads.size()); }

    void Push(std::vector<Slice> &slices)
    {
        {
            std::scoped_lock guard(m_lock);
            for (const Slice &s : slices)
                m_queue.push_back(s);
        }
        m_wake.notify_all();
    }

    // A queued slice for a caller that would otherwise wait.
    bool TryPop(Slice &slice)
    {
        std::scoped_lock guard(m_lock);
        if (m_queue.empty())
            return false;
        slice = m_queue.front();
        m_queue.pop_front();
        return true;
    }

private:
    SlicePool()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // One thread fewer than the cores, since the caller also runs a slice, with at least 1 and
        // at most 63: 8 cores give 7 workers and 1 core gives 1.
        const unsigned count = std::clamp(cores, 2u, 64u) - 1;
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] { Serve(); });
    }

    void Serve()
    {
        for (;;) {
            Slice slice{};
            {
                std::unique_lock guard(m_lock);
                // On stop the queue is still drained: a worker leaves only when stopping is set
                // and the queue is empty.
                m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                slice = m_queue.front();
                m_queue.pop_front();
            }
            RunSlice(slice);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Slice> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Lets SlicePoolThreads report 0 without building the pool as a side effect.
std::atomic<bool> g_poolMade{false};

} // namespace

void RunSlices(int count, std::int64_t costPerItem, std::int64_t minimumTotal,
               const std::function<void(int, int)> &work)
{
    if (count <= 0)
        return;
    // A costPerItem below 1 counts as 1, so minimumTotal is compared with at least count.
    const std::int64_t total = std::int64_t(count) * std::max<std::int64_t>(costPerItem, 1);
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int slices = std::min(count, cores);
    // On one core, or for a small job, the work runs inline and the pool is never touched.
    if (count < 2 || total < minimumTotal || slices < 2) {
        work(0, count);
        return;
    }
    SlicePool &pool = SlicePool::Instance();
    g_poolMade = true;
    Batch batch;
    batch.work = &work;
    // Rounded-up slice length. Count 10 on 4 cores gives step 3: the caller runs [0,3) and [3,6),
    // [6,9), [9,10) are queued, so left starts at 4. There can be fewer slices than cores: count
    // 10 on 8 cores gives step 2 and five slices.
    const int step = (count + slices - 1) / slices;
    std::vector<Slice> queued;
    for (int first = step; first < count; first += step)
        queued.push_back({&batch, first, std::min(first + step, count)});
    batch.left = int(queued.size()) + 1;
    pool.Push(queued);
    RunSlice({&batch, 0, std::min(step, count)});
    // While its own slices are out, the caller takes queued slices instead of idling: with
    // several imports running, every thread keeps working and none waits on a busy pool.
    for (;;) {
        {
            std::unique_lock guard(batch.lock);
            if (batch.left == 0)
                return;
        }
        Slice other{};
        // A popped slice may belong to another caller's batch; running it still helps, and this
        // caller checks its own count again afterwards.
        if (pool.TryPop(other)) {
            RunSlice(other);
            continue;
        }
        // An empty queue means this batch's remaining slices are already running on workers; the
        // predicate covers a count that reached zero since the last check.
        std::unique_lock guard(batch.lock);
        batch.done.wait(guard, [&] { return batch.left == 0; });
        return;
    }
}

int SlicePoolThreads()
{
    return g_poolMade ? SlicePool::Instance().threads() : 0;
}

} // namespace zenolo
