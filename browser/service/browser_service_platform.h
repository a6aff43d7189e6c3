#pragma once

// The few things the browser service asks of the platform.

#include "core/qel/string.h"

namespace vrx {
namespace browser {

// Sets up the program's log file in cachePath (the default log folder when empty). The log file
// exists in the Windows build only; elsewhere this does nothing.
void OpenProgramLog(const qel::basic_string& cachePath);

// The module instance handle of the executable, for the engine's main arguments.
void* CurrentModuleInstance();

}  // namespace browser
}  // namespace vrx
