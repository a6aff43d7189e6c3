// The client's commands: navigation, custom-host content, asset answers, cookies, the whitelist,
// JavaScript registrations and callbacks, audio, zoom, dialogs, scrolling, focus, reset and the
// release of superseded textures.

#include <cmath>
#include <utility>

#include "browser/host/cef_text.h"
#include "browser/host/cookie_visitor.h"
#include "browser/service/browser_service.h"
#include "core/log/log.h"
#include "scene/asset_buffer.h"

namespace vrx {
namespace browser {

namespace {

// Turns each client command into calls on the open browser, the browser handler, the resource
// handler factory, the cookie manager or the page's renderer. Most page commands first ask
// BrowserFor for a browser and stop when it has none, while content registrations need only the
// factory. Answers are built by messageSerializer and queued through SendToClient, either within
// the command or later, when the cookie getter or the renderer reports back. Permissions are held
// in the service, the handler and the renderer, so a command that changes them has to keep the
// three in step.
constexpr const char* kChannel = "VRX_Browser";
constexpr const char* kBlankPage = "about:blank";

// Cookie expiries are held between 1970 and 9999-12-31 23:59:59 UTC. The client's double may be
// anything, and the engine's time conversion has no defined result for NaN, infinities or values
// far beyond a calendar date.
constexpr double kMaxCookieExpiry = 253402300799.0;

// The browser for a command that acts on the page; empty, after the warning, when none is open.
CefRefPtr<CefBrowser> BrowserFor(BrowserService& service, const char* handlerName) {
    // A missing handler and a handler without a browser end the same way. A non-empty result
    // therefore also proves that browserHandler is set, and callers use it afterwards without
    // testing it again.
    CefRefPtr<BrowserProcessHandler> handler = service.GetBrowserHandler();
    CefRefPtr<CefBrowser> browser = handler ? handler->GetBrowser() : nullptr;
    if (!browser) {
        VRX_LOG(WARNING, kChannel, "[%s] Browser not available. Ignoring message.", handlerName);
    }
    return browser;
}

// Reaches the renderer through the main frame only. With no main frame, or an empty message,
// nothing is sent and the caller is not told.
void SendToRenderer(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame && message) {
        frame->SendProcessMessage(PID_RENDERER, message);
    }
}

// Wraps a function as the engine's cookie callback. The object is reference counted, so the
// engine's reference keeps the function alive until the result arrives, after the command itself
// has returned.
class SetCookieCallback : public CefSetCookieCallback {
public:
    explicit SetCookieCallback(qzCopyableFunction<void(bool success)> done)
        : done_(std::move(done)) {}
    void OnComplete(bool success) override {
        if (done_) {
            done_(success);
        }
    }

private:
    qzCopyableFunction<void(bool success)> done_;
    IMPLEMENT_REFCOUNTING(SetCookieCallback);
};

}  // namespace

// Only Url uses the url and headers; the other types ignore them. A type outside the listed values
// does nothing.
void BrowserService::OnNavigate(NavigationType type, const qel::basic_string& url,
                                const HeaderMap& headers) {
    CefRefPtr<CefBrowser> browser = BrowserFor(*this, "OnNavigate");
    if (!browser) {
        return;
    }
    switch (type) {
        case NavigationType::Url:
            // Goes through the handler, not the browser's frame, because the headers have to
            // travel with the navigation.
            browserHandler->Navigate(url, headers);
            break;
        case NavigationType::Back:
            browser->GoBack();
            break;
        case NavigationType::Forward:
            browser->GoForward();
            break;
        case NavigationType::Stop:
            browser->StopLoad();
            // The engine is told to stop first, then the handler's navigation state is reset, as
            // OnReset also does before it loads the blank page.
            browserHandler->ResetNavigationState();
            break;
        case NavigationType::Reload:
            browser->Reload();
            break;
    }
}

// Needs the factory but no browser, so content can be registered before a page is open. A failure
// is only logged; the client gets no answer.
void BrowserService::OnRegisterFile(const qel::basic_string& key, const qel::basic_string& path) {
    if (!resourceHandlerFactory) {
        VRX_LOG(ERROR, kChannel, "cannot register file due to handler factory error");
        return;
    }
    resourceHandlerFactory->RegisterFile(key, path);
}

void BrowserService::OnRegisterJson(const qel::basic_string& key, const qel::basic_string& json) {
    if (!resourceHandlerFactory) {
        VRX_LOG(ERROR, kChannel, "cannot register data due to handler factory error");
        return;
    }
    resourceHandlerFactory->RegisterData(key, json);
}

// Registers the content first and permits its address second, so the address is not allowed before
// the factory knows the key.
void BrowserService::OnRegisterLocalUrl(const qel::basic_string& key, const qel::basic_string& path,
                                        MimeType contentType) {
    if (!resourceHandlerFactory) {
        VRX_LOG(ERROR, kChannel, "cannot register local URL due to handler factory error");
        return;
    }
    resourceHandlerFactory->RegisterLocal(key, path, contentType);
    // The key is appended as it stands, right after the host's slash: key menu.html becomes the
    // path /menu.html, and a key with its own leading slash would give two. The false marks the
    // entry as literal text, not a regular expression.
    AddWhitelistEntry(qel::basic_string("https://qel-local/") + key,
                      WhitelistPermission::Navigation, false, qel::vector<qel::basic_string>());
}

// Only the key is registered here. The bytes come per request, through OnAssetResponse.
void BrowserService::OnRegisterAssetUrl(const qel::basic_string& key) {
    if (!resourceHandlerFactory) {
        VRX_LOG(ERROR, kChannel, "cannot register asset URL due to handler factory error");
        return;
    }
    resourceHandlerFactory->RegisterAsset(key);
    AddWhitelistEntry(qel::basic_string("https://qel-asset/") + key,
                      WhitelistPermission::Navigation, false, qel::vector<qel::basic_string>());
}

// Hands the client's answer for one asset request to the factory. Once the factory exists, the
// client gets its completion message on both paths, also when the size was refused.
void BrowserService::OnAssetResponse(int32_t requestId, int32_t size, const qel::basic_string& guid,
                                     const BrowserResponse& response) {
    CefRefPtr<ResourceHandlerFactory> factory = resourceHandlerFactory;
    if (!factory) {
        VRX_LOG(ERROR, kChannel, "cannot respond to asset URL due to handler factory error");
        return;
    }
    // As an unsigned 64-bit value, -1 would read as 18446744073709551615. Size 0 is valid and goes
    // to the reader.
    if (size < 0) {
        // Widened to the reader's unsigned size it would announce an enormous body.
        VRX_LOG(ERROR, kChannel, "asset response refused: negative size %d (request %d)", size,
                requestId);
        // The request still gets its response, with no body, so a refused size does not leave it
        // unanswered.
        factory->DeliverAssetResponse(requestId, nullptr, 0, response);
    } else {
        // The reader calls the completion once, before it returns, so the response may be
        // referred to.
        const BrowserResponse* answer = &response;
        vrx::scene::ReadSharedAsset(
            static_cast<uint32_t>(requestId), static_cast<uint64_t>(size), guid,
            [factory, answer](uint32_t id, const uint8_t* bytes, uint64_t length) {
                // The id went in as unsigned and is cast back here, which restores the same value:
                // -1 travels as 4294967295 and returns as -1.
                factory->DeliverAssetResponse(static_cast<int32_t>(id), bytes, length, *answer);
            });
    }
    // Sent only after the reader has returned, so the factory has already been given its result
    // when the client hears of completion.
    SendToClient(messageSerializer.WriteAssetUrlComplete(requestId));
}

namespace {

// Texts are converted as UTF-8 (invalid bytes become U+FFFD), not byte for byte.
CefCookie ToCefCookie(const Cookie& cookie) {
    CefCookie cefCookie;
    cefCookie.name = ToCef(cookie.name);
    cefCookie.value = ToCef(cookie.value);
    // An empty domain is left unset, which the engine takes as a cookie for the URL's host only.
    if (!cookie.domain.empty()) {
        cefCookie.domain = ToCef(cookie.domain);
    }
    if (!cookie.path.empty()) {
        cefCookie.path = ToCef(cookie.path);
    }
    cefCookie.secure = cookie.secure ? 1 : 0;
    cefCookie.httponly = cookie.httponly ? 1 : 0;
    // Examples: 0 leaves has_expires at 0, a session cookie; -5 becomes 0, an expiry in 1970 that
    // is already past; 1e300 and infinity become kMaxCookieExpiry.
    const double expires = cookie.expires;
    // NaN reads as no expiry: a session cookie.
    if (expires != 0 && !std::isnan(expires)) {
        // Any time before 1970 is as past as 1970 itself.
        const double bounded = expires > kMaxCookieExpiry ? kMaxCookieExpiry
                               : expires < 0              ? 0
                                                          : expires;
        cefCookie.has_expires = 1;
        cef_time_from_doublet(bounded, &cefCookie.expires);
    }
    return cefCookie;
}

}  // namespace

// Without a browser handler the command is dropped silently. The client gets no answer, whether
// the engine accepts the cookie or not.
void BrowserService::OnSetCookie(const qel::basic_string& url, const Cookie& cookie) {
    if (!browserHandler) {
        return;
    }
    const CefCookie cefCookie = ToCefCookie(cookie);
    // Converted back from the engine's form, so the log shows the expiry after clamping. A session
    // cookie logs 0 and an all-zero date.
    double expires = 0;
    if (cefCookie.has_expires) {
        cef_time_to_doublet(&cefCookie.expires, &expires);
    }
    const cef_time_t& t = cefCookie.expires;
    // The value stays out of the log: it is often a credential.
    VRX_LOG(INFO, kChannel,
            "SetCookie name:%s domain:%s path:%s url:%s expires:%lld (%d/%d/%d %d:%d:%d)",
            cookie.name.c_str(), cookie.domain.c_str(), cookie.path.c_str(), url.c_str(),
            static_cast<long long>(expires), t.month, t.day_of_month, t.year, t.hour, t.minute,
            t.second);
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    if (!manager) {
        return;
    }
    // The engine writes its cookie store lazily; flushing after a successful set keeps the cookie
    // if the process ends soon after. The function captures nothing and fetches the manager again,
    // so it does not depend on this service still existing.
    CefRefPtr<SetCookieCallback> callback(new SetCookieCallback([](bool success) {
        if (success) {
            CefRefPtr<CefCookieManager> cookies = CefCookieManager::GetGlobalManager(nullptr);
            if (cookies) {
                cookies->FlushStore(nullptr);
            }
        }
    }));
    manager->SetCookie(ToCef(url), cefCookie, callback);
}

void BrowserService::OnGetCookieRequest(const qel::basic_string& url,
                                        const qel::basic_string& name) {
    if (!browserHandler) {
        return;
    }
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    if (!manager) {
        return;
    }
    // The getter answers when the engine lets go of it, also when the visit never starts.
    CefRefPtr<BrowserCookieGetter> getter(new BrowserCookieGetter(this, name.c_str(), url));
    // The true includes HTTP-only cookies, which page scripts cannot see.
    manager->VisitUrlCookies(ToCef(url), true, getter);
}

void BrowserService::OnClearCookies(bool includeSession) {
    if (!browserHandler) {
        return;
    }
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    CefRefPtr<BrowserCookieDeleter> deleter(new BrowserCookieDeleter(includeSession));
    // The visit is tried only when there is a manager. Either failure ends in the same warning.
    if (!manager || !manager->VisitAllCookies(deleter)) {
        VRX_LOG(WARNING, kChannel, "[OnClearCookies] Failed to clear all cookies.");
    }
    // The client is answered at once, not when the deletions are done.
    SendToClient(messageSerializer.WriteCookiesCleared());
}

// The service's own list is cleared even before a handler exists. The handler's follows, and the
// renderer's only when a browser is open to carry the message.
void BrowserService::OnClearWhitelistPermissions() {
    whitelist.Clear();
    if (!browserHandler) {
        return;
    }
    browserHandler->ClearWhitelistPermissions();
    CefRefPtr<CefBrowser> browser = browserHandler->GetBrowser();
    if (browser) {
        SendToRenderer(browser, CefMessageSerializer::CreateCleanWlMessage());
    }
}

// The service keeps no copy of the registration; it lives in the renderer. The message takes scope
// before name, the reverse of this method's parameters.
void BrowserService::OnRegisterJavascriptFunction(const qel::basic_string& name, bool persist,
                                                  const qel::basic_string& scope) {
    CefRefPtr<CefBrowser> browser = BrowserFor(*this, "OnRegisterJavascriptFunction");
    if (browser) {
        SendToRenderer(browser, CefMessageSerializer::CreateRegJSFuncMessage(scope, name, persist));
    }
}

void BrowserService::OnRegisterJavascriptVariable(const qel::basic_string& name,
                                                  const JSVariable& value, bool persist,
                                                  const qel::basic_string& scope) {
    CefRefPtr<CefBrowser> browser = BrowserFor(*this, "OnRegisterJavascriptVariable");
    if (browser) {
        SendToRenderer(browser,
                       CefMessageSerializer::CreateRegJSVarMessage(scope, name, persist, value));
    }
}

void BrowserService::OnExecuteJavascriptCallback(int64_t callbackId,
                                                 const qel::vector<JSVariable>& args) {
    CefRefPtr<CefBrowser> browser = BrowserFor(*this, "OnExecuteJavascriptCallback");
    if (browser) {
        // The cast keeps all 64 bits, and OnCleanupJavascriptCallback casts the same way, so both
        // commands name the same callback for a given id.
        SendToRenderer(browser, CefMessageSerializer::CreateExecuteJSCallbackMessage(
                                    static_cast<uint64_t>(callbackId), args));
    }
}

void BrowserService::OnCleanupJavascriptCallback(int64_t callbackId) {
    CefRefPtr<CefBrowser> browser = BrowserFor(*this, "OnCleanupJavascriptCallback");
    if (browser) {
        SendToRenderer(browser, CefMessageSerializer::CreateCleanupJSCallbackMessage(
                                    static_cast<uint64_t>(callbackId)));
    }
}

void BrowserService::OnSetAudioMute(MuteState state) {
    CefRefPtr<CefBrowser> browser = BrowserFor(*this, "OnSetAudioMute");
    if (browser) {
        // Every value other than Muted unmutes.
        browser->GetHost()->SetAudioMuted(state == MuteState::Muted);
    }
}

void BrowserService::OnGetZoom() {
    CefRefPtr<CefBrowser> browser = BrowserFor(*this, "OnGetZoom");
    if (browser) {
        // This is the engine's zoom level, not a percentage: 0 is 100% and each step multiplies by
        // 1.2, so 1 is 120%.
        SendToClient(messageSerializer.WriteGetZoom(browser->GetHost()->GetZoomLevel()));
    }
}

void BrowserService::OnSetZoom(double zoom) {
    // The browser serves only as a test here; the change goes through the handler, which OnReset
    // later asks to reset its zoom levels.
    if (BrowserFor(*this, "OnSetZoom")) {
        browserHandler->SetZoomLevel(zoom);
    }
}

void BrowserService::OnGetHostZoom(const qel::basic_string& host, uint64_t guid) {
    if (BrowserFor(*this, "OnGetHostZoom")) {
        // The guid is returned unchanged, so the client can match the answer to its request.
        SendToClient(
            messageSerializer.WriteGetHostZoom(browserHandler->GetHostZoomLevel(host), guid));
    }
}

void BrowserService::OnSetHostZoom(const qel::basic_string& host, double zoom) {
    if (BrowserFor(*this, "OnSetHostZoom")) {
        browserHandler->SetHostZoomLevel(host, zoom);
    }
}

// Asks only for the handler, not for a browser, and logs nothing when there is none.
void BrowserService::OnDialogClosed(uint64_t guid, DialogResult result,
                                    const qel::basic_string& input) {
    if (browserHandler) {
        browserHandler->DialogClosed(guid, result, input);
    }
}

void BrowserService::OnSetScrollPosition(int32_t x, int32_t y) {
    // Uses the stricter test for a browser that will still report its close, and drops the command
    // without a warning.
    if (HasLiveBrowser()) {
        browserHandler->ScrollTo(x, y);
    }
}

void BrowserService::OnSetFocus(bool focus) {
    CefRefPtr<CefBrowser> browser = BrowserFor(*this, "OnSetFocus");
    if (browser) {
        browser->GetHost()->SendFocusEvent(focus);
    }
}

// Returns the page and the registrations to a blank start. The order matters: the blank page is
// permitted, then loaded, and only then are the custom content and the permissions removed.
void BrowserService::OnReset() {
    CefRefPtr<CefBrowser> browser = BrowserFor(*this, "OnReset");
    if (!browser) {
        return;
    }
    const qel::basic_string blank(kBlankPage);
    const qel::vector<qel::basic_string> noHeaderNames;
    browserHandler->CloseAllDialogs();
    browserHandler->ResetNavigationState();
    // Listed before the navigation so that the whitelist permits it; this entry goes to the
    // renderer too.
    AddWhitelistEntry(blank, WhitelistPermission::Navigation, false, noHeaderNames);
    OnNavigate(NavigationType::Url, blank, HeaderMap());
    OnSetAudioMute(MuteState::Unmuted);
    browserHandler->ResetZoomLevels();
    if (resourceHandlerFactory) {
        resourceHandlerFactory->Clear();
    }
    // Drops every entry the client added, and the blank page's with them, so that one is added
    // again below to keep the loaded page permitted.
    whitelist.Clear();
    browserHandler->ClearWhitelistPermissions();
    // Added to the service's and the handler's lists directly, not through AddWhitelistEntry,
    // which would also message the renderer; the renderer gets the reset message instead.
    if (!whitelist.Add(blank, WhitelistPermission::Navigation, false, noHeaderNames)) {
        VRX_LOG(WARNING, kChannel, "failed to add URL to whitelist");
    }
    browserHandler->AddWhitelistEntry(blank, WhitelistPermission::Navigation, false, noHeaderNames);
    // The renderer's "OnResetCompleted" answers the client.
    SendToRenderer(browser, CefMessageSerializer::CreateResetMessage());
}

// The client sends this once it can do without the replaced textures. Until then they wait in
// pendingReleases, so the factory does not get back one that may still be on screen.
void BrowserService::OnReleasePendingTextures() {
    ReleasePendingTextures();
}

}  // namespace browser
}  // namespace vrx
