// A browser process of the engine's running face whose renderer sub-process (this same program
// with --type=renderer) runs the renderer application. The browser registers a function and
// whitelists the page, the page's directive calls it, the call arrives here through a real
// process message, the browser answers with the callback and the page's function runs; a line
// the renderer logs arrives as "OnDiagMsg" and is written to this process's log file.
// Argument: the folder of the log file. Exit code 0 when every step happened.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "browser/host/cef_message_serializer.h"
#include "core/log/log.h"
#include "core/log/log_file.h"
#include "engine/cef.h"
#include "engine/testing/engine_testing.h"
#include "engine/testing/running_child.h"
#include "renderer/render_process_handler.h"

namespace {

using engine::testing::HtmlPage;
using engine::testing::PumpUntil;

using vrx::browser::CefMessageSerializer;
using vrx::browser::JSVariable;

// The host must match the one the factory is registered for, and the same text is whitelisted,
// because the renderer checks the main frame's address on each page call.
const char kPageUrl[] = "https://bridge-host/index.html";

// The call passes a number, a string, an array and a function, one of each kind that
// OnRegisteredFunctionCalled checks.
const char kPage[] =
    "<html><title>Bridge</title><script type=\"text/x-engine\">\n"
    "call window.scene.notify(1, \"a\", [true], function)\n"
    "</script></html>";

// The request is not looked at, so every address under the registered host gets the same page.
class Factory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         const CefString&, CefRefPtr<CefRequest>) override {
        return new HtmlPage(kPage);
    }

private:
    IMPLEMENT_REFCOUNTING(Factory);
};

// Plays the browser host. Renderer messages enter through OnProcessMessageReceived, codec_ turns
// them into the IBrowserDelegate calls below, and those set flags that main waits for.
class Client : public CefClient,
               public CefRenderHandler,
               public CefDisplayHandler,
               public CefLifeSpanHandler,
               public CefMessageSerializer::IBrowserDelegate {
public:
    Client() : codec_(static_cast<CefMessageSerializer::IBrowserDelegate*>(this)) {}
    // Filled by main before it starts pumping, since answering the page's call needs it.
    CefRefPtr<CefBrowser> browser;
    // Flags are set and never cleared, so an event that arrives during an earlier wait still
    // counts when main gets to its own wait.
    bool called = false, argumentsRight = false, callbackRan = false, diag = false, closed = false;

    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    // Windowless rendering asks the client for the view size, which must not be empty.
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& r) override { r = CefRect(0, 0, 160, 120); }
    void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*, int,
                 int) override {}
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { closed = true; }
    bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString& message,
                          const CefString&, int) override {
        // What the page's function does when the browser runs it.
        if (message.ToString() == "callback 1(\"back\", 7)")
            callbackRan = true;
        // False leaves the message to the engine's normal console output.
        return false;
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        if (source == PID_RENDERER)
            codec_.HandleMessage(message);
        return true;
    }

    void OnRegisteredFunctionCalled(const qel::basic_string& name,
                                    const qel::vector<JSVariable>& arguments) override {
        // The renderer registers a scroll-size function of its own, so calls under other names are
        // possible and are skipped.
        if (!(name == qel::basic_string("notify")))
            return;
        // Set before the arguments are checked, so main can tell a call that never came from one
        // with wrong arguments.
        called = true;
        // The size is tested first, which keeps the indexing in range. The page's integer 1 is
        // expected as a double, because numbers cross the bridge in that form.
        argumentsRight = arguments.size() == 4 && arguments[0] == JSVariable::MakeDouble(1) &&
                         arguments[1] == JSVariable::MakeString("a") &&
                         arguments[2] == JSVariable::MakeArray({JSVariable::MakeBool(true)}) &&
                         arguments[3].IsFunction();
        if (!argumentsRight)
            return;
        // These two values produce the console text "callback 1("back", 7)" that OnConsoleMessage
        // looks for. The function id sent with them lets the renderer find the page's function
        // again.
        qel::vector<JSVariable> back;
        back.push_back(JSVariable::MakeString("back"));
        back.push_back(JSVariable::MakeDouble(7));
        browser->GetMainFrame()->SendProcessMessage(
            PID_RENDERER, CefMessageSerializer::CreateExecuteJSCallbackMessage(
                              arguments[3].GetFunctionId(), back));
    }
    // The message carries a level and a text but no channel, so the channel is named here. The
    // line is written before diag is set, so main cannot finish ahead of it.
    void OnDiagMsg(int32_t level, const qel::basic_string& text) override {
        // As the browser host writes the renderer's lines.
        LogFileWriter::Instance()->WriteLine(static_cast<LogLevel>(level), "VRX_Renderer", text);
        if (std::string(text.c_str()).find("failed to add URL to whitelist") != std::string::npos)
            diag = true;
    }
    // main sends neither the command to clear the whitelist nor a reset, so these replies are not
    // awaited.
    void OnWlCleared() override {}
    void OnResetCompleted() override {}

