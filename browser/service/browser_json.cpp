/*
 * Converts JavaScript values, cookies, header maps, certificates and browser responses and states
 * to JSON values and back. Writers build each value from the inside out in the caller's pool,
 * copying texts into it, so a result must not outlive that pool. Readers do not report failure: a
 * missing or mistyped member leaves a default, and each reader of a nested record checks the type
 * of what it is handed. JavaScript values pass through a pair of recursive functions bounded in
 * depth, whose shared flag lets the public wrappers log a cut once per call. Member names are the
 * contract between each writer and its reader and must change together.
 */
#include "browser/service/browser_json.h"

#include <cstring>
#include <utility>

#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace browser_json {

namespace {

using vrx::json::PoolAllocator;
using vrx::json::Value;

constexpr const char* kChannel = "VRX_Browser";

// Key names are literals, so the values refer to them instead of copying.
Value Key(const char* name) {
    // The reference is kept in the document, so the name must live as long as the document does; a
    // pointer into a temporary string would dangle.
    return Value(rapidjson::StringRef(name, static_cast<rapidjson::SizeType>(std::strlen(name))));
}

// The bytes up to the first NUL (or all of them), copied into the pool. The compact writer
// escapes what JSON requires and passes every other byte on as it is.
Value Text(const char* data, uint64_t size, PoolAllocator& pool) {
    // An empty text may come with a null pointer, so memchr is not called for it. For the five
    // bytes "ab", NUL, "cd" the search finds offset 2 and the length becomes 2.
    const void* nul = size == 0 ? nullptr : std::memchr(data, 0, static_cast<size_t>(size));
    const uint64_t length = nul == nullptr ? size : static_cast<const char*>(nul) - data;
    // A zero length is given a literal "" instead of data, which keeps a null pointer out of the
    // string constructor. Passing the pool makes the value copy the bytes, so the source may go
    // away afterwards.
    return Value(length == 0 ? "" : data, static_cast<rapidjson::SizeType>(length), pool);
}

Value Text(const qel::basic_string& text, PoolAllocator& pool) {
    return Text(text.data(), text.size(), pool);
}

void Add(Value& object, const char* name, Value&& value, PoolAllocator& pool) {
    Value key = Key(name);
    // AddMember moves both key and value into the object and does not look for an existing member
    // of that name, so callers must add each name once.
    object.AddMember(key, value, pool);
}

Value StringArray(const qel::vector<qel::basic_string>& strings, PoolAllocator& pool) {
    Value array(rapidjson::kArrayType);
    // Reserving the final size up front keeps PushBack from growing the array's storage step by
    // step.
    array.Reserve(static_cast<rapidjson::SizeType>(strings.size()), pool);
    for (const qel::basic_string& s : strings) {
        array.PushBack(Text(s, pool), pool);
    }
    return array;
}

// The value must be an object, since FindMember asserts it; callers test IsObject first. The
// returned pointer refers into that object and holds only while the object is not modified.
const Value* Find(const Value& object, const char* name) {
    Value::ConstMemberIterator it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Readers below take the object's member when it holds the form's type, otherwise the default.

qel::basic_string StringMember(const Value& object, const char* name) {
    const Value* v = Find(object, name);
    // GetString stops at the first NUL, which ends the value by the protocol's string rule.
    return v != nullptr && v->IsString() ? qel::basic_string(v->GetString()) : qel::basic_string();
}

bool BoolMember(const Value& object, const char* name) {
    const Value* v = Find(object, name);
    // Just the JSON literal true counts: the number 1 and the string "true" both read as false,
    // like a missing member.
    return v != nullptr && v->IsTrue();
}

double NumberMember(const Value& object, const char* name) {
    const Value* v = Find(object, name);
    // Integers are accepted as well and converted, so 7 reads as 7.0. An integer beyond 2^53 may
    // lose its lowest digits in the double.
    return v != nullptr && v->IsNumber() ? v->GetDouble() : 0.0;
}

// A fraction or an integer beyond 32 bits is not an integer of the form: read as absent.
int32_t IntMember(const Value& object, const char* name) {
    const Value* v = Find(object, name);
    // Both 1.5 and 2147483648 (one above the 32-bit maximum) read as 0, so the caller cannot tell
    // them from a real 0.
    return v != nullptr && v->IsInt() ? v->GetInt() : 0;
}

// Elements that are not strings are dropped and the rest move up: ["a", 5, "b"] gives "a" and "b".
// Positions in the result therefore need not match those in the message.
qel::vector<qel::basic_string> StringListMember(const Value& object, const char* name) {
    qel::vector<qel::basic_string> strings;
    const Value* v = Find(object, name);
    if (v == nullptr || !v->IsArray()) {
        return strings;
    }
    strings.reserve(v->Size());
    for (const Value& element : v->GetArray()) {
        if (element.IsString()) {
            strings.push_back(qel::basic_string(element.GetString()));
        }
    }
    return strings;
}

Value WriteJSVariableAt(const JSVariable& variable, int depth, PoolAllocator& pool,
                        bool* truncated) {
    // A value is an object with one member whose name tells the type, such as {"number": 1.5}; an
    // object without members stands for null. depth is the level of this value, with the outermost
    // at 1.
    Value object(rapidjson::kObjectType);
    // An array here would make the value deeper than the bound: it is written as null.
    if (variable.IsArray() && depth >= kMaxJSVariableDepth) {
        *truncated = true;
        // The empty object is what the reader takes for null. With a bound of 3, an array at level
        // 3 would be cut here, while a number at level 3 is still written.
        return object;
    }
    switch (variable.GetType()) {
        case JSVariableType::Bool:
            Add(object, "bool", Value(variable.GetBool()), pool);
            break;
        case JSVariableType::Double:
            Add(object, "number", Value(variable.GetDouble()), pool);
            break;
        case JSVariableType::String:
            Add(object, "string", Text(variable.StringRef(), pool), pool);
            break;
        case JSVariableType::Function:
            // The unsigned id is carried as a signed number because the reader accepts what fits
            // in int64. An id with its top bit set travels as a negative number and is cast back
            // to the same bits.
            Add(object, "function", Value(static_cast<int64_t>(variable.GetFunctionId())), pool);
            break;
        case JSVariableType::Array: {
            const qel::vector<JSVariable>& elements = variable.ElementsRef();
            Value array(rapidjson::kArrayType);
            array.Reserve(static_cast<rapidjson::SizeType>(elements.size()), pool);
            for (const JSVariable& element : elements) {
                // The flag is passed down unchanged and is only ever set, so a cut in any branch
                // reaches the outermost caller.
                array.PushBack(WriteJSVariableAt(element, depth + 1, pool, truncated), pool);
            }
            Add(object, "array", std::move(array), pool);
            break;
        }
        // Null, and any type not listed above, adds no member and so is written as {}.
        case JSVariableType::Null:
        default:
            break;
    }
    return object;
}

// Members are tried in a fixed order and the first usable one decides. A mistyped member does not
// end the search: {"number": "x", "string": "y"} reads as the string "y".
JSVariable ReadJSVariableAt(const Value& value, int depth, bool* truncated) {
    if (!value.IsObject()) {
        return JSVariable::MakeNull();
    }
    // Unlike the members below, "bool" decides by its mere presence: {"bool": 0, "number": 3}
    // reads as false, not as 3.
    if (const Value* b = Find(value, "bool")) {
        return JSVariable::MakeBool(b->IsTrue());
    }
    if (const Value* n = Find(value, "number")) {
        if (n->IsNumber()) {
            return JSVariable::MakeDouble(n->GetDouble());
        }
    }
    if (const Value* s = Find(value, "string")) {
        if (s->IsString()) {
            return JSVariable::MakeString(s->GetString());
        }
    }
    if (const Value* f = Find(value, "function")) {
        // Ids travel as signed 64-bit numbers; anything else is not an id.
        if (f->IsInt64()) {
            return JSVariable::MakeFunction(static_cast<uint64_t>(f->GetInt64()));
        }
    }
    if (const Value* a = Find(value, "array")) {
        if (a->IsArray()) {
            // An array here would make the value deeper than the bound: it is read as null.
            if (depth >= kMaxJSVariableDepth) {
                *truncated = true;
                return JSVariable::MakeNull();
            }
            // Each element yields exactly one entry, with unusable ones read as null, so the
            // element count and positions of the array survive.
            qel::vector<JSVariable> elements;
            elements.reserve(a->Size());
            for (const Value& element : a->GetArray()) {
                elements.push_back(ReadJSVariableAt(element, depth + 1, truncated));
            }
            return JSVariable::MakeArray(elements);
        }
    }
    // Reached by {} as written for null, and by objects in which no member has a usable type.
    return JSVariable::MakeNull();
}

void LogTruncated(bool truncated, const char* direction) {
    // Callers gather the cuts of a whole conversion in one flag, so a value cut in many places
    // gives a single warning.
    if (truncated) {
        VRX_LOG(WARNING, kChannel,
                "[MessageSerializer] JS value nested deeper than %d; deeper values %s as null",
                kMaxJSVariableDepth, direction);
    }
}

}  // namespace

Value WriteHeaderMap(const HeaderMap& headers, PoolAllocator& pool) {
    Value array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(headers.size()), pool);
    // Each header becomes its own {"key", "value"} object, not a member named after the header,
    // which is the form ReadHeaderMap expects.
    for (const auto& entry : headers) {
        Value header(rapidjson::kObjectType);
        Add(header, "key", Text(entry.first, pool), pool);
        Add(header, "value", Text(entry.second, pool), pool);
        // PushBack moves the header into the array and leaves the local null; it must not be used
        // afterwards.
        array.PushBack(header, pool);
    }
    return array;
}

