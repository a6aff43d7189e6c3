// Feeds arbitrary argument vectors to the command-line parser: the input is split at every
// newline into arguments (an embedded NUL ends its argument early, as it would in argv).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            arguments.emplace_back();
        } else {
            arguments.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    const int32_t argc = static_cast<int32_t>(arguments.size());

    const vrx::scene::CommandLineOptions options =
        vrx::scene::TokenizeCommandLine(argc, argv.data());
    if (options.size() > arguments.size()) {
        std::abort();
    }
    const vrx::scene::ServiceCommandLine line =
        vrx::scene::ParseServiceCommandLine(argc, argv.data());
    // A path never grows while its quotes are stripped.
    for (const qel::basic_string* path :
         {&line.cachePath, &line.vornhaleErrorPath, &line.crashReportPath}) {
        if (path->size() > size) {
            std::abort();
        }
    }
    vrx::scene::ParseCommandLineUInt64(
        qel::basic_string(reinterpret_cast<const char*>(data), size));
    return 0;
}
