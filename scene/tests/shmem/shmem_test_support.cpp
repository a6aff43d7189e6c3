/*
 * Gives the tests a temporary folder, small file operations and a millisecond clock, with the
 * platform differences kept inside each function.
 */
#include "shmem_test_support.h"

#include <cerrno>
#include <cstdio>

#include "core/qz/time.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace shmem_test {

char Separator() {
#if defined(_WIN32)
    return '\\';
#else
    return '/';
#endif
}

uint32_t CurrentProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<uint32_t>(getpid());
#endif
}

bool MakeFolder(const std::string& path) {
#if defined(_WIN32)
    // A folder that already exists counts as success, since process ids are reused and an earlier
    // run may have left one.
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
#else
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
#endif
}

const std::string& TestFolder() {
    // The initialiser runs once, on the first call, so later calls return the same string without
    // touching the disk.
    static const std::string folder = [] {
#if defined(_WIN32)
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        std::string base(temp);
        if (!base.empty() && base.back() != '\\') {
            base += '\\';
        }
#else
        std::string base("/tmp/");
#endif
        std::string path = base + "vrx-shmem-tests-" + std::to_string(CurrentProcessId());
        MakeFolder(path);
        return path + Separator();
    }();
    return folder;
}

std::string TestPath(const std::string& name) {
    return TestFolder() + name;
}

bool FileExists(const std::string& path) {
#if defined(_WIN32)
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0;
#endif
}

bool WriteFileBytes(const std::string& path, const void* bytes, uint64_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // For size 0 the write is skipped and bytes is not read, which leaves an empty file.
    const bool ok = size == 0 || std::fwrite(bytes, 1, size, file) == size;
    // Closing comes first in the expression so that it happens even after a short write; it can
    // also report a failed flush.
    return std::fclose(file) == 0 && ok;
}

void RemoveFile(const std::string& path) {
    // The result is ignored because the file is often absent.
    std::remove(path.c_str());
}

int64_t NowMs() {
    return static_cast<int64_t>(qzTicksToNanoseconds(qzGetPerformanceCounter()) / 1000000);
}

}  // namespace shmem_test
