// Requests, responses, resource handlers, scheme handler factories, the request context,
// cookies, certificates and navigation entries.
#pragma once

#include <map>
#include <vector>

#include "engine/include/cef_base.h"
#include "engine/include/cef_values.h"

class CefBrowser;
class CefFrame;
class CefCookieManager;

class CefPostDataElement : public virtual CefBaseRefCounted {
public:
    typedef cef_postdataelement_type_t Type;
    static CefRefPtr<CefPostDataElement> Create();

    virtual bool IsReadOnly() = 0;
    virtual void SetToEmpty() = 0;
    virtual void SetToFile(const CefString& fileName) = 0;
    virtual void SetToBytes(size_t size, const void* bytes) = 0;
    virtual Type GetType() = 0;
    virtual CefString GetFile() = 0;
    virtual size_t GetBytesCount() = 0;
    // Copies up to size bytes; returns the count copied.
    virtual size_t GetBytes(size_t size, void* bytes) = 0;
};

class CefPostData : public virtual CefBaseRefCounted {
public:
    typedef std::vector<CefRefPtr<CefPostDataElement>> ElementVector;
    static CefRefPtr<CefPostData> Create();

    virtual bool IsReadOnly() = 0;
    virtual bool HasExcludedElements() = 0;
    virtual size_t GetElementCount() = 0;
    virtual void GetElements(ElementVector& elements) = 0;
    virtual bool RemoveElement(CefRefPtr<CefPostDataElement> element) = 0;
    virtual bool AddElement(CefRefPtr<CefPostDataElement> element) = 0;
    virtual void RemoveElements() = 0;
};

class CefRequest : public virtual CefBaseRefCounted {
public:
    // Header names and values in name order; a name may occur more than once.
    typedef std::multimap<CefString, CefString> HeaderMap;
    typedef cef_referrer_policy_t ReferrerPolicy;
    typedef cef_resource_type_t ResourceType;
    typedef cef_transition_type_t TransitionType;

    static CefRefPtr<CefRequest> Create();

    virtual bool IsReadOnly() = 0;
    virtual CefString GetURL() = 0;
    virtual void SetURL(const CefString& url) = 0;
    virtual CefString GetMethod() = 0;
    virtual void SetMethod(const CefString& method) = 0;
    virtual void SetReferrer(const CefString& referrer_url, ReferrerPolicy policy) = 0;
    virtual CefString GetReferrerURL() = 0;
    virtual ReferrerPolicy GetReferrerPolicy() = 0;
    virtual CefRefPtr<CefPostData> GetPostData() = 0;
    virtual void SetPostData(CefRefPtr<CefPostData> postData) = 0;
    virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
    virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;
    virtual CefString GetHeaderByName(const CefString& name) = 0;
    virtual void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) = 0;
    virtual void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
                     const HeaderMap& headerMap) = 0;
    virtual int GetFlags() = 0;
    virtual void SetFlags(int flags) = 0;
    virtual CefString GetFirstPartyForCookies() = 0;
    virtual void SetFirstPartyForCookies(const CefString& url) = 0;
    virtual ResourceType GetResourceType() = 0;
    virtual TransitionType GetTransitionType() = 0;
    virtual uint64 GetIdentifier() = 0;
};

class CefResponse : public virtual CefBaseRefCounted {
public:
    typedef std::multimap<CefString, CefString> HeaderMap;
    static CefRefPtr<CefResponse> Create();

    virtual bool IsReadOnly() = 0;
    virtual cef_errorcode_t GetError() = 0;
    virtual void SetError(cef_errorcode_t error) = 0;
    virtual int GetStatus() = 0;
    virtual void SetStatus(int status) = 0;
    virtual CefString GetStatusText() = 0;
    virtual void SetStatusText(const CefString& statusText) = 0;
    virtual CefString GetMimeType() = 0;
    virtual void SetMimeType(const CefString& mimeType) = 0;
    virtual CefString GetCharset() = 0;
    virtual void SetCharset(const CefString& charset) = 0;
    virtual CefString GetHeaderByName(const CefString& name) = 0;
    virtual void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) = 0;
    virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
    virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;
    virtual CefString GetURL() = 0;
    virtual void SetURL(const CefString& url) = 0;
};

// Generic continuation. Callable from any thread; calls after the first, or after the request
// ended, do nothing.
class CefCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};

class CefCompletionCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete() = 0;
};

class CefResourceSkipCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(int64 bytes_skipped) = 0;
};

class CefResourceReadCallback : public virtual CefBaseRefCounted {
public:
    // bytes_read > 0: that many bytes were written into the buffer of the pending Read;
    // 0: end of the body; < 0: a network error code.
    virtual void Continue(int bytes_read) = 0;
};

