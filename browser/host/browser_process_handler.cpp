// The browser handler's structure and the browser's life: creation of handler and browser,
// closing, renderer termination, the renderer's messages and reference counting.
#include "browser/host/browser_process_handler.h"
#include "browser/host/cef_text.h"

#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace {

// Builds the handler around one windowless browser and carries it to its end. Create makes the
// handler, logs the configuration and has CreateBrowser store the view state and ask the engine
// for the browser; on success that reference stays in the handler until OnBeforeClose drops it.
// Shutdown only requests the close, so the end is reached when the engine calls OnBeforeClose,
// which tells the listener. Renderer messages are checked against the stored browser, decoded by
// the serializer and come back through the delegate methods. The handler lives by its atomic count
// and deletes itself in Release.
constexpr const char* kChannel = "VRX_Browser";

// Writes general settings at INFO and paths, certificate, debugging and crash-report switches at
// DEBUG, so a log limited to INFO lacks the second group.
void LogConfiguration(const BrowserConfig& config, const CefRect& rect) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] Create invoked. winSize: {%d, %d}", rect.width,
            rect.height);
    const vrx::scene::Color& c = config.backgroundColor;
    VRX_LOG(INFO, kChannel,
            "[BrowserProcessHandler] BrowserConfig::backgroundColor: {r:%d, g:%d, b:%d, a:%d}", c.r,
            c.g, c.b, c.a);
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] BrowserConfig::vornhaleErrorPath: \"%s\"",
            config.vornhaleErrorPath);
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] BrowserConfig::enableHardwareAcceleration: %s",
            BoolText(config.enableHardwareAcceleration));
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] BrowserConfig::enableLocalStorage: %s",
            BoolText(config.enableLocalStorage));
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] BrowserConfig::enablePlugins: %s",
            BoolText(config.enablePlugins));
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] BrowserConfig::showCrashDialog: %s",
            BoolText(config.showCrashDialog));
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] BrowserConfig::showNativeScrollBar: %s",
            BoolText(config.showNativeScrollBar));
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] BrowserConfig::startUrl: \"%s\"",
            config.startUrl);
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] BrowserConfig::userAgentToken: \"%s\"",
            config.userAgentToken);
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] BrowserConfig::webkitLocale: %d",
            config.webkitLocale);
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] BrowserConfig::allowAllCerts: %s",
            BoolText(config.allowAllCerts));
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] BrowserConfig::cachePath: \"%s\"",
            config.cachePath);
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] BrowserConfig::crashReportPath: \"%s\"",
            config.crashReportPath);
    VRX_LOG(DEBUG, kChannel,
            "[BrowserProcessHandler] BrowserConfig::enableJavascriptConsoleMessages: %s",
            BoolText(config.enableJavascriptConsoleMessages));
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] BrowserConfig::generateCrashReport: %s",
            BoolText(config.generateCrashReport));
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] BrowserConfig::remoteDebugPort: %d",
            config.remoteDebugPort);
    VRX_LOG(DEBUG, kChannel,
            "[BrowserProcessHandler] BrowserConfig::triggerServiceDebugCrashOnLaunch: %s",
            BoolText(config.triggerServiceDebugCrashOnLaunch));
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] BrowserConfig::serviceProcessIntervalMs: %d",
            config.serviceProcessIntervalMs);
}

// Gives each engine status the listener's own reason. The default takes abnormal termination and
// any status without a case, so the listener gets a reason whatever the engine sends.
DisconnectReason ReasonForTermination(cef_termination_status_t status) {
    switch (status) {
        case TS_PROCESS_WAS_KILLED:
            return DisconnectReason::RendererKilled;
        case TS_PROCESS_CRASHED:
            return DisconnectReason::RendererCrashed;
        case TS_PROCESS_OOM:
            return DisconnectReason::RendererOutOfMemory;
        default:
            return DisconnectReason::RendererEndedAbnormally;
    }
}

}  // namespace

// The listener is kept as a raw pointer, called without a null check and not deleted here, so it
// must be non-null and outlive the handler.
BrowserProcessHandler::BrowserProcessHandler(IClientHandlerListener* clientListener)
    : listener(clientListener) {
    qzInitializeLock(&viewLock);
    qzInitializeLock(&navigationLock);
    qzInitializeLock(&dialogLock);
    qzInitializeLock(&requestLock);
    // The reference count is still 0 here, so the serializer gets a plain pointer. A temporary
    // CefRefPtr to this object would raise the count to 1, drop it back to 0 and delete the
    // handler during its construction.
    messageSerializer = new CefMessageSerializer(static_cast<IBrowserDelegate*>(this));
}

