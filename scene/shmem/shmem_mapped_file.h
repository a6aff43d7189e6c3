#pragma once

// One named file on the local disk, created or opened and mapped read-write, so that this process
// and its peer see the same bytes. Binding is serialised between processes by a lock file beside
// the file (the path followed by ".lock"): whoever holds it is the only one creating, sizing,
// mapping and initialising the file.

#include <cstdint>

#include "core/qz/copyable_function.h"
#include "scene/shmem/shmem_result.h"

struct ShmemMappedFileSettings {
    // Byte size a newly created file gets; 0 opens only. Below 4 GiB (the mapping is 32-bit).
    uint64_t size = 0;
    uint32_t lockTimeoutMs = 5000;
    // Refuse files on network drives (and of invalid drive kind).
    bool checkDriveType = true;
    // A file that is not persistent is deleted before it is created and gets the temporary
    // attribute.
    bool persistent = false;
};

// Bind flags.
constexpr uint32_t kShmemBindExclusive = 1;  // creating finds an existing file: SHMEM_EXISTS
constexpr uint32_t kShmemBindZero = 2;       // zero the view of a newly created file
constexpr uint32_t kShmemBindOpenOnly = 4;   // act as if the size were 0
// With kShmemBindOpenOnly: one attempt, no waiting for a file that may yet appear. For files the
// peer must have made before it named them (asset answers): a missing one is an error at once.
constexpr uint32_t kShmemBindOpenOnce = 8;

// Paths (and their UTF-16 forms) are limited to this many bytes, the NUL included.
constexpr uint64_t kShmemMaxPath = 780;

// Called with the view and the mapped size, only by the process that created the file, while it
// still holds the lock file.
using ShmemInitCallback = qzCopyableFunction<void(void* view, uint64_t mappedSize)>;

class ShmemMappedFile {
public:
    explicit ShmemMappedFile(const ShmemMappedFileSettings& settings);
    ~ShmemMappedFile();
    ShmemMappedFile(const ShmemMappedFile&) = delete;
    ShmemMappedFile& operator=(const ShmemMappedFile&) = delete;

    // path is UTF-8. After success the view and its real size are readable: a file that already
    // existed is mapped at its own size, which may differ from the configured one, so callers
    // must bound their accesses by GetMappedSize().
    ShmemResult Bind(const char* path, const ShmemInitCallback& init, uint32_t flags = 0);
    // Unmaps and closes; safe when nothing is bound. The file stays on disk.
    void Close();

    bool IsBound() const { return view_ != nullptr; }
    void* GetView() const { return view_; }
    uint64_t GetMappedSize() const { return mappedSize_; }
    const ShmemMappedFileSettings& GetSettings() const { return settings_; }

private:
    ShmemMappedFileSettings settings_;
    void* fileHandle_ = nullptr;
    void* mappingHandle_ = nullptr;
    void* view_ = nullptr;
    uint64_t mappedSize_ = 0;
};

// The drive kind of the folder a path lies in.
ShmemDriveType GetShmemDriveType(const char* path);

// The open-or-create step of Bind. On success *fileHandle is the open file and *created tells
// whether this call created it.
ShmemResult OpenShmemFile(const char* path, uint64_t size, uint32_t flags, bool persistent,
                          void** fileHandle, bool* created);

// Reads an opened file from its position to the end, discarding the bytes, so that a file whose
// contents cannot be read is found before it is mapped. Returns 0 or the system error.
uint32_t ReadThroughShmemFile(const char* path, void* fileHandle);

// The platform steps of Bind, one form per platform.
namespace shmem_detail {
enum class LockFileAttempt { kTaken, kBusy, kFailed };
// One attempt at the lock file: delete a left-over one, then create it exclusively.
LockFileAttempt TryTakeLockFile(const char* lockPath, void** handle);
// Closing the lock file removes it.
void ReleaseLockFile(void* handle);
uint64_t GetShmemFileSize(void* fileHandle);
// Logs its own failures.
bool MapShmemFile(void* fileHandle, uint64_t size, void** mappingHandle, void** view);
void UnmapShmemFile(void* mappingHandle, void* view, uint64_t size);
void CloseShmemFile(void* fileHandle);
void SleepMilliseconds(uint32_t ms);
}  // namespace shmem_detail
