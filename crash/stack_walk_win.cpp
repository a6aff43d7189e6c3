// DbgHelp loaded at run time, stack walks, symbols, thread headers and the register dump.

#include <windows.h>

#include <dbghelp.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

#include "crash/crash_win.h"

namespace {

using EnumerateLoadedModulesW64Fn = BOOL(WINAPI*)(HANDLE, PVOID, PVOID);
using StackWalk64Fn = BOOL(WINAPI*)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID,
                                    PREAD_PROCESS_MEMORY_ROUTINE64,
                                    PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64,
                                    PTRANSLATE_ADDRESS_ROUTINE64);
using SymGetLineFromAddrW64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINEW64);
using SymGetModuleInfoW64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PIMAGEHLP_MODULEW64);
using SymGetOptionsFn = DWORD(WINAPI*)();
using SymGetSymFromAddr64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PIMAGEHLP_SYMBOL64);
using SymInitializeWFn = BOOL(WINAPI*)(HANDLE, PCWSTR, BOOL);
using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);

// The functions looked up, in order; the first 16 are required.
constexpr const char* kDbgHelpFunctions[] = {
    "EnumerateLoadedModulesW64",
    "StackWalk64",
    "SymFunctionTableAccess64",
    "SymGetLineFromAddrW64",
    "SymGetModuleBase64",
    "SymGetModuleInfoW64",
    "SymGetOptions",
    "SymGetSymFromAddr64",
    "SymInitializeW",
    "SymCleanup",
    "SymSetOptions",
    "SymEnumerateModulesW64",
    "SymSetSearchPathW",
    "SymFindFileInPathW",
    "SymLoadModuleExW",
    "SymUnloadModule64",
    "MiniDumpWriteDump",
};
// The required functions must stay at the front of the table, because LoadDbgHelp treats the first
// 16 positions as mandatory.
constexpr int kRequiredDbgHelpFunctions = 16;
constexpr int kDbgHelpFunctionCount = 17;

// Positions in kDbgHelpFunctions. Inserting or moving a name there shifts these values, and Fn
// would then call a different function through the wrong signature.
enum DbgHelpIndex {
    kStackWalk64 = 1,
    kSymFunctionTableAccess64 = 2,
    kSymGetLineFromAddrW64 = 3,
    kSymGetModuleBase64 = 4,
    kSymGetModuleInfoW64 = 5,
    kSymGetOptions = 6,
    kSymGetSymFromAddr64 = 7,
    kSymInitializeW = 8,
    kSymSetOptions = 10,
    kMiniDumpWriteDump = 16,
};

// Guarded by DbgHelpLock. A non-null module implies that the 16 required functions are set; the
// process handle is the pseudo handle of this process and needs no closing.
struct DbgHelpState {
    HMODULE module;
    FARPROC functions[kDbgHelpFunctionCount];
    bool symbolsInitialised;
    HANDLE process;
};
DbgHelpState g_dbghelp = {nullptr, {}, false, GetCurrentProcess()};

// The index must come from DbgHelpIndex and F must match that function. Nothing is checked here,
// so callers first make sure that the library is loaded.
template <typename F>
F Fn(int index) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(g_dbghelp.functions[index]));
}

// Static initialisers run on the process's first thread before the program's entry.
const uint32_t g_mainThreadId = GetCurrentThreadId();

// Holds the DbgHelp lock for one group of calls, since DbgHelp is single-threaded. Ready loads the
// library and sets up symbols on first use, and must succeed before Fn is used. The critical
// section may be entered again by the thread that holds it.
class DbgHelpScope {
public:
    DbgHelpScope() { EnterCriticalSection(DbgHelpLock()); }
    ~DbgHelpScope() { LeaveCriticalSection(DbgHelpLock()); }
    DbgHelpScope(const DbgHelpScope&) = delete;
    DbgHelpScope& operator=(const DbgHelpScope&) = delete;
    bool Ready() { return LoadDbgHelp() && SymInitializeOnce(); }
};

