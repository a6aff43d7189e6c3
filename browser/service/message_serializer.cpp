/*
 * Turns browser protocol messages from JSON text into callback calls, and the client-bound
 * messages from values into JSON text. ReadMessage parses a text, reads its integer "type" and
 * passes the document to the service or the client dispatcher, as the constructor used decides; a
 * reader for that message checks the members and calls the slot. A message that fails a check is
 * logged and dropped before its slot runs. The Write methods build their texts in one shared
 * writer. Reading, writing and the pending host-zoom list have separate locks, so a slot can write
 * an answer while its message is still being read.
 */
#include "browser/service/message_serializer.h"

#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "browser/service/browser_json.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {

namespace {

using vrx::json::Value;

constexpr const char* kChannel = "VRX_Browser";

// Every allocation of a parse, the parser's stacks included, comes from the message's pool.
using ParseDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, vrx::json::PoolAllocator,
                                                 vrx::json::PoolAllocator>;

// Iterative: a deeply nested text cannot exhaust the stack while it is parsed. Numbers are handed
// over as text and converted here (ExactNumbers).
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Indexed by message code, so the order has to follow the cases of the two dispatchers: 0 to 26 go
// to the service, 27 ("OnReady") to 49 ("OnReset") to the client.
constexpr const char* kMessageNames[] = {
    "BrowserConfig",
    "Navigate",
    "RegisterFile",
    "RegisterJson",
    "RegisterLocalUrl",
    "RegisterAssetUrl",
    "AssetResponse",
    "SetCookie",
    "GetCookie",
    "AddWhitelistEntry",
    "RegisterJavascriptFunction",
    "RegisterJavascriptVariable",
    "ExecuteJavascriptCallback",
    "CleanupJavascriptCallback",
    "ClearCookies",
    "ClearWhitelistPermissions",
    "SetAudioMute",
    "GetZoom",
    "SetZoom",
    "GetHostZoom",
    "SetHostZoom",
    "DialogClosed",
    "SetScrollPosition",
    "SetFocus",
    "RegisterMatchingScheme",
    "Reset",
    "ReleasePendingTextures",
    "OnReady",
    "onBrowserDisconnectReason",
    "OnCookiesCleared",
    "OnPermissionsCleared",
    "OnPageLoadBegin",
    "OnPageLoadCompleted",
    "OnDataPost",
    "OnExternalLink",
    "OnRegisteredFunctionCalled",
    "OnScrollPositionChanged",
    "OnScrollSizedChanged",
    "OnTitleChanged",
    "OnAudioStateChanged",
    "OnGetZoom",
    "OnGetHostZoom",
    "OnGetCookie",
    "OnCursorRequest",
    "AssetUrlRequest",
    "AssetUrlComplete",
    "OnJavascriptDialog",
    "OnJavascriptConsoleMessage",
    "OnSchemeLoadBegin",
    "OnReset",
};
// Checks the count only: 50 names for a last code of 49. Two names in the wrong order would still
// compile.
static_assert(sizeof(kMessageNames) / sizeof(kMessageNames[0]) == kLastBrowserMessageCode + 1,
              "one name per message code");

// The decimal exponent of a number's first significant digit (1 for "5", 0 for "0.5", -2 for
// "0.005e0"); the text is a number the parser accepted and not zero.
int64_t DecimalMagnitude(const char* text, const char* end) {
    // Example: "-12.5e3" skips the sign, counts two integer digits and adds the exponent 3, which
    // gives 5, the number of integer digits of 12500.
    const char* p = text + (*text == '-' ? 1 : 0);
    int64_t magnitude = 0;
    bool significant = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        // A leading 0 is not significant, so "0.5" leaves this loop with 0 while "10" leaves it
        // with 2.
        significant = significant || *p != '0';
        magnitude += significant ? 1 : 0;
    }
    if (p < end && *p == '.') {
        // Only zeros between the point and the first significant digit count, each lowering the
        // result by one; digits after that do not move the first one.
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
            if (!significant && *p == '0') {
                --magnitude;
            }
            significant = significant || *p != '0';
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p < end && *p == '-';
        // Steps over the exponent's sign, plus or minus, when there is one; the minus was noted
        // just before.
        p += p < end && (*p == '-' || *p == '+') ? 1 : 0;
        int64_t exponent = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            // Stops growing once it has reached 1000000, so an exponent of any number of digits
            // stays below 10000000 and cannot overflow. Only the sign of the result matters to the
            // caller.
            exponent = exponent < 1000000 ? exponent * 10 + (*p - '0') : exponent;
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

// Passes the parser's events on to the document, converting every number from its text with a
// correctly rounded conversion: RapidJSON's own conversion reads some doubles a unit in the last
// place off (so a double written in shortest form would not read back as itself), and its exact
// mode reads some zeros and integers beyond 64 bits as other values. Integers are typed as
// RapidJSON types them; an integer beyond 64 bits is a double.
class ExactNumbers {
public:
    // Keeps a reference, so the document has to outlive the handler; ParseText makes the handler
    // inside the call that fills the document.
    explicit ExactNumbers(ParseDocument& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    // With kParseNumbersAsStringsFlag the parser reports numbers through RawNumber. This and the
    // next four number events complete the handler interface the parser is compiled against.
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned u) { return document_.Uint(u); }
    bool Int64(int64_t i) { return document_.Int64(i); }
    bool Uint64(uint64_t u) { return document_.Uint64(u); }
    bool Double(double d) { return document_.Double(d); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        return document_.String(s, n, copy);
    }
    bool StartObject() { return document_.StartObject(); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return document_.Key(s, n, copy); }
    bool EndObject(rapidjson::SizeType n) { return document_.EndObject(n); }
    bool StartArray() { return document_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return document_.EndArray(n); }

    // Converts one number from its text and passes it on as an integer or a double. "-5" goes on
    // as Int64, "5" as Uint64, "5.0" and "18446744073709551616" as Double. A false result makes
    // the parser stop with an error, so one number that cannot be represented refuses the whole
    // message.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const char* end = text + length;
        // The spelling decides, not the value: "1e2" becomes the double 100, which a reader asking
        // for an integer member then treats as missing.
        const bool integer = std::memchr(text, '.', length) == nullptr &&
                             std::memchr(text, 'e', length) == nullptr &&
                             std::memchr(text, 'E', length) == nullptr;
        // Signed conversion for negative integers: -9223372036854775808 still fits, while one less
        // falls through to the double conversion below.
        if (integer && *text == '-') {
            int64_t value = 0;
            const std::from_chars_result r = std::from_chars(text, end, value);
            if (r.ec == std::errc() && r.ptr == end) {
                return document_.Int64(value);
            }
        } else if (integer) {
            uint64_t value = 0;
            const std::from_chars_result r = std::from_chars(text, end, value);
            if (r.ec == std::errc() && r.ptr == end) {
                // RapidJSON also marks the value with each narrower integer type it fits, so 5
                // stored this way still passes IsInt and IsUint.
                return document_.Uint64(value);
            }
        }
        double value = 0;
        const std::from_chars_result r = std::from_chars(text, end, value);
        // The conversion has to use up the whole text; a rest would mean that only part of the
        // number was read.
        if (r.ptr != end) {
            return false;
        }
        // Too large and too small are reported alike, with value left as it was, so the magnitude
        // tells them apart: "1e400" gives 401 and is refused, "1e-400" gives -399 and becomes
        // zero.
        if (r.ec == std::errc::result_out_of_range) {
            // Below the smallest subnormal reads as zero; beyond the largest double the text is
            // refused, as the parser refuses larger numbers itself.
            if (DecimalMagnitude(text, end) > 0) {
                return false;
            }
            // The sign survives, so "-1e-400" reads as negative zero.
            value = *text == '-' ? -0.0 : 0.0;
        } else if (r.ec != std::errc()) {
            return false;
        }
        return document_.Double(value);
    }

private:
    ParseDocument& document_;
};

// Parses text up to its first NUL into document, every allocation from pool. False for
// anything but one JSON value with nothing but whitespace around it.
bool ParseText(const char* text, vrx::json::PoolAllocator* pool, ParseDocument* document,
               uint64_t stackCapacity) {
    // Set by the lambda and returned at the end, since Populate itself returns the document and
    // not a success flag.
    bool parsed = false;
    auto parse = [text, pool, stackCapacity, &parsed](ParseDocument& target) {
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, vrx::json::PoolAllocator>
            reader(pool, stackCapacity);
        rapidjson::StringStream stream(text);
        ExactNumbers handler(target);
        parsed = !reader.Parse<kParseFlags>(stream, handler).IsError();
        return parsed;
    };
    // Populate takes over the parsed value only when the lambda returns true; after a failure the
    // fresh document stays null.
    document->Populate(parse);
    return parsed;
}

// Member readers. The peer is another program: a member of another JSON type than the protocol
// gives, or an integer outside its type, counts as missing, so that no conversion is ever handed
// a value it cannot take.

const Value* Find(const Value& message, const char* name) {
    // The first of two members with one name is the one found.
    Value::ConstMemberIterator it = message.FindMember(name);
    // FindMember needs an object. ReadMessage checks that of the root before it or a reader looks
    // up a member.
    return it == message.MemberEnd() ? nullptr : &it->value;
}

// Accepts whole numbers within int32_t: 2147483648, 5.0 and "5" as a string all count as missing.
// *out is written only on success.
bool ReadInt(const Value& message, const char* name, int32_t* out) {
    const Value* value = Find(message, name);
    if (value == nullptr || !value->IsInt()) {
        return false;
    }
    *out = value->GetInt();
    return true;
}

// The unsigned 32-bit counterpart of ReadInt: -1 and 4294967296 count as missing.
bool ReadUInt(const Value& message, const char* name, uint32_t* out) {
    const Value* value = Find(message, name);
    if (value == nullptr || !value->IsUint()) {
        return false;
    }
    *out = value->GetUint();
    return true;
}

// For ids wider than 32 bits; smaller integers pass too, as RapidJSON counts them as Int64 as
// well.
bool ReadInt64(const Value& message, const char* name, int64_t* out) {
    const Value* value = Find(message, name);
    if (value == nullptr || !value->IsInt64()) {
        return false;
    }
    *out = value->GetInt64();
    return true;
}

// Used for guids. Values up to 18446744073709551615 arrive digit for digit, because RawNumber
// keeps such integers out of double; a negative number counts as missing.
bool ReadUInt64(const Value& message, const char* name, uint64_t* out) {
    const Value* value = Find(message, name);
    if (value == nullptr || !value->IsUint64()) {
        return false;
    }
    *out = value->GetUint64();
    return true;
}

// Any JSON number, integers converted.
bool ReadNumber(const Value& message, const char* name, double* out) {
    // Both 5 and 5.5 pass. An integer beyond 2^53 may be rounded to a neighbouring double.
    const Value* value = Find(message, name);
    if (value == nullptr || !value->IsNumber()) {
        return false;
    }
    *out = value->GetDouble();
    return true;
}

// Present with any value; true only for JSON true.
bool ReadBool(const Value& message, const char* name, bool* out) {
    // Only absence makes this fail. The number 1 or the string "true" is present and reads as
    // false.
    const Value* value = Find(message, name);
    if (value == nullptr) {
        return false;
    }
    *out = value->IsTrue();
    return true;
}

// The text up to its first NUL.
bool ReadString(const Value& message, const char* name, qel::basic_string* out) {
    const Value* value = Find(message, name);
    if (value == nullptr || !value->IsString()) {
        return false;
    }
    out->assign(value->GetString());
    return true;
}

// Present with any value; the value reader decides what another type means.
bool ReadPresent(const Value& message, const char* name, const Value** out) {
    *out = Find(message, name);
    // A member holding JSON null is present as well. The pointer leads into the parsed document
    // and is valid only until ReadMessage returns.
    return *out != nullptr;
}

// An object member; another type counts as missing.
bool ReadObject(const Value& message, const char* name, const Value** out) {
    *out = Find(message, name);
    // *out may be set although the result is false, when the member has another type; callers use
    // it only after true.
    return *out != nullptr && (*out)->IsObject();
}

// Optional: absent, or not an array, is null.
const Value* FindArray(const Value& message, const char* name) {
    const Value* value = Find(message, name);
    return value != nullptr && value->IsArray() ? value : nullptr;
}

// Collects the strings of an array in their order. A null array, FindArray's answer for an absent
// member, gives an empty list.
qel::vector<qel::basic_string> ReadStringList(const Value* array) {
    qel::vector<qel::basic_string> strings;
    if (array == nullptr) {
        return strings;
    }
    // An upper bound: skipped elements leave the list shorter than the array.
    strings.reserve(array->Size());
    for (const Value& element : array->GetArray()) {
        // Elements that are not strings name no header.
        if (element.IsString()) {
            strings.push_back(qel::basic_string(element.GetString()));
        }
    }
    return strings;
}

// The text takes the place where VRX_LOG elsewhere takes a format with '%d', so pass fixed texts
// without a percent sign.
void LogError(const char* text) {
    VRX_LOG(ERROR, kChannel, text);
}

// Client side: false, logged at INFO, when the slot is empty.
template <typename Slot>
bool IsAssigned(const Slot& slot, const char* text) {
    // Client callbacks are optional. An empty one is normal enough to log at INFO, while malformed
    // messages are logged as errors.
    if (slot.empty()) {
        VRX_LOG(INFO, kChannel, text);
        return false;
    }
    return true;
}

}  // namespace

