/*
 * Stores cookies in the test engine's global manager and runs BrowserCookieDeleter and
 * BrowserCookieGetter over them, checking what stays stored, what the listener is told and what is
 * logged. Set fills the store, Get runs one getter over a URL and returns its report, and AllNames
 * reads back what is left. RunUntilIdle gives a walk time to finish, so results are read after it.
 * A getter's report is expected once the test has dropped its reference and the engine has gone
 * idle.
 */
#include "browser/host/cookie_visitor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "browser/host/tests/log_capture.h"
#include "browser/host/tests/recording_listener.h"
#include "engine/cef.h"
#include "engine/testing/engine_testing.h"

namespace vrx {
namespace browser {
namespace {

using testing::LogCapture;

std::string Str(const qel::basic_string& text) {
    return std::string(text.c_str(), text.size());
}

using Report = testing::RecordingListener::CookieReport;

class CookieVisitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::testing::Reset();
        CefSettings settings;
        settings.windowless_rendering_enabled = 1;
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
        manager_ = CefCookieManager::GetGlobalManager(nullptr);
        ASSERT_TRUE(manager_);
    }
    void TearDown() override {
        // The manager reference has to go before CefShutdown, because CEF expects its objects to
        // be released by then.
        manager_ = nullptr;
        CefShutdown();
        engine::testing::Reset();
    }

    // A session cookie when expires is 0.
    void Set(const std::string& url, const std::string& name, const std::string& value,
             double expires = 0, bool secure = false, bool httponly = false,
             const std::string& path = "") {
        CefCookie cookie;
        cookie.name = name;
        cookie.value = value;
        cookie.path = path;
        cookie.secure = secure ? 1 : 0;
        cookie.httponly = httponly ? 1 : 0;
        // Leaving has_expires unset is what makes a session cookie. Otherwise the seconds since
        // 1970 are split into calendar fields, with the fraction kept as milliseconds:
        // 1700000000.5 ends in 500.
        if (expires != 0) {
            cookie.has_expires = 1;
            ASSERT_TRUE(cef_time_from_doublet(expires, &cookie.expires));
        }
        ASSERT_TRUE(manager_->SetCookie(url, cookie, nullptr)) << name;
    }

    // Every stored cookie's name.
    std::set<std::string> AllNames() {
        std::set<std::string> names;
        // Writes through a raw pointer to a local set of AllNames, so the walk has to finish
        // before that method returns; the pump below sees to it. Equal names on two hosts show up
        // once.
        class Collect : public CefCookieVisitor {
        public:
            explicit Collect(std::set<std::string>* out) : out_(out) {}
            bool Visit(const CefCookie& cookie, int, int, bool&) override {
                out_->insert(cookie.name.ToString());
                return true;
            }

        private:
            std::set<std::string>* out_;
            IMPLEMENT_REFCOUNTING(Collect);
        };
        EXPECT_TRUE(manager_->VisitAllCookies(new Collect(&names)));
        EXPECT_TRUE(engine::testing::RunUntilIdle());
        return names;
    }

    Report Get(const std::string& url, const char* name) {
        listener_.cookieReports.clear();
        {
            // The inner scope drops the test's own reference before the pump, so that it does not
            // hold up the report. Passing true includes HttpOnly cookies; without it the token
            // cookie set with httponly would be missed.
            CefRefPtr<BrowserCookieGetter> getter =
                new BrowserCookieGetter(&listener_, name, url.c_str());
            manager_->VisitUrlCookies(url, true, getter.get());
        }
        EXPECT_TRUE(engine::testing::RunUntilIdle());
        // Non-fatal, because a fatal check cannot be used in a function that returns a value. The
        // empty Report below then avoids indexing an empty vector.
        EXPECT_EQ(listener_.cookieReports.size(), 1u) << "one report per getter";
        return listener_.cookieReports.empty() ? Report() : listener_.cookieReports[0];
    }