// Serves one request on the IO thread. The engine drives it as follows:
//  1. Open. Answer true with handle_request true: go on at once. True with handle_request
//     false: wait for callback->Continue() (go on) or callback->Cancel() (the request fails with
//     ERR_ABORTED). False with handle_request true: the request fails with ERR_ABORTED at once.
//     False with handle_request false: the older ProcessRequest decides (true: wait for the
//     callback; false: ERR_ABORTED).
//  2. GetResponseHeaders with response_length -1 (unknown). A redirect URL restarts the request
//     there (at most 20 times).
//  2a. Skip, when the page does not want the body from its start: the bytes a resumed request
//     already holds, and, when the handler answered 200 to a request with one byte range
//     "bytes=N-" or "bytes=N-M" (it served the whole resource), the N bytes before the range
//     (the body then ends after the range). Skip is asked for the rest until all are gone:
//     true with bytes_skipped > 0 counts them; true with 0 waits for callback->Continue(n);
//     false (or a callback with 0) ends the body; a negative count fails the request with it;
//     more than asked fails it with ERR_FAILED. A handler that keeps the default Skip has the
//     bytes read and dropped instead. response_length counts the bytes after the skipped ones.
//  3. Read into a 32 KiB buffer until response_length bytes arrived (when it was set) or Read
//     answers false: bytes_read 0 ends the body, a negative value fails the request with that
//     code. Read true with bytes_read 0 waits for the read callback. When Read keeps its default
//     body, ReadResponse is used the same way with the plain callback. A handler that writes
//     past the size it was offered fails the request with ERR_FAILED.
//  4. Cancel is called when the request ends early: a failure after Open, a browser close or a
//     stopped load. It is not called after a body that ended normally.
class CefResourceHandler : public virtual CefBaseRefCounted {
public:
    virtual bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
                      CefRefPtr<CefCallback> callback);
    virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback);
    virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length,
                                    CefString& redirectUrl) = 0;
    virtual bool Skip(int64 bytes_to_skip, int64& bytes_skipped,
                      CefRefPtr<CefResourceSkipCallback> callback);
    virtual bool Read(void* data_out, int bytes_to_read, int& bytes_read,
                      CefRefPtr<CefResourceReadCallback> callback);
    virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                              CefRefPtr<CefCallback> callback);
    virtual void Cancel() = 0;
};

class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
public:
    // Called on the IO thread for every request whose scheme (and host, when the factory was
    // registered with one) matches. An empty answer lets the request fail.
    virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                                 CefRefPtr<CefFrame> frame,
                                                 const CefString& scheme_name,
                                                 CefRefPtr<CefRequest> request) = 0;
};

class CefSchemeRegistrar : public CefBaseScoped {
public:
    virtual bool AddCustomScheme(const CefString& scheme_name, int options) = 0;
};

class CefRequestContextHandler : public virtual CefBaseRefCounted {};

class CefRequestContext : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefRequestContext> GetGlobalContext();

    virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
    virtual bool IsGlobal() = 0;
    virtual CefString GetCachePath() = 0;
    virtual CefRefPtr<CefCookieManager> GetCookieManager(
        CefRefPtr<CefCompletionCallback> callback) = 0;
    // Scheme and domain compare without letter case; an empty domain serves every host of the
    // scheme. A second registration for the same pair replaces the first. Refused (false)
    // before the engine is initialized.
    virtual bool RegisterSchemeHandlerFactory(const CefString& scheme_name,
                                              const CefString& domain_name,
                                              CefRefPtr<CefSchemeHandlerFactory> factory) = 0;
    virtual bool ClearSchemeHandlerFactories() = 0;
};

// ---------------------------------------------------------------------------------------------
// Cookies

struct CefCookie {
    CefString name;
    CefString value;
    CefString domain;
    CefString path;
    int secure = 0;
    int httponly = 0;
    cef_time_t creation;
    cef_time_t last_access;
    int has_expires = 0;
    cef_time_t expires;
    cef_cookie_same_site_t same_site = CEF_COOKIE_SAME_SITE_UNSPECIFIED;
    cef_cookie_priority_t priority = CEF_COOKIE_PRIORITY_MEDIUM;
};

class CefCookieVisitor : public virtual CefBaseRefCounted {
public:
    // Called on the UI thread once per cookie; set deleteCookie to delete it; answer false to
    // stop. The engine drops its reference when the walk ends.
    virtual bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) = 0;
};

class CefSetCookieCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete(bool success) = 0;
};

class CefDeleteCookiesCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete(int num_deleted) = 0;
};

