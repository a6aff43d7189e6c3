// Scene input to the browser: the client's keyboard, mouse, IME and resize events become the
// engine's key, mouse and IME calls; and the crash report's parameters.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "browser/service/browser_service.h"
#include "browser/service/engine_settings.h"
#include "browser/service/input_platform.h"
#include "core/log/log.h"
#include "core/qz/format.h"
#include "core/qz/time.h"
#include "scene/frame_writer.h"

namespace vrx {
namespace browser {

namespace {

// Turns scene input into calls on the browser's host. Each key, mouse and IME handler first asks
// HasBrowser, then builds the engine's event with the helpers below and sends it at once; nothing
// is queued, so input that comes before a browser exists is lost. Resizing is different: it needs
// only the handler and passes through AcceptsViewSize. Mouse presses also update the last click's
// time, button and position, from which the next press gets its click count. The crash handler
// stands apart and only fills in the caller's report.
constexpr const char* kChannel = "VRX_Browser";
constexpr const char* kProductName = "VornhaleBrowser";
constexpr int64_t kNsPerMs = 1000000;

// Scene modifier bits to the engine's event flags; other bits are dropped.
uint32_t ConvertModifiers(uint32_t modifiers) {
    // Each bit is tested on its own because the two layouts differ, and the middle button (0x100)
    // lies above the right one (0x80). For example, 0x42 becomes shift down plus left button down.
    uint32_t flags = 0;
    if (modifiers & 0x1) {
        flags |= EVENTFLAG_CONTROL_DOWN;
    }
    if (modifiers & 0x2) {
        flags |= EVENTFLAG_SHIFT_DOWN;
    }
    if (modifiers & 0x4) {
        flags |= EVENTFLAG_ALT_DOWN;
    }
    if (modifiers & 0x8) {
        flags |= EVENTFLAG_COMMAND_DOWN;
    }
    if (modifiers & 0x40) {
        flags |= EVENTFLAG_LEFT_MOUSE_BUTTON;
    }
    if (modifiers & 0x100) {
        flags |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    }
    if (modifiers & 0x80) {
        flags |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
    }
    return flags;
}

CefMouseEvent MouseEvent(const vrx::scene::Vec2D& position, uint32_t modifiers) {
    CefMouseEvent event;
    event.x = position.x;
    event.y = position.y;
    event.modifiers = ConvertModifiers(modifiers);
    return event;
}

// Text up to its first NUL, as the engine's UTF-16.
CefString CefText(const qel::basic_string& text) {
    return CefString(std::string(text.c_str()));
}

// The engine's colour: alpha in the top byte, then red, green and blue.
cef_color_t ArgbOf(const vrx::scene::Color& color) {
    // Each part is widened to unsigned before the shift, so that an alpha of 128 or more does not
    // run into the sign bit of an int. Alpha 255, red 16, green 32 and blue 48 give 0xFF102030.
    return (static_cast<uint32_t>(color.a) << 24) | (static_cast<uint32_t>(color.r) << 16) |
           (static_cast<uint32_t>(color.g) << 8) | static_cast<uint32_t>(color.b);
}

// The engine's invalid range: replace the current composition.
const CefRange kInvalidRange(UINT32_MAX, UINT32_MAX);

}  // namespace

bool BrowserService::HasBrowser() {
    // The handler can exist while it has no browser, so both are checked. Callers rely on this
    // before they follow GetBrowser() without a check of their own.
    return browserHandler && browserHandler->GetBrowser();
}

void BrowserService::OnResize(vrx::scene::Vec2D&& size) {
    if (!browserHandler) {
        return;
    }
    // Only the handler is needed, so a size that arrives before the browser is still recorded. A
    // refused size leaves the previous one in force.
    if (AcceptsViewSize(size)) {
        browserHandler->SetWindowSize(CefSize(size.x, size.y));
    }
}

bool BrowserService::AcceptsViewSize(const vrx::scene::Vec2D& size) {
    // Zero and kMaxTextureDimension itself are both accepted; only negative or larger sides are
    // refused. The limit is that of scene textures, because the view is drawn into one.
    if (size.x < 0 || size.y < 0 || size.x > vrx::scene::kMaxTextureDimension ||
        size.y > vrx::scene::kMaxTextureDimension) {
        VRX_LOG(ERROR, kChannel, "refused view size %dx%d", size.x, size.y);
        return false;
    }
    return true;
}

void BrowserService::OnKeyboardEvent(int32_t keyCode, vrx::scene::InputEventType eventType,
                                     int32_t character, uint32_t modifiers) {
    if (!HasBrowser()) {
        return;
    }
    // Any event type other than Released counts as a press.
    const bool released = eventType == vrx::scene::InputEventType::Released;
    CefKeyEvent event;
    // A raw key down produces no text by itself; the text comes from the separate KEYEVENT_CHAR
    // that OnCharacterEvent sends.
    event.type = released ? KEYEVENT_KEYUP : KEYEVENT_RAWKEYDOWN;
    event.modifiers = ConvertModifiers(modifiers);
    event.windows_key_code = keyCode;
    // As in a Windows key message's parameter: scan code, repeat count 1, and for a release the
    // previous-state and transition bits.
    uint32_t native = (ScanCodeOfVirtualKey(keyCode) << 16) | 1u;
    // With scan code 0x1E a press gives 0x001E0001 and a release 0xC01E0001.
    if (released) {
        native |= 0xC0000000u;
    }
    event.native_key_code = static_cast<int>(native);
    browserHandler->GetBrowser()->GetHost()->SendKeyEvent(event);
}

void BrowserService::OnCharacterEvent(int32_t character, uint32_t modifiers) {
    if (!HasBrowser()) {
        return;
    }
    CefKeyEvent event;
    event.type = KEYEVENT_CHAR;
    event.modifiers = ConvertModifiers(modifiers);
    // For a character event this field holds the character and not a virtual key code.
    event.windows_key_code = character;
    // One UTF-16 unit: a Windows client sends a surrogate pair as two events.
    event.character = static_cast<char16>(static_cast<uint32_t>(character) & 0xFFFFu);
    browserHandler->GetBrowser()->GetHost()->SendKeyEvent(event);
}

void BrowserService::OnMouseMoveEvent(vrx::scene::Vec2D&& position, uint32_t modifiers) {
    if (!HasBrowser()) {
        return;
    }
    // The false says that the pointer is still inside the view and has not left it.
    browserHandler->GetBrowser()->GetHost()->SendMouseMoveEvent(MouseEvent(position, modifiers),
                                                                false);
}

void BrowserService::OnMouseWheelEvent(int32_t delta, vrx::scene::Vec2D&& position,
                                       uint32_t modifiers) {
    if (!HasBrowser()) {
        return;
    }
    // The wheel is vertical only: the horizontal delta is fixed at 0.
    browserHandler->GetBrowser()->GetHost()->SendMouseWheelEvent(MouseEvent(position, modifiers), 0,
                                                                 delta);
}

void BrowserService::OnMouseButtonEvent(vrx::scene::MouseButton button,
                                        vrx::scene::InputEventType eventType,
                                        vrx::scene::Vec2D&& position, uint32_t modifiers) {
    if (!HasBrowser()) {
        return;
    }
    // The button is switched on as a number because it comes from the client and may lie outside
    // the enum. An unknown value returns before the click state or the focus is touched.
    const int32_t buttonValue = static_cast<int32_t>(button);
    CefBrowserHost::MouseButtonType cefButton;
    switch (buttonValue) {
        case 0:
            cefButton = MBT_LEFT;
            break;
        case 1:
            cefButton = MBT_MIDDLE;
            break;
        case 2:
            cefButton = MBT_RIGHT;
            break;
        default:
            VRX_LOG(ERROR, kChannel, "received invalid mouse button ID: '%d'", buttonValue);
            return;
    }
    const bool released = eventType == vrx::scene::InputEventType::Released;
    // Only a press changes the count; its release reuses it. A double click therefore sends 1 for
    // the first press and release and 2 for the second pair.
    if (!released) {
        const DoubleClickSettings settings = GetDoubleClickSettings();
        const int64_t now = environment.monotonicNs != nullptr
                                ? environment.monotonicNs()
                                : static_cast<int64_t>(qzTicksToNanoseconds(
                                      static_cast<uint64_t>(qzGetPerformanceCounter())));
        // 64-bit differences: positions anywhere in the 32-bit range cannot overflow.
        const int64_t dx = std::llabs(static_cast<int64_t>(position.x) - lastClickX);
        const int64_t dy = std::llabs(static_cast<int64_t>(position.y) - lastClickY);
        // The subtraction is unsigned, so a clock that reads earlier than the last press gives a
        // huge value and starts a new count instead of extending the old one.
        const uint64_t elapsed = static_cast<uint64_t>(now) - lastClickTimeNs;
        // The first press counts 1 whatever the clock reads.
        const bool first = clickCount == 0;
        // A press continues the series only if it and the one before were both left clicks, close
        // enough in time and place. The settings give the full size of the rectangle, hence the
        // halves: a width of 4 allows 2 pixels to either side. A time of 500 ms is compared as
        // 500000000 ns.
        if (first || buttonValue != 0 || lastClickButton != 0 ||
            elapsed > static_cast<uint64_t>(settings.timeMs) * kNsPerMs ||
            dx > settings.width / 2 || dy > settings.height / 2) {
            clickCount = 1;
        } else {
            // There is no upper limit, so a third quick press counts 3, which the engine takes as
            // a triple click.
            ++clickCount;
        }
        // The press is remembered even when it began a new series, so time and distance are
        // measured from the latest press and not from the first.
        lastClickTimeNs = static_cast<uint64_t>(now);
        lastClickButton = buttonValue;
        lastClickX = position.x;
        lastClickY = position.y;
    }
    CefRefPtr<CefBrowserHost> host = browserHandler->GetBrowser()->GetHost();
    host->SendMouseClickEvent(MouseEvent(position, modifiers), cefButton, released, clickCount);
    // The page takes the focus after every click, as the client's SetFocus command gives it.
    OnSetFocus(true);
}

void BrowserService::OnImeSet(qel::basic_string&& text, vrx::scene::Range&& replacement,
                              vrx::scene::Range&& selection, vrx::scene::Range&& underline,
                              vrx::scene::Color&& underlineColor,
                              vrx::scene::Color&& underlineBackgroundColor, bool thick) {
    if (!HasBrowser()) {
        return;
    }
    // A single underline describes the whole composition, so one style covers the range the client
    // gave.
    CefCompositionUnderline line;
    line.range =
        CefRange(static_cast<uint32_t>(underline.from), static_cast<uint32_t>(underline.to));
    line.color = ArgbOf(underlineColor);
    line.background_color = ArgbOf(underlineBackgroundColor);
    line.thick = thick ? 1 : 0;
    const std::vector<CefCompositionUnderline> underlines(1, line);
    browserHandler->GetBrowser()->GetHost()->ImeSetComposition(
        CefText(text), underlines, kInvalidRange,
        CefRange(static_cast<uint32_t>(selection.from), static_cast<uint32_t>(selection.to)));
}

void BrowserService::OnImeCommit(qel::basic_string&& text, vrx::scene::Range&& replacement,
                                 int32_t relativeCursorPosition) {
    if (!HasBrowser()) {
        return;
    }
    browserHandler->GetBrowser()->GetHost()->ImeCommitText(CefText(text), kInvalidRange, 0);
}

void BrowserService::OnImeFinish(bool keepSelection) {
    if (!HasBrowser()) {
        return;
    }
    // Finishing leaves the composed text in the page, whereas OnImeCancel discards it.
    browserHandler->GetBrowser()->GetHost()->ImeFinishComposingText(keepSelection);
}

void BrowserService::OnImeCancel() {
    if (!HasBrowser()) {
        return;
    }
    browserHandler->GetBrowser()->GetHost()->ImeCancelComposition();
}

void BrowserService::OnCrashReportParameters(vrx::scene::CrashReportParameters& parameters) {
    // The crashing thread: other threads may be stopped anywhere, so no lock of the service or
    // of the browser handler is taken; productVersion is written once, at engine start.
    VRX_LOG(ERROR, kChannel, "Crash detected - product:%s major:%d minor:%d patch:%d build:%d",
            kProductName, VRX_VERSION_MAJOR, VRX_VERSION_MINOR, VRX_VERSION_PATCH,
            VRX_VERSION_BUILD);
    // The caller's structure is filled in place, with the build number as decimal text.
    parameters.applicationName = kProductName;
    parameters.sections["UserAgent"] = productVersion;
    parameters.buildNumber = qel::to_string(static_cast<long long>(VRX_VERSION_BUILD));
}

}  // namespace browser
}  // namespace vrx
