// State the testing API sets and reads (engine internals).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/src/internal.h"
#include "engine/testing/engine_testing.h"

namespace engine_impl {

struct ServedUrl {
    std::string body, mime;
    int status = 200;
    // A multimap, so one header name can occur several times.
    std::multimap<std::string, std::string> headers;
};

struct EngineHooks {
    // Guards the recorded data in Record. Being recursive, it can be locked again by a thread that
    // already holds it.
    std::recursive_mutex mu;
    bool testFace = false;
    bool failNextInitialize = false;
    bool failNextCreateBrowser = false;
    int schemeRegistrationsLeft = -1;
    bool paintInsideWasResized = false;
    std::map<std::string, ServedUrl> served;
    std::map<std::string, int> failUrls;
    std::map<std::string, int> certErrors;
    std::map<std::string, engine::testing::CertificateSpec> certificates;
    engine::testing::Recorded rec;
    // Browser handler support (browser_view.cpp).
    bool staleFrameAfterResize = false;
    std::vector<engine::testing::BrowserCreation> creations;
};

// Runs f on the recorded data while holding the lock, and returns only when f is done, so f may
// capture the caller's locals by reference. Other threads that record wait meanwhile, so keep f
// short.
template <typename F>
void Record(F f) {
    EngineHooks& h = Hooks();
    std::lock_guard<std::recursive_mutex> lock(h.mu);
    f(h.rec);
}

}  // namespace engine_impl
