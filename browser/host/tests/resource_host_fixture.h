/*
 * Runs each test against a live engine with the resource handler factory installed and an owner
 * that keeps what the handlers report. A test fills owner_.whitelist, registers content on
 * factory_, sends a request built by Request, and then compares the response with the owner's
 * records. Handlers may call the owner on the IO thread while the test reads, so those records are
 * behind a mutex and handed out as copies.
 */
#pragma once

// The custom hosts served through the engine: the engine runs (its IO thread is real), the
// resource handler factory is registered on the global request context, and a recording owner
// answers from its own whitelist.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "browser/host/resource_handler_factory.h"
#include "browser/host/resource_handlers.h"
#include "browser/host/resource_listener.h"
#include "browser/host/whitelist.h"
#include "engine/cef.h"
#include "engine/testing/engine_testing.h"

namespace vrx {
namespace browser {
namespace testing {

// Q and S convert by pointer and size, so text with a NUL inside passes through whole in both
// directions.
inline qel::basic_string Q(const std::string& text) {
    return qel::basic_string(text.data(), text.size());
}
inline std::string S(const qel::basic_string& text) {
    return std::string(text.data(), text.size());
}

class RecordingOwner : public IResourceListener {
public:
    struct Post {
        std::string key, body;
    };
    struct AssetRequest {
        int32_t id;
        std::string url;
        std::map<std::string, std::string> headers;
    };

    bool IsWhitelisted(const qel::basic_string& urlOrOrigin, int32_t permission) override {
        return whitelist.IsWhitelisted(urlOrOrigin, static_cast<uint32_t>(permission));
    }
    void OnDataPost(const qel::basic_string& key, const qel::basic_string& body) override {
        std::lock_guard<std::mutex> lock(mu_);
        posts_.push_back(Post{S(key), S(body)});
    }
    int32_t OnAssetUrlRequest(const BrowserRequest& request) override {
        std::lock_guard<std::mutex> lock(mu_);
        AssetRequest r;
        // Ids start at 0 and rise by one, so 0 is a valid id and no two requests to the same owner
        // share one.
        r.id = nextId_++;
        r.url = S(request.url);
        for (auto it = request.header_map.begin(); it != request.header_map.end(); ++it) {
            // One value is kept per name. A header the page repeats arrives here already joined,
            // such as "a|b".
            r.headers[S(it->first)] = S(it->second);
        }
        assets_.push_back(r);
        return r.id;
    }

    std::vector<Post> Posts() {
        std::lock_guard<std::mutex> lock(mu_);
        return posts_;
    }
    std::vector<AssetRequest> Assets() {
        std::lock_guard<std::mutex> lock(mu_);
        return assets_;
    }
    // The asset requests not taken before, for a client that answers them.
    std::vector<AssetRequest> TakeAssets() {
        std::lock_guard<std::mutex> lock(mu_);
        // taken_ counts the requests handed out so far. With three recorded and taken_ at 1, this
        // returns the last two and moves taken_ to 3; Assets still returns the three of them.
        std::vector<AssetRequest> taken(assets_.begin() + static_cast<long>(taken_), assets_.end());
        taken_ = assets_.size();
        return taken;
    }

    Whitelist whitelist;

private:
    std::mutex mu_;
    std::vector<Post> posts_;
    std::vector<AssetRequest> assets_;
    size_t taken_ = 0;
    int32_t nextId_ = 0;
};

class ResourceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::testing::Reset();
        CefSettings settings;
        settings.windowless_rendering_enabled = 1;
        // A failed assertion leaves SetUp with factory_ still null, which TearDown allows for.
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
        factory_ =
            ResourceHandlerFactory::RegisterFactory(CefRequestContext::GetGlobalContext(), &owner_);
        ASSERT_TRUE(factory_);
    }
    void TearDown() override {
        // The order matters: Clear detaches the handlers from the factory, the engine then drops
        // its scheme registrations, and the pending work runs out before the last reference goes.
        // CEF expects references to its objects to be released before CefShutdown. factory_ is
        // also null when a test gave it up itself.
        if (factory_) {
            factory_->Clear();
        }
        CefRequestContext::GetGlobalContext()->ClearSchemeHandlerFactories();
        engine::testing::RunUntilIdle();
        factory_ = nullptr;
        CefShutdown();
        engine::testing::Reset();
    }

    static engine::testing::PageRequest Request(const std::string& method, const std::string& url,
                                                const std::string& origin) {
        engine::testing::PageRequest r;
        r.method = method;
        r.url = url;
        r.origin = origin;
        // An empty origin means that no Origin header is sent at all, which differs from sending
        // the text "null".
        r.send_origin = !origin.empty();
        return r;
    }
    static engine::testing::PageResponse Send(const engine::testing::PageRequest& request) {
        return engine::testing::SendPageRequest(request);
    }
    // The values of a response header (names compared exactly).
    static std::vector<std::string> Values(const engine::testing::PageResponse& r,
                                           const std::string& name) {
        std::vector<std::string> values;
        auto range = r.headers.equal_range(name);
        for (auto it = range.first; it != range.second; ++it) {
            values.push_back(it->second);
        }
        return values;
    }
    static std::string Header(const engine::testing::PageResponse& r, const std::string& name) {
        auto it = r.headers.find(name);
        // The marker keeps a missing header apart from one with an empty value. For a repeated
        // header this gives one of its values; Values gives the full list.
        return it == r.headers.end() ? std::string("<none>") : it->second;
    }
    // Headers whose names equal `name` ignoring ASCII case.
    static int CountIgnoringCase(const engine::testing::PageResponse& r, const std::string& name) {
        auto lower = [](std::string s) {
            for (char& c : s) {
                // Changes A to Z alone and does not depend on the locale.
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            return s;
        };
        int count = 0;
        for (const auto& kv : r.headers) {
            // Counts entries, so a result of 1 shows that two spellings of a name did not both
            // reach the page.
            count += lower(kv.first) == lower(name) ? 1 : 0;
        }
        return count;
    }

    // Declared before factory_ and so destroyed after it, because the factory was given a pointer
    // to this owner.
    RecordingOwner owner_;
    CefRefPtr<ResourceHandlerFactory> factory_;
};

}  // namespace testing
}  // namespace browser
}  // namespace vrx
