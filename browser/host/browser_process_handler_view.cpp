// The browser handler's view: the view rectangle, resizes, frames in the three paint modes, the
// popup widget, cursor, scroll offset, IME and selection notifications.
#include <cmath>
#include <limits>

#include "browser/host/browser_process_handler.h"
#include "browser/host/cef_text.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace {

constexpr const char* kChannel = "VRX_Browser";

}  // namespace

// Casting a double that does not fit into an int32_t is undefined behaviour, so the limits are
// tested before the cast. 3e9 gives 2147483647, -3e9 gives -2147483648, and -7.9 gives -7 because
// the cast truncates towards zero.
int32_t DoubleToInt32Saturated(double value) {
    // NaN must be caught first: it fails both comparisons below and would reach the cast.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// Returns the smallest rectangle around the dirty ones. Callers seed the minimum with the frame's
// width and height, so a rectangle inside the frame lowers it. With seeds 800 and 600, {10, 20,
// 100, 50} and {200, 5, 40, 40} give minima 10 and 5 and maxima 240 and 70, hence {10, 5, 230,
// 65}.
CefRect BrowserProcessHandler::UnionOfDirtyRects(const RectList& rects, int32_t seedX,
                                                 int32_t seedY) {
    // 64-bit sums so that a rectangle reaching past the 32-bit range cannot overflow; the result
    // keeps the 32-bit pattern of the union.
    int64_t minX = seedX;
    int64_t minY = seedY;
    int64_t maxX = 0;
    int64_t maxY = 0;
    for (const CefRect& r : rects) {
        minX = std::min<int64_t>(minX, r.x);
        minY = std::min<int64_t>(minY, r.y);
        maxX = std::max<int64_t>(maxX, static_cast<int64_t>(r.x) + r.width);
        maxY = std::max<int64_t>(maxY, static_cast<int64_t>(r.y) + r.height);
    }
    return CefRect(static_cast<int32_t>(minX), static_cast<int32_t>(minY),
                   static_cast<int32_t>(static_cast<uint32_t>(maxX - minX)),
                   static_cast<int32_t>(static_cast<uint32_t>(maxY - minY)));
}

void BrowserProcessHandler::GetViewRect(CefRefPtr<CefBrowser> asking, CefRect& rect) {
    VRX_LOG(NOISE, kChannel, "[BrowserProcessHandler] GetViewRect");
    qzLockGuard guard(&viewLock);
    // A different browser is only logged, and the rectangle is filled in regardless. While browser
    // is still null there is nothing to compare with, so the test is skipped.
    if (browser && !browser->IsSame(asking)) {
        VRX_LOG(ERROR, kChannel, "'GetViewRect' called with unknown browser.");
    }
    rect = CefRect(viewRect.x, viewRect.y, viewRect.width, viewRect.height);
}

// Stores the new size, then makes the engine lay out and repaint for it. resizePending is 1 for
// the length of the engine calls, and both paint methods drop the frames that arrive in that time.
void BrowserProcessHandler::SetWindowSize(const CefSize& size) {
    if (!browser) {
        VRX_LOG(WARNING, kChannel,
                "[BrowserProcessHandler] SetWindowSize: no browser. Ignored. size:{%d, %d}",
                size.width, size.height);
        return;
    }
    {
        qzLockGuard guard(&viewLock);
        VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] SetWindowSize invoked size:{%d, %d}",
                size.width, size.height);
        // The new rectangle must be in place before WasResized, since the engine learns the size
        // by asking GetViewRect. The origin is fixed at 0, 0.
        viewRect = CefRect(0, 0, size.width, size.height);
        resizePending = 1;
    }
    // The engine asks GetViewRect and may paint from inside these calls: no lock held here.
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    // WasResized makes the engine fetch the new view rectangle, and Invalidate then asks for a
    // repaint of the whole view.
    host->WasResized();
    host->Invalidate(PET_VIEW);
    {
        qzLockGuard guard(&viewLock);
        // Until this is cleared, OnPaint and OnAcceleratedPaint go on discarding frames.
        resizePending = 0;
    }
}

