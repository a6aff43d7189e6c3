/*
 * Serves requests for a few reserved hosts from content the client has registered or supplies on
 * demand. Create makes a handler per request; Resolve and ResolvePost turn a URL and origin into a
 * status by asking the owner's whitelist and searching the registered entries. Asset requests go
 * to the owner instead: StartAssetRequest files the handler under the owner's id, and
 * DeliverAssetResponse later hands it the answer. One lock guards the handler lists, entries,
 * pending map and generation. Clear and the destructor raise the generation, so that handlers made
 * earlier can no longer start asset requests.
 */
#include "browser/host/resource_handler_factory.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "browser/host/cef_text.h"
#include "browser/host/resource_handlers.h"
#include "browser/host/whitelist.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace {

constexpr const char* kChannel = "VRX_Browser";

bool ParseUrl(const qel::basic_string& url, CefURLParts* parts) {
    return CefParseURL(CefString(std::string(url.data(), url.size())), *parts);
}

// Compares stored lengths and bytes, so embedded zeros count and letter case matters. The empty
// test keeps memcmp from being given a null pointer.
bool SameBytes(const qel::basic_string& a, const qel::basic_string& b) {
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size()) == 0);
}

bool IsHost(const qel::basic_string& host, const char* name) {
    return SameBytes(host, qel::basic_string(name));
}

}  // namespace

// Either all five registrations succeed or none stays: a failure clears the context's scheme
// handler factories, including ones set there by other code. The caller then gets null, as it does
// for a missing context.
CefRefPtr<ResourceHandlerFactory> ResourceHandlerFactory::RegisterFactory(
    CefRefPtr<CefRequestContext> context, IResourceListener* owner) {
    CefRefPtr<ResourceHandlerFactory> factory = new ResourceHandlerFactory(owner);
    if (!context) {
        VRX_LOG(ERROR, kChannel, "failed to register scheme handlers.");
        return nullptr;
    }
    static const char* const kRegistrations[][2] = {
        {"https", "qel-data"},  {"https", "qel-file"},  {"http", "qel-html"},
        {"https", "qel-local"}, {"https", "qel-asset"},
    };
    for (const auto& registration : kRegistrations) {
        if (!context->RegisterSchemeHandlerFactory(registration[0], registration[1],
                                                   factory.get())) {
            VRX_LOG(ERROR, kChannel, "failed to register scheme handlers.");
            context->ClearSchemeHandlerFactories();
            return nullptr;
        }
    }
    return factory;
}

ResourceHandlerFactory::ResourceHandlerFactory(IResourceListener* owner) : owner_(owner) {
    qzInitializeLock(&lock_);
}

ResourceHandlerFactory::~ResourceHandlerFactory() {
    HandlerList handlers;
    qel::vector<CefRefPtr<AssetResourceHandler>> pending;
    {
        qzLockGuard guard(&lock_);
        ++generation_;
        TakeAll(&handlers, &pending);
    }
    // Detaching waits for a handler that is inside a call to this factory, so every member
    // stays alive until the last handler has let go. A detached asset handler that still waits
    // for the client fails its request.
    for (uint64_t i = 0; i < handlers.size(); ++i) {
        handlers[i]->Detach();
    }
    pending.clear();
    handlers.clear();
    qzDestroyLock(&lock_);
}

// A host without a branch here gives null, which leaves the request to CEF's default handling.
CefRefPtr<CefResourceHandler> ResourceHandlerFactory::Create(CefRefPtr<CefBrowser> browser,
                                                             CefRefPtr<CefFrame> frame,
                                                             const CefString& scheme_name,
                                                             CefRefPtr<CefRequest> request) {
    if (!request) {
        return nullptr;
    }
    const qel::basic_string host = GetUrlHost(ToUtf8(request->GetURL()));
    // Declared outside the lock scope so that abandoned handlers are destroyed after the lock is
    // released.
    HandlerList released;
    CefRefPtr<CefResourceHandler> result;
    {
        qzLockGuard guard(&lock_);
        TakeAbandoned(&released);
        if (IsHost(host, "qel-data")) {
            CefRefPtr<DataResourceHandler> handler = new DataResourceHandler(this);
            // The stamp is taken under the same lock as the list entry, so Clear either finds this
            // handler in the list or has already run, and the handler carries the new generation.
            handler->generation_ = generation_;
            dataHandlers_.push_back(handler.get());
            result = handler.get();
        } else if (IsHost(host, "qel-file") || IsHost(host, "qel-local")) {
            CefRefPtr<FileResourceHandler> handler = new FileResourceHandler(this);
            handler->generation_ = generation_;
            fileHandlers_.push_back(handler.get());
            result = handler.get();
        } else if (IsHost(host, "qel-asset")) {
            CefRefPtr<AssetResourceHandler> handler = new AssetResourceHandler(this);
            handler->generation_ = generation_;
            assetHandlers_.push_back(handler.get());
            result = handler.get();
        }
    }
    return result;
}

