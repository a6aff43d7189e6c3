// The browser handler's creation, closing, renderer ends, renderer messages and reference count.
#include <cmath>
#include <cstring>
#include <string>

#include "browser/host/tests/handler_fixture.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace {

using testing::HandlerTest;
using testing::LogCapture;
namespace et = engine::testing;

// sharedTextures is the expected shared_texture_enabled flag: 1 for SharedTexture, 0 for both
// buffer modes.
struct ModeCase {
    PaintMode mode;
    int sharedTextures;
};

TEST_F(HandlerTest, CreationAppliesWindowInfoAndSettingsInEachPaintMode) {
    const ModeCase cases[] = {
        {PaintMode::Buffer, 0}, {PaintMode::BufferTexture, 0}, {PaintMode::SharedTexture, 1}};
    config_.backgroundColor = vrx::scene::Color(16, 32, 48, 255);
    config_.enablePlugins = true;
    config_.enableLocalStorage = false;
    config_.startUrl = "about:blank#start";
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Start(c.mode);
        EXPECT_EQ(handler_->GetPaintMode(), c.mode);
        std::vector<et::BrowserCreation> created = et::BrowserCreations();
        ASSERT_FALSE(created.empty());
        const et::BrowserCreation& b = created.back();
        EXPECT_EQ(b.url, "about:blank#start");
        EXPECT_EQ(b.window_info.windowless_rendering_enabled, 1);
        EXPECT_EQ(b.window_info.shared_texture_enabled, c.sharedTextures);
        EXPECT_EQ(b.window_info.parent_window, nullptr);
        EXPECT_EQ(b.window_info.external_begin_frame_enabled, 0);
        // The colour is packed as alpha, red, green, blue: 255, 16, 32 and 48 are 0xFF, 0x10, 0x20
        // and 0x30.
        EXPECT_EQ(b.settings.background_color, 0xFF102030u);
        EXPECT_EQ(b.settings.windowless_frame_rate, 60);
        EXPECT_EQ(b.settings.javascript, STATE_ENABLED);
        EXPECT_EQ(b.settings.javascript_close_windows, STATE_DISABLED);
        EXPECT_EQ(b.settings.javascript_access_clipboard, STATE_DISABLED);
        EXPECT_EQ(b.settings.javascript_dom_paste, STATE_DISABLED);
        // Plugins and local storage follow the configuration set above, one switched on and one
        // off, so swapping the two fields would show.
        EXPECT_EQ(b.settings.plugins, STATE_ENABLED);
        EXPECT_EQ(b.settings.local_storage, STATE_DISABLED);
        EXPECT_EQ(b.settings.webgl, STATE_ENABLED);
        EXPECT_EQ(b.settings.remote_fonts, STATE_DEFAULT);
        EXPECT_TRUE(handler_->GetBrowser());
        EXPECT_NE(handler_->GetMessageSerializer(), nullptr);
        EXPECT_TRUE(handler_->GetMessageSerializer()->IsBrowserMode());
        EXPECT_TRUE(handler_->GetGlobalRequestContext());
        // Each pass closes its browser and drops its handler before Start creates the next;
        // TearDown would reach the last one only.
        handler_->Shutdown();
        Pump();
        handler_ = nullptr;
    }
}

