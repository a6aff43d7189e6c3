#include "browser/service/input_platform.h"

namespace vrx {
namespace browser {

// Windows' defaults.
DoubleClickSettings GetDoubleClickSettings() {
    return DoubleClickSettings();
}

// The scan codes of a US keyboard (set 1) for the letters, digits and a few keys, as the
// Windows mapping gives them.
uint32_t ScanCodeOfVirtualKey(int32_t keyCode) {
    static const uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                         0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                         0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (keyCode >= 'A' && keyCode <= 'Z') {
        return kLetters[keyCode - 'A'];
    }
    if (keyCode >= '1' && keyCode <= '9') {
        return static_cast<uint32_t>(0x02 + (keyCode - '1'));
    }
    switch (keyCode) {
        case '0':
            return 0x0B;
        case 0x08:  // backspace
            return 0x0E;
        case 0x09:  // tab
            return 0x0F;
        case 0x0D:  // enter
            return 0x1C;
        case 0x1B:  // escape
            return 0x01;
        case 0x20:  // space
            return 0x39;
        default:
            return 0;
    }
}

}  // namespace browser
}  // namespace vrx
