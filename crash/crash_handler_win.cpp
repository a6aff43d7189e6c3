// The process-wide unhandled-exception filter, the runtime hooks and the crash handler.

#include <windows.h>

#include <cxxabi.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <typeinfo>

#include "core/log/log.h"
#include "crash/crash_win.h"

namespace {

constexpr DWORD kCppThrowCode = 0xE06D7363;
constexpr ULONG_PTR kCppThrowMagic = 0x19930520;
constexpr DWORD kNoncontinuableCode = 0xC0000025;
constexpr DWORD kInvalidParameterCode = 0xC000000D;
constexpr DWORD kStackOverflowCode = 0xC00000FD;
// The g++ runtime's own exception codes ("GCC" with the user bit): a throw raises one and
// continues past an unhandled one so that the runtime can call std::terminate.
constexpr DWORD kGccExceptionMask = 0x20FFFFFF;
constexpr DWORD kGccExceptionMagic = 0x20474343;

using SignalHandler = void (*)(int);

struct FilterState {
    CrashCallback callback;
    void* user;
    LPTOP_LEVEL_EXCEPTION_FILTER previousFilter;
    SignalHandler previousAbort;
};
FilterState g_filter = {};

// The thread that is running the crash flow; 0 when none.
std::atomic<DWORD> g_crashingThread{0};

// A thrown object that reached std::terminate (g++ raises no 0xE06D7363 of its own): its type
// name and what() text, taken by the terminate hook, for the filter.
struct PendingThrow {
    char name[256];
    char what[512];
    std::exception_ptr exception;
};
PendingThrow g_pendingThrow;

void AbortChain(int signalNumber) {
    if (g_filter.previousAbort != nullptr && g_filter.previousAbort != SIG_DFL &&
        g_filter.previousAbort != SIG_IGN) {
        g_filter.previousAbort(signalNumber);
    }
    // Forces an access violation so that the abort reaches the filter.
    *static_cast<volatile int*>(nullptr) = 0;
}

void AbortHook(int) {
    RaiseNoncontinuableException();
}

void InvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                             uintptr_t) {
    RaiseException(kInvalidParameterCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void TerminateHook() {
    std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        RaiseNoncontinuableException();
    }
    memset(g_pendingThrow.name, 0, sizeof g_pendingThrow.name);
    memset(g_pendingThrow.what, 0, sizeof g_pendingThrow.what);
    int status = -1;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    StrCopyBounded(g_pendingThrow.name,
                   status == 0 && readable != nullptr ? readable : type->name(),
                   sizeof g_pendingThrow.name);
    free(readable);
    g_pendingThrow.exception = std::current_exception();
    try {
        std::rethrow_exception(g_pendingThrow.exception);
    } catch (const std::exception& e) {
        StrCopyBounded(g_pendingThrow.what, e.what(), sizeof g_pendingThrow.what);
    } catch (...) {
    }
    // Raised in the form of a thrown object: code, magic, object, throw information (here the
    // pending record), module base.
    const ULONG_PTR arguments[4] = {kCppThrowMagic, 0, reinterpret_cast<ULONG_PTR>(&g_pendingThrow),
                                    0};
    RaiseException(kCppThrowCode, EXCEPTION_NONCONTINUABLE, 4, arguments);
    TerminateSelf(1);
}

// --- Crash helper and watchdog threads ---

struct HelperState {
    HANDLE jobEvent;
    HANDLE doneEvent;
    HANDLE thread;
    DWORD threadId;
    void (*volatile job)(void*);
    void* volatile jobArg;
    std::atomic<bool> busy;
    HANDLE watchdogEvent;
    HANDLE watchdog;
    std::atomic<DWORD> watchdogMs;
};
HelperState g_helper = {nullptr, nullptr, nullptr, 0,       nullptr,
                        nullptr, {false}, nullptr, nullptr, {kCrashWatchdogDefaultMs}};

DWORD WINAPI CrashHelperMain(void*) {
    for (;;) {
        WaitForSingleObject(g_helper.jobEvent, INFINITE);
        void (*job)(void*) = g_helper.job;
        if (job != nullptr) {
            job(g_helper.jobArg);
        }
        g_helper.busy = false;
        SetEvent(g_helper.doneEvent);
    }
}

DWORD WINAPI CrashWatchdogMain(void*) {
    WaitForSingleObject(g_helper.watchdogEvent, INFINITE);
    Sleep(g_helper.watchdogMs.load());
    TerminateSelf(1);
}

struct CrashInfoJob {
    const CrashExceptionInfo* info;
    CrashHandler* handler;
};

void WriteReportJob(void* arg) {
    CrashInfoJob* job = static_cast<CrashInfoJob*>(arg);
    WriteCrashReport(*job->handler, *job->info);
    TerminateSelf(1);
}

void LogEnteredJob(void*) {
    VRX_LOG(WARNING, "CrashHandler", "Entered crash handler.");
}

}  // namespace

