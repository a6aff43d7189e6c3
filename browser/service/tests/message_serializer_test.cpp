/*
 * Checks the JSON protocol of the message serializer from both ends. Recorders turn each slot call
 * into one line of text; a serializer is built over a recorder, reads a message, and the recorded
 * lines and the log are compared with what the case expects. Tables hold the messages of each
 * side, and the tests derive broken, extended and doubled variants by editing the parsed tree. The
 * round-trip tests go the other way: texts from the write methods are parsed strictly, then read
 * by a client-side serializer. A recorder must outlive its serializer, whose slots point into it.
 */
#include "browser/service/message_serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "browser/service/tests/json_test_support.h"
#include "browser/service/tests/protocol_test_support.h"

namespace vrx {
namespace browser {
namespace {

using testing::Array;
using testing::Describe;
using testing::Headers;
using testing::Json;
using testing::JsonNode;
using testing::LogLines;
using testing::Number;
using testing::Quote;
using testing::Str;
using testing::Strings;
using testing::Values;

// Both sides log this same text, for a broken text as well as for well-formed JSON that has no
// object at its root or no 32-bit integer as its "type".
const char kInvalidJson[] = "Received invalid JSON.";

// Hands over the length instead of relying on a terminator, so that a text with a NUL inside
// reaches the serializer whole; the NUL test depends on this.
qel::basic_string Text(const std::string& s) {
    return qel::basic_string(s.data(), s.size());
}

// Takes 64 bits so that 32-bit values, enum numbers and callback ids share one helper:
// -9223372036854775808 still prints exactly.
std::string D(int64_t v) {
    return std::to_string(v);
}

// The unsigned partner of D. A guid of 18446744073709551615 passed to D would come out as -1, and
// a wrongly signed read would then go unnoticed.
std::string U(uint64_t v) {
    return std::to_string(v);
}

// Every service slot records its call as one line: the slot's name and its values.
struct ServiceRecorder {
    // Grows with each call until someone clears it; SideTest::Read does so before each text, and
    // the round-trip test does it by hand.
    std::vector<std::string> calls;

    void Add(const std::string& call) { calls.push_back(call); }

    // The lambdas capture this, so the recorder must stay at its address and outlive the
    // serializer that receives the record. Each line starts with the slot's name, so a message
    // sent to a neighbouring slot of the same signature fails the comparison too.
    BrowserServiceCallbacks Make() {
        BrowserServiceCallbacks c;
        c.onBrowserConfig = [this](BrowserConfig&& k) { Add("onBrowserConfig " + Describe(k)); };
        c.onNavigate = [this](NavigationType t, qel::basic_string&& url, HeaderMap&& h) {
            // The enum is printed as its number, the same one the message carries, so "nav_type":2
            // must show up as "onNavigate 2". Strings go through Quote, which marks where one
            // value ends and the next begins.
            Add("onNavigate " + D(static_cast<int32_t>(t)) + " " + Quote(url) + " " + Describe(h));
        };
        c.onRegisterFile = [this](qel::basic_string&& key, qel::basic_string&& path) {
            Add("onRegisterFile " + Quote(key) + " " + Quote(path));
        };
        c.onRegisterJson = [this](qel::basic_string&& key, qel::basic_string&& json) {
            Add("onRegisterJson " + Quote(key) + " " + Quote(json));
        };
        c.onRegisterLocalUrl = [this](qel::basic_string&& key, qel::basic_string&& path,
                                      MimeType type) {
            // Content types are expected to arrive unchanged, 99 in the table for instance, so the
            // number is recorded instead of a name.
            Add("onRegisterLocalUrl " + Quote(key) + " " + Quote(path) + " " +
                D(static_cast<int32_t>(type)));
        };
        c.onRegisterAssetUrl = [this](qel::basic_string&& key) {
            Add("onRegisterAssetUrl " + Quote(key));
        };
        c.onAssetResponse = [this](int32_t id, int32_t size, qel::basic_string&& guid,
                                   BrowserResponse&& r) {
            Add("onAssetResponse " + D(id) + " " + D(size) + " " + Quote(guid) + " " + Describe(r));
        };
        c.onGetCookie = [this](qel::basic_string&& url, qel::basic_string&& name) {
            Add("onGetCookie " + Quote(url) + " " + Quote(name));
        };
        c.onSetCookie = [this](qel::basic_string&& url, Cookie&& cookie) {
            Add("onSetCookie " + Quote(url) + " " + Describe(cookie));
        };
        c.onAddWhitelistEntry = [this](qel::basic_string&& entry, uint32_t flags, bool regex,
                                       qel::vector<qel::basic_string>&& headers) {
            // Flags are recorded unsigned: the table sends 4294967295, the largest 32-bit value,
            // and a read through a signed type would show up as another number.
            Add("onAddWhitelistEntry " + Quote(entry) + " " + U(flags) + " " +
                (regex ? "true" : "false") + " " + Describe(headers));
        };
        c.onRegisterMatchingScheme = [this](qel::basic_string&& scheme) {
            Add("onRegisterMatchingScheme " + Quote(scheme));
        };
        c.onRegisterJavascriptFunction = [this](qel::basic_string&& name, bool persist,
                                                qel::basic_string&& scope) {
            Add("onRegisterJavascriptFunction " + Quote(name) + " " + (persist ? "true" : "false") +
                " " + Quote(scope));
        };
        c.onRegisterJavascriptVariable = [this](qel::basic_string&& name, JSVariable&& value,
                                                bool persist, qel::basic_string&& scope) {
            Add("onRegisterJavascriptVariable " + Quote(name) + " " + Describe(value) + " " +
                (persist ? "true" : "false") + " " + Quote(scope));
        };
        c.onExecuteJavascriptCallback = [this](int64_t id, qel::vector<JSVariable>&& args) {
            Add("onExecuteJavascriptCallback " + D(id) + " " + Describe(args));
        };
        c.onCleanupJavascriptCallback = [this](int64_t id) {
            Add("onCleanupJavascriptCallback " + D(id));
        };
        c.onClearCookies = [this](bool session) {
            Add(std::string("onClearCookies ") + (session ? "true" : "false"));
        };
        c.onClearWhitelistPermissions = [this]() { Add("onClearWhitelistPermissions"); };
        c.onSetAudioMute = [this](MuteState s) {
            Add("onSetAudioMute " + D(static_cast<int32_t>(s)));
        };
        c.onGetZoom = [this]() { Add("onGetZoom"); };
        // The number tests rely on Number telling close values apart: -0 from 0, and 5e-324 from
        // 0.
        c.onSetZoom = [this](double zoom) { Add("onSetZoom " + Number(zoom)); };
        c.onGetHostZoom = [this](qel::basic_string&& host, uint64_t guid) {
            Add("onGetHostZoom " + Quote(host) + " " + U(guid));
        };
        c.onSetHostZoom = [this](qel::basic_string&& host, double zoom) {
            Add("onSetHostZoom " + Quote(host) + " " + Number(zoom));
        };
        c.onDialogClosed = [this](uint64_t guid, DialogResult result, qel::basic_string&& input) {
            Add("onDialogClosed " + U(guid) + " " + D(static_cast<int32_t>(result)) + " " +
                Quote(input));
        };
        c.onSetScrollPosition = [this](int32_t x, int32_t y) {
            Add("onSetScrollPosition " + D(x) + " " + D(y));
        };
        c.onSetFocus = [this](bool f) { Add(std::string("onSetFocus ") + (f ? "true" : "false")); };
        c.onReset = [this]() { Add("onReset"); };
        c.onReleasePendingTextures = [this]() { Add("onReleasePendingTextures"); };
        return c;
    }
};

// The client's counterpart. It has no slot for the host-zoom answer, code 41, because that message
// goes to a callback registered beforehand with AddPendingHostZoomRequest; the table marks it with
// a null call.
struct ClientRecorder {
    std::vector<std::string> calls;

    void Add(const std::string& call) { calls.push_back(call); }

