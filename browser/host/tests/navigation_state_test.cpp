/*
 * Checks how a navigation state gathers a page load from browser callbacks and when it reports the
 * load as complete. Completion needs two things in either order: the load must have ended, and the
 * state must have been updated by a recorded loading end or by MarkUpdated. The first tests call
 * the state directly, mostly with null navigation entries, to fix the rules for errors, headers
 * and call order. The later ones run an engine browser whose client forwards its callbacks into
 * one state, which adds the URL and the certificates. Log lines are checked through a capture that
 * lives as long as the test's scope.
 */
#include "browser/host/navigation_state.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/host/tests/log_capture.h"
#include "engine/cef.h"
#include "engine/testing/engine_testing.h"

namespace vrx {
namespace browser {
namespace {

using testing::LogCapture;

// Passes the size along with the pointer so that zero bytes inside the text survive; the serial
// number 01 00 FF would otherwise be cut to one byte.
std::string Str(const qel::basic_string& text) {
    return std::string(text.c_str(), text.size());
}

// Builds the list of response header names to keep, in the string and vector types that
// OnResourceResponse takes.
qel::vector<qel::basic_string> Names(std::initializer_list<const char*> names) {
    qel::vector<qel::basic_string> result;
    for (const char* name : names) {
        result.push_back(name);
    }
    return result;
}

// Counts lines of exactly this level, and only on the browser channel, so that lines from other
// parts of the program cannot change the result.
int CountLevel(const LogCapture& log, LogLevel level) {
    int count = 0;
    for (const auto& line : log.lines) {
        if (line.level == level && line.channel == "VRX_Browser") {
            ++count;
        }
    }
    return count;
}

// Besides known codes, the table holds numbers just past them, such as -12 after -11, -303 after
// -302 and -326 after -325, plus a positive code and the smallest int32. A lookup by range or by
// unchecked index would fail on these.
TEST(NavigationStateErrorName, NamesKnownCodesAndCallsTheRestUnknown) {
    struct Case {
        int32_t code;
        const char* name;
    } cases[] = {
        {0, "None"},
        {-2, "Failed"},
        {-3, "Aborted"},
        {-11, "Not Implemented"},
        {-100, "Connection Closed"},
        {-105, "Name Not Resolved"},
        {-114, "SSL Renegotiation Requested"},
        {-200, "Invalid Certificate Common Name"},
        {-204, "Invalid Certificate, No Revocation Mechanism"},
        {-207, "Invalid Certificate"},
        {-300, "Invalid URL"},
        {-302, "Unknown URL Scheme"},
        {-310, "Too Many Redirects"},
        {-312, "Unsafe Port"},
        {-320, "Invalid Response"},
        {-325, "Response Headers Too Big"},
        {-501, "Insecure Response"},
        {5, "Unknown Error"},
        {-1, "Unknown Error"},
        {-12, "Unknown Error"},
        {-250, "Unknown Error"},
        {-303, "Unknown Error"},
        {-326, "Unknown Error"},
        {INT32_MIN, "Unknown Error"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(NavigationStateHandler::ErrorName(c.code), c.name) << c.code;
    }
}

TEST(NavigationStateErrorName, FortySevenCodesHaveANameOfTheirOwn) {
    int named = 0;
    // Scans the 611 codes from -600 to 10 and counts those that do not get the fallback name. Code
    // 0 counts too, since its name is "None". Adding or removing a named code in this range
    // changes the total.
    for (int32_t code = -600; code <= 10; ++code) {
        if (std::string(NavigationStateHandler::ErrorName(code)) != "Unknown Error") {
            ++named;
        }
    }
    EXPECT_EQ(named, 47);
}

TEST(NavigationState, NewStateIsEmptyAndIncomplete) {
    NavigationStateHandler state;
    EXPECT_FALSE(state.IsComplete());
    EXPECT_EQ(Str(state.GetUrl()), "");
    BrowserState s = state.GetState();
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.response.status, 0);
    EXPECT_TRUE(s.response.header_map.empty());
    EXPECT_TRUE(s.response.certificates.empty());
    EXPECT_FALSE(s.can_nav_back);
    EXPECT_FALSE(s.can_nav_forward);
}

// Shows that storing and logging are separate: the codes 0 and -3 write no error line, yet their
// code and URL are kept like the others. A code without a name, such as 7, is still logged, with
// its number behind the fallback text.
TEST(NavigationState, ErrorsLogOnlyWhenNeitherNoneNorAborted) {
    struct Case {
        bool certificate;
        int32_t code;
        const char* line;  // nullptr: nothing logged
    } cases[] = {
        {false, -105,
         "[NavigationStateHandler] Loading error. errorMessage:Name Not Resolved (-105)"},
        {true, -201,
         "[NavigationStateHandler] Certificate error. errorMessage:Certificate Date Invalid "
         "(-201)"},
        {false, 7, "[NavigationStateHandler] Loading error. errorMessage:Unknown Error (7)"},
        {false, -3, nullptr},
        {false, 0, nullptr},
        {true, -3, nullptr},
    };
    for (const Case& c : cases) {
        // Capture and state are made anew for each case, since a state keeps its first error and
        // the capture would still count earlier lines.
        LogCapture log;
        NavigationStateHandler state;
        if (c.certificate) {
            state.CertificateError("https://a.example/x", c.code);
        } else {
            state.LoadError("https://a.example/x", c.code);
        }
        EXPECT_EQ(Str(state.GetUrl()), "https://a.example/x") << c.code;
        EXPECT_EQ(state.GetState().error, c.code);
        // The first error does not end the load.
        EXPECT_FALSE(state.IsComplete());
        if (c.line) {
            EXPECT_TRUE(log.Has("VRX_Browser", c.line)) << c.line;
            EXPECT_EQ(CountLevel(log, LogLevel::ERROR), 1);
        } else {
            EXPECT_EQ(CountLevel(log, LogLevel::ERROR), 0) << c.code;
        }
    }
}

TEST(NavigationState, FirstErrorWinsAndLaterErrorsOnlyEndTheLoad) {
    LogCapture log;
    NavigationStateHandler state;
    // Reports the loading begin first; without it the loading end below would be taken as out of
    // order and not recorded.
    state.OnLoadingStateChange(nullptr, true, false, false);
    state.LoadError("https://first.example/", -105);
    // The second error changes neither the code, nor the URL, nor the count of error lines. Its
    // one effect is to end the load, so the state still waits for the loading end.
    state.CertificateError("https://second.example/", -202);
    EXPECT_EQ(CountLevel(log, LogLevel::ERROR), 1);
    EXPECT_EQ(state.GetState().error, -105);
    EXPECT_EQ(Str(state.GetUrl()), "https://first.example/");
    EXPECT_FALSE(state.IsComplete());  // done, not yet updated
    state.OnLoadingStateChange(nullptr, false, true, false);
    EXPECT_TRUE(state.IsComplete());
}

TEST(NavigationState, ErrorThenLoadEndAndLoadingEndReportsTheFailedUrl) {
    NavigationStateHandler state;
    state.SetAddress("https://gone.example/");
    state.OnLoadingStateChange(nullptr, true, false, false);
    state.LoadError("https://gone.example/", -105);
    // A failed load has no HTTP answer, so its end comes with status 0. That ends the load but
    // does not complete it; the loading end after it does, and it also brings the back and forward
    // flags.
    state.OnLoadEnd(nullptr, 0);
    EXPECT_FALSE(state.IsComplete());
    state.OnLoadingStateChange(nullptr, false, true, true);
    ASSERT_TRUE(state.IsComplete());
    EXPECT_EQ(Str(state.GetUrl()), "https://gone.example/");
    BrowserState s = state.GetState();
    EXPECT_EQ(s.error, -105);
    EXPECT_EQ(s.response.status, 0);
    EXPECT_TRUE(s.can_nav_back);
    EXPECT_TRUE(s.can_nav_forward);
}

TEST(NavigationState, LoadingEndBeforeBeginWarnsAndIsNotRecorded) {
    LogCapture log;
    NavigationStateHandler state;
    state.OnLoadEnd(nullptr, 200);
    // The load has already ended with 200, so completion hangs on this call alone. As no begin
    // came before it, it is refused: the state stays incomplete and can_nav_back stays false
    // although true was passed.
    state.OnLoadingStateChange(nullptr, false, true, true);
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "[NavigationStateHandler] Bad loading state detected. We received a "
                        "`loading end` before a `loading begin`."));
    EXPECT_EQ(CountLevel(log, LogLevel::WARNING), 1);
    EXPECT_FALSE(state.IsComplete());
    EXPECT_FALSE(state.GetState().can_nav_back);
    // That end counted as the first change seen, so the next end is recorded.
    state.OnLoadingStateChange(nullptr, false, true, false);
    EXPECT_TRUE(state.IsComplete());
    EXPECT_TRUE(state.GetState().can_nav_back);
    EXPECT_EQ(CountLevel(log, LogLevel::WARNING), 1);
}

// MarkUpdated stands in for a recorded loading end. Called first it completes nothing, but it is
// remembered, so the load's end alone then completes the state.
TEST(NavigationState, MarkUpdatedCompletesALoadThatEnded) {
    NavigationStateHandler state;
    state.MarkUpdated();
    EXPECT_FALSE(state.IsComplete());
    state.OnLoadEnd(nullptr, 404);
    EXPECT_TRUE(state.IsComplete());
    EXPECT_EQ(state.GetState().response.status, 404);
}

// The engine's header map is a multimap, so emplace keeps entries with the same name instead of
// dropping the later ones.
CefResponse::HeaderMap Headers(std::initializer_list<std::pair<const char*, const char*>> list) {
    CefResponse::HeaderMap map;
    for (const auto& h : list) {
        map.emplace(CefString(h.first), CefString(h.second));
    }
    return map;
}

// A name must match as a whole: "content-type" does not keep "Content", nor does "content" keep
// "Content-Type". A kept header is stored under the spelling of the response, not that of the
// list, as "X-TRACE" keeping "x-trace" shows.
TEST(NavigationState, ResponseHeadersKeepListedNamesIgnoringCase) {
    struct Case {
        const char* name;
        std::initializer_list<std::pair<const char*, const char*>> headers;
        std::map<std::string, std::string> kept;
    } cases[] = {
        {"content-type",
         {{"Content-Type", "text/html"}, {"X-Frame", "1"}},
         {{"Content-Type", "text/html"}}},
        {"content-type", {{"Content", "a"}}, {}},
        {"content", {{"Content-Type", "text/html"}}, {}},
        {"X-TRACE", {{"x-trace", "7"}}, {{"x-trace", "7"}}},
        // Keys compare byte for byte, so two spellings are two entries.
        {"x-a", {{"X-A", "1"}, {"x-a", "2"}}, {{"X-A", "1"}, {"x-a", "2"}}},
        {"x-a", {}, {}},
    };
    for (const Case& c : cases) {
        NavigationStateHandler state;
        // The address is set to the URL of the response because only headers of the current
        // address are reported.
        state.SetAddress("https://h.example/");
        state.OnResourceResponse("https://h.example/", Headers(c.headers), Names({c.name}));
        HeaderMap got = state.GetState().response.header_map;
        // Copies into a sorted map of standard strings, so the comparison covers both names and
        // values and does not depend on the order of the result.
        std::map<std::string, std::string> seen;
        for (const auto& h : got) {
            seen[Str(h.first)] = Str(h.second);
        }
        EXPECT_EQ(seen, c.kept) << c.name;
    }
}

// Both entries have the same spelling and so share one key in the result. The multimap yields them
// in the order of insertion, and the later value overwrites the earlier.
TEST(NavigationState, RepeatedHeaderKeepsTheLastValue) {
    NavigationStateHandler state;
    state.SetAddress("https://h.example/");
    CefResponse::HeaderMap map;
    map.emplace("Set-Thing", "first");
    map.emplace("Set-Thing", "second");
    state.OnResourceResponse("https://h.example/", map, Names({"set-thing"}));
    HeaderMap got = state.GetState().response.header_map;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Str(got["Set-Thing"]), "second");
}

