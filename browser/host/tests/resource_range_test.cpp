#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "browser/host/resource_handlers.h"

namespace vrx {
namespace browser {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct RangeCase {
    std::string text;
    ByteRange::Kind kind;
    int64_t first;
    int64_t last;
    int64_t count;
};

TEST(ResourceRangeTest, ParseRangeHeaderTable) {
    const ByteRange::Kind kInvalid = ByteRange::kInvalid;
    const ByteRange::Kind kBounded = ByteRange::kBounded;
    const ByteRange::Kind kOpen = ByteRange::kOpenEnded;
    const ByteRange::Kind kSuffix = ByteRange::kSuffix;
    const RangeCase cases[] = {
        // The forms a page sends.
        {"bytes=100-199", kBounded, 100, 199, -1},
        {"bytes=0-0", kBounded, 0, 0, -1},
        {"bytes=900-1000", kBounded, 900, 1000, -1},
        {"bytes=200-100", kBounded, 200, 100, -1},  // reversed: 416 at the handler
        {"bytes=500-", kOpen, 500, -1, -1},
        {"bytes=0-", kOpen, 0, -1, -1},
        {"bytes=-500", kSuffix, -1, -1, 500},
        {"bytes=-0", kSuffix, -1, -1, 0},
        // A list serves its first range.
        {"bytes=0-9,20-29", kBounded, 0, 9, -1},
        {"bytes=5-,0-1", kOpen, 5, -1, -1},
        {"bytes=-3,0-1", kSuffix, -1, -1, 3},
        // Blanks, signs and trailing text as the number reader takes them.
        {"bytes= 10 - 20", kBounded, 10, 20, -1},
        {"bytes=+10-+20", kBounded, 10, 20, -1},
        {"bytes=10-20abc", kBounded, 10, 20, -1},
        {"bytes=10- ", kOpen, 10, -1, -1},
        {"10-20", kBounded, 10, 20, -1},  // without "=" the whole text is the range
        // Huge numbers saturate (416 at the handler).
        {"bytes=0-99999999999999999999999", kBounded, 0, kMax, -1},
        {"bytes=99999999999999999999999-", kOpen, kMax, -1, -1},
        {"bytes=-99999999999999999999999", kSuffix, -1, -1, kMax},
        {"bytes=4294967296-4294967299", kBounded, 4294967296LL, 4294967299LL, -1},
        // Not a range: 400 at the handler.
        {"", kInvalid, -1, -1, -1},
        {"bytes", kInvalid, -1, -1, -1},
        {"bytes=", kInvalid, -1, -1, -1},
        {"bytes=-", kInvalid, -1, -1, -1},
        {"bytes=100", kInvalid, -1, -1, -1},
        {"bytes=abc-def", kInvalid, -1, -1, -1},
        {"bytes=5-x", kInvalid, -1, -1, -1},
        {"bytes=x-5", kInvalid, -1, -1, -1},
        {"bytes=5--3", kInvalid, -1, -1, -1},
        {"bytes=--3", kInvalid, -1, -1, -1},
        {"bytes=+-3", kInvalid, -1, -1, -1},
        {"bytes=3-+", kInvalid, -1, -1, -1},
        {"items=0-5", kInvalid, -1, -1, -1},
        {"Bytes=0-5", kInvalid, -1, -1, -1},
        {"bytes =0-5", kInvalid, -1, -1, -1},
        {"=0-5", kInvalid, -1, -1, -1},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE("range '" + c.text + "'");
        const ByteRange r =
            FileResourceHandler::ParseRangeHeader(qel::basic_string(c.text.data(), c.text.size()));
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == kInvalid) {
            continue;
        }
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.last, c.last);
        EXPECT_EQ(r.count, c.count);
    }
}

TEST(ResourceRangeTest, EmbeddedNulEndsTheNumber) {
    const std::string text("bytes=1\0-9", 10);
    // The NUL is no digit: the start reads 1 and the dash still splits the text.
    const ByteRange r = FileResourceHandler::ParseRangeHeader(qel::basic_string(text.data(), 10));
    EXPECT_EQ(r.kind, ByteRange::kBounded);
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(r.last, 9);
}

}  // namespace
}  // namespace browser
}  // namespace vrx
