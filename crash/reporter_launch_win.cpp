// Start of the external crash reporter "VornhaleError.exe".

#include <windows.h>

#include <cstring>

#include "crash/crash_win.h"

namespace {

// Until a folder is set the text is empty and not refused, so the path built is the bare program
// name.
ReporterDirectory g_reporterDirectory = {{0}, false};

// Process-wide launch buffers: nothing of this size may live on a crashed thread's stack.
char g_argumentText[kReporterTextSize];
// Points into g_argumentText and is valid only until that text is rebuilt.
const char* g_argumentList[kReporterMaxEntries];
// CreateProcessW may modify the command line it is given, so this has to be a writable buffer.
wchar_t g_commandLine[kCommandLineSize];

CRITICAL_SECTION* LaunchLock() {
    struct Lock {
        Lock() { InitializeCriticalSection(&section); }
        ~Lock() { DeleteCriticalSection(&section); }
        CRITICAL_SECTION section;
    };
    static Lock lock;
    return &lock.section;
}

// Joins the arguments with single spaces, quoting each right after it is converted. Fills the
// shared g_commandLine, so LaunchLock must be held. On false the buffer holds a partial line that
// must not be used.
bool BuildCommandLine(const char* const* arguments, uint32_t count) {
    size_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            if (used >= kCommandLineSize - 1) {
                return false;
            }
            g_commandLine[used++] = L' ';
        }
        // A null entry is treated as an empty text, which the quoting turns into "" so that later
        // arguments keep their positions.
        const char* argument = arguments[i] != nullptr ? arguments[i] : "";
        size_t start = used;
        if (argument[0] != '\0') {
            int room = static_cast<int>(kCommandLineSize - 1 - used);
            // With a room of 0 MultiByteToWideChar would only return the size needed and write
            // nothing, hence the test before the call.
            int n = room > 0 ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, argument, -1,
                                                   g_commandLine + used, room)
                             : 0;
            if (n <= 0) {
                return false;  // does not fit, or is not UTF-8
            }
            used += static_cast<size_t>(n - 1);  // without the NUL
        }
        if (!QuoteCommandLineArgument(g_commandLine, start, &used, kCommandLineSize)) {
            return false;
        }
    }
    g_commandLine[used] = L'\0';
    return true;
}

}  // namespace

size_t SetReporterDirectory(const char* folder) {
    return StoreReporterDirectory(g_reporterDirectory, folder);
}

bool ReporterDirectoryRefused() {
    return g_reporterDirectory.refused;
}

bool LaunchCrashReporter(const char* reportPath, const CrashReporterArgs& args) {
    if (g_reporterDirectory.refused) {
        return false;
    }
    if (!BuildReporterPath(g_reporterDirectory.text, g_argumentText, sizeof g_argumentText)) {
        return false;
    }
    if (!FileExists(g_argumentText)) {
        return false;
    }
    // The argument list copies the reporter path from a buffer of its own into the text area.
    static char reporterPath[kReporterTextSize];
    StrCopyBounded(reporterPath, g_argumentText, sizeof reporterPath);
    uint32_t count = BuildReporterArgumentList(reporterPath, reportPath, args, g_argumentText,
                                               sizeof g_argumentText, g_argumentList);
    return LaunchProcess(g_argumentList[0], count, g_argumentList);
}

// The arguments must include the program as their first entry, since the command line is built
// from them alone. True means that the process was started; its end is not awaited.
bool LaunchProcess(const char* programPath, uint32_t argumentCount, const char* const* arguments) {
    CRITICAL_SECTION* lock = LaunchLock();
    wchar_t program[kCrashWidePathSize];
    if (!Utf8ToWide(programPath, program, kCrashWidePathSize)) {
        return false;
    }
    EnterCriticalSection(lock);
    bool ok = BuildCommandLine(arguments, argumentCount);
    if (ok) {
        STARTUPINFOW startup;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;  // 104
        PROCESS_INFORMATION process;
        memset(&process, 0, sizeof process);
        // The program is passed separately, so Windows does not have to pick it out of the command
        // line. FALSE keeps inheritable handles of this process from passing to the new one.
        ok = CreateProcessW(program, g_commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process) != FALSE;
        if (ok) {
            // Closing both handles does not end the new process; it only gives up this process's
            // references to it.
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    LeaveCriticalSection(lock);
    return ok;
}
