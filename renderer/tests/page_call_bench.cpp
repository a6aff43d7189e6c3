// The renderer's page-call path: a page calls a registered function and the handler converts its
// arguments into the message form (the scroll-size report runs once per animation frame).
#include <benchmark/benchmark.h>

#include "engine/cef.h"
#include "engine/testing/engine_testing.h"
#include "renderer/javascript_handler.h"

namespace {

namespace et = engine::testing;
using vrx::browser::JavascriptHandler;

// Accepts each call and adds up the converted arguments rather than the calls: a call with two
// arguments raises `calls` by 2.
class CountingListener : public vrx::browser::JavascriptExecuteListener {
public:
    int64_t calls = 0, ids = 0;
    void OnJSFuncCalled(const qel::basic_string&, CefRefPtr<CefListValue> arguments) override {
        calls += static_cast<int64_t>(arguments->GetSize());
    }
    int64_t GetNextCallbackId() override { return ids++; }
    bool AcceptsJSFuncCall(const qel::basic_string&) override { return true; }
};

class Page : public CefClient, public CefRenderHandler {
public:
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& r) override { r = CefRect(0, 0, 32, 32); }
    void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*, int,
                 int) override {}

private:
    IMPLEMENT_REFCOUNTING(Page);
};

// A page context of the engine's test face for the benchmark's lifetime.
struct Fixture {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefV8Context> context;
    Fixture() {
        // The test engine's state is global, so it is cleared before start-up here and again after
        // shutdown.
        et::Reset();
        CefSettings settings;
        settings.windowless_rendering_enabled = 1;
        CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
        CefWindowInfo info;
        info.SetAsWindowless(nullptr);
        browser = CefBrowserHost::CreateBrowserSync(info, new Page(), "about:blank",
                                                    CefBrowserSettings(), nullptr, nullptr);
        // The page loads while the queue is pumped, so the main frame's context is fetched after
        // this.
        et::RunUntilIdle();
        context = et::MainFrameContext();
    }
    ~Fixture() {
        // CEF wants its objects released before CefShutdown, so the context goes first, then the
        // browser is closed, its reference dropped and the queue pumped to finish the close.
        context = nullptr;
        browser->GetHost()->CloseBrowser(true);
        browser = nullptr;
        et::RunUntilIdle();
        CefShutdown();
        et::Reset();
    }
};

void CallRegistered(benchmark::State& state, CefV8ValueList (*make)()) {
    // Declared first so that it is destroyed last: the handler, function and argument references
    // below are gone before its destructor shuts the engine down.
    Fixture f;
    CountingListener listener;
    CefRefPtr<JavascriptHandler> h = new JavascriptHandler(f.context, &listener);
    h->RegisterFunction("scene", "f", 0);
    // V8 arrays can be created only inside an entered context, so `make` has to run between Enter
    // and Exit.
    f.context->Enter();
    CefRefPtr<CefV8Value> fn = f.context->GetGlobal()->GetValue("scene")->GetValue("f");
    // Built once outside the timed loop, so the loop measures the call and the conversion and not
    // the making of the V8 values.
    const CefV8ValueList args = make();
    for (auto _ : state)
        benchmark::DoNotOptimize(fn->ExecuteFunction(nullptr, args));
    f.context->Exit();
    // Items are top-level arguments: 2 per iteration for ScrollSize, 4 for Mixed and 1 for Wide.
    state.SetItemsProcessed(listener.calls);
    h->ReleaseContext();
}

CefV8ValueList ScrollSize() {
    return {CefV8Value::CreateInt(1280), CefV8Value::CreateInt(3000)};
}

// Four top-level arguments, one of them an array of three, so that one call converts several value
// types and one level of nesting.
CefV8ValueList Mixed() {
    CefRefPtr<CefV8Value> list = CefV8Value::CreateArray(3);
    list->SetValue(0, CefV8Value::CreateBool(true));
    list->SetValue(1, CefV8Value::CreateDouble(2.5));
    list->SetValue(2, CefV8Value::CreateString("element"));
    return {CefV8Value::CreateInt(1), CefV8Value::CreateString("a text of some length"), list,
            CefV8Value::CreateNull()};
}

// A single argument holding 1000 doubles. It counts as one item per call, so compare its time per
// iteration with the others and not its item rate.
CefV8ValueList Wide() {
    CefRefPtr<CefV8Value> list = CefV8Value::CreateArray(1000);
    for (int i = 0; i < 1000; ++i)
        list->SetValue(i, CefV8Value::CreateDouble(i));
    return {list};
}

void BM_ScrollSizeCall(benchmark::State& state) {
    CallRegistered(state, &ScrollSize);
}
void BM_MixedArgumentsCall(benchmark::State& state) {
    CallRegistered(state, &Mixed);
}
void BM_ThousandNumbersCall(benchmark::State& state) {
    CallRegistered(state, &Wide);
}

BENCHMARK(BM_ScrollSizeCall);
BENCHMARK(BM_MixedArgumentsCall);
BENCHMARK(BM_ThousandNumbersCall);

}  // namespace

BENCHMARK_MAIN();
