/*
 * Runs a BrowserService from start to finish against a recording scene service and a controllable
 * engine, and checks what the client, the engine and the log got to see. A test prepares
 * CurrentEnvironment, calls Start, installs a script and calls Run; the loop then calls the script
 * at each scene update with its number, and the script plays the client or the engine at a chosen
 * moment. Run returns only when the service has finished, so a script has to bring about an end.
 * Results are read afterwards from the environment's record, which outlives the scene service, and
 * from the engine's snapshot.
 */
#include "browser/service/browser_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "browser/service/tests/recording_scene_service.h"
#include "engine/testing/engine_testing.h"

namespace vrx {
namespace browser {
namespace {

using service_test::CurrentEnvironment;
using service_test::LogLines;
using service_test::SceneRecord;
using service_test::TestEnvironment;

// Nanoseconds in a millisecond: moments and results are in nanoseconds here, while the interval is
// in milliseconds.
constexpr int64_t kMs = 1000000;

// The client's configuration, with a 5 ms tick.
const char kConfiguration[] =
    "{\"type\":0,\"enable_local_storage\":false,\"start_url\":\"about:blank\","
    "\"allow_all_certs\":false,\"enable_plugins\":false,\"user_agent\":\"\","
    "\"background_color\":{\"r\":255,\"g\":255,\"b\":255,\"a\":255},\"locale\":2,"
    "\"show_native_scrollbar\":false,\"enable_javascript_console\":false,"
    "\"browser_process_rate\":5,\"enable_hardware_acceleration\":true,\"cache_path\":\"\"}";

// The sleep is what the passes left of the interval, held between 1 ms and 1000 ms. With start 0,
// now 3 ms and an interval of 10 ms, 7 ms remain; at 50 ms after a start at 5 ms the rest is
// negative and becomes 1 ms. An interval of 2148 ms is 2,148,000,000 ns, just past the 32-bit
// limit of 2,147,483,647, so a 32-bit product would turn negative and give 1 ms instead of the
// upper bound.
TEST(ServiceSleepTest, SleepsOutTheTickOrOneMillisecond) {
    struct Case {
        int64_t start, now;
        int32_t intervalMs;
        int64_t expected;
    } cases[] = {
        {0, 0, 10, 10 * kMs},          // the default tick, nothing spent
        {0, 3 * kMs, 10, 7 * kMs},     // the rest of the tick
        {0, 10 * kMs, 10, kMs},        // the tick is used up
        {5 * kMs, 50 * kMs, 10, kMs},  // passes took longer than the tick
        {0, 0, 0, kMs},                // no interval: 1 ms every tick
        {0, 0, -5, kMs},               // a negative interval too
        {0, 0, INT_MIN, kMs},          // even the most negative one
        {0, 0, 2148, 1000 * kMs},      // above 2147 ms: 64 bits, and the upper bound
        {0, 0, kMaxServiceProcessIntervalMs, 1000 * kMs},
        {0, 0, INT_MAX, 1000 * kMs},  // a huge value cannot stop the loop
        {INT64_C(1) << 50, (INT64_C(1) << 50) + 999 * kMs, 1000, kMs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, ServiceSleepNanoseconds(c.start, c.now, c.intervalMs))
            << "interval " << c.intervalMs << " at " << c.now - c.start;
    }
}

// Arguments as the program entry passes them.
class Arguments {
public:
    // The pointers are taken from the member copy, not from the parameter, so they hold for as
    // long as this object does. Copying the object would leave the copy pointing into the source's
    // strings.
    explicit Arguments(const std::vector<std::string>& values) : strings_(values) {
        for (std::string& s : strings_) {
            pointers_.push_back(&s[0]);
        }
        // As in a real argv, a null entry follows the last argument; argc does not count it.
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings_.size()); }
    // Without strings the result is null, not a pointer to the lone null entry, so a start without
    // arguments is seen as argc 0 with a null argv.
    char** argv() { return strings_.empty() ? nullptr : pointers_.data(); }

private:
    std::vector<std::string> strings_;
    // Entry i points into strings_[i], so strings_ must not change after construction.
    std::vector<char*> pointers_;
};

// The fixture, the script and the recording scene service meet in the global CurrentEnvironment,
// which is replaced for each test. Settings such as failCreate therefore belong between SetUp and
// Start.
class BrowserServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::testing::Reset();
        CurrentEnvironment() = TestEnvironment();
    }

