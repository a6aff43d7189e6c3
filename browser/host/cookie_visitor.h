#pragma once

// Visitors handed to the engine's cookie manager: one deletes cookies for the client's
// ClearCookies command, the other collects a URL's cookies for GetCookie and reports them once
// the engine lets go of it, after the walk.

#include <cstdint>

#include "browser/host/browser_values.h"
#include "browser/host/client_handler_listener.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "engine/cef.h"

namespace vrx {
namespace browser {

class BrowserCookieDeleter : public CefCookieVisitor {
public:
    explicit BrowserCookieDeleter(bool includeSessionCookies);

    // Deletes persistent cookies, and session cookies too when asked to; always goes on.
    bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;

private:
    bool includeSessionCookies_;
    IMPLEMENT_REFCOUNTING(BrowserCookieDeleter);
};

class BrowserCookieGetter : public CefCookieVisitor {
public:
    // The listener may be null (then nothing is collected or reported). A null name is taken as
    // the empty name, which collects every cookie of the URL.
    BrowserCookieGetter(IClientHandlerListener* listener, const char* cookieName,
                        const qel::basic_string& url);
    // Reports the collected cookies to the listener.
    ~BrowserCookieGetter() override;
    BrowserCookieGetter(const BrowserCookieGetter&) = delete;
    BrowserCookieGetter& operator=(const BrowserCookieGetter&) = delete;

    bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;
    void AddCookie(const CefCookie& cookie);

    const qel::vector<Cookie>& GetCookies() const { return cookies_; }
    bool IsUrlValid() const { return urlValid_; }

private:
    IClientHandlerListener* listener_;
    qel::basic_string url_;
    CefString nameFilter_;
    qel::vector<Cookie> cookies_;
    bool urlValid_ = false;
    IMPLEMENT_REFCOUNTING(BrowserCookieGetter);
};

}  // namespace browser
}  // namespace vrx
