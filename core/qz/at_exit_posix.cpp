#include <pthread.h>

#include "core/qz/at_exit.h"

static_assert(sizeof(pthread_mutex_t) <= sizeof(qzLazyLock::storage), "mutex does not fit");

namespace {
pthread_mutex_t* AsMutex(qzLazyLockNative* lock) {
    return reinterpret_cast<pthread_mutex_t*>(lock);
}
}  // namespace

void qzLazyLockNativeInit(qzLazyLockNative* lock) {
    pthread_mutex_init(AsMutex(lock), nullptr);
}

// The mutex is left in place: a thread still inside a section when the lock dies must be able
// to finish it, and a dead lock is never locked again.
void qzLazyLockNativeDestroy(qzLazyLockNative*) {}

void qzAcquireLazyLock(qzLazyLockNative* lock) {
    pthread_mutex_lock(AsMutex(lock));
}

void qzReleaseLazyLock(qzLazyLockNative* lock) {
    pthread_mutex_unlock(AsMutex(lock));
}
