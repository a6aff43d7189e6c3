// What the engine offers browser handlers beyond the load sequence: the record of browser
// creations, the live-object count, popups shown and sized before their paint, popup frames of
// their own size, stale frames after a resize, Tab leaving the page, canonical navigation URLs
// and served redirects.
#include <gtest/gtest.h>

#include "engine/tests/test_client.h"

using enginetest::IndexOf;
using enginetest::RecordingClient;
namespace et = engine::testing;

namespace {

// Puts focus and popup-size callbacks into the same event list as the paints and loads that
// RecordingClient records, so a test can check their order against each other.
class FocusClient : public RecordingClient, public CefFocusHandler {
public:
    // CefClient answers null here by default, and OnTakeFocus would then not be called on this
    // object.
    CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
    void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& r) override {
        Add("popup-size " + std::to_string(r.width) + "x" + std::to_string(r.height));
    }
    void OnTakeFocus(CefRefPtr<CefBrowser>, bool next) override {
        Add(std::string("take-focus ") + (next ? "next" : "previous"));
    }
    // One count for both bases.
    void AddRef() const override { RecordingClient::AddRef(); }
    bool Release() const override { return RecordingClient::Release(); }
    bool HasOneRef() const override { return RecordingClient::HasOneRef(); }
    bool HasAtLeastOneRef() const override { return RecordingClient::HasAtLeastOneRef(); }
};

class HandlerSupportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One test expects exactly one recorded browser creation, so the testing API is reset on
        // both sides of each test.
        et::Reset();
        ASSERT_TRUE(CefInitialize(CefMainArgs(), enginetest::TestSettings(), nullptr, nullptr));
        client_ = new FocusClient();
    }
    void TearDown() override {
        // The fixture's reference goes before CefShutdown, which expects the program to have let
        // go of its CEF objects.
        client_ = nullptr;
        CefShutdown();
        et::Reset();
    }
    // Pumps until the engine is idle, so the events of the first load are already recorded on
    // return; tests that look at later events call Clear first. The checks are EXPECT because a
    // fatal ASSERT cannot be used in a function that returns a value.
    CefRefPtr<CefBrowser> Open(const std::string& url, bool shared = false) {
        CefBrowserSettings settings;
        settings.windowless_frame_rate = 30;
        CefRefPtr<CefBrowser> b = CefBrowserHost::CreateBrowserSync(
            enginetest::Windowless(shared), client_.get(), url, settings, nullptr, nullptr);
        EXPECT_TRUE(b);
        EXPECT_TRUE(et::RunUntilIdle());
        return b;
    }
    CefRefPtr<FocusClient> client_;
};

TEST_F(HandlerSupportTest, CreationsAreRecordedAndClosingReleasesEveryObject) {
    // Taken after SetUp, so the client and whatever initialization made are part of the baseline.
    int before = et::LiveObjectCount();
    CefRefPtr<CefBrowser> b = Open("about:blank", true);
    EXPECT_GT(et::LiveObjectCount(), before);
    std::vector<et::BrowserCreation> created = et::BrowserCreations();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].url, "about:blank");
    EXPECT_EQ(created[0].window_info.shared_texture_enabled, 1);
    EXPECT_EQ(created[0].settings.windowless_frame_rate, 30);
    b->GetHost()->CloseBrowser(true);
    // The count returns to the baseline only when every holder has let go: the local reference,
    // the tasks run by the loop and the client's own browser field.
    b = nullptr;
    ASSERT_TRUE(et::RunUntilIdle());
    client_->browser = nullptr;
    EXPECT_EQ(et::LiveObjectCount(), before);
}

TEST_F(HandlerSupportTest, PopupsAreShownAndSizedBeforeTheirPaint) {
    Open("about:blank");
    client_->Clear();
    // The first call yields show, size and paint. The second finds the popup already shown and
    // yields only the new size and a paint. The third paints 100x120 with no size event, though
    // the popup was last sized 50x60.
    et::PaintPopup(CefRect(1, 2, 30, 40), {CefRect(0, 0, 30, 40)});
    et::PaintPopup(CefRect(1, 2, 50, 60), {CefRect(0, 0, 50, 60)});
    et::PaintPopupFrame(100, 120, {CefRect(0, 0, 100, 120)});
    EXPECT_EQ(client_->Events(),
              (std::vector<std::string>{"popup-show 1", "popup-size 30x40", "paint 1 30x40",
                                        "popup-size 50x60", "paint 1 50x60", "paint 1 100x120"}));
}

