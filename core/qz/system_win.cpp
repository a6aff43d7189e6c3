/*
 * Asks Windows whether a process runs and where the user's data folder and this executable are,
 * and deletes files. Paths cross the interface as UTF-8 while the system calls use UTF-16, so each
 * path function converts on the way in or out. The first two functions log unexpected failures and
 * return a plain fallback; the other two return a Windows error code and log nothing.
 */
#include "core/qz/system.h"

#include <shlobj.h>
#include <windows.h>

#include <new>

#include "core/log/log.h"

namespace {

constexpr const char* kSceneChannel = "VRX_Scene";

// Longest path the wide file functions accept, in UTF-16 units with the NUL.
constexpr size_t kMaxWidePath = 32768;

// UTF-8 bytes the local application data path may take, NUL excluded.
constexpr int kMaxAppDataBytes = 780;

}  // namespace

bool IsProcessAlive(uint32_t processId) {
    // SYNCHRONIZE is the right a wait needs. Opening alone proves little, since an exited process
    // can still be opened while someone holds a handle to it. The zero-length wait below tells the
    // two apart: a timeout means running, a signalled object means ended.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_PARAMETER) {
            return false;  // no such process
        }
        if (error == ERROR_ACCESS_DENIED) {
            return true;  // it exists, we may only not touch it
        }
        VRX_LOG(WARNING, kSceneChannel, "unexpected error code from OpenProcess(): %d",
                static_cast<int>(error));
        return false;
    }
    const DWORD wait = WaitForSingleObject(process, 0);
    // Read before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = wait == WAIT_FAILED ? GetLastError() : 0;
    CloseHandle(process);
    if (wait == WAIT_TIMEOUT) {
        return true;
    }
    if (wait == WAIT_OBJECT_0) {
        return false;
    }
    VRX_LOG(WARNING, kSceneChannel,
            "unexpected error code from WaitForSingleObject() on process %d: %d",
            static_cast<int>(processId), static_cast<int>(error));
    return false;
}

qel::basic_string GetLocalAppDataFolder() {
    wchar_t wide[MAX_PATH] = {};
    const HRESULT hr =
        SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, wide);
    if (FAILED(hr)) {
        VRX_LOG(ERROR, kSceneChannel, "failed to get local application data folder, HRESULT %d",
                static_cast<int>(hr));
        return qel::basic_string();
    }
    // Room for the worst case: MAX_PATH leaves 259 units, each at most three UTF-8 bytes, so 777
    // bytes and the NUL fit.
    char utf8[kMaxAppDataBytes + 1];
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof(utf8), nullptr, nullptr);
    if (bytes <= 0) {
        VRX_LOG(ERROR, kSceneChannel,
                "failed to translate local application data path: WideCharToMultiByte() error %d",
                static_cast<int>(GetLastError()));
        return qel::basic_string();
    }
    size_t length = static_cast<size_t>(bytes) - 1;  // the count includes the NUL
    // Callers append their own separator; "C:\" keeps its backslash.
    while (length > 3 && (utf8[length - 1] == '\\' || utf8[length - 1] == '/')) {
        --length;
    }
    return qel::basic_string(utf8, length);
}

uint32_t qzGetModuleFileName(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    buffer[0] = '\0';
    // A UTF-8 path never has fewer bytes than UTF-16 units, so size units are always enough.
    const DWORD wideSize = static_cast<DWORD>(size < kMaxWidePath ? size : kMaxWidePath);
    wchar_t* wide = new (std::nothrow) wchar_t[wideSize];
    if (wide == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Cleared first so that a stale code cannot be mistaken for a cut path below.
    SetLastError(ERROR_SUCCESS);
    const DWORD units = GetModuleFileNameW(nullptr, wide, wideSize);
    const DWORD error = GetLastError();
    uint32_t result = ERROR_SUCCESS;
    if (units == 0) {
        result = error != ERROR_SUCCESS ? error : ERROR_INVALID_FUNCTION;
    } else if (error == ERROR_INSUFFICIENT_BUFFER || units >= wideSize) {
        result = ERROR_INSUFFICIENT_BUFFER;  // the path was cut
    } else {
        // One byte is kept back for the NUL, and the API takes an int. For C:\é.exe (8 units, 9
        // bytes), size 10 leaves room 9 and succeeds; size 9 leaves room 8, the conversion returns
        // 0 and the result is 122.
        const int room = static_cast<int>(size - 1 < INT32_MAX ? size - 1 : INT32_MAX);
        const int bytes = room > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units),
                                                         buffer, room, nullptr, nullptr)
                                   : 0;
        if (bytes <= 0) {
            result = ERROR_INSUFFICIENT_BUFFER;
        } else {
            // With an explicit length the conversion adds no terminator.
            buffer[bytes] = '\0';
        }
    }
    delete[] wide;
    // A failed conversion may have left part of the path behind.
    if (result != ERROR_SUCCESS) {
        buffer[0] = '\0';
    }
    return result;
}

uint32_t qzDeleteFile(const char* path) {
    if (path == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Refuse malformed UTF-8 instead of deleting whatever its replacement characters name.
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    // Passing -1 counts the NUL too, so a valid path gives at least 1 and zero means failure.
    if (units <= 0) {
        return GetLastError();
    }
    wchar_t* wide = new (std::nothrow) wchar_t[units];
    if (wide == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    uint32_t result = ERROR_SUCCESS;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, units) <= 0) {
        result = GetLastError();
    } else if (!DeleteFileW(wide)) {
        // Taken before delete[] can disturb the last error.
        result = GetLastError();
    }
    delete[] wide;
    return result;
}
