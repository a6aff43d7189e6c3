// Process functions, the UI queue, the IO thread, the engine log and the request context.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/src/hooks.h"

namespace engine_impl {

// The hash the engine claims to have. When it differs from CEF_API_HASH_PLATFORM,
// CefExecuteProcess returns 0 and CefInitialize fails; ResetEngineForTests puts the matching value
// back.
std::string& ReportedApiHash();

// ---- Log -------------------------------------------------------------------------------------

namespace {
// Guards the log variables below. It is not recursive, so code holding it must not call Log.
std::mutex g_logMu;
FILE* g_logFile = nullptr;
std::string g_logPath;
int g_logMin = LOGSEVERITY_INFO;
std::string g_logRole = "browser";

const char* SeverityName(int s) {
    switch (s) {
        case LOGSEVERITY_VERBOSE:
            return "VERBOSE";
        case LOGSEVERITY_INFO:
            return "INFO";
        case LOGSEVERITY_WARNING:
            return "WARNING";
        case LOGSEVERITY_ERROR:
            return "ERROR";
        case LOGSEVERITY_FATAL:
            return "FATAL";
        default:
            return "INFO";
    }
}
}  // namespace

void SetLogRole(const std::string& role) {
    std::lock_guard<std::mutex> lock(g_logMu);
    g_logRole = role;
}

// May be called again to switch files, since the previous one is closed first. With an empty path
// or LOGSEVERITY_DISABLE no file is opened and Log drops its messages, though LogPath still
// reports the path given here.
void LogOpen(const std::string& path, int severity) {
    std::lock_guard<std::mutex> lock(g_logMu);
    if (g_logFile)
        fclose(g_logFile);
    g_logFile = nullptr;
    g_logPath = path;
    g_logMin = severity == LOGSEVERITY_DEFAULT ? LOGSEVERITY_INFO : severity;
    if (!path.empty() && severity != LOGSEVERITY_DISABLE)
        g_logFile = platform::OpenAppend(path);
}

void LogClose() {
    std::lock_guard<std::mutex> lock(g_logMu);
    if (g_logFile)
        fclose(g_logFile);
    g_logFile = nullptr;
}

std::string LogPath() {
    std::lock_guard<std::mutex> lock(g_logMu);
    return g_logPath;
}

int LogSeverity() {
    std::lock_guard<std::mutex> lock(g_logMu);
    return g_logMin;
}

// Takes no lock but g_logMu, so it can be called with the engine's other locks held. Messages are
// cut at 2047 characters by the buffer.
void Log(cef_log_severity_t severity, const char* format, ...) {
    std::lock_guard<std::mutex> lock(g_logMu);
    if (!g_logFile || severity < g_logMin)
        return;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    cef_time_t t;
    cef_time_now(&t);
    // The stamp is month and day, then time with milliseconds: 7 March, 14:05:09.042 is written as
    // 0307/140509.042.
    fprintf(g_logFile, "[%d:%s:%02d%02d/%02d%02d%02d.%03d:%s] %s\n", platform::ProcessId(),
            g_logRole.c_str(), t.month, t.day_of_month, t.hour, t.minute, t.second, t.millisecond,
            SeverityName(severity), text);
    // Flushed after each line, so that lines already logged are not lost in the stdio buffer if
    // the process ends abruptly.
    fflush(g_logFile);
}

// ---- State -----------------------------------------------------------------------------------

namespace {

// The state has three locks: mu for the settings, application and running flag, queueMu for both
// task queues and the IO thread, schemeMu for the factories. The functions below take them one
// after another rather than nested, and run tasks and application callbacks with none of them
// held.
struct Core {
    std::mutex mu;
    bool running = false;
    CefSettings settings;
    CefRefPtr<CefApp> app;
    CefRefPtr<CefApp> executeApp;
    CefRefPtr<CefBrowserProcessHandler> processHandler;
    CefRefPtr<CefCommandLine> commandLine;
    std::thread::id uiThread;

    std::mutex queueMu;
    // Signalled when a UI task is posted and when an IO task finishes, the two events
    // PumpUntilIdle may be waiting for.
    std::condition_variable activity;
    std::deque<Task> ui;