    // The test body's locals are gone by now. The environment's service pointer owns nothing and
    // may dangle, and the script may have captured locals by reference, so both are cleared before
    // the engine is reset.
    void TearDown() override {
        CurrentEnvironment().service = nullptr;
        CurrentEnvironment().script = nullptr;
        engine::testing::Reset();
    }

    // Returns null when the service refuses to start, which some tests expect; the others assert
    // on the result before going on. The argument storage ends with this call.
    CefRefPtr<BrowserService> Start(const std::vector<std::string>& args = {
                                        "VornhaleBrowser.exe", "--client=7", "--uid=1",
                                        "--cachepath=/tmp/logs"}) {
        Arguments arguments(args);
        CefRefPtr<BrowserService> service =
            BrowserService::Create(arguments.argc(), arguments.argv(), CurrentEnvironment().Get());
        // A plain pointer without a reference, so that the test's CefRefPtr stays the sole owner;
        // the last test counts on that.
        CurrentEnvironment().service = service.get();
        return service;
    }

    // Looked up anew at each call, because a test may replace the whole environment between two
    // runs.
    SceneRecord& record() { return *CurrentEnvironment().record; }
    // The disconnect reasons among the messages sent (page events go out beside them).
    std::vector<SceneRecord::Sent> ReasonsSent() {
        std::vector<SceneRecord::Sent> reasons;
        for (const SceneRecord::Sent& sent : record().sent) {
            // rfind with position 0 can match only at the very start, so the same text deeper
            // inside another message does not count. The comma keeps out longer numbers such as
            // 280.
            if (sent.text.rfind("{\"type\":28,", 0) == 0) {
                reasons.push_back(sent);
            }
        }
        return reasons;
    }
    void Script(service_test::UpdateScript script) { CurrentEnvironment().script = script; }
    // Calls the callback as the scene service would. This needs a living scene service, so
    // Disconnect and UserMessage belong in a script, not after Run.
    void Disconnect() { CurrentEnvironment().scene->callbacks.onDisconnect(); }
    void UserMessage(const char* text) {
        CurrentEnvironment().scene->callbacks.onUserMessage(text);
    }
    // For use in scripts, which run inside Run and capture the fixture rather than the test's own
    // reference.
    BrowserService* service() { return CurrentEnvironment().service; }
};

// Start({}) arrives as argc 0 and a null argv. That scene is still null at the end shows that the
// refusal comes before a scene service is made.
TEST_F(BrowserServiceTest, AStartWithoutArgumentsIsLoggedInTheProgramLogAndFails) {
    LogLines log;
    EXPECT_FALSE(Start({}));
    // The log is opened before the check, so that the failure reaches it.
    EXPECT_EQ(std::vector<std::string>{""}, CurrentEnvironment().programLogFolders);
    EXPECT_EQ(1, log.Count("[ERROR] - Missing required command line for BrowserService."));
    EXPECT_EQ(nullptr, CurrentEnvironment().scene);
}

// The arguments are complete here, so the program log goes to the folder given by --cachepath
// before the creation fails.
TEST_F(BrowserServiceTest, AStartWithoutSceneServiceFails) {
    CurrentEnvironment().failCreate = true;
    LogLines log;
    EXPECT_FALSE(Start());
    EXPECT_EQ(std::vector<std::string>{"/tmp/logs"}, CurrentEnvironment().programLogFolders);
    EXPECT_EQ(1, log.Count("[ERROR] - Failed to create scene service."));
}

