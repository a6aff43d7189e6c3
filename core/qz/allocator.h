#pragma once

// The process allocator. Every container, string and heap-held function object takes and returns
// memory through qzDefaultAllocator(), so that one place decides how blocks are laid out.

#include <cstdint>

class qzMemoryAllocator {
public:
    virtual ~qzMemoryAllocator();
    // Returns null when the heap refuses. The alignment must be a power of two.
    virtual void* Allocate(uint64_t size, uint64_t alignment) = 0;
    // Null pointer: as Allocate. Size 0: frees and returns null. On failure the old block stays.
    virtual void* Reallocate(void* pointer, uint64_t size, uint64_t alignment) = 0;
    // Kept for its place in the table; nothing calls it.
    virtual void* Reserved() = 0;
    virtual void Free(void* pointer) = 0;
    // Bytes from the pointer to the end of its heap block; 0 for null.
    virtual uint64_t GetUsableSize(void* pointer) = 0;
};

// Runtime-heap allocator. A block handed out is preceded by the 8-byte address of the heap block
// it lives in, which is how the aligned block finds its way back to free().
class qzMallocAllocator final : public qzMemoryAllocator {
public:
    void* Allocate(uint64_t size, uint64_t alignment) override;
    void* Reallocate(void* pointer, uint64_t size, uint64_t alignment) override;
    void* Reserved() override;
    void Free(void* pointer) override;
    uint64_t GetUsableSize(void* pointer) override;
};

// The process-wide allocator: created on the first call, never destroyed (containers in static
// storage free into it during static destruction).
qzMemoryAllocator* qzDefaultAllocator();

// The runtime's own size of a heap block from malloc (the OS-specific part of GetUsableSize).
uint64_t qzHeapBlockSize(void* heapBlock);

// Deletes a polymorphic pointee through its virtual destructor when non-null.
template <class T>
inline void DeleteOwned(T* pointer) {
    if (pointer != nullptr) {
        delete pointer;
    }
}

// Deletes a plain pointee when non-null.
template <class T>
inline void UniquePtrDelete(T* pointer) {
    if (pointer != nullptr) {
        delete pointer;
    }
}
