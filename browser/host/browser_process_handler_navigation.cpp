// The browser handler's navigation: Navigate and its queue of requests waiting for their
// resource load, the whitelist test of every navigation, links that want a new window, the
// resource-request hooks and the page-load state machine that ends in one completed-load report.
#include "browser/host/browser_process_handler.h"
#include "browser/host/cef_text.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace {

constexpr const char* kChannel = "VRX_Browser";

// A null frame gives -1. In this file the result feeds only the log lines.
long long FrameId(CefRefPtr<CefFrame> frame) {
    return frame ? static_cast<long long>(frame->GetIdentifier()) : -1;
}

// A null frame counts as not main, so callers can pass on whatever frame they were given.
bool IsMainFrame(CefRefPtr<CefFrame> frame) {
    return frame && frame->IsMain();
}

}  // namespace

// LoadURL takes nothing but a URL, so the headers and flags travel separately. They are stored in
// a request that waits in pendingNavigationRequests until OnBeforeResourceLoad sees a load of the
// same URL and copies them onto it. Without a browser nothing is queued.
void BrowserProcessHandler::Navigate(
    const qel::basic_string& url, const qel::map<qel::basic_string, qel::basic_string>& headers) {
    if (!browser) {
        VRX_LOG(WARNING, kChannel,
                "[BrowserProcessHandler] Navigate: no browser. Ignored. url:'%s'", url);
        return;
    }
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(ToCef(url));
    CefRequest::HeaderMap headerMap;
    for (const auto& header : headers) {
        headerMap.insert(std::make_pair(ToCef(header.first), ToCef(header.second)));
    }
    request->SetHeaderMap(headerMap);
    // This flag lets the load send and store cookies. It reaches the real request only through the
    // queue, since the CefRequest built here is never loaded itself.
    request->SetFlags(UR_FLAG_ALLOW_STORED_CREDENTIALS);
    {
        qzLockGuard guard(&requestLock);
        // A queued request leaves when a load of its URL arrives, and a load that never comes
        // would keep it here for good. Dropping the front entry before the push keeps the size at
        // or below kMaxPendingNavigationRequests.
        if (pendingNavigationRequests.size() >= kMaxPendingNavigationRequests) {
            VRX_LOG(WARNING, kChannel,
                    "[BrowserProcessHandler] Navigate: %d requests wait for their load; dropped "
                    "the oldest, url:'%s'",
                    static_cast<int>(pendingNavigationRequests.size()),
                    ToUtf8(pendingNavigationRequests.front()->GetURL()));
            pendingNavigationRequests.erase(pendingNavigationRequests.begin());
        }
        pendingNavigationRequests.push_back(request);
    }
    // The request must be in the queue before this call, because the load can reach
    // OnBeforeResourceLoad on another thread before LoadURL returns. The lock is already released
    // here, so that hook can take it.
    browser->GetMainFrame()->LoadURL(ToCef(url));
    VRX_LOG(DEBUG, kChannel, "Navigating to url '%s'.", url);
}

CefRefPtr<CefResourceRequestHandler> BrowserProcessHandler::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> source, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
    bool isNavigation, bool isDownload, const CefString& requestInitiator,
    bool& disableDefaultHandling) {
    // Returning this handler routes the resource requests of pages, not just navigations, through
    // OnBeforeResourceLoad and OnResourceResponse below.
    return this;
}

// Hands the flags and headers stored by Navigate to the engine's own request. The match is by
// exact URL, and the search runs from the oldest entry, so two queued navigations to one URL are
// used up in the order they were made. Requests without a match go on untouched.
CefResourceRequestHandler::ReturnValue BrowserProcessHandler::OnBeforeResourceLoad(
    CefRefPtr<CefBrowser> source, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
    CefRefPtr<CefRequestCallback> callback) {
    CefString url = request->GetURL();
    qzLockGuard guard(&requestLock);
    for (uint64_t i = 0; i < pendingNavigationRequests.size(); ++i) {
        CefRefPtr<CefRequest>& queued = pendingNavigationRequests[i];
        if (queued->GetURL() != url) {
            continue;
        }
        request->SetFlags(queued->GetFlags());
        CefRequest::HeaderMap headers;
        queued->GetHeaderMap(headers);
        // Setting a header map replaces the one the engine prepared, so a Navigate without headers
        // leaves that one in place. The flags are copied in either case.
        if (!headers.empty()) {
            request->SetHeaderMap(headers);
            VRX_LOG(DEBUG, kChannel,
                    "[CefResourceRequestHandler] OnBeforeResourceLoad url:\"%s\" request headers "
                    "overridden",
                    ToUtf8(url));
        }
        // Each entry serves one load. The loop ends right after the erase, so the shifted indexes
        // and the reference held in queued are not used again.
        pendingNavigationRequests.erase(pendingNavigationRequests.begin() + i);
        break;
    }
    return RV_CONTINUE;
}

