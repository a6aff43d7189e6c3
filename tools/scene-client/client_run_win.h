#pragma once

// For tests that start the test scene client as a separate process: one run of the client with
// a script against a host, and what the run left behind.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scene_client_run {

struct ClientRun {
    DWORD exitCode = 999;
    // Everything the client printed.
    std::string output;
    uint32_t clientPid = 0;
    uint32_t hostPid = 0;
    // How long the host lived on after the client ended; negative when it did not end.
    double hostEndedMsAfterClient = -1;
    DWORD hostExitCode = 999;
    // The host's processor time (user and kernel) and its life, from its process times.
    double hostCpuMs = -1;
    double hostLifeMs = -1;

    bool Has(const std::string& text) const { return output.find(text) != std::string::npos; }
    size_t Find(const std::string& text) const { return output.find(text); }
};

// Runs the client (paths in UTF-8) with the script, written into folder, which is also the
// host's cache folder; extra is appended to the client's command line.
ClientRun RunSceneClient(const std::string& clientPath, const std::string& hostPath,
                         const std::string& folder, const std::string& script,
                         const std::string& extra = std::string());

// A whole file (path in UTF-8); empty when it cannot be read.
std::string ReadText(const std::string& path);

// Starts a command line with its standard output and error in a new file at outputPath; the
// process handle, or null when the file or the process could not be made.
HANDLE StartWithOutput(const std::string& commandLine, const std::string& outputPath);

// The number printed after key in text, 0 when the key is not there.
uint32_t NumberAfter(const std::string& text, const std::string& key);

// The names of the scene folder's files that belong to the client with that process id.
std::vector<std::string> SceneFilesOfClient(uint32_t clientPid);

}  // namespace scene_client_run
