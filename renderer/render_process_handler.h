#pragma once

// The application object of the renderer sub-processes: one script handler per V8 context, the
// functions, variables and script extensions the browser registers (kept for contexts created
// later), the browser's commands, the renderer's copy of the URL whitelist, page calls filtered
// and forwarded, callback ids, the scroll-size script in every main frame, and the process's
// log lines forwarded to the browser.

#include <cstdint>

#include "browser/host/cef_message_serializer.h"
#include "browser/host/whitelist.h"
#include "core/log/log.h"
#include "core/qel/map.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/sync.h"
#include "engine/cef.h"
#include "renderer/javascript_execute_listener.h"
#include "renderer/javascript_handler.h"

namespace vrx {
namespace browser {

struct JSVariableRegistration {
    qel::basic_string scope;
    qel::basic_string name;
    CefRefPtr<CefDictionaryValue> value;
};

struct JSFunctionRegistration {
    qel::basic_string scope;
    qel::basic_string name;
};

struct JSExtensionRegistration {
    qel::basic_string javascriptCode;
    qel::basic_string extensionName;
};

using FrameHandlerMap = qel::map<int64_t, CefRefPtr<JavascriptHandler>>;

// Reports the page's scrollable size to window.scene.onScrollableSizeChange: the first size at
// once, later ones when they change, at most once per animation frame.
extern const char kScrollSizeScript[];

class RenderProcessHandler : public CefApp,
                             public CefRenderProcessHandler,
                             public JavascriptExecuteListener,
                             public CefMessageSerializer::IRendererDelegate {
public:
    RenderProcessHandler();
    ~RenderProcessHandler() override;
    RenderProcessHandler(const RenderProcessHandler&) = delete;
    RenderProcessHandler& operator=(const RenderProcessHandler&) = delete;

    // CefApp
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    // CefRenderProcessHandler
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) override;
    void OnWebKitInitialized() override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                          CefRefPtr<CefDictionaryValue> extra_info) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

    // JavascriptExecuteListener
    void OnJSFuncCalled(const qel::basic_string& name, CefRefPtr<CefListValue> arguments) override;
    int64_t GetNextCallbackId() override;
    bool AcceptsJSFuncCall(const qel::basic_string& name) override;

    // CefMessageSerializer::IRendererDelegate
    void RegJSFunc(const qel::basic_string& scope, const qel::basic_string& name,
                   bool persist) override;
    void RegJSVar(const qel::basic_string& scope, const qel::basic_string& name, bool persist,
                  CefRefPtr<CefDictionaryValue> value) override;
    void RegJSExt(const qel::basic_string& extensionName, const qel::basic_string& code,
                  bool persist) override;
    void ExecuteJSCallback(uint64_t callbackId, CefRefPtr<CefListValue> arguments) override;
    void CleanupJSCallback(uint64_t callbackId) override;
    void AddWlEntry(const qel::basic_string& entry, int32_t permFlags, bool isRegex) override;
    void CleanWl() override;
    void Reset() override;

    // Runs the scroll-size script in the frame when it is a main frame.
    void InjectScrollSizeScript(CefRefPtr<CefFrame> frame);

    // The log sink of the renderer process. Runs under the logging lock on whichever thread
    // logs: it never logs, and a line it cannot send is dropped.
    static void ForwardLogToBrowser(void* user, LogLevel level, const char* channel,
                                    const char* text);

    // For tests: what the renderer holds.
    const FrameHandlerMap& FrameHandlers() const { return frameHandlers_; }
    const qel::vector<JSFunctionRegistration>& Functions() const { return functions_; }
    const qel::vector<JSVariableRegistration>& Variables() const { return variables_; }
    const qel::vector<JSExtensionRegistration>& Extensions() const { return extensions_; }
    Whitelist& GetWhitelist() { return whitelist_; }

private:
    CefRefPtr<CefBrowser> AttachedBrowser();
    // The handlers as they are now: a handler's work may add, replace or release handlers.
    qel::vector<CefRefPtr<JavascriptHandler>> HandlerSnapshot() const;
    // Sends a reply through the attached browser's main frame; logs and drops it without one.
    void SendToBrowser(CefRefPtr<CefProcessMessage> message, const char* what);

    CefMessageSerializer* serializer_;
    FrameHandlerMap frameHandlers_;
    qel::vector<JSVariableRegistration> variables_;
    qel::vector<JSFunctionRegistration> functions_;
    qel::vector<JSExtensionRegistration> extensions_;
    // Read by the log sink on any thread: guarded by browserLock_, under which nothing logs.
    CefRefPtr<CefBrowser> browser_;
    qzLock browserLock_;
    Whitelist whitelist_;
    qzLock callbackIdLock_;
    int64_t nextCallbackId_ = 0;

    IMPLEMENT_REFCOUNTING(RenderProcessHandler);
};

}  // namespace browser
}  // namespace vrx
