// The other process of the cross-process tests. It maps the same files, takes the same named
// mutexes and speaks over the same message file as the test, one role per run:
//   hold-lock  <lock path> <ms> <ready>          hold a file's lock file for a while
//   hold-file  <path> <size> <ready> <done>      keep a mapped file open until told
//   mutex-hold <name> <ms> <ready>               hold a MutexLock for a while, then unlock
//   mutex-die  <name> <ready>                    die while holding a MutexLock
//   blocks     <path> <own> <peer> <count> <ready>   write own blocks, check the peer's
//   chat       <name> <own> <target> <count> <ready> exchange messages, check order
//   sink       <name> <own> <target> <count> <ready> receive count messages, then exit
// Exit code 0 means the role went as expected.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scene/message_channel.h"
#include "scene/shmem/mutex_lock.h"
#include "scene/shmem/process_block_file.h"
#include "scene/shmem/shmem_mapped_file.h"

namespace {

void SignalReady(const char* name) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    if (event != nullptr) {
        SetEvent(event);
        CloseHandle(event);
    }
}

bool WaitForNamedEvent(const char* name, DWORD timeoutMs) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (event == nullptr) {
        return false;
    }
    const bool signalled = WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(event);
    return signalled;
}

uint32_t Number(const char* text) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

int HoldLock(char** argv) {
    void* handle = nullptr;
    if (shmem_detail::TryTakeLockFile(argv[2], &handle) != shmem_detail::LockFileAttempt::kTaken) {
        return 2;
    }
    SignalReady(argv[4]);
    Sleep(Number(argv[3]));
    shmem_detail::ReleaseLockFile(handle);
    return 0;
}

int HoldFile(char** argv) {
    ShmemMappedFileSettings settings;
    settings.size = Number(argv[3]);
    ShmemMappedFile file(settings);
    if (file.Bind(argv[2], [](void* view, uint64_t) { std::memcpy(view, "peer", 4); }) !=
        SHMEM_SUCCESS) {
        return 2;
    }
    SignalReady(argv[4]);
    return WaitForNamedEvent(argv[5], 60000) ? 0 : 3;
}

int MutexHold(char** argv) {
    MutexLock lock(argv[2], 0);
    if (!lock.IsValid() || !lock.Lock()) {
        return 2;
    }
    SignalReady(argv[4]);
    Sleep(Number(argv[3]));
    return lock.Unlock() ? 0 : 3;
}

int MutexDie(char** argv) {
    MutexLock lock(argv[2], 0);
    if (!lock.IsValid() || !lock.Lock()) {
        return 2;
    }
    SignalReady(argv[3]);
    // Gone without unlocking, as a crash would leave it.
    TerminateProcess(GetCurrentProcess(), 9);
    return 4;
}

// Each version of a block is one byte value repeated, so a torn copy shows.
bool IsUniform(const char* data, uint64_t size) {
    for (uint64_t i = 1; i < size; ++i) {
        if (data[i] != data[0]) {
            return false;
        }
    }
    return true;
}

int Blocks(char** argv) {
    ShmemProcessBlockFile file(argv[2], 1048576, 0, nullptr);
    if (file.Bind() != SHMEM_SUCCESS) {
        return 2;
    }
    const uint32_t own = Number(argv[3]);
    const uint32_t peer = Number(argv[4]);
    const uint32_t count = Number(argv[5]);
    SignalReady(argv[6]);
    std::string data;
    char buffer[8192];
    for (uint32_t i = 0; i < count; ++i) {
        data.assign(1 + (i * 53) % 8000, static_cast<char>('A' + i % 26));
        if (file.SetProcessBlock(own, data.data(), data.size()) != SHMEM_SUCCESS) {
            return 3;
        }
        uint64_t size = sizeof(buffer);
        const ShmemResult result = file.GetProcessBlock(peer, buffer, &size);
        if (result == SHMEM_SUCCESS && (size > sizeof(buffer) || !IsUniform(buffer, size))) {
            return 4;
        }
        if (result != SHMEM_SUCCESS && result != SHMEM_NOT_FOUND) {
            return 5;
        }
    }
    return 0;
}

// Sends "c-<i>" and expects the peer's "t-<j>" in order, every one once.
int Chat(char** argv) {
    ShmemMessageChannel* channel = ShmemMessageChannel::Create(Number(argv[3]), argv[2]);
    if (channel == nullptr) {
        return 2;
    }
    channel->SetTargetProcess(Number(argv[4]));
    const uint32_t count = Number(argv[5]);
    SignalReady(argv[6]);
    uint32_t sent = 0;
    uint32_t received = 0;
    int status = 0;
    qel::vector<qel::basic_string> texts;
    const DWORD start = GetTickCount();
    while ((sent < count || received < count) && status == 0) {
        if (GetTickCount() - start > 120000) {
            status = 6;
            break;
        }
        if (sent < count) {
            char text[32];
            std::snprintf(text, sizeof(text), "c-%u", sent);
            if (channel->Send(qel::basic_string(text)) == 0) {
                ++sent;
            }
        }
        if (channel->Receive(&texts) != 0) {
            status = 3;
            break;
        }
        for (const qel::basic_string& t : texts) {
            char expected[32];
            std::snprintf(expected, sizeof(expected), "t-%u", received);
            if (std::strcmp(t.c_str(), expected) != 0) {
                std::fprintf(stderr, "peer expected %s got %s\n", expected, t.c_str());
                status = 4;
                break;
            }
            ++received;
        }
        if (sent == count && received < count) {
            Sleep(0);
        }
    }
    // Stay until the test has read what we sent, so that the file outlives our inbox removal.
    Sleep(200);
    delete channel;
    return status;
}

int Sink(char** argv) {
    ShmemMessageChannel* channel = ShmemMessageChannel::Create(Number(argv[3]), argv[2]);
    if (channel == nullptr) {
        return 2;
    }
    channel->SetTargetProcess(Number(argv[4]));
    const uint32_t count = Number(argv[5]);
    SignalReady(argv[6]);
    uint32_t received = 0;
    qel::vector<qel::basic_string> texts;
    const DWORD start = GetTickCount();
    while (received < count) {
        if (GetTickCount() - start > 300000 || channel->Receive(&texts) != 0) {
            delete channel;
            return 3;
        }
        received += static_cast<uint32_t>(texts.size());
    }
    delete channel;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 100;
    }
    const std::string role = argv[1];
    if (role == "exit") {
        return 0;
    }
    if (role == "hold-lock" && argc >= 5) {
        return HoldLock(argv);
    }
    if (role == "hold-file" && argc >= 6) {
        return HoldFile(argv);
    }
    if (role == "mutex-hold" && argc >= 5) {
        return MutexHold(argv);
    }
    if (role == "mutex-die" && argc >= 4) {
        return MutexDie(argv);
    }
    if (role == "blocks" && argc >= 7) {
        return Blocks(argv);
    }
    if (role == "chat" && argc >= 7) {
        return Chat(argv);
    }
    if (role == "sink" && argc >= 7) {
        return Sink(argv);
    }
    return 101;
}
