#include <windows.h>

#include "browser/service/browser_service_platform.h"
#include "core/log/log_file.h"

namespace vrx {
namespace browser {

void OpenProgramLog(const qel::basic_string& cachePath) {
    LogFileWriter::Instance()->InitLogFile(cachePath);
}

void* CurrentModuleInstance() {
    return GetModuleHandleW(nullptr);
}

}  // namespace browser
}  // namespace vrx
