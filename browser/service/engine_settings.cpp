/*
 * Derives what the engine needs at start from the browser configuration: the settings structure,
 * the extra command-line switches, and the version and log path strings that go into the settings.
 * The functions hold no state. ComposeProductVersion and EngineLogFilePath come first, since
 * ComposeCefSettings takes their results as arguments. AppendBrowserSwitches works on the engine's
 * own command line and leaves switches that are already there as they are.
 */
#include "browser/service/engine_settings.h"

#include "browser/host/cef_text.h"
#include "core/qz/format.h"

namespace vrx {
namespace browser {

namespace {

// The position is the configured locale number, so entries must not be sorted or merged. The
// repeated "es" is needed: 3 and 4 both give Spanish, and without it 5 would no longer give "fr".
constexpr const char* kLocaleCodes[] = {
    "de", "en-GB", "en-US", "es",    "es", "fr", "it",    "ja",
    "ko", "pl",    "pt-BR", "pt-PT", "ru", "th", "zh-CN", "zh-TW",
};
constexpr int32_t kLocaleCount =
    static_cast<int32_t>(sizeof(kLocaleCodes) / sizeof(kLocaleCodes[0]));
constexpr const char* kDefaultLocale = "en-US";

constexpr const char* kProductName = "VornhaleBrowser";
constexpr const char* kEngineVersion = " Chrome/83.0.4103.106";

bool IsControl(char c) {
    // Plain char may be signed; without the cast the bytes of non-ASCII UTF-8 text would be
    // negative, fall below 0x20 and be removed.
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

void AppendIfAbsent(CefCommandLine& commandLine, const char* name) {
    if (!commandLine.HasSwitch(name)) {
        commandLine.AppendSwitch(name);
    }
}

}  // namespace

qel::basic_string LocaleCodeFromIndex(int32_t index) {
    if (index < 0 || index >= kLocaleCount) {
        return qel::basic_string(kDefaultLocale);
    }
    return qel::basic_string(kLocaleCodes[index]);
}

qel::basic_string ComposeProductVersion(const qel::basic_string& userAgentToken) {
    qel::basic_string version(kProductName);
    version += '/';
    version += qel::to_string(VRX_VERSION_MAJOR);
    version += '.';
    version += qel::to_string(VRX_VERSION_MINOR);
    version += '.';
    version += qel::to_string(VRX_VERSION_PATCH);
    version += '.';
    version += qel::to_string(VRX_VERSION_BUILD);
    version += kEngineVersion;
    if (!userAgentToken.empty()) {
        version += ' ';
        for (char c : userAgentToken) {
            // Control characters are left out so that a line break cannot get into the user agent,
            // which is built from this string.
            if (!IsControl(c)) {
                version += c;
            }
        }
    }
    return version;
}

qel::basic_string EngineLogFilePath(const qel::basic_string& logFolder,
                                    const qel::basic_string& logTimestamp) {
    if (logFolder.empty()) {
        return qel::basic_string();
    }
    qel::basic_string path(logFolder);
    // No separator is added, so logFolder has to end with one.
    path += "CEF-";
    path += logTimestamp;
    path += ".log";
    return path;
}

CefSettings ComposeCefSettings(const BrowserConfig& config, const qel::basic_string& productVersion,
                               const qel::basic_string& engineLogFile) {
    CefSettings settings;
    settings.windowless_rendering_enabled = 1;
    // With both this and the external pump off, the host has to run the engine's message loop
    // itself.
    settings.multi_threaded_message_loop = 0;
    settings.external_message_pump = 0;
    settings.persist_session_cookies = 0;
    settings.log_severity = LOGSEVERITY_WARNING;
    settings.ignore_certificate_errors = config.allowAllCerts ? 1 : 0;
    settings.background_color = GetCefColor(config.backgroundColor);
    settings.locale = ToCef(LocaleCodeFromIndex(config.webkitLocale));
    // Otherwise cache_path stays empty and the engine keeps its cache in memory only.
    if (config.enableLocalStorage && !config.cachePath.empty()) {
        // A folder that does not exist yet is created by the engine under the name as given.
        qel::basic_string cachePath(config.cachePath);
        ResolveFinalPath(config.cachePath, &cachePath);
        settings.cache_path = ToCef(cachePath);
    }
    settings.product_version = ToCef(productVersion);
    settings.log_file = ToCef(engineLogFile);
    return settings;
}

void AppendBrowserSwitches(CefRefPtr<CefCommandLine> commandLine, const BrowserConfig& config,
                           uint64_t gpuLuid) {
    if (!commandLine) {
        return;
    }
    CefCommandLine& line = *commandLine;
    AppendIfAbsent(line, "enable-smooth-scrolling");
    // This looks at the switches the command line came with. It has to run before the last line
    // adds "disable-extensions", or "disable-surfaces" would not be added.
    if (!line.HasSwitch("disable-extensions") && !line.HasSwitch("disable-pdf-extension")) {
        AppendIfAbsent(line, "disable-surfaces");
    }
    AppendIfAbsent(line, "enable-system-flash");
    if (!config.enableLocalStorage) {
        AppendIfAbsent(line, "disable-gpu-shader-disk-cache");
    }
    if (!config.enableHardwareAcceleration) {
        AppendIfAbsent(line, "disable-gpu");
        AppendIfAbsent(line, "disable-gpu-compositing");
    }
    // A LUID of 0 means that no adapter was chosen; the value is passed in decimal.
    if (config.useSharedTexture && gpuLuid != 0 && !line.HasSwitch("gl-use-gpu-with-luid")) {
        line.AppendSwitchWithValue("gl-use-gpu-with-luid",
                                   ToCef(qel::to_string(static_cast<unsigned long long>(gpuLuid))));
    }
    AppendIfAbsent(line, "use-mock-keychain");
    AppendIfAbsent(line, "disable-extensions");
}

qel::basic_string StripLongPathPrefix(const qel::basic_string& finalPath) {
    static constexpr char kLongPrefix[] = "\\\\?\\";
    static constexpr char kUncPrefix[] = "\\\\?\\UNC\\";
    constexpr uint64_t kLongLength = sizeof(kLongPrefix) - 1;
    constexpr uint64_t kUncLength = sizeof(kUncPrefix) - 1;
    // The UNC form is tested first because it also begins with the shorter prefix, which would
    // leave "UNC\server\share".
    if (finalPath.starts_with(kUncPrefix, kUncLength)) {
        // "\\?\UNC\server\share" names "\\server\share".
        qel::basic_string path("\\\\");
        path.append(finalPath.c_str() + kUncLength, finalPath.size() - kUncLength);
        return path;
    }
    if (finalPath.starts_with(kLongPrefix, kLongLength)) {
        // "\\?\C:\cache" becomes "C:\cache".
        return finalPath.substr(kLongLength);
    }
    return finalPath;
}

}  // namespace browser
}  // namespace vrx
