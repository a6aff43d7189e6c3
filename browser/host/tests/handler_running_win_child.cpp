// The browser handler on the engine's running face: a real browser with a real renderer
// sub-process (this same program). It loads a page served by a scheme handler factory, answers
// the page's confirm dialog, exchanges the renderer's messages through the process-message
// codec, kills the renderer and closes the browser. Argument: the folder for the program's log
// file. Exit code 0 when every step happened; the failing step is printed otherwise.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "browser/host/browser_process_handler.h"
#include "browser/host/tests/recording_listener.h"
#include "core/log/log.h"
#include "core/log/log_file.h"
#include "engine/cef.h"
#include "engine/testing/engine_testing.h"
#include "engine/testing/running_child.h"

namespace {

using engine::testing::HtmlPage;
using engine::testing::PumpUntil;

using vrx::browser::BrowserProcessHandler;
using vrx::browser::CefMessageSerializer;

// The renderer side: answers "CleanWl" as the renderer bridge does, and sends one log line.
class Renderer : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override {
        if (message->GetName() != "CleanWl")
            return false;
        // The log line goes out before the cleared message. The browser side waits for the latter,
        // so once it arrives the log line has been handled too and its absence from the rings
        // means something.
        frame->SendProcessMessage(
            PID_BROWSER, CefMessageSerializer::CreateOnDiagMsgMessage(7, "renderer line\nsecond"));
        frame->SendProcessMessage(PID_BROWSER, CefMessageSerializer::CreateOnWlClearedMessage());
        return true;
    }

private:
    IMPLEMENT_REFCOUNTING(Renderer);
};

// The confirm directive opens a dialog while the page runs, and the page writes the answer to the
// console, where the main program looks for it.
const char kIndex[] =
    "<html><head><title>Handler running face</title></head><body>\n"
    "<script type=\"text/x-engine\">\n"
    "confirm Keep going?\n"
    "</script></body></html>";

// Gives the same page for every URL of the host it is registered for.
class Factory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         const CefString&, CefRefPtr<CefRequest>) override {
        return new HtmlPage(kIndex);
    }

private:
    IMPLEMENT_REFCOUNTING(Factory);
};

// Lets Fail() print the events seen so far; null until the listener in main() exists.
vrx::browser::testing::RecordingListener* g_listener = nullptr;