    std::thread io;
    std::deque<Task> ioQueue;
    // Counts tasks taken off ioQueue but not finished. Without it an empty queue would look idle
    // while its last task was still running.
    int ioRunning = 0;
    bool ioStop = false;
    std::condition_variable ioCv;

    std::mutex schemeMu;
    // Keyed by lowercase scheme and domain. An empty domain stands for any host that has no entry
    // of its own.
    std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> factories;
};

// Never freed, so that threads and late callers can still reach the state while the process exits.
Core& C() {
    static Core* core = new Core();
    return *core;
}

// Set only on the IO thread itself, so that any thread can ask without a lock.
thread_local bool t_onIoThread = false;

// The process's arguments: the platform's own where it keeps them, else those given.
std::vector<std::string> Arguments(const CefMainArgs& args) {
    std::vector<std::string> argv;
    if (!platform::ProcessArguments(argv)) {
        // Null entries are skipped, so the result may be shorter than argc.
        for (int i = 0; i < args.argc; ++i) {
            if (args.argv && args.argv[i])
                argv.push_back(args.argv[i]);
        }
    }
    return argv;
}

// Holds queueMu except while a task runs, so tasks can post more work. A stop request ends the
// loop only once the queue is empty: tasks queued before the stop still run.
void IoMain() {
    Core& c = C();
    std::unique_lock<std::mutex> lock(c.queueMu);
    while (true) {
        c.ioCv.wait(lock, [&] { return c.ioStop || !c.ioQueue.empty(); });
        if (c.ioQueue.empty() && c.ioStop)
            break;
        Task t = std::move(c.ioQueue.front());
        c.ioQueue.pop_front();
        ++c.ioRunning;
        lock.unlock();
        t();
        // Releases whatever the task captured while the lock is off and the task still counts as
        // running. The destructors may then post tasks, and the engine is not taken for idle
        // before they are done.
        t = nullptr;
        lock.lock();
        --c.ioRunning;
        c.activity.notify_all();
    }
}

// Does nothing if the thread already exists. The new thread cannot pass the lock in IoMain until
// this function releases it, by which time c.io is assigned.
void StartIo() {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.queueMu);
    if (c.io.joinable())
        return;
    c.ioStop = false;
    c.io = std::thread([] {
        t_onIoThread = true;
        IoMain();
    });
}

// Must not be called from the IO thread, which cannot join itself. Once ioStop is set PostIO
// refuses new tasks, so the queue can only shrink.
void StopIo() {
    Core& c = C();
    {
        std::lock_guard<std::mutex> lock(c.queueMu);
        if (!c.io.joinable())
            return;
        c.ioStop = true;
        c.ioCv.notify_all();
    }
    // Joined with queueMu released, because IoMain needs that lock to finish its tasks and see the
    // stop. Afterwards c.io is no longer joinable, which lets a later StartIo create a new thread.
    c.io.join();
    // Declared outside the lock's scope, so any tasks left over are destroyed after queueMu is
    // released.
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(c.queueMu);
        dropped.swap(c.ioQueue);
    }
}

// Registration is only logged; nothing is stored, and an empty name is the one case answered with
// false.
class SchemeRegistrarImpl : public CefSchemeRegistrar {
public:
    bool AddCustomScheme(const CefString& scheme_name, int options) override {
        Log(LOGSEVERITY_INFO, "custom scheme registered: %s (options %d)",
            scheme_name.ToString().c_str(), options);
        return !scheme_name.empty();
    }
};

