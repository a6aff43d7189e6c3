/*
 * Checks how the crash reporter's command line is put together: quoting of one argument, the
 * program path, the stored folder and the ordered argument list. Quoting is tested both against
 * fixed text and by a round trip, where Quote runs the code under test and ParseCommandLine must
 * give the original argument back. Build does the same service for the list tests, turning the
 * pointer array into strings that can be compared. Several tests set the capacity right at the
 * limit, so the terminator's place counts in their expected results.
 */
#include "crash/reporter_args.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads a command line back as the Windows parser does for the arguments after the program:
// 2n backslashes and a quote give n backslashes and toggle quoting; 2n+1 backslashes and a quote
// give n backslashes and a literal quote; other backslashes are literal.
std::vector<std::wstring> ParseCommandLine(const std::wstring& line) {
    std::vector<std::wstring> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        std::wstring arg;
        bool quoted = false;
        // A blank ends the argument only outside quotes; inside them it is kept as text.
        while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == L'\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == L'"') {
                // Three backslashes and a quote give 3 / 2 = 1 backslash and, as 3 is odd, a
                // literal quote.
                arg.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    arg += L'"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, L'\\');
                // The run of backslashes may have reached the end of the line or a blank, so both
                // are checked again before a character is taken.
                if (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
                    arg += line[i++];
                }
            }
        }
        // An argument is stored even when it is empty, so a bare pair of quotes yields one empty
        // string and not none.
        out.push_back(arg);
    }
    return out;
}

// The argument is placed at the start of the line first and then quoted where it stands, with end
// moving from the old length to the new one. It must fit in capacity + 1 units, since the copy is
// unchecked.
std::wstring Quote(const std::wstring& argument, size_t capacity, bool* ok) {
    std::vector<wchar_t> line(capacity + 1, L'#');
    std::copy(argument.begin(), argument.end(), line.begin());
    size_t end = argument.size();
    *ok = QuoteCommandLineArgument(line.data(), 0, &end, capacity);
    return std::wstring(line.data(), end);
}

TEST(ReporterArgsTest, QuotingFollowsTheWindowsRules) {
    struct Case {
        const wchar_t* argument;
        const wchar_t* expected;
    };
    // A blank brings surrounding quotes, and then trailing backslashes are doubled, or the last
    // one would turn the closing quote into a literal. A quote inside gets one more backslash
    // after doubling those before it, so one backslash and a quote become three and a quote.
    const Case cases[] = {
        {L"plain", L"plain"},
        {L"C:\\dir\\", L"C:\\dir\\"},  // no blank: backslashes stay
        {L"a b", L"\"a b\""},
        {L"a\tb", L"\"a\tb\""},
        {L"a\"b", L"a\\\"b"},
        {L"a\\\"b", L"a\\\\\\\"b"},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"x \\\\", L"\"x \\\\\\\\\""},
        {L"", L"\"\""},  // an empty argument still reaches the program
    };
    for (const Case& c : cases) {
        bool ok = false;
        std::wstring quoted = Quote(c.argument, 64, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(quoted, c.expected);
        std::vector<std::wstring> parsed = ParseCommandLine(quoted);
        // This has to be an assertion that stops the test, because parsed[0] is read next.
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0], c.argument);
    }
}

TEST(ReporterArgsTest, QuotingFailsWhenTheLineIsFull) {
    bool ok = true;
    Quote(L"a b", 5, &ok);  // needs 5 units and the NUL
    EXPECT_FALSE(ok);
    Quote(L"a b", 6, &ok);
    EXPECT_TRUE(ok);
    // Each of the three quotes becomes two units, so the text alone fills all 6 and leaves no room
    // for the NUL.
    Quote(L"\"\"\"", 6, &ok);
    EXPECT_FALSE(ok);
}

TEST(ReporterArgsTest, ReporterPathGetsOneSeparator) {
    struct Case {
        const char* folder;
        const char* expected;
    };
    // Either slash counts as a separator already present, and an empty folder gives the bare file
    // name with no separator before it.
    const Case cases[] = {
        {"C:\\Reporter", "C:\\Reporter\\VornhaleError.exe"},
        {"C:\\Reporter\\", "C:\\Reporter\\VornhaleError.exe"},
        {"C:/Reporter/", "C:/Reporter/VornhaleError.exe"},
        {"", "VornhaleError.exe"},
    };
    for (const Case& c : cases) {
        char path[kReporterTextSize];
        ASSERT_TRUE(BuildReporterPath(c.folder, path, sizeof path));
        EXPECT_STREQ(path, c.expected);
    }
    char small[20];
    // The full path has 11 + 1 + 17 = 29 characters and needs 30 bytes, so 20 must give a failure
    // and not a shortened path.
    EXPECT_FALSE(BuildReporterPath("C:\\Reporter", small, sizeof small));
}

