#pragma once

// Small system functions. qzToWin32Error is portable; the others call Windows and exist only in
// the Windows build.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include "core/qel/string.h"
#endif

// Internal result (0 success, 1 buffer too small, 2 invalid argument) to a Windows error code:
// 0, 122 (ERROR_INSUFFICIENT_BUFFER), 87 (ERROR_INVALID_PARAMETER), anything else 1.
uint32_t qzToWin32Error(int result);

#if defined(_WIN32)

// Whether the process still runs. Never fails: an unexpected answer is logged on "VRX_Scene" and
// counts as gone. A process the caller may not open counts as alive.
bool IsProcessAlive(uint32_t processId);

// The user's local application data folder in UTF-8, without a trailing separator; empty (after
// logging on "VRX_Scene") when it cannot be found.
qel::basic_string GetLocalAppDataFolder();

// This executable's path in UTF-8, NUL-terminated, into buffer[0, size). Returns 0, or a Windows
// error code: 122 when the path does not fit (or size is 0).
uint32_t qzGetModuleFileName(char* buffer, size_t size);

// Deletes a file given by a UTF-8 path. Returns 0 or the Windows error code.
uint32_t qzDeleteFile(const char* path);

#endif
