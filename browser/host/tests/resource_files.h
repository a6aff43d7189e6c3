#pragma once

// Real files for the custom-host tests: a fresh folder under the temporary folder, removed with
// its content at the end, small fixture files and sparse files of any size.

#include <cstdint>
#include <string>

namespace vrx {
namespace browser {
namespace testing {

class ResourceFolder {
public:
    explicit ResourceFolder(const char* tag);
    ~ResourceFolder();
    ResourceFolder(const ResourceFolder&) = delete;
    ResourceFolder& operator=(const ResourceFolder&) = delete;

    // UTF-8, without a trailing separator; empty when the folder could not be made.
    const std::string& path() const { return path_; }
    std::string Child(const std::string& name) const;

private:
    std::string path_;
};

// Writes the bytes through the file layer (creating or replacing the file).
bool WriteFixture(const std::string& path, const std::string& bytes);
// A file of `size` bytes that takes almost no disk space (zeros), made by the platform.
bool MakeSparseFile(const std::string& path, int64_t size);
// Writes bytes at an offset of an existing file, through the file layer's 64-bit seek.
bool WriteAt(const std::string& path, int64_t offset, const std::string& bytes);
// Bytes 0, 1, 2 ... as a fixture whose every range is recognisable.
std::string CountingBytes(int64_t size);

}  // namespace testing
}  // namespace browser
}  // namespace vrx
