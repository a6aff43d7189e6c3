/*
 * Runs a second program as the other side of a test and follows it through named events and its
 * exit code. Start creates the ready event, passes its name on the command line and launches the
 * child; WaitReady and WaitExit need the handles it leaves, so they come after a successful Start.
 */
#include "shmem_peer_win.h"

#include <vector>

namespace shmem_test {

namespace {

// The child is looked up beside the running executable, so the working directory does not matter.
std::wstring PeerPath() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + L"shmem_peer_win_child.exe";
}

std::string UniqueEventName(const char* tag) {
    static long counter = 0;
    return std::string("Local\\vrx_shmem_") + tag + "_" + std::to_string(GetCurrentProcessId()) +
           "_" + std::to_string(InterlockedIncrement(&counter));
}

}  // namespace

Peer::~Peer() {
    if (process_ != nullptr) {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 99);
            // Termination is asynchronous; waiting lets the system release the child's files and
            // mutexes before the next test.
            WaitForSingleObject(process_, 5000);
        }
        CloseHandle(process_);
    }
    if (ready_ != nullptr) {
        CloseHandle(ready_);
    }
}

bool Peer::Start(const std::string& arguments) {
    readyName_ = UniqueEventName("ready");
    // The event must exist before the child opens it by name. Being manual-reset, it stays set if
    // the child signals before WaitReady is called.
    ready_ = CreateEventA(nullptr, TRUE, FALSE, readyName_.c_str());
    std::string args = arguments;
    const size_t at = args.find("{ready}");
    if (at != std::string::npos) {
        args.replace(at, 7, readyName_);
    } else {
        args += " " + readyName_;
    }
    const std::wstring exe = PeerPath();
    // Each char is widened on its own, so arguments have to be ASCII.
    std::wstring line = L"\"" + exe + L"\" " + std::wstring(args.begin(), args.end());
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(exe.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        return false;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    processId_ = info.dwProcessId;
    return true;
}

bool Peer::WaitReady(DWORD timeoutMs) {
    // Including the process ends the wait early if the child dies. When both are signalled the
    // lower index wins, so a child that signalled and then exited still counts as ready.
    HANDLE handles[2] = {ready_, process_};
    return WaitForMultipleObjects(2, handles, FALSE, timeoutMs) == WAIT_OBJECT_0;
}

long Peer::WaitExit(DWORD timeoutMs) {
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
}

NamedEvent::NamedEvent(const std::string& tag) : name_(UniqueEventName(tag.c_str())) {
    event_ = CreateEventA(nullptr, TRUE, FALSE, name_.c_str());
}

NamedEvent::~NamedEvent() {
    CloseHandle(event_);
}

void NamedEvent::Set() {
    SetEvent(event_);
}

}  // namespace shmem_test
