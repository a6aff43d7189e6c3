/*
 * Turns internal result codes into Windows error numbers, written as literals so that no Windows
 * header is needed.
 */
#include "core/qz/system.h"

uint32_t qzToWin32Error(int result) {
    switch (result) {
        case 0:
            return 0;
        case 1:
            return 122;  // ERROR_INSUFFICIENT_BUFFER
        case 2:
            return 87;  // ERROR_INVALID_PARAMETER
        default:
            return 1;  // ERROR_INVALID_FUNCTION
    }
}
