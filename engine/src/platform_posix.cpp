// POSIX forms of the platform layer: the renderer runs in-process here.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "engine/src/internal.h"

namespace engine_impl {
namespace platform {

int ProcessId() {
    return static_cast<int>(getpid());
}

uint64_t ThreadId() {
    return static_cast<uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

FILE* OpenAppend(const std::string& path_utf8) {
    return fopen(path_utf8.c_str(), "a");
}

// readlink reports the length and writes no terminating zero, so the string is built from that
// length. A failed call gives an empty string.
std::string ExecutablePath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Leaves args untouched; false tells the caller that no arguments were read here.
bool ProcessArguments(std::vector<std::string>& args) {
    return false;
}

// Null here stands for no child process, so no caller can get a channel or a pid from it.
std::unique_ptr<ChildProcess> SpawnRenderer(const std::vector<std::string>& args) {
    return nullptr;
}

std::unique_ptr<Channel> ConnectToParent(const std::vector<std::string>& args) {
    return nullptr;
}

bool KillProcess(int pid) {
    return false;
}

}  // namespace platform
}  // namespace engine_impl
