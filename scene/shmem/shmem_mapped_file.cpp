/*
 * Binds one file into memory so that processes can share its bytes. Bind drops the previous
 * binding, checks path and size, waits for the lock file, then opens or creates the file, maps it
 * and fills it if it is new. The handles stay in locals until all of that has succeeded, so a
 * failed Bind leaves the object unbound. Close undoes a binding and also serves the destructor.
 */
#include "scene/shmem/shmem_mapped_file.h"

#include <cstring>

#include "core/log/log.h"
#include "core/qel/string.h"

namespace {

constexpr const char* kChannel = "Shmem";
constexpr uint32_t kLockRetryStepMs = 100;

// Holds the lock file for the rest of Bind, whichever way Bind leaves.
class LockFileHolder {
public:
    explicit LockFileHolder(void* handle) : handle_(handle) {}
    ~LockFileHolder() { shmem_detail::ReleaseLockFile(handle_); }
    // A copy would release the same handle a second time.
    LockFileHolder(const LockFileHolder&) = delete;
    LockFileHolder& operator=(const LockFileHolder&) = delete;

private:
    void* handle_;
};

}  // namespace

ShmemMappedFile::ShmemMappedFile(const ShmemMappedFileSettings& settings) : settings_(settings) {}

ShmemMappedFile::~ShmemMappedFile() {
    Close();
}

void ShmemMappedFile::Close() {
    // The view goes before the file handle, and mappedSize_ must still hold the mapped size here.
    // The resets below make a repeated Close do nothing.
    if (view_ != nullptr || mappingHandle_ != nullptr) {
        shmem_detail::UnmapShmemFile(mappingHandle_, view_, mappedSize_);
    }
    if (fileHandle_ != nullptr) {
        shmem_detail::CloseShmemFile(fileHandle_);
    }
    fileHandle_ = nullptr;
    mappingHandle_ = nullptr;
    view_ = nullptr;
    mappedSize_ = 0;
}

ShmemResult ShmemMappedFile::Bind(const char* path, const ShmemInitCallback& init, uint32_t flags) {
    Close();
    if (path == nullptr) {
        VRX_LOG(ERROR, kChannel, "path too long for shmem file '%s'", "");
        return SHMEM_INVALID_ARGUMENT;
    }
    if (settings_.checkDriveType) {
        const ShmemDriveType kind = GetShmemDriveType(path);
        if (kind == SHMEM_DRIVE_INVALID || kind == SHMEM_DRIVE_NETWORK) {
            VRX_LOG(ERROR, kChannel, "bad drive type %d for shmem file '%s'",
                    ShmemDriveTypeName(kind), path);
            return SHMEM_INVALID_DRIVE_TYPE;
        }
    }
    // The limit counts the NUL, so the longest accepted path has 779 bytes.
    if (std::strlen(path) >= kShmemMaxPath) {
        VRX_LOG(ERROR, kChannel, "path too long for shmem file '%s'", path);
        return SHMEM_INVALID_ARGUMENT;
    }
    const uint64_t sizeToCreate = (flags & kShmemBindOpenOnly) != 0 ? 0 : settings_.size;
    if (sizeToCreate > 0xFFFFFFFFull) {
        // The mapping is made with a 32-bit size; a larger view would be claimed but not mapped.
        VRX_LOG(ERROR, kChannel, "invalid size %d for shmem file '%s'",
                static_cast<unsigned long long>(sizeToCreate), path);
        return SHMEM_INVALID_ARGUMENT;
    }

    qel::basic_string lockPath(path);
    lockPath.append(".lock");
    void* lockHandle = nullptr;
    // Only the sleeps are charged to this budget, not the time the attempts take. With 250 ms the
    // sleeps are 100, 100 and 50, which gives four attempts; with 0 there is a single attempt and
    // no sleep.
    uint32_t timeLeftMs = settings_.lockTimeoutMs;
    for (;;) {
        const shmem_detail::LockFileAttempt attempt =
            shmem_detail::TryTakeLockFile(lockPath.c_str(), &lockHandle);
        if (attempt == shmem_detail::LockFileAttempt::kTaken) {
            break;
        }
        if (attempt == shmem_detail::LockFileAttempt::kFailed) {
            VRX_LOG(ERROR, kChannel, "failed to open lock file '%s': %s", lockPath,
                    ShmemResultName(SHMEM_FAILURE));
            return SHMEM_FAILURE;
        }
        if (timeLeftMs == 0) {
            VRX_LOG(ERROR, kChannel, "failed to open lock file '%s': %s", lockPath,
                    ShmemResultName(SHMEM_TIMEOUT));
            return SHMEM_TIMEOUT;
        }
        const uint32_t step = timeLeftMs < kLockRetryStepMs ? timeLeftMs : kLockRetryStepMs;
        shmem_detail::SleepMilliseconds(step);
        timeLeftMs -= step;
    }
    // From here each return releases the lock file, so it must be constructed only after the loop
    // has taken the lock.
    LockFileHolder lockFile(lockHandle);

    void* file = nullptr;
    bool created = false;
    const ShmemResult opened =
        OpenShmemFile(path, sizeToCreate, flags, settings_.persistent, &file, &created);
    if (opened != SHMEM_SUCCESS) {
        // A missing file is passed to the caller without an error in the log.
        if (opened != SHMEM_NOT_FOUND) {
            VRX_LOG(ERROR, kChannel, "failed to bind shared memory file '%s': %s", path,
                    ShmemResultName(opened));
        }
        return opened;
    }

    // The view is made at the size the file really has unless this call just created it: a
    // peer's file of another size is mapped at its own size, never beyond it.
    const uint64_t size =
        created ? sizeToCreate : (shmem_detail::GetShmemFileSize(file) & 0xFFFFFFFFull);
    void* mapping = nullptr;
    void* view = nullptr;
    if (file == nullptr || !shmem_detail::MapShmemFile(file, size, &mapping, &view)) {
        VRX_LOG(ERROR, kChannel, "failed to map shmem file '%s'", path);
        // The handle is not in fileHandle_ yet, so Close would not reach it and it has to be
        // closed here.
        if (file != nullptr) {
            shmem_detail::CloseShmemFile(file);
        }
        return SHMEM_FAILURE;
    }

    // An existing file keeps its contents, which a peer may be using. Zeroing comes before init,
    // as the reverse order would wipe what init wrote.
    if (created) {
        if ((flags & kShmemBindZero) != 0) {
            std::memset(view, 0, static_cast<size_t>(size));
        }
        if (init) {
            init(view, size);
        }
    }
    fileHandle_ = file;
    mappingHandle_ = mapping;
    view_ = view;
    mappedSize_ = size;
    return SHMEM_SUCCESS;
}
