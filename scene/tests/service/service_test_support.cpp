/*
 * Plays the client's side for scene service tests: it supplies a process to act as the client, the
 * client's end of the message channel, captured log lines and access to the files involved. A test
 * names a client pid, passes it to the service through Args, exchanges JSON through ClientEnd and
 * reads the outcome with MessageInt, LogRecorder and the file helpers. Outside Windows,
 * SceneFolder points the data folder at a directory of the test process's own, which has to happen
 * before the folder is first used; ClientEnd therefore calls it before opening its channel.
 */
#include "service_test_support.h"

#include <cstdio>
#include <cstring>

#include <rapidjson/document.h>

#include "scene/scene_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace service_test {

uint32_t CurrentProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<uint32_t>(getpid());
#endif
}

std::string SceneFolder() {
#if !defined(_WIN32)
    // The static initialiser runs once per process, however often the folder is asked for. The
    // variable is set before GetSceneDataFolder is called below, so that the lookup can see it.
    static const bool prepared = [] {
        const std::string base = "/tmp/vrx-service-tests-" + std::to_string(CurrentProcessId());
        mkdir(base.c_str(), 0700);
        setenv("XDG_DATA_HOME", base.c_str(), 1);
        return true;
    }();
    (void)prepared;
#endif
    return std::string(GetSceneDataFolder().c_str());
}

bool FileExists(const std::string& path) {
    // Means that the file can be opened for reading. An empty file counts as existing, since its
    // size is 0 and only a failed open gives -1.
    return FileSize(path) >= 0;
}

int64_t FileSize(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return -1;
    }
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes) {
    // Cleared first, so a failed open leaves an empty vector and not the bytes of an earlier read.
    bytes->clear();
#if defined(_WIN32)
    // The host's files are open without delete sharing; read through a shared handle.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    uint8_t chunk[65536];
    DWORD got = 0;
    // A successful read of 0 bytes marks the end of the file, so both conditions are needed to
    // stop.
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    CloseHandle(file);
    return true;
#else
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    std::fclose(f);
    return true;
#endif
}

bool WriteFileBytes(const std::string& path, const void* bytes, uint64_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // With size 0 the bytes are not touched, so a null pointer will do and an empty file is
    // created.
    const bool ok = size == 0 || std::fwrite(bytes, 1, size, f) == size;
    // fclose stands first so that the file is closed even after a short write. It also reports
    // buffered data that could not be written out.
    return std::fclose(f) == 0 && ok;
}

void RemoveFile(const std::string& path) {
    std::remove(path.c_str());
}

// Returns bare names without the folder. The folder must end in a separator, because the Windows
// branch appends the wildcard directly. An empty prefix matches every entry, "." and ".."
// included, and a folder that cannot be opened gives an empty list.
std::vector<std::string> ListFolder(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
#if defined(_WIN32)
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (std::strncmp(data.cFileName, prefix.c_str(), prefix.size()) == 0) {
            names.push_back(data.cFileName);
        }
    } while (FindNextFileA(find, &data));
    FindClose(find);
#else
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
#endif
    return names;
}

std::string OwnFolder() {
#if defined(_WIN32)
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
#else
    char path[4096];
    // readlink adds no terminator, so the string is built from the returned length; a failure
    // gives an empty string.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string s(path, n > 0 ? static_cast<size_t>(n) : 0);
    return s.substr(0, s.find_last_of('/') + 1);
#endif
}

PeerProcess::PeerProcess() {
#if defined(_WIN32)
    std::string command = "\"" + OwnFolder() + "scene_service_sleeper_win_child.exe\"";
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        // Besides allowing the kill later, the open process handle keeps Windows from giving the
        // pid to another process.
        handle_ = info.hProcess;
        pid_ = info.dwProcessId;
    }
#else
    const pid_t child = fork();
    if (child == 0) {
        // Bounded, in case the test dies before killing it.
        sleep(600);
        // _exit skips the exit handlers and the stdio buffers that the child copied from the test
        // process, which would otherwise run or be flushed twice.
        _exit(0);
    }
    if (child > 0) {
        pid_ = static_cast<uint32_t>(child);
    }
#endif
}

PeerProcess::~PeerProcess() {
    Kill(true);
}