// Gives nullptr for a code outside 0 to 49, so callers have to test the result before printing it.
// The names are static and need no freeing.
const char* GetBrowserMessageName(int32_t code) {
    if (code < 0 || code > kLastBrowserMessageCode) {
        return nullptr;
    }
    return kMessageNames[code];
}

// Service side: takes the callbacks over and fixes the mode for the object's life, so ReadMessage
// accepts only codes 0 to 26.
MessageSerializer::MessageSerializer(BrowserServiceCallbacks&& callbacks)
    : mode_(kServiceMode), serviceCallbacks_(std::move(callbacks)) {
    Initialize();
}

// Client side: the same set-up, with codes 27 to 49 accepted. Only here do unassigned callbacks
// have a defined outcome, a log line.
MessageSerializer::MessageSerializer(BrowserClientCallbacks&& callbacks)
    : mode_(kClientMode), clientCallbacks_(std::move(callbacks)) {
    Initialize();
}

// Shared by both constructors. The locks have to exist before the first read or write. The parse
// buffer gets its full size once, because each parse hands its address to a pool and the storage
// must not move meanwhile.
void MessageSerializer::Initialize() {
    qzInitializeLock(&readLock_);
    qzInitializeLock(&writeLock_);
    qzInitializeLock(&pendingLock_);
    // Zero-filled, 16-byte aligned by the vector's allocation.
    parseBuffer_.resize(kParseBufferSize);
}

