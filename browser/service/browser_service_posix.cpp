#include "browser/service/browser_service_platform.h"

namespace vrx {
namespace browser {

void OpenProgramLog(const qel::basic_string& cachePath) {}

void* CurrentModuleInstance() {
    return nullptr;
}

}  // namespace browser
}  // namespace vrx