    BrowserClientCallbacks Make() {
        BrowserClientCallbacks c;
        c.OnReady = [this]() { Add("OnReady"); };
        // The reason is an unsigned 32-bit value, so 4294967295 must be recorded as such and not
        // as -1.
        c.onBrowserDisconnectReason = [this](uint32_t reason) {
            Add("onBrowserDisconnectReason " + U(reason));
        };
        c.OnCookiesCleared = [this]() { Add("OnCookiesCleared"); };
        c.OnPermissionsCleared = [this]() { Add("OnPermissionsCleared"); };
        c.OnPageLoadBegin = [this](qel::basic_string&& url) {
            Add("OnPageLoadBegin " + Quote(url));
        };
        c.OnPageLoadCompleted = [this](qel::basic_string&& url, BrowserState&& state) {
            Add("OnPageLoadCompleted " + Quote(url) + " " + Describe(state));
        };
        c.OnDataPost = [this](qel::basic_string&& key, qel::basic_string&& data) {
            Add("OnDataPost " + Quote(key) + " " + Quote(data));
        };
        c.OnExternalLink = [this](int32_t type, qel::basic_string&& url) {
            Add("OnExternalLink " + D(type) + " " + Quote(url));
        };
        c.OnScrollPositionChanged = [this](vrx::scene::Vec2D&& p) {
            Add("OnScrollPositionChanged " + D(p.x) + " " + D(p.y));
        };
        c.OnScrollSizedChanged = [this](vrx::scene::Vec2D&& p) {
            Add("OnScrollSizedChanged " + D(p.x) + " " + D(p.y));
        };
        c.OnTitleChanged = [this](qel::basic_string&& title) {
            Add("OnTitleChanged " + Quote(title));
        };
        c.OnAudioStateChanged = [this](int32_t state) { Add("OnAudioStateChanged " + D(state)); };
        c.OnGetZoom = [this](double zoom) { Add("OnGetZoom " + Number(zoom)); };
        c.OnGetCookie = [this](int32_t result, qel::basic_string&& url,
                               qel::vector<Cookie>&& cookies) {
            Add("OnGetCookie " + D(result) + " " + Quote(url) + " " + Describe(cookies));
        };
        c.OnCursorRequest = [this](int32_t cursor) { Add("OnCursorRequest " + D(cursor)); };
        c.OnRegisteredFunctionCalled = [this](qel::basic_string&& name,
                                              qel::vector<JSVariable>&& args) {
            Add("OnRegisteredFunctionCalled " + Quote(name) + " " + Describe(args));
        };
        c.OnJavascriptDialog = [this](int32_t type, qel::basic_string&& origin,
                                      qel::basic_string&& message, qel::basic_string&& prompt,
                                      uint64_t guid) {
            Add("OnJavascriptDialog " + D(type) + " " + Quote(origin) + " " + Quote(message) + " " +
                Quote(prompt) + " " + U(guid));
        };
        c.OnJavascriptConsoleMessage = [this](int32_t method, qel::basic_string&& message,
                                              qel::basic_string&& source, int32_t line) {
            Add("OnJavascriptConsoleMessage " + D(method) + " " + Quote(message) + " " +
                Quote(source) + " " + D(line));
        };
        c.OnSchemeLoadBegin = [this](qel::basic_string&& url) {
            Add("OnSchemeLoadBegin " + Quote(url));
        };
        c.AssetUrlRequest = [this](int32_t id, BrowserRequest&& request) {
            Add("AssetUrlRequest " + D(id) + " " + Describe(request));
        };
        c.AssetUrlComplete = [this](int32_t id) { Add("AssetUrlComplete " + D(id)); };
        c.OnReset = [this]() { Add("OnReset"); };
        return c;
    }
};

// What a member must hold; decides which other values count as missing.
enum class Kind { String, Int, UInt, Int64, UInt64, Number, Bool, Object, Any };

// JSON values of another type (or outside the type's range) that a member of the kind refuses.
std::vector<std::string> WrongValues(Kind kind) {
    // The texts are all well-formed JSON, so a refusal comes from the check of the member and is
    // logged as missing fields, not as invalid JSON.
    switch (kind) {
        case Kind::String:
            return {"5", "null", "[\"a\"]", "{}"};
        case Kind::Int:
            // 2147483648 and -2147483649 lie one step outside the 32-bit range. 1e2 equals 100,
            // but the parser gives a number with an exponent as a double, which does not count as
            // an integer.
            return {"\"5\"", "1.5", "2147483648", "-2147483649", "true", "1e2"};
        case Kind::UInt:
            // -1 and 4294967296, which is 2^32, are the nearest integers outside the unsigned
            // 32-bit range.
            return {"-1", "4294967296", "\"1\"", "2.5"};
        case Kind::Int64:
            // The first two are 2^63 and -2^63 - 1, one step beyond each end of the signed range;
            // the first would still fit an unsigned 64-bit member.
            return {"9223372036854775808", "-9223372036854775809", "1.5", "\"1\""};
        case Kind::UInt64:
            // 18446744073709551616 is 2^64, one more than the largest value that fits.
            return {"-1", "18446744073709551616", "1.5", "\"1\""};
        case Kind::Number:
            // No integer is listed here, because a member of this kind accepts integers as well:
            // "zoom":3 reads as 3.
            return {"\"1\"", "null", "true", "[1]"};
        case Kind::Object:
            return {"5", "\"x\"", "[]", "null"};
        case Kind::Bool:
        case Kind::Any:
            // Neither kind has a value that gets the message dropped. A Bool member reads anything
            // but true as false, and an Any member just has to be present, so leaving the member
            // out is the one variant that breaks such a message.
            return {};
    }
    return {};
}

// Pairs a required member with the kind that selects its wrong values. Members that may be missing
// do not belong in these lists, since each listed one must make the message fail when it is left
// out.
struct MemberKind {
    const char* name;
    Kind kind;
};

struct ServiceCase {
    // The message with its required members only, and the call it makes.
    const char* required;
    // The exact line the recorder must hold after the required text alone, including the defaults
    // of whatever the text leaves out.
    const char* requiredCall;
    // The optional members added to it (an object's members), and the call then.
    const char* optional;
    // An owned string, unlike its neighbours, because the config entry builds it at run time with
    // Replace. Entries with "{}" as optional members repeat the required call here.
    std::string fullCall;
    // Null for messages without required members. Such entries also have an empty member list, so
    // no broken variant is made from them and the null pointer is never turned into a std::string.
    const char* missingText;
    // Names the required members other than "type", whose absence is a different error and has its
    // own test.
    std::vector<MemberKind> members;
};

// The smallest config message that is accepted. It is also the base of the colour test, which
// swaps in other background_color objects, so its other members must stay valid for that test to
// reach the colour check.
const char kConfigRequired[] =
    R"({"type":0,"enable_local_storage":true,"start_url":"https://start.test/",)"
    R"("allow_all_certs":true,"enable_plugins":true,"user_agent":"Agent/1",)"
    R"("background_color":{"r":1,"g":2,"b":3,"a":4},"locale":5,"show_native_scrollbar":true,)"
    R"("enable_javascript_console":true,"browser_process_rate":16,)"
    R"("enable_hardware_acceleration":false})";

// Fields the message does not carry, such as report=true, debug=0 and the empty cache, show the
// values they have when nothing is sent, so a change of such a default fails here. The four colour
// channels differ from one another, which exposes two that are swapped.
const char kConfigCall[] =
    R"(onBrowserConfig {agent="Agent/1" certs=true storage=true plugins=true console=true )"
    R"(start="https://start.test/" cache="" error="" reports="" report=true dialog=false )"
    R"(crash=false shared=false debug=0 color=1,2,3,4 locale=5 scrollbar=true hw=false )"
    R"(rate=16})";

// Replaces the first match and returns the text as it was when there is none. A stale search
// string therefore leaves the expected call without the change and the comparison fails, rather
// than passing by accident.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// One entry for each service code, 0 to 26 in order. Three tests draw on it: delivery of the
// values, the added and doubled members, and the dropped messages. Many entries use values at the
// edge of a type, such as a callback id of -2^63 or a guid of 2^64 - 1, so that a narrower read
// cannot pass.
std::vector<ServiceCase> ServiceCases() {
    // The navigate entry shows the header rules. Its elements X-B, A, A again and a become
    // {"A":"1","X-B":"2","a":"lower"}: the first of two equal names wins, names differing in case
    // are separate, and the order is by bytes, capitals first. In the whitelist entry the element
    // 5 is skipped, and in the variable entry an empty object {} reads as null.
    return {
        {kConfigRequired,
         kConfigCall,
         R"({"cache_path":"C:\\cache"})",
         Replace(kConfigCall, "cache=\"\"", R"(cache="C:\\cache")"),
         "Received browser initialize event with missing fields.",
         {{"enable_local_storage", Kind::Bool},
          {"start_url", Kind::String},
          {"allow_all_certs", Kind::Bool},
          {"enable_plugins", Kind::Bool},
          {"user_agent", Kind::String},
          {"background_color", Kind::Object},
          {"locale", Kind::Int},
          {"show_native_scrollbar", Kind::Bool},
          {"enable_javascript_console", Kind::Bool},
          {"browser_process_rate", Kind::Int},
          {"enable_hardware_acceleration", Kind::Bool}}},
        {R"({"type":1,"nav_type":0,"url":"https://a.test/"})",
         R"(onNavigate 0 "https://a.test/" {})",
         R"({"header_map":[{"key":"X-B","value":"2"},{"key":"A","value":"1"},)"
         R"({"key":"A","value":"dup"},{"key":"a","value":"lower"}]})",
         R"(onNavigate 0 "https://a.test/" {"A":"1","X-B":"2","a":"lower"})",
         "Received browser navigate with missing fields.",
         {{"nav_type", Kind::Int}, {"url", Kind::String}}},
        {R"({"type":2,"key":"k","path":"C:/files/a.txt"})",
         R"(onRegisterFile "k" "C:/files/a.txt")",
         "{}",
         R"(onRegisterFile "k" "C:/files/a.txt")",
         "Received register file with missing fields.",
         {{"key", Kind::String}, {"path", Kind::String}}},
        {R"({"type":3,"key":"k","json":"{\"a\":[1]}"})",
         R"(onRegisterJson "k" "{\"a\":[1]}")",
         "{}",
         R"(onRegisterJson "k" "{\"a\":[1]}")",
         "Received register JSON with missing fields.",
         {{"key", Kind::String}, {"json", Kind::String}}},
        {R"({"type":4,"key":"k","path":"p/index.html","content_type":99})",
         R"(onRegisterLocalUrl "k" "p/index.html" 99)",
         "{}",
         R"(onRegisterLocalUrl "k" "p/index.html" 99)",
         "Received register local URL with missing fields.",
         {{"key", Kind::String}, {"path", Kind::String}, {"content_type", Kind::Int}}},
        {R"({"type":5,"key":"asset-key"})",
         R"(onRegisterAssetUrl "asset-key")",
         "{}",
         R"(onRegisterAssetUrl "asset-key")",
         "Received register asset URL with missing fields.",
         {{"key", Kind::String}}},
        {R"({"type":6,"request_id":7,"response":{"status":206,)"
         R"("header_map":[{"key":"Content-Type","value":"text/plain"}]},"size":100,"guid":"g-1"})",
         R"(onAssetResponse 7 100 "g-1" {status=206 headers={"Content-Type":"text/plain"} )"
         R"(certificates=[]})",
         "{}",
         R"(onAssetResponse 7 100 "g-1" {status=206 headers={"Content-Type":"text/plain"} )"
         R"(certificates=[]})",
         "Received asset response with missing fields.",
         {{"request_id", Kind::Int},
          {"response", Kind::Any},
          {"size", Kind::Int},
          {"guid", Kind::String}}},
        {R"({"type":7,"url":"https://a.test/","cookie":{"name":"n","value":"v",)"
         R"("domain":".a.test","path":"/","expir":1500000000.5,"secureonly":true,)"
         R"("httponly":true}})",
         R"(onSetCookie "https://a.test/" {"n"="v" domain=".a.test" path="/" )"
         R"(expires=1500000000.5 secure=true httponly=true})",
         "{}",
         R"(onSetCookie "https://a.test/" {"n"="v" domain=".a.test" path="/" )"
         R"(expires=1500000000.5 secure=true httponly=true})",
         "Received set cookie with missing fields.",
         {{"url", Kind::String}, {"cookie", Kind::Object}}},
        {R"({"type":8,"url":"https://a.test/","name":"sid"})",
         R"(onGetCookie "https://a.test/" "sid")",
         "{}",
         R"(onGetCookie "https://a.test/" "sid")",
         "Received get cookie with missing fields.",
         {{"url", Kind::String}, {"name", Kind::String}}},
        {R"({"type":9,"entry":"https://a\\.test/.*","flags":4294967295,"is_regex":true})",
         R"(onAddWhitelistEntry "https://a\\.test/.*" 4294967295 true [])",
         R"({"whitelisted_response_headers":["X-A",5,"Set-Cookie"]})",
         R"(onAddWhitelistEntry "https://a\\.test/.*" 4294967295 true ["X-A","Set-Cookie"])",
         "Received add whitelist entry with missing fields.",
         {{"entry", Kind::String}, {"flags", Kind::UInt}, {"is_regex", Kind::Bool}}},
        {R"({"type":10,"name":"f","persist":true,"scope":"window.scene"})",
         R"(onRegisterJavascriptFunction "f" true "window.scene")",
         "{}",
         R"(onRegisterJavascriptFunction "f" true "window.scene")",
         "Received browser register javascript function with missing fields.",
         {{"name", Kind::String}, {"persist", Kind::Bool}, {"scope", Kind::String}}},
        {R"({"type":11,"name":"v","value":{"array":[{"bool":true},{"number":2},)"
         R"({"string":"x"},{"function":-5},{}]},"persist":true,"scope":"s"})",
         R"(onRegisterJavascriptVariable "v" [true,2,"x",fn:-5,null] true "s")",
         "{}",
         R"(onRegisterJavascriptVariable "v" [true,2,"x",fn:-5,null] true "s")",
         "Received browser register javascript variable with missing fields.",
         {{"name", Kind::String},
          {"value", Kind::Any},
          {"persist", Kind::Bool},
          {"scope", Kind::String}}},
        {R"({"type":12,"callback_id":-9223372036854775808,"args":[{"number":1.5},{}]})",
         R"(onExecuteJavascriptCallback -9223372036854775808 [1.5,null])",
         "{}",
         R"(onExecuteJavascriptCallback -9223372036854775808 [1.5,null])",
         "Received call javascript callback with missing fields.",
         {{"callback_id", Kind::Int64}, {"args", Kind::Any}}},
        {R"({"type":13,"callback_id":9223372036854775807})",
         R"(onCleanupJavascriptCallback 9223372036854775807)",
         "{}",
         R"(onCleanupJavascriptCallback 9223372036854775807)",
         "Received cleanup javascript callback with missing fields.",
         {{"callback_id", Kind::Int64}}},
        {R"({"type":14,"include_session":true})",
         R"(onClearCookies true)",
         "{}",
         R"(onClearCookies true)",
         "Received browser clear cookies with missing fields.",
         {{"include_session", Kind::Bool}}},
        {R"({"type":15})",
         "onClearWhitelistPermissions",
         "{}",
         "onClearWhitelistPermissions",
         nullptr,
         {}},
        {R"({"type":16,"state":1})",
         "onSetAudioMute 1",
         "{}",
         "onSetAudioMute 1",
         "Received browser set audio mute with missing fields.",
         {{"state", Kind::Int}}},
        {R"({"type":17})", "onGetZoom", "{}", "onGetZoom", nullptr, {}},
        {R"({"type":18,"zoom":1.25})",
         "onSetZoom 1.25",
         "{}",
         "onSetZoom 1.25",
         "Received set zoom message with missing fields.",
         {{"zoom", Kind::Number}}},
        {R"({"type":19,"host":"h.test","guid":18446744073709551615})",
         R"(onGetHostZoom "h.test" 18446744073709551615)",
         "{}",
         R"(onGetHostZoom "h.test" 18446744073709551615)",
         "Received get host zoom message with missing fields.",
         {{"host", Kind::String}, {"guid", Kind::UInt64}}},
        {R"({"type":20,"host":"h.test","zoom":-2})",
         R"(onSetHostZoom "h.test" -2)",
         "{}",
         R"(onSetHostZoom "h.test" -2)",
         "Received set host zoom message with missing fields.",
         {{"host", Kind::String}, {"zoom", Kind::Number}}},
        {R"({"type":21,"guid":12345678901234567890,"result":7,"input":"typed"})",
         R"(onDialogClosed 12345678901234567890 7 "typed")",
         "{}",
         R"(onDialogClosed 12345678901234567890 7 "typed")",
         "Received dialog closed message with missing fields.",
         {{"guid", Kind::UInt64}, {"result", Kind::Int}, {"input", Kind::String}}},
        {R"({"type":22,"x":-2147483648,"y":2147483647})",
         "onSetScrollPosition -2147483648 2147483647",
         "{}",
         "onSetScrollPosition -2147483648 2147483647",
         "Received set scroll position message with missing fields.",
         {{"x", Kind::Int}, {"y", Kind::Int}}},
        {R"({"type":23,"f":true})",
         "onSetFocus true",
         "{}",
         "onSetFocus true",
         "Received set focus message with missing fields.",
         {{"f", Kind::Bool}}},
        {R"({"type":24,"scheme":"myscheme"})",
         R"(onRegisterMatchingScheme "myscheme")",
         "{}",
         R"(onRegisterMatchingScheme "myscheme")",
         "Received a register matching scheme request entry with missing fields.",
         {{"scheme", Kind::String}}},
        {R"({"type":25})", "onReset", "{}", "onReset", nullptr, {}},
        {R"({"type":26})",
         "onReleasePendingTextures",
         "{}",
         "onReleasePendingTextures",
         nullptr,
         {}},
    };
}

// The node with one member removed, or its value replaced (by the first member of that name).
JsonNode Without(JsonNode node, const std::string& name) {
    // The node came in by value, so the edits below leave the caller's tree untouched and one
    // parsed message can serve as the base of many variants.
    for (size_t i = 0; i < node.members.size(); ++i) {
        if (node.members[i].first == name) {
            node.members.erase(node.members.begin() + static_cast<long>(i));
            // Stops at the first match, since the erase has shifted the later members down by one
            // and a second member of that name should stay.
            break;
        }
    }
    return node;
}

JsonNode With(JsonNode node, const std::string& name, const std::string& value) {
    // A name that is not found leaves the message unchanged. In the tests for dropped messages
    // that makes the read succeed and the check fail, so a misspelt name in a table comes to
    // light.
    for (auto& member : node.members) {
        if (member.first == name) {
            // The value is parsed as JSON, so a string needs its own quotes: "\"1\"" puts in the
            // string 1, while "1" puts in the number.
            member.second = Json(value);
            break;
        }
    }
    return node;
}

// The messages that lack one required member, or hold a wrong value in it: one text per member
// left out and one per wrong value.
std::vector<std::string> BrokenVariants(const JsonNode& message,
                                        const std::vector<MemberKind>& members) {
    // Breaks one member at a time, which ties each failure to one check. For a navigate message,
    // nav_type gives 1 + 6 texts and url 1 + 4, so 12 in all.
    std::vector<std::string> variants;
    for (const MemberKind& member : members) {
        variants.push_back(ToJson(Without(message, member.name)));
        for (const std::string& wrong : WrongValues(member.kind)) {
            variants.push_back(ToJson(With(message, member.name, wrong)));
        }
    }
    return variants;
}

// A message that is either accepted, making one call and logging nothing, or refused with one
// error line.
struct RangeCase {
    const char* text;
    const char* logged;  // null: accepted
};

// A serializer reading for one side, its slots recorded by Recorder.
template <typename Recorder>
class SideTest : public ::testing::Test {
protected:
    // Building codec_ calls Make on recorder_, so the recorder has to exist by then; the order of
    // the two members below sees to that. The type of the record Make returns also decides which
    // side's messages the serializer reads.
    SideTest() : codec_(recorder_.Make()) {}

