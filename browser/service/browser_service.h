#pragma once

// The browser process's controller. The program entry creates one service, which opens the
// program log and the scene link, then runs the service loop on the main thread until its state
// is Finished. The engine is not started here: it starts when the client's configuration arrives.
//
// The loop: every tick takes the two loop locks, sets the pump flag and runs passes while the
// flag was set again (a pass is the engine's message-loop work once the engine runs, then the
// scene link's update while the client is connected), then sleeps out the tick. A pump request
// with delay 0, from any thread, earns one more pass in the same tick.
//
// Threads: everything runs on the main thread except OnScheduleMessagePumpWork (any engine
// thread), the crash-report callback (the crashing thread) and the sends that the engine's IO
// thread makes through SendToClient; those only reach the scene service under sceneLock, so that
// a send after the scene service is gone is dropped instead of touching freed memory.

#include <atomic>
#include <cstdint>
#include <memory>

#include "browser/host/browser_process_handler.h"
#include "browser/host/client_handler_listener.h"
#include "browser/host/resource_handler_factory.h"
#include "browser/host/resource_listener.h"
#include "browser/host/texture_factory.h"
#include "browser/host/whitelist.h"
#include "browser/service/browser_config.h"
#include "browser/service/message_serializer.h"
#include "core/qel/string.h"
#include "core/qz/sync.h"
#include "engine/cef.h"
#include "scene/scene_service.h"

namespace vrx {
namespace browser {

enum class ServiceState : int32_t {
    Running = 0,
    ShuttingDown = 1,
    Finished = 2,
};

// The longest tick the loop accepts from the client's "browser_process_rate". The client
// process is tested once a second; a longer tick would only delay the end of a run whose
// client is gone, and a huge value would stop the loop in its sleep.
constexpr int32_t kMaxServiceProcessIntervalMs = 1000;

// How long the loop sleeps after a tick that began at tickStartNs and whose passes ended at
// nowNs (monotonic nanoseconds): the rest of the tick, or 1 ms when nothing is left of it (an
// interval of 0 or less always gives 1 ms). The interval is clamped to
// kMaxServiceProcessIntervalMs and computed in 64 bits.
int64_t ServiceSleepNanoseconds(int64_t tickStartNs, int64_t nowNs, int32_t intervalMs);

// What the service needs from its surroundings; tests replace them.
struct BrowserServiceEnvironment {
    using SceneServiceFactory = std::unique_ptr<vrx::scene::SceneService> (*)(
        int32_t argc, const char* const* argv, const vrx::scene::SceneServiceCallbacks& callbacks);
    using ProgramLogOpener = void (*)(const qel::basic_string& cachePath);
    // The Direct3D 11 texture factory on the adapter (null on failure); *lacksD3D11_1 tells
    // whether its device stays below Direct3D 11.1.
    using TextureFactoryCreator = std::unique_ptr<TextureFactory> (*)(uint64_t adapterLuid,
                                                                      bool* lacksD3D11_1);

    // Monotonic nanoseconds, for click counting.
    using MonotonicClock = int64_t (*)();

    SceneServiceFactory createSceneService;
    ProgramLogOpener openProgramLog;
    TextureFactoryCreator createTextureFactory;
    // Null: the performance counter.
    MonotonicClock monotonicNs = nullptr;

