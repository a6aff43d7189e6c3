/*
 * Tests the formatting engine from its public entry points down to its digit and number helpers.
 * Most cases are table rows that travel through Run and Format into qzVSPrintf and are compared as
 * text. Other tests call the bounded functions, the output objects, the positional mode and the
 * converters directly, because return values, clipping and untouched bytes matter there. Many
 * expected texts differ from the C library's, so the tables define the engine's behaviour and
 * can't be regenerated with printf.
 */
#include "core/qz/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Beyond returning the text, this checks that the reported length equals the terminated length.
// Expected output must therefore contain no zero byte and has to fit into 511 characters.
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int64_t n = qzVSPrintf(buffer, sizeof buffer, format, args);
    va_end(args);
    EXPECT_GE(n, 0);
    EXPECT_EQ(static_cast<size_t>(n), strlen(buffer));
    // A negative result has already failed the check above, but it would become a huge length when
    // cast, so an empty string is returned instead.
    return std::string(buffer, n < 0 ? 0 : static_cast<size_t>(n));
}

// Copies the bits unchanged into a double, which makes NaN payloads possible that ordinary
// arithmetic would not reliably produce.
double Bits(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// One conversion of an int, a 64-bit integer, a double, a string or nothing.
struct Case {
    const char* format;
    // Selects which of the value fields is passed; the others are ignored.
    enum { None, Int, Int64, Double, Text } type;
    // Holds int and 64-bit values alike, and Run narrows it for Int.
    long long integer;
    double real;
    const char* text;
    const char* expected;
};

Case IntCase(const char* f, int v, const char* e) {
    return {f, Case::Int, v, 0, nullptr, e};
}
Case I64Case(const char* f, long long v, const char* e) {
    return {f, Case::Int64, v, 0, nullptr, e};
}
Case DblCase(const char* f, double v, const char* e) {
    return {f, Case::Double, 0, v, nullptr, e};
}
Case StrCase(const char* f, const char* v, const char* e) {
    return {f, Case::Text, 0, 0, v, e};
}
Case NoArg(const char* f, const char* e) {
    return {f, Case::None, 0, 0, nullptr, e};
}

// A variadic call passes on the exact type it is given, so each kind needs its own call. Passing
// the long long for a plain %d would hand over an argument of the wrong size.
std::string Run(const Case& c) {
    switch (c.type) {
        case Case::Int:
            return Format(c.format, static_cast<int>(c.integer));
        case Case::Int64:
            return Format(c.format, c.integer);
        case Case::Double:
            return Format(c.format, c.real);
        case Case::Text:
            return Format(c.format, c.text);
        default:
            return Format(c.format);
    }
}

void RunTable(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // The format is printed on failure because a loop reports the same source line for every
        // row.
        EXPECT_EQ(Run(cases[i]), cases[i].expected) << "format \"" << cases[i].format << "\"";
    }
}

// Integer rows that differ from C: a precision does not switch off zero fill, so "%05.2d" of 7
// gives 00007. With '#' the prefix comes before the blanks and is not counted in the width, so
// "%#6x" gives 0x, four blanks and ff. The h modifier narrows unsigned output only: 70000 prints
// as 70000 - 65536 = 4464 with %hu, but unchanged with %hd. %c ignores its width.
TEST(FormatEngine, ReferenceTable) {
    const Case cases[] = {
        IntCase("%d", -5, "-5"),
        IntCase("%5d", -5, "   -5"),
        IntCase("%-5d|", -5, "-5   |"),
        IntCase("%05d", -5, "-0005"),
        IntCase("%+d", 5, "+5"),
        IntCase("% d", 5, " 5"),
        IntCase("%.3d", 7, "007"),
        IntCase("%.0d", 0, ""),
        IntCase("%05.2d", 7, "00007"),
        IntCase("%x", 255, "ff"),
        IntCase("%X", 255, "FF"),
        IntCase("%#x", 255, "0xff"),
        IntCase("%#x", 0, "0x0"),
        IntCase("%#6x", 255, "0x    ff"),
        IntCase("%hu", 70000, "4464"),
        IntCase("%hd", 70000, "70000"),
        StrCase("%s", nullptr, "(null)"),
        StrCase("%.2s", "abc", "ab"),
        IntCase("%5c", 'a', "a"),
        NoArg("%%", "%"),
        NoArg("%k", "k"),
        NoArg("%n", "n"),
        NoArg("%5-d", "-d"),
        IntCase("text %I16d", 7, "text "),
        DblCase("%.1f", 0.25, "0.3"),
        DblCase("%.0f", 0.5, "1"),
        DblCase("%.20f", 0.1, "0.10000000000000000000"),
        DblCase("%g", 100000, "100000"),
        DblCase("%g", 1000000, "1e+06"),
        DblCase("%e", 0, "0.000000e+00"),
        DblCase("%f", std::numeric_limits<double>::infinity(), "inf"),
    };
    RunTable(cases, sizeof cases / sizeof cases[0]);
    char buffer[64];
    // A pointer prints as 16 hexadecimal digits with leading zeros and no prefix.
    EXPECT_EQ(qzSPrintf(buffer, sizeof buffer, "%p", reinterpret_cast<void*>(0x1234)), 16);
    EXPECT_STREQ(buffer, "0000000000001234");
}

