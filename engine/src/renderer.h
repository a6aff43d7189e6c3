// The renderer side of the engine: one browser's frame, its script context and the page
// directives that run in the page (engine internals).
#pragma once

#include "engine/src/internal.h"

namespace engine_impl {

class RBrowser;
class RFrame;

class RendererSide {
public:
    // to_browser carries encoded renderer-to-browser messages; in_process marks a renderer that
    // runs inside the browser process (the test face), which also records into the recorders.
    RendererSide(CefRefPtr<CefApp> app, std::function<void(const std::string&)> to_browser,
                 bool in_process);
    ~RendererSide();

    void Start();
    void Handle(const std::string& frame);
    bool quit() const { return quit_; }
    // Ends the renderer as a dying process would: no further callbacks.
    void Abandon();

    void Send(const std::string& frame) { toBrowser_(frame); }
    void SendConsole(int level, const std::string& text, const std::string& source, int line);
    void SendAction(int64 frame_id, int line, const std::string& text);
    bool inProcess() const { return inProcess_; }
    bool webkitInitialized() const { return webkitInitialized_; }
    void RecordScript(const std::string& code, const std::string& url, int line);

    CefRefPtr<CefV8Context> MainContext();
    std::string CallPageFunction(const std::string& path, const std::string& arguments, int line);
    bool Deliver(CefProcessId source, CefRefPtr<CefProcessMessage> message);

private:
    void Commit(int64 frame_id, const std::string& url);
    void ReleaseContext();
    void RunDirective(int line, const std::string& text);

    CefRefPtr<CefApp> app_;
    CefRefPtr<CefRenderProcessHandler> handler_;
    std::function<void(const std::string&)> toBrowser_;
    bool inProcess_;
    bool quit_ = false;
    bool webkitInitialized_ = false;
    CefRefPtr<RBrowser> browser_;
    CefRefPtr<RFrame> frame_;
    CefRefPtr<CefV8Context> context_;
};

}  // namespace engine_impl
