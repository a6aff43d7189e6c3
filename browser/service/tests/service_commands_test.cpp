// The client's commands and the engine start, driven through the real codec: each text goes in
// as the client's user message and the engine's test face shows what reached the browser, the
// custom hosts, the whitelist and the renderer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "browser/service/browser_service.h"
#include "browser/service/engine_settings.h"
#include "browser/service/tests/protocol_test_support.h"
#include "browser/service/tests/recording_scene_service.h"
#include "engine/testing/engine_testing.h"

namespace vrx {
namespace browser {
namespace {

using service_test::CurrentEnvironment;
using service_test::LogLines;
using service_test::TestEnvironment;
using testing::JsonNode;

// The client's configuration; the members a case changes are spliced in.
std::string Configuration(const std::string& overrides = "") {
    // Every member a start needs, with plain values. Configuration("\"locale\":5") yields
    // {"type":0,"locale":5,...,"locale":2,...}, and the service takes the 5. With no overrides the
    // comma is left out as well, so the text stays valid JSON.
    std::string members =
        "\"enable_local_storage\":false,\"start_url\":\"about:blank\",\"allow_all_certs\":false,"
        "\"enable_plugins\":false,\"user_agent\":\"\",\"background_color\":{\"r\":255,\"g\":255,"
        "\"b\":255,\"a\":255},\"locale\":2,\"show_native_scrollbar\":false,"
        "\"enable_javascript_console\":false,\"browser_process_rate\":5,"
        "\"enable_hardware_acceleration\":true";
    // The first occurrence of a member counts, so the overrides go first.
    return "{\"type\":0," + (overrides.empty() ? "" : overrides + ",") + members + "}";
}

// A file path inside a JSON string.
std::string JsonPath(const std::string& path) {
    // Only the backslash and the double quote are escaped, so C:\tmp comes out as C:\\tmp. The
    // path must hold no control characters, which JSON would want escaped too.
    std::string out;
    for (char c : path) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// Drives one service at a time. Its state lies in three places: service_, the global test
// environment and the engine's test state. The last two are shared by the whole process, so they
// are renewed before each test; a test that loops over a table has to renew them itself between
// its cases.
class ServiceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::testing::Reset();
        // Assigning a new environment also brings a new SceneRecord, so messages and update counts
        // of an earlier test cannot be seen here.
        CurrentEnvironment() = TestEnvironment();
    }

    void TearDown() override {
        // The service is let go first, while the environment that its scene service touches on
        // destruction still holds this test's values. The raw pointer and the script are cleared
        // afterwards, so that neither outlives what it refers to.
        service_ = nullptr;
        CurrentEnvironment().service = nullptr;
        CurrentEnvironment().script = nullptr;
        engine::testing::Reset();
    }

