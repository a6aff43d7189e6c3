#pragma once

// In-process locks and condition variables: Windows slim reader/writer locks (always taken
// exclusively) and condition variables, with a pthread form for the host build. Locks are not
// re-entrant.

#include <cstdint>

#if defined(_WIN32)
// Same layout as SRWLOCK and CONDITION_VARIABLE (one pointer each), so that this header does not
// pull in windows.h. A zero-filled object is a valid, unlocked lock.
struct qzLock {
    void* opaque;
};
struct qzCondition {
    void* opaque;
};
#else
#include <pthread.h>
struct qzLock {
    pthread_mutex_t mutex;
};
struct qzCondition {
    pthread_cond_t cond;
};
#endif

bool qzInitializeLock(qzLock* lock);
void qzAcquireLock(qzLock* lock);
void qzReleaseLock(qzLock* lock);
void qzDestroyLock(qzLock* lock);

bool qzInitializeCondition(qzCondition* condition);
// Waits with the lock held exclusively; the lock is released while sleeping and held again on
// return. Returns false when the wait failed. Wake-ups may be spurious: test the condition again.
bool qzWaitCondition(qzCondition* condition, qzLock* lock);
void qzWakeAllCondition(qzCondition* condition);
void qzDestroyCondition(qzCondition* condition);

uint32_t qzGetCurrentThreadId();

// Acquires the lock for the scope.
class qzLockGuard {
public:
    explicit qzLockGuard(qzLock* lock) : lock_(lock) { qzAcquireLock(lock_); }
    ~qzLockGuard() { qzReleaseLock(lock_); }
    qzLockGuard(const qzLockGuard&) = delete;
    qzLockGuard& operator=(const qzLockGuard&) = delete;

private:
    qzLock* lock_;
};

// Acquires the lock (unless told it is already held or to defer) and releases it at the end of
// the scope only when it still owns it.
class qzUniqueLock {
public:
    struct DeferLock {};
    struct AdoptLock {};

    explicit qzUniqueLock(qzLock* lock) : lock_(lock), owns_(false) { this->lock(); }
    qzUniqueLock(qzLock* lock, DeferLock) : lock_(lock), owns_(false) {}
    qzUniqueLock(qzLock* lock, AdoptLock) : lock_(lock), owns_(true) {}
    ~qzUniqueLock() {
        if (owns_) {
            qzReleaseLock(lock_);
        }
    }
    qzUniqueLock(const qzUniqueLock&) = delete;
    qzUniqueLock& operator=(const qzUniqueLock&) = delete;

    void lock() {
        if (!owns_) {
            qzAcquireLock(lock_);
            owns_ = true;
        }
    }
    void unlock() {
        if (owns_) {
            qzReleaseLock(lock_);
            owns_ = false;
        }
    }
    bool owns() const { return owns_; }
    qzLock* mutex() const { return lock_; }

private:
    qzLock* lock_;
    bool owns_;
};
