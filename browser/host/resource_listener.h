#pragma once

// What the custom-host resource handlers need from their owner (the browser service): whitelist
// answers, data posted by pages for the client, and asset requests sent to the client. Called on
// the engine's IO thread while the resource handler factory holds its lock, so an
// implementation must not call back into the factory.

#include <cstdint>

#include "browser/host/browser_values.h"
#include "core/qel/string.h"

namespace vrx {
namespace browser {

class IResourceListener {
public:
    virtual ~IResourceListener() = default;

    // Whether the owner's whitelist allows the URL or origin for one of the permission bits
    // (WhitelistPermission).
    virtual bool IsWhitelisted(const qel::basic_string& urlOrOrigin, int32_t permission) = 0;
    // Hands data a page posted to qel-data to the scene client.
    virtual void OnDataPost(const qel::basic_string& key, const qel::basic_string& body) = 0;
    // Sends an asset request to the scene client; returns the id its answer will carry.
    virtual int32_t OnAssetUrlRequest(const BrowserRequest& request) = 0;
};

}  // namespace browser
}  // namespace vrx
