#pragma once

// The few things the browser service asks of the platform.

#include <cstdint>
#include <memory>

#include "browser/host/texture_factory.h"
#include "core/qel/string.h"

namespace vrx {
namespace browser {

// Sets up the program's log file in cachePath (the default log folder when empty). The log file
// exists in the Windows build only; elsewhere this does nothing.
void OpenProgramLog(const qel::basic_string& cachePath);

// The Direct3D 11 texture factory on the adapter; none where the platform has no Direct3D.
std::unique_ptr<TextureFactory> CreateTextureFactory(uint64_t adapterLuid, bool* lacksD3D11_1);

// The module instance handle of the executable, for the engine's main arguments.
void* CurrentModuleInstance();

}  // namespace browser
}  // namespace vrx