// The modifiers l, w and I32 mean 32 bits here, while ll, I64, I, q, z, j and t mean 64. That is
// why -1 with %lu gives 4294967295. For hh the unsigned form keeps 300 - 256 = 44 and the signed
// form prints 300. '#' has no effect on octal output.
TEST(FormatEngine, Integers) {
    // '-' beats '0', and '+' beats the blank. In "%#08x" the width covers the digits alone, so
    // eight digits follow the prefix and ten characters are printed. A zero with precision 0 has
    // no digits, but its width is still filled. In the broken directives, parsing gives up at the
    // first character that doesn't fit: "%hld" leaves "ld", "%5.3.2d" leaves ".2d", and "%1$d"
    // leaves "$d" because numbered arguments are not enabled in this mode.
    const Case cases[] = {
        IntCase("%i", -2147483647 - 1, "-2147483648"),
        IntCase("%u", -1, "4294967295"),
        IntCase("%o", 8, "10"),
        IntCase("%#o", 8, "10"),
        IntCase("%lu", -1, "4294967295"),
        IntCase("%wx", -1, "ffffffff"),
        IntCase("%hhu", 300, "44"),
        IntCase("%hhd", 300, "300"),
        IntCase("%hx", -1, "ffff"),
        IntCase("%I32x", -1, "ffffffff"),
        I64Case("%lld", -9223372036854775807LL - 1, "-9223372036854775808"),
        I64Case("%llu", -1, "18446744073709551615"),
        I64Case("%I64x", 0x123456789abcdefLL, "123456789abcdef"),
        I64Case("%Ix", -1, "ffffffffffffffff"),
        I64Case("%qd", 1LL << 40, "1099511627776"),
        I64Case("%zu", 42, "42"),
        I64Case("%jd", -42, "-42"),
        I64Case("%td", -42, "-42"),
        IntCase("%+05d", 5, "+0005"),
        IntCase("%-+5d|", 5, "+5   |"),
        IntCase("%-05d|", 5, "5    |"),
        IntCase("%+ d", 5, "+5"),
        IntCase("% 05d", 5, " 0005"),
        IntCase("%8.3d", -7, "    -007"),
        IntCase("%-8.3d|", -7, "-007    |"),
        IntCase("%#X", 255, "0XFF"),
        IntCase("%#08x", 255, "0x000000ff"),
        IntCase("%#-6x|", 255, "0xff    |"),
        IntCase("%.0x", 0, ""),
        IntCase("%5.0d|", 0, "     |"),
        IntCase("%.40d", 1, "0000000000000000000000000000000000000001"),
        IntCase("%3d", 12345, "12345"),
        // Text around conversions, and what an invalid directive leaves behind.
        IntCase("a%db", 1, "a1b"),
        IntCase("%hld", 1, "ld"),
        IntCase("%5.3.2d", 1, ".2d"),
        IntCase("%1$d", 1, "$d"),
        IntCase("%l5d", 1, "5d"),
        IntCase("%I3", 1, ""),
        IntCase("x%I64", 1, "x"),
        NoArg("%", ""),
        NoArg("abc%", "abc"),
        NoArg("%P", "P"),
        NoArg("100%%", "100%"),
    };
    RunTable(cases, sizeof cases / sizeof cases[0]);
}

