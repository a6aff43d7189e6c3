#pragma once

// The browser protocol's codec. Every browser-protocol message is one JSON object carried as the
// "msg" text of a scene user message; its "type" is the message code. Service messages (0-26)
// go from the scene client to the browser process, client messages (27-49) the other way.
//
// One codec reads one side: the service side (mode 0, the browser process) reads service
// messages and calls the slots of a BrowserServiceCallbacks record; the client side (mode 1, a
// scene client) reads client messages and calls the slots of a BrowserClientCallbacks record or
// answers pending host-zoom requests. Both sides can write the client messages.
//
// The peer is another program: a text that is not what the protocol defines is logged on
// "VRX_Browser" at ERROR and dropped, and nothing in it can crash or hang the reader. Texts are
// parsed without recursion; a required member of another JSON type than the protocol gives, or
// an integer outside its type, counts as missing; bool members are true only for JSON true.
//
// Threads: ReadMessage holds the read lock while it parses and while the slot it calls runs;
// each writer holds the write lock. A slot may call writers (read lock before write lock), but
// must not call ReadMessage, and no writer may be called from inside another.

#include <cstdint>

#include "browser/host/browser_values.h"
#include "browser/service/browser_config.h"
#include "core/json/object_writer.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/copyable_function.h"
#include "core/qz/sync.h"
#include "scene/protocol.h"

