/*
 * Opens, locks and maps shared-memory files through Win32, converting each UTF-8 path to UTF-16
 * first. A handle from OpenShmemFile goes to MapShmemFile, whose mapping object and view are later
 * given to UnmapShmemFile, while the file handle itself goes to CloseShmemFile. Open handles do
 * not share deletion, so a file in use survives another process's attempt to delete it and is
 * joined instead. The lock file rests on handles as well: whoever has it open holds the lock.
 */
#include <windows.h>

#include "core/log/log.h"
#include "core/qz/time.h"
#include "scene/shmem/shmem_mapped_file.h"

namespace {

constexpr const char* kChannel = "Shmem";
constexpr int kWideCapacity = static_cast<int>(kShmemMaxPath);
constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenRetrySleepMs = 100;

// The buffer must hold kWideCapacity units. Length -1 converts the terminator too, so a success
// returns at least 1 and leaves a terminated string. A path that is too long or not valid UTF-8
// fails; it is never cut short.
bool ToWide(const char* path, wchar_t* wide) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, kWideCapacity);
    if (n <= 0) {
        VRX_LOG(WARNING, kChannel, "MultiByteToWideChar() failed. file name '%s', error %d", path,
                static_cast<unsigned long>(GetLastError()));
        return false;
    }
    return true;
}

ShmemDriveType FromSystemDriveType(UINT type) {
    switch (type) {
        case DRIVE_FIXED:
            return SHMEM_DRIVE_FIXED;
        case DRIVE_REMOTE:
            return SHMEM_DRIVE_NETWORK;
        case DRIVE_REMOVABLE:
        case DRIVE_CDROM:
            return SHMEM_DRIVE_REMOVABLE;
        case DRIVE_RAMDISK:
            return SHMEM_DRIVE_MEMORY;
        // Also takes DRIVE_NO_ROOT_DIR, which is what remains when GetShmemDriveType finds no
        // volume root.
        default:
            return SHMEM_DRIVE_UNKNOWN;
    }
}

// Contents are never read; one buffer serves the whole process.
char g_readThroughScratch[65536];

}  // namespace

// Judges the folder that holds the file, so the file itself need not exist yet. Any step that
// fails gives SHMEM_DRIVE_UNKNOWN.
ShmemDriveType GetShmemDriveType(const char* path) {
    wchar_t wide[kWideCapacity];
    if (!ToWide(path, wide)) {
        return SHMEM_DRIVE_UNKNOWN;
    }
    wchar_t full[kWideCapacity];
    const DWORD n = GetFullPathNameW(wide, kWideCapacity, full, nullptr);
    // When the buffer is too small the call returns the size it needs, so a value at or above the
    // capacity is a failure, not a length.
    if (n == 0 || n >= static_cast<DWORD>(kWideCapacity)) {
        return SHMEM_DRIVE_UNKNOWN;
    }
    wchar_t* lastSlash = wcsrchr(full, L'\\');
    if (lastSlash == nullptr) {
        return SHMEM_DRIVE_UNKNOWN;
    }
    // Keeps the trailing backslash that GetDriveTypeW expects: "D:\data\a.bin" becomes "D:\data\".
    lastSlash[1] = L'\0';
    // The literal is two backslashes, which is all that is left of a bare "\\server" after the
    // cut.
    if (wcscmp(full, L"\\\\") == 0) {
        return SHMEM_DRIVE_NETWORK;
    }
    UINT type = GetDriveTypeW(full);
    if (type == DRIVE_NO_ROOT_DIR) {
        // A folder below the root of a drive or share is no root directory of its own; its
        // volume's root tells what kind of drive holds it.
        wchar_t root[kWideCapacity];
        // For "D:\data\" this yields "D:\". If it fails, type is unchanged and maps to unknown.
        if (GetVolumePathNameW(full, root, kWideCapacity)) {
            type = GetDriveTypeW(root);
        }
    }
    return FromSystemDriveType(type);
}

uint32_t ReadThroughShmemFile(const char* path, void* fileHandle) {
    uint64_t offset = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(fileHandle), g_readThroughScratch,
                      sizeof(g_readThroughScratch), &got, nullptr)) {
            const DWORD error = GetLastError();
            VRX_LOG(ERROR, kChannel, "failed to read '%s' with error %d, offset %d", path,
                    static_cast<unsigned long>(error), static_cast<unsigned long long>(offset));
            AnalyticLogMessage record(kLogLevel_ERROR, kChannel, "|bind=error%s%s");
            qzFormatter(&record, "|%s=%s")
                .Append("errno")
                .Append(static_cast<unsigned long>(error))
                .Finish();
            qzFormatter(&record, "|%s=%s").Append("name").Append(path).Finish();
            record.Dispatch();
            // Any read error means the file cannot be trusted: it is reported, never taken for
            // a readable file.
            return error != 0 ? static_cast<uint32_t>(error) : ERROR_READ_FAULT;
        }
        // A successful read of zero bytes is the end of the file, so an empty file passes at once.
        if (got == 0) {
            return 0;
        }
        offset += got;
    }
}

