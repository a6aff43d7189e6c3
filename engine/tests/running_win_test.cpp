// Runs the running-face client program (a real browser process with a real renderer
// sub-process) and checks that every step of it happened.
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

TEST(RunningFaceTest, BrowserProcessWithRendererSubProcess) {
    std::wstring exe = SiblingPath(L"running_win_child.exe");
    std::wstring log = SiblingPath(L"engine-running-face.log");
    // The log is searched below, and text left by an earlier run could hide a failure.
    DeleteFileW(log.c_str());
    // Both paths are quoted because they may hold spaces; the second arrives as the client's
    // argv[1], its log file.
    std::wstring cmd = L"\"" + exe + L"\" \"" + log + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    DWORD wait = WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    // A client that hangs is ended and the handles are closed before the ASSERT below, which would
    // leave the function early.
    if (wait != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 3);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(wait, WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);

    // The engine log of both processes.
    FILE* f = _wfopen(log.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, got);
    fclose(f);
    EXPECT_NE(text.find(":browser:"), std::string::npos);
    EXPECT_NE(text.find(":renderer:"), std::string::npos);
    EXPECT_NE(text.find("sub-frame "), std::string::npos);
    // Status 1 is TS_PROCESS_WAS_KILLED, the result of the client killing its renderer.
    EXPECT_NE(text.find("terminated (status 1)"), std::string::npos);
}

}  // namespace
