#pragma once

// The receiver of everything the browser handler reports about the page: closing, frames in the
// three paint modes, cursor, address and completed loads, links for new windows, calls of
// registered functions, title, audio, cookies, renderer ends, JavaScript dialogs, console lines,
// scrolling, IME and selection state, and the renderer's answers to clearing and reset.

#include <cstdint>

#include "browser/host/browser_values.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "engine/cef.h"
#include "scene/protocol.h"

namespace vrx {
namespace browser {

// Why the browser ended for the client (the onBrowserDisconnectReason value).
enum class DisconnectReason : uint8_t {
    StartFailure = 1,
    SharedTextureFactoryFailure = 2,
    ViewTextureAllocationFailure = 3,
    TextureFactoryFault = 4,
    RendererEndedAbnormally = 5,
    RendererKilled = 6,
    RendererCrashed = 7,
    RendererOutOfMemory = 8,
};

// The handler never deletes its listener, so the interface has no virtual destructor.
class IClientHandlerListener {
public:
    virtual void OnBrowserClosed() = 0;
    virtual void OnPopupHidden() = 0;
    // Paint mode 0. The rectangle is the stored view or popup rectangle; the buffer holds 4 bytes
    // a pixel in the engine's order and is valid during the call.
    virtual void OnPaint(const CefRect& elementRect, cef_paint_element_type_t type,
                         const CefRect& dirtyRect, const void* buffer) = 0;
    // Paint mode 2. popupOffset: popup y in the high 32 bits, popup x in the low ones; 0 for the
    // view.
    virtual void OnAcceleratedPaint(cef_paint_element_type_t type, const CefRect& dirtyRect,
                                    void* sharedHandle, uint64_t popupOffset) = 0;
    // Paint mode 1.
    virtual void OnTexturePaint(CefRect elementRect, cef_paint_element_type_t type,
                                const CefRect& dirtyRect, const void* buffer) = 0;
    virtual void OnCursorChange(cef_cursor_type_t type) = 0;
    virtual void OnAddressChange(qel::basic_string url) = 0;
    virtual void OnPageLoadCompleted(qel::basic_string url, BrowserState state) = 0;
    virtual void OnExternalLink(qel::basic_string url) = 0;
    virtual void OnRegisteredFunctionCalled(const qel::basic_string& functionName,
                                            qel::vector<JSVariable> arguments) = 0;
    virtual void OnTitleChange(qel::basic_string title) = 0;
    virtual void OnAudioStateChange(bool audible) = 0;
    // result: 0 when cookies were found, -2 when none were.
    virtual void OnGetCookie(int32_t result, const qel::basic_string& url,
                             const qel::vector<Cookie>& cookies) = 0;
    virtual void OnRenderProcessTerminated(DisconnectReason reason) = 0;
    // type: 0 alert, 1 confirm, 2 prompt, 3 before-unload, 4 before-unload on a reload.
    virtual void OnJavascriptDialog(int32_t type, qel::basic_string origin,
                                    qel::basic_string message, qel::basic_string defaultPrompt,
                                    uint64_t dialogId) = 0;
    virtual void OnConsoleMessage(cef_log_severity_t level, qel::basic_string message,
                                  qel::basic_string source, int32_t line) = 0;
    virtual void OnScrollOffsetChanged(vrx::scene::Vec2D offset) = 0;
    virtual void OnScrollableSizeChanged(vrx::scene::Vec2D size) = 0;
    virtual void OnImeCompositionRangeChanged(vrx::scene::Range range,
                                              qel::vector<CefRect> characterBounds) = 0;
    virtual void OnImeStateChanged(int32_t inputType, qel::basic_string text) = 0;
    virtual void OnImeCompositionCanceled() = 0;
    virtual void OnTextSelectionChanged(qel::basic_string text, int32_t offset,
                                        vrx::scene::Range range) = 0;
    virtual void OnSelectionBoundsChanged(CefRect anchor, CefRect focus, bool anchorFirst) = 0;
    virtual void OnPermissionsCleared() = 0;
    virtual void OnResetCompleted() = 0;

protected:
    ~IClientHandlerListener() = default;
};

}  // namespace browser
}  // namespace vrx
