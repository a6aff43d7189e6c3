// Replays the browser protocol fuzzer's corpus (browser/service/fuzz/corpus-browser-message) in
// the unit tests of both configurations, so that every crashing input kept there as
// "regression-*" stays covered. The other inputs are valid messages: "service-*" must be read by
// the service side and "client-*" by the client side without a complaint, each calling one slot,
// while the other side reports the code as unknown.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/service/message_serializer.h"
#include "browser/service/tests/json_test_support.h"
#include "core/testing/fuzz_corpus.h"

namespace vrx {
namespace browser {
namespace {

namespace fs = std::filesystem;

using fuzz_corpus::NameStartsWith;
using fuzz_corpus::ReadFile;

using testing::LogLines;

// __FILE__ names this source in browser/service/tests, so two parent_path calls reach
// browser/service and the last two parts lead into the fuzzer's folder. The path is the one the
// compiler was given: a relative one resolves against the folder the test runs in, and moving this
// source breaks the lookup.
fs::path CorpusFolder() {
    return fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus-browser-message";
}

// Every slot of both records counts its calls.
BrowserServiceCallbacks CountingService(int* calls) {
    // The slots keep the raw pointer, so the counter must outlive the serializer that takes this
    // record. There are 27 slots, matching the number of service files expected at the end.
    BrowserServiceCallbacks c;
    c.onBrowserConfig = [calls](BrowserConfig&&) { ++*calls; };
    c.onNavigate = [calls](NavigationType, qel::basic_string&&, HeaderMap&&) { ++*calls; };
    c.onRegisterFile = [calls](qel::basic_string&&, qel::basic_string&&) { ++*calls; };
    c.onRegisterJson = [calls](qel::basic_string&&, qel::basic_string&&) { ++*calls; };
    c.onRegisterLocalUrl = [calls](qel::basic_string&&, qel::basic_string&&, MimeType) {
        ++*calls;
    };
    c.onRegisterAssetUrl = [calls](qel::basic_string&&) { ++*calls; };
    c.onAssetResponse = [calls](int32_t, int32_t, qel::basic_string&&, BrowserResponse&&) {
        ++*calls;
    };
    c.onGetCookie = [calls](qel::basic_string&&, qel::basic_string&&) { ++*calls; };
    c.onSetCookie = [calls](qel::basic_string&&, Cookie&&) { ++*calls; };
    c.onAddWhitelistEntry = [calls](qel::basic_string&&, uint32_t, bool,
                                    qel::vector<qel::basic_string>&&) { ++*calls; };
    c.onRegisterMatchingScheme = [calls](qel::basic_string&&) { ++*calls; };
    c.onRegisterJavascriptFunction = [calls](qel::basic_string&&, bool, qel::basic_string&&) {
        ++*calls;
    };
    c.onRegisterJavascriptVariable = [calls](qel::basic_string&&, JSVariable&&, bool,
                                             qel::basic_string&&) { ++*calls; };
    c.onExecuteJavascriptCallback = [calls](int64_t, qel::vector<JSVariable>&&) { ++*calls; };
    c.onCleanupJavascriptCallback = [calls](int64_t) { ++*calls; };
    c.onClearCookies = [calls](bool) { ++*calls; };
    c.onClearWhitelistPermissions = [calls]() { ++*calls; };
    c.onSetAudioMute = [calls](MuteState) { ++*calls; };
    c.onGetZoom = [calls]() { ++*calls; };
    c.onSetZoom = [calls](double) { ++*calls; };
    c.onGetHostZoom = [calls](qel::basic_string&&, uint64_t) { ++*calls; };
    c.onSetHostZoom = [calls](qel::basic_string&&, double) { ++*calls; };
    c.onDialogClosed = [calls](uint64_t, DialogResult, qel::basic_string&&) { ++*calls; };
    c.onSetScrollPosition = [calls](int32_t, int32_t) { ++*calls; };
    c.onSetFocus = [calls](bool) { ++*calls; };
    c.onReset = [calls]() { ++*calls; };
    c.onReleasePendingTextures = [calls]() { ++*calls; };
    return c;
}

BrowserClientCallbacks CountingClient(int* calls) {
    // Sets 22 slots although the client side has 23 codes: the answer to a host-zoom request goes
    // to a callback registered with AddPendingHostZoomRequest, which the test adds itself.
    BrowserClientCallbacks c;
    c.OnReady = [calls]() { ++*calls; };
    c.onBrowserDisconnectReason = [calls](uint32_t) { ++*calls; };
    c.OnCookiesCleared = [calls]() { ++*calls; };
    c.OnPermissionsCleared = [calls]() { ++*calls; };
    c.OnPageLoadBegin = [calls](qel::basic_string&&) { ++*calls; };
    c.OnPageLoadCompleted = [calls](qel::basic_string&&, BrowserState&&) { ++*calls; };
    c.OnDataPost = [calls](qel::basic_string&&, qel::basic_string&&) { ++*calls; };
    c.OnExternalLink = [calls](int32_t, qel::basic_string&&) { ++*calls; };
    c.OnScrollPositionChanged = [calls](vrx::scene::Vec2D&&) { ++*calls; };
    c.OnScrollSizedChanged = [calls](vrx::scene::Vec2D&&) { ++*calls; };
    c.OnTitleChanged = [calls](qel::basic_string&&) { ++*calls; };
    c.OnAudioStateChanged = [calls](int32_t) { ++*calls; };
    c.OnGetZoom = [calls](double) { ++*calls; };
    c.OnGetCookie = [calls](int32_t, qel::basic_string&&, qel::vector<Cookie>&&) { ++*calls; };
    c.OnCursorRequest = [calls](int32_t) { ++*calls; };
    c.OnRegisteredFunctionCalled = [calls](qel::basic_string&&, qel::vector<JSVariable>&&) {
        ++*calls;
    };
    c.OnJavascriptDialog = [calls](int32_t, qel::basic_string&&, qel::basic_string&&,
                                   qel::basic_string&&, uint64_t) { ++*calls; };
    c.OnJavascriptConsoleMessage = [calls](int32_t, qel::basic_string&&, qel::basic_string&&,
                                           int32_t) { ++*calls; };
    c.OnSchemeLoadBegin = [calls](qel::basic_string&&) { ++*calls; };
    c.AssetUrlRequest = [calls](int32_t, BrowserRequest&&) { ++*calls; };
    c.AssetUrlComplete = [calls](int32_t) { ++*calls; };
    c.OnReset = [calls]() { ++*calls; };
    return c;
}

TEST(BrowserFuzzCorpusTest, MessagesReplayCleanlyOnTheirSide) {
    const std::vector<fs::path> files = fuzz_corpus::Files(CorpusFolder());
    // Without this stop an empty folder would skip the loop, and the failure would show only as
    // wrong totals at the end, without the folder's name.
    ASSERT_FALSE(files.empty()) << CorpusFolder().string();
    int serviceCalls = 0;
    int clientCalls = 0;
    // Both serializers live through the whole corpus, so an input that left one of them in a bad
    // state would show in the files after it.
    MessageSerializer service(CountingService(&serviceCalls));
    MessageSerializer client(CountingClient(&clientCalls));
    int serviceFiles = 0;
    int clientFiles = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string bytes = ReadFile(file);
        // The size is passed along so that a NUL byte inside an input reaches the serializer
        // instead of ending the string here.
        const qel::basic_string text(bytes.data(), bytes.size());
        // The fuzzer keeps one host-zoom request pending on the client side, with guid 1.
        if (client.GetPendingHostZoomRequestCount() == 0) {
            // An answer with guid 1 uses the entry up, so it is put back before the next file;
            // adding one per file without the check would pile up entries. The callback counts as
            // a client call, which lets the host-zoom message meet the same one-call rule as the
            // others.
            client.AddPendingHostZoomRequest(1, [&clientCalls](double) { ++clientCalls; });
        }
        // The counters run on over the whole corpus, so one file's share is the difference from
        // here.
        const int before = serviceCalls + clientCalls;
        LogLines log;
        service.ReadMessage(text);
        client.ReadMessage(text);
        // A regression input may be refused, logged or accepted; getting through both reads is its
        // check, so it stays out of the totals.
        if (NameStartsWith(file, "regression-")) {
            continue;
        }
        const bool serviceSide = NameStartsWith(file, "service-");
        ASSERT_TRUE(serviceSide || NameStartsWith(file, "client-"));
        serviceFiles += serviceSide;
        clientFiles += !serviceSide;
        EXPECT_EQ(serviceCalls + clientCalls, before + 1);
        // The one line comes from the side the message is not meant for. For code 17 the service
        // calls onGetZoom and logs nothing, while the client logs its unknown-type error. ASSERT
        // is needed because the next checks index lines[0].
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].level, LogLevel::ERROR);
        EXPECT_NE(log.lines[0].text.find(serviceSide ? "Unknown browser client message type."
                                                     : "Unknown browser service message type."),
                  std::string::npos)
            << log.lines[0].text;
    }
    // One valid message of each code.
    EXPECT_EQ(serviceFiles, 27);
    // Codes 27 to 49 make 23: the 22 client slots and the host-zoom answer.
    EXPECT_EQ(clientFiles, 23);
}

}  // namespace
}  // namespace browser
}  // namespace vrx
