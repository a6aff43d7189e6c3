// The browser handler's navigation: queued requests and their headers, the whitelist test, links
// for new windows, the page-load state machine, certificate errors, page events, zoom per host,
// the scripts it runs and the renderer's calls.
#include <cmath>
#include <string>

#include "browser/host/tests/handler_fixture.h"
#include "browser/host/tests/page_server.h"

namespace vrx {
namespace browser {
namespace {

using testing::HandlerTest;
using testing::LogCapture;
using testing::PageServer;
using testing::SubFrame;
namespace et = engine::testing;

using Headers = qel::map<qel::basic_string, qel::basic_string>;

// Most tests need just one request header; the value doubles as a mark that tells which queued
// request a load was given.
Headers OneHeader(const char* name, const char* value) {
    Headers h;
    h.insert_or_assign(qel::basic_string(name), qel::basic_string(value));
    return h;
}

// Counts matching lines, not matches: a line that holds the part twice adds one. It looks at the
// text of every captured line, so the part has to be specific enough to pick out one message.
int CountLines(const LogCapture& log, const std::string& part) {
    int n = 0;
    for (const LogCapture::Line& line : log.lines) {
        if (line.text.find(part) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

// Runs the handler against two served hosts. Both a.b and c.d have pages, but only a.b is on the
// whitelist, so a request missing for c.d points to the whitelist and not to an absent server.
class NavigationTest : public HandlerTest {
protected:
    // The order matters: the hosts are registered before Start(), and the whitelist entry needs
    // the handler that Start() leaves behind. Clearing the listener last drops the events of the
    // start page, so each test counts from zero, though that page stays in the browser's history.
    void SetUp() override {
        HandlerTest::SetUp();
        server_ = new PageServer();
        CefRefPtr<CefRequestContext> context = CefRequestContext::GetGlobalContext();
        ASSERT_TRUE(context->RegisterSchemeHandlerFactory("https", "a.b", server_.get()));
        ASSERT_TRUE(context->RegisterSchemeHandlerFactory("https", "c.d", server_.get()));
        Start();
        // The entry is a pattern, hence the escaped dot, and its header list is empty, so loads
        // matched by it report no response headers. Tests that want headers must replace it.
        handler_->AddWhitelistEntry("https://a\\.b/.*", WhitelistPermission::Navigation, true, {});
        listener_.Clear();
    }
    // The base class takes the handler and browser down first; the page server is let go
    // afterwards, so it is still there for whatever the teardown runs.
    void TearDown() override {
        HandlerTest::TearDown();
        server_ = nullptr;
    }
    // Navigate() only starts the work, and Pump() lets the engine carry it out, so results can be
    // checked as soon as this returns. Tests that need two navigations outstanding call Navigate()
    // themselves and pump once.
    void Go(const char* url, const Headers& headers = Headers()) {
        handler_->Navigate(qel::basic_string(url), headers);
        Pump();
    }

    CefRefPtr<PageServer> server_;
};

TEST_F(NavigationTest, ExtraHeadersGoWithExactlyThatLoad) {
    LogCapture log;
    Go("https://a.b/page", OneHeader("X-A", "1"));
    std::vector<PageServer::Request> r = server_->Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].url, "https://a.b/page");
    // The flag shows that the load was matched to a queued request. The reload further down has no
    // such request and arrives with flags 0, which tells the two cases apart even when there are
    // no headers.
    EXPECT_EQ(r[0].flags, UR_FLAG_ALLOW_STORED_CREDENTIALS);
    EXPECT_EQ(r[0].headers, (std::multimap<std::string, std::string>{{"X-A", "1"}}));
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "[CefResourceRequestHandler] OnBeforeResourceLoad url:\"https://a.b/page\" "
                        "request headers overridden"));
    EXPECT_TRUE(log.Has("VRX_Browser", "Navigating to url 'https://a.b/page'."));

    // A second load of the URL gets nothing: the request was consumed.
    handler_->GetBrowser()->Reload();
    Pump();
    r = server_->Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].flags, 0);
    EXPECT_TRUE(r[1].headers.empty());