constexpr DWORD kThreadWalkAccess = THREAD_QUERY_INFORMATION | THREAD_GET_CONTEXT;  // 0x48
constexpr DWORD kThreadSuspendAccess = kThreadWalkAccess | THREAD_SUSPEND_RESUME;   // 0x4A
constexpr DWORD kContextControl = CONTEXT_AMD64 | 0x1;                              // 0x100001
constexpr DWORD kContextAll = CONTEXT_AMD64 | 0x1F;                                 // 0x10001F

// Compares with the whole mask, as the context flags share the CONTEXT_AMD64 bit. 0x100001 and
// CONTEXT_INTEGER (0x100002) have 0x100000 in common, so a test for non-zero would wrongly
// succeed.
bool HasFlags(DWORD value, DWORD flags) {
    return (value & flags) == flags;
}

// Reads another thread's context while it is suspended; the thread is resumed before return.
bool ReadSuspendedContext(uint32_t threadId, CONTEXT* context, DWORD flags) {
    // Must not be given the calling thread's own id, as the thread would suspend itself and never
    // reach the resume. Both callers handle that case first.
    HANDLE thread = OpenThread(kThreadSuspendAccess, FALSE, threadId);
    if (thread == nullptr) {
        return false;
    }
    bool ok = false;
    // SuspendThread returns the previous suspend count, or -1 on failure. Only a successful
    // suspension is undone, which keeps the thread's count balanced.
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        context->ContextFlags = flags;
        ok = GetThreadContext(thread, context) != FALSE;
        ResumeThread(thread);
    }
    CloseHandle(thread);
    return ok;
}

}  // namespace

// Unlike the locks for modules and launches, this section is not deleted at exit, so it stays
// usable while static objects are destroyed.
CRITICAL_SECTION* DbgHelpLock() {
    struct Lock {
        Lock() { InitializeCriticalSection(&section); }
        CRITICAL_SECTION section;
    };
    static Lock lock;
    return &lock.section;
}

uint32_t MainThreadId() {
    return g_mainThreadId;
}

// Takes no lock itself; DbgHelpScope calls it with the lock held. After success the library stays
// loaded, and after a failure the next call tries again.
bool LoadDbgHelp() {
    if (g_dbghelp.module != nullptr) {
        return true;
    }
    HMODULE module = LoadLibraryW(L"DbgHelp.dll");
    if (module == nullptr) {
        return false;
    }
    // Looked up into a local table first, so a failed attempt leaves g_dbghelp untouched.
    FARPROC functions[kDbgHelpFunctionCount] = {};
    for (int i = 0; i < kRequiredDbgHelpFunctions; ++i) {
        functions[i] = GetProcAddress(module, kDbgHelpFunctions[i]);
        if (functions[i] == nullptr) {
            FreeLibrary(module);
            return false;
        }
    }
    // Optional: without it stack walks and symbols still work, and GetMiniDumpWriteDump returns
    // null.
    functions[kMiniDumpWriteDump] = GetProcAddress(module, kDbgHelpFunctions[kMiniDumpWriteDump]);
    memcpy(g_dbghelp.functions, functions, sizeof functions);
    g_dbghelp.module = module;
    return true;
}

FARPROC GetMiniDumpWriteDump() {
    return g_dbghelp.module != nullptr ? g_dbghelp.functions[kMiniDumpWriteDump] : nullptr;
}

