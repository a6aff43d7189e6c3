// The engine's unit-test face: load sequence, resource handler driving, paints, directives,
// process messages, script values, renderer termination and failures on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/tests/test_client.h"

using enginetest::IndexOf;
using enginetest::RecordingClient;
namespace et = engine::testing;

namespace {

// Serves a fixed page; for the driving tests it answers Open as told.
class PageHandler : public CefResourceHandler {
public:
    // Each mode is one answer to Open. kAtOnce and kFail set handle_request, to go on or to give
    // up at once. The two "later" modes leave it false and return true, so the engine waits for
    // the callback. The legacy modes return false with it unset, which sends the engine to
    // ProcessRequest.
    enum OpenMode { kAtOnce, kContinueLater, kCancelLater, kFail, kLegacyContinue, kLegacyFail };
    // A length of -1 means that the size is not known, and the body then ends when Read returns
    // false.
    PageHandler(std::string body, OpenMode mode, int64 length)
        : body_(std::move(body)), mode_(mode), length_(length) {}

    bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
              CefRefPtr<CefCallback> callback) override {
        switch (mode_) {
            case kAtOnce:
                handle_request = true;
                return true;
            case kContinueLater:
            case kCancelLater: {
                handle_request = false;
                bool go = mode_ == kContinueLater;
                // The thread gets its own reference to the callback and a copy of the choice, so
                // it does not use the handler itself.
                threads_.emplace_back([callback, go] {
                    // The pause lets Open return first, so that the answer arrives while the
                    // engine is waiting for it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (go) {
                        callback->Continue();
                    } else {
                        callback->Cancel();
                    }
                    callback->Continue();  // a second answer is harmless
                });
                return true;
            }
            case kFail:
                handle_request = true;
                return false;
            // Both legacy modes end up here.
            default:
                handle_request = false;
                return false;
        }
    }
    // Reached only when Open declines in the legacy way. The flag lets the tests tell which path
    // was taken. Continue is called before this method returns, so the engine has to accept an
    // answer given from inside the call.
    bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
        legacy = true;
        if (mode_ == kLegacyFail)
            return false;
        callback->Continue();
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString&) override {
        response->SetStatus(200);
        response->SetMimeType("text/html");
        length = length_;
    }
    bool Read(void* out, int want, int& read, CefRefPtr<CefResourceReadCallback> cb) override {
        ++reads;
        // At most 7 bytes go out per call, and never more than the engine's buffer holds. The 16
        // bytes of "<title>T</title>" thus take reads of 7, 7 and 2, then a last call that returns
        // false to end the body.
        size_t n = std::min<size_t>(static_cast<size_t>(want),
                                    std::min<size_t>(7, body_.size() - offset_));
        if (n == 0) {
            read = 0;
            return false;
        }
        memcpy(out, body_.data() + offset_, n);
        offset_ += n;
        read = static_cast<int>(n);
        return true;
    }
    void Cancel() override { canceled = true; }
    // Destroying a std::thread that has not been joined ends the program, so the answering threads
    // are waited for here.
    ~PageHandler() override {
        for (auto& t : threads_)
            t.join();
    }

    // These are atomic because the engine may call the handler on a thread other than the one
    // running the test. offset_ is plain, so a test should read it only after the load has
    // settled.
    std::atomic<bool> canceled{false};
    std::atomic<bool> legacy{false};
    std::atomic<int> reads{0};
    size_t offset_ = 0;

private:
    std::string body_;
    OpenMode mode_;
    int64 length_;
    std::vector<std::thread> threads_;
    IMPLEMENT_REFCOUNTING(PageHandler);
};

class Factory : public CefSchemeHandlerFactory {
public:
    // Picks the handler for each request. Tests swap this function to change what the host serves
    // without registering the factory again. While it is empty, Create returns null.
    std::function<CefRefPtr<CefResourceHandler>(CefRefPtr<CefRequest>)> make;
    std::atomic<bool> onIo{true};
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         const CefString&, CefRefPtr<CefRequest> r) override {
        // The flag starts true and can only be cleared, so one call from the wrong thread is still
        // visible at the end of the test.
        if (!CefCurrentlyOn(TID_IO))
            onIo = false;
        return make ? make(r) : nullptr;
    }