// Each star takes an int from the arguments ahead of the value, width first and precision second.
TEST(FormatEngine, WidthAndPrecisionFromArguments) {
    EXPECT_EQ(Format("%*d|", 5, 42), "   42|");
    // Left alignment needs the '-' flag in the format itself.
    EXPECT_EQ(Format("%-*d|", 5, 42), "42   |");
    // A negative width read from an argument gives no fill.
    EXPECT_EQ(Format("%*d|", -5, 42), "42|");
    EXPECT_EQ(Format("%.*d", 4, 42), "0042");
    // A negative precision counts as none.
    EXPECT_EQ(Format("%.*d", -1, 42), "42");
    // The precision makes 007 out of 7, and the width then adds three blanks.
    EXPECT_EQ(Format("%*.*d|", 6, 3, 7), "   007|");
    EXPECT_EQ(Format("%.*s|", 2, "hello"), "he|");
    EXPECT_EQ(Format("%*s|", 4, "ab"), "  ab|");
}

TEST(FormatEngine, CharactersAndStrings) {
    EXPECT_EQ(Format("%c%c", 'o', 'k'), "ok");
    // Only the low byte is printed: 0x141 becomes 0x41, which is 'A'.
    EXPECT_EQ(Format("%c", 0x141), "A");
    EXPECT_EQ(Format("%C", 0x41), "A");
    // A wide character above the single-byte range is replaced by an asterisk. Its low byte alone
    // would have been a colon.
    EXPECT_EQ(Format("%C", 0x263A), "*");
    EXPECT_EQ(Format("%lc", 0x42), "B");
    // The h modifier turns %C back into a single-byte character, as it does for %S below.
    EXPECT_EQ(Format("%hC", 0x43), "C");
    EXPECT_EQ(Format("%-4s|", "ab"), "ab  |");
    EXPECT_EQ(Format("%04s|", "ab"), "  ab|");  // strings always fill with blanks
    EXPECT_EQ(Format("%s", ""), "");
    // The precision applies to the replacement text for null as well.
    EXPECT_EQ(Format("%.3s|", static_cast<const char*>(nullptr)), "(nu|");
    // Wide strings are not converted; the argument is still consumed.
    const wchar_t* wide = L"wide";
    // The directive leaves just the letter S. The pointer must still be consumed, or %d would read
    // it instead of the 3.
    EXPECT_EQ(Format("%S-%d", wide, 3), "S-3");
    EXPECT_EQ(Format("%ls-%d", wide, 3), "S-3");
    EXPECT_EQ(Format("%hS", "narrow"), "narrow");
    // The precision bounds the scan: the text need not be terminated.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(Format("%.3s", unterminated), "xyz");
}

