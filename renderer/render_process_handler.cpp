/*
 * Carries the renderer side of the bridge between page scripts and the browser process. Browser
 * messages go through serializer_, come back as calls on this object, and are applied to the
 * handler of each live V8 context; registrations marked persist are also stored and replayed into
 * contexts created later. Page calls go the other way: they are checked against the whitelist and
 * sent through the main frame of browser_. Page code can re-enter nearly any step, so loops run
 * over copies of the lists and handlers. Log lines may arrive on other threads, which is why
 * browser_ has its own lock.
 */
#include "renderer/render_process_handler.h"

#include <string>

#include "browser/host/cef_text.h"

namespace vrx {
namespace browser {

namespace {

const char kChannel[] = "VRX_Browser";

bool Same(const qel::basic_string& a, const char* b) {
    return a == qel::basic_string(b);
}

}  // namespace

// lastWidth and lastHeight start undefined, so the first measured size counts as a change. The
// larger of scroll and offset size is used: scrollWidth 1200 with offsetWidth 800 reports 1200.
// While the body or the function is missing, nothing is recorded and the next animation frame
// tries again, so the function may be defined after the script starts.
const char kScrollSizeScript[] =
    "(function(){var lastWidth,lastHeight;function report(){"
    "if(typeof document!=='undefined'&&document&&document.body&&window.scene&&"
    "window.scene.onScrollableSizeChange){var body=document.body;"
    "var width=Math.max(body.scrollWidth,body.offsetWidth);"
    "var height=Math.max(body.scrollHeight,body.offsetHeight);"
    "if(width!==lastWidth||height!==lastHeight){lastWidth=width;lastHeight=height;"
    "window.scene.onScrollableSizeChange(width,height);}}"
    "window.requestAnimationFrame(report);}report();})();";

RenderProcessHandler::RenderProcessHandler() {
    qzInitializeLock(&browserLock_);
    qzInitializeLock(&callbackIdLock_);
    serializer_ =
        new CefMessageSerializer(static_cast<CefMessageSerializer::IRendererDelegate*>(this));
}

RenderProcessHandler::~RenderProcessHandler() {
    // Goes first: the sink holds a raw pointer to this object, and ForwardLogToBrowser uses
    // browser_ and browserLock_, which are torn down below.
    RemoveLogSink(this, &RenderProcessHandler::ForwardLogToBrowser);
    {
        qzLockGuard guard(&browserLock_);
        browser_ = nullptr;
    }
    // Handlers are reference counted and may outlive the map, so each one is told to let go of its
    // context instead of relying on its destruction.
    for (auto it = frameHandlers_.begin(); it != frameHandlers_.end(); ++it)
        it->second->ReleaseContext();
    frameHandlers_.clear();
    variables_.clear();
    functions_.clear();
    extensions_.clear();
    delete serializer_;
    qzDestroyLock(&callbackIdLock_);
    qzDestroyLock(&browserLock_);
}

// ---- Renderer life ---------------------------------------------------------------------------

void RenderProcessHandler::OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) {
    // The sink keeps a plain pointer without a reference, so the destructor has to remove it.
    AddLogSink(this, LogLevel::INFO, nullptr, &RenderProcessHandler::ForwardLogToBrowser);
}

void RenderProcessHandler::OnWebKitInitialized() {
    // No context exists yet, so this call only fills functions_; OnContextCreated then defines the
    // function in each new context. Reset keeps this entry.
    RegJSFunc(kScrollSizeScope, kScrollSizeFunction, true);
}

void RenderProcessHandler::OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefDictionaryValue> extra_info) {
    // Declared before the guard because locals are destroyed in reverse order: the guard unlocks
    // first, then the old reference goes.
    CefRefPtr<CefBrowser> previous;
    qzLockGuard guard(&browserLock_);
    // The reference it replaces is released outside the lock (its release may log).
    previous = browser_;
    browser_ = browser;
}

