/*
 * Compares the composed engine settings, version text, log path and command-line switches with
 * tables of expected values, then starts the engine's testing build with them and reads back what
 * it recorded. The table tests need no running engine. The EngineStartTest cases share the
 * process-wide engine record, so the fixture resets it before and after each test. In a start, the
 * settings go in through CefInitialize and the switches through the application's callback.
 */
#include "browser/service/engine_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/testing/engine_testing.h"

namespace vrx {
namespace browser {
namespace {

// Built from the same version macros as the program, so a new program version needs no edit here.
// The Chrome part is a literal and has to follow the engine version that ComposeProductVersion
// reports.
const std::string kBaseVersion = "VornhaleBrowser/" + std::to_string(VRX_VERSION_MAJOR) + "." +
                                 std::to_string(VRX_VERSION_MINOR) + "." +
                                 std::to_string(VRX_VERSION_PATCH) + "." +
                                 std::to_string(VRX_VERSION_BUILD) + " Chrome/83.0.4103.106";

// Keeps the full size, so a null character inside the text would still count in a comparison.
std::string Str(const qel::basic_string& s) {
    return std::string(s.c_str(), s.size());
}

TEST(LocaleCodeFromIndexTest, TableAndOutside) {
    // Indices 3 and 4 both give "es", so the table is not one to one. Anything outside 0 to 15
    // falls back to "en-US"; 16 and -1 probe the two edges, and the extreme values would expose a
    // check that overflows.
    const struct {
        int32_t index;
        const char* code;
    } cases[] = {
        {0, "de"},     {1, "en-GB"},  {2, "en-US"},  {3, "es"},          {4, "es"},
        {5, "fr"},     {6, "it"},     {7, "ja"},     {8, "ko"},          {9, "pl"},
        {10, "pt-BR"}, {11, "pt-PT"}, {12, "ru"},    {13, "th"},         {14, "zh-CN"},
        {15, "zh-TW"}, {16, "en-US"}, {-1, "en-US"}, {INT_MIN, "en-US"}, {INT_MAX, "en-US"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Str(LocaleCodeFromIndex(c.index)), c.code) << "index " << c.index;
    }
}

TEST(ComposeProductVersionTest, TokenAppendedWithoutControlCharacters) {
    // Control characters are dropped, not replaced: "a", tab, "b", 0x7f, "c", 0x01 becomes "abc".
    // Bytes from 0x80 up have to stay, or UTF-8 text would be torn apart. The literal for that row
    // is split in two because a hex escape takes in all hex digits that follow, and "c" is one.
    const struct {
        std::string token;
        std::string expected;
    } cases[] = {
        {"", kBaseVersion},
        {"Client/2.1", kBaseVersion + " Client/2.1"},
        // A line break would start a request header of the client's choosing.
        {"Client/2.1\r\nX-Injected: 1", kBaseVersion + " Client/2.1X-Injected: 1"},
        {"a\tb\x7f"
         "c\x01",
         kBaseVersion + " abc"},
        // Non-ASCII text stays as it is.
        {"Kl\xc3\xa4ger", kBaseVersion + " Kl\xc3\xa4ger"},
        // Only controls: the blank that announced the token remains, nothing after it.
        {"\r\n", kBaseVersion + " "},
    };
    for (const auto& c : cases) {
        // Built from pointer and length, so the token arrives with the exact bytes of the row.
        qel::basic_string token(c.token.data(), c.token.size());
        EXPECT_EQ(Str(ComposeProductVersion(token)), c.expected) << c.token;
    }
}

TEST(EngineLogFilePathTest, BesideTheProgramLog) {
    // The folder already ends in a separator, and the file name is appended to it directly.
    EXPECT_EQ(Str(EngineLogFilePath("C:\\Logs\\", "20261219T080401")),
              "C:\\Logs\\CEF-20261219T080401.log");
    // No program log: the engine writes none either.
    EXPECT_TRUE(EngineLogFilePath("", "20261219T080401").empty());
    // The host build keeps no program log.
    EXPECT_TRUE(ProgramEngineLogFilePath().empty());
}

TEST(StripLongPathPrefixTest, Forms) {
    const struct {
        const char* finalPath;
        const char* expected;
    } cases[] = {
        {"\\\\?\\C:\\cache\\browser", "C:\\cache\\browser"},
        {"\\\\?\\UNC\\server\\share\\cache", "\\\\server\\share\\cache"},
        {"\\\\?\\UNC\\", "\\\\"},
        {"\\\\?\\", ""},
        {"C:\\plain", "C:\\plain"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\?", "\\\\?"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Str(StripLongPathPrefix(c.finalPath)), c.expected) << c.finalPath;
    }
}

// ---- Settings -------------------------------------------------------------------------------

TEST(ComposeCefSettingsTest, FixedMembers) {
    // A default record, so the values below are what the program uses when the client configures
    // nothing.
    BrowserConfig config;
    CefSettings settings = ComposeCefSettings(config, "Product/1", "");
    EXPECT_EQ(settings.windowless_rendering_enabled, 1);
    // With this and the external pump off, CEF starts no message loop thread of its own and the
    // application's main thread has to drive the loop.
    EXPECT_EQ(settings.multi_threaded_message_loop, 0);
    EXPECT_EQ(settings.external_message_pump, 0);
    EXPECT_EQ(settings.persist_session_cookies, 0);
    EXPECT_EQ(settings.log_severity, LOGSEVERITY_WARNING);
    // Not named, so the engine's defaults: the sandbox on, no remote debugging.
    EXPECT_EQ(settings.no_sandbox, 0);
    EXPECT_EQ(settings.remote_debugging_port, 0);
    EXPECT_EQ(settings.command_line_args_disabled, 0);
    // CEF ignores product_version once user_agent is set, so user_agent has to stay empty for the
    // composed version to reach the web sites.
    EXPECT_TRUE(settings.user_agent.empty());
    EXPECT_EQ(settings.product_version.ToString(), "Product/1");
    EXPECT_TRUE(settings.log_file.empty());
    EXPECT_EQ(settings.locale.ToString(), "en-US");
    EXPECT_EQ(settings.ignore_certificate_errors, 0);
    EXPECT_EQ(settings.background_color, 0u);
    // With an empty cache path CEF keeps its browsing data in memory and writes no cache to disk.
    EXPECT_TRUE(settings.cache_path.empty());
}

TEST(ComposeCefSettingsTest, RecordFields) {
    // Lambdas without captures convert to plain function pointers, so a row can hold both the
    // change to the record and the check of its effect. Such a lambda cannot use local variables
    // of the test.
    struct Case {
        const char* name;
        void (*edit)(BrowserConfig&);
        void (*check)(const CefSettings&);
    };
    // The colour row uses four different bytes so that a swapped channel shows: red 0x12, green
    // 0x34, blue 0x56 and alpha 0x78 give 0x78123456, with alpha in the top byte. The opaque white
    // row has the top bit set and so checks that the value stays unsigned.
    const Case cases[] = {
        {"certificates", [](BrowserConfig& c) { c.allowAllCerts = true; },
         [](const CefSettings& s) { EXPECT_EQ(s.ignore_certificate_errors, 1); }},
        {"colour",
         [](BrowserConfig& c) { c.backgroundColor = vrx::scene::Color(0x12, 0x34, 0x56, 0x78); },
         [](const CefSettings& s) { EXPECT_EQ(s.background_color, 0x78123456u); }},
        {"opaque white",
         [](BrowserConfig& c) { c.backgroundColor = vrx::scene::Color(255, 255, 255, 255); },
         [](const CefSettings& s) { EXPECT_EQ(s.background_color, 0xFFFFFFFFu); }},
        {"locale 4", [](BrowserConfig& c) { c.webkitLocale = 4; },
         [](const CefSettings& s) { EXPECT_EQ(s.locale.ToString(), "es"); }},
        {"locale 16", [](BrowserConfig& c) { c.webkitLocale = 16; },
         [](const CefSettings& s) { EXPECT_EQ(s.locale.ToString(), "en-US"); }},
        {"locale -1", [](BrowserConfig& c) { c.webkitLocale = -1; },
         [](const CefSettings& s) { EXPECT_EQ(s.locale.ToString(), "en-US"); }},
        {"cache without local storage",
         [](BrowserConfig& c) {
             // The cache path counts only together with local storage; either one alone leaves the
             // engine's cache path empty.
             c.enableLocalStorage = false;
             c.cachePath = "/no/such/cache";
         },
         [](const CefSettings& s) { EXPECT_TRUE(s.cache_path.empty()); }},
        {"local storage without cache", [](BrowserConfig& c) { c.enableLocalStorage = true; },
         [](const CefSettings& s) { EXPECT_TRUE(s.cache_path.empty()); }},
        {"cache not there yet",
         [](BrowserConfig& c) {
             // The folder does not exist, so the path cannot be resolved. It has to come through
             // exactly as given, with its ".." part still in place, instead of being dropped.
             c.enableLocalStorage = true;
             c.cachePath = "/no/such/cache/../cache";
         },
         [](const CefSettings& s) {
             EXPECT_EQ(s.cache_path.ToString(), "/no/such/cache/../cache");
         }},
        {"non-ASCII cache",
         [](BrowserConfig& c) {
             // The name is UTF-8 and has to survive the conversion into the engine's string type
             // and back.
             c.enableLocalStorage = true;
             c.cachePath = "/no/such/D\xc3\xa9p\xc3\xb4t";
         },
         [](const CefSettings& s) {
             EXPECT_EQ(s.cache_path.ToString(), "/no/such/D\xc3\xa9p\xc3\xb4t");
         }},
    };
    for (const Case& c : cases) {
        // The expectations run inside the lambdas, where the row is unknown; the trace adds its
        // name to a failure message.
        SCOPED_TRACE(c.name);
        BrowserConfig config;
        c.edit(config);
        c.check(ComposeCefSettings(config, "", "/logs/CEF-1.log"));
    }
}

// ---- Switches -------------------------------------------------------------------------------

std::vector<std::string> SwitchesAfter(const std::vector<std::string>& present,
                                       const BrowserConfig& config, uint64_t luid) {
    // Builds a command line that already holds the given switches, lets AppendBrowserSwitches add
    // to it and returns the switches in their final order, without the program name.
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    // The first element is taken as the program name, so a switch placed there would not be read
    // as one.
    std::vector<const char*> argv = {"browser.exe"};
    for (const std::string& s : present) {
        // The pointers borrow the strings of present, which outlives the call to InitFromArgv.
        argv.push_back(s.c_str());
    }
    line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    AppendBrowserSwitches(line, config, luid);
    std::vector<CefString> out;
    line->GetArgv(out);
    std::vector<std::string> result;
    // Starts at 1 to skip the program name.
    for (size_t i = 1; i < out.size(); ++i) {
        result.push_back(out[i].ToString());
    }
    return result;
}

// Shared textures are what lets a graphics adapter's luid reach the command line; with the default
// record a luid of 42 adds no switch.
BrowserConfig SharedTextureConfig() {
    BrowserConfig config;
    config.useSharedTexture = true;
    return config;
}

// Changes two settings that affect the switches separately: acceleration off adds --disable-gpu
// and --disable-gpu-compositing, and local storage on leaves out --disable-gpu-shader-disk-cache.
BrowserConfig NoAccelerationConfig() {
    BrowserConfig config;
    config.enableLocalStorage = true;
    config.enableHardwareAcceleration = false;
    return config;
}

TEST(AppendBrowserSwitchesTest, Table) {
    using V = std::vector<std::string>;
    // The lists are compared in order: switches already present keep their place at the front, and
    // the new ones follow without repeating them. When --disable-extensions or
    // --disable-pdf-extension is already there, --disable-surfaces is not added.
    const struct {
        const char* name;
        V present;
        BrowserConfig config;
        // 0 stands for no chosen adapter and adds no switch. The largest 64-bit value checks that
        // the number is written unsigned and in full. A luid already on the command line wins:
        // with 7 present, 42 is not added.
        uint64_t luid;
        V expected;
    } cases[] = {
        {"defaults",
         {},
         BrowserConfig(),
         0,
         {"--enable-smooth-scrolling", "--disable-surfaces", "--enable-system-flash",
          "--disable-gpu-shader-disk-cache", "--use-mock-keychain", "--disable-extensions"}},
        {"no acceleration, local storage",
         {},
         NoAccelerationConfig(),
         0,
         {"--enable-smooth-scrolling", "--disable-surfaces", "--enable-system-flash",
          "--disable-gpu", "--disable-gpu-compositing", "--use-mock-keychain",
          "--disable-extensions"}},
        {"already there",
         {"--disable-gpu", "--enable-smooth-scrolling"},
         NoAccelerationConfig(),
         0,
         {"--disable-gpu", "--enable-smooth-scrolling", "--disable-surfaces",
          "--enable-system-flash", "--disable-gpu-compositing", "--use-mock-keychain",
          "--disable-extensions"}},
        {"extensions already off",
         {"--disable-extensions"},
         BrowserConfig(),
         0,
         {"--disable-extensions", "--enable-smooth-scrolling", "--enable-system-flash",
          "--disable-gpu-shader-disk-cache", "--use-mock-keychain"}},
        {"pdf extension off",
         {"--disable-pdf-extension"},
         BrowserConfig(),
         0,
         {"--disable-pdf-extension", "--enable-smooth-scrolling", "--enable-system-flash",
          "--disable-gpu-shader-disk-cache", "--use-mock-keychain", "--disable-extensions"}},
        {"surfaces already off",
         {"--disable-surfaces"},
         BrowserConfig(),
         0,
         {"--disable-surfaces", "--enable-smooth-scrolling", "--enable-system-flash",
          "--disable-gpu-shader-disk-cache", "--use-mock-keychain", "--disable-extensions"}},
        {"luid with shared textures",
         {},
         SharedTextureConfig(),
         18446744073709551615ull,
         {"--enable-smooth-scrolling", "--disable-surfaces", "--enable-system-flash",
          "--disable-gpu-shader-disk-cache", "--gl-use-gpu-with-luid=18446744073709551615",
          "--use-mock-keychain", "--disable-extensions"}},
        {"luid 0 with shared textures",
         {},
         SharedTextureConfig(),
         0,
         {"--enable-smooth-scrolling", "--disable-surfaces", "--enable-system-flash",
          "--disable-gpu-shader-disk-cache", "--use-mock-keychain", "--disable-extensions"}},
        {"luid without shared textures",
         {},
         BrowserConfig(),
         42,
         {"--enable-smooth-scrolling", "--disable-surfaces", "--enable-system-flash",
          "--disable-gpu-shader-disk-cache", "--use-mock-keychain", "--disable-extensions"}},
        {"luid given on the command line",
         {"--gl-use-gpu-with-luid=7"},
         SharedTextureConfig(),
         42,
         {"--gl-use-gpu-with-luid=7", "--enable-smooth-scrolling", "--disable-surfaces",
          "--enable-system-flash", "--disable-gpu-shader-disk-cache", "--use-mock-keychain",
          "--disable-extensions"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SwitchesAfter(c.present, c.config, c.luid), c.expected) << c.name;
    }
}

TEST(AppendBrowserSwitchesTest, EmptyCommandLineIsLeftAlone) {
    // The command line here is a null reference, not one without switches. There is nothing to
    // compare; the test passes when the call returns without using it.
    AppendBrowserSwitches(nullptr, BrowserConfig(), 1);
}

// ---- Through the engine ---------------------------------------------------------------------

// An application that adds the browser switches as the service does.
class SwitchingApp : public CefApp {
public:
    // Copies the record, so the application does not depend on how long the caller's one lives.
    SwitchingApp(const BrowserConfig& config, uint64_t luid) : config_(config), luid_(luid) {}
    // The engine calls this from within CefInitialize, before it evaluates the command line, which
    // is why the switches show up in the record of the start.
    void OnBeforeCommandLineProcessing(const CefString& processType,
                                       CefRefPtr<CefCommandLine> commandLine) override {
        AppendBrowserSwitches(commandLine, config_, luid_);
    }

private:
    BrowserConfig config_;
    uint64_t luid_;
    // Supplies the reference count that CefRefPtr works with; the object deletes itself when the
    // last reference goes.
    IMPLEMENT_REFCOUNTING(SwitchingApp);
};

class EngineStartTest : public ::testing::Test {
protected:
    // The engine's record belongs to the process, not to the test. Resetting on both sides also
    // covers a test that a failed assertion ended before its CefShutdown.
    void SetUp() override { engine::testing::Reset(); }
    void TearDown() override { engine::testing::Reset(); }
};

TEST_F(EngineStartTest, EngineReceivesComposedSettingsAndSwitches) {
    // Values chosen to differ from the defaults where they are checked below, so that a setting
    // lost on the way to the engine shows.
    BrowserConfig config;
    config.allowAllCerts = true;
    config.backgroundColor = vrx::scene::Color(1, 2, 3, 255);
    config.webkitLocale = 14;
    config.enableLocalStorage = true;
    config.cachePath = "/no/such/cache";
    config.useSharedTexture = true;
    // The line break has to be gone from the version the engine receives: "Client/3\n" arrives as
    // " Client/3" after the base version.
    config.userAgentToken = "Client/3\n";
    const qel::basic_string version = ComposeProductVersion(config.userAgentToken);
    CefSettings settings = ComposeCefSettings(config, version, "");

    // Counted against the value before, so the check does not rely on the count starting at 0.
    const int liveBefore = engine::testing::LiveSandboxInfos();
    void* sandbox = cef_sandbox_info_create();
    EXPECT_EQ(engine::testing::LiveSandboxInfos(), liveBefore + 1);
    CefRefPtr<CefApp> app = new SwitchingApp(config, 99);
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app, sandbox));
    // Released as soon as CefInitialize has returned, as the program does; the record below still
    // tells that the start was given one.
    cef_sandbox_info_destroy(sandbox);
    EXPECT_EQ(engine::testing::LiveSandboxInfos(), liveBefore);

    engine::testing::Recorded r = engine::testing::Snapshot();
    ASSERT_EQ(r.initializes.size(), 1u);
    // Refers into r, so it must not be used after r is assigned again further down.
    const engine::testing::InitializeRecord& init = r.initializes[0];
    EXPECT_TRUE(init.accepted);
    EXPECT_TRUE(init.sandbox_info);
    EXPECT_EQ(init.settings.locale.ToString(), "zh-CN");
    EXPECT_EQ(init.settings.product_version.ToString(), kBaseVersion + " Client/3");
    EXPECT_EQ(init.settings.cache_path.ToString(), "/no/such/cache");
    EXPECT_EQ(init.settings.background_color, 0xFF010203u);
    EXPECT_EQ(init.settings.ignore_certificate_errors, 1);
    EXPECT_EQ(init.settings.windowless_rendering_enabled, 1);
    EXPECT_EQ(init.settings.log_severity, LOGSEVERITY_WARNING);
    EXPECT_TRUE(init.settings.log_file.empty());
    // Local storage is on, so --disable-gpu-shader-disk-cache is missing here; shared textures
    // with luid 99 add the adapter switch.
    const std::vector<std::string> expected = {
        "--enable-smooth-scrolling", "--disable-surfaces",  "--enable-system-flash",
        "--gl-use-gpu-with-luid=99", "--use-mock-keychain", "--disable-extensions"};
    // The test program's own arguments come first where the platform passes them.
    std::vector<std::string> appended;
    for (const std::string& s : r.switches) {
        // compare looks at the first seven characters, the length of "--gtest", and returns 0 for
        // the test framework's own switches, which are left out.
        if (s.compare(0, 7, "--gtest") != 0) {
            appended.push_back(s);
        }
    }
    EXPECT_EQ(appended, expected);

    // The engine starts once per process: a second start is refused and recorded as such.
    EXPECT_FALSE(CefInitialize(CefMainArgs(), settings, app, nullptr));
    // r is a copy from before the second start, so a new snapshot is needed to see it.
    r = engine::testing::Snapshot();
    ASSERT_EQ(r.initializes.size(), 2u);
    EXPECT_FALSE(r.initializes[1].accepted);
    EXPECT_FALSE(r.initializes[1].sandbox_info);
    // Belongs to the first start, the one that was accepted.
    CefShutdown();
}

TEST_F(EngineStartTest, RefusedStartIsRecorded) {
    // Makes the CefInitialize call below fail. No CefShutdown follows, because the engine did not
    // start.
    engine::testing::FailNextInitialize();
    EXPECT_FALSE(CefInitialize(CefMainArgs(), ComposeCefSettings(BrowserConfig(), "", ""), nullptr,
                               nullptr));
    engine::testing::Recorded r = engine::testing::Snapshot();
    // A refused start is recorded with its settings too, so a test can check what was asked for as
    // well as the outcome.
    ASSERT_EQ(r.initializes.size(), 1u);
    EXPECT_FALSE(r.initializes[0].accepted);
    EXPECT_EQ(r.initializes[0].settings.locale.ToString(), "en-US");
}

TEST_F(EngineStartTest, CookieFlushIsRecorded) {
    // The cookie manager belongs to a running engine, so the start comes first and its failure
    // ends the test.
    ASSERT_TRUE(CefInitialize(CefMainArgs(), ComposeCefSettings(BrowserConfig(), "", ""), nullptr,
                              nullptr));
    EXPECT_EQ(engine::testing::Snapshot().cookie_flushes, 0);
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    EXPECT_TRUE(manager->FlushStore(nullptr));
    EXPECT_TRUE(manager->FlushStore(nullptr));
    EXPECT_EQ(engine::testing::Snapshot().cookie_flushes, 2);
    // Clears the count in mid-run; the engine is still started and needs the CefShutdown below.
    engine::testing::ClearRecorded();
    EXPECT_EQ(engine::testing::Snapshot().cookie_flushes, 0);
    CefShutdown();
}

}  // namespace
}  // namespace browser
}  // namespace vrx
