#include "core/qz/at_exit.h"

#include <cstdlib>

// Primitive operations on the OS lock, from at_exit_win.cpp or at_exit_posix.cpp.
void qzLazyLockNativeInit(qzLazyLockNative* lock);
void qzLazyLockNativeDestroy(qzLazyLockNative* lock);

namespace {

struct AtExitEntry {
    void (*callback)(void*);
    void* data;
};

// Zero-initialised static storage: usable before any constructor has run.
struct AtExitRegistry {
    AtExitEntry entries[kqzAtExitCapacity];
    uint64_t count;
    uint8_t closed;
    qzLazyLock lock;
};
AtExitRegistry g_registry;

void KillLazyLock(void* data) {
    qzLazyLock* lock = static_cast<qzLazyLock*>(data);
    if (lock->initialised != 0 && !lock->IsDead()) {
        qzLazyLockNativeDestroy(lock->Native());
    }
    // Other threads read both flags with atomic loads.
    __atomic_store_n(&lock->initialised, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&lock->dead, 1, __ATOMIC_RELEASE);
}

// Releases the registry lock if the critical section is left by an exception thrown from a
// callback's copy or anything else inside it.
class qzAtExitGuard {
public:
    explicit qzAtExitGuard(qzLazyLock& lock) : lock_(lock) {
        lock_.Initialize();
        if (!lock_.IsDead()) {
            qzAcquireLazyLock(lock_.Native());
            held_ = true;
        }
    }
    ~qzAtExitGuard() { Release(); }
    void Release() {
        if (held_) {
            held_ = false;
            qzReleaseLazyLock(lock_.Native());
        }
    }
    qzAtExitGuard(const qzAtExitGuard&) = delete;
    qzAtExitGuard& operator=(const qzAtExitGuard&) = delete;

private:
    qzLazyLock& lock_;
    bool held_ = false;
};

constexpr int kAfterAtExitCapacity = 8;
void (*g_afterAtExit[kAfterAtExitCapacity])();
int g_afterAtExitCount;  // guarded by the registry lock

// Runs the registry when the process exits through the runtime, then the handlers that must
// follow it.
struct RegisterAtExitRun {
    RegisterAtExitRun() { std::atexit(&RunAtExitHandler); }
    static void RunAtExitHandler() {
        qzRunAtExit();
        // The registry lock is dead now: nothing else runs concurrently with exit handlers.
        for (int i = g_afterAtExitCount; i > 0; --i) {
            g_afterAtExit[i - 1]();
        }
        g_afterAtExitCount = 0;
    }
};
RegisterAtExitRun g_registerAtExitRun;

}  // namespace

qzLazyLockNative* qzLazyLock::Native() {
    return reinterpret_cast<qzLazyLockNative*>(storage);
}

void qzLazyLock::Initialize() {
    if (IsDead()) {
        return;
    }
    while (__atomic_exchange_n(&spin, 1, __ATOMIC_ACQUIRE) != 0) {
    }
    if (__atomic_load_n(&initialised, __ATOMIC_ACQUIRE) == 0) {
        qzLazyLockNativeInit(Native());
        __atomic_store_n(&initialised, 1, __ATOMIC_RELEASE);
        __atomic_store_n(&spin, 0, __ATOMIC_RELEASE);
        // Registered outside the spin section: the registry's own lock comes through here too.
        qzRegisterAtExit(&KillLazyLock, this);
    } else {
        __atomic_store_n(&spin, 0, __ATOMIC_RELEASE);
    }
}

qzLazyLockNative* qzLazyLock::Get() {
    if (IsDead()) {
        return nullptr;
    }
    Initialize();
    return IsDead() ? nullptr : Native();
}

bool qzRegisterAtExit(void (*callback)(void*), void* data) {
    if (__atomic_load_n(&g_registry.closed, __ATOMIC_ACQUIRE) != 0) {
        return false;
    }
    qzAtExitGuard guard(g_registry.lock);
    if (g_registry.closed != 0 || g_registry.count == kqzAtExitCapacity) {
        return false;
    }
    g_registry.entries[g_registry.count] = AtExitEntry{callback, data};
    ++g_registry.count;
    return true;
}

bool qzRegisterAfterAtExit(void (*handler)()) {
    qzAtExitGuard guard(g_registry.lock);
    if (g_afterAtExitCount == kAfterAtExitCapacity) {
        return false;
    }
    g_afterAtExit[g_afterAtExitCount++] = handler;
    return true;
}

void qzRunAtExit() {
    AtExitEntry local[kqzAtExitCapacity];
    uint64_t count = 0;
    {
        qzAtExitGuard guard(g_registry.lock);
        count = g_registry.count;
        for (uint64_t i = 0; i < count; ++i) {
            local[i] = g_registry.entries[i];
        }
        g_registry.count = 0;
        __atomic_store_n(&g_registry.closed, 1, __ATOMIC_RELEASE);
    }
    // Outside the lock: a callback may register (refused now) or lock again.
    for (uint64_t i = count; i > 0; --i) {
        local[i - 1].callback(local[i - 1].data);
    }
}

void qzResetAtExitForTesting() {
    qzAtExitGuard guard(g_registry.lock);
    g_registry.count = 0;
    __atomic_store_n(&g_registry.closed, 0, __ATOMIC_RELEASE);
}