// Rounding starts from the shortest decimal digits and not from the exact binary value. The double
// nearest to 1.005 lies slightly below it, so exact rounding to two places would give 1.00, but
// the digits 1005 round up to 1.01. Once the shortest digits run out, zeros follow, as in
// 123456789012345680.
TEST(FormatEngine, Floats) {
    // Infinities take their letter case from the conversion and accept a sign and a width, so
    // "%5f" adds two blanks before "inf".
    const double inf = std::numeric_limits<double>::infinity();
    // %g chooses its notation after rounding: 999999.5 becomes 1000000 at six digits, its exponent
    // 6 reaches the precision, and it prints as 1e+06. On the small side 0.0001 stays fixed and
    // 0.00001 switches to an exponent. A precision of 0 counts as 1. '#' keeps the trailing zeros
    // and the point. A minus sign survives even if the digits round to zero, as in -0.0.
    const Case cases[] = {
        DblCase("%f", 1.5, "1.500000"),
        DblCase("%f", -0.0, "-0.000000"),
        DblCase("%.2f", 1.005, "1.01"),  // already-rounded digits round half up
        DblCase("%.1f", 0.15, "0.2"),
        DblCase("%.1f", 0.04, "0.0"),
        DblCase("%.1f", -0.04, "-0.0"),
        DblCase("%.0f", 0.4, "0"),
        DblCase("%.0f", 9.5, "10"),
        DblCase("%.2f", 99.995, "100.00"),
        DblCase("%#.0f", 3, "3."),
        DblCase("%8.2f|", -3.14159, "   -3.14|"),
        DblCase("%-8.2f|", 3.14159, "3.14    |"),
        DblCase("%08.2f", -3.14159, "-0003.14"),
        DblCase("%+.1f", 2, "+2.0"),
        DblCase("% .1f", 2, " 2.0"),
        DblCase("%f", 1e20, "100000000000000000000.000000"),
        DblCase("%.0f", 123456789012345678.0, "123456789012345680"),
        DblCase("%.3f", 1e-10, "0.000"),
        DblCase("%F", inf, "INF"),
        DblCase("%f", -inf, "-inf"),
        DblCase("%+f", inf, "+inf"),
        DblCase("%5f|", inf, "  inf|"),
        DblCase("%lf", 2.5, "2.500000"),
        DblCase("%Lf", 2.5, "2.500000"),
        DblCase("%e", 12345.678, "1.234568e+04"),
        DblCase("%E", 12345.678, "1.234568E+04"),
        DblCase("%.0e", 15, "2e+01"),
        DblCase("%#.0e", 15, "2.e+01"),
        DblCase("%.2e", 9.999, "1.00e+01"),
        DblCase("%e", 1e-300, "1.000000e-300"),
        DblCase("%e", 1e100, "1.000000e+100"),
        DblCase("%e", -2.5e-5, "-2.500000e-05"),
        DblCase("%.20e", 0.1, "1.00000000000000000000e-01"),
        DblCase("%12.3e|", 1234.5, "   1.235e+03|"),
        DblCase("%g", 0, "0"),
        DblCase("%g", 0.0001, "0.0001"),
        DblCase("%g", 0.00001, "1e-05"),
        DblCase("%g", 123456789, "1.23457e+08"),
        DblCase("%g", 999999.5, "1e+06"),
        DblCase("%g", 1.5, "1.5"),
        DblCase("%G", 1e-10, "1E-10"),
        DblCase("%.0g", 0.5, "0.5"),
        DblCase("%.1g", 0.05, "0.05"),
        DblCase("%.3g", 3.14159, "3.14"),
        DblCase("%#g", 1.5, "1.50000"),
        DblCase("%#g", 100000, "100000."),
        DblCase("%#.3g", 1e6, "1.00e+06"),
        DblCase("%g", 100, "100"),
        DblCase("%10g|", 2.5, "       2.5|"),
        DblCase("%a", 1.0, "0x1.0000000000000p+0"),
        DblCase("%a", 0.0, "0x0.0000000000000p+0"),
        DblCase("%a", -2.0, "-0x1.0000000000000p+1"),
        DblCase("%A", 0.5, "0X1.0000000000000P-1"),
        DblCase("%.0a", 1.5, "0x2p+0"),
        DblCase("%.0a", 1.25, "0x1p+0"),
        DblCase("%.1a", 1.96875, "0x2.0p+0"),
        DblCase("%.2a", 1.0 + 1.0 / 3.0, "0x1.55p+0"),
        DblCase("%.15a", 1.0, "0x1.000000000000000p+0"),
        DblCase("%a", 3.0, "0x1.8000000000000p+1"),
        DblCase("%a", 4.9406564584124654e-324, "0x0.0000000000001p-1022"),
        // Zero fill: sign, then "0x", then the zeros; the width counts "0x".
        DblCase("%025a", 1.0, "0x000001.0000000000000p+0"),
        DblCase("%012.2a", -1.5, "-0x001.80p+0"),
        DblCase("%+010.0A", 2.0, "+0X0001P+1"),
        DblCase("%10.1a", 1.0, "  0x1.0p+0"),
        DblCase("%-10.1a", 1.0, "0x1.0p+0  "),
        DblCase("%-010.1a", 1.0, "0x1.0p+0  "),
    };
    // The %a rows print 13 hexadecimal places by default, even if they are zeros. Rounding up can
    // carry into the leading digit, which then stays 2 instead of shifting the exponent: 1.96875
    // is 1.F8 in hexadecimal and gives 0x2.0p+0 with one place. Unlike '#' with integers, the
    // width includes the 0x, so "%025a" adds five zeros to the 20 characters.
    RunTable(cases, sizeof cases / sizeof cases[0]);
}

