#include "scene/frame_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_test_support.h"

using namespace service_test;
using vrx::scene::CopySubRect;
using vrx::scene::Rect;
using vrx::scene::Vec2D;

namespace {

// A buffer name ("client_uid_texture") whose client is this process: a scene service starting
// meanwhile, in any process, removes files of clients that are not running.
std::string OwnBufferName(int texture) {
    return std::to_string(CurrentProcessId()) + "_9_" + std::to_string(texture);
}

TEST(CopySubRectTest, CopiesRowsToThePositionAndNothingElse) {
    std::vector<uint32_t> src(10 * 6);
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<uint32_t>(i + 1);
    }
    std::vector<uint32_t> dst(8 * 8, 0);
    CopySubRect(src.data(), Vec2D(10, 6), Rect(2, 1, 3, 2), dst.data(), Vec2D(8, 8), Vec2D(4, 5));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            uint32_t expected = 0;
            if (x >= 4 && x < 7 && y >= 5 && y < 7) {
                expected = src[(y - 5 + 1) * 10 + (x - 4 + 2)];
            }
            EXPECT_EQ(expected, dst[y * 8 + x]) << x << "," << y;
        }
    }
}

TEST(CopySubRectTest, RectanglesOutsideEitherImageCopyNothing) {
    struct Row {
        Rect rect;
        Vec2D position;
        bool logged;
    };
    const std::vector<Row> rows = {
        {Rect(-1, 0, 2, 2), Vec2D(0, 0), true},
        {Rect(0, -1, 2, 2), Vec2D(0, 0), true},
        {Rect(3, 0, 2, 2), Vec2D(3, 0), true},   // past the source's and destination's width
        {Rect(0, 3, 2, 2), Vec2D(0, 3), true},   // past the heights
        {Rect(0, 0, 2, 2), Vec2D(-1, 0), true},  // destination position before the start
        {Rect(2147483647, 0, 1, 1), Vec2D(0, 0), true},  // x + width would wrap in 32 bits
        {Rect(0, 0, 2147483647, 2147483647), Vec2D(0, 0), true},
        {Rect(0, 0, 0, 2), Vec2D(0, 0), false},  // empty: silent
        {Rect(0, 0, 2, -3), Vec2D(0, 0), false},
    };
    for (const Row& row : rows) {
        std::vector<uint32_t> src(16, 0xFFFFFFFFu);
        std::vector<uint32_t> dst(16, 0);
        LogRecorder log;
        CopySubRect(src.data(), Vec2D(4, 4), row.rect, dst.data(), Vec2D(4, 4), row.position);
        EXPECT_EQ(std::vector<uint32_t>(16, 0), dst);
        EXPECT_EQ(row.logged ? 1 : 0, log.Count("attempted to draw invalid sub-rect"));
    }
}

TEST(FrameWriterTest, AWriterNeedsItsResizeFunctionAndAName) {
    LogRecorder log;
    EXPECT_EQ(nullptr, vrx::scene::CreateFrameWriter(Vec2D(4, 4), "9_9_9", nullptr));
    EXPECT_EQ(1, log.Count("missing resize complete sending function"));
    auto writer = vrx::scene::CreateFrameWriter(Vec2D(4, 4), "", [](const Vec2D&, uint32_t) {});
    EXPECT_EQ(nullptr, writer);
    EXPECT_EQ(1, log.Count("failed to set GUID before binding image buffer"));
}

TEST(FrameWriterTest, ByteSizesAreSixtyFourBitAndAbsurdSizesAreRefused) {
    EXPECT_EQ(16384ull * 16384ull * 4ull, vrx::scene::TextureByteSize(Vec2D(16384, 16384)));
    EXPECT_EQ(65536ull * 65536ull * 4ull, vrx::scene::TextureByteSize(Vec2D(65536, 65536)));
    EXPECT_EQ(0u, vrx::scene::TextureByteSize(Vec2D(-2, 5)));
    std::vector<Vec2D> sizes;
    auto writer =
        vrx::scene::CreateFrameWriter(Vec2D(4, 4), OwnBufferName(1).c_str(),
                                      [&sizes](const Vec2D& s, uint32_t) { sizes.push_back(s); });
    ASSERT_NE(nullptr, writer);
    EXPECT_FALSE(writer->Resize(Vec2D(65536, 65536)));
    EXPECT_FALSE(writer->Resize(Vec2D(-4, 4)));
    EXPECT_FALSE(writer->Bind(0, 5));
    EXPECT_TRUE(sizes.empty());
}

TEST(FrameWriterTest, ARefusedResizeLeavesTheWriterAtZeroByZeroUntilAValidOne) {
    auto writer = vrx::scene::CreateFrameWriter(Vec2D(8, 8), OwnBufferName(3).c_str(),
                                                [](const Vec2D&, uint32_t) {});
    ASSERT_NE(nullptr, writer);
    for (const Vec2D& refused : {Vec2D(16385, 1), Vec2D(-1, 8), Vec2D(4, 2147483647)}) {
        ASSERT_TRUE(writer->Resize(Vec2D(8, 8)));
        EXPECT_FALSE(writer->Resize(refused));
        EXPECT_EQ(0, writer->GetSize().x);
        EXPECT_EQ(0, writer->GetSize().y);
        // The caller's frame is one row of the refused width: with the old 8 x 8 size the copy
        // would read 256 bytes of it. Under ASan a read past its end fails the test.
        std::vector<uint8_t> frame(4, 0xAB);
        LogRecorder log;
        writer->WriteRect(Rect(0, 0, 8, 8), frame.data());
        EXPECT_EQ(1, log.Count("attempted to draw invalid sub-rect"));
    }
    // A valid resize within the mapping brings the copies back.
    ASSERT_TRUE(writer->Resize(Vec2D(2, 2)));
    std::vector<uint8_t> frame(16, 0x5A);
    writer->WriteRect(Rect(0, 0, 2, 2), frame.data());
    std::vector<uint8_t> file;
    ASSERT_TRUE(ReadFileBytes(writer->GetFileName().c_str(), &file));
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(16, 0x5A),
              std::vector<uint8_t>(file.begin(), file.begin() + 16));
}

TEST(FrameWriterTest, BindingAgainDeletesTheFileOfTheEarlierBinding) {
    auto writer = vrx::scene::CreateFrameWriter(Vec2D(4, 4), OwnBufferName(2).c_str(),
                                                [](const Vec2D&, uint32_t) {});
    ASSERT_NE(nullptr, writer);
    const std::string first = writer->GetFileName().c_str();
    ASSERT_TRUE(FileExists(first));
    ASSERT_TRUE(writer->Bind(256, 3));
    const std::string second = writer->GetFileName().c_str();
    EXPECT_NE(first, second);
    EXPECT_FALSE(FileExists(first));
    // A refused binding also lets go of the file it replaces.
    EXPECT_FALSE(writer->Bind(0, 4));
    EXPECT_FALSE(FileExists(second));
}

}  // namespace