TEST_F(HandlerTest, FailedCreationLogsTheConfigurationAndGivesNoHandler) {
    LogCapture log;
    // The failure is armed before Create and applies to the next browser creation. Create must
    // then return null, after the configuration has been logged.
    et::FailNextCreateBrowser();
    config_.userAgentToken = "Token/1";
    CefRefPtr<BrowserProcessHandler> h = BrowserProcessHandler::Create(
        &listener_, config_, CefRect(0, 0, 640, 480), PaintMode::Buffer);
    EXPECT_FALSE(h);
    const char* lines[] = {
        "[BrowserProcessHandler] Create invoked. winSize: {640, 480}",
        "[BrowserProcessHandler] BrowserConfig::backgroundColor: {r:0, g:0, b:0, a:0}",
        "[BrowserProcessHandler] BrowserConfig::vornhaleErrorPath: \"\"",
        "[BrowserProcessHandler] BrowserConfig::enableHardwareAcceleration: true",
        "[BrowserProcessHandler] BrowserConfig::showNativeScrollBar: false",
        "[BrowserProcessHandler] BrowserConfig::startUrl: \"about:blank\"",
        "[BrowserProcessHandler] BrowserConfig::userAgentToken: \"Token/1\"",
        "[BrowserProcessHandler] BrowserConfig::webkitLocale: 2",
        "[BrowserProcessHandler] BrowserConfig::generateCrashReport: true",
        "[BrowserProcessHandler] BrowserConfig::serviceProcessIntervalMs: 10",
        "failed to create browser.",
    };
    // The position carries over from one expected line to the next, so the search only moves
    // forward and the order is checked as well. A missing line runs it to the end, and the lines
    // after that are then reported too.
    size_t at = 0;
    for (const char* line : lines) {
        bool found = false;
        for (; at < log.lines.size(); ++at) {
            const std::string& t = log.lines[at].text;
            // Comparing just the ends lets a captured line carry a prefix. The size test must come
            // first: with a shorter text the unsigned subtraction would wrap round and compare
            // would throw.
            if (t.size() >= strlen(line) &&
                t.compare(t.size() - strlen(line), strlen(line), line) == 0) {
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << "missing or out of order: " << line;
    }
    EXPECT_TRUE(listener_.events.empty());
    // A failed creation must leave no engine object behind; the baseline was taken in SetUp after
    // CefInitialize.
    EXPECT_EQ(et::LiveObjectCount(), liveBefore_);
}

TEST_F(HandlerTest, ClosingReportsOnceAndReleasesEveryReference) {
    Start();
    CefRefPtr<CefBrowser> browser = handler_->GetBrowser();
    ASSERT_TRUE(browser);
    // This local reference would keep the browser alive and spoil the object count below, so it
    // goes before Shutdown.
    browser = nullptr;
    handler_->Shutdown();
    Pump();
    EXPECT_EQ(listener_.Count("browser-closed"), 1);
    EXPECT_FALSE(handler_->GetBrowser());
    std::vector<bool> closes = et::Snapshot().closes;
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0]);
    EXPECT_EQ(et::LiveObjectCount(), liveBefore_);

    // The engine holds no reference any more: the last release deletes the handler, once.
    BrowserProcessHandler* raw = handler_.get();
    // The extra AddRef makes two references and clearing handler_ leaves one, which shows that the
    // engine holds none. Release then returns true because the count reached zero; raw must not be
    // used after that.
    raw->AddRef();
    handler_ = nullptr;
    EXPECT_TRUE(raw->HasOneRef());
    EXPECT_TRUE(raw->HasAtLeastOneRef());
    EXPECT_TRUE(raw->Release());
}

TEST_F(HandlerTest, OperationsWithoutABrowserOnlyLog) {
    Start();
    handler_->Shutdown();
    Pump();
    ASSERT_FALSE(handler_->GetBrowser());
    LogCapture log;
    listener_.Clear();
    // With the browser gone both calls do nothing but log: no further event arrives, and closes
    // keeps its one entry from the first Shutdown.
    handler_->Shutdown();
    handler_->SetWindowSize(CefSize(300, 200));
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] Shutdown: no browser. Ignored."));
    EXPECT_TRUE(
        log.Has("VRX_Browser",
                "[BrowserProcessHandler] SetWindowSize: no browser. Ignored. size:{300, 200}"));
    Pump();
    EXPECT_TRUE(listener_.events.empty());
    EXPECT_EQ(et::Snapshot().closes.size(), 1u);
}

