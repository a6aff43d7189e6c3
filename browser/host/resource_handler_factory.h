#pragma once

// The scheme handler factory of the custom hosts "qel-data", "qel-file", "qel-local" and
// "qel-asset": it keeps the content the client registers, creates one resource handler per
// request on the engine's IO thread, answers the handlers' lookups and relays the client's asset
// answers.
//
// Lock order: a handler's lock, then the factory's, then the owner's. The factory never takes a
// handler's lock while it holds its own: it collects the handlers under its lock and detaches,
// cancels or answers them after releasing it.

#include <cstdint>

#include "browser/host/browser_values.h"
#include "browser/host/resource_listener.h"
#include "core/qel/map.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/sync.h"
#include "engine/cef.h"

namespace vrx {
namespace browser {

class ResourceHandler;
class DataResourceHandler;
class FileResourceHandler;
class AssetResourceHandler;

// One piece of registered content.
struct RegistrationEntry {
    int32_t type = 0;         // a MimeType
    qel::basic_string value;  // JSON text (qel-data), file path (qel-file, qel-local), or empty
    qel::basic_string key;    // the path under the host, without its leading "/"
};

// The answer of a lookup; the handlers answer 200, 403, 404 and 400.
enum class ResourceStatus : int32_t {
    OK = 0,
    Forbidden = 1,
    NotFound = 2,
    BadRequest = 3,
};

class ResourceHandlerFactory : public CefSchemeHandlerFactory {
public:
    // Registers a new factory for the custom hosts on the context; null (after logging and
    // clearing the context's factories) when the context refuses one of them.
    static CefRefPtr<ResourceHandlerFactory> RegisterFactory(CefRefPtr<CefRequestContext> context,
                                                             IResourceListener* owner);

    explicit ResourceHandlerFactory(IResourceListener* owner);
    ~ResourceHandlerFactory() override;
    ResourceHandlerFactory(const ResourceHandlerFactory&) = delete;
    ResourceHandlerFactory& operator=(const ResourceHandlerFactory&) = delete;

    // The engine's IO thread: a handler for a request to one of the custom hosts, else null.
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& scheme_name,
                                         CefRefPtr<CefRequest> request) override;

    // Registration, from the service's commands. A key registered again keeps its entry and type
    // and takes the new value.
    void RegisterData(const qel::basic_string& key, const qel::basic_string& json);
    void RegisterFile(const qel::basic_string& key, const qel::basic_string& path);
    void RegisterLocal(const qel::basic_string& key, const qel::basic_string& path, MimeType type);
    void RegisterAsset(const qel::basic_string& key);

    // Lookups of the data and file handlers. For OK, *value and *type receive the entry's.
    ResourceStatus Resolve(const qel::basic_string& url, const qel::basic_string& origin,
                           qel::basic_string* value, int32_t* type);
    // A data post: on OK the body has been handed to the owner.
    ResourceStatus ResolvePost(const qel::basic_string& url, const qel::basic_string& origin,
                               const qel::basic_string& body);
    // Sends the asset request to the owner and keeps the handler under the returned id; -1 (and
    // nothing sent) for a handler that a Clear is detaching.
    int32_t StartAssetRequest(CefRefPtr<AssetResourceHandler> handler,
                              const BrowserRequest& request);
    // The client's answer; an id that is not pending (answered, cancelled, never issued) is
    // dropped.
    void DeliverAssetResponse(int32_t requestId, const uint8_t* bytes, uint64_t length,
                              const BrowserResponse& response);
    // Cancels the waiting asset requests, detaches every live handler and forgets all content.
    void Clear();

    // A handler that has ended (body complete, failed or cancelled) leaves the live lists and the
    // pending asset requests.
    void Forget(ResourceHandler* handler);

    // For diagnostics and tests: handlers still live (after dropping those only the factory
    // holds) and asset requests still waiting.
    uint64_t LiveHandlerCount();
    uint64_t PendingAssetCount();

    static qel::basic_string GetUrlHost(const qel::basic_string& url);
    // The URL's path without its first character; query and fragment are never part of it.
    static qel::basic_string GetUrlKey(const qel::basic_string& url);

private:
    typedef qel::vector<CefRefPtr<ResourceHandler>> HandlerList;

    ResourceStatus LookupByOrigin(const qel::basic_string& url, const qel::basic_string& origin,
                                  int32_t permission, const qel::vector<RegistrationEntry>& entries,
                                  qel::basic_string* value, int32_t* type);
    static const RegistrationEntry* FindEntry(const qel::vector<RegistrationEntry>& entries,
                                              const qel::basic_string& key);
    static void Register(qel::vector<RegistrationEntry>& entries, int32_t type,
                         const qel::basic_string& key, const qel::basic_string& value);
    // Under the lock: moves out the handlers that only the factory still holds (the engine has
    // let go of them), to be released after the lock.
    void TakeAbandoned(HandlerList* released);
    // Under the lock: moves every live handler and pending request out.
    void TakeAll(HandlerList* handlers, qel::vector<CefRefPtr<AssetResourceHandler>>* pending);

    IResourceListener* owner_;
    qzLock lock_;
    qel::vector<RegistrationEntry> dataEntries_;
    qel::vector<RegistrationEntry> fileEntries_;
    qel::vector<RegistrationEntry> localEntries_;
    qel::vector<RegistrationEntry> assetEntries_;
    HandlerList dataHandlers_;
    HandlerList fileHandlers_;
    HandlerList assetHandlers_;
    qel::map<int32_t, CefRefPtr<AssetResourceHandler>> pendingAssets_;
    // Counts Clear calls: a handler created before the last Clear is being detached and starts
    // no asset request.
    uint64_t generation_ = 0;

    IMPLEMENT_REFCOUNTING(ResourceHandlerFactory);
};

}  // namespace browser
}  // namespace vrx