private:
    IMPLEMENT_REFCOUNTING(Factory);
};

// Registers window.scene.f in every context; page calls become "called" messages carrying the
// arguments as text; "ping" from the browser is answered with "pong".
class TestRenderHandler : public CefRenderProcessHandler, public CefV8Handler, public CefApp {
public:
    // One object serves as the application, its render handler and the script function's handler.
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        // Kept because Execute is given no frame, yet has to send its message through one.
        frame_ = frame;
        CefRefPtr<CefV8Value> scene = CefV8Value::CreateObject(nullptr, nullptr);
        // Hidden from enumeration, which ScriptValuesAttributesGettersAndFunctions checks. The
        // function can still be added afterwards, since the global object holds this same script
        // object and not a copy.
        context->GetGlobal()->SetValue("scene", scene, V8_PROPERTY_ATTRIBUTE_DONTENUM);
        scene->SetValue("f", CefV8Value::CreateFunction("f", this), V8_PROPERTY_ATTRIBUTE_NONE);
    }
    void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                           CefRefPtr<CefV8Context>) override {
        // The stored functions belong to the context that is going away, so they must not be kept
        // or called after it.
        callbacks_.clear();
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        if (message->GetName() == "ping") {
            CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("pong");
            // The text is passed back unchanged, so a test can check that it survives both
            // crossings.
            reply->GetArgumentList()->SetString(0, message->GetArgumentList()->GetString(0));
            frame->SendProcessMessage(PID_BROWSER, reply);
        } else if (message->GetName() == "run-callback" && !callbacks_.empty()) {
            CefRefPtr<CefV8Context> ctx = frame->GetV8Context();
            // A message arrives outside any script call, so the context has to be entered before
            // script values are made or functions run, and left again afterwards.
            ctx->Enter();
            callbacks_[0]->ExecuteFunction(nullptr, {CefV8Value::CreateString("back")});
            ctx->Exit();
        }
        return true;
    }
    bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                 CefRefPtr<CefV8Value>& retval, CefString&) override {
        std::string text;
        for (auto& a : args) {
            // Functions are kept so that a later "run-callback" message can call the first one.
            if (a->IsFunction())
                callbacks_.push_back(a);
            // One letter per argument, by the first check that matches: the arguments 1, "a",
            // [true] and a function give "dsaf". Whole numbers also count as doubles, so 1 becomes
            // "d". Anything not listed gives "?".
            text += std::string(a->IsDouble()     ? "d"
                                : a->IsString()   ? "s"
                                : a->IsBool()     ? "b"
                                : a->IsArray()    ? "a"
                                : a->IsFunction() ? "f"
                                                  : "?");
        }
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("called");
        m->GetArgumentList()->SetString(0, text);
        frame_->SendProcessMessage(PID_BROWSER, m);
        // A fixed result that a test can recognise when it calls the function and reads what comes
        // back.
        retval = CefV8Value::CreateInt(42);
        return true;
    }

private:
    CefRefPtr<CefFrame> frame_;
    std::vector<CefRefPtr<CefV8Value>> callbacks_;
    IMPLEMENT_REFCOUNTING(TestRenderHandler);
};

