/*
 * Checks the log-file code against a real Windows file system. The retention tests fill a
 * temporary folder with files of chosen dates and sizes, run the cleanup and look at which files
 * are left. The run tests start a separate child program that logs a few lines, then find the file
 * it made, check its name and match its content. Because the writer is set up only in that child,
 * the writer instance in this process stays unconfigured, and the last test depends on that.
 */
#include "core/log/log_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/fileio/file_io.h"
#include "core/qz/time.h"
#include "core/testing/test_folder_win.h"

namespace {

constexpr int64_t kDayNs = 86400LL * 1000000000LL;
constexpr int64_t kMiB = 1024LL * 1024;
// The 64-bit factor carries through from kMiB, so products such as 4 * kGiB do not overflow an
// int.
constexpr int64_t kGiB = 1024LL * kMiB;

// "YYYYMMDD" of today (UTC) plus the given number of days.
std::string UtcDate(int dayOffset) {
    // The civil time counts years from 1900 and months from 0, hence the two corrections below.
    qzCivilTime t = qzToCivilTime(qzGetSystemTimeNs() + dayOffset * kDayNs, 0);
    char text[16];
    snprintf(text, sizeof(text), "%04d%02d%02d", t.year + 1900, t.month + 1, t.day);
    return text;
}

// Returns an empty set when the folder cannot be opened, so callers that expect a file fail on the
// count and not here.
std::set<std::string> ListFolder(const std::string& folder) {
    std::set<std::string> names;
    FileIO::Dir* dir = FileIO::OpenDir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (FileIO::DirEntry* entry = FileIO::ReadDir(dir)) {
        std::string name = entry->name;
        // The two directory entries that stand for the folder and its parent would otherwise spoil
        // the file counts.
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    FileIO::CloseDir(dir);
    return names;
}

// A final newline does not produce an extra empty line: "a\nb\n" gives two entries, and so does
// "a\nb".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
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

// The child program has to lie in the same folder as the test executable.
std::string ChildPath() {
    return ExecutableFolder() + "\\log_writer_win_child.exe";
}

// A log-file name made now: "Browser-" + UTC time + ".log".
const std::regex kRunLogName(R"(Browser-(\d{8})T(\d{6})\.log)");

// A file goes when its date is past the cutoff or its size reaches 31457280 bytes (30 MiB); one
// byte less stays. The name is tested first, so a 40 MiB file without the log-file shape survives.
// The offsets of 6 and 8 days avoid the boundary day, so the expected results hold even if UTC
// midnight passes during the test.
TEST(LogFileRetentionTest, RemovesOldAndOversizedFilesOnly) {
    TestFolder folder("retention");
    struct Case {
        std::string name;
        int64_t size;
        bool removed;
    };
    // Taken once, so all the names built from it carry the same date.
    std::string today = UtcDate(0);
    std::vector<Case> cases = {
        {"Browser-" + UtcDate(-10) + "T101010.log", 100, true},
        {"CEF-" + UtcDate(-8) + "T000000.log", 100, true},
        {"Browser-" + UtcDate(-400) + "T000000.123456.log", 0, true},
        {"Browser-" + UtcDate(-6) + "T000000.log", 100, false},
        {"Browser-" + today + "T000000.log", 100, false},
        {"Browser-" + today + "T000001.log", 31457280, true},
        {"Browser-" + today + "T000002.log", 31457279, false},
        {"Browser-" + today + "T000003.000001.log", 40 * kMiB, true},
        // Sizes whose low 32 bits alone would look small or negative.
        {"Browser-" + today + "T000004.log", 2 * kGiB + 1, true},
        {"Browser-" + today + "T000005.log", 3 * kGiB, true},
        {"Browser-" + today + "T000006.log", 4 * kGiB + kMiB, true},
        {"notes.txt", 40 * kMiB, false},
        {"Browser-" + today + "T00000.log", 40 * kMiB, false},  // not the log-file shape
    };
    // The sizes above 2 GiB catch a 32-bit size: 4 GiB + 1 MiB cut to its low 32 bits would read
    // as 1 MiB and the file would wrongly stay.
    for (const Case& c : cases) {
        ASSERT_TRUE(MakeFileOfSize(folder.Child(c.name), c.size)) << c.name;
    }
    // The folder is handed over with its trailing separator, which test folder paths lack.
    CleanLogFolder(qel::basic_string((folder.path() + "\\").c_str()));
    for (const Case& c : cases) {
        EXPECT_EQ(FileExists(folder.Child(c.name)), !c.removed) << c.name;
    }
}

TEST(LogFileRetentionTest, ShouldDeleteLogFileReadsTheRealSize) {
    TestFolder folder("should");
    std::string base = folder.path() + "\\";
    std::string name = "Browser-" + UtcDate(0) + "T120000.log";
    ASSERT_TRUE(MakeFileOfSize(folder.Child(name), 31457279));
    EXPECT_FALSE(
        ShouldDeleteLogFile(qel::basic_string(base.c_str()), qel::basic_string(name.c_str())));
    // The same name with one more byte, so the size alone changes the answer.
    ASSERT_TRUE(MakeFileOfSize(folder.Child(name), 31457280));
    EXPECT_TRUE(
        ShouldDeleteLogFile(qel::basic_string(base.c_str()), qel::basic_string(name.c_str())));
    // A name of the right shape that does not exist is kept (nothing to remove).
    std::string missing = "Browser-" + UtcDate(0) + "T120001.log";
    EXPECT_FALSE(
        ShouldDeleteLogFile(qel::basic_string(base.c_str()), qel::basic_string(missing.c_str())));
}

// Checks the lines a run of the child program writes.
void ExpectChildLines(const std::string& content) {
    // A failed ASSERT in this helper returns from the helper only, and the calling test goes on.
    std::vector<std::string> lines = SplitLines(content);
    ASSERT_EQ(lines.size(), 4u) << content;
    // Time and thread id differ from run to run, so they are matched by shape.
    const std::string header = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2} \{[0-9a-f]+\})";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[INFO\]-\[VRX_Browser\]: )" + header +
                                                      R"( \[INFO\] - child line 1 of run)")))
        << lines[0];
    // The record's line break became blanks: still one line.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[WARNING\]-\[VRX_Scene\]: )" + header +
                                                      R"( \[WARNING\] - title 'a  b')")))
        << lines[1];
    // A record logged without a channel is filed under "global".
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex(R"(\[ERROR\]-\[global\]: )" + header + R"( \[ERROR\] - no channel)")))
        << lines[2];
    // This line has no time, thread id or second level tag, so it can be compared exactly.
    EXPECT_EQ(lines[3], "[INFO]-[VRX_Renderer]: renderer line");
    // Checked on the raw content because SplitLines gives the same result with or without a final
    // newline.
    EXPECT_EQ(content.back(), '\n');
}