private:
    CefMessageSerializer codec_;
    IMPLEMENT_REFCOUNTING(Client);
};

int Fail(const char* step) {
    // Printed and flushed before the shutdown, so the failed step is visible even if shutting down
    // does not finish.
    printf("bridge running face: FAILED at %s\n", step);
    fflush(stdout);
    CefShutdown();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CefRefPtr<vrx::browser::RenderProcessHandler> app = new vrx::browser::RenderProcessHandler();
    // In the renderer sub-process this call runs until that process ends and returns its exit
    // code, 0 or more. In the browser process it returns -1 at once and main goes on.
    int code = CefExecuteProcess(CefMainArgs(GetModuleHandleW(nullptr)), app.get(), nullptr);
    if (code >= 0)
        return code;
    // Placed after the sub-process branch, so it applies to the browser process alone.
    if (argc < 2)
        return 3;
    LogFileWriter::Instance()->InitLogFile(argv[1]);

    CefSettings settings;
    settings.windowless_rendering_enabled = 1;
    settings.log_file = std::string(argv[1]) + "\\engine.log";
    // No application object is passed here: the renderer application acts just in the sub-process,
    // through CefExecuteProcess.
    if (!CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, nullptr, nullptr))
        return Fail("initialize");
    // Registered before the browser exists, because creating it starts loading kPageUrl and no
    // real host stands behind that address.
    if (!CefRequestContext::GetGlobalContext()->RegisterSchemeHandlerFactory("https", "bridge-host",
                                                                             new Factory()))
        return Fail("register factory");
    CefRefPtr<Client> client = new Client();
    CefWindowInfo info;
    info.SetAsWindowless(nullptr);
    client->browser = CefBrowserHost::CreateBrowserSync(info, client.get(), kPageUrl,
                                                        CefBrowserSettings(), nullptr, nullptr);
    if (!client->browser)
        return Fail("create browser");
    // The browser's commands reach the renderer before the page commits.
    CefRefPtr<CefFrame> main = client->browser->GetMainFrame();
    // Persistent, so if the command arrives before the page's context is created, the renderer
    // stores the function and OnContextCreated defines it.
    main->SendProcessMessage(PID_RENDERER,
                             CefMessageSerializer::CreateRegJSFuncMessage("scene", "notify", true));
    main->SendProcessMessage(PID_RENDERER,
                             CefMessageSerializer::CreateAddWlEntryMessage(kPageUrl, 4, false));
    // Refused by the renderer's whitelist: its warning is the renderer's log line.
    main->SendProcessMessage(PID_RENDERER,
                             CefMessageSerializer::CreateAddWlEntryMessage("no scheme", 4, false));

    if (!PumpUntil([&] { return client->called; }, 30000))
        return Fail("page call");
    // Read after the page's call, when a renderer must be running. An id of 0 or this process's
    // own id would mean that the call did not cross a process boundary.
    int rendererPid = engine::testing::RendererProcessId();
    if (rendererPid == 0 || rendererPid == static_cast<int>(GetCurrentProcessId()))
        return Fail("renderer sub-process");
    if (!client->argumentsRight)
        return Fail("call arguments");
    if (!PumpUntil([&] { return client->callbackRan; }, 30000))
        return Fail("callback");
    if (!PumpUntil([&] { return client->diag; }, 30000))
        return Fail("renderer log line");

    // True forces the close without letting the page's unload handlers hold it up.
    client->browser->GetHost()->CloseBrowser(true);
    client->browser = nullptr;
    // CefShutdown may run only after the browser has closed, which OnBeforeClose reports through
    // this flag.
    if (!PumpUntil([&] { return client->closed; }, 30000))
        return Fail("close");
    CefShutdown();
    // Printed last, so OK also means that the shutdown returned.
    printf("bridge running face: OK (renderer %d)\n", rendererPid);
    return 0;
}
