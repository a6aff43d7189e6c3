/*
 * Hands out aligned blocks carved from larger malloc blocks, storing the malloc address in the
 * word just before each one. Free and the usable-size query read that word back, so they accept
 * only null or pointers obtained from this allocator. Resizing allocates, copies and frees rather
 * than growing in place.
 */
#include "core/qz/allocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

uint64_t EffectiveAlignment(uint64_t alignment) {
    // Alignments 0 to 8 become 8, which keeps the stored address itself aligned.
    return alignment < 9 ? 8 : alignment;
}

void*& StoredBase(void* block) {
    return static_cast<void**>(block)[-1];
}

}  // namespace

qzMemoryAllocator::~qzMemoryAllocator() = default;

void* qzMallocAllocator::Allocate(uint64_t size, uint64_t alignment) {
    const uint64_t a = EffectiveAlignment(alignment);
    // Room for the worst-case alignment shift and the stored base address.
    if (size > UINT64_MAX - a - 8) {
        return nullptr;
    }
    void* base = std::malloc(static_cast<size_t>(size + a + 8));
    if (base == nullptr) {
        return nullptr;
    }
    // Rounding down leaves at least 8 bytes after base for the stored address. With a = 16 and
    // base 0x1010, raw is 0x1028 and the block starts at 0x1020.
    const uintptr_t raw = reinterpret_cast<uintptr_t>(base) + a + 8;
    void* block = reinterpret_cast<void*>(raw & ~static_cast<uintptr_t>(a - 1));
    StoredBase(block) = base;
    return block;
}

void* qzMallocAllocator::Reallocate(void* pointer, uint64_t size, uint64_t alignment) {
    if (pointer == nullptr) {
        return Allocate(size, alignment);
    }
    if (size == 0) {
        Free(pointer);
        return nullptr;
    }
    void* block = Allocate(size, alignment);
    if (block == nullptr) {
        return nullptr;
    }
    // May exceed the size first requested, so the copy is capped at the new size.
    const uint64_t old = GetUsableSize(pointer);
    std::memcpy(block, pointer, static_cast<size_t>(old < size ? old : size));
    Free(pointer);
    return block;
}

void* qzMallocAllocator::Reserved() {
    return nullptr;
}

void qzMallocAllocator::Free(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    std::free(StoredBase(pointer));
}

uint64_t qzMallocAllocator::GetUsableSize(void* pointer) {
    if (pointer == nullptr) {
        return 0;
    }
    char* base = static_cast<char*>(StoredBase(pointer));
    return static_cast<uint64_t>(base + qzHeapBlockSize(base) - static_cast<char*>(pointer));
}

qzMemoryAllocator* qzDefaultAllocator() {
    // Placement into static storage: the instance must outlive every static container.
    alignas(qzMallocAllocator) static unsigned char storage[sizeof(qzMallocAllocator)];
    static qzMemoryAllocator* const instance = new (storage) qzMallocAllocator();
    return instance;
}
