#pragma once
// The most memory a piece of work took above where it started: counted allocation by
// allocation through the sanitizer runtime's hooks where the test runs under one (the suite's
// builds do), else the growth of the process's peak resident size. A bound on it is a bound on
// work done, not on time: it holds on any machine.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZENOLO_HEAP_HOOKS 1
#endif
#endif
#if !defined(ZENOLO_HEAP_HOOKS) && defined(__SANITIZE_ADDRESS__)
#define ZENOLO_HEAP_HOOKS 1
#endif

#ifdef ZENOLO_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace zenolo::test {

class HeapPeak
{
public:
    HeapPeak()
    {
#ifdef ZENOLO_HEAP_HOOKS
        static const bool installed = [] {
            __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
            return true;
        }();
        (void)installed;
        Live().store(0);
        Peak().store(0);
        Counting().store(true);
#else
        m_startKb = MaxRssKb();
#endif
    }
    HeapPeak(const HeapPeak &) = delete;
    HeapPeak &operator=(const HeapPeak &) = delete;
    ~HeapPeak()
    {
#ifdef ZENOLO_HEAP_HOOKS
        Counting().store(false);
#endif
    }

    // Bytes, at most, held beyond what was held when this object was made.
    std::size_t Growth() const
    {
#ifdef ZENOLO_HEAP_HOOKS
        return std::size_t(std::max<long long>(0, Peak().load()));
#else
        return std::size_t(std::max(0L, MaxRssKb() - m_startKb)) * 1024;
#endif
    }

private:
#ifdef ZENOLO_HEAP_HOOKS
    static std::atomic<long long> &Live()
    {
        static std::atomic<long long> live{0};
        return live;
    }
    static std::atomic<long long> &Peak()
    {
        static std::atomic<long long> peak{0};
        return peak;
    }
    static std::atomic<bool> &Counting()
    {
        static std::atomic<bool> counting{false};
        return counting;
    }
    static void OnMalloc(const volatile void *, std::size_t size)
    {
        if (!Counting().load(std::memory_order_relaxed))
            return;
        const long long now = Live().fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
        long long peak = Peak().load();
        while (now > peak && !Peak().compare_exchange_weak(peak, now)) {
        }
    }
    static void OnFree(const volatile void *p)
    {
        if (!Counting().load(std::memory_order_relaxed) || !p)
            return;
        Live().fetch_sub(static_cast<long long>(
            __sanitizer_get_allocated_size(const_cast<const void *>(p))));
    }
#else
    static long MaxRssKb()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }
    long m_startKb = 0;
#endif
};

} // namespace zenolo::test
