// The frame path of the buffer paint mode, end to end in one process: a frame handed to the
// browser handler's render callback goes through BrowserService::OnPaint to a real scene service,
// which copies the dirty rectangle into the view's image buffer, a real shared-memory file of
// the scene folder. A client end of the message channel plays the scene client's part, and a
// sleeping child process lends it a live process id.
//
// Set against a plain memcpy of one 1920 x 1080 frame (8,294,400 bytes) in the same run, twice:
// BM_MemcpyFullFrame alone, and blocks of memcpys timed between blocks of each path benchmark's
// frames. The counters "x_memcpy" (over the interleaved memcpy, the steadier figure on a busy
// machine) and "x_memcpy_alone" give the ratios, and the medians are repeated at the end of the
// output. The Paint benchmarks measure the frame alone (the scene update that writes the client's
// messages runs unmeasured every 64 frames); the PaintAndUpdate ones add the scene update after
// every frame, as the service loop's next pass would. After each benchmark the image-buffer file
// is read back and compared with the frame, so a path that stopped copying fails loudly.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/host/browser_process_handler.h"
#include "browser/service/browser_service.h"
#include "engine/cef.h"
#include "engine/testing/engine_testing.h"
#include "scene/message_channel.h"
#include "scene/scene_service.h"

namespace {

using vrx::browser::BrowserService;
using vrx::browser::BrowserServiceEnvironment;
using vrx::scene::SceneServiceOutImpl;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 4;
// The scene service's first texture is the view's.
constexpr uint32_t kViewTexture = 1;
// Paints between two unmeasured scene updates and client reads: the UpdateBufferTexture messages
// queued or waiting in the client's inbox stay far below the message file's capacity.
constexpr int64_t kPaintsPerUpdate = 64;

// Everything the frame path needs, made once for the whole run.
class FramePath {
public:
    bool Start(std::string* error);
    void Stop();

    // One frame with these dirty rectangles, as the engine hands it to the render handler.
    void Paint(const std::vector<CefRect>& dirty) {
        handler_->OnPaint(browser_, PET_VIEW, dirty, frame_.data(), kWidth, kHeight);
    }
    // The service loop's scene update, which writes the queued messages to the client.
    void Update() { scene_->Update(); }
    // The client taking what it was sent.
    void Drain() { client_->Receive(&received_); }
    void Tick() {
        Update();
        Drain();
    }

    std::vector<uint8_t>& frame() { return frame_; }
    // Whether the image buffer holds the frame's pixels inside rect; false with a reason.
    bool BufferMatches(const CefRect& rect, std::string* error) const;
    bool Connected() const { return scene_ != nullptr && scene_->IsConnected(); }

private:
    std::string root_;
    pid_t peer_ = 0;
    std::unique_ptr<ShmemMessageChannel> client_;
    CefRefPtr<BrowserService> service_;
    SceneServiceOutImpl* scene_ = nullptr;
    CefRefPtr<vrx::browser::BrowserProcessHandler> handler_;
    CefRefPtr<CefBrowser> browser_;
    std::vector<uint8_t> frame_ = std::vector<uint8_t>(kFrameBytes);
    qel::vector<qel::basic_string> received_;
};

bool FramePath::Start(std::string* error) {
    // The scene folder in memory (the image buffers are temporary files on Windows, which the
    // system keeps in its cache); away from the user's own data folder in any case.
    char root[] = "/dev/shm/vrx-framebench-XXXXXX";
    char fallback[] = "/tmp/vrx-framebench-XXXXXX";
    const char* made = mkdtemp(root);
    if (made == nullptr) {
        made = mkdtemp(fallback);
    }
    if (made == nullptr) {
        *error = "no private folder for the scene files";
        return false;
    }
    root_ = made;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);

    peer_ = fork();
    if (peer_ == 0) {
        // Ends with the benchmark, however that ends; bounded all the same.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sleep(3600);
        _exit(0);
    }
    if (peer_ < 0) {
        *error = "no peer process";
        return false;
    }
    const uint32_t clientPid = static_cast<uint32_t>(peer_);
    const std::string channel = std::to_string(clientPid) + "_1";
    client_.reset(ShmemMessageChannel::Create(clientPid, channel.c_str()));
    if (!client_) {
        *error = "no client end of the message channel";
        return false;
    }
    client_->SetTargetProcess(static_cast<uint32_t>(getpid()));

    std::vector<std::string> args = {"VornhaleBrowser.exe",
                                     "--client=" + std::to_string(clientPid),
                                     "--uid=1",
                                     "--width=" + std::to_string(kWidth),
                                     "--height=" + std::to_string(kHeight),
                                     "--nocrashreport",
                                     "--nocrashdialog",
                                     "--cachepath=" + root_};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);

    engine::testing::Reset();
    BrowserServiceEnvironment environment = BrowserServiceEnvironment::Default();
    service_ = BrowserService::Create(static_cast<int>(args.size()), argv.data(), environment);
    if (!service_) {
        *error = "the browser service did not start";
        return false;
    }
    scene_ = static_cast<SceneServiceOutImpl*>(service_->GetSceneService());
    service_->OnBrowserConfig(vrx::browser::BrowserConfig());
    handler_ = service_->GetBrowserHandler();
    if (!handler_) {
        *error = "no browser handler";
        return false;
    }
    engine::testing::RunUntilIdle();
    browser_ = handler_->GetBrowser();
    if (!browser_) {
        *error = "no browser";
        return false;
    }
    // The engine's first frame made the view's texture; from here on the path is the steady one.
    Tick();
    if (scene_->GetBufferSize(kViewTexture) != kFrameBytes) {
        *error = "the view has no image buffer of a full frame";
        return false;
    }
    engine::testing::ClearRecorded();
    return true;
}

