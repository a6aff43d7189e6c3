#pragma once

// The browser settings of one run: what the client's configuration message carries, plus the
// fields the browser service fills in itself. A record that no message has filled holds the
// defaults below.

#include <cstdint>

#include "core/json/object_writer.h"
#include "core/qel/string.h"
#include "scene/protocol.h"

namespace vrx {
namespace browser {

struct BrowserConfig {
    // Appended to the product version in the user agent.
    qel::basic_string userAgentToken;
    bool allowAllCerts = false;
    bool enableLocalStorage = false;
    bool enablePlugins = false;
    bool enableJavascriptConsoleMessages = false;
    qel::basic_string startUrl = "about:blank";
    qel::basic_string cachePath;
    // The next five are never carried by the message; the browser handler only logs them.
    qel::basic_string vornhaleErrorPath;
    qel::basic_string crashReportPath;
    bool generateCrashReport = true;
    bool showCrashDialog = false;
    bool triggerServiceDebugCrashOnLaunch = false;
    // Taken from the scene service's command-line option, not from the message.
    bool useSharedTexture = false;
    int32_t remoteDebugPort = 0;
    vrx::scene::Color backgroundColor;
    // Index into the locale table.
    int32_t webkitLocale = 2;
    bool showNativeScrollBar = false;
    bool enableHardwareAcceleration = true;
    // Tick of the service loop, in milliseconds.
    int32_t serviceProcessIntervalMs = 10;
};

// The colour as the engine takes it: a << 24 | r << 16 | g << 8 | b.
uint32_t GetCefColor(const vrx::scene::Color& color);

// Reads the members of the client's configuration message (the root object of the parsed text)
// into config, which should start from the defaults; fields the message does not carry are left
// as they are. Returns false, logged on "VRX_Browser", when a required member is missing or of
// another type than the message defines (a mistyped member counts as missing, so a refused
// message is never half applied): config is then unchanged.
bool ReadBrowserConfigMembers(const vrx::json::Value& message, BrowserConfig* config);

}  // namespace browser
}  // namespace vrx
