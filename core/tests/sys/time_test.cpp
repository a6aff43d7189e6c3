/*
 * Checks the time functions: instants as signed nanoseconds since 1970 turned into calendar
 * fields, the fields turned into text, file times converted, and the system's clocks read. The
 * conversion is tested twice, with known instants and with a walk over consecutive days. The
 * formatting tests build on it, since At makes the fields and Format turns them into text. Clock
 * tests can only set bounds, because their values depend on the machine.
 */
#include "core/qz/time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr int64_t kNs = 1000000000;

// Expected values use the full year and months from 1, whereas the tested structure counts years
// from 1900 and months from 0; the test adds the difference. Weekdays count from Sunday as 0 and
// days of the year from 0, so 29 February is 31 + 28 = 59.
struct CivilCase {
    const char* label;
    int64_t unixNs;
    int32_t offset;
    // expected
    int year;   // full year
    int month;  // 1-12
    int day, hour, minute, second, nanoseconds, weekday, yearday;
};

// Instants before 1970 must be rounded down, not towards zero: -1 ns lies in second -1 with
// 999999999 ns, which is 23:59:59 on 31 December 1969. The offset is in minutes and is added
// before the split into days, so 23:30 with 120 becomes 01:30 on the next day.
const CivilCase kCivilCases[] = {
    {"epoch", 0, 0, 1970, 1, 1, 0, 0, 0, 0, 4, 0},
    {"one second before the epoch", -1 * kNs, 0, 1969, 12, 31, 23, 59, 59, 0, 3, 364},
    {"one nanosecond before the epoch", -1, 0, 1969, 12, 31, 23, 59, 59, 999999999, 3, 364},
    {"leap day", 1709208000 * kNs, 0, 2024, 2, 29, 12, 0, 0, 0, 4, 59},
    {"2100 is no leap year", 4107542400 * kNs, 0, 2100, 3, 1, 0, 0, 0, 0, 1, 59},
    {"2000 is a leap year", 951868800 * kNs, 0, 2000, 3, 1, 0, 0, 0, 0, 3, 60},
    {"1900 is no leap year", -2203891200 * kNs, 0, 1900, 3, 1, 0, 0, 0, 0, 4, 59},
    {"log header instant", 1767323045 * kNs + 123456789, 0, 2026, 1, 2, 3, 4, 5, 123456789, 5, 1},
    // Beyond the range of signed 32-bit seconds.
    {"first second after 2038", 2147483648 * kNs, 0, 2038, 1, 19, 3, 14, 8, 0, 2, 18},
    {"2038 reached only through the offset", (2147483648 - 3600) * kNs, 60, 2038, 1, 19, 3, 14, 8,
     0, 2, 18},
    {"latest instant", INT64_MAX, 0, 2262, 4, 11, 23, 47, 16, 854775807, 5, 100},
    {"earliest instant", INT64_MIN, 0, 1677, 9, 21, 0, 12, 43, 145224192, 2, 263},
    {"offset moves into the next day", 1781566200 * kNs, 120, 2026, 6, 16, 1, 30, 0, 0, 2, 166},
    {"negative offset moves into the previous day", 1781566200 * kNs + 3600 * kNs, -330, 2026, 6,
     15, 19, 0, 0, 0, 1, 165},
    {"offset crosses the epoch backwards", -1800 * kNs, 60, 1970, 1, 1, 0, 30, 0, 0, 4, 0},
};

TEST(CivilTime, KnownInstants) {
    for (const CivilCase& c : kCivilCases) {
        SCOPED_TRACE(c.label);
        const qzCivilTime t = qzToCivilTime(c.unixNs, c.offset);
        EXPECT_EQ(t.year + 1900, c.year);
        EXPECT_EQ(t.month + 1, c.month);
        EXPECT_EQ(t.day, c.day);
        EXPECT_EQ(t.hour, c.hour);
        EXPECT_EQ(t.minute, c.minute);
        EXPECT_EQ(t.second, c.second);
        EXPECT_EQ(t.nanoseconds, c.nanoseconds);
        EXPECT_EQ(t.weekday, c.weekday);
        EXPECT_EQ(t.yearday, c.yearday);
        EXPECT_EQ(t.offsetMinutes, c.offset);
    }
}