// Needs LoadDbgHelp to have succeeded and the lock to be held. A failure is not remembered, so a
// later call tries again.
bool SymInitializeOnce() {
    if (g_dbghelp.symbolsInitialised) {
        return true;
    }
    if (g_dbghelp.module == nullptr || g_dbghelp.functions[kSymSetOptions] == nullptr ||
        g_dbghelp.functions[kSymInitializeW] == nullptr) {
        return false;
    }
    // The bits are added to the options already in force, so those stay set.
    Fn<SymSetOptionsFn>(kSymSetOptions)(Fn<SymGetOptionsFn>(kSymGetOptions)() | 0x214);
    // The symbol search path is the executable's folder. Static: 64 KiB is too much for the
    // stack of a thread that may have overflowed.
    static wchar_t searchPath[32768];
    DWORD length = GetModuleFileNameW(nullptr, searchPath, 32768);
    // A result equal to the buffer size means that the path was cut, so it is dropped. DbgHelp
    // then gets a null path and uses its default search path.
    if (length == 0 || length >= 32768) {
        searchPath[0] = L'\0';
    } else {
        // Cuts at the last separator: C:\app\bin\x.exe becomes C:\app\bin.
        wchar_t* slash = wcsrchr(searchPath, L'\\');
        if (slash != nullptr) {
            *slash = L'\0';
        }
    }
    // TRUE makes DbgHelp enumerate the process's loaded modules at once. If that fails, the second
    // attempt starts without them.
    BOOL invade = GetProcessId(g_dbghelp.process) != 0 ? TRUE : FALSE;
    auto initialise = Fn<SymInitializeWFn>(kSymInitializeW);
    BOOL ok = initialise(g_dbghelp.process, searchPath[0] != 0 ? searchPath : nullptr, invade);
    if (!ok && invade) {
        ok = initialise(g_dbghelp.process, searchPath[0] != 0 ? searchPath : nullptr, FALSE);
    }
    if (!ok) {
        return false;
    }
    g_dbghelp.symbolsInitialised = true;
    return true;
}

// Advances the frame by one, updating both frame and context in place, so the same pair must be
// passed for each step of a walk. False means the end of the stack or that DbgHelp is not
// available. The lock is taken per step, not for the whole walk.
bool StackWalkStep(HANDLE thread, STACKFRAME64* frame, CONTEXT* context) {
    DbgHelpScope scope;
    if (!scope.Ready()) {
        return false;
    }
    return Fn<StackWalk64Fn>(kStackWalk64)(
               IMAGE_FILE_MACHINE_AMD64, g_dbghelp.process, thread, frame, context, nullptr,
               Fn<PFUNCTION_TABLE_ACCESS_ROUTINE64>(kSymFunctionTableAccess64),
               Fn<PGET_MODULE_BASE_ROUTINE64>(kSymGetModuleBase64), nullptr) != FALSE;
}

namespace {

// Expects the lock to be held and DbgHelp to be ready. SizeOfStruct tells DbgHelp which layout the
// caller provides, and the call fails if it is not a size it knows.
bool ModuleInfoLocked(uint64_t address, IMAGEHLP_MODULEW64* info) {
    memset(info, 0, sizeof *info);
    info->SizeOfStruct = 3264;
    return Fn<SymGetModuleInfoW64Fn>(kSymGetModuleInfoW64)(g_dbghelp.process, address, info) !=
           FALSE;
}

}  // namespace

// Gives the image path of the module that contains the address. On false neither output has been
// written.
bool SymGetModuleInfo(uint64_t address, wchar_t* name, size_t capacity, uint64_t* base) {
    DbgHelpScope scope;
    if (!scope.Ready() || capacity == 0) {
        return false;
    }
    IMAGEHLP_MODULEW64 info;
    if (!ModuleInfoLocked(address, &info)) {
        return false;
    }
    // wcsncpy adds no terminator when the source fills the space, so the last unit is set by hand.
    wcsncpy(name, info.ImageName, capacity - 1);
    name[capacity - 1] = L'\0';
    if (base != nullptr) {
        // The base is reported only if the module is still loaded under this name; otherwise it is
        // 0, although the call succeeds.
        info.LoadedImageName[255] = L'\0';
        *base = GetModuleHandleW(info.LoadedImageName) != nullptr ? info.BaseOfImage : 0;
    }
    return true;
}

