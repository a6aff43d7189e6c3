// Renderer side: the frame and browser a renderer sees, its script context, the page
// directives that run in the page, and the loop of a renderer sub-process.
#include "engine/src/renderer.h"

#include <chrono>
#include <cstdlib>

#include "engine/src/hooks.h"

namespace engine_impl {

void SetLogRole(const std::string& role);

namespace {
thread_local RendererSide* g_current = nullptr;

struct CurrentScope {
    RendererSide* saved;
    explicit CurrentScope(RendererSide* r) : saved(g_current) { g_current = r; }
    ~CurrentScope() { g_current = saved; }
};
}  // namespace

RendererSide* CurrentRenderer() {
    return g_current;
}

class RFrame : public CefFrame {
public:
    RFrame(RendererSide* side, int64 id) : side_(side), id_(id) {}
    bool IsValid() override { return side_ != nullptr; }
    void Undo() override {}
    void Redo() override {}
    void Cut() override {}
    void Copy() override {}
    void Paste() override {}
    void Delete() override {}
    void SelectAll() override {}
    void ViewSource() override {}
    void GetSource(CefRefPtr<CefStringVisitor> visitor) override {
        if (visitor)
            visitor->Visit(CefString());
    }
    void GetText(CefRefPtr<CefStringVisitor> visitor) override {
        if (visitor)
            visitor->Visit(CefString());
    }
    void LoadRequest(CefRefPtr<CefRequest> request) override {
        if (request)
            LoadURL(request->GetURL());
    }
    void LoadURL(const CefString& url) override {
        if (side_)
            side_->SendAction(id_, 0, "navigate " + url.ToString());
    }
    void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                           int start_line) override {
        if (side_)
            side_->RecordScript(code.ToString(), script_url.ToString(), start_line);
    }
    bool IsMain() override { return true; }
    bool IsFocused() override { return true; }
    CefString GetName() override { return CefString(); }
    int64 GetIdentifier() override { return id_; }
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override { return url_; }
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefV8Context> GetV8Context() override {
        return side_ ? side_->MainContext() : nullptr;
    }
    void VisitDOM(CefRefPtr<CefDOMVisitor> visitor) override {}
    void SendProcessMessage(CefProcessId target_process,
                            CefRefPtr<CefProcessMessage> message) override {
        if (!side_ || !message || target_process != PID_BROWSER)
            return;
        WireWriter w;
        w.U8(kR2BProcessMessage);
        w.I64(id_);
        w.Message(message);
        side_->Send(w.data());
    }

    RendererSide* side_;
    int64 id_;
    std::string url_;
    RBrowser* browser_ = nullptr;

private:
    IMPLEMENT_REFCOUNTING(RFrame);
};

class RBrowser : public CefBrowser {
public:
    RBrowser(RendererSide* side, int id, CefRefPtr<RFrame> frame)
        : side_(side), id_(id), frame_(frame) {}
    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    bool CanGoBack() override { return false; }
    void GoBack() override { Action("history back"); }
    bool CanGoForward() override { return false; }
    void GoForward() override { Action("history forward"); }
    bool IsLoading() override { return false; }
    void Reload() override { Action("reload"); }
    void ReloadIgnoreCache() override { Action("reload"); }
    void StopLoad() override {}
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override {
        return that && that->GetIdentifier() == id_;
    }
    bool IsPopup() override { return false; }
    bool HasDocument() override { return true; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame_.get(); }
    CefRefPtr<CefFrame> GetFocusedFrame() override { return frame_.get(); }
    CefRefPtr<CefFrame> GetFrame(int64 identifier) override {
        return frame_ && frame_->id_ == identifier ? frame_.get() : nullptr;
    }
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override {
        return name.empty() ? frame_.get() : nullptr;
    }
    size_t GetFrameCount() override { return frame_ ? 1 : 0; }
    void GetFrameIdentifiers(std::vector<int64>& identifiers) override {
        identifiers.clear();
        if (frame_)
            identifiers.push_back(frame_->id_);
    }
    void GetFrameNames(std::vector<CefString>& names) override {
        names.clear();
        if (frame_)
            names.push_back(CefString());
    }
    void Detach() {
        side_ = nullptr;
        if (frame_) {
            frame_->side_ = nullptr;
            frame_->browser_ = nullptr;
        }
        frame_ = nullptr;
    }

private:
    void Action(const std::string& text) {
        if (side_ && frame_)
            side_->SendAction(frame_->id_, 0, text);
    }
    RendererSide* side_;
    int id_;
    CefRefPtr<RFrame> frame_;
    IMPLEMENT_REFCOUNTING(RBrowser);
};

