// The service's page events, frames and input: the browser handler's reports become client and
// scene messages, frames become scene textures in each paint mode, and scene input reaches the
// engine. A scene service and a texture factory of the test record what the service asks.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "browser/service/browser_service.h"
#include "browser/service/input_platform.h"
#include "browser/service/tests/protocol_test_support.h"
#include "browser/service/tests/recording_scene_service.h"
#include "engine/testing/engine_testing.h"

namespace vrx {
namespace browser {
namespace {

using testing::JsonNode;
using testing::ParseStrictJson;

// The attribute makes the compiler check each call's arguments against its format string. It sits
// on a separate declaration because GCC does not accept it in that place on a function definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf never writes past the buffer and always ends it with a null, so a text longer than
    // 511 characters is cut, not overrun. The expected strings must stay below that length.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// ---- The scene service of these tests ------------------------------------------------------

struct SceneLog {
    std::vector<std::string> calls;  // texture, IME and selection calls, in order
    std::vector<std::string> sent;   // client messages
    // Answered by UsesSharedTexture. Together with gLacksD3D11_1 it decides the paint mode, so a
    // test must set it before the browser starts.
    bool sharedTexture = false;
    // Ids start at 1 because the service's texture records use 0 for "no scene texture".
    uint32_t nextId = 1;
    // The failure flags are read at each call, so a test can switch a failure on for one frame and
    // off for the next.
    bool failAdd = false;
    bool failResize = false;
    scene::Vec2D size{320, 240};  // the scene's size from the command line
    // Filled by CreateScene. Tests call these to play the client's part, for example onDisconnect
    // to end the run.
    scene::SceneServiceCallbacks callbacks;
};

// Points to the log of the running fixture. EventSceneService uses it without a null check, so it
// must be set before the service is created and stay set until the service is gone.
SceneLog* gScene = nullptr;

// Holds no state of its own: the service owns this object, while its records live in the fixture's
// SceneLog, where a test can read and change them at any time. Calls that these tests do not
// examine do nothing and leave no record.
class EventSceneService final : public scene::SceneService {
public:
    void Update() override {}
    scene::Vec2D GetSize() override { return gScene->size; }
    uint64_t GetBufferSize(uint32_t) override { return 0; }
    qel::basic_string GetCachePath() override { return qel::basic_string(); }
    bool UsesSharedTexture() override { return gScene->sharedTexture; }
    uint64_t GetGpuLuid() override { return 0; }
    // A result other than 0 means failure. A failed add leaves outId untouched and uses up no id,
    // so if the first add fails, the next one that works still gets id 1.
    int32_t AddTexture(const scene::Rect& r, uint64_t handle, uint32_t& outId) override {
        if (gScene->failAdd) {
            Call(Format("add %d,%d,%dx%d h=%llu failed", r.x, r.y, r.width, r.height,
                        static_cast<unsigned long long>(handle)));
            return 1;
        }
        outId = gScene->nextId++;
        Call(Format("add %d,%d,%dx%d h=%llu -> %u", r.x, r.y, r.width, r.height,
                    static_cast<unsigned long long>(handle), outId));
        return 0;
    }
    // The word "buffer" is added only when pixels are passed. This tells mode 0, where the frame
    // itself goes to the scene, from the modes where the scene reads a shared texture and gets a
    // null frame.
    int32_t UpdateTexture(uint32_t id, const scene::Rect& r, const void* frame) override {
        Call(Format("update %u %d,%d,%dx%d%s", id, r.x, r.y, r.width, r.height,
                    frame ? " buffer" : ""));
        return 0;
    }
    // The call is recorded whether it fails or not, so a test can see that a failed resize was
    // attempted and that a later frame attempted it again.
    int32_t ResizeTexture(uint32_t id, const scene::Vec2D& size, uint64_t handle) override {
        Call(Format("resize %u %dx%d h=%llu%s", id, size.x, size.y,
                    static_cast<unsigned long long>(handle), gScene->failResize ? " failed" : ""));
        return gScene->failResize ? 1 : 0;
    }
    void RepositionTexture(uint32_t id, const scene::Vec2D& p) override {
        Call(Format("move %u %d,%d", id, p.x, p.y));
    }
    void ChangeTextureOrder(uint32_t, uint32_t) override {}
    void RemoveTexture(uint32_t id) override { Call(Format("remove %u", id)); }
    uint32_t RequestAsset(const qel::basic_string&, uint64_t, uint64_t) override { return 0; }
    void RequestSize(const scene::Vec2D&) override {}
    // All rectangles go into one entry, in the order given, so the expected text also checks their
    // order and number.
    void OnImeCompositionRangeChanged(const scene::Range& range,
                                      qel::vector<scene::Rect>&& bounds) override {
        std::string text = Format("ime-range %d,%d", range.from, range.to);
        for (const scene::Rect& r : bounds) {
            text += Format(" [%d,%d,%dx%d]", r.x, r.y, r.width, r.height);
        }
        Call(text);
    }
    void OnImeStateChanged(int32_t type, const qel::basic_string& text) override {
        Call(Format("ime-state %d %s", type, text.c_str()));
    }
    void OnImeCompositionCanceled() override { Call("ime-cancelled"); }
    void OnTextSelectionChanged(qel::basic_string&& text, int32_t offset,
                                const scene::Range& range) override {
        Call(Format("selection %s %d %d,%d", text.c_str(), offset, range.from, range.to));
    }
    void OnSelectionBoundsChanged(const scene::Rect& a, const scene::Rect& f, bool first) override {
        Call(Format("bounds %d,%d,%dx%d %d,%d,%dx%d %d", a.x, a.y, a.width, a.height, f.x, f.y,
                    f.width, f.height, first ? 1 : 0));
    }
    // Client messages go to their own list, apart from the scene calls. The order between a
    // message and a texture call is therefore not recorded.
    void SendUserMessage(const qel::basic_string& text) override {
        gScene->sent.push_back(text.c_str());
    }
    // Passes the request on to the callback the service handed over at creation, so the parameters
    // a test receives are the service's own answer.
    void FillCrashReportParameters(scene::CrashReportParameters& parameters) override {
        gScene->callbacks.onCrashReport(parameters);
    }

private:
    static void Call(const std::string& text) { gScene->calls.push_back(text); }
};

// ---- The texture factory of these tests ------------------------------------------------------
// Textures are numbered: factory textures from 1, opened engine textures from 101. A texture's
// shared handle is 1000 + its number.

struct TextureLog {
    // Creations, copies, uploads and releases in order. Opening an engine texture is not listed;
    // it shows only in nextSource and live.
    std::vector<std::string> calls;
    // The number of the next factory texture. After a creation the newest texture is nextTexture -
    // 1 and the one before it nextTexture - 2, which is how the tests find them. A test must
    // create no more than 100, since numbers from 101 belong to opened textures.
    int nextTexture = 1;
    int nextSource = 101;
    // What HasFailed reports: the factory as a whole is lost, as opposed to the flags below, which
    // each fail one kind of call.
    bool failed = false;
    bool failCreate = false;
    bool failOpen = false;
    bool failCopy = false;
    bool failHandle = false;
    // Sizes by texture number, for both kinds of texture. Entries stay after a release, as numbers
    // are not used again within a test.
    std::map<int, scene::Vec2D> sizes;
    // The size of the engine texture that the next OpenSharedTexture gives.
    scene::Vec2D sourceSize{800, 600};
    // Textures created or opened and not yet released. It must be back at 0 once the service is
    // destroyed, or a texture was leaked.
    int live = 0;
};

// The texture counterpart of gScene, with the same rule: it must outlive the service, whose
// destruction still releases textures through it.
TextureLog* gTextures = nullptr;

// The number itself is the pointer value, so no Direct3D device is needed. Such a pointer may be
// compared and turned back with Number but never dereferenced. Numbering from 1 keeps every
// texture distinct from null.
ID3D11Texture2D* AsTexture(int n) {
    return reinterpret_cast<ID3D11Texture2D*>(static_cast<uintptr_t>(n));
}
int Number(ID3D11Texture2D* t) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(t));
}

// Like the scene service above, it keeps its state in a global log, because the service owns the
// factory.
class TestTextureFactory final : public TextureFactory {
public:
    bool HasFailed() const override { return gTextures->failed; }
    // A failed creation takes no number and does not count as live. The suffix "pixels" shows that
    // the texture was asked for as the target of a pixel buffer, as in mode 1.
    ID3D11Texture2D* CreateTexture(int32_t width, int32_t height, bool forPixelBuffer) override {
        if (gTextures->failCreate) {
            Call(Format("create %dx%d failed", width, height));
            return nullptr;
        }
        const int n = gTextures->nextTexture++;
        gTextures->sizes[n] = scene::Vec2D(width, height);
        ++gTextures->live;
        Call(Format("create %dx%d%s -> T%d", width, height, forPixelBuffer ? " pixels" : "", n));
        return AsTexture(n);
    }
    // Ignores the handle, so tests can pass a null one. Each call gives a new texture with the
    // size set in sourceSize, which is how a test chooses the frame size in mode 2.
    ID3D11Texture2D* OpenSharedTexture(SharedTextureHandle handle) override {
        if (gTextures->failOpen) {
            return nullptr;
        }
        const int n = gTextures->nextSource++;
        gTextures->sizes[n] = gTextures->sourceSize;
        ++gTextures->live;
        return AsTexture(n);
    }
    // Records the destination as T and the source as S, followed by the rectangle copied. The
    // entry is written before the result is known, so a failed copy is listed too.
    bool CopySharedTexture(ID3D11Texture2D* d, ID3D11Texture2D* s, const scene::Rect& r) override {
        Call(Format("copy T%d <- S%d %d,%d,%dx%d", Number(d), Number(s), r.x, r.y, r.width,
                    r.height));
        return !gTextures->failCopy;
    }
    // The size is that of the upload, not of the dirty rectangle, which lets tests see that whole
    // frames are uploaded even when little has changed.
    bool UpdateFromBuffer(ID3D11Texture2D* t, const void*, const scene::Vec2D& size) override {
        Call(Format("upload T%d %dx%d", Number(t), size.x, size.y));
        return true;
    }
    // Null is accepted and counts as nothing. Any other texture lowers live by one.
    void ReleaseTexture(ID3D11Texture2D* t) override {
        if (t == nullptr) {
            return;
        }
        --gTextures->live;
        // Only factory textures, numbered below 101, are listed when released. Opened engine
        // textures are just counted, which keeps them out of the call lists the tests compare.
        if (Number(t) < 101) {
            Call(Format("release T%d", Number(t)));
        }
    }
    scene::Vec2D GetTextureSize(ID3D11Texture2D* t) override { return gTextures->sizes[Number(t)]; }
    // The handle is derived from the number, so T3 has handle 1003 and a scene call with h=1003
    // can be traced back to T3. With failHandle set, the attempt is recorded and null returned.
    SharedTextureHandle GetSharedHandle(ID3D11Texture2D* t) override {
        if (gTextures->failHandle) {
            Call(Format("no handle for T%d", Number(t)));
            return nullptr;
        }
        return reinterpret_cast<SharedTextureHandle>(static_cast<uintptr_t>(1000 + Number(t)));
    }
    bool Initialize(uint64_t, bool*) override { return true; }

private:
    static void Call(const std::string& text) { gTextures->calls.push_back(text); }
};

// ---- Environment -------------------------------------------------------------------------------

int64_t gNowNs = 0;
// Handed to the service by CreateTextures. When true and the scene uses shared textures, the
// browser paints in mode 1 (pixel buffers into a factory texture), otherwise in mode 2 (engine
// textures copied).
bool gLacksD3D11_1 = false;

// Ignores the command line and keeps only the callbacks. The scene size that the service sees
// comes from SceneLog::size, not from an argument.
std::unique_ptr<scene::SceneService> CreateScene(int32_t, const char* const*,
                                                 const scene::SceneServiceCallbacks& callbacks) {
    gScene->callbacks = callbacks;
    return std::unique_ptr<scene::SceneService>(new EventSceneService());
}

// Always succeeds in making a factory. Failures are brought about later through the flags of
// TextureLog.
std::unique_ptr<TextureFactory> CreateTextures(uint64_t, bool* lacksD3D11_1) {
    *lacksD3D11_1 = gLacksD3D11_1;
    return std::unique_ptr<TextureFactory>(new TestTextureFactory());
}

// The time stands still unless a test moves gNowNs, so the click tests can place presses exactly
// one nanosecond inside or outside the limit.
int64_t Clock() {
    return gNowNs;
}

// Malformed JSON is reported with its text but does not stop the test; the caller then goes on
// with whatever was parsed.
JsonNode Parse(const std::string& text) {
    JsonNode root;
    std::string error;
    EXPECT_TRUE(ParseStrictJson(text, &root, &error)) << text << ": " << error;
    return root;
}

// Numbers are returned as the text they had in the message, so they are compared digit by digit.
// "<absent>" keeps a missing member apart from one that is present but empty.
std::string Member(const JsonNode& node, const char* name) {
    const JsonNode* member = node.Find(name);
    return member ? member->text : "<absent>";
}

// Gives each test a fresh service with a scene and factory that record, but no browser yet. Tests
// of the service's own reports call its handler methods directly; those that need the engine call
// StartBrowser first.
class ServiceEventsTest : public ::testing::Test {
protected:
    // The globals must be set before Create, because the factories passed in the environment write
    // to them. The engine is reset first so that nothing recorded by an earlier test remains.
    void SetUp() override {
        engine::testing::Reset();
        gScene = &scene_;
        gTextures = &textures_;
        // 5000 seconds in nanoseconds: an ordinary clock reading well away from 0. The test that
        // needs a clock at 0 sets it itself.
        gNowNs = INT64_C(5000000000000);
        gLacksD3D11_1 = false;
        BrowserServiceEnvironment environment;
        environment.createSceneService = &CreateScene;
        environment.openProgramLog = nullptr;
        environment.createTextureFactory = &CreateTextures;
        environment.monotonicNs = &Clock;
        // Held in std::string because argv needs writable characters. They live until SetUp
        // returns, which is longer than Create needs to read them.
        std::string a0 = "VornhaleBrowser.exe", a1 = "--client=7", a2 = "--uid=1";
        char* argv[] = {&a0[0], &a1[0], &a2[0], nullptr};
        service_ = BrowserService::Create(3, argv, environment);
        ASSERT_TRUE(service_);
    }