TEST(NavigationState, SecondResponseForAUrlReplacesWhatWasKept) {
    NavigationStateHandler state;
    state.SetAddress("https://h.example/");
    state.OnResourceResponse("https://h.example/", Headers({{"Content-Type", "text/html"}}),
                             Names({"content-type"}));
    state.OnResourceResponse("https://h.example/", Headers({{"Content-Type", "text/plain"}}),
                             qel::vector<qel::basic_string>());
    EXPECT_TRUE(state.GetState().response.header_map.empty());
}

// URLs are compared exactly: neither a style sheet on the same host nor "/Page" against "/page"
// counts as the page's own response.
TEST(NavigationState, HeadersOfOtherUrlsAreNotReported) {
    NavigationStateHandler state;
    state.SetAddress("https://h.example/page");
    state.OnResourceResponse("https://h.example/style.css", Headers({{"Content-Type", "text/css"}}),
                             Names({"content-type"}));
    state.OnResourceResponse("https://h.example/Page", Headers({{"Content-Type", "text/css"}}),
                             Names({"content-type"}));
    EXPECT_TRUE(state.GetState().response.header_map.empty());
}

// A client that feeds one navigation state from a real browser's callbacks, the way the browser
// handler does.
class FeedingClient : public CefClient,
                      public CefRenderHandler,
                      public CefDisplayHandler,
                      public CefLoadHandler,
                      public CefRequestHandler,
                      public CefResourceRequestHandler {
public:
    NavigationStateHandler state;
    // Must be filled before the browser is opened, since it is read when a response arrives.
    qel::vector<qel::basic_string> names;

    // This object is every handler itself, so all callbacks end up in the one state above.
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

    // The engine needs a size that is not empty for a browser without a window; the numbers play
    // no part in the checks.
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
        rect = CefRect(0, 0, 64, 48);
    }
    void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*, int,
                 int) override {}

    void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                         const CefString& url) override {
        if (frame->IsMain()) {
            state.SetAddress(url.ToString().c_str());
        }
    }
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override {
        // Loading changes concern the whole browser, so there is no frame to test here. The
        // visible navigation entry goes along because the plain calls with a null entry leave the
        // state without certificates.
        state.OnLoadingStateChange(browser->GetHost()->GetVisibleNavigationEntry(), isLoading,
                                   canGoBack, canGoForward);
    }
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   int httpStatusCode) override {
        // Sub-frames are held back here, so the state sees the main frame only. Its own handling
        // of sub-frames is tested separately with the extra argument of OnLoadEnd and LoadError.
        if (frame->IsMain()) {
            state.OnLoadEnd(browser->GetHost()->GetVisibleNavigationEntry(), httpStatusCode);
        }
    }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString&, const CefString& failedUrl) override {
        if (frame->IsMain()) {
            // Takes the failed URL from the callback, as the frame's address need not have changed
            // to it.
            state.LoadError(failedUrl.ToString().c_str(), errorCode);
        }
    }
    CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>,
                                                                   CefRefPtr<CefFrame>,
                                                                   CefRefPtr<CefRequest>, bool,
                                                                   bool, const CefString&,
                                                                   bool&) override {
        // Without a resource request handler the engine would not call OnResourceResponse, and no
        // headers would be recorded.
        return this;
    }
    bool OnResourceResponse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                            CefRefPtr<CefRequest> request,
                            CefRefPtr<CefResponse> response) override {
        CefResponse::HeaderMap map;
        response->GetHeaderMap(map);
        // Forwards the responses of all resources, not just the page's; the state picks out those
        // that belong to the current address.
        state.OnResourceResponse(request->GetURL().ToString().c_str(), std::move(map), names);
        // False lets the engine go on with the response unchanged.
        return false;
    }

