// A started engine (unit-test face) with a browser handler over a recording listener.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "browser/host/browser_process_handler.h"
#include "browser/host/tests/log_capture.h"
#include "browser/host/tests/recording_listener.h"
#include "engine/cef.h"
#include "engine/testing/engine_testing.h"

namespace vrx {
namespace browser {
namespace testing {

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::testing::Reset();
        CefSettings settings;
        settings.windowless_rendering_enabled = 1;
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
        liveBefore_ = engine::testing::LiveObjectCount();
        config_.startUrl = "about:blank";
    }
    void TearDown() override {
        if (handler_ && handler_->GetBrowser()) {
            handler_->Shutdown();
            engine::testing::RunUntilIdle();
        }
        handler_ = nullptr;
        CefShutdown();
        engine::testing::Reset();
    }

    // Creates the handler and runs the start page's load.
    void Start(PaintMode mode = PaintMode::Buffer, const CefRect& rect = CefRect(0, 0, 100, 100)) {
        handler_ = BrowserProcessHandler::Create(&listener_, config_, rect, mode);
        ASSERT_TRUE(handler_);
        // As the browser service does: the start page may be navigated to.
        handler_->AddWhitelistEntry(config_.startUrl, WhitelistPermission::Navigation, false, {});
        ASSERT_TRUE(engine::testing::RunUntilIdle());
    }
    void Pump() { ASSERT_TRUE(engine::testing::RunUntilIdle()); }

    BrowserConfig config_;
    RecordingListener listener_;
    CefRefPtr<BrowserProcessHandler> handler_;
    int liveBefore_ = 0;
};

}  // namespace testing
}  // namespace browser
}  // namespace vrx
