// Page events to client messages: what the browser handler reports becomes a browser-protocol
// message for the client, or a scene message for the IME and selection reports.

#include <utility>

#include "browser/service/browser_service.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {

namespace {

// Carries page events outward on two paths. Most handlers turn their arguments into one message
// with messageSerializer and pass it straight to SendToClient, so messages leave in the order in
// which the events arrive. The IME and selection handlers call sceneService instead and drop the
// event when there is none. The handlers keep no state here except readySent, which makes the
// first completed load also announce readiness. Engine enums and rectangles are converted by the
// helpers first, so that engine types do not reach the scene service.
constexpr const char* kChannel = "VRX_Browser";

// The client's cursor code for an engine cursor type; everything else is the pointer (0).
int32_t CursorCode(cef_cursor_type_t type) {
    // The engine's value cannot simply be cast: the engine numbers CT_HAND 2 and CT_IBEAM 3, while
    // the client expects 3 and 2. Code 1 is not produced here; a type without a case of its own,
    // such as a resize cursor, shows as the pointer.
    switch (type) {
        case CT_HAND:
            return 3;
        case CT_IBEAM:
            return 2;
        case CT_MIDDLEPANNING:
            return 4;
        case CT_EASTPANNING:
            return 5;
        case CT_NORTHPANNING:
            return 6;
        case CT_NORTHEASTPANNING:
            return 7;
        case CT_NORTHWESTPANNING:
            return 8;
        case CT_SOUTHPANNING:
            return 9;
        case CT_SOUTHEASTPANNING:
            return 10;
        case CT_SOUTHWESTPANNING:
            return 11;
        case CT_WESTPANNING:
            return 12;
        default:
            return 0;
    }
}

// The client's console level for an engine severity (1 for anything not listed).
int32_t ConsoleLevel(cef_log_severity_t severity) {
    // The codes are labels and not a rising scale: INFO gives 0 while the less severe VERBOSE
    // gives 2, so they must not be compared to filter by severity.
    switch (severity) {
        case LOGSEVERITY_INFO:
            return 0;
        case LOGSEVERITY_VERBOSE:
            return 2;
        case LOGSEVERITY_WARNING:
            return 3;
        case LOGSEVERITY_ERROR:
            return 4;
        default:
            return 1;
    }
}

vrx::scene::Rect SceneRect(const CefRect& rect) {
    return vrx::scene::Rect(rect.x, rect.y, rect.width, rect.height);
}

}  // namespace

void BrowserService::OnCursorChange(cef_cursor_type_t type) {
    SendToClient(messageSerializer.WriteCursorRequest(CursorCode(type)));
}

// The change of address is what the client receives as the beginning of a page load.
void BrowserService::OnAddressChange(qel::basic_string url) {
    SendToClient(messageSerializer.WritePageLoadBegin(url));
}

void BrowserService::OnPageLoadCompleted(qel::basic_string url, BrowserState state) {
    // Once a run: a Reset does not make the client wait for another OnReady.
    if (!readySent) {
        VRX_LOG(INFO, kChannel, "first page load completed");
        // The ready message goes out ahead of the completion message of the same load. A first
        // load sends ready and then completed; a second load sends completed alone.
        readySent = true;
        SendToClient(messageSerializer.WriteReady());
    }
    SendToClient(messageSerializer.WritePageLoadCompleted(url, state));
}

void BrowserService::OnExternalLink(qel::basic_string url) {
    // The whitelist only sets the type, 1 when it grants navigation to the URL and 0 when it does
    // not. The link is reported to the client in both cases.
    const int32_t linkType =
        whitelist.IsWhitelisted(url, static_cast<uint32_t>(WhitelistPermission::Navigation)) ? 1
                                                                                             : 0;
    SendToClient(messageSerializer.WriteExternalLink(linkType, url));
}

void BrowserService::OnRegisteredFunctionCalled(const qel::basic_string& functionName,
                                                qel::vector<JSVariable> arguments) {
    SendToClient(messageSerializer.WriteRegisteredFunctionCalled(functionName, arguments));
}

