// Windows forms of the platform layer: the renderer sub-process, its pipes, process arguments
// and files with UTF-8 names.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/src/internal.h"

namespace engine_impl {
namespace platform {
namespace {

// Converts UTF-8 to UTF-16 in two calls: the first measures, the second fills. The explicit length
// keeps a terminating zero out of the count, so a two-byte letter such as é gives n = 1. Empty
// input returns early, since the API takes a length of zero as an error.
std::wstring Wide(const std::string& s) {
    if (s.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string Narrow(const std::wstring& w) {
    if (w.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                        nullptr);
    return s;
}

// Quotes one argument the way the runtime's argument splitter reads it back.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote follows directly, so trailing backslashes are doubled. Otherwise a path
    // that ends in one would escape the quote and swallow the next argument.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Larger frames are refused both ways: a reader takes a larger length for a broken peer.
const uint32_t kMaxFrame = 256u << 20;

// Carries frames over two one-way pipes, each frame as a four-byte length with the low byte first
// and then the bytes. The channel owns both handles. The mutex covers write_ only; reading takes
// no lock, so a blocked Read does not hold up Write or Close.
class PipeChannel : public Channel {
public:
    PipeChannel(HANDLE read, HANDLE write) : read_(read), write_(write) {}
    ~PipeChannel() override {
        Close();
        if (read_)
            CloseHandle(read_);
    }
    // Holds the lock over header and body, so frames from several threads cannot mix. A frame of
    // 258 bytes gets the header 2, 1, 0, 0. An oversized frame is refused before a byte is sent,
    // which keeps the stream in step.
    bool Write(const std::string& frame) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (!write_)
            return false;
        if (frame.size() > kMaxFrame) {
            Log(LOGSEVERITY_ERROR, "message of %lu bytes refused: too large to cross",
                static_cast<unsigned long>(frame.size()));
            return false;
        }
        uint32_t n = static_cast<uint32_t>(frame.size());
        char header[4];
        for (int k = 0; k < 4; ++k)
            header[k] = static_cast<char>((n >> (8 * k)) & 0xFF);
        return WriteAll(header, 4) && WriteAll(frame.data(), frame.size());
    }
    // Blocks until a whole frame has arrived. False means the pipe ended, failed or gave an
    // impossible length; an empty frame is valid and returns true.
    bool Read(std::string& frame) override {
        char header[4];
        if (!ReadAll(header, 4))
            return false;
        uint32_t n = 0;
        for (int k = 0; k < 4; ++k)
            n |= static_cast<uint32_t>(static_cast<uint8_t>(header[k])) << (8 * k);
        if (n > kMaxFrame)
            return false;  // a broken peer
        frame.assign(n, '\0');
        return n == 0 || ReadAll(&frame[0], n);
    }
    // Ends only the writing side, and may be called again. The read handle stays open until the
    // destructor, so a thread still in Read does not lose it here.
    void Close() override {
        std::lock_guard<std::mutex> lock(mu_);
        if (write_)
            CloseHandle(write_);
        write_ = nullptr;
    }

private:
    // One call may take only part of the data, so the loop goes on from where it stopped. Zero
    // bytes done counts as failure, or the loop could spin without end.
    bool WriteAll(const char* p, size_t n) {
        while (n > 0) {
            DWORD done = 0;
            if (!WriteFile(write_, p, static_cast<DWORD>(n), &done, nullptr) || done == 0)
                return false;
            p += done;
            n -= done;
        }
        return true;
    }
    bool ReadAll(char* p, size_t n) {
        while (n > 0) {
            DWORD done = 0;
            if (!ReadFile(read_, p, static_cast<DWORD>(n), &done, nullptr) || done == 0)
                return false;
            p += done;
            n -= done;
        }
        return true;
    }
    std::mutex mu_;
    HANDLE read_;
    HANDLE write_;
};

class WinChild : public ChildProcess {
public:
    WinChild(HANDLE process, DWORD pid, std::unique_ptr<Channel> channel)
        : process_(process), pid_(pid), channel_(std::move(channel)) {}
    ~WinChild() override {
        if (process_)
            CloseHandle(process_);
    }
    Channel* channel() override { return channel_.get(); }
    int pid() override { return static_cast<int>(pid_); }
    // Returns -2 while the process still runs after the timeout and -1 for a normal exit with code
    // 0; other exit codes map to a termination status. A timeout of -1 becomes INFINITE in the
    // cast.
    int WaitForStatus(int timeout_ms) override {
        if (WaitForSingleObject(process_, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
            return -2;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        if (code == 0)
            return -1;
        if (code == 1)
            return TS_PROCESS_WAS_KILLED;  // TerminateProcess with the kill code
        // Must come before the range test below, which both codes would also pass and be reported
        // as a crash. The first is the code a renderer exits with for the oom directive.
        if (code == 0xE0000008u || code == 0xC0000017u)
            return TS_PROCESS_OOM;
        if (code >= 0xC0000000u || code == 0x80000003u)
            return TS_PROCESS_CRASHED;
        return TS_ABNORMAL_TERMINATION;
    }
    void Kill() override { TerminateProcess(process_, 1); }

private:
    HANDLE process_;
    DWORD pid_;
    std::unique_ptr<Channel> channel_;
};

}  // namespace

int ProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}
uint64_t ThreadId() {
    return GetCurrentThreadId();
}

FILE* OpenAppend(const std::string& path_utf8) {
    return _wfopen(Wide(path_utf8).c_str(), L"ab");
}

std::string ExecutablePath() {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(sizeof(buf) / sizeof(buf[0])));
    return Narrow(std::wstring(buf, n));
}

// The first entry is the program itself. args is cleared only once the split has succeeded, so a
// failure leaves it as it was.
bool ProcessArguments(std::vector<std::string>& args) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return false;
    args.clear();
    for (int i = 0; i < count; ++i)
        args.push_back(Narrow(argv[i]));
    // The array and its strings are one block, freed by this single call.
    LocalFree(argv);
    return true;
}

// Starts this same executable again with the given arguments plus the values of the two pipe
// handles it inherits. An inherited handle has the same value in the child, so ConnectToParent can
// use the numbers as they are.
std::unique_ptr<ChildProcess> SpawnRenderer(const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE childRead = nullptr, parentWrite = nullptr, parentRead = nullptr, childWrite = nullptr;
    if (!CreatePipe(&childRead, &parentWrite, &sa, 0))
        return nullptr;
    if (!CreatePipe(&parentRead, &childWrite, &sa, 0)) {
        CloseHandle(childRead);
        CloseHandle(parentWrite);
        return nullptr;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(parentWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(parentRead, HANDLE_FLAG_INHERIT, 0);
    std::wstring exe = Wide(ExecutablePath());
    std::wstring cmd = Quote(exe);
    for (const auto& a : args)
        cmd += L" " + Quote(Wide(a));
    wchar_t channel[64];
    swprintf(channel, 64, L" --engine-channel=%llx,%llx",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(childRead)),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(childWrite)));
    cmd += channel;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets a writable, zero-terminated copy.
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(L'\0');
    BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &si, &pi);
    // The parent must drop its copies of the child's ends, whether or not the start succeeded.
    // With childWrite still open here, reads from the child would never see the end of the pipe.
    CloseHandle(childRead);
    CloseHandle(childWrite);
    if (!ok) {
        Log(LOGSEVERITY_ERROR, "renderer sub-process could not be started (error %lu)",
            GetLastError());
        CloseHandle(parentRead);
        CloseHandle(parentWrite);
        return nullptr;
    }
    CloseHandle(pi.hThread);
    std::unique_ptr<Channel> ch(new PipeChannel(parentRead, parentWrite));
    return std::unique_ptr<ChildProcess>(new WinChild(pi.hProcess, pi.dwProcessId, std::move(ch)));
}

// Reads back what SpawnRenderer appended. For --engine-channel=1a4,1b0 the first number stops at
// the comma and gives 0x1a4, and the second starts after it. The first matching argument decides;
// null means there is no usable channel.
std::unique_ptr<Channel> ConnectToParent(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a.compare(0, 17, "--engine-channel=") != 0)
            continue;
        std::string v = a.substr(17);
        size_t comma = v.find(',');
        if (comma == std::string::npos)
            return nullptr;
        HANDLE read =
            reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoull(v.c_str(), nullptr, 16)));
        HANDLE write = reinterpret_cast<HANDLE>(
            static_cast<uintptr_t>(strtoull(v.c_str() + comma + 1, nullptr, 16)));
        if (!read || !write)
            return nullptr;
        return std::unique_ptr<Channel>(new PipeChannel(read, write));
    }
    return nullptr;
}

// Ends the process with exit code 1, the same as WinChild::Kill, so WaitForStatus reports it as
// killed.
bool KillProcess(int pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    BOOL ok = TerminateProcess(h, 1);
    CloseHandle(h);
    return ok != 0;
}

}  // namespace platform
}  // namespace engine_impl
