// A browser on the engine's test face whose in-process renderer runs the renderer application,
// with the browser side of the process messages decoded by the browser-mode codec.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/host/cef_message_serializer.h"
#include "core/log/log.h"
#include "engine/cef.h"
#include "engine/testing/engine_testing.h"
#include "renderer/render_process_handler.h"

namespace renderertest {

namespace et = engine::testing;
using vrx::browser::CefMessageSerializer;
using vrx::browser::JavascriptHandler;
using vrx::browser::JSVariable;
using vrx::browser::RenderProcessHandler;

// One page call in decoded form, held in standard containers so that tests can inspect it after
// the message is gone.
struct Call {
    std::string name;
    std::vector<JSVariable> arguments;
};

// What reaches the browser process from the renderer.
class BrowserSide : public CefClient,
                    public CefDisplayHandler,
                    public CefRenderHandler,
                    public CefMessageSerializer::IBrowserDelegate {
public:
    std::vector<Call> calls;
    std::vector<std::pair<int, std::string>> diag;
    std::vector<std::string> console;
    int wlCleared = 0, resetCompleted = 0;

    // The codec gets this object as its delegate, so messages passed to HandleMessage come back as
    // the On... calls below, which record them.
    BrowserSide() : codec_(static_cast<CefMessageSerializer::IBrowserDelegate*>(this)) {}
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& r) override { r = CefRect(0, 0, 64, 48); }
    void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*, int,
                 int) override {}
    bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString& m,
                          const CefString&, int) override {
        console.push_back(m.ToString());
        // False lets the engine go on with its normal console output; the line has been recorded
        // either way.
        return false;
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> m) override {
        // Only messages from the renderer are decoded, but each message is reported as handled.
        if (source == PID_RENDERER)
            codec_.HandleMessage(m);
        return true;
    }
    void OnRegisteredFunctionCalled(const qel::basic_string& name,
                                    const qel::vector<JSVariable>& arguments) override {
        Call c;
        c.name = name.c_str();
        for (const JSVariable& v : arguments)
            c.arguments.push_back(v);
        calls.push_back(c);
    }
    void OnDiagMsg(int32_t level, const qel::basic_string& text) override {
        diag.emplace_back(level, text.c_str());
    }
    void OnWlCleared() override { ++wlCleared; }
    void OnResetCompleted() override { ++resetCompleted; }
    // Matches part of a line, so a test need not know what the logger puts around the text.
    // ConsoleCount, in contrast, compares whole lines.
    bool HasDiag(const std::string& part) const {
        for (const auto& d : diag) {
            if (d.second.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    int ConsoleCount(const std::string& line) const {
        int n = 0;
        for (const auto& c : console)
            n += c == line ? 1 : 0;
        return n;
    }

private:
    CefMessageSerializer codec_;
    IMPLEMENT_REFCOUNTING(BrowserSide);
};

// Log lines of one channel, as a sink sees them.
struct LogCapture {
    std::vector<std::string> lines;
    // The log calls a plain function with the pointer given at registration, so the capture object
    // is recovered from `user`. A null text is stored as an empty line, since a std::string cannot
    // be built from null.
    static void Sink(void* user, LogLevel, const char*, const char* text) {
        static_cast<LogCapture*>(user)->lines.push_back(text ? text : "");
    }
    bool Has(const std::string& part) const {
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
};

// SetUp serves content for this URL, and Open loads it by default.
const char kPage[] = "https://page-host/index.html";

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        et::Reset();
        // Added before the renderer application is made, so that its earliest lines on this
        // channel are captured too.
        AddLogSink(&log_, LogLevel::NOISE, "VRX_Browser", &LogCapture::Sink);
        // The fixture keeps its own reference so that tests can look at the application's
        // functions, variables, whitelist and frame handlers directly.
        app_ = new RenderProcessHandler();
        // CefExecuteProcess returns -1 in the browser process, meaning that start-up should
        // continue. The renderer application is handed over here, while CefInitialize below gets
        // none.
        ASSERT_EQ(CefExecuteProcess(CefMainArgs(), app_.get(), nullptr), -1);
        CefSettings settings;
        settings.windowless_rendering_enabled = 1;
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
        side_ = new BrowserSide();
        et::ServeUrl(kPage, "<title>page</title>");
    }
    void TearDown() override {
        // A test may have closed the browser and cleared the member already, so this can be empty.
        if (browser_)
            browser_->GetHost()->CloseBrowser(true);
        browser_ = nullptr;
        // Lets the close finish before shutdown, after the fixture's browser reference has been
        // dropped.
        et::RunUntilIdle();
        CefShutdown();
        et::Reset();
        // The log holds a raw pointer to log_, so the sink has to be removed before the fixture is
        // destroyed.
        RemoveLogSink(&log_);
        app_ = nullptr;
    }
    // With pump false the page load stays queued, which lets a test send commands before the
    // page's context exists.
    void Open(const std::string& url = kPage, bool pump = true) {
        CefWindowInfo info;
        info.SetAsWindowless(nullptr);
        browser_ = CefBrowserHost::CreateBrowserSync(info, side_.get(), url, CefBrowserSettings(),
                                                     nullptr, nullptr);
        ASSERT_TRUE(browser_);
        if (pump) {
            ASSERT_TRUE(et::RunUntilIdle());
        }
    }
    // Sends a browser command through the main frame, as the browser process does.
    void Send(CefRefPtr<CefProcessMessage> m) {
        browser_->GetMainFrame()->SendProcessMessage(PID_RENDERER, m);
        // Pumping here means that the command has been carried out, and any reply recorded in
        // side_, when Send returns. Page calls do not go through Send, so tests pump after those
        // themselves.
        ASSERT_TRUE(et::RunUntilIdle());
    }
    // Flag 4 is the permission that page calls need; tests pass another value to show that it is
    // not enough.
    void Whitelist(const std::string& url, int flags = 4) {
        Send(CefMessageSerializer::CreateAddWlEntryMessage(url.c_str(), flags, false));
    }
    // Registrations persist unless a test says otherwise, so they are also applied to contexts
    // created later.
    void RegFunc(const char* scope, const char* name, bool persist = true) {
        Send(CefMessageSerializer::CreateRegJSFuncMessage(scope, name, persist));
    }
    void RegVar(const char* scope, const char* name, const JSVariable& value, bool persist = true) {
        Send(CefMessageSerializer::CreateRegJSVarMessage(scope, name, persist, value));
    }
    CefRefPtr<JavascriptHandler> HandlerOf(int64 frame_id) {
        auto it = app_->FrameHandlers().find(frame_id);
        // Returns an empty reference for a frame without a handler, so a test can check for one
        // without adding an entry to the map.
        return it == app_->FrameHandlers().end() ? nullptr : it->second;
    }
    // Looks the handler up on each call, so it follows the main frame's current id; a browser must
    // be open.
    CefRefPtr<JavascriptHandler> MainHandler() {
        return HandlerOf(browser_->GetMainFrame()->GetIdentifier());
    }
    // The value at a dotted path in a context; empty when absent.
    static CefRefPtr<CefV8Value> At(CefRefPtr<CefV8Context> ctx, const std::string& path) {
        // The walk starts at the global object and goes one name deeper per round. For "scene.f"
        // the first round takes "scene" and sets start to 6; the second finds no more dots, takes
        // "f" and stops. The context must be entered by the caller.
        CefRefPtr<CefV8Value> v = ctx->GetGlobal();
        size_t start = 0;
        while (v && start <= path.size()) {
            size_t dot = path.find('.', start);
            std::string part = path.substr(start, dot == std::string::npos ? dot : dot - start);
            // The object test comes first because a path may run into a number or string. HasValue
            // keeps a missing property apart from one that is present but undefined: a missing one
            // gives an empty reference, which ends the loop.
            v = v->IsObject() && v->HasValue(part) ? v->GetValue(part) : nullptr;
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        return v;
    }

    // Declared first, so it is destroyed after the members below.
    LogCapture log_;
    CefRefPtr<RenderProcessHandler> app_;
    CefRefPtr<BrowserSide> side_;
    CefRefPtr<CefBrowser> browser_;
};

}  // namespace renderertest
