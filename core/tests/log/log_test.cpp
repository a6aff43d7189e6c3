/*
 * Checks the logging front end from the log statement to its receivers. A record is formatted into
 * a fixed buffer, delivered to the registered sinks that accept its level and channel, and
 * appended to up to three in-memory rings chosen by level. Most tests capture records through a
 * sink that the fixture registers, or read the rings back as text. Sinks and rings are shared by
 * the whole process, so the fixture clears them before and after each test. The last test checks
 * logging after the exit handlers have run, and does so in a child process.
 */
#include "core/log/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/qz/at_exit.h"
#include "core/qz/sync.h"

namespace {

// Holds its own copies of the strings, so a record stays readable after the sink call that
// delivered it has returned.
struct Received {
    LogLevel level;
    std::string channel;
    std::string text;
};

// Its address is the sink's user data, so an instance must outlive its registration. The vector
// has no lock of its own.
struct Capture {
    std::vector<Received> records;
};

// Building a std::string needs a non-null channel. That holds here because a null channel arrives
// as "global".
void CaptureSink(void* userData, LogLevel level, const char* channel, const char* text) {
    static_cast<Capture*>(userData)->records.push_back({level, channel, text});
}

// Behaves like CaptureSink but is a separate callback, so a test can register both with the same
// user data and remove one of them.
void OtherSink(void* userData, LogLevel level, const char* channel, const char* text) {
    CaptureSink(userData, level, channel, text);
}

// The record text after its header ("date time {tid} [LEVEL] - ").
std::string MessagePart(const std::string& text) {
    // Cuts at the first " - ", so a message that contains the same characters is kept whole. Text
    // without the separator gives an empty string.
    size_t pos = text.find(" - ");
    return pos == std::string::npos ? std::string() : text.substr(pos + 3);
}

std::string ReadRing(int id, uint64_t size = kDiagLogSize, int maxLines = 0, int* lines = nullptr) {
    // The extra byte gives the buffer a valid address even when size is 0.
    std::vector<char> buffer(size + 1, 'X');
    int n = ReadDiagLog(id, buffer.data(), size, maxLines);
    if (lines != nullptr) {
        *lines = n;
    }
    // With size 0 there is no room for a terminator, so the buffer must not be read as a string.
    return size == 0 ? std::string() : std::string(buffer.data());
}

// Unlike a plain line reader, this returns an empty last entry for text that ends in a newline.
// Ring text has no final newline, so the number of entries equals the line count ReadDiagLog
// reports.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        FreeLogSinks();  // no sinks, empty rings
        // The lowest level and a null channel let this sink see the records of every level and
        // channel, which makes it the reference the other sinks are compared with.
        AddLogSink(&capture_, LogLevel::NOISE, nullptr, &CaptureSink);
    }
    // The sink points at capture_, so it has to be unregistered before the fixture is destroyed.
    void TearDown() override { FreeLogSinks(); }

    // Needs at least one captured record. The reference may dangle after the next record, because
    // the vector can move its elements, so call it again after each log statement.
    const std::string& LastText() { return capture_.records.back().text; }

    Capture capture_;
};

TEST_F(LogTest, HeaderHasLocalTimeThreadIdAndLevelTag) {
    VRX_LOG(INFO, "VRX_Browser", "first page load completed.");
    ASSERT_EQ(capture_.records.size(), 1u);
    char tid[32];
    // The header prints the thread id in lower-case hex without padding, so the expected text is
    // built the same way.
    snprintf(tid, sizeof(tid), "%x", static_cast<unsigned>(qzGetCurrentThreadId()));
    std::regex header(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2} \{([0-9a-f]+)\} \[INFO\] - (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(LastText(), m, header)) << LastText();
    EXPECT_EQ(m[1].str(), tid);
    EXPECT_EQ(m[2].str(), "first page load completed.");
    EXPECT_EQ(capture_.records.back().channel, "VRX_Browser");
    EXPECT_EQ(capture_.records.back().level, LogLevel::INFO);
}

