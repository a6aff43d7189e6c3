#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/qz/murmur_hash.h"

namespace {

TEST(MurmurHashTest, EmptyInputWithStartZeroIsZero) {
    EXPECT_EQ(MurmurHash3_64("", 0, 0), 0u);
    const qzHash128 h = MurmurHash3_x64_128(nullptr, 0, 0);
    EXPECT_EQ(h.low, 0u);
    EXPECT_EQ(h.high, 0u);
}

// The published verification of the 128-bit x64 variant: hash the keys {}, {0}, {0,1}, ...,
// {0..254} with start 256 - length, concatenate the 256 results (little-endian bytes, h1 then
// h2), hash that with start value 0; the first four bytes read as a little-endian number are
// 0x6384BA69.
TEST(MurmurHashTest, PublishedVerificationValue) {
    uint8_t key[256];
    uint8_t hashes[256 * 16];
    for (int i = 0; i < 256; ++i) {
        key[i] = static_cast<uint8_t>(i);
        const qzHash128 h = MurmurHash3_x64_128(key, static_cast<uint64_t>(i), 256 - i);
        std::memcpy(hashes + i * 16, &h.low, 8);
        std::memcpy(hashes + i * 16 + 8, &h.high, 8);
    }
    const qzHash128 final = MurmurHash3_x64_128(hashes, sizeof(hashes), 0);
    EXPECT_EQ(static_cast<uint32_t>(final.low), 0x6384BA69u);
}

// Every block and tail length is covered by the published verification above; the 64-bit form
// is the first half of the 128-bit one.
TEST(MurmurHashTest, SixtyFourBitFormIsTheFirstHalf) {
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    for (size_t len = 0; len <= bytes.size(); ++len) {
        EXPECT_EQ(MurmurHash3_64(bytes.data(), len, 7),
                  MurmurHash3_x64_128(bytes.data(), len, 7).low)
            << "len " << len;
    }
}

TEST(MurmurHashTest, UnalignedInputHashesLikeAligned) {
    alignas(16) uint8_t buffer[64];
    for (int i = 0; i < 64; ++i) {
        buffer[i] = static_cast<uint8_t>(i);
    }
    uint8_t copy[64];
    std::memcpy(copy, buffer + 1, 40);
    EXPECT_EQ(MurmurHash3_64(buffer + 1, 40, 0), MurmurHash3_64(copy, 40, 0));
}

TEST(MurmurHashTest, FinalizerMixesAndKeepsZero) {
    EXPECT_EQ(MurmurHash3_Fmix64(0), 0u);
    EXPECT_NE(MurmurHash3_Fmix64(1), MurmurHash3_Fmix64(2));
}

}  // namespace
