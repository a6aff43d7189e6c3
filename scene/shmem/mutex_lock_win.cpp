/*
 * Implements the named mutex primitives on Win32 mutex objects. Creation turns the name into its
 * system form, converts it to UTF-16 and then tries to create or open the object, starting over if
 * it disappears in between. The handle it returns is what the wait, release and close functions
 * take. The functions share no state and report failures through the error pointer, which is 0
 * after a success. Windows ties ownership to a thread, so a release has to come from the thread
 * whose wait succeeded.
 */
#include <windows.h>
// sddl.h needs the declarations of windows.h.
#include <sddl.h>

#include "core/log/log.h"
#include "scene/shmem/mutex_lock.h"

namespace {

constexpr const char* kChannel = "MutexLock";
// Bounds the rounds in which creation is denied and the mutex is then gone when opened.
constexpr int kCreateAttempts = 5;

// Everyone and anonymous users get full access, so a client running as another user can open
// the mutex; from Vista on a medium integrity label keeps lower-integrity processes from
// writing.
const wchar_t* SecurityDescriptorText() {
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 0;
    version.wServicePackMajor = 0;
    DWORDLONG mask = 0;
    // All three parts compare with "greater or equal", and the major version decides first, so
    // 6.0, 6.1 and 10.0 all pass while 5.1 does not.
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    const BOOL vistaOrLater = VerifyVersionInfoW(
        &version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
    // The S: part is the integrity label, which systems before Vista do not have, so they get the
    // access list alone.
    return vistaOrLater ? L"D:(A;;GA;;;WD)(A;;GA;;;AN)S:(ML;;NW;;;ME)"
                        : L"D:(A;;GA;;;WD)(A;;GA;;;AN)";
}

}  // namespace

void* CreateNamedMutex(const char* name, bool initialOwner, uint32_t* error) {
    *error = 0;
    qel::basic_string systemName;
    if (!MakeNamedMutexName(name, &systemName)) {
        *error = kMutexErrorNameTooLong;
        return nullptr;
    }
    // A name has at most 778 bytes, and UTF-8 never yields more UTF-16 units than it has bytes, so
    // 778 units and the terminator fit in 780.
    wchar_t wide[780];
    // The length -1 converts the terminator too. Malformed UTF-8 fails here rather than being
    // replaced, which could make two different names equal.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, systemName.c_str(), -1, wide, 780) <=
        0) {
        *error = GetLastError();
        return nullptr;
    }
    const wchar_t* descriptorText = SecurityDescriptorText();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptorText, SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            *error = GetLastError();
            VRX_LOG(ERROR, kChannel,
                    "ConvertStringSecurityDescriptorToSecurityDescriptorW() on mutex '%s' failed, "
                    "error %d",
                    systemName, *error);
            return nullptr;
        }
        SECURITY_ATTRIBUTES attributes = {};
        attributes.nLength = sizeof(attributes);
        attributes.lpSecurityDescriptor = descriptor;
        attributes.bInheritHandle = FALSE;
        HANDLE handle = CreateMutexW(&attributes, initialOwner ? TRUE : FALSE, wide);
        // The descriptor is needed only during the call, so it is freed on both outcomes. The
        // error code is read later, after the second CreateMutexW.
        LocalFree(descriptor);
        if (handle != nullptr) {
            return handle;
        }
        // Second try with the default security, in case the explicit descriptor was the obstacle.
        handle = CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, wide);
        if (handle != nullptr) {
            return handle;
        }
        DWORD failure = GetLastError();
        // For an existing mutex CreateMutexW asks for full access, so a denial can mean that it
        // exists with tighter rights. Only that case goes on to OpenMutexW, which asks for no more
        // than waiting needs.
        if (failure != ERROR_ACCESS_DENIED) {
            *error = failure;
            VRX_LOG(ERROR, kChannel, "CreateMutex() on mutex '%s' failed, error %d", systemName,
                    *error);
            return nullptr;
        }
        // Made by a process whose descriptor lets us wait on it but not create it again.
        handle = OpenMutexW(SYNCHRONIZE, FALSE, wide);
        if (handle != nullptr) {
            return handle;
        }
        failure = GetLastError();
        if (failure != ERROR_FILE_NOT_FOUND) {
            *error = failure;
            VRX_LOG(ERROR, kChannel, "OpenMutex() on mutex '%s' failed, error %d", systemName,
                    *error);
            return nullptr;
        }
        // The mutex vanished between the two calls: start over.
    }
    *error = ERROR_ACCESS_DENIED;
    VRX_LOG(ERROR, kChannel, "CreateMutex()/OpenMutex() failed repeatedly on mutex '%s'",
            systemName);
    return nullptr;
}

bool WaitForNamedMutex(void* handle, uint32_t timeoutMs, bool* abandoned, uint32_t* error) {
    *error = 0;
    if (abandoned != nullptr) {
        *abandoned = false;
    }
    const DWORD result = WaitForSingleObject(static_cast<HANDLE>(handle),
                                             timeoutMs == kMutexWaitForever ? INFINITE : timeoutMs);
    if (result == WAIT_TIMEOUT) {
        *error = kMutexErrorGaveUp;
        return false;
    }
    if (result == WAIT_OBJECT_0) {
        return true;
    }
    // The previous owner ended without releasing. Windows still gives the mutex to this thread, so
    // this counts as acquired and must be released like any other.
    if (result == WAIT_ABANDONED) {
        if (abandoned != nullptr) {
            *abandoned = true;
        }
        return true;
    }
    *error = GetLastError();
    // A failure must not carry code 0, which MutexLock would store as "no error".
    if (*error == 0) {
        *error = ERROR_INVALID_HANDLE;
    }
    return false;
}

bool ReleaseNamedMutex(void* handle, uint32_t* error) {
    *error = 0;
    // Null is tested first and has its own code, because GetLastError would then hold a leftover
    // from some earlier call.
    if (handle == nullptr || !ReleaseMutex(static_cast<HANDLE>(handle))) {
        *error = handle == nullptr ? ERROR_INVALID_HANDLE : GetLastError();
        return false;
    }
    return true;
}

void CloseNamedMutex(void* handle) {
    if (handle != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle));
    }
}