TEST_F(LogTest, LevelTags) {
    struct Case {
        LogLevel level;
        const char* tag;
    } cases[] = {
        {LogLevel::NOISE, "} [NOISE] - m"},  {LogLevel::DEBUG, "} [DEBUG] - m"},
        {LogLevel::INFO, "} [INFO] - m"},    {LogLevel::WARNING, "} [WARNING] - m"},
        {LogLevel::ERROR, "} [ERROR] - m"},  {LogLevel::FATAL, "} [FATAL] - m"},
        {static_cast<LogLevel>(7), "} - m"}, {static_cast<LogLevel>(-1), "} - m"},
    };
    // Comparing from the closing brace on leaves out the time and thread id. A level outside the
    // named range loses its whole tag, brackets included, so the text becomes "} - m".
    for (const Case& c : cases) {
        qzLog(c.level, "c", "m");
        const std::string& text = LastText();
        std::string tail = text.substr(text.find('}'));
        EXPECT_EQ(tail, c.tag);
    }
}

// The type of the argument decides as much as the conversion. With %s a value at the limit of its
// type prints as that limit's name, so INT_MAX gives "INT_MAX", while %d gives the digits. Hex of
// a signed value is a sign and a magnitude: -255 becomes "-ff". A value that finds no conversion
// is added at the end after "; ".
TEST_F(LogTest, MessageFormatting) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to a plain function pointer, so each row can log
        // arguments of its own types and number.
        void (*log)();
        // "%%" becomes "%" only while the formatter scans for the next conversion. Text after the
        // last value is copied as it stands, so "100%% done %d" gives "100% done 1" but "done
        // %d%%" gives "done 1%%".
        const char* message;
    } cases[] = {
        {"two ints", [] { qzLog(LogLevel::INFO, "c", "count %d of %d", 3, 7); }, "count 3 of 7"},
        {"extra value", [] { qzLog(LogLevel::INFO, "c", "value %d", 5, 6); }, "value 5; 6"},
        {"no conversion", [] { qzLog(LogLevel::INFO, "c", "plain text", 9); }, "plain text; 9"},
        {"length skipped", [] { qzLog(LogLevel::INFO, "c", "size %lld", 12LL); }, "size 12"},
        {"negative hex", [] { qzLog(LogLevel::INFO, "c", "id %x", -255); }, "id -ff"},
        {"unsigned hex", [] { qzLog(LogLevel::INFO, "c", "id %x", 255u); }, "id ff"},
        {"INT_MAX name", [] { qzLog(LogLevel::INFO, "c", "v %s", INT_MAX); }, "v INT_MAX"},
        {"INT_MIN name", [] { qzLog(LogLevel::INFO, "c", "v %s", INT_MIN); }, "v INT_MIN"},
        {"INT_MAX decimal", [] { qzLog(LogLevel::INFO, "c", "v %d", INT_MAX); }, "v 2147483647"},
        {"unsigned zero", [] { qzLog(LogLevel::INFO, "c", "v %s", 0u); }, "v 0"},
        {"UINT_MAX", [] { qzLog(LogLevel::INFO, "c", "v %s", UINT_MAX); }, "v UINT_MAX"},
        {"LONG_MIN", [] { qzLog(LogLevel::INFO, "c", "v %s", LONG_MIN); }, "v LONG_MIN"},
        {"ULONG_MAX", [] { qzLog(LogLevel::INFO, "c", "v %s", ULONG_MAX); }, "v ULONG_MAX"},
        {"LONGLONG_MAX", [] { qzLog(LogLevel::INFO, "c", "v %s", LLONG_MAX); }, "v LONGLONG_MAX"},
        {"LONGLONG_MIN", [] { qzLog(LogLevel::INFO, "c", "v %s", LLONG_MIN); }, "v LONGLONG_MIN"},
        {"ULONGLONG_MAX", [] { qzLog(LogLevel::INFO, "c", "v %s", ULLONG_MAX); },
         "v ULONGLONG_MAX"},
        {"LLONG_MIN decimal", [] { qzLog(LogLevel::INFO, "c", "%d", LLONG_MIN); },
         "-9223372036854775808"},
        {"LLONG_MIN hex", [] { qzLog(LogLevel::INFO, "c", "%x", LLONG_MIN); }, "-8000000000000000"},
        {"small int with s", [] { qzLog(LogLevel::INFO, "c", "v %s", 5); }, "v 5"},
        {"percent", [] { qzLog(LogLevel::INFO, "c", "100%% done %d", 1); }, "100% done 1"},
        {"literal tail", [] { qzLog(LogLevel::INFO, "c", "done %d%%", 1); }, "done 1%%"},
        {"unused conversion", [] { qzLog(LogLevel::INFO, "c", "a %d b %s"); }, "a %d b %s"},
        {"null text", [] { qzLog(LogLevel::INFO, "c", "name %s", (const char*)nullptr); },
         "name (null)"},
        {"double", [] { qzLog(LogLevel::INFO, "c", "x %f", 0.5); }, "x 0.5"},
        {"double with d", [] { qzLog(LogLevel::INFO, "c", "x %d", 1e20); }, "x 1e+20"},
        {"text", [] { qzLog(LogLevel::INFO, "c", "'%s'", "abc"); }, "'abc'"},
        {"unterminated conversion", [] { qzLog(LogLevel::INFO, "c", "a %l", 4); }, "a ; 4"},
        {"string object", [] { qzLog(LogLevel::INFO, "c", "s=%s", std::string("xy")); }, "s=xy"},
        {"bool and char promote", [] { qzLog(LogLevel::INFO, "c", "%d %d", true, 'A'); }, "1 65"},
    };
    for (const Case& c : cases) {
        c.log();
        EXPECT_EQ(MessagePart(LastText()), c.message) << c.name;
    }
}

