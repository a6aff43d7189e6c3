/*
 * Checks that pixels written by EncodePng come back unchanged from DecodeStoredPng, and that
 * damaged, empty or zero-width input is refused.
 */
#include "tools/scene-client/image_file.h"

#include <gtest/gtest.h>

namespace scene_client {
namespace {

std::vector<uint8_t> Pattern(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    // The i / 13 term shifts the sequence, so it does not simply repeat every 256 bytes and
    // misplaced data shows up.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i * 7 + i / 13);
    return px;
}

// Frames small and large enough to need several stored blocks come back byte for byte.
TEST(ImageFile, PngRoundTrip) {
    // 300x200 gives 240000 pixel bytes, and a stored deflate block holds at most 65535, so at
    // least four are needed.
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {300, 200}}) {
        std::vector<uint8_t> px = Pattern(w, h);
        std::vector<uint8_t> back;
        int bw = 0, bh = 0;
        ASSERT_TRUE(DecodeStoredPng(EncodePng(px.data(), w, h), back, bw, bh)) << w << "x" << h;
        EXPECT_EQ(bw, w);
        EXPECT_EQ(bh, h);
        EXPECT_EQ(back, px);
    }
}

TEST(ImageFile, RejectsDamagedOrEmpty) {
    std::vector<uint8_t> px = Pattern(4, 4);
    std::vector<uint8_t> png = EncodePng(px.data(), 4, 4);
    std::vector<uint8_t> back;
    int w, h;
    // Byte 1 is the 'P' of the PNG signature.
    png[1] = 'X';
    EXPECT_FALSE(DecodeStoredPng(png, back, w, h));
    EXPECT_FALSE(DecodeStoredPng({}, back, w, h));
    EXPECT_FALSE(SavePng("unused.png", px.data(), 0, 4));
}

}  // namespace
}  // namespace scene_client