// The single context there is: it always calls itself global, and its cookies are those of the
// global manager.
class RequestContextImpl : public CefRequestContext {
public:
    bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
    bool IsGlobal() override { return true; }
    CefString GetCachePath() override { return EngineRunning() ? Settings().cache_path : ""; }
    CefRefPtr<CefCookieManager> GetCookieManager(
        CefRefPtr<CefCompletionCallback> callback) override {
        return CefCookieManager::GetGlobalManager(callback);
    }
    bool RegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                      CefRefPtr<CefSchemeHandlerFactory> factory) override {
        std::string scheme = Lower(scheme_name.ToString());
        std::string domain = Lower(domain_name.ToString());
        if (!EngineRunning() || scheme.empty()) {
            Log(LOGSEVERITY_ERROR, "scheme handler factory refused: %s://%s", scheme.c_str(),
                domain.c_str());
            return false;
        }
        {
            EngineHooks& h = Hooks();
            std::lock_guard<std::recursive_mutex> lock(h.mu);
            // Zero refuses, a positive number counts down, and a negative one means no limit. Set
            // to 2, it lets two calls through and refuses the third. A call that removes a factory
            // uses up a count as well.
            if (h.schemeRegistrationsLeft == 0) {
                Log(LOGSEVERITY_ERROR, "scheme handler factory refused (test): %s://%s",
                    scheme.c_str(), domain.c_str());
                return false;
            }
            if (h.schemeRegistrationsLeft > 0)
                --h.schemeRegistrationsLeft;
        }
        Core& c = C();
        std::lock_guard<std::mutex> lock(c.schemeMu);
        // A null factory removes the entry for this scheme and domain, and succeeds even if there
        // was none.
        if (factory) {
            c.factories[std::make_pair(scheme, domain)] = factory;
        } else {
            c.factories.erase(std::make_pair(scheme, domain));
        }
        Log(LOGSEVERITY_INFO, "scheme handler factory registered: %s://%s", scheme.c_str(),
            domain.c_str());
        return true;
    }
    bool ClearSchemeHandlerFactories() override {
        Core& c = C();
        // Outlives the lock below, so the factories are released without schemeMu held and their
        // destructors may call back into the context.
        std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> old;
        {
            std::lock_guard<std::mutex> lock(c.schemeMu);
            old.swap(c.factories);
        }
        Log(LOGSEVERITY_INFO, "scheme handler factories cleared");
        return true;
    }

private:
    IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

std::atomic<bool> g_quitLoop{false};

}  // namespace

bool EngineRunning() {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.running;
}
// The reference stays valid for the whole process, but its contents do not: CefInitialize
// overwrites them and CefShutdown resets them to defaults.
const CefSettings& Settings() {
    return C().settings;
}
CefRefPtr<CefApp> BrowserApp() {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.app;
}
CefRefPtr<CefApp> ExecuteApp() {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.executeApp;
}

// An exact domain wins over the entry with an empty domain. With "app" registered for "one" and
// for "", host "one" gets the first factory and "two" the second. The arguments are compared as
// given against lowercase keys, so callers pass lower case.
CefRefPtr<CefSchemeHandlerFactory> FindSchemeFactory(const std::string& scheme,
                                                     const std::string& host) {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.schemeMu);
    auto it = c.factories.find(std::make_pair(scheme, host));
    if (it != c.factories.end())
        return it->second;
    it = c.factories.find(std::make_pair(scheme, std::string()));
    if (it != c.factories.end())
        return it->second;
    return nullptr;
}

// Can be called from any thread, and queues the task even if the engine is not running. The two
// locks are taken in turn and both released before the handler is told, because the application
// may pump or post from inside OnScheduleMessagePumpWork.
void PostUI(Task task) {
    Core& c = C();
    CefRefPtr<CefBrowserProcessHandler> handler;
    {
        std::lock_guard<std::mutex> lock(c.queueMu);
        c.ui.push_back(std::move(task));
        c.activity.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(c.mu);
        handler = c.processHandler;
    }
    if (handler)
        handler->OnScheduleMessagePumpWork(0);
}

void PostIO(Task task) {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.queueMu);
    if (!c.io.joinable() || c.ioStop)
        return;  // the engine is going down: the task is dropped
    c.ioQueue.push_back(std::move(task));
    c.ioCv.notify_all();
}

// Before start and after shutdown there is no UI thread yet to compare with, so any thread is
// accepted.
bool OnUIThread() {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.running ? c.uiThread == std::this_thread::get_id() : true;
}

bool OnIOThread() {
    return t_onIoThread;
}

// Takes the whole queue in one swap and runs it unlocked. Tasks posted meanwhile wait for the next
// pass, so a task that keeps reposting itself cannot hold the caller here. The return value says
// whether there was anything to run.
static bool RunUiTasksOnce() {
    Core& c = C();
    std::deque<Task> tasks;
    {
        std::lock_guard<std::mutex> lock(c.queueMu);
        tasks.swap(c.ui);
    }
    for (auto& t : tasks) {
        t();
        t = nullptr;
    }
    return !tasks.empty();
}

