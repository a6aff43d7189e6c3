/*
 * Gives tests a private temporary folder and large zero-filled files on Windows. Paths are kept as
 * narrow text and widened again for the system calls.
 */
#include <windows.h>
#include <winioctl.h>

#include <string>

#include "browser/host/tests/resource_files.h"
#include "core/testing/test_folder_win.h"

namespace vrx {
namespace browser {
namespace testing {

ResourceFolder::ResourceFolder(const char* tag) {
    std::wstring name;
    if (MakeFreshFolder(L"vrxres-", tag, &name)) {
        path_ = Narrow(name);
    }
}

ResourceFolder::~ResourceFolder() {
    if (!path_.empty()) {
        RemoveTree(Widen(path_));
    }
}

std::string ResourceFolder::Child(const std::string& name) const {
    return path_ + "\\" + name;
}

bool MakeSparseFile(const std::string& path, int64_t size) {
    // Share mode 0 keeps others out until CloseHandle, so the handle must be closed before a test
    // patches the file.
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD returned = 0;
    // Comes before the file grows, so the gap need not be allocated. A refusal is ignored, since
    // the length can still be set.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = size;
    bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok;
}

}  // namespace testing
}  // namespace browser
}  // namespace vrx