// Gives the nearest symbol and the distance of the address from its start. On false the outputs
// are untouched.
bool SymGetSymbolInfo(uint64_t address, char* text, size_t capacity, uint64_t* displacement) {
    DbgHelpScope scope;
    if (!scope.Ready() || capacity == 0) {
        return false;
    }
    // The symbol structure ends in a one-character name array that DbgHelp writes beyond. The
    // union supplies 1024 more bytes for it, with the alignment the structure needs.
    union {
        IMAGEHLP_SYMBOL64 symbol;
        char storage[sizeof(IMAGEHLP_SYMBOL64) + 1024];
    } buffer;
    memset(&buffer, 0, sizeof buffer);
    buffer.symbol.SizeOfStruct = 32;
    buffer.symbol.MaxNameLength = 1024;
    DWORD64 offset = 0;
    if (!Fn<SymGetSymFromAddr64Fn>(kSymGetSymFromAddr64)(g_dbghelp.process, address, &offset,
                                                         &buffer.symbol)) {
        return false;
    }
    IMAGEHLP_MODULEW64 info;
    // The module is queried as well, because its SymType tells where the name came from.
    if (!ModuleInfoLocked(address, &info)) {
        return false;
    }
    // Names from a module's export table are not trusted.
    if (info.SymType == SymNone || info.SymType == SymExport || info.SymType == SymDeferred) {
        return false;
    }
    buffer.storage[sizeof buffer.storage - 1] = '\0';
    StrCopyBounded(text, buffer.symbol.Name, capacity);
    *displacement = offset;
    return true;
}

// Gives the source file and line for an address. A missing file name leaves file empty, yet the
// call still succeeds with the line number.
bool SymGetLineInfo(uint64_t address, wchar_t* file, size_t capacity, uint32_t* line) {
    DbgHelpScope scope;
    if (!scope.Ready() || capacity == 0) {
        return false;
    }
    IMAGEHLP_LINEW64 info;
    memset(&info, 0, sizeof info);
    info.SizeOfStruct = 40;
    DWORD offset = 0;
    if (!Fn<SymGetLineFromAddrW64Fn>(kSymGetLineFromAddrW64)(g_dbghelp.process, address, &offset,
                                                             &info)) {
        return false;
    }
    file[0] = L'\0';
    if (info.FileName != nullptr) {
        wcsncpy(file, info.FileName, capacity - 1);
        file[capacity - 1] = L'\0';
    }
    *line = info.LineNumber;
    return true;
}

namespace {

// Text form of one frame. Empty strings and zeros stand for what could not be found.
struct FrameSymbol {
    char symbol[512];
    uint64_t displacement;
    char module[64];
    char file[256];
    uint32_t line;
};

// The three lookups are independent, so a frame can have a module but no symbol or line. The wide
// buffer is reused, so each text must be converted before the next lookup overwrites it.
void SymbolizeFrame(uint64_t address, FrameSymbol* out) {
    memset(out, 0, sizeof *out);
    wchar_t wide[kCrashWidePathSize * 2];
    if (SymGetModuleInfo(address, wide, sizeof wide / sizeof wide[0], nullptr)) {
        if (!WideToUtf8(PathBaseName(wide), out->module, sizeof out->module)) {
            out->module[0] = '\0';
        }
    }
    if (!SymGetSymbolInfo(address, out->symbol, sizeof out->symbol, &out->displacement)) {
        out->symbol[0] = '\0';
        out->displacement = 0;
    }
    uint32_t line = 0;
    if (SymGetLineInfo(address, wide, sizeof wide / sizeof wide[0], &line)) {
        if (WideToUtf8(PathBaseName(wide), out->file, sizeof out->file)) {
            out->line = line;
        } else {
            out->file[0] = '\0';
        }
    }
}

}  // namespace