private:
    IMPLEMENT_REFCOUNTING(FeedingClient);
};

// Starts and stops the whole engine around each test, with a reset on both sides so that served
// pages and certificates do not carry over.
class NavigationStateEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::testing::Reset();
        CefSettings settings;
        // Has to be set before initialization, because Open creates its browser without a window.
        settings.windowless_rendering_enabled = 1;
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
        client_ = new FeedingClient();
    }
    void TearDown() override {
        // The order matters: force the close, run the tasks it queues, then drop the last
        // reference held here, all before CefShutdown. A test that opened no browser skips this.
        if (browser_) {
            browser_->GetHost()->CloseBrowser(true);
            engine::testing::RunUntilIdle();
            browser_ = nullptr;
        }
        CefShutdown();
        engine::testing::Reset();
    }
    // Returns once the engine is idle, so the load's callbacks have run and tests can read the
    // state directly. A failed assertion here leaves only this method, which is why the tests
    // check IsComplete themselves.
    void Open(const std::string& url) {
        CefWindowInfo info;
        info.SetAsWindowless(nullptr);
        browser_ = CefBrowserHost::CreateBrowserSync(info, client_.get(), url, CefBrowserSettings(),
                                                     nullptr, nullptr);
        ASSERT_TRUE(browser_);
        ASSERT_TRUE(engine::testing::RunUntilIdle());
    }

    CefRefPtr<FeedingClient> client_;
    CefRefPtr<CefBrowser> browser_;
};

