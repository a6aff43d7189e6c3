#pragma once

// Starts the peer program (shmem_peer_win_child.exe, beside the test executable) and waits for
// it.

#include <windows.h>

#include <cstdint>
#include <string>

namespace shmem_test {

class Peer {
public:
    Peer() = default;
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Starts the peer with the arguments and a fresh ready event, whose name is appended as the
    // last argument unless the arguments name it with {ready}.
    bool Start(const std::string& arguments);
    // Waits for the peer to say it is ready.
    bool WaitReady(DWORD timeoutMs = 20000);
    // Waits for the peer to end; its exit code, or -1 on timeout.
    long WaitExit(DWORD timeoutMs = 60000);
    uint32_t ProcessId() const { return processId_; }
    const std::string& ReadyName() const { return readyName_; }

private:
    HANDLE process_ = nullptr;
    HANDLE ready_ = nullptr;
    uint32_t processId_ = 0;
    std::string readyName_;
};

// A named manual-reset event the test sets to tell a peer to go on.
class NamedEvent {
public:
    explicit NamedEvent(const std::string& tag);
    ~NamedEvent();
    void Set();
    const std::string& Name() const { return name_; }

private:
    HANDLE event_;
    std::string name_;
};

}  // namespace shmem_test