void BrowserService::OnTitleChange(qel::basic_string title) {
    SendToClient(messageSerializer.WriteTitleChanged(title));
}

void BrowserService::OnAudioStateChange(bool audible) {
    // Clients read 0 as audible and 1 as silent.
    SendToClient(messageSerializer.WriteAudioStateChanged(audible ? 0 : 1));
}

void BrowserService::OnGetCookie(int32_t result, const qel::basic_string& url,
                                 const qel::vector<Cookie>& cookies) {
    // The result code is forwarded with whatever cookies came along, so the client has to read the
    // code itself.
    SendToClient(messageSerializer.WriteGetCookie(result, url, cookies));
}

void BrowserService::OnJavascriptDialog(int32_t type, qel::basic_string origin,
                                        qel::basic_string message, qel::basic_string defaultPrompt,
                                        uint64_t dialogId) {
    // Nothing is answered here: the dialog is only described to the client, with dialogId passed
    // on unchanged to identify it.
    SendToClient(
        messageSerializer.WriteJavascriptDialog(type, origin, message, defaultPrompt, dialogId));
}

void BrowserService::OnConsoleMessage(cef_log_severity_t level, qel::basic_string message,
                                      qel::basic_string source, int32_t line) {
    // LOGSEVERITY_DISABLE has to be stopped here, because ConsoleLevel would turn it into 1 like
    // any other unlisted severity.
    if (!config.enableJavascriptConsoleMessages || level == LOGSEVERITY_DISABLE) {
        return;
    }
    SendToClient(messageSerializer.WriteJavascriptConsoleMessage(ConsoleLevel(level), message,
                                                                 source, line));
}

void BrowserService::OnScrollOffsetChanged(vrx::scene::Vec2D offset) {
    SendToClient(messageSerializer.WriteScrollPositionChanged(offset));
}

void BrowserService::OnScrollableSizeChanged(vrx::scene::Vec2D size) {
    SendToClient(messageSerializer.WriteScrollSizedChanged(size));
}

void BrowserService::OnImeCompositionRangeChanged(vrx::scene::Range range,
                                                  qel::vector<CefRect> characterBounds) {
    // The engine can still report after the loop has ended, when no scene service is left to take
    // the event.
    if (!sceneService) {
        return;
    }
    qel::vector<vrx::scene::Rect> bounds;
    bounds.reserve(characterBounds.size());
    for (const CefRect& rect : characterBounds) {
        bounds.push_back(SceneRect(rect));
    }
    // The bounds keep the order of characterBounds, and an empty list is still reported, since the
    // range may have changed without any rectangles.
    sceneService->OnImeCompositionRangeChanged(range, std::move(bounds));
}

void BrowserService::OnImeStateChanged(int32_t inputType, qel::basic_string text) {
    if (sceneService) {
        sceneService->OnImeStateChanged(inputType, text);
    }
}

void BrowserService::OnImeCompositionCanceled() {
    if (sceneService) {
        sceneService->OnImeCompositionCanceled();
    }
}

void BrowserService::OnTextSelectionChanged(qel::basic_string text, int32_t offset,
                                            vrx::scene::Range range) {
    if (sceneService) {
        sceneService->OnTextSelectionChanged(std::move(text), offset, range);
    }
}

void BrowserService::OnSelectionBoundsChanged(CefRect anchor, CefRect focus, bool anchorFirst) {
    if (sceneService) {
        // Both ends are converted the same way, and anchorFirst goes through untouched because the
        // rectangles alone do not carry that order.
        sceneService->OnSelectionBoundsChanged(SceneRect(anchor), SceneRect(focus), anchorFirst);
    }
}

void BrowserService::OnPermissionsCleared() {
    SendToClient(messageSerializer.WritePermissionsCleared());
}

void BrowserService::OnResetCompleted() {
    SendToClient(messageSerializer.WriteReset());
}

}  // namespace browser
}  // namespace vrx