CefRefPtr<CefBrowser> RFrame::GetBrowser() {
    return browser_;
}

RendererSide::RendererSide(CefRefPtr<CefApp> app,
                           std::function<void(const std::string&)> to_browser, bool in_process)
    : app_(app), toBrowser_(std::move(to_browser)), inProcess_(in_process) {}

RendererSide::~RendererSide() {
    Abandon();
}

void RendererSide::Abandon() {
    if (context_)
        InvalidateV8Context(context_);
    context_ = nullptr;
    if (browser_)
        browser_->Detach();
    browser_ = nullptr;
    frame_ = nullptr;
    handler_ = nullptr;
    quit_ = true;
}

void RendererSide::Start() {
    CurrentScope scope(this);
    handler_ = app_ ? app_->GetRenderProcessHandler() : nullptr;
    WireWriter w;
    w.U8(kR2BHello);
    w.I32(platform::ProcessId());
    Send(w.data());
    Log(LOGSEVERITY_INFO, "renderer started (%s)", inProcess_ ? "in-process" : "sub-process");
    if (handler_) {
        handler_->OnRenderThreadCreated(CefListValue::Create());
        handler_->OnWebKitInitialized();
    }
    webkitInitialized_ = true;
}

void RendererSide::SendConsole(int level, const std::string& text, const std::string& source,
                               int line) {
    WireWriter w;
    w.U8(kR2BConsole);
    w.I32(level);
    w.Str(text);
    w.Str(source);
    w.I32(line);
    Send(w.data());
}

void RendererSide::SendAction(int64 frame_id, int line, const std::string& text) {
    WireWriter w;
    w.U8(kR2BAction);
    w.I64(frame_id);
    w.I32(line);
    w.Str(text);
    Send(w.data());
}

void RendererSide::RecordScript(const std::string& code, const std::string& url, int line) {
    Log(LOGSEVERITY_VERBOSE, "renderer script (%lu characters) for %s",
        static_cast<unsigned long>(code.size()), url.c_str());
    if (inProcess_) {
        Record([&](engine::testing::Recorded& r) {
            engine::testing::ScriptRecord s;
            s.code = code;
            s.url = url;
            s.line = line;
            r.renderer_scripts.push_back(s);
        });
    }
}

CefRefPtr<CefV8Context> RendererSide::MainContext() {
    return context_;
}

void RendererSide::ReleaseContext() {
    if (!context_)
        return;
    CefRefPtr<CefV8Context> old = context_;
    if (handler_ && browser_ && old->Enter()) {
        handler_->OnContextReleased(browser_.get(), frame_.get(), old);
        old->Exit();
    }
    InvalidateV8Context(old);
    context_ = nullptr;
}

void RendererSide::Commit(int64 frame_id, const std::string& url) {
    if (!browser_ || !frame_)
        return;
    ReleaseContext();
    frame_->url_ = url;
    context_ = NewV8Context(browser_.get(), frame_.get());
    if (handler_ && context_->Enter()) {
        handler_->OnContextCreated(browser_.get(), frame_.get(), context_);
        context_->Exit();
    }
}

bool RendererSide::Deliver(CefProcessId source, CefRefPtr<CefProcessMessage> message) {
    CurrentScope scope(this);
    if (!handler_ || !browser_)
        return false;
    return handler_->OnProcessMessageReceived(browser_.get(), frame_.get(), source, message);
}

std::string RendererSide::CallPageFunction(const std::string& path, const std::string& arguments,
                                           int line) {
    CurrentScope scope(this);
    if (!context_ || !context_->IsValid())
        return "exception: no page context";
    CefRefPtr<CefV8Context> ctx = context_;
    if (!ctx->Enter())
        return "exception: context cannot be entered";
    std::string result;
    CefRefPtr<CefV8Value> fn = ResolveV8Path(V8GlobalOf(ctx), path, nullptr, nullptr);
    std::vector<CefRefPtr<CefV8Value>> args;
    std::string error;
    std::string source = frame_ ? frame_->url_ : std::string();
    if (!fn || !fn->IsFunction()) {
        result = "exception: TypeError: " + Trim(path) + " is not a function";
    } else if (!ParseV8Literals(
                   arguments, args,
                   [this, source, line](int n, const std::string& text) {
                       SendConsole(LOGSEVERITY_INFO, Format("callback %d(%s)", n, text.c_str()),
                                   source, line);
                   },
                   error)) {
        result = "exception: SyntaxError: " + error;
    } else {
        CefRefPtr<CefV8Value> r = fn->ExecuteFunction(nullptr, args);
        if (!r) {
            result =
                "exception: " + (fn->HasException() ? fn->GetException()->GetMessage().ToString()
                                                    : std::string("call failed"));
        } else {
            result = DescribeV8(r);
        }
    }
    ctx->Exit();
    return result;
}