TEST(ReporterArgsTest, TooLongFolderIsRefusedNotEmptied) {
    ReporterDirectory directory;
    EXPECT_EQ(StoreReporterDirectory(directory, "C:\\R"), 4u);
    EXPECT_FALSE(directory.refused);
    EXPECT_STREQ(directory.text, "C:\\R");
    std::string longFolder(1024, 'r');
    // The full input length is returned even on refusal. The earlier text is cleared too, so the
    // refused flag is what tells this state from a folder that was simply empty.
    EXPECT_EQ(StoreReporterDirectory(directory, longFolder.c_str()), 1024u);
    EXPECT_TRUE(directory.refused);
    EXPECT_STREQ(directory.text, "");
    // 1023 characters plus the terminator are the most that fit, and a store that succeeds must
    // also clear the flag left by the one before.
    StoreReporterDirectory(directory, std::string(1023, 'r').c_str());
    EXPECT_FALSE(directory.refused);
}

// The entries are copied into strings because the text area and the pointer array end with this
// function. The count leaves out the closing null pointer, so the array needs one slot more than
// the count.
std::vector<std::string> Build(const CrashReporterArgs& args, size_t textSize = kReporterTextSize) {
    std::vector<char> text(textSize);
    const char* list[kReporterMaxEntries];
    uint32_t count =
        BuildReporterArgumentList("R.exe", "C:\\x\\crash.txt", args, text.data(), textSize, list);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) {
        out.push_back(list[i]);
    }
    EXPECT_EQ(list[count], nullptr);
    return out;
}

TEST(ReporterArgsTest, AutomaticModeWithDump) {
    CrashReporterArgs args;
    args.product = "VornhaleBrowser";
    args.flags = kReporterAuto;
    args.attachments[0] = "C:\\x\\crash.dump";
    args.attachmentCount = 1;
    // Options that were not set leave no trace, neither name nor value, and the crash text path
    // comes last, after the attachments.
    std::vector<std::string> expected = {"R.exe",           "-auto",       "-product",
                                         "VornhaleBrowser", "-attachment", "C:\\x\\crash.dump",
                                         "C:\\x\\crash.txt"};
    EXPECT_EQ(Build(args), expected);
}

TEST(ReporterArgsTest, EveryArgumentInOrder) {
    CrashReporterArgs args;
    args.flags = kReporterAuto | kReporterNoCancel | kReporterSimple | kReporterNoInput;
    args.from = "f";
    args.locale = "l";
    args.product = "p";
    args.reopen = "o";
    args.repair = "r";
    args.message = "m";
    args.attachments[0] = "a0";
    args.attachments[1] = nullptr;  // unset entries are skipped
    args.attachments[2] = "a2";
    // The count covers slots, not set entries: with 2 the skipped null would hide "a2".
    args.attachmentCount = 3;
    std::vector<std::string> expected = {
        "R.exe", "-auto",       "-nocancel", "-simple",         "-noinput", "-from",
        "f",     "-locale",     "l",         "-product",        "p",        "-reopen",
        "o",     "-repair",     "r",         "-message",        "m",        "-attachment",
        "a0",    "-attachment", "a2",        "C:\\x\\crash.txt"};
    EXPECT_EQ(Build(args), expected);
}

TEST(ReporterArgsTest, ExcessIsDroppedOrCut) {
    CrashReporterArgs args;
    args.attachmentCount = 16;
    for (auto& a : args.attachments) {
        a = "attachment";
    }
    // 1 + 32 + 1 entries fit easily; with a tiny text area the later texts are cut.
    std::vector<std::string> all = Build(args);
    EXPECT_EQ(all.size(), 34u);
    std::vector<std::string> cut = Build(args, 32);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut[0], "R.exe");
    EXPECT_EQ(cut[1], "-attachment");
    EXPECT_EQ(cut[2], "attachment");
    // "R.exe", "-attachment" and "attachment" take 29 bytes; the next text keeps 2 of its
    // characters and its terminator, and nothing more fits.
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[3], "-a");
}

}  // namespace
