// Drawing into BGRA frames (engine internals).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cef.h"

namespace engine_impl {

struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<uint8_t>& pixels;  // width * height * 4 bytes, BGRA

    Canvas(int w, int h, std::vector<uint8_t>& p) : width(w), height(h), pixels(p) {
        pixels.assign(static_cast<size_t>(w) * h * 4, 0);
    }
    // Colours are 0xAARRGGBB, stored little-endian as B, G, R, A.
    void Fill(const CefRect& r, uint32_t color);
    void Frame(const CefRect& r, uint32_t color);
    // Returns the x after the text.
    int Text(int x, int y, const std::string& text, uint32_t color, int scale = 1);
};

// The rectangles (16-pixel tiles, merged) where two frames of the same size differ; the whole
// frame when the sizes differ or there was no frame before.
std::vector<CefRect> DiffRects(const std::vector<uint8_t>& before,
                               const std::vector<uint8_t>& after, int width, int height);

}  // namespace engine_impl
