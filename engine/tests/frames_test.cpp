// Sub-frames: their identifiers and tree, their own load sequences, their share of the loading
// state, their script contexts in the renderer and the messages and scripts addressed to them.
#include <gtest/gtest.h>

#include "engine/tests/test_client.h"

namespace et = engine::testing;

namespace {

// Builds the frame part of the event strings the tests compare. The main frame has a fixed word,
// so a test can search for it without knowing its identifier; a sub-frame carries its decimal
// identifier, so two sub-frames stay apart. A null frame gives "none" instead of being
// dereferenced.
std::string Tag(CefRefPtr<CefFrame> frame) {
    if (!frame)
        return "none";
    return frame->IsMain() ? "main" : "sub " + std::to_string(frame->GetIdentifier());
}

// The recording client with the frame of every load and request event.
class FrameClient : public enginetest::RecordingClient {
public:
    // Filled in step with the "message ... from ..." events, so a test can check the frame object
    // itself as well as its tag.
    std::vector<CefRefPtr<CefFrame>> messageFrames;
    std::string holdUrl;  // its resource load waits until Release()
    // Set when a request for holdUrl arrives. Tests poll it for non-null to learn that the load
    // has reached this point, so it has to be null again before a second hold is awaited. A later
    // match overwrites it.
    CefRefPtr<CefRequestCallback> held;
    // Compared with the whole URL in OnBeforeBrowse, for first requests and redirects alike.
    std::string refuseUrl;

    void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> f, TransitionType t) override {
        // The mask drops the qualifier bits of the transition, leaving the source value. A first
        // load of a sub-frame thus ends in " 3" (TT_AUTO_SUBFRAME) whatever qualifiers are set.
        Add("load-start " + Tag(f) + " " + std::to_string(t & TT_SOURCE_MASK));
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> f, int status) override {
        Add("load-end " + Tag(f) + " " + std::to_string(status));
    }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> f, ErrorCode code, const CefString&,
                     const CefString&) override {
        Add("load-error " + Tag(f) + " " + std::to_string(code));
    }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> f, CefRefPtr<CefRequest> r, bool,
                        bool redirect) override {
        // The event is recorded before the decision below, so a refused navigation still appears
        // in the log. The prefix separates a redirect step from the first request of a navigation.
        Add(std::string(redirect ? "redirect " : "before-browse ") + Tag(f) + " " +
            r->GetURL().ToString() + " type " + std::to_string(r->GetResourceType()));
        // Returning true cancels the navigation.
        return r->GetURL().ToString() == refuseUrl;
    }
    CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>,
                                                                   CefRefPtr<CefFrame> f,
                                                                   CefRefPtr<CefRequest> r,
                                                                   bool nav, bool, const CefString&,
                                                                   bool&) override {
        Add("resource-request " + Tag(f) + " " + r->GetURL().ToString() + (nav ? " nav" : ""));
        // Handing back the client itself is what routes the resource callbacks below to this
        // object.
        return this;
    }
    ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> f,
                                     CefRefPtr<CefRequest> r,
                                     CefRefPtr<CefRequestCallback> cb) override {
        // Returning RV_CONTINUE_ASYNC suspends the request until Continue is called on the stored
        // callback. Other URLs go on at once.
        if (r->GetURL().ToString() == holdUrl) {
            held = cb;
            return RV_CONTINUE_ASYNC;
        }
        return RV_CONTINUE;
    }
    bool OnResourceResponse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> f, CefRefPtr<CefRequest>,
                            CefRefPtr<CefResponse> resp) override {
        Add("resource-response " + Tag(f) + " " + std::to_string(resp->GetStatus()));
        // False lets the response go on unchanged.
        return false;
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> f, CefProcessId,
                                  CefRefPtr<CefProcessMessage> m) override {
        messageFrames.push_back(f);
        Add("message " + m->GetName().ToString() + " from " + Tag(f));
        return true;
    }
};

