// The handler interfaces an application implements, the application object and the process
// functions. Every member the application does not override keeps a default body: an empty
// reference, false, or nothing.
#pragma once

#include <map>
#include <vector>

#include "engine/include/cef_base.h"
#include "engine/include/cef_browser.h"
#include "engine/include/cef_request.h"
#include "engine/include/cef_v8.h"
#include "engine/include/cef_values.h"

// ---------------------------------------------------------------------------------------------
// Browser-process handlers (UI thread unless marked IO)

// At namespace scope, so that a class implementing both the life-span and the request handler
// can name it without qualification.
typedef cef_window_open_disposition_t WindowOpenDisposition;

class CefAudioHandler : public virtual CefBaseRefCounted {};
class CefDialogHandler : public virtual CefBaseRefCounted {};
class CefDownloadHandler : public virtual CefBaseRefCounted {};
class CefDragHandler : public virtual CefBaseRefCounted {};
class CefFindHandler : public virtual CefBaseRefCounted {};
class CefKeyboardHandler : public virtual CefBaseRefCounted {};
class CefAccessibilityHandler : public virtual CefBaseRefCounted {};
class CefPrintHandler : public virtual CefBaseRefCounted {};
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefCookieAccessFilter : public virtual CefBaseRefCounted {};
class CefResponseFilter : public virtual CefBaseRefCounted {};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    // A page asks for a new browser window. Answer true to cancel it; the engine creates no
    // popup browsers, so false only leaves an engine log line.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               const CefString& target_url, const CefString& target_frame_name,
                               WindowOpenDisposition target_disposition, bool user_gesture,
                               const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                               CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                               CefRefPtr<CefDictionaryValue>& extra_info,
                               bool* no_javascript_access) {
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
    virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
    // Added by this engine build.
    virtual void OnBrowserVisibilityChange(CefRefPtr<CefBrowser> browser, bool visible) {}
};

class CefRenderHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_cursor_type_t CursorType;
    typedef cef_drag_operations_mask_t DragOperation;
    typedef cef_drag_operations_mask_t DragOperationsMask;
    typedef cef_paint_element_type_t PaintElementType;
    typedef std::vector<CefRect> RectList;
    typedef cef_text_input_mode_t TextInputMode;

    virtual CefRefPtr<CefAccessibilityHandler> GetAccessibilityHandler() { return nullptr; }
    virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) { return false; }
    // The view size; asked at creation and by WasResized. A size below 1 x 1 is taken as 1 x 1.
    virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                                int& screenY) {
        return false;
    }
    virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
        return false;
    }
    virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {}
    virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {}
    // BGRA pixels, rows of width * 4 bytes from the top; the buffer is valid during the call.
    virtual void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
                         const RectList& dirtyRects, const void* buffer, int width, int height) {}
    // Browsers created with shared_texture_enabled get this in place of OnPaint.
    virtual void OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
                                    const RectList& dirtyRects, void* shared_handle) {}
    virtual void OnCursorChange(CefRefPtr<CefBrowser> browser, void* cursor, CursorType type,
                                const CefCursorInfo& custom_cursor_info) {}
    virtual bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                               DragOperationsMask allowed_ops, int x, int y) {
        return false;
    }
    virtual void UpdateDragCursor(CefRefPtr<CefBrowser> browser, DragOperation operation) {}
    virtual void OnScrollOffsetChanged(CefRefPtr<CefBrowser> browser, double x, double y) {}
    virtual void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser,
                                              const CefRange& selected_range,
                                              const RectList& character_bounds) {}
    // This engine build passes the selection's offset between the text and the range.
    virtual void OnTextSelectionChanged(CefRefPtr<CefBrowser> browser,
                                        const CefString& selected_text, int offset,
                                        const CefRange& selected_range) {}
    virtual void OnVirtualKeyboardRequested(CefRefPtr<CefBrowser> browser,
                                            TextInputMode input_mode) {}
    // Added by this engine build.
    virtual void OnImeStateChanged(CefRefPtr<CefBrowser> browser, int input_type,
                                   const CefString& surrounding_text) {}
    virtual void OnImeCompositionCanceled(CefRefPtr<CefBrowser> browser) {}
    virtual void OnSelectionBoundsChanged(CefRefPtr<CefBrowser> browser, const CefRect& anchor,
                                          const CefRect& focus, bool anchor_first) {}
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const CefString& url) {}
    virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {}
    virtual void OnFaviconURLChange(CefRefPtr<CefBrowser> browser,
                                    const std::vector<CefString>& icon_urls) {}
    virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {}
    virtual bool OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) { return false; }
    virtual void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {}
    virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level,
                                  const CefString& message, const CefString& source, int line) {
        return false;
    }
    virtual bool OnAutoResize(CefRefPtr<CefBrowser> browser, const CefSize& new_size) {
        return false;
    }
    virtual void OnLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) {}
    // Added by this engine build.
    virtual void OnAudioStateChange(CefRefPtr<CefBrowser> browser, bool audible) {}
};

