/*
 * Checks how internal result numbers map to Win32 error codes, with 1 as the answer for unlisted
 * ones.
 */
#include "core/qz/system.h"

#include <gtest/gtest.h>

namespace {

TEST(ToWin32Error, MapsInternalResults) {
    struct {
        int result;
        uint32_t expected;
    } cases[] = {{0, 0}, {1, 122}, {2, 87}, {3, 1}, {-1, 1}, {1000, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(qzToWin32Error(c.result), c.expected) << c.result;
    }
}

}  // namespace