// Fills records from the innermost frame outwards and returns their number, 0 if the thread cannot
// be read. The walk starts from the given context, from a capture of the calling thread, or from
// another thread that stays suspended until the walk ends.
uint32_t WalkStack(uint32_t threadId, const CONTEXT* context, StackFrameRecord* records,
                   uint32_t maximum, uint32_t framesToSkip) {
    if (maximum == 0) {
        return 0;
    }
    // CONTEXT must be 16-byte aligned for the system calls that fill it.
    alignas(16) CONTEXT walkContext;
    HANDLE thread = nullptr;
    bool opened = false;
    bool suspended = false;
    if (context != nullptr) {
        thread = OpenThread(kThreadWalkAccess, FALSE, threadId);
        if (thread == nullptr) {
            return 0;
        }
        opened = true;
        // Walks on a copy, because StackWalk64 changes the context and the caller's is const.
        walkContext = *context;
    } else if (threadId == GetCurrentThreadId()) {
        thread = GetCurrentThread();
        memset(&walkContext, 0, sizeof walkContext);
        walkContext.ContextFlags = kContextControl;
        RtlCaptureContext(&walkContext);
        ++framesToSkip;  // the walker's own frame
    } else {
        thread = OpenThread(kThreadSuspendAccess, FALSE, threadId);
        if (thread == nullptr) {
            return 0;
        }
        opened = true;
        // Another thread has to stand still: its registers and stack must belong to the same
        // moment. Each exit after this point resumes it.
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
            CloseHandle(thread);
            return 0;
        }
        suspended = true;
        memset(&walkContext, 0, sizeof walkContext);
        walkContext.ContextFlags = kContextControl;
        if (!GetThreadContext(thread, &walkContext)) {
            ResumeThread(thread);
            CloseHandle(thread);
            return 0;
        }
    }

    STACKFRAME64 frame;
    memset(&frame, 0, sizeof frame);
    // Seeds the walk with the starting registers. The first step returns this starting frame
    // itself and later ones its callers.
    frame.AddrPC.Offset = walkContext.Rip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = walkContext.Rbp;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = walkContext.Rsp;
    frame.AddrStack.Mode = AddrModeFlat;

    uint32_t count = 0;
    while (count < maximum && StackWalkStep(thread, &frame, &walkContext)) {
        // Skipped frames do not count towards the maximum. With 2 to skip and a maximum of 3, five
        // steps are made and the last three recorded.
        if (framesToSkip > 0) {
            --framesToSkip;
            continue;
        }
        records[count].address = frame.AddrPC.Offset;
        records[count].framePointer = frame.AddrFrame.Offset;
        records[count].stackPointer = frame.AddrStack.Offset;
        ++count;
    }
    // Resumed only now, since each step reads the suspended thread's stack.
    if (suspended) {
        ResumeThread(thread);
    }
    if (opened) {
        CloseHandle(thread);
    }
    return count;
}

// Captures the calling thread directly, as it cannot suspend itself; its context then describes
// this function's frame rather than the caller's. Any other thread is suspended for the read.
bool CaptureThreadContext(uint32_t threadId, CONTEXT* context) {
    memset(context, 0, sizeof *context);
    if (threadId == GetCurrentThreadId()) {
        context->ContextFlags = kContextAll;
        RtlCaptureContext(context);
        // The capture fills every group this flag set names.
        context->ContextFlags = kContextAll;
        return true;
    }
    return ReadSuspendedContext(threadId, context, kContextAll);
}

// Derives the stack's extent from the memory around the stack pointer. With an allocation at
// 0x100000 and its committed part from 0x1F0000 to 0x200000, a stack pointer of 0x1FF000 gives
// base 0x200000 and total 0x100000. The outputs are written only on success.
bool GetThreadStackInfo(uint32_t threadId, uint64_t* total, uint64_t* base,
                        uint64_t* stackPointer) {
    alignas(16) CONTEXT context;
    memset(&context, 0, sizeof context);
    if (threadId == GetCurrentThreadId()) {
        context.ContextFlags = kContextControl;
        RtlCaptureContext(&context);
    } else if (!ReadSuspendedContext(threadId, &context, kContextControl)) {
        return false;
    }
    const uint64_t sp = context.Rsp;
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<void*>(sp), &region, sizeof region) != sizeof region) {
        return false;
    }
    // A thread stack is private, committed, writable memory. A stack pointer that leads elsewhere
    // is refused rather than reported with made-up sizes.
    if (region.State != MEM_COMMIT || region.Type != MEM_PRIVATE ||
        region.Protect != PAGE_READWRITE) {
        return false;
    }
    // Stacks grow downwards, so the base is the upper end of the region and the allocation base is
    // the lowest address reserved.
    const uint64_t stackBase = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    const uint64_t allocationBase = reinterpret_cast<uintptr_t>(region.AllocationBase);
    if (sp >= stackBase) {
        return false;
    }
    MEMORY_BASIC_INFORMATION bottom;
    if (VirtualQuery(region.AllocationBase, &bottom, sizeof bottom) != sizeof bottom) {
        return false;
    }
    if (bottom.Type != MEM_PRIVATE || bottom.BaseAddress != region.AllocationBase) {
        return false;
    }
    const uint64_t bottomEnd = reinterpret_cast<uintptr_t>(bottom.BaseAddress) + bottom.RegionSize;
    // A committed bottom is accepted only if it is one region reaching up to the base, that is, a
    // fully committed stack. A reserved bottom is the part not yet used and must end below the
    // base.
    if (bottom.State == MEM_COMMIT) {
        if (bottomEnd != stackBase) {
            return false;
        }
    } else if (bottom.State == MEM_RESERVE) {
        if (bottomEnd >= stackBase) {
            return false;
        }
    } else {
        return false;
    }
    *base = stackBase;
    *total = stackBase - allocationBase;
    *stackPointer = sp;
    return true;
}

