#pragma once

// Windows side of the crash library, shared by its _win.cpp files.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "crash/crash_handler.h"
#include "crash/crash_text.h"
#include "crash/reporter_args.h"

// The function registered with SetUnhandledExceptionFilter.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

// ---- UTF-8 and path utilities -------------------------------------------------------------

// Paths are converted into buffers of this many UTF-16 units; a path that does not fit fails.
constexpr int kCrashWidePathSize = 260;

bool Utf8ToWide(const char* text, wchar_t* out, int capacity);
bool WideToUtf8(const wchar_t* text, char* out, int capacity);
bool GetTempPathUtf8(char* buffer, size_t size);
// Not recursive: CreateDirectoryW, or success when the path already is a folder. Recursive: the
// missing parents are created first.
bool MakeDirectories(const char* path, bool recursive);
FILE* OpenFileUtf8(const char* path, const char* mode);
bool FileExists(const char* path);

// ---- Report ---------------------------------------------------------------------------------

namespace mishap {

class Report {
public:
    Report();
    virtual ~Report();

    // Creates a new report folder named after the local time and opens fileName in it.
    bool Open(const char* fileName);
    int Printf(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
    bool Close();

    const char* GetPath() const { return path_; }
    const char* GetDirectory() const { return directory_; }

private:
    FILE* file_;
    char path_[kCrashTextSize];
    char directory_[kCrashTextSize];
};

}  // namespace mishap

// Copies the base folder of the report folders; false when it did not fit in 1023 bytes.
bool SetReportBaseDirectory(const char* folder);
void WriteCrashReport(CrashHandler& handler, const CrashExceptionInfo& info);
void WriteCrashReportHeader(mishap::Report& report, const char* summary, const char* sentence,
                            const char* applicationName, const char* buildNumber);
// The line sink of the report: prints the text with "%s".
void WriteReportText(void* report, const char* text);
const char* GetPlatformName();
// The name of a code for the report summary: the table, else the system's text, else
// "unknown exception".
void ExceptionCodeName(uint32_t code, char* out, size_t size);

// ---- Crash helper thread --------------------------------------------------------------------

// Starts the helper and watchdog threads (once per process).
void StartCrashThreads();
// Runs fn(arg) on the helper thread and waits at most timeoutMs for it. False when it did not
// finish in time (or the helper is still stuck on an earlier job): the job may still run later,
// so whatever it touches must outlive the call. Run directly when called from the helper itself.
bool RunOnCrashHelper(void (*fn)(void*), void* arg, DWORD timeoutMs);
// Starts the watchdog that ends the process with exit code 1 when the report takes too long.
void ArmCrashWatchdog();
bool IsCrashHelperThread();

// ---- DbgHelp, stacks and registers ----------------------------------------------------------

CRITICAL_SECTION* DbgHelpLock();
bool LoadDbgHelp();
bool SymInitializeOnce();
// "MiniDumpWriteDump" of the loaded DbgHelp, or null.
FARPROC GetMiniDumpWriteDump();

struct StackFrameRecord {
    uint64_t address;
    uint64_t framePointer;
    uint64_t stackPointer;
};
constexpr uint32_t kMaxStackFrames = 128;

uint32_t MainThreadId();
uint32_t WalkStack(uint32_t threadId, const CONTEXT* context, StackFrameRecord* records,
                   uint32_t maximum, uint32_t framesToSkip);
bool CaptureThreadContext(uint32_t threadId, CONTEXT* context);
bool GetThreadStackInfo(uint32_t threadId, uint64_t* total, uint64_t* base, uint64_t* stackPointer);
void GetThreadName(uint32_t threadId, char* out, size_t capacity);
void WriteFrames(uint32_t threadId, const StackFrameRecord* records, uint32_t count,
                 CrashLineSink sink, void* user, bool symbolised, bool header);
void WriteThreadStack(uint32_t threadId, const CONTEXT* context, CrashLineSink sink, void* user,
                      bool symbolised, bool header, uint32_t framesToSkip);
void WriteOtherThreads(CrashLineSink sink, void* user, uint32_t faultingThreadId);
void WriteRegisters(uint32_t threadId, CrashLineSink sink, void* user);

// ---- Minidump -------------------------------------------------------------------------------

// How long the requester waits for the worker before it gives the dump up.
constexpr DWORD kMiniDumpWaitMs = 60000;

bool StartMiniDumpWorker();
bool WriteMiniDump(const char* path, const char* comment, EXCEPTION_POINTERS* exceptionPointers,
                   uint32_t threadId);
bool WriteMiniDumpFile(CrashHandler& handler, const char* dumpPath, const char* buildNumber,
                       const CrashExceptionInfo& info);
void SetThreadNameForDebugger(const char* name, DWORD threadId);

// ---- Reporter launch ------------------------------------------------------------------------

size_t SetReporterDirectory(const char* folder);
// Whether the last folder given was too long to store (the reporter is then not started).
bool ReporterDirectoryRefused();
bool LaunchCrashReporter(const char* reportPath, const CrashReporterArgs& args);
bool LaunchProcess(const char* programPath, uint32_t argumentCount, const char* const* arguments);

// ---- Modules --------------------------------------------------------------------------------

struct DebugModuleRecord;
using DebugModuleCallback = bool (*)(const DebugModuleRecord& record, void* user);
void EnumerateModules(DebugModuleCallback callback, void* user);
// The three ways EnumerateModules tries in turn; the first two answer false when they could not
// enumerate at all.
bool EnumerateWithPsapi(DebugModuleCallback callback, void* user);
bool EnumerateWithToolhelp(DebugModuleCallback callback, void* user);
void EnumerateWithLoaderList(DebugModuleCallback callback, void* user);
void WriteDebugModules(CrashLineSink sink, void* user);
