// Engine internals shared by the implementation files (not part of the interface).
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cef.h"

namespace engine_impl {

// ---- Logging ---------------------------------------------------------------------------------
void LogOpen(const std::string& path, int severity);
void LogClose();
void Log(cef_log_severity_t severity, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string LogPath();
int LogSeverity();

// ---- Text helpers ----------------------------------------------------------------------------
std::string Utf16ToUtf8(const std::u16string& s);
std::u16string Utf8ToUtf16(const std::string& s);
std::string Lower(std::string s);
std::string Trim(const std::string& s);
const char* ErrorName(int code);

// ---- Wire format (messages between browser and renderer) --------------------------------------
class WireWriter {
public:
    void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void I32(int32_t v);
    void I64(int64_t v);
    void F64(double v);
    void Str(const CefString& s);
    void Bytes(const std::string& b);
    void Value(CefRefPtr<CefValue> v);
    void List(CefRefPtr<CefListValue> v);
    void Dict(CefRefPtr<CefDictionaryValue> v);
    void Message(CefRefPtr<CefProcessMessage> m);
    std::string& data() { return out_; }

private:
    std::string out_;
};

class WireReader {
public:
    explicit WireReader(const std::string& in) : in_(in) {}
    bool ok() const { return ok_; }
    uint8_t U8();
    int32_t I32();
    int64_t I64();
    double F64();
    CefString Str();
    std::string Bytes();
    CefRefPtr<CefListValue> List(int depth = 0);
    CefRefPtr<CefDictionaryValue> Dict(int depth = 0);
    // The received message is read-only, as the receiver of a real message sees it.
    CefRefPtr<CefProcessMessage> Message();

private:
    bool Need(size_t n);
    // A little-endian unsigned integer of `bytes` bytes; 0 when the input is too short.
    uint64_t Little(int bytes);
    void ReadInto(CefRefPtr<CefListValue> list, size_t index, int depth);
    void ReadInto(CefRefPtr<CefDictionaryValue> dict, const CefString& key, int depth);
    const std::string& in_;
    size_t pos_ = 0;
    bool ok_ = true;
};

void MarkReadOnly(CefRefPtr<CefProcessMessage> message);

// Messages from the browser to a renderer.
enum BrowserToRenderer : uint8_t {
    kB2RInit = 1,
    kB2RCommit,
    kB2RProcessMessage,
    kB2RExecuteJavaScript,
    kB2RDirectives,
    kB2RBrowserDestroyed,
    kB2RQuit,
    // A sub-frame's document committed (its first one creates the frame), and a sub-frame gone.
    kB2RSubFrameCommit,
    kB2RFrameDetached,
};
// Messages from a renderer to the browser.
enum RendererToBrowser : uint8_t {
    kR2BHello = 1,
    kR2BProcessMessage,
    kR2BConsole,
    kR2BAction,
};

// ---- Threads and queues ----------------------------------------------------------------------
typedef std::function<void()> Task;

void PostUI(Task task);
void PostIO(Task task);
bool OnUIThread();
bool OnIOThread();

// ---- Renderer side ---------------------------------------------------------------------------
class RendererSide;
// Runs the renderer loop of a sub-process (see CefExecuteProcess); returns the exit code.
int RunRendererProcess(CefRefPtr<CefApp> app, const std::vector<std::string>& args);

// The renderer currently running on this thread (for CefRegisterExtension and the V8 model).
RendererSide* CurrentRenderer();

// ---- V8 model hooks --------------------------------------------------------------------------
class V8ContextImpl;
CefRefPtr<CefV8Context> NewV8Context(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
void InvalidateV8Context(CefRefPtr<CefV8Context> context);
CefRefPtr<CefV8Value> V8GlobalOf(CefRefPtr<CefV8Context> context);
// Parses a comma-separated list of literals. Each "function" literal becomes a function that
// calls on_callback with its number (from 1 in the list) and its arguments described as text.
bool ParseV8Literals(const std::string& text, std::vector<CefRefPtr<CefV8Value>>& out,
                     std::function<void(int, const std::string&)> on_callback, std::string& error);
std::string DescribeV8(CefRefPtr<CefV8Value> value);
CefRefPtr<CefV8Value> ResolveV8Path(CefRefPtr<CefV8Value> global, const std::string& path,
                                    CefRefPtr<CefV8Value>* parent, std::string* last);
void V8PreventExtensions(CefRefPtr<CefV8Value> object);
bool V8DefineThrowingProperty(CefRefPtr<CefV8Value> object, const CefString& key,
                              const CefString& message);
int V8PropertyAttributes(CefRefPtr<CefV8Value> object, const CefString& key);
bool V8SetArrayLength(CefRefPtr<CefV8Value> array, uint32_t length);

// ---- URL helpers -----------------------------------------------------------------------------
struct ParsedUrl {
    bool valid = false;
    std::string spec, scheme, userinfo, host, port, path, query, fragment, origin;
};
ParsedUrl ParseUrl(const std::string& url);

// ---- Platform --------------------------------------------------------------------------------
namespace platform {
int ProcessId();
uint64_t ThreadId();
FILE* OpenAppend(const std::string& path_utf8);
std::string ExecutablePath();
// The process's own arguments where the platform keeps them (Windows); false elsewhere.
bool ProcessArguments(std::vector<std::string>& args);

// A duplex byte channel to another process.
class Channel {
public:
    virtual ~Channel() {}
    virtual bool Write(const std::string& frame) = 0;
    // Blocks for the next frame; false at the end of the channel.
    virtual bool Read(std::string& frame) = 0;
    virtual void Close() = 0;
};

// A renderer sub-process of this executable.
class ChildProcess {
public:
    virtual ~ChildProcess() {}
    virtual Channel* channel() = 0;
    virtual int pid() = 0;
    // Waits for the process to end (up to timeout_ms) and maps its exit to a termination
    // status; -1 for a normal exit (code 0), -2 when it is still running.
    virtual int WaitForStatus(int timeout_ms) = 0;
    virtual void Kill() = 0;
};
// Null where the platform has no sub-process renderer.
std::unique_ptr<ChildProcess> SpawnRenderer(const std::vector<std::string>& args);
// The channel to the browser process of a renderer started with these arguments.
std::unique_ptr<Channel> ConnectToParent(const std::vector<std::string>& args);
bool KillProcess(int pid);
}  // namespace platform

// ---- Engine core -----------------------------------------------------------------------------
bool EngineRunning();
const CefSettings& Settings();
CefRefPtr<CefApp> BrowserApp();
// The application given to CefExecuteProcess in this process (serves in-process renderers).
CefRefPtr<CefApp> ExecuteApp();
CefRefPtr<CefSchemeHandlerFactory> FindSchemeFactory(const std::string& scheme,
                                                     const std::string& host);
CefRefPtr<CefRequest> NewRequest(cef_resource_type_t type, cef_transition_type_t transition);
CefRefPtr<CefCommandLine> NewCommandLine();
bool& DefaultReadFlag();
bool& DefaultSkipFlag();

// Browsers (browser.cpp).
void ShutdownBrowsers();
// Runs the queued work of in-process renderers; true when there was some.
bool PumpRenderers();
bool RenderersBusy();
void ResetCookies();

// ---- Live objects ----------------------------------------------------------------------------
// A member of each engine object an application is handed references to (browsers, frames,
// navigation entries, dialog callbacks, requests, responses): counts the live ones, so that a
// test can see that an application gives back every reference it took.
class LiveObject {
public:
    LiveObject();
    LiveObject(const LiveObject&);
    LiveObject& operator=(const LiveObject&) { return *this; }
    ~LiveObject();
    static int Count();
};

// ---- Engine state for the testing API ---------------------------------------------------------
struct EngineHooks;
EngineHooks& Hooks();
void ResetEngineForTests();
bool PumpUntilIdle(int timeout_ms);

}  // namespace engine_impl
