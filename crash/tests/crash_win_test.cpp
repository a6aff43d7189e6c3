#include <windows.h>

#include <dbghelp.h>
#include <psapi.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crash/crash_win.h"
#include "crash/module_info.h"

namespace {

// The length -1 makes the conversion include the NUL, so the buffer is terminated on success. Text
// that does not fit in 4096 units gives an empty string, not a cut one.
std::wstring Widen(const std::string& text) {
    wchar_t buffer[4096];
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer, 4096);
    return n > 0 ? std::wstring(buffer) : std::wstring();
}

// The reverse of Widen, with the same rule: all of the text or an empty string.
std::string Narrow(const std::wstring& text) {
    char buffer[8192];
    int n =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    return n > 0 ? std::string(buffer) : std::string();
}

// The result has no trailing backslash; callers add their own.
std::wstring ExeFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// The folder is chosen and created on the first call only. The process id in its name keeps test
// programs running at the same time apart.
std::wstring TestRoot() {
    static std::wstring root = [] {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        std::wstring r =
            std::wstring(temp) + L"vrx-crash-tests-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(r.c_str(), nullptr);
        return r;
    }();
    return root;
}

std::wstring NewFolder(const std::wstring& name) {
    // TestRoot creates the root just once, but the CrashMatrix teardown deletes it. A test that
    // runs after that, such as the launch test, would otherwise fail to create its folder.
    CreateDirectoryW(TestRoot().c_str(), nullptr);
    std::wstring folder = TestRoot() + L"\\" + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Names come back sorted and without "." and "..". A missing folder and an empty one both give an
// empty list.
std::vector<std::wstring> ListEntries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// Works from the inside out, because RemoveDirectoryW removes only an empty folder. The names are
// collected before the first deletion, so the search is not disturbed by it.
void RemoveTree(const std::wstring& folder) {
    for (const std::wstring& name : ListEntries(folder)) {
        std::wstring path = folder + L"\\" + name;
        if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveTree(path);
        } else {
            DeleteFileW(path.c_str());
        }
    }
    RemoveDirectoryW(folder.c_str());
}

// Sharing for writing lets the file be opened while another process still has it open to write. A
// file that cannot be opened and an empty file both return an empty string.
std::string ReadAll(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    std::string bytes;
    char chunk[65536];
    DWORD n = 0;
    while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0) {
        bytes.append(chunk, n);
    }
    CloseHandle(file);
    return bytes;
}

// Lets the expected strings use plain "\n" although the report on disk has CR LF.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Waits for a file written by another process (the stand-in reporter runs on its own).
std::string WaitForFile(const std::wstring& path, DWORD timeoutMs) {
    // Polls every 50 ms, so a timeout of 20000 means up to 400 looks. An empty result means that
    // the file never appeared or had nothing in it.
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return ReadAll(path);
        }
        Sleep(50);
    }
    return std::string();
}

// Uses the system's own parser as the judge of the quoting, so the tests compare arguments and not
// one particular way of escaping them.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::wstring> out;
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        out.push_back(argv[i]);
    }
    // The strings lie in the same block as the pointer array, so this one call frees them all; it
    // comes after they have been copied.
    LocalFree(argv);
    return out;
}

// Only encloses, without escaping: the argument must not contain a double quote or end in a
// backslash.
std::wstring QuoteForTest(const std::wstring& arg) {
    return L"\"" + arg + L"\"";
}

// Returns a process handle that the caller owns and gives up through WaitChild, or null when the
// start failed.
HANDLE StartChild(const std::vector<std::wstring>& arguments) {
    std::wstring program = ExeFolder() + L"\\crash_win_child.exe";
    std::wstring line = QuoteForTest(program);
    for (const std::wstring& a : arguments) {
        line += L" " + QuoteForTest(a);
    }
    // CreateProcessW may write into the command line, so it needs a modifiable, terminated copy
    // instead of the string's constant data.
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring folder = ExeFolder();
    if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Closes the handle in every case where there is one. The two made-up codes tell failures apart
// from a child's own exit code: 0xFFFFFFFF for a child that never started, 0xFFFFFFFE for one that
// was still running and was killed.
DWORD WaitChild(HANDLE process, DWORD timeoutMs) {
    if (process == nullptr) {
        return 0xFFFFFFFF;
    }
    DWORD code = 0xFFFFFFFE;
    if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process, &code);
    } else {
        TerminateProcess(process, 99);
    }
    CloseHandle(process);
    return code;
}

