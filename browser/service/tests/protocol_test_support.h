#pragma once

// Test support for the browser protocol: a small strict JSON parser of its own (so that written
// texts are checked by something other than the codec's parser), and one-line descriptions of
// the values handed to handler slots, so that a table can say exactly what a slot must receive.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "browser/host/browser_values.h"
#include "browser/service/browser_config.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"

namespace vrx {
namespace browser {
namespace testing {

struct JsonNode {
    enum Kind { Null, False, True, Number, String, Array, Object };
    Kind kind = Null;
    // String: the decoded bytes. Number: the text as written.
    std::string text;
    std::vector<JsonNode> elements;
    // In written order, duplicates kept.
    std::vector<std::pair<std::string, JsonNode>> members;

    // The first member of that name, or null.
    const JsonNode* Find(const std::string& name) const;
    std::vector<std::string> MemberNames() const;
};

// Standard JSON (RFC 8259): one value, whitespace around it, nothing else. \u escapes are
// decoded to UTF-8, surrogate pairs joined. False with a reason for anything else.
bool ParseStrictJson(const std::string& text, JsonNode* root, std::string* error);

// Compact JSON of a node: numbers as written, strings with the escapes JSON requires (and
// control characters as \u00XX), members in order.
std::string ToJson(const JsonNode& node);

// The node of a JSON text that must parse (for building test inputs).
JsonNode Json(const std::string& text);

std::string Str(const qel::basic_string& s);
// Quoted, with '"', '\\' and bytes below 0x20 or 0x7f escaped (\xNN); other bytes as they are.
std::string Quote(const qel::basic_string& s);
std::string Quote(const std::string& s);
// Shortest text that reads back as the same double ("%.17g" trimmed).
std::string Number(double d);

std::string Describe(const JSVariable& value);
std::string Describe(const qel::vector<JSVariable>& values);
std::string Describe(const HeaderMap& headers);
std::string Describe(const Cookie& cookie);
std::string Describe(const qel::vector<Cookie>& cookies);
std::string Describe(const CertificatePrincipal& principal);
std::string Describe(const Certificate& certificate);
std::string Describe(const BrowserResponse& response);
std::string Describe(const BrowserState& state);
std::string Describe(const BrowserRequest& request);
std::string Describe(const BrowserConfig& config);
std::string Describe(const qel::vector<qel::basic_string>& strings);

HeaderMap Headers(std::initializer_list<std::pair<const char*, const char*>> entries);
JSVariable Array(std::initializer_list<JSVariable> elements);
qel::vector<JSVariable> Values(std::initializer_list<JSVariable> elements);
qel::vector<qel::basic_string> Strings(std::initializer_list<const char*> strings);

}  // namespace testing
}  // namespace browser
}  // namespace vrx
