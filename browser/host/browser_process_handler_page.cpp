// The browser handler's page events: title, audio, console lines and the calls pages make to
// functions the client registered.
#include <cstring>

#include "browser/host/browser_process_handler.h"
#include "browser/host/cef_text.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace {

constexpr const char* kChannel = "VRX_Browser";
// Fed by the renderer's scroll-size script in every main frame.
constexpr const char* kScrollableSizeFunction = "onScrollableSizeChange";

}  // namespace

void BrowserProcessHandler::OnTitleChange(CefRefPtr<CefBrowser> source, const CefString& title) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnTitleChange");
    listener->OnTitleChange(ToUtf8(title));
}

// Forwards the new state as given; true means the page has become audible.
void BrowserProcessHandler::OnAudioStateChange(CefRefPtr<CefBrowser> source, bool audible) {
    VRX_LOG(INFO, kChannel, "[BrowserProcessHandler] OnAudioStateChange wasAudible:%s",
            audible ? "true" : "false");
    listener->OnAudioStateChange(audible);
}

bool BrowserProcessHandler::OnConsoleMessage(CefRefPtr<CefBrowser> source, cef_log_severity_t level,
                                             const CefString& message, const CefString& sourceUrl,
                                             int line) {
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] OnConsoleMessage");
    listener->OnConsoleMessage(level, ToUtf8(message), ToUtf8(sourceUrl), line);
    // False leaves the message to the engine's own console output as well, so the listener
    // observes it without consuming it.
    return false;
}

// Calls from page script arrive here by name. One name is reserved for the scroll-size script and
// becomes OnScrollableSizeChanged; the others go to the listener with their arguments unchanged.
void BrowserProcessHandler::OnRegisteredFunctionCalled(const qel::basic_string& functionName,
                                                       const qel::vector<JSVariable>& arguments) {
    VRX_LOG(DEBUG, kChannel, "[BrowserProcessHandler] OnRegisteredFunctionCalled func:%s",
            functionName);
    // The lengths are compared first, so memcmp stays inside both strings and a longer name that
    // merely starts the same does not match.
    if (functionName.size() == strlen(kScrollableSizeFunction) &&
        memcmp(functionName.c_str(), kScrollableSizeFunction, functionName.size()) == 0) {
        // Page script can call this function with anything, so the count and both types are tested
        // before GetDouble. Arguments 1280.7 and 3000.0 are reported as {1280, 3000}, because the
        // conversion drops the fraction and clamps values outside the 32-bit range.
        if (arguments.size() == 2 && arguments[0].IsDouble() && arguments[1].IsDouble()) {
            listener->OnScrollableSizeChanged(
                vrx::scene::Vec2D(DoubleToInt32Saturated(arguments[0].GetDouble()),
                                  DoubleToInt32Saturated(arguments[1].GetDouble())));
        } else {
            VRX_LOG(ERROR, kChannel,
                    "Received special JS function with invalid args | Func name: '%s'",
                    kScrollableSizeFunction);
        }
        // The reserved name ends here even when its arguments were rejected, so the client does
        // not see it as a registered function.
        return;
    }
    listener->OnRegisteredFunctionCalled(functionName, arguments);
}

}  // namespace browser
}  // namespace vrx
