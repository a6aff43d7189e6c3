// qzSPrintf against the C library's snprintf on the forms the system formats most: integers,
// strings and doubles.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/qz/format.h"

namespace {

// Both sides of a comparison use this loop, so they carry the same overhead. format gets the
// buffer and its size and returns the length, which is summed for the throughput figure; the
// outputs all fit into 256 bytes.
template <typename F>
void Run(benchmark::State& state, F&& format) {
    char buffer[256];
    int64_t bytes = 0;
    for (auto _ : state) {
        int64_t n = format(buffer, sizeof buffer);
        // Without this the compiler could drop the formatting, since nothing reads the buffer.
        benchmark::DoNotOptimize(buffer);
        bytes += n;
    }
    state.SetBytesProcessed(bytes);
}

// Volatile inputs keep the compiler from folding the calls.
volatile int gInt = -123456789;
volatile long long gInt64 = 1234567890123456789LL;
volatile double gDouble = 3.14159265358979;
volatile double gLarge = 6.02214076e23;
// The pointer itself is volatile, not the characters, so it is loaded again at each use.
const char* volatile gText = "window.scrollTo";

// Covers a sign, blank fill, zero fill and a 64-bit value in one call; 0xBEEF prints as 0000beef.
void BM_Integers_qzSPrintf(benchmark::State& state) {
    Run(state, [](char* b, size_t n) {
        return qzSPrintf(b, n, "%d %5u %08x %lld", gInt, 42u, 0xBEEFu, gInt64);
    });
}
void BM_Integers_snprintf(benchmark::State& state) {
    Run(state, [](char* b, size_t n) {
        // snprintf returns an int, so it is widened to the type the other side returns.
        return static_cast<int64_t>(snprintf(b, n, "%d %5u %08x %lld", gInt, 42u, 0xBEEFu, gInt64));
    });
}

// The text has 15 characters, so the second directive adds five blanks and the third cuts it to
// "windo".
void BM_Strings_qzSPrintf(benchmark::State& state) {
    Run(state,
        [](char* b, size_t n) { return qzSPrintf(b, n, "[%s] %-20s|%.5s", gText, gText, gText); });
}
void BM_Strings_snprintf(benchmark::State& state) {
    Run(state, [](char* b, size_t n) {
        return static_cast<int64_t>(snprintf(b, n, "[%s] %-20s|%.5s", gText, gText, gText));
    });
}

// The first two directives print in fixed notation. The large value makes both %g and %e use an
// exponent.
void BM_Doubles_qzSPrintf(benchmark::State& state) {
    Run(state, [](char* b, size_t n) {
        return qzSPrintf(b, n, "%f %.2f %g %e", gDouble, gDouble, gLarge, gLarge);
    });
}
void BM_Doubles_snprintf(benchmark::State& state) {
    Run(state, [](char* b, size_t n) {
        return static_cast<int64_t>(
            snprintf(b, n, "%f %.2f %g %e", gDouble, gDouble, gLarge, gLarge));
    });
}

// A log line: mostly ordinary text around one conversion.
void BM_LogLine_qzSPrintf(benchmark::State& state) {
    Run(state, [](char* b, size_t n) {
        return qzSPrintf(b, n, "[BrowserProcessHandler] OnLoadEnd frame:%lld", gInt64);
    });
}
void BM_LogLine_snprintf(benchmark::State& state) {
    Run(state, [](char* b, size_t n) {
        return static_cast<int64_t>(
            snprintf(b, n, "[BrowserProcessHandler] OnLoadEnd frame:%lld", gInt64));
    });
}

// Each pair is registered together so that its two results appear next to each other.
BENCHMARK(BM_Integers_qzSPrintf);
BENCHMARK(BM_Integers_snprintf);
BENCHMARK(BM_Strings_qzSPrintf);
BENCHMARK(BM_Strings_snprintf);
BENCHMARK(BM_Doubles_qzSPrintf);
BENCHMARK(BM_Doubles_snprintf);
BENCHMARK(BM_LogLine_qzSPrintf);
BENCHMARK(BM_LogLine_snprintf);

}  // namespace

// Supplies main(), which runs the benchmarks registered above.
BENCHMARK_MAIN();