// Destroys the locks in the reverse order of their creation. No other thread may still be reading,
// writing or adding a request at this point.
MessageSerializer::~MessageSerializer() {
    qzDestroyLock(&pendingLock_);
    qzDestroyLock(&writeLock_);
    qzDestroyLock(&readLock_);
}

// Handles one message from text to callback on the calling thread. The read lock is held until the
// slot returns: the parsed values lie in the shared parse buffer, which a second parse would
// overwrite. Messages arriving on several threads are therefore handled one after the other. The
// caller gets no result; a refused message shows only in the log.
void MessageSerializer::ReadMessage(const qel::basic_string& text) {
    qzLockGuard guard(&readLock_);
    // The pool outlives the document; chunks beyond the buffer are freed with it.
    vrx::json::PoolAllocator pool(parseBuffer_.data(), parseBuffer_.size(), kParseChunkSize);
    // The pool serves twice, for the document's values and for its stack. ParseText lets the
    // reader's own stack draw on it too.
    ParseDocument document(&pool, kParseStackCapacity, &pool);
    // Valid JSON such as [1] or 5 is refused as well, since the member lookups below need an
    // object.
    if (!ParseText(text.c_str(), &pool, &document, kParseStackCapacity) || !document.IsObject()) {
        LogError("Received invalid JSON.");
        return;
    }
    // A missing type, a string and 27.0 all end here, with the same text as a parse failure.
    const Value* type = Find(document, "type");
    if (type == nullptr || !type->IsInt()) {
        LogError("Received invalid JSON.");
        return;
    }
    const Value& message = document;
    // The two sides do not share codes: a service message such as 1 arriving at a client reaches
    // the client's default case and is logged as unknown.
    if (mode_ == kServiceMode) {
        DispatchService(type->GetInt(), message);
    } else if (mode_ == kClientMode) {
        DispatchClient(type->GetInt(), message);
    }
}

// Sends codes 0 to 26 to their readers. Messages without members (15, 17, 25 and 26) go straight
// to their slots. Service slots are called without a check for emptiness, here and in the readers,
// so the owner has to assign them before the first message is read.
void MessageSerializer::DispatchService(int32_t code, const Value& message) {
    switch (code) {
        case 0:
            ReadBrowserConfig(message);
            return;
        case 1:
            ReadNavigate(message);
            return;
        case 2:
            ReadRegisterFile(message);
            return;
        case 3:
            ReadRegisterJson(message);
            return;
        case 4:
            ReadRegisterLocalUrl(message);
            return;
        case 5:
            ReadRegisterAssetUrl(message);
            return;
        case 6:
            ReadAssetResponse(message);
            return;
        case 7:
            ReadSetCookie(message);
            return;
        case 8:
            ReadGetCookie(message);
            return;
        case 9:
            ReadAddWhitelistEntry(message);
            return;
        case 10:
            ReadRegisterJavascriptFunction(message);
            return;
        case 11:
            ReadRegisterJavascriptVariable(message);
            return;
        case 12:
            ReadExecuteJavascriptCallback(message);
            return;
        case 13:
            ReadCleanupJavascriptCallback(message);
            return;
        case 14:
            ReadClearCookies(message);
            return;
        case 15:
            serviceCallbacks_.onClearWhitelistPermissions();
            return;
        case 16:
            ReadSetAudioMute(message);
            return;
        case 17:
            serviceCallbacks_.onGetZoom();
            return;
        case 18:
            ReadSetZoom(message);
            return;
        case 19:
            ReadGetHostZoom(message);
            return;
        case 20:
            ReadSetHostZoom(message);
            return;
        case 21:
            ReadDialogClosed(message);
            return;
        case 22:
            ReadSetScrollPosition(message);
            return;
        case 23:
            ReadSetFocus(message);
            return;
        case 24:
            ReadRegisterMatchingScheme(message);
            return;
        case 25:
            serviceCallbacks_.onReset();
            return;
        case 26:
            serviceCallbacks_.onReleasePendingTextures();
            return;
        default:
            // Negative codes, codes above the table and the client's codes 27 to 49 end here; the
            // message is dropped.
            VRX_LOG(ERROR, kChannel, "Unknown browser service message type. | Code: '%d'", code);
            return;
    }
}

// Sends codes 27 to 49 to their readers. Unlike on the service side, a slot may be empty;
// IsAssigned then logs that and the message is dropped. The messages without members (27, 29, 30
// and 49) are checked and called right here.
void MessageSerializer::DispatchClient(int32_t code, const Value& message) {
    switch (code) {
        case 27:
            if (IsAssigned(clientCallbacks_.OnReady, "[OnReady] callback not assigned.")) {
                clientCallbacks_.OnReady();
            }
            return;
        case 28:
            ReadBrowserDisconnectReason(message);
            return;
        case 29:
            if (IsAssigned(clientCallbacks_.OnCookiesCleared,
                           "[OnCookiesCleared] callback not assigned.")) {
                clientCallbacks_.OnCookiesCleared();
            }
            return;
        case 30:
            if (IsAssigned(clientCallbacks_.OnPermissionsCleared,
                           "[OnPermissionsCleared] callback not assigned.")) {
                clientCallbacks_.OnPermissionsCleared();
            }
            return;
        case 31:
            ReadPageLoadBegin(message);
            return;
        case 32:
            ReadPageLoadCompleted(message);
            return;
        case 33:
            ReadDataPost(message);
            return;
        case 34:
            ReadExternalLink(message);
            return;
        case 35:
            ReadRegisteredFunctionCalled(message);
            return;
        case 36:
            ReadScrollPositionChanged(message);
            return;
        case 37:
            ReadScrollSizedChanged(message);
            return;
        case 38:
            ReadTitleChanged(message);
            return;
        case 39:
            ReadAudioStateChanged(message);
            return;
        case 40:
            ReadOnGetZoom(message);
            return;
        case 41:
            ReadOnGetHostZoom(message);
            return;
        case 42:
            ReadOnGetCookie(message);
            return;
        case 43:
            ReadCursorRequest(message);
            return;
        case 44:
            ReadAssetUrlRequest(message);
            return;
        case 45:
            ReadAssetUrlComplete(message);
            return;
        case 46:
            ReadJavascriptDialog(message);
            return;
        case 47:
            ReadJavascriptConsoleMessage(message);
            return;
        case 48:
            ReadSchemeLoadBegin(message);
            return;
        case 49:
            if (IsAssigned(clientCallbacks_.OnReset, "[OnReset] callback not assigned.")) {
                clientCallbacks_.OnReset();
            }
            return;
        default:
            // A service code such as 0 lands here too, because this side does not handle it.
            VRX_LOG(ERROR, kChannel, "Unknown browser client message type. | Code: '%d'", code);
            return;
    }
}

