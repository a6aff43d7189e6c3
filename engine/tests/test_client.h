// A client that records the engine's callbacks as lines of text, for the engine's own tests.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cef.h"
#include "engine/testing/engine_testing.h"

namespace enginetest {

// Turns each engine callback it overrides into one line of text in events_, so a test can drive a
// browser and then check what happened and in what order. The Get...Handler methods all return
// this object, which brings the callbacks here; Add appends their lines, and a test usually waits
// with PumpUntil before it looks them up with Has or IndexOf. A few public fields work the other
// way and decide what the callbacks answer. mu_ guards events_ alone, as callbacks may arrive on
// threads other than the test's.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefRenderHandler,
                        public CefDisplayHandler,
                        public CefLoadHandler,
                        public CefRequestHandler,
                        public CefResourceRequestHandler,
                        public CefJSDialogHandler {
public:
    // GetViewRect reads these at each call, so a change takes effect when the engine next asks for
    // the view size.
    int width = 320, height = 200;
    // Returned as it is by OnBeforeBrowse, where true cancels the navigation.
    bool refuseNavigation = false;
    // The answer of OnJSDialog: true leaves the dialog open until lastDialog is run, false hands
    // it back to the engine's default handling.
    bool answerDialogsLater = true;
    // Holds the newest callback from OnJSDialog or OnBeforeUnloadDialog; a second dialog replaces
    // the first, and closing a dialog does not clear it.
    CefRefPtr<CefJSDialogCallback> lastDialog;
    // Set in OnAfterCreated and null again after OnBeforeClose, so it also tells whether the
    // browser is alive.
    CefRefPtr<CefBrowser> browser;
    std::vector<std::string> received;  // process message names from the renderer
    bool lastReadOnly = false;

    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // adding lines.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    // Compares whole lines: "load-end" does not match "load-end 200". Use IndexOf to match by
    // prefix.
    bool Has(const std::string& e) {
        for (const auto& x : Events()) {
            if (x == e)
                return true;
        }
        return false;
    }
    // Empties the event lines only; received, lastReadOnly and lastDialog keep their values.
    void Clear() {
        std::lock_guard<std::mutex> lock(mu_);
        events_.clear();
    }
    // The mutex is not recursive, so this must not be called by code that already holds mu_.
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(e);
    }

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    // Keeps the bare name in received and a prefixed line among the events, which places the
    // message in order with the other callbacks. Returning true marks it as handled.
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        received.push_back(message->GetName().ToString());
        lastReadOnly = message->IsReadOnly();
        Add("message " + message->GetName().ToString());
        return true;
    }

    void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
        browser = b;
        Add("after-created");
    }
    // The reference has to go here, because CEF expects clients to release the browser by the time
    // it closes.
    void OnBeforeClose(CefRefPtr<CefBrowser>) override {
        Add("before-close");
        browser = nullptr;
    }
    // Returning true cancels the popup, so the recorded line is its only trace and no second
    // browser appears.
    bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url,
                       const CefString&, WindowOpenDisposition d, bool, const CefPopupFeatures&,
                       CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&,
                       CefRefPtr<CefDictionaryValue>&, bool*) override {
        Add("popup " + url.ToString());
        return true;
    }

    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
        rect = CefRect(0, 0, width, height);
    }
    // Records the element type and the buffer size but not the pixels: type 0 at 320 by 200 gives
    // "paint 0 320x200".
    void OnPaint(CefRefPtr<CefBrowser>, PaintElementType type, const RectList& dirty,
                 const void* buffer, int w, int h) override {
        std::string e =
            "paint " + std::to_string(type) + " " + std::to_string(w) + "x" + std::to_string(h);
        Add(e);
    }
    // Takes the place of OnPaint when the window was made with shared textures; the handle is not
    // opened.
    void OnAcceleratedPaint(CefRefPtr<CefBrowser>, PaintElementType type, const RectList&,
                            void* handle) override {
        Add("accelerated-paint " + std::to_string(type));
    }
    void OnPopupShow(CefRefPtr<CefBrowser>, bool show) override {
        Add(std::string("popup-show ") + (show ? "1" : "0"));
    }
    void OnCursorChange(CefRefPtr<CefBrowser>, void*, CursorType type,
                        const CefCursorInfo&) override {
        Add("cursor " + std::to_string(type));
    }
    // The casts cut toward zero, so an offset of 10.9 by 0 is recorded as "scroll 10,0".
    void OnScrollOffsetChanged(CefRefPtr<CefBrowser>, double x, double y) override {
        Add("scroll " + std::to_string(static_cast<int>(x)) + "," +
            std::to_string(static_cast<int>(y)));
    }
    void OnTextSelectionChanged(CefRefPtr<CefBrowser>, const CefString& text, int offset,
                                const CefRange& range) override {
        Add("selection " + text.ToString() + " " + std::to_string(offset) + " " +
            std::to_string(range.from) + "-" + std::to_string(range.to));
    }
    void OnImeStateChanged(CefRefPtr<CefBrowser>, int type, const CefString& text) override {
        Add("ime-state " + std::to_string(type) + " " + text.ToString());
    }

    void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                         const CefString& url) override {
        Add("address " + url.ToString());
    }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
        Add("title " + title.ToString());
    }
    // Returning false lets the message continue to the engine's usual console output.
    bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t level, const CefString& m,
                          const CefString&, int) override {
        Add("console " + std::to_string(level) + " " + m.ToString());
        return false;
    }
    void OnAudioStateChange(CefRefPtr<CefBrowser>, bool audible) override {
        Add(std::string("audio ") + (audible ? "1" : "0"));
    }

    void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool loading, bool back, bool fwd) override {
        Add(std::string("loading ") + (loading ? "1" : "0"));
    }
    void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, TransitionType) override {
        Add("load-start");
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int status) override {
        Add("load-end " + std::to_string(status));
    }
    // The line holds just the number of the error code; the failing URL is left out.
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode code, const CefString&,
                     const CefString& url) override {
        Add("load-error " + std::to_string(code));
    }

    // Records before answering, so a refused navigation leaves a line too. The prefix
    // "before-browse" finds both forms, while "before-browse " with its trailing space finds only
    // those that are not redirects.
    bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> r, bool,
                        bool redirect) override {
        Add(std::string(redirect ? "before-browse-redirect " : "before-browse ") +
            r->GetURL().ToString());
        return refuseNavigation;
    }
    bool OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url,
                          WindowOpenDisposition d, bool) override {
        Add("open-url-from-tab " + url.ToString() + " " + std::to_string(d));
        return true;
    }
    // The "io " or "not-io " prefix records the calling thread, so a test can assert it. Returning
    // this object is what brings OnBeforeResourceLoad and OnResourceResponse here for the request.
    CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>,
                                                                   CefRefPtr<CefFrame>,
                                                                   CefRefPtr<CefRequest> r,
                                                                   bool nav, bool, const CefString&,
                                                                   bool&) override {
        Add(std::string(CefCurrentlyOn(TID_IO) ? "io " : "not-io ") + "resource-request " +
            r->GetURL().ToString());
        return this;
    }
    ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                     CefRefPtr<CefRequest> r,
                                     CefRefPtr<CefRequestCallback>) override {
        Add("before-resource-load " + r->GetURL().ToString());
        return RV_CONTINUE;
    }
    // False means the request was not changed, so the response is used as it came.
    bool OnResourceResponse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> r,
                            CefRefPtr<CefResponse> resp) override {
        Add("resource-response " + std::to_string(resp->GetStatus()));
        return false;
    }
    // Returning false cancels the request at once, so its callback is not needed.
    bool OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t code, const CefString&,
                            CefRefPtr<CefSSLInfo>, CefRefPtr<CefRequestCallback>) override {
        Add("certificate-error " + std::to_string(code));
        return false;
    }
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, TerminationStatus status) override {
        Add("renderer-terminated " + std::to_string(status));
    }

    // The callback is stored whatever the answer is, and the suppress flag stays untouched.
    bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString& origin, JSDialogType type,
                    const CefString& message, const CefString& def,
                    CefRefPtr<CefJSDialogCallback> cb, bool&) override {
        Add("dialog " + std::to_string(type) + " " + message.ToString() + " from " +
            origin.ToString());
        lastDialog = cb;
        return answerDialogsLater;
    }
    // Unlike OnJSDialog this ignores answerDialogsLater: the page waits until the test runs
    // lastDialog.
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser>, const CefString& message, bool reload,
                              CefRefPtr<CefJSDialogCallback> cb) override {
        Add("before-unload " + message.ToString());
        lastDialog = cb;
        return true;
    }
    void OnResetDialogState(CefRefPtr<CefBrowser>) override { Add("reset-dialogs"); }
    void OnDialogClosed(CefRefPtr<CefBrowser>) override { Add("dialog-closed"); }

