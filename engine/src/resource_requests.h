// Sub-resource requests started outside a page's directives (the testing API's page requests):
// they run through the same resource pipeline as every load, on the IO thread.
#pragma once

#include <functional>
#include <memory>

#include "engine/src/browser.h"

namespace engine_impl {

// How the page reads the body.
struct ResourceRequestOptions {
    int readSize = 32 * 1024;     // offered to each Read (at most 32 KiB)
    int64 skipBytes = 0;          // body bytes the page already holds: skipped before reading
    int64 cancelAfterBytes = -1;  // the page gives up (cancels) once this many bytes arrived
};

struct ResourceRequestRun {
    std::shared_ptr<void> job;     // keeps the request alive while it waits for a callback
    std::function<void()> cancel;  // from any thread; nothing once the request ended
};

// Starts the request for the main frame of the browser created last (none when no browser is
// open). UI thread. `done` runs on the IO thread when the request ends.
ResourceRequestRun StartResourceRequest(CefRefPtr<CefRequest> request,
                                        const ResourceRequestOptions& options,
                                        std::function<void(const JobResult&)> done);

}  // namespace engine_impl
