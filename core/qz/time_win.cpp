#include "core/qz/time.h"

#include <windows.h>

#include <atomic>
#include <climits>

namespace {

using SystemTimeFunction = void(WINAPI*)(LPFILETIME);

uint64_t ReadFileTime(SystemTimeFunction fn) {
    FILETIME ft{};
    fn(&ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void WINAPI ResolveSystemTime(LPFILETIME out);

// Starts as the resolver; the first call replaces it with the best function the system offers.
// Concurrent first calls may both resolve; they store the same value.
std::atomic<SystemTimeFunction> g_systemTime{&ResolveSystemTime};

void WINAPI ResolveSystemTime(LPFILETIME out) {
    SystemTimeFunction chosen = &GetSystemTimeAsFileTime;
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        // The precise clock exists from Windows 8 on; older systems keep the coarse one.
        auto precise = reinterpret_cast<SystemTimeFunction>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime")));
        if (precise != nullptr) {
            FILETIME ft{};
            precise(&ft);
            if (ft.dwLowDateTime != 0 || ft.dwHighDateTime != 0) {
                g_systemTime.store(precise, std::memory_order_relaxed);
                *out = ft;
                return;
            }
        }
    }
    g_systemTime.store(chosen, std::memory_order_relaxed);
    chosen(out);
}

std::atomic<uint64_t> g_frequency{0};

// Not yet computed; no real zone is this far from UTC.
constexpr int32_t kBiasUnknown = INT32_MIN;
std::atomic<int32_t> g_localBias{kBiasUnknown};

}  // namespace

int64_t qzGetSystemTimeNs() {
    return qzFileTimeToUnixNs(ReadFileTime(g_systemTime.load(std::memory_order_relaxed)));
}

int64_t qzGetPerformanceCounter() {
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

uint64_t qzGetPerformanceFrequency() {
    uint64_t f = g_frequency.load(std::memory_order_relaxed);
    if (f == 0) {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        f = static_cast<uint64_t>(value.QuadPart);
        g_frequency.store(f, std::memory_order_relaxed);
    }
    return f;
}

void qzSleepNanoseconds(int64_t nanoseconds) {
    const int64_t ms = nanoseconds / 1000000;
    if (ms < 0) {
        // A deadline already passed must not turn into an endless sleep.
        Sleep(0);
    } else if (ms <= static_cast<int64_t>(UINT32_MAX)) {
        Sleep(static_cast<DWORD>(ms));
    } else {
        Sleep(INFINITE);
    }
}

int32_t qzGetLocalTimeBias() {
    int32_t bias = g_localBias.load(std::memory_order_relaxed);
    if (bias == kBiasUnknown) {
        TIME_ZONE_INFORMATION info{};
        const DWORD zone = GetTimeZoneInformation(&info);
        if (zone == TIME_ZONE_ID_INVALID) {
            bias = 0;
        } else {
            bias = -static_cast<int32_t>(info.Bias);
            if (zone == TIME_ZONE_ID_DAYLIGHT) {
                bias += 60;
            }
        }
        g_localBias.store(bias, std::memory_order_relaxed);
    }
    return bias;
}