    // Without headers the load gets the flags only.
    LogCapture quiet;
    Go("https://a.b/page");
    r = server_->Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].flags, UR_FLAG_ALLOW_STORED_CREDENTIALS);
    EXPECT_TRUE(r[2].headers.empty());
    // A request queued without headers is still consumed and still sets the flags, but it must not
    // claim that headers were overridden. The second capture keeps the line logged by the first
    // load out of this count.
    EXPECT_EQ(CountLines(quiet, "request headers overridden"), 0);
}

// Queued requests are matched by URL text and not by the navigation that made them. Two calls
// leave two entries, and each load of that URL takes the oldest one left.
TEST_F(NavigationTest, TheOlderOfTwoRequestsForOneUrlIsServedFirst) {
    handler_->Navigate("https://a.b/twice", OneHeader("X-N", "1"));
    handler_->Navigate("https://a.b/twice", OneHeader("X-N", "2"));
    Pump();
    std::vector<PageServer::Request> r = server_->Requests();
    ASSERT_EQ(r.size(), 1u);  // the second navigation replaced the first before it started
    // The load that runs belongs to the second call, yet it carries the first call's header,
    // because the entry of the replaced navigation is still at the front of the queue. The reload
    // then takes the entry with \"2\".
    EXPECT_EQ(r[0].headers.find("X-N")->second, "1");
    handler_->GetBrowser()->Reload();
    Pump();
    r = server_->Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].headers.find("X-N")->second, "2");
}

// A refused navigation never reaches the point where its request is consumed, so the entry stays
// queued under its URL and goes to the next load of that URL that is allowed.
TEST_F(NavigationTest, DeniedNavigationIsNotBrowsedAndKeepsItsRequest) {
    LogCapture log;
    Go("https://c.d/x", OneHeader("Y", "old"));
    EXPECT_TRUE(log.Has("VRX_Browser", "denied navigation to 'https://c.d/x'."));
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_EQ(listener_.Count("address"), 0);
    EXPECT_EQ(listener_.Count("page-load-completed"), 0);

    // Without the pattern flag the entry is given as the plain URL, so its dots need no escape.
    handler_->AddWhitelistEntry("https://c.d/x", WhitelistPermission::Navigation, false, {});
    Go("https://c.d/x", OneHeader("Y", "new"));
    std::vector<PageServer::Request> r = server_->Requests();
    ASSERT_EQ(r.size(), 1u);
    // Two entries are queued for the URL by now, \"old\" from the refused call and \"new\" from
    // this one. The older one wins and \"new\" is left waiting.
    EXPECT_EQ(r[0].headers.find("Y")->second, "old");
    EXPECT_TRUE(listener_.Has("address https://c.d/x"));
}

TEST_F(NavigationTest, RequestsTheEngineCanonicalisesAreBounded) {
    LogCapture log;
    const int extra = 3;
    for (uint64_t i = 0; i < BrowserProcessHandler::kMaxPendingNavigationRequests + extra; ++i) {
        Go("https://a.b", OneHeader("X-I", "v"));
    }
    std::vector<PageServer::Request> r = server_->Requests();
    ASSERT_EQ(r.size(), BrowserProcessHandler::kMaxPendingNavigationRequests + extra);
    for (const PageServer::Request& request : r) {
        EXPECT_EQ(request.url, "https://a.b/");
        EXPECT_TRUE(request.headers.empty());
    }
    // The queue holds kMaxPendingNavigationRequests entries, and each call beyond that pushes out
    // the oldest. With the limit plus 3 calls, exactly 3 drops are logged.
    EXPECT_EQ(CountLines(log, "dropped the oldest, url:'https://a.b'"), extra);
}

