// The "MiniDump Thread" worker: writes "crash.dump" for the faulting thread, which should not
// write a dump of its own stack.

#include <windows.h>

#include <dbghelp.h>

#include <cstring>

#include "crash/crash_win.h"

namespace {

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

// One dump job. The requester fills it, the worker reads it and stores result, and the requester
// reads result only after doneEvent.
struct MiniDumpRequest {
    HANDLE file;
    EXCEPTION_POINTERS* exceptionPointers;
    uint32_t threadId;
    const char* comment;
    bool result;
};

// The request lives in process-wide storage rather than on the requester's stack: a requester
// that gave up waiting must not leave the worker writing into a dead frame.
struct WorkerState {
    // Held by a requester for the whole exchange, including the wait for the worker, so that slot
    // and g_comment serve one job at a time.
    CRITICAL_SECTION requestLock;
    HANDLE requestEvent;
    HANDLE doneEvent;
    MiniDumpRequest slot;
    // Read by the worker after each wake; null at that moment ends the thread.
    MiniDumpRequest* volatile published;
    HANDLE thread;
    DWORD threadId;
    // Stays false under a debugger or when an event or the thread could not be created;
    // WriteMiniDump then refuses at once.
    bool enabled;
    bool started;
    bool stuck;  // a request timed out: the worker may still be busy with it
};
// Zero-initialised, so a dump requested before StartMiniDumpWorker finds enabled false and never
// touches the uninitialised lock.
WorkerState g_worker = {};

// The comment is copied so that it stays valid while the worker may still read it.
char g_comment[kCrashTextSize];

constexpr DWORD kThreadNameException = 0x406D1388;

// Resumes after the raise for the thread-name code alone; other exceptions go on to the next
// handler.
LONG CALLBACK DismissThreadNameException(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode == kThreadNameException) {
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI MiniDumpThreadMain(void*) {
    SetThreadNameForDebugger("MiniDump Thread", static_cast<DWORD>(-1));
    WaitForSingleObject(g_worker.requestEvent, INFINITE);
    for (;;) {
        MiniDumpRequest* request = g_worker.published;
        if (request == nullptr) {
            return 0;
        }
        MINIDUMP_EXCEPTION_INFORMATION exception;
        exception.ThreadId = request->threadId;
        exception.ExceptionPointers = request->exceptionPointers;
        // The exception pointers are addresses in this same process, not in a separate client.
        exception.ClientPointers = FALSE;
        MINIDUMP_USER_STREAM stream;
        MINIDUMP_USER_STREAM_INFORMATION streams;
        streams.UserStreamCount = 0;
        streams.UserStreamArray = nullptr;
        if (request->comment != nullptr) {
            stream.Type = 0x1000;
            // The terminator is stored too, so a comment of 4 characters makes a stream of 5
            // bytes.
            stream.BufferSize = static_cast<ULONG>(strlen(request->comment) + 1);
            stream.Buffer = const_cast<char*>(request->comment);
            streams.UserStreamCount = 1;
            streams.UserStreamArray = &stream;
        }
        {
            // DbgHelp functions are not thread-safe, so the dump is written under the lock shared
            // with its other users.
            EnterCriticalSection(DbgHelpLock());
            auto write = reinterpret_cast<MiniDumpWriteDumpFn>(
                reinterpret_cast<void*>(GetMiniDumpWriteDump()));
            // A missing function counts as a failed dump. Without exception pointers the exception
            // block is left out, and the thread id in it then goes unused.
            request->result = write != nullptr &&
                              write(GetCurrentProcess(), GetCurrentProcessId(), request->file,
                                    static_cast<MINIDUMP_TYPE>(0x40),
                                    request->exceptionPointers != nullptr ? &exception : nullptr,
                                    &streams, nullptr) != FALSE;
            LeaveCriticalSection(DbgHelpLock());
        }
        // Set only after result is stored, because the requester reads result as soon as this wait
        // ends.
        SetEvent(g_worker.doneEvent);
        WaitForSingleObject(g_worker.requestEvent, INFINITE);
    }
}

}  // namespace

bool StartMiniDumpWorker() {
    if (g_worker.started) {
        return !g_worker.enabled;
    }
    g_worker.started = true;
    DbgHelpLock();
    InitializeCriticalSection(&g_worker.requestLock);
    // Both events reset themselves, so one SetEvent releases one wait. They must exist before the
    // thread is created, since it waits on requestEvent straight away.
    g_worker.requestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_worker.doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The flag makes 262144 bytes the reserved stack size instead of the committed one. Under a
    // debugger the thread is created as well, but it just waits because no request gets past
    // enabled.
    g_worker.thread = CreateThread(nullptr, 262144, &MiniDumpThreadMain, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, &g_worker.threadId);
    const bool debugger = IsDebuggerPresent() == 1;
    g_worker.enabled = !debugger && g_worker.requestEvent != nullptr &&
                       g_worker.doneEvent != nullptr && g_worker.thread != nullptr;
    return debugger;
}

// True only when the worker finished in time and the dump call succeeded. The comment is copied
// but exceptionPointers is not, so what it points to must stay valid even after a timeout.
bool WriteMiniDump(const char* path, const char* comment, EXCEPTION_POINTERS* exceptionPointers,
                   uint32_t threadId) {
    if (!g_worker.enabled || g_worker.stuck) {
        return false;
    }
    // Loading comes before the file is created, so a failure here leaves no empty dump behind.
    EnterCriticalSection(DbgHelpLock());
    bool loaded = LoadDbgHelp();
    LeaveCriticalSection(DbgHelpLock());
    if (!loaded) {
        return false;
    }
    wchar_t widePath[kCrashWidePathSize];
    if (!Utf8ToWide(path, widePath, kCrashWidePathSize)) {
        return false;
    }
    HANDLE file = CreateFileW(widePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Bounded wait for the request lock: another requester may be stuck behind a dead worker.
    DWORD waited = 0;
    // A critical section has no timed wait, so it is polled every 10 ms, up to 6000 times. Sleep
    // may overrun, which makes the limit approximate.
    while (!TryEnterCriticalSection(&g_worker.requestLock)) {
        if (waited >= kMiniDumpWaitMs) {
            CloseHandle(file);
            return false;
        }
        Sleep(10);
        waited += 10;
    }
    bool result = false;
    // Checked again under the lock, because the previous holder may have timed out while this
    // requester was waiting.
    if (!g_worker.stuck) {
        if (comment != nullptr) {
            StrCopyBounded(g_comment, comment, sizeof g_comment);
        }
        g_worker.slot.file = file;
        g_worker.slot.exceptionPointers = exceptionPointers;
        // Zero means the calling thread. It is resolved here because on the worker the same call
        // would give the worker's own id.
        g_worker.slot.threadId = threadId != 0 ? threadId : GetCurrentThreadId();
        g_worker.slot.comment = comment != nullptr ? g_comment : nullptr;
        g_worker.slot.result = false;
        // The slot is complete before it is published, and published before the event wakes the
        // worker.
        g_worker.published = &g_worker.slot;
        SetEvent(g_worker.requestEvent);
        if (WaitForSingleObject(g_worker.doneEvent, kMiniDumpWaitMs) == WAIT_OBJECT_0) {
            result = g_worker.slot.result;
            g_worker.published = nullptr;
        } else {
            // The worker still owns the file and the request: leave both to it.
            g_worker.stuck = true;
            file = nullptr;
        }
    }
    LeaveCriticalSection(&g_worker.requestLock);
    if (file != nullptr) {
        CloseHandle(file);
    }
    return result;
}

bool WriteMiniDumpFile(CrashHandler&, const char* dumpPath, const char* buildNumber,
                       const CrashExceptionInfo& info) {
    // The build number becomes the dump's comment. Thread id 0 records the caller as the thread
    // that raised the exception.
    return WriteMiniDump(dumpPath, buildNumber, info.exceptionPointers, 0);
}

void SetThreadNameForDebugger(const char* name, DWORD threadId) {
    // Where the system has thread descriptions, they show in debuggers and dumps alike.
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Looked up at run time because older Windows versions lack the function; without it this step
    // is skipped.
    auto describe = kernel != nullptr
                        ? reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
                              GetProcAddress(kernel, "SetThreadDescription")))
                        : nullptr;
    if (describe != nullptr) {
        wchar_t wide[64];
        // GetCurrentThread returns a pseudo handle that needs no closing, so only a handle from
        // OpenThread is closed below.
        HANDLE thread = threadId == static_cast<DWORD>(-1)
                            ? GetCurrentThread()
                            : OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, threadId);
        if (thread != nullptr && Utf8ToWide(name, wide, 64)) {
            describe(thread, wide);
        }
        if (thread != nullptr && threadId != static_cast<DWORD>(-1)) {
            CloseHandle(thread);
        }
    }
    if (!IsDebuggerPresent()) {
        return;
    }
    // The debugger sees the exception first; a vectored handler dismisses it when the debugger
    // passes it back, so execution continues after the raise.
    struct {
        DWORD type;
        LPCSTR name;
        DWORD threadId;
        DWORD flags;
    } info = {0x1000, name, threadId, 0};
    PVOID handler = AddVectoredExceptionHandler(1, &DismissThreadNameException);
    // Without the handler the raise could end up in the crash filter as a real crash, so the name
    // is given up instead.
    if (handler == nullptr) {
        return;
    }
    // The structure travels as an array of pointer-sized values: 24 bytes make 3 of them in a
    // 64-bit process, 16 bytes make 4 in a 32-bit one.
    RaiseException(kThreadNameException, 0, sizeof info / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&info));
    RemoveVectoredExceptionHandler(handler);
}