void RendererSide::RunDirective(int line, const std::string& text) {
    std::string t = Trim(text);
    size_t sp = t.find(' ');
    std::string cmd = Lower(t.substr(0, sp));
    std::string rest = sp == std::string::npos ? std::string() : Trim(t.substr(sp + 1));
    std::string source = frame_ ? frame_->url_ : std::string();
    int64 frameId = frame_ ? frame_->id_ : 0;
    if (cmd == "call") {
        size_t paren = rest.find('(');
        if (paren == std::string::npos || rest.back() != ')') {
            SendConsole(LOGSEVERITY_ERROR, "SyntaxError: call needs PATH(ARGUMENTS)", source, line);
            return;
        }
        std::string r = CallPageFunction(rest.substr(0, paren),
                                         rest.substr(paren + 1, rest.size() - paren - 2), line);
        if (r.compare(0, 11, "exception: ") == 0) {
            SendConsole(LOGSEVERITY_ERROR, "Uncaught " + r.substr(11), source, line);
        }
        return;
    }
    if (cmd == "set") {
        size_t eq = rest.find('=');
        if (eq == std::string::npos || !context_) {
            SendConsole(LOGSEVERITY_ERROR, "SyntaxError: set needs PATH = VALUE", source, line);
            return;
        }
        CefRefPtr<CefV8Context> ctx = context_;
        ctx->Enter();
        CefRefPtr<CefV8Value> parent;
        std::string last;
        ResolveV8Path(V8GlobalOf(ctx), Trim(rest.substr(0, eq)), &parent, &last);
        std::vector<CefRefPtr<CefV8Value>> values;
        std::string error;
        if (!ParseV8Literals(rest.substr(eq + 1), values, nullptr, error) || values.size() != 1) {
            SendConsole(LOGSEVERITY_ERROR, "SyntaxError: " + (error.empty() ? "one value" : error),
                        source, line);
        } else if (!parent || !parent->IsObject() || last.empty() ||
                   !parent->SetValue(last, values[0], V8_PROPERTY_ATTRIBUTE_NONE)) {
            SendConsole(LOGSEVERITY_ERROR, "TypeError: cannot set " + Trim(rest.substr(0, eq)),
                        source, line);
        }
        ctx->Exit();
        return;
    }
    if (cmd == "scrollsize") {
        // What the page's scroll-size script reports, when the page has the function.
        int w = 0, h = 0;
        if (sscanf(rest.c_str(), "%d %d", &w, &h) == 2 && context_) {
            CefRefPtr<CefV8Context> ctx = context_;
            ctx->Enter();
            CefRefPtr<CefV8Value> fn =
                ResolveV8Path(V8GlobalOf(ctx), "scene.onScrollableSizeChange", nullptr, nullptr);
            if (fn && fn->IsFunction()) {
                CefV8ValueList args = {CefV8Value::CreateInt(w), CefV8Value::CreateInt(h)};
                fn->ExecuteFunction(nullptr, args);
            }
            ctx->Exit();
        }
        SendAction(frameId, line, t);
        return;
    }
    if (cmd == "crash" || cmd == "oom") {
        Log(LOGSEVERITY_WARNING, "renderer ends on the page's request (%s)", cmd.c_str());
        if (inProcess_) {
            SendAction(frameId, line, cmd);
            return;
        }
        if (cmd == "oom")
            std::_Exit(static_cast<int>(0xE0000008u));
        __builtin_trap();
    }
    SendAction(frameId, line, t);
}

