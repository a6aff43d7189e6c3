#pragma once

// Helpers shared by the shared-memory tests: a private temporary folder per test program and
// small file utilities that work in both builds.

#include <cstdint>
#include <string>

namespace shmem_test {

// A folder of its own for this test program, made on first use, ending in a separator.
const std::string& TestFolder();
// TestFolder() + name.
std::string TestPath(const std::string& name);
char Separator();
uint32_t CurrentProcessId();
bool FileExists(const std::string& path);
// Writes a file with the given bytes (replacing it).
bool WriteFileBytes(const std::string& path, const void* bytes, uint64_t size);
void RemoveFile(const std::string& path);
bool MakeFolder(const std::string& path);
// Monotonic milliseconds.
int64_t NowMs();

}  // namespace shmem_test