namespace vrx {
namespace browser {

// Message codes of the browser protocol.
enum class BrowserMessageType : int32_t {
    // Service messages, client to browser process.
    BrowserConfig = 0,
    Navigate = 1,
    RegisterFile = 2,
    RegisterJson = 3,
    RegisterLocalUrl = 4,
    RegisterAssetUrl = 5,
    AssetResponse = 6,
    SetCookie = 7,
    GetCookie = 8,
    AddWhitelistEntry = 9,
    RegisterJavascriptFunction = 10,
    RegisterJavascriptVariable = 11,
    ExecuteJavascriptCallback = 12,
    CleanupJavascriptCallback = 13,
    ClearCookies = 14,
    ClearWhitelistPermissions = 15,
    SetAudioMute = 16,
    GetZoom = 17,
    SetZoom = 18,
    GetHostZoom = 19,
    SetHostZoom = 20,
    DialogClosed = 21,
    SetScrollPosition = 22,
    SetFocus = 23,
    RegisterMatchingScheme = 24,
    Reset = 25,
    ReleasePendingTextures = 26,
    // Client messages, browser process to client.
    OnReady = 27,
    OnBrowserDisconnectReason = 28,
    OnCookiesCleared = 29,
    OnPermissionsCleared = 30,
    OnPageLoadBegin = 31,
    OnPageLoadCompleted = 32,
    OnDataPost = 33,
    OnExternalLink = 34,
    OnRegisteredFunctionCalled = 35,
    OnScrollPositionChanged = 36,
    OnScrollSizedChanged = 37,
    OnTitleChanged = 38,
    OnAudioStateChanged = 39,
    OnGetZoom = 40,
    OnGetHostZoom = 41,
    OnGetCookie = 42,
    OnCursorRequest = 43,
    AssetUrlRequest = 44,
    AssetUrlComplete = 45,
    OnJavascriptDialog = 46,
    OnJavascriptConsoleMessage = 47,
    OnSchemeLoadBegin = 48,
    OnReset = 49,
};

constexpr int32_t kFirstClientMessageCode = 27;
constexpr int32_t kLastBrowserMessageCode = 49;

// The protocol's name of a message code ("Navigate", "onBrowserDisconnectReason" ...); null for
// a code outside 0-49.
const char* GetBrowserMessageName(int32_t code);

// The service side's handler slots, one per service message. Strings, maps, vectors and records
// are the reader's own values, handed over for the slot to keep or move from; the reader
// destroys what is left after the call. Every slot must be assigned before the first message:
// the service side calls them without testing (an empty slot does nothing).
struct BrowserServiceCallbacks {
    // BrowserConfig (0): the record, from its defaults, with the message's members.
    qzCopyableFunction<void(BrowserConfig&& config)> onBrowserConfig;
    // Navigate (1): "nav_type" (0-4), "url", optional "header_map".
    qzCopyableFunction<void(NavigationType type, qel::basic_string&& url, HeaderMap&& headers)>
        onNavigate;
    // RegisterFile (2): "key", "path".
    qzCopyableFunction<void(qel::basic_string&& key, qel::basic_string&& path)> onRegisterFile;
    // RegisterJson (3): "key", "json".
    qzCopyableFunction<void(qel::basic_string&& key, qel::basic_string&& json)> onRegisterJson;
    // RegisterLocalUrl (4): "key", "path", "content_type" (passed on as it is).
    qzCopyableFunction<void(qel::basic_string&& key, qel::basic_string&& path,
                            MimeType contentType)>
        onRegisterLocalUrl;
    // RegisterAssetUrl (5): "key".
    qzCopyableFunction<void(qel::basic_string&& key)> onRegisterAssetUrl;
    // AssetResponse (6): "request_id", "size", "guid", "response".
    qzCopyableFunction<void(int32_t requestId, int32_t size, qel::basic_string&& guid,
                            BrowserResponse&& response)>
        onAssetResponse;
    // GetCookie (8): "url", "name".
    qzCopyableFunction<void(qel::basic_string&& url, qel::basic_string&& name)> onGetCookie;
    // SetCookie (7): "url", "cookie".
    qzCopyableFunction<void(qel::basic_string&& url, Cookie&& cookie)> onSetCookie;
    // AddWhitelistEntry (9): "entry", "flags", "is_regex", optional
    // "whitelisted_response_headers".
    qzCopyableFunction<void(qel::basic_string&& entry, uint32_t flags, bool isRegex,
                            qel::vector<qel::basic_string>&& responseHeaders)>
        onAddWhitelistEntry;
    // RegisterMatchingScheme (24): "scheme".
    qzCopyableFunction<void(qel::basic_string&& scheme)> onRegisterMatchingScheme;
    // RegisterJavascriptFunction (10): "name", "persist", "scope".
    qzCopyableFunction<void(qel::basic_string&& name, bool persist, qel::basic_string&& scope)>
        onRegisterJavascriptFunction;
    // RegisterJavascriptVariable (11): "name", "value", "persist", "scope".
    qzCopyableFunction<void(qel::basic_string&& name, JSVariable&& value, bool persist,
                            qel::basic_string&& scope)>
        onRegisterJavascriptVariable;
    // ExecuteJavascriptCallback (12): "callback_id", "args".
    qzCopyableFunction<void(int64_t callbackId, qel::vector<JSVariable>&& args)>
        onExecuteJavascriptCallback;
    // CleanupJavascriptCallback (13): "callback_id".
    qzCopyableFunction<void(int64_t callbackId)> onCleanupJavascriptCallback;
    // ClearCookies (14): "include_session".
    qzCopyableFunction<void(bool includeSession)> onClearCookies;
    // ClearWhitelistPermissions (15).
    qzCopyableFunction<void()> onClearWhitelistPermissions;
    // SetAudioMute (16): "state" (0 or 1).
    qzCopyableFunction<void(MuteState state)> onSetAudioMute;
    // GetZoom (17).
    qzCopyableFunction<void()> onGetZoom;
    // SetZoom (18): "zoom".
    qzCopyableFunction<void(double zoom)> onSetZoom;
    // GetHostZoom (19): "host", "guid".
    qzCopyableFunction<void(qel::basic_string&& host, uint64_t guid)> onGetHostZoom;
    // SetHostZoom (20): "host", "zoom".
    qzCopyableFunction<void(qel::basic_string&& host, double zoom)> onSetHostZoom;
    // DialogClosed (21): "guid", "result" (passed on as it is), "input".
    qzCopyableFunction<void(uint64_t guid, DialogResult result, qel::basic_string&& input)>
        onDialogClosed;
    // SetScrollPosition (22): "x", "y".
    qzCopyableFunction<void(int32_t x, int32_t y)> onSetScrollPosition;
    // SetFocus (23): "f".
    qzCopyableFunction<void(bool focus)> onSetFocus;
    // Reset (25).
    qzCopyableFunction<void()> onReset;
    // ReleasePendingTextures (26).
    qzCopyableFunction<void()> onReleasePendingTextures;
};

// The client side's handler slots, one per client message except OnGetHostZoom (41), which
// answers a pending request instead. An empty slot is logged at INFO and its message dropped.
struct BrowserClientCallbacks {
    qzCopyableFunction<void()> OnReady;
    qzCopyableFunction<void(uint32_t reason)> onBrowserDisconnectReason;
    qzCopyableFunction<void()> OnCookiesCleared;
    qzCopyableFunction<void()> OnPermissionsCleared;
    qzCopyableFunction<void(qel::basic_string&& newUrl)> OnPageLoadBegin;
    qzCopyableFunction<void(qel::basic_string&& newUrl, BrowserState&& state)> OnPageLoadCompleted;
    qzCopyableFunction<void(qel::basic_string&& key, qel::basic_string&& data)> OnDataPost;
    qzCopyableFunction<void(int32_t linkType, qel::basic_string&& url)> OnExternalLink;
    qzCopyableFunction<void(vrx::scene::Vec2D&& position)> OnScrollPositionChanged;
    qzCopyableFunction<void(vrx::scene::Vec2D&& size)> OnScrollSizedChanged;
    qzCopyableFunction<void(qel::basic_string&& title)> OnTitleChanged;
    qzCopyableFunction<void(int32_t state)> OnAudioStateChanged;
    qzCopyableFunction<void(double zoom)> OnGetZoom;
    qzCopyableFunction<void(int32_t result, qel::basic_string&& url, qel::vector<Cookie>&& cookies)>
        OnGetCookie;
    qzCopyableFunction<void(int32_t cursor)> OnCursorRequest;
    qzCopyableFunction<void(qel::basic_string&& name, qel::vector<JSVariable>&& args)>
        OnRegisteredFunctionCalled;
    qzCopyableFunction<void(int32_t dialogType, qel::basic_string&& origin,
                            qel::basic_string&& message, qel::basic_string&& defaultPrompt,
                            uint64_t guid)>
        OnJavascriptDialog;
    qzCopyableFunction<void(int32_t method, qel::basic_string&& message, qel::basic_string&& source,
                            int32_t line)>
        OnJavascriptConsoleMessage;
    qzCopyableFunction<void(qel::basic_string&& url)> OnSchemeLoadBegin;
    qzCopyableFunction<void(int32_t requestId, BrowserRequest&& request)> AssetUrlRequest;
    qzCopyableFunction<void(int32_t requestId)> AssetUrlComplete;
    qzCopyableFunction<void()> OnReset;
};

static_assert(sizeof(BrowserServiceCallbacks) == 27 * sizeof(qzCopyableFunction<void()>),
              "one service slot per service message");
static_assert(sizeof(BrowserClientCallbacks) == 22 * sizeof(qzCopyableFunction<void()>),
              "one client slot per client message but OnGetHostZoom");

// A GetHostZoom the client has sent and not yet had answered.
struct PendingHostZoomRequest {
    uint64_t guid = 0;
    qzCopyableFunction<void(double zoom)> callback;
};

class MessageSerializer {
public:
    // The one JSON object writer behind every write operation.
    class BrowserJsonWriter : public vrx::json::ObjectWriter {};

