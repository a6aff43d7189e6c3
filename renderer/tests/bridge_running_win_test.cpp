// Runs the bridge's running-face program (a real browser process whose renderer sub-process runs
// the renderer application) and checks its result and the browser process's log file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/testing/test_folder_win.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::string text;
    ReadWholeFile(path, &text);
    return text;
}

TEST(BridgeRunningFaceTest, PageCallCallbackAndLogLineCrossTheRealRendererProcess) {
    TestFolder folder("bridge-running");
    ASSERT_EQ(RunProgram(ExecutableFolder() + "\\bridge_running_win_child.exe",
                         "\"" + folder.path() + "\"", 150000),
              0);

    // The browser process's log holds the renderer's line under the renderer's channel.
    WIN32_FIND_DATAW found;
    HANDLE logs = FindFirstFileW(Widen(folder.Child("Browser-*.log")).c_str(), &found);
    ASSERT_NE(logs, INVALID_HANDLE_VALUE);
    std::string log = ReadAll(folder.Child(Narrow(found.cFileName)));
    FindClose(logs);
    size_t line = log.find("failed to add URL to whitelist");
    ASSERT_NE(line, std::string::npos);
    size_t start = log.rfind('\n', line);
    start = start == std::string::npos ? 0 : start + 1;
    EXPECT_NE(log.substr(start, line - start).find("VRX_Renderer"), std::string::npos);
    // Both processes wrote to the engine log.
    std::string engine = ReadAll(folder.Child("engine.log"));
    EXPECT_NE(engine.find(":renderer:"), std::string::npos);
}

}  // namespace
