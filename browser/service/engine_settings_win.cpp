/*
 * Supplies the Windows side of two engine-settings functions: the engine's log path, built from
 * the folder and time stamp of the program's log writer, and the final path name of an existing
 * file or folder. A path goes from UTF-8 to wide characters, through an opened handle to the name
 * the system reports for it, and back to UTF-8 without the long-path prefix.
 */
#include <windows.h>

#include <string>

#include "browser/service/engine_settings.h"
#include "core/log/log_file.h"

namespace vrx {
namespace browser {

namespace {

// Room for the final path name and its terminating NUL, in wide characters and in UTF-8 bytes.
constexpr int kFinalPathCapacity = 781;

}  // namespace

qel::basic_string ProgramEngineLogFilePath() {
    LogFileWriter* writer = LogFileWriter::Instance();
    return EngineLogFilePath(writer->GetLogFolder(), writer->GetTimestamp());
}

bool ResolveFinalPath(const qel::basic_string& path, qel::basic_string* out) {
    if (out == nullptr) {
        return false;
    }
    // The length -1 makes the count include the terminating NUL, so "C:\x" gives 5.
    const int wideLength =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (wideLength <= 0) {
        return false;
    }
    std::wstring widePath(static_cast<size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, &widePath[0],
                            wideLength) != wideLength) {
        return false;
    }
    // Backup semantics let folders open too; sharing everything disturbs no other user.
    HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    wchar_t finalPath[kFinalPathCapacity];
    const DWORD length =
        GetFinalPathNameByHandleW(file, finalPath, kFinalPathCapacity, FILE_NAME_NORMALIZED);
    CloseHandle(file);
    // When the name does not fit, the call returns the size it needs instead, so 781 or more means
    // the buffer holds no name.
    if (length == 0 || length >= static_cast<DWORD>(kFinalPathCapacity)) {
        return false;
    }
    char utf8[kFinalPathCapacity];
    const int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, finalPath, static_cast<int>(length),
                            utf8, kFinalPathCapacity - 1, nullptr, nullptr);
    // A name that fitted as wide characters can still fail here: 300 characters of three bytes
    // each need 900 bytes, and the call returns 0.
    if (bytes <= 0) {
        return false;
    }
    *out = StripLongPathPrefix(qel::basic_string(utf8, static_cast<uint64_t>(bytes)));
    return true;
}

}  // namespace browser
}  // namespace vrx