Value WriteJSVariable(const JSVariable& value, PoolAllocator& pool) {
    bool truncated = false;
    Value result = WriteJSVariableAt(value, 1, pool, &truncated);
    LogTruncated(truncated, "written");
    return result;
}

// The list itself does not count as a level: each element starts at 1. The same elements inside
// one array variable passed to WriteJSVariable would start at 2, so they could nest one level
// less.
Value WriteJSVariables(const qel::vector<JSVariable>& values, PoolAllocator& pool) {
    bool truncated = false;
    Value array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(values.size()), pool);
    for (const JSVariable& value : values) {
        array.PushBack(WriteJSVariableAt(value, 1, pool, &truncated), pool);
    }
    LogTruncated(truncated, "written");
    return array;
}

Value WriteCookie(const Cookie& cookie, PoolAllocator& pool) {
    Value object(rapidjson::kObjectType);
    Add(object, "name", Text(cookie.name, pool), pool);
    Add(object, "value", Text(cookie.value, pool), pool);
    Add(object, "domain", Text(cookie.domain, pool), pool);
    Add(object, "path", Text(cookie.path, pool), pool);
    // The shortened names "expir", "secureonly" and "httponly" are the ones ReadCookie looks up; a
    // name changed on one side alone would silently read as the default.
    Add(object, "expir", Value(cookie.expires), pool);
    Add(object, "secureonly", Value(cookie.secure), pool);
    Add(object, "httponly", Value(cookie.httponly), pool);
    return object;
}