TEST_F(BrowserServiceTest, EverySceneCallbackButAssetDataIsFilled) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->IsSceneConnected());
    const scene::SceneServiceCallbacks& c = CurrentEnvironment().scene->callbacks;
    // One empty callback makes the whole chain false without telling which. A callback added to
    // the struct is not covered until it is listed here.
    EXPECT_TRUE(c.onDisconnect && c.onCrashReport && c.onResize && c.onTextureAllocationFailed &&
                c.onKeyboardEvent && c.onCharacterEvent && c.onMouseMoveEvent &&
                c.onMouseButtonEvent && c.onMouseWheelEvent && c.onImeSetComposition &&
                c.onImeCommitText && c.onImeFinishComposing && c.onImeCancelComposition &&
                c.onUserMessage);
    EXPECT_FALSE(c.onAssetData);
}

// Update 1 asks for work at once and so earns update 2 within tick 1. The delayed request of
// update 2 earns nothing, so update 3 opens tick 2. Its two requests merge into update 4, which
// disconnects, and tick 3 ends the run without an update: four updates in three ticks.
TEST_F(BrowserServiceTest, APumpRequestDuringAPassEarnsOneMorePassInTheSameTick) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    Script([this](int update) {
        switch (update) {
            case 1:
                service()->OnScheduleMessagePumpWork(0);
                break;
            case 2:
                // A later moment adds no pass.
                service()->OnScheduleMessagePumpWork(5);
                break;
            case 3:
                service()->OnScheduleMessagePumpWork(0);
                service()->OnScheduleMessagePumpWork(0);
                break;
            case 4:
                Disconnect();
                break;
        }
    });
    EXPECT_FALSE(s->Run());
    // Ticks 1 1 2 2 3: two requests in one pass still earn one pass; the disconnect is seen by
    // the next tick's pass, which ends the run (the engine never started).
    EXPECT_EQ((std::vector<uint64_t>{1, 1, 2, 2}), record().updateTicks);
    EXPECT_EQ(3u, s->GetTickCount());
    EXPECT_EQ(ServiceState::Finished, s->GetState());
    EXPECT_TRUE(record().deleted);
    EXPECT_EQ(nullptr, s->GetSceneService());
}

TEST_F(BrowserServiceTest, AClientGoneBeforeItsConfigurationEndsTheRunWithoutTheEngine) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    Script([this](int update) {
        // Two updates pass without a configuration first, which shows that the loop keeps serving
        // the scene while it waits for one.
        if (update == 3) {
            Disconnect();
        }
    });
    LogLines log;
    EXPECT_FALSE(s->Run());
    EXPECT_FALSE(s->IsCefInitialized());
    EXPECT_TRUE(record().sent.empty());
    // Nothing is written to a client that is gone.
    EXPECT_EQ(3, record().updatesAtDeletion);
    EXPECT_EQ(0, log.Count("[WARNING]"));
}

TEST_F(BrowserServiceTest, AFailedEngineStartTellsTheClientBeforeTheSceneServiceGoes) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    // Must come after the reset in SetUp, which would clear it, and before the configuration,
    // since OnBrowserConfig starts the engine within the call.
    engine::testing::FailNextInitialize();
    Script([this](int update) {
        if (update == 1) {
            service()->OnBrowserConfig(BrowserConfig());
        }
    });
    LogLines log;
    EXPECT_FALSE(s->Run());
    EXPECT_EQ(1, log.Count("[ERROR] - failed to initialize CEF."));
    ASSERT_EQ(1u, record().sent.size());
    EXPECT_EQ("{\"type\":28,\"reason\":1}", record().sent[0].text);
    // Queued during the first update, written by the one after the loop.
    EXPECT_EQ(1, record().sent[0].afterUpdates);
    EXPECT_EQ(2, record().updatesAtDeletion);
}