void GetThreadName(uint32_t threadId, char* out, size_t capacity) {
    if (capacity == 0) {
        return;
    }
    // Threads other than the main one get an empty name.
    out[0] = '\0';
    if (threadId == g_mainThreadId) {
        StrCopyBounded(out, "Main Thread", capacity);
    }
}

// Writes frames that were recorded earlier, with an optional header. The header queries the thread
// anew, so its stack figures describe the present moment, not the time of the walk.
void WriteFrames(uint32_t threadId, const StackFrameRecord* records, uint32_t count,
                 CrashLineSink sink, void* user, bool symbolised, bool header) {
    char line[kCrashTextSize];
    if (header) {
        char name[64];
        GetThreadName(threadId, name, sizeof name);
        uint64_t total = 0;
        uint64_t base = 0;
        uint64_t sp = 0;
        bool haveStack = GetThreadStackInfo(threadId, &total, &base, &sp);
        // base - sp is the part of the stack in use. Without stack information the figures passed
        // are 0.
        FormatThreadHeader(line, threadId, name, haveStack, base, haveStack ? base - sp : 0, total);
        sink(user, line);
    }
    FrameSymbol symbol;
    for (uint32_t i = 0; i < count; ++i) {
        SymbolizeFrame(records[i].address, &symbol);
        FormatFrameLine(line, records[i].address, symbol.module, symbol.symbol, symbol.displacement,
                        symbol.file, symbol.line, symbolised);
        sink(user, line);
    }
}

void WriteThreadStack(uint32_t threadId, const CONTEXT* context, CrashLineSink sink, void* user,
                      bool symbolised, bool header, uint32_t framesToSkip) {
    StackFrameRecord records[kMaxStackFrames];
    memset(records, 0, sizeof records);
    if (context == nullptr && threadId == GetCurrentThreadId()) {
        // WalkStack adds its own frame to the count in the same case, so a walk of the calling
        // thread starts at the caller of this function.
        ++framesToSkip;  // this writer's own frame
    }
    uint32_t count = WalkStack(threadId, context, records, kMaxStackFrames, framesToSkip);
    if (count == 0) {
        return;
    }
    WriteFrames(threadId, records, count, sink, user, symbolised, header);
}

void WriteOtherThreads(CrashLineSink sink, void* user, uint32_t faultingThreadId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    const DWORD process = GetCurrentProcessId();
    THREADENTRY32 entry;
    memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system whatever process id is passed, so foreign
        // threads are filtered out here.
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == faultingThreadId) {
            continue;
        }
        WriteThreadStack(entry.th32ThreadID, nullptr, sink, user, true, true, 0);
        // Written for each thread visited, even if its stack could not be walked and gave no
        // lines.
        sink(user, "\n");
    }
    CloseHandle(snapshot);
}

