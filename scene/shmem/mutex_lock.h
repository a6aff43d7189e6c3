#pragma once

// A recursive lock shared between processes: a named mutex in the "Global\" namespace that any
// process of any user may open. Inside one process it also serialises threads and counts the
// owning thread's recursive acquisitions.

#include <cstdint>

#include "core/qel/string.h"
#include "core/qz/copyable_function.h"
#include "core/qz/sync.h"

// System error codes the lock reports itself.
constexpr uint32_t kMutexErrorInvalidHandle = 6;  // the mutex could not be made or was closed
constexpr uint32_t kMutexErrorNameTooLong = 111;  // the transformed name is 779 bytes or more
constexpr uint32_t kMutexErrorNotOwner = 288;     // unlock without holding the lock
constexpr uint32_t kMutexErrorGaveUp = 258;       // the wait test ended a wait (WAIT_TIMEOUT)

// Asked between slices of a wait for another process: false ends the wait (the process the wait
// is for is gone, so whoever holds the lock may never let go). An empty test waits without end.
using MutexWaitTest = qzCopyableFunction<bool()>;
constexpr uint32_t kMutexWaitSliceMs = 50;

// Longest transformed name that is used, in bytes.
constexpr uint64_t kMutexMaxNameLength = 778;

class MutexLock {
public:
    // Flag bit: log an abandoned mutex and remember it (WasAbandoned).
    static constexpr uint32_t kReportAbandoned = 2;

    // Creates or opens the named mutex; test IsValid afterwards.
    MutexLock(const char* name, uint32_t flags);
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    bool IsValid() const { return handle_ != nullptr; }
    // A mutex left by a process that died while holding it counts as acquired.
    bool Lock();
    // Waits in slices, asking keepWaiting between them; gives up (error 258) when it says no.
    bool Lock(const MutexWaitTest& keepWaiting);
    // Fails (error 288) when the calling thread does not hold the lock.
    bool Unlock();
    void Close();

    // System error of the last failed creation, wait or release; 0 after a successful Lock or
    // Unlock.
    uint32_t GetLastErrorCode() const { return lastError_; }
    bool WasAbandoned() const { return abandoned_; }

private:
    uint32_t flags_;
    uint64_t recursionCount_ = 0;
    uint64_t owner_ = 0;
    qzLock lock_;
    qzCondition released_;
    void* handle_ = nullptr;
    bool abandoned_ = false;
    uint32_t lastError_ = 0;
};

// Holds a MutexLock for a scope once lock() succeeded.
class MutexUniqueLock {
public:
    explicit MutexUniqueLock(MutexLock* lock) : lock_(lock) {}
    ~MutexUniqueLock();
    MutexUniqueLock(const MutexUniqueLock&) = delete;
    MutexUniqueLock& operator=(const MutexUniqueLock&) = delete;

    bool lock();
    bool lock(const MutexWaitTest& keepWaiting);
    bool unlock();
    bool owns() const { return owns_; }

private:
    MutexLock* lock_;
    bool owns_ = false;
};

// The system name of a lock: "Global\" in front unless present, every backslash after the first
// one turned into "/". False (error 111) when the result is longer than kMutexMaxNameLength.
bool MakeNamedMutexName(const char* name, qel::basic_string* systemName);

// The platform mutex, one form per platform. Errors are system error codes.
void* CreateNamedMutex(const char* name, bool initialOwner, uint32_t* error);
// Waits up to timeoutMs (kMutexWaitForever: without end). False with error 258 on a timeout.
constexpr uint32_t kMutexWaitForever = 0xFFFFFFFFu;
bool WaitForNamedMutex(void* handle, uint32_t timeoutMs, bool* abandoned, uint32_t* error);
bool ReleaseNamedMutex(void* handle, uint32_t* error);
void CloseNamedMutex(void* handle);