// Walks day by day across several centuries (both sides of 1970) and checks that every day
// follows from the one before by the calendar rules.
TEST(CivilTime, ConsecutiveDaysFollowTheCalendar) {
    const int64_t kDayNs = 86400 * kNs;
    // 106000 days are about 9.158e18 ns, just inside the signed 64-bit limit of about 9.223e18. A
    // wider walk would overflow the multiplication.
    const int64_t firstDay = -106000;  // 1679
    const int64_t lastDay = 106000;    // 2260
    qzCivilTime prev = qzToCivilTime(firstDay * kDayNs, 0);
    for (int64_t d = firstDay + 1; d <= lastDay; ++d) {
        // Taken at noon, so that a slip of a few hours shows in the hour check instead of hiding
        // at a day boundary.
        const qzCivilTime t = qzToCivilTime(d * kDayNs + 43200 * kNs, 0);
        ASSERT_EQ(t.hour, 12) << d;
        ASSERT_EQ(t.weekday, (prev.weekday + 1) % 7) << d;
        const int year = prev.year + 1900;
        // Leap rule for the year of the previous day, because that day's month decides whether a
        // new month begins.
        const bool leap = (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
        const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Days count from 1 and months from 0, so prev.month indexes the table directly, and a day
        // below the month's length has a successor in the same month.
        if (prev.day < monthDays[prev.month]) {
            ASSERT_EQ(t.year, prev.year) << d;
            ASSERT_EQ(t.month, prev.month) << d;
            ASSERT_EQ(t.day, prev.day + 1) << d;
            ASSERT_EQ(t.yearday, prev.yearday + 1) << d;
        } else if (prev.month < 11) {
            ASSERT_EQ(t.year, prev.year) << d;
            ASSERT_EQ(t.month, prev.month + 1) << d;
            ASSERT_EQ(t.day, 1) << d;
            ASSERT_EQ(t.yearday, prev.yearday + 1) << d;
        } else {
            // 31 December has day number 364, or 365 in a leap year, counting from 0. This ties
            // the running day count to the year's length.
            ASSERT_EQ(prev.yearday, leap ? 365 : 364) << d;
            ASSERT_EQ(t.year, prev.year + 1) << d;
            ASSERT_EQ(t.month, 0) << d;
            ASSERT_EQ(t.day, 1) << d;
            ASSERT_EQ(t.yearday, 0) << d;
        }
        prev = t;
    }
}

std::string Format(const char* format, const qzCivilTime& t) {
    char buffer[256];
    const size_t n = qzFormatTime(buffer, sizeof(buffer), format, t);
    // The returned count is the full length of the text, so it equals strlen only while the text
    // fits; formats passed here must stay below 256 characters.
    EXPECT_EQ(n, std::strlen(buffer));
    return buffer;
}

// The nanoseconds are added to the instant before conversion, so they also pass through the tested
// split.
qzCivilTime At(int64_t unixSeconds, int32_t offset = 0, int32_t nanoseconds = 0) {
    return qzToCivilTime(unixSeconds * kNs + nanoseconds, offset);
}

TEST(FormatTime, Conversions) {
    const qzCivilTime t = At(1767323045, 0, 123456789);  // Fri 2026-01-02 03:04:05.123456789
    // %j prints from 001 although the field counts from 0, so 2 January gives 002. %q gives
    // microseconds by cutting, not rounding: 123456789 ns becomes 123456.
    struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%FT%T", "2026-01-02T03:04:05"},
        {"%a %A %b %B", "Fri Friday Jan January"},
        {"%c", "Fri, 02 Jan 2026 03:04:05 +0000"},
        {"%D", "01/02/26"},
        {"%j %w %y %Y", "002 5 26 2026"},
        {"%H:%M:%S.%q", "03:04:05.123456"},
        {"100%% sure", "100% sure"},
        {"a%Eb%kc", "abc"},   // unknown conversions write nothing
        {"tail %", "tail "},  // a lone '%' ends the format
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.format, t), c.expected) << c.format;
    }
}

TEST(FormatTime, TwelveHourClock) {
    const int64_t midnight = 1767312000;  // 2026-01-02 00:00:00 UTC
    // Hour 0 and hour 12 both print as 12 and differ only in AM or PM; hour 13 prints as 01.
    EXPECT_EQ(Format("%I %p", At(midnight)), "12 AM");
    EXPECT_EQ(Format("%I %p", At(midnight + 11 * 3600)), "11 AM");
    EXPECT_EQ(Format("%I %p", At(midnight + 12 * 3600)), "12 PM");
    EXPECT_EQ(Format("%I %p", At(midnight + 13 * 3600)), "01 PM");
}

TEST(FormatTime, ZoneOffset) {
    const int64_t lateEvening = 1781566200;  // 2026-06-15 23:30 UTC
    EXPECT_EQ(Format("%F %H:%M %z", At(lateEvening, 120)), "2026-06-16 01:30 +0200");
    // -330 minutes is five and a half hours, printed as -0530, with the sign once in front and not
    // on the minutes as well. The clock moves from 23:30 back to 18:00.
    EXPECT_EQ(Format("%F %H:%M %z", At(lateEvening, -330)), "2026-06-15 18:00 -0530");
}

TEST(FormatTime, YearsOutsideTheUsualRange) {
    EXPECT_EQ(Format("%F %y", At(-2203891200)), "1900-03-01 00");
    // The year field is 1677 - 1900 = -223 here. Taking the remainder by 100 directly would give
    // -23, so the two digits 77 need the full year.
    EXPECT_EQ(Format("%F %y", qzToCivilTime(INT64_MIN, 0)), "1677-09-21 77");
    EXPECT_EQ(Format("%FT%T", At(2147483648)), "2038-01-19T03:14:08");
}

