#pragma once

// The process's crash handler: one per process, created by the scene service from the command
// line. While it lives, every fault that nothing else handles (access violation, stack overflow,
// uncaught thrown object, pure virtual call, invalid argument to a runtime function, abort) is
// reported ("crash.txt" and "crash.dump" in a time-stamped folder, then the crash reporter) and
// the process ends with exit code 1. The handler never resumes the faulting code.

#include <cstdint>
#include <exception>
#include <memory>

#include "core/qel/string.h"
#include "core/qz/copyable_function.h"
#include "crash/crash_report_parameters.h"

struct _EXCEPTION_POINTERS;

struct CrashHandlerConfig {
    // Reports are written; false with "nocrashreport".
    bool crashReport = true;
    // The reporter starts interactively ("-simple") rather than automatically ("-auto"); false
    // with "nocrashdialog".
    bool crashDialog = true;
    // Fills the report parameters during a crash, on the crashing thread; may be empty.
    qzCopyableFunction<void(vrx::scene::CrashReportParameters&)> callback;
    // Folder holding the crash reporter program; may be empty.
    qel::basic_string reporterDirectory;
    // Base folder of the report folders; empty selects the temporary folder.
    qel::basic_string reportBaseDirectory;
};

// What the filter hands to the crash callback; lives on the crashing thread's stack.
struct CrashExceptionInfo {
    char name[256];  // type name of a thrown object, or the exception's name
    char what[512];  // what() of a thrown std::exception, else empty
    uint32_t framesToSkip;
    uint32_t threadId;
    _EXCEPTION_POINTERS* exceptionPointers;
    std::exception_ptr exception;  // the thrown object, empty for other exceptions
};

// The crash callback: answers 0 (continue search), 1 (continue execution) or another value
// (execute handler).
using CrashCallback = int (*)(const CrashExceptionInfo& info, void* user);

class CrashHandler {
public:
    // A new handler, already installed. Called once per process.
    static std::unique_ptr<CrashHandler> Create(const CrashHandlerConfig& config);

    ~CrashHandler();
    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

    // Uninstalls the filter and frees what the handler holds; run by the destructor.
    void Destroy();

    // The crash callback the handler installs (user = the handler); does not return.
    static int OnCrash(const CrashExceptionInfo& info, void* user);

    const CrashHandlerConfig& GetConfig() const { return config_; }
    bool HasReserve() const { return reserve_ != nullptr; }
    // Frees the emergency block (the first step of a report).
    void ReleaseReserve();

private:
    CrashHandler() = default;

    void* reserve_ = nullptr;
    CrashHandlerConfig config_;
    bool destroyed_ = false;
};

// Size of the emergency block taken at creation and released when a report begins.
constexpr uint64_t kCrashReserveSize = 16u * 1024u * 1024u;

// With a callback: installs the process-wide filter and the SIGABRT chain. With null: uninstalls.
void InstallCrashFilter(CrashCallback callback, void* user);
// Sets the runtime's pure-call, invalid-parameter, terminate and SIGABRT hooks.
void InstallCrtCrashHandlers();
// Raises exception 0xC0000025 as not continuable.
[[noreturn]] void RaiseNoncontinuableException();
// Ends the process at once with the exit code.
[[noreturn]] void TerminateSelf(uint32_t exitCode);

// How long a crashed process may spend in the handler before it is ended anyway (exit code 1),
// so that a report stuck on a lock held by the crashed code cannot keep the process alive.
constexpr uint32_t kCrashWatchdogDefaultMs = 120000;
// Changes that time (used by tests that crash while a lock is held).
void SetCrashWatchdogTimeout(uint32_t milliseconds);