// Service side readers.

void MessageSerializer::ReadBrowserConfig(const Value& message) {
    // The record starts from its defaults; the landed reader logs its own missing-fields texts.
    BrowserConfig config;
    // A configuration the member reader refuses is dropped whole, so the slot does not see a
    // half-filled record.
    if (!ReadBrowserConfigMembers(message, &config)) {
        return;
    }
    serviceCallbacks_.onBrowserConfig(std::move(config));
}

// Requires "nav_type" and "url". The header map is optional, and a navigation without one is
// passed on with an empty map.
void MessageSerializer::ReadNavigate(const Value& message) {
    int32_t navType = 0;
    qel::basic_string url;
    if (!ReadInt(message, "nav_type", &navType) || !ReadString(message, "url", &url)) {
        LogError("Received browser navigate with missing fields.");
        return;
    }
    // Checked before the cast below, so that the slot receives only values the protocol names.
    if (!IsValidNavigationType(navType)) {
        VRX_LOG(ERROR, kChannel, "Received invalid navigation type. | Type: '%d'", navType);
        return;
    }
    HeaderMap headers;
    // FindArray gives null for an absent member and for one of another type; both leave the
    // headers empty instead of refusing the navigation.
    if (const Value* map = FindArray(message, "header_map")) {
        headers = browser_json::ReadHeaderMap(*map);
    }
    serviceCallbacks_.onNavigate(static_cast<NavigationType>(navType), std::move(url),
                                 std::move(headers));
}

// Both members must be strings, but an empty string counts as present and is passed on.
void MessageSerializer::ReadRegisterFile(const Value& message) {
    qel::basic_string key;
    qel::basic_string path;
    if (!ReadString(message, "key", &key) || !ReadString(message, "path", &path)) {
        LogError("Received register file with missing fields.");
        return;
    }
    serviceCallbacks_.onRegisterFile(std::move(key), std::move(path));
}

// "json" is a string that holds JSON text. It is not parsed here, and a nested object in its place
// counts as missing.
void MessageSerializer::ReadRegisterJson(const Value& message) {
    qel::basic_string key;
    qel::basic_string json;
    if (!ReadString(message, "key", &key) || !ReadString(message, "json", &json)) {
        LogError("Received register JSON with missing fields.");
        return;
    }
    serviceCallbacks_.onRegisterJson(std::move(key), std::move(json));
}

void MessageSerializer::ReadRegisterLocalUrl(const Value& message) {
    qel::basic_string key;
    qel::basic_string path;
    int32_t contentType = 0;
    // The type only has to be an integer; a string such as "text/html" makes the whole
    // registration count as incomplete.
    if (!ReadString(message, "key", &key) || !ReadString(message, "path", &path) ||
        !ReadInt(message, "content_type", &contentType)) {
        LogError("Received register local URL with missing fields.");
        return;
    }
    // Not validated: the resource handler serves unknown types as binary.
    serviceCallbacks_.onRegisterLocalUrl(std::move(key), std::move(path),
                                         static_cast<MimeType>(contentType));
}

// Only a key is read; unlike the three registrations above, this message carries no path or
// content.
void MessageSerializer::ReadRegisterAssetUrl(const Value& message) {
    qel::basic_string key;
    if (!ReadString(message, "key", &key)) {
        LogError("Received register asset URL with missing fields.");
        return;
    }
    serviceCallbacks_.onRegisterAssetUrl(std::move(key));
}

// Takes the four required members of an answer to an asset request. The request id, size and guid
// are handed on as sent, without being compared with anything here.
void MessageSerializer::ReadAssetResponse(const Value& message) {
    int32_t requestId = 0;
    const Value* response = nullptr;
    int32_t size = 0;
    qel::basic_string guid;
    // ReadPresent asks only that "response" exists, so a JSON null gets past this check.
    if (!ReadInt(message, "request_id", &requestId) ||
        !ReadPresent(message, "response", &response) || !ReadInt(message, "size", &size) ||
        !ReadString(message, "guid", &guid)) {
        LogError("Received asset response with missing fields.");
        return;
    }
    // A response that is not an object reads as status 0 without headers and certificates.
    BrowserResponse read = browser_json::ReadBrowserResponse(*response);
    serviceCallbacks_.onAssetResponse(requestId, size, std::move(guid), std::move(read));
}

// Stricter than the asset response: "cookie" has to be an object, so a null or a string there
// drops the message.
void MessageSerializer::ReadSetCookie(const Value& message) {
    qel::basic_string url;
    const Value* cookie = nullptr;
    if (!ReadString(message, "url", &url) || !ReadObject(message, "cookie", &cookie)) {
        LogError("Received set cookie with missing fields.");
        return;
    }
    serviceCallbacks_.onSetCookie(std::move(url), browser_json::ReadCookie(*cookie));
}

// An empty name is a present string and reaches the slot; what it selects is decided there.
void MessageSerializer::ReadGetCookie(const Value& message) {
    qel::basic_string url;
    qel::basic_string name;
    if (!ReadString(message, "url", &url) || !ReadString(message, "name", &name)) {
        LogError("Received get cookie with missing fields.");
        return;
    }
    serviceCallbacks_.onGetCookie(std::move(url), std::move(name));
}

// Entry, flags and "is_regex" are required; flags must fit 32 unsigned bits, so -1 drops the
// message.
void MessageSerializer::ReadAddWhitelistEntry(const Value& message) {
    qel::basic_string entry;
    uint32_t flags = 0;
    bool isRegex = false;
    if (!ReadString(message, "entry", &entry) || !ReadUInt(message, "flags", &flags) ||
        !ReadBool(message, "is_regex", &isRegex)) {
        LogError("Received add whitelist entry with missing fields.");
        return;
    }
    // The header list is optional. With ["A", 5, "B"] the slot gets "A" and "B"; without the
    // member it gets an empty list.
    qel::vector<qel::basic_string> headers =
        ReadStringList(FindArray(message, "whitelisted_response_headers"));
    serviceCallbacks_.onAddWhitelistEntry(std::move(entry), flags, isRegex, std::move(headers));
}

// All three members are required. A client without a scope has to send an empty string, since
// leaving "scope" out drops the registration.
void MessageSerializer::ReadRegisterJavascriptFunction(const Value& message) {
    qel::basic_string name;
    bool persist = false;
    qel::basic_string scope;
    if (!ReadString(message, "name", &name) || !ReadBool(message, "persist", &persist) ||
        !ReadString(message, "scope", &scope)) {
        LogError("Received browser register javascript function with missing fields.");
        return;
    }
    serviceCallbacks_.onRegisterJavascriptFunction(std::move(name), persist, std::move(scope));
}

// "value" may have any JSON type, null included, but it has to be there; a missing one refuses the
// registration.
void MessageSerializer::ReadRegisterJavascriptVariable(const Value& message) {
    qel::basic_string name;
    const Value* value = nullptr;
    bool persist = false;
    qel::basic_string scope;
    if (!ReadString(message, "name", &name) || !ReadPresent(message, "value", &value) ||
        !ReadBool(message, "persist", &persist) || !ReadString(message, "scope", &scope)) {
        LogError("Received browser register javascript variable with missing fields.");
        return;
    }
    // A value that is not an object reads as null.
    serviceCallbacks_.onRegisterJavascriptVariable(
        std::move(name), browser_json::ReadJSVariable(*value), persist, std::move(scope));
}