// One crashing child per case, all started at once so that the matrix runs in parallel.
struct ChildRun {
    // The child's KIND argument. Several runs can share a kind, so the map is keyed by a separate
    // run name.
    std::string kind;
    std::vector<std::wstring> options;
    // Passed to the child as its base folder; the handler creates the report folders inside it.
    std::wstring base;
    // Valid only during the set-up: WaitChild closes it, and the field is not cleared afterwards.
    HANDLE process = nullptr;
    DWORD exitCode = 0;
};

// The one report folder of a run.
std::wstring ReportFolder(const ChildRun& run);

// Also bounds the handles given to WaitForMultipleObjects, which accepts at most
// MAXIMUM_WAIT_OBJECTS (64).
constexpr size_t kParallelChildren = 4;

// Runs the crashes once for the whole suite, since each costs a process and a dump, and lets the
// tests look up the finished runs by name.
class CrashMatrix : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        runs_ = new std::map<std::string, ChildRun>();
        // The name serves both as map key and as folder name, so it must be unique: a repeated one
        // would replace the earlier run and mix the reports of both.
        auto add = [](const std::string& name, const std::string& kind,
                      std::vector<std::wstring> options) {
            ChildRun run;
            run.kind = kind;
            run.options = options;
            run.base = NewFolder(Widen(name));
            (*runs_)[name] = run;
        };
        for (const char* kind : {"access", "abort", "purecall", "invalidparam", "runtime_error",
                                 "throw_object", "divzero", "overflow", "crashme"}) {
            add(kind, kind, {});
        }
        // The same crash with the dialog turned off, which changes the reporter's mode argument
        // from "-simple" to "-auto".
        add("access-auto", "access", {L"nocrashdialog"});
        add("nocrashreport", "access", {L"nocrashreport"});
        add("loglock", "loglock", {});
        add("heaplock", "heaplock", {});
        add("handlerfault", "handlerfault", {});
        add("longreporter", "access", {L"longreporter"});
        for (const char* kind :
             {"runtime_error", "throw_object", "access", "invalidparam", "abort"}) {
            // The prefix keeps these runs apart from the plain ones of the same kind; they write
            // info.txt instead of a report.
            add(std::string("info-") + kind, kind, {L"recordinfo"});
        }
        // A base folder whose report folders for the coming minutes already exist, as if
        // another crash had just written them: the report must take a folder of its own.
        add("occupied", "divzero", {});
        {
            SYSTEMTIME now;
            // The local time passes through FILETIME and back without any time zone conversion, so
            // the folder names below stay in local time.
            GetLocalTime(&now);
            FILETIME start;
            SystemTimeToFileTime(&now, &start);
            ULARGE_INTEGER t;
            t.LowPart = start.dwLowDateTime;
            t.HighPart = start.dwHighDateTime;
            // Covers 2 seconds before now up to 299 after it, 302 folders. The child must crash
            // within that span for the test to mean anything, which is why the span is generous.
            for (int second = -2; second < 300; ++second) {
                ULARGE_INTEGER at = t;
                // FILETIME counts units of 100 ns, 10,000,000 to a second. For second = -2 the
                // cast wraps, and the unsigned addition wraps back, which subtracts 20,000,000.
                at.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(second) * 10000000LL);
                FILETIME ft = {at.LowPart, at.HighPart};
                SYSTEMTIME st;
                FileTimeToSystemTime(&ft, &st);
                wchar_t name[64];
                // Must match the name pattern of FormatReportDirectory's first attempt, or the
                // child would find its folder free.
                swprintf(name, 64, L"%04d-%02d-%02d %02d.%02d.%02d", st.wYear, st.wMonth, st.wDay,
                         st.wHour, st.wMinute, st.wSecond);
                CreateDirectoryW(((*runs_)["occupied"].base + L"\\" + name).c_str(), nullptr);
            }
        }
        // Two crashes into one base folder, at nearly the same moment.
        std::wstring shared = NewFolder(L"twice");
        // Both runs get the same base folder, so these entries bypass the lambda, which gives each
        // run a folder of its own.
        for (const char* name : {"twice-1", "twice-2"}) {
            ChildRun run;
            run.kind = "divzero";
            run.base = shared;
            (*runs_)[name] = run;
        }
        // A few children at a time: Wine serves every process from one server, and a dump
        // written while many others are being written can take longer than the handler waits.
        std::vector<ChildRun*> pending;
        // Pointers to map elements stay valid while nothing is erased, so the exit codes stored
        // through them land in runs_.
        for (auto& entry : *runs_) {
            pending.push_back(&entry.second);
        }
        std::vector<ChildRun*> running;
        size_t next = 0;
        while (next < pending.size() || !running.empty()) {
            while (running.size() < kParallelChildren && next < pending.size()) {
                ChildRun* run = pending[next++];
                std::vector<std::wstring> arguments = {Widen(run->kind), run->base};
                arguments.insert(arguments.end(), run->options.begin(), run->options.end());
                run->process = StartChild(arguments);
                // A child that did not start never enters the running list; its tests then fail on
                // the exit code.
                if (run->process == nullptr) {
                    run->exitCode = 0xFFFFFFFF;
                    continue;
                }
                running.push_back(run);
            }
            // Reached when the last pending children all failed to start; a wait on zero handles
            // would be an error.
            if (running.empty()) {
                break;
            }
            std::vector<HANDLE> handles;
            for (ChildRun* run : running) {
                handles.push_back(run->process);
            }
            DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                 FALSE, 240000);
            // A timeout (258) or a failed wait gives a value outside the array, and the first
            // running child is taken instead. With fewer than 258 handles this cannot be confused
            // with a real index.
            size_t index = woken - WAIT_OBJECT_0 < handles.size() ? woken - WAIT_OBJECT_0 : 0;
            // The timeout of 0 collects a finished child at once and kills one that is still
            // running after the long wait, so every pass removes one child and the loop ends.
            running[index]->exitCode = WaitChild(running[index]->process, 0);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(index));
        }
    }
    static void TearDownTestSuite() {
        RemoveTree(TestRoot());
        delete runs_;
        runs_ = nullptr;
    }

    // at() throws for an unknown name, where operator[] would quietly add an empty run.
    static const ChildRun& Run(const std::string& name) { return runs_->at(name); }

    static std::map<std::string, ChildRun>* runs_;
};

