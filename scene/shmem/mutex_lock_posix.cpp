// Host form of the named mutex: an exclusive flock on a file in the temporary folder, named from
// a hash of the system name. The lock goes with the descriptor, so two locks on one name exclude
// each other also within one process, and a process that dies releases it.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "scene/shmem/mutex_lock.h"

namespace {

uint64_t HashName(const qel::basic_string& name) {
    uint64_t hash = 1469598103934665603ull;
    for (uint64_t i = 0; i < name.size(); ++i) {
        hash ^= static_cast<unsigned char>(name[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

void* FdToHandle(int fd) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}
int HandleToFd(void* handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1);
}

}  // namespace

void* CreateNamedMutex(const char* name, bool initialOwner, uint32_t* error) {
    *error = 0;
    qel::basic_string systemName;
    if (!MakeNamedMutexName(name, &systemName)) {
        *error = kMutexErrorNameTooLong;
        return nullptr;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/tmp/vrx-mutex-%016llx",
                  static_cast<unsigned long long>(HashName(systemName)));
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = 1000u + static_cast<uint32_t>(errno);
        return nullptr;
    }
    if (initialOwner && flock(fd, LOCK_EX) != 0) {
        *error = 1000u + static_cast<uint32_t>(errno);
        close(fd);
        return nullptr;
    }
    return FdToHandle(fd);
}

bool WaitForNamedMutex(void* handle, uint32_t timeoutMs, bool* abandoned, uint32_t* error) {
    *error = 0;
    if (abandoned != nullptr) {
        *abandoned = false;
    }
    if (timeoutMs == kMutexWaitForever) {
        while (flock(HandleToFd(handle), LOCK_EX) != 0) {
            if (errno != EINTR) {
                *error = 1000u + static_cast<uint32_t>(errno);
                return false;
            }
        }
        return true;
    }
    // flock has no timed form: poll each millisecond.
    for (uint32_t waited = 0;; ++waited) {
        if (flock(HandleToFd(handle), LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *error = 1000u + static_cast<uint32_t>(errno);
            return false;
        }
        if (waited >= timeoutMs) {
            *error = kMutexErrorGaveUp;
            return false;
        }
        usleep(1000);
    }
}

bool ReleaseNamedMutex(void* handle, uint32_t* error) {
    *error = 0;
    if (handle == nullptr || flock(HandleToFd(handle), LOCK_UN) != 0) {
        *error =
            handle == nullptr ? kMutexErrorInvalidHandle : 1000u + static_cast<uint32_t>(errno);
        return false;
    }
    return true;
}

void CloseNamedMutex(void* handle) {
    if (handle != nullptr) {
        close(HandleToFd(handle));
    }
}