    // The service goes first, while the engine and the logs still exist: its destructor can return
    // textures to the factory, which writes to gTextures. Only then are the globals cleared.
    void TearDown() override {
        service_ = nullptr;
        CefShutdown();
        engine::testing::Reset();
        gScene = nullptr;
        gTextures = nullptr;
    }

    // Starts the engine and its browser; what the first load sent and painted is forgotten.
    void StartBrowser(bool consoleMessages = false) {
        BrowserConfig config;
        config.enableJavascriptConsoleMessages = consoleMessages;
        service_->OnBrowserConfig(std::move(config));
        // Creating the browser handler is the effect of the configuration that the helper relies
        // on. A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(service_->GetBrowserHandler());
        // Runs the pending engine work, so the start page loads and paints now and not in the
        // middle of the test. Clearing the records before this would leave its events in the
        // test's lists.
        engine::testing::RunUntilIdle();
        engine::testing::ClearRecorded();
        scene_.sent.clear();
    }

    // The messages sent since the last call, parsed.
    std::vector<JsonNode> Sent() {
        // Emptying the list on each call lets a test check one step at a time. Tests that end with
        // an empty Sent() prove that nothing more was sent.
        std::vector<JsonNode> nodes;
        for (const std::string& text : scene_.sent) {
            nodes.push_back(Parse(text));
        }
        scene_.sent.clear();
        return nodes;
    }

