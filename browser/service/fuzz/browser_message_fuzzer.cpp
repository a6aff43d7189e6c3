// Feeds arbitrary bytes to the browser protocol's reader, once on the service side and once on
// the client side. Besides crashes and sanitizer findings it checks:
// - values that reach a service slot keep the protocol's ranges (navigation type, mute state,
//   colour channels);
// - a client message the client side read, written again by the writer and read again, gives
//   the same text a second time, and no written text holds a '|'.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "browser/service/message_serializer.h"

namespace {

using vrx::browser::BrowserClientCallbacks;
using vrx::browser::BrowserConfig;
using vrx::browser::BrowserRequest;
using vrx::browser::BrowserResponse;
using vrx::browser::BrowserServiceCallbacks;
using vrx::browser::BrowserState;
using vrx::browser::Cookie;
using vrx::browser::DialogResult;
using vrx::browser::HeaderMap;
using vrx::browser::JSVariable;
using vrx::browser::MessageSerializer;
using vrx::browser::MimeType;
using vrx::browser::MuteState;
using vrx::browser::NavigationType;
using vrx::scene::Vec2D;

// The guid of the host-zoom request kept pending on the client side.
constexpr uint64_t kPendingGuid = 1;

// Volatile, so the compiler has to carry out the additions and with them the reads that feed them.
volatile uint64_t g_sink = 0;
// The client-side codec, made on the first input and kept for the life of the process. The slots
// reach it through this global because they capture nothing and are built before the codec exists.
MessageSerializer* g_client = nullptr;
// The text the last client slot wrote. It is allocated together with g_client and overwritten by
// each further rewrite.
qel::basic_string* g_rewritten = nullptr;
// Cleared before each client read; still false afterwards when no slot wrote anything, which tells
// a dropped message from one that can be compared.
bool g_haveRewritten = false;

// Every slot touches all its values, so that a value read from freed or foreign memory shows.
void Touch(const qel::basic_string& s) {
    uint64_t sum = s.size();
    for (char c : s) {
        sum += static_cast<unsigned char>(c);
    }
    g_sink = g_sink + sum;
}

void Touch(const HeaderMap& headers) {
    for (const auto& entry : headers) {
        Touch(entry.first);
        Touch(entry.second);
    }
}

// Recurses through the elements, so the depth of the calls follows the nesting of the value.
void Touch(const JSVariable& value) {
    g_sink = g_sink + static_cast<uint64_t>(value.GetType()) + value.GetFunctionId();
    Touch(value.StringRef());
    for (const JSVariable& element : value.ElementsRef()) {
        Touch(element);
    }
}

void Touch(const qel::vector<JSVariable>& values) {
    for (const JSVariable& v : values) {
        Touch(v);
    }
}

void Touch(const Cookie& c) {
    Touch(c.name);
    Touch(c.value);
    Touch(c.domain);
    Touch(c.path);
    g_sink = g_sink + static_cast<uint64_t>(c.expires) + c.secure + c.httponly;
}

// Reads the status, the headers and a selection of each certificate's fields.
void Touch(const BrowserResponse& r) {
    g_sink = g_sink + static_cast<uint64_t>(r.status);
    Touch(r.header_map);
    for (const auto& c : r.certificates) {
        Touch(c.subject.common_name);
        Touch(c.issuer.display_name);
        Touch(c.serial_number);
        for (const auto& s : c.subject.domain_components) {
            Touch(s);
        }
        // Only the length of the encoded certificate is taken; its bytes are not read.
        g_sink = g_sink + c.pem_encoded_data.size();
    }
}

// Aborts rather than asserts, so that the check also holds in builds that compile assertions out,
// and the fuzzer records the input as a crash.
void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Fills the slot of each service message, codes 0 to 26, because the service side calls its slots
// without asking whether they are assigned.
BrowserServiceCallbacks MakeServiceCallbacks() {
    BrowserServiceCallbacks c;
    c.onBrowserConfig = [](BrowserConfig&& k) {
        Touch(k.startUrl);
        Touch(k.userAgentToken);
        Touch(k.cachePath);
        const vrx::scene::Color& color = k.backgroundColor;
        for (int32_t channel : {color.r, color.g, color.b, color.a}) {
            // A channel outside 0 to 255, such as 300 or -1, has to be dealt with by the
            // configuration's reader before the slot runs.
            Require(channel >= 0 && channel <= 255);
        }
    };
    c.onNavigate = [](NavigationType type, qel::basic_string&& url, HeaderMap&& headers) {
        // The reader checks the number before it casts it, so a value such as 5 must end in a log
        // line and not here.
        Require(static_cast<int32_t>(type) >= 0 && static_cast<int32_t>(type) <= 4);
        Touch(url);
        Touch(headers);
    };
    c.onRegisterFile = [](qel::basic_string&& key, qel::basic_string&& path) {
        Touch(key);
        Touch(path);
    };
    c.onRegisterJson = [](qel::basic_string&& key, qel::basic_string&& json) {
        Touch(key);
        Touch(json);
    };
    c.onRegisterLocalUrl = [](qel::basic_string&& key, qel::basic_string&& path, MimeType type) {
        Touch(key);
        Touch(path);
        // No range is required of the type: the reader passes unknown content types on.
        g_sink = g_sink + static_cast<uint64_t>(type);
    };
    c.onRegisterAssetUrl = [](qel::basic_string&& key) { Touch(key); };
    c.onAssetResponse = [](int32_t id, int32_t size, qel::basic_string&& guid,
                           BrowserResponse&& response) {
        g_sink = g_sink + id + size;
        Touch(guid);
        Touch(response);
    };
    c.onGetCookie = [](qel::basic_string&& url, qel::basic_string&& name) {
        Touch(url);
        Touch(name);
    };
    c.onSetCookie = [](qel::basic_string&& url, Cookie&& cookie) {
        Touch(url);
        Touch(cookie);
    };
    c.onAddWhitelistEntry = [](qel::basic_string&& entry, uint32_t flags, bool regex,
                               qel::vector<qel::basic_string>&& headers) {
        Touch(entry);
        g_sink = g_sink + flags + regex;
        for (const auto& h : headers) {
            Touch(h);
        }
    };
    c.onRegisterMatchingScheme = [](qel::basic_string&& scheme) { Touch(scheme); };
    c.onRegisterJavascriptFunction = [](qel::basic_string&& name, bool persist,
                                        qel::basic_string&& scope) {
        Touch(name);
        Touch(scope);
        g_sink = g_sink + persist;
    };
    c.onRegisterJavascriptVariable = [](qel::basic_string&& name, JSVariable&& value, bool persist,
                                        qel::basic_string&& scope) {
        Touch(name);
        Touch(value);
        Touch(scope);
        g_sink = g_sink + persist;
    };
    c.onExecuteJavascriptCallback = [](int64_t id, qel::vector<JSVariable>&& args) {
        g_sink = g_sink + static_cast<uint64_t>(id);
        Touch(args);
    };
    c.onCleanupJavascriptCallback = [](int64_t id) { g_sink = g_sink + static_cast<uint64_t>(id); };
    c.onClearCookies = [](bool session) { g_sink = g_sink + session; };
    c.onClearWhitelistPermissions = []() { g_sink = g_sink + 1; };
    c.onSetAudioMute = [](MuteState state) {
        Require(state == MuteState::Muted || state == MuteState::Unmuted);
    };
    c.onGetZoom = []() { g_sink = g_sink + 2; };
    // The comparison reduces the zoom to 0 or 1. Converting the double itself to an integer would
    // be undefined for a value such as 1e300.
    c.onSetZoom = [](double zoom) { g_sink = g_sink + (zoom > 1); };
    c.onGetHostZoom = [](qel::basic_string&& host, uint64_t guid) {
        Touch(host);
        g_sink = g_sink + guid;
    };
    c.onSetHostZoom = [](qel::basic_string&& host, double zoom) {
        Touch(host);
        g_sink = g_sink + (zoom > 1);
    };
    c.onDialogClosed = [](uint64_t guid, DialogResult result, qel::basic_string&& input) {
        // The result goes into the sum without a range check, as the reader hands on numbers
        // outside the enumeration too.
        g_sink = g_sink + guid + static_cast<uint64_t>(result);
        Touch(input);
    };
    // The two are added to the unsigned sink one after the other, so x + y is never formed as
    // int32_t, where 2147483647 + 1 would overflow.
    c.onSetScrollPosition = [](int32_t x, int32_t y) { g_sink = g_sink + x + y; };
    c.onSetFocus = [](bool f) { g_sink = g_sink + f; };
    c.onReset = []() { g_sink = g_sink + 3; };
    c.onReleasePendingTextures = []() { g_sink = g_sink + 4; };
    return c;
}

// The client slots write what they received again, with the writer of the same codec.
void Rewritten(qel::basic_string&& text) {
    *g_rewritten = std::move(text);
    // Set last, once the text is in place; LLVMFuzzerTestOneInput reads the flag after ReadMessage
    // returns.
    g_haveRewritten = true;
}

// The slots run inside g_client's ReadMessage and call writers of the same object. That works
// because reading and writing take different locks. The host-zoom answer has no slot here; it
// arrives through the pending request that KeepOnePendingRequest records.
BrowserClientCallbacks MakeClientCallbacks() {
    BrowserClientCallbacks c;
    c.OnReady = []() { Rewritten(g_client->WriteReady()); };
    c.onBrowserDisconnectReason = [](uint32_t reason) {
        Rewritten(g_client->WriteBrowserDisconnectReason(reason));
    };
    c.OnCookiesCleared = []() { Rewritten(g_client->WriteCookiesCleared()); };
    c.OnPermissionsCleared = []() { Rewritten(g_client->WritePermissionsCleared()); };
    c.OnPageLoadBegin = [](qel::basic_string&& url) {
        Rewritten(g_client->WritePageLoadBegin(url));
    };
    c.OnPageLoadCompleted = [](qel::basic_string&& url, BrowserState&& state) {
        Touch(state.response);
        Rewritten(g_client->WritePageLoadCompleted(url, state));
    };
    c.OnDataPost = [](qel::basic_string&& key, qel::basic_string&& data) {
        Rewritten(g_client->WriteDataPost(key, data));
    };
    c.OnExternalLink = [](int32_t type, qel::basic_string&& url) {
        Rewritten(g_client->WriteExternalLink(type, url));
    };
    c.OnScrollPositionChanged = [](Vec2D&& p) {
        Rewritten(g_client->WriteScrollPositionChanged(p));
    };
    c.OnScrollSizedChanged = [](Vec2D&& p) { Rewritten(g_client->WriteScrollSizedChanged(p)); };
    c.OnTitleChanged = [](qel::basic_string&& title) {
        Rewritten(g_client->WriteTitleChanged(title));
    };
    c.OnAudioStateChanged = [](int32_t state) {
        // The writer does not check the state, so the range is checked here, before the value goes
        // back into text.
        Require(state == 0 || state == 1);
        Rewritten(g_client->WriteAudioStateChanged(state));
    };
    c.OnGetZoom = [](double zoom) { Rewritten(g_client->WriteGetZoom(zoom)); };
    c.OnGetCookie = [](int32_t result, qel::basic_string&& url, qel::vector<Cookie>&& cookies) {
        Rewritten(g_client->WriteGetCookie(result, url, cookies));
    };
    c.OnCursorRequest = [](int32_t cursor) {
        // The same 0 to 12 that the reader lets through; 13 must have been dropped.
        Require(cursor >= 0 && cursor <= 12);
        Rewritten(g_client->WriteCursorRequest(cursor));
    };
    c.OnRegisteredFunctionCalled = [](qel::basic_string&& name, qel::vector<JSVariable>&& args) {
        Rewritten(g_client->WriteRegisteredFunctionCalled(name, args));
    };
    c.OnJavascriptDialog = [](int32_t type, qel::basic_string&& origin, qel::basic_string&& message,
                              qel::basic_string&& prompt, uint64_t guid) {
        Rewritten(g_client->WriteJavascriptDialog(type, origin, message, prompt, guid));
    };
    c.OnJavascriptConsoleMessage = [](int32_t method, qel::basic_string&& message,
                                      qel::basic_string&& source, int32_t line) {
        Rewritten(g_client->WriteJavascriptConsoleMessage(method, message, source, line));
    };
    // No writer: the browser process never sends it.
    c.OnSchemeLoadBegin = [](qel::basic_string&& url) { Touch(url); };
    c.AssetUrlRequest = [](int32_t id, BrowserRequest&& request) {
        Rewritten(g_client->WriteAssetUrlRequest(id, request));
    };
    c.AssetUrlComplete = [](int32_t id) { Rewritten(g_client->WriteAssetUrlComplete(id)); };
    c.OnReset = []() { Rewritten(g_client->WriteReset()); };
    return c;
}

// A host-zoom answer with guid 1 uses the entry up, so this has to run before each client read.
// The count check keeps the list at one entry however many inputs go by without using it. Answers
// with another guid find no entry and write nothing.
void KeepOnePendingRequest() {
    if (g_client->GetPendingHostZoomRequestCount() == 0) {
        g_client->AddPendingHostZoomRequest(kPendingGuid, [](double zoom) {
            Rewritten(g_client->WriteGetHostZoom(zoom, kPendingGuid));
        });
    }
}

// Compares by length and bytes, so a NUL inside a text does not end the comparison early.
bool Same(const qel::basic_string& a, const qel::basic_string& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Runs one input through both codecs. The service side only touches and checks its values. The
// client side then reads the same bytes, and a slot that accepts them leaves a rewritten text,
// which must hold no '|' and must, when read again, produce itself byte for byte. The input is not
// compared with the first rewrite, since blanks, member order or number forms may differ; only the
// writer's own form has to be stable.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and reused, which saves allocating the parse buffer for each run.
    static MessageSerializer* service = [] {
        return new MessageSerializer(MakeServiceCallbacks());
    }();
    if (g_client == nullptr) {
        g_rewritten = new qel::basic_string();
        g_client = new MessageSerializer(MakeClientCallbacks());
    }
    // Takes all size bytes, NULs included, though the reader parses only up to the first one.
    const qel::basic_string text(reinterpret_cast<const char*>(data), size);
    service->ReadMessage(text);

    KeepOnePendingRequest();
    g_haveRewritten = false;
    g_client->ReadMessage(text);
    // Nothing to compare: the text was refused, carried a code the client does not take, or
    // reached OnSchemeLoadBegin, which only touches its URL.
    if (!g_haveRewritten) {
        return 0;
    }
    // A copy, because the second read overwrites *g_rewritten.
    const qel::basic_string first = *g_rewritten;
    Require(std::memchr(first.data(), '|', first.size()) == nullptr);
    // The first read may have taken the pending entry. Without a new one, a rewritten host-zoom
    // answer would find no callback and fail the check below.
    KeepOnePendingRequest();
    g_haveRewritten = false;
    g_client->ReadMessage(first);
    // The writer's text did not read back as the same message.
    Require(g_haveRewritten && Same(*g_rewritten, first));
    return 0;
}
