#pragma once

// Result codes of the shared-memory library, and the drive kinds its files may lie on.

#include <cstdint>

enum ShmemResult : uint32_t {
    SHMEM_SUCCESS = 0,
    SHMEM_FAILURE = 1,
    SHMEM_INVALID_DRIVE_TYPE = 2,
    SHMEM_INVALID_ARGUMENT = 3,
    SHMEM_TIMEOUT = 4,
    SHMEM_ACCESS_DENIED = 5,
    SHMEM_DISK_FULL = 6,
    SHMEM_NOT_FOUND = 7,
    SHMEM_EXISTS = 8,
    SHMEM_BAD_DATA = 9,
    SHMEM_UNSUPPORTED_VERSION = 10,
    SHMEM_CAPACITY_EXCEEDED = 11,
    SHMEM_SEQN_CHANGED = 12,
};

// The code's name ("SHMEM_SUCCESS" ...), or null for a value outside 0-12.
const char* ShmemResultName(uint32_t code);

enum ShmemDriveType : uint32_t {
    SHMEM_DRIVE_INVALID = 0,
    SHMEM_DRIVE_UNKNOWN = 1,
    SHMEM_DRIVE_NETWORK = 2,
    SHMEM_DRIVE_FIXED = 3,
    SHMEM_DRIVE_REMOVABLE = 4,
    SHMEM_DRIVE_MEMORY = 5,
};

// "invalid", "unknown", "network", "fixed", "removable", "memory"; null for other values.
const char* ShmemDriveTypeName(uint32_t kind);
