// Reading a typical Navigate and a GetZoom, and writing a page-load message, the per-message
// costs of the browser protocol.

#include <benchmark/benchmark.h>

#include "browser/service/message_serializer.h"

namespace {

using vrx::browser::BrowserServiceCallbacks;
using vrx::browser::BrowserState;
using vrx::browser::HeaderMap;
using vrx::browser::MessageSerializer;
using vrx::browser::NavigationType;

void BM_ReadNavigate(benchmark::State& state) {
    uint64_t calls = 0;
    BrowserServiceCallbacks callbacks;
    callbacks.onNavigate = [&calls](NavigationType, qel::basic_string&& url, HeaderMap&&) {
        // Adding the URL's length makes the counter depend on the parsed text, so the result of
        // the read is used.
        calls += url.size();
    };
    // Built once outside the timed loop, so the figures leave out setting up the serializer.
    MessageSerializer codec(std::move(callbacks));
    const qel::basic_string text(
        R"({"type":1,"nav_type":0,"url":"https://www.example.test/path/to/page?query=1&b=2",)"
        R"("header_map":[{"key":"X-Token","value":"abcdef0123456789"},{"key":"Accept",)"
        R"("value":"text/html"}]})");
    for (auto _ : state) {
        codec.ReadMessage(text);
    }
    // Nothing else reads the sum; this keeps the compiler from treating it as unused.
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_ReadNavigate);

void BM_ReadGetZoom(benchmark::State& state) {
    uint64_t calls = 0;
    BrowserServiceCallbacks callbacks;
    callbacks.onGetZoom = [&calls]() { ++calls; };
    MessageSerializer codec(std::move(callbacks));
    // A message with no member but its code, so little is timed beyond parsing and finding the
    // slot.
    const qel::basic_string text(R"({"type":17})");
    for (auto _ : state) {
        codec.ReadMessage(text);
    }
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_ReadGetZoom);

void BM_WritePageLoadCompleted(benchmark::State& state) {
    // The write methods work with empty slots, so a default record is enough.
    MessageSerializer codec{BrowserServiceCallbacks()};
    BrowserState page;
    page.response.status = 200;
    page.response.header_map.emplace(qel::basic_string("Content-Type"),
                                     qel::basic_string("text/html; charset=utf-8"));
    const qel::basic_string url("https://www.example.test/path/to/page?query=1&b=2");
    for (auto _ : state) {
        // The returned string is created and destroyed in each pass, so that cost is part of the
        // time.
        benchmark::DoNotOptimize(codec.WritePageLoadCompleted(url, page));
    }
}
BENCHMARK(BM_WritePageLoadCompleted);

}  // namespace

BENCHMARK_MAIN();