    CefRefPtr<CefCookieManager> manager_;
    testing::RecordingListener listener_;
};

// Each of two hosts holds one cookie with an expiry and one without. With false, the deleter
// removes the two that expire and leaves both session cookies.
TEST_F(CookieVisitorTest, ClearingWithoutSessionCookiesKeepsThem) {
    Set("https://a.example/", "persistent", "1", 2000000000);
    Set("https://a.example/", "session", "2");
    Set("https://b.example/", "other-persistent", "3", 1900000000.25);
    Set("https://b.example/", "other-session", "4");
    ASSERT_TRUE(manager_->VisitAllCookies(new BrowserCookieDeleter(false)));
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_EQ(AllNames(), (std::set<std::string>{"session", "other-session"}));
}

TEST_F(CookieVisitorTest, ClearingWithSessionCookiesDeletesEveryCookie) {
    Set("https://a.example/", "persistent", "1", 2000000000);
    Set("https://a.example/", "session", "2");
    Set("https://b.example/", "other-session", "4");
    ASSERT_TRUE(manager_->VisitAllCookies(new BrowserCookieDeleter(true)));
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_TRUE(AllNames().empty());
}

TEST_F(CookieVisitorTest, GetterCollectsByExactName) {
    Set("https://a.example/", "token", "t1", 2000000000, true, true);
    Set("https://a.example/", "Token", "t2");
    Set("https://a.example/", "lang", "en");
    Set("https://b.example/", "token", "elsewhere");
    // An empty or null name accepts all cookies of the URL; other names must match in full and in
    // case. So token finds t1 but not t2, TOKEN and tok find nothing, and the other host's token
    // stays out.
    struct Case {
        const char* name;
        std::set<std::string> values;
    } cases[] = {
        {"", {"t1", "t2", "en"}},
        {nullptr, {"t1", "t2", "en"}},
        {"token", {"t1"}},
        {"Token", {"t2"}},
        {"TOKEN", {}},
        {"tok", {}},
    };
    for (const Case& c : cases) {
        Report r = Get("https://a.example/page", c.name);
        std::set<std::string> values;
        for (const Cookie& cookie : r.cookies) {
            values.insert(Str(cookie.value));
        }
        EXPECT_EQ(values, c.values) << (c.name ? c.name : "(null)");
        // Finding no cookie is reported as -2, not as an empty success: TOKEN gives -2, token
        // gives 0.
        EXPECT_EQ(r.result, c.values.empty() ? -2 : 0);
        EXPECT_EQ(r.url, "https://a.example/page");
    }
}

TEST_F(CookieVisitorTest, CookieFieldsAreConvertedAndTheValueStaysOutOfTheLog) {
    Set("https://a.example/", "token", "secret-value", 1700000000.5, true, true, "/app");
    LogCapture log;
    Report r = Get("https://a.example/app/x", "token");
    ASSERT_EQ(r.cookies.size(), 1u);
    const Cookie& c = r.cookies[0];
    EXPECT_EQ(Str(c.name), "token");
    EXPECT_EQ(Str(c.value), "secret-value");
    EXPECT_EQ(Str(c.domain), "a.example");
    EXPECT_EQ(Str(c.path), "/app");
    EXPECT_DOUBLE_EQ(c.expires, 1700000000.5);
    EXPECT_TRUE(c.secure);
    EXPECT_TRUE(c.httponly);
    // Guards against an empty pass: the check on the value alone would also succeed if nothing had
    // been logged.
    bool found = false;
    for (const auto& line : log.lines) {
        EXPECT_EQ(line.text.find("secret-value"), std::string::npos) << line.text;
        if (line.text.find("FoundCookie") != std::string::npos) {
            found = true;
            EXPECT_EQ(line.level, LogLevel::INFO);
            EXPECT_EQ(line.channel, "VRX_Browser");
            EXPECT_NE(line.text.find("token"), std::string::npos);
            EXPECT_NE(line.text.find("/app"), std::string::npos);
            // 2023-11-14 22:13:20 UTC
            EXPECT_NE(line.text.find("11/14/2023 22:13:20"), std::string::npos) << line.text;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(CookieVisitorTest, SessionCookieHasNoExpiryAndLogsZeros) {
    Set("https://a.example/", "sid", "v");
    LogCapture log;
    Report r = Get("https://a.example/", "sid");
    ASSERT_EQ(r.cookies.size(), 1u);
    EXPECT_EQ(r.cookies[0].expires, 0);
    EXPECT_FALSE(r.cookies[0].secure);
    EXPECT_FALSE(r.cookies[0].httponly);
    bool found = false;
    for (const auto& line : log.lines) {
        if (line.text.find("FoundCookie") != std::string::npos) {
            found = true;
            EXPECT_NE(line.text.find("0/0/0 0:0:0"), std::string::npos) << line.text;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(CookieVisitorTest, UrlWithoutCookiesReportsNoneFound) {
    Set("https://a.example/", "sid", "v");
    // The empty name filters nothing out, so the -2 comes from the host having no cookies.
    Report r = Get("https://empty.example/", "");
    EXPECT_EQ(r.result, -2);
    EXPECT_TRUE(r.cookies.empty());
    EXPECT_EQ(r.url, "https://empty.example/");
}

TEST_F(CookieVisitorTest, UnparsableUrlWarnsCollectsNothingAndStillReports) {
    Set("https://a.example/", "sid", "v");
    LogCapture log;
    // The name asked for equals that of the stored cookie, so an empty result is down to the bad
    // URL alone. The warning is checked before Visit is called, so it does not depend on a cookie
    // having been seen.
    CefRefPtr<BrowserCookieGetter> getter = new BrowserCookieGetter(&listener_, "sid", "not a url");
    EXPECT_FALSE(getter->IsUrlValid());
    EXPECT_TRUE(log.Has("VRX_Browser", "Failed to parse cookie URL name:'sid'"));
    // Even a walk over every cookie collects nothing and stops at the first.
    CefCookie cookie;
    cookie.name = "sid";
    bool del = true;
    EXPECT_FALSE(getter->Visit(cookie, 0, 1, del));
    manager_->VisitAllCookies(getter.get());
    getter = nullptr;
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    ASSERT_EQ(listener_.cookieReports.size(), 1u);
    EXPECT_EQ(listener_.cookieReports[0].result, -2);
    EXPECT_TRUE(listener_.cookieReports[0].cookies.empty());
    EXPECT_EQ(listener_.cookieReports[0].url, "not a url");
    // Nothing was deleted by the refused walk.
    EXPECT_EQ(AllNames(), (std::set<std::string>{"sid"}));
}

TEST_F(CookieVisitorTest, GetterWithoutListenerStopsTheWalkAndReportsNothing) {
    // The empty name would accept cookie x, so the refusal comes from the null listener. Dropping
    // the getter must also work with nobody to report to.
    CefRefPtr<BrowserCookieGetter> getter =
        new BrowserCookieGetter(nullptr, "", "https://a.example/");
    CefCookie cookie;
    cookie.name = "x";
    bool del = false;
    EXPECT_FALSE(getter->Visit(cookie, 0, 1, del));
    EXPECT_TRUE(getter->GetCookies().empty());
    getter = nullptr;
    EXPECT_TRUE(listener_.cookieReports.empty());
}

TEST_F(CookieVisitorTest, GetterNeverDeletes) {
    Set("https://a.example/", "keep", "v", 2000000000);
    // The empty name makes the stored cookie a match, so its survival shows that collecting a
    // cookie leaves it in place.
    Get("https://a.example/", "");
    EXPECT_EQ(AllNames(), (std::set<std::string>{"keep"}));
}

}  // namespace
}  // namespace browser
}  // namespace vrx
