#pragma once
// Clocks: a monotonic millisecond tick for time-outs and periods, wall time since 1970 for
// stamps, and local time for texts shown or written.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zenolo {

// Milliseconds of a monotonic clock (wraps after 49.7 days, as the 32-bit tick does).
uint32_t GetTickCount();
uint64_t GetTickCount64();
// Wall time since 1970, UTC.
int64_t SecondsSince1970();
int64_t MillisecondsSince1970();

struct LocalTime
{
    int year = 1970;
    int month = 1;     // 1-12
    int day = 1;       // 1-31
    int dayOfWeek = 4; // 0 = Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

LocalTime GetLocalTime();
LocalTime ToLocalTime(int64_t msSince1970);
// strftime's conversions on the local time of a moment ("%Y-%m-%d %H:%M:%S").
std::wstring FormatLocalTime(std::wstring_view format, int64_t msSince1970);
std::wstring FormatLocalTimeNow(std::wstring_view format);

void SleepMs(unsigned ms);

} // namespace zenolo