void WriteRegisters(uint32_t threadId, CrashLineSink sink, void* user) {
    alignas(16) CONTEXT c;
    if (!CaptureThreadContext(threadId, &c)) {
        return;
    }
    char text[kCrashTextSize];
    size_t used = 0;
    // snprintf returns the length it would have needed, so used can pass the end after a cut. The
    // test before each write then stops further output, and the subtraction cannot wrap.
    auto put = [&](const char* format, const char* name, unsigned long long value) {
        if (used < sizeof text) {
            int n = snprintf(text + used, sizeof text - used, format, name, value);
            if (n > 0) {
                used += static_cast<size_t>(n);
            }
        }
    };
    auto add = [&](const char* literal) {
        if (used < sizeof text) {
            used += StrCopyBounded(text + used, literal, sizeof text - used);
        }
    };
    // Hands over the text gathered so far and starts anew, so each register group reaches the sink
    // as a separate text.
    auto flush = [&]() {
        text[sizeof text - 1] = '\0';
        sink(user, text);
        used = 0;
        text[0] = '\0';
    };
    // Names are right-aligned in 6 columns so that the values line up: "   RAX:0x" and 16 digits.
    // The narrow form pads to 8 digits.
    const char* wide = "%6s:0x%016llx";
    const char* narrow = "%6s:0x%08llx";
    // Groups the captured context does not hold are left out instead of being printed as zeros.
    if (HasFlags(c.ContextFlags, CONTEXT_INTEGER)) {
        put(wide, "RAX", c.Rax), put(wide, "RBX", c.Rbx), put(wide, "RCX", c.Rcx);
        put(wide, "RDX", c.Rdx), add("\n");
        put(wide, "RBP", c.Rbp), put(wide, "RSI", c.Rsi), put(wide, "RDI", c.Rdi);
        put(wide, "R8", c.R8), add("\n");
        put(wide, "R9", c.R9), put(wide, "R10", c.R10), put(wide, "R11", c.R11);
        put(wide, "R12", c.R12), add("\n");
        put(wide, "R13", c.R13), put(wide, "R14", c.R14), put(wide, "R15", c.R15), add("\n");
        flush();
    }
    if (HasFlags(c.ContextFlags, CONTEXT_CONTROL)) {
        put(wide, "RSP", c.Rsp), put(wide, "RIP", c.Rip), put(narrow, "FLG", c.EFlags);
        add("\n");
        put(narrow, "CS", c.SegCs), put(narrow, "SS", c.SegSs), add("\n\n");
        flush();
    }
    if (HasFlags(c.ContextFlags, CONTEXT_SEGMENTS)) {
        put(narrow, "DS", c.SegDs), put(narrow, "ES", c.SegEs), put(narrow, "FS", c.SegFs);
        put(narrow, "GS", c.SegGs), add("\n\n");
        flush();
    }
    if (HasFlags(c.ContextFlags, CONTEXT_FLOATING_POINT)) {
        // Two registers per line, eight lines, each handed to the sink on its own.
        for (unsigned i = 0; i < 16; i += 2) {
            for (unsigned r = i; r < i + 2; ++r) {
                const M128A& x = c.FltSave.XmmRegisters[r];
                char name[8];
                snprintf(name, sizeof name, "XMM%u", r);
                if (used < sizeof text) {
                    // Prints the 32-bit parts from lowest to highest. A Low of 0x1111111122222222
                    // appears as 0x22222222 0x11111111, followed by High in the same order.
                    int n =
                        snprintf(text + used, sizeof text - used, "%6s:0x%08x 0x%08x 0x%08x 0x%08x",
                                 name, static_cast<unsigned>(x.Low & 0xFFFFFFFFu),
                                 static_cast<unsigned>(x.Low >> 32),
                                 static_cast<unsigned>(x.High & 0xFFFFFFFFu),
                                 static_cast<unsigned>(static_cast<uint64_t>(x.High) >> 32));
                    if (n > 0) {
                        used += static_cast<size_t>(n);
                    }
                }
            }
            add("\n");
            flush();
        }
        put(narrow, "MXCSR", c.FltSave.MxCsr), add("\n");
        flush();
    }
}
