/*
 * Measures a malloc block by its usable, not requested, size.
 */
#include <malloc.h>

#include "core/qz/allocator.h"

uint64_t qzHeapBlockSize(void* heapBlock) {
    return heapBlock == nullptr ? 0 : static_cast<uint64_t>(malloc_usable_size(heapBlock));
}