    // SceneService::Create, the log-file writer and TextureFactoryWindows (none on the host).
    static BrowserServiceEnvironment Default();
};

class BrowserService : public IResourceListener,
                       public IClientHandlerListener,
                       public CefApp,
                       public CefBrowserProcessHandler {
public:
    // The service with one reference, or empty when Initialize failed (after logging why).
    static CefRefPtr<BrowserService> Create(int argc, char** argv);
    static CefRefPtr<BrowserService> Create(int argc, char** argv,
                                            const BrowserServiceEnvironment& environment);

    bool Initialize(int argc, char** argv);

    // Runs the loop until the state is Finished, writes what is still queued for a connected
    // client, deletes the scene service; returns whether the engine was initialised.
    bool Run();

    // The orderly shutdown: flush the cookie store, close the browser, drop the custom hosts.
    void BeginShutdown();

    // IResourceListener, called on the engine's IO thread.
    bool IsWhitelisted(const qel::basic_string& urlOrOrigin, int32_t permission) override;
    void OnDataPost(const qel::basic_string& key, const qel::basic_string& body) override;
    int32_t OnAssetUrlRequest(const BrowserRequest& request) override;

    // IClientHandlerListener. The browser reported itself closed: the run is over.
    void OnBrowserClosed() override;
    // A render process ended: shut down and tell the client why.
    void OnRenderProcessTerminated(DisconnectReason reason) override;
    // Page events and frames.
    void OnPopupHidden() override;
    void OnPaint(const CefRect& elementRect, cef_paint_element_type_t type,
                 const CefRect& dirtyRect, const void* buffer) override;
    void OnAcceleratedPaint(cef_paint_element_type_t type, const CefRect& dirtyRect,
                            void* sharedHandle, uint64_t popupOffset) override;
    void OnTexturePaint(CefRect elementRect, cef_paint_element_type_t type,
                        const CefRect& dirtyRect, const void* buffer) override;
    void OnCursorChange(cef_cursor_type_t type) override;
    void OnAddressChange(qel::basic_string url) override;
    void OnPageLoadCompleted(qel::basic_string url, BrowserState state) override;
    void OnExternalLink(qel::basic_string url) override;
    void OnRegisteredFunctionCalled(const qel::basic_string& functionName,
                                    qel::vector<JSVariable> arguments) override;
    void OnTitleChange(qel::basic_string title) override;
    void OnAudioStateChange(bool audible) override;
    void OnGetCookie(int32_t result, const qel::basic_string& url,
                     const qel::vector<Cookie>& cookies) override;
    void OnJavascriptDialog(int32_t type, qel::basic_string origin, qel::basic_string message,
                            qel::basic_string defaultPrompt, uint64_t dialogId) override;
    void OnConsoleMessage(cef_log_severity_t level, qel::basic_string message,
                          qel::basic_string source, int32_t line) override;
    void OnScrollOffsetChanged(vrx::scene::Vec2D offset) override;
    void OnScrollableSizeChanged(vrx::scene::Vec2D size) override;
    void OnImeCompositionRangeChanged(vrx::scene::Range range,
                                      qel::vector<CefRect> characterBounds) override;
    void OnImeStateChanged(int32_t inputType, qel::basic_string text) override;
    void OnImeCompositionCanceled() override;
    void OnTextSelectionChanged(qel::basic_string text, int32_t offset,
                                vrx::scene::Range range) override;
    void OnSelectionBoundsChanged(CefRect anchor, CefRect focus, bool anchorFirst) override;
    void OnPermissionsCleared() override;
    void OnResetCompleted() override;

    // Scene callbacks.
    void OnSceneDisconnected();
    void OnCrashReportParameters(vrx::scene::CrashReportParameters& parameters);
    void OnResize(vrx::scene::Vec2D&& size);
    void OnTextureAllocationFailed(uint32_t textureId);
    void OnKeyboardEvent(int32_t keyCode, vrx::scene::InputEventType eventType, int32_t character,
                         uint32_t modifiers);
    void OnCharacterEvent(int32_t character, uint32_t modifiers);
    void OnMouseMoveEvent(vrx::scene::Vec2D&& position, uint32_t modifiers);
    void OnMouseButtonEvent(vrx::scene::MouseButton button, vrx::scene::InputEventType eventType,
                            vrx::scene::Vec2D&& position, uint32_t modifiers);
    void OnMouseWheelEvent(int32_t delta, vrx::scene::Vec2D&& position, uint32_t modifiers);
    void OnImeSet(qel::basic_string&& text, vrx::scene::Range&& replacement,
                  vrx::scene::Range&& selection, vrx::scene::Range&& underline,
                  vrx::scene::Color&& underlineColor, vrx::scene::Color&& underlineBackgroundColor,
                  bool thick);
    void OnImeCommit(qel::basic_string&& text, vrx::scene::Range&& replacement,
                     int32_t relativeCursorPosition);
    void OnImeFinish(bool keepSelection);
    void OnImeCancel();
    void OnUserMessage(qel::basic_string&& text);

    // The client's configuration: stores it and starts the engine.
    void OnBrowserConfig(BrowserConfig&& browserConfig);
    // Lists an entry in the service's whitelist, the browser handler's and the renderer's.
    void AddWhitelistEntry(const qel::basic_string& entry, uint32_t flags, bool isRegex,
                           const qel::vector<qel::basic_string>& responseHeaders);

    // The client's commands (browser_service_commands.cpp), on the main thread inside a scene
    // update. Those that act on the page drop the command, with a warning, while there is no
    // browser; a request dropped so gets no answer.
    void OnNavigate(NavigationType type, const qel::basic_string& url, const HeaderMap& headers);
    void OnRegisterFile(const qel::basic_string& key, const qel::basic_string& path);
    void OnRegisterJson(const qel::basic_string& key, const qel::basic_string& json);
    void OnRegisterLocalUrl(const qel::basic_string& key, const qel::basic_string& path,
                            MimeType contentType);
    void OnRegisterAssetUrl(const qel::basic_string& key);
    void OnAssetResponse(int32_t requestId, int32_t size, const qel::basic_string& guid,
                         const BrowserResponse& response);
    void OnSetCookie(const qel::basic_string& url, const Cookie& cookie);
    void OnGetCookieRequest(const qel::basic_string& url, const qel::basic_string& name);
    void OnClearCookies(bool includeSession);
    void OnClearWhitelistPermissions();
    void OnRegisterJavascriptFunction(const qel::basic_string& name, bool persist,
                                      const qel::basic_string& scope);
    void OnRegisterJavascriptVariable(const qel::basic_string& name, const JSVariable& value,
                                      bool persist, const qel::basic_string& scope);
    void OnExecuteJavascriptCallback(int64_t callbackId, const qel::vector<JSVariable>& args);
    void OnCleanupJavascriptCallback(int64_t callbackId);
    void OnSetAudioMute(MuteState state);
    void OnGetZoom();
    void OnSetZoom(double zoom);
    void OnGetHostZoom(const qel::basic_string& host, uint64_t guid);
    void OnSetHostZoom(const qel::basic_string& host, double zoom);
    void OnDialogClosed(uint64_t guid, DialogResult result, const qel::basic_string& input);
    void OnSetScrollPosition(int32_t x, int32_t y);
    void OnSetFocus(bool focus);
    void OnReset();
    void OnReleasePendingTextures();

    // Queues a browser-protocol message for the client; any thread. Dropped once the scene
    // service is gone.
    void SendToClient(const qel::basic_string& text);

    // CefApp
    void OnBeforeCommandLineProcessing(const CefString& processType,
                                       CefRefPtr<CefCommandLine> commandLine) override;
    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override {}
    CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() override { return nullptr; }
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return nullptr; }

