/*
 * Stands in where there is no Windows: opening the log does nothing, and factory and module handle
 * are null.
 */
#include "browser/service/browser_service_platform.h"

namespace vrx {
namespace browser {

void OpenProgramLog(const qel::basic_string& cachePath) {}

std::unique_ptr<TextureFactory> CreateTextureFactory(uint64_t adapterLuid, bool* lacksD3D11_1) {
    return nullptr;
}

void* CurrentModuleInstance() {
    return nullptr;
}

}  // namespace browser
}  // namespace vrx