TEST_F(NavigationTest, APageLoadReportsInOrderAndCompletesOnce) {
    PageServer::Page page;
    page.body = "<html><title>First</title></html>";
    page.headers = {{"X-Keep", "kept"}, {"X-Drop", "dropped"}};
    server_->SetPage("https://a.b/one", page);
    // The header names come from the first entry that matches the page.
    handler_->ClearWhitelistPermissions();
    // The fixture's pattern also matches this page and lists no headers, so it had to be cleared
    // first or it would have been the entry used. The name is given in lower case to show that it
    // still selects the server's 'X-Keep'.
    handler_->AddWhitelistEntry("https://a.b/one", WhitelistPermission::Navigation, false,
                                {qel::basic_string("x-keep")});
    // Clearing the whitelist also removed whatever allowed the start page, and GoBack() below has
    // to be able to load it again.
    handler_->AddWhitelistEntry("about:blank", WhitelistPermission::Navigation, false, {});
    LogCapture log;
    Go("https://a.b/one");
    // The listener's events are compared by position: the address comes before the title, and the
    // title before the completed load. A missing address gives a negative index, which the ASSERT
    // stops at, since the later comparisons would mean nothing.
    int address = listener_.IndexOf("address https://a.b/one");
    int title = listener_.IndexOf("title First");
    int done = listener_.IndexOf("page-load-completed https://a.b/one 200 0");
    ASSERT_GE(address, 0);
    EXPECT_GT(title, address);
    EXPECT_GT(done, title);
    EXPECT_EQ(listener_.Count("page-load-completed"), 1);
    ASSERT_EQ(listener_.loads.size(), 1u);
    const BrowserState& state = listener_.loads[0].state;
    // Just the header named by the whitelist entry is reported, under the spelling the server
    // used; 'X-Drop' is left out.
    ASSERT_EQ(state.response.header_map.size(), 1u);
    ASSERT_NE(state.response.header_map.find("X-Keep"), state.response.header_map.end());
    EXPECT_EQ(testing::Str(state.response.header_map.find("X-Keep")->second), "kept");
    EXPECT_TRUE(state.can_nav_back);  // the start page came first
    EXPECT_FALSE(state.can_nav_forward);
    const char* order[] = {"[BrowserProcessHandler] OnLoadingStateChange loading:true",
                           "[BrowserProcessHandler] OnLoadStart type:",
                           "[BrowserProcessHandler] OnAddressChange frame:",
                           "[BrowserProcessHandler] OnResourceResponse frame:",
                           "[BrowserProcessHandler] OnTitleChange",
                           "[BrowserProcessHandler] OnLoadEnd frame:",
                           "[BrowserProcessHandler] OnLoadingStateChange loading:false"};
    // The position only moves forward, so each step must be found at or after the one before it,
    // with other lines allowed in between. Once a step is missing the position is at the end, and
    // every later step is reported as missing too; the first message is the one to read.
    size_t at = 0;
    for (const char* step : order) {
        while (at < log.lines.size() && log.lines[at].text.find(step) == std::string::npos) {
            ++at;
        }
        EXPECT_LT(at, log.lines.size()) << "missing or out of order: " << step;
    }

    // The next load has a state of its own.
    listener_.Clear();
    handler_->GetBrowser()->GoBack();
    Pump();
    EXPECT_TRUE(listener_.Has("page-load-completed about:blank 200 0"));
    ASSERT_EQ(listener_.loads.size(), 1u);
    EXPECT_TRUE(listener_.loads[0].state.can_nav_forward);
}

// Calls the handler's callbacks by hand, because the order under test, a sub-frame failing between
// the main frame's end and the end of loading, has to be exact.
TEST_F(NavigationTest, ASubFrameFailingAfterTheMainFrameDoesNotBecomeThePagesResult) {
    Go("https://a.b/main");
    ASSERT_EQ(listener_.Count("page-load-completed https://a.b/main 200 0"), 1);
    listener_.Clear();
    // A load whose sub-frame fails after the main frame ended.
    CefRefPtr<CefBrowser> b = handler_->GetBrowser();
    CefRefPtr<CefFrame> main = b->GetMainFrame();
    CefRefPtr<CefFrame> sub = new SubFrame(77);
    // Loading with back allowed and forward not; this opens a fresh navigation state that the
    // following callbacks fill in.
    handler_->OnLoadingStateChange(b, true, true, false);
    handler_->OnLoadStart(b, main, TT_EXPLICIT);
    handler_->OnAddressChange(b, main, "https://a.b/main");
    handler_->OnLoadStart(b, sub, TT_AUTO_SUBFRAME);
    handler_->OnAddressChange(b, sub, "https://sub.example/frame");
    handler_->OnLoadEnd(b, main, 200);
    handler_->OnLoadError(b, sub, ERR_NAME_NOT_RESOLVED, "Name Not Resolved",
                          "https://sub.example/frame");
    handler_->OnLoadEnd(b, sub, 404);
    // The main frame has ended, but the browser still counts as loading, so nothing may be
    // reported yet. An early report here would make the count 1.
    EXPECT_EQ(listener_.Count("page-load-completed"), 0);
    handler_->OnLoadingStateChange(b, false, true, false);
    // The sub-frame's address, its name error and its 404 all leave no trace: the page keeps its
    // own URL, status 200 and error 0.
    EXPECT_EQ(listener_.events, (std::vector<std::string>{
                                    "address https://a.b/main",
                                    "page-load-completed https://a.b/main 200 0",
                                }));
}