// The limit covers the header as well as the message: 511 characters and the terminator fill a
// 512-byte record.
TEST_F(LogTest, RecordIsCutAt511Characters) {
    std::string longText(600, 'a');
    VRX_LOG(INFO, "c", "%s", longText.c_str());
    EXPECT_EQ(LastText().size(), 511u);
    EXPECT_EQ(LastText().back(), 'a');
    // Values after a full record are dropped and the record stays terminated.
    qzLog(LogLevel::INFO, "c", "%s %d %s", longText.c_str(), 5, longText.c_str());
    EXPECT_EQ(LastText().size(), 511u);
}

TEST_F(LogTest, ExplicitStatementAndEarlyExitDeliverOnce) {
    {
        LogMessage msg(LogLevel::WARNING, "chan", "a=%d b=%s");
        msg.Append(1).Append("two");
        // Dispatch delivers the record. The later Finish and the destructor must then do nothing,
        // or the count below would be more than one.
        msg.Dispatch();
        msg.Finish();
    }
    ASSERT_EQ(capture_.records.size(), 1u);
    EXPECT_EQ(MessagePart(LastText()), "a=1 b=two");
    {
        // Leaving the block stands for an early return between building a message and dispatching
        // it.
        LogMessage msg(LogLevel::WARNING, "chan", "left early %d");
        msg.Append(3);
        // no Dispatch: the destructor delivers it
    }
    ASSERT_EQ(capture_.records.size(), 2u);
    EXPECT_EQ(MessagePart(LastText()), "left early 3");
}

TEST_F(LogTest, NestedFormatterWritesInPlaceOfConversion) {
    char buffer[64];
    // The outer formatter has copied "[" and stands at %s when the inner one starts. The inner one
    // writes "1+2" there, and the outer one goes on with "] end".
    qzFormatter outer(buffer, sizeof(buffer), "[%s] end");
    {
        // The inner formatter shares the outer one's buffer, so the block ends its life before the
        // outer one is finished.
        qzFormatter inner(&outer, "%d+%d");
        inner.Append(1).Append(2);
    }
    outer.Finish();
    EXPECT_STREQ(buffer, "[1+2] end");

    char small[8];
    // Eight bytes hold seven characters and the terminator, so the text stops at "abcdefg" and %s
    // is never reached.
    qzFormatter full(small, sizeof(small), "abcdefgh%s");
    {
        qzFormatter inner(&full, "xyz");  // no room left: writes nothing
    }
    full.Finish();
    EXPECT_STREQ(small, "abcdefg");
}