void RenderProcessHandler::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
    // Outlives the guard, as in OnBrowserCreated, so the last reference is not dropped under
    // browserLock_.
    CefRefPtr<CefBrowser> previous;
    qzLockGuard guard(&browserLock_);
    previous = browser_;
    browser_ = nullptr;
}

// Returns a counted reference taken under the lock. The caller can go on using it without the lock
// even if OnBrowserDestroyed clears browser_ meanwhile.
CefRefPtr<CefBrowser> RenderProcessHandler::AttachedBrowser() {
    qzLockGuard guard(&browserLock_);
    return browser_;
}

void RenderProcessHandler::OnContextCreated(CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefV8Context> context) {
    if (!frame || !context)
        return;
    CefRefPtr<JavascriptHandler> handler = new JavascriptHandler(context, this);
    const int64_t id = frame->GetIdentifier();
    // The map is updated before anything is defined, so page code that re-enters and registers
    // something already reaches this handler through HandlerSnapshot. The local reference keeps
    // the handler alive if such code releases the context.
    auto existing = frameHandlers_.find(id);
    if (existing != frameHandlers_.end()) {
        // A snapshot may still hold the old handler; releasing its context here keeps it from
        // acting on the replaced one.
        existing->second->ReleaseContext();
        existing->second = handler;
    } else {
        frameHandlers_.emplace(id, handler);
    }
    // Copies: defining a value may run page code that reaches back into this object.
    const qel::vector<JSFunctionRegistration> functions = functions_;
    const qel::vector<JSVariableRegistration> variables = variables_;
    const qel::vector<JSExtensionRegistration> extensions = extensions_;
    for (const JSFunctionRegistration& f : functions)
        handler->RegisterFunction(f.scope, f.name, 0);
    for (const JSVariableRegistration& v : variables)
        handler->RegisterVariable(v.scope, v.name, v.value, 0);
    for (const JSExtensionRegistration& e : extensions)
        handler->RegisterExtension(e.extensionName, e.javascriptCode);
    InjectScrollSizeScript(frame);
}

void RenderProcessHandler::OnContextReleased(CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefV8Context> context) {
    if (!frame)
        return;
    auto it = frameHandlers_.find(frame->GetIdentifier());
    if (it == frameHandlers_.end())
        return;
    // The erase invalidates the iterator and drops the map's reference, so a local one is taken
    // first. Once erased, the handler is no longer found by later snapshots.
    CefRefPtr<JavascriptHandler> handler = it->second;
    frameHandlers_.erase(it);
    // Its callbacks go with the context, whoever still holds the handler.
    handler->ReleaseContext();
}

void RenderProcessHandler::InjectScrollSizeScript(CefRefPtr<CefFrame> frame) {
    if (frame && frame->IsMain())
        frame->ExecuteJavaScript(kScrollSizeScript, frame->GetURL(), 0);
}

bool RenderProcessHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                                    CefRefPtr<CefFrame> frame,
                                                    CefProcessId source_process,
                                                    CefRefPtr<CefProcessMessage> message) {
    // Messages from the browser process are reported as handled whatever the serializer makes of
    // them; those from other processes are left to the caller.
    if (source_process != PID_BROWSER)
        return false;
    serializer_->HandleMessage(message);
    return true;
}

// The vector owns references, so a handler erased from frameHandlers_ in the middle of a loop
// stays alive until the loop ends. A handler added meanwhile is not visited.
qel::vector<CefRefPtr<JavascriptHandler>> RenderProcessHandler::HandlerSnapshot() const {
    qel::vector<CefRefPtr<JavascriptHandler>> handlers;
    handlers.reserve(frameHandlers_.size());
    for (auto it = frameHandlers_.begin(); it != frameHandlers_.end(); ++it)
        handlers.push_back(it->second);
    return handlers;
}

void RenderProcessHandler::SendToBrowser(CefRefPtr<CefProcessMessage> message, const char* what) {
    CefRefPtr<CefBrowser> browser = AttachedBrowser();
    CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
    // browserLock_ is already free here. That matters because the warning passes through
    // ForwardLogToBrowser, which takes the same lock.
    if (!main) {
        VRX_LOG(WARNING, kChannel, "[RenderProcessHandler] %s dropped: no browser or main frame.",
                what);
        return;
    }
    main->SendProcessMessage(PID_BROWSER, message);
}

