// The testing API over the engine's internals.
#include "engine/testing/engine_testing.h"

#include "engine/src/browser.h"
#include "engine/src/hooks.h"
#include "engine/src/renderer.h"

namespace engine_impl {
// Answers a reference to the stored hash itself; SetReportedApiHash changes it by assigning
// through it.
std::string& ReportedApiHash();
int LiveSandboxInfos();
}  // namespace engine_impl

namespace engine {
namespace testing {

using engine_impl::BrowserImpl;
using engine_impl::EngineHooks;
using engine_impl::Hooks;

namespace {

// Runs f with the hooks' mutex held for the whole call. f is called before this returns, so the
// lambdas below can capture their parameters by reference. The hooks reference is for use inside f
// only: a reader copies what it needs out, as Snapshot does.
template <typename F>
void WithHooks(F f) {
    EngineHooks& h = Hooks();
    std::lock_guard<std::recursive_mutex> lock(h.mu);
    f(h);
}

// Null when no browser is open or the browser answers no in-process renderer, so each caller tests
// the result. It is a plain pointer and the browser reference taken here ends with the call: use
// it at once, don't store it.
engine_impl::RendererSide* Renderer() {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    return b ? b->InProcessRenderer() : nullptr;
}

// Writes the application's answer into a record it shares with the test. Shared ownership lets the
// callback be answered or released after the Show call has returned, and lets the record outlive
// the callback.
class RecordingDialogCallback : public CefJSDialogCallback {
public:
    explicit RecordingDialogCallback(std::shared_ptr<DialogRecord> r) : r_(r) {}
    void Continue(bool success, const CefString& user_input) override {
        // Counted before the early return, so repeated answers show while the first one stands:
        // Continue(true, "a") and then Continue(false, "b") leave continue_calls 2, success true
        // and user_input "a".
        ++r_->continue_calls;
        if (r_->answered)
            return;
        r_->answered = true;
        r_->success = success;
        r_->user_input = user_input.ToString();
    }

private:
    std::shared_ptr<DialogRecord> r_;
    IMPLEMENT_REFCOUNTING(RecordingDialogCallback);
};

}  // namespace

void Reset() {
    engine_impl::ResetEngineForTests();
}

int LiveSandboxInfos() {
    // The qualification is needed: unqualified, the name would find this very function and recurse
    // without end.
    return engine_impl::LiveSandboxInfos();
}

// Only clears the flag. Call it after Reset, which selects the test face again.
void UseRunningFace() {
    WithHooks([](EngineHooks& h) { h.testFace = false; });
}

bool RunUntilIdle(int timeout_ms) {
    return engine_impl::PumpUntilIdle(timeout_ms);
}

// Sets a flag, not a counter: two calls before the next CefInitialize arm no more than one does.
void FailNextInitialize() {
    WithHooks([](EngineHooks& h) { h.failNextInitialize = true; });
}
void FailNextCreateBrowser() {
    WithHooks([](EngineHooks& h) { h.failNextCreateBrowser = true; });
}
// The count replaces an earlier one rather than adding to it. With 2, two registrations are
// accepted and the third is refused; with 0 the first is refused already.
void FailSchemeRegistrationAfter(int successes) {
    WithHooks([successes](EngineHooks& h) { h.schemeRegistrationsLeft = successes; });
}
void SetReportedApiHash(const std::string& hash) {
    engine_impl::ReportedApiHash() = hash;
}

void TerminateRenderer(cef_termination_status_t status) {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (b)
        b->TerminateRenderer(status);
}

// 0 also when no browser is open, so it doesn't prove that a renderer runs in-process.
int RendererProcessId() {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    return b ? b->RendererPid() : 0;
}

// Builds a complete answer and assigns it under the URL: a second call for the same URL replaces
// body, type, status and headers together, and merges nothing.
void ServeUrl(const std::string& url, const std::string& body, const std::string& mime_type,
              int status, const std::multimap<std::string, std::string>& headers) {
    WithHooks([&](EngineHooks& h) {
        engine_impl::ServedUrl s;
        s.body = body;
        s.mime = mime_type;
        s.status = status;
        s.headers = headers;
        h.served[url] = s;
    });
}
void FailUrl(const std::string& url, cef_errorcode_t error) {
    WithHooks([&](EngineHooks& h) { h.failUrls[url] = error; });
}
void SetCertificateError(const std::string& url, cef_errorcode_t error) {
    WithHooks([&](EngineHooks& h) { h.certErrors[url] = error; });
}
void SetCertificate(const std::string& url, const CertificateSpec& certificate) {
    WithHooks([&](EngineHooks& h) { h.certificates[url] = certificate; });
}

void RunDirectives(const std::string& text) {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (b)
        b->RunDirectives(text);
}

void PaintView(const std::vector<CefRect>& dirty_rects) {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (b)
        b->PaintOnDemand(PET_VIEW, dirty_rects);
}

// Shows the popup at popup_rect first, then delivers one frame of that size filled with a constant
// byte.
void PaintPopup(const CefRect& popup_rect, const std::vector<CefRect>& dirty_rects) {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (!b)
        return;
    b->ShowPopupForTest(popup_rect);
    if (!engine_impl::LastBrowser())
        return;  // the application closed the browser from its popup callbacks
    // Four bytes per pixel. A side of zero or less counts as 1, so the buffer is never empty: 10
    // by 0 gives 10 * 1 * 4 = 40 bytes. The cast comes first so that the whole product is computed
    // in size_t rather than int.
    std::vector<uint8_t> pixels(
        static_cast<size_t>(std::max(1, popup_rect.width)) * std::max(1, popup_rect.height) * 4,
        0xC0);
    // Width and height are clamped as for the buffer, so they match its size. The pixels live only
    // until this function returns.
    b->Deliver(PET_POPUP, dirty_rects, pixels.data(), std::max(1, popup_rect.width),
               std::max(1, popup_rect.height));
}

// Calls the render handler directly, with type, rectangles and handle passed on unchanged; unlike
// PaintPopup it doesn't show a popup first.
void PaintAccelerated(cef_paint_element_type_t type, const std::vector<CefRect>& dirty_rects,
                      void* shared_handle) {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (!b || !b->client())
        return;
    CefRefPtr<CefRenderHandler> rh = b->client()->GetRenderHandler();
    if (rh)
        rh->OnAcceleratedPaint(b.get(), type, dirty_rects, shared_handle);
}

void PaintInsideWasResized(bool on) {
    WithHooks([on](EngineHooks& h) { h.paintInsideWasResized = on; });
}

// The record is never null. Without a browser, client or dialog handler it keeps its defaults, so
// handled == false can also mean that nobody was asked.
std::shared_ptr<DialogRecord> ShowJSDialog(cef_jsdialog_type_t type, const std::string& message,
                                           const std::string& default_prompt,
                                           const std::string& origin_url) {
    auto record = std::make_shared<DialogRecord>();
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (!b || !b->client())
        return record;
    CefRefPtr<CefJSDialogHandler> jh = b->client()->GetJSDialogHandler();
    if (!jh)
        return record;
    // Starts false, so a handler that leaves the parameter alone is recorded as not suppressing.
    bool suppress = false;
    // The handler may call Continue before it returns, or keep the callback and answer later; both
    // reach the returned record.
    record->handled = jh->OnJSDialog(b.get(), origin_url, type, message, default_prompt,
                                     new RecordingDialogCallback(record), suppress);
    record->suppressed = suppress;
    return record;
}

// This handler call has no suppress parameter, so suppressed stays false in the record.
std::shared_ptr<DialogRecord> ShowBeforeUnloadDialog(const std::string& message, bool is_reload) {
    auto record = std::make_shared<DialogRecord>();
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (!b || !b->client())
        return record;
    CefRefPtr<CefJSDialogHandler> jh = b->client()->GetJSDialogHandler();
    if (!jh)
        return record;
    record->handled =
        jh->OnBeforeUnloadDialog(b.get(), message, is_reload, new RecordingDialogCallback(record));
    return record;
}

// False is either the client's own answer or the sign that there was no browser, client or message
// to deliver.
bool DeliverToBrowser(CefProcessId source, CefRefPtr<CefProcessMessage> message) {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (!b || !b->client() || !message)
        return false;
    return b->client()->OnProcessMessageReceived(b.get(), b->frame().get(), source, message);
}

bool DeliverToRenderer(CefProcessId source, CefRefPtr<CefProcessMessage> message) {
    engine_impl::RendererSide* r = Renderer();
    return r && message && r->Deliver(source, message);
}

CefRefPtr<CefV8Context> MainFrameContext() {
    engine_impl::RendererSide* r = Renderer();
    return r ? r->MainContext() : nullptr;
}

std::string CallPageFunction(const std::string& path, const std::string& arguments) {
    engine_impl::RendererSide* r = Renderer();
    if (!r)
        return "exception: no in-process renderer";
    // Frame 0 stands for the main frame here.
    return r->CallPageFunction(0, path, arguments, 0);
}

int64 AddSubFrame(const std::string& url, const std::string& name) {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    return b ? b->AddSubFrame(url, name) : 0;
}

bool RemoveSubFrame(int64 frame_id) {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    return b && b->RemoveSubFrame(frame_id);
}

void RunDirectivesInFrame(int64 frame_id, const std::string& text) {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (b)
        b->RunDirectivesInFrame(frame_id, text);
}

// Identifier 0, which AddSubFrame answers on failure, gives an empty context without asking the
// renderer.
CefRefPtr<CefV8Context> FrameContext(int64 frame_id) {
    engine_impl::RendererSide* r = Renderer();
    return r && frame_id != 0 ? r->FrameContext(frame_id) : nullptr;
}

std::string CallPageFunctionInFrame(int64 frame_id, const std::string& path,
                                    const std::string& arguments) {
    engine_impl::RendererSide* r = Renderer();
    if (!r)
        return "exception: no in-process renderer";
    // Must be refused here: passed on, 0 would select the main frame, and a failed AddSubFrame
    // would go unnoticed while the call ran in the wrong page.
    if (frame_id == 0)
        return "exception: no such frame";
    return r->CallPageFunction(frame_id, path, arguments, 0);
}

void PreventExtensions(CefRefPtr<CefV8Value> object) {
    engine_impl::V8PreventExtensions(object);
}

bool DefineThrowingProperty(CefRefPtr<CefV8Value> object, const std::string& key,
                            const std::string& message) {
    return engine_impl::V8DefineThrowingProperty(object, key, message);
}

bool SetArrayLength(CefRefPtr<CefV8Value> array, uint32_t length) {
    return engine_impl::V8SetArrayLength(array, length);
}

int PropertyAttributes(CefRefPtr<CefV8Value> object, const std::string& key) {
    return engine_impl::V8PropertyAttributes(object, key);
}

// Copies under the lock, so later events don't change the result. Message records copy the
// reference, not the message.
Recorded Snapshot() {
    Recorded r;
    WithHooks([&](EngineHooks& h) { r = h.rec; });
    return r;
}

// Clears the recorder only. Armed failures, served URLs and the list behind BrowserCreations are
// separate members and stay.
void ClearRecorded() {
    WithHooks([](EngineHooks& h) { h.rec = Recorded(); });
}

CefRefPtr<CefBrowser> CurrentBrowser() {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    // The returned reference is taken from the raw pointer before b releases its own.
    return b.get();
}

// Either pointer may be null. With no browser open the frame is empty and both sizes are written
// as 0, so the caller never reads stale values.
std::vector<uint8_t> LastViewFrame(int* width, int* height) {
    int w = 0, h = 0;
    std::vector<uint8_t> out;
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (b)
        out = b->lastView(&w, &h);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return out;
}

std::vector<BrowserCreation> BrowserCreations() {
    std::vector<BrowserCreation> out;
    WithHooks([&](EngineHooks& h) { out = h.creations; });
    return out;
}

void PaintPopupFrame(int width, int height, const std::vector<CefRect>& dirty_rects) {
    CefRefPtr<BrowserImpl> b = engine_impl::LastBrowser();
    if (b)
        b->PaintPopupFrame(width, height, dirty_rects);
}

void DeliverStaleFrameAfterResize(bool on) {
    WithHooks([on](EngineHooks& h) { h.staleFrameAfterResize = on; });
}

int LiveObjectCount() {
    return engine_impl::LiveObject::Count();
}

}  // namespace testing
}  // namespace engine
