#pragma once

// Helpers of the scene service tests: an isolated scene folder, a live peer process whose id
// plays the scene client's, a client end of the message channel, a log recorder and argument
// vectors.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "scene/message_channel.h"

namespace service_test {

// The scene folder the service will use (on the host below a private data folder).
std::string SceneFolder();
uint32_t CurrentProcessId();
bool FileExists(const std::string& path);
// Size of a file, -1 when it cannot be read.
int64_t FileSize(const std::string& path);
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes);
bool WriteFileBytes(const std::string& path, const void* bytes, uint64_t size);
void RemoveFile(const std::string& path);
// Names of the folder's entries that begin with prefix.
std::vector<std::string> ListFolder(const std::string& folder, const std::string& prefix);
// The folder of the running test executable, ending in a separator.
std::string OwnFolder();

// A live process of its own (sleeping until killed), so that its id passes the liveness test.
class PeerProcess {
public:
    PeerProcess();
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Running() const { return pid_ != 0; }
    uint32_t pid() const { return pid_; }
    // Ends it. With reap false on the host the ended process stays a zombie, whose id a test by
    // id alone still takes for a live process.
    void Kill(bool reap = true);

private:
    uint32_t pid_ = 0;
    void* handle_ = nullptr;
};

// The client's end of the channel "client_uid", with the client's own inbox.
class ClientEnd {
public:
    ClientEnd(uint32_t clientPid, uint32_t uid);
    bool ok() const { return channel_ != nullptr; }
    void SetHost(uint32_t hostPid) { channel_->SetTargetProcess(hostPid); }
    bool Send(const std::string& json);
    std::vector<std::string> Receive();
    // Drops or restores the client's inbox, so that the host's writes fail or succeed.
    bool RemoveInbox();
    bool RestoreInbox();
    ShmemMessageChannel* channel() { return channel_.get(); }

private:
    uint32_t pid_;
    std::unique_ptr<ShmemMessageChannel> channel_;
};

// Collects the log lines of one channel while it lives.
class LogRecorder {
public:
    explicit LogRecorder(const char* channel = "VRX_Scene");
    ~LogRecorder();
    int Count(const std::string& text) const;
    const std::vector<std::string>& lines() const { return lines_; }

private:
    static void Sink(void* user, LogLevel level, const char* channel, const char* text);
    std::vector<std::string> lines_;
};

// argv of a command line.
class Args {
public:
    explicit Args(const std::vector<std::string>& arguments);
    int32_t argc() const { return static_cast<int32_t>(pointers_.size()); }
    const char* const* argv() const { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<const char*> pointers_;
};

// The "type" of a message text, -1 when there is none.
int MessageType(const std::string& json);
// An integer member of a message text, or fallback.
int64_t MessageInt(const std::string& json, const char* name, int64_t fallback = -999999);

}  // namespace service_test