// Passes the response headers to the navigation in progress, together with what the whitelist
// returns for this URL. Without a navigation state the response is only logged. Returning false
// lets the engine go on with the response unchanged.
bool BrowserProcessHandler::OnResourceResponse(CefRefPtr<CefBrowser> source,
                                               CefRefPtr<CefFrame> frame,
                                               CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefResponse> response) {
    qel::basic_string url = ToUtf8(request->GetURL());
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] OnResourceResponse frame:%lld request:\"%s\"",
            FrameId(frame), url);
    CefResponse::HeaderMap headers;
    response->GetHeaderMap(headers);
    qzLockGuard guard(&navigationLock);
    if (navigationState) {
        navigationState->OnResourceResponse(url, std::move(headers),
                                            whitelist.GetWhitelistedResponseHeaders(url));
    }
    return false;
}

// The engine cancels a navigation when this returns true, so the whitelist's answer is inverted.
// Redirects are tested like first requests, which means an allowed page cannot lead on to a denied
// address through a redirect.
bool BrowserProcessHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> source, CefRefPtr<CefFrame> frame,
                                           CefRefPtr<CefRequest> request, bool userGesture,
                                           bool isRedirect) {
    qel::basic_string url = ToUtf8(request->GetURL());
    VRX_LOG(DEBUG, kChannel,
            "[BrowserProcessHandler] OnBeforeBrowse frame:%lld request:\"%s\" redirect:'%s' ",
            FrameId(frame), url, BoolText(isRedirect));
    bool allowed = whitelist.IsWhitelisted(url, WhitelistPermission::Navigation);
    if (!allowed) {
        VRX_LOG(INFO, kChannel, "denied navigation to '%s'.", url);
    }
    return !allowed;
}

bool BrowserProcessHandler::OnBeforePopup(
    CefRefPtr<CefBrowser> source, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
    const CefString& targetFrameName, WindowOpenDisposition targetDisposition, bool userGesture,
    const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
    CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& extraInfo,
    bool* noJavascriptAccess) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnBeforePopup");
    // An empty target gives the client nothing to open, so it is not reported.
    if (!targetUrl.empty()) {
        listener->OnExternalLink(ToUtf8(targetUrl));
    }
    // True stops the engine from creating the popup window. The client, told through
    // OnExternalLink, is the one to decide what happens to the link.
    return true;
}

bool BrowserProcessHandler::OnOpenURLFromTab(CefRefPtr<CefBrowser> source,
                                             CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                                             WindowOpenDisposition targetDisposition,
                                             bool userGesture) {
    qel::basic_string url = ToUtf8(targetUrl);
    VRX_LOG(DEBUG, kChannel,
            "[BrowserProcessHandler] OnOpenURLFromTab frame:%lld userGesture:%s targetUrl:\"%s\"",
            FrameId(frame), BoolText(userGesture), url);
    // Dispositions that ask for another tab or window go to the client as external links, and true
    // cancels the engine's own handling. Others, such as the current tab, return false and proceed
    // in this browser.
    switch (targetDisposition) {
        case WOD_NEW_FOREGROUND_TAB:
        case WOD_NEW_BACKGROUND_TAB:
        case WOD_NEW_POPUP:
        case WOD_NEW_WINDOW:
        case WOD_OFF_THE_RECORD:
            listener->OnExternalLink(std::move(url));
            return true;
        default:
            return false;
    }
}

// Makes sure a navigation state exists for the events that follow. An unfinished state is kept, so
// several load events feed the same navigation, while a completed one is replaced. It takes
// navigationLock itself, so callers run it before taking the lock.
void BrowserProcessHandler::BeginNavigation() {
    qzLockGuard guard(&navigationLock);
    if (!navigationState || navigationState->IsComplete()) {
        delete navigationState;
        navigationState = new NavigationStateHandler();
    }
}

// Every caller must hold navigationLock. It is called after each event that may finish the load
// and does nothing until IsComplete is true. Deleting the state after the report is what keeps one
// navigation from being reported twice.
void BrowserProcessHandler::CompletePageLoad() {
    if (!navigationState || !navigationState->IsComplete()) {
        return;
    }
    // The URL and the state are read from the object, so the report has to come before the delete.
    listener->OnPageLoadCompleted(navigationState->GetUrl(), navigationState->GetState());
    delete navigationState;
    navigationState = nullptr;
}

// Marks the current navigation as updated and reports it if that makes it complete. A state that
// is still incomplete stays in place.
void BrowserProcessHandler::ResetNavigationState() {
    qzLockGuard guard(&navigationLock);
    if (navigationState) {
        navigationState->MarkUpdated();
        CompletePageLoad();
    }
}

void BrowserProcessHandler::OnLoadStart(CefRefPtr<CefBrowser> source, CefRefPtr<CefFrame> frame,
                                        TransitionType transitionType) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnLoadStart type:%d frame:%lld",
            static_cast<int>(transitionType), FrameId(frame));
    // The script runs in each frame that starts loading, subframes included, because each has its
    // own document and scroll bars.
    if (!showNativeScrollBar && frame) {
        frame->ExecuteJavaScript(ScrollBarScript(), frame->GetURL(), 0);
    }
    BeginNavigation();
}

