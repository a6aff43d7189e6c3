/*
 * Checks how ParseScript turns script text into commands. Each command keeps its verb, its line
 * number, its words split at blanks, and the unsplit rest of the line for verbs that take free
 * text. A bad line makes the whole parse fail with an error that names the line.
 */
#include "tools/scene-client/client_script.h"

#include <gtest/gtest.h>

namespace scene_client {
namespace {

TEST(ClientScript, ParsesCommandsAndKeepsTheRestOfTheLine) {
    std::vector<ScriptCommand> commands;
    std::string error;
    ASSERT_TRUE(
        ParseScript("# a comment\n\n  wait ServiceReady 500\r\n"
                    "user {\"type\": 1, \"url\": \"x y\"}\nmouse -3 4\nshutdown\n",
                    &commands, &error))
        << error;
    ASSERT_EQ(4u, commands.size());
    EXPECT_EQ("wait", commands[0].verb);
    EXPECT_EQ(3, commands[0].line);
    // The leading spaces and the carriage return before the newline must not end up in the words.
    EXPECT_EQ((std::vector<std::string>{"ServiceReady", "500"}), commands[0].words);
    EXPECT_EQ("{\"type\": 1, \"url\": \"x y\"}", commands[1].rest);
    EXPECT_EQ("-3", commands[2].words[0]);
    EXPECT_TRUE(commands[3].words.empty());
}

TEST(ClientScript, ATextAfterANumberIsKeptAsWritten) {
    std::vector<ScriptCommand> commands;
    std::string error;
    ASSERT_TRUE(ParseScript("expect 500 message=\"a  b\"\ndialog 1 two  words\ndialog 0\n",
                            &commands, &error))
        << error;
    ASSERT_EQ(3u, commands.size());
    // The two spaces inside the quotes survive in rest, which splitting into words and joining
    // again would lose.
    EXPECT_EQ("500 message=\"a  b\"", commands[0].rest);
    EXPECT_EQ("1 two  words", commands[1].rest);
    EXPECT_EQ((std::vector<std::string>{"0"}), commands[2].words);
}

TEST(ClientScript, RefusesUnknownCommandsWrongCountsAndNonNumbers) {
    const char* bad[] = {"jump 1",       "mouse 1",   "mouse 1 2 3", "resize a 2", "wait X soon",
                         "shutdown now", "send",      "dialog yes",  "expect 100", "expect soon x",
                         "latency",      "latency x", "frame soon",  "frame 1 2"};
    for (const char* script : bad) {
        std::vector<ScriptCommand> commands;
        std::string error;
        EXPECT_FALSE(ParseScript(script, &commands, &error)) << script;
        EXPECT_NE(std::string::npos, error.find("line 1")) << script;
    }
}

}  // namespace
}  // namespace scene_client
