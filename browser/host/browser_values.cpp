/*
 * Stores a script value as a type tag plus three kinds of storage: 64 payload bits, a string and a
 * list of elements. The Make functions set the tag and fill the matching storage, and equality
 * uses the tag to choose what to compare. GetBool and GetDouble do not check the tag, so callers
 * must test the type first. A separate lookup turns a numeric MIME type into its content-type
 * text.
 */
#include "browser/host/browser_values.h"

#include <cstring>
#include <utility>

namespace vrx {
namespace browser {

JSVariable::JSVariable(const JSVariable& other)
    : type_(other.type_),
      payload_(other.payload_),
      string_(other.string_),
      elements_(other.elements_) {}

// The tag and payload are copied and not reset, so a moved-from string is still a string, now
// empty, and a moved-from number keeps its value.
JSVariable::JSVariable(JSVariable&& other)
    : type_(other.type_),
      payload_(other.payload_),
      string_(std::move(other.string_)),
      elements_(std::move(other.elements_)) {
    // Moving from storage the source does not own copies and leaves the source as it was.
    other.string_.clear();
    other.elements_.clear();
}

JSVariable& JSVariable::operator=(const JSVariable& other) {
    if (this != &other) {
        // Copied first: other may be one of this value's own elements.
        JSVariable copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JSVariable& JSVariable::operator=(JSVariable&& other) {
    if (this != &other) {
        // Taken out first: other may be one of this value's own elements, which the swap below
        // hands to taken for destruction.
        JSVariable taken(std::move(other));
        type_ = taken.type_;
        payload_ = taken.payload_;
        string_.swap(taken.string_);
        elements_.swap(taken.elements_);
    }
    return *this;
}

JSVariable JSVariable::MakeNull() {
    return JSVariable();
}

JSVariable JSVariable::MakeBool(bool value) {
    JSVariable v;
    v.type_ = JSVariableType::Bool;
    v.payload_ = value ? 1 : 0;
    return v;
}

JSVariable JSVariable::MakeDouble(double value) {
    JSVariable v;
    v.type_ = JSVariableType::Double;
    // Copies the bits without converting the number, and GetDouble reverses it exactly: 1.0 is
    // stored as 0x3FF0000000000000.
    std::memcpy(&v.payload_, &value, sizeof(value));
    return v;
}

JSVariable JSVariable::MakeString(const char* text) {
    JSVariable v;
    v.type_ = JSVariableType::String;
    v.string_.assign(text);
    return v;
}

JSVariable JSVariable::MakeFunction(uint64_t callbackId) {
    JSVariable v;
    v.type_ = JSVariableType::Function;
    v.payload_ = callbackId;
    return v;
}

JSVariable JSVariable::MakeArray(const qel::vector<JSVariable>& elements) {
    JSVariable v;
    v.type_ = JSVariableType::Array;
    v.elements_ = elements;
    return v;
}

bool JSVariable::GetBool() const {
    // The bool is the payload's first byte in memory.
    unsigned char first = 0;
    std::memcpy(&first, &payload_, 1);
    return first != 0;
}

double JSVariable::GetDouble() const {
    double value = 0;
    std::memcpy(&value, &payload_, sizeof(value));
    return value;
}

// Values of different types are never equal, so no conversion as in script takes place. Doubles
// follow the usual rules: NaN differs from itself, and 0.0 equals -0.0. Arrays compare element by
// element through this same operator.
bool operator==(const JSVariable& a, const JSVariable& b) {
    if (a.GetType() != b.GetType()) {
        return false;
    }
    switch (a.GetType()) {
        case JSVariableType::Bool:
            return a.GetBool() == b.GetBool();
        case JSVariableType::Double:
            return a.GetDouble() == b.GetDouble();
        case JSVariableType::String:
            return a.StringRef() == b.StringRef();
        case JSVariableType::Function:
            return a.GetFunctionId() == b.GetFunctionId();
        case JSVariableType::Array:
            return a.ElementsRef() == b.ElementsRef();
        // Types without a case here, null among them, are equal as soon as their tags match.
        default:
            return true;
    }
}

// Takes a plain integer, so a value outside the listed types is possible and gets the generic
// binary type.
const char* GetMimeTypeContentType(int32_t mimeType) {
    switch (mimeType) {
        case static_cast<int32_t>(MimeType::Json):
            return "application/json";
        case static_cast<int32_t>(MimeType::Gif):
            return "image/gif";
        case static_cast<int32_t>(MimeType::Html):
            return "text/html";
        default:
            return "application/octet-stream";
    }
}

}  // namespace browser
}  // namespace vrx