    // CefBrowserProcessHandler
    void OnContextInitialized() override {}
    CefRefPtr<CefPrintHandler> GetPrintHandler() override { return nullptr; }
    void OnScheduleMessagePumpWork(int64 delayMs) override;
    bool ExtraStringQuery(CefString& value) override { return true; }

    // State, for the program entry and for tests.
    ServiceState GetState() const { return state.load(); }
    bool IsCefInitialized() const { return cefInitialized; }
    bool IsSceneConnected() const { return sceneConnected.load() == 1; }
    const BrowserConfig& GetConfig() const { return config; }
    // Ticks the loop has begun; passes of one tick see the same number.
    uint64_t GetTickCount() const { return tickCount.load(); }
    vrx::scene::SceneService* GetSceneService() { return sceneService.get(); }
    CefRefPtr<BrowserProcessHandler> GetBrowserHandler() { return browserHandler; }
    TextureFactory* GetTextureFactory() { return textureFactory.get(); }
    CefRefPtr<ResourceHandlerFactory> GetResourceHandlerFactory() { return resourceHandlerFactory; }
    Whitelist& GetWhitelist() { return whitelist; }

    // What the service last told the scene service about one element's texture.
    struct TextureRecord {
        uint32_t sceneTextureId = 0;  // 0: none yet
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
        uint64_t sharedHandle = 0;                  // of factoryTexture; 0 without one
        ID3D11Texture2D* factoryTexture = nullptr;  // texture paint modes only
        bool lastCopyOk = false;
        // The frame size whose factory texture could not be shared: its frames are dropped
        // without trying again until the size changes.
        int32_t unsharedWidth = 0;
        int32_t unsharedHeight = 0;
    };
    const TextureRecord& GetViewTexture() const { return viewTexture; }
    const TextureRecord& GetPopupTexture() const { return popupTexture; }
    // Factory textures replaced on screen that wait for the client's ReleasePendingTextures.
    const qel::vector<ID3D11Texture2D*>& GetPendingReleases() const { return pendingReleases; }
    // Gives the pending textures back to the factory.
    void ReleasePendingTextures();

private:
    explicit BrowserService(const BrowserServiceEnvironment& environment);
    ~BrowserService();
    BrowserService(const BrowserService&) = delete;
    BrowserService& operator=(const BrowserService&) = delete;