// The callback id is a signed 64-bit number, so negative ids pass. "args" has to be present even
// for a call without arguments, for example as [].
void MessageSerializer::ReadExecuteJavascriptCallback(const Value& message) {
    int64_t callbackId = 0;
    const Value* args = nullptr;
    if (!ReadInt64(message, "callback_id", &callbackId) || !ReadPresent(message, "args", &args)) {
        LogError("Received call javascript callback with missing fields.");
        return;
    }
    // Arguments that are not an array are no arguments.
    serviceCallbacks_.onExecuteJavascriptCallback(callbackId, browser_json::ReadJSVariables(*args));
}

// Takes the same kind of id as the call above and passes it on; whether such a callback exists is
// for the slot to find out.
void MessageSerializer::ReadCleanupJavascriptCallback(const Value& message) {
    int64_t callbackId = 0;
    if (!ReadInt64(message, "callback_id", &callbackId)) {
        LogError("Received cleanup javascript callback with missing fields.");
        return;
    }
    serviceCallbacks_.onCleanupJavascriptCallback(callbackId);
}

// Only JSON true includes session cookies: 1 or "true" in "include_session" reads as false, and
// the call still goes ahead.
void MessageSerializer::ReadClearCookies(const Value& message) {
    bool includeSession = false;
    if (!ReadBool(message, "include_session", &includeSession)) {
        LogError("Received browser clear cookies with missing fields.");
        return;
    }
    serviceCallbacks_.onClearCookies(includeSession);
}

// A state that is missing and one that is out of range are logged with different texts; neither
// reaches the slot.
void MessageSerializer::ReadSetAudioMute(const Value& message) {
    int32_t state = 0;
    if (!ReadInt(message, "state", &state)) {
        LogError("Received browser set audio mute with missing fields.");
        return;
    }
    // The same check guards the client's audio state, so both directions accept the same values.
    if (!IsValidMuteState(state)) {
        VRX_LOG(ERROR, kChannel, "Received invalid mute state. | Type: '%d'", state);
        return;
    }
    serviceCallbacks_.onSetAudioMute(static_cast<MuteState>(state));
}

// Takes any JSON number and sets no range. The value is finite, because the parser is not asked to
// accept NaN or Infinity and RawNumber refuses numbers beyond the largest double.
void MessageSerializer::ReadSetZoom(const Value& message) {
    double zoom = 0;
    if (!ReadNumber(message, "zoom", &zoom)) {
        LogError("Received set zoom message with missing fields.");
        return;
    }
    serviceCallbacks_.onSetZoom(zoom);
}

// The guid identifies the request: it goes back in WriteGetHostZoom, and the client's
// ReadOnGetHostZoom uses it to find the callback that waits for the answer.
void MessageSerializer::ReadGetHostZoom(const Value& message) {
    qel::basic_string host;
    uint64_t guid = 0;
    if (!ReadString(message, "host", &host) || !ReadUInt64(message, "guid", &guid)) {
        LogError("Received get host zoom message with missing fields.");
        return;
    }
    serviceCallbacks_.onGetHostZoom(std::move(host), guid);
}

// Here "zoom" may be written as 1 or 1.5 alike; there is no guid.
void MessageSerializer::ReadSetHostZoom(const Value& message) {
    qel::basic_string host;
    double zoom = 0;
    if (!ReadString(message, "host", &host) || !ReadNumber(message, "zoom", &zoom)) {
        LogError("Received set host zoom message with missing fields.");
        return;
    }
    serviceCallbacks_.onSetHostZoom(std::move(host), zoom);
}

// The guid is the one WriteJavascriptDialog sent out with the dialog. "input" is required whatever
// the result, so a dialog closed without text still has to send an empty string.
void MessageSerializer::ReadDialogClosed(const Value& message) {
    uint64_t guid = 0;
    int32_t result = 0;
    qel::basic_string input;
    if (!ReadUInt64(message, "guid", &guid) || !ReadInt(message, "result", &result) ||
        !ReadString(message, "input", &input)) {
        LogError("Received dialog closed message with missing fields.");
        return;
    }
    // Not validated: every result but 0 cancels the dialog.
    serviceCallbacks_.onDialogClosed(guid, static_cast<DialogResult>(result), std::move(input));
}

// Both coordinates have to be written as integers: 10.5, and 10.0 too, drops the message instead
// of being rounded.
void MessageSerializer::ReadSetScrollPosition(const Value& message) {
    int32_t x = 0;
    int32_t y = 0;
    if (!ReadInt(message, "x", &x) || !ReadInt(message, "y", &y)) {
        LogError("Received set scroll position message with missing fields.");
        return;
    }
    serviceCallbacks_.onSetScrollPosition(x, y);
}

// The member is called "f" on the wire. Its absence drops the message, but 1 or "true" there reads
// as false and is passed on.
void MessageSerializer::ReadSetFocus(const Value& message) {
    bool focus = false;
    if (!ReadBool(message, "f", &focus)) {
        LogError("Received set focus message with missing fields.");
        return;
    }
    serviceCallbacks_.onSetFocus(focus);
}

// Any string is taken as the scheme, the empty one included; nothing is checked or normalised
// here.
void MessageSerializer::ReadRegisterMatchingScheme(const Value& message) {
    qel::basic_string scheme;
    if (!ReadString(message, "scheme", &scheme)) {
        LogError("Received a register matching scheme request entry with missing fields.");
        return;
    }
    serviceCallbacks_.onRegisterMatchingScheme(std::move(scheme));
}

// Client side readers.

void MessageSerializer::ReadBrowserDisconnectReason(const Value& message) {
    // The members are checked before the slot, here and in the other client readers, so a
    // malformed message is logged as an error even when nobody listens.
    uint32_t reason = 0;
    if (!ReadUInt(message, "reason", &reason)) {
        LogError("Received browser termination error message with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.onBrowserDisconnectReason,
                   "[onBrowserDisconnectReason] callback not assigned.")) {
        clientCallbacks_.onBrowserDisconnectReason(reason);
    }
}