void FramePath::Stop() {
    browser_ = nullptr;
    if (handler_) {
        handler_->Shutdown();
        engine::testing::RunUntilIdle();
        handler_ = nullptr;
    }
    scene_ = nullptr;
    service_ = nullptr;
    CefShutdown();
    engine::testing::Reset();
    client_.reset();
    if (peer_ > 0) {
        kill(peer_, SIGKILL);
        waitpid(peer_, nullptr, 0);
        peer_ = 0;
    }
    if (!root_.empty()) {
        std::error_code failure;
        std::filesystem::remove_all(root_, failure);
        if (failure) {
            std::fprintf(stderr, "could not remove %s\n", root_.c_str());
        }
    }
}

bool FramePath::BufferMatches(const CefRect& rect, std::string* error) const {
    const std::string path = scene_->GetBufferFileName(kViewTexture).c_str();
    std::vector<uint8_t> bytes(kFrameBytes);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot read " + path;
        return false;
    }
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (got != bytes.size()) {
        *error = "short image buffer " + path;
        return false;
    }
    const size_t stride = static_cast<size_t>(kWidth) * 4;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        const size_t at = y * stride + static_cast<size_t>(rect.x) * 4;
        if (std::memcmp(bytes.data() + at, frame_.data() + at,
                        static_cast<size_t>(rect.width) * 4) != 0) {
            *error = "the image buffer does not hold the frame at row " + std::to_string(y);
            return false;
        }
    }
    return true;
}

FramePath* gPath = nullptr;
int gRound = 0;

// New pixels inside rect, so that the read-back shows this benchmark's copies.
void Repaint(const CefRect& rect) {
    const uint8_t value = static_cast<uint8_t>(0x40 + (++gRound % 0x80));
    const size_t stride = static_cast<size_t>(kWidth) * 4;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        std::memset(gPath->frame().data() + y * stride + static_cast<size_t>(rect.x) * 4,
                    value + y % 7, static_cast<size_t>(rect.width) * 4);
    }
}

void Check(benchmark::State& state, const CefRect& rect) {
    std::string error;
    if (!gPath->Connected()) {
        state.SkipWithError("the scene service lost its client");
    } else if (!gPath->BufferMatches(rect, &error)) {
        state.SkipWithError(error.c_str());
    }
}

// The target of every plain memcpy, touched once so that no copy pays for first faults.
std::vector<uint8_t>& CopyTarget() {
    static std::vector<uint8_t> target(kFrameBytes, 0);
    return target;
}

void CopyFrame() {
    std::memcpy(CopyTarget().data(), gPath->frame().data(), kFrameBytes);
    benchmark::ClobberMemory();
}

void BM_MemcpyFullFrame(benchmark::State& state) {
    for (auto _ : state) {
        CopyFrame();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

// Plain full-frame memcpys timed in blocks between blocks of measured frames, so that the path
// and its baseline see the same state of a shared machine (other work on it moves memory
// bandwidth a lot from one second to the next). Each block starts with one unmeasured copy, so
// that neither side pays for the caches the other left behind.
class InterleavedBaseline {
public:
    void CopyBlock(int copies) {
        CopyFrame();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < copies; ++i) {
            CopyFrame();
        }
        total_ += std::chrono::steady_clock::now() - start;
        count_ += copies;
    }
    double MeanMicroseconds() const {
        return count_ == 0 ? 0 : std::chrono::duration<double, std::micro>(total_).count() / count_;
    }

private:
    std::chrono::steady_clock::duration total_{0};
    int64_t count_ = 0;
};

struct PaintRun {
    CefRect rect;
    // The service loop's scene update after every frame, measured.
    bool update;
    // A block of kCopiesPerBlock memcpys follows each block of this many frames; both take some
    // milliseconds.
    int64_t framesPerBlock;
};

// Enough for the copies to settle into their steady speed after the block of frames.
constexpr int kCopiesPerBlock = 16;

// Paints with the run's dirty rectangle. Unmeasured: every kPaintsPerUpdate frames the scene
// update (unless measured with each frame) and the client's read, and after each block of frames
// a block of memcpys, whose mean goes to the counter "memcpy_us", and one frame that warms the
// path up again.
void RunPaints(benchmark::State& state, const PaintRun& run) {
    Repaint(run.rect);
    const std::vector<CefRect> dirty = {run.rect};
    InterleavedBaseline baseline;
    int64_t frames = 0;
    const auto paint = [&] {
        gPath->Paint(dirty);
        if (run.update) {
            gPath->Update();
        }
    };
    for (auto _ : state) {
        paint();
        ++frames;
        const bool drain = frames % kPaintsPerUpdate == 0;
        const bool block = frames % run.framesPerBlock == 0;
        if (drain || block) {
            state.PauseTiming();
            if (drain) {
                gPath->Tick();
            }
            if (block) {
                baseline.CopyBlock(kCopiesPerBlock);
                paint();
            }
            state.ResumeTiming();
        }
    }
    if (frames < run.framesPerBlock) {
        // A short run (Google Benchmark's first guesses) gets its baseline all the same.
        baseline.CopyBlock(kCopiesPerBlock);
    }
    gPath->Tick();
    state.counters["memcpy_us"] = baseline.MeanMicroseconds();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * run.rect.width *
                            run.rect.height * 4);
    Check(state, run.rect);
}

