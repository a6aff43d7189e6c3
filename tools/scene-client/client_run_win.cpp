/*
 * Runs the scene client as a child process and gathers what a test wants to know about the run.
 * The script goes into one file in the caller's folder and the client's output into another; that
 * output file is polled while the client runs, because the host's process id is printed there and
 * the host has to be opened before it ends. Once the client has ended, the host gets a limited
 * time to follow, and exit codes, process times and ids are gathered in one ClientRun. A failure
 * before the client starts returns the struct with its defaults.
 */
#include "tools/scene-client/client_run_win.h"

#include <chrono>

#include "core/testing/test_folder_win.h"
#include "scene/scene_folder.h"

namespace scene_client_run {

namespace {

// FILETIME counts units of 100 ns, so 10000 of them are one millisecond: 25,000,000 units give
// 2500 ms.
double FileTimeMs(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 10000.0;
}

}  // namespace

std::string ReadText(const std::string& path) {
    std::string text;
    ReadWholeFile(path, &text);
    return text;
}

HANDLE StartWithOutput(const std::string& commandLine, const std::string& outputPath) {
    // The handle has to be inheritable, and CreateProcessW below has to be told to inherit
    // handles; without either, the child could not write to the file.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // FILE_SHARE_READ lets the file be read while the child still holds it open for writing, which
    // the polling in RunSceneClient relies on.
    HANDLE out = CreateFileW(Widen(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // CreateProcessW may write into its command line buffer, so it gets a modifiable copy.
    std::wstring line = Widen(commandLine);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info;
    const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
    // The child has its own inherited handle by now; this one is closed whether or not the start
    // succeeded.
    CloseHandle(out);
    if (!started) {
        return nullptr;
    }
    // The process handle passes to the caller, who has to close it.
    CloseHandle(info.hThread);
    return info.hProcess;
}

uint32_t NumberAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos
               ? 0
               : static_cast<uint32_t>(std::stoul(text.substr(at + key.size())));
}

ClientRun RunSceneClient(const std::string& clientPath, const std::string& hostPath,
                         const std::string& folder, const std::string& script,
                         const std::string& extra) {
    ClientRun run;
    const std::string scriptPath = folder + "\\script.txt";
    const std::string outputPath = folder + "\\client-output.txt";
    if (!WriteWholeFile(scriptPath, script)) {
        return run;
    }
    const HANDLE client = StartWithOutput(
        "\"" + clientPath + "\" \"--host=" + hostPath + "\" \"--script=" + scriptPath +
            "\" \"--host-arg=--cachepath=" + folder + "\" " + extra,
        outputPath);
    if (client == nullptr) {
        return run;
    }
    // The host is opened as soon as the client names it, so that its end can be timed.
    HANDLE host = nullptr;
    // The 5 ms wait on the client doubles as the pause between polls. A client that has ended
    // without a host id in the text just read ends the loop early.
    for (int i = 0; i < 4000 && host == nullptr; ++i) {
        const uint32_t pid = NumberAfter(ReadText(outputPath), "host pid ");
        if (pid != 0) {
            host = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        }
        if (WaitForSingleObject(client, 5) == WAIT_OBJECT_0 && pid == 0) {
            break;
        }
    }
    WaitForSingleObject(client, 120000);
    const auto clientEnded = std::chrono::steady_clock::now();
    GetExitCodeProcess(client, &run.exitCode);
    CloseHandle(client);
    if (host != nullptr) {
        // The host's fields keep their defaults unless it ends within 20 seconds, since its exit
        // code and exit time mean something only after that.
        if (WaitForSingleObject(host, 20000) == WAIT_OBJECT_0) {
            run.hostEndedMsAfterClient = std::chrono::duration<double, std::milli>(
                                             std::chrono::steady_clock::now() - clientEnded)
                                             .count();
            GetExitCodeProcess(host, &run.hostExitCode);
            FILETIME created, exited, kernel, user;
            if (GetProcessTimes(host, &created, &exited, &kernel, &user)) {
                run.hostCpuMs = FileTimeMs(kernel) + FileTimeMs(user);
                run.hostLifeMs = FileTimeMs(exited) - FileTimeMs(created);
            }
        }
        CloseHandle(host);
    }
    run.output = ReadText(outputPath);
    run.clientPid = NumberAfter(run.output, "client pid ");
    run.hostPid = NumberAfter(run.output, "host pid ");
    return run;
}

std::vector<std::string> SceneFilesOfClient(uint32_t clientPid) {
    const std::string folder = ::GetSceneDataFolder().c_str();
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    // The underscore after the id keeps clients apart: scene_12_* does not match a file of client
    // 123.
    HANDLE find =
        FindFirstFileA((folder + "scene_" + std::to_string(clientPid) + "_*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            names.push_back(data.cFileName);
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    return names;
}

}  // namespace scene_client_run
