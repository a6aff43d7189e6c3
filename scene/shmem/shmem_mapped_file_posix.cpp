// Host form of the platform steps: a regular file mapped with mmap. A shared flock on the data
// file stands in for an open handle, so that a file another process still has open is joined
// instead of deleted, as it is on Windows.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "core/log/log.h"
#include "core/qz/time.h"
#include "scene/shmem/shmem_mapped_file.h"

namespace {

constexpr const char* kChannel = "Shmem";
constexpr int kOpenAttempts = 10;

// The handle is the descriptor plus one, so descriptor 0 becomes pointer 1 and null stays free to
// mean "no handle", which the release and close functions test for.
void* FdToHandle(int fd) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}
// Undoes FdToHandle: pointer 8 gives descriptor 7. Null would give -1, so callers rule it out
// first.
int HandleToFd(void* handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1);
}

// Windows error codes for the errno values the callers tell apart.
uint32_t ToSystemError(int error) {
    // OpenShmemFile picks its result code by comparing against 2, 5 and 112, so these values and
    // its tests must change together.
    switch (error) {
        case ENOENT:
            return 2;
        case EACCES:
        case EPERM:
            return 5;
        case ENOSPC:
            return 112;
        case EEXIST:
            return 80;
        default:
            // The 1000 keeps other errno values clear of the codes above. EIO is 5 on Linux and
            // would otherwise read as access denied; here it becomes 1005.
            return 1000u + static_cast<uint32_t>(error);
    }
}