    // Swaps the list out, so each call returns just what happened since the one before. Calling it
    // and ignoring the result is the way to forget earlier calls.
    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        calls.swap(scene_.calls);
        return calls;
    }
    std::vector<std::string> TextureCalls() {
        std::vector<std::string> calls;
        calls.swap(textures_.calls);
        return calls;
    }

    // The logs are declared before service_ and so are destroyed after it, which keeps them valid
    // for calls made while the service goes away.
    SceneLog scene_;
    TextureLog textures_;
    CefRefPtr<BrowserService> service_;
};

// ---- Page events -------------------------------------------------------------------------------

TEST_F(ServiceEventsTest, EachPageEventBecomesItsClientMessage) {
    // No browser is started: the reports go straight into the service. Fourteen reports give
    // fifteen messages, because the first completed page load sends type 27 ahead of its own type
    // 32.
    BrowserState state;
    service_->OnAddressChange("https://a.test/");
    service_->OnPageLoadCompleted("https://a.test/", state);
    service_->OnExternalLink("https://elsewhere.test/");
    service_->OnRegisteredFunctionCalled("greet", testing::Values({JSVariable::MakeDouble(2.5)}));
    service_->OnTitleChange("A title");
    service_->OnAudioStateChange(true);
    service_->OnAudioStateChange(false);
    service_->OnGetCookie(-2, "https://a.test/", qel::vector<Cookie>());
    service_->OnJavascriptDialog(2, "https://a.test", "Name?", "Ann",
                                 UINT64_C(18446744073709551615));
    service_->OnScrollOffsetChanged(scene::Vec2D(10, 20));
    service_->OnScrollableSizeChanged(scene::Vec2D(1200, 3000));
    service_->OnPermissionsCleared();
    service_->OnResetCompleted();
    service_->OnDataPost("k", "some data");

    const std::vector<JsonNode> sent = Sent();
    // Each row holds the message type followed by the names of the other members in the order they
    // must appear. A member added, dropped or moved in a message makes its row fail.
    const std::vector<std::vector<std::string>> expected = {
        {"31", "new_url"},
        {"27"},
        {"32", "new_url", "browser_state"},
        {"34", "link_type", "url"},
        {"35", "name", "args"},
        {"38", "title"},
        {"39", "state"},
        {"39", "state"},
        {"42", "url", "result", "cookies"},
        {"46", "dialog_type", "origin", "message", "default_prompt", "guid"},
        {"36", "x", "y"},
        {"37", "x", "y"},
        {"30"},
        {"49"},
        {"33", "key", "data"},
    };
    ASSERT_EQ(expected.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        std::vector<std::string> names = sent[i].MemberNames();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ("type", names[0]);
        // The first name is always "type"; replacing it with its value makes the list comparable
        // with a row of the table in a single step.
        names[0] = Member(sent[i], "type");
        EXPECT_EQ(expected[i], names) << "message " << i;
    }
    EXPECT_EQ("https://a.test/", Member(sent[0], "new_url"));
    // Nothing has been whitelisted in this test, so the external link is of type 0. Type 1 has a
    // test of its own below.
    EXPECT_EQ("0", Member(sent[3], "link_type"));
    EXPECT_EQ("greet", Member(sent[4], "name"));
    EXPECT_EQ(1u, sent[4].Find("args")->elements.size());
    EXPECT_EQ("A title", Member(sent[5], "title"));
    // 0 is audible, 1 silent, as clients read it.
    EXPECT_EQ("0", Member(sent[6], "state"));
    EXPECT_EQ("1", Member(sent[7], "state"));
    EXPECT_EQ("-2", Member(sent[8], "result"));
    EXPECT_EQ("2", Member(sent[9], "dialog_type"));
    EXPECT_EQ("Ann", Member(sent[9], "default_prompt"));
    // The largest 64-bit value must come out with all its digits. Passed through a double it would
    // be rounded to 18446744073709551616 and no longer match the dialog.
    EXPECT_EQ("18446744073709551615", Member(sent[9], "guid"));
    EXPECT_EQ("10", Member(sent[10], "x"));
    EXPECT_EQ("20", Member(sent[10], "y"));
    EXPECT_EQ("1200", Member(sent[11], "x"));
    EXPECT_EQ("3000", Member(sent[11], "y"));
    EXPECT_EQ("some data", Member(sent[14], "data"));
}

// The first completion gives 27 and 32, the reset 49, and the second completion only 32. The reset
// must therefore not clear the service's note that 27 was already sent.
TEST_F(ServiceEventsTest, ReadyIsSentOnceBeforeTheFirstLoadAndNotAgainAfterAReset) {
    service_->OnPageLoadCompleted("https://a.test/", BrowserState());
    service_->OnResetCompleted();
    service_->OnPageLoadCompleted("https://b.test/", BrowserState());
    std::vector<std::string> types;
    for (const JsonNode& node : Sent()) {
        types.push_back(Member(node, "type"));
    }
    EXPECT_EQ((std::vector<std::string>{"27", "32", "49", "32"}), types);
}

TEST_F(ServiceEventsTest, TheFirstPageOfTheEngineSendsReadyThenItsCompletion) {
    // The start page (about:blank, whitelisted by the engine start) is the run's first page.
    service_->OnBrowserConfig(BrowserConfig());
    ASSERT_TRUE(service_->GetBrowserHandler());
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    // The page must be served and whitelisted before Navigate asks for it, so both calls come
    // first.
    engine::testing::ServeUrl("https://start.test/", "<html>start</html>");
    CefRefPtr<BrowserProcessHandler> handler = service_->GetBrowserHandler();
    handler->AddWhitelistEntry("https://start.test/", WhitelistPermission::Navigation, false,
                               qel::vector<qel::basic_string>());
    handler->Navigate("https://start.test/", qel::map<qel::basic_string, qel::basic_string>());
    ASSERT_TRUE(engine::testing::RunUntilIdle());
    std::vector<std::string> types;
    for (const JsonNode& node : Sent()) {
        const std::string type = Member(node, "type");
        // Real loads may send other messages too. Only these three types matter here, and
        // filtering keeps the test independent of the rest.
        if (type == "27" || type == "31" || type == "32") {
            types.push_back(type);
        }
    }
    // The first three belong to about:blank: its address, ready, and its completion. The page
    // navigated to adds an address and a completion but no second 27.
    EXPECT_EQ((std::vector<std::string>{"31", "27", "32", "31", "32"}), types);
}

// The last two rows are cursor types without a code of their own: they fall back to 0, the code of
// the ordinary pointer.
TEST_F(ServiceEventsTest, CursorCodesFollowTheCursorType) {
    const struct {
        cef_cursor_type_t type;
        const char* code;
    } cases[] = {
        {CT_POINTER, "0"},
        {CT_IBEAM, "2"},
        {CT_HAND, "3"},
        {CT_MIDDLEPANNING, "4"},
        {CT_EASTPANNING, "5"},
        {CT_NORTHPANNING, "6"},
        {CT_NORTHEASTPANNING, "7"},
        {CT_NORTHWESTPANNING, "8"},
        {CT_SOUTHPANNING, "9"},
        {CT_SOUTHEASTPANNING, "10"},
        {CT_SOUTHWESTPANNING, "11"},
        {CT_WESTPANNING, "12"},
        {CT_CROSS, "0"},
        {CT_MOVE, "0"},
    };
    for (const auto& c : cases) {
        service_->OnCursorChange(c.type);
        // Draining inside the loop ties each message to its own cursor type, and the size check
        // shows that one change sends exactly one message.
        const std::vector<JsonNode> sent = Sent();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ("43", Member(sent[0], "type"));
        EXPECT_EQ(c.code, Member(sent[0], "cursor")) << "cursor type " << c.type;
    }
}