void ExpectRecentStamp(const std::smatch& m) {
    // The name's time is UTC and close to now.
    std::string date = m[1].str();
    // Yesterday is accepted too, since midnight may pass between the child naming its file and
    // this check.
    EXPECT_TRUE(date == UtcDate(0) || date == UtcDate(-1)) << date;
}

// Covers two starting points: a folder that exists and holds an expired file, and one that the run
// has to create itself.
TEST(LogFileRunTest, RunWritesItsFileInTheCacheFolder) {
    TestFolder folder("run");
    std::string cache = folder.Child("cache");  // created by the run (last level only)
    ASSERT_EQ(FileIO::MakeDirectory(cache.c_str()), 0);
    std::string old = "Browser-" + UtcDate(-30) + "T000000.log";
    ASSERT_TRUE(MakeFileOfSize(cache + "\\" + old, 10));
    std::string sub = folder.Child("fresh");

    ASSERT_EQ(RunProgram(ChildPath(), "\"" + cache + "\""), 0);
    // A trailing separator is kept as given (no quotes: a backslash before a quote escapes it).
    ASSERT_EQ(RunProgram(ChildPath(), sub + "\\"), 0);

    for (const std::string& dir : {cache, sub}) {
        std::set<std::string> names = ListFolder(dir);
        // The planted file is 30 days old, so its absence shows that a run also cleans the folder
        // it writes to.
        EXPECT_EQ(names.count(old), 0u);
        // Exactly one entry means that each run made a single log file and left nothing else
        // behind.
        ASSERT_EQ(names.size(), 1u) << dir;
        std::string name = *names.begin();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(name, m, kRunLogName)) << name;
        ExpectRecentStamp(m);
        std::string content;
        ASSERT_TRUE(ReadWholeFile(dir + "\\" + name, &content));
        ExpectChildLines(content);
    }
}

// This run writes to the real default folder of the current user, which may already hold logs. The
// new file is therefore found by comparing listings from before and after.
TEST(LogFileRunTest, RunWithoutCachePathUsesTheDefaultFolder) {
    qel::basic_string defaultFolder = GetDefaultLogFolder();
    std::string folder(defaultFolder.c_str(), defaultFolder.size());
    ASSERT_FALSE(folder.empty());
    const std::string tail = "\\Quillmarsh\\VornhaleBrowser\\Logs\\";
    ASSERT_GT(folder.size(), tail.size());
    EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
    FileIO::StatRecord record;
    ASSERT_EQ(FileIO::Stat(folder.substr(0, folder.size() - 1).c_str(), &record), 0);
    // The mask keeps the file-type bits of the mode and drops the permission bits.
    EXPECT_EQ(record.mode & 0xF000, FileIO::kModeDirectory);

    std::set<std::string> before = ListFolder(folder);
    ASSERT_EQ(RunProgram(ChildPath(), "-"), 0);
    std::set<std::string> after = ListFolder(folder);
    std::vector<std::string> added;
    for (const std::string& name : after) {
        // Looks only for new names, so old logs that the child removes during its cleanup do not
        // disturb the count.
        if (before.count(name) == 0) {
            added.push_back(name);
        }
    }
    ASSERT_EQ(added.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(added[0], m, kRunLogName)) << added[0];
    ExpectRecentStamp(m);
    std::string content;
    ASSERT_TRUE(ReadWholeFile(folder + added[0], &content));
    ExpectChildLines(content);
    // Removes the file just checked, so that test runs do not pile up logs in the user's folder.
    DeleteFileW(Widen(folder + added[0]).c_str());
}

// Without a folder and timestamp there is no path to write to, and WriteLine must not make one up.
// The test holds only while nothing else in this process sets up the shared instance.
TEST(LogFileRunTest, WriterWithoutSetUpWritesNothing) {
    LogFileWriter* writer = LogFileWriter::Instance();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer, LogFileWriter::Instance());
    EXPECT_TRUE(writer->GetLogFolder().empty());
    EXPECT_TRUE(writer->GetTimestamp().empty());
    writer->WriteLine(LogLevel::INFO, qel::basic_string("c"), qel::basic_string("t"));
    EXPECT_TRUE(writer->GetLogFilePath().empty());
}

}  // namespace
