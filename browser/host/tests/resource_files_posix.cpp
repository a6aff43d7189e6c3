/*
 * Gives tests a private temporary folder and large zero-filled files on POSIX systems. A non-empty
 * path_ marks the folder as made, and the destructor removes the tree only then.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "browser/host/tests/resource_files.h"

namespace vrx {
namespace browser {
namespace testing {

ResourceFolder::ResourceFolder(const char* tag) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrxres-" + tag + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
        path_ = buffer.data();
    }
}

ResourceFolder::~ResourceFolder() {
    if (!path_.empty()) {
        std::string command = "rm -rf '" + path_ + "'";
        (void)system(command.c_str());
    }
}

std::string ResourceFolder::Child(const std::string& name) const {
    return path_ + "/" + name;
}

bool MakeSparseFile(const std::string& path, int64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // Extending the empty file writes no data; the gap reads back as zeros.
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    return close(fd) == 0 && ok;
}

}  // namespace testing
}  // namespace browser
}  // namespace vrx