// Here the reports start in a page and pass through the engine and the browser handler, unlike the
// tests that call the service directly. The order of the messages must be that of the directives.
TEST_F(ServiceEventsTest, PageDirectivesReachTheClientThroughTheBrowserHandler) {
    StartBrowser();
    engine::testing::RunDirectives("title Hello\ncursor ibeam\ncursor hand\naudio on\nscroll 3 4");
    engine::testing::RunUntilIdle();
    std::vector<std::string> seen;
    for (const JsonNode& node : Sent()) {
        // Joins the type with the four members that could occur. Each message here has one of
        // them, so the other three read "<absent>" and a value in the wrong member would show.
        seen.push_back(Member(node, "type") + ":" + Member(node, "title") + Member(node, "cursor") +
                       Member(node, "state") + Member(node, "x"));
    }
    const std::vector<std::string> expected = {
        "38:Hello<absent><absent><absent>", "43:<absent>2<absent><absent>",
        "43:<absent>3<absent><absent>", "39:<absent><absent>0<absent>",
        "36:<absent><absent><absent>3"};
    EXPECT_EQ(expected, seen);
}

TEST_F(ServiceEventsTest, ConsoleLinesAreSentOnlyWhenTheConfigurationEnablesThem) {
    StartBrowser(false);
    service_->OnConsoleMessage(LOGSEVERITY_WARNING, "w", "s.js", 3);
    EXPECT_TRUE(Sent().empty());
}

// The level is sent in the member named "method". Values outside the enumeration, such as 42, are
// treated like the default severity and give level 1.
TEST_F(ServiceEventsTest, ConsoleLevelsFollowTheSeverity) {
    StartBrowser(true);
    const struct {
        cef_log_severity_t severity;
        const char* level;
    } cases[] = {
        {LOGSEVERITY_INFO, "0"},
        {LOGSEVERITY_DEFAULT, "1"},
        {LOGSEVERITY_FATAL, "1"},
        {LOGSEVERITY_VERBOSE, "2"},
        {LOGSEVERITY_WARNING, "3"},
        {LOGSEVERITY_ERROR, "4"},
        {static_cast<cef_log_severity_t>(42), "1"},
    };
    for (const auto& c : cases) {
        service_->OnConsoleMessage(c.severity, "text", "page.js", 12);
        const std::vector<JsonNode> sent = Sent();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ("47", Member(sent[0], "type"));
        EXPECT_EQ(c.level, Member(sent[0], "method")) << "severity " << c.severity;
        EXPECT_EQ("text", Member(sent[0], "message"));
        EXPECT_EQ("page.js", Member(sent[0], "source"));
        EXPECT_EQ("12", Member(sent[0], "line"));
    }
    // LOGSEVERITY_DISABLE is no level at all: the line is dropped even though console messages are
    // enabled.
    service_->OnConsoleMessage(LOGSEVERITY_DISABLE, "text", "page.js", 12);
    EXPECT_TRUE(Sent().empty());
    // From a page, through the browser handler.
    engine::testing::RunDirectives("console warn careful");
    engine::testing::RunUntilIdle();
    const std::vector<JsonNode> sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("3", Member(sent[0], "method"));
    EXPECT_EQ("careful", Member(sent[0], "message"));
}

TEST_F(ServiceEventsTest, AnExternalLinkTheWhitelistAllowsIsOfType1) {
    // The entry must be there before the link is reported, because the type is decided at that
    // moment. The second link has no entry and shows that the first result comes from the
    // whitelist.
    ASSERT_TRUE(service_->GetWhitelist().Add("https://ok.test/", WhitelistPermission::Navigation,
                                             false, qel::vector<qel::basic_string>()));
    service_->OnExternalLink("https://ok.test/");
    service_->OnExternalLink("https://other.test/");
    const std::vector<JsonNode> sent = Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("1", Member(sent[0], "link_type"));
    EXPECT_EQ("https://ok.test/", Member(sent[0], "url"));
    EXPECT_EQ("0", Member(sent[1], "link_type"));
}

// Only the step between the ids is checked, not the first id, so the starting value may change.
// The same request sent twice still gets two ids, one for each answer to be matched.
TEST_F(ServiceEventsTest, AssetRequestsTakeConsecutiveIds) {
    BrowserRequest request;
    request.url = "https://assets.test/a.png";
    const int32_t first = service_->OnAssetUrlRequest(request);
    const int32_t second = service_->OnAssetUrlRequest(request);
    EXPECT_EQ(first + 1, second);
    const std::vector<JsonNode> sent = Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("44", Member(sent[0], "type"));
    EXPECT_EQ(std::to_string(first), Member(sent[0], "request_id"));
    EXPECT_EQ(std::to_string(second), Member(sent[1], "request_id"));
    EXPECT_EQ("https://assets.test/a.png", Member(sent[1], "url"));
}

// These reports go to the scene service as calls of their own and must not appear among the
// client's JSON messages, which the last check confirms.
TEST_F(ServiceEventsTest, ImeAndSelectionReportsBecomeSceneMessages) {
    qel::vector<CefRect> bounds;
    bounds.push_back(CefRect(1, 2, 3, 4));
    bounds.push_back(CefRect(5, 6, 7, 8));
    service_->OnImeCompositionRangeChanged(scene::Range(2, 4), bounds);
    service_->OnImeStateChanged(1, "around");
    service_->OnImeCompositionCanceled();
    service_->OnTextSelectionChanged("sel", 3, scene::Range(0, 3));
    service_->OnSelectionBoundsChanged(CefRect(1, 1, 2, 2), CefRect(3, 3, 4, 4), true);
    EXPECT_EQ((std::vector<std::string>{"ime-range 2,4 [1,2,3x4] [5,6,7x8]", "ime-state 1 around",
                                        "ime-cancelled", "selection sel 3 0,3",
                                        "bounds 1,1,2x2 3,3,4x4 1"}),
              Calls());
    EXPECT_TRUE(Sent().empty());
}

// ---- Frames, mode 0 ----------------------------------------------------------------------------

const uint8_t kPixels[4] = {0, 0, 0, 0};

TEST_F(ServiceEventsTest, BufferModeAddsResizesMovesAndUpdates) {
    // The first frame adds the texture, sets its size and then updates it, in that order. Its
    // handle is 0, as mode 0 has no shared texture. Neither the scene nor the factory of the test
    // reads the pixels, so four bytes do for any frame size.
    service_->OnPaint(CefRect(0, 0, 800, 600), PET_VIEW, CefRect(0, 0, 800, 600), kPixels);
    // Same size and place as before: only the changed rectangle is updated, with no add or resize.
    service_->OnPaint(CefRect(0, 0, 800, 600), PET_VIEW, CefRect(10, 10, 5, 5), kPixels);
    // Empty dirty rectangles update nothing.
    service_->OnPaint(CefRect(0, 0, 800, 600), PET_VIEW, CefRect(10, 10, 0, 5), kPixels);
    // A negative height counts as empty, just like a width of 0 in the frame before.
    service_->OnPaint(CefRect(0, 0, 800, 600), PET_VIEW, CefRect(10, 10, 5, -1), kPixels);
    // A new size keeps texture 1 and resizes it before the update, since the update's rectangle
    // would not fit the old size.
    service_->OnPaint(CefRect(0, 0, 1024, 768), PET_VIEW, CefRect(0, 0, 1024, 768), kPixels);
    EXPECT_EQ((std::vector<std::string>{"add 0,0,800x600 h=0 -> 1", "resize 1 800x600 h=0",
                                        "update 1 0,0,800x600 buffer", "update 1 10,10,5x5 buffer",
                                        "resize 1 1024x768 h=0", "update 1 0,0,1024x768 buffer"}),
              Calls());
    EXPECT_EQ(1024, service_->GetViewTexture().width);
}

