// The testing API's page requests: sub-resource requests built as a page sends them and run
// through the engine's resource pipeline.
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/src/resource_requests.h"
#include "engine/testing/engine_testing.h"

namespace engine {
namespace testing {
namespace {

// Holds the state of one request. Done fills it in from the pipeline's completion callback while
// Finished and Result poll it, and each of them takes mu_, so completion and polling may happen on
// different threads.
class Run : public PageRequestRun {
public:
    bool Finished() override {
        std::lock_guard<std::mutex> lock(mu_);
        return result_.finished;
    }
    PageResponse Result() override {
        std::lock_guard<std::mutex> lock(mu_);
        return result_;
    }
    // The cancel function is copied out and called with mu_ free. If cancelling ends the request
    // at once, Done runs inside this call and needs the same mutex, which is not recursive.
    void Cancel() override {
        std::function<void()> cancel;
        {
            std::lock_guard<std::mutex> lock(mu_);
            cancel = cancel_;
        }
        // The function is empty until Start has stored it, and calling an empty std::function
        // would throw.
        if (cancel)
            cancel();
    }

    // self must be the shared_ptr that owns this object, because the completion callback is built
    // from it.
    void Start(CefRefPtr<CefRequest> request, const engine_impl::ResourceRequestOptions& options,
               const std::shared_ptr<Run>& self) {
        // The callback holds only a weak reference. This object keeps the job through job_, so a
        // strong one could make the two keep each other alive. Once the last owner lets go of the
        // run, a late completion is dropped.
        std::weak_ptr<Run> weak = self;
        engine_impl::ResourceRequestRun run = engine_impl::StartResourceRequest(
            request, options, [weak](const engine_impl::JobResult& r) {
                if (auto s = weak.lock())
                    s->Done(r);
            });
        // The lock is taken only after StartResourceRequest returns, since a request that
        // completes inside that call runs Done, which locks mu_ itself.
        std::lock_guard<std::mutex> lock(mu_);
        // If Done has already run, nothing would clear job_ again, so the job is not stored.
        if (!result_.finished)
            job_ = run.job;
        cancel_ = run.cancel;
    }

private:
    void Done(const engine_impl::JobResult& r) {
        // Declared before the lock so that it is destroyed after it, as locals go in reverse
        // order. The job's destructor therefore never runs with mu_ held.
        std::shared_ptr<void> job;
        std::lock_guard<std::mutex> lock(mu_);
        result_.finished = true;
        result_.error = r.error;
        result_.status = r.status;
        result_.status_text = r.statusText;
        result_.mime_type = r.mime;
        for (const auto& kv : r.headers)
            result_.headers.insert(std::make_pair(kv.first.ToString(), kv.second.ToString()));
        result_.response_length = r.responseLength;
        result_.body = r.body;
        result_.reads = r.reads;
        result_.largest_read = r.largestRead;
        result_.skipped = r.skipped;
        job.swap(job_);  // released after the lock; the request has ended
    }

    std::mutex mu_;
    PageResponse result_;
    std::shared_ptr<void> job_;
    std::function<void()> cancel_;
};

// The origin a page at this URL sends: scheme, host and port, or "null" for opaque pages.
std::string OriginOf(const std::string& url) {
    engine_impl::ParsedUrl p = engine_impl::ParseUrl(url);
    // An invalid URL, or one without an origin, gives an empty string, and StartPageRequest then
    // adds no Origin header.
    if (!p.valid || p.origin.empty())
        return std::string();
    std::string origin = p.origin;
    if (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
}

}  // namespace

std::shared_ptr<PageRequestRun> StartPageRequest(const PageRequest& spec) {
    CefRefPtr<CefRequest> request = engine_impl::NewRequest(RT_XHR, TT_LINK);
    request->SetURL(spec.url);
    request->SetMethod(spec.method);
    CefRequest::HeaderMap headers;
    if (spec.send_origin) {
        std::string origin = spec.origin;
        // An origin named in the spec wins. Otherwise it comes from the current browser's main
        // frame, and without a browser or a frame the header is left out.
        if (origin.empty()) {
            CefRefPtr<CefBrowser> browser = CurrentBrowser();
            CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
            if (frame)
                origin = OriginOf(frame->GetURL().ToString());
        }
        if (!origin.empty())
            headers.insert(std::make_pair(CefString("Origin"), CefString(origin)));
    }
    // HeaderMap is a multimap, so repeated names are kept, and an Origin listed here joins the one
    // above instead of replacing it.
    for (const auto& h : spec.headers)
        headers.insert(std::make_pair(CefString(h.first), CefString(h.second)));
    request->SetHeaderMap(headers);
    // Decided by the flag and not by the body's size, so a request can carry an empty body.
    if (spec.has_body) {
        CefRefPtr<CefPostData> data = CefPostData::Create();
        CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
        element->SetToBytes(spec.body.size(), spec.body.data());
        data->AddElement(element);
        request->SetPostData(data);
        request->SetMethod(spec.method);  // SetPostData turns a GET into a POST
    }
    engine_impl::ResourceRequestOptions options;
    options.readSize = spec.read_size;
    options.skipBytes = spec.skip_bytes;
    options.cancelAfterBytes = spec.cancel_after_bytes;
    auto run = std::make_shared<Run>();
    run->Start(request, options, run);
    return run;
}

// Pumps the engine on the calling thread until the request ends or the time is up. At the deadline
// the result is returned as it stands, so callers must check finished before they trust the other
// fields.
PageResponse SendPageRequest(const PageRequest& spec, int timeout_ms) {
    std::shared_ptr<PageRequestRun> run = StartPageRequest(spec);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!run->Finished() && std::chrono::steady_clock::now() < deadline) {
        RunUntilIdle(50);
        if (!run->Finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return run->Result();
}

}  // namespace testing
}  // namespace engine
