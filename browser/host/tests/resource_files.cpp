/*
 * Creates and patches test files through the project's FileIO layer, and generates content that
 * depends on position, so a read from a wrong offset shows in a comparison.
 */
#include "browser/host/tests/resource_files.h"

#include "core/fileio/file_io.h"

namespace vrx {
namespace browser {
namespace testing {

bool WriteFixture(const std::string& path, const std::string& bytes) {
    int fd = FileIO::Open(
        path.c_str(),
        FileIO::kOpenWriteOnly | FileIO::kOpenCreate | FileIO::kOpenTruncate | FileIO::kOpenBinary,
        FileIO::kPermissionRead | FileIO::kPermissionWrite);
    if (fd < 0) {
        return false;
    }
    // Empty content needs no write: the creating open has already left a file of length zero.
    bool ok =
        bytes.empty() || FileIO::Write(fd, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                             static_cast<int>(bytes.size());
    // Close stands first so that it also runs after a failed write.
    return FileIO::Close(fd) == 0 && ok;
}

bool WriteAt(const std::string& path, int64_t offset, const std::string& bytes) {
    int fd = FileIO::Open(path.c_str(), FileIO::kOpenReadWrite | FileIO::kOpenBinary, 0);
    if (fd < 0) {
        return false;
    }
    bool ok = FileIO::Seek(fd, offset) == offset &&
              FileIO::Write(fd, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                  static_cast<int>(bytes.size());
    return FileIO::Close(fd) == 0 && ok;
}

std::string CountingBytes(int64_t size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i) {
        // The i / 251 term shifts the pattern slowly: byte 0 is 0, but byte 256 is 1792 + 1, which
        // is 1 after the cast to eight bits.
        bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7 + i / 251);
    }
    return bytes;
}

}  // namespace testing
}  // namespace browser
}  // namespace vrx