private:
    std::mutex mu_;
    std::vector<std::string> events_;
    // One reference count serves all the handler bases, so a reference held through any of them
    // keeps the whole client alive.
    IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Windowless rendering must be enabled in these global settings before a browser can be created
// with Windowless().
inline CefSettings TestSettings() {
    CefSettings s;
    s.windowless_rendering_enabled = 1;
    return s;
}

// With shared set, frames arrive through OnAcceleratedPaint rather than OnPaint.
inline CefWindowInfo Windowless(bool shared = false) {
    CefWindowInfo w;
    w.SetAsWindowless(nullptr);
    w.shared_texture_enabled = shared ? 1 : 0;
    return w;
}

// Pumps until the condition holds (callbacks may come from other threads later).
template <typename F>
bool PumpUntil(F condition, int timeout_ms = 3000) {
    // Counts only the sleeps, so 3000 ms means up to 600 rounds and the real wait grows by the
    // time spent pumping.
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        engine::testing::RunUntilIdle();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Checks once more after the last sleep; with a timeout of 0 this is the only check, and
    // nothing is pumped.
    return condition();
}

// Index of the first event that begins with the prefix; -1 when none.
inline int IndexOf(const std::vector<std::string>& events, const std::string& prefix,
                   int from = 0) {
    // Passing an earlier hit plus one as from checks order. An earlier miss gives -1 + 1 = 0 and
    // searches from the start, so test that result first.
    for (size_t i = static_cast<size_t>(from); i < events.size(); ++i) {
        // An event shorter than the prefix never matches, and an empty prefix matches the first
        // event looked at.
        if (events[i].compare(0, prefix.size(), prefix) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace enginetest