// The same rule as in the test above, this time with sub-frames that the engine loads itself, one
// answered with a 404 and one refused.
TEST_F(NavigationTest, SubFrameLoadsNeverBecomeThePagesResult) {
    PageServer::Page host;
    host.body =
        "<html><title>Host</title>\n<script type=\"text/x-engine\">\n"
        "subframe https://a.b/missing missing\nsubframe https://a.b/broken "
        "broken\n</script></html>";
    server_->SetPage("https://a.b/host", host);
    PageServer::Page missing;
    missing.status = 404;
    server_->SetPage("https://a.b/missing", missing);
    et::FailUrl("https://a.b/broken", ERR_CONNECTION_REFUSED);
    Go("https://a.b/host");
    // The page's own load, then the load of its two sub-frames: a 404 and a refused connection.
    std::vector<std::string> loads;
    for (const auto& load : listener_.loads) {
        loads.push_back(load.url + " " + std::to_string(load.state.response.status) + " " +
                        std::to_string(load.state.error));
    }
    // The sub-frames cause a second report for the page's URL, with a state that no main-frame
    // response has filled in. That is why it reads '0 0' and not 404 or the connection error.
    EXPECT_EQ(loads, (std::vector<std::string>{"https://a.b/host 200 0", "https://a.b/host 0 0"}));
    EXPECT_EQ(listener_.Count("address"), 1);
    // The scroll-bar script also ran in each sub-frame as it started loading.
    int subFrameScripts = 0;
    // Scripts are told apart by frame identifier, so the main frame's own run of the scroll-bar
    // script is not counted.
    int64 mainId = handler_->GetBrowser()->GetMainFrame()->GetIdentifier();
    for (const et::ScriptRecord& script : et::Snapshot().executed_scripts) {
        if (script.frame != mainId && script.code == BrowserProcessHandler::ScrollBarScript()) {
            ++subFrameScripts;
        }
    }
    EXPECT_EQ(subFrameScripts, 2);
}

// The target of a redirect goes through the same whitelist test as a direct navigation. The
// pattern covers r.s, so /old may lead to /new, while /elsewhere leads to t.u, which no entry
// allows.
TEST_F(NavigationTest, RedirectsAreBrowsedUnderTheWhitelistToo) {
    et::ServeUrl("https://r.s/old", "", "text/html", 302, {{"Location", "https://r.s/new"}});
    et::ServeUrl("https://r.s/new", "<title>New</title>");
    et::ServeUrl("https://r.s/elsewhere", "", "text/html", 301,
                 {{"Location", "https://t.u/refused"}});
    handler_->AddWhitelistEntry("https://r\\.s/.*", WhitelistPermission::Navigation, true, {});
    LogCapture log;
    Go("https://r.s/old");
    EXPECT_TRUE(log.Has("VRX_Browser", "request:\"https://r.s/new\" redirect:'true' "));
    EXPECT_TRUE(listener_.Has("address https://r.s/new"));
    EXPECT_TRUE(listener_.Has("page-load-completed https://r.s/new 200 0"));

    listener_.Clear();
    Go("https://r.s/elsewhere");
    EXPECT_TRUE(log.Has("VRX_Browser", "denied navigation to 'https://t.u/refused'."));
    EXPECT_FALSE(listener_.Has("address https://t.u/refused"));
    // The refused redirect aborts the load: one error and no end, so the load is not done and
    // nothing is reported yet.
    EXPECT_EQ(listener_.Count("page-load-completed"), 0);
}