    enum Mode : int32_t {
        kServiceMode = 0,
        kClientMode = 1,
    };

    // First chunk of every parse's memory pool; never enlarged, so larger messages take 64 KiB
    // chunks from the heap for the one parse.
    static constexpr uint64_t kParseBufferSize = 1024;
    static constexpr uint64_t kParseChunkSize = 65536;
    static constexpr uint64_t kParseStackCapacity = 256;

    // The service side.
    explicit MessageSerializer(BrowserServiceCallbacks&& callbacks);
    // The client side.
    explicit MessageSerializer(BrowserClientCallbacks&& callbacks);
    ~MessageSerializer();
    MessageSerializer(const MessageSerializer&) = delete;
    MessageSerializer& operator=(const MessageSerializer&) = delete;

    int32_t GetMode() const { return mode_; }

    // Reads one received text (up to its first NUL; left unchanged) and calls at most one slot
    // before returning.
    void ReadMessage(const qel::basic_string& text);

    // Client side: records a GetHostZoom sent with this guid; its answer calls the callback once.
    // Requests with equal guids are answered in the order they were added. May be called from a
    // slot.
    void AddPendingHostZoomRequest(uint64_t guid, qzCopyableFunction<void(double zoom)> callback);
    uint64_t GetPendingHostZoomRequestCount();

    // Writers of the client messages; each returns the compact text, "type" first and the
    // members in the protocol's order. Strings end at their first NUL; no text holds a '|'.
    qel::basic_string WriteReady();
    qel::basic_string WriteBrowserDisconnectReason(uint32_t reason);
    qel::basic_string WriteCookiesCleared();
    qel::basic_string WritePermissionsCleared();
    qel::basic_string WritePageLoadBegin(const qel::basic_string& newUrl);
    qel::basic_string WritePageLoadCompleted(const qel::basic_string& newUrl,
                                             const BrowserState& state);
    qel::basic_string WriteDataPost(const qel::basic_string& key, const qel::basic_string& data);
    qel::basic_string WriteExternalLink(int32_t linkType, const qel::basic_string& url);
    qel::basic_string WriteRegisteredFunctionCalled(const qel::basic_string& name,
                                                    const qel::vector<JSVariable>& args);
    qel::basic_string WriteScrollPositionChanged(const vrx::scene::Vec2D& position);
    qel::basic_string WriteScrollSizedChanged(const vrx::scene::Vec2D& size);
    qel::basic_string WriteTitleChanged(const qel::basic_string& title);
    qel::basic_string WriteAudioStateChanged(int32_t state);
    qel::basic_string WriteGetZoom(double zoom);
    qel::basic_string WriteGetHostZoom(double zoom, uint64_t guid);
    qel::basic_string WriteGetCookie(int32_t result, const qel::basic_string& url,
                                     const qel::vector<Cookie>& cookies);
    qel::basic_string WriteCursorRequest(int32_t cursor);
    qel::basic_string WriteAssetUrlRequest(int32_t requestId, const BrowserRequest& request);
    qel::basic_string WriteAssetUrlComplete(int32_t requestId);
    qel::basic_string WriteJavascriptDialog(int32_t dialogType, const qel::basic_string& origin,
                                            const qel::basic_string& message,
                                            const qel::basic_string& defaultPrompt, uint64_t guid);
    qel::basic_string WriteJavascriptConsoleMessage(int32_t method,
                                                    const qel::basic_string& message,
                                                    const qel::basic_string& source, int32_t line);
    qel::basic_string WriteReset();

private:
    void Initialize();
    void DispatchService(int32_t code, const vrx::json::Value& message);
    void DispatchClient(int32_t code, const vrx::json::Value& message);

