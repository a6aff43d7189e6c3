// Renderer side: the frames and browser a renderer sees, their script contexts, the page
// directives that run in the page, and the loop of a renderer sub-process.
#include "engine/src/renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "engine/src/hooks.h"

namespace engine_impl {

void SetLogRole(const std::string& role);

namespace {
// The renderer whose code runs on this thread right now. Being thread-local, it keeps renderers on
// different threads apart.
thread_local RendererSide* g_current = nullptr;

// Makes a renderer current for one scope and puts the earlier one back at the end. Entry points
// nest, as when Handle calls Deliver, so the old value is restored rather than set to null.
struct CurrentScope {
    RendererSide* saved;
    explicit CurrentScope(RendererSide* r) : saved(g_current) { g_current = r; }
    ~CurrentScope() { g_current = saved; }
};
}  // namespace

// Null on a thread that is not inside Start, Handle, Deliver or CallPageFunction.
RendererSide* CurrentRenderer() {
    return g_current;
}

// A frame as the application sees it. The application may hold a reference long after the frame is
// gone, so a null side_ marks it as detached: IsValid turns false, and navigation, scripts and
// messages do nothing.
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
    // The visitor is called before this returns, with an empty string.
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
    // The script is handed to RecordScript to be logged and recorded; it is not run in the
    // context.
    void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                           int start_line) override {
        if (side_)
            side_->RecordScript(code.ToString(), script_url.ToString(), start_line, id_);
    }
    bool IsMain() override { return main_; }
    bool IsFocused() override { return main_; }
    CefString GetName() override { return name_; }
    int64 GetIdentifier() override { return id_; }
    // Frames form one level only: each sub-frame has the main frame as its parent.
    CefRefPtr<CefFrame> GetParent() override {
        return main_ || !side_ ? nullptr : side_->MainFrame().get();
    }
    CefString GetURL() override { return url_; }
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefV8Context> GetV8Context() override { return side_ ? context_ : nullptr; }
    void VisitDOM(CefRefPtr<CefDOMVisitor> visitor) override {}
    // Only messages for the browser process are sent; a message with another target, a null one or
    // one from a detached frame is dropped without a report.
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

    // Not owned. Set to null when the frame is detached, which each method that uses it must
    // check.
    RendererSide* side_;
    int64 id_;
    std::string url_;
    // Not counted: RBrowser holds a counted reference to its main frame, and one back would keep
    // both alive forever.
    RBrowser* browser_ = nullptr;
    bool main_ = true;
    std::string name_;
    CefRefPtr<CefV8Context> context_;  // the current document's

private:
    IMPLEMENT_REFCOUNTING(RFrame);
};

// The browser object given to the render process handler. It looks frames up through the renderer
// and turns history and reload calls into actions for the browser process, sent under the main
// frame's id. After Detach it has no frames and its actions do nothing.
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
        return side_ ? side_->FindFrame(identifier).get() : nullptr;
    }
    // Names need not be unique: the first match wins, with the main frame tried before the
    // sub-frames.
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override {
        if (!side_)
            return nullptr;
        for (auto& f : side_->Frames()) {
            if (f->name_ == name.ToString())
                return f.get();
        }
        return nullptr;
    }
    size_t GetFrameCount() override { return side_ ? side_->Frames().size() : 0; }
    void GetFrameIdentifiers(std::vector<int64>& identifiers) override {
        identifiers.clear();
        if (side_) {
            for (auto& f : side_->Frames())
                identifiers.push_back(f->id_);
        }
    }
    void GetFrameNames(std::vector<CefString>& names) override {
        names.clear();
        if (side_) {
            for (auto& f : side_->Frames())
                names.push_back(f->name_);
        }
    }
    // Cuts the links to the renderer for application code that still holds the browser or its main
    // frame. frame_ is cleared last because its own pointers are reset through it.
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

// Defined after RBrowser, since the conversion to CefBrowser needs the complete class.
CefRefPtr<CefBrowser> RFrame::GetBrowser() {
    return browser_;
}

