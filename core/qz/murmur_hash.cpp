/*
 * Hashes a byte range into 128 bits by folding 16-byte blocks into two 64-bit lanes that both
 * begin at the start value. Each lane is added into the other after every block, so the order of
 * the steps shapes the result. Up to 15 leftover bytes are mixed in next, then the length, and a
 * finalizer spreads the bits.
 */
#include "core/qz/murmur_hash.h"

#include <cstring>

namespace {

constexpr uint64_t kC1 = 0x87c37b91114253d5ULL;
constexpr uint64_t kC2 = 0x4cf5ad432745937fULL;

// r must lie between 1 and 63, since a shift by 64 is undefined.
inline uint64_t Rotl(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

// Little-endian load whatever the host order (both targets are little-endian; memcpy keeps
// unaligned input safe).
inline uint64_t Load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The per-lane mixing of a block (and of the zero-padded tail).
inline uint64_t MixK1(uint64_t k1) {
    return Rotl(k1 * kC1, 31) * kC2;
}

inline uint64_t MixK2(uint64_t k2) {
    return Rotl(k2 * kC2, 33) * kC1;
}

}  // namespace

qzHash128 MurmurHash3_x64_128(const void* bytes, uint64_t length, uint32_t start) {
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    const uint64_t blocks = length / 16;
    uint64_t h1 = start;
    uint64_t h2 = start;

    for (uint64_t i = 0; i < blocks; ++i) {
        h1 ^= MixK1(Load64(data + i * 16));
        h1 = Rotl(h1, 27);
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;

        h2 ^= MixK2(Load64(data + i * 16 + 8));
        h2 = Rotl(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }

    const unsigned char* tail = data + blocks * 16;
    const uint64_t rest = length & 15;
    uint64_t k1 = 0;
    uint64_t k2 = 0;
    // Tail bytes from index 8 on fill k2 from its low end: with 11 left over, bytes 10, 9 and 8
    // are shifted by 16, 8 and 0.
    for (uint64_t i = rest; i > 8; --i) {
        k2 ^= static_cast<uint64_t>(tail[i - 1]) << ((i - 9) * 8);
    }
    if (rest > 8) {
        h2 ^= MixK2(k2);
    }
    for (uint64_t i = rest < 8 ? rest : 8; i > 0; --i) {
        k1 ^= static_cast<uint64_t>(tail[i - 1]) << ((i - 1) * 8);
    }
    if (rest > 0) {
        h1 ^= MixK1(k1);
    }

    // The length separates inputs whose zero-padded tails look alike, such as one byte and the
    // same byte followed by a zero.
    h1 ^= length;
    h2 ^= length;
    h1 += h2;
    h2 += h1;
    h1 = MurmurHash3_Fmix64(h1);
    h2 = MurmurHash3_Fmix64(h2);
    h1 += h2;
    h2 += h1;
    return qzHash128{h1, h2};
}

uint64_t MurmurHash3_64(const void* bytes, uint64_t length, uint32_t start) {
    return MurmurHash3_x64_128(bytes, length, start).low;
}
