/*
 * Runs a CEF browser on behalf of a client that is connected through a scene service. Create sets
 * up the object and its scene connection; Run then repeats ticks, and each tick makes one or more
 * passes that pump CEF and update the scene service. Client commands arrive as user messages, go
 * through messageSerializer and end in the handlers, while answers leave through SendToClient. CEF
 * is not started until the browser configuration arrives, so code here has to cope with having no
 * browser. The run ends when state becomes Finished, by way of ShuttingDown if a live browser must
 * close first.
 */
#include "browser/service/browser_service.h"

#include <utility>

#include "browser/service/browser_service_platform.h"
#include "browser/service/engine_settings.h"
#include "core/log/log.h"
#include "core/qz/format.h"
#include "core/qz/time.h"
#include "scene/asset_buffer.h"
#include "scene/command_line.h"

namespace vrx {
namespace browser {

namespace {

constexpr const char* kChannel = "VRX_Browser";
constexpr int64_t kNsPerMs = 1000000;

// Only the distance between two readings matters to Run, which takes one at the start of a tick
// and one before the sleep.
int64_t NowNs() {
    return static_cast<int64_t>(
        qzTicksToNanoseconds(static_cast<uint64_t>(qzGetPerformanceCounter())));
}

}  // namespace

// The sleep fills up what the tick's work left of the interval, measured from the start of the
// tick, so the work does not lengthen the period. With an interval of 10 ms, a tick that took 4 ms
// sleeps 6 ms. One that took 12 ms has passed its deadline and sleeps 1 ms, so the loop yields
// even under load. An interval of zero or less gives that same 1 ms.
int64_t ServiceSleepNanoseconds(int64_t tickStartNs, int64_t nowNs, int32_t intervalMs) {
    // Held in 64 bits so that the multiplication by kNsPerMs below is not done in 32 bits, where
    // about 2147 ms would already overflow.
    const int64_t interval =
        intervalMs > kMaxServiceProcessIntervalMs ? kMaxServiceProcessIntervalMs : intervalMs;
    const int64_t deadline = tickStartNs + interval * kNsPerMs;
    return nowNs < deadline ? deadline - nowNs : kNsPerMs;
}

// The three entry points through which the service reaches its surroundings, gathered so that a
// caller of the other Create can replace them. openProgramLog and createTextureFactory may be
// null; createSceneService is called without a test and must be set.
BrowserServiceEnvironment BrowserServiceEnvironment::Default() {
    BrowserServiceEnvironment environment;
    environment.createSceneService = &vrx::scene::CreateSceneService;
    environment.openProgramLog = &OpenProgramLog;
    environment.createTextureFactory = &CreateTextureFactory;
    return environment;
}

CefRefPtr<BrowserService> BrowserService::Create(int argc, char** argv) {
    return Create(argc, argv, BrowserServiceEnvironment::Default());
}

// The object is held by a CefRefPtr from the start, so when Initialize fails, dropping that
// reference cleans up whatever was already built. The caller gets null and never sees a
// half-initialized service.
CefRefPtr<BrowserService> BrowserService::Create(int argc, char** argv,
                                                 const BrowserServiceEnvironment& environment) {
    CefRefPtr<BrowserService> service(new BrowserService(environment));
    if (!service->Initialize(argc, argv)) {
        return nullptr;
    }
    return service;
}

// BuildCommandCallbacks runs while members are still being constructed. That works because its
// lambdas merely store this and none of them is called before a message is read. The guard is tied
// to passLock before the body initializes the lock, so it has to be deferred; taking the lock
// there would use it uninitialized.
BrowserService::BrowserService(const BrowserServiceEnvironment& environment)
    : messageSerializer(BuildCommandCallbacks()),
      environment(environment),
      passLockGuard(&passLock, qzUniqueLock::DeferLock()) {
    qzInitializeLock(&passLock);
    qzInitializeLock(&tickLock);
    qzInitializeLock(&sceneLock);
}

// The order matters: textures go back to the factory that made them before the factory itself
// goes, and the locks are destroyed last because the steps above still use them. After a completed
// Run the scene service is already gone and its reset does nothing.
BrowserService::~BrowserService() {
    if (textureFactory) {
        ReleasePendingTextures();
        textureFactory->ReleaseTexture(viewTexture.factoryTexture);
        textureFactory->ReleaseTexture(popupTexture.factoryTexture);
        textureFactory->ReleaseTexture(lastSourceTexture);
    }
    textureFactory.reset();
    resourceHandlerFactory = nullptr;
    browserHandler = nullptr;
    {
        qzLockGuard guard(&sceneLock);
        sceneService.reset();
    }
    // The guard is a member and is destroyed only after this body, when passLock no longer exists,
    // so it must let go of the lock here.
    passLockGuard.unlock();
    qzDestroyLock(&sceneLock);
    qzDestroyLock(&tickLock);
    qzDestroyLock(&passLock);
}

bool BrowserService::Initialize(int argc, char** argv) {
    const vrx::scene::ServiceCommandLine commandLine =
        vrx::scene::ParseServiceCommandLine(argc, argv);
    // Before any check, so that a failed start is logged too.
    if (environment.openProgramLog != nullptr) {
        environment.openProgramLog(commandLine.cachePath);
    }
    if (argc <= 0 || argv == nullptr) {
        VRX_LOG(ERROR, kChannel, "Missing required command line for BrowserService.");
        return false;
    }
    // The callbacks hold a plain this pointer. The service owns the scene service and destroys it
    // in Run or in the destructor, so the pointer stays valid for as long as the scene service can
    // use it.
    std::unique_ptr<vrx::scene::SceneService> created =
        environment.createSceneService(argc, argv, BuildSceneCallbacks());
    if (!created) {
        VRX_LOG(ERROR, kChannel, "Failed to create scene service.");
        return false;
    }
    {
        qzLockGuard guard(&sceneLock);
        sceneService = std::move(created);
    }
    // Set only once sceneService is in place, because RunPass takes the value 1 as leave to call
    // Update on it without a null test.
    sceneConnected.store(1);
    return true;
}

BrowserServiceCallbacks BrowserService::BuildCommandCallbacks() {
    // Every slot forwards to its handler; the reader's values are handed on by reference.
    BrowserServiceCallbacks callbacks;
    // Unlike the other slots this one moves its argument on, since OnBrowserConfig keeps the
    // configuration for the rest of the run.
    callbacks.onBrowserConfig = [this](BrowserConfig&& browserConfig) {
        OnBrowserConfig(std::move(browserConfig));
    };
    callbacks.onNavigate = [this](NavigationType type, qel::basic_string&& url,
                                  HeaderMap&& headers) { OnNavigate(type, url, headers); };
    callbacks.onRegisterFile = [this](qel::basic_string&& key, qel::basic_string&& path) {
        OnRegisterFile(key, path);
    };
    callbacks.onRegisterJson = [this](qel::basic_string&& key, qel::basic_string&& json) {
        OnRegisterJson(key, json);
    };
    callbacks.onRegisterLocalUrl = [this](qel::basic_string&& key, qel::basic_string&& path,
                                          MimeType contentType) {
        OnRegisterLocalUrl(key, path, contentType);
    };
    callbacks.onRegisterAssetUrl = [this](qel::basic_string&& key) { OnRegisterAssetUrl(key); };
    callbacks.onAssetResponse = [this](int32_t requestId, int32_t size, qel::basic_string&& guid,
                                       BrowserResponse&& response) {
        OnAssetResponse(requestId, size, guid, response);
    };
    callbacks.onGetCookie = [this](qel::basic_string&& url, qel::basic_string&& name) {
        OnGetCookieRequest(url, name);
    };
    callbacks.onSetCookie = [this](qel::basic_string&& url, Cookie&& cookie) {
        OnSetCookie(url, cookie);
    };
    callbacks.onAddWhitelistEntry = [this](qel::basic_string&& entry, uint32_t flags, bool isRegex,
                                           qel::vector<qel::basic_string>&& responseHeaders) {
        AddWhitelistEntry(entry, flags, isRegex, responseHeaders);
    };
    // The scheme is accepted and ignored.
    callbacks.onRegisterMatchingScheme = [](qel::basic_string&& scheme) {};
    callbacks.onRegisterJavascriptFunction = [this](qel::basic_string&& name, bool persist,
                                                    qel::basic_string&& scope) {
        OnRegisterJavascriptFunction(name, persist, scope);
    };
    callbacks.onRegisterJavascriptVariable = [this](qel::basic_string&& name, JSVariable&& value,
                                                    bool persist, qel::basic_string&& scope) {
        OnRegisterJavascriptVariable(name, value, persist, scope);
    };
    callbacks.onExecuteJavascriptCallback = [this](int64_t callbackId,
                                                   qel::vector<JSVariable>&& args) {
        OnExecuteJavascriptCallback(callbackId, args);
    };
    callbacks.onCleanupJavascriptCallback = [this](int64_t callbackId) {
        OnCleanupJavascriptCallback(callbackId);
    };
    callbacks.onClearCookies = [this](bool includeSession) { OnClearCookies(includeSession); };
    callbacks.onClearWhitelistPermissions = [this]() { OnClearWhitelistPermissions(); };
    callbacks.onSetAudioMute = [this](MuteState state) { OnSetAudioMute(state); };
    callbacks.onGetZoom = [this]() { OnGetZoom(); };
    callbacks.onSetZoom = [this](double zoom) { OnSetZoom(zoom); };
    callbacks.onGetHostZoom = [this](qel::basic_string&& host, uint64_t guid) {
        OnGetHostZoom(host, guid);
    };
    callbacks.onSetHostZoom = [this](qel::basic_string&& host, double zoom) {
        OnSetHostZoom(host, zoom);
    };
    callbacks.onDialogClosed = [this](uint64_t guid, DialogResult result,
                                      qel::basic_string&& input) {
        OnDialogClosed(guid, result, input);
    };
    callbacks.onSetScrollPosition = [this](int32_t x, int32_t y) { OnSetScrollPosition(x, y); };
    callbacks.onSetFocus = [this](bool focus) { OnSetFocus(focus); };
    callbacks.onReset = [this]() { OnReset(); };
    callbacks.onReleasePendingTextures = [this]() { OnReleasePendingTextures(); };
    return callbacks;
}

// These slots carry input, resizing and connection events from the scene protocol. Browser
// commands share one slot, onUserMessage, whose text is then split up by the callbacks of
// BuildCommandCallbacks.
vrx::scene::SceneServiceCallbacks BrowserService::BuildSceneCallbacks() {
    using namespace vrx::scene;
    SceneServiceCallbacks callbacks;
    callbacks.onDisconnect = [this]() { OnSceneDisconnected(); };
    callbacks.onCrashReport = [this](CrashReportParameters& parameters) {
        OnCrashReportParameters(parameters);
    };
    callbacks.onResize = [this](Vec2D&& size) { OnResize(std::move(size)); };
    callbacks.onTextureAllocationFailed = [this](uint32_t textureId) {
        OnTextureAllocationFailed(textureId);
    };
    callbacks.onKeyboardEvent = [this](int32_t keyCode, InputEventType eventType, int32_t character,
                                       uint32_t modifiers) {
        OnKeyboardEvent(keyCode, eventType, character, modifiers);
    };
    callbacks.onCharacterEvent = [this](int32_t character, uint32_t modifiers) {
        OnCharacterEvent(character, modifiers);
    };
    callbacks.onMouseMoveEvent = [this](Vec2D&& position, uint32_t modifiers) {
        OnMouseMoveEvent(std::move(position), modifiers);
    };
    callbacks.onMouseButtonEvent = [this](MouseButton button, InputEventType eventType,
                                          Vec2D&& position, uint32_t modifiers) {
        OnMouseButtonEvent(button, eventType, std::move(position), modifiers);
    };
    callbacks.onMouseWheelEvent = [this](int32_t delta, Vec2D&& position, uint32_t modifiers) {
        OnMouseWheelEvent(delta, std::move(position), modifiers);
    };
    // Assets travel in the browser protocol; onAssetData stays empty.
    callbacks.onImeSetComposition =
        [this](qel::basic_string&& text, Range&& replacement, Range&& selection, Range&& underline,
               Color&& underlineColor, Color&& underlineBackgroundColor, bool thick) {
            OnImeSet(std::move(text), std::move(replacement), std::move(selection),
                     std::move(underline), std::move(underlineColor),
                     std::move(underlineBackgroundColor), thick);
        };
    callbacks.onImeCommitText = [this](qel::basic_string&& text, Range&& replacement,
                                       int32_t relativeCursorPosition) {
        OnImeCommit(std::move(text), std::move(replacement), relativeCursorPosition);
    };
    callbacks.onImeFinishComposing = [this](bool keepSelection) { OnImeFinish(keepSelection); };
    callbacks.onImeCancelComposition = [this]() { OnImeCancel(); };
    callbacks.onUserMessage = [this](qel::basic_string&& text) { OnUserMessage(std::move(text)); };
    return callbacks;
}

// Returns whether CefInitialize succeeded, not whether the run went well: a run that ended because
// the browser handler could not be created still returns true, and one whose client left before
// sending a configuration returns false.
bool BrowserService::Run() {
    while (state.load() != ServiceState::Finished) {
        const int64_t tickStart = NowNs();
        tickCount.fetch_add(1);
        // tickLock is the outer lock and passLock the inner one, released in reverse order. Both
        // are free during the sleep, which leaves other holders a chance to take them between
        // ticks.
        qzAcquireLock(&tickLock);
        passLockGuard.lock();
        // Guarantees at least one pass per tick, even if CEF has asked for nothing.
        pumpRequested.exchange(1);
        uint8_t expected = 1;
        // The request is cleared before the pass, not after it, so a request made while the pass
        // runs is kept and leads to another one. For example, if the first pass causes a call with
        // delay 0, the flag is 1 again and a second pass follows; if that one causes none, the
        // exchange fails and the tick ends.
        while (pumpRequested.compare_exchange_strong(expected, 0)) {
            RunPass();
            expected = 1;
        }
        passLockGuard.unlock();
        qzReleaseLock(&tickLock);
        // The state is tested only after the sleep: the tick in which the run ended completes.
        qzSleepNanoseconds(
            ServiceSleepNanoseconds(tickStart, NowNs(), config.serviceProcessIntervalMs));
    }
    // What is still queued, a disconnect reason among it, reaches a connected client.
    if (sceneService && sceneConnected.load() == 1) {
        sceneService->Update();
    }
    // The pointer is taken out under sceneLock but the object is destroyed after the lock is
    // released, so its teardown does not hold up other threads. A SendToClient that comes in
    // meanwhile finds null and drops its text.
    std::unique_ptr<vrx::scene::SceneService> gone;
    {
        qzLockGuard guard(&sceneLock);
        gone = std::move(sceneService);
    }
    gone.reset();
    return cefInitialized;
}

// CEF is pumped in every state once it has started, because closing a browser also needs its
// message loop. A lost client is acted on only while Running; in ShuttingDown the passes just keep
// pumping until OnBrowserClosed sets Finished.
void BrowserService::RunPass() {
    if (cefInitialized) {
        CefDoMessageLoopWork();
    }
    if (sceneConnected.load() == 1) {
        // sceneLock is not held here, so a handler reached from this call can use SendToClient,
        // which takes that lock.
        sceneService->Update();
    } else if (state.load() == ServiceState::Running) {
        if (cefInitialized) {
            BeginShutdown();
        } else {
            state.store(ServiceState::Finished);
        }
    }
}

// CEF may call this from any thread, and the work must not be done inside the call, so it only
// leaves a request for the loop in Run.
void BrowserService::OnScheduleMessagePumpWork(int64 delayMs) {
    // A later moment needs no timer: the next tick's first pass does the work.
    if (delayMs == 0) {
        pumpRequested.exchange(1);
    }
}

// Only notes the loss. The shutdown is left to the next pass, so it does not start in the middle
// of a scene service callback.
void BrowserService::OnSceneDisconnected() {
    sceneConnected.store(0);
}

// The state changes first, so that a close reported during the steps below counts as expected in
// OnBrowserClosed and RunPass does not start a second shutdown. Normally the run goes on after
// this method returns, until the browser reports that it has closed.
void BrowserService::BeginShutdown() {
    state.store(ServiceState::ShuttingDown);
    if (cefInitialized) {
        CefRefPtr<CefCookieManager> cookies = CefCookieManager::GetGlobalManager(nullptr);
        if (cookies) {
            // Cookies are kept in memory and written to disk later, so recent changes could be
            // lost if the process ended without this flush.
            cookies->FlushStore(nullptr);
        }
    }
    // Read before Shutdown is called, since the handler may no longer have its browser afterwards
    // and the run would then end without waiting for the close.
    const bool closing = HasLiveBrowser();
    if (browserHandler) {
        browserHandler->Shutdown();
    }
    resourceHandlerFactory = nullptr;
    // Lets the current tick end after this pass unless new work is requested.
    pumpRequested.exchange(0);
    // Without a browser nothing will report a close: the run is over now.
    if (!closing) {
        state.store(ServiceState::Finished);
    }
}

bool BrowserService::HasLiveBrowser() {
    return browserHandler && browserHandler->GetBrowser();
}

// Finishes the run in either case; a close that nobody asked for is only logged in addition, as
// there is nothing left to show.
void BrowserService::OnBrowserClosed() {
    if (state.load() != ServiceState::ShuttingDown) {
        VRX_LOG(WARNING, kChannel, "browser destroyed unexpectedly");
    }
    state.store(ServiceState::Finished);
}

// The reason can still be sent after the shutdown has begun, because sceneService stays in place
// until Run has left its loop, and Run updates it once more before letting go.
void BrowserService::OnRenderProcessTerminated(DisconnectReason reason) {
    BeginShutdown();
    SendDisconnectReason(reason);
}

// Ends the run at the speed the situation allows. With a live browser it goes through
// BeginShutdown and waits for the close; without one, as when CefInitialize has failed, no close
// would ever be reported and the state goes straight to Finished. Of several reasons passed to
// this method only the first is sent.
void BrowserService::EndWithReason(DisconnectReason reason) {
    if (state.load() == ServiceState::Running && HasLiveBrowser()) {
        BeginShutdown();
    } else {
        state.store(ServiceState::Finished);
    }
    if (!disconnectReasonSent) {
        disconnectReasonSent = true;
        SendDisconnectReason(reason);
    }
}

void BrowserService::SendDisconnectReason(DisconnectReason reason) {
    SendToClient(messageSerializer.WriteBrowserDisconnectReason(static_cast<uint32_t>(reason)));
}

// The lock is held for the whole send, so Run cannot take the scene service away between the test
// and the call. Once it has been taken away, text is silently dropped.
void BrowserService::SendToClient(const qel::basic_string& text) {
    qzLockGuard guard(&sceneLock);
    if (sceneService) {
        sceneService->SendUserMessage(text);
    }
}

// Brings the browser up in stages: settings, texture factory, CEF, browser handler, resource
// handlers. A failure in one of the middle three ends the run with a reason for the client, and
// the stages after it are skipped.
void BrowserService::OnBrowserConfig(BrowserConfig&& browserConfig) {
    if (state.load() != ServiceState::Running || cefInitialized) {
        // The engine starts once per process.
        VRX_LOG(WARNING, kChannel, "browser configuration received again; ignored.");
        return;
    }
    // The connection decides this, so whatever the message said about shared textures is
    // overwritten.
    browserConfig.useSharedTexture = sceneService->UsesSharedTexture();
    // Must be stored before CefInitialize, which calls OnBeforeCommandLineProcessing on this
    // object, and that method reads config.
    config = std::move(browserConfig);

    productVersion = ComposeProductVersion(config.userAgentToken);
    const CefSettings settings =
        ComposeCefSettings(config, productVersion, ProgramEngineLogFilePath());
    // The log's printf engine has no '#' flag; the prefix is written out.
    VRX_LOG(INFO, kChannel, "setting background color '0x%08x'.",
            static_cast<unsigned>(settings.background_color));
    VRX_LOG(INFO, kChannel, "UserAgent: %s", productVersion.c_str());

    PaintMode paintMode = PaintMode::Buffer;
    if (config.useSharedTexture) {
        bool lacksD3D11_1 = false;
        // Made for the graphics adapter the scene service names, since a shared texture has to be
        // opened on the adapter it was created on.
        textureFactory =
            environment.createTextureFactory != nullptr
                ? environment.createTextureFactory(sceneService->GetGpuLuid(), &lacksD3D11_1)
                : nullptr;
        if (!textureFactory) {
            VRX_LOG(ERROR, kChannel, "failed to initialize shared texture factory.");
            EndWithReason(DisconnectReason::SharedTextureFactoryFailure);
            return;
        }
        // Below Direct3D 11.1 the engine's own shared textures cannot be opened.
        paintMode = lacksD3D11_1 ? PaintMode::BufferTexture : PaintMode::SharedTexture;
    }

    // The sandbox information has to outlive the CefInitialize call it is passed to, and is
    // released right after it whether or not the start succeeded.
    void* sandboxInfo = cef_sandbox_info_create();
    cefInitialized =
        CefInitialize(CefMainArgs(CurrentModuleInstance()), settings, this, sandboxInfo);
    cef_sandbox_info_destroy(sandboxInfo);
    if (!cefInitialized) {
        VRX_LOG(ERROR, kChannel, "failed to initialize CEF.");
        EndWithReason(DisconnectReason::StartFailure);
        return;
    }

    // A refused start size leaves the view empty until the client's next resize.
    vrx::scene::Vec2D size = sceneService->GetSize();
    if (!AcceptsViewSize(size)) {
        size = vrx::scene::Vec2D(0, 0);
    }
    browserHandler =
        BrowserProcessHandler::Create(this, config, CefRect(0, 0, size.x, size.y), paintMode);
    if (!browserHandler) {
        VRX_LOG(ERROR, kChannel, "failed to create browser process handler.");
        EndWithReason(DisconnectReason::StartFailure);
        return;
    }

    resourceHandlerFactory =
        ResourceHandlerFactory::RegisterFactory(CefRequestContext::GetGlobalContext(), this);
    if (!resourceHandlerFactory) {
        // The run goes on; the custom-host commands report their own errors.
        VRX_LOG(ERROR, kChannel, "failed to create resource handler factory");
    }

    // Without this entry the start page itself would not be on the list of allowed navigations. It
    // comes after the handler is created so that the handler receives it too.
    AddWhitelistEntry(config.startUrl, WhitelistPermission::Navigation, false,
                      qel::vector<qel::basic_string>());
}

// An entry can go to three places: the service's own list, which IsWhitelisted reads, the browser
// handler, and the renderer process. The later two are reached only if they exist at the time of
// the call.
void BrowserService::AddWhitelistEntry(const qel::basic_string& entry, uint32_t flags, bool isRegex,
                                       const qel::vector<qel::basic_string>& responseHeaders) {
    if (!whitelist.Add(entry, flags, isRegex, responseHeaders)) {
        VRX_LOG(WARNING, kChannel, "failed to add URL to whitelist");
    }
    if (!browserHandler) {
        return;
    }
    browserHandler->AddWhitelistEntry(entry, flags, isRegex, responseHeaders);
    CefRefPtr<CefBrowser> browser = browserHandler->GetBrowser();
    if (browser) {
        // The renderer checks page calls itself; it does not filter response headers.
        browser->GetMainFrame()->SendProcessMessage(
            PID_RENDERER, CefMessageSerializer::CreateAddWlEntryMessage(
                              entry, static_cast<int32_t>(flags), isRegex));
    }
}

// The cast keeps the bits as they are, so the permission is compared in the same unsigned form in
// which AddWhitelistEntry stores its flags.
bool BrowserService::IsWhitelisted(const qel::basic_string& urlOrOrigin, int32_t permission) {
    return whitelist.IsWhitelisted(urlOrOrigin, static_cast<uint32_t>(permission));
}

void BrowserService::OnDataPost(const qel::basic_string& key, const qel::basic_string& body) {
    SendToClient(messageSerializer.WriteDataPost(key, body));
}

// The same number goes to the client and back to the caller, which lets the caller match the later
// onAssetResponse, whose first argument is a request number, to this request.
int32_t BrowserService::OnAssetUrlRequest(const BrowserRequest& request) {
    const int32_t requestId = static_cast<int32_t>(vrx::scene::NextAssetRequestId());
    SendToClient(messageSerializer.WriteAssetUrlRequest(requestId, request));
    return requestId;
}

// Runs during CefInitialize, before any browser exists, and is the point where switches can still
// influence the engine's start. Without a scene service the adapter identifier is passed as 0.
void BrowserService::OnBeforeCommandLineProcessing(const CefString& processType,
                                                   CefRefPtr<CefCommandLine> commandLine) {
    AppendBrowserSwitches(commandLine, config, sceneService ? sceneService->GetGpuLuid() : 0);
}

// Entry point of the browser protocol: the serializer parses the text and calls the matching slot
// set up in BuildCommandCallbacks.
void BrowserService::OnUserMessage(qel::basic_string&& text) {
    messageSerializer.ReadMessage(text);
}

}  // namespace browser
}  // namespace vrx
