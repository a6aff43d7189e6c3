#include "scene/shmem/mutex_lock.h"

#include <cstring>

#include "core/log/log.h"

bool MakeNamedMutexName(const char* name, qel::basic_string* systemName) {
    static const char kPrefix[] = "Global\\";
    systemName->clear();
    if (std::strncmp(name, kPrefix, sizeof(kPrefix) - 1) != 0) {
        systemName->append(kPrefix);
    }
    systemName->append(name);
    // Backslashes separate namespaces in object names; only the first one may do that.
    const uint64_t first = systemName->find('\\');
    for (uint64_t i = first + 1; i < systemName->size(); ++i) {
        if ((*systemName)[i] == '\\') {
            (*systemName)[i] = '/';
        }
    }
    return systemName->size() <= kMutexMaxNameLength;
}

MutexLock::MutexLock(const char* name, uint32_t flags) : flags_(flags) {
    qzInitializeLock(&lock_);
    qzInitializeCondition(&released_);
    uint32_t error = 0;
    handle_ = CreateNamedMutex(name, false, &error);
    if (handle_ == nullptr) {
        lastError_ = error != 0 ? error : kMutexErrorInvalidHandle;
    }
}

MutexLock::~MutexLock() {
    Close();
    qzDestroyCondition(&released_);
    qzDestroyLock(&lock_);
}

bool MutexLock::Lock() {
    return Lock(MutexWaitTest());
}

bool MutexLock::Lock(const MutexWaitTest& keepWaiting) {
    const uint64_t self = qzGetCurrentThreadId();
    qzUniqueLock guard(&lock_);
    lastError_ = 0;
    while (recursionCount_ > 0) {
        if (owner_ == self) {
            ++recursionCount_;
            return true;
        }
        qzWaitCondition(&released_, &lock_);
    }
    if (handle_ == nullptr) {
        lastError_ = kMutexErrorInvalidHandle;
        return false;
    }
    // The in-process lock stays held during the wait, so the other threads of this process queue
    // on it rather than on the named mutex.
    const uint32_t slice = keepWaiting ? kMutexWaitSliceMs : kMutexWaitForever;
    bool abandoned = false;
    uint32_t error = 0;
    while (!WaitForNamedMutex(handle_, slice, &abandoned, &error)) {
        if (error != kMutexErrorGaveUp) {
            lastError_ = error;
            VRX_LOG(ERROR, "MutexLock", "WaitForSingleObject() on mutex failed, error %d", error);
            return false;
        }
        if (!keepWaiting()) {
            lastError_ = kMutexErrorGaveUp;
            return false;
        }
    }
    if (abandoned && (flags_ & kReportAbandoned) != 0) {
        VRX_LOG(INFO, "MutexLock", "mutex abandoned");
        abandoned_ = true;
    }
    recursionCount_ = 1;
    owner_ = self;
    return true;
}

bool MutexLock::Unlock() {
    const uint64_t self = qzGetCurrentThreadId();
    qzUniqueLock guard(&lock_);
    // Under the lock: Lock sets the flag under it from other threads.
    abandoned_ = false;
    lastError_ = 0;
    // An unlock the caller is not entitled to must neither wrap the count nor release a mutex
    // that another thread holds.
    if (recursionCount_ == 0 || owner_ != self) {
        lastError_ = kMutexErrorNotOwner;
        return false;
    }
    if (--recursionCount_ > 0) {
        return true;
    }
    owner_ = 0;
    uint32_t error = 0;
    const bool released = ReleaseNamedMutex(handle_, &error);
    qzWakeAllCondition(&released_);
    if (!released) {
        lastError_ = error;
        return false;
    }
    return true;
}

void MutexLock::Close() {
    qzUniqueLock guard(&lock_);
    owner_ = 0;
    abandoned_ = false;
    lastError_ = 0;
    // Threads waiting for this process's holder would otherwise wait for good.
    recursionCount_ = 0;
    qzWakeAllCondition(&released_);
    if (handle_ != nullptr) {
        CloseNamedMutex(handle_);
        handle_ = nullptr;
    }
}

MutexUniqueLock::~MutexUniqueLock() {
    if (owns_) {
        if (!lock_->Unlock()) {
            VRX_LOG(ERROR, "Shmem", "unique lock failed to unlock MutexLock");
        }
        owns_ = false;
    }
}

bool MutexUniqueLock::lock() {
    return lock(MutexWaitTest());
}

bool MutexUniqueLock::lock(const MutexWaitTest& keepWaiting) {
    if (owns_) {
        return true;
    }
    owns_ = lock_->Lock(keepWaiting);
    return owns_;
}

bool MutexUniqueLock::unlock() {
    if (!owns_) {
        return false;
    }
    if (lock_->Unlock()) {
        owns_ = false;
        return true;
    }
    return false;
}