    // Service side.
    void ReadBrowserConfig(const vrx::json::Value& message);
    void ReadNavigate(const vrx::json::Value& message);
    void ReadRegisterFile(const vrx::json::Value& message);
    void ReadRegisterJson(const vrx::json::Value& message);
    void ReadRegisterLocalUrl(const vrx::json::Value& message);
    void ReadRegisterAssetUrl(const vrx::json::Value& message);
    void ReadAssetResponse(const vrx::json::Value& message);
    void ReadSetCookie(const vrx::json::Value& message);
    void ReadGetCookie(const vrx::json::Value& message);
    void ReadAddWhitelistEntry(const vrx::json::Value& message);
    void ReadRegisterJavascriptFunction(const vrx::json::Value& message);
    void ReadRegisterJavascriptVariable(const vrx::json::Value& message);
    void ReadExecuteJavascriptCallback(const vrx::json::Value& message);
    void ReadCleanupJavascriptCallback(const vrx::json::Value& message);
    void ReadClearCookies(const vrx::json::Value& message);
    void ReadSetAudioMute(const vrx::json::Value& message);
    void ReadSetZoom(const vrx::json::Value& message);
    void ReadGetHostZoom(const vrx::json::Value& message);
    void ReadSetHostZoom(const vrx::json::Value& message);
    void ReadDialogClosed(const vrx::json::Value& message);
    void ReadSetScrollPosition(const vrx::json::Value& message);
    void ReadSetFocus(const vrx::json::Value& message);
    void ReadRegisterMatchingScheme(const vrx::json::Value& message);

    // Client side.
    void ReadBrowserDisconnectReason(const vrx::json::Value& message);
    void ReadPageLoadBegin(const vrx::json::Value& message);
    void ReadPageLoadCompleted(const vrx::json::Value& message);
    void ReadDataPost(const vrx::json::Value& message);
    void ReadExternalLink(const vrx::json::Value& message);
    void ReadRegisteredFunctionCalled(const vrx::json::Value& message);
    void ReadScrollPositionChanged(const vrx::json::Value& message);
    void ReadScrollSizedChanged(const vrx::json::Value& message);
    void ReadTitleChanged(const vrx::json::Value& message);
    void ReadAudioStateChanged(const vrx::json::Value& message);
    void ReadOnGetZoom(const vrx::json::Value& message);
    void ReadOnGetHostZoom(const vrx::json::Value& message);
    void ReadOnGetCookie(const vrx::json::Value& message);
    void ReadCursorRequest(const vrx::json::Value& message);
    void ReadAssetUrlRequest(const vrx::json::Value& message);
    void ReadAssetUrlComplete(const vrx::json::Value& message);
    void ReadJavascriptDialog(const vrx::json::Value& message);
    void ReadJavascriptConsoleMessage(const vrx::json::Value& message);
    void ReadSchemeLoadBegin(const vrx::json::Value& message);

    // Writing, under the write lock.
    void AddType(BrowserMessageType type);
    void AddDouble(const char* name, double value);

    int32_t mode_;
    BrowserServiceCallbacks serviceCallbacks_;
    BrowserClientCallbacks clientCallbacks_;
    BrowserJsonWriter writer_;
    qzLock readLock_;
    qzLock writeLock_;
    // Guards pendingHostZoomRequests_ only, so that a slot may add a request; taken after the
    // read lock and never held while a callback runs.
    qzLock pendingLock_;
    qel::vector<char> parseBuffer_;
    qel::vector<PendingHostZoomRequest> pendingHostZoomRequests_;
};

}  // namespace browser
}  // namespace vrx