// Only the first configuration counts. The second one is logged and dropped, and the run goes on
// until the client disconnects in update 3.
TEST_F(BrowserServiceTest, TheConfigurationStartsTheEngineOnce) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    BrowserConfig config;
    config.serviceProcessIntervalMs = 2;
    config.enableHardwareAcceleration = false;
    LogLines log;
    Script([this, &config](int update) {
        if (update == 1) {
            // Hands over a copy, so the captured object keeps its values.
            service()->OnBrowserConfig(BrowserConfig(config));
        } else if (update == 2) {
            BrowserConfig again;
            service()->OnBrowserConfig(std::move(again));
        } else if (update == 3) {
            Disconnect();
        }
    });
    // Run returns true once the engine was started, even if the run then ends by a disconnect. The
    // runs above that never got an engine return false.
    EXPECT_TRUE(s->Run());
    EXPECT_EQ(1, log.Count("[WARNING] - browser configuration received again; ignored."));
    EXPECT_EQ(2, s->GetConfig().serviceProcessIntervalMs);
    EXPECT_EQ(ServiceState::Finished, s->GetState());
    const engine::testing::Recorded recorded = engine::testing::Snapshot();
    // Searches for a part of the recorded switch, so leading dashes or an appended value do not
    // matter; a false result means that the name occurs in none of them.
    auto has = [&recorded](const std::string& name) {
        for (const std::string& s : recorded.switches) {
            if (s.find(name) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has("disable-gpu-compositing"));
    EXPECT_TRUE(has("disable-extensions"));
    EXPECT_FALSE(has("gl-use-gpu-with-luid"));
    // Run leaves the engine up. Whoever called it shuts the engine down, and only after a run or a
    // configuration that started it.
    CefShutdown();
}

TEST_F(BrowserServiceTest, ASharedTextureRunWithoutTextureFactoryEndsBeforeTheEngine) {
    record().sharedTexture = true;
    // Needs 33 bits: if the value were cut to 32 bits on its way to the texture factory,
    // 0x23456789 would arrive and the comparison below would fail.
    record().gpuLuid = 0x123456789ULL;
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    Script([this](int update) {
        if (update == 1) {
            UserMessage(kConfiguration);
        }
    });
    LogLines log;
    EXPECT_FALSE(s->Run());
    EXPECT_EQ(std::vector<uint64_t>{0x123456789ULL}, CurrentEnvironment().textureFactoryLuids);
    EXPECT_EQ(1, log.Count("[ERROR] - failed to initialize shared texture factory."));
    ASSERT_EQ(1u, record().sent.size());
    // Reason 2 tells this failure from a failed engine start, which sends 1. The message is queued
    // in update 1 and written by the update after the loop, hence two updates at deletion.
    EXPECT_EQ("{\"type\":28,\"reason\":2}", record().sent[0].text);
    EXPECT_EQ(2, record().updatesAtDeletion);
    EXPECT_TRUE(engine::testing::BrowserCreations().empty());
}

TEST_F(BrowserServiceTest, TheTextureDeviceChoosesThePaintMode) {
    const struct {
        TestEnvironment::Textures textures;
        PaintMode mode;
    } cases[] = {
        {TestEnvironment::Textures::kFull, PaintMode::SharedTexture},
        {TestEnvironment::Textures::kLacksD3D11_1, PaintMode::BufferTexture},
    };
    for (const auto& c : cases) {
        // SetUp runs once per test, not once per case, so each round resets the engine and the
        // environment itself. This also drops the previous round's service pointer and its script,
        // whose captured mode no longer exists.
        engine::testing::Reset();
        CurrentEnvironment() = TestEnvironment();
        CurrentEnvironment().textures = c.textures;
        record().sharedTexture = true;
        CefRefPtr<BrowserService> s = Start();
        ASSERT_TRUE(s);
        // Starts as a mode that neither case expects, so a script that never reaches the handler
        // cannot pass by accident.
        PaintMode mode = PaintMode::Buffer;
        Script([this, &mode](int update) {
            if (update == 1) {
                UserMessage(kConfiguration);
                ASSERT_TRUE(service()->GetBrowserHandler());
                // Read inside the update, while the service is running and the browser handler and
                // texture factory are there to be asked.
                mode = service()->GetBrowserHandler()->GetPaintMode();
                EXPECT_TRUE(service()->GetTextureFactory());
                Disconnect();
            }
        });
        EXPECT_TRUE(s->Run());
        EXPECT_EQ(c.mode, mode);
        CefShutdown();
    }
}

// The client leaves by itself in update 3, so no disconnect reason is owed to it. The service then
// closes its browser and waits for the close to be reported before it finishes.
TEST_F(BrowserServiceTest, AnOrderlyShutdownClosesTheBrowserWithoutAWarning) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    std::vector<ServiceState> states;
    Script([this, &states](int update) {
        if (update == 1) {
            UserMessage(kConfiguration);
        } else if (update == 3) {
            ASSERT_TRUE(service()->GetBrowserHandler());
            Disconnect();
        }
        // In update 3 this comes after Disconnect, so the third Running shows that the callback
        // itself does not change the state; the loop does so later.
        states.push_back(service()->GetState());
    });
    LogLines log;
    EXPECT_TRUE(s->Run());
    // The 5 is browser_process_rate in kConfiguration, so the message text was parsed and reached
    // the configuration.
    EXPECT_EQ(5, s->GetConfig().serviceProcessIntervalMs);
    EXPECT_EQ(1u, engine::testing::BrowserCreations().size());
    // No scene update after the client left; the browser was closed, forced, and reported it.
    EXPECT_EQ(3, record().updatesAtDeletion);
    EXPECT_EQ(std::vector<bool>{true}, engine::testing::Snapshot().closes);
    EXPECT_EQ(ServiceState::Finished, s->GetState());
    EXPECT_EQ((std::vector<ServiceState>{ServiceState::Running, ServiceState::Running,
                                         ServiceState::Running}),
              states);
    EXPECT_EQ(0, log.Count("[WARNING]"));
    EXPECT_TRUE(ReasonsSent().empty());
    CefShutdown();
    // The engine found nothing left to close.
    EXPECT_EQ(0, engine::testing::Snapshot().shutdowns_with_open_browsers);
}