    // Creates the service but not the engine, which waits for the configuration message. The
    // argument strings live only until this method returns. The environment's raw service pointer
    // is set after Create, so a script that runs earlier would find it null.
    BrowserService& Start() {
        std::vector<std::string> args = {"VornhaleBrowser.exe", "--client=7", "--uid=1"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        // The list ends with a null pointer, as main's does, and the count leaves it out: three
        // arguments, four entries.
        argv.push_back(nullptr);
        service_ = BrowserService::Create(static_cast<int>(args.size()), argv.data(),
                                          CurrentEnvironment().Get());
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so does not
        // compile in a function that has to return one.
        EXPECT_TRUE(service_);
        CurrentEnvironment().service = service_.get();
        return *service_;
    }

    // Starts the service and the engine with the configuration; the start URL is loaded.
    BrowserService& StartEngine(const std::string& overrides = "") {
        // The order matters: the scene service whose callback Send uses exists only after Start,
        // and the start URL loads only when the engine gets to run. Cases that expect the start to
        // fail call Start and Send themselves, since the check for an initialized engine would
        // fail them here.
        BrowserService& s = Start();
        Send(Configuration(overrides));
        EXPECT_TRUE(s.IsCefInitialized());
        EXPECT_TRUE(engine::testing::RunUntilIdle());
        return s;
    }

    // Calls the callback that the scene service captured, directly on this thread. What a command
    // logs or answers at once can be checked right after Send; what it leaves to the engine, such
    // as a page load, needs RunUntilIdle first. The text goes in with its length, so bytes that
    // are not valid UTF-8 arrive unchanged.
    void Send(const std::string& text) {
        CurrentEnvironment().scene->callbacks.onUserMessage(
            qel::basic_string(text.data(), text.size()));
    }

    // The messages sent to the client so far, parsed.
    std::vector<JsonNode> Sent() {
        // Parses the whole record again on each call. A case that wants to forget earlier messages
        // clears record->sent.
        std::vector<JsonNode> nodes;
        for (const auto& s : CurrentEnvironment().record->sent) {
            nodes.push_back(testing::Json(s.text));
        }
        return nodes;
    }
    // Keeps the order of sending, so [0] is the oldest match. The type is compared as text, and a
    // message that has no type is passed over.
    std::vector<JsonNode> SentOfType(int type) {
        std::vector<JsonNode> nodes;
        for (const JsonNode& n : Sent()) {
            const JsonNode* t = n.Find("type");
            if (t != nullptr && t->text == std::to_string(type)) {
                nodes.push_back(n);
            }
        }
        return nodes;
    }
    // Returns a copy of the names in recorded order; it does not grow afterwards. Cases take its
    // size before a step and look only at what came later, because the engine start has already
    // sent messages of its own.
    static std::vector<std::string> RendererMessages() {
        std::vector<std::string> names;
        for (const engine::testing::MessageRecord& m : engine::testing::Snapshot().to_renderer) {
            names.push_back(m.name);
        }
        return names;
    }

    // The owning reference. The environment holds a raw pointer to the same service, so the two
    // have to be replaced or cleared together.
    CefRefPtr<BrowserService> service_;
};

// Every command that acts on the page, before the configuration.
const struct {
    const char* text;
    // The name the warning prints in its brackets; a handler that gets another name there needs
    // the same change here.
    const char* handler;
} kBrowserCommands[] = {
    {"{\"type\":1,\"nav_type\":0,\"url\":\"https://a.test/\"}", "OnNavigate"},
    {"{\"type\":10,\"name\":\"f\",\"persist\":true,\"scope\":\"window.scene\"}",
     "OnRegisterJavascriptFunction"},
    {"{\"type\":11,\"name\":\"v\",\"value\":{\"type\":\"double\",\"value\":1},\"persist\":true,"
     "\"scope\":\"window.scene\"}",
     "OnRegisterJavascriptVariable"},
    {"{\"type\":12,\"callback_id\":3,\"args\":[]}", "OnExecuteJavascriptCallback"},
    {"{\"type\":13,\"callback_id\":3}", "OnCleanupJavascriptCallback"},
    {"{\"type\":16,\"state\":0}", "OnSetAudioMute"},
    {"{\"type\":17}", "OnGetZoom"},
    {"{\"type\":18,\"zoom\":2}", "OnSetZoom"},
    {"{\"type\":19,\"host\":\"a.test\",\"guid\":9}", "OnGetHostZoom"},
    {"{\"type\":20,\"host\":\"a.test\",\"zoom\":2}", "OnSetHostZoom"},
    {"{\"type\":23,\"f\":true}", "OnSetFocus"},
    {"{\"type\":25}", "OnReset"},
};

// Goes through three groups. Commands for the page log exactly one warning each, the next seven do
// nothing and log nothing, and the five for the custom hosts log one error each. The whitelist
// commands come last because they work without an engine.
TEST_F(ServiceCommandsTest, CommandsThatNeedTheBrowserAreDroppedBeforeTheConfiguration) {
    Start();
    for (const auto& c : kBrowserCommands) {
        // A new collector for each command, so that a warning from one cannot count for the next.
        // The check of the number of lines then shows that the command logged nothing besides its
        // warning.
        LogLines log;
        Send(c.text);
        EXPECT_EQ(1, log.Count(std::string("[WARNING] - [") + c.handler +
                               "] Browser not available. Ignoring message."))
            << c.text;
        EXPECT_EQ(1u, log.lines().size()) << c.text;
    }
    // Those that need only the handler or the custom hosts do nothing, or say why.
    LogLines log;
    Send("{\"type\":7,\"url\":\"https://a.test/\",\"cookie\":{\"name\":\"n\",\"value\":\"v\"}}");
    Send("{\"type\":8,\"url\":\"https://a.test/\",\"name\":\"n\"}");
    Send("{\"type\":14,\"include_session\":true}");
    Send("{\"type\":21,\"guid\":0,\"result\":0,\"input\":\"\"}");
    Send("{\"type\":22,\"x\":1,\"y\":2}");
    Send("{\"type\":24,\"scheme\":\"qel\"}");
    Send("{\"type\":26}");
    // The message after the check is evaluated only if the check fails, and then there is at least
    // one line, so lines()[0] exists whenever it is read.
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
    Send("{\"type\":2,\"key\":\"k\",\"path\":\"/tmp/x\"}");
    Send("{\"type\":3,\"key\":\"k\",\"json\":\"{}\"}");
    Send("{\"type\":4,\"key\":\"k\",\"path\":\"/tmp/x\",\"content_type\":3}");
    Send("{\"type\":5,\"key\":\"k\"}");
    Send("{\"type\":6,\"request_id\":0,\"size\":0,\"guid\":\"g\",\"response\":{}}");
    EXPECT_EQ(1, log.Count("[ERROR] - cannot register file due to handler factory error"));
    EXPECT_EQ(1, log.Count("[ERROR] - cannot register data due to handler factory error"));
    EXPECT_EQ(1, log.Count("[ERROR] - cannot register local URL due to handler factory error"));
    EXPECT_EQ(1, log.Count("[ERROR] - cannot register asset URL due to handler factory error"));
    EXPECT_EQ(1, log.Count("[ERROR] - cannot respond to asset URL due to handler factory error"));
    // No answer of any kind, and the whitelist commands still reach the service's list.
    EXPECT_TRUE(CurrentEnvironment().record->sent.empty());
    Send("{\"type\":9,\"entry\":\"https://b.test/\",\"flags\":8,\"is_regex\":false}");
    EXPECT_TRUE(service_->IsWhitelisted("https://b.test/", 8));
    Send("{\"type\":15}");
    // Type 15 empties the list again, so the entry that was found two steps before must now be
    // refused.
    EXPECT_FALSE(service_->IsWhitelisted("https://b.test/", 8));
    EXPECT_TRUE(engine::testing::Snapshot().to_renderer.empty());
}

// By nav_type, 0 loads the URL, 1 goes back, 2 goes forward, 3 stops and 4 reloads. Both sites are
// whitelisted with flag 8 beforehand, because a navigation to an address that is not listed leaves
// the page where it is.
TEST_F(ServiceCommandsTest, NavigationLoadsGoesBackAndForwardReloadsAndStops) {
    engine::testing::ServeUrl("https://a.test/", "<title>A</title>");
    engine::testing::ServeUrl("https://b.test/", "<title>B</title>");
    StartEngine();
    Send("{\"type\":9,\"entry\":\"https://a.test/\",\"flags\":8,\"is_regex\":false}");
    Send("{\"type\":9,\"entry\":\"https://b.test/\",\"flags\":8,\"is_regex\":false}");
    // This load carries a header map and must complete just like the plain one after it.
    Send(
        "{\"type\":1,\"nav_type\":0,\"url\":\"https://a.test/\","
        "\"header_map\":[{\"key\":\"X-Scene\",\"value\":\"1\"}]}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    Send("{\"type\":1,\"nav_type\":0,\"url\":\"https://b.test/\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    CefRefPtr<CefBrowser> browser = engine::testing::CurrentBrowser();
    EXPECT_EQ("https://b.test/", browser->GetMainFrame()->GetURL().ToString());
    Send("{\"type\":1,\"nav_type\":1,\"url\":\"\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_EQ("https://a.test/", browser->GetMainFrame()->GetURL().ToString());
    Send("{\"type\":1,\"nav_type\":2,\"url\":\"\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_EQ("https://b.test/", browser->GetMainFrame()->GetURL().ToString());
    // Counted anew at this point, so the checks need not assume how many entries going back and
    // forward added. The reload brings loads + 1. The load that is stopped still counts as begun,
    // which makes loads + 2.
    const size_t loads = engine::testing::Snapshot().loaded_urls.size();
    Send("{\"type\":1,\"nav_type\":4,\"url\":\"\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_EQ(loads + 1, engine::testing::Snapshot().loaded_urls.size());
    // Stop: the load under way ends and no new load starts.
    Send("{\"type\":1,\"nav_type\":0,\"url\":\"https://a.test/\"}");
    // Sent without running the engine in between, so that the stop arrives while the load is still
    // under way. A RunUntilIdle before it would let the page finish, and there would be nothing to
    // stop.
    Send("{\"type\":1,\"nav_type\":3,\"url\":\"\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_EQ(loads + 2, engine::testing::Snapshot().loaded_urls.size());
    EXPECT_FALSE(browser->IsLoading());
    const std::vector<std::string> urls = engine::testing::Snapshot().loaded_urls;
    // ASSERT, because the comparison below forms begin() + 3, which is valid only with at least
    // three entries.
    ASSERT_GE(urls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>({"about:blank", "https://a.test/", "https://b.test/"}),
              std::vector<std::string>(urls.begin(), urls.begin() + 3));
}

// Registers the same page file twice, once as a local URL to navigate to (type 4) and once as a
// plain file (type 2), with a piece of JSON (type 3) beside them. Each is then fetched through its
// own host name, which shows that the keys end up as paths under qel-local, qel-file and qel-data.
TEST_F(ServiceCommandsTest, CustomHostRegistrationsServeTheClientsContent) {
    const std::string page = ::testing::TempDir() + "service_commands_page.html";
    {
        // The inner block closes the stream, so the page is fully written before the service is
        // told about it.
        std::ofstream out(page, std::ios::binary);
        out << "<html><head><title>Local page</title></head></html>";
    }
    BrowserService& s = StartEngine();
    Send("{\"type\":4,\"key\":\"start.html\",\"path\":\"" + JsonPath(page) +
         "\",\"content_type\":3}");
    // The local URL is listed for navigation in the service, the handler and the renderer.
    EXPECT_TRUE(s.IsWhitelisted("https://qel-local/start.html", 8));
    // The registration grants flag 8 and nothing more, so asking for flag 4 has to fail.
    EXPECT_FALSE(s.IsWhitelisted("https://qel-local/start.html", 4));
    // The start URL's entry, then the local URL's.
    const std::vector<std::string> toRenderer = RendererMessages();
    EXPECT_EQ(2, std::count(toRenderer.begin(), toRenderer.end(), "AddWlEntry"));
    // No whitelist command has named this host yet, so the navigation can pass only through the
    // entry that the registration itself added to the handler's copy.
    Send("{\"type\":1,\"nav_type\":0,\"url\":\"https://qel-local/start.html\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    CefRefPtr<CefBrowser> browser = engine::testing::CurrentBrowser();
    EXPECT_EQ("https://qel-local/start.html", browser->GetMainFrame()->GetURL().ToString());

    // Data and files are served to origins the whitelist allows; they add no entry.
    Send("{\"type\":3,\"key\":\"scores\",\"json\":\"{\\\"a\\\":1}\"}");
    Send("{\"type\":2,\"key\":\"page\",\"path\":\"" + JsonPath(page) + "\"}");
    EXPECT_FALSE(s.IsWhitelisted("https://qel-data/scores", 8));
    // 48 is 32 + 16, two flags in one entry. It has to be in place before the two requests below
    // are sent.
    Send("{\"type\":9,\"entry\":\"https://qel-local\",\"flags\":48,\"is_regex\":false}");
    engine::testing::PageRequest data;
    data.url = "https://qel-data/scores";
    engine::testing::PageResponse answer = engine::testing::SendPageRequest(data);
    EXPECT_EQ(200, answer.status);
    // The client sent the JSON as an escaped string inside its message. One level of decoding
    // leaves {"a":1}, and the body must be exactly that text.
    EXPECT_EQ("{\"a\":1}", answer.body);
    engine::testing::PageRequest file;
    file.url = "https://qel-file/page";
    answer = engine::testing::SendPageRequest(file);
    EXPECT_EQ(200, answer.status);
    EXPECT_NE(std::string::npos, answer.body.find("Local page"));
    // Deleted only now, because the file request above still reads it.
    std::remove(page.c_str());
}

// Plays the asset exchange once per case. A page request makes the service ask the client with
// type 44, the client answers with type 6 under the same request id, and the service confirms with
// type 45. None of the three answers leads to a readable file, so each must still be confirmed,
// end the request with an empty body and leave nothing pending.
TEST_F(ServiceCommandsTest, AnAssetAnswerReachesTheWaitingRequestAndIsConfirmed) {
    BrowserService& s = StartEngine();
    Send("{\"type\":5,\"key\":\"movie.bin\"}");
    EXPECT_TRUE(s.IsWhitelisted("https://qel-asset/movie.bin", 8));

    struct Case {
        const char* name;
        std::string answer;  // with %d for the request id
        // The line to expect, or nullptr for a case that checks none.
        const char* log;
    } cases[] = {
        {"a guid that names no file",
         "{\"type\":6,\"request_id\":%d,\"size\":4,\"guid\":\"0123-abcd\",\"response\":"
         "{\"status\":200}}",
         nullptr},
        {"a negative size",
         "{\"type\":6,\"request_id\":%d,\"size\":-1,\"guid\":\"0123-abcd\",\"response\":"
         "{\"status\":200}}",
         "[ERROR] - asset response refused: negative size -1"},
        {"a guid that cannot be a file name",
         "{\"type\":6,\"request_id\":%d,\"size\":4,\"guid\":\"../x\",\"response\":{}}", nullptr},
    };
    for (const Case& c : cases) {
        engine::testing::PageRequest request;
        request.url = "https://qel-asset/movie.bin";
        request.origin = "https://qel-asset";
        std::shared_ptr<engine::testing::PageRequestRun> run =
            engine::testing::StartPageRequest(request);
        std::vector<JsonNode> asked;
        // At most 100 short runs of the engine, ending as soon as the question for the client
        // shows up. If it never does, the check after the loop fails with the name of the case
        // instead of hanging.
        for (int i = 0; i < 100 && asked.empty(); ++i) {
            engine::testing::RunUntilIdle(50);
            asked = SentOfType(44);
        }
        ASSERT_EQ(1u, asked.size()) << c.name;
        const std::string id = asked[0].Find("request_id")->text;
        // Drops the question just read, so the messages found below are those that this answer
        // caused.
        CurrentEnvironment().record->sent.clear();

        LogLines log;
        char text[256];
        // The answer serves as the format and %d is its only conversion, so an added case must
        // contain no other percent sign. Longer answers have to stay below 256 characters or they
        // are cut off. std::stoi throws if the id does not fit an int.
        std::snprintf(text, sizeof(text), c.answer.c_str(), std::stoi(id));
        Send(text);
        // Read before the engine runs again: the confirmation must come from within Send, and a
        // refused answer gets one just like an accepted one.
        std::vector<JsonNode> complete = SentOfType(45);
        ASSERT_EQ(1u, complete.size()) << c.name;
        EXPECT_EQ(id, complete[0].Find("request_id")->text) << c.name;
        if (c.log != nullptr) {
            EXPECT_EQ(1, log.Count(c.log)) << c.name;
        }
        for (int i = 0; i < 100 && !run->Finished(); ++i) {
            engine::testing::RunUntilIdle(50);
        }
        ASSERT_TRUE(run->Finished()) << c.name;
        // Answered as any failed read: no body.
        EXPECT_EQ("", run->Result().body) << c.name;
        // The waiting entry has to go even when the answer was refused; otherwise it would stay
        // behind and the count would be 1 here.
        EXPECT_EQ(0u, s.GetResourceHandlerFactory()->PendingAssetCount()) << c.name;
        CurrentEnvironment().record->sent.clear();
    }
}

// Collects the cookies of the engine's store.
class CookieList : public CefCookieVisitor {
public:
    // Returning true asks for the next cookie, while false would end the visit after this one. The
    // last parameter can order a deletion and is left alone, so listing the store does not change
    // it.
    bool Visit(const CefCookie& cookie, int, int, bool&) override {
        cookies.push_back(cookie);
        return true;
    }
    std::vector<CefCookie> cookies;
    IMPLEMENT_REFCOUNTING(CookieList);
};

// VisitAllCookies only starts the visit, and the cookies arrive while the engine runs, so the list
// is read after RunUntilIdle. The local reference keeps the visitor alive once the engine has
// dropped its own.
std::vector<CefCookie> StoredCookies() {
    CefRefPtr<CookieList> list(new CookieList());
    CefCookieManager::GetGlobalManager(nullptr)->VisitAllCookies(list);
    engine::testing::RunUntilIdle();
    return list->cookies;
}

// Sends a complete cookie, one with a broken name and a far too late expiry, and one with a far
// too early expiry. The checks go by position, so the store has to list them in the order they
// were sent.
TEST_F(ServiceCommandsTest, SetCookieConvertsTextsAsUtf8AndBoundsTheExpiry) {
    StartEngine();
    LogLines log;
    // "café" and "Grüße", and a byte that is not UTF-8.
    Send(
        "{\"type\":7,\"url\":\"https://a.test/\",\"cookie\":{\"name\":\"caf\\u00e9\","
        "\"value\":\"Gr\\u00fc\\u00dfe\",\"domain\":\"a.test\",\"path\":\"/p\",\"expir\":"
        "1700000000.5,\"secureonly\":true,\"httponly\":true}}");
    // The byte 0xFF never occurs in UTF-8, so the name must come back as "bad" followed by U+FFFD,
    // the replacement character. The expiry of 1e300 seconds is cut to 253402300799, the last
    // second of the year 9999.
    Send(std::string("{\"type\":7,\"url\":\"https://a.test/\",\"cookie\":{\"name\":\"bad") +
         "\xff" + "\",\"value\":\"secret-value\",\"expir\":1e300}}");
    // Held at the lower bound, in 1970. It still counts as an expiry date, so this does not turn
    // into a session cookie.
    Send(
        "{\"type\":7,\"url\":\"https://a.test/\",\"cookie\":{\"name\":\"past\",\"value\":\"v\","
        "\"expir\":-1e300}}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    std::vector<CefCookie> cookies = StoredCookies();
    ASSERT_EQ(3u, cookies.size());
    EXPECT_EQ(u"caf\u00e9", cookies[0].name.ToString16());
    EXPECT_EQ(u"Gr\u00fc\u00dfe", cookies[0].value.ToString16());
    EXPECT_EQ("a.test", cookies[0].domain.ToString());
    EXPECT_EQ("/p", cookies[0].path.ToString());
    EXPECT_TRUE(cookies[0].secure && cookies[0].httponly && cookies[0].has_expires);
    EXPECT_EQ(2023, cookies[0].expires.year);
    EXPECT_EQ(u"bad\ufffd", cookies[1].name.ToString16());
    // A domain and path left out are the engine's to fill.
    EXPECT_EQ("a.test", cookies[1].domain.ToString());
    EXPECT_TRUE(cookies[1].has_expires);
    EXPECT_EQ(9999, cookies[1].expires.year);
    EXPECT_TRUE(cookies[2].has_expires);
    EXPECT_EQ(1970, cookies[2].expires.year);
    // Each accepted cookie flushes the store.
    EXPECT_EQ(3, engine::testing::Snapshot().cookie_flushes);
    EXPECT_EQ(3, log.Count("[INFO] - SetCookie"));
    // The half second of 1700000000.5 does not appear in the line; the date and time are those of
    // the whole second in UTC.
    EXPECT_EQ(1, log.Count("expires:1700000000 (11/14/2023 22:13:20)"));
    EXPECT_EQ(1, log.Count("expires:253402300799 (12/31/9999 23:59:59)"));
    // A cookie's value can be a credential, so it must not show up in any line. The second cookie
    // carries a value that is easy to search for.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.find("secret-value")) << line;
    }
}

// Only an expiry of exactly 0 makes a session cookie. 4e-320 is far smaller than any normal double
// and yet not 0, so it has to be stored with a date, as do the two huge values. Each stored date
// must also convert back to a finite number.
TEST_F(ServiceCommandsTest, CookieExpiriesOfEveryKindConvertWithoutFault) {
    StartEngine();
    const struct {
        const char* expires;
        bool hasExpires;
    } cases[] = {
        {"0", false},      // a session cookie
        {"-1e300", true},  // long before 1970
        {"1.7976931348623157e308", true},
        {"4e-320", true},  // a denormal, just after 1970
    };
    int n = 0;
    for (const auto& c : cases) {
        // The names c0 to c3 keep the cookies apart. With the same name, domain and path a later
        // one would replace the earlier, and the count below would not match the table.
        Send("{\"type\":7,\"url\":\"https://a.test/\",\"cookie\":{\"name\":\"c" +
             std::to_string(n++) + "\",\"value\":\"v\",\"expir\":" + c.expires + "}}");
    }
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    std::vector<CefCookie> cookies = StoredCookies();
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), cookies.size());
    for (size_t i = 0; i < cookies.size(); ++i) {
        EXPECT_EQ(cases[i].hasExpires, cookies[i].has_expires != 0) << cases[i].expires;
        if (cookies[i].has_expires) {
            double back = 0;
            // The conversion returns 1 on success, so both the broken-down date and the number
            // made from it are checked.
            EXPECT_EQ(1, cef_time_to_doublet(&cookies[i].expires, &back)) << cases[i].expires;
            EXPECT_TRUE(std::isfinite(back)) << cases[i].expires;
        }
    }
}

// JSON has no way to write NaN or infinity, so these values skip the codec and go straight to
// OnSetCookie. NaN must be treated like 0, as no expiry, and the infinities must land on the same
// bounds as 1e300 and -1e300.
TEST_F(ServiceCommandsTest, ExpiriesJsonCannotCarryAreBoundedToo) {
    BrowserService& s = StartEngine();
    const struct {
        double expires;
        bool hasExpires;
        int year;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), false, 0},  // a session cookie
        {std::numeric_limits<double>::infinity(), true, 9999},
        {-std::numeric_limits<double>::infinity(), true, 1970},
    };
    int n = 0;
    for (const auto& c : cases) {
        Cookie cookie;
        cookie.name = qel::basic_string(("c" + std::to_string(n++)).c_str());
        cookie.value = "v";
        cookie.expires = c.expires;
        s.OnSetCookie("https://a.test/", cookie);
    }
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    std::vector<CefCookie> cookies = StoredCookies();
    ASSERT_EQ(3u, cookies.size());
    for (size_t i = 0; i < cookies.size(); ++i) {
        EXPECT_EQ(cases[i].hasExpires, cookies[i].has_expires != 0) << i;
        if (cases[i].hasExpires) {
            EXPECT_EQ(cases[i].year, cookies[i].expires.year) << i;
        }
    }
}

// The cookie "s" has no expiry and is therefore a session cookie, while "p" lasts until
// 4102444800, the start of 2100. Clearing without session cookies removes only "p"; clearing with
// them removes "s" too. Each command is answered by one message of type 29.
TEST_F(ServiceCommandsTest, ClearCookiesIsAnsweredAtOnceAndEmptiesTheStore) {
    StartEngine();
    Send("{\"type\":7,\"url\":\"https://a.test/\",\"cookie\":{\"name\":\"s\",\"value\":\"v\"}}");
    Send(
        "{\"type\":7,\"url\":\"https://a.test/\",\"cookie\":{\"name\":\"p\",\"value\":\"v\","
        "\"expir\":4102444800}}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    Send("{\"type\":14,\"include_session\":false}");
    // Before the deletions ran.
    EXPECT_EQ(1u, SentOfType(29).size());
    // The deletion itself needs the engine to run, so the store is inspected only after this.
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    std::vector<CefCookie> cookies = StoredCookies();
    ASSERT_EQ(1u, cookies.size());
    EXPECT_EQ("s", cookies[0].name.ToString());
    Send("{\"type\":14,\"include_session\":true}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_TRUE(StoredCookies().empty());
    EXPECT_EQ(2u, SentOfType(29).size());
}

TEST_F(ServiceCommandsTest, ClearCookiesWhenTheDeletionCannotStartStillAnswers) {
    BrowserService& s = StartEngine();
    // Browser handler present, engine gone: the cookie manager refuses the visit.
    CefShutdown();
    // Without a handler the command would be dropped with neither a warning nor an answer, as it
    // is before the configuration. This check makes sure the case gets past that point and reaches
    // the failing visit.
    ASSERT_TRUE(s.GetBrowserHandler());
    LogLines log;
    Send("{\"type\":14,\"include_session\":true}");
    EXPECT_EQ(1, log.Count("[WARNING] - [OnClearCookies] Failed to clear all cookies."));
    // The client waits for this message, so a deletion that could not start must not leave it
    // without one.
    EXPECT_EQ(1u, SentOfType(29).size());
}

// The whitelist exists three times: in the service, where IsWhitelisted asks it, in the browser
// handler, where it decides navigations, and in the renderer, which is told by message. The case
// adds one entry and then clears the list, and looks at all three after each step.
TEST_F(ServiceCommandsTest, WhitelistCommandsReachEveryCopy) {
    BrowserService& s = StartEngine();
    const size_t before = RendererMessages().size();
    Send(
        "{\"type\":9,\"entry\":\"https://.*\\\\.b\\\\.test/.*\",\"flags\":12,\"is_regex\":true,"
        "\"whitelisted_response_headers\":[\"X-A\"]}");
    EXPECT_TRUE(s.IsWhitelisted("https://x.b.test/p", 4));
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    std::vector<engine::testing::MessageRecord> sent = engine::testing::Snapshot().to_renderer;
    ASSERT_EQ(before + 1, sent.size());
    EXPECT_EQ("AddWlEntry", sent.back().name);
    // The header names stay in the browser process.
    CefRefPtr<CefListValue> args = sent.back().message->GetArgumentList();
    EXPECT_EQ(3u, args->GetSize());
    EXPECT_EQ("https://.*\\.b\\.test/.*", args->GetString(0).ToString());
    EXPECT_EQ(12, args->GetInt(1));
    EXPECT_TRUE(args->GetBool(2));

    // The handler's copy decides navigations.
    engine::testing::ServeUrl("https://x.b.test/p", "<title>P</title>");
    Send("{\"type\":1,\"nav_type\":0,\"url\":\"https://x.b.test/p\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_EQ("https://x.b.test/p",
              engine::testing::CurrentBrowser()->GetMainFrame()->GetURL().ToString());

    Send("{\"type\":15}");
    EXPECT_FALSE(s.IsWhitelisted("https://x.b.test/p", 4));
    // Clearing takes the start URL's entry as well. A reset differs here, because it leaves
    // about:blank allowed.
    EXPECT_FALSE(s.IsWhitelisted("about:blank", 8));
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_EQ("CleanWl", RendererMessages().back());
    // The address /q matches the pattern that was just removed. That the page stays at /p shows
    // the handler's copy was emptied too.
    Send("{\"type\":1,\"nav_type\":0,\"url\":\"https://x.b.test/q\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_EQ("https://x.b.test/p",
              engine::testing::CurrentBrowser()->GetMainFrame()->GetURL().ToString());
}

// Four commands must give four messages in the same order. Only the messages after the first
// "before" are compared, since the start has already told the renderer about the start URL.
TEST_F(ServiceCommandsTest, JavascriptCommandsReachTheRenderer) {
    StartEngine();
    const size_t before = RendererMessages().size();
    Send("{\"type\":10,\"name\":\"notify\",\"persist\":true,\"scope\":\"window.scene\"}");
    Send(
        "{\"type\":11,\"name\":\"level\",\"value\":{\"type\":\"double\",\"value\":7},"
        "\"persist\":false,\"scope\":\"window.scene\"}");
    Send("{\"type\":12,\"callback_id\":-2,\"args\":[{\"type\":\"string\",\"value\":\"x\"}]}");
    Send("{\"type\":13,\"callback_id\":5}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    std::vector<std::string> names = RendererMessages();
    ASSERT_EQ(before + 4, names.size());
    // The names are compared letter by letter, CleanuJSCallback included, so they have to stay
    // exactly as the sending side spells them.
    EXPECT_EQ(std::vector<std::string>(
                  {"RegJSFunc", "RegJSVar", "ExecuteJSCallback", "CleanuJSCallback"}),
              std::vector<std::string>(names.begin() + before, names.end()));
    // The renderer gets the values as the client sent them.
    std::vector<engine::testing::MessageRecord> sent = engine::testing::Snapshot().to_renderer;
    // The order differs from the client's text: the renderer gets the scope first, then the name,
    // then the persist mark.
    CefRefPtr<CefListValue> function = sent[before].message->GetArgumentList();
    EXPECT_EQ("window.scene", function->GetString(0).ToString());
    EXPECT_EQ("notify", function->GetString(1).ToString());
    EXPECT_TRUE(function->GetBool(2));
}

TEST_F(ServiceCommandsTest, AudioZoomFocusScrollAndDialogs) {
    StartEngine();
    // State 0 mutes and state 1 turns the sound on again, which is why true is recorded before
    // false.
    Send("{\"type\":16,\"state\":0}");
    Send("{\"type\":16,\"state\":1}");
    EXPECT_EQ(std::vector<bool>({true, false}), engine::testing::Snapshot().audio_muted);

    Send("{\"type\":18,\"zoom\":1.5}");
    Send("{\"type\":17}");
    std::vector<JsonNode> zoom = SentOfType(40);
    ASSERT_EQ(1u, zoom.size());
    // Exact comparison is fine here, because 1.5 and the -2 used below have exact binary forms.
    EXPECT_EQ(1.5, std::stod(zoom[0].Find("zoom")->text));

    Send("{\"type\":20,\"host\":\"a.test\",\"zoom\":-2}");
    // 18446744073709551615 is the largest 64-bit unsigned number. It must come back digit for
    // digit; on a way through a double it would turn into 18446744073709551616.
    Send("{\"type\":19,\"host\":\"a.test\",\"guid\":18446744073709551615}");
    Send("{\"type\":19,\"host\":\"other.test\",\"guid\":4}");
    std::vector<JsonNode> hostZoom = SentOfType(41);
    ASSERT_EQ(2u, hostZoom.size());
    EXPECT_EQ(-2.0, std::stod(hostZoom[0].Find("zoom")->text));
    EXPECT_EQ("18446744073709551615", hostZoom[0].Find("guid")->text);
    // No zoom was ever set for other.test, so the answer is 0, and it still carries the guid of
    // its own question.
    EXPECT_EQ(0.0, std::stod(hostZoom[1].Find("zoom")->text));
    EXPECT_EQ("4", hostZoom[1].Find("guid")->text);

    Send("{\"type\":23,\"f\":true}");
    // A JSON number is not taken for a boolean: 1 counts as false, hence the "focus 0" below.
    Send("{\"type\":23,\"f\":1}");
    std::vector<std::string> input = engine::testing::Snapshot().input_events;
    // Looks at the last two events only, so whatever input was recorded before them does not
    // matter. The size check keeps the index from running below zero.
    ASSERT_GE(input.size(), 2u);
    EXPECT_EQ("focus 1", input[input.size() - 2]);
    EXPECT_EQ("focus 0", input.back());

    // A negative coordinate is raised to 0 and the other one kept, so 10 and -4 become
    // scrollTo(10,0).
    Send("{\"type\":22,\"x\":10,\"y\":-4}");
    ASSERT_FALSE(engine::testing::Snapshot().executed_scripts.empty());
    EXPECT_EQ("window.scrollTo(10,0)", engine::testing::Snapshot().executed_scripts.back().code);

    std::shared_ptr<engine::testing::DialogRecord> confirm =
        engine::testing::ShowJSDialog(JSDIALOGTYPE_PROMPT, "Name?", "x");
    // Result 0 counts as accepting the prompt, so the dialog ends with success and the client's
    // text.
    Send("{\"type\":21,\"guid\":0,\"result\":0,\"input\":\"Ada\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_TRUE(confirm->answered);
    EXPECT_TRUE(confirm->success);
    EXPECT_EQ("Ada", confirm->user_input);

    // A matching scheme is accepted and ignored.
    LogLines log;
    const size_t sent = CurrentEnvironment().record->sent.size();
    Send("{\"type\":24,\"scheme\":\"qel\"}");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(sent, CurrentEnvironment().record->sent.size());
}

// First changes everything a reset has to undo: a whitelist entry, registered data, the page, the
// zoom of a host, the muted sound and an open dialog. One command of type 25 follows, and each of
// these is then checked on its own.
TEST_F(ServiceCommandsTest, ResetLeavesOnlyTheBlankPageAndTellsTheRenderer) {
    engine::testing::ServeUrl("https://a.test/", "<title>A</title>");
    BrowserService& s = StartEngine();
    Send("{\"type\":9,\"entry\":\"https://a.test/\",\"flags\":12,\"is_regex\":false}");
    Send("{\"type\":3,\"key\":\"k\",\"json\":\"{}\"}");
    Send("{\"type\":1,\"nav_type\":0,\"url\":\"https://a.test/\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    Send("{\"type\":20,\"host\":\"a.test\",\"zoom\":3}");
    Send("{\"type\":16,\"state\":0}");
    std::shared_ptr<engine::testing::DialogRecord> alert =
        engine::testing::ShowJSDialog(JSDIALOGTYPE_ALERT, "hi");

    Send("{\"type\":25}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_TRUE(alert->answered);
    EXPECT_FALSE(s.IsWhitelisted("https://a.test/", 8));
    EXPECT_TRUE(s.IsWhitelisted("about:blank", 8));
    EXPECT_EQ("about:blank", engine::testing::Snapshot().loaded_urls.back());
    EXPECT_EQ("about:blank",
              engine::testing::CurrentBrowser()->GetMainFrame()->GetURL().ToString());
    EXPECT_FALSE(engine::testing::Snapshot().audio_muted.back());
    // The zoom of 3 set above is read back the way a client would do it, and must be 0 again.
    Send("{\"type\":19,\"host\":\"a.test\",\"guid\":1}");
    ASSERT_EQ(1u, SentOfType(41).size());
    EXPECT_EQ(0.0, std::stod(SentOfType(41)[0].Find("zoom")->text));
    EXPECT_EQ("Reset", RendererMessages().back());
    // The handler's copy holds only the blank page too.
    Send("{\"type\":1,\"nav_type\":0,\"url\":\"https://a.test/\"}");
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    EXPECT_EQ("about:blank",
              engine::testing::CurrentBrowser()->GetMainFrame()->GetURL().ToString());
    // The registrations are gone.
    Send("{\"type\":9,\"entry\":\"https://qel-local\",\"flags\":32,\"is_regex\":false}");
    // Allowing the origin first makes the 404 point to the missing key and not to the whitelist,
    // which was emptied by the reset as well.
    engine::testing::PageRequest data;
    data.url = "https://qel-data/k";
    data.origin = "https://qel-local";
    EXPECT_EQ(404, engine::testing::SendPageRequest(data).status);
}

// Shared textures and a working factory are set before the start, because the factory is created
// while the engine starts. The command then runs with a factory present, unlike in the case before
// the configuration, and must stay silent when sent twice.
TEST_F(ServiceCommandsTest, ReleasePendingTexturesWithNothingQueuedDoesNothing) {
    CurrentEnvironment().record->sharedTexture = true;
    CurrentEnvironment().textures = TestEnvironment::Textures::kFull;
    BrowserService& s = StartEngine();
    ASSERT_TRUE(s.GetTextureFactory());
    LogLines log;
    Send("{\"type\":26}");
    Send("{\"type\":26}");
    EXPECT_TRUE(log.lines().empty());
}

// ---- The engine start -------------------------------------------------------------------------

TEST_F(ServiceCommandsTest, TheConfigurationComposesTheEngineSettings) {
    // The temporary folder may be spelled differently from its final path name, so the expected
    // value is worked out with the same ResolveFinalPath instead of being written down.
    const std::string existing = ::testing::TempDir();
    qel::basic_string finalName;
    ASSERT_TRUE(ResolveFinalPath(existing.c_str(), &finalName));
    const std::string resolved = finalName.c_str();
    const struct {
        const char* name;
        std::string overrides;
        // Number 4 gives es and 15 gives zh-TW, while 16 and -1 lie outside the known numbers and
        // fall back to en-US.
        std::string locale;
        // Stays empty unless local storage is on, even if the client names a folder. A folder that
        // does not exist is passed on as given; one that exists is passed by its final name.
        std::string cachePath;
        bool ignoreCertificates;
        // Alpha, red, green and blue from the highest byte down, each held between 0 and 255. Red
        // 300 becomes FF, green -5 becomes 00, blue 16 is 10 and alpha 128 is 80, which makes
        // 0x80FF0010.
        cef_color_t colour;
        // A space and the client's token. Line breaks are taken out, so "A", CR, LF, "X-Evil: 1"
        // ends as "AX-Evil: 1" and the user agent stays on one line.
        std::string productSuffix;
    } cases[] = {
        {"defaults", "", "en-US", "", false, 0xFFFFFFFFu, ""},
        {"locale 4", "\"locale\":4", "es", "", false, 0xFFFFFFFFu, ""},
        {"locale 15", "\"locale\":15", "zh-TW", "", false, 0xFFFFFFFFu, ""},
        {"locale 16", "\"locale\":16", "en-US", "", false, 0xFFFFFFFFu, ""},
        {"locale -1", "\"locale\":-1", "en-US", "", false, 0xFFFFFFFFu, ""},
        {"certificates", "\"allow_all_certs\":true", "en-US", "", true, 0xFFFFFFFFu, ""},
        {"colour", "\"background_color\":{\"r\":300,\"g\":-5,\"b\":16,\"a\":128}", "en-US", "",
         false, 0x80FF0010u, ""},
        {"token", "\"user_agent\":\"Scene/2.1\"", "en-US", "", false, 0xFFFFFFFFu, " Scene/2.1"},
        {"token with a line break", "\"user_agent\":\"A\\r\\nX-Evil: 1\"", "en-US", "", false,
         0xFFFFFFFFu, " AX-Evil: 1"},
        {"cache without local storage", "\"cache_path\":\"/tmp/no-such-cache-dir\"", "en-US", "",
         false, 0xFFFFFFFFu, ""},
        {"cache that does not exist yet",
         "\"enable_local_storage\":true,\"cache_path\":\"/tmp/no-such-cache-dir\"", "en-US",
         "/tmp/no-such-cache-dir", false, 0xFFFFFFFFu, ""},
        // The folder's final path name, in the platform's form.
        {"cache that exists",
         "\"enable_local_storage\":true,\"cache_path\":\"" + JsonPath(existing) + "\"", "en-US",
         resolved, false, 0xFFFFFFFFu, ""},
    };
    const std::string product = ComposeProductVersion("").c_str();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp ran once for the whole table, so each case renews the engine's state and the
        // environment itself.
        engine::testing::Reset();
        CurrentEnvironment() = TestEnvironment();
        LogLines log;
        BrowserService& s = Start();
        Send(Configuration(c.overrides));
        ASSERT_TRUE(s.IsCefInitialized());
        std::vector<engine::testing::InitializeRecord> starts =
            engine::testing::Snapshot().initializes;
        ASSERT_EQ(1u, starts.size());
        const CefSettings& settings = starts[0].settings;
        EXPECT_TRUE(starts[0].sandbox_info);
        EXPECT_EQ(1, settings.windowless_rendering_enabled);
        EXPECT_EQ(0, settings.multi_threaded_message_loop);
        EXPECT_EQ(0, settings.external_message_pump);
        EXPECT_EQ(0, settings.persist_session_cookies);
        EXPECT_EQ(LOGSEVERITY_WARNING, settings.log_severity);
        EXPECT_EQ(c.locale, settings.locale.ToString());
        EXPECT_EQ(c.cachePath, settings.cache_path.ToString());
        EXPECT_EQ(c.ignoreCertificates ? 1 : 0, settings.ignore_certificate_errors);
        EXPECT_EQ(c.colour, settings.background_color);
        EXPECT_EQ(product + c.productSuffix, settings.product_version.ToString());
        // No program log on the host, so the engine writes none either.
        EXPECT_EQ("", settings.log_file.ToString());
        // The line prints eight lower-case hex digits, so the colour case logs 0x80ff0010. The
        // text has 47 characters and fits the buffer.
        char colourLine[64];
        std::snprintf(colourLine, sizeof(colourLine), "[INFO] - setting background color '0x%08x'.",
                      c.colour);
        EXPECT_EQ(1, log.Count(colourLine)) << (log.lines().empty() ? "" : log.lines()[0]);
        EXPECT_EQ(1, log.Count("[INFO] - UserAgent: " + product + c.productSuffix));
        // Checked while the service still lives: the sandbox information was handed over at the
        // start, and must already have been released once the start is done.
        EXPECT_EQ(0, engine::testing::LiveSandboxInfos());
        // The service gives up its browser before the engine is shut down, since CEF wants its
        // objects released by then. The next case can then start the engine again.
        service_ = nullptr;
        CefShutdown();
    }
}

// Accepts the switch alone or followed by "=" and a value, but no longer name: asking for
// disable-gpu does not match --disable-gpu-compositing. That is what lets the absent lists be
// trusted.
bool HasSwitch(const std::vector<std::string>& switches, const std::string& name) {
    for (const std::string& s : switches) {
        if (s == "--" + name || s.rfind("--" + name + "=", 0) == 0) {
            return true;
        }
    }
    return false;
}

// The adapter switch needs both shared textures and a LUID other than 0. With shared textures, 77
// gives gl-use-gpu-with-luid=77 and 0 gives no switch; without them, 77 gives none either.
TEST_F(ServiceCommandsTest, TheEngineCommandLineCarriesTheBrowserSwitches) {
    const struct {
        const char* name;
        bool sharedTexture;
        uint64_t luid;
        std::string overrides;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"defaults",
         false,
         0,
         "",
         {"enable-smooth-scrolling", "disable-surfaces", "enable-system-flash",
          "disable-gpu-shader-disk-cache", "use-mock-keychain", "disable-extensions"},
         {"disable-gpu", "disable-gpu-compositing", "gl-use-gpu-with-luid"}},
        {"local storage, no acceleration",
         false,
         0,
         "\"enable_local_storage\":true,\"enable_hardware_acceleration\":false",
         {"disable-gpu", "disable-gpu-compositing"},
         {"disable-gpu-shader-disk-cache"}},
        {"shared textures on an adapter", true, 77, "", {"gl-use-gpu-with-luid=77"}, {}},
        {"shared textures on LUID 0", true, 0, "", {}, {"gl-use-gpu-with-luid"}},
        {"an adapter without shared textures", false, 77, "", {}, {"gl-use-gpu-with-luid"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::testing::Reset();
        CurrentEnvironment() = TestEnvironment();
        CurrentEnvironment().record->sharedTexture = c.sharedTexture;
        CurrentEnvironment().record->gpuLuid = c.luid;
        // A factory must be available, because the cases with shared textures would otherwise fail
        // before the engine starts.
        CurrentEnvironment().textures = TestEnvironment::Textures::kFull;
        BrowserService& s = Start();
        Send(Configuration(c.overrides));
        ASSERT_TRUE(s.IsCefInitialized());
        const std::vector<std::string> switches = engine::testing::Snapshot().switches;
        for (const std::string& name : c.present) {
            bool found = false;
            for (const std::string& sw : switches) {
                found = found || sw == "--" + name;
            }
            EXPECT_TRUE(found || HasSwitch(switches, name)) << name;
        }
        for (const std::string& name : c.absent) {
            EXPECT_FALSE(HasSwitch(switches, name)) << name;
        }
        if (c.sharedTexture) {
            // The braces make a list with one element: the factory was asked for exactly once, and
            // with the scene's LUID, even when that is 0.
            EXPECT_EQ(std::vector<uint64_t>{c.luid}, CurrentEnvironment().textureFactoryLuids);
        }
        service_ = nullptr;
        CefShutdown();
    }
}

// Breaks one step of the start at a time. A failure of the textures, the engine or the browser
// handler finishes the service and sends type 28, with reason 2 for the textures and 1 for the
// others. Without the custom hosts the service keeps running and sends no reason.
TEST_F(ServiceCommandsTest, EachFailingStartStepLogsSetsTheStateAndTellsTheClient) {
    enum Step { kTextures, kEngine, kBrowser, kCustomHosts };
    const struct {
        const char* name;
        Step step;
        const char* log;
        ServiceState state;
        int reason;  // -1: none sent
    } cases[] = {
        {"texture factory", kTextures, "[ERROR] - failed to initialize shared texture factory.",
         ServiceState::Finished, 2},
        {"engine", kEngine, "[ERROR] - failed to initialize CEF.", ServiceState::Finished, 1},
        {"browser handler", kBrowser, "[ERROR] - failed to create browser process handler.",
         ServiceState::Finished, 1},
        {"custom hosts", kCustomHosts, "[ERROR] - failed to create resource handler factory",
         ServiceState::Running, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::testing::Reset();
        CurrentEnvironment() = TestEnvironment();
        switch (c.step) {
            case kTextures:
                // The new environment answers with Textures::kNone, so asking for shared textures
                // is enough to make the factory come back empty.
                CurrentEnvironment().record->sharedTexture = true;
                break;
            case kEngine:
                engine::testing::FailNextInitialize();
                break;
            case kBrowser:
                engine::testing::FailNextCreateBrowser();
                break;
            case kCustomHosts:
                engine::testing::FailSchemeRegistrationAfter(0);
                break;
        }
        LogLines log;
        BrowserService& s = Start();
        Send(Configuration());
        EXPECT_EQ(1, log.Count(c.log));
        EXPECT_EQ(c.state, s.GetState());
        std::vector<JsonNode> reasons = SentOfType(28);
        if (c.reason < 0) {
            EXPECT_TRUE(reasons.empty());
            // The browser works and only the factory is missing, so a later registration must log
            // its error just as it does before the configuration.
            EXPECT_TRUE(s.GetBrowserHandler());
            EXPECT_FALSE(s.GetResourceHandlerFactory());
            LogLines later;
            Send("{\"type\":2,\"key\":\"k\",\"path\":\"/tmp/x\"}");
            EXPECT_EQ(1,
                      later.Count("[ERROR] - cannot register file due to handler factory error"));
        } else {
            ASSERT_EQ(1u, reasons.size());
            EXPECT_EQ(std::to_string(c.reason), reasons[0].Find("reason")->text);
        }
        // The texture factory comes before the engine, so its failure leaves no attempt to
        // initialize. A failed attempt is recorded as well, which gives 1 in the other cases.
        EXPECT_EQ(c.step == kTextures ? 0u : 1u, engine::testing::Snapshot().initializes.size());
        EXPECT_EQ(0, engine::testing::LiveSandboxInfos());
        // Nothing that needs the browser touches an empty reference after a failed start.
        if (c.step != kCustomHosts) {
            // The loop has no checks of its own; what counts is that every command returns without
            // a crash.
            for (const auto& command : kBrowserCommands) {
                Send(command.text);
            }
        }
        service_ = nullptr;
        CefShutdown();
    }
}

TEST_F(ServiceCommandsTest, ASecondConfigurationIsIgnored) {
    BrowserService& s = StartEngine("\"locale\":5");
    LogLines log;
    Send(Configuration("\"locale\":0,\"browser_process_rate\":50"));
    EXPECT_EQ(1, log.Count("[WARNING] - browser configuration received again; ignored."));
    EXPECT_EQ(1u, engine::testing::Snapshot().initializes.size());
    // The first configuration set the locale to 5 and the rate to 5; the second asked for 0 and
    // 50. Both values must still be those of the first.
    EXPECT_EQ(5, s.GetConfig().webkitLocale);
    EXPECT_EQ(5, s.GetConfig().serviceProcessIntervalMs);
    EXPECT_EQ(ServiceState::Running, s.GetState());
}

}  // namespace
}  // namespace browser
}  // namespace vrx