TEST_F(ServiceEventsTest, APopupMovesWithoutResizeAndIsRemovedOnceWhenHiddenTwice) {
    service_->OnPaint(CefRect(10, 20, 100, 50), PET_POPUP, CefRect(0, 0, 100, 50), kPixels);
    // Only the position differs and the dirty rectangle is empty, so the sole call is a move. The
    // view rectangle gives the popup's place and size, the dirty rectangle what changed inside it.
    service_->OnPaint(CefRect(30, 40, 100, 50), PET_POPUP, CefRect(0, 0, 0, 0), kPixels);
    service_->OnPopupHidden();
    // The first hide cleared the record, so the second finds no texture and must not send a remove
    // for id 0.
    service_->OnPopupHidden();
    EXPECT_EQ((std::vector<std::string>{"add 10,20,100x50 h=0 -> 1", "resize 1 100x50 h=0",
                                        "update 1 0,0,100x50 buffer", "move 1 30,40", "remove 1"}),
              Calls());
    EXPECT_EQ(0u, service_->GetPopupTexture().sceneTextureId);
    EXPECT_EQ(0, service_->GetPopupTexture().width);
}

TEST_F(ServiceEventsTest, AFailedAddIsTriedAgainByTheNextFrame) {
    scene_.failAdd = true;
    // The add fails, so neither resize nor update may follow: there is no id to give them. The
    // record stays without a texture, and the next frame starts again with an add.
    service_->OnPaint(CefRect(0, 0, 80, 60), PET_VIEW, CefRect(0, 0, 80, 60), kPixels);
    scene_.failAdd = false;
    service_->OnPaint(CefRect(0, 0, 80, 60), PET_VIEW, CefRect(0, 0, 80, 60), kPixels);
    EXPECT_EQ((std::vector<std::string>{"add 0,0,80x60 h=0 failed", "add 0,0,80x60 h=0 -> 1",
                                        "resize 1 80x60 h=0", "update 1 0,0,80x60 buffer"}),
              Calls());
}

TEST_F(ServiceEventsTest, AFailedResizeIsTriedAgainAndUpdatesNothing) {
    // The empty dirty rectangle gives the texture its first size without an update, so the updates
    // seen later come from the frames under test.
    service_->OnPaint(CefRect(0, 0, 80, 60), PET_VIEW, CefRect(0, 0, 0, 0), kPixels);
    scene_.failResize = true;
    // After the failed resize there is no update, and the new size must not be recorded as
    // reached. Otherwise the next frame of 90x60 would see no difference and skip the resize it
    // still needs.
    service_->OnPaint(CefRect(0, 0, 90, 60), PET_VIEW, CefRect(0, 0, 90, 60), kPixels);
    scene_.failResize = false;
    service_->OnPaint(CefRect(0, 0, 90, 60), PET_VIEW, CefRect(0, 0, 90, 60), kPixels);
    EXPECT_EQ((std::vector<std::string>{"add 0,0,80x60 h=0 -> 1", "resize 1 80x60 h=0",
                                        "resize 1 90x60 h=0 failed", "resize 1 90x60 h=0",
                                        "update 1 0,0,90x60 buffer"}),
              Calls());
}

TEST_F(ServiceEventsTest, AfterThePopupAllocationFailedTheNextPopupFrameAddsATexture) {
    service_->OnPaint(CefRect(0, 0, 800, 600), PET_VIEW, CefRect(0, 0, 0, 0), kPixels);
    service_->OnPaint(CefRect(5, 5, 100, 50), PET_POPUP, CefRect(0, 0, 0, 0), kPixels);
    // Forgets the setup calls. The view now has texture 1 and the popup texture 2, the ids used
    // below.
    Calls();
    service_->OnTextureAllocationFailed(99);  // neither texture: nothing
    EXPECT_TRUE(Calls().empty());
    service_->OnTextureAllocationFailed(2);
    EXPECT_EQ(0u, service_->GetPopupTexture().sceneTextureId);
    EXPECT_EQ(100, service_->GetPopupTexture().width);  // only the id is cleared
    EXPECT_EQ(ServiceState::Running, service_->GetState());
    // The same size again: a new texture, never an update of texture 0.
    service_->OnPaint(CefRect(5, 5, 100, 50), PET_POPUP, CefRect(0, 0, 100, 50), kPixels);
    // The recorded width is still 100, so a comparison of sizes alone would find nothing to do.
    // The cleared id is what makes the frame add texture 3 and size it again.
    EXPECT_EQ((std::vector<std::string>{"remove 2", "add 5,5,100x50 h=0 -> 3",
                                        "resize 3 100x50 h=0", "update 3 0,0,100x50 buffer"}),
              Calls());
    // Losing the popup's texture is not fatal, so the client is not told and the run goes on. The
    // next test shows the contrast with the view.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ServiceEventsTest, TheViewAllocationFailureEndsTheRunWithReason3) {
    service_->OnPaint(CefRect(0, 0, 800, 600), PET_VIEW, CefRect(0, 0, 0, 0), kPixels);
    // Texture 1 is the view's, the first one added. Without it nothing can be shown, so the
    // service finishes and sends type 28 with reason 3.
    service_->OnTextureAllocationFailed(1);
    EXPECT_EQ(ServiceState::Finished, service_->GetState());
    const std::vector<JsonNode> sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("28", Member(sent[0], "type"));
    EXPECT_EQ("3", Member(sent[0], "reason"));
}

// ---- Frames, modes 1 and 2 ---------------------------------------------------------------------

class TextureModeTest : public ServiceEventsTest {
protected:
    // Both flags must be set before StartBrowser, as the paint mode is chosen while the browser is
    // being set up. The last two calls empty both logs, but textures made by the browser's first
    // frames may still be held or pending, so tests compare with a count taken here and not with
    // 0.
    void StartMode(bool bufferTexture) {
        scene_.sharedTexture = true;
        gLacksD3D11_1 = bufferTexture;
        StartBrowser();
        ASSERT_TRUE(service_->GetTextureFactory());
        ASSERT_EQ(bufferTexture ? PaintMode::BufferTexture : PaintMode::SharedTexture,
                  service_->GetBrowserHandler()->GetPaintMode());
        // Forget what the browser's first frames did: the tests drive the paints themselves.
        engine::testing::RunUntilIdle();
        Calls();
        TextureCalls();
    }

    // A view frame of 500 x 400 in mode 1; its record, with the calls it made forgotten.
    BrowserService::TextureRecord ShowViewAt500x400() {
        service_->OnTexturePaint(CefRect(0, 0, 500, 400), PET_VIEW, CefRect(0, 0, 500, 400),
                                 kPixels);
        Calls();
        TextureCalls();
        // Returned by value: the record stays as it is now, so a test can compare it with the
        // service's record after a failed frame.
        return service_->GetViewTexture();
    }

    // The next frame of 500 x 400 goes into the texture of that record.
    void ExpectTheViewStillShownAt500x400(const BrowserService::TextureRecord& shown) {
        // An upload with no create before it shows that the old texture is still in use. The dirty
        // rectangle is 5x5, but the upload covers the full 500x400.
        service_->OnTexturePaint(CefRect(0, 0, 500, 400), PET_VIEW, CefRect(0, 0, 5, 5), kPixels);
        EXPECT_EQ(
            std::vector<std::string>{"upload T" + std::to_string(Number(shown.factoryTexture)) +
                                     " 500x400"},
            TextureCalls());
    }
};

