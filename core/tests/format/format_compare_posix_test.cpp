// Generated conversions compared with the C library, limited to the forms where the engine is
// meant to agree with it (see the engine's header for where it deliberately differs).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "core/qz/format.h"

namespace {

// Assembles a directive in the order the syntax demands: flags, width, precision, length,
// conversion. Each flag appears with a chance of one in three, and width and precision with one in
// two. A negative maxPrecision rules the precision out.
std::string Build(std::mt19937_64& rng, const char* flags, int maxWidth, int maxPrecision,
                  const char* length, char conversion) {
    std::string f = "%";
    for (const char* p = flags; *p != 0; ++p) {
        if (rng() % 3 == 0) {
            f += *p;
        }
    }
    if (rng() % 2 == 0) {
        f += std::to_string(rng() % (maxWidth + 1));
    }
    if (maxPrecision >= 0 && rng() % 2 == 0) {
        f += "." + std::to_string(rng() % (maxPrecision + 1));
    }
    f += length;
    f += conversion;
    return f;
}

// Both calls are variadic, so T has to match the length modifier in the format exactly; nothing
// converts the value on the way.
template <typename T>
void Compare(const std::string& format, T value, int* mismatches) {
    char ours[256];
    char theirs[256];
    qzSPrintf(ours, sizeof ours, format.c_str(), value);
    snprintf(theirs, sizeof theirs, format.c_str(), value);
    // The counter is raised only when the texts differ. The first ten differences are reported in
    // full and the rest are just counted, so the final check on the total still fails.
    if (std::string(ours) != theirs && ++*mismatches <= 10) {
        ADD_FAILURE() << "format \"" << format << "\": engine \"" << ours << "\", C \"" << theirs
                      << "\"";
    }
}

TEST(FormatAgainstCLibrary, Integers) {
    // The fixed seed repeats the same sequence on each run, so a reported format can be
    // reproduced.
    std::mt19937_64 rng(7);
    int mismatches = 0;
    const char conversions[] = "diuxXo";
    for (int i = 0; i < 20000; ++i) {
        char conversion = conversions[rng() % 6];
        // The '0' flag with a precision and '#' are formatted differently on purpose.
        bool withPrecision = rng() % 2 == 0;
        // A drawn precision comes with the flags "-+ ", and without one '0' takes the place of
        // nothing more than itself.
        std::string format = Build(rng, withPrecision ? "-+ " : "-+ 0", 20, withPrecision ? 20 : -1,
                                   i % 2 == 0 ? "" : "ll", conversion);
        // Shifting by 0 to 63 bits spreads the values over all magnitudes. Unshifted random
        // numbers would nearly all be huge, and short ones would hardly be tested.
        int shift = static_cast<int>(rng() % 64);
        long long value = static_cast<long long>(rng() >> shift) * (rng() % 2 == 0 ? 1 : -1);
        if (i % 2 == 0) {
            // Even rounds use no length modifier and must pass an int, while odd rounds use "ll"
            // and pass the full 64 bits.
            Compare(format, static_cast<int>(value), &mismatches);
        } else {
            Compare(format, value, &mismatches);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(FormatAgainstCLibrary, Strings) {
    std::mt19937_64 rng(11);
    int mismatches = 0;
    const char* texts[] = {"", "a", "hello", "a longer piece of text"};
    for (int i = 0; i < 2000; ++i) {
        // The longest text has 22 characters and both limits are 30, so texts get cut as well as
        // filled.
        std::string format = Build(rng, "-", 30, 30, "", 's');
        Compare(format, texts[rng() % 4], &mismatches);
    }
    EXPECT_EQ(mismatches, 0);
}

// Doubles with few significant digits, formatted with enough precision to keep all of them:
// then no rounding is involved and both must print the same text.
TEST(FormatAgainstCLibrary, DoublesWithoutRounding) {
    std::mt19937_64 rng(13);
    int mismatches = 0;
    const char conversions[] = "eEfFgG";
    for (int i = 0; i < 20000; ++i) {
        int digits = 1 + static_cast<int>(rng() % 6);
        long long mantissa = static_cast<long long>(rng() % 1000000);
        int scale = static_cast<int>(rng() % 21) - 10;
        double value = static_cast<double>(mantissa) * std::pow(10.0, scale);
        char text[64];
        // Multiplying by a power of ten can leave noise in the last bits. Printing one to six
        // digits and reading them back gives the double closest to a short decimal number.
        snprintf(text, sizeof text, "%.*e", digits - 1, value);
        value = strtod(text, nullptr) * (rng() % 2 == 0 ? 1 : -1);

        char d[32];
        int32_t exponent = 0;
        // count is the number of significant digits and exponent the decimal position of the first
        // one; 123.456 gives 6 and 2.
        int32_t count = qzShortestDouble(value, d, &exponent);
        char conversion = conversions[rng() % 6];
        int needed = 0;
        if (conversion == 'e' || conversion == 'E') {
            // One digit stands before the point, so 123.456 needs 5 behind it.
            needed = count > 0 ? count - 1 : 0;
        } else if (conversion == 'f' || conversion == 'F') {
            // Digits before the point don't count here, so 123.456 needs 6 - 1 - 2 = 3. Whole
            // numbers would come out negative and are raised to 0.
            needed = count > 0 ? std::max(0, count - 1 - exponent) : 0;
        } else {
            // For %g the precision counts significant digits, and at least one is needed.
            needed = std::max(1, count);
        }
        std::string format = "%";
        const char* flags = "-+ 0#";
        for (const char* p = flags; *p != 0; ++p) {
            if (rng() % 4 == 0) {
                format += *p;
            }
        }
        if (rng() % 2 == 0) {
            format += std::to_string(rng() % 25);
        }
        // Up to three places more than needed are requested, which both sides must fill with
        // zeros.
        format += "." + std::to_string(needed + static_cast<int>(rng() % 4));
        format += conversion;
        Compare(format, value, &mismatches);
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