// Starts the engine before each test and shuts it down afterwards, so that no browser, factory or
// recorded event carries over.
class FaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        et::Reset();
        renderApp_ = new TestRenderHandler();
        // The result -1 means that this is the browser process and start-up should go on. This
        // call is also the only place where the render handler is handed over, as CefInitialize
        // gets no application.
        ASSERT_EQ(CefExecuteProcess(CefMainArgs(), renderApp_.get(), nullptr), -1);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), enginetest::TestSettings(), nullptr, nullptr));
        factory_ = new Factory();
        client_ = new RecordingClient();
    }
    void TearDown() override {
        // The engine is shut down before the testing state is reset, so nothing is still running
        // when the records are cleared.
        CefShutdown();
        et::Reset();
    }
    void Serve(const std::string& body, PageHandler::OpenMode mode = PageHandler::kAtOnce,
               int64 length = -1) {
        std::string b = body;
        // Runs once per request, not when Serve is called, so handler_ is the handler of the
        // latest request and stays null until there is one. The body is captured by value because
        // the caller's string may be gone by then.
        factory_->make = [this, b, mode, length](CefRefPtr<CefRequest>) {
            handler_ = new PageHandler(b, mode, length);
            return handler_;
        };
        ASSERT_TRUE(CefRequestContext::GetGlobalContext()->RegisterSchemeHandlerFactory(
            "https", "test-host", factory_.get()));
    }
    CefRefPtr<CefBrowser> Open(const std::string& url = "https://test-host/page") {
        // The browser starts loading here, and pumping until idle means that the events of a
        // simple load are recorded by the time Open returns. The checks are EXPECT because an
        // ASSERT cannot be used in a function that returns a value.
        CefRefPtr<CefBrowser> b = CefBrowserHost::CreateBrowserSync(
            enginetest::Windowless(), client_.get(), url, CefBrowserSettings(), nullptr, nullptr);
        EXPECT_TRUE(b);
        EXPECT_TRUE(et::RunUntilIdle());
        return b;
    }

    CefRefPtr<TestRenderHandler> renderApp_;
    CefRefPtr<Factory> factory_;
    CefRefPtr<PageHandler> handler_;
    CefRefPtr<RecordingClient> client_;
};

TEST_F(FaceTest, LoadSequenceRunsInOrderWithTheResourceOnTheIoThread) {
    Serve("<html><title>Hello &amp; bye</title></html>");
    CefRefPtr<CefBrowser> b = Open();
    std::vector<std::string> e = client_->Events();
    const char* order[] = {"after-created",
                           "before-browse https://test-host/page",
                           "loading 1",
                           "load-start",
                           "address https://test-host/page",
                           "io resource-request https://test-host/page",
                           "before-resource-load https://test-host/page",
                           "resource-response 200",
                           "title Hello & bye",
                           "paint 0 320x200",
                           "load-end 200",
                           "loading 0"};
    // Each search begins just after the previous match. Other events may come in between, but a
    // step that is missing, or occurs only earlier, gives an index that is not greater than the
    // last one and stops the test.
    int at = -1;
    for (const char* step : order) {
        int next = IndexOf(e, step, at + 1);
        ASSERT_GT(next, at) << "missing or out of order: " << step;
        at = next;
    }
    // Checked after the load because the flag records every call to the factory.
    EXPECT_TRUE(factory_->onIo);
    EXPECT_EQ(b->GetMainFrame()->GetURL().ToString(), "https://test-host/page");
    CefRefPtr<CefNavigationEntry> entry = b->GetHost()->GetVisibleNavigationEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetHttpStatusCode(), 200);
    // The title is stored with "&amp;" already decoded.
    EXPECT_EQ(entry->GetTitle().ToString(), "Hello & bye");
}

TEST_F(FaceTest, RefusedNavigationEndsAfterOnBeforeBrowse) {
    // Must be set before Open, which starts the navigation.
    client_->refuseNavigation = true;
    Serve("x");
    Open();
    EXPECT_TRUE(client_->Has("before-browse https://test-host/page"));
    // Searching without a value rules out both "loading 1" and "loading 0": a refused navigation
    // never enters the loading state, and no request goes out.
    EXPECT_EQ(IndexOf(client_->Events(), "loading"), -1);
    EXPECT_EQ(IndexOf(client_->Events(), "io resource-request"), -1);
}

TEST_F(FaceTest, HostWithoutFactoryFailsWithALoadError) {
    Open("https://nowhere.example/");
    std::vector<std::string> e = client_->Events();
    // No factory has been registered in this test. The load must still finish: the error comes
    // first, then a load end with status 0 and the end of loading, so a client waiting for either
    // is not left hanging.
    int err = IndexOf(e, "load-error -105");
    ASSERT_GE(err, 0);
    EXPECT_GT(IndexOf(e, "load-end 0"), err);
    EXPECT_GT(IndexOf(e, "loading 0"), err);
}

TEST_F(FaceTest, AboutBlankAndDataUrlsLoadLocally) {
    // Nothing is served here. The page comes from the URL itself and still reports status 200.
    Open("data:text/html,<title>Data page</title>");
    EXPECT_TRUE(client_->Has("title Data page"));
    EXPECT_TRUE(client_->Has("load-end 200"));
}