// The renderer: records contexts as they come and go, gives every context window.hello (which
// records the frame whose context is current) and answers "where" with the frame it came to.
class FrameRenderer : public CefApp, public CefRenderProcessHandler, public CefV8Handler {
public:
    // One list for contexts, messages and calls of hello, in order of arrival, so positions in it
    // can be compared. The tests do not clear it, so a count covers the whole test up to that
    // point.
    std::vector<std::string> events;
    // The object passed as the application is also its own render process handler and, through
    // Execute, the V8 handler behind window.hello.
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        // The main frame has no parent, which gives "none"; a child gives the bare number of its
        // parent.
        std::string parent = frame->GetParent()
                                 ? std::to_string(frame->GetParent()->GetIdentifier())
                                 : std::string("none");
        // "same 1" says that the frame already reports the very context passed in here. The frame
        // count is the renderer's view at this moment: 2 when the first child's context appears
        // beside the main frame.
        events.push_back("created " + Tag(frame) + " parent " + parent + " url " +
                         frame->GetURL().ToString() + " same " +
                         (frame->GetV8Context()->IsSame(context) ? "1" : "0") + " frames " +
                         std::to_string(browser->GetFrameCount()));
        // Installed while the context is being created, before the page's own scripts run. The
        // child page calls window.hello as it loads and depends on this order.
        context->GetGlobal()->SetValue("hello", CefV8Value::CreateFunction("hello", this),
                                       V8_PROPERTY_ATTRIBUTE_NONE);
    }
    void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override {
        // The validity is read inside the callback, so "valid" means that the context could still
        // be used while its release was being reported.
        events.push_back("released " + Tag(frame) + (context->IsValid() ? " valid" : " invalid"));
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override {
        events.push_back("message " + message->GetName().ToString() + " to " + Tag(frame));
        // The answer is sent through the frame that got the message, so the browser side should
        // see that same frame as the sender. Any message name gets this answer.
        frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("here"));
        return true;
    }
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                 CefRefPtr<CefV8Value>& retval, CefString&) override {
        // One handler object serves the function in all contexts, so the calling frame has to come
        // from the current context and not from the handler.
        CefRefPtr<CefFrame> f = CefV8Context::GetCurrentContext()->GetFrame();
        // Without arguments the text after the tag is empty, but the separating space remains.
        events.push_back("hello " + Tag(f) + " " +
                         (args.empty() ? std::string() : args[0]->GetStringValue().ToString()));
        retval = CefV8Value::CreateString(Tag(f));
        return true;
    }
    // Counts by prefix, so callers can leave out the tail: "released sub N" matches whether
    // "valid" or "invalid" follows. An entry shorter than the prefix compares unequal and is not
    // counted.
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : events)
            n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

private:
    IMPLEMENT_REFCOUNTING(FrameRenderer);
};

// Answers every request with a redirect to `to`.
class Redirect : public CefResourceHandler, public CefSchemeHandlerFactory {
public:
    explicit Redirect(std::string to) : to_(std::move(to)) {}
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         const CefString&, CefRefPtr<CefRequest>) override {
        // The factory is its own handler. This works for several requests because the object holds
        // nothing but the fixed target.
        return this;
    }
    bool Open(CefRefPtr<CefRequest>, bool& handle, CefRefPtr<CefCallback>) override {
        // Setting handle to true and returning true means that the request is handled at once, so
        // the callback is not needed.
        handle = true;
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> r, int64& length, CefString& url) override {
        r->SetStatus(302);
        length = 0;
        // Filling in the redirect URL is what makes the engine request the target; the length of 0
        // says that there is no body.
        url = to_;
    }
    void Cancel() override {}

private:
    std::string to_;
    IMPLEMENT_REFCOUNTING(Redirect);
};

const char kMain[] = "https://frames-host/main";
const char kChild[] = "https://frames-host/child";

