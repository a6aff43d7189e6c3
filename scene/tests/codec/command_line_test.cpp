/*
 * Pins down how an argument vector becomes service settings: number parsing, quote stripping,
 * flags, duplicates and unknown keys. Parse runs the parser under a log recorder and returns
 * settings and messages together, so a test can check both what was stored and what was reported.
 * The last two tests call the tokenizer and the number parser directly, without the settings on
 * top.
 */
#include "scene/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/tests/codec/log_recorder.h"

namespace vrx {
namespace scene {
namespace {

using Lines = std::vector<std::string>;

struct Parsed {
    ServiceCommandLine line;
    Lines log;
};

// The recorder must exist before the parse and be read after it, so that log holds just what this
// parse reported.
Parsed Parse(std::vector<const char*> args) {
    testing::LogRecorder log("VRX_Scene");
    Parsed parsed;
    parsed.line = ParseServiceCommandLine(static_cast<int32_t>(args.size()), args.data());
    parsed.log = log.Messages();
    return parsed;
}

// Copies by length, so a NUL inside the string would show up in a comparison.
std::string S(const qel::basic_string& s) {
    return std::string(s.c_str(), s.size());
}

void ExpectDefaults(const ServiceCommandLine& line) {
    EXPECT_EQ(line.client, 0);
    EXPECT_EQ(line.uid, 0);
    EXPECT_EQ(line.width, 0);
    EXPECT_EQ(line.height, 0);
    EXPECT_TRUE(line.cachePath.empty());
    EXPECT_TRUE(line.vornhaleErrorPath.empty());
    EXPECT_TRUE(line.crashReportPath.empty());
    // Crash reports and the crash dialog are on by default; their arguments can only turn them
    // off.
    EXPECT_TRUE(line.generateCrashReport);
    EXPECT_TRUE(line.showCrashDialog);
    EXPECT_FALSE(line.triggerServiceDebugCrashOnLaunch);
    EXPECT_FALSE(line.useSharedTexture);
    EXPECT_EQ(line.gpuLuid, 0u);
}

TEST(ServiceCommandLineTest, NothingGivenKeepsEveryDefault) {
    // A count of zero or below must be handled without touching the null vector.
    ExpectDefaults(ParseServiceCommandLine(0, nullptr));
    ExpectDefaults(ParseServiceCommandLine(-1, nullptr));
    // A null entry within the count is skipped.
    const char* nothing[] = {nullptr};
    ExpectDefaults(ParseServiceCommandLine(1, nothing));
    // The program path does not start with two dashes, so it is neither an option nor logged as an
    // unknown one.
    const Parsed program = Parse({"C:\\Program Files\\host.exe"});
    ExpectDefaults(program.line);
    EXPECT_TRUE(program.log.empty());
}

TEST(ServiceCommandLineTest, ATypicalStart) {
    const Parsed p =
        Parse({"host.exe", "--client=42", "--uid=7", "--width=800", "--height=600",
               "--cachepath=\"C:\\Users\\a b\\cache\"", "--vornhaleerrorpath=C:\\Tools",
               "--crashreportpath=\"D:\\crash\"", "--nocrashreport", "--nocrashdialog",
               "--usesharedtexture", "--gpuluid=12345"});
    EXPECT_EQ(p.line.client, 42);
    EXPECT_EQ(p.line.uid, 7);
    EXPECT_EQ(p.line.width, 800);
    EXPECT_EQ(p.line.height, 600);
    // No shell has split these arguments, so the quotes reach the parser and it must remove them;
    // the space inside survives.
    EXPECT_EQ(S(p.line.cachePath), "C:\\Users\\a b\\cache");
    EXPECT_EQ(S(p.line.vornhaleErrorPath), "C:\\Tools");
    EXPECT_EQ(S(p.line.crashReportPath), "D:\\crash");
    EXPECT_FALSE(p.line.generateCrashReport);
    EXPECT_FALSE(p.line.showCrashDialog);
    EXPECT_FALSE(p.line.triggerServiceDebugCrashOnLaunch);
    EXPECT_TRUE(p.line.useSharedTexture);
    EXPECT_EQ(p.line.gpuLuid, 12345u);
    EXPECT_TRUE(p.log.empty());
}

TEST(ServiceCommandLineTest, NumberRules) {
    struct Case {
        const char* argument;
        uint32_t client;  // the 32 bits stored
    };
    // Digits are read until the first other character, so "0x10" stops at the x and gives 0. A
    // minus sign wraps modulo 2^32: -5 is 4294967296 - 5 = 0xFFFFFFFB. Past 32 bits the value
    // sticks at 0xFFFFFFFF, but with a minus sign it becomes 0, not the 1 that negating 0xFFFFFFFF
    // would give.
    const Case cases[] = {
        {"--client=12abc", 12},
        {"--client=abc", 0},
        {"--client=", 0},
        {"--client", 0},
        {"--client=  \t5", 5},
        {"--client=+5", 5},
        {"--client=-1", 0xFFFFFFFFu},
        {"--client=-5", 0xFFFFFFFBu},
        {"--client=4294967295", 0xFFFFFFFFu},
        {"--client=4294967296", 0xFFFFFFFFu},  // saturates
        {"--client=99999999999999999999999", 0xFFFFFFFFu},
        {"--client=-4294967296", 0},  // saturates, led by a minus sign
        {"--client=0x10", 0},
        {"--client=2147483648", 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const Parsed p = Parse({c.argument});
        // The field is signed, so 2147483648 is stored as a negative number; the cast compares the
        // bits.
        EXPECT_EQ(static_cast<uint32_t>(p.line.client), c.client);
        // An unreadable number quietly becomes 0 and leaves no log line.
        EXPECT_TRUE(p.log.empty());
    }
    EXPECT_EQ(static_cast<uint32_t>(Parse({"--width=-1"}).line.width), 0xFFFFFFFFu);
    EXPECT_EQ(Parse({"--height=-1"}).line.height, -1);
    EXPECT_EQ(Parse({"--uid=0"}).line.uid, 0);
}

// The adapter id is 64 bits wide; nothing is cut to 32.
TEST(ServiceCommandLineTest, GpuLuidKeepsAllSixtyFourBits) {
    struct Case {
        const char* argument;
        uint64_t luid;
    };
    // The first two values would show a cut to 32 bits: 81604378624 is 19 * 2^32, whose low half
    // is 0.
    const Case cases[] = {
        {"--gpuluid=4294967296", 4294967296ull},
        {"--gpuluid=81604378624", 0x1300000000ull},
        {"--gpuluid=18446744073709551615", UINT64_MAX},
        {"--gpuluid=18446744073709551616", UINT64_MAX},  // saturates
        {"--gpuluid=-18446744073709551616", 0},
        {"--gpuluid=-1", UINT64_MAX},
        {"--gpuluid=77xyz", 77},
        {"--gpuluid=xyz", 0},
        {"--gpuluid", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(Parse({c.argument}).line.gpuLuid, c.luid);
    }
}

TEST(ServiceCommandLineTest, QuoteStrippingOfPaths) {
    struct Case {
        const char* argument;
        const char* path;
    };
    // Only a leading quote triggers stripping, and then both end characters go: "ab with a leading
    // quote loses the quote and the b. A lone quote is first and last at once and must give an
    // empty path.
    const Case cases[] = {
        {"--cachepath=\"C:\\cache\"", "C:\\cache"},
        {"--cachepath=\"x", ""},  // first and last removed, whatever the last is
        {"--cachepath=\"", ""},
        {"--cachepath=\"\"", ""},
        {"--cachepath=\"ab", "a"},
        {"--cachepath=C:\\cache\"", "C:\\cache\""},  // no leading quote: unchanged
        {"--cachepath=", ""},
        {"--cachepath", ""},
        {"--cachepath=a=b", "a=b"},
        {"--cachepath=C:\\Users\\Jos\xc3\xa9\\cache", "C:\\Users\\Jos\xc3\xa9\\cache"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(S(Parse({c.argument}).line.cachePath), c.path);
    }
    EXPECT_EQ(S(Parse({"--vornhaleerrorpath=\"C:\\v\""}).line.vornhaleErrorPath), "C:\\v");
    EXPECT_EQ(S(Parse({"--crashreportpath=\"C:\\r\""}).line.crashReportPath), "C:\\r");
    // Numbers are never stripped.
    EXPECT_EQ(Parse({"--client=\"5\""}).line.client, 0);
}

// The key's presence alone counts, so "--crashme=false" still sets the crash trigger and
// "--nocrashreport=0" still turns reports off.
TEST(ServiceCommandLineTest, FlagsIgnoreTheirValues) {
    const Parsed p = Parse(
        {"--nocrashreport=0", "--nocrashdialog=false", "--crashme=false", "--usesharedtexture=no"});
    EXPECT_FALSE(p.line.generateCrashReport);
    EXPECT_FALSE(p.line.showCrashDialog);
    EXPECT_TRUE(p.line.triggerServiceDebugCrashOnLaunch);
    EXPECT_TRUE(p.line.useSharedTexture);
}

// Options are kept by key, and a later value replaces the earlier one without a message.
TEST(ServiceCommandLineTest, ALaterDuplicateWins) {
    EXPECT_EQ(Parse({"--uid=1", "--uid=2"}).line.uid, 2);
    EXPECT_EQ(S(Parse({"--cachepath=a", "--cachepath=b"}).line.cachePath), "b");
    // The program path is examined like any other argument.
    EXPECT_EQ(Parse({"--uid=3"}).line.uid, 3);
}

// Keys are case-sensitive and sorted by byte value: the empty key, then capitals, then small
// letters. "--" and "--=x" share the empty key and give one line between them. Arguments without
// two leading dashes are dropped with no message, and the logged text is the key without its
// value.
TEST(ServiceCommandLineTest, UnknownKeysAreLoggedInKeyOrder) {
    const Parsed p = Parse({"--zeta=1", "--CLIENT=5", "--url=a=b", "--alpha", "--", "--=x",
                            "-client=5", "client=5", "", "--client=9"});
    EXPECT_EQ(p.line.client, 9);
    const Lines expected = {
        "Unknown command line argument. | Arg: ''",
        "Unknown command line argument. | Arg: 'CLIENT'",
        "Unknown command line argument. | Arg: 'alpha'",
        "Unknown command line argument. | Arg: 'url'",
        "Unknown command line argument. | Arg: 'zeta'",
    };
    EXPECT_EQ(p.log, expected);
    EXPECT_EQ(Parse({"--CLIENT=5"}).line.client, 0);
}

// The parser does not reject a start without a client or uid. Absent, zero and unreadable values
// all end as 0, so the caller has to test both fields.
TEST(ServiceCommandLineTest, ClientOrUidMissingOrZeroIsLeftToTheCaller) {
    struct Case {
        std::vector<const char*> args;
        bool bothSet;
    };
    const Case cases[] = {
        {{"host.exe", "--client=5", "--uid=1"}, true},
        {{"host.exe", "--uid=1"}, false},
        {{"host.exe", "--client=5"}, false},
        {{"host.exe", "--client=0", "--uid=1"}, false},
        {{"host.exe", "--client=5", "--uid=abc"}, false},
        {{"host.exe", "client=5", "uid=1"}, false},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.line.client != 0 && p.line.uid != 0, c.bothSet);
    }
}

TEST(TokenizeCommandLineTest, SplitsAtTheFirstEqualsSign) {
    // The null at index 8 is skipped and does not end the list, since "--z" after it is still
    // found. The key "a" first gets "1=2" and then "last".
    const char* args[] = {"prog", "--a=1=2", "--flag",   "--empty=", "-x=1",
                          "--b=", "--ab=3",  "--a=last", nullptr,    "--z"};
    const CommandLineOptions options = TokenizeCommandLine(10, args);
    std::vector<std::string> entries;
    for (const auto& entry : options) {
        entries.push_back(S(entry.first) + "|" + S(entry.second));
    }
    // A key without an equals sign and one with nothing after it both have an empty value, so the
    // two forms cannot be told apart here.
    const std::vector<std::string> expected = {"a|last", "ab|3", "b|", "empty|", "flag|", "z|"};
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(TokenizeCommandLine(0, args).empty());
}

// Leading blanks are skipped and a trailing one ends the number. A sign without digits gives 0,
// and -2 wraps to 2^64 - 2.
TEST(ParseCommandLineUInt64Test, Rules) {
    EXPECT_EQ(ParseCommandLineUInt64(""), 0u);
    EXPECT_EQ(ParseCommandLineUInt64(" \t 42 "), 42u);
    EXPECT_EQ(ParseCommandLineUInt64("+7"), 7u);
    EXPECT_EQ(ParseCommandLineUInt64("-"), 0u);
    EXPECT_EQ(ParseCommandLineUInt64("-2"), UINT64_MAX - 1);
    EXPECT_EQ(ParseCommandLineUInt64("18446744073709551615"), UINT64_MAX);
    // Read digit by digit, this overflows only on adding the last 6, as 18446744073709551610 still
    // fits. The next value, ten times UINT64_MAX, already overflows in the multiplication.
    EXPECT_EQ(ParseCommandLineUInt64("18446744073709551616"), UINT64_MAX);
    EXPECT_EQ(ParseCommandLineUInt64("184467440737095516150"), UINT64_MAX);
    EXPECT_EQ(ParseCommandLineUInt64("-18446744073709551616"), 0u);
}

}  // namespace
}  // namespace scene
}  // namespace vrx
