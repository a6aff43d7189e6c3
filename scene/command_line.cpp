/*
 * Turns the raw argument vector into a ServiceCommandLine in two steps: the tokenizer keeps the
 * arguments that begin with "--" as a map of key to value, then the parser walks that map and sets
 * one field per known key. Numbers go through a 32-bit or a 64-bit conversion, and paths lose
 * their quotes. No parsing state outlives a call, and a field whose key is absent keeps its
 * default.
 */
#include "scene/command_line.h"

#include <cstring>
#include <utility>

#include "core/log/log.h"
#include "core/qz/format.h"

namespace vrx {
namespace scene {

namespace {

constexpr const char* kChannel = "VRX_Scene";

// The lengths are compared first, so memcmp stays inside both strings and a mere prefix does not
// match.
bool KeyIs(const qel::basic_string& key, const char* name) {
    const uint64_t length = std::strlen(name);
    return key.size() == length && std::memcmp(key.data(), name, length) == 0;
}

// The 32 bits of the conversion, stored as they are (so "-1" becomes 2^32 - 1 as unsigned).
int32_t ToInt32(const qel::basic_string& value) {
    return static_cast<int32_t>(qel::stoul(value, nullptr, 10));
}

// A value in double quotes loses its first and last character, whatever the last one is.
qel::basic_string StripQuotes(const qel::basic_string& value) {
    if (value.empty() || value[0] != '"') {
        return value;
    }
    // A lone quote is handled apart, because size() - 2 would wrap round for one character.
    if (value.size() == 1) {
        return qel::basic_string();
    }
    return value.substr(1, value.size() - 2);
}

bool IsBlank(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

}  // namespace

uint64_t ParseCommandLineUInt64(const qel::basic_string& text) {
    const char* p = text.c_str();
    while (IsBlank(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // The division finds an overflow before it happens. With value 1844674407370955161, a
        // digit 5 passes and gives exactly UINT64_MAX, while a digit 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            overflow = true;
        } else if (!overflow) {
            value = value * 10 + digit;
        }
    }
    // Digits after the overflow were still consumed, but the flag kept them from changing value.
    if (overflow) {
        return negative ? 0 : UINT64_MAX;
    }
    return negative ? 0 - value : value;
}

CommandLineOptions TokenizeCommandLine(int32_t argc, const char* const* argv) {
    CommandLineOptions options;
    if (argc <= 0 || argv == nullptr) {
        return options;
    }
    for (int32_t i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        qel::basic_string argument(argv[i]);
        if (!argument.starts_with("--")) {
            continue;
        }
        const uint64_t equals = argument.find('=');
        if (equals == qel::basic_string::npos) {
            options.insert_or_assign(argument.substr(2), qel::basic_string());
        } else {
            // equals >= 2: the leading "--" holds no "=".
            options.insert_or_assign(argument.substr(2, equals - 2), argument.substr(equals + 1));
        }
    }
    return options;
}

ServiceCommandLine ParseServiceCommandLine(int32_t argc, const char* const* argv) {
    ServiceCommandLine result;
    const CommandLineOptions options = TokenizeCommandLine(argc, argv);
    // The map holds each key once and each known key sets its own field, so the order of the walk
    // does not affect the result.
    for (const auto& option : options) {
        const qel::basic_string& key = option.first;
        const qel::basic_string& value = option.second;
        if (KeyIs(key, "client")) {
            result.client = ToInt32(value);
        } else if (KeyIs(key, "uid")) {
            result.uid = ToInt32(value);
        } else if (KeyIs(key, "width")) {
            result.width = ToInt32(value);
        } else if (KeyIs(key, "height")) {
            result.height = ToInt32(value);
        } else if (KeyIs(key, "cachepath")) {
            result.cachePath = StripQuotes(value);
        } else if (KeyIs(key, "vornhaleerrorpath")) {
            result.vornhaleErrorPath = StripQuotes(value);
        } else if (KeyIs(key, "crashreportpath")) {
            result.crashReportPath = StripQuotes(value);
        } else if (KeyIs(key, "nocrashreport")) {
            // Flags act by their presence alone: the value is not looked at, so
            // "--nocrashreport=0" clears the field as well.
            result.generateCrashReport = false;
        } else if (KeyIs(key, "nocrashdialog")) {
            result.showCrashDialog = false;
        } else if (KeyIs(key, "crashme")) {
            result.triggerServiceDebugCrashOnLaunch = true;
        } else if (KeyIs(key, "usesharedtexture")) {
            result.useSharedTexture = true;
        } else if (KeyIs(key, "gpuluid")) {
            // An adapter LUID is 64 bits; reading it as 32 would name another adapter.
            result.gpuLuid = ParseCommandLineUInt64(value);
        } else {
            VRX_LOG(INFO, kChannel, "Unknown command line argument. | Arg: '%s'", key);
        }
    }
    return result;
}

}  // namespace scene
}  // namespace vrx