// Every test starts and shuts down the engine for itself, with a new renderer and a new client, so
// events and served pages do not carry over.
class FramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        et::Reset();
        renderer_ = new FrameRenderer();
        // The renderer application is handed over here, as CefInitialize below gets no
        // application. A result of -1 means that this is the browser process and start-up should
        // go on.
        ASSERT_EQ(CefExecuteProcess(CefMainArgs(), renderer_.get(), nullptr), -1);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), enginetest::TestSettings(), nullptr, nullptr));
        client_ = new FrameClient();
        // The child page reports itself through window.hello, so a "hello sub N from child" event
        // proves that its script ran in frame N.
        et::ServeUrl(kChild,
                     "<title>child</title><script type=\"text/x-engine\">\n"
                     "call window.hello(\"from child\")\n</script>");
    }
    void TearDown() override {
        // The browser is null if creation failed. The order matters: close by force, drop the
        // reference, let the pending work of closing run, and then shut down, since CEF wants
        // browser references released before CefShutdown.
        if (browser_)
            browser_->GetHost()->CloseBrowser(true);
        browser_ = nullptr;
        et::RunUntilIdle();
        CefShutdown();
        et::Reset();
    }
    void Open(const std::string& body) {
        // The page is registered before the browser is created, because creation starts the load
        // of kMain.
        et::ServeUrl(kMain, body);
        browser_ = CefBrowserHost::CreateBrowserSync(enginetest::Windowless(), client_.get(), kMain,
                                                     CefBrowserSettings(), nullptr, nullptr);
        ASSERT_TRUE(browser_);
        ASSERT_TRUE(et::RunUntilIdle());
    }
    int64 OnlySubFrame() {
        std::vector<int64> ids;
        browser_->GetFrameIdentifiers(ids);
        // A gtest ASSERT cannot be used in a function that returns a value, so a wrong count is
        // reported here and 0 is returned. With two identifiers, the main frame's comes first and
        // the child's is ids[1].
        EXPECT_EQ(ids.size(), 2u);
        return ids.size() == 2 ? ids[1] : 0;
    }
    std::string Sub(int64 id) { return "sub " + std::to_string(id); }

    CefRefPtr<FrameRenderer> renderer_;
    CefRefPtr<FrameClient> client_;
    CefRefPtr<CefBrowser> browser_;
};

TEST_F(FramesTest, DirectiveAddsAChildFrameWithItsOwnLoadAndContext) {
    Open("<script type=\"text/x-engine\">\nsubframe https://frames-host/child inner\n</script>");
    int64 sub = OnlySubFrame();
    int64 main = browser_->GetMainFrame()->GetIdentifier();
    // 0xFFFFFFFF is 4294967295, the largest 32-bit value, so an identifier cut to 32 bits anywhere
    // on the way would fail this check.
    EXPECT_GT(sub, int64(0xFFFFFFFF));
    EXPECT_EQ(browser_->GetFrameCount(), 2u);
    CefRefPtr<CefFrame> frame = browser_->GetFrame(sub);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->IsMain());
    EXPECT_TRUE(frame->IsValid());
    EXPECT_EQ(frame->GetParent()->GetIdentifier(), main);
    EXPECT_EQ(frame->GetURL().ToString(), kChild);
    EXPECT_EQ(frame->GetName().ToString(), "inner");
    EXPECT_EQ(browser_->GetFrame("inner")->GetIdentifier(), sub);
    EXPECT_FALSE(browser_->GetFrame(sub + 1000));

    // The child's own sequence, after the main frame's, and one loading period for each.
    std::vector<std::string> e = client_->Events();
    std::string s = Sub(sub);
    int mainEnd = enginetest::IndexOf(e, "load-end main 200");
    int bb = enginetest::IndexOf(e, "before-browse " + s + " " + kChild + " type 1");
    // Searched from the main frame's end onward, because the main frame's own load has already
    // recorded an earlier "loading 1".
    int loading = enginetest::IndexOf(e, "loading 1", mainEnd);
    int start = enginetest::IndexOf(e, "load-start " + s + " 3");
    int request = enginetest::IndexOf(e, "resource-request " + s + " " + kChild + " nav");
    int response = enginetest::IndexOf(e, "resource-response " + s + " 200");
    int end = enginetest::IndexOf(e, "load-end " + s + " 200");
    int idle = enginetest::IndexOf(e, "loading 0", end);
    // IndexOf gives -1 for a missing event. Once mainEnd is known to be found, the rising chain
    // below also proves that the others are present: with mainEnd at 5, a missing before-browse
    // would fail as 5 < -1.
    ASSERT_GE(mainEnd, 0);
    EXPECT_LT(mainEnd, bb);
    EXPECT_LT(bb, loading);
    EXPECT_LT(loading, start);
    EXPECT_LT(start, request);
    EXPECT_LT(request, response);
    EXPECT_LT(response, end);
    EXPECT_GT(idle, end);
    EXPECT_FALSE(browser_->IsLoading());
    // No address change and no title from a child frame.
    EXPECT_FALSE(client_->Has(std::string("address ") + kChild));
    EXPECT_FALSE(client_->Has("title child"));

    // Its own context in the renderer, where the directive of its page ran.
    std::string parent = std::to_string(main);
    EXPECT_EQ(renderer_->Count("created main parent none"), 1);
    EXPECT_EQ(renderer_->Count("created " + s + " parent " + parent + " url " + kChild +
                               " same 1 frames 2"),
              1);
    // Exactly one call: the child's script ran once, and in the child's context.
    EXPECT_EQ(renderer_->Count("hello " + s + " from child"), 1);
    CefRefPtr<CefV8Context> ctx = et::FrameContext(sub);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->IsSame(et::MainFrameContext()));
    EXPECT_EQ(ctx->GetFrame()->GetIdentifier(), sub);
}

