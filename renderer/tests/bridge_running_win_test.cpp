// Runs the bridge's running-face program (a real browser process whose renderer sub-process runs
// the renderer application) and checks its result and the browser process's log file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring SiblingPath(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    size_t slash = path.find_last_of(L"\\/");
    return path.substr(0, slash + 1) + name;
}

std::string ReadAll(const std::wstring& path) {
    std::string text;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return text;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, got);
    fclose(f);
    return text;
}

TEST(BridgeRunningFaceTest, PageCallCallbackAndLogLineCrossTheRealRendererProcess) {
    std::wstring exe = SiblingPath(L"bridge_running_win_child.exe");
    std::wstring folder = SiblingPath(L"bridge-running-face");
    CreateDirectoryW(folder.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE old = FindFirstFileW((folder + L"\\*.log").c_str(), &found);
    if (old != INVALID_HANDLE_VALUE) {
        do {
            DeleteFileW((folder + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(old, &found));
        FindClose(old);
    }
    std::wstring cmd = L"\"" + exe + L"\" \"" + folder + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    DWORD wait = WaitForSingleObject(pi.hProcess, 150000);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    if (wait != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 3);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(wait, WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);

    // The browser process's log holds the renderer's line under the renderer's channel.
    HANDLE logs = FindFirstFileW((folder + L"\\Browser-*.log").c_str(), &found);
    ASSERT_NE(logs, INVALID_HANDLE_VALUE);
    std::string log = ReadAll(folder + L"\\" + found.cFileName);
    FindClose(logs);
    size_t line = log.find("failed to add URL to whitelist");
    ASSERT_NE(line, std::string::npos);
    size_t start = log.rfind('\n', line);
    start = start == std::string::npos ? 0 : start + 1;
    EXPECT_NE(log.substr(start, line - start).find("VRX_Renderer"), std::string::npos);
    // Both processes wrote to the engine log.
    std::string engine = ReadAll(folder + L"\\engine.log");
    EXPECT_NE(engine.find(":renderer:"), std::string::npos);
}

}  // namespace