// A double with all exponent bits set is infinite if its fraction is zero and NaN otherwise. The
// top fraction bit makes the NaN quiet.
TEST(FormatEngine, SpecialValues) {
    EXPECT_EQ(Format("%f", Bits(0x7FF8000000000000ull)), "nan");
    EXPECT_EQ(Format("%f", Bits(0x7FF8000000000001ull)), "nan");
    // The fraction is not zero but the quiet bit is clear, so this is a signalling NaN.
    EXPECT_EQ(Format("%f", Bits(0x7FF0000000000001ull)), "nan(snan)");
    // The sign and the quiet bit with nothing else set form the indefinite NaN. One more fraction
    // bit, as in the last case of this group, makes it an ordinary negative NaN.
    EXPECT_EQ(Format("%f", Bits(0xFFF8000000000000ull)), "-nan(ind)");
    EXPECT_EQ(Format("%E", Bits(0xFFF8000000000000ull)), "-NAN(IND)");
    EXPECT_EQ(Format("%G", Bits(0x7FF0000000000001ull)), "NAN(SNAN)");
    EXPECT_EQ(Format("%g", Bits(0xFFF8000000000001ull)), "-nan");

    // The classifier takes the raw bits, so no floating-point operation can alter a NaN on the
    // way.
    EXPECT_EQ(qzClassifyDouble(0x3FF0000000000000ull), qzDoubleFinite);
    EXPECT_EQ(qzClassifyDouble(0x7FF0000000000000ull), qzDoubleInfinite);
    EXPECT_EQ(qzClassifyDouble(0x7FF8000000000000ull), qzDoubleQuietNaN);
    EXPECT_EQ(qzClassifyDouble(0xFFF8000000000000ull), qzDoubleIndefiniteNaN);
    EXPECT_EQ(qzClassifyDouble(0x7FF4000000000000ull), qzDoubleSignallingNaN);
}

TEST(FormatEngine, ShortestAndRounding) {
    char digits[32];
    int32_t exponent = 0;
    // The digits come without sign, point, outer zeros or a relied-on terminator, so the count
    // limits the text. The exponent belongs to the first digit: 0.1 is 1 times ten to the -1.
    int32_t n = qzShortestDouble(0.1, digits, &exponent);
    EXPECT_EQ(std::string(digits, n), "1");
    EXPECT_EQ(exponent, -1);
    // The sign is dropped, so the caller has to take it from the value itself.
    n = qzShortestDouble(-123.456, digits, &exponent);
    EXPECT_EQ(std::string(digits, n), "123456");
    EXPECT_EQ(exponent, 2);
    n = qzShortestDouble(9007199254740991.0, digits, &exponent);
    EXPECT_EQ(std::string(digits, n), "9007199254740991");
    EXPECT_EQ(exponent, 15);
    // Trailing zeros are not stored; the exponent 3 alone tells 1000 from 1.
    n = qzShortestDouble(1000.0, digits, &exponent);
    EXPECT_EQ(std::string(digits, n), "1");
    EXPECT_EQ(exponent, 3);
    // Zero has no significant digits, and callers must expect a count of 0.
    EXPECT_EQ(qzShortestDouble(0.0, digits, &exponent), 0);

    char d[8] = {'9', '9', '5'};
    exponent = 0;
    // Keeping two digits of 9.95 rounds up to 10. The carry runs through both nines, the zeros are
    // dropped, and the exponent rises from 0 to 1.
    n = qzFixedDouble(d, 3, &exponent, 2);
    EXPECT_EQ(std::string(d, n), "1");
    EXPECT_EQ(exponent, 1);
    char e[8] = {'1', '2', '4', '9'};
    exponent = 0;
    // The first dropped digit alone decides. Here it is 4, so 1.249 becomes 1.2; rounding 49 to 5
    // first would wrongly give 1.3.
    n = qzFixedDouble(e, 4, &exponent, 2);
    EXPECT_EQ(std::string(e, n), "12");
    EXPECT_EQ(exponent, 0);

    // The widths are in bits. A long has 32 on every platform here, and 0 marks a kind that is not
    // an integer.
    EXPECT_EQ(qzArgumentWidth(qzFormatKindChar), 8);
    EXPECT_EQ(qzArgumentWidth(qzFormatKindShort), 16);
    EXPECT_EQ(qzArgumentWidth(qzFormatKindLong), 32);
    EXPECT_EQ(qzArgumentWidth(qzFormatKindSize), 64);
    EXPECT_EQ(qzArgumentWidth(qzFormatKindDouble), 0);
}

