/*
 * Reads the host's clocks, sleeps and finds the local offset through POSIX calls. The counter
 * already runs in nanoseconds, so its frequency is a constant and converting its ticks changes
 * nothing.
 */
#include "core/qz/time.h"

#include <errno.h>
#include <time.h>

#include <atomic>
#include <climits>

namespace {

constexpr int32_t kBiasUnknown = INT32_MIN;
std::atomic<int32_t> g_localBias{kBiasUnknown};

int64_t ReadClock(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int64_t qzGetSystemTimeNs() {
    return ReadClock(CLOCK_REALTIME);
}

// The host counter counts nanoseconds.
int64_t qzGetPerformanceCounter() {
    return ReadClock(CLOCK_MONOTONIC);
}

uint64_t qzGetPerformanceFrequency() {
    return 1000000000u;
}

void qzSleepNanoseconds(int64_t nanoseconds) {
    // Whole milliseconds, as on Windows.
    const int64_t ms = nanoseconds / 1000000;
    if (ms <= 0) {
        return;
    }
    // tv_nsec has to stay below one second: 1500 ms becomes 1 s and 500,000,000 ns.
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    timespec remaining{};
    // A signal cuts the sleep short; carrying on with the rest keeps the full duration.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}

int32_t qzGetLocalTimeBias() {
    int32_t bias = g_localBias.load(std::memory_order_relaxed);
    if (bias == kBiasUnknown) {
        const time_t now = time(nullptr);
        tm local{};
        bias =
            localtime_r(&now, &local) != nullptr ? static_cast<int32_t>(local.tm_gmtoff / 60) : 0;
        // Threads racing here each store a value they worked out themselves, so relaxed order is
        // enough.
        g_localBias.store(bias, std::memory_order_relaxed);
    }
    return bias;
}