TEST_F(TextureModeTest, BufferTextureResizeQueuesTheOldTextureUntilTheClientLetsItGo) {
    StartMode(true);
    // The browser's first frames may already have given the view a scene texture. If so, its id
    // must survive the resizes; if not, base is 0.
    const uint32_t base = service_->GetViewTexture().sceneTextureId;
    service_->OnTexturePaint(CefRect(0, 0, 800, 600), PET_VIEW, CefRect(0, 0, 800, 600), kPixels);
    // An empty dirty rectangle at the same size adds no texture call. The four calls are therefore
    // a create and an upload for 800x600, and the same for 1024x768.
    service_->OnTexturePaint(CefRect(0, 0, 800, 600), PET_VIEW, CefRect(0, 0, 0, 0), kPixels);
    service_->OnTexturePaint(CefRect(0, 0, 1024, 768), PET_VIEW, CefRect(0, 0, 10, 10), kPixels);
    std::vector<std::string> textureCalls = TextureCalls();
    ASSERT_EQ(4u, textureCalls.size());
    // Both new textures exist by now, so the 800x600 one is nextTexture - 2 and the 1024x768 one
    // nextTexture - 1.
    EXPECT_EQ(
        "upload T" + std::to_string(Number(AsTexture(textures_.nextTexture - 2))) + " 800x600",
        textureCalls[1]);
    EXPECT_EQ("create 1024x768 pixels -> T" + std::to_string(textures_.nextTexture - 1),
              textureCalls[2]);
    const int t1024 = textures_.nextTexture - 1;
    EXPECT_EQ("upload T" + std::to_string(t1024) + " 1024x768", textureCalls[3]);
    const std::vector<std::string> calls = Calls();
    ASSERT_FALSE(calls.empty());
    const uint32_t id = service_->GetViewTexture().sceneTextureId;
    EXPECT_TRUE(base == 0 || base == id);
    // The scene keeps its texture id and gets the new texture's handle through a resize. The entry
    // is read from the end, because an add may or may not come earlier in the list.
    EXPECT_EQ(Format("resize %u 1024x768 h=%d", id, 1000 + t1024), calls[calls.size() - 2]);
    // The scene is told of the dirty 10x10 only, though the whole frame was uploaded.
    EXPECT_EQ(Format("update %u 0,0,10x10", id), calls.back());
    // The textures replaced wait for the client; none is released before that.
    const size_t pending = service_->GetPendingReleases().size();
    // At least the 800x600 texture waits here, and textures from the first frames may wait before
    // it, so the exact count is not fixed. The newest is last, which is why back() must be the one
    // numbered just below the current.
    EXPECT_GE(pending, 1u);
    EXPECT_EQ(t1024 - 1, Number(service_->GetPendingReleases().back()));
    // Stands for the client having let go of the old textures. Releasing them earlier could take
    // away a texture the client is still showing.
    service_->ReleasePendingTextures();
    std::vector<std::string> released = TextureCalls();
    EXPECT_EQ(pending, released.size());
    EXPECT_EQ("release T" + std::to_string(t1024 - 1), released.back());
    EXPECT_TRUE(service_->GetPendingReleases().empty());
}

// A new texture must exist before the old one is given up. If the record changed first, a failed
// creation would leave the view with nothing to show.
TEST_F(TextureModeTest, AFailedFactoryTextureDropsTheFrameAndKeepsTheOneOnScreen) {
    StartMode(true);
    const BrowserService::TextureRecord before = ShowViewAt500x400();
    const size_t pending = service_->GetPendingReleases().size();
    textures_.failCreate = true;
    service_->OnTexturePaint(CefRect(0, 0, 640, 480), PET_VIEW, CefRect(0, 0, 640, 480), kPixels);
    EXPECT_EQ(std::vector<std::string>{"create 640x480 failed"}, TextureCalls());
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(before.factoryTexture, service_->GetViewTexture().factoryTexture);
    EXPECT_EQ(500, service_->GetViewTexture().width);
    // The old texture is still in use, so it must not have been queued for release.
    EXPECT_EQ(pending, service_->GetPendingReleases().size());
    // The next frame of the old size is shown as before.
    ExpectTheViewStillShownAt500x400(before);
}

TEST_F(TextureModeTest, ATextureWithoutSharedHandleIsNeverAnnouncedAndItsSizeNotRetried) {
    StartMode(true);
    const BrowserService::TextureRecord before = ShowViewAt500x400();
    const size_t pending = service_->GetPendingReleases().size();
    textures_.failHandle = true;
    // The number the next creation will take, noted in advance so that the create, the failed
    // handle and the release can be shown to concern the same texture.
    const int next = textures_.nextTexture;
    service_->OnTexturePaint(CefRect(0, 0, 640, 480), PET_VIEW, CefRect(0, 0, 640, 480), kPixels);
    // The texture is released at once and not queued: the client never got its handle, so there is
    // nothing to wait for.
    EXPECT_EQ(
        (std::vector<std::string>{Format("create 640x480 pixels -> T%d", next),
                                  Format("no handle for T%d", next), Format("release T%d", next)}),
        TextureCalls());
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(before.factoryTexture, service_->GetViewTexture().factoryTexture);
    EXPECT_EQ(before.sharedHandle, service_->GetViewTexture().sharedHandle);
    EXPECT_EQ(pending, service_->GetPendingReleases().size());
    // Frames of that size are dropped without another texture; the old size still shows.
    service_->OnTexturePaint(CefRect(0, 0, 640, 480), PET_VIEW, CefRect(0, 0, 640, 480), kPixels);
    // The size that failed is remembered, so a stream of frames at 640x480 does not create and
    // release a texture for each of them.
    EXPECT_TRUE(TextureCalls().empty());
    ExpectTheViewStillShownAt500x400(before);
    // Another size tries again, and once a handle comes the texture replaces the old one.
    textures_.failHandle = false;
    service_->OnTexturePaint(CefRect(0, 0, 800, 600), PET_VIEW, CefRect(0, 0, 800, 600), kPixels);
    // One create and one upload. Because 800x600 is not the size that failed, the service tries
    // again.
    EXPECT_EQ(2u, TextureCalls().size());
    EXPECT_EQ(1000 + Number(service_->GetViewTexture().factoryTexture),
              static_cast<int>(service_->GetViewTexture().sharedHandle));
    // Only now is the 500x400 texture replaced, so the queue grows by exactly one. The texture
    // without a handle never entered it.
    EXPECT_EQ(pending + 1, service_->GetPendingReleases().size());
}

TEST_F(TextureModeTest, AFailedFactoryEndsTheRunWithReason4) {
    StartMode(true);
    textures_.failed = true;
    // The second frame checks that the service, already on its way out, neither touches the
    // factory nor sends the reason again.
    service_->OnTexturePaint(CefRect(0, 0, 500, 400), PET_VIEW, CefRect(0, 0, 500, 400), kPixels);
    service_->OnTexturePaint(CefRect(0, 0, 500, 400), PET_VIEW, CefRect(0, 0, 500, 400), kPixels);
    EXPECT_TRUE(TextureCalls().empty());
    // The open browser is closed on the way out; the reason is sent once.
    engine::testing::RunUntilIdle();
    EXPECT_EQ(ServiceState::Finished, service_->GetState());
    // Exactly one close is recorded, although two frames met the failed factory.
    EXPECT_EQ(std::vector<bool>{true}, engine::testing::Snapshot().closes);
    const std::vector<JsonNode> sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("28", Member(sent[0], "type"));
    EXPECT_EQ("4", Member(sent[0], "reason"));
}

TEST_F(TextureModeTest, SharedTexturesCopyTheWholeFrameUntilACopySucceeded) {
    StartMode(false);
    textures_.sourceSize = scene::Vec2D(700, 500);
    // The new texture has no content yet, so the first copy takes the full 700x500 and not the
    // reported 3x4. After that copy has worked, the second frame copies just its dirty rectangle.
    service_->OnAcceleratedPaint(PET_VIEW, CefRect(1, 2, 3, 4), nullptr, 0);
    service_->OnAcceleratedPaint(PET_VIEW, CefRect(1, 2, 3, 4), nullptr, 0);
    const int t = Number(service_->GetViewTexture().factoryTexture);
    std::vector<std::string> calls = TextureCalls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("create 700x500 -> T" + std::to_string(t), calls[0]);
    // Each paint opens the engine's texture anew, so the first copy reads from nextSource - 2 and
    // the second from nextSource - 1.
    EXPECT_EQ(Format("copy T%d <- S%d 0,0,700x500", t, textures_.nextSource - 2), calls[1]);
    EXPECT_EQ(Format("copy T%d <- S%d 1,2,3x4", t, textures_.nextSource - 1), calls[2]);
    const uint32_t id = service_->GetViewTexture().sceneTextureId;
    const std::vector<std::string> scene = Calls();
    ASSERT_GE(scene.size(), 2u);
    // The scene's updates match the copies: first everything, then the dirty rectangle. They are
    // read from the end because an add or resize comes before them.
    EXPECT_EQ(Format("update %u 0,0,700x500", id), scene[scene.size() - 2]);
    EXPECT_EQ(Format("update %u 1,2,3x4", id), scene.back());
}

