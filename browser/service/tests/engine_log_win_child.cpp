// Starts the program log in the folder given as the only argument, then the engine with the
// settings the service composes, and stops it again: the test then finds the engine's log file
// beside the program's. Exit code 0 on success, 2 for a bad command line, 3 when the engine did
// not start.
#include <windows.h>

#include <shellapi.h>

#include "browser/service/engine_settings.h"
#include "core/log/log.h"
#include "core/log/log_file.h"

namespace {

qel::basic_string Narrow(const wchar_t* wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) {
        return qel::basic_string();
    }
    qel::basic_string out(static_cast<uint64_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        return 2;
    }
    const qel::basic_string folder = Narrow(argv[1]);
    LocalFree(argv);
    LogFileWriter::Instance()->InitLogFile(folder);
    VRX_LOG(INFO, "VRX_Browser", "engine log child started.");

    vrx::browser::BrowserConfig config;
    const qel::basic_string version = vrx::browser::ComposeProductVersion(config.userAgentToken);
    CefSettings settings =
        vrx::browser::ComposeCefSettings(config, version, vrx::browser::ProgramEngineLogFilePath());
    void* sandbox = cef_sandbox_info_create();
    const bool started =
        CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, nullptr, sandbox);
    cef_sandbox_info_destroy(sandbox);
    if (!started) {
        return 3;
    }
    CefShutdown();
    return 0;
}
