#pragma once

// What the client is told when a page load completes: the HTTP status, the page's certificate
// chain, the response headers kept for the page's URL, the first error, the URL to report and
// the back and forward flags. The browser handler owns one per load and feeds it from the
// engine's callbacks; every operation takes the state's own lock, so the resource responses that
// arrive on the IO thread can be recorded while the UI thread works on the rest.

#include <cstdint>

#include "browser/host/browser_values.h"
#include "core/qel/map.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/sync.h"
#include "engine/cef.h"

namespace vrx {
namespace browser {

class NavigationStateHandler {
public:
    NavigationStateHandler();
    ~NavigationStateHandler();
    NavigationStateHandler(const NavigationStateHandler&) = delete;
    NavigationStateHandler& operator=(const NavigationStateHandler&) = delete;

    void SetAddress(const qel::basic_string& url);
    // The entry may be empty; the certificates are read from it now, replacing earlier ones.
    // The status and certificates are the main frame's: a sub-frame's end only marks the load
    // done.
    void OnLoadEnd(CefRefPtr<CefNavigationEntry> entry, int32_t httpStatus, bool mainFrame = true);
    // The first error of the main frame is recorded; every error after the load's first one,
    // a sub-frame's too, marks the load done.
    void LoadError(const qel::basic_string& failedUrl, int32_t errorCode, bool mainFrame = true);
    void CertificateError(const qel::basic_string& requestUrl, int32_t errorCode);
    void OnLoadingStateChange(CefRefPtr<CefNavigationEntry> entry, bool isLoading, bool canGoBack,
                              bool canGoForward);
    // Keeps, for the URL, the headers whose names are listed (ignoring ASCII case), replacing
    // whatever was kept for the URL before.
    void OnResourceResponse(const qel::basic_string& url, CefResponse::HeaderMap headers,
                            const qel::vector<qel::basic_string>& names);
    void MarkUpdated();

    bool IsComplete() const;
    // The failed URL when an error was recorded, otherwise the committed one.
    qel::basic_string GetUrl() const;
    BrowserState GetState() const;

    // A constant English name for an engine network error code; "Unknown Error" when unknown.
    static const char* ErrorName(int32_t errorCode);

private:
    void RecordError(const qel::basic_string& url, int32_t errorCode, bool mainFrame,
                     const char* format);

    int32_t error = 0;
    qel::map<qel::basic_string, qel::map<qel::basic_string, qel::basic_string>> responseHeaders;
    qel::vector<Certificate> certificates;
    qel::basic_string address;
    qel::basic_string failedUrl;
    qel::basic_string committedUrl;
    int32_t statusCode = 0;
    bool loadingSeen = false;
    bool canGoBack = false;
    bool canGoForward = false;
    bool errorRecorded = false;
    // An error callback has been seen, from any frame.
    bool errorSeen = false;
    bool done = false;
    bool updated = false;
    mutable qzLock lock;
};

}  // namespace browser
}  // namespace vrx