// Only hiding is passed on. A popup that opens becomes visible to the listener through its paint
// calls.
void BrowserProcessHandler::OnPopupShow(CefRefPtr<CefBrowser> source, bool show) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnPopupShow show:%s", show ? "true" : "false");
    if (!show) {
        listener->OnPopupHidden();
    }
}

void BrowserProcessHandler::OnPopupSize(CefRefPtr<CefBrowser> source, const CefRect& rect) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnPopupSize rect:{%d, %d, %d, %d}", rect.x,
            rect.y, rect.width, rect.height);
    // Kept for the paint methods: OnPaint checks popup frames against its size, and
    // OnAcceleratedPaint sends its position along.
    popupRect = rect;
}

void BrowserProcessHandler::OnPaint(CefRefPtr<CefBrowser> source, PaintElementType type,
                                    const RectList& dirtyRects, const void* buffer, int width,
                                    int height) {
    // In this mode frames are delivered through OnAcceleratedPaint, so a pixel buffer is not
    // forwarded.
    if (paintMode == PaintMode::SharedTexture) {
        return;
    }
    int rectCount = static_cast<int>(dirtyRects.size());
    if (type == PET_VIEW) {
        VRX_LOG(NOISE, kChannel,
                "[BrowserProcessHandler] OnPaint type:PET_VIEW size:{%d, %d} rects:%d", width,
                height, rectCount);
    } else {
        VRX_LOG(NOISE, kChannel,
                "[BrowserProcessHandler] OnPaint type:PET_POPUP size:{%d, %d} rects:%d", width,
                height, rectCount);
    }
    // The lock is held until the listener returns, so SetWindowSize cannot change viewRect between
    // the size test and the copy.
    qzLockGuard guard(&viewLock);
    const CefRect& elementRect = type == PET_VIEW ? viewRect : popupRect;
    // The listener copies elementRect's size worth of pixels out of the buffer, so a frame of any
    // other size, a popup's included, would be read past its end.
    bool accepted =
        resizePending != 1 && width == elementRect.width && height == elementRect.height;
    if (!accepted) {
        VRX_LOG(NOISE, kChannel, "[BrowserProcessHandler] OnPaint ignored");
        return;
    }
    CefRect dirty = UnionOfDirtyRects(dirtyRects, width, height);
    // Both remaining modes deliver the same arguments; only the listener method differs.
    if (paintMode == PaintMode::BufferTexture) {
        listener->OnTexturePaint(elementRect, type, dirty, buffer);
    } else {
        listener->OnPaint(elementRect, type, dirty, buffer);
    }
}

// Counterpart of OnPaint for shared textures. The engine passes a handle and no frame size, so
// there is no size to compare and resizePending alone decides whether a frame is dropped. For the
// same reason the view's size seeds the dirty union.
void BrowserProcessHandler::OnAcceleratedPaint(CefRefPtr<CefBrowser> source, PaintElementType type,
                                               const RectList& dirtyRects, void* sharedHandle) {
    qzLockGuard guard(&viewLock);
    CefRect dirty = UnionOfDirtyRects(dirtyRects, viewRect.width, viewRect.height);
    if (resizePending == 1) {
        VRX_LOG(NOISE, kChannel, "[BrowserProcessHandler] OnAcceleratedPaint ignored");
        return;
    }
    uint64_t offset = 0;
    if (type == PET_POPUP) {
        // Packs the popup's position into one number, y in the upper 32 bits and x in the lower.
        // Position {16, 32} becomes 0x0000002000000010. The casts to uint32_t stop a negative x
        // from extending its sign into the half that holds y. View frames send 0.
        offset = (static_cast<uint64_t>(static_cast<uint32_t>(popupRect.y)) << 32) |
                 static_cast<uint64_t>(static_cast<uint32_t>(popupRect.x));
    }
    listener->OnAcceleratedPaint(type, dirty, sharedHandle, offset);
}