TEST_F(FramesTest, PageCallsDirectivesScriptsAndMessagesReachTheRightFrame) {
    Open("<title>main</title>");
    int64 sub = et::AddSubFrame(kChild);
    // Zero stands for no frame, as in OnlySubFrame.
    ASSERT_NE(sub, 0);
    ASSERT_TRUE(et::RunUntilIdle());
    std::string s = Sub(sub);

    // Arguments and results are written as quoted literals, so the tag returned by Execute comes
    // back with quotes around it. The same function name called on the main frame gives "main".
    EXPECT_EQ(et::CallPageFunctionInFrame(sub, "hello", "\"x\""), "\"" + s + "\"");
    EXPECT_EQ(et::CallPageFunction("hello", "\"y\""), "\"main\"");
    EXPECT_EQ(renderer_->Count("hello " + s + " x"), 1);
    EXPECT_EQ(renderer_->Count("hello main y"), 1);
    // sub + 1 belongs to no frame in this test; the failure comes back as text.
    EXPECT_EQ(et::CallPageFunctionInFrame(sub + 1, "hello", ""), "exception: no such frame");

    et::RunDirectivesInFrame(sub, "call hello(\"z\")\nconsole info in child");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_EQ(renderer_->Count("hello " + s + " z"), 1);
    EXPECT_TRUE(client_->Has("console 2 in child"));

    // Scripts keep their frame on both sides.
    browser_->GetFrame(sub)->ExecuteJavaScript("var a = 1;", kChild, 3);
    ASSERT_TRUE(et::RunUntilIdle());
    et::Recorded rec = et::Snapshot();
    ASSERT_FALSE(rec.executed_scripts.empty());
    // The script is recorded once in the browser and once in the renderer. Both records must name
    // the sub-frame, so a frame lost between the two would show up here.
    EXPECT_EQ(rec.executed_scripts.back().frame, sub);
    ASSERT_FALSE(rec.renderer_scripts.empty());
    EXPECT_EQ(rec.renderer_scripts.back().frame, sub);
    EXPECT_EQ(rec.renderer_scripts.back().code, "var a = 1;");

    // A process message to the sub-frame arrives there; the answer comes back from it.
    browser_->GetFrame(sub)->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("where"));
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_EQ(renderer_->Count("message where to " + s), 1);
    EXPECT_TRUE(client_->Has("message here from " + s));
    ASSERT_FALSE(client_->messageFrames.empty());
    EXPECT_EQ(client_->messageFrames.back()->GetIdentifier(), sub);
}

TEST_F(FramesTest, MainFrameNavigationReloadAndRemovalReleaseSubFrameContexts) {
    Open("<script type=\"text/x-engine\">\nsubframe https://frames-host/child\n</script>");
    int64 first = OnlySubFrame();
    // Held across the reload so that the old object can be asked whether it is still valid, after
    // a lookup by identifier no longer finds it.
    CefRefPtr<CefFrame> firstFrame = browser_->GetFrame(first);

    // A reload: the old child's context goes before the main frame's, a new child comes.
    browser_->Reload();
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_FALSE(firstFrame->IsValid());
    EXPECT_FALSE(browser_->GetFrame(first));
    int releasedSub = -1, releasedMain = -1;
    for (size_t i = 0; i < renderer_->events.size(); ++i) {
        if (renderer_->events[i] == "released " + Sub(first) + " valid")
            releasedSub = static_cast<int>(i);
        // The main frame may be released more than once over time, so the first release is kept.
        // If there were none, releasedMain would stay -1 and the comparison below would fail.
        if (renderer_->events[i] == "released main valid" && releasedMain < 0)
            releasedMain = static_cast<int>(i);
    }
    ASSERT_GE(releasedSub, 0);
    EXPECT_LT(releasedSub, releasedMain);
    int64 second = OnlySubFrame();
    // The page is the same and adds the same child again, but the new frame must not reuse the old
    // identifier.
    EXPECT_NE(second, first);

    // Removal: released, gone from the tree, a second removal refused.
    EXPECT_TRUE(et::RemoveSubFrame(second));
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_EQ(renderer_->Count("released " + Sub(second)), 1);
    EXPECT_EQ(browser_->GetFrameCount(), 1u);
    EXPECT_FALSE(et::FrameContext(second));
    EXPECT_FALSE(et::RemoveSubFrame(second));

    // A navigation of the main frame to a page without frames leaves only the main frame.
    et::ServeUrl("https://frames-host/plain", "<title>plain</title>");
    // Adds a child to the current page first, so that the navigation has a frame to drop.
    int64 third = et::AddSubFrame(kChild);
    ASSERT_TRUE(et::RunUntilIdle());
    browser_->GetMainFrame()->LoadURL("https://frames-host/plain");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_EQ(renderer_->Count("released " + Sub(third)), 1);
    EXPECT_EQ(browser_->GetFrameCount(), 1u);
    EXPECT_FALSE(client_->Has("load-error " + Sub(third) + " -3"));  // its load had ended
}

