/*
 * Gives tests throwaway folders under the system's temp folder, and helpers to create, read and
 * look for files and to run a child program. A TestFolder makes its folder when built and removes
 * the tree when destroyed, so files inside have to be closed by then. The file and program helpers
 * take UTF-8 paths and widen them for the Windows calls.
 */
#include "core/testing/test_folder_win.h"

#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <vector>

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    // The first call measures, the second fills. The explicit length leaves the NUL out of the
    // count, and the empty string is handled above because the API rejects a zero length.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n,
                        nullptr, nullptr);
    return utf8;
}

// Works depth first, since RemoveDirectoryW takes only empty folders. A missing path changes
// nothing: the search fails to open and the last call fails unheeded.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            std::wstring child = path + L"\\" + name;
            // DeleteFileW refuses read-only files. The folder test below still uses the attributes
            // found by the search.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        // An open search handle could keep the folder from being removed.
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

bool MakeFreshFolder(const wchar_t* prefix, const char* tag, std::wstring* name) {
    // Shared by the whole process; together with the process id it keeps the folder names of tests
    // apart.
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    std::wstring base(temp, n);
    if (!base.empty() && base.back() == L'\\') {
        base.pop_back();
    }
    *name = base + L"\\" + prefix + Widen(tag) + L"-" + std::to_wstring(GetCurrentProcessId()) +
            L"-" + std::to_wstring(counter++);
    // A folder left by an earlier run with the same process id starts empty.
    RemoveTree(*name);
    return CreateDirectoryW(name->c_str(), nullptr) != 0;
}

TestFolder::TestFolder(const char* tag) {
    std::wstring name;
    MakeFreshFolder(L"vrxlog-", tag, &name);
    path_ = Narrow(name);
}

TestFolder::~TestFolder() {
    RemoveTree(Widen(path_));
}

bool MakeFileOfSize(const std::string& path, int64_t size) {
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    // Up to 65536 bytes the file is filled with the letter z. From 65537 on, the end of a sparse
    // file is moved instead, so a huge test file takes hardly any disk space.
    if (size <= 65536) {
        std::vector<char> content(static_cast<size_t>(size), 'z');
        DWORD written = 0;
        ok = size == 0 ||
             (WriteFile(file, content.data(), static_cast<DWORD>(size), &written, nullptr) &&
              written == static_cast<DWORD>(size));
    } else {
        DWORD returned = 0;
        // The result is not checked: without sparse support the file can still get its size, only
        // taking real space.
        DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = size;
        ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    }
    CloseHandle(file);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    bool ok =
        content.empty() ||
        (WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
         written == content.size());
    CloseHandle(file);
    return ok;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
    // Sharing read, write and delete lets a test read a file that another handle still has open
    // for writing.
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Reached only once the file is open, so a failed open leaves the caller's string as it was.
    content->clear();
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        content->append(buffer, got);
    }
    CloseHandle(file);
    return true;
}

bool FileExists(const std::string& path) {
    // Folders count too, since they have attributes as well.
    return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ExecutableFolder() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, n);
    size_t slash = path.find_last_of(L"\\/");
    return Narrow(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash));
}

int RunProgram(const std::string& exe, const std::string& arguments, uint32_t timeoutMs) {
    // The program path is quoted because it may hold spaces; the arguments go through as given, so
    // the caller quotes them where needed.
    std::wstring commandLine = L"\"" + Widen(exe) + L"\" " + Widen(arguments);
    // CreateProcessW may write to the command line, so it gets a modifiable, terminated copy.
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(Widen(exe).c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return -1;
    }
    // Stays -1 on a timeout, the same value as for a program that could not be started.
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        // A hung child would outlive the test and hold its files.
        TerminateProcess(process.hProcess, code);
        // TerminateProcess returns before the process is gone; this allows it up to 5 s to end and
        // let go of its files.
        WaitForSingleObject(process.hProcess, 5000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