void RendererSide::Handle(const std::string& data) {
    CurrentScope scope(this);
    WireReader r(data);
    uint8_t kind = r.U8();
    switch (kind) {
        case kB2RInit: {
            int browserId = r.I32();
            int64 frameId = r.I64();
            std::string url = r.Str().ToString();
            CefRefPtr<CefDictionaryValue> extra = r.Dict();
            if (!r.ok())
                break;
            frame_ = new RFrame(this, frameId);
            frame_->url_ = url;
            browser_ = new RBrowser(this, browserId, frame_);
            frame_->browser_ = browser_.get();
            if (handler_) {
                handler_->OnBrowserCreated(browser_.get(),
                                           extra ? extra : CefDictionaryValue::Create());
            }
            break;
        }
        case kB2RCommit: {
            int64 frameId = r.I64();
            std::string url = r.Str().ToString();
            if (r.ok())
                Commit(frameId, url);
            break;
        }
        case kB2RProcessMessage: {
            r.I64();
            CefRefPtr<CefProcessMessage> m = r.Message();
            if (!r.ok()) {
                Log(LOGSEVERITY_ERROR, "renderer received a malformed process message");
                break;
            }
            Deliver(PID_BROWSER, m);
            break;
        }
        case kB2RExecuteJavaScript: {
            r.I64();
            std::string code = r.Str().ToString();
            std::string url = r.Str().ToString();
            int line = r.I32();
            if (r.ok())
                RecordScript(code, url, line);
            break;
        }
        case kB2RDirectives: {
            r.I64();
            int count = r.I32();
            for (int i = 0; r.ok() && i < count && !quit_; ++i) {
                int line = r.I32();
                std::string text = r.Str().ToString();
                if (r.ok())
                    RunDirective(line, text);
            }
            break;
        }
        case kB2RBrowserDestroyed: {
            ReleaseContext();
            if (handler_ && browser_)
                handler_->OnBrowserDestroyed(browser_.get());
            if (browser_)
                browser_->Detach();
            browser_ = nullptr;
            frame_ = nullptr;
            break;
        }
        case kB2RQuit:
            quit_ = true;
            break;
        default:
            Log(LOGSEVERITY_ERROR, "renderer received an unknown message (%d)", kind);
            break;
    }
}

// ---- Sub-process loop ------------------------------------------------------------------------

int RunRendererProcess(CefRefPtr<CefApp> app, const std::vector<std::string>& args) {
    SetLogRole("renderer");
    std::string logPath;
    int severity = LOGSEVERITY_INFO;
    for (const auto& a : args) {
        if (a.compare(0, 13, "--engine-log=") == 0)
            logPath = a.substr(13);
        if (a.compare(0, 22, "--engine-log-severity=") == 0)
            severity = atoi(a.c_str() + 22);
    }
    LogOpen(logPath, severity);
    std::unique_ptr<platform::Channel> channel = platform::ConnectToParent(args);
    if (!channel) {
        Log(LOGSEVERITY_ERROR, "renderer has no channel to the browser process");
        LogClose();
        return 1;
    }
    // Shared with the reader thread, which may outlive this function until the channel ends.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::string> inbox;
        bool ended = false;
        std::mutex writeMu;
        std::unique_ptr<platform::Channel> channel;
    };
    auto shared = std::make_shared<Shared>();
    shared->channel = std::move(channel);
    RendererSide side(
        app,
        [shared](const std::string& frame) {
            std::lock_guard<std::mutex> lock(shared->writeMu);
            shared->channel->Write(frame);
        },
        false);
    std::thread reader([shared] {
        std::string frame;
        while (shared->channel->Read(frame)) {
            std::lock_guard<std::mutex> lock(shared->mu);
            shared->inbox.push_back(frame);
            shared->cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(shared->mu);
        shared->ended = true;
        shared->cv.notify_all();
    });
    side.Start();
    while (!side.quit()) {
        std::string frame;
        {
            std::unique_lock<std::mutex> lock(shared->mu);
            shared->cv.wait(lock, [&] { return shared->ended || !shared->inbox.empty(); });
            if (shared->inbox.empty())
                break;
            frame = std::move(shared->inbox.front());
            shared->inbox.pop_front();
        }
        side.Handle(frame);
    }
    Log(LOGSEVERITY_INFO, "renderer ends");
    side.Abandon();
    // The browser closes its end after the last message; the reader then sees the end.
    reader.detach();
    LogClose();
    return 0;
}

}  // namespace engine_impl

bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler) {
    engine_impl::RendererSide* r = engine_impl::CurrentRenderer();
    if (!r || r->webkitInitialized()) {
        engine_impl::Log(LOGSEVERITY_WARNING,
                         "script extension '%s' refused: extensions register during "
                         "OnWebKitInitialized",
                         extension_name.ToString().c_str());
        return false;
    }
    engine_impl::Log(LOGSEVERITY_INFO, "script extension '%s' registered (%lu characters)",
                     extension_name.ToString().c_str(),
                     static_cast<unsigned long>(javascript_code.length()));
    return true;
}
