/*
 * Serves the platform calls on Windows by forwarding them to the log writer, the Direct3D factory
 * and the system.
 */
#include <windows.h>

#include "browser/host/texture_factory_win.h"
#include "browser/service/browser_service_platform.h"
#include "core/log/log_file.h"

namespace vrx {
namespace browser {

void OpenProgramLog(const qel::basic_string& cachePath) {
    LogFileWriter::Instance()->InitLogFile(cachePath);
}

std::unique_ptr<TextureFactory> CreateTextureFactory(uint64_t adapterLuid, bool* lacksD3D11_1) {
    return TextureFactoryWindows::Create(adapterLuid, lacksD3D11_1);
}

void* CurrentModuleInstance() {
    // The handle is borrowed: GetModuleHandleW adds no reference, so it must not be freed.
    return GetModuleHandleW(nullptr);
}

}  // namespace browser
}  // namespace vrx
