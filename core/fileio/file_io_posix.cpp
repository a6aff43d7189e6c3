// The file layer over POSIX calls, for the host build. It keeps the Windows form's contract: the
// runtime's open flags and permission bits are translated, paths must fit the same 260 UTF-16
// units, errno values are those the callers test, and the same failures get their one retry.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "core/fileio/file_io.h"

namespace {

// Decodes one UTF-8 sequence at text; returns its length (0 when it is not valid UTF-8) and the
// code point.
int DecodeUtf8(const unsigned char* text, uint32_t* codePoint) {
    // The high bits of the lead byte give the length and its low bits start the value. For the
    // bytes E2 82 AC the length is 3 and the value goes 0x2, then 0x82, then 0x20AC.
    unsigned char lead = text[0];
    int length;
    uint32_t value;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        // Reached by a stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above.
        return 0;
    }
    // The terminating NUL is not a continuation byte, so a sequence cut off by the end of the
    // string stops here and nothing after the NUL is read.
    for (int i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (text[i] & 0x3F);
    }
    // Indexed by length, so that overlong forms are refused: C0 AF would decode to 0x2F, below the
    // 0x80 that a two-byte sequence must reach. Surrogates and values past 0x10FFFF are refused
    // too.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

// The path must fit the wide buffer the Windows form converts into; sets errno 38 otherwise.
bool CheckPath(const char* path) {
    // The converted text is thrown away, since the POSIX calls take the UTF-8 path itself; only
    // the success of the conversion counts. A null path and invalid UTF-8 end in the same errno as
    // one that is too long, while an empty path passes, its NUL being one unit.
    wchar_t wide[FileIO::kMaxWidePath];
    if (path == nullptr || FileIO::Utf8ToWide(path, wide, FileIO::kMaxWidePath) <= 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Errors that waiting cannot cure. MakeDirectory and Open return at once on them, leaving errno as
// the failed call set it.
bool IsFinalError(int error) {
    return error == ENOENT || error == ENOTDIR || error == EEXIST;
}

void SleepMs(unsigned ms) {
    usleep(ms * 1000);
}

// The access mode is a two-bit value in which read-only is 0, so it is selected by a switch
// instead of a bit test. For example 0x0301 becomes O_WRONLY, O_CREAT and O_TRUNC. kOpenBinary has
// no counterpart and is dropped, and O_CLOEXEC is added to every open.
int TranslateFlags(int flags) {
    int result;
    switch (flags & (FileIO::kOpenWriteOnly | FileIO::kOpenReadWrite)) {
        case FileIO::kOpenWriteOnly:
            result = O_WRONLY;
            break;
        case FileIO::kOpenReadWrite:
            result = O_RDWR;
            break;
        default:
            result = O_RDONLY;
            break;
    }
    if (flags & FileIO::kOpenAppend) {
        result |= O_APPEND;
    }
    if (flags & FileIO::kOpenCreate) {
        result |= O_CREAT;
    }
    if (flags & FileIO::kOpenTruncate) {
        result |= O_TRUNC;
    }
    if (flags & FileIO::kOpenExclusive) {
        result |= O_EXCL;
    }
    return result | O_CLOEXEC;
}

// Grants bits to the owner alone: 0x0180 becomes 0600, which the process umask can still reduce.
mode_t TranslateMode(int permissionMode) {
    mode_t mode = 0;
    if (permissionMode & FileIO::kPermissionRead) {
        mode |= S_IRUSR;
    }
    if (permissionMode & FileIO::kPermissionWrite) {
        mode |= S_IWUSR;
    }
    return mode;
}

// Rebuilds the mode from the runtime's own bits, so callers can test the FileIO constants.
// Whatever is not a directory counts as regular, and read and write come from the owner's
// permission bits. uid and gid keep the 0 from the memset.
void CopyStat(const struct stat& st, FileIO::StatRecord* record) {
    memset(record, 0, sizeof(*record));
    record->dev = static_cast<uint32_t>(st.st_dev);
    record->ino = static_cast<uint16_t>(st.st_ino);
    uint16_t mode = S_ISDIR(st.st_mode) ? FileIO::kModeDirectory : FileIO::kModeRegular;
    if (st.st_mode & S_IRUSR) {
        mode |= FileIO::kModeRead;
    }
    if (st.st_mode & S_IWUSR) {
        mode |= FileIO::kModeWrite;
    }
    record->mode = mode;
    record->nlink = static_cast<int16_t>(st.st_nlink);
    record->rdev = static_cast<uint32_t>(st.st_rdev);
    record->size = static_cast<int64_t>(st.st_size);
    record->atime = static_cast<int64_t>(st.st_atime);
    record->mtime = static_cast<int64_t>(st.st_mtime);
    record->ctime = static_cast<int64_t>(st.st_ctime);
}

}  // namespace

// ReadDir hands out a pointer to entry, so the storage lives as long as the handle and is
// overwritten by the next entry.
struct FileIO::Dir {
    DIR* stream = nullptr;
    DirEntry entry;
    bool endReached = false;
};

int FileIO::Utf8ToWide(const char* path, wchar_t* buffer, int capacity) {
    if (path == nullptr || buffer == nullptr || capacity <= 0) {
        return 0;
    }
    // Counted in UTF-16 units, as on Windows, so that the same paths fit; wchar_t holds UTF-32
    // here, so a character outside the basic plane is stored once but counts twice.
    const unsigned char* text = reinterpret_cast<const unsigned char*>(path);
    // units is the count compared with capacity and returned, written the index into the buffer.
    // For "a", U+1F600 and the NUL, units ends at 4 and written at 3. Since written never exceeds
    // units, the capacity check also bounds the store.
    int units = 0;
    int written = 0;
    while (true) {
        uint32_t codePoint = 0;
        // The NUL is treated as a one-byte character with code point 0, so it is counted and
        // stored like the others before the function returns.
        int length = *text == 0 ? 1 : DecodeUtf8(text, &codePoint);
        if (length == 0) {
            return 0;
        }
        units += codePoint > 0xFFFF ? 2 : 1;
        if (units > capacity) {
            return 0;
        }
        buffer[written++] = static_cast<wchar_t>(codePoint);
        if (*text == 0) {
            return units;
        }
        text += length;
    }
}

int FileIO::StatFromAttributes(const wchar_t* widePath, StatRecord* record) {
    if (widePath == nullptr) {
        errno = ENOENT;
        return -1;
    }
    // wchar_t holds whole code points here, so each one is encoded back to UTF-8 by its size, with
    // no surrogate pairs to join.
    std::string path;
    for (const wchar_t* w = widePath; *w != 0; ++w) {
        uint32_t c = static_cast<uint32_t>(*w);
        if (c < 0x80) {
            path.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            path.push_back(static_cast<char>(0xC0 | (c >> 6)));
            path.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            path.push_back(static_cast<char>(0xE0 | (c >> 12)));
            path.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            path.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            path.push_back(static_cast<char>(0xF0 | (c >> 18)));
            path.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            path.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            path.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // Errors other than these three become ENOENT, the same fallback that the Windows form
        // uses for codes it does not list.
        if (errno != EACCES && errno != ENOMEM && errno != ENAMETOOLONG) {
            errno = ENOENT;
        }
        return -1;
    }
    CopyStat(st, record);
    // Replaces what CopyStat filled in with the fixed values of the Windows form, whose attribute
    // query does not supply these fields.
    record->nlink = 1;
    record->uid = 0;
    record->gid = 0;
    record->dev = 0;
    record->ino = 0;
    record->rdev = 0;
    return 0;
}

int FileIO::Stat(const char* path, StatRecord* record) {
    if (!CheckPath(path)) {
        return -1;
    }
    struct stat st;
    if (stat(path, &st) == 0) {
        CopyStat(st, record);
        return 0;
    }
    // A missing path is a normal answer and returns without the delay; other errors get the second
    // attempt, whose errno is the one the caller sees.
    if (errno == ENOENT || errno == ENOTDIR) {
        return -1;
    }
    SleepMs(1);
    if (stat(path, &st) == 0) {
        CopyStat(st, record);
        return 0;
    }
    return -1;
}

int FileIO::MakeDirectory(const char* path) {
    if (!CheckPath(path)) {
        return -1;
    }
    if (mkdir(path, 0755) != 0) {
        if (IsFinalError(errno)) {
            return -1;
        }
        SleepMs(1);
        // The result of this second attempt is final, including EEXIST if the folder has appeared
        // during the sleep.
        if (mkdir(path, 0755) != 0) {
            return -1;
        }
    }
    return 0;
}

int FileIO::Open(const char* path, int flags, int permissionMode) {
    if (!CheckPath(path)) {
        return -1;
    }
    const int posixFlags = TranslateFlags(flags);
    const mode_t mode = TranslateMode(permissionMode);
    int fd = open(path, posixFlags, mode);
    if (fd < 0) {
        if (IsFinalError(errno)) {
            return -1;
        }
        SleepMs(10);
        fd = open(path, posixFlags, mode);
        if (fd < 0) {
            return -1;
        }
    }
    // The Windows runtime refuses to open a folder as a file.
    struct stat st;
    // POSIX lets a folder be opened read-only, so the type is checked on the descriptor. It is
    // closed before errno is set, because close may change errno.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Repeats only when a signal interrupted the call before any data moved. The result may be less
// than count, and 0 means end of file, so a caller that needs all the bytes has to loop.
int FileIO::Read(int fd, void* buffer, unsigned count) {
    for (;;) {
        ssize_t n = read(fd, buffer, count);
        if (n >= 0 || errno != EINTR) {
            return static_cast<int>(n);
        }
    }
}

// Interrupted calls are repeated as in Read, but a partial write is returned as it is and the
// caller must write the rest.
int FileIO::Write(int fd, const void* buffer, unsigned count) {
    for (;;) {
        ssize_t n = write(fd, buffer, count);
        if (n >= 0 || errno != EINTR) {
            return static_cast<int>(n);
        }
    }
}

int FileIO::Close(int fd) {
    return close(fd);
}

int64_t FileIO::Seek(int fd, int64_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int64_t>(lseek(fd, static_cast<off_t>(offset), SEEK_SET));
}

FileIO::Dir* FileIO::OpenDir(const char* path) {
    // Tested separately because CheckPath accepts an empty string.
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    if (!CheckPath(path)) {
        return nullptr;
    }
    Dir* dir = new (std::nothrow) Dir;
    if (dir == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    dir->stream = opendir(path);
    if (dir->stream == nullptr) {
        SleepMs(1);
        dir->stream = opendir(path);
        if (dir->stream == nullptr) {
            // Freeing the handle may change errno, so the value from opendir is kept across it.
            int error = errno;
            delete dir;
            errno = error;
            return nullptr;
        }
    }
    dir->entry.name[0] = '\0';
    return dir;
}

FileIO::DirEntry* FileIO::ReadDir(Dir* dir) {
    if (dir == nullptr || dir->stream == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    if (dir->endReached) {
        return nullptr;
    }
    int savedErrno = errno;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it must be cleared before each call. The caller's value is put back at the end of the
        // folder and when an entry is returned.
        errno = 0;
        struct dirent* found = readdir(dir->stream);
        if (found == nullptr) {
            if (errno == 0) {
                dir->endReached = true;
                errno = savedErrno;
            } else {
                errno = EBADF;
            }
            return nullptr;
        }
        size_t length = strlen(found->d_name);
        // A name of 255 bytes still fits with its NUL; one of 256 does not.
        if (length >= sizeof(dir->entry.name)) {
            continue;  // as on Windows: a name that does not fit is skipped
        }
        memset(&dir->entry, 0, sizeof(dir->entry));
        memcpy(dir->entry.name, found->d_name, length);
        bool directory = found->d_type == DT_DIR;
        // Some file systems do not report a type, so the entry is looked up relative to the open
        // folder. If that lookup fails, the entry counts as kTypeOther.
        if (found->d_type == DT_UNKNOWN) {
            struct stat st;
            directory =
                fstatat(dirfd(dir->stream), found->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        dir->entry.type = directory ? kTypeDirectory : kTypeOther;
        dir->entry.recordLength = 260;
        errno = savedErrno;
        return &dir->entry;
    }
}

int FileIO::CloseDir(Dir* dir) {
    if (dir == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The handle is freed whether or not closedir succeeds, so it must not be used again even
    // after -1.
    bool ok = dir->stream != nullptr && closedir(dir->stream) == 0;
    delete dir;
    if (!ok) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int FileIO::Remove(const char* path) {
    if (!CheckPath(path)) {
        return -1;
    }
    if (unlink(path) == 0) {
        return 0;
    }
    // Nothing is there to remove, so a retry would not help; other errors get one more attempt
    // after 10 ms.
    if (errno == ENOENT || errno == ENOTDIR) {
        return -1;
    }
    SleepMs(10);
    return unlink(path);
}