// Returns true once the UI queue, the IO thread and the renderers have been quiet for two passes,
// and false when the time runs out first. A timeout of zero or less returns false without running
// anything.
bool PumpUntilIdle(int timeout_ms) {
    Core& c = C();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int quiet = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        bool worked = RunUiTasksOnce();
        // PumpRenderers stands on the left of the || so that it is called even when UI tasks have
        // already run.
        worked = PumpRenderers() || worked;
        bool idle;
        {
            std::unique_lock<std::mutex> lock(c.queueMu);
            idle = c.ui.empty() && c.ioQueue.empty() && c.ioRunning == 0 && !RenderersBusy();
            // Sleeps only when IO work is all that is left, since UI and renderer work needs this
            // thread to go on. The 5 ms limit makes the loop look at its deadline again even if no
            // signal comes.
            if (!idle && c.ui.empty() && !RenderersBusy()) {
                c.activity.wait_for(lock, std::chrono::milliseconds(5));
            }
        }
        if (idle && !worked) {
            // Two quiet passes in a row: nothing was in flight between them.
            if (++quiet >= 2)
                return true;
        } else {
            quiet = 0;
        }
    }
    return false;
}

EngineHooks& Hooks() {
    static EngineHooks* hooks = new EngineHooks();
    return *hooks;
}

void ResetEngineForTests() {
    // A running engine is shut down first, while the hooks are still as the test set them; only
    // then are they reset.
    if (EngineRunning())
        CefShutdown();
    {
        EngineHooks& h = Hooks();
        std::lock_guard<std::recursive_mutex> lock(h.mu);
        h.testFace = true;
        h.failNextInitialize = false;
        h.failNextCreateBrowser = false;
        // Minus one means unlimited registrations; zero would refuse them all.
        h.schemeRegistrationsLeft = -1;
        h.paintInsideWasResized = false;
        h.served.clear();
        h.failUrls.clear();
        h.certErrors.clear();
        h.certificates.clear();
        h.rec = engine::testing::Recorded();
        h.staleFrameAfterResize = false;
        h.creations.clear();
    }
    ReportedApiHash() = CEF_API_HASH_PLATFORM;
    ResetCookies();
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    c.executeApp = nullptr;
}

}  // namespace engine_impl

