/*
 * Checks the text building blocks of a crash report one by one: bounded copy and append, path
 * joining, exception names and sentences, log sections, and the frame, thread and folder lines.
 * The expected strings are compared whole in nearly every case, so a change of layout or padding
 * in the report shows up here. Several cases pass a buffer that is deliberately too small, which
 * pins down what a caller is left with after a cut. The log functions hand their text to a
 * callback with a user pointer, and the log test depends on process-wide rings, so it empties them
 * before and after its work.
 */
#include "crash/crash_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/log/log.h"

namespace {

// The size includes the terminating NUL, and the result is the source's full length, so a result
// >= size tells the caller that the text was cut: "abcd" into 4 bytes stores "abc" and returns 4.
TEST(CrashTextTest, BoundedCopyAlwaysTerminatesAndReportsFullLength) {
    struct Case {
        const char* src;
        size_t size;
        const char* expected;
        size_t length;
    };
    const Case cases[] = {
        {"abc", 8, "abc", 3}, {"abc", 4, "abc", 3}, {"abcd", 4, "abc", 4},
        {"", 4, "", 0},       {"abc", 1, "", 3},
    };
    for (const Case& c : cases) {
        char buffer[8];
        // Without this fill a missing terminator could go unnoticed, because the stack might
        // happen to hold a zero there.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(StrCopyBounded(buffer, c.src, c.size), c.length) << c.src;
        EXPECT_STREQ(buffer, c.expected) << c.src << " size " << c.size;
    }
    // With size 0 there is no room even for the NUL, so the buffer must stay as it was while the
    // length is still reported.
    char untouched[2] = {'q', 0};
    EXPECT_EQ(StrCopyBounded(untouched, "abc", 0), 3u);
    EXPECT_EQ(untouched[0], 'q');
}

TEST(CrashTextTest, BoundedAppendReportsWholeLength) {
    char buffer[8] = "abc";
    EXPECT_EQ(StrAppendBounded(buffer, "de", sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "abcde");
    // The result is the length the whole text would have had, 5 + 5 = 10; the 8-byte buffer keeps
    // 7 characters and the NUL.
    EXPECT_EQ(StrAppendBounded(buffer, "fghij", sizeof buffer), 10u);
    EXPECT_STREQ(buffer, "abcdefg");
}

TEST(CrashTextTest, PathComponentGetsOneSeparator) {
    struct Case {
        const char* folder;
        const char* expected;
    };
    // Either kind of slash at the end counts as a separator already present, and an empty folder
    // gets none, so the result stays a relative name.
    const Case cases[] = {
        {"C:\\Temp", "C:\\Temp\\VornhaleError"},
        {"C:\\Temp\\", "C:\\Temp\\VornhaleError"},
        {"C:/Temp/", "C:/Temp/VornhaleError"},
        {"", "VornhaleError"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        StrCopyBounded(buffer, c.folder, sizeof buffer);
        EXPECT_TRUE(AppendPathComponent(buffer, "VornhaleError", sizeof buffer));
        EXPECT_STREQ(buffer, c.expected);
    }
    // The joined path needs 7 + 1 + 13 characters and a NUL, 22 bytes against 12. Only termination
    // is checked after the failure, not what text remains.
    char small[12] = "C:\\Temp";
    EXPECT_FALSE(AppendPathComponent(small, "VornhaleError", sizeof small));
    EXPECT_LT(strlen(small), sizeof small);
}

// Both slashes and the drive colon end a folder part; a path that ends in a separator has an empty
// base name. The last check covers the wide-character overload.
TEST(CrashTextTest, BaseNameTakesTheLastPart) {
    EXPECT_STREQ(PathBaseName("C:\\dir\\file.exe"), "file.exe");
    EXPECT_STREQ(PathBaseName("/a/b\\c"), "c");
    EXPECT_STREQ(PathBaseName("C:file"), "file");
    EXPECT_STREQ(PathBaseName("plain"), "plain");
    EXPECT_STREQ(PathBaseName("dir\\"), "");
    EXPECT_STREQ(PathBaseName(L"C:\\dir/sub\\x.dll"), L"x.dll");
}

TEST(CrashTextTest, ExceptionNamesComeFromTheTable) {
    EXPECT_STREQ(FindExceptionName(0xC0000005u), "ACCESS_VIOLATION");
    EXPECT_STREQ(FindExceptionName(0xC0000025u), "NONCONTINUABLE_EXCEPTION");
    EXPECT_STREQ(FindExceptionName(0xC00000FDu), "STACK_OVERFLOW");
    EXPECT_STREQ(FindExceptionName(0x80000003u), "BREAKPOINT");
    // Codes outside the table give null rather than a placeholder, so callers have to supply their
    // own text for them.
    EXPECT_EQ(FindExceptionName(0xC000000Du), nullptr);
    EXPECT_EQ(FindExceptionName(0xE06D7363u), nullptr);
}

TEST(CrashTextTest, SummaryPrintsCodeNameSegmentAndAddress) {
    char buffer[256];
    FormatExceptionSummary(buffer, sizeof buffer, 0xC0000005u, "ACCESS_VIOLATION", 0x33,
                           0x00007ff6123456abull);
    EXPECT_STREQ(buffer, "0xc0000005 ACCESS_VIOLATION at 0033:0x00007ff6123456ab");
    // 16 bytes hold 15 characters: 10 for the code, a blank and the first 4 letters of the name.
    char small[16];
    FormatExceptionSummary(small, sizeof small, 0xC0000005u, "ACCESS_VIOLATION", 0x33, 1);
    EXPECT_STREQ(small, "0xc0000005 ACCE");
}

// The sentence is written only for an access violation with exactly two parameters, the kind of
// access and the address; otherwise the buffer ends up empty. A kind other than 0, 1 or 8 leaves
// the verb blank.
TEST(CrashTextTest, AccessViolationSentence) {
    struct Case {
        uint32_t code;
        uint32_t count;
        uint64_t kind;
        const char* expected;
    };
    const Case cases[] = {
        {0xC0000005u, 2, 0,
         "The instruction at 0x0000000000401000 referenced memory at 0x0000000000000000.\n"
         "The memory could not be read.\n"},
        {0xC0000005u, 2, 1,
         "The instruction at 0x0000000000401000 referenced memory at 0x0000000000000000.\n"
         "The memory could not be written.\n"},
        {0xC0000005u, 2, 8,
         "The instruction at 0x0000000000401000 referenced memory at 0x0000000000000000.\n"
         "The memory could not be executed.\n"},
        {0xC0000005u, 2, 2,
         "The instruction at 0x0000000000401000 referenced memory at 0x0000000000000000.\n"
         "The memory could not be .\n"},
        {0xC0000005u, 3, 0, ""},
        {0xC0000094u, 2, 0, ""},
    };
    for (const Case& c : cases) {
        // Three elements, so that the case with a count of 3 still describes a real array.
        const uint64_t parameters[3] = {c.kind, 0, 0};
        char buffer[256];
        DescribeAccessViolation(buffer, sizeof buffer, c.code, 0x401000, c.count, parameters);
        EXPECT_STREQ(buffer, c.expected) << c.kind;
    }
}

void CollectText(void* user, const char* text) {
    static_cast<std::string*>(user)->append(text);
}

TEST(CrashTextTest, DiagSectionWrapsTheNewestLines) {
    FreeLogSinks();  // also empties the rings
    std::string text;
    // Empty rings give false and no text at all, not even the enclosing tags.
    EXPECT_FALSE(WriteDiagLogSection(&CollectText, &text, 0));
    EXPECT_EQ(text, "");

    VRX_LOG(WARNING, "CrashHandler", "first line %d", 1);
    VRX_LOG(WARNING, "CrashHandler", "second line");
    EXPECT_TRUE(WriteDiagLogSection(&CollectText, &text, 0));
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(text.rfind("<diag-all:>\n", 0), 0u) << text;
    EXPECT_NE(text.find("first line 1"), std::string::npos);
    // Lines come out oldest first.
    EXPECT_LT(text.find("first line 1"), text.find("second line"));
    EXPECT_NE(text.find("second line\n<:diag-all>\n"), std::string::npos) << text;
    // Leaves no lines behind for a test that runs later in the same process.
    FreeLogSinks();
}

TEST(CrashTextTest, RingNames) {
    EXPECT_STREQ(DiagRingName(0), "diag-all");
    EXPECT_STREQ(DiagRingName(1), "diag-info");
    EXPECT_STREQ(DiagRingName(2), "diag-error");
    EXPECT_STREQ(DiagRingName(3), "diag-undefined");
    std::string text;
    // The text lacks a final newline; one is added so that the closing tag starts its own line.
    EXPECT_TRUE(WriteDiagLogText(&CollectText, &text, 2, "a\nb"));
    EXPECT_EQ(text, "<diag-error:>\na\nb\n<:diag-error>\n");
}

TEST(CrashTextTest, LongLineEndsInItsLastPosition) {
    char line[kCrashTextSize];
    StrCopyBounded(line, "short", sizeof line);
    FinishReportLine(line);
    EXPECT_STREQ(line, "short\n");

    memset(line, 'a', sizeof line);
    line[kCrashTextSize - 1] = '\0';  // 1023 characters
    FinishReportLine(line);
    // The buffer was already full, so the newline replaces the last 'a' instead of being appended,
    // and the length stays 1023.
    EXPECT_EQ(strlen(line), 1023u);
    EXPECT_EQ(line[1022], '\n');
    EXPECT_EQ(line[1021], 'a');
}

TEST(CrashTextTest, FrameLines) {
    char line[kCrashTextSize];
    // A short module name pads the address part to 21 columns.
    FormatFrameLine(line, 0x140001234ull, "a.x", "main", 0x10, "main.cpp", 42, true);
    // 16 digits, a blank and "a.x" make 20 columns, so one blank of padding precedes the usual
    // separator. The offset 0x10 is printed in decimal.
    EXPECT_STREQ(line, "0000000140001234 a.x  main+16 (main.cpp,42)\n");
    FormatFrameLine(line, 0x140001234ull, "crash_win_child.exe", "Crash", 5, "", 0, true);
    EXPECT_STREQ(line, "0000000140001234 crash_win_child.exe Crash+5\n");
    // No trusted symbol, or the unsymbolised form.
    FormatFrameLine(line, 0x7ff0ull, "ntdll.dll", "", 0, "", 0, true);
    EXPECT_STREQ(line, "DBG-ADDR<0000000000007FF0>(\"ntdll.dll\")\n");
    // The last argument being false forces the address form even though a symbol and a source line
    // are given.
    FormatFrameLine(line, 0x7ff0ull, "ntdll.dll", "RtlUserThreadStart", 3, "x.c", 1, false);
    EXPECT_STREQ(line, "DBG-ADDR<0000000000007FF0>(\"ntdll.dll\")\n");
}

TEST(CrashTextTest, ThreadHeaders) {
    char line[kCrashTextSize];
    FormatThreadHeader(line, 0x2a, "Main Thread", true, 0x100000, 0x400, 0x100000);
    EXPECT_STREQ(line,
                 "Thread 0x0000002a \"Main Thread\" [Stack Base: 0x0000000000100000 Used Space: "
                 "1024/1048576 bytes]\n");
    // An empty name and a false stack flag each drop their part of the header, leaving only the
    // thread id.
    FormatThreadHeader(line, 0x2b, "", false, 0, 0, 0);
    EXPECT_STREQ(line, "Thread 0x0000002b\n");
}

TEST(CrashTextTest, ReportFolderNames) {
    const CrashCivilTime t{2024, 3, 5, 7, 8, 9};
    char buffer[kCrashTextSize];
    ASSERT_TRUE(FormatReportDirectory(buffer, sizeof buffer, "C:\\Temp\\VornhaleError", t, 1));
    EXPECT_STREQ(buffer, "C:\\Temp\\VornhaleError/2024-03-05 07.08.09");
    // The last argument is the attempt number: 1 adds nothing, 2 adds " (2)", which lets a second
    // report of the same second have its own folder.
    ASSERT_TRUE(FormatReportDirectory(buffer, sizeof buffer, "C:\\R", t, 2));
    EXPECT_STREQ(buffer, "C:\\R/2024-03-05 07.08.09 (2)");

    // 1000 + 20 characters still fit; 1010 + 20 do not.
    EXPECT_TRUE(FormatReportDirectory(buffer, sizeof buffer, std::string(1000, 'b').c_str(), t, 1));
    EXPECT_FALSE(
        FormatReportDirectory(buffer, sizeof buffer, std::string(1010, 'b').c_str(), t, 1));
    // On failure the buffer is emptied, so a cut path cannot be mistaken for a usable folder.
    EXPECT_STREQ(buffer, "");
}

}  // namespace