TEST_F(NavigationTest, ACertificateErrorCancelsAndIsReported) {
    et::SetCertificateError("https://a.b/secure", ERR_CERT_AUTHORITY_INVALID);
    LogCapture log;
    Go("https://a.b/secure");
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] OnCertificateError error:-202"));
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "[NavigationStateHandler] Certificate error. errorMessage:Invalid "
                        "Certificate Authority (-202)"));
    // The error cancels the load before the server is asked, so there is no request, but the
    // listener still gets one completed load that carries the error.
    EXPECT_TRUE(server_->Requests().empty());
    ASSERT_EQ(listener_.loads.size(), 1u);
    EXPECT_EQ(listener_.loads[0].url, "https://a.b/secure");
    EXPECT_EQ(listener_.loads[0].state.error, ERR_CERT_AUTHORITY_INVALID);
}

// A load is reported once it is both done, through its end, and updated, through the end of
// loading or a reset. The two can come in either order, and the second one triggers the report.
TEST_F(NavigationTest, ResettingReportsOnlyALoadThatWasDone) {
    CefRefPtr<CefBrowser> b = handler_->GetBrowser();
    CefRefPtr<CefFrame> main = b->GetMainFrame();
    // Not done yet: marked updated, not reported; its end then completes it.
    handler_->OnLoadingStateChange(b, true, false, false);
    handler_->OnLoadStart(b, main, TT_EXPLICIT);
    // The load has not ended, so the reset just marks it updated. OnLoadEnd() then supplies the
    // missing half, and the count goes from 0 to 1.
    handler_->ResetNavigationState();
    EXPECT_EQ(listener_.Count("page-load-completed"), 0);
    handler_->OnLoadEnd(b, main, 200);
    EXPECT_EQ(listener_.Count("page-load-completed"), 1);
    // Done but not updated: the reset reports it.
    handler_->OnLoadingStateChange(b, true, false, false);
    handler_->OnLoadStart(b, main, TT_EXPLICIT);
    handler_->OnLoadEnd(b, main, 200);
    EXPECT_EQ(listener_.Count("page-load-completed"), 1);
    // Here the end came first and the reset supplies the update, so the count goes from 1 to 2.
    // The reset after this one finds no load to report, and the count stays at 2.
    handler_->ResetNavigationState();
    EXPECT_EQ(listener_.Count("page-load-completed"), 2);
    handler_->ResetNavigationState();
    EXPECT_EQ(listener_.Count("page-load-completed"), 2);
    // Without a state the load callbacks only warn.
    LogCapture log;
    handler_->OnLoadEnd(b, main, 200);
    handler_->OnLoadError(b, main, ERR_FAILED, "Failed", "https://a.b/");
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "[BrowserProcessHandler] Invalid navigation state prior to OnLoadEnd."));
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] Bad navigation state detected."));
}

TEST_F(NavigationTest, LinksForNewWindowsAreExternal) {
    Go("https://a.b/links");
    listener_.Clear();
    // The number after each URL is the window disposition passed with the link. These five ask for
    // a new tab or window; the loop below covers the dispositions that do not. The last directive
    // opens a window from script and so takes the popup path.
    et::RunDirectives(
        "newwindow https://x.y/3 3\nnewwindow https://x.y/4 4\nnewwindow https://x.y/5 5\n"
        "newwindow https://x.y/6 6\nnewwindow https://x.y/8 8\nopenwindow https://x.y/pop");
    Pump();
    EXPECT_EQ(
        listener_.events,
        (std::vector<std::string>{"external-link https://x.y/3", "external-link https://x.y/4",
                                  "external-link https://x.y/5", "external-link https://x.y/6",
                                  "external-link https://x.y/8", "external-link https://x.y/pop"}));
    EXPECT_EQ(server_->Requests().size(), 1u);  // the page itself only

    listener_.Clear();
    CefRefPtr<CefBrowser> b = handler_->GetBrowser();
    for (int d :
         {WOD_UNKNOWN, WOD_CURRENT_TAB, WOD_SINGLETON_TAB, WOD_SAVE_TO_DISK, WOD_IGNORE_ACTION}) {
        // False lets the engine go on with the link in this browser, and nothing is reported as
        // external.
        EXPECT_FALSE(handler_->OnOpenURLFromTab(b, b->GetMainFrame(), "https://x.y/same",
                                                static_cast<WindowOpenDisposition>(d), true));
    }
    // An empty URL is refused like any other link for a new window. This call and the popup call
    // below both return true, but together they leave a single event.
    EXPECT_TRUE(handler_->OnOpenURLFromTab(b, b->GetMainFrame(), "", WOD_NEW_WINDOW, false));
    CefPopupFeatures features;
    CefWindowInfo info;
    CefRefPtr<CefClient> client;
    CefBrowserSettings settings;
    CefRefPtr<CefDictionaryValue> extra;
    bool noJs = false;
    EXPECT_TRUE(handler_->OnBeforePopup(b, b->GetMainFrame(), "", "", WOD_NEW_POPUP, true, features,
                                        info, client, settings, extra, &noJs));
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"external-link "}));
}