TEST_F(HandlerSupportTest, AResizeCanBeFollowedByAFrameOfTheOldSize) {
    CefRefPtr<CefBrowser> b = Open("about:blank");
    et::DeliverStaleFrameAfterResize(true);
    client_->Clear();
    // The new view size has to be in place before WasResized, because the engine answers that call
    // by asking the client for its rectangle.
    client_->width = 400;
    client_->height = 300;
    b->GetHost()->WasResized();
    ASSERT_TRUE(et::RunUntilIdle());
    std::vector<std::string> e = client_->Events();
    int stale = IndexOf(e, "paint 0 320x200");
    ASSERT_GE(stale, 0);
    // IndexOf gives -1 for a missing event, so this also fails when the 400x300 frame never comes.
    EXPECT_GT(IndexOf(e, "paint 0 400x300"), stale);
}

TEST_F(HandlerSupportTest, TabLeavesThePage) {
    CefRefPtr<CefBrowser> b = Open("about:blank");
    client_->Clear();
    CefKeyEvent tab;
    tab.type = KEYEVENT_KEYDOWN;
    tab.windows_key_code = 9;
    b->GetHost()->SendKeyEvent(tab);
    // Shift turns the direction round, and both key-down types count as a press. The key-up below
    // still carries Shift and must not add a third event.
    tab.type = KEYEVENT_RAWKEYDOWN;
    tab.modifiers = EVENTFLAG_SHIFT_DOWN;
    b->GetHost()->SendKeyEvent(tab);
    tab.type = KEYEVENT_KEYUP;
    b->GetHost()->SendKeyEvent(tab);
    ASSERT_TRUE(et::RunUntilIdle());
    int next = IndexOf(client_->Events(), "take-focus next");
    ASSERT_GE(next, 0);
    EXPECT_GT(IndexOf(client_->Events(), "take-focus previous"), next);
    EXPECT_EQ(IndexOf(client_->Events(), "take-focus",
                      IndexOf(client_->Events(), "take-focus previous") + 1),
              -1);
}

TEST_F(HandlerSupportTest, NavigationsLoadTheCanonicalUrlAndFollowServedRedirects) {
    et::ServeUrl("https://a.example/", "<title>Root</title>");
    et::ServeUrl("https://a.example/old", "", "text/html", 302,
                 {{"Location", "https://a.example/"}});
    // Upper-case scheme and host and a missing path: the canonical form has both in lower case and
    // "/" as the path.
    CefRefPtr<CefBrowser> b = Open("HTTPS://A.example");
    EXPECT_EQ(b->GetMainFrame()->GetURL().ToString(), "https://a.example/");
    EXPECT_TRUE(client_->Has("before-browse https://a.example/"));
    EXPECT_TRUE(client_->Has("load-end 200"));

    // The first load recorded the same address and load-end events, which would otherwise satisfy
    // the checks below.
    client_->Clear();
    b->GetMainFrame()->LoadURL("https://a.example/old");
    ASSERT_TRUE(et::RunUntilIdle());
    std::vector<std::string> e = client_->Events();
    int redirect = IndexOf(e, "before-browse-redirect https://a.example/");
    ASSERT_GE(redirect, 0);
    // The search starts at the redirect, so the address change must follow it.
    EXPECT_GT(IndexOf(e, "address https://a.example/", redirect), redirect);
    EXPECT_GT(IndexOf(e, "load-end 200"), redirect);
    EXPECT_TRUE(client_->Has("title Root"));

    // A refused redirect aborts the load.
    client_->refuseNavigation = false;
    client_->Clear();
    et::ServeUrl("https://a.example/away", "", "text/html", 301,
                 {{"Location", "https://b.example/"}});
    b->GetMainFrame()->LoadURL("https://a.example/away");
    ASSERT_TRUE(et::RunUntilIdle());
    EXPECT_TRUE(client_->Has("before-browse-redirect https://b.example/"));
    EXPECT_TRUE(client_->Has("load-error -105"));  // no factory and nothing served there
}

}  // namespace
