// The engine's unit-test face: deterministic in-process runs, failures and events on demand,
// and recorders of what the application asked the engine to do.
//
// A test calls Reset() first: it ends an engine left running, clears every recorder and hook and
// selects the test face (the renderer runs in-process, drained by CefDoMessageLoopWork on the
// test's thread; the IO thread stays a real second thread). RunUntilIdle() then pumps until
// nothing is left to do. Everything here is called on the test's thread (the UI thread).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cef.h"

namespace engine {
namespace testing {

void Reset();
// The running face: the renderer is a sub-process of this executable where the platform has one
// (Windows); in-process elsewhere.
void UseRunningFace();

// Runs CefDoMessageLoopWork (and the in-process renderer) until the UI queue, the renderer and
// the IO thread have nothing left; false when that took longer than timeout_ms.
bool RunUntilIdle(int timeout_ms = 5000);

// ---- Failures on demand ----------------------------------------------------------------------
void FailNextInitialize();
void FailNextCreateBrowser();
// After `successes` accepted registrations, RegisterSchemeHandlerFactory answers false;
// -1 lifts it.
void FailSchemeRegistrationAfter(int successes);
// The API hash the library reports (CEF_API_HASH_PLATFORM to restore).
void SetReportedApiHash(const std::string& hash);
// The renderer of the browser ends with this status: in-process at once; a sub-process is
// killed (the status then follows from how it died).
void TerminateRenderer(cef_termination_status_t status);
// The process id of the browser's renderer sub-process; 0 for an in-process renderer.
int RendererProcessId();

// ---- Pages and loads -------------------------------------------------------------------------
// A built-in answer for a URL that has no scheme handler factory (there is no network).
void ServeUrl(const std::string& url, const std::string& body,
              const std::string& mime_type = "text/html", int status = 200,
              const std::multimap<std::string, std::string>& headers = {});
// Loads of this URL (main resource or sub-resource) fail with the error.
void FailUrl(const std::string& url, cef_errorcode_t error);
// Navigations to this URL meet a certificate error (unless ignore_certificate_errors is set).
void SetCertificateError(const std::string& url, cef_errorcode_t error);

struct PrincipalSpec {
    std::string display_name, common_name, locality, state, country;
    std::vector<std::string> street_addresses, organizations, organization_units, domain_components;
};
struct CertificateSpec {
    PrincipalSpec subject, issuer;
    std::string serial_number;                 // bytes
    double valid_start = 0, valid_expiry = 0;  // seconds since 1970
    std::string pem;
    std::vector<std::string> issuer_chain_pems;
};
// Pages committed from this URL carry this certificate in their navigation entry.
void SetCertificate(const std::string& url, const CertificateSpec& certificate);

// Runs page directives (engine/README.md) in the current page, as if it carried them.
void RunDirectives(const std::string& text);

// ---- Paints on demand (the browser's render handler is called at once) ------------------------
void PaintView(const std::vector<CefRect>& dirty_rects);
void PaintPopup(const CefRect& popup_rect, const std::vector<CefRect>& dirty_rects);
void PaintAccelerated(cef_paint_element_type_t type, const std::vector<CefRect>& dirty_rects,
                      void* shared_handle);
// WasResized paints at the new size from inside the call.
void PaintInsideWasResized(bool on);

// ---- Dialogs with recording callbacks ---------------------------------------------------------
struct DialogRecord {
    bool handled = false;   // the handler answered true
    bool answered = false;  // Continue was called
    int continue_calls = 0;
    bool success = false;
    std::string user_input;
    bool suppressed = false;
};
std::shared_ptr<DialogRecord> ShowJSDialog(cef_jsdialog_type_t type, const std::string& message,
                                           const std::string& default_prompt = "",
                                           const std::string& origin_url = "");
std::shared_ptr<DialogRecord> ShowBeforeUnloadDialog(const std::string& message, bool is_reload);

// ---- Process messages from any source ---------------------------------------------------------
// Hands the message to the browser client's OnProcessMessageReceived (main frame) and returns
// its answer.
bool DeliverToBrowser(CefProcessId source, CefRefPtr<CefProcessMessage> message);
// Hands the message to the renderer's OnProcessMessageReceived (in-process renderer only).
bool DeliverToRenderer(CefProcessId source, CefRefPtr<CefProcessMessage> message);

// ---- Renderer and script values (in-process renderer) -----------------------------------------
// The main frame's current context; empty without one.
CefRefPtr<CefV8Context> MainFrameContext();
// Calls a function of the main frame's page, as a page would: the path from the global object
// ("window." may lead) and literal arguments ("1, \"a\", [true], function"). Returns the result
// described as text, or "exception: ..." when the call threw or found no function. A "function"
// literal called later logs "callback N(args)" to the console of the page.
std::string CallPageFunction(const std::string& path, const std::string& arguments);

// ---- Sub-frames ------------------------------------------------------------------------------
// Adds a child frame of the main frame (of the current browser) and starts its load: its own
// load sequence, then its own script context in the renderer. Returns its identifier (0 when
// no browser is open or it is closing). The page directive `subframe URL [NAME]` does the same.
int64 AddSubFrame(const std::string& url, const std::string& name = "");
// Removes a sub-frame: a load still running ends with OnLoadError(ERR_ABORTED), its context is
// released. False for an identifier that names no live sub-frame.
bool RemoveSubFrame(int64 frame_id);
// Runs page directives in a frame (the main frame's identifier works too).
void RunDirectivesInFrame(int64 frame_id, const std::string& text);
// A frame's current context in the in-process renderer; empty without one.
CefRefPtr<CefV8Context> FrameContext(int64 frame_id);
// CallPageFunction in a frame's context.
std::string CallPageFunctionInFrame(int64 frame_id, const std::string& path,
                                    const std::string& arguments);

// Object model hooks for tests of code that walks script objects. A throwing property's getter
// throws the message (GetValue answers an empty reference); on an array a decimal key names an
// element. SetArrayLength sets an array's length as a page's `a.length = N` does: elements past
// the stored ones are holes (undefined) and take no storage, so an array can be sparse up to
// 2^32-1 elements (GetArrayLength, an int, is negative from 2^31 on).
void PreventExtensions(CefRefPtr<CefV8Value> object);
bool DefineThrowingProperty(CefRefPtr<CefV8Value> object, const std::string& key,
                            const std::string& message);
bool SetArrayLength(CefRefPtr<CefV8Value> array, uint32_t length);
// Attributes of an own property (V8_PROPERTY_ATTRIBUTE_*), -1 when absent.
int PropertyAttributes(CefRefPtr<CefV8Value> object, const std::string& key);

// ---- Requests a page makes ----------------------------------------------------------------
// A sub-resource request of the current page (or of no page when no browser is open), run
// through the resource pipeline on the IO thread as a fetch or XMLHttpRequest would be.
struct PageRequest {
    std::string method = "GET";
    std::string url;
    // The Origin header: the page's origin by default (none when no page is loaded), `origin`
    // when it is set ("null" is what a sandboxed frame or an opaque page sends), none at all
    // when send_origin is false.
    bool send_origin = true;
    std::string origin;
    // Further headers, sent as given: names in any case, a name may come more than once.
    std::vector<std::pair<std::string, std::string>> headers;
    // POST data: one element holding these bytes (NULs kept) when has_body is set.
    bool has_body = false;
    std::string body;
    // The size offered to each Read (at most 32 KiB).
    int read_size = 32 * 1024;
    // Body bytes the page already holds, as a resumed download: skipped before the first Read.
    int64_t skip_bytes = 0;
    // The page gives up once this many body bytes arrived: the request is cancelled there
    // (-1: never).
    int64_t cancel_after_bytes = -1;
};
struct PageResponse {
    bool finished = false;
    int error = 0;  // the network error that ended the request (ERR_ABORTED when cancelled)
    int status = 0;
    std::string status_text, mime_type;
    std::multimap<std::string, std::string> headers;
    int64_t response_length = -1;  // what the engine expected after skipping, -1 unknown
    std::string body;              // the bytes received (also those before a failure)
    int reads = 0;                 // Read answers that delivered bytes
    int largest_read = 0;
    int64_t skipped = 0;  // bytes the handler skipped
};
class PageRequestRun {
public:
    virtual ~PageRequestRun() {}
    virtual bool Finished() = 0;
    // The result so far; complete once Finished().
    virtual PageResponse Result() = 0;
    // Cancels the request, from any thread, as a page that goes away does.
    virtual void Cancel() = 0;
};
// Starts the request (needs the engine initialized). Keep the run until it finished: a request
// waiting for a handler's callback lives only as long as its run.
std::shared_ptr<PageRequestRun> StartPageRequest(const PageRequest& request);
// Starts the request and runs the loop until it finished or the time is up.
PageResponse SendPageRequest(const PageRequest& request, int timeout_ms = 5000);

// ---- Recorders -------------------------------------------------------------------------------
struct ScriptRecord {
    std::string code, url;
    int line = 0;
    int64 frame = 0;  // identifier of the frame the script was sent to or ran in
};
struct MessageRecord {
    std::string name;
    CefRefPtr<CefProcessMessage> message;  // a copy of what crossed
};
struct PaintRecord {
    cef_paint_element_type_t type = PET_VIEW;
    bool accelerated = false;
    int width = 0, height = 0;
    std::vector<CefRect> dirty;
};
struct InitializeRecord {
    CefSettings settings;       // a copy of what the call received
    bool sandbox_info = false;  // a sandbox information was passed
    bool accepted = false;      // the call answered true
};
struct Recorded {
    std::vector<std::string> loaded_urls;        // every main-frame load started
    std::vector<ScriptRecord> executed_scripts;  // ExecuteJavaScript in the browser process
    std::vector<ScriptRecord> renderer_scripts;  // ExecuteJavaScript inside the renderer
    std::vector<std::string> input_events;       // "key ...", "mouse-move ...", "ime-set ..."
    std::vector<double> zoom_levels;             // SetZoomLevel calls
    std::vector<bool> closes;                    // CloseBrowser calls (force flags)
    std::vector<bool> audio_muted;               // SetAudioMuted calls
    std::vector<MessageRecord> to_renderer;      // process messages the browser sent
    std::vector<MessageRecord> to_browser;       // process messages the renderer sent
    std::vector<std::string> console;            // console lines the page produced
    std::vector<PaintRecord> paints;             // paints delivered to the render handler
    std::vector<std::string> switches;           // the command line after the application
    std::vector<InitializeRecord> initializes;   // CefInitialize calls, refused ones too
    int cookie_flushes = 0;                      // FlushStore calls on the cookie manager
    int resizes = 0;                             // WasResized calls
    std::vector<cef_paint_element_type_t> invalidates;
    int shutdowns_with_open_browsers = 0;  // CefShutdown calls that had to close a browser
};
Recorded Snapshot();
void ClearRecorded();

// Sandbox informations created by cef_sandbox_info_create and not yet destroyed (not reset by
// Reset: they belong to the process).
int LiveSandboxInfos();

// The browser that was created last (empty when none is open).
CefRefPtr<CefBrowser> CurrentBrowser();
// The last frame painted for the view (BGRA), with its size.
std::vector<uint8_t> LastViewFrame(int* width, int* height);

// ---- Browser creation, popups, resizes and object counts ---------------------------------------
// What each CreateBrowserSync / CreateBrowser call was given, oldest first (also the calls the
// engine refused).
struct BrowserCreation {
    CefWindowInfo window_info;
    CefBrowserSettings settings;
    std::string url;
};
std::vector<BrowserCreation> BrowserCreations();
// A popup frame painted at its own pixel size, without a new OnPopupSize (a display whose scale
// factor is not 1 paints popups so); the popup is shown first when it is hidden.
void PaintPopupFrame(int width, int height, const std::vector<CefRect>& dirty_rects);
// Each WasResized first delivers a view frame rendered at the size before the resize (a frame
// that was already on its way), in a later CefDoMessageLoopWork, before the frame of the new
// size.
void DeliverStaleFrameAfterResize(bool on);
// The engine objects an application can hold that are alive now: browsers, frames, navigation
// entries, dialog callbacks, requests and responses.
int LiveObjectCount();

}  // namespace testing
}  // namespace engine