// The page-load messages name their address "new_url"; the other client messages that carry one
// use "url".
void MessageSerializer::ReadPageLoadBegin(const Value& message) {
    qel::basic_string url;
    if (!ReadString(message, "new_url", &url)) {
        LogError("Received page load begin with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnPageLoadBegin, "[OnPageLoadBegin] callback not assigned.")) {
        clientCallbacks_.OnPageLoadBegin(std::move(url));
    }
}

// "browser_state" has to be present, but its type is left to the state reader.
void MessageSerializer::ReadPageLoadCompleted(const Value& message) {
    qel::basic_string url;
    const Value* state = nullptr;
    if (!ReadString(message, "new_url", &url) || !ReadPresent(message, "browser_state", &state)) {
        LogError("Received page load complete with missing fields.");
        return;
    }
    // The slot is tested before the state is converted, so an unassigned callback does not cost
    // the copying of headers and certificates.
    if (IsAssigned(clientCallbacks_.OnPageLoadCompleted,
                   "[OnPageLoadCompleted] callback not assigned.")) {
        // A state that is not an object reads as the default state.
        clientCallbacks_.OnPageLoadCompleted(std::move(url),
                                             browser_json::ReadBrowserState(*state));
    }
}

// Key and data are both strings; data that is itself JSON has to come as text inside a string.
void MessageSerializer::ReadDataPost(const Value& message) {
    qel::basic_string key;
    qel::basic_string data;
    if (!ReadString(message, "key", &key) || !ReadString(message, "data", &data)) {
        LogError("Received data post with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnDataPost, "[OnDataPost] callback not assigned.")) {
        clientCallbacks_.OnDataPost(std::move(key), std::move(data));
    }
}

// The link type is passed on as a plain integer, without a range check.
void MessageSerializer::ReadExternalLink(const Value& message) {
    int32_t linkType = 0;
    qel::basic_string url;
    if (!ReadInt(message, "link_type", &linkType) || !ReadString(message, "url", &url)) {
        LogError("Received browser external link with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnExternalLink, "[OnExternalLink] callback not assigned.")) {
        clientCallbacks_.OnExternalLink(linkType, std::move(url));
    }
}

// Only the name is required. An absent "args", or one that is not an array, is a call without
// arguments, whereas the service's callback message insists on the member.
void MessageSerializer::ReadRegisteredFunctionCalled(const Value& message) {
    qel::basic_string name;
    if (!ReadString(message, "name", &name)) {
        LogError("Received registered function called with missing fields.");
        return;
    }
    // Tested before the arguments are read, so that a possibly large tree is not copied for
    // nobody.
    if (!IsAssigned(clientCallbacks_.OnRegisteredFunctionCalled,
                    "[OnRegisteredFunctionCalled] callback not assigned.")) {
        return;
    }
    qel::vector<JSVariable> args;
    if (const Value* array = FindArray(message, "args")) {
        args = browser_json::ReadJSVariables(*array);
    }
    clientCallbacks_.OnRegisteredFunctionCalled(std::move(name), std::move(args));
}

// Both coordinates are required integers and travel to the slot as one Vec2D.
void MessageSerializer::ReadScrollPositionChanged(const Value& message) {
    int32_t x = 0;
    int32_t y = 0;
    if (!ReadInt(message, "x", &x) || !ReadInt(message, "y", &y)) {
        LogError("Received browser scroll position change with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnScrollPositionChanged,
                   "[OnScrollPositionChanged] callback not assigned.")) {
        clientCallbacks_.OnScrollPositionChanged(vrx::scene::Vec2D(x, y));
    }
}

// Differs from the reader above only in its slot, so a missing-fields line in the log does not
// tell which of the two messages was malformed.
void MessageSerializer::ReadScrollSizedChanged(const Value& message) {
    int32_t x = 0;
    int32_t y = 0;
    if (!ReadInt(message, "x", &x) || !ReadInt(message, "y", &y)) {
        // The same text as a scroll position change: the two messages share their members.
        LogError("Received browser scroll position change with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnScrollSizedChanged,
                   "[OnScrollSizedChanged] callback not assigned.")) {
        clientCallbacks_.OnScrollSizedChanged(vrx::scene::Vec2D(x, y));
    }
}

// An empty title is present and reported, so a listener has to be ready for it.
void MessageSerializer::ReadTitleChanged(const Value& message) {
    qel::basic_string title;
    if (!ReadString(message, "title", &title)) {
        LogError("Received browser title change with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnTitleChanged, "[OnTitleChanged] callback not assigned.")) {
        clientCallbacks_.OnTitleChanged(std::move(title));
    }
}

// Applies the service side's mute check but hands the value on as int32_t instead of the
// enumeration.
void MessageSerializer::ReadAudioStateChanged(const Value& message) {
    int32_t state = 0;
    if (!ReadInt(message, "state", &state)) {
        LogError("Received browser audio state change with missing fields.");
        return;
    }
    if (!IsValidMuteState(state)) {
        VRX_LOG(ERROR, kChannel, "Received invalid mute state. | Type: '%d'", state);
        return;
    }
    if (IsAssigned(clientCallbacks_.OnAudioStateChanged,
                   "[OnAudioStateChanged] callback not assigned.")) {
        clientCallbacks_.OnAudioStateChanged(state);
    }
}

// The answer carries no guid, so it cannot be matched to one request; it goes to the single
// OnGetZoom slot.
void MessageSerializer::ReadOnGetZoom(const Value& message) {
    double zoom = 0;
    if (!ReadNumber(message, "zoom", &zoom)) {
        LogError("Received browser get zoom level with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnGetZoom, "[OnGetZoom] callback not assigned.")) {
        clientCallbacks_.OnGetZoom(zoom);
    }
}

// Completes one request recorded by AddPendingHostZoomRequest. The answer's guid is looked up in
// the list and the waiting callback is taken out and called with the zoom, so it runs at most
// once. An answer whose guid is not listed, a second answer to the same request for example, is
// only logged.
void MessageSerializer::ReadOnGetHostZoom(const Value& message) {
    double zoom = 0;
    uint64_t guid = 0;
    if (!ReadNumber(message, "zoom", &zoom) || !ReadUInt64(message, "guid", &guid)) {
        LogError("Received browser get host zoom level with missing fields.");
        return;
    }
    // The outcome is decided under the pending lock and acted on after it is released, so it has
    // to be carried out of the block.
    enum class Found { None, Empty, Taken } found = Found::None;
    // Declared outside the locked block, so that the callback outlives both its list entry and the
    // lock.
    qzCopyableFunction<void(double)> callback;
    {
        qzLockGuard guard(&pendingLock_);
        // Searches from the oldest entry. If two requests share a guid, one answer serves the
        // first, and the second waits for another.
        for (uint64_t i = 0; i < pendingHostZoomRequests_.size(); ++i) {
            PendingHostZoomRequest& request = pendingHostZoomRequests_[i];
            if (request.guid != guid) {
                continue;
            }
            if (request.callback.empty()) {
                // Kept: the request is still outstanding as far as the client knows.
                found = Found::Empty;
            } else {
                // Moved out before the erase, which removes the entry the callback lives in.
                callback = std::move(request.callback);
                // The vector erases a range given by pointers; at to at + 1 is exactly this one
                // entry.
                const PendingHostZoomRequest* at = pendingHostZoomRequests_.data() + i;
                pendingHostZoomRequests_.erase(at, at + 1);
                found = Found::Taken;
            }
            // Ends the search after the first match. After an erase, request no longer refers to
            // the entry that was found.
            break;
        }
    }
    // Called without the list's lock, so that it may record the next request.
    switch (found) {
        case Found::None:
            VRX_LOG(INFO, kChannel, "[OnGetHostZoom] callback not assigned.");
            return;
        case Found::Empty:
            VRX_LOG(INFO, kChannel, "[OnGetHostZoom] assigned callback was nullptr.");
            return;
        case Found::Taken:
            // Still inside ReadMessage and under the read lock, like the ordinary slots.
            callback(zoom);
            return;
    }
}

// All three members are required, "cookies" too when none was found; the slot receives the result
// first and the URL second.
void MessageSerializer::ReadOnGetCookie(const Value& message) {
    qel::basic_string url;
    int32_t result = 0;
    const Value* cookies = nullptr;
    if (!ReadString(message, "url", &url) || !ReadInt(message, "result", &result) ||
        !ReadPresent(message, "cookies", &cookies)) {
        LogError("Received get cookie with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnGetCookie, "[OnGetCookie] callback not assigned.")) {
        // Cookies that are not an array are no cookies.
        clientCallbacks_.OnGetCookie(result, std::move(url), browser_json::ReadCookies(*cookies));
    }
}

// Maps nothing: the number is checked and passed on as it is.
void MessageSerializer::ReadCursorRequest(const Value& message) {
    int32_t cursor = 0;
    if (!ReadInt(message, "cursor", &cursor)) {
        LogError("Received browser request cursor with missing fields.");
        return;
    }
    // The protocol has 13 cursor values, 0 to 12; -1 and 13 are logged and dropped.
    if (cursor < 0 || cursor > 12) {
        VRX_LOG(ERROR, kChannel, "Received invalid cursor type. | Type: '%d'", cursor);
        return;
    }
    if (IsAssigned(clientCallbacks_.OnCursorRequest, "[OnCursorRequest] callback not assigned.")) {
        clientCallbacks_.OnCursorRequest(cursor);
    }
}

// The URL is read straight into the request that the slot will own. If the message turns out
// incomplete, the request is simply discarded.
void MessageSerializer::ReadAssetUrlRequest(const Value& message) {
    int32_t requestId = 0;
    BrowserRequest request;
    if (!ReadInt(message, "request_id", &requestId) || !ReadString(message, "url", &request.url)) {
        LogError("Received asset url request with missing fields.");
        return;
    }
    if (!IsAssigned(clientCallbacks_.AssetUrlRequest, "[AssetUrlRequest] callback not assigned.")) {
        return;
    }
    // The counterpart of WriteAssetUrlRequest, which leaves "header_map" out when there are no
    // headers; its absence is therefore normal and gives an empty map.
    if (const Value* map = FindArray(message, "header_map")) {
        request.header_map = browser_json::ReadHeaderMap(*map);
    }
    clientCallbacks_.AssetUrlRequest(requestId, std::move(request));
}

// Carries only the request id, under the same member name as AssetUrlRequest.
void MessageSerializer::ReadAssetUrlComplete(const Value& message) {
    int32_t requestId = 0;
    if (!ReadInt(message, "request_id", &requestId)) {
        LogError("Received asset url complete with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.AssetUrlComplete,
                   "[AssetUrlComplete] callback not assigned.")) {
        clientCallbacks_.AssetUrlComplete(requestId);
    }
}

// All five members are required, "default_prompt" also for dialogs that show no input. The dialog
// type is not checked here. The guid has to be kept by the listener, because the service expects
// it in the DialogClosed message.
void MessageSerializer::ReadJavascriptDialog(const Value& message) {
    int32_t dialogType = 0;
    qel::basic_string origin;
    qel::basic_string text;
    qel::basic_string defaultPrompt;
    uint64_t guid = 0;
    if (!ReadInt(message, "dialog_type", &dialogType) || !ReadString(message, "origin", &origin) ||
        !ReadString(message, "message", &text) ||
        !ReadString(message, "default_prompt", &defaultPrompt) ||
        !ReadUInt64(message, "guid", &guid)) {
        LogError("Received on JS dialog message with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnJavascriptDialog,
                   "[OnJavascriptDialog] callback not assigned.")) {
        clientCallbacks_.OnJavascriptDialog(dialogType, std::move(origin), std::move(text),
                                            std::move(defaultPrompt), guid);
    }
}

// The order in which members are looked up is not the order of the slot's parameters: the method
// comes first there, then the text, the source and the line.
void MessageSerializer::ReadJavascriptConsoleMessage(const Value& message) {
    qel::basic_string text;
    int32_t method = 0;
    qel::basic_string source;
    int32_t line = 0;
    if (!ReadString(message, "message", &text) || !ReadInt(message, "method", &method) ||
        !ReadString(message, "source", &source) || !ReadInt(message, "line", &line)) {
        LogError("Received on JS console message with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnJavascriptConsoleMessage,
                   "[OnJavascriptConsoleMessage] callback not assigned.")) {
        clientCallbacks_.OnJavascriptConsoleMessage(method, std::move(text), std::move(source),
                                                    line);
    }
}

// The one client message this class reads but has no Write method for.
void MessageSerializer::ReadSchemeLoadBegin(const Value& message) {
    qel::basic_string url;
    if (!ReadString(message, "url", &url)) {
        LogError("Received on scheme load begin message with missing fields.");
        return;
    }
    if (IsAssigned(clientCallbacks_.OnSchemeLoadBegin,
                   "[OnSchemeLoadBegin] callback not assigned.")) {
        clientCallbacks_.OnSchemeLoadBegin(std::move(url));
    }
}

// Pending host-zoom requests.

void MessageSerializer::AddPendingHostZoomRequest(uint64_t guid,
                                                  qzCopyableFunction<void(double zoom)> callback) {
    // Records a callback for the answer with this guid. It has to be called before the request is
    // sent, or a fast answer would find no entry. The guid is not compared with those already
    // listed, so the caller has to keep them distinct. The entry stays until its answer arrives. A
    // callback that is empty is stored as well, and its answer is then logged and the entry kept.
    qzLockGuard guard(&pendingLock_);
    PendingHostZoomRequest request;
    request.guid = guid;
    request.callback = std::move(callback);
    pendingHostZoomRequests_.push_back(std::move(request));
}

// A snapshot: another thread may add or complete a request as soon as the lock is released.
uint64_t MessageSerializer::GetPendingHostZoomRequestCount() {
    qzLockGuard guard(&pendingLock_);
    return pendingHostZoomRequests_.size();
}

// Writers. Each holds the write lock from the first member to the finished text.

void MessageSerializer::AddType(BrowserMessageType type) {
    // Starts each message. The number is what GetBrowserMessageName and the dispatchers count by.
    // The caller has to hold writeLock_, since AddType and AddDouble work on the shared writer_
    // without locking.
    writer_.AddInt("type", static_cast<int32_t>(type));
}

void MessageSerializer::AddDouble(const char* name, double value) {
    // A number value needs no allocator, unlike the trees that the browser_json functions build.
    writer_.AddValue(name, Value(value));
}

// Shows the pattern of the writers: lock, type, members, text. None of them resets writer_, so
// each message has to end with ToString before the lock is released; a return in between would
// leave members behind for the next one.
qel::basic_string MessageSerializer::WriteReady() {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnReady);
    return writer_.ToString();
}

qel::basic_string MessageSerializer::WriteBrowserDisconnectReason(uint32_t reason) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnBrowserDisconnectReason);
    // Widened to 64 bits for the writer. The digits stay the same, so the value still fits the
    // 32-bit ReadUInt on the client.
    writer_.AddUInt64("reason", reason);
    return writer_.ToString();
}

// The type is the whole message; DispatchClient calls the slot for code 29 without looking for
// members.
qel::basic_string MessageSerializer::WriteCookiesCleared() {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnCookiesCleared);
    return writer_.ToString();
}

// Like WriteCookiesCleared, with code 30.
qel::basic_string MessageSerializer::WritePermissionsCleared() {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnPermissionsCleared);
    return writer_.ToString();
}

// The reader looks for "new_url"; under the name "url" the message would be dropped as incomplete.
qel::basic_string MessageSerializer::WritePageLoadBegin(const qel::basic_string& newUrl) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnPageLoadBegin);
    writer_.AddString("new_url", newUrl);
    return writer_.ToString();
}

