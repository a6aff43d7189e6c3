// Feeds arbitrary bytes to the file host's Range header parser as one header value and checks
// that every answer is a range the handler can serve or refuse safely.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "browser/host/resource_handlers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qel::basic_string text(reinterpret_cast<const char*>(data), size);
    const vrx::browser::ByteRange range = vrx::browser::FileResourceHandler::ParseRangeHeader(text);
    switch (range.kind) {
        case vrx::browser::ByteRange::kInvalid:
            break;
        case vrx::browser::ByteRange::kBounded:
            if (range.first < 0 || range.last < 0 || range.count != -1) {
                abort();
            }
            break;
        case vrx::browser::ByteRange::kOpenEnded:
            if (range.first < 0 || range.last != -1 || range.count != -1) {
                abort();
            }
            break;
        case vrx::browser::ByteRange::kSuffix:
            if (range.count < 0 || range.first != -1 || range.last != -1) {
                abort();
            }
            break;
        default:
            abort();
    }
    return 0;
}
