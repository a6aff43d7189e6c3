/*
 * Backs the lock and condition functions with a default pthread mutex and condition variable.
 * Initialise each object before first use, and destroy it only when no thread holds the lock or
 * waits on the condition.
 */
#include "core/qz/sync.h"

#include <sys/syscall.h>
#include <unistd.h>

bool qzInitializeLock(qzLock* lock) {
    // pthread calls return the error number instead of setting errno, so zero is the one success
    // value.
    return pthread_mutex_init(&lock->mutex, nullptr) == 0;
}

void qzAcquireLock(qzLock* lock) {
    pthread_mutex_lock(&lock->mutex);
}

void qzReleaseLock(qzLock* lock) {
    pthread_mutex_unlock(&lock->mutex);
}

void qzDestroyLock(qzLock* lock) {
    pthread_mutex_destroy(&lock->mutex);
}

bool qzInitializeCondition(qzCondition* condition) {
    return pthread_cond_init(&condition->cond, nullptr) == 0;
}

bool qzWaitCondition(qzCondition* condition, qzLock* lock) {
    return pthread_cond_wait(&condition->cond, &lock->mutex) == 0;
}

void qzWakeAllCondition(qzCondition* condition) {
    pthread_cond_broadcast(&condition->cond);
}

void qzDestroyCondition(qzCondition* condition) {
    pthread_cond_destroy(&condition->cond);
}

uint32_t qzGetCurrentThreadId() {
    // Every log record asks for it; the system call costs more than the rest of the header.
    thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}