void BrowserProcessHandler::OnLoadingStateChange(CefRefPtr<CefBrowser> source, bool isLoading,
                                                 bool canGoBack, bool canGoForward) {
    VRX_LOG(INFO, kChannel,
            "[BrowserProcessHandler] OnLoadingStateChange loading:%s goBack:%s goForward:%s",
            BoolText(isLoading), BoolText(canGoBack), BoolText(canGoForward));
    BeginNavigation();
    // The entry is fetched with navigationLock free. Another call may complete and delete the
    // state between BeginNavigation and the lock below, which is why the pointer is tested again.
    CefRefPtr<CefNavigationEntry> entry =
        source ? source->GetHost()->GetVisibleNavigationEntry() : nullptr;
    qzLockGuard guard(&navigationLock);
    if (!navigationState) {
        VRX_LOG(WARNING, kChannel, "[BrowserProcessHandler] Bad navigation state detected.");
        return;
    }
    navigationState->OnLoadingStateChange(entry, isLoading, canGoBack, canGoForward);
    CompletePageLoad();
}

// Unlike OnLoadStart, this does not create a state: an end without a navigation in progress is
// logged and dropped. The state is checked once before the engine is asked for the entry and again
// afterwards, since the lock is released in between.
void BrowserProcessHandler::OnLoadEnd(CefRefPtr<CefBrowser> source, CefRefPtr<CefFrame> frame,
                                      int httpStatusCode) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnLoadEnd frame:%lld", FrameId(frame));
    bool hasState;
    {
        qzLockGuard guard(&navigationLock);
        hasState = navigationState != nullptr;
    }
    if (!hasState) {
        VRX_LOG(WARNING, kChannel,
                "[BrowserProcessHandler] Invalid navigation state prior to OnLoadEnd.");
        return;
    }
    CefRefPtr<CefNavigationEntry> entry =
        source ? source->GetHost()->GetVisibleNavigationEntry() : nullptr;
    qzLockGuard guard(&navigationLock);
    if (navigationState) {
        navigationState->OnLoadEnd(entry, httpStatusCode, IsMainFrame(frame));
        CompletePageLoad();
    }
}

// Records the failure together with whether it hit the main frame, then reports the load if that
// completes it. The status is left to the navigation state to judge.
void BrowserProcessHandler::OnLoadError(CefRefPtr<CefBrowser> source, CefRefPtr<CefFrame> frame,
                                        ErrorCode errorCode, const CefString& errorText,
                                        const CefString& failedUrl) {
    VRX_LOG(INFO, kChannel,
            "[BrowserProcessHandler] OnLoadError frame:%lld errorCode:%d errorText:%s",
            FrameId(frame), static_cast<int>(errorCode), ToUtf8(errorText));
    qzLockGuard guard(&navigationLock);
    if (!navigationState) {
        VRX_LOG(WARNING, kChannel, "[BrowserProcessHandler] Bad navigation state detected.");
        return;
    }
    navigationState->LoadError(ToUtf8(failedUrl), errorCode, IsMainFrame(frame));
    CompletePageLoad();
}

bool BrowserProcessHandler::OnCertificateError(CefRefPtr<CefBrowser> source,
                                               cef_errorcode_t certError,
                                               const CefString& requestUrl,
                                               CefRefPtr<CefSSLInfo> sslInfo,
                                               CefRefPtr<CefRequestCallback> callback) {
    VRX_LOG(ERROR, kChannel, "[BrowserProcessHandler] OnCertificateError error:%d",
            static_cast<int>(certError));
    qzLockGuard guard(&navigationLock);
    if (!navigationState) {
        VRX_LOG(WARNING, kChannel, "[BrowserProcessHandler] Bad navigation state detected.");
        return false;
    }
    navigationState->CertificateError(ToUtf8(requestUrl), certError);
    CompletePageLoad();
    // False makes the engine cancel the request, and the callback is left unused. The same value
    // is returned when there is no state to record the error in.
    return false;
}

// Subframe addresses are ignored, so the client and the zoom follow the main frame only. A missing
// navigation state costs just the SetAddress call; the zoom and the listener are still served.
void BrowserProcessHandler::OnAddressChange(CefRefPtr<CefBrowser> source, CefRefPtr<CefFrame> frame,
                                            const CefString& url) {
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] OnAddressChange frame:%lld", FrameId(frame));
    if (!IsMainFrame(frame)) {
        return;
    }
    qel::basic_string address = ToUtf8(url);
    {
        qzLockGuard guard(&navigationLock);
        if (navigationState) {
            navigationState->SetAddress(address);
        } else {
            VRX_LOG(WARNING, kChannel, "[BrowserProcessHandler] Bad navigation state detected.");
        }
    }
    // Both calls run after navigationLock is released. The listener comes last because it takes
    // the string by move, and ReapplyHostZoom still needs it.
    ReapplyHostZoom(address);
    listener->OnAddressChange(std::move(address));
}

}  // namespace browser
}  // namespace vrx
