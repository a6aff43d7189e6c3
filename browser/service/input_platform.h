#pragma once

// What scene input asks of the platform: the user's double-click settings and the keyboard's
// scan codes.

#include <cstdint>

namespace vrx {
namespace browser {

struct DoubleClickSettings {
    // The rectangle around the first press within which a second press counts, in pixels.
    int32_t width = 4;
    int32_t height = 4;
    // The longest time between the presses, in milliseconds.
    uint32_t timeMs = 500;
};

DoubleClickSettings GetDoubleClickSettings();

// The scan code of a Windows virtual-key code; 0 when the key has none.
uint32_t ScanCodeOfVirtualKey(int32_t keyCode);

}  // namespace browser
}  // namespace vrx
