/*
 * Reads ZENOLO_STARTUP_TRACE once and, when tracing is on, writes named monotonic timestamps to
 * stderr.
 */
#include "platform/base/StartupTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zenolo {
namespace {

struct TraceSetting
{
    bool enabled = false;
    bool quits = false;
};

const TraceSetting &Setting()
{
    // Computed on first use: any non-empty value other than "0" turns tracing on, and only the
    // exact value "quit" also sets quits.
    static const TraceSetting setting = [] {
        TraceSetting s;
        const char *value = std::getenv("ZENOLO_STARTUP_TRACE");
        s.enabled = value && *value && std::strcmp(value, "0") != 0;
        s.quits = s.enabled && std::strcmp(value, "quit") == 0;
        return s;
    }();
    return setting;
}

} // namespace

bool StartupTraceEnabled()
{
    return Setting().enabled;
}

bool StartupTraceQuits()
{
    return Setting().quits;
}

void StartupMark(const char *name)
{
    if (!Setting().enabled || !name)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Monotonic nanoseconds: marks can be compared with each other, but the value is not a
    // wall-clock time.
    const long long ns = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
    // One write per line, so marks of several threads never mix.
    std::fprintf(stderr, "zenolo-startup %s %lld\n", name, ns);
    std::fflush(stderr);
}

} // namespace zenolo