// One way of answering Open, with whether the page should load and whether ProcessRequest should
// be reached.
struct DriveCase {
    PageHandler::OpenMode mode;
    bool loads;
    bool legacy;
};

TEST_F(FaceTest, ResourceHandlerDrivingFollowsOpensAnswers) {
    const DriveCase cases[] = {
        {PageHandler::kAtOnce, true, false},        {PageHandler::kContinueLater, true, false},
        {PageHandler::kCancelLater, false, false},  {PageHandler::kFail, false, false},
        {PageHandler::kLegacyContinue, true, true}, {PageHandler::kLegacyFail, false, true},
    };
    Serve("<title>T</title>");
    CefRefPtr<CefBrowser> b = Open();
    for (const auto& c : cases) {
        std::string body = "<title>T</title>";
        // The case is captured by value because the factory keeps this function after the loop has
        // moved on.
        factory_->make = [this, body, c](CefRefPtr<CefRequest>) {
            handler_ = new PageHandler(body, c.mode, -1);
            return handler_;
        };
        // Every case ends in "loading 0", so events left from the one before would satisfy the
        // wait below at once.
        client_->Clear();
        b->GetMainFrame()->LoadURL("https://test-host/page");
        SCOPED_TRACE(static_cast<int>(c.mode));
        // Waits for the event and not for idleness: in the two "later" modes the answer comes from
        // another thread after 20 ms, and the engine may have nothing to do until then.
        ASSERT_TRUE(enginetest::PumpUntil([&] { return client_->Has("loading 0"); }));
        EXPECT_EQ(client_->Has("load-end 200"), c.loads);
        // A load ends either with status 200 or with this error, never with both.
        EXPECT_EQ(client_->Has("load-error -3"), !c.loads);
        EXPECT_EQ(handler_->legacy.load(), c.legacy);
        // The two modes in which the handler itself refuses are left out, so the test demands
        // neither a Cancel call nor its absence there. A request dropped through the callback must
        // be cancelled, and one that loads must not be.
        if (!c.loads && c.mode != PageHandler::kFail && c.mode != PageHandler::kLegacyFail) {
            EXPECT_TRUE(handler_->canceled);
        }
        if (c.loads) {
            EXPECT_FALSE(handler_->canceled);
        }
    }
}

TEST_F(FaceTest, ReadStopsAtTheResponseLength) {
    // The body has 36 bytes but the headers promise 10. The handler gives up to 7 bytes per call,
    // so stopping at exactly 10 shows that the second Read was offered a buffer of only 3.
    Serve("0123456789abcdefghijklmnopqrstuvwxyz", PageHandler::kAtOnce, 10);
    Open();
    ASSERT_TRUE(handler_);
    EXPECT_EQ(handler_->offset_, 10u);  // chunks of 7: 7 + 3, nothing past the length
    EXPECT_EQ(handler_->reads, 2);
    EXPECT_TRUE(client_->Has("load-end 200"));
}

// Answers every Read with the given result; an asynchronous count is given through the
// callback from another thread.
class BadReadHandler : public CefResourceHandler {
public:
    // An async_count of 0 makes each Read give the fixed answer at once. Any other value is
    // reported late for the first Read, and the fixed answer follows from the second on.
    BadReadHandler(bool answer, int bytes_read, int async_count)
        : answer_(answer), bytesRead_(bytes_read), asyncCount_(async_count) {}
    bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
        handle_request = true;
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length, CefString&) override {
        response->SetStatus(200);
        response->SetMimeType("text/plain");
        length = 10;
    }
    bool Read(void* out, int want, int& read, CefRefPtr<CefResourceReadCallback> cb) override {
        if (asyncCount_ == 0 || calls_++ > 0) {
            read = bytesRead_;
            return answer_;
        }
        // The whole buffer is filled before the thread starts, since the engine may use the bytes
        // as soon as Continue is called.
        memset(out, 'x', static_cast<size_t>(want));
        // Returning true with a count of zero tells the engine to wait for the callback.
        read = 0;
        int n = asyncCount_;
        // The count is copied so that the thread does not reach into the handler.
        thread_ = std::thread([cb, n] { cb->Continue(n); });
        return true;
    }
    void Cancel() override {}
    ~BadReadHandler() override {
        // In the cases that answer at once, no thread was ever started.
        if (thread_.joinable())
            thread_.join();
    }

