#pragma once
// The growth of the process's resident memory over a stretch of work: its peak is reset first
// (the kernel's "clear_refs" 5), so earlier tests' peaks do not hide it. For work whose memory
// the allocation hooks of HeapPeak do not see (a transfer library's own buffers, the kernel's).

#include <fstream>
#include <string>

namespace zenolo::test {

// How much a bound on resident growth stretches in this build. Under ThreadSanitizer every byte
// the program writes also touches twice as much shadow, and its runtime keeps its own caches per
// thread: a request that holds a few megabytes was measured at 100 MB there. Twice the plain bound
// still stays below what a whole answer kept in memory would cost (its bytes and their shadow).
#if defined(__SANITIZE_THREAD__)
inline constexpr long kResidentStretch = 2;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr long kResidentStretch = 2;
#else
inline constexpr long kResidentStretch = 1;
#endif
#else
inline constexpr long kResidentStretch = 1;
#endif

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when there is none.
inline long StatusKb(const std::string &key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

class ResidentGrowth
{
public:
    ResidentGrowth()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_start = StatusKb("VmRSS");
        m_reset = StatusKb("VmHWM") <= m_start + 1024;
    }
    // False when the peak could not be reset: Megabytes() would tell an older peak.
    bool reset() const { return m_reset; }
    long Megabytes() const { return (StatusKb("VmHWM") - m_start) / 1024; }

private:
    long m_start = 0;
    bool m_reset = false;
};

} // namespace zenolo::test
