// Host form of the service's process functions: a Linux process file descriptor plays the part
// of the process handle; where there is none, the caller falls back to the test by id.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "scene/scene_service.h"

namespace vrx {
namespace scene {
namespace scene_service_detail {

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

void* OpenClientProcess(uint32_t processId) {
#if defined(SYS_pidfd_open)
    if (processId == 0) {
        return nullptr;
    }
    const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
    if (fd < 0) {
        return nullptr;
    }
    // fd + 1, so that descriptor 0 is not taken for "no handle".
    return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
#else
    (void)processId;
    return nullptr;
#endif
}

ProcessState QueryClientProcess(void* handle) {
    struct pollfd entry;
    entry.fd = static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1);
    entry.events = POLLIN;
    entry.revents = 0;
    const int n = poll(&entry, 1, 0);
    if (n < 0) {
        return ProcessState::kUnknown;
    }
    return n > 0 && (entry.revents & POLLIN) != 0 ? ProcessState::kGone : ProcessState::kRunning;
}

void CloseClientProcess(void* handle) {
    if (handle != nullptr) {
        close(static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1));
    }
}

}  // namespace scene_service_detail
}  // namespace scene
}  // namespace vrx