using namespace engine_impl;

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* windows_sandbox_info) {
    if (ReportedApiHash() != CEF_API_HASH_PLATFORM)
        return 0;
    std::vector<std::string> argv = Arguments(args);
    {
        Core& c = C();
        std::lock_guard<std::mutex> lock(c.mu);
        // Kept whatever the process type turns out to be, so ExecuteApp also works in the browser
        // process.
        c.executeApp = application;
    }
    std::string type;
    // Starts at 1 to skip the program name. If --type= is given more than once, the last one
    // counts.
    for (size_t i = 1; i < argv.size(); ++i) {
        if (argv[i].compare(0, 7, "--type=") == 0)
            type = argv[i].substr(7);
    }
    // Minus one tells the caller that this is the browser process and it should carry on to
    // CefInitialize. Any other result is an exit code for a child process.
    if (type.empty())
        return -1;
    if (type == "renderer")
        return RunRendererProcess(application, argv);
    // Only renderers have work to do here; other child types end at once with success.
    return 0;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void* windows_sandbox_info) {
    // One-based position of this attempt in the record, zero meaning none. Attempts are recorded
    // before any check, so refused ones show up too, and the last step below marks this one
    // accepted.
    size_t call = 0;
    Record([&](engine::testing::Recorded& r) {
        engine::testing::InitializeRecord record;
        record.settings = settings;
        record.sandbox_info = windows_sandbox_info != nullptr;
        r.initializes.push_back(record);
        call = r.initializes.size();
    });
    if (ReportedApiHash() != CEF_API_HASH_PLATFORM)
        return false;
    {
        EngineHooks& h = Hooks();
        std::lock_guard<std::recursive_mutex> lock(h.mu);
        if (h.failNextInitialize) {
            // Cleared as it is used, so only one start fails.
            h.failNextInitialize = false;
            return false;
        }
    }
    // The running face's start failure on demand, for programs that a test starts as processes.
    const char* failStart = std::getenv("VRX_ENGINE_FAIL_INITIALIZE");
    if (failStart != nullptr && std::strcmp(failStart, "1") == 0)
        return false;
    Core& c = C();
    {
        std::lock_guard<std::mutex> lock(c.mu);
        // Only one engine can run at a time, and the UI queue is run by the caller, so a request
        // for a separate message loop thread is refused.
        if (c.running || settings.multi_threaded_message_loop)
            return false;
    }
    // Opened only after the checks above, so a refused second start leaves the running engine's
    // log alone.
    LogOpen(settings.log_file.ToString(), settings.log_severity);
    Log(LOGSEVERITY_INFO, "engine starting: %s, api hash %s", CEF_VERSION, cef_api_hash(0));
    Log(LOGSEVERITY_INFO, "settings: windowless %d, external pump %d, locale '%s', cache '%s'",
        settings.windowless_rendering_enabled, settings.external_message_pump,
        settings.locale.ToString().c_str(), settings.cache_path.ToString().c_str());
    Log(LOGSEVERITY_INFO, "settings: background %#010x, ignore certificate errors %d",
        static_cast<unsigned>(settings.background_color), settings.ignore_certificate_errors);
    Log(LOGSEVERITY_INFO, "product version: %s", settings.product_version.ToString().c_str());

    CefRefPtr<CefCommandLine> commandLine = NewCommandLine();
    std::vector<std::string> argv = Arguments(args);
    // Holds pointers into the strings of argv, which must stay unchanged until InitFromArgv has
    // returned.
    std::vector<const char*> raw;
    for (auto& a : argv)
        raw.push_back(a.c_str());
    if (!settings.command_line_args_disabled && !raw.empty()) {
        commandLine->InitFromArgv(static_cast<int>(raw.size()), raw.data());
    }
    // Called after the arguments are parsed, so the application sees them and can add to them. The
    // switches recorded and logged next include its changes.
    if (application)
        application->OnBeforeCommandLineProcessing(CefString(), commandLine);
    {
        std::vector<CefString> av;
        commandLine->GetArgv(av);
        Record([&](engine::testing::Recorded& r) {
            r.switches.clear();
            for (size_t i = 1; i < av.size(); ++i)
                r.switches.push_back(av[i].ToString());
        });
        Log(LOGSEVERITY_INFO, "command line: %s",
            commandLine->GetCommandLineString().ToString().c_str());
    }
    if (application) {
        // Lives on the stack, so the application may use the registrar only during this call.
        SchemeRegistrarImpl registrar;
        application->OnRegisterCustomSchemes(&registrar);
    }
    {
        std::lock_guard<std::mutex> lock(c.mu);
        c.settings = settings;
        c.app = application;
        c.processHandler = application ? application->GetBrowserProcessHandler() : nullptr;
        c.commandLine = commandLine;
        // The thread that calls CefInitialize becomes the UI thread. This is set under the same
        // lock as running, so OnUIThread never sees one without the other.
        c.uiThread = std::this_thread::get_id();
        c.running = true;
    }
    StartIo();
    CefRefPtr<CefBrowserProcessHandler> handler = c.processHandler;
    if (handler) {
        // Asked directly during initialization, while OnContextInitialized is queued and comes
        // only when the caller first pumps.
        CefString value = "engine-initialize";
        bool answered = handler->ExtraStringQuery(value);
        Log(LOGSEVERITY_INFO, "extra string query answered %s ('%s')", answered ? "true" : "false",
            value.ToString().c_str());
        PostUI([handler] { handler->OnContextInitialized(); });
    }
    Record([call](engine::testing::Recorded& r) {
        // A Reset from inside the application's callbacks may have cleared the record.
        if (call != 0 && call <= r.initializes.size())
            r.initializes[call - 1].accepted = true;
    });
    Log(LOGSEVERITY_INFO, "engine initialized");
    return true;
}

