/*
 * Turns a printf-style format and a variable argument list into text sent to an output object
 * through Fill and Write. ParseSpec reads a directive into a qzFormatSpec, ReadValue widens its
 * argument to 64 bits, and qzFormatOne picks the integer, string or float writer by conversion
 * letter. The sequential form handles one directive at a time; the positional form parses the
 * whole format, then reads the arguments, then writes. Number and string writers work out their
 * text length first, because BeginField needs it for the leading fill, and hand the fill it
 * returns to EndField. The buffer entry points choose a bounded output and terminate the result
 * themselves.
 */
#include "core/qz/format.h"

#include <charconv>
#include <cstring>
#include <type_traits>

namespace {

// Kind of d, i, o, u, x, X by length code.
constexpr int32_t kIntegerKinds[14] = {4, 3, 5, 6, 10, 0, 15, 7, 8, 6, 1, 15, 9, 14};

// Bounds three things in the positional form: the number of conversions, the highest argument
// index a directive may name, and the slot arrays those indexes address.
constexpr int32_t kMaxPositional = 12;

// A length code outside the table, such as a negative one, falls back to the int kind. A new code
// needs both a table entry and a higher bound here.
int32_t IntegerKind(int32_t lengthCode) {
    if (lengthCode < 0 || lengthCode >= 14) {
        return qzFormatKindInt;
    }
    return kIntegerKinds[lengthCode];
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------------------------
// Field assembly

struct Field {
    char sign = 0;                 // '-', '+', ' ' or 0
    const char* prefix = nullptr;  // "0x"/"0X" written before any fill, not counted
    uint64_t length = 0;           // characters of the converted text, sign excluded
};

// Writes the fill that precedes the text and the sign; returns the fill that follows it.
uint64_t BeginField(const qzFormatSpec& spec, const Field& field, bool blankOnly,
                    qzBaseOutput<char>* out) {
    // Left alignment wins over zero fill: with both flags set the fill is blank and is written
    // after the text by EndField.
    bool left = (spec.flags & qzFormatFlagLeft) != 0;
    char fill = (!blankOnly && (spec.flags & qzFormatFlagZero) != 0 && !left) ? '0' : ' ';
    uint64_t total = field.length + (field.sign != 0 ? 1 : 0);
    uint64_t pad = 0;
    // The subtraction is unsigned, so it runs only when the width exceeds the total. For -42 with
    // %06d the length is 2, the sign adds 1, and the pad is 6 - 3 = 3.
    if (spec.width > 0 && static_cast<uint64_t>(spec.width) > total) {
        pad = static_cast<uint64_t>(spec.width) - total;
    }
    // Zeros must follow the sign and blanks must precede it, hence the two places that write it:
    // -42 gives -00042 with %06d, but three blanks and then -42 with %6d.
    if (fill == '0' && field.sign != 0) {
        out->Fill(field.sign, 1);
    }
    if (field.prefix != nullptr) {
        out->Write(field.prefix, 2);
    }
    if (!left && pad > 0) {
        out->Fill(fill, pad);
    }
    if (fill == ' ' && field.sign != 0) {
        out->Fill(field.sign, 1);
    }
    // Only a left-aligned field owes fill after the text. The caller must pass this count to
    // EndField once the text is written.
    return left ? pad : 0;
}

void EndField(uint64_t pad, qzBaseOutput<char>* out) {
    if (pad > 0) {
        out->Fill(' ', pad);
    }
}

// A minus beats the plus flag, and plus beats the space flag. 0 means that the field has no sign
// character and BeginField counts nothing for it.
char SignOf(bool negative, uint8_t flags) {
    if (negative) {
        return '-';
    }
    if ((flags & qzFormatFlagPlus) != 0) {
        return '+';
    }
    if ((flags & qzFormatFlagSpace) != 0) {
        return ' ';
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Integers

uint64_t Narrow(uint64_t value, int32_t bits) {
    // ReadValue sign-extends int arguments to 64 bits, so unsigned conversions must cut the value
    // back: -1 passed to %x arrives with all 64 bits set and leaves as ffffffff. A width of 64 or
    // 0 keeps every bit.
    switch (bits) {
        case 8:
            return value & 0xFFu;
        case 16:
            return value & 0xFFFFu;
        case 32:
            return value & 0xFFFFFFFFu;
        default:
            return value;
    }
}

// Digits of value in base inside a 32-character area; returns the first digit and sets *count
// (no digits for 0). Each base has its own loop so that the division is by a constant (a
// multiplication or a shift).
const char* IntegerDigits(uint64_t value, unsigned base, bool upper, char (&area)[32],
                          int32_t* count) {
    int32_t n = 0;
    if (base == 10) {
        // Two digits at a time, from the front of the area.
        *count = value != 0 ? static_cast<int32_t>(qzU64ToDecimal(value, area)) : 0;
        return area;
    }
    // Digits come out lowest first, so they are stored from the end backwards: 255 puts f in
    // area[31] and area[30], n is 2 and the text starts at area + 30. The longest case, 64 bits in
    // octal, takes 22 characters.
    if (base == 16) {
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        while (value != 0) {
            area[31 - n] = set[value & 15];
            value >>= 4;
            ++n;
        }
    } else {
        while (value != 0) {
            area[31 - n] = static_cast<char>('0' + (value & 7));
            value >>= 3;
            ++n;
        }
    }
    *count = n;
    // For 0 this points one past the area, so a caller must check the count before reading from
    // it.
    return area + 32 - n;
}

// Works on a copy of the spec because the pointer case changes its width and flags. The zeros
// demanded by the precision are part of the text and count in its length, unlike the fill that
// BeginField writes.
void FormatInteger(const qzFormatSpec& spec, uint64_t value, qzBaseOutput<char>* out) {
    qzFormatSpec s = spec;
    bool negative = false;
    unsigned base = 10;
    bool upper = false;
    Field field;
    switch (s.conversion) {
        case 'd':
        case 'i': {
            int64_t v = static_cast<int64_t>(value);
            negative = v < 0;
            // Negating as unsigned also holds for the lowest 64-bit value, whose magnitude has no
            // signed form: 0 - 2^63 wraps to 2^63.
            value = negative ? 0 - value : value;
            field.sign = SignOf(negative, s.flags);
            break;
        }
        case 'o':
            base = 8;
            value = Narrow(value, qzArgumentWidth(s.kind));
            break;
        case 'u':
            value = Narrow(value, qzArgumentWidth(s.kind));
            break;
        case 'X':
        case 'P':
            upper = true;
            [[fallthrough]];
        case 'x':
        case 'p':
            base = 16;
            if (s.conversion == 'p' || s.conversion == 'P') {
                // A pointer without a width gets sixteen zero-filled digits: 0x1234 prints as
                // 0000000000001234. An explicit width turns this off, and so does the 0 that
                // ParseSpec stores when only a precision is given.
                if (s.width < 0) {
                    s.flags |= qzFormatFlagZero;
                    s.width = 16;
                }
            } else {
                value = Narrow(value, qzArgumentWidth(s.kind));
            }
            if ((s.flags & qzFormatFlagAlternate) != 0) {
                field.prefix = upper ? "0X" : "0x";
            }
            break;
        default:
            break;
    }

    char area[32];
    int32_t digits = 0;
    const char* first = IntegerDigits(value, base, upper, area, &digits);
    // Without a precision at least one digit is due, which supplies the 0 that IntegerDigits
    // leaves out. With %.5d, 42 has 2 digits and gets 3 zeros; with %.0d, a value of 0 prints no
    // digits at all.
    int64_t precision = s.precision < 0 ? 1 : s.precision;
    uint64_t zeros = precision > digits ? static_cast<uint64_t>(precision - digits) : 0;
    field.length = zeros + static_cast<uint64_t>(digits);
    uint64_t pad = BeginField(s, field, false, out);
    if (zeros > 0) {
        out->Fill('0', zeros);
    }
    if (digits > 0) {
        out->Write(first, static_cast<uint64_t>(digits));
    }
    EndField(pad, out);
}

// A null pointer prints as (null), and a precision can cut that text too. Passing true for
// blankOnly keeps the zero flag from filling strings with zeros.
void FormatString(const qzFormatSpec& spec, const char* text, qzBaseOutput<char>* out) {
    if (text == nullptr) {
        text = "(null)";
    }
    uint64_t n = 0;
    if (spec.precision >= 0) {
        // Bounded scan: the text need not be terminated within the precision.
        uint64_t limit = static_cast<uint64_t>(spec.precision);
        while (n < limit && text[n] != 0) {
            ++n;
        }
    } else {
        n = strlen(text);
    }
    Field field;
    field.length = n;
    uint64_t pad = BeginField(spec, field, true, out);
    if (n > 0) {
        out->Write(text, n);
    }
    EndField(pad, out);
}

// ---------------------------------------------------------------------------------------------
// Floats

// Writes the digits of the decimal positions hi down to lo (hi >= lo) of the value whose digits
// are d[0..count) with d[0] at position exponent; positions outside print '0'.
void WritePositions(const char* d, int32_t count, int32_t exponent, int64_t hi, int64_t lo,
                    qzBaseOutput<char>* out) {
    // An empty range is normal: a fraction of 0 digits asks for positions -1 down to 0 and must
    // write nothing.
    if (hi < lo) {
        return;
    }
    // 123.45 is held as digits 12345 with exponent 2, so first is 2 and last is -2. Asking for
    // positions -1 to -3 then writes the stored 45 and one 0 for position -3.
    int64_t first = exponent;             // position of d[0]
    int64_t last = exponent - count + 1;  // position of d[count - 1]
    // The whole range lies outside the stored digits, as for the integer part of 0.05, whose one
    // digit is at position -2. A value of zero has no digits and also ends here. The pointer
    // arithmetic below relies on an overlap.
    if (count == 0 || hi < last || lo > first) {
        out->Fill('0', static_cast<uint64_t>(hi - lo + 1));
        return;
    }
    if (hi > first) {
        out->Fill('0', static_cast<uint64_t>(hi - first));
        hi = first;
    }
    int64_t stop = lo > last ? lo : last;
    out->Write(d + (first - hi), static_cast<uint64_t>(hi - stop + 1));
    if (stop > lo) {
        out->Fill('0', static_cast<uint64_t>(stop - lo));
    }
}

// Decimal digits of the exponent's magnitude, at least `minimum` of them (zero-filled).
int32_t ExponentDigits(int32_t exponent, int32_t minimum, char (&buf)[8]) {
    // The digits are produced lowest first in tmp and then reversed: 5 with a minimum of 2 becomes
    // 05. The loop body runs before its test, so 0 still yields a digit. Exponents of a double
    // have at most four digits and fit both arrays.
    uint32_t e = static_cast<uint32_t>(exponent < 0 ? -exponent : exponent);
    int32_t n = 0;
    char tmp[8];
    do {
        tmp[n++] = static_cast<char>('0' + e % 10);
        e /= 10;
    } while (e != 0);
    while (n < minimum) {
        tmp[n++] = '0';
    }
    for (int32_t i = 0; i < n; ++i) {
        buf[i] = tmp[n - 1 - i];
    }
    return n;
}

// e style: digits already rounded to precision + 1 significant digits. fraction is the
// number of fraction digits to print.
void WriteExponentStyle(const qzFormatSpec& spec, char sign, const char* d, int32_t count,
                        int32_t exponent, int64_t fraction, bool upper, qzBaseOutput<char>* out) {
    // The alternate flag keeps the decimal point even when no fraction digit follows it.
    bool point = fraction > 0 || (spec.flags & qzFormatFlagAlternate) != 0;
    char expText[8];
    int32_t expLength = ExponentDigits(count == 0 ? 0 : exponent, 2, expText);
    Field field;
    field.sign = sign;
    // The 2 covers the exponent letter and its sign. 123.45 with %.2e arrives as digits 123 and
    // exponent 2, which makes 1 + 1 + 2 + 2 + 2 = 8 characters: 1.23e+02.
    field.length = 1 + (point ? 1 : 0) + static_cast<uint64_t>(fraction) + 2 +
                   static_cast<uint64_t>(expLength);
    uint64_t pad = BeginField(spec, field, false, out);
    // No digits means the value is zero, and its exponent prints as +00 whatever the caller
    // passed.
    int32_t e = count == 0 ? 0 : exponent;
    // The digits relative to the first one: positions 0 down to -fraction.
    WritePositions(d, count, 0, 0, 0, out);
    if (point) {
        out->Fill('.', 1);
    }
    WritePositions(d, count, 0, -1, -fraction, out);
    out->Fill(upper ? 'E' : 'e', 1);
    out->Fill(e < 0 ? '-' : '+', 1);
    out->Write(expText, static_cast<uint64_t>(expLength));
    EndField(pad, out);
}

// The exponent must be the one left after rounding, since it sets the number of integer digits:
// 9.96 with %.1f rounds to the digit 1 at exponent 1 and prints as 10.0.
void WriteFixedStyle(const qzFormatSpec& spec, char sign, const char* d, int32_t count,
                     int32_t exponent, int64_t fraction, qzBaseOutput<char>* out) {
    bool point = fraction > 0 || (spec.flags & qzFormatFlagAlternate) != 0;
    // Exponent 2 means three integer positions, 2, 1 and 0. A value below 1 still gets one integer
    // digit, which WritePositions prints as 0.
    int64_t integerDigits = (count > 0 && exponent >= 0) ? exponent + 1 : 1;
    Field field;
    field.sign = sign;
    field.length =
        static_cast<uint64_t>(integerDigits) + (point ? 1 : 0) + static_cast<uint64_t>(fraction);
    uint64_t pad = BeginField(spec, field, false, out);
    WritePositions(d, count, exponent, integerDigits - 1, 0, out);
    if (point) {
        out->Fill('.', 1);
    }
    WritePositions(d, count, exponent, -1, -fraction, out);
    EndField(pad, out);
}

// Builds the text straight from the bits of a finite double; FormatFloat has dealt with infinities
// and NaNs before the call. The 52 fraction bits are exactly 13 hex digits, so a smaller precision
// rounds and a larger one appends zeros.
void FormatHexFloat(const qzFormatSpec& spec, char sign, uint64_t bits, bool upper,
                    qzBaseOutput<char>* out) {
    int64_t precision = spec.precision < 0 ? 13 : spec.precision;
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
    uint64_t lead = 1;
    int32_t exponent = biased - 1023;
    // An exponent field of 0 means there is no implied leading 1. Subnormal values print with lead
    // 0 and the fixed exponent -1022, and zero itself prints with exponent 0.
    if (biased == 0) {
        lead = 0;
        exponent = fraction == 0 ? 0 : -1022;
    }
    if (precision < 13) {
        // The precision is 0 to 12 here, so dropped lies between 4 and 52 and the shifts stay in
        // range. A remainder of exactly half rounds up in magnitude.
        int32_t dropped = static_cast<int32_t>(52 - 4 * precision);
        uint64_t half = uint64_t{1} << (dropped - 1);
        bool up = (fraction & ((uint64_t{1} << dropped) - 1)) >= half;
        fraction >>= dropped;
        if (up) {
            ++fraction;
            // A carry out of the kept digits goes into the lead digit and the exponent stays as it
            // is. 1.5 at precision 0 has exactly half to drop, so the fraction becomes 1,
            // overflows its zero digits, and the result is 0x2p+0.
            if (fraction >> (4 * precision) != 0) {
                fraction &= (uint64_t{1} << (4 * precision)) - 1;
                ++lead;
            }
        }
    }
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[16];
    int32_t shown = static_cast<int32_t>(precision < 13 ? precision : 13);
    for (int32_t i = 0; i < shown; ++i) {
        int32_t shift = 4 * (shown - 1 - i);
        digits[i] = set[(fraction >> shift) & 15];
    }
    uint64_t extraZeros = precision > 13 ? static_cast<uint64_t>(precision - 13) : 0;
    bool point = precision > 0 || (spec.flags & qzFormatFlagAlternate) != 0;
    char expText[8];
    const int32_t expLength = ExponentDigits(exponent, 1, expText);
    Field field;
    field.sign = sign;
    // Counts 0x, the lead digit, the point, the fraction, then p with its sign, and the exponent
    // digits. 1.0 with %.0a takes 2 + 1 + 0 + 0 + 2 + 1 = 6 characters: 0x1p+0.
    field.length = 2 + 1 + (point ? 1 : 0) + static_cast<uint64_t>(precision) + 2 +
                   static_cast<uint64_t>(expLength);
    // Zero fill goes between "0x" and the digits, as the sign goes before both; the width
    // counts "0x" either way.
    const bool zeroFill =
        (spec.flags & qzFormatFlagZero) != 0 && (spec.flags & qzFormatFlagLeft) == 0;
    if (zeroFill) {
        field.prefix = upper ? "0X" : "0x";
    }
    uint64_t pad = BeginField(spec, field, false, out);
    // With blank fill the prefix must stay out of the field, because BeginField would write it
    // ahead of the blanks and the sign.
    if (!zeroFill) {
        out->Write(upper ? "0X" : "0x", 2);
    }
    out->Fill(static_cast<char>('0' + lead), 1);
    if (point) {
        out->Fill('.', 1);
    }
    out->Write(digits, static_cast<uint64_t>(shown));
    if (extraZeros > 0) {
        out->Fill('0', extraZeros);
    }
    out->Fill(upper ? 'P' : 'p', 1);
    out->Fill(exponent < 0 ? '-' : '+', 1);
    out->Write(expText, static_cast<uint64_t>(expLength));
    EndField(pad, out);
}

// Takes the double as raw bits and reads the sign from bit 63, so negative zero keeps its minus.
// Special values are settled first, then the hex form. The decimal styles share one path: shortest
// digits, rounding by qzFixedDouble, then a writer that places the digits.
void FormatFloat(const qzFormatSpec& spec, uint64_t bits, qzBaseOutput<char>* out) {
    char conversion = spec.conversion;
    bool upper = conversion == 'A' || conversion == 'E' || conversion == 'F' || conversion == 'G';
    bool negative = (bits >> 63) != 0;
    char sign = SignOf(negative, spec.flags);

    qzDoubleClass cls = qzClassifyDouble(bits);
    if (cls != qzDoubleFinite) {
        const char* text = nullptr;
        switch (cls) {
            case qzDoubleInfinite:
                text = upper ? "INF" : "inf";
                break;
            case qzDoubleSignallingNaN:
                text = upper ? "NAN(SNAN)" : "nan(snan)";
                break;
            case qzDoubleIndefiniteNaN:
                text = upper ? "NAN(IND)" : "nan(ind)";
                break;
            default:
                text = upper ? "NAN" : "nan";
                break;
        }
        Field field;
        field.sign = sign;
        field.length = strlen(text);
        uint64_t pad = BeginField(spec, field, false, out);
        out->Write(text, field.length);
        EndField(pad, out);
        return;
    }

    if (conversion == 'a' || conversion == 'A') {
        FormatHexFloat(spec, sign, bits, upper, out);
        return;
    }

    double value;
    memcpy(&value, &bits, sizeof value);
    char d[32];
    int32_t exponent = 0;
    // Later rounding works on these shortest digits, not on the exact binary value: 1.005 has the
    // digits 1005, so %.2f keeps three of them and the dropped 5 rounds the result to 1.01.
    int32_t count = qzShortestDouble(value, d, &exponent);
    int64_t precision = spec.precision < 0 ? 6 : spec.precision;

    if (conversion == 'e' || conversion == 'E') {
        // One digit stands before the point, so precision + 1 digits are kept. The sum is made in
        // 64 bits and clamped because a precision saturated at 0x7FFFFFFF would overflow 32 bits.
        int64_t keep = precision + 1;
        count = qzFixedDouble(d, count, &exponent,
                              keep > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(keep));
        WriteExponentStyle(spec, sign, d, count, exponent, precision, upper, out);
        return;
    }
    if (conversion == 'f' || conversion == 'F') {
        // Keeps the digits down to position -precision: 123.456 with %.1f has exponent 2, keeps 2
        // + 1 + 1 = 4 digits and rounds to 123.5.
        int64_t keep = count == 0 ? 0 : exponent + 1 + precision;
        if (count > 0) {
            // At keep 0 the first digit still decides, so 0.06 with %.1f becomes 0.1. Below 0 the
            // value is less than a tenth of the last printed place, as 0.004 is with %.1f, and
            // cannot round up.
            if (keep < 0) {
                count = 0;  // rounds to zero
            } else {
                count = qzFixedDouble(d, count, &exponent,
                                      keep > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(keep));
            }
        }
        WriteFixedStyle(spec, sign, d, count, exponent, precision, out);
        return;
    }

    // g, G
    int64_t p = precision == 0 ? 1 : precision;
    count =
        qzFixedDouble(d, count, &exponent, p > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(p));
    int32_t x = count == 0 ? 0 : exponent;
    bool alternate = (spec.flags & qzFormatFlagAlternate) != 0;
    if (x < -4 || x >= p) {
        int64_t fraction = p - 1;
        if (!alternate) {
            // Trailing zeros of the fraction go; count has none of its own.
            int64_t significant = count > 0 ? count - 1 : 0;
            fraction = significant < fraction ? significant : fraction;
        }
        WriteExponentStyle(spec, sign, d, count, exponent, fraction, upper, out);
    } else {
        // With the first of p significant digits at position x, p - 1 - x of them can follow the
        // point. For 0.0001 that is 9, but its last digit is at position -4, so 4 are printed.
        // 1500 ends at position 2 and needs none.
        int64_t fraction = p - 1 - x;
        if (!alternate) {
            int64_t lastPosition = count > 0 ? static_cast<int64_t>(exponent) - count + 1 : 0;
            int64_t needed = lastPosition < 0 ? -lastPosition : 0;
            fraction = needed < fraction ? needed : fraction;
        }
        WriteFixedStyle(spec, sign, d, count, exponent, fraction, out);
    }
}

// ---------------------------------------------------------------------------------------------
// Parsing

enum class ParseResult {
    Complete,  // a conversion to format
    Percent,   // "%%"
    Invalid,   // write spec.conversion once
    Stop,      // end the whole interpretation
};

// Parses a number of digits at p (at most what fits in 31 bits; larger values saturate).
int32_t ParseNumber(const char*& p) {
    // Clamping inside the loop keeps the next multiplication within 64 bits however long the
    // number is, while all its digits are still consumed.
    int64_t v = 0;
    while (IsDigit(*p)) {
        v = v * 10 + (*p - '0');
        if (v > 0x7FFFFFFF) {
            v = 0x7FFFFFFF;
        }
        ++p;
    }
    return static_cast<int32_t>(v);
}

// Parses the directive starting at the '%' at p. On return p is past the text used.
// In positional form starIndex receives the argument indexes of a numbered '*' width and
// precision (-1 when not numbered).
ParseResult ParseSpec(const char*& p, bool positional, qzFormatSpec* spec,
                      int32_t* starIndex = nullptr) {
    *spec = qzFormatSpec();
    if (starIndex != nullptr) {
        starIndex[0] = -1;
        starIndex[1] = -1;
    }
    // The seen markers below enforce the order of flags, width, precision and length. Every exit
    // goes through done, which records the length and moves p, so the caller can resume right
    // after the text used.
    spec->start = p;
    const char* q = p + 1;
    bool widthSeen = false;
    bool precisionSeen = false;
    bool lengthSeen = false;
    bool dotSeen = false;
    ParseResult result = ParseResult::Complete;

    // Only a percent sign directly after the first one takes this path. %5% ends as an invalid
    // conversion instead, which also writes one percent sign.
    if (*q == '%') {
        ++q;
        spec->conversion = '%';
        result = ParseResult::Percent;
        goto done;
    }
    for (;;) {
        char c = *q;
        if (c == 0) {
            // The format ended inside a directive: nothing is written for it.
            result = ParseResult::Stop;
            goto done;
        }
        // A 0 is a flag before the dot and a digit after it: %05d sets zero fill and width 5,
        // while in %.0f the 0 is the precision.
        bool numberStart = (c >= '1' && c <= '9') || c == '*' || (c == '0' && dotSeen);
        if (!numberStart) {
            uint8_t flag = 0;
            switch (c) {
                case '-':
                    flag = qzFormatFlagLeft;
                    break;
                case '+':
                    flag = qzFormatFlagPlus;
                    break;
                case '0':
                    flag = qzFormatFlagZero;
                    break;
                case ' ':
                    flag = qzFormatFlagSpace;
                    break;
                case '#':
                    flag = qzFormatFlagAlternate;
                    break;
                default:
                    break;
            }
            if (flag != 0) {
                // A flag that comes too late ends the directive as invalid. %5-d writes the minus
                // once, and the d after it is then ordinary text.
                if (widthSeen || precisionSeen || lengthSeen || dotSeen) {
                    spec->conversion = c;
                    ++q;
                    result = ParseResult::Invalid;
                    goto done;
                }
                spec->flags |= flag;
                ++q;
                continue;
            }
        }
        if (numberStart) {
            if (lengthSeen || precisionSeen) {
                spec->conversion = c;
                ++q;
                result = ParseResult::Invalid;
                goto done;
            }
            bool star = c == '*';
            const char* numberAt = q;
            int32_t number = 0;
            int32_t argIndex = -1;
            if (star) {
                ++q;
                // In positional form, digits after the star must name an argument from 1 to 12 and
                // end in a dollar sign, as in %*2$d. Without digits the star takes the next
                // argument in turn.
                if (positional && IsDigit(*q)) {
                    const char* r = q;
                    int32_t n = ParseNumber(r);
                    if (*r == '$' && n >= 1 && n <= kMaxPositional) {
                        argIndex = n - 1;
                        q = r + 1;
                    } else {
                        // The character after the digits is written once and skipped. If it is the
                        // terminator, the star is written instead and q stays on the zero, so the
                        // caller does not run past the end of the format.
                        spec->conversion = *r == 0 ? '*' : *r;
                        q = *r == 0 ? r : r + 1;
                        result = ParseResult::Invalid;
                        goto done;
                    }
                }
                number = qzFormatFromArgument;
            } else {
                number = ParseNumber(q);
                if (*q == '$') {
                    // An argument index: only directly after the '%', only in positional form.
                    if (!positional || numberAt != p + 1 || number < 1 || number > kMaxPositional) {
                        spec->conversion = '$';
                        ++q;
                        result = ParseResult::Invalid;
                        goto done;
                    }
                    // Indexes are stored from zero, so %2$d gives 1. Neither width nor precision
                    // is marked as seen here, which lets flags and a width follow, as in %2$-5d.
                    spec->argumentIndex = static_cast<int8_t>(number - 1);
                    ++q;
                    continue;
                }
            }
            if (!widthSeen) {
                spec->width = number;
                widthSeen = true;
                if (argIndex >= 0 && starIndex != nullptr) {
                    spec->flags |= qzFormatFlagPositionalWidth;
                    starIndex[0] = argIndex;
                }
            } else {
                spec->precision = number;
                precisionSeen = true;
                if (argIndex >= 0 && starIndex != nullptr) {
                    spec->flags |= qzFormatFlagPositionalPrecision;
                    starIndex[1] = argIndex;
                }
            }
            continue;
        }
        if (c == '.') {
            if (precisionSeen || lengthSeen || dotSeen) {
                spec->conversion = c;
                ++q;
                result = ParseResult::Invalid;
                goto done;
            }
            dotSeen = true;
            // Marking the width as seen steers the next number to the precision: %.3f ends with
            // width 0 and precision 3.
            if (!widthSeen) {
                spec->width = 0;
                widthSeen = true;
            }
            ++q;
            // A dot without a number means precision 0, so %.f equals %.0f.
            if (!IsDigit(*q) && *q != '*') {
                spec->precision = 0;
                precisionSeen = true;
            }
            continue;
        }

        // The code stays -1 for a character that is not a length modifier, and used is how many
        // characters to skip. Reading q[1] is in bounds because c is not the terminator, and q[2]
        // is read only after q[1] matched a digit.
        int32_t code = -1;
        int32_t used = 1;
        switch (c) {
            case 'h':
                code = q[1] == 'h' ? qzFormatLengthHH : qzFormatLengthH;
                used = q[1] == 'h' ? 2 : 1;
                break;
            case 'l':
                code = q[1] == 'l' ? qzFormatLengthLL : qzFormatLengthL;
                used = q[1] == 'l' ? 2 : 1;
                break;
            case 'w':
                code = qzFormatLengthL;
                break;
            case 'L':
                code = qzFormatLengthLongDouble;
                break;
            case 'q':
                code = qzFormatLengthQ;
                break;
            case 'j':
                code = qzFormatLengthJ;
                break;
            case 'z':
                code = qzFormatLengthZ;
                break;
            case 't':
                code = qzFormatLengthT;
                break;
            case 'I':
                if (IsDigit(q[1])) {
                    if (q[1] == '3' && q[2] == '2') {
                        code = qzFormatLengthI32;
                    } else if (q[1] == '6' && q[2] == '4') {
                        code = qzFormatLengthI64;
                    } else {
                        result = ParseResult::Stop;
                        goto done;
                    }
                    used = 3;
                } else {
                    code = qzFormatLengthI;
                }
                break;
            default:
                break;
        }
        if (code >= 0) {
            // hh and ll were consumed as one modifier, so this is a second one. %lhd writes the h,
            // and the d follows as ordinary text.
            if (lengthSeen) {
                spec->conversion = c;
                ++q;
                result = ParseResult::Invalid;
                goto done;
            }
            lengthSeen = true;
            spec->lengthCode = code;
            q += used;
            continue;
        }

        // A conversion character, or an invalid one.
        ++q;
        // An l turns c and s into their wide forms, and an h turns C and S into the narrow ones.
        // The letter and the kind must change together: the kind decides how the argument is read,
        // the letter how qzFormatOne writes it.
        bool wide = spec->lengthCode == qzFormatLengthL;
        bool narrow = spec->lengthCode == qzFormatLengthH;
        switch (c) {
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                spec->conversion = c;
                spec->kind = IntegerKind(spec->lengthCode);
                break;
            case 'c':
            case 'C':
                if (c == 'c' && wide) {
                    c = 'C';
                } else if (c == 'C' && narrow) {
                    c = 'c';
                }
                spec->conversion = c;
                spec->kind = c == 'c' ? qzFormatKindChar : qzFormatKindWideChar;
                break;
            case 's':
            case 'S':
                if (c == 's' && wide) {
                    c = 'S';
                } else if (c == 'S' && narrow) {
                    c = 's';
                }
                spec->conversion = c;
                spec->kind = c == 's' ? qzFormatKindString : qzFormatKindWideString;
                break;
            case 'p':
                spec->conversion = c;
                spec->kind = qzFormatKindPointer;
                break;
            case 'a':
            case 'A':
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // A length modifier on a float conversion has no effect: the argument is a
                // double in every case (%lf is common and must not read an integer).
                spec->conversion = c;
                spec->kind = qzFormatKindDouble;
                break;
            default:
                spec->conversion = c;
                result = ParseResult::Invalid;
                break;
        }
        goto done;
    }
done:
    // The length is the distance from the percent sign, so it must be taken before p moves.
    spec->length = static_cast<uint32_t>(q - p);
    p = q;
    return result;
}

// Must consume exactly the argument that was passed, or later ones are read from the wrong place.
// Char and short arrive promoted to int, and the long kind is read as an int as well. Sign
// extension lets %d see a negative value, and Narrow undoes it for unsigned conversions. A double
// comes back as its raw bits.
uint64_t ReadValue(int32_t kind, va_list* args) {
    switch (kind) {
        case qzFormatKindNone:
            return 0;
        case qzFormatKindChar:
        case qzFormatKindWideChar:
        case qzFormatKindShort:
        case qzFormatKindInt:
        case qzFormatKindLong:
        case qzFormatKindInt32:
            return static_cast<uint64_t>(static_cast<int64_t>(va_arg(*args, int)));
        case qzFormatKindDouble: {
            double d = va_arg(*args, double);
            uint64_t bits;
            memcpy(&bits, &d, sizeof bits);
            return bits;
        }
        case qzFormatKindString:
        case qzFormatKindWideString:
        case qzFormatKindPointer:
            return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(va_arg(*args, void*)));
        default:
            return static_cast<uint64_t>(va_arg(*args, long long));
    }
}

// Width or precision read from an argument: negative means none.
void ResolveStar(int32_t& field, int32_t value) {
    field = value < 0 ? qzFormatNone : value;
}

// Out is the concrete output when the caller knows it (the bounded entry points), so that the
// character-by-character writes of ordinary text are direct calls.
template <typename Out>
void FormatSequential(const char* format, va_list* args, Out* out) {
    const char* p = format;
    for (;;) {
        const char* text = p;
        if constexpr (std::is_same_v<Out, qzBaseOutput<char>>) {
            // An unknown output sees ordinary text one character at a time.
            while (*text != 0 && *text != '%') {
                out->Fill(*text, 1);
                ++text;
            }
        } else {
            // The bounded outputs store a run exactly as they store its characters one by one;
            // one call per run saves a round trip through the cursor per character.
            text = strchr(p, '%');
            if (text == nullptr) {
                text = p + strlen(p);
            }
            if (text != p) {
                out->Write(p, static_cast<uint64_t>(text - p));
            }
        }
        p = text;
        if (*p == 0) {
            return;
        }
        qzFormatSpec spec;
        ParseResult r = ParseSpec(p, false, &spec);
        switch (r) {
            case ParseResult::Stop:
                // Text already written stays; only the rest of the format is dropped. The
                // positional form differs here and writes nothing at all.
                return;
            case ParseResult::Percent:
                out->Fill('%', 1);
                break;
            case ParseResult::Invalid:
                out->Fill(spec.conversion, 1);
                break;
            case ParseResult::Complete: {
                // Arguments are taken in the order width, precision, value, as %*.*f expects, and
                // both markers must be resolved before qzFormatOne uses the spec. The list is
                // handed on by pointer so that what ReadValue consumes stays consumed here.
                if (spec.width == qzFormatFromArgument) {
                    ResolveStar(spec.width, va_arg(*args, int));
                }
                if (spec.precision == qzFormatFromArgument) {
                    ResolveStar(spec.precision, va_arg(*args, int));
                }
                uint64_t value = ReadValue(spec.kind, args);
                qzFormatOne(spec, value, out);
                break;
            }
        }
    }
}

// Positional form: every directive is parsed first, the arguments are read in index
// order (an index that no directive uses is read as a 64-bit integer so that later ones
// stay aligned), then the output is produced in text order. A directive without an index
// takes the index after the previous one. A format the form cannot hold (a thirteenth
// directive, more than 64 pieces) or a bad I modifier writes nothing.
void FormatPositional(const char* format, va_list* args, qzBaseOutput<char>* out) {
    // One stretch of ordinary text or one directive. The text points into the caller's format and
    // is not terminated, hence the length; result and spec matter only when text is null.
    struct Piece {
        const char* text;  // ordinary text, or null for a directive
        uint64_t length;
        ParseResult result;
        qzFormatSpec spec;
        int32_t widthIndex;
        int32_t precisionIndex;
    };
    Piece pieces[64];
    int32_t pieceCount = 0;
    int32_t specCount = 0;
    bool stopped = false;

    // What each argument index holds: 0 unused, 1 a 32-bit integer, 2 a value of kind.
    int32_t slotUse[kMaxPositional] = {};
    int32_t slotKind[kMaxPositional] = {};
    uint64_t slotValue[kMaxPositional] = {};
    int32_t nextIndex = 0;

    const char* p = format;
    while (*p != 0 && !stopped) {
        if (*p != '%') {
            const char* begin = p;
            while (*p != 0 && *p != '%') {
                ++p;
            }
            if (pieceCount == static_cast<int32_t>(sizeof pieces / sizeof pieces[0])) {
                stopped = true;
                break;
            }
            pieces[pieceCount++] = {
                begin, static_cast<uint64_t>(p - begin), ParseResult::Complete, qzFormatSpec(), -1,
                -1};
            continue;
        }
        qzFormatSpec spec;
        int32_t starIndex[2];
        ParseResult r = ParseSpec(p, true, &spec, starIndex);
        if (r == ParseResult::Stop) {
            stopped = true;
            break;
        }
        if (pieceCount == static_cast<int32_t>(sizeof pieces / sizeof pieces[0])) {
            stopped = true;
            break;
        }
        Piece piece{nullptr, 0, r, spec, -1, -1};
        if (r == ParseResult::Complete) {
            // Percent signs and invalid directives take up a piece too, but only complete
            // conversions count towards the limit of twelve.
            if (specCount == kMaxPositional) {
                stopped = true;
                break;
            }
            ++specCount;
            // When several directives name the same index, the last one decides how the argument
            // is read and all of them share the stored value. An index outside 0 to 11 fails the
            // claim, which stops the whole format.
            auto claim = [&](int32_t index, int32_t use, int32_t kind) {
                if (index < 0 || index >= kMaxPositional) {
                    return false;
                }
                slotUse[index] = use;
                slotKind[index] = kind;
                return true;
            };
            bool ok = true;
            if (spec.width == qzFormatFromArgument) {
                // Unnumbered parts take the next index in the order width, precision, value, and
                // an explicit index restarts the count behind itself. In "%2$s %d" the second
                // directive therefore reads the third argument.
                int32_t index = starIndex[0] >= 0 ? starIndex[0] : nextIndex;
                ok = ok && claim(index, 1, qzFormatKindInt);
                piece.widthIndex = index;
                nextIndex = index + 1;
            }
            if (spec.precision == qzFormatFromArgument) {
                int32_t index = starIndex[1] >= 0 ? starIndex[1] : nextIndex;
                ok = ok && claim(index, 1, qzFormatKindInt);
                piece.precisionIndex = index;
                nextIndex = index + 1;
            }
            int32_t index = spec.argumentIndex >= 0 ? spec.argumentIndex : nextIndex;
            if (spec.kind != qzFormatKindNone) {
                ok = ok && claim(index, 2, spec.kind);
            }
            // Storing the resolved index lets the output pass find its value without counting
            // again.
            piece.spec.argumentIndex = static_cast<int8_t>(index);
            nextIndex = index + 1;
            if (!ok) {
                stopped = true;
                break;
            }
        }
        pieces[pieceCount++] = piece;
    }

    if (stopped) {
        // Nothing has been written yet, and nothing is.
        return;
    }
    // Reading ends at the highest index in use, so arguments beyond it are left alone.
    int32_t highest = -1;
    for (int32_t i = 0; i < kMaxPositional; ++i) {
        if (slotUse[i] != 0) {
            highest = i;
        }
    }
    // A va_list can only be walked forwards, so values go into slots first. For "%2$s %1$d" the
    // int is read into slot 0 and the pointer into slot 1, and the output pass then uses slot 1
    // before slot 0.
    for (int32_t i = 0; i <= highest; ++i) {
        if (slotUse[i] == 1) {
            slotValue[i] = static_cast<uint64_t>(static_cast<int64_t>(va_arg(*args, int)));
        } else if (slotUse[i] == 2) {
            slotValue[i] = ReadValue(slotKind[i], args);
        } else {
            slotValue[i] = static_cast<uint64_t>(va_arg(*args, long long));
        }
    }

    for (int32_t i = 0; i < pieceCount; ++i) {
        Piece& piece = pieces[i];
        if (piece.text != nullptr) {
            out->Write(piece.text, piece.length);
            continue;
        }
        switch (piece.result) {
            case ParseResult::Percent:
                out->Fill('%', 1);
                break;
            case ParseResult::Invalid:
                out->Fill(piece.spec.conversion, 1);
                break;
            default: {
                qzFormatSpec spec = piece.spec;
                if (piece.widthIndex >= 0) {
                    ResolveStar(spec.width, static_cast<int32_t>(slotValue[piece.widthIndex]));
                }
                if (piece.precisionIndex >= 0) {
                    ResolveStar(spec.precision,
                                static_cast<int32_t>(slotValue[piece.precisionIndex]));
                }
                uint64_t value = spec.kind != qzFormatKindNone ? slotValue[spec.argumentIndex] : 0;
                qzFormatOne(spec, value, out);
                break;
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int32_t qzArgumentWidth(int32_t kind) {
    // Gives the number of bits that Narrow keeps for an unsigned conversion. Char and short are
    // read as int but cut to 8 and 16 bits: 300 with the char kind prints as 2c in hex. 0 means
    // that nothing is cut.
    switch (kind) {
        case qzFormatKindChar:
            return 8;
        case qzFormatKindWideChar:
        case qzFormatKindShort:
            return 16;
        case qzFormatKindInt:
        case qzFormatKindLong:
        case qzFormatKindInt32:
            return 32;
        case qzFormatKindLongLong:
        case qzFormatKindInt64:
        case qzFormatKindIntMax:
        case qzFormatKindPointer:
        case qzFormatKindPtrDiff:
        case qzFormatKindSize:
            return 64;
        default:
            return 0;
    }
}

// An exponent field of all ones marks infinity or NaN, and the top fraction bit separates quiet
// from signalling. The indefinite NaN is one exact pattern, 0xFFF8000000000000; without the sign
// bit it is an ordinary quiet NaN.
qzDoubleClass qzClassifyDouble(uint64_t bits) {
    uint64_t exponent = (bits >> 52) & 0x7FF;
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (exponent != 0x7FF) {
        return qzDoubleFinite;
    }
    if (fraction == 0) {
        return qzDoubleInfinite;
    }
    const uint64_t quietBit = uint64_t{1} << 51;
    if ((fraction & quietBit) == 0) {
        return qzDoubleSignallingNaN;
    }
    if ((bits >> 63) != 0 && fraction == quietBit) {
        return qzDoubleIndefiniteNaN;
    }
    return qzDoubleQuietNaN;
}

// Returns the number of significant digits and sets the exponent to the decimal position of the
// first: 1500 becomes 1.5e+03, so digits 15 and exponent 3. The value must be finite. Its sign is
// dropped, and zero gives a count of 0. The digits get no terminator and need room for 17
// characters.
int32_t qzShortestDouble(double value, char* digits, int32_t* exponent) {
    *exponent = 0;
    if (value == 0) {
        return 0;
    }
    if (value < 0) {
        value = -value;
    }
    // Scientific form "d.ddde+xx" with the fewest digits that read back to the same value.
    char text[40];
    std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    int32_t count = 0;
    const char* p = text;
    // to_chars writes no terminator, so r.ptr has to bound this scan and the one over the
    // exponent. Taking only digits skips the decimal point.
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (IsDigit(*p)) {
            digits[count++] = *p;
        }
    }
    int32_t e = 0;
    bool negative = false;
    if (p < r.ptr) {
        ++p;  // 'e'
        if (*p == '-' || *p == '+') {
            negative = *p == '-';
            ++p;
        }
        for (; p < r.ptr; ++p) {
            e = e * 10 + (*p - '0');
        }
    }
    *exponent = negative ? -e : e;
    while (count > 0 && digits[count - 1] == '0') {
        --count;
    }
    return count;
}

// Rounds the digits in place to at most keep of them, with 5 rounding up. When there are no more
// than keep digits nothing changes, and no zeros are appended; WritePositions prints those.
int32_t qzFixedDouble(char* digits, int32_t count, int32_t* exponent, int32_t keep) {
    if (keep >= count) {
        return count;
    }
    if (keep < 0) {
        return 0;
    }
    // keep is below count here, so digits[keep] exists. With keep 0 it is the first digit, and
    // rounding up then leaves a single 1 one position higher.
    bool up = digits[keep] >= '5';
    count = keep;
    if (up) {
        // Nines that the carry passes would turn into zeros, so they are dropped: 1996 kept to 3
        // digits becomes 2 with the same exponent. If all kept digits are nines, as with 996 kept
        // to 2, the result is 1 and the exponent grows by one.
        int32_t i = keep - 1;
        while (i >= 0 && digits[i] == '9') {
            --i;
        }
        if (i < 0) {
            digits[0] = '1';
            count = 1;
            *exponent += 1;
        } else {
            digits[i] = static_cast<char>(digits[i] + 1);
            count = i + 1;
        }
    }
    // Cutting without a carry can expose zeros: 1003 kept to 3 leaves 100, then 1. The g style
    // derives its fraction length from the count and relies on no trailing zeros being left.
    while (count > 0 && digits[count - 1] == '0') {
        --count;
    }
    return count;
}

// Expects width and precision to be resolved already and the value in the form ReadValue gives it:
// integers widened to 64 bits, doubles as raw bits, strings and pointers as addresses.
void qzFormatOne(const qzFormatSpec& spec, uint64_t value, qzBaseOutput<char>* output) {
    switch (spec.conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'p':
        case 'P':
            FormatInteger(spec, value, output);
            break;
        case 'c': {
            char c = static_cast<char>(value & 0xFF);
            output->Fill(c, 1);
            break;
        }
        case 'C': {
            uint32_t v = static_cast<uint32_t>(value);
            // Codes below 256 are written as one char and larger ones become a star. Seen as
            // unsigned, a negative argument is large and gives a star too.
            output->Fill(v < 256 ? static_cast<char>(v) : '*', 1);
            break;
        }
        case 's':
            FormatString(spec, reinterpret_cast<const char*>(static_cast<uintptr_t>(value)),
                         output);
            break;
        case 'S':
            // Wide strings are not converted.
            output->Fill('S', 1);
            break;
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            FormatFloat(spec, value, output);
            break;
        default:
            output->Fill(spec.conversion, 1);
            break;
    }
}

// Does nothing when the format is null or empty or the output is null. No terminator is written
// here; that is left to whoever owns the output.
void qzFormatV(const char* format, va_list args, int positional, qzBaseOutput<char>* output) {
    if (format == nullptr || *format == 0 || output == nullptr) {
        return;
    }
    va_list copy;
    // va_list may be an array type, which decays to a pointer as a parameter, so the address of
    // args would have the wrong type. The copy is a real va_list and also leaves the caller's list
    // where it was.
    va_copy(copy, args);
    if (positional != 0) {
        FormatPositional(format, &copy, output);
    } else {
        FormatSequential(format, &copy, output);
    }
    va_end(copy);
}

namespace {

// Keeps the concrete output type, so FormatSequential takes the branch that writes whole runs;
// through qzFormatV the same text goes out one character at a time. The format must not be null,
// as it is read at once.
template <typename Out>
void FormatInto(const char* format, va_list args, Out* output) {
    if (*format == 0) {
        return;
    }
    va_list copy;
    va_copy(copy, args);
    FormatSequential(format, &copy, output);
    va_end(copy);
}

}  // namespace

// Returns the number of characters kept before the terminator, at most size - 1, or -1 for a null
// buffer, a null format or size 0. In those failing cases the buffer is left untouched.
int64_t qzVSPrintf(char* buffer, uint64_t size, const char* format, va_list args) {
    if (buffer == nullptr || format == nullptr || size == 0) {
        return -1;
    }
    qzSPrintfOutput<char> out(buffer, size);
    FormatInto(format, args, &out);
    uint64_t stored = static_cast<uint64_t>(out.cursor - out.start);
    // A completely filled buffer gives up its last character to the terminator: with size 4, a
    // stored count of 4 becomes 3 and buffer[3] is set to zero.
    if (stored >= size) {
        stored = size - 1;
    }
    buffer[stored] = 0;
    return static_cast<int64_t>(stored);
}

int64_t qzSPrintf(char* buffer, uint64_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int64_t r = qzVSPrintf(buffer, size, format, args);
    va_end(args);
    return r;
}

// Takes no size, so the buffer must have room for 512 characters including the terminator.
int64_t SPrintf512(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int64_t r = qzVSPrintf(buffer, 512, format, args);
    va_end(args);
    return r;
}

// Returns the total that the output counted, which may exceed what fits in the buffer. A null
// buffer is accepted with size 0, which lets a caller measure the text before allocating.
int32_t qzVSNPrintf(char* buffer, uint64_t size, const char* format, va_list args) {
    if (format == nullptr || (buffer == nullptr && size != 0)) {
        return -1;
    }
    qzSNPrintfOutput<char> out(buffer, size);
    FormatInto(format, args, &out);
    if (size != 0) {
        // With size 4 and a total of 5 the zero goes to buffer[3], and the result is still 5, so a
        // result of size or more tells the caller that the text was cut. This runs before the
        // check below, so the buffer is terminated even when the call fails there.
        buffer[out.total < size ? out.total : size - 1] = 0;
    }
    if (out.total > 0x7FFFFFFF) {
        // A length the 32-bit result cannot hold would be reported wrong: fail instead.
        return -1;
    }
    return static_cast<int32_t>(out.total);
}

// Same results and limits as qzVSNPrintf. The result is held in r because va_end has to run before
// the return.
int32_t qzSNPrintf(char* buffer, uint64_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = qzVSNPrintf(buffer, size, format, args);
    va_end(args);
    return r;
}