RendererSide::RendererSide(CefRefPtr<CefApp> app,
                           std::function<void(const std::string&)> to_browser, bool in_process)
    : app_(app), toBrowser_(std::move(to_browser)), inProcess_(in_process) {}

RendererSide::~RendererSide() {
    Abandon();
}

// Drops the whole state without telling the handler: contexts are invalidated directly, with no
// OnContextReleased. Calling it again is harmless, which the destructor relies on after
// RunRendererProcess has already done so. quit_ also stops a run of directives that is under way
// in Handle.
void RendererSide::Abandon() {
    for (auto& f : Frames()) {
        if (f->context_)
            InvalidateV8Context(f->context_);
        f->context_ = nullptr;
        f->side_ = nullptr;
    }
    subFrames_.clear();
    if (browser_)
        browser_->Detach();
    browser_ = nullptr;
    frame_ = nullptr;
    handler_ = nullptr;
    quit_ = true;
}

// Must run before the first Handle, since it fetches the handler that later messages are passed
// to. The hello with the process id goes out before the handler is called, so it precedes anything
// the handler sends.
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
    // Set last: CefRegisterExtension accepts extensions only until this is true, which leaves the
    // two handler calls above as the time to register.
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

// line is the directive's line in the page, or 0 for an action that comes from a frame or browser
// method.
void RendererSide::SendAction(int64 frame_id, int line, const std::string& text) {
    WireWriter w;
    w.U8(kR2BAction);
    w.I64(frame_id);
    w.I32(line);
    w.Str(text);
    Send(w.data());
}

void RendererSide::RecordScript(const std::string& code, const std::string& url, int line,
                                int64 frame_id) {
    Log(LOGSEVERITY_VERBOSE, "renderer script (%lu characters) for %s",
        static_cast<unsigned long>(code.size()), url.c_str());
    // A sub-process has its own memory, so a record made there would not reach the process that
    // reads it; there the script is only logged.
    if (inProcess_) {
        Record([&](engine::testing::Recorded& r) {
            engine::testing::ScriptRecord s;
            s.code = code;
            s.url = url;
            s.line = line;
            s.frame = frame_id;
            r.renderer_scripts.push_back(s);
        });
    }
}

CefRefPtr<CefV8Context> RendererSide::MainContext() {
    return frame_ ? frame_->context_ : nullptr;
}

// Id 0 stands for the main frame. The result is null for an unknown frame and for one that has no
// document yet.
CefRefPtr<CefV8Context> RendererSide::FrameContext(int64 frame_id) {
    CefRefPtr<RFrame> f = frame_id == 0 ? frame_ : FindFrame(frame_id);
    return f ? f->context_ : nullptr;
}

CefRefPtr<RFrame> RendererSide::MainFrame() {
    return frame_;
}

CefRefPtr<RFrame> RendererSide::FindFrame(int64 frame_id) {
    if (frame_ && frame_->id_ == frame_id)
        return frame_;
    for (auto& f : subFrames_) {
        if (f->id_ == frame_id)
            return f;
    }
    return nullptr;
}

// Returns a copy with the main frame first, so callers can go through it while handler code adds
// or removes frames.
std::vector<CefRefPtr<RFrame>> RendererSide::Frames() {
    std::vector<CefRefPtr<RFrame>> all;
    if (frame_)
        all.push_back(frame_);
    all.insert(all.end(), subFrames_.begin(), subFrames_.end());
    return all;
}

// Tells the handler that the context goes away, then invalidates it. The order matters: the
// handler gets the context while it is still valid and entered. Does nothing for a null frame or
// one without a context, so callers need not check.
void RendererSide::ReleaseContext(RFrame* frame) {
    if (!frame || !frame->context_)
        return;
    CefRefPtr<CefV8Context> old = frame->context_;
    // Keeps the frame alive while the handler sees it for the last time.
    CefRefPtr<RFrame> keep = frame;
    if (handler_ && browser_ && old->Enter()) {
        handler_->OnContextReleased(browser_.get(), frame, old);
        old->Exit();
    }
    InvalidateV8Context(old);
    // The handler may have given the frame another context during the call; only the one released
    // here is cleared.
    if (frame->context_ == old)
        frame->context_ = nullptr;
}

