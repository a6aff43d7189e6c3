// Parses its own command line the way the host does and tells, through its exit code, whether
// "cachepath" arrived intact: bit 0 set when the UTF-8 vector built from the wide command line
// got it wrong, bit 1 set when the runtime's narrow vector got it wrong. The expected path is
// given as the hex digits of its UTF-8 bytes in "--expect".

#include <cstdio>
#include <cstring>
#include <string>

#include "scene/command_line.h"

namespace {

std::string Hex(const char* text) {
    std::string hex;
    char digits[3];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        std::snprintf(digits, sizeof(digits), "%02X", *p);
        hex += digits;
    }
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    vrx::scene::Utf8CommandLine utf8;
    if (!utf8.InitFromProcess()) {
        return 4;
    }
    const vrx::scene::CommandLineOptions options =
        vrx::scene::TokenizeCommandLine(utf8.argc(), utf8.argv());
    const auto expect = options.find("expect");
    if (expect == options.end()) {
        return 8;
    }
    const std::string expected(expect->second.c_str());

    int result = 0;
    const vrx::scene::ServiceCommandLine wide =
        vrx::scene::ParseServiceCommandLine(utf8.argc(), utf8.argv());
    if (Hex(wide.cachePath.c_str()) != expected || wide.client != 5) {
        result |= 1;
    }
    const vrx::scene::ServiceCommandLine narrow = vrx::scene::ParseServiceCommandLine(argc, argv);
    if (Hex(narrow.cachePath.c_str()) != expected) {
        result |= 2;
    }
    return result;
}