    // The calls one text makes.
    std::vector<std::string> Read(const std::string& text) {
        // Clearing first means the result holds the calls of this text alone. The serializer
        // itself is not reset, so pending host-zoom requests carry over from one Read to the next
        // within a test.
        recorder_.calls.clear();
        codec_.ReadMessage(Text(text));
        return recorder_.calls;
    }

    template <size_t N>
    void ExpectAcceptedOrRefused(const RangeCase (&cases)[N]) {
        for (const RangeCase& c : cases) {
            SCOPED_TRACE(c.text);
            // Created inside the loop, so each case starts with no lines and the exact counts
            // below refer to that case.
            LogLines log;
            const std::vector<std::string> calls = Read(c.text);
            if (c.logged == nullptr) {
                // An accepted case is checked for one call but not for the values in it; the
                // tables of calls cover those.
                EXPECT_EQ(calls.size(), 1u);
                EXPECT_TRUE(log.lines.empty());
            } else {
                EXPECT_TRUE(calls.empty());
                // The expected text ends with the refused value, as in "Type: '7'", and Count
                // compares the end of the line, so the logged value is checked along with the
                // message.
                EXPECT_EQ(log.Count("VRX_Browser", c.logged, LogLevel::ERROR), 1);
                EXPECT_EQ(log.lines.size(), 1u);
            }
        }
    }

