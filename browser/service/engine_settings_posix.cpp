#include <limits.h>
#include <stdlib.h>

#include "browser/service/engine_settings.h"

namespace vrx {
namespace browser {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. The Windows form
// refuses such a path on conversion; the host refuses it the same way.
bool IsValidUtf8(const char* text, uint64_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    uint64_t i = 0;
    while (i < length) {
        const unsigned char c = s[i];
        int follow = 0;
        uint32_t minimum = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            follow = 1;
            minimum = 0x80;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2;
            minimum = 0x800;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3;
            minimum = 0x10000;
            code = c & 0x07;
        } else {
            return false;
        }
        if (length - i <= static_cast<uint64_t>(follow)) {
            return false;
        }
        for (int k = 1; k <= follow; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += static_cast<uint64_t>(follow) + 1;
    }
    return true;
}

}  // namespace

// The host build keeps no program log file.
qel::basic_string ProgramEngineLogFilePath() {
    return qel::basic_string();
}

// The host resolves with realpath: links and "." / ".." resolved, an absolute path.
bool ResolveFinalPath(const qel::basic_string& path, qel::basic_string* out) {
    if (out == nullptr || path.empty() || !IsValidUtf8(path.c_str(), path.size())) {
        return false;
    }
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return false;
    }
    *out = qel::basic_string(resolved);
    free(resolved);
    return true;
}

}  // namespace browser
}  // namespace vrx