TEST_F(NavigationTest, PageEventsCarryTheirValues) {
    Go("https://a.b/events");
    listener_.Clear();
    et::RunDirectives("title New title\nconsole warn hello there\naudio on\naudio off");
    Pump();
    std::vector<std::string> events;
    // Paints depend on when the engine draws, so they are left out before the exact list is
    // compared.
    for (const std::string& e : listener_.events) {
        if (e.compare(0, 5, "paint") != 0) {
            events.push_back(e);
        }
    }
    // The 3 is the engine's severity for a warning, and the trailing 2 matches the directive's
    // place on the second line of the batch.
    EXPECT_EQ(events, (std::vector<std::string>{"title New title",
                                                "console 3 hello there @https://a.b/events:2",
                                                "audio true", "audio false"}));
}

// Builds the message a renderer sends when a page calls a registered function: each argument is
// wrapped in a dictionary of its own and stored at its index, so the argument order is kept.
CefRefPtr<CefProcessMessage> Call(const char* name, const std::vector<JSVariable>& args) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    for (size_t i = 0; i < args.size(); ++i) {
        list->SetDictionary(i, CefMessageSerializer::JSVariableToDictionary(args[i]));
    }
    return CefMessageSerializer::CreateOnJSFuncCalledMessage(qel::basic_string(name), list);
}

TEST_F(NavigationTest, RegisteredFunctionCallsAndTheScrollableSize) {
    LogCapture log;
    const JSVariable w = JSVariable::MakeDouble(1280.7);
    const JSVariable h = JSVariable::MakeDouble(3000.2);
    // Delivery returns true for the malformed calls further down as well, since the message was
    // handled even when its arguments are refused. The events and the log have to be checked to
    // see the difference.
    EXPECT_TRUE(et::DeliverToBrowser(PID_RENDERER, Call("onScrollableSizeChange", {w, h})));
    EXPECT_TRUE(et::DeliverToBrowser(
        PID_RENDERER, Call("onScrollableSizeChange",
                           {JSVariable::MakeDouble(1e12), JSVariable::MakeDouble(-1)})));
    // One argument is too few, and in the next call the second one is text instead of a number.
    // Each of them logs one line and reports no size.
    EXPECT_TRUE(et::DeliverToBrowser(PID_RENDERER, Call("onScrollableSizeChange", {w})));
    EXPECT_TRUE(et::DeliverToBrowser(
        PID_RENDERER, Call("onScrollableSizeChange", {w, JSVariable::MakeString("3000")})));
    EXPECT_TRUE(
        et::DeliverToBrowser(PID_RENDERER, Call("notify", {JSVariable::MakeString("a"), w})));
    // Sizes are cut to whole numbers, so 1280.7 becomes 1280, and 1e12 is limited to 2147483647,
    // the largest int. A negative size passes unchanged. Other function names are reported with
    // their argument count.
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"scrollable-size 1280,3000",
                                                          "scrollable-size 2147483647,-1",
                                                          "function-called notify 2"}));
    EXPECT_EQ(CountLines(log,
                         "Received special JS function with invalid args | Func name: "
                         "'onScrollableSizeChange'"),
              2);
    // The scrollable-size calls are consumed on the way and do not show up as ordinary function
    // calls.
    ASSERT_EQ(listener_.calls.size(), 1u);
    EXPECT_EQ(testing::Str(listener_.calls[0].second[0].GetString()), "a");
}