// One in-memory store shared by every browser. Completion callbacks and visits run on the UI
// thread inside a later CefDoMessageLoopWork.
class CefCookieManager : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefCookieManager> GetGlobalManager(CefRefPtr<CefCompletionCallback> callback);

    virtual void SetSupportedSchemes(const std::vector<CefString>& schemes,
                                     CefRefPtr<CefCompletionCallback> callback) = 0;
    virtual bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) = 0;
    // Cookies whose domain and path match the URL; includeHttpOnly false leaves HTTP-only out.
    virtual bool VisitUrlCookies(const CefString& url, bool includeHttpOnly,
                                 CefRefPtr<CefCookieVisitor> visitor) = 0;
    // Needs a valid URL; an empty domain becomes the URL's host, an empty path "/".
    virtual bool SetCookie(const CefString& url, const CefCookie& cookie,
                           CefRefPtr<CefSetCookieCallback> callback) = 0;
    virtual bool DeleteCookies(const CefString& url, const CefString& cookie_name,
                               CefRefPtr<CefDeleteCookiesCallback> callback) = 0;
    virtual bool FlushStore(CefRefPtr<CefCompletionCallback> callback) = 0;
};

// ---------------------------------------------------------------------------------------------
// Certificates and navigation entries

class CefX509CertPrincipal : public virtual CefBaseRefCounted {
public:
    virtual CefString GetDisplayName() = 0;
    virtual CefString GetCommonName() = 0;
    virtual CefString GetLocalityName() = 0;
    virtual CefString GetStateOrProvinceName() = 0;
    virtual CefString GetCountryName() = 0;
    virtual void GetStreetAddresses(std::vector<CefString>& addresses) = 0;
    virtual void GetOrganizationNames(std::vector<CefString>& names) = 0;
    virtual void GetOrganizationUnitNames(std::vector<CefString>& names) = 0;
    virtual void GetDomainComponents(std::vector<CefString>& components) = 0;
};

class CefX509Certificate : public virtual CefBaseRefCounted {
public:
    typedef std::vector<CefRefPtr<CefBinaryValue>> IssuerChainBinaryList;

    virtual CefRefPtr<CefX509CertPrincipal> GetSubject() = 0;
    virtual CefRefPtr<CefX509CertPrincipal> GetIssuer() = 0;
    virtual CefRefPtr<CefBinaryValue> GetSerialNumber() = 0;
    virtual CefTime GetValidStart() = 0;
    virtual CefTime GetValidExpiry() = 0;
    virtual CefRefPtr<CefBinaryValue> GetDEREncoded() = 0;
    virtual CefRefPtr<CefBinaryValue> GetPEMEncoded() = 0;
    virtual size_t GetIssuerChainSize() = 0;
    virtual void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) = 0;
    virtual void GetPEMEncodedIssuerChain(IssuerChainBinaryList& chain) = 0;
};

class CefSSLInfo : public virtual CefBaseRefCounted {
public:
    virtual cef_cert_status_t GetCertStatus() = 0;
    virtual CefRefPtr<CefX509Certificate> GetX509Certificate() = 0;
};

class CefSSLStatus : public virtual CefBaseRefCounted {
public:
    virtual bool IsSecureConnection() = 0;
    virtual cef_cert_status_t GetCertStatus() = 0;
    virtual cef_ssl_version_t GetSSLVersion() = 0;
    virtual cef_ssl_content_status_t GetContentStatus() = 0;
    virtual CefRefPtr<CefX509Certificate> GetX509Certificate() = 0;
};

class CefNavigationEntry : public virtual CefBaseRefCounted {
public:
    typedef cef_transition_type_t TransitionType;

    virtual bool IsValid() = 0;
    virtual CefString GetURL() = 0;
    virtual CefString GetDisplayURL() = 0;
    virtual CefString GetOriginalURL() = 0;
    virtual CefString GetTitle() = 0;
    virtual TransitionType GetTransitionType() = 0;
    virtual bool HasPostData() = 0;
    virtual CefTime GetCompletionTime() = 0;
    virtual int GetHttpStatusCode() = 0;
    virtual CefRefPtr<CefSSLStatus> GetSSLStatus() = 0;
};

class CefNavigationEntryVisitor : public virtual CefBaseRefCounted {
public:
    virtual bool Visit(CefRefPtr<CefNavigationEntry> entry, bool current, int index, int total) = 0;
};

// Continuation of OnCertificateError and the other asynchronous request questions.
class CefRequestCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(bool allow) = 0;
    virtual void Cancel() = 0;
};

class CefAuthCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(const CefString& username, const CefString& password) = 0;
    virtual void Cancel() = 0;
};

class CefSelectClientCertificateCallback : public virtual CefBaseRefCounted {
public:
    virtual void Select(CefRefPtr<CefX509Certificate> cert) = 0;
};