// Has to write both members, as the reader refuses the message when either is missing.
qel::basic_string MessageSerializer::WritePageLoadCompleted(const qel::basic_string& newUrl,
                                                            const BrowserState& state) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnPageLoadCompleted);
    writer_.AddString("new_url", newUrl);
    // The state is built with the writer's own allocator, because a RapidJSON value and the
    // document it is added to must share memory that lives equally long. The write lock therefore
    // has to be held before GetAllocator is used.
    writer_.AddValue("browser_state",
                     browser_json::WriteBrowserState(state, writer_.GetAllocator()));
    return writer_.ToString();
}

qel::basic_string MessageSerializer::WriteDataPost(const qel::basic_string& key,
                                                   const qel::basic_string& data) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnDataPost);
    writer_.AddString("key", key);
    // The reader takes the text up to its first NUL, so binary data needs an encoding before it
    // comes here.
    writer_.AddString("data", data);
    return writer_.ToString();
}

// The link type is written as given, and the reader does not check it either.
qel::basic_string MessageSerializer::WriteExternalLink(int32_t linkType,
                                                       const qel::basic_string& url) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnExternalLink);
    writer_.AddInt("link_type", linkType);
    writer_.AddString("url", url);
    return writer_.ToString();
}

qel::basic_string MessageSerializer::WriteRegisteredFunctionCalled(
    const qel::basic_string& name, const qel::vector<JSVariable>& args) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnRegisteredFunctionCalled);
    writer_.AddString("name", name);
    // Written for an empty list too, although the reader would accept the member's absence.
    writer_.AddValue("args", browser_json::WriteJSVariables(args, writer_.GetAllocator()));
    return writer_.ToString();
}

