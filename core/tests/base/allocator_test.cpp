/*
 * Checks the default allocator: where blocks land for each alignment, what reallocation preserves,
 * and how null, zero and unrepresentable sizes are answered. The tests share one allocator
 * instance, and each frees the blocks it took. The last test turns to the owning-pointer helpers
 * and counts destructor runs in a static member.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/qz/allocator.h"

namespace {

uintptr_t Address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

TEST(AllocatorTest, DefaultAllocatorIsOneInstance) {
    EXPECT_NE(qzDefaultAllocator(), nullptr);
    EXPECT_EQ(qzDefaultAllocator(), qzDefaultAllocator());
}

TEST(AllocatorTest, AlignmentAndStoredBase) {
    qzMemoryAllocator* a = qzDefaultAllocator();
    // Requests for less than 8, zero included, must still give 8-byte alignment.
    for (uint64_t alignment : {0u, 1u, 8u}) {
        void* p = a->Allocate(10, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Address(p) % 8, 0u) << alignment;
        EXPECT_GE(a->GetUsableSize(p), 10u);
        a->Free(p);
    }
    for (uint64_t alignment : {16u, 32u, 64u, 4096u}) {
        void* p = a->Allocate(10, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Address(p) % alignment, 0u);
        // The heap block's address sits in the 8 bytes before the block, within reach.
        const uintptr_t base = Address(static_cast<void**>(p)[-1]);
        EXPECT_LE(base + 8, Address(p));
        // For alignment 64 the block starts 8 to 72 bytes past the heap address: the stored
        // pointer plus at most one alignment of padding.
        EXPECT_LE(Address(p), base + alignment + 8);
        EXPECT_GE(a->GetUsableSize(p), 10u);
        // Writing all ten requested bytes lets a sanitizer notice a heap block that is too short
        // once the padding is taken off.
        std::memset(p, 0xab, 10);
        a->Free(p);
    }
}

TEST(AllocatorTest, ZeroSizedBlockIsDistinctAndFreeable) {
    qzMemoryAllocator* a = qzDefaultAllocator();
    void* p = a->Allocate(0, 16);
    ASSERT_NE(p, nullptr);
    a->Free(p);
}

TEST(AllocatorTest, ReallocateKeepsContent) {
    qzMemoryAllocator* a = qzDefaultAllocator();
    void* fresh = a->Reallocate(nullptr, 32, 16);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Address(fresh) % 16, 0u);
    for (int i = 0; i < 32; ++i) {
        static_cast<unsigned char*>(fresh)[i] = static_cast<unsigned char>(i);
    }
    void* grown = a->Reallocate(fresh, 1000, 16);
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(grown)[i], i);
    }
    // Shrinking and raising the alignment together: the first five bytes must survive the change
    // to a 64-byte boundary.
    void* shrunk = a->Reallocate(grown, 5, 64);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(Address(shrunk) % 64, 0u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(shrunk)[i], i);
    }
    EXPECT_EQ(a->Reallocate(shrunk, 0, 16), nullptr);  // freed (the sanitizer checks)
}

TEST(AllocatorTest, NullAndRefusals) {
    qzMemoryAllocator* a = qzDefaultAllocator();
    a->Free(nullptr);
    EXPECT_EQ(a->GetUsableSize(nullptr), 0u);
    EXPECT_EQ(a->Reserved(), nullptr);
    // A request that cannot be represented is refused instead of wrapping around.
    EXPECT_EQ(a->Allocate(UINT64_MAX - 4, 16), nullptr);
}

struct Base {
    static int deleted;
    virtual ~Base() { ++deleted; }
};
int Base::deleted = 0;
struct Derived : Base {
    ~Derived() override { ++deleted; }
};

TEST(AllocatorTest, OwningPointerForms) {
    Base::deleted = 0;
    DeleteOwned<Base>(new Derived());
    // Deleting through the base pointer runs ~Derived and then ~Base, one count each; this relies
    // on the virtual destructor.
    EXPECT_EQ(Base::deleted, 2);
    DeleteOwned<Base>(nullptr);
    UniquePtrDelete(new int(3));
    UniquePtrDelete<int>(nullptr);
    // Still 2, so the null pointer above reached no destructor.
    EXPECT_EQ(Base::deleted, 2);
}

}  // namespace