std::map<std::string, ChildRun>* CrashMatrix::runs_ = nullptr;

// Returns the folder only when the base holds exactly one entry, so a non-empty result also proves
// that there was a single report. The "/" matches the handler's own joining, which matters where
// paths are compared as text.
std::wstring ReportFolder(const ChildRun& run) {
    std::vector<std::wstring> entries = ListEntries(run.base);
    return entries.size() == 1 ? run.base + L"/" + entries[0] : std::wstring();
}

using ReadDumpStreamFn = BOOL(WINAPI*)(PVOID, ULONG, PMINIDUMP_DIRECTORY*, PVOID*, ULONG*);

struct DumpStreams {
    // Stays false when the reading function is not available or the file is too short; the other
    // fields then say nothing about the dump.
    bool opened = false;
    std::string comment;  // the 0x1000 stream, NUL included
    bool hasException = false;
    uint32_t exceptionCode = 0;
};

// Looks up the two streams in a copy of the dump held in memory. The returned stream pointers
// point into that copy, so everything needed is moved into the result before it goes away.
DumpStreams ReadDump(const std::wstring& path) {
    DumpStreams result;
    std::string bytes = ReadAll(path);
    HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
    auto read = dbghelp != nullptr ? reinterpret_cast<ReadDumpStreamFn>(reinterpret_cast<void*>(
                                         GetProcAddress(dbghelp, "MiniDumpReadDumpStream")))
                                   : nullptr;
    if (read == nullptr || bytes.size() < 32) {
        return result;
    }
    result.opened = true;
    void* base = bytes.data();
    PMINIDUMP_DIRECTORY directory = nullptr;
    void* stream = nullptr;
    ULONG size = 0;
    if (read(base, 0x1000, &directory, &stream, &size) && stream != nullptr) {
        result.comment.assign(static_cast<const char*>(stream), size);
    }
    // The size check comes before the cast, so a shorter stream is never read as the full
    // structure.
    if (read(base, ExceptionStream, &directory, &stream, &size) && stream != nullptr &&
        size >= sizeof(MINIDUMP_EXCEPTION_STREAM)) {
        result.hasException = true;
        result.exceptionCode =
            static_cast<const MINIDUMP_EXCEPTION_STREAM*>(stream)->ExceptionRecord.ExceptionCode;
    }
    return result;
}