// The size passed in includes the terminator. qzSPrintf returns the number of characters stored,
// while qzSNPrintf returns the length the full text would have had.
TEST(FormatEngine, BoundedEntryPoints) {
    char buffer[16];
    memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(qzSPrintf(buffer, 4, "%s", "abcdef"), 3);
    EXPECT_STREQ(buffer, "abc");
    // The byte just past the stated size must still hold its marker.
    EXPECT_EQ(buffer[4], 'X');

    memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(qzSNPrintf(buffer, 4, "%s", "abcdef"), 6);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'X');

    EXPECT_EQ(qzSNPrintf(buffer, sizeof buffer, "%d-%d", 12, 34), 5);
    EXPECT_STREQ(buffer, "12-34");
    // Five characters and the terminator fill the six bytes exactly, so nothing is cut.
    EXPECT_EQ(qzSNPrintf(buffer, 6, "%s", "abcde"), 5);
    EXPECT_STREQ(buffer, "abcde");

    // Counting only.
    EXPECT_EQ(qzSNPrintf(nullptr, 0, "%08d", 1), 8);
    // With size 0 not even a terminator is written, and the buffer keeps the "abcde" from the
    // previous call.
    EXPECT_EQ(qzSNPrintf(buffer, 0, "abc"), 3);
    EXPECT_EQ(buffer[0], 'a');  // untouched

    // A single byte has room for the terminator alone.
    EXPECT_EQ(qzSPrintf(buffer, 1, "abc"), 0);
    EXPECT_STREQ(buffer, "");

    // Null arguments.
    memset(buffer, 'X', sizeof buffer);
    // qzSPrintf needs a buffer and a size above zero. qzSNPrintf accepts a null buffer only
    // together with size 0, which is its counting mode.
    EXPECT_EQ(qzSPrintf(nullptr, 4, "abc"), -1);
    EXPECT_EQ(qzSPrintf(buffer, 0, "abc"), -1);
    EXPECT_EQ(qzSPrintf(buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(qzSNPrintf(nullptr, 4, "abc"), -1);
    EXPECT_EQ(qzSNPrintf(buffer, sizeof buffer, nullptr), -1);
    // The failed calls returned before writing anything.
    EXPECT_EQ(buffer[0], 'X');

    // A length beyond the 32-bit result is a failure, not a wrapped count.
    EXPECT_EQ(qzSNPrintf(nullptr, 0, "%2147483647d", 1), 2147483647);
    // The first directive already fills the largest 32-bit count, so one more digit exceeds it.
    EXPECT_EQ(qzSNPrintf(nullptr, 0, "%2147483647d%d", 1, 2), -1);
    EXPECT_EQ(qzSNPrintf(buffer, 4, "%2147483647d%d", 1, 2), -1);
    // Even when the length fails, the part that fits has been written and terminated: three blanks
    // of the fill.
    EXPECT_STREQ(buffer, "   ");

    // An empty format gives an empty text.
    EXPECT_EQ(qzSPrintf(buffer, sizeof buffer, ""), 0);
    EXPECT_STREQ(buffer, "");

    // Output that stops at a bad I modifier is still terminated.
    memset(buffer, 'X', sizeof buffer);
    // Output ends at the directive, so the "cd" behind it is missing as well.
    EXPECT_EQ(qzSNPrintf(buffer, sizeof buffer, "ab%I8dcd", 1), 2);
    EXPECT_STREQ(buffer, "ab");

    char big[600];
    memset(big, 'y', sizeof big);
    big[599] = 0;
    char out[512];
    // The text has 599 characters, and the array of 512 leaves room for 511 and the terminator.
    EXPECT_EQ(SPrintf512(out, "%s", big), 511);
    EXPECT_EQ(strlen(out), 511u);
}

// The output objects sit below the entry points and receive pieces of text or runs of one fill
// character. Neither check here expects a terminator.
TEST(FormatEngine, OutputsCountAndClip) {
    char buffer[8];
    qzSPrintfOutput<char> clip(buffer, 4);
    clip.Write("abc", 3);
    // Three of the four places are taken, so one of the five dashes is stored and the cursor stops
    // at the limit.
    clip.Fill('-', 5);
    EXPECT_EQ(clip.cursor - clip.start, 4);
    EXPECT_EQ(std::string(buffer, 4), "abc-");

    qzSNPrintfOutput<char> count(buffer, 4);
    count.Write("abcdef", 6);
    count.Fill('x', 0);
    count.Fill('x', 2);
    // The total counts 6 + 0 + 2 characters, although only the first four were stored.
    EXPECT_EQ(count.total, 8u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");

    qzSNPrintfOutput<char> measure(nullptr, 0);
    measure.Write("abc", 3);
    EXPECT_EQ(measure.total, 3u);
}

// Formats a directive that is already parsed, without a format string. The short kind keeps the
// low 16 bits of 0x12345, which are 0x2345 or 9029, and the width of 6 adds two blanks.
TEST(FormatEngine, FormatOneWritesResolvedDirective) {
    char buffer[64];
    qzSPrintfOutput<char> out(buffer, sizeof buffer);
    qzFormatSpec spec;
    spec.conversion = 'u';
    spec.kind = qzFormatKindShort;
    spec.width = 6;
    qzFormatOne(spec, 0x12345, &out);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(out.cursor - out.start)), "  9029");
}

