// Copying dirty rectangles into an image buffer, against a plain memcpy of the same rows.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "scene/frame_writer.h"

namespace {

using vrx::scene::Rect;
using vrx::scene::Vec2D;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Both images are filled here, outside the timed loop, so their memory has already been written
// when the timing starts.
struct Frames {
    Frames()
        : src(static_cast<size_t>(kWidth) * kHeight * 4, 0x5A),
          dst(static_cast<size_t>(kWidth) * kHeight * 4, 0) {}
    std::vector<uint8_t> src;
    std::vector<uint8_t> dst;
};

// The width alone picks the position, so a full-width case starts at the corner. Any other size
// must fit from (700, 400): at most 1220 wide and 680 high.
Rect RectOf(const benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    // Small rectangles sit away from the corner, as a caret or a hover would.
    return w == kWidth ? Rect(0, 0, w, h) : Rect(700, 400, w, h);
}

void BM_CopySubRect(benchmark::State& state) {
    Frames f;
    const Rect r = RectOf(state);
    for (auto _ : state) {
        vrx::scene::CopySubRect(f.src.data(), Vec2D(kWidth, kHeight), r, f.dst.data(),
                                Vec2D(kWidth, kHeight), Vec2D(r.x, r.y));
        // Makes the compiler assume the memory is read, so it cannot drop the copies as unused.
        benchmark::ClobberMemory();
    }
    // The cast makes the whole product 64-bit; 259 full frames of 8294400 bytes would already
    // overflow 32 bits.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * r.width * r.height * 4);
}

void BM_PlainRowMemcpy(benchmark::State& state) {
    Frames f;
    const Rect r = RectOf(state);
    const size_t stride = static_cast<size_t>(kWidth) * 4;
    for (auto _ : state) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            // One offset serves both images, because the rectangle keeps its position: (700, 400)
            // gives 400 * 7680 + 2800 = 3074800.
            const size_t at = y * stride + static_cast<size_t>(r.x) * 4;
            std::memcpy(f.dst.data() + at, f.src.data() + at, static_cast<size_t>(r.width) * 4);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * r.width * r.height * 4);
}

BENCHMARK(BM_CopySubRect)->Args({kWidth, kHeight})->Args({64, 64})->Args({16, 20});
BENCHMARK(BM_PlainRowMemcpy)->Args({kWidth, kHeight})->Args({64, 64})->Args({16, 20});

}  // namespace

BENCHMARK_MAIN();
