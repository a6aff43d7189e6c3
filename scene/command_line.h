#pragma once

// The browser process's command line, as the scene client starts it:
//     --client=PID --uid=N --width=W --height=H --cachepath="C:\..." --nocrashreport ...
// Only arguments that begin with "--" count; "--key" alone is a flag, "--key=value" splits at the
// first "=". Parsing never fails: missing options keep their defaults and the callers decide
// what is required.

#include <cstdint>

#include "core/qel/map.h"
#include "core/qel/string.h"
#include "core/qel/vector.h"

namespace vrx {
namespace scene {

struct ServiceCommandLine {
    int32_t client = 0;  // "client": the scene client's process id
    int32_t uid = 0;     // "uid": the instance number
    // Initial scene size in pixels, stored as given: zero and negative values are possible here
    // and must be checked wherever they become a size.
    int32_t width = 0;                    // "width"
    int32_t height = 0;                   // "height"
    qel::basic_string cachePath;          // "cachepath": folder for the log files
    qel::basic_string vornhaleErrorPath;  // "vornhaleerrorpath": folder of the crash reporter
    qel::basic_string crashReportPath;    // "crashreportpath": base folder for crash reports
    bool generateCrashReport = true;      // cleared by "nocrashreport"
    bool showCrashDialog = true;          // cleared by "nocrashdialog"
    bool triggerServiceDebugCrashOnLaunch = false;  // set by "crashme"
    bool useSharedTexture = false;                  // set by "usesharedtexture"
    uint64_t gpuLuid = 0;  // "gpuluid": locally unique id of the graphics adapter, 64 bits
};

using CommandLineOptions = qel::map<qel::basic_string, qel::basic_string>;

// Every "--key[=value]" argument, index 0 included; a later key replaces an earlier one. Keys
// are case-sensitive. A non-positive argc or a null argv gives an empty map.
CommandLineOptions TokenizeCommandLine(int32_t argc, const char* const* argv);

// The options applied to the defaults. Unknown keys are logged at INFO on "VRX_Scene".
ServiceCommandLine ParseServiceCommandLine(int32_t argc, const char* const* argv);

// Decimal text to 64 bits with the rules of the 32-bit options: leading blanks, one optional
// sign, digits up to the first other character; an overflow saturates (0 after a minus sign),
// a minus sign negates modulo 2^64, no digits gives 0.
uint64_t ParseCommandLineUInt64(const qel::basic_string& text);

#if defined(_WIN32)
// The process's arguments in UTF-8. The runtime's narrow argument vector is in the ANSI code
// page, which cannot hold every path (a user folder such as C:\Users\José on a machine whose
// code page lacks the letter); this one is built from the wide command line instead.
class Utf8CommandLine {
public:
    Utf8CommandLine() = default;
    Utf8CommandLine(const Utf8CommandLine&) = delete;
    Utf8CommandLine& operator=(const Utf8CommandLine&) = delete;

    // Splits a wide command line the way the runtime does and converts each argument to UTF-8
    // (an unpaired surrogate becomes U+FFFD). False when it cannot be split; then empty.
    bool Init(const wchar_t* commandLine);
    // The same for the process's own command line.
    bool InitFromProcess();

    int32_t argc() const { return static_cast<int32_t>(arguments_.size()); }
    // argc() entries followed by a null pointer; valid while this object lives.
    char** argv() { return pointers_.data(); }

private:
    qel::vector<qel::basic_string> arguments_;
    qel::vector<char*> pointers_;
};
#endif

}  // namespace scene
}  // namespace vrx