// Calls qzFormatV directly with its mode argument set to 1, which enables numbered arguments. The
// text length is taken from the cursor.
std::string FormatPositionalForm(const char* format, ...) {
    char buffer[256];
    qzSPrintfOutput<char> out(buffer, sizeof buffer);
    va_list args;
    va_start(args, format);
    qzFormatV(format, args, 1, &out);
    va_end(args);
    return std::string(buffer, static_cast<size_t>(out.cursor - out.start));
}

TEST(FormatEngine, PositionalForm) {
    EXPECT_EQ(FormatPositionalForm("%2$s %1$s", "world", "hello"), "hello world");
    // One argument can serve several directives.
    EXPECT_EQ(FormatPositionalForm("%1$d %1$x", 255), "255 ff");
    // Arguments can be fetched only from first to last, so the type of the first must be known
    // before the second is reached, although its directive comes later. Reading the int 7 with the
    // wrong size could misplace the 64-bit value.
    EXPECT_EQ(FormatPositionalForm("%2$lld %1$d", 7, 1LL << 33), "8589934592 7");
    // Width and precision can name their arguments too; here argument 1 is the width for argument
    // 2.
    EXPECT_EQ(FormatPositionalForm("%2$*1$d|", 5, 42), "   42|");
    EXPECT_EQ(FormatPositionalForm("%1$.*2$f", 3.14159, 2), "3.14");
    // Directives without numbers still work in this mode and take their arguments in order.
    EXPECT_EQ(FormatPositionalForm("%d and %d", 1, 2), "1 and 2");
    EXPECT_EQ(FormatPositionalForm("100%%"), "100%");
    // A thirteenth directive ends the interpretation.
    EXPECT_EQ(
        FormatPositionalForm("%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3),
        "");
}

// Results outside the 32-bit range are held at the nearest limit and flagged, and the remaining
// digits are still consumed. Base 0 reads the base from the prefix: 0x1F is 31 and 017 is 15. A
// bare "0x" has no digit behind it, so just the zero counts and one character is used.
TEST(NumberText, StrToLong) {
    struct {
        const char* text;
        int base;
        int32_t value;
        // The number of characters consumed, including leading blanks and the sign. It is 0 if no
        // digit was found or the base is outside the supported range, as with 1 and 37.
        int used;
        bool overflow;
    } cases[] = {
        {"  -12abc", 10, -12, 5, false},
        {"2147483647", 10, 2147483647, 10, false},
        {"2147483648", 10, 2147483647, 10, true},
        {"-2147483648", 10, -2147483647 - 1, 11, false},
        {"-2147483649", 10, -2147483647 - 1, 11, true},
        {"99999999999999999999999", 10, 2147483647, 23, true},
        {"+42", 10, 42, 3, false},
        {"\t\n 7", 10, 7, 4, false},
        {"0x1F", 0, 31, 4, false},
        {"0x1F", 16, 31, 4, false},
        {"1f", 16, 31, 2, false},
        {"017", 0, 15, 3, false},
        {"0", 0, 0, 1, false},
        {"0x", 0, 0, 1, false},
        {"zz", 36, 1295, 2, false},
        {"abc", 10, 0, 0, false},
        {"-", 10, 0, 0, false},
        {"", 10, 0, 0, false},
        {"12", 1, 0, 0, false},
        {"12", 37, 0, 0, false},
        {"-80000000", 16, -2147483647 - 1, 9, false},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        // Starts with the opposite of the expected flag, so a function that fails to set it is
        // caught in both directions.
        bool overflow = !c.overflow;
        EXPECT_EQ(qzStrToLong(c.text, &end, c.base, &overflow), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
        EXPECT_EQ(overflow, c.overflow) << c.text;
    }
    // The end pointer and the overflow flag are optional, and a null text reads as 0.
    EXPECT_EQ(qzStrToLong("5", nullptr, 10, nullptr), 5);
    EXPECT_EQ(qzStrToLong(nullptr, nullptr, 10, nullptr), 0);
}

// A minus sign negates within 32 bits and is not an overflow: -1 gives 4294967295 and -5 gives
// 4294967291. An overflowing value is held at the maximum, but with a minus sign it gives 0.
TEST(NumberText, StrToULong) {
    struct {
        const char* text;
        int base;
        uint32_t value;
        int used;
        bool overflow;
    } cases[] = {
        {"0x1F", 0, 31, 4, false},
        {"077", 0, 63, 3, false},
        {"99999999999", 0, 4294967295u, 11, true},
        {"4294967295", 10, 4294967295u, 10, false},
        {"4294967296", 10, 4294967295u, 10, true},
        {"+4294967296", 10, 4294967295u, 11, true},
        {"-4294967296", 10, 0, 11, true},
        {"-1", 10, 4294967295u, 2, false},
        {"-5", 10, 4294967291u, 2, false},
        {"x", 10, 0, 0, false},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        bool overflow = !c.overflow;
        EXPECT_EQ(qzStrToULong(c.text, &end, c.base, &overflow), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
        EXPECT_EQ(overflow, c.overflow) << c.text;
    }
}

TEST(NumberText, DigitConverters) {
    // The values sit around changes in the number of digits and at the 32-bit and 64-bit limits,
    // where a converter that estimates the length is most likely to be off by one.
    const uint64_t values[] = {0,
                               1,
                               9,
                               10,
                               99,
                               100,
                               12345,
                               4294967295u,
                               1ull << 53,
                               10000000000000000000ull,
                               18446744073709551615ull};
    for (uint64_t v : values) {
        std::string expected = std::to_string(v);
        char buffer[32];
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(qzU64ToDecimal(v, buffer), expected.size());
        EXPECT_EQ(std::string(buffer, expected.size()), expected);
        // The converter writes digits only. The marker behind them must survive, so callers add a
        // terminator themselves.
        EXPECT_EQ(buffer[expected.size()], 'X');

        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(qzFormatDecimal(buffer, sizeof buffer, v), expected.size());
        EXPECT_EQ(std::string(buffer, expected.size()), expected);

        char hex[32];
        // The C library supplies the reference: lower-case digits, no prefix and a single 0 for
        // zero.
        snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(v));
        EXPECT_EQ(qzU64ToHex(v, buffer), strlen(hex));
        EXPECT_EQ(std::string(buffer, strlen(hex)), hex);
    }
    // Too small a buffer: only the count.
    char small[2] = {'X', 'X'};
    // 123 needs three places and the buffer has two, so the needed count is returned and nothing
    // is written.
    EXPECT_EQ(qzFormatDecimal(small, 2, 123), 3u);
    EXPECT_EQ(small[0], 'X');
    // A null buffer of size 0 can be used for measuring, and zero still needs one digit.
    EXPECT_EQ(qzFormatDecimal(nullptr, 0, 0), 1u);
}

}  // namespace