    BrowserServiceCallbacks BuildCommandCallbacks();
    vrx::scene::SceneServiceCallbacks BuildSceneCallbacks();
    // Whether a browser is open that will report its close.
    bool HasLiveBrowser();
    void RunPass();
    // A fatal condition of the run: with a live browser the orderly shutdown (so that the
    // browser is closed before the engine shuts down), else Finished at once; the client is
    // told the first reason only.
    void EndWithReason(DisconnectReason reason);
    void SendDisconnectReason(DisconnectReason reason);
    // Whether the browser handler exists and has a browser; input is dropped otherwise.
    bool HasBrowser();
    // A negative side, or one beyond what a texture can hold, would have the engine allocate a
    // frame of that size before anything refused it: such a size is logged and refused.
    static bool AcceptsViewSize(const vrx::scene::Vec2D& size);
    // The gate of the texture paint modes: false drops the frame.
    bool CheckTextureFactory();
    // Makes a new factory texture when the record has no scene texture or another size; true
    // when one was made.
    bool EnsureTargetTexture(TextureRecord& record, const CefRect& rect, bool forPixelBuffer);
    void UpdateSceneTexture(TextureRecord& record, bool created, const CefRect& rect,
                            const CefRect& dirty, const void* buffer);
    TextureRecord& RecordOf(cef_paint_element_type_t type);

    MessageSerializer messageSerializer;
    BrowserServiceEnvironment environment;
    qzLock passLock;
    qzLock tickLock;
    qzUniqueLock passLockGuard;
    std::atomic<int32_t> sceneConnected{0};
    // Guards sceneService against its deletion for the sends of other threads.
    qzLock sceneLock;
    std::unique_ptr<vrx::scene::SceneService> sceneService;
    Whitelist whitelist;
    std::atomic<ServiceState> state{ServiceState::Running};
    // OnReady has been sent; never reset.
    bool readySent = false;
    bool cefInitialized = false;
    bool disconnectReasonSent = false;
    CefRefPtr<BrowserProcessHandler> browserHandler;
    CefRefPtr<ResourceHandlerFactory> resourceHandlerFactory;
    BrowserConfig config;
    std::atomic<uint8_t> pumpRequested{0};
    std::atomic<uint64_t> tickCount{0};
    std::unique_ptr<TextureFactory> textureFactory;
    // The engine's product version; written once at engine start, read by the crash report.
    qel::basic_string productVersion;
    TextureRecord viewTexture;
    TextureRecord popupTexture;
    // The texture opened from the engine's last shared handle.
    ID3D11Texture2D* lastSourceTexture = nullptr;
    qel::vector<ID3D11Texture2D*> pendingReleases;
    // Click counting: the last press, on the monotonic clock.
    uint64_t lastClickTimeNs = 0;
    int32_t lastClickButton = 0;
    int32_t lastClickX = 0;
    int32_t lastClickY = 0;
    int32_t clickCount = 0;

    IMPLEMENT_REFCOUNTING(BrowserService);
};

}  // namespace browser
}  // namespace vrx
