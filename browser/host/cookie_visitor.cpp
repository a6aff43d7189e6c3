/*
 * Decides, cookie by cookie during CEF's walk over a cookie store, what to delete or collect. The
 * getter parses its URL once in the constructor; each Visit then filters by name and passes
 * matches to AddCookie, which converts them and appends them to cookies_. The destructor sends
 * that list to the listener, so an extra reference held on a getter delays its answer.
 */
#include "browser/host/cookie_visitor.h"

#include <string>
#include <utility>

#include "browser/host/cef_text.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace {

constexpr const char* kChannel = "VRX_Browser";

}  // namespace

BrowserCookieDeleter::BrowserCookieDeleter(bool includeSessionCookies)
    : includeSessionCookies_(includeSessionCookies) {}

bool BrowserCookieDeleter::Visit(const CefCookie& cookie, int count, int total,
                                 bool& deleteCookie) {
    // A cookie without an expiry is a session cookie; when it is to stay, deleteCookie keeps the
    // value the engine set.
    if (cookie.has_expires || includeSessionCookies_) {
        deleteCookie = true;
    }
    return true;
}

BrowserCookieGetter::BrowserCookieGetter(IClientHandlerListener* listener, const char* cookieName,
                                         const qel::basic_string& url)
    : listener_(listener), url_(url), nameFilter_(cookieName ? cookieName : "") {
    CefURLParts parts;
    urlValid_ = CefParseURL(CefString(std::string(url_.c_str(), url_.size())), parts);
    if (!urlValid_) {
        VRX_LOG(WARNING, kChannel, "Failed to parse cookie URL name:'%s'",
                cookieName ? cookieName : "");
    }
}

// A rejected URL, a name without a match and a walk without cookies all report -2; one or more
// cookies report 0. The listener is a raw pointer and must outlive the getter.
BrowserCookieGetter::~BrowserCookieGetter() {
    if (listener_) {
        listener_->OnGetCookie(cookies_.empty() ? -2 : 0, url_, cookies_);
    }
}

bool BrowserCookieGetter::Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) {
    if (!urlValid_ || !listener_) {
        return false;
    }
    if (nameFilter_.empty() || nameFilter_ == cookie.name) {
        AddCookie(cookie);
    }
    deleteCookie = false;
    return true;
}

void BrowserCookieGetter::AddCookie(const CefCookie& cookie) {
    Cookie result;
    result.name = ToUtf8(cookie.name);
    result.value = ToUtf8(cookie.value);
    if (!cookie.domain.empty()) {
        result.domain = ToUtf8(cookie.domain);
    }
    if (!cookie.path.empty()) {
        result.path = ToUtf8(cookie.path);
    }
    // Zero fields are logged for a cookie without an expiry.
    cef_time_t expiry{};
    if (cookie.has_expires) {
        expiry = cookie.expires;
        double seconds = 0;
        // When the conversion fails, the cookie is still collected and expires keeps its default.
        if (cef_time_to_doublet(&cookie.expires, &seconds)) {
            result.expires = seconds;
        }
    }
    result.secure = cookie.secure > 0;
    result.httponly = cookie.httponly > 0;
    // The value stays out of the log: it is often a session token.
    VRX_LOG(INFO, kChannel,
            "FoundCookie name:'%s' domain:'%s' path:'%s' expires:%f (%d/%d/%d %d:%d:%d)",
            result.name, result.domain, result.path, result.expires, expiry.month,
            expiry.day_of_month, expiry.year, expiry.hour, expiry.minute, expiry.second);
    cookies_.push_back(std::move(result));
}

}  // namespace browser
}  // namespace vrx