TEST_F(HandlerTest, EachTerminationStatusMapsToItsReason) {
    Start();
    // The right-hand numbers are the reasons passed to the listener. A status outside the named
    // ones, here 42, falls back to 5, the reason for abnormal termination.
    const std::pair<int, int> cases[] = {{TS_ABNORMAL_TERMINATION, 5},
                                         {TS_PROCESS_WAS_KILLED, 6},
                                         {TS_PROCESS_CRASHED, 7},
                                         {TS_PROCESS_OOM, 8},
                                         {42, 5}};
    for (const auto& c : cases) {
        listener_.Clear();
        handler_->OnRenderProcessTerminated(handler_->GetBrowser(),
                                            static_cast<cef_termination_status_t>(c.first));
        ASSERT_EQ(listener_.events.size(), 1u);
        EXPECT_EQ(listener_.events[0], "renderer-terminated " + std::to_string(c.second));
    }
    // And from the engine itself.
    listener_.Clear();
    // The calls above went straight to the handler; this one takes the engine's own route and so
    // needs a pump.
    et::TerminateRenderer(TS_PROCESS_OOM);
    Pump();
    EXPECT_TRUE(listener_.Has("renderer-terminated 8"));
}

TEST_F(HandlerTest, RendererMessagesReachTheirOperations) {
    Start();
    LogCapture log;
    listener_.Clear();
    EXPECT_TRUE(
        et::DeliverToBrowser(PID_RENDERER, CefMessageSerializer::CreateOnWlClearedMessage()));
    EXPECT_TRUE(
        et::DeliverToBrowser(PID_RENDERER, CefMessageSerializer::CreateOnResetCompletedMessage()));
    // Events keep their order of arrival, so this checks that each message triggers its own
    // notice, once and in turn.
    EXPECT_EQ(listener_.events,
              (std::vector<std::string>{"permissions-cleared", "reset-completed"}));
    EXPECT_TRUE(
        log.Has("VRX_Browser", "[BrowserProcessHandler] OnProcessMessageReceived sourceProcess:1"));

    // From another process: answered true and not looked at.
    listener_.Clear();
    EXPECT_TRUE(
        et::DeliverToBrowser(PID_BROWSER, CefMessageSerializer::CreateOnWlClearedMessage()));
    EXPECT_TRUE(listener_.events.empty());

    // After the browser closed: refused.
    CefRefPtr<CefBrowser> old = handler_->GetBrowser();
    handler_->Shutdown();
    Pump();
    listener_.Clear();
    EXPECT_FALSE(handler_->OnProcessMessageReceived(
        old, nullptr, PID_RENDERER, CefMessageSerializer::CreateOnResetCompletedMessage()));
    EXPECT_TRUE(listener_.events.empty());
    EXPECT_TRUE(log.Has("VRX_Browser", "received message from unknown browser."));
}

TEST_F(HandlerTest, RendererLogLinesBypassTheLoggingCore) {
    Start();
    LogCapture log;
    char before[8192];
    // Shows that ring 0 does not hold the text beforehand, so a later hit there would come from
    // the message.
    ReadDiagLog(0, before, sizeof(before), 0);
    ASSERT_EQ(strstr(before, "renderer line"), nullptr);
    // The delivery has to return true, or the missing text below could simply mean that the
    // message was refused.
    EXPECT_TRUE(et::DeliverToBrowser(
        PID_RENDERER, CefMessageSerializer::CreateOnDiagMsgMessage(7, "renderer line\nsecond")));
    char after[8192];
    for (int ring = 0; ring < 3; ++ring) {
        ReadDiagLog(ring, after, sizeof(after), 0);
        EXPECT_EQ(strstr(after, "renderer line"), nullptr) << "ring " << ring;
    }
    for (const LogCapture::Line& line : log.lines) {
        EXPECT_EQ(line.text.find("renderer line"), std::string::npos);
        EXPECT_NE(line.channel, "VRX_Renderer");
    }
}

}  // namespace
}  // namespace browser
}  // namespace vrx