void StartCrashThreads() {
    if (g_helper.thread != nullptr) {
        return;
    }
    g_helper.jobEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_helper.doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_helper.watchdogEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The helper writes whole reports for threads whose own stack has overflowed.
    g_helper.thread = CreateThread(nullptr, 1024 * 1024, &CrashHelperMain, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, &g_helper.threadId);
    g_helper.watchdog = CreateThread(nullptr, 64 * 1024, &CrashWatchdogMain, nullptr,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

bool IsCrashHelperThread() {
    return g_helper.thread != nullptr && GetCurrentThreadId() == g_helper.threadId;
}

bool RunOnCrashHelper(void (*fn)(void*), void* arg, DWORD timeoutMs) {
    if (IsCrashHelperThread()) {
        fn(arg);
        return true;
    }
    if (g_helper.thread == nullptr || g_helper.jobEvent == nullptr) {
        return false;
    }
    bool expected = false;
    if (!g_helper.busy.compare_exchange_strong(expected, true)) {
        return false;  // stuck on an earlier job
    }
    g_helper.job = fn;
    g_helper.jobArg = arg;
    ResetEvent(g_helper.doneEvent);
    SetEvent(g_helper.jobEvent);
    return WaitForSingleObject(g_helper.doneEvent, timeoutMs) == WAIT_OBJECT_0;
}

void ArmCrashWatchdog() {
    if (g_helper.watchdogEvent != nullptr) {
        SetEvent(g_helper.watchdogEvent);
    }
}

void SetCrashWatchdogTimeout(uint32_t milliseconds) {
    g_helper.watchdogMs = milliseconds;
}

void TerminateSelf(uint32_t exitCode) {
    TerminateProcess(GetCurrentProcess(), exitCode);
    // TerminateProcess does not return for the current process; should it fail, end anyway.
    ExitProcess(exitCode);
}

void RaiseNoncontinuableException() {
    RaiseException(kNoncontinuableCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    TerminateSelf(1);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
    if (record != nullptr && (record->ExceptionCode & kGccExceptionMask) == kGccExceptionMagic &&
        (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
        return EXCEPTION_CONTINUE_EXECUTION;  // the runtime goes on to std::terminate
    }
    CrashCallback callback = g_filter.callback;
    if (callback == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const DWORD self = GetCurrentThreadId();
    DWORD expected = 0;
    if (!g_crashingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // A fault inside the crash flow itself: never recurse into it.
            TerminateSelf(1);
        }
        // Another thread is reporting and will end the process (its watchdog ensures it).
        for (;;) {
            Sleep(INFINITE);
        }
    }

    CrashExceptionInfo info;
    memset(info.name, 0, sizeof info.name);
    memset(info.what, 0, sizeof info.what);
    info.framesToSkip = 0;
    const DWORD code = record != nullptr ? record->ExceptionCode : 0;
    if (code == kCppThrowCode && record->NumberParameters >= 4 &&
        record->ExceptionInformation[0] == kCppThrowMagic) {
        info.framesToSkip = 2;
        if (record->ExceptionInformation[2] == reinterpret_cast<ULONG_PTR>(&g_pendingThrow)) {
            StrCopyBounded(info.name, g_pendingThrow.name, sizeof info.name);
            StrCopyBounded(info.what, g_pendingThrow.what, sizeof info.what);
            info.exception = g_pendingThrow.exception;
        }
    } else {
        const char* name = FindExceptionName(code);
        if (name != nullptr) {
            StrCopyBounded(info.name, name, sizeof info.name);
        } else {
            HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
            if (ntdll == nullptr ||
                FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, ntdll,
                               code, 0x400, info.name, sizeof info.name, nullptr) == 0) {
                snprintf(info.name, sizeof info.name, "unknown exception (%u)",
                         static_cast<unsigned>(code));
            }
            info.name[sizeof info.name - 1] = '\0';
        }
    }
    info.threadId = self;
    info.exceptionPointers = pointers;

    int verdict = callback(info, g_filter.user);
    g_crashingThread = 0;
    if (verdict == 0) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    return verdict == 1 ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_EXECUTE_HANDLER;
}

void InstallCrashFilter(CrashCallback callback, void* user) {
    g_filter.callback = callback;
    g_filter.user = user;
    if (callback != nullptr) {
        g_filter.previousAbort = signal(SIGABRT, &AbortChain);
        g_filter.previousFilter = SetUnhandledExceptionFilter(&CrashFilter);
        return;
    }
    if (g_filter.previousFilter != nullptr) {
        SetUnhandledExceptionFilter(g_filter.previousFilter);
        g_filter.previousFilter = nullptr;
    }
    if (g_filter.previousAbort != nullptr && g_filter.previousAbort != SIG_ERR) {
        signal(SIGABRT, g_filter.previousAbort);
        g_filter.previousAbort = nullptr;
    }
}

void InstallCrtCrashHandlers() {
    // The pure-call hook is __cxa_pure_virtual below: the g++ runtime has no handler to set.
    // The toolchain's _set_invalid_parameter_handler only keeps the handler for itself; the
    // runtime library's own setter is the one its functions consult.
    _set_invalid_parameter_handler(&InvalidParameterHandler);
    using SetHandlerFn = _invalid_parameter_handler(__cdecl*)(_invalid_parameter_handler);
    for (const wchar_t* runtime : {L"msvcrt.dll", L"ucrtbase.dll"}) {
        HMODULE module = GetModuleHandleW(runtime);
        auto set = module != nullptr
                       ? reinterpret_cast<SetHandlerFn>(reinterpret_cast<void*>(
                             GetProcAddress(module, "_set_invalid_parameter_handler")))
                       : nullptr;
        if (set != nullptr) {
            set(&InvalidParameterHandler);
        }
    }
    signal(SIGABRT, &AbortHook);
    // g++ never raises 0xE06D7363 for an uncaught throw: the runtime calls std::terminate.
    std::set_terminate(&TerminateHook);
}

// A pure virtual call under g++.
extern "C" void __cxa_pure_virtual() {
    RaiseNoncontinuableException();
}

// ---- CrashHandler ---------------------------------------------------------------------------

std::unique_ptr<CrashHandler> CrashHandler::Create(const CrashHandlerConfig& config) {
    std::unique_ptr<CrashHandler> handler(new (std::nothrow) CrashHandler());
    if (!handler) {
        return handler;
    }
    handler->reserve_ = malloc(kCrashReserveSize);
    if (handler->reserve_ != nullptr) {
        memset(handler->reserve_, 0, kCrashReserveSize);
    }
    handler->config_ = config;
    SetReportBaseDirectory(config.reportBaseDirectory.c_str());
    SetReporterDirectory(config.reporterDirectory.c_str());
    // Room for the filter to run on a thread that has overflowed its stack.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    StartCrashThreads();
    StartMiniDumpWorker();
    InstallCrashFilter(&CrashHandler::OnCrash, handler.get());
    InstallCrtCrashHandlers();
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
    InstallCrashFilter(nullptr, nullptr);
    config_ = CrashHandlerConfig();
    ReleaseReserve();
}

void CrashHandler::ReleaseReserve() {
    void* block = reserve_;
    reserve_ = nullptr;
    free(block);
}

int CrashHandler::OnCrash(const CrashExceptionInfo& info, void* user) {
    // Whatever happens below, the process ends with exit code 1.
    ArmCrashWatchdog();
    // The logging lock may be held by the crashed code: log from the helper, bounded.
    RunOnCrashHelper(&LogEnteredJob, nullptr, 2000);
    CrashHandler* handler = static_cast<CrashHandler*>(user);
    if (handler != nullptr) {
        const bool overflow =
            info.exceptionPointers != nullptr &&
            info.exceptionPointers->ExceptionRecord != nullptr &&
            info.exceptionPointers->ExceptionRecord->ExceptionCode == kStackOverflowCode;
        if (overflow && !IsCrashHelperThread()) {
            // This thread has no stack left to write with: the helper writes the report.
            static CrashInfoJob job;
            job.info = &info;
            job.handler = handler;
            RunOnCrashHelper(&WriteReportJob, &job, INFINITE);
        } else {
            WriteCrashReport(*handler, info);
        }
    }
    TerminateSelf(1);
}