TEST_F(LogTest, NullChannelArrivesAsGlobal) {
    qzLog(LogLevel::INFO, nullptr, "no channel");
    EXPECT_EQ(capture_.records.back().channel, "global");
}

// Five records against two filters. The channel sink takes a and c, and "VRX_Browser2" shows that
// the name must match in full and not just at its start. The level sink takes c, d and e, since
// NOISE and DEBUG lie below INFO.
TEST_F(LogTest, SinkChannelFilterAndMinimumLevel) {
    Capture browser;
    Capture infoOnly;
    AddLogSink(&browser, LogLevel::NOISE, "VRX_Browser", &CaptureSink);
    AddLogSink(&infoOnly, LogLevel::INFO, nullptr, &CaptureSink);
    VRX_LOG(NOISE, "VRX_Browser", "a");
    VRX_LOG(DEBUG, "VRX_Scene", "b");
    VRX_LOG(INFO, "VRX_Browser", "c");
    VRX_LOG(ERROR, "VRX_Browser2", "d");
    VRX_LOG(WARNING, nullptr, "e");
    ASSERT_EQ(browser.records.size(), 2u);
    EXPECT_EQ(MessagePart(browser.records[0].text), "a");
    EXPECT_EQ(MessagePart(browser.records[1].text), "c");
    ASSERT_EQ(infoOnly.records.size(), 3u);
    EXPECT_EQ(MessagePart(infoOnly.records[0].text), "c");
    EXPECT_EQ(MessagePart(infoOnly.records[1].text), "d");
    EXPECT_EQ(infoOnly.records[2].channel, "global");
    EXPECT_EQ(capture_.records.size(), 5u);
}

TEST_F(LogTest, RemoveLogSinkByUserDataAndCallback) {
    Capture other;
    AddLogSink(&other, LogLevel::NOISE, nullptr, &CaptureSink);
    AddLogSink(&other, LogLevel::NOISE, nullptr, &OtherSink);
    VRX_LOG(INFO, "c", "both");
    // Two registrations with the same user data are independent, so one record arrives twice.
    EXPECT_EQ(other.records.size(), 2u);
    // With a callback given, only the matching pair goes, and the next record raises the count
    // from 2 to 3.
    RemoveLogSink(&other, &OtherSink);
    VRX_LOG(INFO, "c", "one");
    EXPECT_EQ(other.records.size(), 3u);
    // Without a callback the user data alone decides, which removes the registration that was
    // left.
    RemoveLogSink(&other);
    VRX_LOG(INFO, "c", "none");
    EXPECT_EQ(other.records.size(), 3u);
    EXPECT_EQ(capture_.records.size(), 3u);  // other user data untouched
}

// The first ring takes every level, the second starts at INFO and the third at WARNING. The
// unnamed level 7 lies above FATAL and enters all three.
TEST_F(LogTest, RingMembershipByLevel) {
    struct Case {
        LogLevel level;
        bool inRing[3];
    } cases[] = {
        {LogLevel::NOISE, {true, false, false}},        {LogLevel::DEBUG, {true, false, false}},
        {LogLevel::INFO, {true, true, false}},          {LogLevel::WARNING, {true, true, true}},
        {LogLevel::ERROR, {true, true, true}},          {LogLevel::FATAL, {true, true, true}},
        {static_cast<LogLevel>(7), {true, true, true}},
    };
    int i = 0;
    for (const Case& c : cases) {
        // The rings keep the records of earlier cases, so each case needs a marker of its own to
        // be told apart.
        std::string marker = "marker-" + std::to_string(i++);
        qzLog(c.level, "c", "%s", marker.c_str());
        for (int ring = 0; ring < 3; ++ring) {
            std::string text = ReadRing(ring);
            EXPECT_EQ(text.find(marker) != std::string::npos, c.inRing[ring])
                << marker << " ring " << ring;
        }
    }
}