TEST(HostOfUrl, IsATextSearch) {
    const std::pair<const char*, const char*> cases[] = {
        {"s://a.b:81/p", "a.b"},        {"s://a.b/p", "a.b"},
        {"s://a.b/x:y", "a.b/x"},       {"about:blank", ""},
        {"https://u:p@a.b/p", "a.b"},   {"https://a.b", "a.b"},
        {"https://a.b/p@q", "q"},       {"no colon", ""},
        {"https://a.b?q=1", "a.b?q=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::Str(BrowserProcessHandler::HostOfUrl(qel::basic_string(c.first))),
                  c.second)
            << c.first;
    }
}

TEST_F(NavigationTest, ZoomPerHostFollowsTheMainFrameAddress) {
    handler_->AddWhitelistEntry("https://c\\.d/.*", WhitelistPermission::Navigation, true, {});
    Go("https://a.b/p");
    // The page on show belongs to this host, so the level is applied at once. The level for c.d is
    // only stored, and the engine sees it when a page of that host becomes the main frame's
    // address.
    handler_->SetHostZoomLevel("a.b", 1.5);
    EXPECT_EQ(et::Snapshot().zoom_levels, (std::vector<double>{1.5}));
    handler_->SetHostZoomLevel("c.d", 2.0);
    EXPECT_EQ(et::Snapshot().zoom_levels, (std::vector<double>{1.5}));
    Go("https://c.d/x");
    EXPECT_EQ(et::Snapshot().zoom_levels, (std::vector<double>{1.5, 2.0}));
    Go("https://c.d/y");  // already at the stored level
    EXPECT_EQ(et::Snapshot().zoom_levels.size(), 2u);
    Go("https://a.b/q");
    // Returning to a.b applies 1.5 again, because the engine's current level is still the 2.0 left
    // by c.d.
    EXPECT_EQ(et::Snapshot().zoom_levels, (std::vector<double>{1.5, 2.0, 1.5}));

    LogCapture log;
    EXPECT_EQ(handler_->GetHostZoomLevel("a.b"), 1.5);
    handler_->ResetZoomLevels();
    // A reset keeps the known hosts and sets their levels to 0, which is why this lookup logs
    // nothing. A host that was never stored also gives 0, but with a log line.
    EXPECT_EQ(handler_->GetHostZoomLevel("a.b"), 0);
    EXPECT_FALSE(log.Has("VRX_Browser", "GetHostZoomLevel found no value at key: a.b"));
    EXPECT_EQ(handler_->GetHostZoomLevel("never.stored"), 0);
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "[BrowserProcessHandler] GetHostZoomLevel found no value at key: "
                        "never.stored"));
    EXPECT_EQ(handler_->GetHostZoomLevel(""), 0);
    handler_->SetHostZoomLevel("", 3);
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "[BrowserProcessHandler] SetHostZoomLevel called with empty hostname."));
    handler_->SetHostZoomLevel("e.f", 2.5);
    EXPECT_TRUE(
        log.Has("VRX_Browser",
                "[BrowserProcessHandler] SetHostZoomLevel invoked for key: e.f, value: 2.5"));

    // SetZoomLevel keys the level under the main frame's host.
    handler_->SetZoomLevel(-1);
    EXPECT_EQ(handler_->GetHostZoomLevel("a.b"), -1);
}