// ---- Page calls ------------------------------------------------------------------------------

bool RenderProcessHandler::AcceptsJSFuncCall(const qel::basic_string& name) {
    CefRefPtr<CefBrowser> browser = AttachedBrowser();
    CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
    // Checked before the name, so even the scroll-size function is refused without a main frame.
    if (!main) {
        VRX_LOG(WARNING, kChannel,
                "[RenderProcessHandler] OnJSFuncCalled dropped: no browser or main frame.");
        return false;
    }
    // The main frame's address decides for every frame of the page.
    if (Same(name, kScrollSizeFunction) ||
        whitelist_.IsWhitelisted(ToUtf8UpToNul(main->GetURL()), WhitelistPermission::Javascript)) {
        return true;
    }
    VRX_LOG(WARNING, kChannel, "Javascript invoked from non-whitelisted url. Ignored.");
    return false;
}

void RenderProcessHandler::OnJSFuncCalled(const qel::basic_string& name,
                                          CefRefPtr<CefListValue> arguments) {
    // A refusal has already been logged by the check. SendToBrowser fetches the browser again,
    // since it may have gone in between.
    if (!AcceptsJSFuncCall(name))
        return;
    SendToBrowser(CefMessageSerializer::CreateOnJSFuncCalledMessage(name, arguments),
                  "OnJSFuncCalled");
}

// One counter serves all frames, giving 0, 1, 2 and so on. Ids therefore never repeat between
// handlers, which lets ExecuteJSCallback find the owner from the id alone.
int64_t RenderProcessHandler::GetNextCallbackId() {
    qzLockGuard guard(&callbackIdLock_);
    return nextCallbackId_++;
}

// ---- Browser commands ------------------------------------------------------------------------

void RenderProcessHandler::RegJSFunc(const qel::basic_string& scope, const qel::basic_string& name,
                                     bool persist) {
    // Scope and name together form the key: registering the same pair twice leaves one entry, so a
    // new context defines it once. Without persist the function reaches just the contexts alive
    // now and is gone after a reload.
    if (persist) {
        bool listed = false;
        for (const JSFunctionRegistration& f : functions_)
            listed = listed || (f.scope == scope && f.name == name);
        if (!listed)
            functions_.push_back(JSFunctionRegistration{scope, name});
    }
    for (const CefRefPtr<JavascriptHandler>& h : HandlerSnapshot())
        h->RegisterFunction(scope, name, 0);
}

void RenderProcessHandler::RegJSVar(const qel::basic_string& scope, const qel::basic_string& name,
                                    bool persist, CefRefPtr<CefDictionaryValue> value) {
    // The copy below needs an object, so a null value becomes an empty dictionary.
    if (!value)
        value = CefDictionaryValue::Create();
    if (persist) {
        bool listed = false;
        for (const JSVariableRegistration& v : variables_)
            listed = listed || (v.scope == scope && v.name == name);
        // The first value stays: contexts created later get that one.
        if (!listed)
            variables_.push_back(JSVariableRegistration{scope, name, value->Copy(true)});
    }
    // Live contexts are handed the value of this call even when the list keeps an older one. After
    // persistent registrations with 1 and then 2, open pages are handed 2, while a context created
    // later gets 1.
    for (const CefRefPtr<JavascriptHandler>& h : HandlerSnapshot())
        h->RegisterVariable(scope, name, value, 0);
}

void RenderProcessHandler::RegJSExt(const qel::basic_string& extensionName,
                                    const qel::basic_string& code, bool persist) {
    if (persist) {
        bool listed = false;
        for (const JSExtensionRegistration& e : extensions_)
            listed = listed || e.extensionName == extensionName;
        // The name alone is the key, so new code under a listed name reaches live contexts but is
        // not stored. The struct declares the code before the name, hence the order in the braces.
        if (!listed)
            extensions_.push_back(JSExtensionRegistration{code, extensionName});
    }
    for (const CefRefPtr<JavascriptHandler>& h : HandlerSnapshot())
        h->RegisterExtension(extensionName, code);
}

