// A process that installs the crash handler and then faults, one kind per run.
//     crash_win_child KIND BASE_FOLDER [nocrashreport] [nocrashdialog] [longreporter] [recordinfo]
// The reporter folder is this program's folder, where the tests' stand-in reporter is
// ("longreporter": a folder below it too long to store).

#include <windows.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/log/log.h"
#include "crash/crash_handler.h"

// Outside the anonymous namespace: the compiler must not see every override of Pure, or it
// drops the call as one that can only reach the pure-call handler.
namespace crash_child {

struct Base;
Base* volatile g_constructing = nullptr;
void CallPureOfConstructing();

struct Base {
    Base() {
        g_constructing = this;
        CallPureOfConstructing();
    }
    virtual ~Base() = default;
    virtual void Pure() = 0;
};
// Inside Base's constructor the object's virtual table is Base's, whose Pure is the pure-call
// handler.
void __attribute__((noinline)) CallPureOfConstructing() {
    g_constructing->Pure();
}
struct Derived : Base {
    void Pure() override {}
};

}  // namespace crash_child

namespace {

std::string ThisFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    path[n] = L'\0';
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash != nullptr) {
        *slash = L'\0';
    }
    char utf8[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
}

// The compiler may drop a store to an address it knows to be null: the address comes from a
// volatile global instead.
volatile int* volatile g_null = nullptr;

void __attribute__((noinline)) WriteNull(int value) {
    *g_null = value;
}

struct NotAnException {
    int value;
};

volatile int g_sink;
volatile bool g_deeper = true;

int __attribute__((noinline)) Recurse(int depth) {
    volatile char block[4096];
    block[0] = static_cast<char>(depth);
    block[4095] = block[0];
    return (g_deeper ? Recurse(depth + 1) : 0) + block[depth % 4096];
}

void FaultingSink(void*, LogLevel, const char*, const char* text) {
    if (strstr(text, "fault in sink") != nullptr) {
        WriteNull(1);
    }
}

DWORD WINAPI HoldHeapLock(void*) {
    HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
    HeapLock(GetProcessHeap());
    Sleep(INFINITE);
    return 0;
}

void Crash(const std::string& kind) {
    if (kind == "access") {
        WriteNull(1);
    } else if (kind == "abort") {
        abort();
    } else if (kind == "purecall") {
        crash_child::Derived d;
    } else if (kind == "invalidparam") {
        char* volatile target = nullptr;
        strcpy_s(target, 4, "text");
        // Wine's msvcrt.dll has no invalid-parameter hook and just fails the call: hand the
        // hook what the runtime would.
        _invalid_parameter_handler hook = _get_invalid_parameter_handler();
        if (hook != nullptr) {
            hook(nullptr, nullptr, nullptr, 0, 0);
        }
    } else if (kind == "runtime_error") {
        throw std::runtime_error("child failed on purpose");
    } else if (kind == "throw_object") {
        throw NotAnException{7};
    } else if (kind == "divzero") {
        volatile int zero = 0;
        g_sink = 10 / zero;
    } else if (kind == "overflow") {
        g_sink = Recurse(0);
    } else if (kind == "crashme") {
        RaiseNoncontinuableException();
    } else if (kind == "loglock") {
        AddLogSink(nullptr, LogLevel::NOISE, nullptr, &FaultingSink);
        VRX_LOG(INFO, "VRX_Scene", "fault in sink");
    } else if (kind == "heaplock") {
        HANDLE thread = CreateThread(nullptr, 0, &HoldHeapLock, nullptr, 0, nullptr);
        Sleep(200);
        (void)thread;
        WriteNull(1);
    }
    fprintf(stderr, "no crash for kind '%s'\n", kind.c_str());
    exit(3);
}

// With "recordinfo" the filter's record goes to BASE\info.txt instead of a report.
std::string g_infoPath;

int RecordInfo(const CrashExceptionInfo& info, void*) {
    FILE* file = fopen(g_infoPath.c_str(), "wb");
    if (file != nullptr) {
        fprintf(file, "%s\n%s\n%u\n%d\n", info.name, info.what, info.framesToSkip,
                info.threadId == GetCurrentThreadId() ? 1 : 0);
        fclose(file);
    }
    TerminateSelf(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: crash_win_child KIND BASE [options]\n");
        return 2;
    }
    const std::string kind = argv[1];
    CrashHandlerConfig config;
    config.reportBaseDirectory = qel::basic_string(argv[2]);
    std::string reporter = ThisFolder();
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "nocrashreport") == 0) {
            config.crashReport = false;
        } else if (strcmp(argv[i], "nocrashdialog") == 0) {
            config.crashDialog = false;
        } else if (strcmp(argv[i], "longreporter") == 0) {
            reporter = ThisFolder() + "\\" + std::string(1100, 'r');
        }
    }
    config.reporterDirectory = qel::basic_string(reporter.c_str());
    const bool faultInCallback = kind == "handlerfault";
    config.callback = [faultInCallback](vrx::scene::CrashReportParameters& parameters) {
        if (faultInCallback) {
            WriteNull(2);
        }
        parameters.applicationName = qel::basic_string("Crash Test \"App\" \\");
        parameters.buildNumber = qel::basic_string("123");
        parameters.attachments.push_back(qel::basic_string("C:\\some dir\\att ach\\"));
        parameters.attachments.push_back(qel::basic_string("plain.txt"));
        parameters.sections[qel::basic_string("UserAgent")] =
            qel::basic_string("Mozilla/5.0 (crash test)");
    };
    if (kind == "heaplock") {
        SetCrashWatchdogTimeout(3000);
    }
    std::unique_ptr<CrashHandler> handler = CrashHandler::Create(config);
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "recordinfo") == 0) {
            g_infoPath = std::string(argv[2]) + "\\info.txt";
            InstallCrashFilter(&RecordInfo, nullptr);
        }
    }
    VRX_LOG(INFO, "VRX_Scene", "child about to crash: %s", kind.c_str());
    Crash(faultInCallback ? std::string("access") : kind);
    return 0;
}