    // Must stay declared before codec_: members are built in this order and destroyed in reverse,
    // so the slots never point to a recorder that does not exist yet or is already gone.
    Recorder recorder_;
    MessageSerializer codec_;
};

// The fixture on service callbacks: its serializer knows codes 0 to 26 and reports the client's
// codes as unknown.
class ServiceSide : public SideTest<ServiceRecorder> {};

TEST_F(ServiceSide, EveryMessageReachesItsSlotOnceWithTheValuesSent) {
    for (const ServiceCase& c : ServiceCases()) {
        SCOPED_TRACE(c.required);
        // One recorder spans the three reads of a case, so the check at the end of the loop covers
        // the doubled message as well as the plain one.
        LogLines log;
        EXPECT_EQ(Read(c.required), std::vector<std::string>{c.requiredCall});

        // All members, then members the protocol does not name, then a second member of every
        // name (the type too) holding null: the first of each counts.
        JsonNode full = Json(c.required);
        for (auto& member : Json(c.optional).members) {
            full.members.push_back(member);
        }
        EXPECT_EQ(Read(ToJson(full)), std::vector<std::string>{c.fullCall});
        JsonNode doubled = full;
        // The unknown member holds nested values, so ignoring it has to work for whole subtrees
        // and not just for plain values.
        doubled.members.emplace_back("unknown_member", Json(R"({"a":[1,{"b":null}]})"));
        // Walks full while adding to doubled, its copy; adding to the vector being walked would
        // invalidate the loop's iterators.
        for (const auto& member : full.members) {
            // If the last member won, the doubled code 99 would make the message unknown, and the
            // nulls would make required members count as missing. The same call as before
            // therefore shows that the first one is used.
            doubled.members.emplace_back(member.first,
                                         Json(member.first == "type" ? "99" : "null"));
        }
        EXPECT_EQ(Read(ToJson(doubled)), std::vector<std::string>{c.fullCall});
        EXPECT_EQ(log.CountAtLeast(LogLevel::WARNING), 0);
    }
}

TEST_F(ServiceSide, OptionalMembersTakeTheirDefaults) {
    struct Case {
        const char* text;
        const char* call;
    };
    // In the third text only the last of four header elements has both a string key and a string
    // value, so one header remains. The variable entry breaks two members at once: [1] is not an
    // object and reads as null, and persist 1 is not the value true and reads as false.
    const Case cases[] = {
        // No header map, or one that is not an array: no headers. Elements lacking a string
        // key or value are skipped.
        {R"({"type":1,"nav_type":2,"url":"u"})", R"(onNavigate 2 "u" {})"},
        {R"({"type":1,"nav_type":3,"url":"u","header_map":"X: 1"})", R"(onNavigate 3 "u" {})"},
        {R"({"type":1,"nav_type":1,"url":"u","header_map":[5,{"key":"k"},{"key":1,"value":"v"},)"
         R"({"key":"ok","value":"1"}]})",
         R"(onNavigate 1 "u" {"ok":"1"})"},
        {R"({"type":9,"entry":"e","flags":0,"is_regex":false,"whitelisted_response_headers":7})",
         R"(onAddWhitelistEntry "e" 0 false [])"},
        // Values of another type where the protocol gives a rule for them.
        {R"({"type":6,"request_id":1,"response":"not an object","size":0,"guid":""})",
         R"(onAssetResponse 1 0 "" {status=0 headers={} certificates=[]})"},
        {R"({"type":11,"name":"v","value":[1],"persist":1,"scope":""})",
         R"(onRegisterJavascriptVariable "v" null false "")"},
        {R"({"type":12,"callback_id":1,"args":{"number":1}})",
         R"(onExecuteJavascriptCallback 1 [])"},
        {R"({"type":12,"callback_id":0,"args":null})", R"(onExecuteJavascriptCallback 0 [])"},
        // Integers are converted where any number is taken.
        {R"({"type":18,"zoom":3})", "onSetZoom 3"},
        {R"({"type":20,"host":"h","zoom":1e-300})", R"(onSetHostZoom "h" 1e-300)"},
        // A cookie's members are all optional.
        {R"({"type":7,"url":"u","cookie":{"expir":"soon","secureonly":1}})",
         R"(onSetCookie "u" {""="" domain="" path="" expires=0 secure=false httponly=false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogLines log;
        EXPECT_EQ(Read(c.text), std::vector<std::string>{c.call});
        // Falling back to a default counts as normal input, so neither a warning nor an error may
        // appear; lines below warning level are allowed.
        EXPECT_EQ(log.CountAtLeast(LogLevel::WARNING), 0);
    }
}

TEST_F(ServiceSide, AMissingOrMistypedRequiredMemberDropsTheMessage) {
    for (const ServiceCase& c : ServiceCases()) {
        // Codes without required members, such as 15 and 17, produce no variants, so the inner
        // loop does not run for them and their null missingText is not used.
        for (const std::string& text : BrokenVariants(Json(c.required), c.members)) {
            SCOPED_TRACE(text);
            LogLines log;
            EXPECT_TRUE(Read(text).empty());
            EXPECT_EQ(log.Count("VRX_Browser", c.missingText, LogLevel::ERROR), 1);
            // Together with the count before it this allows one line per dropped message, even for
            // a member that is both present and wrong.
            EXPECT_EQ(log.lines.size(), 1u);
        }
    }
}

TEST_F(ServiceSide, EnumeratedValuesOutsideTheirRangeAreRefusedWithTheValue) {
    // The cases sit at the edges: navigation type 4 is the last one accepted and 5 the first
    // refused, mute states 0 and 1 pass and 2 does not, and -1 stands for the values below zero.
    // The logged number must be the one received.
    const RangeCase cases[] = {
        {R"({"type":1,"nav_type":7,"url":"u"})", "Received invalid navigation type. | Type: '7'"},
        {R"({"type":1,"nav_type":-1,"url":"u"})", "Received invalid navigation type. | Type: '-1'"},
        {R"({"type":1,"nav_type":5,"url":"u"})", "Received invalid navigation type. | Type: '5'"},
        {R"({"type":1,"nav_type":4,"url":"u"})", nullptr},
        {R"({"type":16,"state":2})", "Received invalid mute state. | Type: '2'"},
        {R"({"type":16,"state":-1})", "Received invalid mute state. | Type: '-1'"},
        {R"({"type":16,"state":0})", nullptr},
        // Passed on as they are.
        {R"({"type":4,"key":"k","path":"p","content_type":-3})", nullptr},
        {R"({"type":21,"guid":1,"result":-100,"input":""})", nullptr},
    };
    ExpectAcceptedOrRefused(cases);
}

TEST_F(ServiceSide, OnlyJsonTrueIsTrue) {
    // These values are of the wrong type or false, yet the member is there. The message is
    // therefore still delivered, with false, unlike one that lacks the member and is dropped.
    const char* const falseValues[] = {"1", "\"true\"", "null", "false", "{}", "[true]"};
    for (const char* value : falseValues) {
        SCOPED_TRACE(value);
        // For the value 1 the text becomes {"type":23,"f":1}, and the recorded call must be
        // "onSetFocus false".
        EXPECT_EQ(Read(std::string(R"({"type":23,"f":)") + value + "}"),
                  std::vector<std::string>{"onSetFocus false"});
        EXPECT_EQ(Read(std::string(R"({"type":14,"include_session":)") + value + "}"),
                  std::vector<std::string>{"onClearCookies false"});
    }
    EXPECT_EQ(Read(R"({"type":23,"f":true})"), std::vector<std::string>{"onSetFocus true"});
}

TEST_F(ServiceSide, BackgroundColourChannelsAreRequiredAndClamped) {
    const JsonNode config = Json(kConfigRequired);
    // A copy of the colour object, so each variant below changes one channel of the original 1, 2,
    // 3, 4.
    const JsonNode color = *config.Find("background_color");
    for (const char* channel : {"r", "g", "b", "a"}) {
        // Four bad forms for each of four channels give 16 messages. 256e10 is far beyond 255, but
        // it is refused and not clamped: written with an exponent it parses as a double, and
        // clamping applies to integers.
        for (const JsonNode& bad : {Without(color, channel), With(color, channel, "\"1\""),
                                    With(color, channel, "1.5"), With(color, channel, "256e10")}) {
            const std::string text = ToJson(With(config, "background_color", ToJson(bad)));
            SCOPED_TRACE(text);
            LogLines log;
            EXPECT_TRUE(Read(text).empty());
            // A bad channel has a log text of its own, separate from the one for a missing config
            // member, so the log tells an incomplete colour from an absent one.
            EXPECT_EQ(log.Count("VRX_Browser",
                                "Received browser initialize color event with missing fields.",
                                LogLevel::ERROR),
                      1);
            EXPECT_EQ(log.lines.size(), 1u);
        }
    }
    // Integers outside 0 to 255 are pulled to the nearest end: 300 becomes 255 and -5 becomes 0,
    // while 0 and 255 pass through unchanged.
    const std::vector<std::string> calls =
        Read(ToJson(With(config, "background_color", R"({"r":300,"g":-5,"b":0,"a":255})")));
    EXPECT_EQ(calls,
              std::vector<std::string>{Replace(kConfigCall, "color=1,2,3,4", "color=255,0,0,255")});
}

TEST_F(ServiceSide, NumbersReadAsTheClosestDoubleOrAsTheirInteger) {
    struct Case {
        const char* number;
        const char* zoom;  // null: the text is refused
    };
    // The texts probe rounding and the ends of the double range. 2.4703282292062328e-324 lies just
    // above half of the smallest double, so it rounds up to 5e-324 and not down to 0. 1e-400 is
    // too small for any double and gives 0, with a minus sign kept, whereas 1e309 is too large and
    // fails.
    const Case cases[] = {
        {"123456789.123456789", "123456789.12345679"},
        {"0.1", "0.1"},
        {"2.2250738585072011e-308", "2.225073858507201e-308"},
        {"2.4703282292062328e-324", "5e-324"},
        {"1e-400", "0"},
        {"-1e-400", "-0"},
        {"0e39", "0"},
        {"0.000e300", "0"},
        {"-0.0", "-0"},
        {"184467440737095516159", "1.844674407370955e+20"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"1e309", nullptr},
        {"1.8e308", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        LogLines log;
        const std::vector<std::string> calls =
            Read(std::string(R"({"type":18,"zoom":)") + c.number + "}");
        if (c.zoom == nullptr) {
            EXPECT_TRUE(calls.empty());
            // A number too large for a double is a parse error, so the message is refused as
            // invalid JSON and not as one with a missing zoom.
            EXPECT_EQ(log.Count("VRX_Browser", kInvalidJson, LogLevel::ERROR), 1);
        } else {
            // ASSERT stops here when nothing was recorded, because the next line reads calls[0].
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], std::string("onSetZoom ") + c.zoom);
            // The same closest double as the C library's conversion.
            EXPECT_EQ(Number(std::strtod(c.number, nullptr)), c.zoom);
        }
    }
    // Integers keep their types: "-0" is the integer 0, 2^63 fits only unsigned 64 bits.
    EXPECT_EQ(Read(R"({"type":22,"x":-0,"y":2147483647})"),
              std::vector<std::string>{"onSetScrollPosition 0 2147483647"});
    // 9223372036854775808 is 2^63, too large for a signed 64-bit integer; the guid is unsigned and
    // takes it exactly.
    EXPECT_EQ(Read(R"({"type":19,"host":"h","guid":9223372036854775808})"),
              std::vector<std::string>{R"(onGetHostZoom "h" 9223372036854775808)"});
    // The same number is refused for a callback id, which is signed and ends at
    // 9223372036854775807. The smallest signed value, in the next check, still fits.
    EXPECT_TRUE(Read(R"({"type":13,"callback_id":9223372036854775808})").empty());
    EXPECT_EQ(Read(R"({"type":13,"callback_id":-9223372036854775808})"),
              std::vector<std::string>{"onCleanupJavascriptCallback -9223372036854775808"});
}

TEST_F(ServiceSide, StringsEndAtTheirFirstNul) {
    EXPECT_EQ(Read(R"({"type":5,"key":"ab\u0000cd"})"),
              std::vector<std::string>{R"(onRegisterAssetUrl "ab")"});
    // A NUL in the received text itself ends the text.
    const std::string withNul("{\"type\":5,\"key\":\"k\"}\0garbage", 28);
    // The 28 characters are 20 of message, one NUL and the seven of "garbage". Without the stop at
    // the NUL the trailing word would make the text invalid JSON.
    EXPECT_EQ(Read(withNul), std::vector<std::string>{R"(onRegisterAssetUrl "k")"});
}

TEST_F(ServiceSide, TextsThatAreNotAMessageAreInvalidJson) {
    // Two groups share one outcome. Some texts do not parse: empty, cut short, with a trailing
    // comma, single quotes or something after the object. Others are well-formed, but have an
    // array, string or number at the root, or a code that is absent, a string, 1.5, null or
    // 2147483648, which is one above the 32-bit range.
    const char* const texts[] = {
        "",
        "   ",
        "not json",
        R"({"type":"1","nav_type":0,"url":"u"})",
        R"({"type":1.5})",
        R"({"type":2147483648})",
        R"({"type":null})",
        R"({"nav_type":0,"url":"u"})",
        R"([{"type":17}])",
        R"("type")",
        R"(17)",
        R"({"type":17} {"type":17})",
        R"({"type":17}x)",
        R"({"type":17)",
        R"({"type":17,})",
        R"({'type':17})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        LogLines log;
        EXPECT_TRUE(Read(text).empty());
        EXPECT_EQ(log.Count("VRX_Browser", kInvalidJson, LogLevel::ERROR), 1);
        EXPECT_EQ(log.lines.size(), 1u);
    }
    // Whitespace around the object is allowed.
    EXPECT_EQ(Read(" \r\n\t{\"type\" : 17 }\n"), std::vector<std::string>{"onGetZoom"});
}

TEST_F(ServiceSide, CodesOutsideTheServiceMessagesAreUnknown) {
    // 27 is the first client code, next to the last service code 26; 48 and 49 are client codes
    // too, and 50 belongs to neither side. The minimum is written as a subtraction because the
    // literal 2147483648 does not fit an int, and the list needs elements of one type.
    for (int code : {27, 48, 49, 50, -1, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(code);
        LogLines log;
        EXPECT_TRUE(Read("{\"type\":" + std::to_string(code) + "}").empty());
        // The code is part of the expected text, so -2147483648 has to be logged with its sign and
        // all its digits.
        EXPECT_EQ(log.Count("VRX_Browser",
                            "Unknown browser service message type. | Code: '" +
                                std::to_string(code) + "'",
                            LogLevel::ERROR),
                  1);
    }
}

TEST_F(ServiceSide, LargeMessagesAreReadWhole) {
    // Beyond the first chunk of the parse pool, and beyond one further chunk.
    for (size_t length : {size_t{3000}, size_t{200000}}) {
        std::string url = "https://a.test/";
        while (url.size() < length) {
            // The letter depends on the position, so a block that is lost, repeated or moved
            // changes the URL; one repeated letter would hide such a mix-up unless the length
            // changed.
            url += static_cast<char>('a' + url.size() % 26);
        }
        std::string headers;
        std::string expected;
        // The 300 headers also check that many small strings survive next to one long URL in the
        // same message.
        for (int i = 0; i < 300; ++i) {
            char key[16];
            // Three digits with leading zeros make the order of the bytes equal to the order of
            // the numbers. Without them X-10 would come before X-2 in the map, and the expected
            // text, built in counting order, would not match.
            std::snprintf(key, sizeof key, "X-%03d", i);
            headers += std::string(i > 0 ? "," : "") + R"({"key":")" + key + R"(","value":")" +
                       std::to_string(i) + "\"}";
            expected +=
                std::string(i > 0 ? "," : "") + "\"" + key + "\":\"" + std::to_string(i) + "\"";
        }
        // For the longer length the expected line holds some 200000 letters and the 300 headers,
        // so a cut anywhere in the message shows.
        EXPECT_EQ(Read(R"({"type":1,"nav_type":0,"url":")" + url + R"(","header_map":[)" + headers +
                       "]}"),
                  std::vector<std::string>{"onNavigate 0 \"" + url + "\" {" + expected + "}"});
    }
    // The next small message still reads normally.
    EXPECT_EQ(Read(R"({"type":17})"), std::vector<std::string>{"onGetZoom"});
}

TEST_F(ServiceSide, DeepNestingNeitherOverflowsTheStackNorReachesTheReaders) {
    // A parser that called itself for each level would need 200000 nested calls here and could run
    // out of stack; the message has to be read without that.
    const int depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    LogLines log;
    // The deep value sits in a member the protocol does not name, so once it has been parsed the
    // message counts as an ordinary GetZoom.
    EXPECT_EQ(Read(R"({"type":17,"unknown":)" + deep + "}"), std::vector<std::string>{"onGetZoom"});
    // The same depth with the brackets left open: the parser must also report an error from deep
    // inside without overflowing the stack.
    EXPECT_TRUE(Read(R"({"type":17,"unknown":)" + std::string(depth, '[') + "}").empty());
    // The recorder has been running since before the closed text was read, so a count of one also
    // shows that the closed text was not refused.
    EXPECT_EQ(log.Count("VRX_Browser", kInvalidJson, LogLevel::ERROR), 1);

    // A JavaScript value nested beyond the readers' bound arrives cut, with a warning.
    std::string value;
    // Builds 1000 arrays, each the only element of the one around it, with the number 1 in the
    // middle. That is far beyond the limit of 64 in the warning, but harmless to the parser.
    for (int i = 0; i < 1000; ++i) {
        value += R"({"array":[)";
    }
    value += R"({"number":1})";
    for (int i = 0; i < 1000; ++i) {
        value += "]}";
    }
    const std::vector<std::string> calls =
        Read(R"({"type":11,"name":"v","value":)" + value + R"(,"persist":true,"scope":"s"})");
    ASSERT_EQ(calls.size(), 1u);
    // The expected call has 63 opening brackets and then null where the next array would stand, so
    // the outer levels are kept and just the part below the limit is lost. The message is still
    // delivered.
    const std::string head = "onRegisterJavascriptVariable \"v\" " + std::string(63, '[') + "null";
    // Compares the start alone, which leaves the closing brackets and the remaining arguments out;
    // on failure the first 100 characters are printed instead of the whole line.
    EXPECT_EQ(calls[0].compare(0, head.size(), head), 0) << calls[0].substr(0, 100);
    EXPECT_EQ(log.Count("VRX_Browser",
                        "[MessageSerializer] JS value nested deeper than 64; deeper values read "
                        "as null",
                        LogLevel::WARNING),
              1);
}

TEST_F(ServiceSide, AHandlerMayWriteItsAnswerWhileTheMessageIsRead) {
    std::string answer;
    BrowserServiceCallbacks callbacks;
    MessageSerializer* self = nullptr;
    // The slot writes with the same serializer that is in the middle of ReadMessage. If reading
    // held a lock or a buffer that writing also needs, this nested call would hang or spoil one of
    // the two.
    callbacks.onGetZoom = [&self, &answer]() { answer = Str(self->WriteGetZoom(1.5)); };
    MessageSerializer codec(std::move(callbacks));
    // The slot must exist before the serializer, and yet needs its address. It therefore captures
    // the pointer by reference, and the pointer is set here, before the first message is read.
    self = &codec;
    codec.ReadMessage(Text(R"({"type":17})"));
    // The question has code 17 and its answer code 40, since the two directions use separate code
    // ranges.
    EXPECT_EQ(answer, R"({"type":40,"zoom":1.5})");
}

// Client side.

class ClientSide : public SideTest<ClientRecorder> {};

struct ClientCase {
    const char* text;
    // Null for the host-zoom answer, which has no slot; its delivery is checked in the test of
    // pending requests.
    const char* call;
    const char* missingText;
    // What a serializer without slots logs for this message. The name in brackets is that of the
    // slot, so the expected text differs from entry to entry.
    const char* emptySlotText;
    std::vector<MemberKind> members;
};

// One entry for each client code, 27 to 49 in order, used for delivery, for empty slots and for
// broken members.
std::vector<ClientCase> ClientCases() {
    // Several entries pass a wrong type where the reader is lenient: a browser_state that is a
    // string gives the default state, and cookies or a header_map given as {} count as empty.
    // Members of kind Any still have to be present, whereas "args" of code 35 is not listed as
    // required. Codes 36 and 37 share one text for missing fields, so that text does not tell them
    // apart.
    return {
        {R"({"type":27})", "OnReady", nullptr, "[OnReady] callback not assigned.", {}},
        {R"({"type":28,"reason":4294967295})",
         "onBrowserDisconnectReason 4294967295",
         "Received browser termination error message with missing fields.",
         "[onBrowserDisconnectReason] callback not assigned.",
         {{"reason", Kind::UInt}}},
        {R"({"type":29})",
         "OnCookiesCleared",
         nullptr,
         "[OnCookiesCleared] callback not assigned.",
         {}},
        {R"({"type":30})",
         "OnPermissionsCleared",
         nullptr,
         "[OnPermissionsCleared] callback not assigned.",
         {}},
        {R"({"type":31,"new_url":"about:blank"})",
         R"(OnPageLoadBegin "about:blank")",
         "Received page load begin with missing fields.",
         "[OnPageLoadBegin] callback not assigned.",
         {{"new_url", Kind::String}}},
        {R"({"type":32,"new_url":"u","browser_state":"not an object"})",
         R"(OnPageLoadCompleted "u" {error=0 back=false forward=false response={status=0 )"
         R"(headers={} certificates=[]}})",
         "Received page load complete with missing fields.",
         "[OnPageLoadCompleted] callback not assigned.",
         {{"new_url", Kind::String}, {"browser_state", Kind::Any}}},
        {R"({"type":33,"key":"k","data":"d"})",
         R"(OnDataPost "k" "d")",
         "Received data post with missing fields.",
         "[OnDataPost] callback not assigned.",
         {{"key", Kind::String}, {"data", Kind::String}}},
        {R"({"type":34,"link_type":-3,"url":"u"})",
         R"(OnExternalLink -3 "u")",
         "Received browser external link with missing fields.",
         "[OnExternalLink] callback not assigned.",
         {{"link_type", Kind::Int}, {"url", Kind::String}}},
        {R"({"type":35,"name":"f","args":"not an array"})",
         R"(OnRegisteredFunctionCalled "f" [])",
         "Received registered function called with missing fields.",
         "[OnRegisteredFunctionCalled] callback not assigned.",
         {{"name", Kind::String}}},
        {R"({"type":36,"x":1,"y":-2})",
         "OnScrollPositionChanged 1 -2",
         "Received browser scroll position change with missing fields.",
         "[OnScrollPositionChanged] callback not assigned.",
         {{"x", Kind::Int}, {"y", Kind::Int}}},
        {R"({"type":37,"x":800,"y":6000})",
         "OnScrollSizedChanged 800 6000",
         "Received browser scroll position change with missing fields.",
         "[OnScrollSizedChanged] callback not assigned.",
         {{"x", Kind::Int}, {"y", Kind::Int}}},
        {R"({"type":38,"title":"T"})",
         R"(OnTitleChanged "T")",
         "Received browser title change with missing fields.",
         "[OnTitleChanged] callback not assigned.",
         {{"title", Kind::String}}},
        {R"({"type":39,"state":1})",
         "OnAudioStateChanged 1",
         "Received browser audio state change with missing fields.",
         "[OnAudioStateChanged] callback not assigned.",
         {{"state", Kind::Int}}},
        {R"({"type":40,"zoom":2})",
         "OnGetZoom 2",
         "Received browser get zoom level with missing fields.",
         "[OnGetZoom] callback not assigned.",
         {{"zoom", Kind::Number}}},
        {R"({"type":41,"zoom":1.5,"guid":3})",
         nullptr,
         "Received browser get host zoom level with missing fields.",
         "[OnGetHostZoom] callback not assigned.",
         {{"zoom", Kind::Number}, {"guid", Kind::UInt64}}},
        {R"({"type":42,"url":"u","result":-1,"cookies":{}})",
         R"(OnGetCookie -1 "u" [])",
         "Received get cookie with missing fields.",
         "[OnGetCookie] callback not assigned.",
         {{"url", Kind::String}, {"result", Kind::Int}, {"cookies", Kind::Any}}},
        {R"({"type":43,"cursor":12})",
         "OnCursorRequest 12",
         "Received browser request cursor with missing fields.",
         "[OnCursorRequest] callback not assigned.",
         {{"cursor", Kind::Int}}},
        {R"({"type":44,"request_id":9,"url":"qel-asset://k/x","header_map":{}})",
         R"(AssetUrlRequest 9 {url="qel-asset://k/x" headers={}})",
         "Received asset url request with missing fields.",
         "[AssetUrlRequest] callback not assigned.",
         {{"request_id", Kind::Int}, {"url", Kind::String}}},
        {R"({"type":45,"request_id":9})",
         "AssetUrlComplete 9",
         "Received asset url complete with missing fields.",
         "[AssetUrlComplete] callback not assigned.",
         {{"request_id", Kind::Int}}},
        {R"({"type":46,"dialog_type":2,"origin":"o","message":"m","default_prompt":"p",)"
         R"("guid":18446744073709551615})",
         R"(OnJavascriptDialog 2 "o" "m" "p" 18446744073709551615)",
         "Received on JS dialog message with missing fields.",
         "[OnJavascriptDialog] callback not assigned.",
         {{"dialog_type", Kind::Int},
          {"origin", Kind::String},
          {"message", Kind::String},
          {"default_prompt", Kind::String},
          {"guid", Kind::UInt64}}},
        {R"({"type":47,"method":1,"message":"m","source":"s.js","line":42})",
         R"(OnJavascriptConsoleMessage 1 "m" "s.js" 42)",
         "Received on JS console message with missing fields.",
         "[OnJavascriptConsoleMessage] callback not assigned.",
         {{"message", Kind::String},
          {"method", Kind::Int},
          {"source", Kind::String},
          {"line", Kind::Int}}},
        {R"({"type":48,"url":"myscheme://x"})",
         R"(OnSchemeLoadBegin "myscheme://x")",
         "Received on scheme load begin message with missing fields.",
         "[OnSchemeLoadBegin] callback not assigned.",
         {{"url", Kind::String}}},
        {R"({"type":49})", "OnReset", nullptr, "[OnReset] callback not assigned.", {}},
    };
}

TEST_F(ClientSide, EveryMessageReachesItsSlotOrLogsThatTheSlotIsEmpty) {
    // Built from a client record with no slot set, so it reads client codes but has nowhere to
    // deliver them.
    MessageSerializer empty{BrowserClientCallbacks()};
    for (const ClientCase& c : ClientCases()) {
        SCOPED_TRACE(c.text);
        // Skips the host-zoom answer, for which the recorder has no slot; the part below still
        // reads it on the empty serializer.
        if (c.call != nullptr) {
            LogLines log;
            EXPECT_EQ(Read(c.text), std::vector<std::string>{c.call});
            EXPECT_TRUE(log.lines.empty());
        }
        LogLines log;
        empty.ReadMessage(Text(c.text));
        // An empty slot is logged as information and not as an error: the message was fine, and a
        // client may leave slots unset. For code 41 the same text means that no request with that
        // guid is pending.
        EXPECT_EQ(log.Count("VRX_Browser", c.emptySlotText, LogLevel::INFO), 1);
        EXPECT_EQ(log.lines.size(), 1u);
    }
}

TEST_F(ClientSide, AMissingOrMistypedRequiredMemberDropsTheMessage) {
    MessageSerializer empty{BrowserClientCallbacks()};
    for (const ClientCase& c : ClientCases()) {
        for (const std::string& text : BrokenVariants(Json(c.text), c.members)) {
            SCOPED_TRACE(text);
            LogLines log;
            EXPECT_TRUE(Read(text).empty());
            // Tested before the slot: an empty slot changes nothing.
            empty.ReadMessage(Text(text));
            // Two lines, one from each serializer. Had the empty one looked at its slot first, it
            // would have logged the unassigned callback instead and the count would be one.
            EXPECT_EQ(log.Count("VRX_Browser", c.missingText, LogLevel::ERROR), 2);
            EXPECT_EQ(log.lines.size(), 2u);
        }
    }
}

TEST_F(ClientSide, CursorAndAudioStateOutsideTheirRangeAreRefusedWithTheValue) {
    // Cursor types run from 0 to 12 and audio states from 0 to 1, so the table tests both ends and
    // the first value beyond each. The refusal for an audio state uses the same words as the
    // service side does for its mute state.
    const RangeCase cases[] = {
        {R"({"type":43,"cursor":13})", "Received invalid cursor type. | Type: '13'"},
        {R"({"type":43,"cursor":-1})", "Received invalid cursor type. | Type: '-1'"},
        {R"({"type":43,"cursor":0})", nullptr},
        {R"({"type":43,"cursor":12})", nullptr},
        {R"({"type":39,"state":2})", "Received invalid mute state. | Type: '2'"},
        {R"({"type":39,"state":-1})", "Received invalid mute state. | Type: '-1'"},
        {R"({"type":39,"state":0})", nullptr},
    };
    ExpectAcceptedOrRefused(cases);
}

TEST_F(ClientSide, InvalidTextsAndServiceCodesAreRefused) {
    // The last text is a complete message with a stray bracket after it: what follows the object
    // counts, so the message is refused and OnReady is not called.
    for (const char* text :
         {"", R"({"type":"27"})", R"({"type":27.5})", R"([27])", R"({"type":27}])"}) {
        SCOPED_TRACE(text);
        LogLines log;
        EXPECT_TRUE(Read(text).empty());
        EXPECT_EQ(log.Count("VRX_Browser", kInvalidJson, LogLevel::ERROR), 1);
    }
    // 0, 17 and 26 are valid on the service side, and 26 is the last code before the client's
    // range; 50 is the first one after it.
    for (int code : {0, 17, 26, 50, -1}) {
        SCOPED_TRACE(code);
        LogLines log;
        EXPECT_TRUE(Read("{\"type\":" + std::to_string(code) + "}").empty());
        EXPECT_EQ(
            log.Count("VRX_Browser",
                      "Unknown browser client message type. | Code: '" + std::to_string(code) + "'",
                      LogLevel::ERROR),
            1);
    }
}

TEST_F(ClientSide, HostZoomAnswersGoToTheFirstPendingRequestOfTheirGuid) {
    std::vector<std::string> answers;
    // Makes a callback that records who was answered and with what zoom, "first-5 2" for instance.
    // It keeps the bare pointer to the name, which is fine for the string literals passed below.
    auto answer = [&answers](const char* who) {
        return qzCopyableFunction<void(double)>(
            [&answers, who](double zoom) { answers.push_back(who + (" " + Number(zoom))); });
    };
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Four entries, two of them with guid 5 to show that equal guids are kept side by side and
    // answered in the order they were added. The largest guid checks that all 64 bits are
    // compared.
    codec_.AddPendingHostZoomRequest(5, answer("first-5"));
    codec_.AddPendingHostZoomRequest(kMax, answer("max"));
    codec_.AddPendingHostZoomRequest(5, answer("second-5"));
    // An entry whose callback is empty: it is found by its guid but cannot be called.
    codec_.AddPendingHostZoomRequest(6, qzCopyableFunction<void(double)>());

    {
        LogLines log;
        // Guid 4 was never added. The answer is logged as having no callback, and the four entries
        // stay as they are.
        Read(R"({"type":41,"zoom":1.5,"guid":4})");
        EXPECT_EQ(
            log.Count("VRX_Browser", "[OnGetHostZoom] callback not assigned.", LogLevel::INFO), 1);
        EXPECT_EQ(codec_.GetPendingHostZoomRequestCount(), 4u);
    }
    {
        LogLines log;
        // Here the guid is found but the callback is empty. The log text differs from the one for
        // an unknown guid, and the entry is not used up, so the count stays at four.
        Read(R"({"type":41,"zoom":1.5,"guid":6})");
        EXPECT_EQ(log.Count("VRX_Browser", "[OnGetHostZoom] assigned callback was nullptr.",
                            LogLevel::INFO),
                  1);
        EXPECT_EQ(codec_.GetPendingHostZoomRequestCount(), 4u);
    }
    EXPECT_TRUE(answers.empty());

    LogLines log;
    // An answer uses up one entry: this one takes the older request with guid 5, and a later
    // answer with the same guid takes the other.
    Read(R"({"type":41,"zoom":2,"guid":5})");
    EXPECT_EQ(answers, std::vector<std::string>{"first-5 2"});
    Read(R"({"type":41,"zoom":0.5,"guid":18446744073709551615})");
    Read(R"({"type":41,"zoom":3,"guid":5})");
    EXPECT_EQ(answers, (std::vector<std::string>{"first-5 2", "max 0.5", "second-5 3"}));
    // Of the four entries, three have been answered; the one with guid 6 is left.
    EXPECT_EQ(codec_.GetPendingHostZoomRequestCount(), 1u);
    EXPECT_TRUE(log.lines.empty());
    // Nothing is left for guid 5; the empty entry stays.
    Read(R"({"type":41,"zoom":3,"guid":5})");
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_EQ(codec_.GetPendingHostZoomRequestCount(), 1u);

    // An answer's callback may record the next request.
    codec_.AddPendingHostZoomRequest(7, [this, &answers](double) {
        answers.push_back("seven");
        // This adds an entry while the answer for guid 7 is still being delivered. A reference or
        // iterator into the pending entries that was held across the callback could become invalid
        // here.
        codec_.AddPendingHostZoomRequest(8, [&answers](double) { answers.push_back("eight"); });
    });
    Read(R"({"type":41,"zoom":1,"guid":7})");
    Read(R"({"type":41,"zoom":1,"guid":8})");
    EXPECT_EQ(answers.back(), "eight");
    // Both new entries, 7 and 8, have been answered and removed, and again the empty entry for
    // guid 6 is what remains.
    EXPECT_EQ(codec_.GetPendingHostZoomRequestCount(), 1u);
}

// Round trip: the writers' texts, read by the client side.

struct WrittenCase {
    // Filled by a write method when the table is built, so the text is real output and not a
    // hand-written sample.
    std::string text;
    std::vector<std::string> members;  // in written order, "type" first
    std::string call;                  // what the client side must receive
};

// Collects what can go wrong in a JSON string: quote, backslash, bars, control characters, DEL,
// UTF-8 characters of two, three and four bytes, and the byte 0xff, which is not valid UTF-8. The
// space after \xff is needed, as a hex escape would otherwise take in the e of "end".
const qel::basic_string kTricky(
    "q\"uote\\back|bar||bars\x01\x1f\n\r\t\x7f \xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80 \xff end");

// Arrays nested seven levels, each holding values of other kinds beside the next level.
JSVariable DeepValue() {
    // The innermost array is the first of the seven levels; the six passes of the loop add the
    // rest.
    JSVariable v = Array({JSVariable::MakeString("leaf"), JSVariable::MakeNull()});
    for (int i = 0; i < 6; ++i) {
        // The first pass gives [0, ["leaf", null], true], the next wraps that as [1, ..., false].
        // Values stand on both sides of the nested array, so a reader that lost its place on the
        // way back out would show it. Seven levels are well within the reader's limit of 64.
        v = Array({JSVariable::MakeDouble(i), v, JSVariable::MakeBool(i % 2 == 0)});
    }
    return v;
}

// A state with a nonzero error, headers and two certificates, so the writer has to produce the
// members it leaves out of a bare state. It serves both the round trip and the test of member
// order.
BrowserState FullState() {
    BrowserState state;
    state.error = -105;
    state.can_nav_back = true;
    state.can_nav_forward = false;
    state.response.status = 404;
    state.response.header_map = Headers({{"Content-Type", "text/html"}, {"x-tricky", "a|b\"c"}});
    Certificate certificate;
    certificate.subject.display_name = "Example";
    certificate.subject.common_name = "*.example.test";
    certificate.subject.locality_name = "Town";
    certificate.subject.state_or_province_name = "State";
    certificate.subject.country_name = "XX";
    certificate.subject.addresses = Strings({"1 Street"});
    certificate.subject.organization_names = Strings({"Org", "Org 2"});
    certificate.subject.organization_unit_names = Strings({"Unit"});
    certificate.subject.domain_components = Strings({"example", "test"});
    certificate.issuer.common_name = "Issuer CA";
    // The length is given because these are raw bytes and not text: 0xfe is not valid UTF-8, and
    // the quote and backslash need escaping. None of the five is NUL, which would end the string
    // when it is read back.
    certificate.serial_number = qel::basic_string("\x01\x02\xfe\"\\", 5);
    certificate.not_before = 1500000000.25;
    certificate.not_after = 1.9e9;
    const char pem[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    // The size leaves out the terminating NUL of the array, and the buffer has to be resized
    // before memcpy writes into it.
    certificate.pem_encoded_data.resize(sizeof pem - 1);
    std::memcpy(certificate.pem_encoded_data.data(), pem, sizeof pem - 1);
    state.response.certificates.push_back(certificate);
    // A certificate with nothing set, so that a list can hold a full and an empty one and the
    // second must not pick up values from the first.
    state.response.certificates.push_back(Certificate());
    return state;
}

// Calls each write method and sets beside its text the call the client must record. That call is
// made from the original values through Describe and Quote, not from the written text, so an error
// in writing cannot cancel itself out. Codes 41 and 48 are missing: the first has no client slot,
// and other tests read both.
std::vector<WrittenCase> WrittenCases(MessageSerializer& w) {
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    const int32_t kMaxInt = std::numeric_limits<int32_t>::max();
    const BrowserState state = FullState();
    // One value of each kind, with an empty and a deep array. The function id -7 goes in as an
    // unsigned 64-bit number and the other id is the largest signed one, so both signs of the id
    // have to survive the trip.
    const qel::vector<JSVariable> args =
        Values({JSVariable::MakeNull(), JSVariable::MakeBool(true), JSVariable::MakeBool(false),
                JSVariable::MakeDouble(-0.5), JSVariable::MakeString(kTricky.c_str()),
                JSVariable::MakeFunction(static_cast<uint64_t>(-7)),
                JSVariable::MakeFunction(0x7fffffffffffffffull), Array({}), DeepValue()});
    qel::vector<Cookie> cookies;
    Cookie a;
    a.name = "sid";
    a.value = kTricky;
    a.domain = ".example.test";
    a.path = "/";
    a.expires = 1e-300;
    a.secure = true;
    a.httponly = true;
    cookies.push_back(a);
    // A cookie with nothing set follows the full one, so the list also checks that empty values
    // are read back as empty.
    cookies.push_back(Cookie());
    BrowserRequest request;
    request.url = "qel-asset://key/a b?c=|";
    // "Accept" and "accept" differ only in case and must both come back.
    request.header_map = Headers({{"Range", "bytes=0-"}, {"Accept", "*/*"}, {"accept", "x"}});
    // Has no headers. Its case in the table lists no "header_map" member, because the writer omits
    // an empty map, and the client has to accept the message without it.
    BrowserRequest bare;
    bare.url = "qel-asset://key/";

    std::vector<WrittenCase> cases = {
        {Str(w.WriteReady()), {"type"}, "OnReady"},
        {Str(w.WriteBrowserDisconnectReason(4294967295u)),
         {"type", "reason"},
         "onBrowserDisconnectReason 4294967295"},
        {Str(w.WriteBrowserDisconnectReason(7)), {"type", "reason"}, "onBrowserDisconnectReason 7"},
        {Str(w.WriteCookiesCleared()), {"type"}, "OnCookiesCleared"},
        {Str(w.WritePermissionsCleared()), {"type"}, "OnPermissionsCleared"},
        {Str(w.WritePageLoadBegin(kTricky)),
         {"type", "new_url"},
         "OnPageLoadBegin " + Quote(kTricky)},
        {Str(w.WritePageLoadCompleted(kTricky, state)),
         {"type", "new_url", "browser_state"},
         "OnPageLoadCompleted " + Quote(kTricky) + " " + Describe(state)},
        {Str(w.WritePageLoadCompleted("about:blank", BrowserState())),
         {"type", "new_url", "browser_state"},
         "OnPageLoadCompleted \"about:blank\" " + Describe(BrowserState())},
        {Str(w.WriteDataPost(kTricky, "{\"json\":[1,2]}")),
         {"type", "key", "data"},
         "OnDataPost " + Quote(kTricky) + " " + Quote(std::string("{\"json\":[1,2]}"))},
        {Str(w.WriteExternalLink(kMin, kTricky)),
         {"type", "link_type", "url"},
         "OnExternalLink " + D(kMin) + " " + Quote(kTricky)},
        {Str(w.WriteRegisteredFunctionCalled(kTricky, args)),
         {"type", "name", "args"},
         "OnRegisteredFunctionCalled " + Quote(kTricky) + " " + Describe(args)},
        {Str(w.WriteRegisteredFunctionCalled("f", qel::vector<JSVariable>())),
         {"type", "name", "args"},
         "OnRegisteredFunctionCalled \"f\" []"},
        {Str(w.WriteScrollPositionChanged(vrx::scene::Vec2D(kMin, kMaxInt))),
         {"type", "x", "y"},
         "OnScrollPositionChanged " + D(kMin) + " " + D(kMaxInt)},
        {Str(w.WriteScrollSizedChanged(vrx::scene::Vec2D(1024, 0))),
         {"type", "x", "y"},
         "OnScrollSizedChanged 1024 0"},
        {Str(w.WriteTitleChanged(kTricky)), {"type", "title"}, "OnTitleChanged " + Quote(kTricky)},
        {Str(w.WriteAudioStateChanged(1)), {"type", "state"}, "OnAudioStateChanged 1"},
        {Str(w.WriteGetCookie(-2, kTricky, cookies)),
         {"type", "url", "result", "cookies"},
         "OnGetCookie -2 " + Quote(kTricky) + " " + Describe(cookies)},
        {Str(w.WriteGetCookie(0, "u", qel::vector<Cookie>())),
         {"type", "url", "result", "cookies"},
         "OnGetCookie 0 \"u\" []"},
        {Str(w.WriteCursorRequest(12)), {"type", "cursor"}, "OnCursorRequest 12"},
        {Str(w.WriteAssetUrlRequest(kMaxInt, request)),
         {"type", "request_id", "url", "header_map"},
         "AssetUrlRequest " + D(kMaxInt) + " " + Describe(request)},
        {Str(w.WriteAssetUrlRequest(-1, bare)),
         {"type", "request_id", "url"},
         "AssetUrlRequest -1 " + Describe(bare)},
        {Str(w.WriteAssetUrlComplete(0)), {"type", "request_id"}, "AssetUrlComplete 0"},
        {Str(w.WriteJavascriptDialog(3, kTricky, kTricky, "", kMax)),
         {"type", "dialog_type", "origin", "message", "default_prompt", "guid"},
         "OnJavascriptDialog 3 " + Quote(kTricky) + " " + Quote(kTricky) + " \"\" " + U(kMax)},
        {Str(w.WriteJavascriptDialog(0, "o", "m", "p", 0)),
         {"type", "dialog_type", "origin", "message", "default_prompt", "guid"},
         "OnJavascriptDialog 0 \"o\" \"m\" \"p\" 0"},
        {Str(w.WriteJavascriptConsoleMessage(-1, kTricky, "s.js", kMaxInt)),
         {"type", "method", "message", "source", "line"},
         "OnJavascriptConsoleMessage -1 " + Quote(kTricky) + " \"s.js\" " + D(kMaxInt)},
        {Str(w.WriteReset()), {"type"}, "OnReset"},
    };
    // Zero with both signs, the smallest double, the smallest normal one, the largest, and values
    // such as 0.1 that have no exact binary form. Each must come back as the same double, so the
    // writer has to print enough digits.
    for (double zoom : {0.0, -0.0, 1e-300, 1.5, 0.1, -3.75, 5e-324, 2.2250738585072014e-308,
                        1.7976931348623157e308, 123456789.123456789}) {
        cases.push_back({Str(w.WriteGetZoom(zoom)), {"type", "zoom"}, "OnGetZoom " + Number(zoom)});
    }
    return cases;
}

TEST(MessageSerializerRoundTrip, EveryClientMessageReadsBackAsWritten) {
    BrowserServiceCallbacks none;
    // The write methods are called on a serializer built for the service side with no slots set,
    // as the service is the one that sends client messages.
    MessageSerializer writer(std::move(none));
    ClientRecorder recorder;
    MessageSerializer reader(recorder.Make());
    for (const WrittenCase& c : WrittenCases(writer)) {
        SCOPED_TRACE(c.text);
        // Standard JSON, as another program's parser sees it: the members in the protocol's
        // order, the message's code first.
        JsonNode node;
        std::string error;
        // ASSERT ends the test here, because the checks that follow need a parsed node.
        ASSERT_TRUE(testing::ParseStrictJson(c.text, &node, &error)) << error;
        ASSERT_EQ(node.kind, JsonNode::Object);
        // Compares names and order together, so a member that is added, dropped or moved fails
        // even though the reader, which finds members by name, would not notice the move.
        EXPECT_EQ(node.MemberNames(), c.members);
        // The message files split records on "||": no text holds a '|' at all.
        EXPECT_EQ(c.text.find('|'), std::string::npos);

        LogLines log;
        // One recorder serves the whole table, so the calls of the previous case have to go first.
        recorder.calls.clear();
        reader.ReadMessage(Text(c.text));
        EXPECT_EQ(recorder.calls, std::vector<std::string>{c.call});
        // No line of any level may appear: a text from the writer must not even cause a notice in
        // the reader.
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST(MessageSerializerRoundTrip, WrittenMembersHoldTheValuesAsJsonTypes) {
    BrowserServiceCallbacks none;
    MessageSerializer w(std::move(none));
    EXPECT_EQ(Str(w.WriteReady()), R"({"type":27})");
    EXPECT_EQ(Str(w.WritePageLoadBegin("about:blank")), R"({"type":31,"new_url":"about:blank"})");
    // A whole number is written with its fraction, 0.0, so other parsers see a floating-point
    // value here as well.
    EXPECT_EQ(Str(w.WriteGetZoom(0)), R"({"type":40,"zoom":0.0})");
    // The host-zoom answer has no entry in the round-trip table, so its exact text is fixed here,
    // with the largest guid written out as an unsigned number.
    EXPECT_EQ(Str(w.WriteGetHostZoom(1.5, 18446744073709551615ull)),
              R"({"type":41,"zoom":1.5,"guid":18446744073709551615})");
    EXPECT_EQ(Str(w.WriteBrowserDisconnectReason(2)), R"({"type":28,"reason":2})");
    EXPECT_EQ(Str(w.WriteScrollPositionChanged(vrx::scene::Vec2D(-1, 2))),
              R"({"type":36,"x":-1,"y":2})");
    BrowserRequest request;
    request.url = "u";
    // Without headers the member is left out altogether; the same request with one header, further
    // down, gains the "header_map" array.
    EXPECT_EQ(Str(w.WriteAssetUrlRequest(3, request)), R"({"type":44,"request_id":3,"url":"u"})");
    request.header_map = Headers({{"A", "1"}});
    EXPECT_EQ(Str(w.WriteAssetUrlRequest(3, request)),
              R"({"type":44,"request_id":3,"url":"u","header_map":[{"key":"A","value":"1"}]})");
    EXPECT_EQ(Str(w.WriteRegisteredFunctionCalled("f", Values({JSVariable::MakeFunction(5)}))),
              R"({"type":35,"name":"f","args":[{"function":5}]})");
    // Unlike an empty header map, an empty cookie list is still written as []. The client requires
    // the "cookies" member and would drop the message without it.
    EXPECT_EQ(Str(w.WriteGetCookie(1, "u", qel::vector<Cookie>())),
              R"({"type":42,"url":"u","result":1,"cookies":[]})");
    // Inside "response" just the status remains: an empty certificate list and an empty header map
    // are both left out, and the reader fills in empty ones.
    EXPECT_EQ(Str(w.WritePageLoadCompleted("u", BrowserState())),
              R"({"type":32,"new_url":"u","browser_state":{"can_nav_back":false,)"
              R"("can_nav_forward":false,"error":0,"response":{"status":0}}})");
    EXPECT_EQ(Str(w.WriteJavascriptConsoleMessage(2, "m", "s", 3)),
              R"({"type":47,"method":2,"message":"m","source":"s","line":3})");
    // Strings end at their first NUL; a '|' is written as its escape.
    EXPECT_EQ(Str(w.WriteTitleChanged(qel::basic_string("ab\0cd", 5))),
              R"({"type":38,"title":"ab"})");
    EXPECT_EQ(Str(w.WriteTitleChanged("a||b")), R"({"type":38,"title":"a\u007c\u007cb"})");
    // A double JSON cannot hold is written as null, which the client side counts as missing.
    EXPECT_EQ(Str(w.WriteGetZoom(std::nan(""))), R"({"type":40,"zoom":null})");
}

TEST(MessageSerializerRoundTrip, NestedValuesListTheirMembersInOrder) {
    BrowserServiceCallbacks none;
    MessageSerializer w(std::move(none));
    using Names = std::vector<std::string>;
    // The order in which the parts of a certificate's subject are written; the issuer is expected
    // to follow the same list.
    const Names principal = {
        "display_name",     "common_name", "locality_name",      "state_or_province_name",
        "country_name",     "addresses",   "organization_names", "organization_unit_names",
        "domain_components"};

    // Kept in a named variable because the references taken below point into it.
    const JsonNode page = Json(Str(w.WritePageLoadCompleted("u", FullState())));
    const JsonNode& state = *page.Find("browser_state");
    EXPECT_EQ(state.MemberNames(), (Names{"can_nav_back", "can_nav_forward", "error", "response"}));
    const JsonNode& response = *state.Find("response");
    EXPECT_EQ(response.MemberNames(), (Names{"status", "certificates", "header_map"}));
    const JsonNode& certificate = response.Find("certificates")->elements.at(0);
    EXPECT_EQ(certificate.MemberNames(), (Names{"subject", "issuer", "serial_number", "not_before",
                                                "not_after", "pem_encoded_data"}));
    // The subject was filled in completely and the issuer got just a common name, yet both must
    // list the nine members: empty ones are written here, not left out.
    EXPECT_EQ(certificate.Find("subject")->MemberNames(), principal);
    EXPECT_EQ(certificate.Find("issuer")->MemberNames(), principal);
    EXPECT_EQ(response.Find("header_map")->elements.at(0).MemberNames(), (Names{"key", "value"}));

    // One cookie with nothing set is enough, as all seven members are written even when empty. The
    // names in the message, such as "expir" and "secureonly", differ from the fields expires and
    // secure and must stay as they are for the reader to find them.
    const JsonNode cookies = Json(Str(w.WriteGetCookie(0, "u", qel::vector<Cookie>(1))));
    EXPECT_EQ(cookies.Find("cookies")->elements.at(0).MemberNames(),
              (Names{"name", "value", "domain", "path", "expir", "secureonly", "httponly"}));
}

TEST(MessageSerializerRoundTrip, TheUnsentSchemeLoadBeginIsRead) {
    ClientRecorder recorder;
    MessageSerializer reader(recorder.Make());
    reader.ReadMessage(Text(R"({"type":48,"url":"myscheme://page?q=\u007c"})"));
    EXPECT_EQ(recorder.calls,
              std::vector<std::string>{R"(OnSchemeLoadBegin "myscheme://page?q=|")"});
}

TEST(MessageSerializerThreads, TwoWritersOnTwoThreadsGiveWholeTexts) {
    BrowserServiceCallbacks none;
    // A single serializer is shared by both threads, so anything its write methods keep between
    // calls is used from two sides at once.
    MessageSerializer w(std::move(none));
    const int kCount = 2000;
    // Both vectors get their full size beforehand and each thread fills its own, so the threads
    // share nothing but the serializer and the title, which they only read.
    std::vector<std::string> a(kCount);
    std::vector<std::string> b(kCount);
    // Much longer than the other texts, so that pieces of one message inside another, or a buffer
    // reused too early, would have a good chance to show.
    const std::string longTitle(3000, 'x');
    std::thread first([&]() {
        for (int i = 0; i < kCount; ++i) {
            a[i] = Str(w.WriteTitleChanged(Text("a-" + std::to_string(i))));
        }
    });
    std::thread second([&]() {
        for (int i = 0; i < kCount; ++i) {
            // The second thread alternates between a short and a long message, while the first
            // writes titles of its own, so texts of different codes and lengths are written at the
            // same time.
            b[i] = Str(w.WriteScrollPositionChanged(vrx::scene::Vec2D(i, -i)));
            b[i] += Str(w.WriteTitleChanged(Text(longTitle)));
        }
    });
    // Both threads must have finished before the results are read; the checks run afterwards on
    // the main thread.
    first.join();
    second.join();
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(a[i], "{\"type\":38,\"title\":\"a-" + std::to_string(i) + "\"}");
        // The two texts stand directly one after the other. For i = 3 the entry begins with
        // {"type":36,"x":3,"y":-3} and goes on with the long title, and each byte is compared.
        ASSERT_EQ(b[i], "{\"type\":36,\"x\":" + std::to_string(i) + ",\"y\":" + std::to_string(-i) +
                            "}{\"type\":38,\"title\":\"" + longTitle + "\"}");
    }
}

}  // namespace
}  // namespace browser
}  // namespace vrx
