/*
 * Turns result codes and drive kinds into fixed names by table lookup.
 */
#include "scene/shmem/shmem_result.h"

const char* ShmemResultName(uint32_t code) {
    static const char* const kNames[] = {
        "SHMEM_SUCCESS",
        "SHMEM_FAILURE",
        "SHMEM_INVALID_DRIVE_TYPE",
        "SHMEM_INVALID_ARGUMENT",
        "SHMEM_TIMEOUT",
        "SHMEM_ACCESS_DENIED",
        "SHMEM_DISK_FULL",
        "SHMEM_NOT_FOUND",
        "SHMEM_EXISTS",
        "SHMEM_BAD_DATA",
        "SHMEM_UNSUPPORTED_VERSION",
        "SHMEM_CAPACITY_EXCEEDED",
        "SHMEM_SEQN_CHANGED",
    };
    // The code is the index, so the table must keep the enum's order: 12 gives
    // "SHMEM_SEQN_CHANGED", 13 gives null.
    return code < sizeof(kNames) / sizeof(kNames[0]) ? kNames[code] : nullptr;
}

const char* ShmemDriveTypeName(uint32_t kind) {
    static const char* const kNames[] = {"invalid", "unknown",   "network",
                                         "fixed",   "removable", "memory"};
    // Same indexing: 5 gives "memory", 6 gives null.
    return kind < sizeof(kNames) / sizeof(kNames[0]) ? kNames[kind] : nullptr;
}
