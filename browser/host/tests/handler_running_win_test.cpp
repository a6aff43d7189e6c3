// Runs the browser handler on the engine's running face (handler_running_win_child.exe: a real
// browser process with a real renderer sub-process) and checks its log file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring SiblingPath(const std::wstring& name) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// Runs the child with the log folder; its exit code.
DWORD RunChild(const std::wstring& folder) {
    std::wstring exe = SiblingPath(L"handler_running_win_child.exe");
    std::wstring cmd = L"\"" + exe + L"\" \"" + folder + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return 98;
    DWORD wait = WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    if (wait != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 3);
        code = 97;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// The lines of every log file in the folder.
std::vector<std::string> LogLines(const std::wstring& folder) {
    std::vector<std::string> lines;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\Browser-*.log").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return lines;
    do {
        FILE* f = _wfopen((folder + L"\\" + data.cFileName).c_str(), L"rb");
        if (!f)
            continue;
        std::string text;
        char buf[4096];
        size_t got;
        while ((got = fread(buf, 1, sizeof(buf), f)) > 0)
            text.append(buf, got);
        fclose(f);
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

void RemoveLogs(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*.log").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            DeleteFileW((folder + L"\\" + data.cFileName).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
}

TEST(HandlerRunningFaceTest, RealBrowserWithRendererSubProcess) {
    // A folder of this process: runs side by side must not count each other's lines.
    std::wstring folder =
        SiblingPath(L"handler-running-logs-" + std::to_wstring(GetCurrentProcessId()));
    CreateDirectoryW(folder.c_str(), nullptr);
    RemoveLogs(folder);
    ASSERT_EQ(RunChild(folder), 0u);

    std::vector<std::string> lines = LogLines(folder);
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
    // The logs of a failed run stay for a look.
    if (!HasFailure()) {
        RemoveLogs(folder);
        RemoveDirectoryW(folder.c_str());
    }
}

}  // namespace
