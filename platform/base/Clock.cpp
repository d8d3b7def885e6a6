/*
 * Reads the POSIX clocks: CLOCK_MONOTONIC for ticks, time and CLOCK_REALTIME for wall time since
 * 1970, and localtime_r for local time. Broken turns milliseconds into a broken-down local time
 * for both ToLocalTime and FormatLocalTime.
 */
#include "platform/base/Clock.h"

#include "platform/base/Text.h"

#include <chrono>
#include <thread>
#include <time.h>

namespace zenolo {

uint64_t GetTickCount64()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock's starting point is unspecified, so only differences between ticks mean
    // anything.
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint32_t GetTickCount()
{
    // Keeps the low 32 bits, so it wraps to 0 after 2^32 ms; differences taken in uint32_t stay
    // right across one wrap.
    return static_cast<uint32_t>(GetTickCount64());
}

int64_t SecondsSince1970()
{
    return static_cast<int64_t>(::time(nullptr));
}

int64_t MillisecondsSince1970()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

bool Broken(int64_t msSince1970, struct tm &tm)
{
    // Floor division so that moments before 1970 keep a millisecond part of 0-999.
    int64_t seconds = msSince1970 / 1000;
    // Division truncates toward zero: -1500 ms gives -1 s with remainder -500, so the second is
    // lowered to -2 and the moment reads as 500 ms past it.
    if (msSince1970 % 1000 < 0)
        --seconds;
    const time_t t = static_cast<time_t>(seconds);
    return ::localtime_r(&t, &tm) != nullptr;
}

} // namespace

LocalTime ToLocalTime(int64_t msSince1970)
{
    LocalTime out;
    struct tm tm
    {
    };
    // When localtime_r fails, the defaults are returned: midnight of 1 January 1970, a Thursday.
    if (!Broken(msSince1970, tm))
        return out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.dayOfWeek = tm.tm_wday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    // Adding 1000 before the second modulo keeps negative moments in 0-999: -1500 gives (-500 +
    // 1000) % 1000 = 500.
    out.millisecond = static_cast<int>(((msSince1970 % 1000) + 1000) % 1000);
    return out;
}

LocalTime GetLocalTime()
{
    return ToLocalTime(MillisecondsSince1970());
}

std::wstring FormatLocalTime(std::wstring_view format, int64_t msSince1970)
{
    struct tm tm
    {
    };
    if (!Broken(msSince1970, tm) || format.empty())
        return {};
    const std::string narrow = ToUtf8(format);
    // Room for 256 bytes plus four per format byte; strftime returns 0 when the result does not
    // fit or is empty, which leaves an empty text.
    std::string buffer(256 + narrow.size() * 4, '\0');
    const size_t n = std::strftime(buffer.data(), buffer.size(), narrow.c_str(), &tm);
    buffer.resize(n);
    return FromUtf8(buffer);
}

std::wstring FormatLocalTimeNow(std::wstring_view format)
{
    return FormatLocalTime(format, MillisecondsSince1970());
}

void SleepMs(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace zenolo