// Replaces the frame's context, releasing the old one first so the handler sees the two events in
// order. The new one is stored before OnContextCreated, so a handler that asks the frame for its
// context gets this one.
void RendererSide::CreateContext(RFrame* frame) {
    ReleaseContext(frame);
    CefRefPtr<CefV8Context> ctx = NewV8Context(browser_.get(), frame);
    frame->context_ = ctx;
    if (handler_ && ctx->Enter()) {
        handler_->OnContextCreated(browser_.get(), frame, ctx);
        ctx->Exit();
    }
}

// Starts a new document in the main frame. Ignored before the init message and after the browser
// is destroyed, when there is no frame to hold it.
void RendererSide::Commit(int64 frame_id, const std::string& url) {
    if (!browser_ || !frame_)
        return;
    // The old document's frames go with it.
    DetachSubFrames();
    // Set before the context is created, so OnContextCreated sees the new address.
    frame_->url_ = url;
    CreateContext(frame_.get());
}

// Creates the sub-frame on its first commit and reuses it afterwards, so references held by the
// application stay good. A reused frame keeps the name from its first commit. The main frame's id
// is refused here, as its documents go through Commit.
void RendererSide::CommitSubFrame(int64 frame_id, const std::string& name, const std::string& url) {
    if (!browser_ || !frame_ || frame_id == frame_->id_)
        return;
    CefRefPtr<RFrame> f = FindFrame(frame_id);
    if (!f) {
        f = new RFrame(this, frame_id);
        f->main_ = false;
        f->name_ = name;
        f->browser_ = browser_.get();
        subFrames_.push_back(f);
    }
    // The handler sees the old document's context released before the new one is created.
    f->url_ = url;
    CreateContext(f.get());
}

// The frame stays in the list during the release, so the handler can still find it by id. Its
// pointers are cleared only afterwards; from then on it is invalid for anyone who still holds it.
void RendererSide::DetachSubFrame(int64 frame_id) {
    auto it = std::find_if(subFrames_.begin(), subFrames_.end(),
                           [frame_id](const CefRefPtr<RFrame>& f) { return f->id_ == frame_id; });
    if (it == subFrames_.end())
        return;
    CefRefPtr<RFrame> f = *it;
    ReleaseContext(f.get());
    // The handler may have changed the list while it saw the release.
    subFrames_.erase(std::remove(subFrames_.begin(), subFrames_.end(), f), subFrames_.end());
    f->side_ = nullptr;
    f->browser_ = nullptr;
}

// Works from a copy of the ids because each DetachSubFrame changes the list. An id that a handler
// has removed in the meantime is skipped there.
void RendererSide::DetachSubFrames() {
    std::vector<int64> ids;
    for (auto& f : subFrames_)
        ids.push_back(f->id_);
    for (int64 id : ids)
        DetachSubFrame(id);
}

// Passes a message to the handler and returns whether it was handled. Id 0 and ids of frames that
// no longer exist fall back to the main frame, so a late message is still delivered. False without
// a handler or browser.
bool RendererSide::Deliver(CefProcessId source, CefRefPtr<CefProcessMessage> message,
                           int64 frame_id) {
    CurrentScope scope(this);
    if (!handler_ || !browser_)
        return false;
    CefRefPtr<RFrame> f = frame_id == 0 ? frame_ : FindFrame(frame_id);
    if (!f)
        f = frame_;
    return handler_->OnProcessMessageReceived(browser_.get(), f.get(), source, message);
}