// Can be called repeatedly, as the destructor does after a test's own call. With reap false, the
// POSIX branch leaves a dead process that still occupies its pid; a later call with true collects
// it. On Windows the argument has no effect.
void PeerProcess::Kill(bool reap) {
#if defined(_WIN32)
    if (handle_ != nullptr) {
        TerminateProcess(static_cast<HANDLE>(handle_), 0);
        WaitForSingleObject(static_cast<HANDLE>(handle_), 5000);
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
    (void)reap;
#else
    if (pid_ != 0 && handle_ == nullptr) {
        kill(static_cast<pid_t>(pid_), SIGKILL);
        // Until it has ended, but left unreaped.
        siginfo_t info;
        // WNOWAIT waits for the end without collecting the child, so the waitpid below can still
        // do that.
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
        // There is no handle on this side, so a non-null value just marks the signal as sent and
        // keeps it from being sent twice.
        handle_ = reinterpret_cast<void*>(1);  // killed
    }
    if (pid_ != 0 && reap) {
        waitpid(static_cast<pid_t>(pid_), nullptr, 0);
        // Once collected, the pid may go to an unrelated process. Zero keeps later calls from
        // signalling that one.
        pid_ = 0;
    }
#endif
}

ClientEnd::ClientEnd(uint32_t clientPid, uint32_t uid) : pid_(clientPid) {
    SceneFolder();
    // The channel name joins both numbers: client 4321 with uid 91 gives 4321_91.
    const std::string name = std::to_string(clientPid) + "_" + std::to_string(uid);
    channel_.reset(ShmemMessageChannel::Create(clientPid, name.c_str()));
}

bool ClientEnd::Send(const std::string& json) {
    return channel_->Send(json.c_str(), json.size()) == 0;
}

std::vector<std::string> ClientEnd::Receive() {
    qel::vector<qel::basic_string> texts;
    std::vector<std::string> out;
    if (channel_->Receive(&texts) != 0) {
        // A failed receive appears as a text that is not JSON. MessageType gives -1 for it, so it
        // matches no expected type and shows up when a test prints the messages.
        out.push_back("<receive failed>");
        return out;
    }
    for (uint64_t i = 0; i < texts.size(); ++i) {
        // The length is passed along, so a zero byte inside a message does not cut it short.
        out.emplace_back(texts[i].c_str(), texts[i].size());
    }
    return out;
}

bool ClientEnd::RemoveInbox() {
    return channel_->WriteBlock(pid_, nullptr, 0);
}

bool ClientEnd::RestoreInbox() {
    return channel_->WriteBlock(pid_, "||", 2);
}

LogRecorder::LogRecorder(const char* channel) {
    // The recorder's own address is both the sink's key and the pointer handed back to Sink, so
    // the object must stay in place until its destructor unregisters it.
    AddLogSink(this, LogLevel::NOISE, channel, &LogRecorder::Sink);
}

LogRecorder::~LogRecorder() {
    RemoveLogSink(this);
}

void LogRecorder::Sink(void* user, LogLevel, const char*, const char* text) {
    static_cast<LogRecorder*>(user)->lines_.emplace_back(text);
}

// Counts matching lines, not matches: a line that contains the text twice adds one.
int LogRecorder::Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

Args::Args(const std::vector<std::string>& arguments) : strings_(arguments) {
    // The pointers refer to the strings stored in this object, so strings_ must be complete before
    // the loop and stay unchanged afterwards.
    for (const std::string& s : strings_) {
        pointers_.push_back(s.c_str());
    }
}

int MessageType(const std::string& json) {
    return static_cast<int>(MessageInt(json, "type", -1));
}

// The fallback covers text that does not parse, a document that is not an object, a missing member
// and a value that is no integer, such as 1.5 or "3".
int64_t MessageInt(const std::string& json, const char* name, int64_t fallback) {
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsObject()) {
        return fallback;
    }
    auto member = document.FindMember(name);
    if (member == document.MemberEnd() || !member->value.IsInt64()) {
        // Reached by integers above 9223372036854775807. The cast keeps their 64 bits, so
        // 18446744073709551615 comes back as -1.
        if (member != document.MemberEnd() && member->value.IsUint64()) {
            return static_cast<int64_t>(member->value.GetUint64());
        }
        return fallback;
    }
    return member->value.GetInt64();
}

}  // namespace service_test