// Reached through Release when the count falls to 0. No lock is taken, because no counted holder
// is left to compete for the state.
BrowserProcessHandler::~BrowserProcessHandler() {
    hostZoomLevels.clear();
    pendingNavigationRequests.clear();
    whitelist.Clear();
    // Waiting dialogs are released unanswered: the page they belonged to is gone.
    pendingDialogs.clear();
    delete messageSerializer;
    messageSerializer = nullptr;
    delete navigationState;
    navigationState = nullptr;
    browser = nullptr;
    // The locks go last, in the reverse of the order they were initialised, after the state they
    // guard has been released.
    qzDestroyLock(&requestLock);
    qzDestroyLock(&dialogLock);
    qzDestroyLock(&navigationLock);
    qzDestroyLock(&viewLock);
}

CefRefPtr<BrowserProcessHandler> BrowserProcessHandler::Create(IClientHandlerListener* listener,
                                                               const BrowserConfig& config,
                                                               const CefRect& viewRect,
                                                               PaintMode mode) {
    // This local reference brings the count from 0 to 1 and keeps the handler alive while the
    // engine takes and drops its own references.
    CefRefPtr<BrowserProcessHandler> handler = new BrowserProcessHandler(listener);
    // Logged before the attempt, so the settings are on record even when creation fails.
    LogConfiguration(config, viewRect);
    if (!handler->CreateBrowser(config, viewRect, mode)) {
        // The local reference ends with this return, so the handler deletes itself unless the
        // engine still holds a reference.
        return nullptr;
    }
    return handler;
}

bool BrowserProcessHandler::CreateBrowser(const BrowserConfig& config, const CefRect& rect,
                                          PaintMode mode) {
    {
        // The rectangle must be in place before creation, since the engine asks a windowless
        // client for its view size while making the browser. The guard ends with this block
        // because viewLock is not re-entrant and callbacks can arrive during creation.
        qzLockGuard guard(&viewLock);
        viewRect = rect;
    }
    paintMode = mode;

    CefWindowInfo windowInfo;
    // Without a window of its own, the browser delivers its frames to the render handler.
    windowInfo.windowless_rendering_enabled = 1;
    // BufferTexture also gets 0: its texture is filled from the CPU pixels, so the engine must
    // keep delivering a pixel buffer.
    windowInfo.shared_texture_enabled = mode == PaintMode::SharedTexture ? 1 : 0;

    CefBrowserSettings settings;
    settings.windowless_frame_rate = 60;
    // Pages may run scripts, but the next three settings deny those scripts window closing,
    // clipboard access and pasting.
    settings.javascript = STATE_ENABLED;
    settings.javascript_close_windows = STATE_DISABLED;
    settings.javascript_access_clipboard = STATE_DISABLED;
    settings.javascript_dom_paste = STATE_DISABLED;
    settings.plugins = config.enablePlugins ? STATE_ENABLED : STATE_DISABLED;
    settings.local_storage = config.enableLocalStorage ? STATE_ENABLED : STATE_DISABLED;
    settings.webgl = STATE_ENABLED;
    settings.background_color = GetCefColor(config.backgroundColor);

    // Passing the size copies the whole string rather than stopping at a first zero byte.
    CefString url(std::string(config.startUrl.c_str(), config.startUrl.size()));
    // The call returns only when the browser exists, and the engine requires it on its UI thread.
    // Until the assignment the member is empty, so IsOurBrowser answers false in callbacks that
    // arrive during the call. The last null selects the global request context, the one
    // GetGlobalRequestContext returns.
    browser = CefBrowserHost::CreateBrowserSync(windowInfo, this, url, settings, nullptr, nullptr);
    if (!browser) {
        VRX_LOG(ERROR, kChannel, "failed to create browser.");
        return false;
    }
    showNativeScrollBar = config.showNativeScrollBar;
    return true;
}

CefRefPtr<CefBrowser> BrowserProcessHandler::GetBrowser() {
    return browser;
}

