// A scheme handler factory for the handler's tests: serves fixed pages and records every request
// it was asked for (URL, flags and headers as the engine passed them on the IO thread).
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cef.h"

namespace vrx {
namespace browser {
namespace testing {

// The engine may call Create on its IO thread while a test calls SetPage or Requests on its own,
// so mu_ guards both containers. A Handler works on its own copy of a page and needs no lock.
class PageServer : public CefSchemeHandlerFactory {
public:
    struct Request {
        std::string url;
        int flags = 0;
        std::multimap<std::string, std::string> headers;
    };
    // The defaults are what an unregistered URL gets: status 200 and a small titled document. A
    // test registers just the pages whose content, status or headers matter to it.
    struct Page {
        std::string body = "<html><title>Page</title></html>";
        int status = 200;
        std::multimap<std::string, std::string> headers;
    };

    // Replaces an earlier page for the same URL. Create looks the key up by exact text, so it must
    // match the URL as the engine spells it in the request. A handler already created keeps the
    // page it copied.
    void SetPage(const std::string& url, const Page& page) {
        std::lock_guard<std::mutex> lock(mu_);
        pages_[url] = page;
    }
    // Returns a copy made under the lock, so a test can walk it while further requests are being
    // recorded.
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_;
    }

    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         const CefString&, CefRefPtr<CefRequest> request) override {
        Request r;
        r.url = request->GetURL().ToString();
        r.flags = request->GetFlags();
        CefRequest::HeaderMap headers;
        request->GetHeaderMap(headers);
        // The target is a multimap as well, so a header sent twice stays two entries.
        for (const auto& h : headers) {
            r.headers.insert(std::make_pair(h.first.ToString(), h.second.ToString()));
        }
        // Held until the return, because the page is copied out of pages_ while the Handler is
        // built and SetPage could otherwise assign to it midway.
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(r);
        auto found = pages_.find(r.url);
        return new Handler(found != pages_.end() ? found->second : Page());
    }

private:
    class Handler : public CefResourceHandler {
    public:
        explicit Handler(const Page& page) : page_(page) {}
        bool Open(CefRefPtr<CefRequest>, bool& handle, CefRefPtr<CefCallback>) override {
            // Setting handle together with returning true tells the engine to go on at once, so
            // the callback is not needed.
            handle = true;
            return true;
        }
        void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length,
                                CefString&) override {
            response->SetStatus(page_.status);
            response->SetMimeType("text/html");
            CefResponse::HeaderMap headers;
            for (const auto& h : page_.headers) {
                headers.insert(std::make_pair(CefString(h.first), CefString(h.second)));
            }
            response->SetHeaderMap(headers);
            length = static_cast<int64>(page_.body.size());
        }
        // Copies the next piece of the body and moves offset_ past it. With the 32-byte default
        // body and want = 20, the calls give 20 bytes, then 12, then 0 with false, which ends the
        // body. offset_ cannot pass the body size, so the subtraction does not wrap.
        bool Read(void* out, int want, int& read, CefRefPtr<CefResourceReadCallback>) override {
            size_t n = std::min(static_cast<size_t>(want), page_.body.size() - offset_);
            memcpy(out, page_.body.data() + offset_, n);
            offset_ += n;
            read = static_cast<int>(n);
            return n > 0;
        }
        void Cancel() override {}

    private:
        Page page_;
        size_t offset_ = 0;
        IMPLEMENT_REFCOUNTING(Handler);
    };

    std::mutex mu_;
    std::map<std::string, Page> pages_;
    std::vector<Request> requests_;
    IMPLEMENT_REFCOUNTING(PageServer);
};

// A frame that is not the main frame, for the load callbacks of a page's sub-frames.
class SubFrame : public CefFrame {
public:
    // The id comes from the test, so several sub-frames can be told apart by GetIdentifier.
    explicit SubFrame(int64 id) : id_(id) {}
    bool IsValid() override { return true; }
    void Undo() override {}
    void Redo() override {}
    void Cut() override {}
    void Copy() override {}
    void Paste() override {}
    void Delete() override {}
    void SelectAll() override {}
    void ViewSource() override {}
    void GetSource(CefRefPtr<CefStringVisitor>) override {}
    void GetText(CefRefPtr<CefStringVisitor>) override {}
    void LoadRequest(CefRefPtr<CefRequest>) override {}
    void LoadURL(const CefString&) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    // This answer is what makes the handler's load callbacks see a sub-frame; the editing and
    // loading calls do nothing.
    bool IsMain() override { return false; }
    bool IsFocused() override { return false; }
    CefString GetName() override { return "sub"; }
    int64 GetIdentifier() override { return id_; }
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override { return "https://sub.example/frame"; }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
    void VisitDOM(CefRefPtr<CefDOMVisitor>) override {}
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}

private:
    int64 id_;
    IMPLEMENT_REFCOUNTING(SubFrame);
};

}  // namespace testing
}  // namespace browser
}  // namespace vrx
