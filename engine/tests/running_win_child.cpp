// A minimal client of the engine's running face: it starts the engine, creates a browser that
// loads a page served by a scheme handler factory, checks the paint size, sees the page's
// sub-frame load and get its own context in the renderer sub-process (this same program),
// exchanges process messages with the renderer through both frames and kills the renderer. Exit
// code 0 when every step happened; the failing step is printed otherwise.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/cef.h"
#include "engine/testing/engine_testing.h"
#include "engine/testing/running_child.h"

namespace {

using engine::testing::HtmlPage;
using engine::testing::PumpUntil;

// The renderer half. main hands it to CefExecuteProcess only, so it acts in the sub-process, while
// the browser process starts the engine without an app.
class PongRenderer : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    // Tells the browser of every sub-frame context: its frame, as the renderer sees it.
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        // The main frame's context is not reported, so a "subframe-context" message always speaks
        // of a sub-frame.
        if (frame->IsMain())
            return;
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("subframe-context");
        m->GetArgumentList()->SetString(0, frame->GetURL());
        // The parent is checked for null first. The next flag tells whether the context handed in
        // is the one the frame itself reports.
        m->GetArgumentList()->SetBool(1, frame->GetParent() && frame->GetParent()->IsMain());
        m->GetArgumentList()->SetBool(2, frame->GetV8Context()->IsSame(context));
        // Sent through the frame that got the context, so the browser side can compare the
        // identifier of the receiving frame with that of the loaded one.
        frame->SendProcessMessage(PID_BROWSER, m);
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override {
        if (message->GetName() != "ping")
            return false;
        CefRefPtr<CefProcessMessage> pong = CefProcessMessage::Create("pong");
        // The changed number shows that the argument was read and not just echoed, and the process
        // id shows which process answered.
        pong->GetArgumentList()->SetInt(0, message->GetArgumentList()->GetInt(0) + 1);
        pong->GetArgumentList()->SetInt(1, static_cast<int>(GetCurrentProcessId()));
        pong->GetArgumentList()->SetBool(2, frame->IsMain());
        frame->SendProcessMessage(PID_BROWSER, pong);
        return true;
    }

private:
    IMPLEMENT_REFCOUNTING(PongRenderer);
};

class Factory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         const CefString&, CefRefPtr<CefRequest> r) override {
        if (r->GetURL().ToString() == "https://run-host/child.html")
            return new HtmlPage("<html><title>Child</title></html>");
        // Any other URL gets the main page. Its script block is not JavaScript but a line for the
        // engine, which makes it load the child page as a sub-frame.
        return new HtmlPage(
            "<html><title>Running face</title><script type=\"text/x-engine\">\n"
            "subframe https://run-host/child.html\n</script></html>");
    }

private:
    IMPLEMENT_REFCOUNTING(Factory);
};

// The browser half. Its callbacks only note what happened in the public fields; main pumps the
// engine until the fields it waits for are set and then checks the values.
class Client : public CefClient,
               public CefRenderHandler,
               public CefLoadHandler,
               public CefRequestHandler,
               public CefLifeSpanHandler {
public:
    bool paintedRightSize = false, loaded = false, pong = false, terminated = false, closed = false;
    bool subLoaded = false, subContext = false, subContextRight = false, pongFromMain = false;
    // The status starts at -1, which no termination status uses, so a value left unset cannot pass
    // for a real one.
    int pongValue = 0, pongPid = 0, status = -1;
    int64 subId = 0, subContextId = 0, pongFrame = 0;
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& r) override { r = CefRect(0, 0, 200, 150); }
    void OnPaint(CefRefPtr<CefBrowser>, PaintElementType type, const RectList&, const void* buffer,
                 int w, int h) override {
        // Only a view paint of the size given by GetViewRect counts; popup paints or other sizes
        // leave the flag false.
        if (type == PET_VIEW && w == 200 && h == 150 && buffer)
            paintedRightSize = true;
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int code) override {
        if (code == 200 && frame->IsMain())
            loaded = true;
        if (code == 200 && !frame->IsMain()) {
            subLoaded = true;
            // Kept for later: the context message must come from the frame with this identifier,
            // and main uses it to look the frame up.
            subId = frame->GetIdentifier();
        }
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                  CefProcessId source, CefRefPtr<CefProcessMessage> m) override {
        if (source == PID_RENDERER && m->GetName() == "pong") {
            pong = true;
            pongValue = m->GetArgumentList()->GetInt(0);
            pongPid = m->GetArgumentList()->GetInt(1);
            // True only when the renderer's flag and the browser's own frame agree, so a message
            // delivered to the wrong frame shows up.
            pongFromMain = m->GetArgumentList()->GetBool(2) && frame->IsMain();
            pongFrame = frame->GetIdentifier();
        }
        if (source == PID_RENDERER && m->GetName() == "subframe-context") {
            subContext = true;
            subContextId = frame->GetIdentifier();
            // Joins the renderer's three answers with the browser's view of the frame, so main has
            // a single flag to test.
            subContextRight = !frame->IsMain() &&
                              m->GetArgumentList()->GetString(0) == "https://run-host/child.html" &&
                              m->GetArgumentList()->GetBool(1) && m->GetArgumentList()->GetBool(2);
        }
        return true;
    }
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, TerminationStatus s) override {
        terminated = true;
        status = s;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { closed = true; }

private:
    IMPLEMENT_REFCOUNTING(Client);
};

