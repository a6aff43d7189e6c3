/*
 * Locates the test executable's folder from its module path and runs a sibling program there,
 * waiting without a time limit for its exit code.
 */
#include <windows.h>

#include "base_process.h"

namespace {
std::string OwnFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result of MAX_PATH means the path was cut short, so it is not used.
    if (n == 0 || n >= MAX_PATH) {
        return ".";
    }
    std::string full(path, n);
    return full.substr(0, full.find_last_of("\\/"));
}
}  // namespace

std::string PathBesideTests(const char* name) {
    return OwnFolder() + "\\" + name;
}

int RunBesideTests(const char* program, const std::string& argument) {
    // With no application name given, CreateProcess takes the program from the first quoted part.
    std::string command = "\"" + PathBesideTests(program) + ".exe\" \"" + argument + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return -1;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}
