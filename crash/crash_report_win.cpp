// The crash report "crash.txt" in its time-stamped folder, the minidump beside it and the start
// of the crash reporter.

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "core/qz/system.h"
#include "crash/crash_win.h"

namespace {

// Empty means no folder has been chosen yet. The first Report::Open then fills it with the
// temporary folder's path, and later reports in the same process reuse that value.
char g_reportBaseDirectory[kCrashTextSize];

const char kSeparator[] =
    "--------------------------------------------------------------------------------";

// The diagnostic rings are read on the crash helper thread (the logging lock may be held by the
// crashed code), into storage that outlives a read that never finishes.
struct RingRead {
    // One text buffer for each ring, filled by ReadRingsJob and printed by WriteCrashReport.
    char text[kDiagLogCount][kDiagLogSize];
};
// Static, not on the writer's stack: when the two-second wait runs out, the helper may still be
// writing here while the report goes on.
RingRead g_ringRead;

void ReadRingsJob(void* arg) {
    RingRead* read = static_cast<RingRead*>(arg);
    for (int ring = 0; ring < kDiagLogCount; ++ring) {
        // Emptied first, so that a ring whose read stores nothing does not show text from an
        // earlier read.
        read->text[ring][0] = '\0';
        ReadDiagLog(ring, read->text[ring], kDiagLogSize, 0);
    }
}

// Has the shape of a helper job because logging may block on a lock held by the crashed code;
// WriteCrashReport waits for it for two seconds at the most.
void LogCouldNotSubmitJob(void*) {
    VRX_LOG(WARNING, "CrashHandler", "Could not submit crash report!");
}

}  // namespace

// ---- Utilities ------------------------------------------------------------------------------

bool Utf8ToWide(const char* text, wchar_t* out, int capacity) {
    if (text == nullptr || capacity <= 0) {
        return false;
    }
    // Length -1 converts up to and including the terminator, so a successful result is always
    // terminated. Text that does not fit fails instead of being cut: "C:\a" needs a capacity of 5.
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, capacity);
    if (n <= 0) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

