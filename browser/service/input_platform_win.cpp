/*
 * Answers from the running system: the double-click rectangle and time from the user's settings,
 * scan codes from the keyboard layout in use.
 */
#include <windows.h>

#include "browser/service/input_platform.h"

namespace vrx {
namespace browser {

DoubleClickSettings GetDoubleClickSettings() {
    DoubleClickSettings settings;
    settings.width = GetSystemMetrics(SM_CXDOUBLECLK);
    settings.height = GetSystemMetrics(SM_CYDOUBLECLK);
    settings.timeMs = GetDoubleClickTime();
    return settings;
}

uint32_t ScanCodeOfVirtualKey(int32_t keyCode) {
    return MapVirtualKeyW(static_cast<UINT>(keyCode), MAPVK_VK_TO_VSC);
}

}  // namespace browser
}  // namespace vrx