// The descriptor comes back holding a shared flock until it is closed, which is what makes the
// exclusive probe in OpenShmemFile fail. LOCK_SH waits here while another descriptor holds the
// lock exclusively.
int OpenShared(const char* path, int extraFlags) {
    const int fd = open(path, O_RDWR | O_CLOEXEC | extraFlags, 0600);
    if (fd >= 0 && flock(fd, LOCK_SH) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ShmemDriveType GetShmemDriveType(const char*) {
    return SHMEM_DRIVE_FIXED;
}

uint32_t ReadThroughShmemFile(const char* path, void* fileHandle) {
    static char scratch[65536];
    uint64_t offset = 0;
    for (;;) {
        const ssize_t got = read(HandleToFd(fileHandle), scratch, sizeof(scratch));
        if (got < 0) {
            const uint32_t error = ToSystemError(errno);
            VRX_LOG(ERROR, kChannel, "failed to read '%s' with error %d, offset %d", path, error,
                    static_cast<unsigned long long>(offset));
            return error;
        }
        // End of file. An empty file gets here on the first pass and counts as readable.
        if (got == 0) {
            return 0;
        }
        offset += static_cast<uint64_t>(got);
    }
}

// A nonzero size creates the file or joins an existing one; size zero only opens. A joined file
// keeps its own length, since size is applied only to a file this call created. On success the
// caller owns the handle and gives it back through CloseShmemFile.
ShmemResult OpenShmemFile(const char* path, uint64_t size, uint32_t flags, bool persistent,
                          void** fileHandle, bool* created) {
    *fileHandle = nullptr;
    *created = false;
    const bool exclusive = (flags & kShmemBindExclusive) != 0;
    int fd = -1;
    uint32_t error = 0;
    if (size != 0) {
        if (!persistent) {
            // Delete only a file nobody holds.
            const int probe = open(path, O_RDWR | O_CLOEXEC);
            if (probe >= 0) {
                // Succeeds only when no other descriptor has the file locked, and never waits.
                // Otherwise the file stays and is joined below.
                if (flock(probe, LOCK_EX | LOCK_NB) == 0) {
                    unlink(path);
                }
                // Closing also drops the exclusive lock. Were it kept after a failed unlink, the
                // LOCK_SH in OpenShared would wait on this process's own lock.
                close(probe);
            }
        }
        // The file can appear or vanish between the two opens, so each round tries both: create
        // fails with EEXIST, the owner deletes the file, the join fails with ENOENT, and the next
        // round creates it.
        for (int attempt = 0; attempt < kOpenAttempts && fd < 0; ++attempt) {
            // O_EXCL lets just one process create the file, so only that one reports created.
            fd = OpenShared(path, O_CREAT | O_EXCL);
            if (fd >= 0) {
                *created = true;
                // A new file is empty, and touching mapped pages past its end raises SIGBUS, so it
                // gets its length before anyone maps it.
                if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
                    // Saved first, because close and unlink may overwrite errno.
                    error = ToSystemError(errno);
                    close(fd);
                    unlink(path);
                    fd = -1;
                    *created = false;
                    break;
                }
                break;
            }
            error = ToSystemError(errno);
            if (exclusive) {
                return SHMEM_EXISTS;
            }
            fd = OpenShared(path, 0);
            if (fd < 0) {
                error = ToSystemError(errno);
            }
        }
    } else {
        if (exclusive) {
            return SHMEM_INVALID_ARGUMENT;
        }
        // Ten attempts with 100 ms between them wait nine times, about 900 ms in all.
        const int attempts = (flags & kShmemBindOpenOnce) != 0 ? 1 : kOpenAttempts;
        for (int attempt = 0; attempt < attempts && fd < 0; ++attempt) {
            if (attempt > 0) {
                qzSleepNanoseconds(100 * 1000000LL);
            }
            fd = OpenShared(path, 0);
            if (fd < 0) {
                error = ToSystemError(errno);
            }
        }
        if (fd >= 0) {
            // Reading everything now turns a bad sector into an error code instead of a signal on
            // a later access through the mapping.
            const uint32_t readError = ReadThroughShmemFile(path, FdToHandle(fd));
            if (readError != 0) {
                close(fd);
                fd = -1;
                error = readError;
            }
        }
    }
    if (fd >= 0) {
        *fileHandle = FdToHandle(fd);
        return SHMEM_SUCCESS;
    }
    VRX_LOG(WARNING, kChannel, "failed to open shared memory file '%s', error %d", path, error);
    // With a nonzero size, ENOENT (a missing folder, say) ends as SHMEM_FAILURE.
    if (error == 2 && size == 0) {
        return SHMEM_NOT_FOUND;
    }
    if (error == 112) {
        return SHMEM_DISK_FULL;
    }
    if (error == 5) {
        return SHMEM_ACCESS_DENIED;
    }
    return SHMEM_FAILURE;
}

namespace shmem_detail {

LockFileAttempt TryTakeLockFile(const char* lockPath, void** handle) {
    *handle = nullptr;
    // The lock file stays on disk; the exclusive flock on it is the lock, released when the
    // descriptor closes (also when the process dies).
    const int fd = open(lockPath, O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // As on Windows, a lock file that cannot be made is waited on until the timeout.
        return LockFileAttempt::kBusy;
    }
    // The flock belongs to this one open, so a second attempt within the same process is busy too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return LockFileAttempt::kBusy;
    }
    *handle = FdToHandle(fd);
    return LockFileAttempt::kTaken;
}

void ReleaseLockFile(void* handle) {
    if (handle != nullptr) {
        close(HandleToFd(handle));
    }
}

// A failed fstat looks like an empty file, and MapShmemFile refuses size 0.
uint64_t GetShmemFileSize(void* fileHandle) {
    struct stat st;
    if (fstat(HandleToFd(fileHandle), &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

bool MapShmemFile(void* fileHandle, uint64_t size, void** mappingHandle, void** view) {
    if (size == 0) {
        VRX_LOG(ERROR, kChannel, "mmap() failed with error %d", EINVAL);
        return false;
    }
    // MAP_SHARED makes writes visible to the other processes mapping the file. There is no
    // separate mapping object, so mappingHandle stays null.
    void* address = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                         HandleToFd(fileHandle), 0);
    if (address == MAP_FAILED) {
        VRX_LOG(ERROR, kChannel, "mmap() failed with error %d", errno);
        return false;
    }
    *mappingHandle = nullptr;
    *view = address;
    return true;
}

// size must be the one given to MapShmemFile, since munmap works on an address range.
void UnmapShmemFile(void*, void* view, uint64_t size) {
    if (view != nullptr) {
        munmap(view, static_cast<size_t>(size));
    }
}

// Also drops the shared flock, after which another process may delete the file.
void CloseShmemFile(void* fileHandle) {
    if (fileHandle != nullptr) {
        close(HandleToFd(fileHandle));
    }
}

void SleepMilliseconds(uint32_t ms) {
    // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
    qzSleepNanoseconds(static_cast<int64_t>(ms) * 1000000LL);
}

}  // namespace shmem_detail