// Uses the integer members "x" and "y", which is the form ReadInt demands on the other side.
qel::basic_string MessageSerializer::WriteScrollPositionChanged(const vrx::scene::Vec2D& position) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnScrollPositionChanged);
    writer_.AddInt("x", position.x);
    writer_.AddInt("y", position.y);
    return writer_.ToString();
}

// Same members as a scroll position change; only the type code, 37 instead of 36, tells them
// apart.
qel::basic_string MessageSerializer::WriteScrollSizedChanged(const vrx::scene::Vec2D& size) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnScrollSizedChanged);
    writer_.AddInt("x", size.x);
    writer_.AddInt("y", size.y);
    return writer_.ToString();
}

// An empty title is written as an empty string, since the reader drops a message without "title".
qel::basic_string MessageSerializer::WriteTitleChanged(const qel::basic_string& title) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnTitleChanged);
    writer_.AddString("title", title);
    return writer_.ToString();
}

// The state is not checked here. A value that IsValidMuteState refuses would be written and then
// dropped by the client, so the caller has to pass a valid one.
qel::basic_string MessageSerializer::WriteAudioStateChanged(int32_t state) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnAudioStateChanged);
    writer_.AddInt("state", state);
    return writer_.ToString();
}

// The zoom goes out as a double, and the client's ReadNumber accepts it with or without a
// fraction.
qel::basic_string MessageSerializer::WriteGetZoom(double zoom) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnGetZoom);
    AddDouble("zoom", zoom);
    return writer_.ToString();
}

// The guid has to be the one that came with the GetHostZoom request; with another number the
// client finds no waiting callback and the answer is lost.
qel::basic_string MessageSerializer::WriteGetHostZoom(double zoom, uint64_t guid) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnGetHostZoom);
    AddDouble("zoom", zoom);
    // Written as an integer and not through AddDouble, since a double would round guids beyond
    // 2^53.
    writer_.AddUInt64("guid", guid);
    return writer_.ToString();
}

// The members are looked up by name, so writing the URL before the result does not matter to the
// reader.
qel::basic_string MessageSerializer::WriteGetCookie(int32_t result, const qel::basic_string& url,
                                                    const qel::vector<Cookie>& cookies) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnGetCookie);
    writer_.AddString("url", url);
    writer_.AddInt("result", result);
    // Needed also when there are no cookies: without this member the reader refuses the answer.
    writer_.AddValue("cookies", browser_json::WriteCookies(cookies, writer_.GetAllocator()));
    return writer_.ToString();
}

// Only 0 to 12 get through the client's check; the range is not tested here.
qel::basic_string MessageSerializer::WriteCursorRequest(int32_t cursor) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnCursorRequest);
    writer_.AddInt("cursor", cursor);
    return writer_.ToString();
}

qel::basic_string MessageSerializer::WriteAssetUrlRequest(int32_t requestId,
                                                          const BrowserRequest& request) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::AssetUrlRequest);
    writer_.AddInt("request_id", requestId);
    writer_.AddString("url", request.url);
    // Headers are left out when there are none, which the reader takes as an empty map; this keeps
    // the text of plain requests short.
    if (!request.header_map.empty()) {
        writer_.AddValue("header_map",
                         browser_json::WriteHeaderMap(request.header_map, writer_.GetAllocator()));
    }
    return writer_.ToString();
}

// The id should be that of an earlier WriteAssetUrlRequest, as it is all the client has to tell
// which request is over.
qel::basic_string MessageSerializer::WriteAssetUrlComplete(int32_t requestId) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::AssetUrlComplete);
    writer_.AddInt("request_id", requestId);
    return writer_.ToString();
}

// The guid travels to the client and comes back in DialogClosed, which is how the service can tell
// which dialog was answered. All five members are written, empty strings included, because the
// reader requires them.
qel::basic_string MessageSerializer::WriteJavascriptDialog(int32_t dialogType,
                                                           const qel::basic_string& origin,
                                                           const qel::basic_string& message,
                                                           const qel::basic_string& defaultPrompt,
                                                           uint64_t guid) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnJavascriptDialog);
    writer_.AddInt("dialog_type", dialogType);
    writer_.AddString("origin", origin);
    writer_.AddString("message", message);
    writer_.AddString("default_prompt", defaultPrompt);
    writer_.AddUInt64("guid", guid);
    return writer_.ToString();
}

// Carries the four members ReadJavascriptConsoleMessage requires. The line is a signed 32-bit
// number and the method is passed through unchecked.
qel::basic_string MessageSerializer::WriteJavascriptConsoleMessage(int32_t method,
                                                                   const qel::basic_string& message,
                                                                   const qel::basic_string& source,
                                                                   int32_t line) {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnJavascriptConsoleMessage);
    writer_.AddInt("method", method);
    writer_.AddString("message", message);
    writer_.AddString("source", source);
    writer_.AddInt("line", line);
    return writer_.ToString();
}

// Answers to code 49 on the client, not to the service's own Reset, which is code 25.
qel::basic_string MessageSerializer::WriteReset() {
    qzLockGuard guard(&writeLock_);
    AddType(BrowserMessageType::OnReset);
    return writer_.ToString();
}

}  // namespace browser
}  // namespace vrx