// Lists the recorded events, because the last one before the failure usually shows how far the run
// came. The caller returns the value as the exit code.
int Fail(const char* step) {
    printf("handler running face: FAILED at %s\n", step);
    if (g_listener) {
        for (const std::string& e : g_listener->events)
            printf("  %s\n", e.c_str());
    }
    fflush(stdout);
    CefShutdown();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CefRefPtr<Renderer> renderer = new Renderer();
    // The engine starts this program again for its sub-processes. There the call does the
    // sub-process's work and returns its exit code; in the browser process it returns a negative
    // value and main() goes on. The renderer object is needed for the former, so it is passed here
    // and not to CefInitialize().
    int code = CefExecuteProcess(CefMainArgs(GetModuleHandleW(nullptr)), renderer.get(), nullptr);
    if (code >= 0)
        return code;
    if (argc < 2)
        return Fail("arguments");
    LogFileWriter::Instance()->InitLogFile(qel::basic_string(argv[1]));

    CefSettings settings;
    settings.windowless_rendering_enabled = 1;
    if (!CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, nullptr, nullptr))
        return Fail("initialize");
    if (!CefRequestContext::GetGlobalContext()->RegisterSchemeHandlerFactory("https", "run-host",
                                                                             new Factory()))
        return Fail("register factory");
    // Taken after the factory is registered, since that object stays alive past the handler and
    // would otherwise look like a leak at the end.
    int liveBefore = engine::testing::LiveObjectCount();

    vrx::browser::testing::RecordingListener listener;
    g_listener = &listener;
    vrx::browser::BrowserConfig config;
    config.startUrl = "https://run-host/index.html";
    CefRefPtr<BrowserProcessHandler> handler = BrowserProcessHandler::Create(
        &listener, config, CefRect(0, 0, 200, 150), vrx::browser::PaintMode::Buffer);
    if (!handler)
        return Fail("create handler");
    // Nothing is pumped between creating the handler and this call, so the entry is in place
    // before the start page is browsed.
    handler->AddWhitelistEntry("https://run-host/.*", vrx::browser::WhitelistPermission::Navigation,
                               true, {});
    if (!PumpUntil([&] { return listener.Count("page-load-completed") > 0; }, 20000))
        return Fail("page load");
    if (!listener.Has("page-load-completed https://run-host/index.html 200 0") ||
        !listener.Has("title Handler running face") ||
        listener.Count("paint 0 {0,0,200,150}") == 0 ||
        listener.IndexOf("address https://run-host/index.html") < 0)
        return Fail("load events");
    // The page's confirm dialog waits for the client's answer.
    if (!PumpUntil([&] { return !listener.dialogs.empty(); }, 20000))
        return Fail("dialog");
    // Type 1 is the engine's confirm dialog.
    if (listener.dialogs[0].type != 1 || listener.dialogs[0].message != "Keep going?")
        return Fail("dialog contents");
    // The page's script is held until this answer arrives; the id ties it to the dialog that was
    // reported.
    handler->DialogClosed(listener.dialogs[0].id, vrx::browser::DialogResult::Accept,
                          qel::basic_string());
    if (!PumpUntil([&] { return listener.Count("console 2 confirm -> true") > 0; }, 20000))
        return Fail("dialog answer");
    int rendererPid = engine::testing::RendererProcessId();
    // If the renderer ran in this process, killing it below would end the test itself.
    if (rendererPid == 0 || rendererPid == static_cast<int>(GetCurrentProcessId()))
        return Fail("renderer sub-process");

    handler->GetBrowser()->GetMainFrame()->SendProcessMessage(
        PID_RENDERER, CefMessageSerializer::CreateCleanWlMessage());
    if (!PumpUntil([&] { return listener.Has("permissions-cleared"); }, 20000))
        return Fail("renderer messages");
    // The renderer's log line went to the log file only.
    char ring[8192];
    // Looks through the three rings for the text sent by the renderer; finding it in one of them
    // is the failure.
    for (int id = 0; id < 3; ++id) {
        ReadDiagLog(id, ring, sizeof(ring), 0);
        if (strstr(ring, "renderer line") != nullptr)
            return Fail("renderer line kept out of the rings");
    }

    // Ending the process from outside looks like a crash to the engine, which must then tell the
    // handler that the renderer is gone.
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(rendererPid));
    if (!h || !TerminateProcess(h, 1))
        return Fail("kill renderer");
    CloseHandle(h);
    if (!PumpUntil([&] { return listener.Count("renderer-terminated") > 0; }, 20000))
        return Fail("termination report");
    if (!listener.Has("renderer-terminated 6"))
        return Fail("termination reason");

    // Closing must still work with the renderer dead, and it is reported once.
    handler->Shutdown();
    if (!PumpUntil([&] { return listener.Has("browser-closed"); }, 20000))
        return Fail("close");
    if (listener.Count("browser-closed") != 1 || handler->GetBrowser())
        return Fail("closed once");
    // Objects may be released a little after the close is reported, so the count is given time to
    // fall back to the value taken before the handler was created.
    if (!PumpUntil([&] { return engine::testing::LiveObjectCount() == liveBefore; }, 5000)) {
        printf("live objects: %d before, %d after\n", liveBefore,
               engine::testing::LiveObjectCount());
        return Fail("live objects");
    }
    // The local reference must be the last one. If something else still held the handler, clearing
    // it below would not destroy it before CefShutdown().
    if (!handler->HasOneRef())
        return Fail("handler references");
    handler = nullptr;
    CefShutdown();
    printf("handler running face: OK (renderer %d)\n", rendererPid);
    return 0;
}