// The counterpart to the test above: without Run nothing closes the browser first, so CefShutdown
// finds it open and counts 1. This gives the zeros expected elsewhere their meaning.
TEST_F(BrowserServiceTest, TheEngineTellsWhenItsShutdownHadToCloseTheBrowser) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    s->OnBrowserConfig(BrowserConfig());
    ASSERT_TRUE(s->GetBrowserHandler());
    CefShutdown();
    EXPECT_EQ(1, engine::testing::Snapshot().shutdowns_with_open_browsers);
}

TEST_F(BrowserServiceTest, ABrowserClosedWhileRunningIsUnexpected) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    Script([this](int update) {
        if (update == 1) {
            UserMessage(kConfiguration);
        } else if (update == 3) {
            // Closes the browser past the service, which has not begun to shut down. The run then
            // ends without a disconnect, and the warning marks the difference from an orderly
            // close.
            engine::testing::CurrentBrowser()->GetHost()->CloseBrowser(true);
        }
    });
    LogLines log;
    EXPECT_TRUE(s->Run());
    EXPECT_EQ(1, log.Count("[WARNING] - browser destroyed unexpectedly"));
    EXPECT_EQ(ServiceState::Finished, s->GetState());
    CefShutdown();
}

// Unlike after a disconnect, the client is still there when the renderer ends. Scene updates
// therefore go on while the browser closes, and the reason queued in update 3 is written by a
// later one.
TEST_F(BrowserServiceTest, ARendererEndTellsTheClientAndTheSceneLinkRunsUntilTheBrowserCloses) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    std::vector<ServiceState> states;
    Script([this, &states](int update) {
        // Recorded before the action, so states[i] is what update i + 1 found on entry. states[3]
        // belongs to update 4, the first after the renderer ended.
        states.push_back(service()->GetState());
        if (update == 1) {
            UserMessage(kConfiguration);
        } else if (update == 3) {
            engine::testing::TerminateRenderer(TS_PROCESS_CRASHED);
        }
    });
    LogLines log;
    EXPECT_TRUE(s->Run());
    const std::vector<SceneRecord::Sent> reasons = ReasonsSent();
    ASSERT_EQ(1u, reasons.size());
    EXPECT_EQ("{\"type\":28,\"reason\":7}", reasons[0].text);
    EXPECT_EQ(3, reasons[0].afterUpdates);
    // The scene link kept running while the browser closed, so the reason reached the client.
    ASSERT_GT(states.size(), 3u);
    EXPECT_EQ(ServiceState::ShuttingDown, states[3]);
    EXPECT_GT(record().updatesAtDeletion, 3);
    EXPECT_EQ(std::vector<bool>{true}, engine::testing::Snapshot().closes);
    EXPECT_EQ(ServiceState::Finished, s->GetState());
    EXPECT_EQ(0, log.Count("[WARNING]"));
    CefShutdown();
    EXPECT_EQ(0, engine::testing::Snapshot().shutdowns_with_open_browsers);
}