TEST_F(TextureModeTest, ASharedPopupIsCopiedWholeAtItsOffset) {
    StartMode(false);
    textures_.sourceSize = scene::Vec2D(120, 80);
    // The offset packs two 32-bit values: x in the low half, y in the high half. With 40 above and
    // 30 below, the popup is added at 30,40.
    const uint64_t offset = (static_cast<uint64_t>(40) << 32) | 30u;
    // The dirty rectangle 1,1,1x1 is passed over: for a popup the update covers all of 120x80.
    service_->OnAcceleratedPaint(PET_POPUP, CefRect(1, 1, 1, 1), nullptr, offset);
    const uint32_t id = service_->GetPopupTexture().sceneTextureId;
    const int t = Number(service_->GetPopupTexture().factoryTexture);
    EXPECT_EQ((std::vector<std::string>{Format("add 30,40,120x80 h=%d -> %u", 1000 + t, id),
                                        Format("resize %u 120x80 h=%d", id, 1000 + t),
                                        Format("update %u 0,0,120x80", id)}),
              Calls());
    // Hidden: removed, and its texture waits for the client.
    service_->OnPopupHidden();
    EXPECT_EQ(std::vector<std::string>{Format("remove %u", id)}, Calls());
    EXPECT_EQ(t, Number(service_->GetPendingReleases().back()));
    // When the engine's texture cannot be opened, the size of the frame is unknown, so nothing is
    // added to the scene.
    textures_.failOpen = true;
    service_->OnAcceleratedPaint(PET_POPUP, CefRect(1, 1, 1, 1), nullptr, offset);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(TextureModeTest, EveryTextureGoesBackToTheFactoryWhenTheServiceEnds) {
    StartMode(false);
    service_->OnAcceleratedPaint(PET_VIEW, CefRect(0, 0, 5, 5), nullptr, 0);
    textures_.sourceSize = scene::Vec2D(300, 200);
    // The changed size makes the service replace its view texture, so at the end it holds a
    // current texture and at least one that is pending. Both kinds must go back.
    service_->OnAcceleratedPaint(PET_VIEW, CefRect(0, 0, 5, 5), nullptr, 0);
    EXPECT_GT(textures_.live, 0);
    // The client leaves: the loop closes the browser and ends.
    scene_.callbacks.onDisconnect();
    service_->Run();
    CefShutdown();
    // Drops the fixture's reference here instead of in TearDown, because the count can be checked
    // only after the service is gone. The log belongs to the fixture and is still there.
    service_ = nullptr;
    EXPECT_EQ(0, textures_.live);
}

// ---- Input -------------------------------------------------------------------------------------

class InputTest : public ServiceEventsTest {
protected:
    // Copies the events before clearing them, so each call returns what the engine received since
    // the last one.
    std::vector<std::string> Events() {
        std::vector<std::string> events = engine::testing::Snapshot().input_events;
        engine::testing::ClearRecorded();
        return events;
    }
    void Press(scene::MouseButton button, int x, int y) {
        service_->OnMouseButtonEvent(button, scene::InputEventType::Pressed, scene::Vec2D(x, y), 0);
    }
    void Release(scene::MouseButton button, int x, int y) {
        service_->OnMouseButtonEvent(button, scene::InputEventType::Released, scene::Vec2D(x, y),
                                     0);
    }
    // The click count of each click event since the last call.
    std::vector<int> Counts() {
        std::vector<int> counts;
        for (const std::string& event : Events()) {
            const size_t at = event.find("count=");
            if (at != std::string::npos) {
                // "count=" has 6 characters, so the number starts at at + 6, and stoi stops at the
                // blank after it. Focus events have no such text and are skipped.
                counts.push_back(std::stoi(event.substr(at + 6)));
            }
        }
        return counts;
    }
};

// Without a browser there is nothing to pass input to. Each kind must return quietly, and nothing
// may be kept and delivered later.
TEST_F(InputTest, InputBeforeTheBrowserIsDropped) {
    service_->OnKeyboardEvent(0x41, scene::InputEventType::Pressed, 0, 0);
    service_->OnCharacterEvent('a', 0);
    Press(scene::MouseButton::Left, 1, 1);
    service_->OnImeCancel();
    service_->OnResize(scene::Vec2D(100, 100));
    EXPECT_TRUE(Events().empty());
}

TEST_F(InputTest, KeysCarryTheirScanCodeAndTheReleaseBits) {
    StartBrowser();
    service_->OnKeyboardEvent(0x41, scene::InputEventType::Pressed, 'a', 0x1 | 0x2);
    service_->OnKeyboardEvent(0x41, scene::InputEventType::Released, 'a', 0);
    const uint32_t scan = ScanCodeOfVirtualKey(0x41);
    EXPECT_EQ(0x1Eu, scan);
    // Laid out like the value of a Windows key message: a repeat count of 1 in the low bits and
    // the scan code from bit 16. For 0x1E this gives 0x1E0001, or 1966081.
    const int down = static_cast<int>((scan << 16) | 1u);
    // A release also sets bits 30 and 31 (the key was down, and is now going up), giving
    // 0xC01E0001. As a signed int this is negative, which is how the record prints it.
    const int up = static_cast<int>((scan << 16) | 1u | 0xC0000000u);
    // The character 'a' passed along does not reach the key events: they carry char=0. Text comes
    // only through the character events tested below.
    EXPECT_EQ((std::vector<std::string>{
                  Format("key type=%d code=65 native=%d mods=%u char=0", KEYEVENT_RAWKEYDOWN, down,
                         EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN),
                  Format("key type=%d code=65 native=%d mods=0 char=0", KEYEVENT_KEYUP, up)}),
              Events());
}

TEST_F(InputTest, ModifierBitsBecomeEngineFlags) {
    StartBrowser();
    const struct {
        uint32_t scene;
        uint32_t engine;
    } cases[] = {
        {0x1, EVENTFLAG_CONTROL_DOWN},
        {0x2, EVENTFLAG_SHIFT_DOWN},
        {0x4, EVENTFLAG_ALT_DOWN},
        {0x8, EVENTFLAG_COMMAND_DOWN},
        {0x40, EVENTFLAG_LEFT_MOUSE_BUTTON},
        {0x100, EVENTFLAG_MIDDLE_MOUSE_BUTTON},
        {0x80, EVENTFLAG_RIGHT_MOUSE_BUTTON},
        {0x10 | 0x20 | 0x200, 0},
    };
    for (const auto& c : cases) {
        // A mouse move is the simplest event whose record shows the modifiers. The last row joins
        // three bits that have no engine flag here, and they must come out as 0.
        service_->OnMouseMoveEvent(scene::Vec2D(3, 4), c.scene);
        EXPECT_EQ(std::vector<std::string>{Format("mouse-move x=3 y=4 leave=0 mods=%u", c.engine)},
                  Events())
            << "bits " << c.scene;
    }
}

TEST_F(InputTest, CharactersPassTheirLow16Bits) {
    StartBrowser();
    service_->OnCharacterEvent('h', 0);
    service_->OnCharacterEvent(0xD83D, 0);  // half of a surrogate pair, as a Windows client sends
    // The key code keeps the full 0x1F600, or 128512, but the character field has 16 bits and
    // takes 0xF600, or 62976.
    service_->OnCharacterEvent(0x1F600, 0);
    EXPECT_EQ((std::vector<std::string>{
                  Format("key type=%d code=104 native=0 mods=0 char=104", KEYEVENT_CHAR),
                  Format("key type=%d code=55357 native=0 mods=0 char=55357", KEYEVENT_CHAR),
                  Format("key type=%d code=128512 native=0 mods=0 char=62976", KEYEVENT_CHAR)}),
              Events());
}

TEST_F(InputTest, WheelDeltasAreVertical) {
    StartBrowser();
    service_->OnMouseWheelEvent(-120, scene::Vec2D(10, 20), 0);
    EXPECT_EQ(std::vector<std::string>{"mouse-wheel x=10 y=20 dx=0 dy=-120 mods=0"}, Events());
}

TEST_F(InputTest, EveryClickIsFollowedByTheFocus) {
    StartBrowser();
    Press(scene::MouseButton::Right, 7, 8);
    Release(scene::MouseButton::Right, 7, 8);
    EXPECT_EQ(
        (std::vector<std::string>{"mouse-click x=7 y=8 button=2 up=0 count=1 mods=0", "focus 1",
                                  "mouse-click x=7 y=8 button=2 up=1 count=1 mods=0", "focus 1"}),
        Events());
    // 3 is no button the service knows, so the event is dropped whole: no click, and no focus
    // either.
    service_->OnMouseButtonEvent(static_cast<scene::MouseButton>(3), scene::InputEventType::Pressed,
                                 scene::Vec2D(1, 1), 0);
    EXPECT_TRUE(Events().empty());
}

TEST_F(InputTest, ClicksCountWithinTheDoubleClickTimeAndRectangle) {
    StartBrowser();
    // Read from the platform, so the limits below follow the machine the test runs on and are not
    // fixed numbers.
    const DoubleClickSettings settings = GetDoubleClickSettings();
    // Milliseconds to nanoseconds, in 64 bits: 500 ms becomes 500000000, and a few seconds would
    // already exceed 32 bits.
    const int64_t interval = static_cast<int64_t>(settings.timeMs) * 1000000;
    // The first press counts 1 even at the origin at clock 0.
    gNowNs = 0;
    // An unset last click could look like a press at 0,0 at time 0. The first press must count 1
    // even when it has just these values.
    Press(scene::MouseButton::Left, 0, 0);
    Release(scene::MouseButton::Left, 0, 0);
    gNowNs += interval;  // exactly the interval still counts
    Press(scene::MouseButton::Left, 0, 0);
    Release(scene::MouseButton::Left, 0, 0);
    gNowNs += 1;
    // Half the width and height away is still inside the rectangle, so this is the third click. A
    // release repeats the count of its press, hence 1, 1, 2, 2, 3.
    Press(scene::MouseButton::Left, settings.width / 2, settings.height / 2);
    EXPECT_EQ((std::vector<int>{1, 1, 2, 2, 3}), Counts());
    // Too late.
    gNowNs += interval + 1;
    // The place is close enough, but the time since the last press is one nanosecond over the
    // limit, so the count starts again at 1.
    Press(scene::MouseButton::Left, 0, 0);
    // One pixel beyond half the rectangle.
    gNowNs += 1;
    Press(scene::MouseButton::Left, settings.width / 2 + 1, 0);
    gNowNs += 1;
    // x is the same as in the press before, so here only y lies too far away. The two presses test
    // one direction each.
    Press(scene::MouseButton::Left, settings.width / 2 + 1, settings.height / 2 + 1);
    EXPECT_EQ((std::vector<int>{1, 1, 1}), Counts());
    // Another button between two left presses.
    gNowNs += 1;
    Press(scene::MouseButton::Right, 0, 0);
    gNowNs += 1;
    Press(scene::MouseButton::Left, 0, 0);
    gNowNs += 1;
    Press(scene::MouseButton::Right, 0, 0);
    gNowNs += 1;
    // A second right press at the same place, one nanosecond later, still counts 1: repeated right
    // clicks do not add up as left ones do.
    Press(scene::MouseButton::Right, 0, 0);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), Counts());
    // Far apart positions: the distance does not overflow.
    gNowNs += 1;
    Press(scene::MouseButton::Left, INT32_MIN, INT32_MIN);
    gNowNs += 1;
    // The difference between the two positions is 4294967295. In 32 bits it would wrap to -1 and
    // pass for a neighbouring pixel, giving a count of 2.
    Press(scene::MouseButton::Left, INT32_MAX, INT32_MAX);
    EXPECT_EQ((std::vector<int>{1, 1}), Counts());
}