TEST_F(NavigationStateEngineTest, ServedPageReportsStatusHeadersAndCertificateChain) {
    const std::string url = "https://secure.example/page";
    engine::testing::ServeUrl(url, "<html><title>t</title></html>", "text/html", 200,
                              {{"X-Kept", "yes"}, {"X-Dropped", "no"}});
    engine::testing::CertificateSpec spec;
    spec.subject.display_name = "secure.example";
    spec.subject.common_name = "secure.example";
    spec.subject.locality = "Town";
    spec.subject.state = "State";
    spec.subject.country = "ZZ";
    spec.subject.street_addresses = {"1 Road", "Unit 2"};
    spec.subject.organizations = {"Org"};
    spec.subject.organization_units = {"Unit A", "Unit B"};
    spec.subject.domain_components = {"secure", "example"};
    spec.issuer.common_name = "Test CA";
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    spec.serial_number = std::string("\x01\x00\xff", 3);
    spec.valid_start = 1600000000.5;
    spec.valid_expiry = 1700000000;
    spec.pem = "-----BEGIN CERTIFICATE-----\nleaf\n";
    spec.issuer_chain_pems = {"middle-pem", "root-pem"};
    engine::testing::SetCertificate(url, spec);
    // Lists only one of the two extra headers served, in lower case; the result must hold "X-Kept"
    // alone.
    client_->names = Names({"x-kept"});

    Open(url);
    NavigationStateHandler& state = client_->state;
    ASSERT_TRUE(state.IsComplete());
    EXPECT_EQ(Str(state.GetUrl()), url);
    BrowserState s = state.GetState();
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.response.status, 200);
    ASSERT_EQ(s.response.header_map.size(), 1u);
    EXPECT_EQ(Str(s.response.header_map["X-Kept"]), "yes");
    EXPECT_FALSE(s.can_nav_back);

    // One certificate for the page and one for each of the two issuer texts make 3, with the
    // page's own first.
    ASSERT_EQ(s.response.certificates.size(), 3u);
    const Certificate& leaf = s.response.certificates[0];
    EXPECT_EQ(Str(leaf.subject.display_name), "secure.example");
    EXPECT_EQ(Str(leaf.subject.common_name), "secure.example");
    EXPECT_EQ(Str(leaf.subject.locality_name), "Town");
    EXPECT_EQ(Str(leaf.subject.state_or_province_name), "State");
    EXPECT_EQ(Str(leaf.subject.country_name), "ZZ");
    ASSERT_EQ(leaf.subject.addresses.size(), 2u);
    EXPECT_EQ(Str(leaf.subject.addresses[1]), "Unit 2");
    ASSERT_EQ(leaf.subject.organization_names.size(), 1u);
    ASSERT_EQ(leaf.subject.organization_unit_names.size(), 2u);
    EXPECT_EQ(Str(leaf.subject.organization_unit_names[0]), "Unit A");
    ASSERT_EQ(leaf.subject.domain_components.size(), 2u);
    EXPECT_EQ(Str(leaf.subject.domain_components[1]), "example");
    EXPECT_EQ(Str(leaf.issuer.common_name), "Test CA");
    EXPECT_EQ(Str(leaf.serial_number), std::string("\x01\x00\xff", 3));
    EXPECT_DOUBLE_EQ(leaf.not_before, 1600000000.5);
    EXPECT_DOUBLE_EQ(leaf.not_after, 1700000000);
    // The encoded text is held as a run of bytes, so it is turned into a string for the
    // comparison.
    EXPECT_EQ(std::string(leaf.pem_encoded_data.begin(), leaf.pem_encoded_data.end()), spec.pem);
    const char* issuers[] = {"middle-pem", "root-pem"};
    for (int i = 0; i < 2; ++i) {
        // Index 0 is the page's certificate, so issuer i sits at i + 1. Issuers carry their
        // encoded text only; names, serial number and dates stay empty or 0.
        const Certificate& c = s.response.certificates[i + 1];
        EXPECT_EQ(std::string(c.pem_encoded_data.begin(), c.pem_encoded_data.end()), issuers[i]);
        EXPECT_TRUE(c.subject.common_name.empty());
        EXPECT_TRUE(c.issuer.display_name.empty());
        EXPECT_TRUE(c.subject.addresses.empty());
        EXPECT_TRUE(c.serial_number.empty());
        EXPECT_EQ(c.not_before, 0);
        EXPECT_EQ(c.not_after, 0);
    }
}