private:
    bool answer_;
    int bytesRead_;
    int asyncCount_;
    int calls_ = 0;
    std::thread thread_;
    IMPLEMENT_REFCOUNTING(BadReadHandler);
};

TEST_F(FaceTest, ReadAnswersOutsideTheRulesNeitherOverrunNorHang) {
    struct Case {
        bool answer;
        int bytesRead;
        int asyncCount;
        const char* expected;
    };
    // A wrong answer has to end in a visible result. The negative counts must fail the fetch
    // whatever Read returns. In the last case 100 bytes are reported where 10 were promised, so
    // the fetch completes with 10.
    const Case cases[] = {
        // A negative count is an error even when Read answers true.
        {true, -2, 0, "console 4 fetch https://test-host/data failed: net::ERR_FAILED"},
        {false, -2, 0, "console 4 fetch https://test-host/data failed: net::ERR_FAILED"},
        // A late count larger than the Read was offered is cut to the response length.
        {false, 0, 100, "console 2 fetch https://test-host/data -> 200 (10 bytes)"},
    };
    Serve("<title>P</title>");
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        factory_->make = [c](CefRefPtr<CefRequest>) -> CefRefPtr<CefResourceHandler> {
            return new BadReadHandler(c.answer, c.bytesRead, c.asyncCount);
        };
        client_->Clear();
        // The page stays loaded and only the fetch is repeated, each time with a new handler from
        // the factory. An engine that hung on a bad answer would never log the expected line, and
        // the wait would run out.
        et::RunDirectives("fetch https://test-host/data");
        EXPECT_TRUE(enginetest::PumpUntil([&] { return client_->Has(c.expected); }));
    }
}

TEST_F(FaceTest, InputPaintsOnlyWhatChanged) {
    Serve("<title>P</title>");
    CefRefPtr<CefBrowser> b = Open();
    // Drops the paints of the load, so that what is recorded next comes from the mouse move alone.
    et::ClearRecorded();
    CefMouseEvent m;
    m.x = 100;
    m.y = 150;
    b->GetHost()->SendMouseMoveEvent(m, false);
    ASSERT_TRUE(et::RunUntilIdle());
    et::Recorded r = et::Snapshot();
    ASSERT_EQ(r.paints.size(), 1u);
    const auto& p = r.paints[0];
    ASSERT_FALSE(p.dirty.empty());
    bool coversMouse = false;
    long area = 0;
    for (const auto& d : p.dirty) {
        EXPECT_GE(d.x, 0);
        EXPECT_LE(d.x + d.width, 320);
        EXPECT_LE(d.y + d.height, 200);
        // Overlapping rectangles are counted twice, so the sum is never less than the area really
        // covered. It must stay below a quarter of the view, 16,000 of 64,000 pixels.
        area += static_cast<long>(d.width) * d.height;
        if (d.Contains(100, 150))
            coversMouse = true;
    }
    EXPECT_TRUE(coversMouse);
    EXPECT_LT(area, 320L * 200 / 4);
    ASSERT_EQ(r.input_events.size(), 1u);
    EXPECT_EQ(r.input_events[0], "mouse-move x=100 y=150 leave=0 mods=0");

    // Nothing changed: no paint.
    et::ClearRecorded();
    // The same position a second time: the pointer has not moved, so the picture is the same.
    b->GetHost()->SendMouseMoveEvent(m, false);
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(et::Snapshot().paints.empty());
}

TEST_F(FaceTest, ResizePaintsTheNewSizeWhole) {
    Serve("<title>P</title>");
    CefRefPtr<CefBrowser> b = Open();
    client_->width = 64;
    client_->height = 48;
    // Makes the paint happen during WasResized itself, which is why the check below comes without
    // pumping the engine first.
    et::PaintInsideWasResized(true);
    // Removes the paints at the old size.
    client_->Clear();
    b->GetHost()->WasResized();
    EXPECT_TRUE(client_->Has("paint 0 64x48"));  // from inside the call
    et::Recorded r = et::Snapshot();
    ASSERT_FALSE(r.paints.empty());
    // After a resize the old picture is of no use, so one rectangle has to cover the whole new
    // view.
    ASSERT_EQ(r.paints.back().dirty.size(), 1u);
    EXPECT_EQ(r.paints.back().dirty[0], CefRect(0, 0, 64, 48));
}