TEST_F(InputTest, ImeCallsUseTheInvalidReplacementRange) {
    StartBrowser();
    // The length is passed explicitly, since the literal contains a null. The text the engine
    // records ends at that null, as "ab".
    std::string text("ab\0cd", 5);
    service_->OnImeSet(qel::basic_string(text.data(), text.size()), scene::Range(5, 6),
                       scene::Range(1, 2), scene::Range(0, 2), scene::Color(1, 2, 3, 4),
                       scene::Color(5, 6, 7, 8), true);
    // The range 3,4 and the cursor position 9 are not passed on: the engine gets -1,-1, its
    // invalid range, and cursor 0. In the call above only the selection 1,2 arrives as given.
    service_->OnImeCommit("xy", scene::Range(3, 4), 9);
    service_->OnImeFinish(true);
    service_->OnImeCancel();
    EXPECT_EQ((std::vector<std::string>{"ime-set text=ab underlines=1 replace=-1,-1 select=1,2",
                                        "ime-commit text=xy replace=-1,-1 cursor=0",
                                        "ime-finish keep=1", "ime-cancel"}),
              Events());
}

TEST_F(InputTest, SizesBeyondTheTextureLimitNeverReachTheBrowser) {
    StartBrowser();
    const int before = engine::testing::Snapshot().resizes;
    service_->OnResize(scene::Vec2D(-1, 100));
    // A height of 16385 is one more than the 16384 pixels a Direct3D 11 texture may have on a
    // side. The other two sizes try a negative value and the largest integers.
    service_->OnResize(scene::Vec2D(100, 16385));
    service_->OnResize(scene::Vec2D(INT32_MAX, INT32_MAX));
    EXPECT_EQ(before, engine::testing::Snapshot().resizes);
    // A valid size afterwards still gets through, so refusing the bad ones has not blocked later
    // resizes.
    service_->OnResize(scene::Vec2D(640, 480));
    EXPECT_EQ(before + 1, engine::testing::Snapshot().resizes);
}

TEST_F(InputTest, AStartSizeBeyondTheTextureLimitLeavesTheViewEmptyUntilAResize) {
    // Must be set before StartBrowser, which is when the browser takes its first size from the
    // scene.
    scene_.size = scene::Vec2D(INT32_MAX, 100);
    StartBrowser();
    int width = 0, height = 0;
    engine::testing::LastViewFrame(&width, &height);
    // A view with no usable size paints a single pixel, so the engine runs normally until a valid
    // size arrives.
    EXPECT_EQ(1, width);
    EXPECT_EQ(1, height);
    service_->OnResize(scene::Vec2D(640, 480));
    engine::testing::RunUntilIdle();
    engine::testing::LastViewFrame(&width, &height);
    EXPECT_EQ(640, width);
    EXPECT_EQ(480, height);
}

TEST_F(ServiceEventsTest, ACrashBeforeTheConfigurationCarriesAnEmptyUserAgent) {
    scene::CrashReportParameters parameters;
    // The request takes the path of a real crash report: from the scene service through its
    // callback into the BrowserService, here with no browser configured.
    service_->GetSceneService()->FillCrashReportParameters(parameters);
    EXPECT_EQ("VornhaleBrowser", std::string(parameters.applicationName.c_str()));
    // The section must be there even when empty. It is counted first because indexing a map
    // creates a missing entry, and the comparison with an empty text would then pass without it.
    ASSERT_EQ(1u, parameters.sections.count("UserAgent"));
    EXPECT_EQ("", std::string(parameters.sections["UserAgent"].c_str()));
    EXPECT_FALSE(parameters.buildNumber.empty());
    EXPECT_TRUE(parameters.attachments.empty());
}

}  // namespace
}  // namespace browser
}  // namespace vrx