// Keeps keys unique by overwriting a known key's value, which is why FindEntry may stop at its
// first match. The caller holds the lock.
void ResourceHandlerFactory::Register(qel::vector<RegistrationEntry>& entries, int32_t type,
                                      const qel::basic_string& key,
                                      const qel::basic_string& value) {
    for (uint64_t i = 0; i < entries.size(); ++i) {
        if (SameBytes(entries[i].key, key)) {
            entries[i].value = value;  // the type of the first registration stays
            return;
        }
    }
    RegistrationEntry entry;
    entry.type = type;
    entry.value = value;
    entry.key = key;
    entries.push_back(std::move(entry));
}

void ResourceHandlerFactory::RegisterData(const qel::basic_string& key,
                                          const qel::basic_string& json) {
    qzLockGuard guard(&lock_);
    Register(dataEntries_, static_cast<int32_t>(MimeType::Json), key, json);
}

void ResourceHandlerFactory::RegisterFile(const qel::basic_string& key,
                                          const qel::basic_string& path) {
    qzLockGuard guard(&lock_);
    Register(fileEntries_, static_cast<int32_t>(MimeType::Binary), key, path);
}

void ResourceHandlerFactory::RegisterLocal(const qel::basic_string& key,
                                           const qel::basic_string& path, MimeType type) {
    qzLockGuard guard(&lock_);
    Register(localEntries_, static_cast<int32_t>(type), key, path);
}

void ResourceHandlerFactory::RegisterAsset(const qel::basic_string& key) {
    qzLockGuard guard(&lock_);
    Register(assetEntries_, static_cast<int32_t>(MimeType::Binary), key, qel::basic_string());
}

// The pointer aims into the vector and may dangle once entries are added or cleared, so callers
// copy the value out while they hold the lock.
const RegistrationEntry* ResourceHandlerFactory::FindEntry(
    const qel::vector<RegistrationEntry>& entries, const qel::basic_string& key) {
    for (uint64_t i = 0; i < entries.size(); ++i) {
        if (SameBytes(entries[i].key, key)) {
            return &entries[i];
        }
    }
    return nullptr;
}

// The whitelist is checked before the key, so an origin without the permission gets Forbidden
// whether or not the key exists. On failure value and type are left untouched. Runs under the
// caller's lock.
ResourceStatus ResourceHandlerFactory::LookupByOrigin(const qel::basic_string& url,
                                                      const qel::basic_string& origin,
                                                      int32_t permission,
                                                      const qel::vector<RegistrationEntry>& entries,
                                                      qel::basic_string* value, int32_t* type) {
    if (origin.empty() || owner_ == nullptr || !owner_->IsWhitelisted(origin, permission)) {
        return ResourceStatus::Forbidden;
    }
    const RegistrationEntry* entry = FindEntry(entries, GetUrlKey(url));
    if (entry == nullptr) {
        return ResourceStatus::NotFound;
    }
    *value = entry->value;
    *type = entry->type;
    return ResourceStatus::OK;
}

