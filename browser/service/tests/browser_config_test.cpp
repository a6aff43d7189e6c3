/*
 * Checks how ReadBrowserConfigMembers turns a configuration message into a BrowserConfig, along
 * with the record's defaults, its copying and the packing of its colour. The message tests build
 * on one full member list: they change, drop or append a member, join the list into JSON text and
 * pass it to Read, which parses it and calls the reader. They then compare the record's fields
 * and, where the log matters, count lines through a LogLines object created before the read. A
 * refused message must leave the record untouched, so those tests start from an unfilled record
 * and compare it with the defaults afterwards.
 */
#include "browser/service/browser_config.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/service/tests/json_test_support.h"

namespace vrx {
namespace browser {
namespace {

using testing::LogLines;
using testing::ParsedJson;

// The two texts tell which check refused a message: this one stands for the top-level members, the
// next for the channels inside the colour.
const char kMissing[] = "Received browser initialize event with missing fields.";
const char kMissingColor[] = "Received browser initialize color event with missing fields.";

// A complete configuration message whose values all differ from the defaults.
struct Member {
    std::string name;
    // Raw JSON text, pasted into the message as it stands, so a string value must bring its own
    // quotes.
    std::string value;
};

// Because no value equals its default (16 against 10 for the rate, false against true for hardware
// acceleration), a member the reader skipped shows up as a wrong field.
std::vector<Member> FullMembers() {
    return {
        {"enable_local_storage", "true"},
        {"start_url", "\"https://example.test/start\""},
        {"allow_all_certs", "true"},
        {"enable_plugins", "true"},
        {"user_agent", "\"Token/1.0\""},
        {"background_color", "{\"r\":10,\"g\":20,\"b\":30,\"a\":40}"},
        {"locale", "7"},
        {"show_native_scrollbar", "true"},
        {"enable_javascript_console", "true"},
        {"browser_process_rate", "16"},
        {"enable_hardware_acceleration", "false"},
        {"cache_path", "\"C:/cache\""},
    };
}

// The type member always comes first, so each further member can simply be preceded by a comma,
// and an empty list still gives a valid object.
std::string Message(const std::vector<Member>& members) {
    std::string text = "{\"type\":0";
    for (const Member& m : members) {
        text += ",\"" + m.name + "\":" + m.value;
    }
    return text + "}";
}

// Replaces the value in place and keeps the member order. A name that is not in the list changes
// nothing, so a misspelt one quietly yields the full message.
std::string MessageWith(const std::string& name, const std::string& value) {
    std::vector<Member> members = FullMembers();
    for (Member& m : members) {
        if (m.name == name) {
            m.value = value;
        }
    }
    return Message(members);
}

// As with MessageWith, an unknown name yields the full message, which a test expecting a refusal
// would then report as accepted.
std::string MessageWithout(const std::string& name) {
    std::vector<Member> members;
    for (const Member& m : FullMembers()) {
        if (m.name != name) {
            members.push_back(m);
        }
    }
    return Message(members);
}

// Serves both for an unfilled record and for one whose message was refused; in the second case a
// single field written before the refusal makes it fail. A field added to the record needs a line
// here to be covered.
void ExpectDefaults(const BrowserConfig& c) {
    EXPECT_STREQ(c.userAgentToken.c_str(), "");
    EXPECT_FALSE(c.allowAllCerts);
    EXPECT_FALSE(c.enableLocalStorage);
    EXPECT_FALSE(c.enablePlugins);
    EXPECT_FALSE(c.enableJavascriptConsoleMessages);
    EXPECT_STREQ(c.startUrl.c_str(), "about:blank");
    EXPECT_STREQ(c.cachePath.c_str(), "");
    EXPECT_STREQ(c.vornhaleErrorPath.c_str(), "");
    EXPECT_STREQ(c.crashReportPath.c_str(), "");
    EXPECT_TRUE(c.generateCrashReport);
    EXPECT_FALSE(c.showCrashDialog);
    EXPECT_FALSE(c.triggerServiceDebugCrashOnLaunch);
    EXPECT_FALSE(c.useSharedTexture);
    EXPECT_EQ(c.remoteDebugPort, 0);
    EXPECT_EQ(c.backgroundColor.r, 0);
    EXPECT_EQ(c.backgroundColor.g, 0);
    EXPECT_EQ(c.backgroundColor.b, 0);
    EXPECT_EQ(c.backgroundColor.a, 0);
    EXPECT_EQ(c.webkitLocale, 2);
    EXPECT_FALSE(c.showNativeScrollBar);
    EXPECT_TRUE(c.enableHardwareAcceleration);
    EXPECT_EQ(c.serviceProcessIntervalMs, 10);
}

bool Read(const std::string& text, BrowserConfig* config) {
    // The parse is checked on its own, so that a false result comes from the reader's member
    // checks and not from a badly written test text.
    ParsedJson json(text);
    EXPECT_TRUE(json.ok()) << text;
    return ReadBrowserConfigMembers(json.root(), config);
}

TEST(BrowserConfigTest, UnfilledRecordHoldsTheDefaults) {
    ExpectDefaults(BrowserConfig());
}

TEST(BrowserConfigTest, CopiesOwnTheirStrings) {
    BrowserConfig original;
    // Both strings are too long for inline storage, so a copy that shared the original's heap
    // buffer would show the changes made below.
    original.startUrl = "https://a.test/a-url-longer-than-the-inline-buffer";
    original.userAgentToken = "agent token longer than fifteen";
    BrowserConfig copy = original;
    original.startUrl = "x";
    original.userAgentToken.clear();
    EXPECT_STREQ(copy.startUrl.c_str(), "https://a.test/a-url-longer-than-the-inline-buffer");
    EXPECT_STREQ(copy.userAgentToken.c_str(), "agent token longer than fifteen");
}

TEST(BrowserConfigTest, CefColorPacksAlphaRedGreenBlue) {
    EXPECT_EQ(GetCefColor(vrx::scene::Color()), 0u);
    // Alpha takes the top byte, then red, green and blue: 0x12, 0x34, 0x56 with alpha 0x78 give
    // 0x78123456.
    EXPECT_EQ(GetCefColor(vrx::scene::Color(0x12, 0x34, 0x56, 0x78)), 0x78123456u);
    EXPECT_EQ(GetCefColor(vrx::scene::Color(255, 255, 255, 255)), 0xFFFFFFFFu);
}

TEST(BrowserConfigTest, FullMessageFillsEveryCarriedFieldAndLeavesTheRest) {
    LogLines log;
    BrowserConfig c;
    c.useSharedTexture = true;  // set by the service, not by the message
    c.crashReportPath = "kept";
    ASSERT_TRUE(Read(Message(FullMembers()), &c));
    EXPECT_TRUE(c.enableLocalStorage);
    EXPECT_STREQ(c.startUrl.c_str(), "https://example.test/start");
    EXPECT_TRUE(c.allowAllCerts);
    EXPECT_TRUE(c.enablePlugins);
    EXPECT_STREQ(c.userAgentToken.c_str(), "Token/1.0");
    EXPECT_EQ(c.backgroundColor.r, 10);
    EXPECT_EQ(c.backgroundColor.g, 20);
    EXPECT_EQ(c.backgroundColor.b, 30);
    EXPECT_EQ(c.backgroundColor.a, 40);
    EXPECT_EQ(c.webkitLocale, 7);
    EXPECT_TRUE(c.showNativeScrollBar);
    EXPECT_TRUE(c.enableJavascriptConsoleMessages);
    EXPECT_EQ(c.serviceProcessIntervalMs, 16);
    EXPECT_FALSE(c.enableHardwareAcceleration);
    EXPECT_STREQ(c.cachePath.c_str(), "C:/cache");
    EXPECT_TRUE(c.useSharedTexture);
    EXPECT_STREQ(c.crashReportPath.c_str(), "kept");
    EXPECT_TRUE(c.generateCrashReport);
    EXPECT_EQ(c.remoteDebugPort, 0);
    EXPECT_EQ(log.CountAtLeast(LogLevel::WARNING), 0);
}

TEST(BrowserConfigTest, CachePathIsOptional) {
    struct Case {
        const char* value;  // nullptr: member absent
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"\"D:/c\"", "D:/c"},
        {"5", ""},  // another type counts as absent
        {"null", ""},
    };
    for (const Case& k : cases) {
        BrowserConfig c;
        const std::string text =
            k.value == nullptr ? MessageWithout("cache_path") : MessageWith("cache_path", k.value);
        ASSERT_TRUE(Read(text, &c)) << text;
        EXPECT_STREQ(c.cachePath.c_str(), k.expected) << text;
    }
}

TEST(BrowserConfigTest, ColourChannelsAreClamped) {
    BrowserConfig c;
    // A channel outside 0-255 is pulled to the nearer end and the message still accepted: 300
    // becomes 255 and -5 becomes 0, which packs to 0xFFFF0000 with alpha 255.
    ASSERT_TRUE(
        Read(MessageWith("background_color", "{\"r\":300,\"g\":-5,\"b\":0,\"a\":255}"), &c));
    EXPECT_EQ(c.backgroundColor.r, 255);
    EXPECT_EQ(c.backgroundColor.g, 0);
    EXPECT_EQ(c.backgroundColor.b, 0);
    EXPECT_EQ(c.backgroundColor.a, 255);
    EXPECT_EQ(GetCefColor(c.backgroundColor), 0xFFFF0000u);
}

TEST(BrowserConfigTest, BoolMembersAreTrueOnlyForJsonTrue) {
    const char* const notTrue[] = {"false", "1", "\"true\"", "null", "{}", "[true]"};
    for (const char* value : notTrue) {
        BrowserConfig c;
        // Starts from true so that the reader has to write false; leaving the field alone would
        // fail.
        c.enableHardwareAcceleration = true;
        ASSERT_TRUE(Read(MessageWith("enable_hardware_acceleration", value), &c)) << value;
        EXPECT_FALSE(c.enableHardwareAcceleration) << value;
        ASSERT_TRUE(Read(MessageWith("allow_all_certs", value), &c)) << value;
        EXPECT_FALSE(c.allowAllCerts) << value;
    }
}

TEST(BrowserConfigTest, StringsEndAtAnEscapedNulAndTheFirstDuplicateCounts) {
    BrowserConfig c;
    // The doubled backslash puts the JSON escape itself into the text, and the NUL appears only
    // once it is parsed.
    ASSERT_TRUE(Read(MessageWith("start_url", "\"ab\\u0000cd\""), &c));
    EXPECT_STREQ(c.startUrl.c_str(), "ab");
    // The size is needed as well, since c_str() would read as "ab" even if the string held all
    // five characters.
    EXPECT_EQ(c.startUrl.size(), 2u);

    std::vector<Member> members = FullMembers();
    // Appended after the member already in the list, so the message carries start_url twice with
    // the full list's value first.
    members.push_back({"start_url", "\"second\""});
    ASSERT_TRUE(Read(Message(members), &c));
    EXPECT_STREQ(c.startUrl.c_str(), "https://example.test/start");
}

TEST(BrowserConfigTest, EnumeratedAndRateValuesArePassedOnAsTheyAre) {
    BrowserConfig c;
    ASSERT_TRUE(Read(MessageWith("locale", "-3"), &c));
    EXPECT_EQ(c.webkitLocale, -3);
    ASSERT_TRUE(Read(MessageWith("browser_process_rate", "0"), &c));
    EXPECT_EQ(c.serviceProcessIntervalMs, 0);
    ASSERT_TRUE(Read(MessageWith("locale", "2147483647"), &c));
    EXPECT_EQ(c.webkitLocale, 2147483647);
}

// Each required member, missing or of another type, refuses the message and changes nothing.
TEST(BrowserConfigTest, MissingOrMistypedRequiredMemberRefusesTheMessage) {
    std::vector<std::string> texts;
    for (const Member& m : FullMembers()) {
        // cache_path is the one optional member. The flags are required too: a flag of another
        // type reads as false, but an absent one refuses the message.
        if (m.name != "cache_path") {
            texts.push_back(MessageWithout(m.name));
        }
    }
    texts.push_back(MessageWith("start_url", "5"));
    texts.push_back(MessageWith("user_agent", "null"));
    texts.push_back(MessageWith("locale", "\"en\""));
    texts.push_back(MessageWith("locale", "1.5"));
    // Beyond the int32_t maximum of 2147483647; the next text is one below the minimum. Both count
    // as missing and are not clamped.
    texts.push_back(MessageWith("browser_process_rate", "5000000000"));
    texts.push_back(MessageWith("browser_process_rate", "-2147483649"));
    texts.push_back(MessageWith("background_color", "\"red\""));
    texts.push_back(MessageWith("background_color", "[1,2,3,4]"));
    // The last two texts are valid JSON whose root is not an object.
    texts.push_back("[]");
    texts.push_back("\"config\"");
    for (const std::string& text : texts) {
        LogLines log;
        BrowserConfig c;
        EXPECT_FALSE(Read(text, &c)) << text;
        ExpectDefaults(c);
        EXPECT_EQ(log.Count("VRX_Browser", kMissing, LogLevel::ERROR), 1) << text;
        // Together with the count above, this shows that the refusal logs its one error and no
        // other warning or error.
        EXPECT_EQ(log.CountAtLeast(LogLevel::WARNING), 1) << text;
    }
}

TEST(BrowserConfigTest, IncompleteColourRefusesTheMessageWithTheColourText) {
    // Zero channels stand beside the faulty one to show that 0 counts as present. The last entry
    // exceeds int32_t, so it refuses the message, whereas 300 is merely clamped.
    const char* const colours[] = {
        "{\"g\":1,\"b\":2,\"a\":3}",
        "{\"r\":0,\"b\":2,\"a\":3}",
        "{\"r\":0,\"g\":1,\"a\":3}",
        "{\"r\":0,\"g\":1,\"b\":2}",
        "{}",
        "{\"r\":0.5,\"g\":1,\"b\":2,\"a\":3}",
        "{\"r\":\"0\",\"g\":1,\"b\":2,\"a\":3}",
        "{\"r\":0,\"g\":1,\"b\":2,\"a\":3000000000}",
    };
    for (const char* colour : colours) {
        LogLines log;
        BrowserConfig c;
        EXPECT_FALSE(Read(MessageWith("background_color", colour), &c)) << colour;
        ExpectDefaults(c);
        EXPECT_EQ(log.Count("VRX_Browser", kMissingColor, LogLevel::ERROR), 1) << colour;
        // The colour text replaces the general one, so a refusal is logged under one of the two
        // and not both.
        EXPECT_EQ(log.Count("VRX_Browser", kMissing, LogLevel::ERROR), 0) << colour;
    }
}

// Every top-level member is tested before the colour, so a message missing both gives the
// general text only.
TEST(BrowserConfigTest, TopLevelMembersAreTestedBeforeTheColour) {
    std::vector<Member> members;
    for (const Member& m : FullMembers()) {
        if (m.name == "background_color") {
            // The colour is present but empty, so it passes the top-level test and would fail only
            // in the channel test. The member dropped below comes after it in the message, so
            // checking in message order would log the colour text first.
            members.push_back({m.name, "{}"});
        } else if (m.name != "enable_hardware_acceleration") {
            members.push_back(m);
        }
    }
    LogLines log;
    BrowserConfig c;
    EXPECT_FALSE(Read(Message(members), &c));
    EXPECT_EQ(log.Count("VRX_Browser", kMissing, LogLevel::ERROR), 1);
    EXPECT_EQ(log.Count("VRX_Browser", kMissingColor, LogLevel::ERROR), 0);
}

}  // namespace
}  // namespace browser
}  // namespace vrx
