// Text to integer parsing and the small digit converters.

#include "core/qz/format.h"

namespace {

// The codes 9 to 13 run from tab to carriage return. Testing plain values keeps the result
// independent of any locale.
bool IsSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Maps letters of either case to 10 through 35. The 99 for everything else exceeds the largest
// base, 36, so one comparison with the base in ScanInteger stops at the terminating NUL, at
// punctuation and at digits too big for the base, such as '8' in base 8.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;
}

// Shared scan: sign, base prefix and digits, accumulated up to limit + 1 (the value saturates
// there, so that it never wraps). Returns the magnitude; *negative and *overflow tell the rest.
uint64_t ScanInteger(const char* text, const char** end, int base, uint64_t limit, bool* negative,
                     bool* overflow) {
    *negative = false;
    *overflow = false;
    const char* p = text;
    // An unusable base consumes nothing: the caller gets 0, an end equal to text, and no overflow.
    if (base < 0 || base == 1 || base > 36) {
        if (end != nullptr) {
            *end = text;
        }
        return 0;
    }
    while (IsSpace(*p)) {
        ++p;
    }
    if (*p == '+' || *p == '-') {
        *negative = *p == '-';
        ++p;
    }
    // Where the number ends when no digit follows a "0x" prefix: just after its '0'.
    const char* fallback = nullptr;
    // The prefix is skipped before it is known whether a digit follows. For "0xg" none does, so
    // the value is 0 and the end points at the 'x', as if only the "0" had been read.
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        fallback = p + 1;
        p += 2;
        base = 16;
    } else if (base == 0) {
        // The leading '0' is not skipped here, because in a plain "0" it is the digit that makes
        // the number valid.
        base = p[0] == '0' ? 8 : 10;
    }
    uint64_t value = 0;
    const char* first = p;
    while (DigitValue(*p) < base) {
        // After an overflow the value stays frozen while p keeps moving, so the end still lands
        // behind the whole digit run. With limits of at most 32 bits, one more step by base 36
        // cannot wrap 64 bits.
        if (!*overflow) {
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(*p));
            if (value > limit) {
                *overflow = true;
            }
        }
        ++p;
    }
    if (end != nullptr) {
        if (p != first) {
            *end = p;
        } else {
            *end = fallback != nullptr ? fallback : text;
        }
    }
    // Without digits the sign is dropped too, and the end set above goes back to text, before any
    // blanks or sign.
    if (p == first) {
        *negative = false;
        return 0;
    }
    return value;
}

}  // namespace

int32_t qzStrToLong(const char* text, const char** end, int base, bool* overflow) {
    if (overflow != nullptr) {
        *overflow = false;
    }
    if (text == nullptr) {
        if (end != nullptr) {
            *end = text;
        }
        return 0;
    }
    bool negative = false;
    bool over = false;
    // Accumulated in 64 bits against the larger limit: the magnitude of -2147483648 is exact
    // and not an overflow; the positive case is judged afterwards.
    uint64_t magnitude = ScanInteger(text, end, base, 2147483648u, &negative, &over);
    // The scan lets 2147483648 through for the negative side, so the same magnitude without a
    // minus has to be caught here.
    if (!negative && magnitude > 2147483647u) {
        over = true;
    }
    if (over) {
        if (overflow != nullptr) {
            *overflow = true;
        }
        return negative ? INT32_MIN : INT32_MAX;
    }
    // Negating in unsigned arithmetic avoids signed overflow: 2147483648 becomes
    // 0xFFFFFFFF80000000, whose low 32 bits are INT32_MIN.
    uint64_t result = negative ? (0 - magnitude) : magnitude;
    return static_cast<int32_t>(static_cast<uint32_t>(result));
}

uint32_t qzStrToULong(const char* text, const char** end, int base, bool* overflow) {
    if (overflow != nullptr) {
        *overflow = false;
    }
    if (text == nullptr) {
        if (end != nullptr) {
            *end = text;
        }
        return 0;
    }
    bool negative = false;
    bool over = false;
    uint64_t magnitude = ScanInteger(text, end, base, 4294967295u, &negative, &over);
    if (over) {
        if (overflow != nullptr) {
            *overflow = true;
        }
        return negative ? 0u : 4294967295u;
    }
    uint32_t v = static_cast<uint32_t>(magnitude);
    // A minus sign wraps modulo 2^32, so "-1" gives 4294967295 without reporting overflow.
    return negative ? 0u - v : v;
}

namespace {

constexpr char kTwoDigits[] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

// Strips four digits per division, then settles the last one to four by comparison. For 1234567
// one division leaves 123 and n = 5, and the hundreds test returns 7. Starting at 1 gives zero its
// single digit.
uint32_t DecimalCount(uint64_t value) {
    uint32_t n = 1;
    while (value >= 10000) {
        value /= 10000;
        n += 4;
    }
    if (value >= 1000) {
        return n + 3;
    }
    if (value >= 100) {
        return n + 2;
    }
    if (value >= 10) {
        return n + 1;
    }
    return n;
}

// Writes exactly count digits of value ending at buffer + count.
void WriteDecimal(char* buffer, uint32_t count, uint64_t value) {
    // Fills backwards, two digits at a time, so count must equal DecimalCount(value) for the first
    // digit to land on buffer[0]. With 1234 the loop stores "34" and leaves 12 for the final pair.
    char* p = buffer + count;
    while (value >= 100) {
        // Division by a constant compiles to a reciprocal multiplication.
        uint64_t q = value / 100;
        uint32_t r = static_cast<uint32_t>(value - q * 100);
        p -= 2;
        p[0] = kTwoDigits[2 * r];
        p[1] = kTwoDigits[2 * r + 1];
        value = q;
    }
    if (value >= 10) {
        p -= 2;
        p[0] = kTwoDigits[2 * value];
        p[1] = kTwoDigits[2 * value + 1];
    } else {
        *--p = static_cast<char>('0' + value);
    }
}

}  // namespace

uint32_t qzFormatDecimal(char* buffer, uint64_t size, uint64_t value) {
    uint32_t count = DecimalCount(value);
    // A number that does not fit is not written even in part; a null buffer can be passed just to
    // measure.
    if (buffer != nullptr && size >= count) {
        WriteDecimal(buffer, count, value);
    }
    return count;
}

uint64_t qzU64ToDecimal(uint64_t value, char* buffer) {
    uint32_t count = DecimalCount(value);
    WriteDecimal(buffer, count, value);
    return count;
}

uint64_t qzU64ToHex(uint64_t value, char* buffer) {
    uint64_t count = 1;
    // The first digit is counted before the loop, so zero still yields "0"; 0x1f takes one pass
    // and gives 2.
    for (uint64_t v = value >> 4; v != 0; v >>= 4) {
        ++count;
    }
    for (uint64_t i = count; i > 0; --i) {
        buffer[i - 1] = "0123456789abcdef"[value & 15];
        value >>= 4;
    }
    return count;
}