Value WriteCookies(const qel::vector<Cookie>& cookies, PoolAllocator& pool) {
    Value array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(cookies.size()), pool);
    for (const Cookie& cookie : cookies) {
        array.PushBack(WriteCookie(cookie, pool), pool);
    }
    return array;
}

Value WriteBrowserResponse(const BrowserResponse& response, PoolAllocator& pool) {
    Value object(rapidjson::kObjectType);
    Add(object, "status", Value(response.status), pool);
    // Empty lists are left out of the object. ReadBrowserResponse then keeps the collections of a
    // fresh record, so absent and empty mean the same.
    if (!response.certificates.empty()) {
        Add(object, "certificates", WriteCertificates(response.certificates, pool), pool);
    }
    if (!response.header_map.empty()) {
        Add(object, "header_map", WriteHeaderMap(response.header_map, pool), pool);
    }
    return object;
}

Value WriteBrowserState(const BrowserState& state, PoolAllocator& pool) {
    Value object(rapidjson::kObjectType);
    Add(object, "can_nav_back", Value(state.can_nav_back), pool);
    Add(object, "can_nav_forward", Value(state.can_nav_forward), pool);
    Add(object, "error", Value(state.error), pool);
    // The response is written even when it holds nothing but a status, so the member is present in
    // every state.
    Add(object, "response", WriteBrowserResponse(state.response, pool), pool);
    return object;
}

