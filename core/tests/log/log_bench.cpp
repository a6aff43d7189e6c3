// Cost of log records on the path every statement takes: formatting into the stack record and
// the append to the diagnostic rings (no sinks registered).

#include <benchmark/benchmark.h>

#include <string>

#include "core/log/log.h"

namespace {

void BM_NoiseRecordToRings(benchmark::State& state) {
    // Sinks and rings are process-wide, so clearing them here keeps what an earlier benchmark left
    // behind out of this one.
    FreeLogSinks();
    int frame = 0;
    for (auto _ : state) {
        // Masking with 7 keeps the last value to one digit (1, 2, ... 7, 0, 1), so the record has
        // the same length in every iteration. At NOISE level only the first ring takes it.
        VRX_LOG(NOISE, "VRX_Browser",
                "[BrowserProcessHandler] OnPaint type:PET_VIEW size:{%d, %d} rects:%d", 1920, 1080,
                ++frame & 7);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseRecordToRings);

// WARNING is the lowest level that enters all three rings, so each iteration pays for three
// appends instead of one.
void BM_WarningRecordToAllThreeRings(benchmark::State& state) {
    FreeLogSinks();
    for (auto _ : state) {
        VRX_LOG(WARNING, "Shmem", "failed to open '%s' with error %d",
                "C:\\Users\\u\\AppData\\Local\\Quillmarsh\\Scene\\scene_1_2_msg.shmem", 5);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WarningRecordToAllThreeRings);

void BM_PlainTextRecord(benchmark::State& state) {
    FreeLogSinks();
    for (auto _ : state) {
        VRX_LOG(INFO, "VRX_Browser", "first page load completed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainTextRecord);

void BM_LongRecordCut(benchmark::State& state) {
    FreeLogSinks();
    // 600 characters exceed the 511 a normal record can hold, so each iteration runs into the cut.
    std::string text(600, 'x');
    for (auto _ : state) {
        VRX_LOG(INFO, "VRX_Renderer", "%s", text.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LongRecordCut);

// Formatting alone, without the record header (clock, civil time, thread id) and delivery.
void BM_FormatterOnly(benchmark::State& state) {
    char buffer[512];
    int frame = 0;
    for (auto _ : state) {
        qzFormatter f(buffer, sizeof(buffer),
                      "[BrowserProcessHandler] OnPaint type:PET_VIEW size:{%d, %d} rects:%d");
        f.Append(1920).Append(1080).Append(++frame & 7);
        f.Finish();
        // Makes the compiler treat the buffer as used, otherwise it could drop the formatting
        // whose result nobody reads.
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatterOnly);

// Ring append alone, with a prepared record text.
void BM_DeliverPreparedRecord(benchmark::State& state) {
    FreeLogSinks();
    const char* text =
        "2026-01-02T03:04:05 {1a2c} [INFO] - [BrowserProcessHandler] OnLoadEnd frame:12345";
    for (auto _ : state) {
        DeliverLogRecord(LogLevel::INFO, "VRX_Browser", text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeliverPreparedRecord);

// Does no work, so the sink benchmark measures the dispatch and not the receiver.
void NullSink(void*, LogLevel, const char*, const char*) {}

void BM_RecordWithOneSink(benchmark::State& state) {
    FreeLogSinks();
    AddLogSink(nullptr, LogLevel::INFO, nullptr, &NullSink);
    for (auto _ : state) {
        VRX_LOG(INFO, "VRX_Browser", "count %d of %d", 3, 7);
    }
    // Unregisters the sink so that it does not add cost to whatever runs next.
    FreeLogSinks();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordWithOneSink);

void BM_RecordFromThreads(benchmark::State& state) {
    // One thread does the clearing. The library holds all threads at the start of the timed loop,
    // so the rings are empty before any of them logs.
    if (state.thread_index() == 0) {
        FreeLogSinks();
    }
    for (auto _ : state) {
        VRX_LOG(INFO, "VRX_Scene", "thread record %d", 42);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordFromThreads)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
