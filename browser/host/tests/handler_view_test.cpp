// The browser handler's view: paints in the three modes, resizes, the popup, cursor, scrolling,
// IME, selection and focus.
#include <cmath>
#include <limits>
#include <string>

#include "browser/host/tests/handler_fixture.h"

namespace vrx {
namespace browser {
namespace {

using testing::HandlerTest;
using testing::LogCapture;
using testing::RecordingListener;
using testing::RectText;
namespace et = engine::testing;

// The two rectangles span x from 0 to 15 and y from 10 to 24, so their union is {0,10,15,14}. Each
// one supplies two of the four edges, so a union that took either rectangle alone would give a
// different text.
const std::vector<CefRect> kTwoRects = {CefRect(10, 10, 5, 5), CefRect(0, 20, 4, 4)};

TEST(DirtyRectUnion, CoversEveryRectangleAndIsNegativeForNone) {
    EXPECT_EQ(RectText(BrowserProcessHandler::UnionOfDirtyRects(kTwoRects, 100, 100)),
              "{0,10,15,14}");
    // With no rectangles the result starts at the far corner of the 100 x 80 area and reaches back
    // to 0,0. The negative size tells an empty list apart from a real dirty rectangle.
    EXPECT_EQ(RectText(BrowserProcessHandler::UnionOfDirtyRects({}, 100, 80)), "{100,80,-100,-80}");
    EXPECT_EQ(RectText(BrowserProcessHandler::UnionOfDirtyRects({CefRect(5, 6, 7, 8)}, 100, 100)),
              "{5,6,7,8}");
}

// A plain cast of a double outside the int32 range is undefined in C++, so the ends, the
// infinities and NaN each need a fixed result. Values in range lose their fraction toward zero:
// -3.7 gives -3, not -4.
TEST(SaturatingConversion, TruncatesTowardZeroAndSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(DoubleToInt32Saturated(12.9), 12);
    EXPECT_EQ(DoubleToInt32Saturated(-3.7), -3);
    EXPECT_EQ(DoubleToInt32Saturated(1e12), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(DoubleToInt32Saturated(-1e12), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(DoubleToInt32Saturated(inf), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(DoubleToInt32Saturated(-inf), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(DoubleToInt32Saturated(std::nan("")), 0);
}

struct PaintCase {
    PaintMode mode;
    const char* kind;
};

// Runs the same four paints through each mode and reads them back by position: 0 is the view with
// two rectangles, 1 the view with none, 2 the popup at 30,40 and 3 the popup at negative
// coordinates. The kind recorded by the listener shows which operation the mode chose.
TEST_F(HandlerTest, ViewAndPopupPaintsReachTheModesOperation) {
    const PaintCase cases[] = {{PaintMode::Buffer, "paint"},
                               {PaintMode::BufferTexture, "texture"},
                               {PaintMode::SharedTexture, "accelerated"}};
    for (const PaintCase& c : cases) {
        SCOPED_TRACE(c.kind);
        Start(c.mode);
        listener_.Clear();
        et::PaintView(kTwoRects);
        et::PaintView({});
        et::PaintPopup(CefRect(30, 40, 50, 60), {CefRect(0, 0, 50, 60)});
        et::PaintPopup(CefRect(-5, -7, 50, 60), {CefRect(1, 2, 3, 4)});
        ASSERT_EQ(listener_.paints.size(), 4u);
        for (const RecordingListener::Paint& p : listener_.paints) {
            EXPECT_EQ(p.kind, c.kind);
        }
        const RecordingListener::Paint& view = listener_.paints[0];
        EXPECT_EQ(view.type, PET_VIEW);
        EXPECT_EQ(RectText(view.dirty), "{0,10,15,14}");
        EXPECT_EQ(RectText(listener_.paints[1].dirty), "{100,100,-100,-100}");
        const RecordingListener::Paint& popup = listener_.paints[2];
        EXPECT_EQ(popup.type, PET_POPUP);
        // The popup's dirty rectangle counts from the popup's own corner, so it starts at 0,0
        // although the popup sits at 30,40.
        EXPECT_EQ(RectText(popup.dirty), "{0,0,50,60}");
        if (c.mode == PaintMode::SharedTexture) {
            EXPECT_EQ(view.popupOffset, 0u);
            EXPECT_NE(view.handle, nullptr);
            // The offset packs y into the high 32 bits and x into the low 32 bits: 40 * 4294967296
            // + 30 = 171798691870.
            EXPECT_EQ(popup.popupOffset, 171798691870ull);  // 0x28'0000001E
            // Negative coordinates keep their two's complement halves: -7 is FFFFFFF9 above and -5
            // is FFFFFFFB below. The sign of x must not spill into the half that holds y.
            EXPECT_EQ(listener_.paints[3].popupOffset, 0xFFFFFFF9FFFFFFFBull);
        } else {
            EXPECT_EQ(RectText(view.element), "{0,0,100,100}");
            EXPECT_NE(view.buffer, nullptr);
            EXPECT_EQ(RectText(popup.element), "{30,40,50,60}");
            EXPECT_EQ(RectText(listener_.paints[3].element), "{-5,-7,50,60}");
        }
        // The next round calls Start again, so this round's handler is shut down first, and the
        // pump lets the work queued by the shutdown run before the reference is dropped.
        handler_->Shutdown();
        Pump();
        handler_ = nullptr;
    }
}

TEST_F(HandlerTest, SharedTextureModeIgnoresPixelPaints) {
    Start(PaintMode::SharedTexture);
    LogCapture log;
    listener_.Clear();
    std::vector<uint8_t> pixels(100 * 100 * 4);
    // Calls the handler directly with a valid buffer of 100 x 100 pixels at 4 bytes each, so the
    // mode alone is the reason for dropping the paint. The drop must also be silent: no log line
    // may mention OnPaint.
    handler_->OnPaint(handler_->GetBrowser(), PET_VIEW, kTwoRects, pixels.data(), 100, 100);
    EXPECT_TRUE(listener_.events.empty());
    for (const LogCapture::Line& line : log.lines) {
        EXPECT_EQ(line.text.find("OnPaint"), std::string::npos);
    }
}

// Makes the engine misbehave in two ways, with a paint from inside the resize call and a frame of
// the old size after it. The view rectangle must already give 200 x 150 when SetWindowSize
// returns, before the queue is pumped.
TEST_F(HandlerTest, ResizeDropsFramesOfTheOldSizeAndInsideTheResize) {
    Start();
    LogCapture log;
    listener_.Clear();
    et::PaintInsideWasResized(true);
    et::DeliverStaleFrameAfterResize(true);
    handler_->SetWindowSize(CefSize(200, 150));
    CefRect rect;
    handler_->GetViewRect(handler_->GetBrowser(), rect);
    EXPECT_EQ(RectText(rect), "{0,0,200,150}");
    // The frame painted inside WasResized came while the resize was being told.
    EXPECT_TRUE(listener_.paints.empty());
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] OnPaint ignored"));
    Pump();
    // The frame still at 100 x 100 is dropped; the invalidation paints at the new size.
    std::vector<et::PaintRecord> painted = et::Snapshot().paints;
    // The engine's own record holds frames whether or not the handler passed them on. Finding a
    // 100 x 100 frame there, while the listener below has only 200 x 150 ones, separates a dropped
    // frame from one that was never painted.
    bool staleSeen = false;
    for (const et::PaintRecord& p : painted) {
        staleSeen = staleSeen || (p.width == 100 && p.height == 100);
    }
    EXPECT_TRUE(staleSeen);
    ASSERT_FALSE(listener_.paints.empty());
    for (const RecordingListener::Paint& p : listener_.paints) {
        EXPECT_EQ(RectText(p.element), "{0,0,200,150}");
    }
    EXPECT_EQ(RectText(listener_.paints.back().dirty), "{0,0,200,150}");
    int width = 0, height = 0;
    et::LastViewFrame(&width, &height);
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 150);
}

// The frame's size decides, not its dirty rectangle: 100 x 120 is dropped for a 50 x 60 popup,
// while a 50 x 60 frame with only 10 x 10 dirty goes through and raises the count to 2.
TEST_F(HandlerTest, PopupFrameOfAnotherSizeThanItsRectangleIsDropped) {
    Start();
    et::PaintPopup(CefRect(30, 40, 50, 60), {CefRect(0, 0, 50, 60)});
    ASSERT_EQ(listener_.Count("paint 1"), 1);
    LogCapture log;
    et::PaintPopupFrame(100, 120, {CefRect(0, 0, 100, 120)});
    EXPECT_EQ(listener_.Count("paint 1"), 1);
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] OnPaint ignored"));
    et::PaintPopupFrame(50, 60, {CefRect(0, 0, 10, 10)});
    EXPECT_EQ(listener_.Count("paint 1"), 2);
}

TEST_F(HandlerTest, PopupShowAndSizeComeBeforeItsPaint) {
    Start();
    LogCapture log;
    listener_.Clear();
    et::RunDirectives("popup 10 20 30 40\npopup hide");
    Pump();
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] OnPopupShow show:true"));
    EXPECT_TRUE(
        log.Has("VRX_Browser", "[BrowserProcessHandler] OnPopupSize rect:{10, 20, 30, 40}"));
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] OnPopupShow show:false"));
    int paint = listener_.IndexOf("paint 1 {10,20,30,40}");
    // This must hold before the next comparison, since any found position would be greater than
    // the negative one of a missing paint.
    ASSERT_GE(paint, 0);
    EXPECT_GT(listener_.IndexOf("popup-hidden"), paint);
    EXPECT_EQ(listener_.Count("popup-hidden"), 1);
}

TEST_F(HandlerTest, ViewRectIsAlwaysFilled) {
    // The capture starts before the browser does, so that it also sees lines logged during
    // creation.
    LogCapture log;
    Start(PaintMode::Buffer, CefRect(3, 4, 120, 90));
    // The engine asks while the browser is being created: no error then.
    EXPECT_FALSE(log.Has("VRX_Browser", "'GetViewRect' called with unknown browser."));
    CefRect rect;
    // Even for a null browser the rectangle is filled, with the offset 3,4 kept; the unknown
    // browser is only logged.
    handler_->GetViewRect(nullptr, rect);
    EXPECT_EQ(RectText(rect), "{3,4,120,90}");
    EXPECT_TRUE(log.Has("VRX_Browser", "'GetViewRect' called with unknown browser."));
}

TEST_F(HandlerTest, PageNotificationsReachTheListener) {
    Start();
    LogCapture log;
    listener_.Clear();
    et::RunDirectives(
        "cursor hand\nscroll 12.9 -3.7\nscroll 1e12 -1e12\nime 3 abc\nimecancel\n"
        "selection 2 4 9 hello\nselectionbounds 1 2 3 4 5 6 7 8 0");
    Pump();
    // NaN is passed straight to the handler and arrives as 0, while 5.5 is cut to 5.
    handler_->OnScrollOffsetChanged(handler_->GetBrowser(), std::nan(""), 5.5);
    CefRefPtr<CefBrowserHost> host = handler_->GetBrowser()->GetHost();
    host->ImeSetComposition("xy", {}, CefRange(0, 0), CefRange(2, 2));
    Pump();
    EXPECT_TRUE(listener_.Has("cursor 2"));
    EXPECT_TRUE(listener_.Has("scroll-offset 12,-3"));
    EXPECT_TRUE(listener_.Has("scroll-offset 2147483647,-2147483648"));
    EXPECT_TRUE(listener_.Has("scroll-offset 0,5"));
    EXPECT_TRUE(listener_.Has("ime-state 3 abc"));
    EXPECT_TRUE(listener_.Has("ime-canceled"));
    EXPECT_TRUE(listener_.Has("selection hello 2 4-9"));
    EXPECT_TRUE(listener_.Has("selection-bounds {1,2,3,4} {5,6,7,8} false"));
    EXPECT_TRUE(listener_.Has("ime-range 0-2 2"));
    ASSERT_EQ(listener_.imeBounds.size(), 2u);
    // The composition "xy" gives one box for each character, the second 6 further right than the
    // first.
    EXPECT_EQ(listener_.imeBounds[1].x - listener_.imeBounds[0].x, 6);
    // The log keeps the offsets as the engine gave them, while the listener gets whole numbers.
    EXPECT_TRUE(
        log.Has("VRX_Browser", "[BrowserProcessHandler] OnScrollOffsetChanged rect:{12.9, -3.7}"));
}

TEST_F(HandlerTest, FocusCallbacksOnlyLog) {
    Start();
    LogCapture log;
    listener_.Clear();
    CefRefPtr<CefBrowserHost> host = handler_->GetBrowser()->GetHost();
    host->SendFocusEvent(true);
    CefKeyEvent tab;
    tab.type = KEYEVENT_RAWKEYDOWN;
    tab.windows_key_code = 9;
    host->SendKeyEvent(tab);
    // The same Tab key with Shift held moves focus backward, which gives next:false below.
    tab.modifiers = EVENTFLAG_SHIFT_DOWN;
    host->SendKeyEvent(tab);
    Pump();
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] OnSetFocus source:1"));
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] OnGotFocus"));
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] OnTakeFocus next:true"));
    EXPECT_TRUE(log.Has("VRX_Browser", "[BrowserProcessHandler] OnTakeFocus next:false"));
    for (const std::string& e : listener_.events) {
        // Paints may happen at any time while pumping, so they are allowed here; an event of
        // another kind would mean that a focus callback reached the listener.
        EXPECT_EQ(e.compare(0, 5, "paint"), 0) << e;
    }
}

}  // namespace
}  // namespace browser
}  // namespace vrx
