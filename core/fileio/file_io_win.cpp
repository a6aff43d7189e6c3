/*
 * Carries out the file operations through the wide-character runtime and Win32 calls. Path-taking
 * functions first convert into a stack buffer of fixed size and stop there if the path does not
 * fit; descriptors then go straight to the runtime. Win32 failures are turned into errno values,
 * because the choice between giving up and retrying is made on errno. Folder listing keeps its
 * state in a heap handle that OpenDir creates, ReadDir advances and CloseDir frees, so each handle
 * opened needs one CloseDir.
 */
#include "core/fileio/file_io.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#include <new>

#include "core/log/log.h"

namespace {

// Seconds between 1601-01-01 and 1970-01-01, in FILETIME ticks of 100 ns.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

// Joins the two halves and moves the origin from 1601 to 1970: 116444736010000000 ticks give 1
// second. Earlier times wrap in the unsigned subtraction, and the signed cast makes them negative
// before the division.
int64_t FileTimeToUnixSeconds(const FILETIME& ft) {
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks - kUnixEpochTicks) / static_cast<int64_t>(kTicksPerSecond);
}

// Converts into a path buffer; sets errno 38 (name too long) when the path does not fit.
bool ToWidePath(const char* path, wchar_t* buffer) {
    // The conversion reports its errors through GetLastError and not errno, so errno is set here
    // for callers.
    if (path == nullptr || FileIO::Utf8ToWide(path, buffer, FileIO::kMaxWidePath) <= 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Best effort: the result of setting the attribute is ignored, so the caller's operation still
// succeeds. The current attributes are read first so that the others are kept.
void MarkNotContentIndexed(const wchar_t* widePath) {
    DWORD attributes = GetFileAttributesW(widePath);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) == 0) {
        SetFileAttributesW(widePath, attributes | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    }
}

// EACCES is not among these, so a file or folder that is briefly held elsewhere gets its retry.
bool IsFinalError(int error) {
    return error == ENOENT || error == ENOTDIR || error == EEXIST;
}

void CopyStat(const struct _stat64& st, FileIO::StatRecord* record) {
    record->dev = static_cast<uint32_t>(st.st_dev);
    record->ino = static_cast<uint16_t>(st.st_ino);
    record->mode = static_cast<uint16_t>(st.st_mode);
    record->nlink = static_cast<int16_t>(st.st_nlink);
    record->uid = static_cast<int16_t>(st.st_uid);
    record->gid = static_cast<int16_t>(st.st_gid);
    record->rdev = static_cast<uint32_t>(st.st_rdev);
    record->size = static_cast<int64_t>(st.st_size);
    record->atime = static_cast<int64_t>(st.st_atime);
    record->mtime = static_cast<int64_t>(st.st_mtime);
    record->ctime = static_cast<int64_t>(st.st_ctime);
}

// The record is written only on success, so a failed call leaves it untouched for the fallback in
// Stat.
int RuntimeStat(const wchar_t* widePath, FileIO::StatRecord* record) {
    struct _stat64 st;
    int result = _wstat64(widePath, &st);
    if (result == 0) {
        CopyStat(st, record);
    }
    return result;
}

}  // namespace

// A findHandle of -1 means that no search is open. pattern comes from malloc and has no destructor
// to release it, so it must be freed before the struct is deleted.
struct FileIO::Dir {
    intptr_t findHandle = -1;
    struct _wfinddata64_t findData;
    DirEntry entry;
    char* pattern = nullptr;
    bool firstPending = false;
    bool endReached = false;
};

int FileIO::Utf8ToWide(const char* path, wchar_t* buffer, int capacity) {
    if (path == nullptr || buffer == nullptr || capacity <= 0) {
        return 0;
    }
    // The length of -1 makes the call convert the terminating NUL as well, so the NUL is included
    // in the returned count.
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, buffer, capacity);
}