const CefRect kFullFrame(0, 0, kWidth, kHeight);
// Away from the corner, as a caret or a hover would be.
const CefRect kSmallRect(700, 400, 64, 16);

void BM_FullFramePaint(benchmark::State& state) {
    RunPaints(state, {kFullFrame, false, 16});
}

void BM_DirtyRectPaint(benchmark::State& state) {
    RunPaints(state, {kSmallRect, false, 4096});
}

void BM_FullFramePaintAndUpdate(benchmark::State& state) {
    RunPaints(state, {kFullFrame, true, 16});
}

void BM_DirtyRectPaintAndUpdate(benchmark::State& state) {
    RunPaints(state, {kSmallRect, true, 512});
}

// Repeated, so that the figures come from medians, which a busy machine disturbs less than single
// runs.
constexpr int kRepetitions = 5;
BENCHMARK(BM_MemcpyFullFrame)->Repetitions(kRepetitions)->ReportAggregatesOnly();
BENCHMARK(BM_FullFramePaint)->Repetitions(kRepetitions)->ReportAggregatesOnly();
BENCHMARK(BM_DirtyRectPaint)->Repetitions(kRepetitions)->ReportAggregatesOnly();
BENCHMARK(BM_FullFramePaintAndUpdate)->Repetitions(kRepetitions)->ReportAggregatesOnly();
BENCHMARK(BM_DirtyRectPaintAndUpdate)->Repetitions(kRepetitions)->ReportAggregatesOnly();

// The console output with the counters "x_memcpy" (the run's time over its interleaved memcpy's)
// and "x_memcpy_alone" (over the time of BM_MemcpyFullFrame's run of the same kind: single, mean
// or median) on each path benchmark, and the medians' figures again at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : benchmark::ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        std::vector<Run> runs = reports;
        for (Run& run : runs) {
            // A single run has no aggregate name; of the aggregates only mean and median are
            // times.
            const std::string& kind = run.aggregate_name;
            if (run.error_occurred || !(kind.empty() || kind == "mean" || kind == "median")) {
                continue;
            }
            const double us =
                run.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string& name = run.run_name.function_name;
            char line[256];
            const auto interleaved = run.counters.find("memcpy_us");
            if (interleaved == run.counters.end()) {
                alone_[kind] = us;
                std::snprintf(line, sizeof line, "%s: %.1f us", name.c_str(), us);
            } else {
                const double ratio = us / interleaved->second.value;
                run.counters["x_memcpy"] = benchmark::Counter(ratio);
                std::snprintf(line, sizeof line, "%s: %.2f us = %s x interleaved memcpy (%.1f us)",
                              name.c_str(), us, Ratio(ratio).c_str(), interleaved->second.value);
                // Absent when a filter left the memcpy alone out.
                const auto alone = alone_.find(kind);
                if (alone != alone_.end() && alone->second > 0) {
                    const double aloneRatio = us / alone->second;
                    run.counters["x_memcpy_alone"] = benchmark::Counter(aloneRatio);
                    std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line),
                                  " = %s x memcpy alone", Ratio(aloneRatio).c_str());
                }
            }
            if (kind != "mean") {
                summary_.emplace_back(line);
            }
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        benchmark::ConsoleReporter::Finalize();
        std::printf("full frame = %zu bytes; medians of %d repetitions:\n", kFrameBytes,
                    kRepetitions);
        for (const std::string& line : summary_) {
            std::printf("%s\n", line.c_str());
        }
    }

private:
    // A small rectangle's ratio reads better as a fraction as well.
    static std::string Ratio(double ratio) {
        char text[64];
        if (ratio > 0 && ratio < 0.1) {
            std::snprintf(text, sizeof text, "%.4f (1/%.0f)", ratio, 1 / ratio);
        } else {
            std::snprintf(text, sizeof text, "%.3f", ratio);
        }
        return text;
    }

    std::map<std::string, double> alone_;
    std::vector<std::string> summary_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    FramePath path;
    std::string error;
    if (!path.Start(&error)) {
        std::fprintf(stderr, "frame path: %s\n", error.c_str());
        path.Stop();
        return 1;
    }
    gPath = &path;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    gPath = nullptr;
    path.Stop();
    benchmark::Shutdown();
    return 0;
}
