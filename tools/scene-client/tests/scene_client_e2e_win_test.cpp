// End to end under Wine: the scene client starts the scene service's test host, and the two
// processes speak the scene protocol through the real message file and image buffers.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/test_folder_win.h"
#include "scene/scene_folder.h"
#include "tools/scene-client/client_run_win.h"
#include "tools/scene-client/image_file.h"

namespace {

std::string HostPath() {
    // VRX_TEST_HOST_FOLDER is joined to the file name as adjacent string literals, so it must
    // expand to a literal or to nothing, and a folder in it has to bring its own trailing
    // separator.
    return ExecutableFolder() + "\\" VRX_TEST_HOST_FOLDER "scene_test_host_win_child.exe";
}

// An empty folder of this test process.
std::string MakeWorkFolder(const std::string& name) {
    std::wstring folder;
    MakeFreshFolder(L"vrx-scene-e2e-", name.c_str(), &folder);
    return Narrow(folder);
}

using scene_client_run::ClientRun;
using scene_client_run::ReadText;

// Runs scene-client with a script; the host's cache folder is the work folder.
ClientRun RunClient(const std::string& folder, const std::string& script,
                    const std::string& extra = std::string()) {
    // The extra text is for the client's command line, so callers do the quoting and escaping it
    // needs themselves.
    return scene_client_run::RunSceneClient(ExecutableFolder() + "\\scene-client.exe", HostPath(),
                                            folder, script, extra);
}

std::vector<std::string> FilesOfClient(uint32_t clientPid) {
    return scene_client_run::SceneFilesOfClient(clientPid);
}

// One script drives the whole life of a link: the first frame, input, a resize, input in the new
// area, a saved frame, a user message and an orderly shutdown. The checks then compare three
// records of the same run: the client's output, the saved PNG and the files the host left in the
// work folder.
TEST(SceneClientEndToEnd, FramesResizesInputAndShutdownBetweenTwoProcesses) {
    const std::string folder = MakeWorkFolder("frames");
    const std::string png = folder + "\\frame.png";
    // The second mouse position, 390,290, lies outside the initial 320x240 texture and inside the
    // resized 400x300 one, so the update after it concerns an area that exists only once the
    // resize has taken effect. The save comes after that update, so that the PNG can be compared
    // with the host's final frame.
    const ClientRun run = RunClient(folder,
                                    "wait ServiceReady\n"
                                    "wait AddTexture\n"
                                    "wait UpdateBufferTexture\n"
                                    "mouse 10 20\n"
                                    "wait UpdateBufferTexture\n"
                                    "resize 400 300\n"
                                    "wait ResizeComplete\n"
                                    "wait ResizeBufferTexture\n"
                                    "wait UpdateBufferTexture\n"
                                    "mouse 390 290\n"
                                    "wait UpdateBufferTexture\n"
                                    "save " +
                                        png +
                                        "\n"
                                        "user {\"type\":99,\"text\":\"a||b\"}\n"
                                        "wait SceneUserMessage\n"
                                        "shutdown\n"
                                        "expect-exit 0\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_NE(0u, run.clientPid);
    EXPECT_TRUE(run.Has("recv ServiceReady {\"type\":14}"));
    EXPECT_TRUE(
        run.Has("recv AddTexture {\"type\":15,\"id\":1,\"x_pos\":0,\"y_pos\":0,"
                "\"width\":320,\"height\":240,\"handle\":0}"));
    // The host's changed rectangle starts at the first mouse position, 10,20, and is 8 by 8, which
    // ties this update to the input sent by the script.
    EXPECT_TRUE(run.Has("\"rect_x\":10,\"rect_y\":20,\"rect_w\":8,\"rect_h\":8}"));
    // ResizeStart is answered before the resize of the texture it caused.
    const size_t complete = run.Find("recv ResizeComplete {\"type\":22,\"req_id\":1}");
    // The same request number appears as req_id in ResizeComplete and as reqId here, so the
    // spelling differs between the two messages.
    const size_t resized = run.Find(
        "recv ResizeBufferTexture {\"type\":16,\"id\":1,\"width\":400,\"height\":300,"
        "\"reqId\":1}");
    // Both positions must be found before they are compared: npos is the largest size_t, so a
    // missing resize message would otherwise pass as the later one.
    ASSERT_NE(std::string::npos, complete) << run.output;
    ASSERT_NE(std::string::npos, resized) << run.output;
    EXPECT_LT(complete, resized);
    // A grown texture moves to the next generation's file.
    EXPECT_TRUE(run.Has("_1_0_bfr.shmem ok 307200"));
    // The sizes are width times height times 4 bytes: 320 * 240 * 4 = 307200 for generation 0 and
    // 400 * 300 * 4 = 480000 for generation 1.
    EXPECT_TRUE(run.Has("_1_1_bfr.shmem ok 480000"));
    EXPECT_TRUE(run.Has("recv SceneUserMessage"));
    EXPECT_TRUE(run.Has("host exited 0"));

    // The client's copy equals the host's frame byte for byte.
    std::ifstream pngFile(png, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> pngBytes((std::istreambuf_iterator<char>(pngFile)),
                                  std::istreambuf_iterator<char>());
    std::vector<uint8_t> saved;
    int w = 0, h = 0;
    ASSERT_TRUE(scene_client::DecodeStoredPng(pngBytes, saved, w, h));
    const std::string dump = ReadText(folder + "\\frame.bgra");
    // The dump is two 32-bit integers, width and height, followed by the pixels: 8 + 480000 =
    // 480008 bytes. This has to hold before the header is copied out and the pixels are read.
    ASSERT_EQ(8u + 400u * 300u * 4u, dump.size());
    int32_t header[2];
    memcpy(header, dump.data(), 8);
    EXPECT_EQ(400, header[0]);
    EXPECT_EQ(300, header[1]);
    EXPECT_EQ(400, w);
    EXPECT_EQ(300, h);
    // The comparison skips the 8 header bytes and swaps no channels, so the decoded PNG must give
    // its bytes in the same order as the host's BGRA frame.
    EXPECT_TRUE(
        std::equal(saved.begin(), saved.end(), reinterpret_cast<const uint8_t*>(dump.data()) + 8));

    const std::string log = ReadText(folder + "\\host.log");
    EXPECT_NE(std::string::npos, log.find("received shutdown message from client."));
    // The searched text stops before the two bars of the message, so this check says nothing about
    // how they are logged.
    EXPECT_NE(std::string::npos, log.find("user message {\"type\":99,\"text\":\"a"));
    EXPECT_NE(std::string::npos, log.find("host: exit 0"));
    // Nothing of this link is left in the scene folder.
    EXPECT_EQ(std::vector<std::string>{}, FilesOfClient(run.clientPid));
}

// The test host echoes every user message, so client messages sent by the client come back
// as if the host had written them and are printed as the protocol's client side decoded them.
TEST(SceneClientEndToEnd, BrowserProtocolTextsAreSentAndPrintedDecoded) {
    const std::string folder = MakeWorkFolder("browser");
    // The order of types 19 and 41 matters. Sending type 19 makes the client expect a zoom answer
    // for guid 7, and the echo of type 41 then counts as that answer; without the request it would
    // be refused as unassigned. Cursor 13 is refused and so has no decoded name, which is why the
    // script waits for SceneUserMessage there. The raw string for the command line keeps its
    // backslashes, so that Windows argument parsing turns each \" into a plain quote of the JSON.
    const ClientRun run = RunClient(folder,
                                    "wait ServiceReady\n"
                                    "user {\"type\":31,\"new_url\":\"about:blank\"}\n"
                                    "wait OnPageLoadBegin\n"
                                    "user {\"type\":19,\"host\":\"a.test\",\"guid\":7}\n"
                                    "user {\"type\":41,\"zoom\":1.5,\"guid\":7}\n"
                                    "wait OnGetHostZoom\n"
                                    "user {\"type\":43,\"cursor\":13}\n"
                                    "wait SceneUserMessage\n"
                                    "shutdown\n"
                                    "expect-exit 0\n",
                                    R"(--user={\"type\":38,\"title\":\"a|b\"})");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    // The command line's message goes first, once the host has announced itself.
    const size_t title = run.Find("browser OnTitleChanged title=\"a|b\"");
    const size_t begin = run.Find("browser OnPageLoadBegin new_url=\"about:blank\"");
    ASSERT_NE(std::string::npos, title) << run.output;
    ASSERT_NE(std::string::npos, begin) << run.output;
    EXPECT_LT(title, begin);
    // Type 19 goes from client to host, so its echo is refused as an unknown client message even
    // though sending it was needed for the zoom answer.
    EXPECT_TRUE(run.Has("browser-log ERROR Unknown browser client message type. | Code: '19'"));
    EXPECT_TRUE(run.Has("browser OnGetHostZoom zoom=1.5 guid=7")) << run.output;
    EXPECT_TRUE(run.Has("browser-log ERROR Received invalid cursor type. | Type: '13'"));
    EXPECT_TRUE(run.Has("host exited 0"));
    const std::string log = ReadText(folder + "\\host.log");
    EXPECT_NE(std::string::npos,
              log.find("user message {\"type\":31,\"new_url\":\"about:blank\"}"));
}

// The client dies without sending shutdown, so the host has to notice the end of the process by
// itself. It still leaves in the normal way, with its log showing the terminated client and exit
// code 0.
TEST(SceneClientEndToEnd, KillingTheClientEndsTheHost) {
    const std::string folder = MakeWorkFolder("kill");
    const ClientRun run = RunClient(folder,
                                    "wait ServiceReady\n"
                                    "wait AddTexture\n"
                                    "kill-self\n");
    // The 9 is the exit code of the killed client, not of the host.
    EXPECT_EQ(9u, run.exitCode) << run.output;
    // A negative value is no usable delay, so the test stops here before printing it.
    ASSERT_GE(run.hostEndedMsAfterClient, 0) << run.output;
    std::printf("host ended %.0f ms after the client was killed\n", run.hostEndedMsAfterClient);
    const std::string log = ReadText(folder + "\\host.log");
    EXPECT_NE(std::string::npos, log.find("[INFO] - client process has terminated.")) << log;
    EXPECT_NE(std::string::npos, log.find("host: exit 0"));
}

// The two exit codes mean different things: the client returns 0 because its script got what it
// expected, which is a host that ends with 1. The script sends no shutdown, so the host's end does
// not come from the client's request.
TEST(SceneClientEndToEnd, CrashmeEndsTheHostThroughTheCrashHandlerAfterServiceReady) {
    const std::string folder = MakeWorkFolder("crashme");
    const ClientRun run = RunClient(folder,
                                    "wait ServiceReady\n"
                                    "expect-exit 1 20000\n",
                                    "\"--host-arg=--crashme\"");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_TRUE(run.Has("recv ServiceReady {\"type\":14}"));
    EXPECT_TRUE(run.Has("host exited 1"));
}

// GoogleTest skips tests with the DISABLED_ prefix unless told to run them too. This one is a
// measurement: it leaves the link idle for the sleep, prints the host's own cpu line and sets no
// limit on the value.
TEST(SceneClientEndToEnd, DISABLED_IdleHostCpuAtTheTenMillisecondTick) {
    const std::string folder = MakeWorkFolder("idle");
    const ClientRun run = RunClient(folder,
                                    "wait ServiceReady\n"
                                    "sleep 5000\n"
                                    "shutdown\n"
                                    "expect-exit 0\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    const std::string log = ReadText(folder + "\\host.log");
    const size_t at = log.find("host: cpu ");
    ASSERT_NE(std::string::npos, at) << log;
    // If the line has no newline after it, find gives npos and the oversized length is cut at the
    // end of the log by substr.
    std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
}

// Also a measurement that is skipped by default: it fails if the run breaks or prints no result,
// but not because the round trips are slow. The 64x64 size keeps the buffers small, at 64 * 64 * 4
// = 16384 bytes of pixels.
TEST(SceneClientEndToEnd, DISABLED_ResizeRoundTrip) {
    const std::string folder = MakeWorkFolder("roundtrip");
    const ClientRun run = RunClient(folder,
                                    "wait ServiceReady\n"
                                    "wait AddTexture\n"
                                    "roundtrip 200\n"
                                    "shutdown\n"
                                    "expect-exit 0\n",
                                    "--width=64 --height=64");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    // The result is looked up in the client's output, unlike the cpu line above, which comes from
    // the host's log.
    const size_t at = run.output.find("roundtrip n=");
    ASSERT_NE(std::string::npos, at);
    std::printf("%s\n", run.output.substr(at, run.output.find('\n', at) - at).c_str());
}

}  // namespace