TEST_F(FramesTest, FailuresStatusesAndRefusalsApplyToSubFrames) {
    Open("<title>main</title>");
    et::FailUrl("https://frames-host/broken", ERR_CONNECTION_REFUSED);
    et::ServeUrl("https://frames-host/missing", "<title>nope</title>", "text/html", 404);
    // Both frames are added before the loop runs, so their loads are pending together and each
    // result has to be matched to its own identifier.
    int64 broken = et::AddSubFrame("https://frames-host/broken");
    int64 missing = et::AddSubFrame("https://frames-host/missing");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(
        client_->Has("load-error " + Sub(broken) + " " + std::to_string(ERR_CONNECTION_REFUSED)));
    // The error page is a document of its own.
    EXPECT_TRUE(client_->Has("load-end " + Sub(broken) + " 0"));
    EXPECT_EQ(renderer_->Count("created " + Sub(broken)), 1);
    // A 404 that comes with a page is a finished load with that status, unlike the refused
    // connection above, which ends with status 0.
    EXPECT_TRUE(client_->Has("load-end " + Sub(missing) + " 404"));
    EXPECT_FALSE(browser_->IsLoading());

    // A sub-frame navigation the application refuses: no load, the document stays.
    client_->refuseUrl = "https://frames-host/refused";
    // Removes the events of the first loads, so that what is found below comes from the refused
    // navigation.
    client_->Clear();
    browser_->GetFrame(missing)->LoadURL("https://frames-host/refused");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(
        client_->Has("before-browse " + Sub(missing) + " https://frames-host/refused type 1"));
    EXPECT_EQ(enginetest::IndexOf(client_->Events(), "load-start"), -1);
    EXPECT_EQ(browser_->GetFrame(missing)->GetURL().ToString(), "https://frames-host/missing");

    // A navigation started by the sub-frame's page loads in the sub-frame only.
    client_->Clear();
    et::RunDirectivesInFrame(missing, "navigate https://frames-host/child");
    ASSERT_TRUE(et::RunUntilIdle());
    // The source is now 4 (TT_MANUAL_SUBFRAME), not the 3 of a frame's first load, because the
    // page navigates a frame that already has a document.
    EXPECT_TRUE(client_->Has("load-start " + Sub(missing) + " 4"));
    EXPECT_TRUE(client_->Has("load-end " + Sub(missing) + " 200"));
    EXPECT_EQ(enginetest::IndexOf(client_->Events(), "load-start main"), -1);
    EXPECT_EQ(browser_->GetMainFrame()->GetURL().ToString(), kMain);
}