// The service object outlives its scene service, so late calls still have somewhere to arrive.
// Both the plain message and the disconnect reason must then vanish without an entry in the
// record.
TEST_F(BrowserServiceTest, ASendAfterTheSceneServiceIsGoneIsDropped) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    Script([this](int update) { Disconnect(); });
    s->Run();
    ASSERT_TRUE(record().deleted);
    s->SendToClient("{\"type\":27}");
    s->OnRenderProcessTerminated(DisconnectReason::RendererKilled);
    EXPECT_TRUE(record().sent.empty());
}

TEST_F(BrowserServiceTest, TheCustomHostsLiveFromTheEngineStartUntilShutdownBegins) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    bool registered = false;
    Script([this, &registered](int update) {
        if (update == 1) {
            UserMessage(kConfiguration);
            // Has to be noted during the run, since the factory is gone when Run returns. The
            // check after Run comes before CefShutdown, so the service gives the factory up while
            // the engine is still there.
            registered = service()->GetResourceHandlerFactory() != nullptr;
        } else if (update == 2) {
            Disconnect();
        }
    });
    EXPECT_TRUE(s->Run());
    EXPECT_TRUE(registered);
    EXPECT_FALSE(s->GetResourceHandlerFactory());
    CefShutdown();
}

TEST_F(BrowserServiceTest, ARefusedCustomHostRegistrationOnlyLogs) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    // With 0 registrations allowed to succeed, the very first one fails. The service still creates
    // its browser and stays Running, only without the custom hosts.
    engine::testing::FailSchemeRegistrationAfter(0);
    LogLines log;
    s->OnBrowserConfig(BrowserConfig());
    EXPECT_EQ(1, log.Count("[ERROR] - failed to create resource handler factory"));
    EXPECT_FALSE(s->GetResourceHandlerFactory());
    EXPECT_TRUE(s->GetBrowserHandler());
    EXPECT_EQ(ServiceState::Running, s->GetState());
    CefShutdown();
}

