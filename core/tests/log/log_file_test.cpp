/*
 * Checks the parts of the log-file code that need no disk: judging a file name by the date in it,
 * and building one line of the file. The name tests pass the current time in as a fixed value, so
 * their results do not depend on the day they run. The line tests go through a small helper that
 * turns the returned string into a std::string for comparison.
 */
#include "core/log/log_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t kSecond = 1000000000LL;
// 2026-01-10T12:00:00Z
constexpr int64_t kNow = 1768046400LL * kSecond;

// The cutoff lies seven calendar days before the given time: from 2026-01-10 it is 2026-01-03, and
// that day itself is still current. The year must weigh more than the month, as the 20251231 case
// shows. Names that miss the exact shape give kNoMatch whatever date they carry.
TEST(LogFileNameTest, DateRule) {
    struct Case {
        const char* name;
        LogFileDate expected;
    } cases[] = {
        {"Browser-20260102T030405.log", LogFileDate::kExpired},  // before 2026-01-03
        {"Browser-20260103T000000.log", LogFileDate::kCurrent},
        {"Browser-20260110T115959.log", LogFileDate::kCurrent},
        {"CEF-20251201T101010.log", LogFileDate::kExpired},
        {"Browser-20251231T235959.log", LogFileDate::kExpired},  // earlier year, later month
        {"Browser-20260109T120000.123456.log", LogFileDate::kCurrent},
        {"Browser-20250109T120000.123456.log", LogFileDate::kExpired},
        {"any-thing-20200101T000000.log", LogFileDate::kExpired},
        {"notes.txt", LogFileDate::kNoMatch},
        {"Browser-2026019T030405.log", LogFileDate::kNoMatch},
        {"Browser-20260102T030405.log.bak", LogFileDate::kNoMatch},
        {"Browser-20260102T030405.123.log", LogFileDate::kNoMatch},
        {"Browser20260102T030405.log", LogFileDate::kNoMatch},
        {"Browser-20260102T030405.LOG", LogFileDate::kNoMatch},
        {"", LogFileDate::kNoMatch},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyLogFileName(c.name, kNow), c.expected) << c.name;
    }
    // The cutoff is a calendar date: at any time of 2026-01-10 the 3rd is kept and the 2nd is not.
    int64_t startOfDay = 1768003200LL * kSecond;
    EXPECT_EQ(ClassifyLogFileName("Browser-20260103T000000.log", startOfDay),
              LogFileDate::kCurrent);
    // 86399 seconds after the start of the day is 23:59:59, so the two checks cover both ends of
    // 2026-01-10.
    EXPECT_EQ(ClassifyLogFileName("Browser-20260102T235959.log", startOfDay + 86399 * kSecond),
              LogFileDate::kExpired);
}

TEST(LogFileNameTest, MatcherGroups) {
    // The matcher keeps the result of its last search, so the order of the calls below matters.
    LogFileNameMatcher matcher;
    long value = -1;
    EXPECT_FALSE(matcher.GetGroup(1, &value));  // nothing searched yet
    ASSERT_TRUE(matcher.Search("C-20260709T010203.000001.log"));
    EXPECT_TRUE(matcher.GetGroup(1, &value));
    EXPECT_EQ(value, 2026);
    EXPECT_TRUE(matcher.GetGroup(2, &value));
    // The digits "07" are read as decimal with the leading zero ignored.
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(matcher.GetGroup(3, &value));
    EXPECT_EQ(value, 9);
    // There are three groups, for year, month and day. The time of day is matched but cannot be
    // fetched.
    EXPECT_FALSE(matcher.GetGroup(4, &value));
    EXPECT_FALSE(matcher.Search("nothing.log"));
    // A failed search also discards the groups of the earlier successful one.
    EXPECT_FALSE(matcher.GetGroup(1, &value));
}

// Passes pointer and length for both texts, and builds the result by length too, so a stray NUL
// inside the line would show up in the comparison.
std::string Line(LogLevel level, const std::string& channel, const std::string& text) {
    qel::basic_string line =
        FormatLogFileLine(level, channel.data(), channel.size(), text.data(), text.size());
    return std::string(line.c_str(), line.size());
}

TEST(LogFileLineTest, Form) {
    const std::string record = "2026-01-02T03:04:05 {1a2c} [INFO] - first page load completed.";
    EXPECT_EQ(Line(LogLevel::INFO, "VRX_Browser", record),
              "[INFO]-[VRX_Browser]: " + record + "\n");
    struct Case {
        LogLevel level;
        const char* tag;
    } cases[] = {
        {LogLevel::NOISE, "[NOISE]"},     {LogLevel::DEBUG, "[DEBUG]"},
        {LogLevel::INFO, "[INFO]"},       {LogLevel::WARNING, "[WARNING]"},
        {LogLevel::ERROR, "[ERROR]"},     {LogLevel::FATAL, "[FATAL]"},
        {static_cast<LogLevel>(7), "[]"}, {static_cast<LogLevel>(-3), "[]"},
    };
    // A level outside the named range keeps its brackets but has no name between them, so the line
    // still has its usual fields.
    for (const Case& c : cases) {
        EXPECT_EQ(Line(c.level, "c", "t"), std::string(c.tag) + "-[c]: t\n");
    }
}

TEST(LogFileLineTest, LineBreaksInsideARecordBecomeBlanks) {
    // Each break character turns into one blank, so "\r\n" leaves two. Without this, text taken
    // from outside could start what looks like a separate entry with its own level and channel.
    EXPECT_EQ(Line(LogLevel::INFO, "VRX_Renderer", "title\r\n[ERROR]-[VRX_Browser]: forged\vx\fy"),
              "[INFO]-[VRX_Renderer]: title  [ERROR]-[VRX_Browser]: forged x y\n");
    // The channel gets the same treatment as the text, while a tab is not a line break and is left
    // alone.
    EXPECT_EQ(Line(LogLevel::INFO, "a\nb", "tab\tstays"), "[INFO]-[a b]: tab\tstays\n");
}

}  // namespace
