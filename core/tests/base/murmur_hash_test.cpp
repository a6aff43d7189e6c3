#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/qz/murmur_hash.h"

namespace {

// A second, deliberately plain rendering of MurmurHash3 x64 128 from its published description:
// bytes are gathered one at a time into the two 64-bit lanes, and the final partial block is a
// zero-padded block whose lanes are mixed only when they hold input.
struct Reference {
    static uint64_t Rotl(uint64_t x, unsigned r) { return (x << r) | (x >> (64 - r)); }
    static uint64_t Fmix(uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ULL;
        k ^= k >> 33;
        return k;
    }
    static uint64_t Lane(const uint8_t* p, size_t count) {
        uint64_t v = 0;
        for (size_t i = 0; i < count; ++i) {
            v |= static_cast<uint64_t>(p[i]) << (8 * i);
        }
        return v;
    }
    static void Hash(const uint8_t* data, size_t len, uint32_t start, uint64_t out[2]) {
        const uint64_t c1 = 0x87c37b91114253d5ULL;
        const uint64_t c2 = 0x4cf5ad432745937fULL;
        uint64_t h1 = start;
        uint64_t h2 = start;
        size_t pos = 0;
        for (; pos + 16 <= len; pos += 16) {
            const uint64_t k1 = Rotl(Lane(data + pos, 8) * c1, 31) * c2;
            h1 = (Rotl(h1 ^ k1, 27) + h2) * 5 + 0x52dce729;
            const uint64_t k2 = Rotl(Lane(data + pos + 8, 8) * c2, 33) * c1;
            h2 = (Rotl(h2 ^ k2, 31) + h1) * 5 + 0x38495ab5;
        }
        const size_t rest = len - pos;
        if (rest > 8) {
            h2 ^= Rotl(Lane(data + pos + 8, rest - 8) * c2, 33) * c1;
        }
        if (rest > 0) {
            h1 ^= Rotl(Lane(data + pos, rest > 8 ? 8 : rest) * c1, 31) * c2;
        }
        h1 ^= len;
        h2 ^= len;
        h1 += h2;
        h2 += h1;
        h1 = Fmix(h1);
        h2 = Fmix(h2);
        h1 += h2;
        h2 += h1;
        out[0] = h1;
        out[1] = h2;
    }
};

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

TEST(MurmurHashTest, FirstHalfMatchesTheReferenceForEveryTailLength) {
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    for (uint32_t start : {0u, 1u, 0x9747b28cu}) {
        for (size_t len = 0; len <= bytes.size(); ++len) {
            uint64_t expected[2];
            Reference::Hash(bytes.data(), len, start, expected);
            const qzHash128 h = MurmurHash3_x64_128(bytes.data(), len, start);
            EXPECT_EQ(h.low, expected[0]) << "len " << len << " start " << start;
            EXPECT_EQ(h.high, expected[1]) << "len " << len << " start " << start;
            EXPECT_EQ(MurmurHash3_64(bytes.data(), len, start), expected[0]);
        }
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
    EXPECT_EQ(MurmurHash3_Fmix64(1), Reference::Fmix(1));
}

}  // namespace