TEST_F(LogTest, RingStoresLineBreaksAsBlanksAndTrims) {
    // Blanks, tabs and breaks at both ends are trimmed. Inside, each break character becomes one
    // blank, so "\n" gives one and "\r\n" gives two, and the record stays a single line.
    DeliverLogRecord(LogLevel::INFO, "c", "  \tfirst\nsecond\r\nthird \n\n");
    int lines = 0;
    EXPECT_EQ(ReadRing(0, kDiagLogSize, 0, &lines), "first second  third");
    EXPECT_EQ(lines, 1);
    DeliverLogRecord(LogLevel::INFO, "c", " \n\t ");  // nothing left after trimming
    // A record that is empty after trimming adds no line, so the earlier content and its count
    // stay as they were.
    EXPECT_EQ(ReadRing(0, kDiagLogSize, 0, &lines), "first second  third");
    EXPECT_EQ(lines, 1);
}

TEST_F(LogTest, RingDropsOldestWholeLines) {
    for (int i = 0; i < 10; ++i) {
        DeliverLogRecord(LogLevel::INFO, "c", ("line " + std::to_string(i)).c_str());
    }
    // Together with its one-byte end mark this line fills the whole ring, so all ten short lines
    // have to go.
    std::string big(kDiagLogSize - 1, 'b');
    DeliverLogRecord(LogLevel::INFO, "c", big.c_str());
    int lines = 0;
    EXPECT_EQ(ReadRing(0, kDiagLogSize, 0, &lines), big);
    EXPECT_EQ(lines, 1);

    // Many lines of varying length wrap the store; only whole lines remain, newest last.
    for (int i = 0; i < 500; ++i) {
        DeliverLogRecord(LogLevel::INFO, "c",
                         ("entry " + std::to_string(i) + std::string(i % 37, 'x')).c_str());
    }
    std::vector<std::string> got = SplitLines(ReadRing(0, kDiagLogSize, 0, &lines));
    ASSERT_EQ(static_cast<int>(got.size()), lines);
    ASSERT_GT(lines, 10);
    // The ring holds the newest lines without gaps. If 100 of the 500 are left, the oldest is
    // entry 400.
    int first = 500 - lines;
    size_t total = 0;
    for (int k = 0; k < lines; ++k) {
        int i = first + k;
        EXPECT_EQ(got[k], "entry " + std::to_string(i) + std::string(i % 37, 'x'));
        // Each line costs one byte more than its text, for the separator or, after the last line,
        // the terminator.
        total += got[k].size() + 1;
    }
    EXPECT_LE(total, kDiagLogSize);
    // The next older line would not have fitted beside them.
    int older = first - 1;
    size_t olderSize = ("entry " + std::to_string(older)).size() + older % 37 + 1;
    // Shows that the ring drops no more than it must: with the next older line added, the total
    // would exceed the ring size.
    EXPECT_GT(total + olderSize, kDiagLogSize);
}

TEST_F(LogTest, RingTakesAtMost4095Characters) {
    std::string huge(5000, 'h');
    DeliverLogRecord(LogLevel::INFO, "c", huge.c_str());
    // A longer record is cut at its end and still stored, not rejected.
    EXPECT_EQ(ReadRing(0), std::string(4095, 'h'));
}