class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_errorcode_t ErrorCode;
    typedef cef_transition_type_t TransitionType;

    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                      bool canGoForward) {}
    virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             TransitionType transition_type) {}
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           int httpStatusCode) {}
    virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             ErrorCode errorCode, const CefString& errorText,
                             const CefString& failedUrl) {}
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_event_flags_t EventFlags;

    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefContextMenuParams> params,
                                     CefRefPtr<CefMenuModel> model) {}
    virtual bool RunContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefContextMenuParams> params,
                                CefRefPtr<CefMenuModel> model,
                                CefRefPtr<CefRunContextMenuCallback> callback) {
        return false;
    }
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefContextMenuParams> params, int command_id,
                                      EventFlags event_flags) {
        return false;
    }
    virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {}
};

class CefResourceRequestHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_return_value_t ReturnValue;
    typedef cef_urlrequest_status_t URLRequestStatus;

    // All members run on the IO thread.
    virtual CefRefPtr<CefCookieAccessFilter> GetCookieAccessFilter(CefRefPtr<CefBrowser> browser,
                                                                   CefRefPtr<CefFrame> frame,
                                                                   CefRefPtr<CefRequest> request) {
        return nullptr;
    }
    // RV_CONTINUE goes on, RV_CANCEL fails the request (ERR_ABORTED), RV_CONTINUE_ASYNC waits
    // for callback->Continue(allow).
    virtual ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefRequest> request,
                                             CefRefPtr<CefRequestCallback> callback) {
        return RV_CONTINUE;
    }
    // A handler given here serves the request in place of the scheme handler factories.
    virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                             CefRefPtr<CefFrame> frame,
                                                             CefRefPtr<CefRequest> request) {
        return nullptr;
    }
    virtual void OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                    CefString& new_url) {}
    // Answer true to restart the request (with the request as changed here), at most 20 times.
    virtual bool OnResourceResponse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request,
                                    CefRefPtr<CefResponse> response) {
        return false;
    }
    virtual CefRefPtr<CefResponseFilter> GetResourceResponseFilter(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
        CefRefPtr<CefResponse> response) {
        return nullptr;
    }
    virtual void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefRequest> request,
                                        CefRefPtr<CefResponse> response, URLRequestStatus status,
                                        int64 received_content_length) {}
    virtual void OnProtocolExecution(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request, bool& allow_os_execution) {}
};

class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_termination_status_t TerminationStatus;
    typedef std::vector<CefRefPtr<CefX509Certificate>> X509CertificateList;

    // Every navigation of a frame, redirects included; true cancels it.
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefRequest> request, bool user_gesture,
                                bool is_redirect) {
        return false;
    }
    // A link for another tab or window; true cancels it, false lets it go on as a popup
    // request (OnBeforePopup).
    virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  const CefString& target_url,
                                  WindowOpenDisposition target_disposition, bool user_gesture) {
        return false;
    }
    // IO thread, every resource load.
    virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
        bool is_navigation, bool is_download, const CefString& request_initiator,
        bool& disable_default_handling) {
        return nullptr;
    }
    virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url,
                                    bool isProxy, const CefString& host, int port,
                                    const CefString& realm, const CefString& scheme,
                                    CefRefPtr<CefAuthCallback> callback) {
        return false;
    }
    virtual bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& origin_url,
                                int64 new_size, CefRefPtr<CefRequestCallback> callback) {
        return false;
    }
    // false cancels the request at once (the load fails with the error); true waits for
    // callback->Continue(allow).
    virtual bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t cert_error,
                                    const CefString& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                                    CefRefPtr<CefRequestCallback> callback) {
        return false;
    }
    // Added by this engine build.
    virtual bool OnCertificateErrorPageAllowed(CefRefPtr<CefBrowser> browser,
                                               const CefString& request_url) {
        return true;
    }
    virtual bool OnSelectClientCertificate(CefRefPtr<CefBrowser> browser, bool isProxy,
                                           const CefString& host, int port,
                                           const X509CertificateList& certificates,
                                           CefRefPtr<CefSelectClientCertificateCallback> callback) {
        return false;
    }
    virtual void OnPluginCrashed(CefRefPtr<CefBrowser> browser, const CefString& plugin_path) {}
    virtual void OnRenderViewReady(CefRefPtr<CefBrowser> browser) {}
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                           TerminationStatus status) {}
    // Added by this engine build.
    virtual void OnRenderProcessUnresponsive(CefRefPtr<CefBrowser> browser) {}
};

class CefJSDialogHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_jsdialog_type_t JSDialogType;

    // true: the application answers through the callback later. false: the engine's default
    // (no dialog: alerts acknowledged, confirms and prompts cancelled), or, with
    // suppress_message set, the dialog is suppressed (also answered as cancelled).
    virtual bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url,
                            JSDialogType dialog_type, const CefString& message_text,
                            const CefString& default_prompt_text,
                            CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) {
        return false;
    }
    // true: answered through the callback (true leaves the page). false: the page is left.
    virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text,
                                      bool is_reload, CefRefPtr<CefJSDialogCallback> callback) {
        return false;
    }
    virtual void OnResetDialogState(CefRefPtr<CefBrowser> browser) {}
    virtual void OnDialogClosed(CefRefPtr<CefBrowser> browser) {}
};

class CefFocusHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_focus_source_t FocusSource;

    virtual void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) {}
    // Answer true to keep the browser from taking the focus.
    virtual bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) { return false; }
    virtual void OnGotFocus(CefRefPtr<CefBrowser> browser) {}
};

class CefClient : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefAudioHandler> GetAudioHandler() { return nullptr; }
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    // Added by this engine build.
    virtual CefRefPtr<CefBaseRefCounted> GetPermissionHandler() { return nullptr; }
    // A message from a renderer (source PID_RENDERER). Answer true when handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) {
        return false;
    }
};

// ---------------------------------------------------------------------------------------------
// Application object and process handlers

class CefCommandLine : public virtual CefBaseRefCounted {
public:
    typedef std::vector<CefString> ArgumentList;
    typedef std::map<CefString, CefString> SwitchMap;

    static CefRefPtr<CefCommandLine> CreateCommandLine();
    static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

    virtual bool IsValid() = 0;
    virtual bool IsReadOnly() = 0;
    virtual CefRefPtr<CefCommandLine> Copy() = 0;
    virtual void InitFromArgv(int argc, const char* const* argv) = 0;
    virtual void InitFromString(const CefString& command_line) = 0;
    virtual void Reset() = 0;
    virtual void GetArgv(std::vector<CefString>& argv) = 0;
    virtual CefString GetCommandLineString() = 0;
    virtual CefString GetProgram() = 0;
    virtual void SetProgram(const CefString& program) = 0;
    virtual bool HasSwitches() = 0;
    // Switch names compare without letter case and without their leading dashes.
    virtual bool HasSwitch(const CefString& name) = 0;
    virtual CefString GetSwitchValue(const CefString& name) = 0;
    virtual void GetSwitches(SwitchMap& switches) = 0;
    virtual void AppendSwitch(const CefString& name) = 0;
    virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
    virtual bool HasArguments() = 0;
    virtual void GetArguments(ArgumentList& arguments) = 0;
    virtual void AppendArgument(const CefString& argument) = 0;
    virtual void PrependWrapper(const CefString& wrapper) = 0;
};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnContextInitialized() {}
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {}
    virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) {}
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
    // Any thread. delay_ms 0: call CefDoMessageLoopWork soon; more: after that delay.
    virtual void OnScheduleMessagePumpWork(int64 delay_ms) {}
    // Added by this engine build: the engine asks once, during CefInitialize, with a text of
    // its own; the application may change it and answers true when it took part.
    virtual bool ExtraStringQuery(CefString& value) { return false; }
};

class CefLoadHandlerRenderer;

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) {}
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefDictionaryValue> extra_info) {}
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {}
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    // The context is entered during this call.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) {}
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {}
    virtual void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefV8Context> context,
                                     CefRefPtr<CefV8Exception> exception,
                                     CefRefPtr<CefV8StackTrace> stackTrace) {}
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefBaseRefCounted> node) {}
    // A message from the browser process (source PID_BROWSER). Answer true when handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) {
        return false;
    }
};

class CefApp : public virtual CefBaseRefCounted {
public:
    // Browser process: inside CefInitialize, with an empty process type. The switches appended
    // here become the engine's command line (CefCommandLine::GetGlobalCommandLine).
    virtual void OnBeforeCommandLineProcessing(const CefString& process_type,
                                               CefRefPtr<CefCommandLine> command_line) {}
    virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) {}
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// ---------------------------------------------------------------------------------------------
// Process functions

// The program's arguments. On Windows the engine reads the process's own command line; the
// instance handle is kept for the application's sake.
struct CefMainArgs {
    CefMainArgs() {}
    explicit CefMainArgs(void* module_instance) : instance(module_instance) {}
    CefMainArgs(int count, char** values) : argc(count), argv(values) {}
    void* instance = nullptr;
    int argc = 0;
    char** argv = nullptr;
};

// Runs a sub-process selected by the "--type=" switch and returns its exit code: "renderer"
// runs the renderer with the application's CefRenderProcessHandler until the browser process
// lets it go or goes away; any other type exits at once with 0. Without the switch (the browser
// process) answers -1 at once. Answers 0 when the library's API hash differs from the header's.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* windows_sandbox_info);
// Starts the engine in the browser process: the UI queue (run by CefDoMessageLoopWork on this
// thread), the IO thread, the engine log (settings.log_file). Answers false when the API hash
// differs, settings.multi_threaded_message_loop is set, or the engine is already running.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void* windows_sandbox_info);
// Closes what is left, stops the renderer and the IO thread; UI tasks still queued are run.
void CefShutdown();
// Runs the UI tasks that are queued when it is called (tasks they queue wait for the next
// call), and, with an in-process renderer, the renderer's queued work.
void CefDoMessageLoopWork();
void CefRunMessageLoop();
void CefQuitMessageLoop();
void CefEnableHighDPISupport();
void CefSetOSModalLoop(bool osModalLoop);

void* cef_sandbox_info_create();
void cef_sandbox_info_destroy(void* sandbox_info);
