// Stand-in for the crash reporter (built as VornhaleError.exe): records the command line it was
// given, as UTF-16, into "reporter-command-line.txt" in the folder of its last argument.

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

int main() {
    const wchar_t* line = GetCommandLineW();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line, &argc);
    if (argv == nullptr || argc < 2) {
        return 2;
    }
    wchar_t path[MAX_PATH * 2];
    wcsncpy(path, argv[argc - 1], MAX_PATH);
    path[MAX_PATH] = L'\0';
    wchar_t* back = wcsrchr(path, L'\\');
    wchar_t* forward = wcsrchr(path, L'/');
    wchar_t* cut = back > forward ? back : forward;
    if (cut == nullptr) {
        return 2;
    }
    wcscpy(cut + 1, L"reporter-command-line.txt");
    // Written under a temporary name and renamed, so that a reader never sees half a file.
    wchar_t partial[MAX_PATH * 2 + 8];
    wcscpy(partial, path);
    wcscat(partial, L".part");
    HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 3;
    }
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(wcslen(line) * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING);
    LocalFree(argv);
    return 0;
}
