// Windows only: files that another process holds open cannot be replaced, so an image buffer
// left by an earlier run with the same names is joined at its own size.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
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
    // The pattern runs 0xA0 to 0xAF and repeats every 16 bytes, so byte 17 holds 0xA1. The bytes
    // are kept in memory as well, for a later comparison with what the file holds on disk.
    HeldFile(const std::string& path, size_t size) : bytes_(size) {
        for (size_t i = 0; i < size; ++i) {
            bytes_[i] = static_cast<uint8_t>(0xA0 + i % 16);
        }
        // Read and write sharing let the service and ReadFileBytes open the file while it is held.
        // Leaving out delete sharing is what stops it from being deleted or replaced under the
        // same name.
        handle_ =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(handle_, bytes_.data(), static_cast<DWORD>(size), &written, nullptr);
        FlushFileBuffers(handle_);
        path_ = path;
    }
    ~HeldFile() {
        // The handle has to go first: without delete sharing the file could not be deleted while
        // it is open.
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

// Plants two undersized files under the buffer names that the service will pick, then checks that
// the add and the resize which meet them fail and that neither file changes.
TEST(SceneServiceWindows, ASmallerImageBufferHeldOpenIsNeverWrittenPastItsEnd) {
    const std::string folder = SceneFolder();
    PeerProcess peer;
    ASSERT_TRUE(peer.Running());
    // The pid and 91 must match the --client and --uid values below, or the service would pick
    // other names and never meet these files. The 1_0 file is met by the first add, the 2_1 file
    // by the resize of texture 2.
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
    // An 800 x 600 frame at 4 bytes a pixel needs 1920000 bytes, against the 100 in the planted
    // file.
    EXPECT_EQ(3, service->AddTexture(Rect(0, 0, 800, 600), 0, id));
    EXPECT_EQ(0u, id);
    EXPECT_EQ(1, log.Count("failed to create frame writer"));
    EXPECT_EQ(1, log.Count("holds 100 bytes, 1920000 needed"));

    // The failed add has used up id 1, so this texture is number 2. No file was planted for its
    // first buffer, so the add succeeds.
    ASSERT_EQ(0, service->AddTexture(Rect(0, 0, 8, 8), 0, id));
    ASSERT_EQ(2u, id);
    // The resize needs 64 * 64 * 4 = 16384 bytes and meets the 10-byte file. The texture stays
    // known afterwards, but with a buffer size of 0.
    EXPECT_EQ(3, service->ResizeTexture(2, Vec2D(64, 64), 0));
    EXPECT_EQ(0u, service->GetBufferSize(2));
    // 0x11 does not occur in the planted pattern, so a stray write of this frame would show in the
    // comparison below.
    const std::vector<uint8_t> frame(64 * 64 * 4, 0x11);
    EXPECT_EQ(0, service->UpdateTexture(2, Rect(0, 0, 64, 64), frame.data()));
    // Ending the service before the files are read brings anything written during shutdown into
    // the comparison too.
    service.reset();

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(prefix + "1_0_bfr.shmem", &bytes));
    EXPECT_EQ(addFile.bytes(), bytes);
    ASSERT_TRUE(ReadFileBytes(prefix + "2_1_bfr.shmem", &bytes));
    EXPECT_EQ(resizeFile.bytes(), bytes);
}

// The test host draws its synthetic frame at the sizes it is given; hostile ones are refused as
// the library refuses them, never drawn.
TEST(SceneTestHost, RefusesHostileSizesAndStillShutsDownCleanly) {
    // The values stay text because they are pasted unchanged into the command line and the JSON
    // message.
    struct Row {
        const char* width;
        const char* height;
        const char* resize;  // ResizeStart members
    };
    // The first two rows are out of range from the start. The last two start at a plain 16 x 16,
    // so that a texture exists when the bad resize arrives.
    const Row rows[] = {
        {"-1", "8", "\"width\":2147483647,\"height\":2147483647"},
        {"2147483647", "8", "\"width\":-5,\"height\":10"},
        {"16", "16", "\"width\":2147483647,\"height\":2147483647"},
        {"16", "16", "\"width\":16385,\"height\":1"},
    };
    // Gives a base from 900 to 1899 that is raised before each row, so no two hosts share a
    // channel name. Process 4321 gets 1221 and its rows use 1222 to 1225.
    uint32_t uid = 900 + GetCurrentProcessId() % 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.width) + "x" + row.height + " then " + row.resize);
        ++uid;
        ClientEnd client(CurrentProcessId(), uid);
        ASSERT_TRUE(client.ok());
        std::string command = "\"" + OwnFolder() + "scene_test_host_win_child.exe\" --client=" +
                              std::to_string(CurrentProcessId()) + " --uid=" + std::to_string(uid) +
                              " --width=" + row.width + " --height=" + row.height +
                              " --nocrashreport --nocrashdialog";
        // CreateProcessA takes a non-const command line, hence a writable copy with its own
        // terminator.
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info;
        ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &info));
        CloseHandle(info.hThread);
        client.SetHost(info.dwProcessId);
        bool ready = false;
        // Waits for a message of type 14, for about ten seconds at most: 1000 rounds of 10 ms.
        for (int i = 0; i < 1000 && !ready; ++i) {
            for (const std::string& text : client.Receive()) {
                ready = ready || MessageType(text) == 14;
            }
            // The wait is both the pause between polls and the check for an early exit, which ends
            // the loop at once.
            if (!ready && WaitForSingleObject(info.hProcess, 10) == WAIT_OBJECT_0) {
                break;
            }
        }
        EXPECT_TRUE(ready);
        EXPECT_TRUE(client.Send(std::string("{\"type\":3,\"reqId\":1,") + row.resize + "}"));
        // Leaves the host several of its 10 ms ticks to handle the resize before it is told to
        // stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(client.Send("{\"type\":0}"));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, 30000));
        // 999 is a value the host does not return, so a failed query cannot pass for success. The
        // host returns 0 after leaving its loop and 1 when it has no service.
        DWORD code = 999;
        GetExitCodeProcess(info.hProcess, &code);
        EXPECT_EQ(0u, code);
        CloseHandle(info.hProcess);
    }
}

}  // namespace