TEST_F(LogTest, ReadDiagLogLimits) {
    DeliverLogRecord(LogLevel::INFO, "c", "one");
    DeliverLogRecord(LogLevel::INFO, "c", "two");
    DeliverLogRecord(LogLevel::INFO, "c", "three");
    int lines = 0;
    // A line limit keeps the newest lines but returns them in their original order. A limit of 0
    // means no limit.
    EXPECT_EQ(ReadRing(0, kDiagLogSize, 2, &lines), "two\nthree");
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(ReadRing(0, kDiagLogSize, 0, &lines), "one\ntwo\nthree");
    EXPECT_EQ(lines, 3);
    // "three" needs 6 bytes with its NUL.
    EXPECT_EQ(ReadRing(0, 5, 0, &lines), "");
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(ReadRing(0, 6, 0, &lines), "three");
    EXPECT_EQ(lines, 1);
    // Lines are returned whole or not at all, newest first in the choice. "two\nthree" has 9
    // characters and needs 10 bytes, so with 9 only "three" fits.
    EXPECT_EQ(ReadRing(0, 9, 0, &lines), "three");  // "two\nthree" needs 10
    EXPECT_EQ(ReadRing(0, 10, 0, &lines), "two\nthree");
    EXPECT_EQ(lines, 2);
    // Nothing is written past size.
    char buffer[8];
    memset(buffer, 'X', sizeof(buffer));
    // Not even "three" fits into 4 bytes, so the result is an empty, terminated string and a count
    // of 0.
    EXPECT_EQ(ReadDiagLog(0, buffer, 4, 0), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[4], 'X');
    // Unknown ring ids leave the buffer alone.
    memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(ReadDiagLog(3, buffer, sizeof(buffer), 0), 0);
    EXPECT_EQ(ReadDiagLog(-1, buffer, sizeof(buffer), 0), 0);
    // For an unknown ring not even a terminator is written, so a caller has to check the ring id
    // before reading the buffer as text.
    EXPECT_EQ(buffer[0], 'X');
    // An empty ring.
    EXPECT_EQ(ReadRing(2, kDiagLogSize, 0, &lines), "");
    EXPECT_EQ(lines, 0);
}

TEST_F(LogTest, FreeLogSinksClearsRingsAndSinks) {
    VRX_LOG(ERROR, "c", "something");
    EXPECT_NE(ReadRing(2), "");
    FreeLogSinks();
    EXPECT_EQ(ReadRing(0), "");
    EXPECT_EQ(ReadRing(2), "");
    // The sink is gone but capture_ still holds the first record, so the check compares counts and
    // does not expect zero.
    size_t before = capture_.records.size();
    VRX_LOG(ERROR, "c", "after");
    EXPECT_EQ(capture_.records.size(), before);
}

// Analytic records are delivered on the channel "analytic", whatever subsystem they name. A sink
// gets them if it asks for that channel or for any channel, and if its minimum level lets them
// through. The subsystem appears only as a field in the text.
TEST_F(LogTest, AnalyticRecordsReachOnlyAnalyticSinksAndNoRing) {
    Capture analytic;
    Capture browser;
    Capture errorsOnly;
    AddLogSink(&analytic, LogLevel::NOISE, "analytic", &CaptureSink);
    AddLogSink(&browser, LogLevel::NOISE, "VRX_Browser", &CaptureSink);
    // Accepts any channel but only FATAL, so the ERROR record below shows that the level filter
    // applies to analytic records too.
    AddLogSink(&errorsOnly, LogLevel::FATAL, nullptr, &CaptureSink);
    {
        // Each %s is a slot for one whole field, which a nested formatter writes in place.
        AnalyticLogMessage msg(LogLevel::ERROR, "Shmem", "|bind=error%s%s");
        // Fills the first slot: the pattern "|%s=%s" with "errno" and 5 gives "|errno=5". The
        // temporary is finished within this statement, before the next one starts writing to the
        // same message.
        qzFormatter(&msg, "|%s=%s").Append("errno").Append(5).Finish();
        qzFormatter(&msg, "|%s=%s").Append("name").Append("C:\\x\\scene_1_2_msg.shmem").Finish();
        msg.Dispatch();
    }
    const char* expected =
        "level=ERROR|subsystem=Shmem|bind=error|errno=5|name=C:\\x\\scene_1_2_msg.shmem";
    ASSERT_EQ(analytic.records.size(), 1u);
    EXPECT_EQ(analytic.records[0].text, expected);
    EXPECT_EQ(analytic.records[0].channel, "analytic");
    ASSERT_EQ(capture_.records.size(), 1u);
    EXPECT_EQ(capture_.records[0].text, expected);
    EXPECT_TRUE(browser.records.empty());
    EXPECT_TRUE(errorsOnly.records.empty());
    // ERROR would normally enter all three rings, so an empty first ring shows that analytic
    // records skip them.
    EXPECT_EQ(ReadRing(0), "");

    {
        // An unknown level and a null subsystem each leave out their field, so the text starts
        // directly with the caller's own part.
        AnalyticLogMessage msg(static_cast<LogLevel>(9), nullptr, "|k=%d");
        msg.Append(1);
    }
    EXPECT_EQ(analytic.records.back().text, "|k=1");
}