// Calls a function of the page by its path and returns its result as text. Failures come back as
// text too, starting with "exception: ", which RunDirective looks for. After Enter there is no
// early return, so the single Exit at the end balances it on every path.
std::string RendererSide::CallPageFunction(int64 frame_id, const std::string& path,
                                           const std::string& arguments, int line) {
    CurrentScope scope(this);
    CefRefPtr<RFrame> frame = frame_id == 0 ? frame_ : FindFrame(frame_id);
    if (!frame)
        return "exception: no such frame";
    CefRefPtr<CefV8Context> ctx = frame->context_;
    if (!ctx || !ctx->IsValid())
        return "exception: no page context";
    if (!ctx->Enter())
        return "exception: context cannot be entered";
    std::string result;
    CefRefPtr<CefV8Value> fn = ResolveV8Path(V8GlobalOf(ctx), path, nullptr, nullptr);
    std::vector<CefRefPtr<CefV8Value>> args;
    std::string error;
    std::string source = frame->url_;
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

// Runs one directive of the page. The first word, in any case, selects the command; call and set
// act on the page's objects, scrollsize, crash and oom have their own handling, and the rest goes
// to the browser process as an action.
void RendererSide::RunDirective(RFrame* frame, int line, const std::string& text) {
    std::string t = Trim(text);
    size_t sp = t.find(' ');
    std::string cmd = Lower(t.substr(0, sp));
    std::string rest = sp == std::string::npos ? std::string() : Trim(t.substr(sp + 1));
    // Copied before page code runs, because a call into the page may remove the frame or replace
    // its context.
    std::string source = frame->url_;
    int64 frameId = frame->id_;
    CefRefPtr<CefV8Context> context = frame->context_;
    if (cmd == "call") {
        // For "call scene.run(1, 2)" rest is 15 characters long and paren is 9, so the path is
        // "scene.run" and the arguments are the 15 - 9 - 2 = 4 characters "1, 2". Requiring the
        // final bracket keeps that length from going below zero. An empty rest has no bracket, so
        // back() is not reached.
        size_t paren = rest.find('(');
        if (paren == std::string::npos || rest.back() != ')') {
            SendConsole(LOGSEVERITY_ERROR, "SyntaxError: call needs PATH(ARGUMENTS)", source, line);
            return;
        }
        std::string r = CallPageFunction(frameId, rest.substr(0, paren),
                                         rest.substr(paren + 1, rest.size() - paren - 2), line);
        // The 11 characters of the prefix are replaced: "exception: TypeError: x" is shown as
        // "Uncaught TypeError: x". A normal result is dropped.
        if (r.compare(0, 11, "exception: ") == 0) {
            SendConsole(LOGSEVERITY_ERROR, "Uncaught " + r.substr(11), source, line);
        }
        return;
    }
    if (cmd == "set") {
        // The first equals sign splits path from value, so the value may contain more of them.
        size_t eq = rest.find('=');
        if (eq == std::string::npos || !context) {
            SendConsole(LOGSEVERITY_ERROR, "SyntaxError: set needs PATH = VALUE", source, line);
            return;
        }
        CefRefPtr<CefV8Context> ctx = context;
        ctx->Enter();
        CefRefPtr<CefV8Value> parent;
        std::string last;
        // The resolved value itself is not used. The parent object and the last name are what
        // SetValue needs below.
        ResolveV8Path(V8GlobalOf(ctx), Trim(rest.substr(0, eq)), &parent, &last);
        std::vector<CefRefPtr<CefV8Value>> values;
        std::string error;
        // Exactly one value is wanted. When the text parses but gives none or several, error is
        // empty and "one value" is shown instead.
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
        // For "scrollsize 800 600" the page function gets the integers 800 and 600. Without two
        // numbers, a context or the function, the page is not called.
        if (sscanf(rest.c_str(), "%d %d", &w, &h) == 2 && context) {
            CefRefPtr<CefV8Context> ctx = context;
            ctx->Enter();
            CefRefPtr<CefV8Value> fn =
                ResolveV8Path(V8GlobalOf(ctx), "scene.onScrollableSizeChange", nullptr, nullptr);
            if (fn && fn->IsFunction()) {
                CefV8ValueList args = {CefV8Value::CreateInt(w), CefV8Value::CreateInt(h)};
                fn->ExecuteFunction(nullptr, args);
            }
            ctx->Exit();
        }
        // Sent whether or not the page has the function, so the browser process still learns of
        // the directive.
        SendAction(frameId, line, t);
        return;
    }
    if (cmd == "crash" || cmd == "oom") {
        Log(LOGSEVERITY_WARNING, "renderer ends on the page's request (%s)", cmd.c_str());
        // In-process, ending the renderer would end the browser too, so the request is sent as an
        // action instead.
        if (inProcess_) {
            SendAction(frameId, line, cmd);
            return;
        }
        // _Exit runs no destructors or exit handlers. On Windows WaitForStatus turns this code
        // into TS_PROCESS_OOM.
        if (cmd == "oom")
            std::_Exit(static_cast<int>(0xE0000008u));
        __builtin_trap();
    }
    // Sent trimmed but with its letters unchanged; only the copy used for comparing was lowered.
    SendAction(frameId, line, t);
}

// Takes one message from the browser process: a kind byte, then the fields in a fixed order. All
// fields are read first and r.ok() is checked before they are used, so a truncated message changes
// nothing, except in a directive list, where the entries before the break have already run.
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
            // The browser takes the frame in its constructor, so the frame comes first and gets
            // its pointer back afterwards. No context exists yet; the first commit creates it.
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
            int64 frameId = r.I64();
            CefRefPtr<CefProcessMessage> m = r.Message();
            if (!r.ok()) {
                Log(LOGSEVERITY_ERROR, "renderer received a malformed process message");
                break;
            }
            Deliver(PID_BROWSER, m, frameId);
            break;
        }
        case kB2RExecuteJavaScript: {
            int64 frameId = r.I64();
            std::string code = r.Str().ToString();
            std::string url = r.Str().ToString();
            int line = r.I32();
            if (r.ok() && FindFrame(frameId))
                RecordScript(code, url, line, frameId);
            break;
        }
        case kB2RDirectives: {
            int64 frameId = r.I64();
            int count = r.I32();
            // count comes from the message, so r.ok() ends the loop when the data runs out early.
            // quit_ ends it when a directive has led to Abandon.
            for (int i = 0; r.ok() && i < count && !quit_; ++i) {
                int line = r.I32();
                std::string text = r.Str().ToString();
                // A directive may remove or replace the frame: it is looked up for each.
                CefRefPtr<RFrame> frame = FindFrame(frameId);
                // Line and text were read even if the frame is gone, which keeps the reader in
                // step with the entries that follow.
                if (r.ok() && frame)
                    RunDirective(frame.get(), line, text);
            }
            break;
        }
        case kB2RSubFrameCommit: {
            int64 frameId = r.I64();
            std::string name = r.Str().ToString();
            std::string url = r.Str().ToString();
            if (r.ok())
                CommitSubFrame(frameId, name, url);
            break;
        }
        case kB2RFrameDetached: {
            int64 frameId = r.I64();
            if (r.ok())
                DetachSubFrame(frameId);
            break;
        }
        case kB2RBrowserDestroyed: {
            // Contexts are released while the handler can still use the browser, sub-frames before
            // the main frame. Then the handler hears of the end, and only after that is the
            // browser cut off.
            DetachSubFrames();
            ReleaseContext(frame_.get());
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
    // When an option is repeated the last one counts. The log is opened before the channel, so a
    // failed connection can be reported.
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
        // Read blocks without the lock, which is taken only to add a frame. The main loop can
        // therefore go on while the reader waits for data.
        while (shared->channel->Read(frame)) {
            std::lock_guard<std::mutex> lock(shared->mu);
            shared->inbox.push_back(frame);
            shared->cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(shared->mu);
        // Set under the lock, so the waiting thread cannot miss the change between its test and
        // its sleep.
        shared->ended = true;
        shared->cv.notify_all();
    });
    side.Start();
    while (!side.quit()) {
        std::string frame;
        {
            std::unique_lock<std::mutex> lock(shared->mu);
            shared->cv.wait(lock, [&] { return shared->ended || !shared->inbox.empty(); });
            // The end of the channel alone does not stop the loop: frames that arrived before it
            // are still handled, and only an empty inbox ends it.
            if (shared->inbox.empty())
                break;
            frame = std::move(shared->inbox.front());
            shared->inbox.pop_front();
        }
        // The lock is released by now, so a long directive does not keep the reader from taking in
        // more frames.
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

// Accepts an extension only on a thread where a renderer is current and still starting, in
// practice from OnRenderThreadCreated or OnWebKitInitialized. Calls at other times or from other
// threads are logged and get false.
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