TEST_F(BrowserServiceTest, ResourceListenerCallsReachTheClientUntilTheSceneServiceGoes) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    BrowserRequest request;
    request.url = "https://qel-asset/movie.bin";
    const int32_t first = s->OnAssetUrlRequest(request);
    const int32_t second = s->OnAssetUrlRequest(request);
    // Each request gets the next number, even for the same URL. Only the step is checked, not
    // where the counting starts.
    EXPECT_EQ(first + 1, second);
    s->OnDataPost("results", "{\"score\":7}");
    // Entries 0 and 1 are the two asset requests and entry 2 is the posted data, in the order of
    // the calls.
    ASSERT_EQ(3u, record().sent.size());
    EXPECT_NE(std::string::npos,
              record().sent[0].text.find("\"url\":\"https://qel-asset/movie.bin\""));
    EXPECT_NE(std::string::npos, record().sent[2].text.find("\"key\":\"results\""));
    EXPECT_TRUE(s->GetWhitelist().Add("https://qel-local/page.html", 8, false));
    // The entry was added with 8, so the same URL matches for 8 and not for 16.
    EXPECT_TRUE(s->IsWhitelisted("https://qel-local/page.html", 8));
    EXPECT_FALSE(s->IsWhitelisted("https://qel-local/page.html", 16));

    // The IO thread keeps calling while the loop ends and deletes the scene service.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread io([&s, &stop, &calls] {
        while (!stop.load()) {
            s->OnDataPost("k", "v");
            ++calls;
        }
    });
    Script([this](int update) {
        if (update == 3) {
            Disconnect();
        }
    });
    s->Run();
    // Read while the thread is still posting. Run has deleted the scene service, so from here on
    // no post may add to the record.
    const size_t sentAtEnd = record().sent.size();
    // Waits until the thread has made at least 1000 calls, counting those made during the run.
    while (calls.load() < 1000) {
        std::this_thread::yield();
    }
    // The flag must be set before the join, or the thread would loop forever. The join must come
    // before the test ends, because the thread uses its locals by reference.
    stop.store(true);
    io.join();
    EXPECT_EQ(sentAtEnd, record().sent.size());
}

TEST_F(BrowserServiceTest, TheStartUrlIsWhitelistedForNavigationEverywhere) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    BrowserConfig config;
    config.startUrl = "https://qel-local/start.html";
    s->OnBrowserConfig(std::move(config));
    ASSERT_TRUE(s->GetBrowserHandler());
    EXPECT_TRUE(s->IsWhitelisted("https://qel-local/start.html", 8));
    EXPECT_FALSE(s->IsWhitelisted("https://qel-local/start.html", 4));
    // Lets the engine work off what is queued, so that the messages to the renderer are recorded
    // before they are counted.
    engine::testing::RunUntilIdle();
    int toRenderer = 0;
    for (const engine::testing::MessageRecord& m : engine::testing::Snapshot().to_renderer) {
        toRenderer += m.name == "AddWlEntry" ? 1 : 0;
    }
    // Exactly one: the start URL's entry must reach the renderer, and not twice.
    EXPECT_EQ(1, toRenderer);

    LogLines log;
    // The open group and bracket make this an invalid regular expression. A refusal by one list
    // does not keep the entry from the other, hence two warnings.
    s->AddWhitelistEntry("([unclosed", 8, true, qel::vector<qel::basic_string>());
    // Refused by the service's whitelist and by the browser handler's.
    EXPECT_EQ(2, log.Count("[WARNING] - failed to add URL to whitelist"));
    CefShutdown();
}

TEST_F(BrowserServiceTest, TheApplicationObjectAnswersAsTheEngineExpects) {
    CefRefPtr<BrowserService> s = Start();
    ASSERT_TRUE(s);
    // The cast matters: with several base classes, the handler part of the object may lie at
    // another address than the object itself.
    EXPECT_EQ(static_cast<CefBrowserProcessHandler*>(s.get()), s->GetBrowserProcessHandler().get());
    EXPECT_FALSE(s->GetRenderProcessHandler());
    EXPECT_FALSE(s->GetResourceBundleHandler());
    CefString text("unchanged");
    EXPECT_TRUE(s->ExtraStringQuery(text));
    EXPECT_EQ("unchanged", text.ToString());
    // The engine holds no reference of its own before it starts.
    EXPECT_TRUE(s->HasOneRef());
}

}  // namespace
}  // namespace browser
}  // namespace vrx