TEST_F(NavigationStateEngineTest, PageWithoutCertificateHasAnEmptyChain) {
    const std::string url = "https://plain.example/";
    engine::testing::ServeUrl(url, "<html></html>");
    Open(url);
    ASSERT_TRUE(client_->state.IsComplete());
    EXPECT_TRUE(client_->state.GetState().response.certificates.empty());
    EXPECT_EQ(Str(client_->state.GetUrl()), url);
}

TEST_F(NavigationStateEngineTest, UnresolvedHostReportsTheFirstErrorAndItsUrl) {
    LogCapture log;
    // No page is served under this address, so the engine reports -105. The capture above must
    // exist before this call to catch the error line.
    Open("https://nowhere.example/");
    NavigationStateHandler& state = client_->state;
    ASSERT_TRUE(state.IsComplete());
    EXPECT_EQ(Str(state.GetUrl()), "https://nowhere.example/");
    EXPECT_EQ(state.GetState().error, -105);
    EXPECT_TRUE(log.Has("VRX_Browser",
                        "[NavigationStateHandler] Loading error. errorMessage:Name Not Resolved "
                        "(-105)"));
}

TEST(NavigationStateSubFrames, OnlyTheMainFrameGivesTheStatusAndTheError) {
    // The main frame ends with 200; a sub-frame then fails and ends with 404.
    NavigationStateHandler state;
    state.OnLoadingStateChange(nullptr, true, false, false);
    state.SetAddress("https://a.b/");
    // The last argument tells whether the call comes from the main frame. The tests above leave it
    // out and get their status and error recorded, so the default counts as the main frame.
    state.OnLoadEnd(nullptr, 200, true);
    state.LoadError("https://sub.example/", -105, false);
    state.OnLoadEnd(nullptr, 404, false);
    state.OnLoadingStateChange(nullptr, false, true, false);
    ASSERT_TRUE(state.IsComplete());
    BrowserState result = state.GetState();
    EXPECT_EQ(result.response.status, 200);
    EXPECT_EQ(result.error, 0);
    // SetAddress alone does not give the reported URL. With null navigation entries and an error
    // only from a sub-frame, it stays empty.
    EXPECT_EQ(Str(state.GetUrl()), "");

    // A sub-frame's end and errors still count toward the load's end.
    NavigationStateHandler subOnly;
    subOnly.OnLoadingStateChange(nullptr, true, false, false);
    subOnly.OnLoadingStateChange(nullptr, false, false, false);
    // The loading end was recorded, but no frame has ended yet, so one of the two conditions is
    // missing.
    EXPECT_FALSE(subOnly.IsComplete());
    subOnly.OnLoadEnd(nullptr, 404, false);
    EXPECT_TRUE(subOnly.IsComplete());
    // The sub-frame's 404 completed the load without becoming the page's status.
    EXPECT_EQ(subOnly.GetState().response.status, 0);

    // A sub-frame's error first, then the main frame's: the main frame's is the page's, and as
    // the load's second error it ends the load.
    NavigationStateHandler both;
    both.LoadError("https://sub.example/", -105, false);
    EXPECT_EQ(both.GetState().error, 0);
    both.LoadError("https://a.b/", -102, true);
    // Supplies the update that no loading end brought here; the two errors have already ended the
    // load.
    both.MarkUpdated();
    EXPECT_TRUE(both.IsComplete());
    EXPECT_EQ(both.GetState().error, -102);
    EXPECT_EQ(Str(both.GetUrl()), "https://a.b/");
}

}  // namespace
}  // namespace browser
}  // namespace vrx