// A nonzero size creates the file or joins an existing one; size zero only opens. The size is not
// applied here: a new file stays empty until MapShmemFile extends it. On success the caller owns
// the handle.
ShmemResult OpenShmemFile(const char* path, uint64_t size, uint32_t flags, bool persistent,
                          void** fileHandle, bool* created) {
    *fileHandle = nullptr;
    *created = false;
    wchar_t wide[kWideCapacity];
    if (!ToWide(path, wide)) {
        return SHMEM_FAILURE;
    }
    // The temporary attribute asks Windows to keep the data in cache rather than write it out
    // early, which suits a file that need not outlive its users.
    const DWORD attributes = persistent ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_TEMPORARY;
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    // FILE_SHARE_DELETE is left out on purpose of the join rule: while this handle is open,
    // DeleteFileW from another process fails.
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    const bool exclusive = (flags & kShmemBindExclusive) != 0;

    if (size != 0) {
        if (!persistent) {
            // Fails while another process has the file open; that one is then joined below.
            DeleteFileW(wide);
        }
        // Another process may create or delete the file between the two calls, so each round tries
        // to create and then to open. CREATE_NEW lets only one process succeed in creating it.
        for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
            file = CreateFileW(wide, access, sharing, nullptr, CREATE_NEW, attributes, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                *created = true;
                break;
            }
            error = GetLastError();
            if (exclusive) {
                return SHMEM_EXISTS;
            }
            file = CreateFileW(wide, access, sharing, nullptr, OPEN_EXISTING, attributes, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                break;
            }
            // Replaces the create error, so the result code tells why the join failed, not merely
            // that the file existed.
            error = GetLastError();
        }
    } else {
        if (exclusive) {
            return SHMEM_INVALID_ARGUMENT;
        }
        // Ten attempts with 100 ms before each retry wait about 900 ms in all; the open-once flag
        // gives a single try with no wait.
        const int attempts = (flags & kShmemBindOpenOnce) != 0 ? 1 : kOpenAttempts;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0) {
                Sleep(kOpenRetrySleepMs);
            }
            file = CreateFileW(wide, access, sharing, nullptr, OPEN_EXISTING, attributes, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                break;
            }
            error = GetLastError();
        }
        if (file != INVALID_HANDLE_VALUE) {
            // Finds read errors now, as a code, instead of as an in-page exception on a later
            // access through the view.
            const uint32_t readError = ReadThroughShmemFile(path, file);
            if (readError != 0) {
                CloseHandle(file);
                // Sends the call down the failure path below, with the read error as its cause.
                file = INVALID_HANDLE_VALUE;
                error = readError;
            }
        }
    }

    if (file != INVALID_HANDLE_VALUE) {
        *fileHandle = file;
        return SHMEM_SUCCESS;
    }
    VRX_LOG(WARNING, kChannel, "failed to open shared memory file '%s', error %d", path,
            static_cast<unsigned long>(error));
    // A missing folder is ERROR_PATH_NOT_FOUND, a different code, and ends as SHMEM_FAILURE.
    if (error == ERROR_FILE_NOT_FOUND && size == 0) {
        return SHMEM_NOT_FOUND;
    }
    if (error == ERROR_DISK_FULL) {
        return SHMEM_DISK_FULL;
    }
    if (error == ERROR_ACCESS_DENIED) {
        return SHMEM_ACCESS_DENIED;
    }
    return SHMEM_FAILURE;
}

namespace shmem_detail {

// Makes one attempt and does not wait. Only a path that cannot be converted is kFailed; every
// failed create counts as kBusy.
LockFileAttempt TryTakeLockFile(const char* lockPath, void** handle) {
    *handle = nullptr;
    wchar_t wide[kWideCapacity];
    if (!ToWide(lockPath, wide)) {
        return LockFileAttempt::kFailed;
    }
    // A lock file left by nobody is removed; one held open by another process stays.
    DeleteFileW(wide);
    // Share mode 0 and CREATE_NEW admit one holder. Delete-on-close removes the file when the
    // handle closes, also when the process dies, so releasing needs no separate delete.
    HANDLE file = CreateFileW(wide, GENERIC_READ, 0, nullptr, CREATE_NEW,
                              FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return LockFileAttempt::kBusy;
    }
    *handle = file;
    return LockFileAttempt::kTaken;
}

void ReleaseLockFile(void* handle) {
    if (handle != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle));
    }
}

uint64_t GetShmemFileSize(void* fileHandle) {
    return GetFileSize(static_cast<HANDLE>(fileHandle), nullptr);
}

bool MapShmemFile(void* fileHandle, uint64_t size, void** mappingHandle, void** view) {
    // Extends the file when it is shorter than size, which gives a newly created file its length.
    // Size 0 means the file's current length and fails for an empty file.
    HANDLE mapping = CreateFileMappingA(static_cast<HANDLE>(fileHandle), nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(size), nullptr);
    if (mapping == nullptr) {
        VRX_LOG(ERROR, kChannel, "CreateFileMappingA() failed with error %d",
                static_cast<unsigned long>(GetLastError()));
        return false;
    }
    // A length of 0 maps the whole mapping object.
    void* address = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (address == nullptr) {
        VRX_LOG(ERROR, kChannel, "MapViewOfFile() failed with error %d",
                static_cast<unsigned long>(GetLastError()));
        CloseHandle(mapping);
        return false;
    }
    *mappingHandle = mapping;
    *view = address;
    return true;
}

// The size is not needed, as UnmapViewOfFile finds the view by its base address.
void UnmapShmemFile(void* mappingHandle, void* view, uint64_t) {
    if (view != nullptr) {
        UnmapViewOfFile(view);
    }
    if (mappingHandle != nullptr) {
        CloseHandle(static_cast<HANDLE>(mappingHandle));
    }
}

void CloseShmemFile(void* fileHandle) {
    if (fileHandle != nullptr) {
        CloseHandle(static_cast<HANDLE>(fileHandle));
    }
}

void SleepMilliseconds(uint32_t ms) {
    Sleep(ms);
}

}  // namespace shmem_detail