int FileIO::StatFromAttributes(const wchar_t* widePath, StatRecord* record) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(widePath, GetFileExInfoStandard, &data)) {
        // Stat relies on this mapping: the default ENOENT makes it return at once, while the other
        // values lead to its sleep and second round.
        switch (GetLastError()) {
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
            case ERROR_SHARING_BUFFER_EXCEEDED:
                errno = EACCES;
                break;
            case ERROR_NOT_ENOUGH_MEMORY:
                errno = ENOMEM;
                break;
            case ERROR_BUFFER_OVERFLOW:
                errno = ENAMETOOLONG;
                break;
            default:
                errno = ENOENT;
                break;
        }
        return -1;
    }
    // uid, gid, dev, ino and rdev are not part of the attribute data and stay 0.
    memset(record, 0, sizeof(*record));
    bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Read permission is always reported; only write depends on an attribute. A writable file gets
    // 0x8180, a read-only one 0x8100.
    record->mode = directory ? (kModeDirectory | kModeRead) : (kModeRegular | kModeRead);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        record->mode |= kModeWrite;
    }
    record->nlink = 1;
    // Both halves: a log of 2 GiB or more must still measure as large.
    record->size =
        static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    record->atime = FileTimeToUnixSeconds(data.ftLastAccessTime);
    record->mtime = FileTimeToUnixSeconds(data.ftLastWriteTime);
    record->ctime = FileTimeToUnixSeconds(data.ftCreationTime);
    return 0;
}

int FileIO::Stat(const char* path, StatRecord* record) {
    wchar_t widePath[kMaxWidePath];
    if (!ToWidePath(path, widePath)) {
        return -1;
    }
    // The runtime's stat comes first because it fills the whole record. If it fails, the attribute
    // query both supplies a reduced record and sets the errno that decides on a retry.
    if (RuntimeStat(widePath, record) == 0) {
        return 0;
    }
    int result = StatFromAttributes(widePath, record);
    if (result == 0 || errno == ENOENT || errno == ENOTDIR) {
        return result;
    }
    Sleep(1);
    if (RuntimeStat(widePath, record) == 0) {
        return 0;
    }
    // The last of up to four queries; its result and errno are what the caller gets.
    return StatFromAttributes(widePath, record);
}

int FileIO::MakeDirectory(const char* path) {
    wchar_t widePath[kMaxWidePath];
    if (!ToWidePath(path, widePath)) {
        return -1;
    }
    if (_wmkdir(widePath) != 0) {
        if (IsFinalError(errno)) {
            return -1;
        }
        Sleep(1);
        if (_wmkdir(widePath) != 0) {
            return -1;
        }
    }
    // Reached only when this call created the folder, since an existing one has already returned
    // with EEXIST.
    MarkNotContentIndexed(widePath);
    return 0;
}

int FileIO::Open(const char* path, int flags, int permissionMode) {
    wchar_t widePath[kMaxWidePath];
    if (!ToWidePath(path, widePath)) {
        return -1;
    }
    int fd = -1;
    // _SH_DENYNO lets other processes keep reading and writing the file while it is open here.
    errno_t error = _wsopen_s(&fd, widePath, flags, _SH_DENYNO, permissionMode);
    if (error != 0 || fd < 0) {
        // The error code is returned by the call, so it is copied into errno for the test below
        // and for the caller.
        errno = error != 0 ? error : errno;
        if (IsFinalError(errno)) {
            return -1;
        }
        Sleep(10);
        fd = -1;
        error = _wsopen_s(&fd, widePath, flags, _SH_DENYNO, permissionMode);
        if (error != 0 || fd < 0) {
            errno = error != 0 ? error : errno;
            return -1;
        }
    }
    // Tests the flag and not whether a file was created, so an existing file opened with
    // kOpenCreate is marked too.
    if ((flags & kOpenCreate) != 0) {
        MarkNotContentIndexed(widePath);
    }
    return fd;
}

int FileIO::Read(int fd, void* buffer, unsigned count) {
    return _read(fd, buffer, count);
}

int FileIO::Write(int fd, const void* buffer, unsigned count) {
    return _write(fd, buffer, count);
}

int FileIO::Close(int fd) {
    return _close(fd);
}

int64_t FileIO::Seek(int fd, int64_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return _lseeki64(fd, offset, SEEK_SET);
}

