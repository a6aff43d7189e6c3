/*
 * Implements the locks and condition variables on Windows by treating each one-pointer struct as
 * the system's own object and passing it to the slim lock functions. Locks are taken in exclusive
 * mode throughout, and the wait has to match that mode.
 */
#include "core/qz/sync.h"

#include <windows.h>

#include <cstring>

// The casts below hand these structs to Windows, which would write past a smaller one.
static_assert(sizeof(qzLock) == sizeof(SRWLOCK), "qzLock must have the layout of SRWLOCK");
static_assert(sizeof(qzCondition) == sizeof(CONDITION_VARIABLE),
              "qzCondition must have the layout of CONDITION_VARIABLE");

namespace {

PSRWLOCK Srw(qzLock* lock) {
    return reinterpret_cast<PSRWLOCK>(lock);
}

PCONDITION_VARIABLE Cv(qzCondition* condition) {
    return reinterpret_cast<PCONDITION_VARIABLE>(condition);
}

}  // namespace

bool qzInitializeLock(qzLock* lock) {
    InitializeSRWLock(Srw(lock));
    return true;
}

void qzAcquireLock(qzLock* lock) {
    AcquireSRWLockExclusive(Srw(lock));
}

void qzReleaseLock(qzLock* lock) {
    ReleaseSRWLockExclusive(Srw(lock));
}

void qzDestroyLock(qzLock*) {
    // Slim reader/writer locks hold no resources.
}

bool qzInitializeCondition(qzCondition* condition) {
    InitializeConditionVariable(Cv(condition));
    return true;
}

bool qzWaitCondition(qzCondition* condition, qzLock* lock) {
    // Flags 0 says the lock is held exclusively; with INFINITE, a timeout cannot be the cause of
    // false.
    return SleepConditionVariableSRW(Cv(condition), Srw(lock), INFINITE, 0) != FALSE;
}

void qzWakeAllCondition(qzCondition* condition) {
    WakeAllConditionVariable(Cv(condition));
}

void qzDestroyCondition(qzCondition* condition) {
    std::memset(condition, 0, sizeof(*condition));
}

uint32_t qzGetCurrentThreadId() {
    return GetCurrentThreadId();
}
