#pragma once

// MurmurHash3, 128-bit x64 variant (blocks read little-endian). The system's hashed containers
// use the first 64-bit half with start value 0.

#include <cstdint>

struct qzHash128 {
    uint64_t low;   // first half (h1)
    uint64_t high;  // second half (h2)
};

qzHash128 MurmurHash3_x64_128(const void* bytes, uint64_t length, uint32_t start);
uint64_t MurmurHash3_64(const void* bytes, uint64_t length, uint32_t start);

// The 64-bit finalizer of MurmurHash3, used to hash 64-bit keys (pointers, numbers).
inline uint64_t MurmurHash3_Fmix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}