FileIO::Dir* FileIO::OpenDir(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    Dir* dir = new (std::nothrow) Dir;
    if (dir == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    size_t length = strlen(path);
    char last = path[length - 1];
    const char* suffix = (last == '/' || last == '\\') ? "*" : "/*";
    size_t patternSize = length + strlen(suffix) + 1;
    dir->pattern = static_cast<char*>(malloc(patternSize));
    if (dir->pattern == nullptr) {
        delete dir;
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(dir->pattern, path, length);
    memcpy(dir->pattern + length, suffix, strlen(suffix) + 1);

    wchar_t widePattern[kMaxWidePath];
    if (!ToWidePath(dir->pattern, widePattern)) {
        free(dir->pattern);
        delete dir;
        return nullptr;
    }
    dir->findHandle = _wfindfirst64(widePattern, &dir->findData);
    if (dir->findHandle == -1) {
        Sleep(1);
        dir->findHandle = _wfindfirst64(widePattern, &dir->findData);
        if (dir->findHandle == -1) {
            // Saved because free and delete may change errno before the caller reads it.
            int error = errno;
            free(dir->pattern);
            delete dir;
            errno = error;
            return nullptr;
        }
    }
    dir->entry.name[0] = '\0';
    // _wfindfirst64 has already put the first entry into findData. Without this flag ReadDir would
    // advance at once and lose it.
    dir->firstPending = true;
    return dir;
}

FileIO::DirEntry* FileIO::ReadDir(Dir* dir) {
    if (dir == nullptr || dir->findHandle == -1) {
        errno = EBADF;
        return nullptr;
    }
    if (dir->endReached) {
        return nullptr;
    }
    int savedErrno = errno;
    for (;;) {
        if (dir->firstPending) {
            dir->firstPending = false;
        } else if (_wfindnext64(dir->findHandle, &dir->findData) != 0) {
            // ENOENT is how the runtime says that no entries are left, so it ends the listing
            // without being reported as an error. Other failures become EBADF and do not set
            // endReached, so a later call asks the runtime again.
            if (errno == ENOENT) {
                dir->endReached = true;
                errno = savedErrno;
            } else {
                errno = EBADF;
            }
            return nullptr;
        }
        memset(&dir->entry, 0, sizeof(dir->entry));
        // Returns 0 when the name and its NUL need more than 256 bytes; the loop then moves on to
        // the next entry.
        int converted =
            WideCharToMultiByte(CP_UTF8, 0, dir->findData.name, -1, dir->entry.name,
                                static_cast<int>(sizeof(dir->entry.name)), nullptr, nullptr);
        if (converted > 0) {
            dir->entry.type =
                (dir->findData.attrib & FILE_ATTRIBUTE_DIRECTORY) ? kTypeDirectory : kTypeOther;
            dir->entry.recordLength = 260;
            return &dir->entry;
        }
        // A name that does not fit UTF-8 in 256 bytes is skipped.
    }
}

int FileIO::CloseDir(Dir* dir) {
    if (dir == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The search is closed before the memory goes, and the memory is freed even if closing fails,
    // so the handle is invalid after either result.
    bool ok = dir->findHandle != -1 && _findclose(dir->findHandle) == 0;
    free(dir->pattern);
    delete dir;
    if (!ok) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int FileIO::Remove(const char* path) {
    wchar_t widePath[kMaxWidePath];
    if (!ToWidePath(path, widePath)) {
        return -1;
    }
    if (_wremove(widePath) == 0) {
        return 0;
    }
    // A read-only file cannot be deleted, so the attribute is cleared and the removal tried again
    // at once. If that fails too, its errno goes on to the test below.
    if (errno == EACCES) {
        DWORD attributes = GetFileAttributesW(widePath);
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            SetFileAttributesW(widePath,
                               attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
            if (_wremove(widePath) == 0) {
                return 0;
            }
        } else {
            // Read before logging, which could replace the value. errno is then set back to EACCES
            // for the same reason, so that the test below goes on to the delayed attempt.
            DWORD error = GetLastError();
            VRX_LOG(ERROR, "FileIO", "Removing READ_ONLY attribute failed with error code: %d",
                    static_cast<unsigned long>(error));
            errno = EACCES;
        }
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        return -1;
    }
    // Covers a file that another process holds for a moment. No further attempt follows, and the
    // caller gets this result and its errno.
    Sleep(10);
    return _wremove(widePath);
}