TEST_F(FaceTest, SharedTextureBrowsersGetAcceleratedPaints) {
    Serve("<title>P</title>");
    // Built here and not through Open, which does not ask for shared textures.
    CefRefPtr<CefBrowser> b = CefBrowserHost::CreateBrowserSync(
        enginetest::Windowless(true), client_.get(), "https://test-host/page", CefBrowserSettings(),
        nullptr, nullptr);
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(client_->Has("accelerated-paint 0"));
    // The two kinds of paint exclude each other: a browser with shared textures must not also
    // deliver pixels from memory.
    EXPECT_EQ(IndexOf(client_->Events(), "paint "), -1);
}

TEST_F(FaceTest, DirectivesPerformPageBehaviour) {
    Serve(
        "<title>D</title><script type=\"text/x-engine\">\n"
        "call window.scene.f(1, \"a\", [true], function)\n"
        "title Changed\n"
        "console warning careful\n"
        "cursor hand\n"
        "audio on\n"
        "newwindow https://other/\n"
        "openwindow https://pop/\n"
        "selection 2 1 4 text\n"
        "ime 1 surrounding\n"
        "bogus\n"
        "</script>");
    Open();
    std::vector<std::string> e = client_->Events();
    EXPECT_GE(IndexOf(e, "message called"), 0);
    // Only the call directive sends a process message, so there must be exactly one.
    EXPECT_EQ(client_->received.size(), 1u);
    EXPECT_TRUE(client_->Has("title Changed"));
    EXPECT_TRUE(client_->Has("console 3 careful"));
    EXPECT_TRUE(client_->Has("cursor 2"));
    EXPECT_TRUE(client_->Has("audio 1"));
    EXPECT_TRUE(client_->Has("open-url-from-tab https://other/ 3"));
    EXPECT_TRUE(client_->Has("popup https://pop/"));
    EXPECT_TRUE(client_->Has("selection text 2 1-4"));
    EXPECT_TRUE(client_->Has("ime-state 1 surrounding"));
    // An unknown directive is reported on the console, so a typing error in a test page does not
    // pass unnoticed.
    EXPECT_TRUE(client_->Has("console 4 unknown engine directive: bogus"));
    et::Recorded r = et::Snapshot();
    ASSERT_EQ(r.to_browser.size(), 1u);
    // The letters are those built by TestRenderHandler::Execute for a number, a string, an array
    // and a function.
    EXPECT_EQ(r.to_browser[0].message->GetArgumentList()->GetString(0).ToString(), "dsaf");
}

TEST_F(FaceTest, ProcessMessagesCrossBothWaysAndCallbacksRun) {
    // Loading the page passes a function to scene.f, and the render handler stores it.
    // "run-callback" does nothing without that, so the page must have loaded first.
    Serve("<title>M</title><script type=\"text/x-engine\">call scene.f(function)</script>");
    CefRefPtr<CefBrowser> b = Open();
    CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("ping");
    // The explicit length keeps the NUL in the middle, which must survive the way there and back.
    ping->GetArgumentList()->SetString(0, std::string("x\0y", 3));
    b->GetMainFrame()->SendProcessMessage(PID_RENDERER, ping);
    b->GetMainFrame()->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("run-callback"));
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(client_->Has("message pong"));
    EXPECT_TRUE(client_->Has("console 2 callback 1(\"back\")"));
    et::Recorded r = et::Snapshot();
    ASSERT_EQ(r.to_renderer.size(), 2u);
    // The page's own "called" message was recorded earlier and "run-callback" sends no reply, so
    // the last message to the browser is the answer to the ping.
    CefRefPtr<CefProcessMessage> pong = r.to_browser.back().message;
    EXPECT_EQ(pong->GetName().ToString(), "pong");
    EXPECT_EQ(pong->GetArgumentList()->GetString(0).ToString(), std::string("x\0y", 3));
    EXPECT_TRUE(client_->lastReadOnly);
}

