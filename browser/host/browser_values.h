#pragma once

// Plain values that the browser protocol, the browser host and the renderer bridge pass around.
// None of them does input or output or takes a lock.

#include <cstdint>

#include "core/qel/map.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "scene/protocol.h"

namespace vrx {
namespace browser {

using HeaderMap = qel::map<qel::basic_string, qel::basic_string>;

enum class JSVariableType : int32_t {
    Null = 0,
    Bool = 1,
    Double = 2,
    String = 3,
    Array = 4,
    Function = 5,
};

// One JavaScript value. Arrays nest to any depth; copies are deep. A Function value carries only
// the id under which the page's function is kept in the renderer.
class JSVariable {
public:
    JSVariable() = default;
    JSVariable(const JSVariable& other);
    // The source keeps its type and payload and is left with an empty string and no elements.
    JSVariable(JSVariable&& other);
    JSVariable& operator=(const JSVariable& other);
    JSVariable& operator=(JSVariable&& other);
    ~JSVariable() = default;

    static JSVariable MakeNull();
    static JSVariable MakeBool(bool value);
    static JSVariable MakeDouble(double value);
    // The bytes up to the first NUL; a null pointer gives the empty text.
    static JSVariable MakeString(const char* text);
    static JSVariable MakeFunction(uint64_t callbackId);
    static JSVariable MakeArray(const qel::vector<JSVariable>& elements);

    JSVariableType GetType() const { return type_; }
    bool IsBool() const { return type_ == JSVariableType::Bool; }
    bool IsDouble() const { return type_ == JSVariableType::Double; }
    bool IsString() const { return type_ == JSVariableType::String; }
    bool IsArray() const { return type_ == JSVariableType::Array; }
    bool IsFunction() const { return type_ == JSVariableType::Function; }

    // The payload read as that type, whatever the type code is.
    bool GetBool() const;
    double GetDouble() const;
    uint64_t GetFunctionId() const { return payload_; }
    qel::basic_string GetString() const { return string_; }
    qel::vector<JSVariable> GetArray() const { return elements_; }

    // Read-only views, for walking a value without copying it.
    const qel::basic_string& StringRef() const { return string_; }
    const qel::vector<JSVariable>& ElementsRef() const { return elements_; }

private:
    JSVariableType type_ = JSVariableType::Null;
    // The 8 payload bytes as one word: a bool in the first byte, a double's bits, or the id.
    // Kept as bits so that reading it as another type is well defined.
    uint64_t payload_ = 0;
    qel::basic_string string_;
    qel::vector<JSVariable> elements_;
};

// Same type and the same value of that type, recursively for arrays.
bool operator==(const JSVariable& a, const JSVariable& b);
inline bool operator!=(const JSVariable& a, const JSVariable& b) {
    return !(a == b);
}

struct Cookie {
    qel::basic_string name;
    qel::basic_string value;
    qel::basic_string domain;
    qel::basic_string path;
    // Seconds since 1970-01-01 00:00 UTC; 0 for a session cookie.
    double expires = 0;
    bool secure = false;
    bool httponly = false;
};

struct CertificatePrincipal {
    qel::basic_string display_name;
    qel::basic_string common_name;
    qel::basic_string locality_name;
    qel::basic_string state_or_province_name;
    qel::basic_string country_name;
    qel::vector<qel::basic_string> addresses;
    qel::vector<qel::basic_string> organization_names;
    qel::vector<qel::basic_string> organization_unit_names;
    qel::vector<qel::basic_string> domain_components;
};

struct Certificate {
    CertificatePrincipal subject;
    CertificatePrincipal issuer;
    // The serial number's raw bytes.
    qel::basic_string serial_number;
    double not_before = 0;
    double not_after = 0;
    qel::vector<uint8_t> pem_encoded_data;
};

struct BrowserRequest {
    BrowserRequest() = default;
    BrowserRequest(const BrowserRequest&) = default;
    BrowserRequest(BrowserRequest&&) = default;
    BrowserRequest& operator=(const BrowserRequest&) = default;
    BrowserRequest& operator=(BrowserRequest&&) = default;
    virtual ~BrowserRequest() = default;

    qel::basic_string url;
    HeaderMap header_map;
};

struct BrowserResponse {
    BrowserResponse() = default;
    BrowserResponse(const BrowserResponse&) = default;
    BrowserResponse(BrowserResponse&&) = default;
    // Copies the status, replaces the header map and assigns the certificates element by element.
    BrowserResponse& operator=(const BrowserResponse&) = default;
    BrowserResponse& operator=(BrowserResponse&&) = default;
    virtual ~BrowserResponse() = default;

    int32_t status = 0;
    HeaderMap header_map;
    // The server certificate followed by its issuer chain; empty when there is none.
    qel::vector<Certificate> certificates;
};

struct BrowserState {
    BrowserState() = default;
    BrowserState(const BrowserState&) = default;
    BrowserState(BrowserState&&) = default;
    BrowserState& operator=(const BrowserState&) = default;
    BrowserState& operator=(BrowserState&&) = default;
    virtual ~BrowserState() = default;

    // The network error code of the page load, 0 when it had none.
    int32_t error = 0;
    BrowserResponse response;
    bool can_nav_back = false;
    bool can_nav_forward = false;
};

enum class NavigationType : int32_t {
    Url = 0,
    Back = 1,
    Forward = 2,
    Stop = 3,
    Reload = 4,
};

// True for the values 0 to 4.
inline bool IsValidNavigationType(int32_t value) {
    return value >= 0 && value <= 4;
}

enum class MimeType : int32_t {
    Json = 0,
    Binary = 1,
    Gif = 2,
    Html = 3,
};

// The content type served for a MimeType value; unknown values are served as binary.
const char* GetMimeTypeContentType(int32_t mimeType);

enum class MuteState : int32_t {
    Muted = 0,
    Unmuted = 1,
};

inline bool IsValidMuteState(int32_t value) {
    return value == 0 || value == 1;
}

enum class DialogResult : int32_t {
    Accept = 0,
    Cancel = 1,
};

// Only 0 accepts a dialog; every other value cancels it.
inline bool DialogResultAccepts(int32_t value) {
    return value == static_cast<int32_t>(DialogResult::Accept);
}

}  // namespace browser
}  // namespace vrx
