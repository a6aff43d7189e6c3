// Runs the browser handler on the engine's running face (handler_running_win_child.exe: a real
// browser process with a real renderer sub-process) and checks its log file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/test_folder_win.h"

namespace {

// The lines of every program log file in the folder.
std::vector<std::string> LogLines(const std::string& folder) {
    std::vector<std::string> lines;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Widen(folder + "\\Browser-*.log").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return lines;
    do {
        std::string text;
        if (!ReadWholeFile(folder + "\\" + Narrow(data.cFileName), &text))
            continue;
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            if (nl == std::string::npos)
                nl = text.size();
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return lines;
}

TEST(HandlerRunningFaceTest, RealBrowserWithRendererSubProcess) {
    // A fresh folder of this process: runs side by side must not count each other's lines.
    TestFolder folder("handler-running");
    ASSERT_EQ(RunProgram(ExecutableFolder() + "\\handler_running_win_child.exe",
                         "\"" + folder.path() + "\"", 120000),
              0);

    std::vector<std::string> lines = LogLines(folder.path());
    int rendererLines = 0;
    for (const std::string& line : lines) {
        if (line.find("renderer line") != std::string::npos) {
            ++rendererLines;
            // The renderer's level 7 has no tag of its own; the line feed became a blank.
            EXPECT_EQ(line, "[]-[VRX_Renderer]: renderer line second");
        }
    }
    EXPECT_EQ(rendererLines, 1);
    bool terminated = false;
    for (const std::string& line : lines) {
        terminated =
            terminated || line.find("[BrowserProcessHandler] OnRenderProcessTerminated status:1") !=
                              std::string::npos;
    }
    EXPECT_TRUE(terminated);
}

}  // namespace
