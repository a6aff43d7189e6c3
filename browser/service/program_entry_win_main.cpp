// The program entry of VornhaleBrowser.exe: one executable that is the browser process and every
// engine sub-process. The process is handed to the engine first; only when the engine answers
// that this is the browser process are the browser service built and run.

#include <windows.h>

#include <cstdlib>

#include "browser/service/browser_service.h"
#include "browser/service/dbghelp_delay_load_win.h"
#include "core/log/log.h"
#include "engine/cef.h"
#include "renderer/render_process_handler.h"
#include "scene/command_line.h"

namespace {

// Released on every way out of WinMain.
class SandboxInfo {
public:
    SandboxInfo() : info_(cef_sandbox_info_create()) {}
    ~SandboxInfo() { cef_sandbox_info_destroy(info_); }
    SandboxInfo(const SandboxInfo&) = delete;
    SandboxInfo& operator=(const SandboxInfo&) = delete;
    void* get() const { return info_; }

private:
    void* info_;
};

}  // namespace

// A host of the engine's sandbox exports these two; this build runs no sandbox of its own.
extern "C" __declspec(dllexport) int IsSandboxedProcess() {
    return 0;
}

extern "C" __declspec(dllexport) void* GetHandleVerifier() {
    return nullptr;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    vrx::browser::InstallDbghelpDelayLoadFilter();
    SandboxInfo sandbox;
    const CefMainArgs mainArgs(instance);

    const int subProcessResult =
        CefExecuteProcess(mainArgs, new vrx::browser::RenderProcessHandler(), sandbox.get());
    if (subProcessResult != -1) {
        return subProcessResult;
    }

    // The runtime's narrow arguments are in the ANSI code page, which cannot hold every path
    // (a cache folder under C:\Users\José); the service gets the wide command line in UTF-8.
    vrx::scene::Utf8CommandLine arguments;
    int argc = __argc;
    char** argv = __argv;
    if (arguments.InitFromProcess()) {
        argc = arguments.argc();
        argv = arguments.argv();
    }

    CefRefPtr<vrx::browser::BrowserService> service =
        vrx::browser::BrowserService::Create(argc, argv);
    if (!service) {
        VRX_LOG(ERROR, "VRX_Browser", "failed to initialize BrowserService");
        return 1;
    }
    const bool cefInitialized = service->Run();
    service = nullptr;
    if (cefInitialized) {
        VRX_LOG(INFO, "VRX_Browser", "shutting down CEF.");
        CefShutdown();
    }
    return 0;
}