CefRefPtr<CefRequestContext> BrowserProcessHandler::GetGlobalRequestContext() {
    return CefRequestContext::GetGlobalContext();
}

// IsSame compares the browsers behind the references, because the engine may pass a different
// wrapper object for the same browser. With either side empty the answer is false, so nothing
// matches after OnBeforeClose.
bool BrowserProcessHandler::IsOurBrowser(CefRefPtr<CefBrowser> other) const {
    return browser && other && browser->IsSame(other);
}

void BrowserProcessHandler::Shutdown() {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] Shutdown invoked");
    if (!browser) {
        VRX_LOG(WARNING, kChannel, "[BrowserProcessHandler] Shutdown: no browser. Ignored.");
        return;
    }
    browser->StopLoad();
    // True forces the close, so a page's unload handler cannot hold it up with a prompt. The
    // member stays set until OnBeforeClose arrives.
    browser->GetHost()->CloseBrowser(true);
}

void BrowserProcessHandler::OnBeforeClose(CefRefPtr<CefBrowser> closing) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnBeforeClose");
    // Dropped before the report, so a listener that asks for the browser from inside
    // OnBrowserClosed already gets an empty reference. The engine also expects clients to let go
    // of the browser here.
    browser = nullptr;
    listener->OnBrowserClosed();
}

// Only reports the reason; the browser reference is kept and no reload is started here.
void BrowserProcessHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> ended,
                                                      TerminationStatus status) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnRenderProcessTerminated status:%d",
            static_cast<int>(status));
    listener->OnRenderProcessTerminated(ReasonForTermination(status));
}

// Returning true tells the engine the message was handled, false that it was not.
bool BrowserProcessHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> source,
                                                     CefRefPtr<CefFrame> frame,
                                                     CefProcessId sourceProcess,
                                                     CefRefPtr<CefProcessMessage> message) {
    // A message from another kind of process is claimed as handled and dropped unread.
    if (sourceProcess != PID_RENDERER) {
        return true;
    }
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] OnProcessMessageReceived sourceProcess:%d",
            static_cast<int>(sourceProcess));
    if (!IsOurBrowser(source)) {
        VRX_LOG(WARNING, kChannel, "received message from unknown browser.");
        return false;
    }
    // The serializer decodes the message and calls back into this object through IBrowserDelegate,
    // for instance OnDiagMsg or OnWlCleared. The message counts as handled whatever the decoding
    // gave.
    messageSerializer->HandleMessage(message);
    return true;
}

void BrowserProcessHandler::OnDiagMsg(int32_t level, const qel::basic_string& text) {
    WriteRendererLogLine(level, text);
}

// Passes on the renderer's notice and leaves the handler's own whitelist as it is;
// ClearWhitelistPermissions empties that one.
void BrowserProcessHandler::OnWlCleared() {
    listener->OnPermissionsCleared();
}

void BrowserProcessHandler::OnResetCompleted() {
    listener->OnResetCompleted();
}

void BrowserProcessHandler::OnTakeFocus(CefRefPtr<CefBrowser> source, bool next) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnTakeFocus next:%s", BoolText(next));
}

bool BrowserProcessHandler::OnSetFocus(CefRefPtr<CefBrowser> source, FocusSource focusSource) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnSetFocus source:%d",
            static_cast<int>(focusSource));
    // False lets the engine go ahead and take the focus; true would cancel it.
    return false;
}

void BrowserProcessHandler::OnGotFocus(CefRefPtr<CefBrowser> source) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnGotFocus");
}

void BrowserProcessHandler::AddRef() const {
    // Relaxed order is enough because a new reference is made from one that already keeps the
    // object alive.
    refCount.fetch_add(1, std::memory_order_relaxed);
}

bool BrowserProcessHandler::Release() const {
    // fetch_sub returns the count before the subtraction: 2 means another holder remains, 1 means
    // this was the last. Acquire-release order makes the other holders' writes visible before the
    // deletion, and no member may be touched after it.
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
        return true;
    }
    return false;
}

bool BrowserProcessHandler::HasOneRef() const {
    return refCount.load(std::memory_order_acquire) == 1;
}

bool BrowserProcessHandler::HasAtLeastOneRef() const {
    return refCount.load(std::memory_order_acquire) != 0;
}

}  // namespace browser
}  // namespace vrx
