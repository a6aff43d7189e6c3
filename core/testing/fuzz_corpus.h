#pragma once

// Test support for the tests that replay a fuzzer's corpus: the files of a corpus folder and
// their bytes, read with the standard library so that both configurations share them.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace vrx {
namespace fuzz_corpus {

// The regular files of the folder, in no particular order; none where the folder is missing.
inline std::vector<std::filesystem::path> Files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    return files;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the file's name begins with prefix: the corpus names tell what kind of input a file is.
inline bool NameStartsWith(const std::filesystem::path& path, const char* prefix) {
    return path.filename().string().rfind(prefix, 0) == 0;
}

}  // namespace fuzz_corpus
}  // namespace vrx