// The reverse of Utf8ToWide under the same rules: capacity counts bytes including the terminator,
// and a failed conversion leaves an empty string.
bool WideToUtf8(const wchar_t* text, char* out, int capacity) {
    if (text == nullptr || capacity <= 0) {
        return false;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, nullptr, nullptr);
    if (n <= 0) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool GetTempPathUtf8(char* buffer, size_t size) {
    wchar_t wide[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, wide);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so
    // both cases are refused before the buffer is read.
    if (n == 0 || n > MAX_PATH) {
        return false;
    }
    return WideToUtf8(wide, buffer, static_cast<int>(size));
}

namespace {

// False for a missing path as well as for a plain file.
bool IsFolder(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folder and any missing parents, working from the end of the path. For "C:\a\b"
// without "C:\a", the first attempt fails, the path is cut to "C:\a" and created by the recursive
// call, then restored so that "b" can be created. The buffer is edited in place and must be
// writable.
bool MakeDirectoriesWide(wchar_t* path) {
    if (CreateDirectoryW(path, nullptr)) {
        return true;
    }
    // Something with this name exists already: a folder counts as success, a plain file cannot be
    // used.
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
        return IsFolder(path);
    }
    wchar_t* back = wcsrchr(path, L'\\');
    wchar_t* forward = wcsrchr(path, L'/');
    wchar_t* cut = back > forward ? back : forward;
    // With no separator left, or only a leading one, there is no parent to create, and the
    // recursion ends here.
    if (cut == nullptr || cut == path) {
        return false;
    }
    *cut = L'\0';
    bool parent = MakeDirectoriesWide(path);
    *cut = L'\\';
    // The second test accepts a folder that another thread or process created in the meantime.
    return parent && (CreateDirectoryW(path, nullptr) || IsFolder(path));
}

}  // namespace

bool MakeDirectories(const char* path, bool recursive) {
    wchar_t wide[kCrashWidePathSize];
    if (!Utf8ToWide(path, wide, kCrashWidePathSize)) {
        return false;
    }
    if (!recursive) {
        // Without recursion the parent must exist; a folder that is already there counts as
        // success.
        return CreateDirectoryW(wide, nullptr) || IsFolder(wide);
    }
    return MakeDirectoriesWide(wide);
}

// Null means that a conversion or the opening itself failed. The caller closes the returned file.
FILE* OpenFileUtf8(const char* path, const char* mode) {
    wchar_t widePath[kCrashWidePathSize];
    wchar_t wideMode[32];
    if (!Utf8ToWide(path, widePath, kCrashWidePathSize) || !Utf8ToWide(mode, wideMode, 32)) {
        return nullptr;
    }
    return _wfopen(widePath, wideMode);
}

bool FileExists(const char* path) {
    wchar_t wide[kCrashWidePathSize];
    if (!Utf8ToWide(path, wide, kCrashWidePathSize)) {
        return false;
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(wide, &data);
    // A folder of that name is found as well as a file.
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(find);
    return true;
}

bool SetReportBaseDirectory(const char* folder) {
    // False tells the caller that the path was too long for the buffer.
    return StrCopyBounded(g_reportBaseDirectory, folder, sizeof g_reportBaseDirectory) <
           sizeof g_reportBaseDirectory;
}

const char* GetPlatformName() {
    return "Windows";
}

void ExceptionCodeName(uint32_t code, char* out, size_t size) {
    const char* name = FindExceptionName(code);
    if (name != nullptr) {
        StrCopyBounded(out, name, size);
        return;
    }
    // Stored before the system lookup, so each failure below leaves a usable name.
    StrCopyBounded(out, "unknown exception", size);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    char text[40] = {};
    if (ntdll != nullptr) {
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, ntdll,
                                 code, 0x400, text, sizeof text, nullptr);
        // The count excludes the terminator, and system messages end with a two-character line
        // end: a count of 20 puts the terminator at index 18. A message too long for the 40 bytes
        // makes the call return 0, and the default name stays.
        if (n > 2 && n < sizeof text) {
            text[n - 2] = '\0';  // the line end
            StrCopyBounded(out, text, size);
        }
    }
}

void WriteReportText(void* report, const char* text) {
    // The text is passed as an argument, not as the format, so a percent sign in a symbol or path
    // is printed as it is.
    static_cast<mishap::Report*>(report)->Printf("%s", text);
}

// ---- mishap::Report -------------------------------------------------------------------------

namespace mishap {

Report::Report() : file_(nullptr) {
    path_[0] = '\0';
    directory_[0] = '\0';
}

// Covers the paths that leave before an explicit Close.
Report::~Report() {
    Close();
}

// Settles the base folder, creates a new folder under it, then opens the file there. Only a true
// result means that Printf will write anything.
bool Report::Open(const char* fileName) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    if (g_reportBaseDirectory[0] == '\0') {
        char temp[kCrashTextSize];
        if (!GetTempPathUtf8(temp, sizeof temp) ||
            !AppendPathComponent(temp, "VornhaleError", sizeof temp)) {
            return false;
        }
        StrCopyBounded(g_reportBaseDirectory, temp, sizeof g_reportBaseDirectory);
    }
    CrashCivilTime t{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    if (!MakeDirectories(g_reportBaseDirectory, true)) {
        return false;
    }
    // A folder of its own for every report: a second crash in the same second (in this process
    // or another one) takes the next free name instead of replacing the first report.
    bool created = false;
    // Only a name already taken moves on to the next attempt; any other error ends the search,
    // since another name would not help. After 100 taken names the report is given up.
    for (int attempt = 1; attempt <= 100 && !created; ++attempt) {
        if (!FormatReportDirectory(directory_, sizeof directory_, g_reportBaseDirectory, t,
                                   attempt)) {
            return false;
        }
        wchar_t wide[kCrashWidePathSize];
        if (!Utf8ToWide(directory_, wide, kCrashWidePathSize)) {
            directory_[0] = '\0';
            return false;
        }
        if (CreateDirectoryW(wide, nullptr)) {
            created = true;
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            directory_[0] = '\0';
            return false;
        }
    }
    if (!created) {
        directory_[0] = '\0';
        return false;
    }
    int n = snprintf(path_, sizeof path_, "%s/%s", directory_, fileName);
    if (n < 0 || n > 1023) {
        path_[0] = '\0';
        return false;
    }
    file_ = OpenFileUtf8(path_, "w");
    return file_ != nullptr;
}

int Report::Printf(const char* format, ...) {
    // Printing without an open file is harmless and answers -1.
    if (file_ == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    int n = vfprintf(file_, format, args);
    va_end(args);
    return n;
}

// May be called repeatedly. The paths are kept, so GetPath and GetDirectory still serve the dump
// and the reporter afterwards.
bool Report::Close() {
    if (file_ != nullptr) {
        fclose(file_);
        file_ = nullptr;
    }
    return true;
}

}  // namespace mishap

// ---- The report -----------------------------------------------------------------------------

void WriteCrashReportHeader(mishap::Report& report, const char* summary, const char* sentence,
                            const char* applicationName, const char* buildNumber) {
    char program[780];
    // Zero is the success result here; otherwise the program line is left blank.
    if (qzGetModuleFileName(program, sizeof program) != 0) {
        program[0] = '\0';
    }
    report.Printf("An application encountered a critical error:\n");
    report.Printf("Program:\t%s\n", program);
    report.Printf("Exception:\t%s\n\n", summary);
    // No line end is added, so the sentence has to bring its own.
    report.Printf("%s", sentence);
    report.Printf("<Application>%s\n", applicationName);
    report.Printf("<VornhaleError.ProjectId>%d\n", 1010);
    report.Printf("<VornhaleError.Module>%s\n", "Scene");
    report.Printf("<VornhaleError.BuildNumber>%s\n", buildNumber);
    report.Printf("<VornhaleError.Platform>%s\n", GetPlatformName());
    report.Printf("<VornhaleError.DesktopOS>%s\n", GetPlatformName());
    report.Printf("<VornhaleError.IssueType>%s\n", "Exception");
    report.Printf("<VornhaleError.Priority>%s\n", "None");
    report.Printf("\n");
    report.Printf("<Exception.Summary:>\n%s\n<:Exception.Summary>\n\n", summary);
}

namespace {

// The host fills the parameters; they live until the reporter has been started, since the
// reporter's arguments point into them.
void FillParameters(CrashHandler& handler, vrx::scene::CrashReportParameters& parameters) {
    const auto& callback = handler.GetConfig().callback;
    // Without a callback the defaults stay: application "Unknown", build "0.0.0", no attachments
    // or sections.
    if (callback) {
        callback(parameters);
    }
}

}  // namespace

// Writes and closes the text report, then writes the minidump, then starts the reporter with both.
// It runs on the crashing thread, or on the helper after a stack overflow, and returns to its
// caller, which ends the process.
void WriteCrashReport(CrashHandler& handler, const CrashExceptionInfo& info) {
    // Comes before anything that allocates, so that the parameters and the host's callback find
    // free heap even if the crash came from memory running out.
    handler.ReleaseReserve();
    const CrashHandlerConfig& config = handler.GetConfig();
    if (!config.crashReport) {
        return;
    }
    // The faulting thread's context, taken once per process.
    static const CONTEXT* s_context =
        info.exceptionPointers != nullptr ? info.exceptionPointers->ContextRecord : nullptr;
    const CONTEXT* context = s_context;

    vrx::scene::CrashReportParameters parameters;
    FillParameters(handler, parameters);

    // A live walk (no context record) skips the frames of the crash machinery.
    uint32_t skip = 0;
    if (context == nullptr) {
        // Example: a thrown object brings 2 frames to skip; written on the crashing thread, 2 more
        // are added, making 4. On the helper thread it stays 2.
        skip = info.framesToSkip + (info.threadId == GetCurrentThreadId() ? 2 : 0);
    }

    mishap::Report report;
    // Without the text file there is no dump and no reporter either.
    if (!report.Open("crash.txt")) {
        return;
    }

    // These zeros stand in the report when there is no exception record.
    uint32_t code = 0;
    uint64_t address = 0;
    uint32_t codeSegment = 0;
    uint32_t parameterCount = 0;
    uint64_t exceptionParameters[EXCEPTION_MAXIMUM_PARAMETERS] = {};
    if (info.exceptionPointers != nullptr && info.exceptionPointers->ExceptionRecord != nullptr) {
        const EXCEPTION_RECORD* record = info.exceptionPointers->ExceptionRecord;
        code = record->ExceptionCode;
        address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
        parameterCount = record->NumberParameters;
        // Bounded by the array as well as by the record's own count.
        for (uint32_t i = 0; i < parameterCount && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) {
            exceptionParameters[i] = record->ExceptionInformation[i];
        }
    }
    if (info.exceptionPointers != nullptr && info.exceptionPointers->ContextRecord != nullptr) {
        codeSegment = info.exceptionPointers->ContextRecord->SegCs;
    }
    char name[256];
    ExceptionCodeName(code, name, sizeof name);
    char summary[256];
    FormatExceptionSummary(summary, sizeof summary, code, name, codeSegment, address);
    char sentence[256];
    DescribeAccessViolation(sentence, sizeof sentence, code, address, parameterCount,
                            exceptionParameters);

    // These pointers lead into the parameters, which must stay unchanged until the reporter has
    // been started.
    const char* applicationName = parameters.applicationName.c_str();
    const char* buildNumber = parameters.buildNumber.c_str();
    WriteCrashReportHeader(report, summary, sentence, applicationName, buildNumber);

    report.Printf("<Exception.Assertion:>\n");
    WriteThreadStack(info.threadId, context, &WriteReportText, &report, true, true, skip);
    report.Printf("<:Exception.Assertion>\n\n");
    report.Printf("%s\n\n", kSeparator);
    report.Printf("Threads:\n");
    WriteOtherThreads(&WriteReportText, &report, info.threadId);
    report.Printf("%s\n", kSeparator);
    report.Printf("Registers:\n");
    WriteRegisters(info.threadId, &WriteReportText, &report);
    report.Printf("%s\n", kSeparator);
    report.Printf("Diag Logs:\n");
    // False when the helper is still stuck on an earlier job or the read takes over two seconds;
    // the heading then stands alone. On the helper thread itself the job runs directly, without a
    // time limit.
    if (RunOnCrashHelper(&ReadRingsJob, &g_ringRead, 2000)) {
        for (int ring = 0; ring < kDiagLogCount; ++ring) {
            // The first ring that reports text written ends the loop, so at most one closing
            // separator follows.
            if (WriteDiagLogText(&WriteReportText, &report, ring, g_ringRead.text[ring])) {
                report.Printf("%s", kSeparator);
                report.Printf("%s", "\n\n");
                break;
            }
        }
    }
    report.Printf("<Exception.DebugModules:>\n");
    WriteDebugModules(&WriteReportText, &report);
    report.Printf("<:Exception.DebugModules>\n");
    for (auto it = parameters.sections.begin(); it != parameters.sections.end(); ++it) {
        // A key "Scene" is framed as "<Scene:>" and "<:Scene>".
        const char* key = it->first.c_str();
        report.Printf("<%s:>\n%s\n<:%s>\n", key, it->second.c_str(), key);
    }
    if (ReporterDirectoryRefused()) {
        report.Printf("<CrashReporter:>\n%s\n<:CrashReporter>\n",
                      "The crash reporter folder is too long to use; the reporter is not started.");
    }
    report.Printf("<Exception.HashBlock:>\n");
    report.Printf("DBG-OPTIONS<FunctionsOnly>\n");
    // Walks the same thread again with the same context and skip count as the assertion block, but
    // with both options off.
    WriteThreadStack(info.threadId, context, &WriteReportText, &report, false, false, skip);
    report.Printf("DBG-OPTIONS<>\n");
    report.Printf("<:Exception.HashBlock>\n");
    // Closed before the reporter starts, so that all buffered text has reached the file it is
    // given.
    report.Close();

    CrashReporterArgs args;
    args.product = applicationName;
    args.flags = config.crashDialog ? kReporterSimple : kReporterAuto;
    static char dumpPath[kCrashTextSize];
    dumpPath[0] = '\0';
    // snprintf returns the length it needed, so a path that would be cut is noticed and the dump
    // is left out.
    bool dumpFits = snprintf(dumpPath, sizeof dumpPath, "%s/crash.dump", report.GetDirectory()) <
                    static_cast<int>(sizeof dumpPath);
    // A failed dump only drops this attachment; the report is still submitted.
    if (dumpFits && WriteMiniDumpFile(handler, dumpPath, buildNumber, info)) {
        args.attachments[args.attachmentCount++] = dumpPath;
    }
    for (size_t i = 0; i < parameters.attachments.size(); ++i) {
        // The dump counts towards the limit, and host files beyond it are left out.
        if (args.attachmentCount >= kMaxReporterAttachments) {
            break;
        }
        args.attachments[args.attachmentCount++] = parameters.attachments[i].c_str();
    }
    if (!LaunchCrashReporter(report.GetPath(), args)) {
        // The report stays on disk; only a warning is logged, through the helper.
        RunOnCrashHelper(&LogCouldNotSubmitJob, nullptr, 2000);
    }
}