TEST_F(FaceTest, DialogsWaitForTheAnswer) {
    Serve("<title>A</title><script type=\"text/x-engine\">confirm Sure?</script>");
    Open();
    EXPECT_TRUE(client_->Has("dialog 1 Sure? from https://test-host/page"));
    // The engine counts as idle while a dialog is open, so Open returns with the answer still
    // outstanding.
    ASSERT_TRUE(client_->lastDialog);
    client_->lastDialog->Continue(true, "");
    client_->lastDialog->Continue(false, "");  // only the first answer counts
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(client_->Has("dialog-closed"));
    EXPECT_TRUE(client_->Has("console 2 confirm -> true"));
    EXPECT_EQ(IndexOf(client_->Events(), "console 2 confirm -> false"), -1);
}

TEST_F(FaceTest, BeforeUnloadKeepsThePageUntilAnswered) {
    Serve("<title>A</title><script type=\"text/x-engine\">beforeunload Leave?</script>");
    CefRefPtr<CefBrowser> b = Open();
    // The first load recorded a "load-start" too. Without clearing it, the check that the new load
    // has not begun would fail.
    client_->Clear();
    b->GetMainFrame()->LoadURL("about:blank");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(client_->Has("before-unload Leave?"));
    EXPECT_EQ(IndexOf(client_->Events(), "load-start"), -1);
    // Only this answer lets the navigation go on, and "about:blank" then loads to its end.
    client_->lastDialog->Continue(true, "");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(client_->Has("load-end 200"));
}

TEST_F(FaceTest, RendererTerminationIsReportedWithItsStatus) {
    Serve("<title>K</title>");
    CefRefPtr<CefBrowser> b = Open();
    // The reason passed in must come through unchanged: this status is reported as 3, while the
    // page's own crash directive below is reported as 2.
    et::TerminateRenderer(TS_PROCESS_OOM);
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(client_->Has("renderer-terminated 3"));

    // The next load starts a new renderer; the page can crash it.
    client_->Clear();
    std::string body = "<title>C</title><script type=\"text/x-engine\">crash</script>";
    // A new page for the same host. The load also shows that the browser stays usable after its
    // renderer has gone.
    factory_->make = [body](CefRefPtr<CefRequest>) {
        return new PageHandler(body, PageHandler::kAtOnce, -1);
    };
    b->GetMainFrame()->LoadURL("https://test-host/crash");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(client_->Has("renderer-terminated 2"));
}

TEST_F(FaceTest, CloseReportsBeforeCloseInALaterPass) {
    Serve("<title>C</title>");
    CefRefPtr<CefBrowser> b = Open();
    b->GetHost()->CloseBrowser(true);
    // Runs a single pass on purpose. The close notice must not come yet, so code that has just
    // asked for the close gets control back before the browser is reported gone.
    CefDoMessageLoopWork();
    EXPECT_FALSE(client_->Has("before-close"));
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(client_->Has("before-close"));
    EXPECT_FALSE(et::CurrentBrowser());
}

