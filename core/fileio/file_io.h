#pragma once

// POSIX-style file functions on UTF-8 paths. Each converts the path to UTF-16 and calls the
// runtime's wide-character function; failures return -1 (or a null handle) with an errno value.
// Failures that may be transient (another process holding the file, a virus scanner) get exactly
// one retry after a short sleep. file_io_win.cpp is the product's form; file_io_posix.cpp gives
// the host build the same contract (the runtime's flag values, errno values and path limit) over
// POSIX calls, so that code reading files is tested under the sanitizers too (errno values are
// the platform's: the same numbers except ENAMETOOLONG).

#include <cstdint>

class FileIO {
public:
    // Paths are converted into buffers of this many UTF-16 units, the NUL included.
    static constexpr int kMaxWidePath = 260;

    // The runtime's open flags and permission bits.
    static constexpr int kOpenReadOnly = 0x0000;
    static constexpr int kOpenWriteOnly = 0x0001;
    static constexpr int kOpenReadWrite = 0x0002;
    static constexpr int kOpenAppend = 0x0008;
    static constexpr int kOpenCreate = 0x0100;
    static constexpr int kOpenTruncate = 0x0200;
    static constexpr int kOpenExclusive = 0x0400;
    static constexpr int kOpenBinary = 0x8000;  // untranslated
    static constexpr int kPermissionRead = 0x0100;
    static constexpr int kPermissionWrite = 0x0080;

    static constexpr uint16_t kModeDirectory = 0x4000;
    static constexpr uint16_t kModeRegular = 0x8000;
    static constexpr uint16_t kModeRead = 0x0100;
    static constexpr uint16_t kModeWrite = 0x0080;

    static constexpr uint8_t kTypeDirectory = 4;
    static constexpr uint8_t kTypeOther = 8;

    // The runtime's stat record, with a 64-bit size so that files of 2 GiB and more are measured
    // correctly.
    struct StatRecord {
        uint32_t dev;
        uint16_t ino;
        uint16_t mode;
        int16_t nlink;
        int16_t uid;
        int16_t gid;
        uint32_t rdev;
        int64_t size;
        int64_t atime;  // seconds since 1970
        int64_t mtime;
        int64_t ctime;
    };

    struct DirEntry {
        uint16_t recordLength;  // always 260
        uint8_t type;           // kTypeDirectory or kTypeOther
        char name[256];         // UTF-8, NUL-terminated
    };

    // Enumeration state, owned by the caller between OpenDir and CloseDir.
    struct Dir;

    // MultiByteToWideChar(CP_UTF8) of the NUL-terminated path: UTF-16 units written including the
    // NUL, 0 or less on failure (also when the buffer is too small).
    static int Utf8ToWide(const char* path, wchar_t* buffer, int capacity);

    static int Stat(const char* path, StatRecord* record);
    static int StatFromAttributes(const wchar_t* widePath, StatRecord* record);
    static int MakeDirectory(const char* path);
    // Returns a descriptor of the runtime, or -1.
    static int Open(const char* path, int flags, int permissionMode);
    static int Read(int fd, void* buffer, unsigned count);
    static int Write(int fd, const void* buffer, unsigned count);
    static int Close(int fd);
    // Moves the file position to offset bytes from the beginning (64-bit, so files above 4 GiB
    // can be read anywhere); returns the new position, or -1 with errno 22 for a negative offset
    // and 9 for a bad descriptor.
    static int64_t Seek(int fd, int64_t offset);
    static Dir* OpenDir(const char* path);
    // The entry stays valid until the next call on the same handle. "." and ".." are returned.
    static DirEntry* ReadDir(Dir* dir);
    static int CloseDir(Dir* dir);
    static int Remove(const char* path);
};
