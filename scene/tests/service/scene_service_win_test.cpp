// Windows only: files that another process holds open cannot be replaced, so an image buffer
// left by an earlier run with the same names is joined at its own size.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/scene_service.h"
#include "service_test_support.h"

using namespace service_test;
using vrx::scene::Rect;
using vrx::scene::SceneService;
using vrx::scene::SceneServiceCallbacks;
using vrx::scene::Vec2D;

namespace {

// A file held open as the client would hold it (no delete sharing), with known bytes.
class HeldFile {
public:
    HeldFile(const std::string& path, size_t size) : bytes_(size) {
        for (size_t i = 0; i < size; ++i) {
            bytes_[i] = static_cast<uint8_t>(0xA0 + i % 16);
        }
        handle_ =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(handle_, bytes_.data(), static_cast<DWORD>(size), &written, nullptr);
        FlushFileBuffers(handle_);
        path_ = path;
    }
    ~HeldFile() {
        CloseHandle(handle_);
        DeleteFileA(path_.c_str());
    }
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string path_;
    std::vector<uint8_t> bytes_;
};

TEST(SceneServiceWindows, ASmallerImageBufferHeldOpenIsNeverWrittenPastItsEnd) {
    const std::string folder = SceneFolder();
    PeerProcess peer;
    ASSERT_TRUE(peer.Running());
    const std::string prefix = folder + "scene_" + std::to_string(peer.pid()) + "_91_";
    HeldFile addFile(prefix + "1_0_bfr.shmem", 100);
    HeldFile resizeFile(prefix + "2_1_bfr.shmem", 10);
    ASSERT_TRUE(addFile.ok());
    ASSERT_TRUE(resizeFile.ok());

    Args args(
        {"host.exe", "--client=" + std::to_string(peer.pid()), "--uid=91", "--nocrashreport"});
    SceneServiceCallbacks callbacks;
    std::unique_ptr<SceneService> service =
        SceneService::Create(args.argc(), args.argv(), callbacks);
    ASSERT_NE(nullptr, service);
    LogRecorder log;
    uint32_t id = 0;
    EXPECT_EQ(3, service->AddTexture(Rect(0, 0, 800, 600), 0, id));
    EXPECT_EQ(0u, id);
    EXPECT_EQ(1, log.Count("failed to create frame writer"));
    EXPECT_EQ(1, log.Count("holds 100 bytes, 1920000 needed"));

    ASSERT_EQ(0, service->AddTexture(Rect(0, 0, 8, 8), 0, id));
    ASSERT_EQ(2u, id);
    EXPECT_EQ(3, service->ResizeTexture(2, Vec2D(64, 64), 0));
    EXPECT_EQ(0u, service->GetBufferSize(2));
    const std::vector<uint8_t> frame(64 * 64 * 4, 0x11);
    EXPECT_EQ(0, service->UpdateTexture(2, Rect(0, 0, 64, 64), frame.data()));
    service.reset();

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(prefix + "1_0_bfr.shmem", &bytes));
    EXPECT_EQ(addFile.bytes(), bytes);
    ASSERT_TRUE(ReadFileBytes(prefix + "2_1_bfr.shmem", &bytes));
    EXPECT_EQ(resizeFile.bytes(), bytes);
}

}  // namespace
