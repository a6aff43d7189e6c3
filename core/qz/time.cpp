/*
 * Turns clock readings into civil dates and dates into text with plain integer arithmetic. An
 * instant is floored to seconds, shifted by the offset and split into days and second of day; the
 * day number then yields year, month and day. The formatter sends each character through one
 * bounded output that goes on counting after the buffer is full, so the returned length tells how
 * much room the whole text needs.
 */
#include "core/qz/time.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

// Floor division and its remainder, so that instants before 1970 borrow from the next unit up.
int64_t FloorDiv(int64_t a, int64_t b) {
    // C++ division truncates toward zero: -1 / 1000000000 is 0 with remainder -1, so one is taken
    // off and the result is -1.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

int64_t FloorMod(int64_t a, int64_t b) {
    // Pairs with FloorDiv, so quotient * b + r gives back a. With a positive b the result is in
    // [0, b): -1 modulo 1000000000 becomes 999999999.
    int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return r;
}

bool IsLeapYear(int64_t year) {
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

const char* const kWeekdayAbbrev[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWeekdayName[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};
const char* const kMonthAbbrev[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthName[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};

const char* TableEntry(const char* const* table, int32_t count, int32_t index) {
    if (index < 0 || index >= count) {
        return "XXX";
    }
    return table[index];
}

// Output of qzFormatTime: every character is counted; only those that leave room for the NUL
// are stored.
struct TimeOutput {
    char* buffer;
    size_t size;
    size_t length;

    void Put(char c) {
        // Written as a sum because size - 1 would wrap round for size 0.
        if (length + 1 < size) {
            buffer[length] = c;
        }
        ++length;
    }

    void Text(const char* text) {
        while (*text != '\0') {
            Put(*text++);
        }
    }

    // Decimal, zero-filled to at least `digits` digits.
    void Number(int64_t value, int digits) {
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
        // value does not fit the type.
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
        if (value < 0) {
            Put('-');
        }
        char reversed[24];
        int n = 0;
        do {
            reversed[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        // The sign is not counted in the width: -5 with two digits gives -05.
        for (int i = n; i < digits; ++i) {
            Put('0');
        }
        while (n > 0) {
            Put(reversed[--n]);
        }
    }
};

// Composite conversions call this function again with a fixed format made of simple ones, so the
// nesting goes one level deep and all output shares the same counter.
void FormatInto(TimeOutput& out, const char* format, const qzCivilTime& t) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        ++p;
        switch (*p) {
            case '\0':
                // Breaking out of the switch instead would let the loop step past the terminator.
                return;  // a lone '%' ends the format
            case '%':
                out.Put('%');
                break;
            case 'a':
                out.Text(TableEntry(kWeekdayAbbrev, 7, t.weekday));
                break;
            case 'A':
                out.Text(TableEntry(kWeekdayName, 7, t.weekday));
                break;
            case 'b':
                out.Text(TableEntry(kMonthAbbrev, 12, t.month));
                break;
            case 'B':
                out.Text(TableEntry(kMonthName, 12, t.month));
                break;
            case 'c':
                FormatInto(out, "%a, %d %b %Y %H:%M:%S %z", t);
                break;
            case 'd':
                out.Number(t.day, 2);
                break;
            case 'D':
                FormatInto(out, "%m/%d/%y", t);
                break;
            case 'F':
                FormatInto(out, "%Y-%m-%d", t);
                break;
            case 'H':
                out.Number(t.hour, 2);
                break;
            case 'I': {
                int32_t h = t.hour % 12;
                out.Number(h == 0 ? 12 : h, 2);
                break;
            }
            case 'j':
                out.Number(static_cast<int64_t>(t.yearday) + 1, 3);
                break;
            case 'm':
                out.Number(static_cast<int64_t>(t.month) + 1, 2);
                break;
            case 'M':
                out.Number(t.minute, 2);
                break;
            case 'p':
                out.Text(t.hour < 12 ? "AM" : "PM");
                break;
            case 'q':
                out.Number(t.nanoseconds / 1000, 6);
                break;
            case 'S':
                out.Number(t.second, 2);
                break;
            case 'T':
                FormatInto(out, "%H:%M:%S", t);
                break;
            case 'w':
                out.Number(t.weekday, 1);
                break;
            case 'y':
                // The base of 1900 is a multiple of 100 and drops out; 1899, stored as -1, gives
                // 99.
                out.Number(FloorMod(t.year, 100), 2);
                break;
            case 'Y':
                out.Number(static_cast<int64_t>(t.year) + 1900, 1);
                break;
            case 'z': {
                // The sign is written once and both parts come from the absolute value: -330 gives
                // -0530.
                int64_t offset = t.offsetMinutes;
                out.Put(offset < 0 ? '-' : '+');
                if (offset < 0) {
                    offset = -offset;
                }
                out.Number(offset / 60, 2);
                out.Number(offset % 60, 2);
                break;
            }
            default:
                break;  // unknown conversions write nothing
        }
    }
}

}  // namespace

int64_t qzFileTimeToUnixNs(uint64_t fileTimeTicks) {
    // 11,644,473,600 s lie between 1601-01-01 and 1970-01-01; wrapping arithmetic is intended.
    return static_cast<int64_t>(fileTimeTicks * 100u + 0x5E6684F4B3960000ull);
}

// Whole seconds and the rest are scaled apart. At 10,000,000 ticks per second, 25,000,000 ticks
// give 2 s plus 5,000,000 * 1e9 / 10,000,000 = 500,000,000 ns, so 2,500,000,000. A zero frequency
// yields 0 instead of a division by zero.
uint64_t qzTicksToNanoseconds(uint64_t ticks) {
    const uint64_t f = qzGetPerformanceFrequency();
    if (f == 0) {
        return 0;
    }
    // Split so that ticks * 1e9 never overflows for realistic frequencies.
    return (ticks / f) * 1000000000ull + ((ticks % f) * 1000000000ull) / f;
}

qzCivilTime qzToCivilTime(int64_t unixNs, int32_t offsetMinutes) {
    qzCivilTime t{};
    // The offset is added to seconds, not nanoseconds, so that instants near the ends of the
    // int64_t range cannot overflow.
    const int64_t seconds = FloorDiv(unixNs, kNsPerSecond) + int64_t{offsetMinutes} * 60;
    t.nanoseconds = static_cast<int32_t>(FloorMod(unixNs, kNsPerSecond));

    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const int64_t secondOfDay = FloorMod(seconds, kSecondsPerDay);

    // Eras of 400 years starting on 0000-03-01, so the leap day is the last day of a year.
    const int64_t z = days + 719468;
    // 146097 days make 400 Gregorian years. For 1970-01-01, z is 719468, era 4 and dayOfEra
    // 135080; the leap-day corrections give yearOfEra (135080 - 92 + 3 - 0) / 365 = 369, and
    // marchDay is 306.
    const int64_t era = FloorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t marchDay = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months are counted from March as 0, and five of them in a row from there take 153 days.
    // marchDay 306 gives 1532 / 153 = 10, which is January (month 0), and the day formula gives
    // 306 - 306 + 1 = 1.
    const int64_t mp = (5 * marchDay + 2) / 153;
    const int64_t month = mp < 10 ? mp + 2 : mp - 10;
    int64_t year = yearOfEra + era * 400;
    // January and February close a March-based year but belong to the next civil one: 1969 becomes
    // 1970.
    if (month <= 1) {
        ++year;
    }

    t.day = static_cast<int32_t>(marchDay - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int32_t>(month);
    t.year = static_cast<int32_t>(year - 1900);
    // Day 0, 1970-01-01, was a Thursday, which is 4.
    t.weekday = static_cast<int32_t>(FloorMod(days + 4, 7));
    // January 1 is March-based day 306. From March on, the 59 or 60 days of January and February
    // are added in front.
    if (month <= 1) {
        t.yearday = static_cast<int32_t>(marchDay - 306);
    } else {
        t.yearday = static_cast<int32_t>(marchDay + (IsLeapYear(year) ? 60 : 59));
    }
    t.hour = static_cast<int32_t>(secondOfDay / 3600);
    t.minute = static_cast<int32_t>(secondOfDay / 60 % 60);
    t.second = static_cast<int32_t>(secondOfDay % 60);
    t.offsetMinutes = offsetMinutes;
    return t;
}

size_t qzFormatTime(char* buffer, size_t size, const char* format, const qzCivilTime& time) {
    // A null buffer counts as size 0, so the call measures the text and stores nothing.
    TimeOutput out{buffer, buffer != nullptr ? size : 0, 0};
    if (format != nullptr) {
        FormatInto(out, format, time);
    }
    if (out.size != 0) {
        // "Monday" in a buffer of 4 stores "Mon", puts the NUL at index 3 and returns 6.
        buffer[out.length < out.size ? out.length : out.size - 1] = '\0';
    }
    return out.length;
}