// Flushes before the shutdown, so the name of the step is out even if shutting down does not
// return. The result is main's exit code.
int Fail(const char* step) {
    printf("running face: FAILED at %s\n", step);
    fflush(stdout);
    CefShutdown();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CefRefPtr<PongRenderer> renderer = new PongRenderer();
    // This program is also started as the engine's sub-process. There the call runs until the
    // sub-process ends and returns its exit code; in the browser process it returns -1 at once. It
    // therefore has to come before CefInitialize.
    int code = CefExecuteProcess(CefMainArgs(GetModuleHandleW(nullptr)), renderer.get(), nullptr);
    if (code >= 0)
        return code;

    CefSettings settings;
    settings.windowless_rendering_enabled = 1;
    if (argc > 1)
        settings.log_file = argv[1];
    if (!CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, nullptr, nullptr))
        return Fail("initialize");
    // Registered before the browser exists, so that its very first load already finds the factory.
    if (!CefRequestContext::GetGlobalContext()->RegisterSchemeHandlerFactory("https", "run-host",
                                                                             new Factory()))
        return Fail("register factory");
    CefRefPtr<Client> client = new Client();
    CefWindowInfo info;
    info.SetAsWindowless(nullptr);
    CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(
        info, client.get(), "https://run-host/index.html", CefBrowserSettings(), nullptr, nullptr);
    if (!browser)
        return Fail("create browser");
    if (!PumpUntil([&] { return client->loaded && client->paintedRightSize; }, 20000))
        return Fail("load and paint");
    // Zero or this process's own id would mean that no separate renderer is running, and the later
    // kill would have the wrong target.
    int rendererPid = engine::testing::RendererProcessId();
    if (rendererPid == 0 || rendererPid == static_cast<int>(GetCurrentProcessId()))
        return Fail("renderer sub-process");

    // The page's sub-frame: its own load, then its own context in the renderer sub-process.
    if (!PumpUntil([&] { return client->subLoaded && client->subContext; }, 20000))
        return Fail("sub-frame load and context");
    // The load and the context must belong to the same frame, and the browser must know exactly
    // two frames: the page and its child.
    if (!client->subContextRight || client->subContextId != client->subId ||
        browser->GetFrameCount() != 2 || !browser->GetFrame(client->subId))
        return Fail("sub-frame identity");

    CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("ping");
    ping->GetArgumentList()->SetInt(0, 41);
    browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, ping);
    if (!PumpUntil([&] { return client->pong; }, 20000))
        return Fail("pong");
    // 41 was sent, so 42 must come back, from the renderer's process and through the main frame.
    if (client->pongValue != 42 || client->pongPid != rendererPid || !client->pongFromMain)
        return Fail("pong contents");
    // The same through the sub-frame: it arrives there and the answer comes back from it.
    client->pong = false;
    browser->GetFrame(client->subId)->SendProcessMessage(PID_RENDERER, ping);
    if (!PumpUntil([&] { return client->pong; }, 20000))
        return Fail("sub-frame pong");
    if (client->pongFromMain || client->pongFrame != client->subId)
        return Fail("sub-frame pong frame");

    // Asks only for the right to terminate. The exit code 1 given below is what makes the engine
    // report the process as killed, not as crashed.
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(rendererPid));
    if (!h || !TerminateProcess(h, 1))
        return Fail("kill renderer");
    CloseHandle(h);
    if (!PumpUntil([&] { return client->terminated; }, 20000))
        return Fail("termination report");
    if (client->status != TS_PROCESS_WAS_KILLED)
        return Fail("termination status");

    browser->GetHost()->CloseBrowser(true);
    // The local reference is dropped before pumping, and CefShutdown comes only after
    // OnBeforeClose, since no browser may be open at that point.
    browser = nullptr;
    if (!PumpUntil([&] { return client->closed; }, 20000))
        return Fail("close");
    CefShutdown();
    printf("running face: OK (renderer %d)\n", rendererPid);
    return 0;
}