// Analytic records have a larger buffer than normal ones, which stop at 511 characters.
TEST_F(LogTest, AnalyticRecordIsCutAt4095Characters) {
    std::string longText(5000, 'z');
    AnalyticLogMessage msg(LogLevel::INFO, "S", "|v=%s");
    msg.Append(longText.c_str());
    msg.Dispatch();
    EXPECT_EQ(LastText().size(), 4095u);
}

void CountingSink(void* userData, LogLevel, const char*, const char*) {
    // Runs under the logging lock, so a plain counter is safe.
    ++*static_cast<int*>(userData);
}

TEST_F(LogTest, ManyThreadsLogging) {
    // The capturing sink would store thousands of records that this test only needs to count.
    RemoveLogSink(&capture_);
    int count = 0;
    AddLogSink(&count, LogLevel::NOISE, nullptr, &CountingSink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                VRX_LOG(INFO, "c", "thread %d record %d", t, i);
            }
        });
    }
    for (std::thread& th : threads) {
        // All threads must have ended before count is read, because this thread does not hold the
        // logging lock.
        th.join();
    }
    // 4 threads with 2000 records each. A lost or doubled record would change the sum.
    EXPECT_EQ(count, 8000);
    std::regex line(R"(^\S+ \{[0-9a-f]+\} \[INFO\] - thread [0-3] record \d+$)");
    // Each line must match from start to end, so text of two threads mixed into one line would
    // fail here.
    for (const std::string& l : SplitLines(ReadRing(0))) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
}

// What the process sees once the at-exit registry has run: sinks gone, rings cleared, the lock
// dead, and records still stored (unlocked) in the rings.
int LogAfterExitRegistry() {
    // Static, so the counter remains valid for as long as the process can still call the sink,
    // including during exit.
    static int calls = 0;
    AddLogSink(&calls, LogLevel::NOISE, nullptr, &CountingSink);
    VRX_LOG(ERROR, "c", "before exit");
    // Each return value names the step that failed, and the parent process sees it as the exit
    // code.
    if (calls != 1) {
        return 1;
    }
    // Runs the registered handlers now and not at process end, so that their effect can be
    // examined from ordinary code.
    qzRunAtExit();
    char buffer[kDiagLogSize];
    if (ReadDiagLog(0, buffer, sizeof(buffer), 0) != 0) {
        return 2;  // rings were not cleared
    }
    VRX_LOG(ERROR, "c", "during static destruction %d", 7);
    // The count stays at 1 if the sink was removed, as the record logged above must not reach it.
    if (calls != 1) {
        return 3;  // a sink survived
    }
    // Exactly one line in the third ring means that the record from before the exit handlers is
    // gone and the new one was stored.
    if (ReadDiagLog(2, buffer, sizeof(buffer), 0) != 1 ||
        strstr(buffer, "[ERROR] - during static destruction 7") == nullptr) {
        return 4;
    }
    return 0;
}

TEST(LogExitTest, LoggingKeepsWorkingAfterTheExitRegistryRan) {
    // In this style the child starts the test program afresh and does not just fork it, so threads
    // left from earlier tests cannot upset it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit handlers run in the child process only, so the logging state of this process is
    // still usable by other tests.
    EXPECT_EXIT(exit(LogAfterExitRegistry()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
