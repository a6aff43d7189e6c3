// Windows form of the service's process functions: the client is held by a process handle
// opened when the link starts, so a later process that is given the same id is never taken for
// the client.

#include <windows.h>

#include "scene/scene_service.h"

namespace vrx {
namespace scene {
namespace scene_service_detail {

uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

void* OpenClientProcess(uint32_t processId) {
    if (processId == 0) {
        return nullptr;
    }
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
}

ProcessState QueryClientProcess(void* handle) {
    const DWORD result = WaitForSingleObject(static_cast<HANDLE>(handle), 0);
    if (result == WAIT_OBJECT_0) {
        return ProcessState::kGone;
    }
    if (result == WAIT_TIMEOUT) {
        return ProcessState::kRunning;
    }
    return ProcessState::kUnknown;
}

void CloseClientProcess(void* handle) {
    if (handle != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle));
    }
}

}  // namespace scene_service_detail
}  // namespace scene
}  // namespace vrx