Value WriteCertificate(const Certificate& certificate, PoolAllocator& pool) {
    Value object(rapidjson::kObjectType);
    Add(object, "subject", WriteCertificatePrincipal(certificate.subject, pool), pool);
    Add(object, "issuer", WriteCertificatePrincipal(certificate.issuer, pool), pool);
    Add(object, "serial_number", Text(certificate.serial_number, pool), pool);
    Add(object, "not_before", Value(certificate.not_before), pool);
    Add(object, "not_after", Value(certificate.not_after), pool);
    const qel::vector<uint8_t>& pem = certificate.pem_encoded_data;
    // The bytes travel as a JSON string, which suits PEM because it is plain text. Binary data
    // would be cut at its first zero byte by Text.
    Add(object, "pem_encoded_data",
        Text(reinterpret_cast<const char*>(pem.data()), pem.size(), pool), pool);
    return object;
}

Value WriteCertificates(const qel::vector<Certificate>& certificates, PoolAllocator& pool) {
    Value array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(certificates.size()), pool);
    for (const Certificate& certificate : certificates) {
        array.PushBack(WriteCertificate(certificate, pool), pool);
    }
    return array;
}

// All members are written even when empty, with empty lists as [], unlike the optional members of
// a browser response.
Value WriteCertificatePrincipal(const CertificatePrincipal& principal, PoolAllocator& pool) {
    Value object(rapidjson::kObjectType);
    Add(object, "display_name", Text(principal.display_name, pool), pool);
    Add(object, "common_name", Text(principal.common_name, pool), pool);
    Add(object, "locality_name", Text(principal.locality_name, pool), pool);
    Add(object, "state_or_province_name", Text(principal.state_or_province_name, pool), pool);
    Add(object, "country_name", Text(principal.country_name, pool), pool);
    Add(object, "addresses", StringArray(principal.addresses, pool), pool);
    Add(object, "organization_names", StringArray(principal.organization_names, pool), pool);
    Add(object, "organization_unit_names", StringArray(principal.organization_unit_names, pool),
        pool);
    Add(object, "domain_components", StringArray(principal.domain_components, pool), pool);
    return object;
}

HeaderMap ReadHeaderMap(const Value& value) {
    HeaderMap headers;
    if (!value.IsArray()) {
        return headers;
    }
    for (const Value& element : value.GetArray()) {
        if (!element.IsObject()) {
            continue;
        }
        const Value* key = Find(element, "key");
        const Value* text = Find(element, "value");
        // Both members must be strings; an entry that lacks either is skipped and the remaining
        // headers are still read.
        if (key == nullptr || text == nullptr || !key->IsString() || !text->IsString()) {
            continue;
        }
        // emplace keeps an existing entry, so the first of two equal keys wins.
        headers.emplace(qel::basic_string(key->GetString()), qel::basic_string(text->GetString()));
    }
    return headers;
}

JSVariable ReadJSVariable(const Value& value) {
    bool truncated = false;
    JSVariable result = ReadJSVariableAt(value, 1, &truncated);
    LogTruncated(truncated, "read");
    return result;
}

// Anything but an array gives an empty list. Unusable elements become null instead of being
// dropped, so the position of each value is kept.
qel::vector<JSVariable> ReadJSVariables(const Value& value) {
    qel::vector<JSVariable> values;
    if (!value.IsArray()) {
        return values;
    }
    bool truncated = false;
    values.reserve(value.Size());
    for (const Value& element : value.GetArray()) {
        values.push_back(ReadJSVariableAt(element, 1, &truncated));
    }
    LogTruncated(truncated, "read");
    return values;
}

Cookie ReadCookie(const Value& value) {
    Cookie cookie;
    if (!value.IsObject()) {
        return cookie;
    }
    cookie.name = StringMember(value, "name");
    cookie.value = StringMember(value, "value");
    cookie.domain = StringMember(value, "domain");
    cookie.path = StringMember(value, "path");
    // An expiry that is missing or not a number becomes 0.0, and nothing tells the caller that it
    // was absent.
    cookie.expires = NumberMember(value, "expir");
    cookie.secure = BoolMember(value, "secureonly");
    cookie.httponly = BoolMember(value, "httponly");
    return cookie;
}