TEST_F(CrashMatrix, EveryKindLeavesAReportAndADump) {
    struct Case {
        const char* kind;
        const char* summary;
        uint32_t code;
    };
    // The summaries are prefixes, because the faulting address differs from run to run. Where the
    // table has no name for the code, only the code and a blank are compared, as for 0xc000000d.
    const Case cases[] = {
        {"access", "0xc0000005 ACCESS_VIOLATION at ", 0xC0000005u},
        {"abort", "0xc0000025 NONCONTINUABLE_EXCEPTION at ", 0xC0000025u},
        {"purecall", "0xc0000025 NONCONTINUABLE_EXCEPTION at ", 0xC0000025u},
        {"invalidparam", "0xc000000d ", 0xC000000Du},
        {"runtime_error", "0xe06d7363 ", 0xE06D7363u},
        {"throw_object", "0xe06d7363 ", 0xE06D7363u},
        {"divzero", "0xc0000094 INT_DIVIDE_BY_ZERO at ", 0xC0000094u},
        {"overflow", "0xc00000fd STACK_OVERFLOW at ", 0xC00000FDu},
        {"crashme", "0xc0000025 NONCONTINUABLE_EXCEPTION at ", 0xC0000025u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const ChildRun& run = Run(c.kind);
        // The handler ends the process with 1. The child itself exits with 3 when its fault did
        // not happen, so the two cannot be confused.
        EXPECT_EQ(run.exitCode, 1u);
        std::wstring folder = ReportFolder(run);
        ASSERT_FALSE(folder.empty()) << "expected one report folder";
        std::string raw = ReadAll(folder + L"/crash.txt");
        ASSERT_FALSE(raw.empty());
        EXPECT_NE(raw.find("\r\n"), std::string::npos) << "text mode stores CR LF";
        std::string text = WithoutCarriageReturns(raw);

        EXPECT_EQ(text.rfind("An application encountered a critical error:\nProgram:\t", 0), 0u);
        EXPECT_NE(text.find(std::string("Exception:\t") + c.summary), std::string::npos);
        EXPECT_NE(text.find("<Application>Crash Test \"App\" \\\n"), std::string::npos);
        EXPECT_NE(text.find("<VornhaleError.ProjectId>1010\n<VornhaleError.Module>Scene\n"
                            "<VornhaleError.BuildNumber>123\n<VornhaleError.Platform>Windows\n"
                            "<VornhaleError.DesktopOS>Windows\n"
                            "<VornhaleError.IssueType>Exception\n<VornhaleError.Priority>None\n\n"
                            "<Exception.Summary:>\n"),
                  std::string::npos);
        // The positions found from here on are kept to check the order of the sections at the end,
        // not just their presence.
        size_t assertion = text.find("<Exception.Assertion:>\nThread 0x");
        EXPECT_NE(assertion, std::string::npos);
        EXPECT_NE(text.find("\"Main Thread\"", assertion), std::string::npos);
        EXPECT_NE(text.find("<:Exception.Assertion>\n\n-----"), std::string::npos);
        size_t threads = text.find("\nThreads:\nThread 0x");
        EXPECT_NE(threads, std::string::npos);
        size_t registers = text.find("\nRegisters:\n   RAX:0x");
        EXPECT_NE(registers, std::string::npos);
        EXPECT_NE(text.find("   RSP:0x"), std::string::npos);
        EXPECT_NE(text.find(" XMM15:0x"), std::string::npos);
        size_t diag = text.find("\nDiag Logs:\n<diag-all:>\n");
        EXPECT_NE(diag, std::string::npos);
        EXPECT_NE(text.find(std::string("child about to crash: ") + c.kind), std::string::npos);
        EXPECT_NE(text.find("Entered crash handler."), std::string::npos);
        size_t modules = text.find("<:diag-all>\n-----");
        EXPECT_NE(modules, std::string::npos);
        EXPECT_NE(text.find("<Exception.DebugModules:>\nDBG-MODULE<"), std::string::npos);
        EXPECT_NE(text.find("\"crash_win_child.exe\""), std::string::npos);
        // The user agent comes from the child's callback; the match also fixes its place between
        // the module list and the hash block.
        EXPECT_NE(text.find("<:Exception.DebugModules>\n<UserAgent:>\nMozilla/5.0 (crash test)\n"
                            "<:UserAgent>\n<Exception.HashBlock:>\nDBG-OPTIONS<FunctionsOnly>\n"
                            "DBG-ADDR<"),
                  std::string::npos);
        EXPECT_NE(text.find("DBG-OPTIONS<>\n<:Exception.HashBlock>\n"), std::string::npos);
        EXPECT_TRUE(assertion < threads && threads < registers && registers < diag);

        DumpStreams dump = ReadDump(folder + L"/crash.dump");
        ASSERT_TRUE(dump.opened);
        // The length 4 includes the NUL, since the stream holds the build number together with its
        // terminator.
        EXPECT_EQ(dump.comment, std::string("123", 4));
        EXPECT_TRUE(dump.hasException);
        EXPECT_EQ(dump.exceptionCode, c.code);
    }
}

// The child stores through a null pointer, hence "written" and an address of all zeros.
TEST_F(CrashMatrix, AccessViolationSentenceStartsItsOwnLine) {
    std::string text = WithoutCarriageReturns(ReadAll(ReportFolder(Run("access")) + L"/crash.txt"));
    EXPECT_NE(text.find("\n\nThe instruction at 0x"), std::string::npos);
    EXPECT_NE(text.find(" referenced memory at 0x0000000000000000.\nThe memory could not be "
                        "written.\n<Application>"),
              std::string::npos);
}

// The order is part of the check: program, mode, product, then the handler's own dump ahead of the
// two attachments added by the child's callback, and the report's path last. The product holds
// quotes and ends in a backslash to strain the quoting.
std::vector<std::wstring> ExpectedReporterArguments(const ChildRun& run, const char* mode) {
    std::wstring folder = ReportFolder(run);
    return {ExeFolder() + L"\\VornhaleError.exe",
            Widen(mode),
            L"-product",
            L"Crash Test \"App\" \\",
            L"-attachment",
            folder + L"/crash.dump",
            L"-attachment",
            L"C:\\some dir\\att ach\\",
            L"-attachment",
            L"plain.txt",
            folder + L"/crash.txt"};
}

TEST_F(CrashMatrix, ReporterGetsTheQuotedArguments) {
    for (auto [name, mode] :
         {std::pair<const char*, const char*>{"access", "-simple"}, {"access-auto", "-auto"}}) {
        SCOPED_TRACE(name);
        const ChildRun& run = Run(name);
        std::wstring folder = ReportFolder(run);
        ASSERT_FALSE(folder.empty());
        // The reporter is not tied to the child's life, so its file may appear only after the
        // child has ended.
        std::string recorded = WaitForFile(folder + L"/reporter-command-line.txt", 20000);
        ASSERT_FALSE(recorded.empty()) << "the reporter was not started";
        // The record is raw wchar_t units without a terminator to rely on, so the length is taken
        // from the byte count.
        std::wstring line(reinterpret_cast<const wchar_t*>(recorded.data()),
                          recorded.size() / sizeof(wchar_t));
        EXPECT_EQ(SplitCommandLine(line), ExpectedReporterArguments(run, mode)) << Narrow(line);
    }
}

// Turning the report off must not change how the process ends, only what it leaves on disk.
TEST_F(CrashMatrix, NoCrashReportWritesNothing) {
    const ChildRun& run = Run("nocrashreport");
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_TRUE(ListEntries(run.base).empty());
}

// The child's log sink faults while a line is being delivered to it, so the handler starts with
// the logging lock already held by its own thread.
TEST_F(CrashMatrix, CrashUnderTheLoggingLockStillEnds) {
    const ChildRun& run = Run("loglock");
    EXPECT_EQ(run.exitCode, 1u);
    std::wstring folder = ReportFolder(run);
    ASSERT_FALSE(folder.empty());
    std::string text = WithoutCarriageReturns(ReadAll(folder + L"/crash.txt"));
    // The rings cannot be read while the crashed thread holds their lock.
    EXPECT_NE(text.find("Diag Logs:\n<Exception.DebugModules:>"), std::string::npos);
    EXPECT_NE(text.find("<:Exception.HashBlock>"), std::string::npos);
}

// A second thread of the child holds the heap locks for good, and the child sets a watchdog of
// 3000 ms. Only the end of the process is checked, since a report is not promised in that state.
TEST_F(CrashMatrix, CrashWhileTheHeapIsLockedStillEnds) {
    EXPECT_EQ(Run("heaplock").exitCode, 1u);
}

TEST_F(CrashMatrix, FaultInsideTheHandlerDoesNotRecurse) {
    const ChildRun& run = Run("handlerfault");
    EXPECT_EQ(run.exitCode, 1u);
    // The fault came from the host callback, before the report was opened.
    std::wstring folder = ReportFolder(run);
    // Either outcome is accepted, no folder or a folder whose crash.txt is missing or empty, as
    // ReadAll returns an empty string for both.
    if (!folder.empty()) {
        EXPECT_TRUE(ReadAll(folder + L"/crash.txt").empty());
    }
}

// The child asks for a folder with 1100 extra characters, more than the 1024 bytes of
// ReporterDirectory. The crash report must still be written and must carry the reason.
TEST_F(CrashMatrix, TooLongReporterFolderStartsNothing) {
    const ChildRun& run = Run("longreporter");
    EXPECT_EQ(run.exitCode, 1u);
    std::wstring folder = ReportFolder(run);
    ASSERT_FALSE(folder.empty());
    std::string text = WithoutCarriageReturns(ReadAll(folder + L"/crash.txt"));
    EXPECT_NE(text.find("<CrashReporter:>\nThe crash reporter folder is too long"),
              std::string::npos);
    // Something that should not happen cannot be waited for, so a reporter started by mistake gets
    // a second to leave its file.
    Sleep(1000);
    EXPECT_EQ(GetFileAttributesW((folder + L"/reporter-command-line.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

TEST_F(CrashMatrix, TwoCrashesKeepTwoReports) {
    EXPECT_EQ(Run("twice-1").exitCode, 1u);
    EXPECT_EQ(Run("twice-2").exitCode, 1u);
    // The two runs share a base folder, so listing it through either of them shows both reports.
    std::vector<std::wstring> folders = ListEntries(Run("twice-1").base);
    ASSERT_EQ(folders.size(), 2u);
    for (const std::wstring& f : folders) {
        EXPECT_FALSE(ReadAll(Run("twice-1").base + L"/" + f + L"/crash.txt").empty());
    }
}

TEST_F(CrashMatrix, OccupiedFolderIsNotReused) {
    const ChildRun& run = Run("occupied");
    EXPECT_EQ(run.exitCode, 1u);
    int reports = 0;
    for (const std::wstring& name : ListEntries(run.base)) {
        std::wstring folder = run.base + L"\\" + name;
        // The folders made in advance are empty; one with contents is the report's, and its suffix
        // shows that the handler moved on to its second attempt.
        if (!ListEntries(folder).empty()) {
            ++reports;
            EXPECT_EQ(name.substr(name.size() - 4), L" (2)");
            EXPECT_FALSE(ReadAll(folder + L"\\crash.txt").empty());
        }
    }
    EXPECT_EQ(reports, 1);
}

// Each info.txt holds the name, the what() text, the number of frames to skip, and 1 when the
// recorded thread id is that of the thread running the callback. C++ exceptions skip 2 frames,
// hardware faults and abort skip none.
TEST_F(CrashMatrix, FilterRecordNamesTheException) {
    struct Case {
        const char* kind;
        const char* name;
        const char* what;
        const char* skip;
    };
    const Case cases[] = {
        {"runtime_error", "std::runtime_error", "child failed on purpose", "2"},
        {"throw_object", "(anonymous namespace)::NotAnException", "", "2"},
        {"access", "ACCESS_VIOLATION", "", "0"},
        {"abort", "NONCONTINUABLE_EXCEPTION", "", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const ChildRun& run = Run(std::string("info-") + c.kind);
        EXPECT_EQ(run.exitCode, 1u);
        std::string info = ReadAll(run.base + L"\\info.txt");
        EXPECT_EQ(info, std::string(c.name) + "\n" + c.what + "\n" + c.skip + "\n1\n");
    }
    // 0xC000000D is not in the table: the system's text, or the numbered fallback.
    std::string info = ReadAll(Run("info-invalidparam").base + L"\\info.txt");
    EXPECT_FALSE(info.empty());
    EXPECT_EQ(info.find("ACCESS"), std::string::npos) << info;
}

// ---- In-process checks ----------------------------------------------------------------------

struct Captured {
    std::string name;
    // A value that no check expects, so a callback that never ran cannot pass for one that
    // reported 0.
    uint32_t skip = 99;
    // What the callback returns to the filter; the test sets it before each call.
    int answer = 0;
    int calls = 0;
};

// Expects user to point to a Captured that lives as long as the callback is installed.
int CaptureCallback(const CrashExceptionInfo& info, void* user) {
    Captured* captured = static_cast<Captured*>(user);
    captured->name = info.name;
    captured->skip = info.framesToSkip;
    ++captured->calls;
    return captured->answer;
}

// Calls the filter directly with a made-up record, so no exception is raised and each verdict can
// be examined. Only the parameter count is set; the parameter values and the context are all zero.
LONG Filter(DWORD code, uint32_t parameters = 0) {
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = code;
    record.NumberParameters = parameters;
    CONTEXT context = {};
    EXCEPTION_POINTERS pointers = {&record, &context};
    return CrashFilter(&pointers);
}

TEST(CrashFilterTest, NamesAndVerdicts) {
    Captured captured;
    InstallCrashFilter(&CaptureCallback, &captured);
    struct Case {
        int answer;
        LONG verdict;
    };
    // The callback's 0 passes the exception on, 1 resumes execution, and another value, here 7,
    // selects the handler.
    for (Case c : {Case{0, EXCEPTION_CONTINUE_SEARCH}, Case{1, EXCEPTION_CONTINUE_EXECUTION},
                   Case{7, EXCEPTION_EXECUTE_HANDLER}}) {
        captured.answer = c.answer;
        EXPECT_EQ(Filter(0xC0000005u, 2), c.verdict);
        EXPECT_EQ(captured.name, "ACCESS_VIOLATION");
        EXPECT_EQ(captured.skip, 0u);
    }
    captured.answer = 0;
    Filter(0xE0000001u);  // no system text for it
    // Without a table entry or a system text the code itself is printed in decimal: 0xE0000001 is
    // 3758096385.
    EXPECT_EQ(captured.name, "unknown exception (3758096385)");
    // The g++ runtime's throw passes through untouched, so std::terminate is reached.
    int calls = captured.calls;
    EXPECT_EQ(Filter(0x20474343u), EXCEPTION_CONTINUE_EXECUTION);
    EXPECT_EQ(captured.calls, calls);

    // Removes the pointer to the local Captured before it goes out of scope, and at the same time
    // sets up the next check: with no callback the filter passes the exception on.
    InstallCrashFilter(nullptr, nullptr);
    EXPECT_EQ(Filter(0xC0000005u), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(captured.calls, calls);
}

// Sends difficult arguments through the real launch and back through the Windows parser; each must
// return unchanged, including the empty one.
TEST(ReporterLaunchTest, CommandLineSurvivesTheWindowsParser) {
    std::wstring folder = NewFolder(L"launch");
    std::string marker = Narrow(folder) + "\\marker with blank";
    std::string reporter = Narrow(ExeFolder()) + "\\VornhaleError.exe";
    // The list covers a blank, a tab, quotes with and without a backslash before them, trailing
    // backslashes, and UTF-8 text beyond ASCII. "C:\my dir\" is the classic trap: unless its last
    // backslash is doubled, it would escape the closing quote. The marker comes last because the
    // record is expected in its folder, just as it lies beside crash.txt in the crash runs.
    const std::vector<std::string> arguments = {
        reporter,    "plain",        "two words", "a\"b", "back\\\"quote",
        "C:\\dir\\", "C:\\my dir\\", "tab\there", "",     "\xc3\xa9t\xc3\xa9",
        "x \\\\",    marker};
    std::vector<const char*> list;
    for (const std::string& a : arguments) {
        list.push_back(a.c_str());
    }
    ASSERT_TRUE(LaunchProcess(reporter.c_str(), static_cast<uint32_t>(list.size()), list.data()));
    std::string recorded = WaitForFile(folder + L"\\reporter-command-line.txt", 20000);
    ASSERT_FALSE(recorded.empty());
    std::wstring line(reinterpret_cast<const wchar_t*>(recorded.data()),
                      recorded.size() / sizeof(wchar_t));
    std::vector<std::wstring> expected;
    for (const std::string& a : arguments) {
        expected.push_back(Widen(a));
    }
    EXPECT_EQ(SplitCommandLine(line), expected) << Narrow(line);
}

// Each call must report failure instead of starting something else: 9000 characters exceed the
// 8192 units of the command line, the second program path has 300 characters, and the third
// program does not exist.
TEST(ReporterLaunchTest, RefusesWhatDoesNotFit) {
    std::string reporter = Narrow(ExeFolder()) + "\\VornhaleError.exe";
    std::string huge(9000, 'x');
    const char* list[] = {reporter.c_str(), huge.c_str()};
    EXPECT_FALSE(LaunchProcess(reporter.c_str(), 2, list));
    std::string longPath(300, 'p');
    EXPECT_FALSE(LaunchProcess(longPath.c_str(), 1, list));
    const char* missing[] = {"C:\\no such folder\\x.exe"};
    EXPECT_FALSE(LaunchProcess(missing[0], 1, missing));
}

void Collect(void* user, const char* text) {
    static_cast<std::string*>(user)->append(text);
}

TEST(ModuleListTest, ListsThisProcessWithPeIdentities) {
    std::string text;
    WriteDebugModules(&Collect, &text);
    EXPECT_EQ(text.rfind("DBG-MODULE<", 0), 0u);
    EXPECT_NE(text.find("\"crash_tests.exe\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"ntdll.dll\""), std::string::npos) << text;

    MODULEINFO info = {};
    // A null module name stands for the program itself, whose image is certainly mapped while the
    // test runs.
    ASSERT_TRUE(
        GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &info, sizeof info));
    DebugModuleRecord record = {};
    ASSERT_TRUE(ReadPeInfo(info.lpBaseOfDll, info.SizeOfImage, &record));
    // The size read from the image's own headers has to agree with the one the system reports.
    EXPECT_EQ(record.imageSize, info.SizeOfImage);
    EXPECT_NE(record.timeStamp, 0u);
}

bool CollectName(const DebugModuleRecord& record, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(record.name);
    return true;
}

// The three ways of listing modules stand in for one another, so each must find at least the
// program and ntdll.dll. The first list also serves as the yardstick for the length of the others.
TEST(ModuleListTest, EveryMethodFindsTheLoadedModules) {
    std::vector<std::string> psapi, toolhelp, loader;
    EXPECT_TRUE(EnumerateWithPsapi(&CollectName, &psapi));
    EXPECT_TRUE(EnumerateWithToolhelp(&CollectName, &toolhelp));
    EnumerateWithLoaderList(&CollectName, &loader);
    for (auto* names : {&psapi, &toolhelp, &loader}) {
        EXPECT_NE(std::find(names->begin(), names->end(), "crash_tests.exe"), names->end());
        EXPECT_NE(std::find(names->begin(), names->end(), "ntdll.dll"), names->end());
        // psapi.dll itself is loaded only while the first method runs.
        EXPECT_GE(names->size() + 1, psapi.size());
    }
}

// Walks the stack of the thread that runs the test, so that thread must be the main one for the
// header to carry its name.
TEST(StackWalkTest, CurrentThreadHasMainThreadHeaderAndFrames) {
    std::string text;
    WriteThreadStack(GetCurrentThreadId(), nullptr, &Collect, &text, true, true, 0);
    ASSERT_FALSE(text.empty()) << "DbgHelp walked no frame";
    EXPECT_EQ(text.rfind("Thread 0x", 0), 0u);
    EXPECT_NE(text.find(" \"Main Thread\""), std::string::npos) << text;
    // Wine lays a thread's stack out with a no-access page at its allocation base, which the
    // stack-usage check does not accept: there the header has no stack part.
    size_t stack = text.find(" [Stack Base: 0x");
    if (stack != std::string::npos) {
        EXPECT_NE(text.find(" bytes]\n", stack), std::string::npos) << text;
    }
    // The first newline ends the header; if it were also the last character, no frame would have
    // been written.
    EXPECT_NE(text.find("\n"), text.size() - 1) << "frames follow the header";
    std::string registers;
    WriteRegisters(GetCurrentThreadId(), &Collect, &registers);
    EXPECT_EQ(registers.rfind("   RAX:0x", 0), 0u) << registers;
    EXPECT_NE(registers.find(" MXCSR:0x"), std::string::npos);
}

}  // namespace
