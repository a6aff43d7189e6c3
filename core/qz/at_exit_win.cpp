/*
 * Backs the lazy lock with a Windows SRW lock built in its storage. Locking is exclusive and not
 * recursive: a thread that acquires it again while holding it deadlocks.
 */
#include <windows.h>

#include "core/qz/at_exit.h"

static_assert(sizeof(SRWLOCK) <= sizeof(qzLazyLock::storage), "SRW lock does not fit");

namespace {
PSRWLOCK AsSrw(qzLazyLockNative* lock) {
    return reinterpret_cast<PSRWLOCK>(lock);
}
}  // namespace

void qzLazyLockNativeInit(qzLazyLockNative* lock) {
    InitializeSRWLock(AsSrw(lock));
}

// An SRW lock needs no destruction.
void qzLazyLockNativeDestroy(qzLazyLockNative*) {}

void qzAcquireLazyLock(qzLazyLockNative* lock) {
    AcquireSRWLockExclusive(AsSrw(lock));
}

void qzReleaseLazyLock(qzLazyLockNative* lock) {
    ReleaseSRWLockExclusive(AsSrw(lock));
}
