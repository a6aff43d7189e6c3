#pragma once

// The at-exit registry and the lazily created process locks that depend on it.
//
// Callbacks registered here run once, newest first, when qzRunAtExit is called at process exit.
// A qzLazyLock is created on first use and becomes dead once the registry has run: from then on
// every section locked through it runs unlocked, so code called during static destruction (the
// logging core above all) keeps working after its lock is gone.

#include <cstdint>

// Capacity of the registry; later registrations are refused.
constexpr uint64_t kqzAtExitCapacity = 512;

// Adds callback(data) to the registry. False when the registry is full or has already run.
bool qzRegisterAtExit(void (*callback)(void*), void* data);

// Runs and empties the registry, newest entry first, outside the registry lock, and closes it.
void qzRunAtExit();

// Adds a handler that the runtime exit handler calls after qzRunAtExit has run the registry
// (newest first), for clean-up that must come after every registry entry whatever the order of
// static initialisation (the log-file writer). At most 8; false when full.
bool qzRegisterAfterAtExit(void (*handler)());

// The OS lock inside a qzLazyLock: an SRW lock on Windows, a mutex on the host.
struct qzLazyLockNative;

void qzAcquireLazyLock(qzLazyLockNative* lock);
void qzReleaseLazyLock(qzLazyLockNative* lock);

// Lives in zero-initialised static storage; needs no constructor.
struct qzLazyLock {
    // Initialises on first use; returns the lock to acquire, or null once the lock is dead.
    qzLazyLockNative* Get();
    // Initialises on first use without handing the lock out.
    void Initialize();
    bool IsDead() const { return __atomic_load_n(&dead, __ATOMIC_ACQUIRE) != 0; }
    // The lock itself whether dead or not (the registry tests the dead flag on its own).
    qzLazyLockNative* Native();

    // Large enough for a pthread mutex; the SRW lock uses the first word.
    alignas(8) unsigned char storage[64];
    uint8_t initialised;
    uint8_t dead;
    uint8_t spin;
};

// Holds a lazy lock for a scope. Release asks the lock again, so a lock that died inside the
// scope is not released.
class qzLazyLockGuard {
public:
    explicit qzLazyLockGuard(qzLazyLock& lock) : lock_(lock) {
        if (qzLazyLockNative* native = lock_.Get()) {
            qzAcquireLazyLock(native);
        }
    }
    ~qzLazyLockGuard() {
        if (qzLazyLockNative* native = lock_.Get()) {
            qzReleaseLazyLock(native);
        }
    }
    qzLazyLockGuard(const qzLazyLockGuard&) = delete;
    qzLazyLockGuard& operator=(const qzLazyLockGuard&) = delete;

private:
    qzLazyLock& lock_;
};

// Test support: reopens the registry and drops its entries without running them, so that tests
// can exercise the registry more than once in one process. Never called by the system.
void qzResetAtExitForTesting();