TEST_F(NavigationTest, ScriptsRunInThePage) {
    Go("https://a.b/scroll");
    std::vector<et::ScriptRecord> scripts = et::Snapshot().executed_scripts;
    ASSERT_FALSE(scripts.empty());
    // The scroll-bar script is the last one run for a plain page load, so a new script added to
    // the load start after it would break this check.
    EXPECT_EQ(scripts.back().code, BrowserProcessHandler::ScrollBarScript());
    EXPECT_EQ(scripts.back().line, 0);

    // The page needs a size larger than the view, or there would be nothing to scroll and no
    // offset to report.
    et::RunDirectives("scrollsize 1000 2000");
    Pump();
    et::ClearRecorded();
    listener_.Clear();
    handler_->ScrollTo(-5, 300);
    Pump();
    scripts = et::Snapshot().executed_scripts;
    ASSERT_EQ(scripts.size(), 1u);
    // The negative x is raised to 0 before the script is built, while y goes in unchanged.
    EXPECT_EQ(scripts[0].code, "window.scrollTo(0,300)");
    EXPECT_EQ(scripts[0].url, "https://a.b/scroll");
    EXPECT_EQ(scripts[0].line, 0);
    EXPECT_TRUE(listener_.Has("scroll-offset 0,300"));
}

TEST_F(NavigationTest, NativeScrollBarMeansNoScriptAtLoadStart) {
    // The setting is given to the handler when it starts, so the running one has to be shut down
    // and a new one started after the change.
    handler_->Shutdown();
    Pump();
    config_.showNativeScrollBar = true;
    Start();
    // Drops what was recorded up to here, so the empty list below speaks for this page load alone.
    // The whitelist entry is added again because the new handler does not have the one from
    // SetUp().
    et::ClearRecorded();
    handler_->AddWhitelistEntry("https://a\\.b/.*", WhitelistPermission::Navigation, true, {});
    Go("https://a.b/native");
    EXPECT_TRUE(et::Snapshot().executed_scripts.empty());
    EXPECT_TRUE(listener_.Has("page-load-completed https://a.b/native 200 0"));
}

TEST_F(NavigationTest, ContextMenuAndWhitelistOperations) {
    Go("https://a.b/menu");
    LogCapture log;
    CefMouseEvent at;
    at.x = 5;
    at.y = 6;
    // A press followed by its release, as a real right click sends them; the pair must open one
    // context menu and not two.
    handler_->GetBrowser()->GetHost()->SendMouseClickEvent(at, MBT_RIGHT, false, 1);
    handler_->GetBrowser()->GetHost()->SendMouseClickEvent(at, MBT_RIGHT, true, 1);
    EXPECT_EQ(CountLines(log, "[BrowserProcessHandler] OnBeforeContextMenu frame:"), 1);

    // An empty URL is refused with a log line, and the entries already there are untouched.
    handler_->AddWhitelistEntry("", WhitelistPermission::Navigation, false, {});
    EXPECT_TRUE(log.Has("VRX_Browser", "failed to add URL to whitelist"));
    handler_->ClearWhitelistPermissions();
    EXPECT_TRUE(
        log.Has("VRX_Browser", "[BrowserProcessHandler] ClearWhitelistPermissions invoked"));
    // The same host loaded at the top of this test, so the refusal comes from the cleared list.
    Go("https://a.b/after-clear");
    EXPECT_TRUE(log.Has("VRX_Browser", "denied navigation to 'https://a.b/after-clear'."));
}

TEST_F(NavigationTest, OperationsWithoutABrowserOnlyLog) {
    // Pumping lets the browser finish closing while the test still holds the handler. Clearing the
    // listener afterwards removes the events of the close, so the empty list at the end covers
    // just the calls below.
    handler_->Shutdown();
    Pump();
    LogCapture log;
    listener_.Clear();
    handler_->Navigate("https://a.b/late", OneHeader("X", "1"));
    handler_->ScrollTo(1, 2);
    handler_->SetHostZoomLevel("a.b", 1);
    handler_->SetZoomLevel(2);
    EXPECT_TRUE(
        log.Has("VRX_Browser",
                "[BrowserProcessHandler] Navigate: no browser. Ignored. url:'https://a.b/late'"));
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] ScrollTo: no browser. Ignored."));
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "[BrowserProcessHandler] SetHostZoomLevel: no browser. Ignored. key: a.b"));
    EXPECT_TRUE(
        log.Has("VRX_Browser", "[BrowserProcessHandler] SetZoomLevel: no browser. Ignored."));
    // The level was not stored for later either: without a browser the call is dropped as a whole.
    EXPECT_EQ(handler_->GetHostZoomLevel("a.b"), 0);
    EXPECT_TRUE(listener_.events.empty());
}

}  // namespace
}  // namespace browser
}  // namespace vrx