TEST_F(FramesTest, SubFrameLoadsCountTowardTheLoadingState) {
    Open("<title>main</title>");
    // Must be set before the frame is added, or the request could pass without being held.
    client_->holdUrl = "https://frames-host/slow";
    et::ServeUrl("https://frames-host/slow", "<title>slow</title>");
    client_->Clear();
    int64 slow = et::AddSubFrame("https://frames-host/slow");
    // Waits until the request has reached the client and is held; from then on the load stays open
    // until the test acts.
    ASSERT_TRUE(enginetest::PumpUntil([&] { return client_->held.get() != nullptr; }));
    EXPECT_TRUE(browser_->IsLoading());
    EXPECT_TRUE(client_->Has("loading 1"));

    // StopLoad stops the sub-frame's load too.
    client_->Clear();
    browser_->StopLoad();
    ASSERT_TRUE(et::RunUntilIdle());
    std::vector<std::string> e = client_->Events();
    int aborted = enginetest::IndexOf(e, "load-error " + Sub(slow) + " -3");
    ASSERT_GE(aborted, 0);
    // The loading state may end only after the abort (-3, ERR_ABORTED) has been reported.
    EXPECT_GT(enginetest::IndexOf(e, "loading 0"), aborted);
    EXPECT_FALSE(browser_->IsLoading());
    // The held request answered late changes nothing.
    client_->held->Continue(true);
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_FALSE(client_->Has("load-end " + Sub(slow) + " 200"));

    // A main-frame load while a sub-frame loads is part of the same loading period; its commit
    // drops the sub-frame, whose load ends there.
    client_->held = nullptr;
    client_->holdUrl = "https://frames-host/slow2";
    et::ServeUrl("https://frames-host/slow2", "<title>slow</title>");
    int64 slow2 = et::AddSubFrame("https://frames-host/slow2");
    ASSERT_TRUE(enginetest::PumpUntil([&] { return client_->held.get() != nullptr; }));
    // slow2 is already loading, so its own start of the loading period is removed here. A "loading
    // 1" found later would mean that the main-frame load had opened a second period.
    client_->Clear();
    browser_->GetMainFrame()->LoadURL(kMain);
    ASSERT_TRUE(et::RunUntilIdle());
    e = client_->Events();
    EXPECT_EQ(enginetest::IndexOf(e, "loading 1"), -1);
    int dropped = enginetest::IndexOf(e, "load-error " + Sub(slow2) + " -3");
    ASSERT_GE(dropped, 0);
    int idle = enginetest::IndexOf(e, "loading 0");
    EXPECT_GT(idle, dropped);
    // Searching on from the position after the first hit shows that the loading period ended
    // exactly once.
    EXPECT_EQ(enginetest::IndexOf(e, "loading 0", idle + 1), -1);
    EXPECT_FALSE(browser_->IsLoading());
}

TEST_F(FramesTest, RemovalOfALoadingFrameEndsItsLoad) {
    Open("<title>main</title>");
    client_->holdUrl = "https://frames-host/slow";
    et::ServeUrl("https://frames-host/slow", "<title>slow</title>");
    // The frame gets the name "s", by which the directive below finds it.
    int64 slow = et::AddSubFrame("https://frames-host/slow", "s");
    ASSERT_TRUE(enginetest::PumpUntil([&] { return client_->held.get() != nullptr; }));
    client_->Clear();
    et::RunDirectives("removesubframe s");
    ASSERT_TRUE(et::RunUntilIdle());
    std::vector<std::string> e = client_->Events();
    int aborted = enginetest::IndexOf(e, "load-error " + Sub(slow) + " -3");
    ASSERT_GE(aborted, 0);
    EXPECT_GT(enginetest::IndexOf(e, "loading 0"), aborted);
    EXPECT_EQ(browser_->GetFrameCount(), 1u);
    // No context was ever created for it, so none is released.
    EXPECT_EQ(renderer_->Count("released " + Sub(slow)), 0);
}

TEST_F(FramesTest, SubFrameRedirectsAskTheApplicationWithTheFrame) {
    Open("<title>main</title>");
    // The factory covers one host. The target on frames-host is served as usual, so the redirect
    // is followed once and does not loop.
    ASSERT_TRUE(CefRequestContext::GetGlobalContext()->RegisterSchemeHandlerFactory(
        "https", "redirect-host", new Redirect(kChild)));
    int64 sub = et::AddSubFrame("https://redirect-host/from");
    ASSERT_TRUE(et::RunUntilIdle());
    // The event carries the target and not the address first asked for, so the application judges
    // where the frame would end up.
    EXPECT_TRUE(client_->Has("redirect " + Sub(sub) + " " + kChild + " type 1"));
    EXPECT_TRUE(client_->Has("load-end " + Sub(sub) + " 200"));
    EXPECT_EQ(browser_->GetFrame(sub)->GetURL().ToString(), kChild);
    EXPECT_EQ(renderer_->Count("hello " + Sub(sub) + " from child"), 1);

    // A redirect the application refuses ends the load.
    client_->refuseUrl = kChild;
    int64 refused = et::AddSubFrame("https://redirect-host/again");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(client_->Has("load-error " + Sub(refused) + " -3"));
    EXPECT_FALSE(browser_->IsLoading());
}

}  // namespace