// The order matters: browsers close while both queues still work, then the IO thread finishes its
// tasks, then the UI work those tasks posted is run. Only after that is the state cleared. Does
// nothing if the engine is not running.
void CefShutdown() {
    Core& c = C();
    if (!EngineRunning())
        return;
    Log(LOGSEVERITY_INFO, "engine shutting down");
    ShutdownBrowsers();
    // At most 100 passes, so tasks that keep posting new ones cannot block the shutdown. Renderers
    // are pumped only in a pass that found no UI tasks.
    for (int i = 0; i < 100 && (RunUiTasksOnce() || PumpRenderers()); ++i) {
    }
    StopIo();
    for (int i = 0; i < 100 && (RunUiTasksOnce() || PumpRenderers()); ++i) {
    }
    {
        std::lock_guard<std::mutex> lock(c.schemeMu);
        c.factories.clear();
    }
    CefRefPtr<CefApp> app;
    CefRefPtr<CefBrowserProcessHandler> handler;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        c.running = false;
        // Moved into locals so that the references held here are dropped when the function
        // returns, with c.mu released; a destructor may then call back into the engine.
        app.swap(c.app);
        handler.swap(c.processHandler);
        c.commandLine = nullptr;
        c.settings = CefSettings();
    }
    {
        std::lock_guard<std::mutex> lock(c.queueMu);
        // Whatever the bounded passes left over is dropped unrun, so it cannot turn up in a later
        // CefInitialize.
        c.ui.clear();
    }
    ResetCookies();
    Log(LOGSEVERITY_INFO, "engine shut down");
    LogClose();
}

// One pass only: tasks posted during it wait for the next call.
void CefDoMessageLoopWork() {
    if (!EngineRunning())
        return;
    RunUiTasksOnce();
    PumpRenderers();
}

void CefRunMessageLoop() {
    // Reset on entry, so a quit asked for before the loop starts has no effect.
    g_quitLoop = false;
    while (!g_quitLoop && EngineRunning()) {
        CefDoMessageLoopWork();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
void CefQuitMessageLoop() {
    g_quitLoop = true;
}
void CefEnableHighDPISupport() {}
void CefSetOSModalLoop(bool) {}

namespace engine_impl {
namespace {
struct SandboxInfo {
    int marker = 0x5A5A;
};

// Creations minus destructions, so a test can tell whether a program released what it created.
std::atomic<int> g_liveSandboxInfos{0};
}  // namespace

int LiveSandboxInfos() {
    return g_liveSandboxInfos.load();
}

}  // namespace engine_impl

void* cef_sandbox_info_create() {
    ++engine_impl::g_liveSandboxInfos;
    return new engine_impl::SandboxInfo();
}
void cef_sandbox_info_destroy(void* sandbox_info) {
    // A null pointer is not counted, which keeps the count from going below zero; deleting null
    // does nothing.
    if (sandbox_info != nullptr)
        --engine_impl::g_liveSandboxInfos;
    delete static_cast<engine_impl::SandboxInfo*>(sandbox_info);
}

// Null before the first successful CefInitialize and again after CefShutdown.
CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    Core& c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.commandLine;
}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
    static CefRequestContext* context = [] {
        CefRequestContext* rc = new RequestContextImpl();
        rc->AddRef();  // lives for the process
        return rc;
    }();
    return context;
}

bool CefCurrentlyOn(CefThreadId threadId) {
    // Stricter than OnUIThread, which says yes on any thread while the engine is stopped.
    if (threadId == TID_UI)
        return EngineRunning() && OnUIThread();
    if (threadId == TID_IO)
        return OnIOThread();
    if (threadId == TID_RENDERER)
        return CurrentRenderer() != nullptr;
    // Every other thread id is served by the single IO thread, matching where CefPostTask sends
    // such tasks.
    return OnIOThread();
}

// True means the task was accepted, not that it has run. Renderer tasks are refused here, as are
// all tasks while the engine is stopped.
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
    if (!task)
        return false;
    if (threadId == TID_UI) {
        if (!EngineRunning())
            return false;
        PostUI([task] { task->Execute(); });
        return true;
    }
    if (threadId == TID_RENDERER)
        return false;
    if (!EngineRunning())
        return false;
    PostIO([task] { task->Execute(); });
    return true;
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms) {
    // No timers: a delayed task runs at the next opportunity.
    return CefPostTask(threadId, task);
}
