#pragma once

// The JSON forms of the structured values the browser protocol carries: header maps, JavaScript
// values, cookies, resource responses with their certificate chains, and page states.
//
// Writers build a value in the allocator of the message being written (an ObjectWriter's pool)
// and never fail. Readers take a value of a parsed message and return the record; the message
// comes from another program, so a value or member of another JSON type than its form gives is
// treated as absent, and nothing a reader is given can make it read outside the value.

#include <cstdint>

#include "browser/host/browser_values.h"
#include "core/json/object_writer.h"
#include "core/qel/vector.h"

namespace vrx {
namespace browser {
namespace browser_json {

// Deepest nesting of JavaScript values written or read: a scalar is depth 1, an array one more
// than its deepest element. Deeper values are taken as null (and logged), so that a faulty peer
// cannot exhaust the stack here or in the recursive serialisation and copies that follow.
constexpr int kMaxJSVariableDepth = 64;

// Writers.

// [{"key", "value"}...] in the map's order (keys ascending byte by byte).
vrx::json::Value WriteHeaderMap(const HeaderMap& headers, vrx::json::PoolAllocator& pool);
// {} for null, else one of "bool", "number", "string", "function" (signed 64-bit), "array".
vrx::json::Value WriteJSVariable(const JSVariable& value, vrx::json::PoolAllocator& pool);
// An array of JavaScript values (the arguments of a call).
vrx::json::Value WriteJSVariables(const qel::vector<JSVariable>& values,
                                  vrx::json::PoolAllocator& pool);
vrx::json::Value WriteCookie(const Cookie& cookie, vrx::json::PoolAllocator& pool);
vrx::json::Value WriteCookies(const qel::vector<Cookie>& cookies, vrx::json::PoolAllocator& pool);
// "status", then "certificates" and "header_map" only when not empty.
vrx::json::Value WriteBrowserResponse(const BrowserResponse& response,
                                      vrx::json::PoolAllocator& pool);
vrx::json::Value WriteBrowserState(const BrowserState& state, vrx::json::PoolAllocator& pool);
vrx::json::Value WriteCertificate(const Certificate& certificate, vrx::json::PoolAllocator& pool);
vrx::json::Value WriteCertificates(const qel::vector<Certificate>& certificates,
                                   vrx::json::PoolAllocator& pool);
vrx::json::Value WriteCertificatePrincipal(const CertificatePrincipal& principal,
                                           vrx::json::PoolAllocator& pool);

// Readers.

// Not an array: empty. Elements without a string "key" and a string "value" are skipped; of
// two equal keys the first wins.
HeaderMap ReadHeaderMap(const vrx::json::Value& value);
// Not an object, or an object with none of the kind members: null. The first member present
// of "bool", "number", "string", "function", "array" decides.
JSVariable ReadJSVariable(const vrx::json::Value& value);
// Not an array: empty; every element is one value (a non-object element is null).
qel::vector<JSVariable> ReadJSVariables(const vrx::json::Value& value);
// Every member optional: absent strings empty, "expir" 0, flags true only for JSON true.
Cookie ReadCookie(const vrx::json::Value& value);
// Not an array: empty; elements that are not objects are skipped.
qel::vector<Cookie> ReadCookies(const vrx::json::Value& value);
// Not an object: status 0, no headers, no certificates.
BrowserResponse ReadBrowserResponse(const vrx::json::Value& value);
// Not an object: error 0, the empty response, both flags false.
BrowserState ReadBrowserState(const vrx::json::Value& value);
// Not an object: the empty certificate.
Certificate ReadCertificate(const vrx::json::Value& value);
// Not an array: the empty chain; each element adds one certificate.
qel::vector<Certificate> ReadCertificates(const vrx::json::Value& value);
// Not an object: the empty principal.
CertificatePrincipal ReadCertificatePrincipal(const vrx::json::Value& value);

}  // namespace browser_json
}  // namespace browser
}  // namespace vrx