qel::vector<Cookie> ReadCookies(const Value& value) {
    qel::vector<Cookie> cookies;
    if (!value.IsArray()) {
        return cookies;
    }
    cookies.reserve(value.Size());
    for (const Value& element : value.GetArray()) {
        // Elements that are not objects are skipped, so the result may be shorter than the array.
        // ReadCertificates differs: it keeps a default record in their place.
        if (element.IsObject()) {
            cookies.push_back(ReadCookie(element));
        }
    }
    return cookies;
}

BrowserResponse ReadBrowserResponse(const Value& value) {
    BrowserResponse response;
    if (!value.IsObject()) {
        return response;
    }
    // Presence is all that is tested here, because ReadCertificates and ReadHeaderMap return empty
    // results for a value that is not an array.
    if (const Value* certificates = Find(value, "certificates")) {
        response.certificates = ReadCertificates(*certificates);
    }
    if (const Value* headers = Find(value, "header_map")) {
        response.header_map = ReadHeaderMap(*headers);
    }
    response.status = IntMember(value, "status");
    return response;
}

BrowserState ReadBrowserState(const Value& value) {
    BrowserState state;
    if (!value.IsObject()) {
        return state;
    }
    state.can_nav_back = BoolMember(value, "can_nav_back");
    state.can_nav_forward = BoolMember(value, "can_nav_forward");
    // For an object without a usable "error", the field is set to 0 whatever the record's own
    // default is; a value that is not an object returned earlier with the defaults untouched.
    state.error = IntMember(value, "error");
    if (const Value* response = Find(value, "response")) {
        state.response = ReadBrowserResponse(*response);
    }
    return state;
}

Certificate ReadCertificate(const Value& value) {
    Certificate certificate;
    if (!value.IsObject()) {
        return certificate;
    }
    if (const Value* subject = Find(value, "subject")) {
        certificate.subject = ReadCertificatePrincipal(*subject);
    }
    if (const Value* issuer = Find(value, "issuer")) {
        certificate.issuer = ReadCertificatePrincipal(*issuer);
    }
    certificate.serial_number = StringMember(value, "serial_number");
    certificate.not_before = NumberMember(value, "not_before");
    certificate.not_after = NumberMember(value, "not_after");
    const qel::basic_string pem = StringMember(value, "pem_encoded_data");
    // The vector gets the text's bytes without a terminating NUL, so code that needs a C string
    // must add one. The copy is skipped for an empty text, when either pointer may be null.
    certificate.pem_encoded_data.resize(pem.size());
    if (!pem.empty()) {
        std::memcpy(certificate.pem_encoded_data.data(), pem.data(), pem.size());
    }
    return certificate;
}

qel::vector<Certificate> ReadCertificates(const Value& value) {
    qel::vector<Certificate> certificates;
    if (!value.IsArray()) {
        return certificates;
    }
    certificates.reserve(value.Size());
    for (const Value& element : value.GetArray()) {
        // An element that is not an object still adds a default certificate, so the result has as
        // many entries as the array and indexes line up.
        certificates.push_back(ReadCertificate(element));
    }
    return certificates;
}

CertificatePrincipal ReadCertificatePrincipal(const Value& value) {
    CertificatePrincipal principal;
    if (!value.IsObject()) {
        return principal;
    }
    principal.display_name = StringMember(value, "display_name");
    principal.common_name = StringMember(value, "common_name");
    principal.locality_name = StringMember(value, "locality_name");
    principal.state_or_province_name = StringMember(value, "state_or_province_name");
    principal.country_name = StringMember(value, "country_name");
    // A list that is missing or not an array reads as empty, the same as [] in the message.
    principal.addresses = StringListMember(value, "addresses");
    principal.organization_names = StringListMember(value, "organization_names");
    principal.organization_unit_names = StringListMember(value, "organization_unit_names");
    principal.domain_components = StringListMember(value, "domain_components");
    return principal;
}

}  // namespace browser_json
}  // namespace browser
}  // namespace vrx