TEST_F(FaceTest, ScriptValuesAttributesGettersAndFunctions) {
    Serve("<title>V</title>");
    Open();
    CefRefPtr<CefV8Context> ctx = et::MainFrameContext();
    ASSERT_TRUE(ctx);
    // Loading a page must not leave its context entered on this thread.
    EXPECT_FALSE(CefV8Context::InContext());
    EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr));  // needs a context
    // Objects and arrays can be made only between this Enter and the Exit below, and the two must
    // be paired.
    ASSERT_TRUE(ctx->Enter());
    CefRefPtr<CefV8Value> global = ctx->GetGlobal();
    EXPECT_EQ(et::PropertyAttributes(global, "scene"), V8_PROPERTY_ATTRIBUTE_DONTENUM);
    std::vector<CefString> keys;
    global->GetKeys(keys);
    EXPECT_TRUE(keys.empty());  // not enumerable

    CefRefPtr<CefV8Value> o = CefV8Value::CreateObject(nullptr, nullptr);
    EXPECT_TRUE(o->SetValue("ro", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_READONLY));
    // A read-only property refuses a new value even when the call passes other attributes.
    EXPECT_FALSE(o->SetValue("ro", CefV8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(o->SetValue("keep", CefV8Value::CreateNull(), V8_PROPERTY_ATTRIBUTE_DONTDELETE));
    EXPECT_FALSE(o->DeleteValue("keep"));
    // As in script, deleting a property that does not exist succeeds, and reading one gives
    // undefined and not a null pointer.
    EXPECT_TRUE(o->DeleteValue("missing"));
    EXPECT_TRUE(o->GetValue("missing")->IsUndefined());
    ASSERT_TRUE(et::DefineThrowingProperty(o, "boom", "no access"));
    // When a getter throws, the result is a null pointer and the exception is kept on the object,
    // so callers must check the pointer before using it.
    EXPECT_FALSE(o->GetValue("boom"));
    ASSERT_TRUE(o->HasException());
    EXPECT_EQ(o->GetException()->GetMessage().ToString(), "no access");
    et::PreventExtensions(o);
    EXPECT_FALSE(o->SetValue("new", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));

    CefRefPtr<CefV8Value> n = CefV8Value::CreateInt(3);
    // A whole number is both an int and a double, so code that tells them apart has to test for
    // int first. 1.5 is only a double.
    EXPECT_TRUE(n->IsInt());
    EXPECT_TRUE(n->IsDouble());
    EXPECT_FALSE(CefV8Value::CreateDouble(1.5)->IsInt());
    EXPECT_TRUE(CefV8Value::CreateDouble(1.5)->IsDouble());
    CefRefPtr<CefV8Value> arr = CefV8Value::CreateArray(2);
    EXPECT_EQ(arr->GetArrayLength(), 2);
    EXPECT_TRUE(arr->IsObject());
    ctx->Exit();

    // Called after Exit, so the helper has to see to the context itself. The 42 is what
    // TestRenderHandler::Execute returns.
    EXPECT_EQ(et::CallPageFunction("window.scene.f", "1, \"a\", [true], function"), "42");
    // A missing function comes back as the text of the exception and does not stop the test.
    EXPECT_EQ(et::CallPageFunction("window.scene.g", ""),
              "exception: TypeError: window.scene.g is not a function");
    // The function's message is still on its way when the call returns, so the engine has to run
    // before the client can have it.
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_EQ(client_->received.back(), "called");
}

TEST_F(FaceTest, FailuresOnDemand) {
    // Without this the same call would work, as the engine is running and the settings are the
    // usual ones.
    et::FailNextCreateBrowser();
    EXPECT_FALSE(CefBrowserHost::CreateBrowserSync(enginetest::Windowless(), client_.get(),
                                                   "about:blank", CefBrowserSettings(), nullptr,
                                                   nullptr));
    // The number says how many registrations still succeed: the first goes through and the second
    // fails.
    et::FailSchemeRegistrationAfter(1);
    CefRefPtr<CefRequestContext> rc = CefRequestContext::GetGlobalContext();
    EXPECT_TRUE(rc->RegisterSchemeHandlerFactory("https", "a", factory_.get()));
    EXPECT_FALSE(rc->RegisterSchemeHandlerFactory("https", "b", factory_.get()));
    // This failure needs no preparation: SetUp has already started the engine, and it cannot be
    // started twice.
    EXPECT_FALSE(CefInitialize(CefMainArgs(), enginetest::TestSettings(), nullptr, nullptr));
}

// A plain TEST, because the fixture would start the engine before the wrong hash could be set.
TEST(ProcessTest, ApiHashMismatchRefusesToStart) {
    et::Reset();
    et::SetReportedApiHash("0000");
    // The result is 0 and not the -1 that tells the browser process to go on, so a program that
    // follows the usual pattern exits here.
    EXPECT_EQ(CefExecuteProcess(CefMainArgs(), nullptr, nullptr), 0);
    EXPECT_FALSE(CefInitialize(CefMainArgs(), enginetest::TestSettings(), nullptr, nullptr));
    // The right hash is put back first, so that the next failure can come only from the one asked
    // for.
    et::SetReportedApiHash(CEF_API_HASH_PLATFORM);
    EXPECT_STREQ(cef_api_hash(0), CEF_API_HASH_PLATFORM);
    et::FailNextInitialize();
    EXPECT_FALSE(CefInitialize(CefMainArgs(), enginetest::TestSettings(), nullptr, nullptr));
    // Clears what this test has set, since no fixture does it here.
    et::Reset();
}

}  // namespace
