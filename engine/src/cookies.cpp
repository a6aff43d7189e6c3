// The in-memory cookie store behind the global cookie manager.
#include "engine/src/hooks.h"

namespace engine_impl {
namespace {

// A cookie is known by its name, domain and path: setting one again replaces it.
bool SameCookie(const CefCookie& a, const CefCookie& b) {
    // Compares the strings exactly, case included. SetCookie fills in an empty domain and path
    // before it gets here, so a cookie set without them replaces one that spelled out the same
    // host and "/".
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// Guards the vector behind Store(). It is not recursive, so no visitor or callback may run while
// it is held: one that called back into the manager would deadlock.
std::mutex g_cookieMu;
// Hand out the vector without locking; callers hold g_cookieMu for as long as they use the
// reference. The vector is never freed, so it stays usable while the process exits.
std::vector<CefCookie>& Store() {
    static std::vector<CefCookie>* store = new std::vector<CefCookie>();
    return *store;
}

// A leading dot makes no difference: ".example.com" and "example.com" both match the host
// "example.com" and its subdomains. The character before the suffix must be a dot, so
// "badexample.com" fails: its size is 14, the domain's 11, and the character at index 2 is 'd'.
// Only the domain is lowercased here, so the host must arrive in lower case.
bool DomainMatches(const std::string& host, std::string domain) {
    if (!domain.empty() && domain[0] == '.')
        domain = domain.substr(1);
    domain = Lower(domain);
    if (host == domain)
        return true;
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// Matches whole path segments: "/docs" covers "/docs" and "/docs/a" but not "/docsearch", where
// the character at index 5 is 'e'. The prefix comparison also fails for a path shorter than the
// cookie's, which keeps the later index in range.
bool PathMatches(const std::string& path, const std::string& cookiePath) {
    if (cookiePath.empty() || cookiePath == "/")
        return true;
    if (path.compare(0, cookiePath.size(), cookiePath) != 0)
        return false;
    return path.size() == cookiePath.size() || cookiePath.back() == '/' ||
           path[cookiePath.size()] == '/';
}

// Works on copies taken under the lock and calls the visitor with the lock released, so the
// visitor may use the manager itself. The total is fixed at the start, and with no matching cookie
// the visitor is not called.
void Walk(CefRefPtr<CefCookieVisitor> visitor, std::function<bool(const CefCookie&)> filter) {
    std::vector<CefCookie> selected;
    {
        std::lock_guard<std::mutex> lock(g_cookieMu);
        for (const auto& c : Store()) {
            if (filter(c))
                selected.push_back(c);
        }
    }
    int total = static_cast<int>(selected.size());
    for (int i = 0; i < total; ++i) {
        bool del = false;
        bool more = visitor->Visit(selected[i], i, total, del);
        // The deletion is handled before the answer to go on, so a visitor can delete a cookie and
        // stop in the same call. The cookie is looked up again by identity because the store may
        // have changed since the copy.
        if (del) {
            std::lock_guard<std::mutex> lock(g_cookieMu);
            auto& s = Store();
            for (size_t k = 0; k < s.size(); ++k) {
                if (SameCookie(s[k], selected[i])) {
                    s.erase(s.begin() + static_cast<long>(k));
                    break;
                }
            }
        }
        if (!more)
            break;
    }
}

class CookieManagerImpl : public CefCookieManager {
public:
    void SetSupportedSchemes(const std::vector<CefString>& schemes,
                             CefRefPtr<CefCompletionCallback> callback) override {
        Complete(callback);
    }
    bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) override {
        if (!visitor || !EngineRunning())
            return false;
        PostUI([visitor] { Walk(visitor, [](const CefCookie&) { return true; }); });
        return true;
    }
    bool VisitUrlCookies(const CefString& url, bool includeHttpOnly,
                         CefRefPtr<CefCookieVisitor> visitor) override {
        if (!visitor || !EngineRunning())
            return false;
        ParsedUrl p = ParseUrl(url.ToString());
        if (!p.valid)
            return false;
        // The parsed URL is captured by value because the task runs after this call has returned.
        // The inner filter may capture by reference, since Walk finishes within the task.
        PostUI([visitor, p, includeHttpOnly] {
            Walk(visitor, [&](const CefCookie& c) {
                if (!DomainMatches(p.host, c.domain.ToString()))
                    return false;
                if (!PathMatches(p.path, c.path.ToString()))
                    return false;
                if (c.secure && p.scheme != "https" && p.scheme != "wss")
                    return false;
                if (c.httponly && !includeHttpOnly)
                    return false;
                return true;
            });
        });
        return true;
    }
    bool SetCookie(const CefString& url, const CefCookie& cookie,
                   CefRefPtr<CefSetCookieCallback> callback) override {
        ParsedUrl p = ParseUrl(url.ToString());
        if (!p.valid || p.host.empty() || cookie.name.empty() || !EngineRunning()) {
            Log(LOGSEVERITY_WARNING, "cookie refused for '%s'", url.ToString().c_str());
            if (callback)
                PostUI([callback] { callback->OnComplete(false); });
            return false;
        }
        // Defaults go into a copy, and before the search below, because domain and path are part
        // of a cookie's identity.
        CefCookie c = cookie;
        if (c.domain.empty())
            c.domain = p.host;
        if (c.path.empty())
            c.path = "/";
        // A replacement gets a new creation time too; nothing is carried over from the old entry.
        cef_time_now(&c.creation);
        c.last_access = c.creation;
        {
            std::lock_guard<std::mutex> lock(g_cookieMu);
            auto& s = Store();
            bool replaced = false;
            for (auto& old : s) {
                if (SameCookie(old, c)) {
                    old = c;
                    replaced = true;
                }
            }
            if (!replaced)
                s.push_back(c);
        }
        if (callback)
            PostUI([callback] { callback->OnComplete(true); });
        return true;
    }
    bool DeleteCookies(const CefString& url, const CefString& cookie_name,
                       CefRefPtr<CefDeleteCookiesCallback> callback) override {
        ParsedUrl p = ParseUrl(url.ToString());
        int deleted = 0;
        {
            std::lock_guard<std::mutex> lock(g_cookieMu);
            auto& s = Store();
            for (size_t k = 0; k < s.size();) {
                bool match =
                    (url.empty() || (p.valid && DomainMatches(p.host, s[k].domain.ToString()))) &&
                    (cookie_name.empty() || s[k].name == cookie_name);
                if (match) {
                    // The index stays put after an erase, because the next cookie has moved into
                    // this slot.
                    s.erase(s.begin() + static_cast<long>(k));
                    ++deleted;
                } else {
                    ++k;
                }
            }
        }
        if (callback)
            PostUI([callback, deleted] { callback->OnComplete(deleted); });
        return true;
    }
    // There is nothing to write for a store in memory, so a flush is only counted and reported
    // complete.
    bool FlushStore(CefRefPtr<CefCompletionCallback> callback) override {
        Record([](engine::testing::Recorded& r) { ++r.cookie_flushes; });
        Complete(callback);
        return true;
    }

private:
    // Posts the callback rather than calling it, so it never runs inside the caller's own call.
    // While the engine is stopped it is not called.
    static void Complete(CefRefPtr<CefCompletionCallback> callback) {
        if (callback && EngineRunning())
            PostUI([callback] { callback->OnComplete(); });
    }
    IMPLEMENT_REFCOUNTING(CookieManagerImpl);
};

}  // namespace

void ResetCookies() {
    std::lock_guard<std::mutex> lock(g_cookieMu);
    Store().clear();
}

}  // namespace engine_impl

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(
    CefRefPtr<CefCompletionCallback> callback) {
    static CefCookieManager* manager = [] {
        CefCookieManager* m = new engine_impl::CookieManagerImpl();
        m->AddRef();  // lives for the process
        return m;
    }();
    if (callback && engine_impl::EngineRunning()) {
        engine_impl::PostUI([callback] { callback->OnComplete(); });
    }
    return manager;
}