void BrowserProcessHandler::OnCursorChange(CefRefPtr<CefBrowser> source, void* cursor,
                                           CursorType type, const CefCursorInfo& customCursorInfo) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnCursorChange type:%d",
            static_cast<int>(type));
    // Only the cursor type is forwarded; the native handle and the custom cursor's data are not.
    listener->OnCursorChange(type);
}

void BrowserProcessHandler::OnScrollOffsetChanged(CefRefPtr<CefBrowser> source, double x,
                                                  double y) {
    VRX_LOG(NOISE, kChannel, "[BrowserProcessHandler] OnScrollOffsetChanged rect:{%lld, %lld}", x,
            y);
    // The engine reports fractional offsets. They are truncated and clamped on the way, so 120.9
    // arrives as 120.
    listener->OnScrollOffsetChanged(
        vrx::scene::Vec2D(DoubleToInt32Saturated(x), DoubleToInt32Saturated(y)));
}

void BrowserProcessHandler::OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> source,
                                                         const CefRange& selectedRange,
                                                         const RectList& characterBounds) {
    VRX_LOG(INFO, kChannel,
            "[BrowserProcessHandler] OnImeCompositionRangeChanged range:{%d, %d} rectList:%d",
            static_cast<int>(selectedRange.from), static_cast<int>(selectedRange.to),
            static_cast<int>(characterBounds.size()));
    // The rectangles are copied into the client's own vector type, in the same order, and then
    // moved to the listener. Reserving first avoids growing the vector in the loop.
    qel::vector<CefRect> bounds;
    bounds.reserve(characterBounds.size());
    for (const CefRect& r : characterBounds) {
        bounds.push_back(r);
    }
    listener->OnImeCompositionRangeChanged(
        vrx::scene::Range(static_cast<int32_t>(selectedRange.from),
                          static_cast<int32_t>(selectedRange.to)),
        std::move(bounds));
}

void BrowserProcessHandler::OnTextSelectionChanged(CefRefPtr<CefBrowser> source,
                                                   const CefString& selectedText, int offset,
                                                   const CefRange& selectedRange) {
    VRX_LOG(INFO, kChannel,
            "[BrowserProcessHandler] OnTextSelectionChanged offset:%d range:{%d, %d}", offset,
            static_cast<int>(selectedRange.from), static_cast<int>(selectedRange.to));
    // The text is converted to UTF-8, but offset and range are passed through as the engine gave
    // them, so they must not be taken as byte positions in the converted string.
    listener->OnTextSelectionChanged(ToUtf8(selectedText), offset,
                                     vrx::scene::Range(static_cast<int32_t>(selectedRange.from),
                                                       static_cast<int32_t>(selectedRange.to)));
}

void BrowserProcessHandler::OnImeStateChanged(CefRefPtr<CefBrowser> source, int inputType,
                                              const CefString& text) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnImeStateChanged type:%d", inputType);
    listener->OnImeStateChanged(inputType, ToUtf8(text));
}

void BrowserProcessHandler::OnImeCompositionCanceled(CefRefPtr<CefBrowser> source) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnImeCompositionCanceled");
    listener->OnImeCompositionCanceled();
}

void BrowserProcessHandler::OnSelectionBoundsChanged(CefRefPtr<CefBrowser> source,
                                                     const CefRect& anchor, const CefRect& focus,
                                                     bool anchorFirst) {
    VRX_LOG(NOISE, kChannel,
            "[BrowserProcessHandler] OnSelectionBoundsChanged anchor:{%d, %d, %d, %d} focus:{%d, "
            "%d, %d, %d}",
            anchor.x, anchor.y, anchor.width, anchor.height, focus.x, focus.y, focus.width,
            focus.height);
    listener->OnSelectionBoundsChanged(anchor, focus, anchorFirst);
}

}  // namespace browser
}  // namespace vrx
