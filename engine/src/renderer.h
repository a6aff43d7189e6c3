// The renderer side of the engine: one browser's frames, their script contexts and the page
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
    void RecordScript(const std::string& code, const std::string& url, int line, int64 frame_id);

    CefRefPtr<CefV8Context> MainContext();
    // The current context of a frame (0 names the main frame); empty without one.
    CefRefPtr<CefV8Context> FrameContext(int64 frame_id);
    // Calls a page function in a frame's context (0 names the main frame).
    std::string CallPageFunction(int64 frame_id, const std::string& path,
                                 const std::string& arguments, int line);
    bool Deliver(CefProcessId source, CefRefPtr<CefProcessMessage> message, int64 frame_id = 0);

    // The frames the renderer knows: the main frame, then the sub-frames in creation order.
    CefRefPtr<RFrame> MainFrame();
    CefRefPtr<RFrame> FindFrame(int64 frame_id);
    std::vector<CefRefPtr<RFrame>> Frames();

private:
    void Commit(int64 frame_id, const std::string& url);
    void CommitSubFrame(int64 frame_id, const std::string& name, const std::string& url);
    void DetachSubFrame(int64 frame_id);
    void DetachSubFrames();
    void ReleaseContext(RFrame* frame);
    void CreateContext(RFrame* frame);
    void RunDirective(RFrame* frame, int line, const std::string& text);

    CefRefPtr<CefApp> app_;
    CefRefPtr<CefRenderProcessHandler> handler_;
    std::function<void(const std::string&)> toBrowser_;
    bool inProcess_;
    bool quit_ = false;
    bool webkitInitialized_ = false;
    CefRefPtr<RBrowser> browser_;
    CefRefPtr<RFrame> frame_;
    std::vector<CefRefPtr<RFrame>> subFrames_;
};

}  // namespace engine_impl
