// Cost of the browser handler's frame path: the size test, the dirty-rectangle union and the
// report under the view lock, per frame, for a 1920 x 1080 view (the listener does nothing).

#include <benchmark/benchmark.h>

#include <vector>

#include "browser/host/browser_process_handler.h"
#include "browser/host/tests/recording_listener.h"
#include "engine/cef.h"
#include "engine/testing/engine_testing.h"

namespace {

using vrx::browser::BrowserProcessHandler;
using vrx::browser::PaintMode;

// DoNotOptimize keeps the compiler from removing the work that produces the arguments, and the
// count shows whether every frame arrived.
class CountingListener : public vrx::browser::testing::RecordingListener {
public:
    void OnPaint(const CefRect&, cef_paint_element_type_t, const CefRect& dirty,
                 const void* buffer) override {
        benchmark::DoNotOptimize(dirty);
        benchmark::DoNotOptimize(buffer);
        ++frames;
    }
    void OnAcceleratedPaint(cef_paint_element_type_t, const CefRect& dirty, void* handle,
                            uint64_t offset) override {
        benchmark::DoNotOptimize(dirty);
        benchmark::DoNotOptimize(offset);
        ++frames;
    }
    long frames = 0;
};

// Sets up one engine and handler per benchmark run. The handler reports to the listener by
// pointer, so the listener must outlive it.
struct Engine {
    Engine(PaintMode mode) {
        engine::testing::Reset();
        CefSettings settings;
        settings.windowless_rendering_enabled = 1;
        CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
        vrx::browser::BrowserConfig config;
        handler = BrowserProcessHandler::Create(&listener, config, CefRect(0, 0, 1920, 1080), mode);
        engine::testing::RunUntilIdle();
    }
    // The browser has to finish closing and the handler has to be released before CefShutdown(),
    // hence the pump between the two.
    ~Engine() {
        handler->Shutdown();
        engine::testing::RunUntilIdle();
        handler = nullptr;
        CefShutdown();
        engine::testing::Reset();
    }
    CountingListener listener;
    CefRefPtr<BrowserProcessHandler> handler;
};

void BM_OnPaintView(benchmark::State& state) {
    Engine e(PaintMode::Buffer);
    std::vector<uint8_t> pixels(1920 * 1080 * 4);
    std::vector<CefRect> dirty;
    // The rectangles lie on separate rows, 32 apart and 16 high, so each one makes the union grow
    // and none can be skipped as already covered.
    for (int i = 0; i < state.range(0); ++i) {
        dirty.push_back(CefRect(16 * i, 32 * i, 64, 16));
    }
    CefRefPtr<CefBrowser> browser = e.handler->GetBrowser();
    for (auto _ : state) {
        e.handler->OnPaint(browser, PET_VIEW, dirty, pixels.data(), 1920, 1080);
    }
    state.SetItemsProcessed(state.iterations());
    // A dropped frame costs less than a reported one, so a run that lost some would show a time
    // that is too good.
    if (e.listener.frames != static_cast<long>(state.iterations())) {
        state.SkipWithError("frames were dropped");
    }
}
BENCHMARK(BM_OnPaintView)->Arg(1)->Arg(16)->Arg(256);

void BM_OnAcceleratedPaintPopup(benchmark::State& state) {
    Engine e(PaintMode::SharedTexture);
    std::vector<CefRect> dirty = {CefRect(0, 0, 200, 300)};
    CefRefPtr<CefBrowser> browser = e.handler->GetBrowser();
    // The popup needs its place and size before it is painted; 200 x 300 matches the dirty
    // rectangle.
    e.handler->OnPopupSize(browser, CefRect(30, 40, 200, 300));
    // No texture stands behind this handle, and the listener never opens it.
    void* handle = reinterpret_cast<void*>(0x1234);
    for (auto _ : state) {
        e.handler->OnAcceleratedPaint(browser, PET_POPUP, dirty, handle);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnAcceleratedPaintPopup);

}  // namespace

BENCHMARK_MAIN();
