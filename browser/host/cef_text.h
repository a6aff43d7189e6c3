#pragma once

// Text at the engine boundary: the engine's strings are UTF-16, the system's are UTF-8.

#include <string>

#include "core/qel/string.h"
#include "engine/cef.h"

namespace vrx {
namespace browser {

inline qel::basic_string ToUtf8(const CefString& text) {
    std::string utf8 = text.ToString();
    return qel::basic_string(utf8.data(), utf8.size());
}

// UTF-8, cut at the first NUL: for texts whose receiver reads them as C strings.
inline qel::basic_string ToUtf8UpToNul(const CefString& text) {
    return qel::basic_string(text.ToString().c_str());
}

inline CefString ToCef(const qel::basic_string& text) {
    return CefString(std::string(text.c_str(), text.size()));
}

inline const char* BoolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace browser
}  // namespace vrx