// The fields are plain integers that a caller can set to anything. 7 and 12 are the first values
// past the name tables and -1 lies before them; they must give XXX, not a read outside the tables.
TEST(FormatTime, IndexOutsideNameTablesGivesXXX) {
    qzCivilTime t = At(0);
    t.weekday = 7;
    t.month = 12;
    EXPECT_EQ(Format("%a %A %b %B", t), "XXX XXX XXX XXX");
    t.weekday = -1;
    t.month = -1;
    EXPECT_EQ(Format("%a %b", t), "XXX XXX");
}

TEST(FormatTime, CutTextIsCountedAndTerminated) {
    const qzCivilTime t = At(1767323045);
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    // Size 5 leaves room for four characters and the NUL, yet the result is the full length of 19,
    // which tells a caller how much room is needed.
    EXPECT_EQ(qzFormatTime(buffer, 5, "%FT%T", t), 19u);
    EXPECT_STREQ(buffer, "2026");
    EXPECT_EQ(buffer[5], 'x');  // nothing beyond size is touched

    // Size 0 writes nothing at all but still counts.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(qzFormatTime(buffer, 0, "%FT%T", t), 19u);
    EXPECT_EQ(buffer[0], 'x');
    // A null buffer is accepted with size 0, so a caller can measure first and then allocate the
    // count plus 1.
    EXPECT_EQ(qzFormatTime(nullptr, 0, "%c", t), 31u);

    // Size 1 gives the empty text.
    EXPECT_EQ(qzFormatTime(buffer, 1, "%F", t), 10u);
    EXPECT_STREQ(buffer, "");

    // Exactly enough room.
    char exact[20];
    EXPECT_EQ(qzFormatTime(exact, sizeof(exact), "%FT%T", t), 19u);
    EXPECT_STREQ(exact, "2026-01-02T03:04:05");
}

TEST(FileTime, ConvertsFrom1601) {
    // The number of 100 ns ticks from the start of 1601 to the start of 1970.
    const uint64_t epochTicks = 116444736000000000ull;
    EXPECT_EQ(qzFileTimeToUnixNs(epochTicks), 0);
    EXPECT_EQ(qzFileTimeToUnixNs(epochTicks + 1), 100);
    EXPECT_EQ(qzFileTimeToUnixNs(epochTicks + 17673230450000000ull), 1767323045 * kNs);
    // Ten million ticks are one second. The input is unsigned, but times before 1970 must still
    // come out negative.
    EXPECT_EQ(qzFileTimeToUnixNs(epochTicks - 10000000), -kNs);
}

TEST(Clocks, TicksToNanoseconds) {
    const uint64_t f = qzGetPerformanceFrequency();
    ASSERT_GT(f, 0u);
    // As many ticks as the frequency make exactly one second.
    EXPECT_EQ(qzTicksToNanoseconds(f), 1000000000u);
    EXPECT_EQ(qzTicksToNanoseconds(0), 0u);
    // A year and a half of ticks: ticks * 1e9 would overflow 64 bits for most frequencies.
    const uint64_t seconds = 86400ull * 550;
    EXPECT_EQ(qzTicksToNanoseconds(f * seconds + f / 2), seconds * 1000000000u + 500000000u);
}

TEST(Clocks, WallClockIsNearTheRuntimeClock) {
    const int64_t now = qzGetSystemTimeNs();
    const int64_t runtime = static_cast<int64_t>(time(nullptr)) * kNs;
    EXPECT_GT(now, 1704067200 * kNs);  // after 2024
    // time() gives whole seconds and may lag by almost one, so the two clocks are compared with
    // five seconds of leeway either way.
    EXPECT_LT(now - runtime, 5 * kNs);
    EXPECT_GT(now - runtime, -5 * kNs);
}

TEST(Clocks, SleepLastsAtLeastTheWholeMilliseconds) {
    const int64_t start = qzGetPerformanceCounter();
    // 20999999 ns contain 20 whole milliseconds; the rest below one millisecond is not demanded of
    // the sleep.
    qzSleepNanoseconds(20 * 1000000 + 999999);
    const uint64_t elapsed = qzTicksToNanoseconds(qzGetPerformanceCounter() - start);
    // The timer may round the last millisecond; anything far below 20 ms means no sleep.
    EXPECT_GE(elapsed, 19u * 1000000u);
    const int64_t after = qzGetPerformanceCounter();
    EXPECT_GE(after, start);
}

// There is nothing to compare here: the test passes if the calls come back, and a negative
// duration taken for a huge unsigned one would show as a hang.
TEST(Clocks, ShortAndNegativeSleepsReturn) {
    qzSleepNanoseconds(999999);  // below one millisecond
    qzSleepNanoseconds(0);
    qzSleepNanoseconds(-1);
    qzSleepNanoseconds(INT64_MIN);  // a deadline long passed
}

TEST(Clocks, LocalTimeBiasIsStableAndPlausible) {
    const int32_t bias = qzGetLocalTimeBias();
    // A second call must give the same value.
    EXPECT_EQ(qzGetLocalTimeBias(), bias);
    // In minutes. Real zones reach from 12 hours behind UTC to 14 ahead, so 14 hours on both sides
    // fits whichever sign the bias uses.
    EXPECT_GE(bias, -14 * 60);
    EXPECT_LE(bias, 14 * 60);
}

}  // namespace
