#pragma once

// Clocks, sleeping, the local time offset, broken-down civil time and the system's own strftime.
// The clocks and the sleep have a Windows form and a small POSIX form for the host build; the
// civil-time arithmetic and the formatter are portable.

#include <cstddef>
#include <cstdint>

// A broken-down instant. Years are stored as year - 1900 and months from 0, as in struct tm.
struct qzCivilTime {
    int32_t nanoseconds;    // within the second, 0-999,999,999
    int32_t second;         // 0-59
    int32_t minute;         // 0-59
    int32_t hour;           // 0-23
    int32_t day;            // day of the month, 1-31
    int32_t month;          // 0-11
    int32_t year;           // year - 1900
    int32_t weekday;        // 0 = Sunday
    int32_t yearday;        // 0-365
    int32_t offsetMinutes;  // offset from UTC that was applied, in minutes
};

// Wall clock: nanoseconds since 1970-01-01 UTC.
int64_t qzGetSystemTimeNs();

// FILETIME ticks (100 ns since 1601-01-01) to nanoseconds since 1970, modulo 2^64.
int64_t qzFileTimeToUnixNs(uint64_t fileTimeTicks);

// Monotonic counter (QueryPerformanceCounter; CLOCK_MONOTONIC nanoseconds on the host).
int64_t qzGetPerformanceCounter();

// Counter ticks per second (queried once and kept).
uint64_t qzGetPerformanceFrequency();

// Counter ticks to nanoseconds, without overflow for large tick counts.
uint64_t qzTicksToNanoseconds(uint64_t ticks);

// Sleeps whole milliseconds (the remainder below a millisecond is dropped). A negative duration
// does not sleep.
void qzSleepNanoseconds(int64_t nanoseconds);

// Minutes to add to UTC to get local time; computed on first use and kept for the process.
int32_t qzGetLocalTimeBias();

// Breaks an instant (nanoseconds since 1970, UTC) down into civil time after adding the offset.
// Works in 64-bit seconds, so every instant a signed 64-bit nanosecond count can hold is valid.
qzCivilTime qzToCivilTime(int64_t unixNs, int32_t offsetMinutes);

// strftime-like formatting (conversions %% %a %A %b %B %c %d %D %F %H %I %j %m %M %p %q %S %T %w
// %y %Y %z). Text that does not fit is counted but not stored; when size is not 0 the buffer is
// always NUL-terminated. Returns the full length of the text, also when it was cut.
size_t qzFormatTime(char* buffer, size_t size, const char* format, const qzCivilTime& time);