// The host picks the entry list, so the same key can be registered as data, file and local content
// without clashing. The owner's whitelist is asked with the lock held.
ResourceStatus ResourceHandlerFactory::Resolve(const qel::basic_string& url,
                                               const qel::basic_string& origin,
                                               qel::basic_string* value, int32_t* type) {
    const qel::basic_string host = GetUrlHost(url);
    qzLockGuard guard(&lock_);
    if (IsHost(host, "qel-data")) {
        return LookupByOrigin(url, origin, WhitelistPermission::DataAccess, dataEntries_, value,
                              type);
    }
    if (IsHost(host, "qel-file")) {
        return LookupByOrigin(url, origin, WhitelistPermission::FileAccess, fileEntries_, value,
                              type);
    }
    if (IsHost(host, "qel-local")) {
        // Local content is decided by the whole URL, whatever the origin.
        if (owner_ == nullptr || !owner_->IsWhitelisted(url, WhitelistPermission::Navigation)) {
            return ResourceStatus::Forbidden;
        }
        const RegistrationEntry* entry = FindEntry(localEntries_, GetUrlKey(url));
        if (entry == nullptr) {
            return ResourceStatus::NotFound;
        }
        *value = entry->value;
        *type = entry->type;
        return ResourceStatus::OK;
    }
    // Reached for every other host, including the empty one of a URL that does not parse.
    value->clear();
    *type = static_cast<int32_t>(MimeType::Html);
    return ResourceStatus::OK;
}

// The order of the checks decides the status: another host is BadRequest even for a listed origin,
// and an unlisted origin is Forbidden even with an empty key. The owner receives the body with the
// lock still held.
ResourceStatus ResourceHandlerFactory::ResolvePost(const qel::basic_string& url,
                                                   const qel::basic_string& origin,
                                                   const qel::basic_string& body) {
    const qel::basic_string host = GetUrlHost(url);
    const qel::basic_string key = GetUrlKey(url);
    qzLockGuard guard(&lock_);
    if (!IsHost(host, "qel-data")) {
        return ResourceStatus::BadRequest;
    }
    if (owner_ == nullptr || !owner_->IsWhitelisted(origin, WhitelistPermission::DataPost)) {
        return ResourceStatus::Forbidden;
    }
    if (key.empty()) {
        return ResourceStatus::BadRequest;
    }
    owner_->OnDataPost(key, body);
    return ResourceStatus::OK;
}

// Returns the owner's id for the request, or -1 when there is no owner or the handler predates the
// last Clear.
int32_t ResourceHandlerFactory::StartAssetRequest(CefRefPtr<AssetResourceHandler> handler,
                                                  const BrowserRequest& request) {
    CefRefPtr<AssetResourceHandler> replaced;
    int32_t id;
    {
        qzLockGuard guard(&lock_);
        if (owner_ == nullptr || handler->generation_ != generation_) {
            return -1;
        }
        // The owner hands out the id and the map takes the handler under one lock, so an answer
        // from another thread cannot look for the id before it is stored.
        id = owner_->OnAssetUrlRequest(request);
        CefRefPtr<AssetResourceHandler>& slot = pendingAssets_[id];
        replaced = slot;  // released after the lock
        slot = handler;
    }
    return id;
}

// The entry is removed before delivery, so it is answered at most once: a repeated call, or one
// after Clear, finds nothing and returns. The local reference keeps the handler alive during
// DeliverResponse, which runs without the lock.
void ResourceHandlerFactory::DeliverAssetResponse(int32_t requestId, const uint8_t* bytes,
                                                  uint64_t length,
                                                  const BrowserResponse& response) {
    CefRefPtr<AssetResourceHandler> handler;
    {
        qzLockGuard guard(&lock_);
        auto it = pendingAssets_.find(requestId);
        if (it == pendingAssets_.end()) {
            return;
        }
        handler = it->second;
        pendingAssets_.erase(it);
    }
    handler->DeliverResponse(bytes, length, response);
}

// The factory stays usable afterwards: new handlers carry the new generation and entries can be
// registered again.
void ResourceHandlerFactory::Clear() {
    HandlerList handlers;
    qel::vector<CefRefPtr<AssetResourceHandler>> pending;
    {
        qzLockGuard guard(&lock_);
        ++generation_;
        TakeAll(&handlers, &pending);
        dataEntries_.clear();
        fileEntries_.clear();
        localEntries_.clear();
        assetEntries_.clear();
    }
    // Both loops run without the lock: Detach waits for a handler that is inside a factory call,
    // and that call may itself need the lock. Waiting requests are cancelled before their handlers
    // are detached.
    for (uint64_t i = 0; i < pending.size(); ++i) {
        pending[i]->CancelPending();
    }
    for (uint64_t i = 0; i < handlers.size(); ++i) {
        handlers[i]->Detach();
    }
}

