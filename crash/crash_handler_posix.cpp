// The host build has no crash reporting: the handler keeps its configuration so that the scene
// link can be built and tested, and installs nothing.

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "crash/crash_handler.h"

std::unique_ptr<CrashHandler> CrashHandler::Create(const CrashHandlerConfig& config) {
    std::unique_ptr<CrashHandler> handler(new (std::nothrow) CrashHandler());
    if (handler) {
        handler->config_ = config;
    }
    return handler;
}

CrashHandler::~CrashHandler() {
    Destroy();
}

void CrashHandler::Destroy() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    config_ = CrashHandlerConfig();
    ReleaseReserve();
}

void CrashHandler::ReleaseReserve() {
    void* block = reserve_;
    reserve_ = nullptr;
    free(block);
}

int CrashHandler::OnCrash(const CrashExceptionInfo&, void*) {
    TerminateSelf(1);
}

void InstallCrashFilter(CrashCallback, void*) {}
void InstallCrtCrashHandlers() {}
void RaiseNoncontinuableException() {
    abort();
}
void TerminateSelf(uint32_t exitCode) {
    _exit(static_cast<int>(exitCode));
}
void SetCrashWatchdogTimeout(uint32_t) {}