void RenderProcessHandler::ExecuteJSCallback(uint64_t callbackId,
                                             CefRefPtr<CefListValue> arguments) {
    // The message does not say which frame owns the callback, so handlers are asked in turn until
    // one accepts the id. An id whose context has gone matches none and is ignored.
    for (const CefRefPtr<JavascriptHandler>& h : HandlerSnapshot()) {
        if (h->ExecuteCallback(static_cast<int64_t>(callbackId), arguments))
            return;
    }
}

void RenderProcessHandler::CleanupJSCallback(uint64_t callbackId) {
    for (const CefRefPtr<JavascriptHandler>& h : HandlerSnapshot()) {
        if (h->RemoveCallback(static_cast<int64_t>(callbackId)))
            return;
    }
}

void RenderProcessHandler::AddWlEntry(const qel::basic_string& entry, int32_t permFlags,
                                      bool isRegex) {
    // A refused entry leaves a warning, which the log sink also carries to the browser.
    if (!whitelist_.Add(entry, static_cast<uint32_t>(permFlags), isRegex))
        VRX_LOG(WARNING, kChannel, "failed to add URL to whitelist");
}

void RenderProcessHandler::CleanWl() {
    whitelist_.Clear();
    // Sent after the clearing, so the browser can take the reply as confirmation.
    SendToBrowser(CefMessageSerializer::CreateOnWlClearedMessage(), "OnWlCleared");
}

void RenderProcessHandler::Reset() {
    // Copied because unregistering may run page code that changes the lists.
    const qel::vector<JSFunctionRegistration> functions = functions_;
    const qel::vector<JSVariableRegistration> variables = variables_;
    for (const CefRefPtr<JavascriptHandler>& h : HandlerSnapshot()) {
        for (const JSVariableRegistration& v : variables)
            h->UnregisterVariable(v.scope, v.name);
        for (const JSFunctionRegistration& f : functions)
            h->UnregisterFunction(f.scope, f.name);
        h->ResetRegistrations();
    }
    variables_.clear();
    // Filters the current list, not the copy, so a function registered during the loop above is
    // dropped too. Only the scroll-size entry survives, for contexts created later.
    qel::vector<JSFunctionRegistration> kept;
    for (const JSFunctionRegistration& f : functions_) {
        if (Same(f.scope, kScrollSizeScope) && Same(f.name, kScrollSizeFunction))
            kept.push_back(f);
    }
    functions_.swap(kept);
    // Cleared directly and not through CleanWl, so no OnWlCleared reply goes out. Page calls other
    // than the scroll-size one are then refused until the browser adds entries again.
    whitelist_.Clear();
    AddWlEntry("about:blank", WhitelistPermission::Navigation, false);
    SendToBrowser(CefMessageSerializer::CreateOnResetCompletedMessage(), "OnResetCompleted");
}

// ---- Log forwarding --------------------------------------------------------------------------

void RenderProcessHandler::ForwardLogToBrowser(void* user, LogLevel level, const char* channel,
                                               const char* text) {
    RenderProcessHandler* self = static_cast<RenderProcessHandler*>(user);
    if (!self || !LogLevelAtLeast(level, LogLevel::INFO))
        return;
    // The order of locks is the logging lock, then browserLock_. Code that logged while holding
    // browserLock_ would take them the other way round and could deadlock with this call.
    CefRefPtr<CefBrowser> browser = self->AttachedBrowser();
    CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
    if (!main)
        return;  // silently: this runs inside the logging lock
    // The channel is not part of the message, so the receiver has to choose one.
    main->SendProcessMessage(PID_BROWSER, CefMessageSerializer::CreateOnDiagMsgMessage(
                                              static_cast<int32_t>(level), text));
}

}  // namespace browser
}  // namespace vrx
