/*
 * Locates the test executable's folder through /proc and runs a sibling program through the shell,
 * turning its wait status into an exit code.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "base_process.h"

namespace {
std::string OwnFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        return ".";
    }
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string full(path, static_cast<size_t>(n));
    return full.substr(0, full.rfind('/'));
}
}  // namespace

std::string PathBesideTests(const char* name) {
    return OwnFolder() + "/" + name;
}

int RunBesideTests(const char* program, const std::string& argument) {
    const std::string command = "'" + PathBesideTests(program) + "' '" + argument + "'";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}