// Drops the factory's references to one handler: its list entry and every pending request it is
// filed under. A handler the factory does not hold is ignored.
void ResourceHandlerFactory::Forget(ResourceHandler* handler) {
    HandlerList released;
    qel::vector<CefRefPtr<AssetResourceHandler>> releasedPending;
    {
        qzLockGuard guard(&lock_);
        for (HandlerList* list : {&dataHandlers_, &fileHandlers_, &assetHandlers_}) {
            for (uint64_t i = 0; i < list->size(); ++i) {
                if ((*list)[i].get() == handler) {
                    released.push_back(std::move((*list)[i]));
                    list->erase(list->begin() + i);
                    // Create lists a handler once, so one match ends the search of this list.
                    break;
                }
            }
        }
        for (auto it = pendingAssets_.begin(); it != pendingAssets_.end();) {
            if (static_cast<ResourceHandler*>(it->second.get()) == handler) {
                releasedPending.push_back(it->second);
                it = pendingAssets_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The references go here, outside the lock; the engine still holds the handler.
}

// A handler whose single reference is the list's own has been let go by everyone else. A waiting
// asset handler is also held by pendingAssets_, so it stays. The caller holds the lock and should
// let the released list go after unlocking.
void ResourceHandlerFactory::TakeAbandoned(HandlerList* released) {
    for (HandlerList* list : {&dataHandlers_, &fileHandlers_, &assetHandlers_}) {
        for (uint64_t i = 0; i < list->size();) {
            if ((*list)[i]->HasOneRef()) {
                released->push_back(std::move((*list)[i]));
                // Erasing moves the next element to position i, so i advances only when nothing
                // was removed.
                list->erase(list->begin() + i);
            } else {
                ++i;
            }
        }
    }
}

// A waiting asset handler ends up in both outputs, so Clear can cancel it through one and detach
// it through the other. The caller holds the lock.
void ResourceHandlerFactory::TakeAll(HandlerList* handlers,
                                     qel::vector<CefRefPtr<AssetResourceHandler>>* pending) {
    for (HandlerList* list : {&dataHandlers_, &fileHandlers_, &assetHandlers_}) {
        for (uint64_t i = 0; i < list->size(); ++i) {
            handlers->push_back(std::move((*list)[i]));
        }
        list->clear();
    }
    for (auto it = pendingAssets_.begin(); it != pendingAssets_.end(); ++it) {
        pending->push_back(it->second);  // in id order
    }
    pendingAssets_.clear();
}

// The released list is declared before the guard and so destroyed after it, once the lock is free.
// Abandoned handlers are taken out first and not counted.
uint64_t ResourceHandlerFactory::LiveHandlerCount() {
    HandlerList released;
    qzLockGuard guard(&lock_);
    TakeAbandoned(&released);
    return dataHandlers_.size() + fileHandlers_.size() + assetHandlers_.size();
}

uint64_t ResourceHandlerFactory::PendingAssetCount() {
    qzLockGuard guard(&lock_);
    return pendingAssets_.size();
}

qel::basic_string ResourceHandlerFactory::GetUrlHost(const qel::basic_string& url) {
    CefURLParts parts;
    if (!ParseUrl(url, &parts)) {
        return qel::basic_string();
    }
    return ToUtf8(parts.host);
}

// The key is the path without its leading slash: /a/b gives a/b, while a bare slash or a URL that
// does not parse gives an empty key. Query and fragment are separate URL parts and do not enter
// it.
qel::basic_string ResourceHandlerFactory::GetUrlKey(const qel::basic_string& url) {
    CefURLParts parts;
    if (!ParseUrl(url, &parts)) {
        return qel::basic_string();
    }
    qel::basic_string path = ToUtf8(parts.path);
    if (path.empty()) {
        return path;
    }
    return qel::basic_string(path.data() + 1, path.size() - 1);
}

}  // namespace browser
}  // namespace vrx
