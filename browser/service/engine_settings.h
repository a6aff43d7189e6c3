#pragma once

// What the browser service hands the engine when it starts it on the client's configuration:
// the engine settings, the product version that leads the user agent, the engine's own log file
// and the switches of the engine's command line. Pure functions of the configuration, so that
// each rule can be checked without starting the engine.

#include <cstdint>

#include "browser/service/browser_config.h"
#include "core/qel/string.h"
#include "engine/cef.h"

// The program's version, four numbers fixed when the program is built; a build may set them
// from outside.
#ifndef VRX_VERSION_MAJOR
#define VRX_VERSION_MAJOR 1
#endif
#ifndef VRX_VERSION_MINOR
#define VRX_VERSION_MINOR 0
#endif
#ifndef VRX_VERSION_PATCH
#define VRX_VERSION_PATCH 0
#endif
#ifndef VRX_VERSION_BUILD
#define VRX_VERSION_BUILD 0
#endif

namespace vrx {
namespace browser {

// The engine's locale code for the configuration's locale index; every index outside the table,
// negative ones included, gives "en-US".
qel::basic_string LocaleCodeFromIndex(int32_t index);

// "VornhaleBrowser/" + the program's version + " Chrome/83.0.4103.106", then a blank and the
// client's token when it is not empty. Control characters (0-31 and 127) are left out of the
// token: the text becomes the User-Agent header of every request, where a line break would
// start a header of the client's choosing.
qel::basic_string ComposeProductVersion(const qel::basic_string& userAgentToken);

// The engine's log file beside the program's: folder + "CEF-" + timestamp + ".log". The folder
// ends in a separator; an empty folder (no program log) gives an empty path, which keeps the
// engine from writing a log file.
qel::basic_string EngineLogFilePath(const qel::basic_string& logFolder,
                                    const qel::basic_string& logTimestamp);

// EngineLogFilePath for the program log of this run (LogFileWriter's folder and time stamp);
// empty when the program has no log file, as on the host build.
qel::basic_string ProgramEngineLogFilePath();

// The engine settings for a configuration: windowless, the engine's loop driven by the service
// loop, warnings and worse in the engine log, the configuration's certificate rule, background
// colour and locale, and the cache path only when local storage is on and a path is given (its
// final path name when ResolveFinalPath finds one, else the path as given). Every other member
// keeps the engine's default.
CefSettings ComposeCefSettings(const BrowserConfig& config, const qel::basic_string& productVersion,
                               const qel::basic_string& engineLogFile);

// Appends the browser switches to the engine's command line, each only when the line does not
// carry it yet. gpuLuid is the adapter the scene client renders on (0: none given); it is
// passed to the engine only with shared textures. An empty command line is left alone.
void AppendBrowserSwitches(CefRefPtr<CefCommandLine> commandLine, const BrowserConfig& config,
                           uint64_t gpuLuid);

// The final path name of an existing file or folder (links resolved, in the form the file
// system keeps it). On success *out is replaced; on any failure (invalid UTF-8, a path that does
// not exist or cannot be opened, a name too long) it is left as it was.
bool ResolveFinalPath(const qel::basic_string& path, qel::basic_string* out);

// Drops the long-path prefix from a final path name: "\\?\C:\x" gives "C:\x", and the network
// form "\\?\UNC\server\share\x" gives "\\server\share\x". A path without the prefix is returned
// unchanged.
qel::basic_string StripLongPathPrefix(const qel::basic_string& finalPath);

}  // namespace browser
}  // namespace vrx
