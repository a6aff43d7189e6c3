/*
 * Checks the Windows form of the file layer against real files and folders. Narrow UTF-8 paths go
 * into the layer, and the results are compared with what the Windows API or the test helpers see
 * under the wide form of the same path. Failures come back as -1 or a null pointer with the reason
 * in errno, so errno is usually set to a known value just before the call under test. Tests work
 * in a TestFolder of their own, and those needing files of several GiB are skipped where such
 * files cannot be made.
 */
#include "core/fileio/file_io.h"

#include <windows.h>

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/testing/test_folder_win.h"

namespace {

// The LL suffix makes the product 64-bit, so that 3 * kGiB and 5 * kGiB do not overflow an int.
constexpr int64_t kGiB = 1024LL * 1024 * 1024;

// Reads from the current position to the end and keeps copies of the names. The caller still owns
// the handle and has to close it. Every entry must report the same record length, 260.
std::vector<std::string> ListNames(FileIO::Dir* dir) {
    std::vector<std::string> names;
    while (FileIO::DirEntry* entry = FileIO::ReadDir(dir)) {
        EXPECT_EQ(entry->recordLength, 260);
        names.push_back(entry->name);
    }
    return names;
}

TEST(FileIOTest, PathTooLongFailsWithNameTooLong) {
    // Three characters of drive prefix and 257 letters make 260 units, one too many once the NUL
    // is added.
    std::string longPath = "C:\\" + std::string(257, 'a');  // 260 units without the NUL
    FileIO::StatRecord record;
    errno = 0;
    EXPECT_EQ(FileIO::Stat(longPath.c_str(), &record), -1);
    // 38 is ENAMETOOLONG in the Windows runtime. All five path functions must report it, rather
    // than a plain "not found" for a path that does not exist either.
    EXPECT_EQ(errno, 38);
    errno = 0;
    EXPECT_EQ(FileIO::MakeDirectory(longPath.c_str()), -1);
    EXPECT_EQ(errno, 38);
    errno = 0;
    EXPECT_EQ(FileIO::Open(longPath.c_str(), FileIO::kOpenReadOnly, 0), -1);
    EXPECT_EQ(errno, 38);
    errno = 0;
    EXPECT_EQ(FileIO::OpenDir(longPath.c_str()), nullptr);
    EXPECT_EQ(errno, 38);
    errno = 0;
    EXPECT_EQ(FileIO::Remove(longPath.c_str()), -1);
    EXPECT_EQ(errno, 38);
    // 259 units plus the NUL still fit.
    wchar_t wide[FileIO::kMaxWidePath];
    std::string fits = "C:\\" + std::string(256, 'a');
    // 3 + 256 letters + the NUL = 260, the longest path accepted; the returned count includes the
    // NUL.
    EXPECT_EQ(FileIO::Utf8ToWide(fits.c_str(), wide, FileIO::kMaxWidePath), 260);
}

TEST(FileIOTest, MissingFiles) {
    TestFolder folder("missing");
    std::string missing = folder.Child("nothing-here.txt");
    FileIO::StatRecord record;
    errno = 0;
    EXPECT_EQ(FileIO::Stat(missing.c_str(), &record), -1);
    EXPECT_EQ(errno, 2);
    errno = 0;
    EXPECT_EQ(FileIO::Remove(missing.c_str()), -1);
    EXPECT_EQ(errno, 2);
    errno = 0;
    EXPECT_EQ(FileIO::Open(missing.c_str(), FileIO::kOpenReadOnly, 0), -1);
    EXPECT_EQ(errno, 2);
    // A missing folder is refused on opening, so callers need not wait for the first read to
    // notice it.
    EXPECT_EQ(FileIO::OpenDir(folder.Child("no-folder").c_str()), nullptr);
}

TEST(FileIOTest, StatModesAndSizes) {
    TestFolder folder("stat");
    std::string file = folder.Child("data.bin");
    ASSERT_TRUE(WriteWholeFile(file, "hello"));
    FileIO::StatRecord record;
    ASSERT_EQ(FileIO::Stat(file.c_str(), &record), 0);
    EXPECT_EQ(record.size, 5);
    EXPECT_EQ(record.mode & 0xF000, FileIO::kModeRegular);

    std::wstring wideFile = Widen(file);
    // This variant takes a wide path and is called directly, so its results are checked separately
    // from those of Stat.
    ASSERT_EQ(FileIO::StatFromAttributes(wideFile.c_str(), &record), 0);
    // The mode is the regular file type 0x8000 with read 0x100 and write 0x80.
    EXPECT_EQ(record.mode, 0x8180);
    EXPECT_EQ(record.size, 5);
    EXPECT_EQ(record.nlink, 1);
    // A lower bound is enough to catch a time left at zero, without depending on the clock's exact
    // value.
    EXPECT_GT(record.mtime, 1500000000);

    SetFileAttributesW(wideFile.c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(FileIO::StatFromAttributes(wideFile.c_str(), &record), 0);
    // The read-only attribute takes away the write bit: 0x8180 - 0x80 = 0x8100.
    EXPECT_EQ(record.mode, 0x8100);
    // Windows refuses to delete a read-only file, so the attribute is reset before the test ends.
    SetFileAttributesW(wideFile.c_str(), FILE_ATTRIBUTE_NORMAL);

    std::wstring wideFolder = Widen(folder.path());
    ASSERT_EQ(FileIO::StatFromAttributes(wideFolder.c_str(), &record), 0);
    EXPECT_EQ(record.mode, 0x4180);

    errno = 0;
    EXPECT_EQ(FileIO::StatFromAttributes(Widen(folder.Child("gone")).c_str(), &record), -1);
    EXPECT_EQ(errno, 2);
}

TEST(FileIOTest, StatMeasuresFilesBeyond4GiBAnd2GiB) {
    TestFolder folder("big");
    // The two sizes catch different mistakes. 3 GiB fits an unsigned 32-bit number but turns
    // negative in a signed one; 5 GiB + 7 fits neither and would be cut to 1 GiB + 7.
    for (int64_t size : {3 * kGiB, 5 * kGiB + 7}) {
        std::string file = folder.Child("big-" + std::to_string(size) + ".bin");
        if (!MakeFileOfSize(file, size)) {
            // The skip leaves the whole test, so a refused first size means the second is not
            // tried.
            GTEST_SKIP() << "cannot make a sparse file of " << size << " bytes here";
        }
        FileIO::StatRecord record;
        ASSERT_EQ(FileIO::Stat(file.c_str(), &record), 0);
        EXPECT_EQ(record.size, size);
        ASSERT_EQ(FileIO::StatFromAttributes(Widen(file).c_str(), &record), 0);
        EXPECT_EQ(record.size, size);
    }
}

TEST(FileIOTest, SeekReachesBytesBeyond4GiB) {
    TestFolder folder("seek");
    std::string file = folder.Child("sparse.bin");
    const int64_t size = 5 * kGiB + 16;
    if (!MakeFileOfSize(file, size)) {
        GTEST_SKIP() << "cannot make a sparse file of " << size << " bytes here";
    }
    int fd = FileIO::Open(file.c_str(), FileIO::kOpenReadWrite | FileIO::kOpenBinary, 0);
    ASSERT_GE(fd, 0);
    const int64_t offset = 4 * kGiB + 3;  // a 32-bit seek would land at byte 3
    // The offset is 4294967299, whose low 32 bits are 3. The position returned must be the full
    // value.
    ASSERT_EQ(FileIO::Seek(fd, offset), offset);
    EXPECT_EQ(FileIO::Write(fd, "tail", 4), 4);
    ASSERT_EQ(FileIO::Seek(fd, 0), 0);
    char head[4] = {1, 1, 1, 1};
    EXPECT_EQ(FileIO::Read(fd, head, 4), 4);
    // The head must still be zero: a write at a shortened offset would have put its 't' at byte 3.
    // The buffer starts with ones so that a read which stores nothing is noticed.
    EXPECT_EQ(std::string(head, 4), std::string(4, '\0'));
    ASSERT_EQ(FileIO::Seek(fd, offset), offset);
    char tail[4] = {};
    EXPECT_EQ(FileIO::Read(fd, tail, 4), 4);
    EXPECT_EQ(std::string(tail, 4), "tail");
    // Past the end is allowed (reads give 0); a negative offset is refused.
    EXPECT_EQ(FileIO::Seek(fd, size + 100), size + 100);
    EXPECT_EQ(FileIO::Read(fd, tail, 4), 0);
    errno = 0;
    EXPECT_EQ(FileIO::Seek(fd, -1), -1);
    EXPECT_EQ(errno, 22);
    FileIO::Close(fd);
}

TEST(FileIOTest, MakeDirectory) {
    TestFolder folder("mkdir");
    std::string sub = folder.Child("sub");
    ASSERT_EQ(FileIO::MakeDirectory(sub.c_str()), 0);
    DWORD attributes = GetFileAttributesW(Widen(sub).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, including the directory bit, so it must be ruled
    // out before that bit is tested.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    errno = 0;
    EXPECT_EQ(FileIO::MakeDirectory(sub.c_str()), -1);
    // 17 is EEXIST; callers that only want the folder to be there have to accept this error.
    EXPECT_EQ(errno, 17);
    errno = 0;
    EXPECT_EQ(FileIO::MakeDirectory(folder.Child("a\\b\\c").c_str()), -1);
    EXPECT_EQ(errno, 2);  // only the last level is created
}

TEST(FileIOTest, OpenWriteReadWithUtf8Names) {
    TestFolder folder("open");
    // Non-ASCII names must reach Windows as the same characters.
    std::string name =
        "Gr\xC3\xBC\xC3\x9F"
        "e-\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";
    // The literal above is split because a hex escape swallows every hex digit after it: without
    // the break, the letter e would become part of \x9F.
    std::string path = folder.Child(name);
    int fd = FileIO::Open(
        path.c_str(),
        FileIO::kOpenWriteOnly | FileIO::kOpenAppend | FileIO::kOpenCreate | FileIO::kOpenBinary,
        FileIO::kPermissionRead | FileIO::kPermissionWrite);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileIO::Write(fd, "line one\n", 9), 9);
    EXPECT_EQ(FileIO::Close(fd), 0);
    // The numbers equal the named flags and permissions used in the first open, so callers passing
    // raw values get the same behaviour.
    fd = FileIO::Open(path.c_str(), 0x8109, 0x180);  // the append form, on an existing file
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileIO::Write(fd, "two\n", 4), 4);
    EXPECT_EQ(FileIO::Close(fd), 0);

    std::string content;
    ASSERT_TRUE(ReadWholeFile(path, &content));  // opened by its wide name
    // 9 + 4 = 13 bytes. Binary mode matters here: in text mode the runtime would write each
    // newline as two bytes.
    EXPECT_EQ(content, "line one\ntwo\n");

    fd = FileIO::Open(path.c_str(), FileIO::kOpenReadOnly | FileIO::kOpenBinary, 0);
    ASSERT_GE(fd, 0);
    char buffer[64] = {};
    EXPECT_EQ(FileIO::Read(fd, buffer, sizeof(buffer)), 13);
    EXPECT_STREQ(buffer, "line one\ntwo\n");
    FileIO::Close(fd);

    // The file can be opened again while another descriptor holds it (nothing denied).
    int first = FileIO::Open(path.c_str(), FileIO::kOpenReadOnly, 0);
    // The second open asks for write access while the first descriptor is still open for reading,
    // so both have to share reading and writing.
    int second = FileIO::Open(path.c_str(), 0x8109, 0x180);
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    FileIO::Close(first);
    FileIO::Close(second);

    FileIO::Dir* dir = FileIO::OpenDir(folder.path().c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names = ListNames(dir);
    FileIO::CloseDir(dir);
    // The name comes back from the listing as the same UTF-8 bytes it was created with, which
    // checks the conversion in the other direction.
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
}

TEST(FileIOTest, EnumerateFolder) {
    TestFolder folder("dir");
    ASSERT_TRUE(WriteWholeFile(folder.Child("a.txt"), "a"));
    ASSERT_TRUE(WriteWholeFile(folder.Child("b.log"), "b"));
    ASSERT_EQ(FileIO::MakeDirectory(folder.Child("sub").c_str()), 0);

    // The folder is listed without a trailing separator and with either kind; all three spellings
    // must give the same entries.
    for (const std::string& path : {folder.path(), folder.path() + "\\", folder.path() + "/"}) {
        FileIO::Dir* dir = FileIO::OpenDir(path.c_str());
        ASSERT_NE(dir, nullptr) << path;
        std::vector<std::string> names;
        std::vector<int> types;
        for (;;) {
            // A null entry can mean the end or a failure, and errno alone tells them apart.
            // Presetting an unlikely value before each read shows that reaching the end does not
            // touch it.
            errno = 4321;
            FileIO::DirEntry* entry = FileIO::ReadDir(dir);
            if (entry == nullptr) {
                EXPECT_EQ(errno, 4321);  // the end leaves errno as it was
                break;
            }
            names.push_back(entry->name);
            types.push_back(entry->type);
        }
        errno = 99;
        EXPECT_EQ(FileIO::ReadDir(dir), nullptr);  // stays at the end
        EXPECT_EQ(errno, 99);
        EXPECT_EQ(FileIO::CloseDir(dir), 0);

        // A copy is sorted because names and types belong together by index; sorting names itself
        // would break the pairs compared below.
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::string>{".", "..", "a.txt", "b.log", "sub"})) << path;
        for (size_t i = 0; i < names.size(); ++i) {
            bool isDir = names[i] == "." || names[i] == ".." || names[i] == "sub";
            // 4 marks a folder and 8 a regular file; "." and ".." count as folders.
            EXPECT_EQ(types[i], isDir ? 4 : 8) << names[i];
        }
    }
}

TEST(FileIOTest, BadHandlesAndArguments) {
    errno = 0;
    EXPECT_EQ(FileIO::ReadDir(nullptr), nullptr);
    // A null handle gives EBADF (9) when reading but EINVAL (22) when closing. OpenDir reports an
    // empty and a null path alike, as EINVAL.
    EXPECT_EQ(errno, 9);
    errno = 0;
    EXPECT_EQ(FileIO::CloseDir(nullptr), -1);
    EXPECT_EQ(errno, 22);
    errno = 0;
    EXPECT_EQ(FileIO::OpenDir(""), nullptr);
    EXPECT_EQ(errno, 22);
    errno = 0;
    EXPECT_EQ(FileIO::OpenDir(nullptr), nullptr);
    EXPECT_EQ(errno, 22);
}

TEST(FileIOTest, RemoveClearsReadOnly) {
    TestFolder folder("remove");
    std::string path = folder.Child("locked.txt");
    ASSERT_TRUE(WriteWholeFile(path, "x"));
    // DeleteFileW refuses a file with this attribute, so Remove has to clear it to succeed.
    SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(FileIO::Remove(path.c_str()), 0);
    EXPECT_FALSE(FileExists(path));

    std::string plain = folder.Child("plain.txt");
    ASSERT_TRUE(WriteWholeFile(plain, "x"));
    EXPECT_EQ(FileIO::Remove(plain.c_str()), 0);
    EXPECT_FALSE(FileExists(plain));
}

// Log callback that collects the text of messages from the "FileIO" channel, whatever their level.
// user must point to a vector of strings that outlives the registration; other channels are
// ignored, so unrelated logging cannot disturb the test.
void CountFileIoLines(void* user, LogLevel, const char* channel, const char* text) {
    if (std::string(channel) == "FileIO") {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
    }
}

TEST(FileIOTest, RemovingAFileHeldOpenElsewhereTouchesNoAttributeAndLogsNothing) {
    TestFolder folder("held");
    const std::string path = folder.Child("held.txt");
    ASSERT_TRUE(WriteWholeFile(path, "x"));
    // Held as a peer holds the message file: no delete sharing.
    HANDLE held = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. Without a real handle the
    // file could be deleted and the test would prove nothing.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<std::string> lines;
    // The address of lines is both the sink's key and its data, so the same pointer removes it
    // below, before the vector goes out of scope.
    AddLogSink(&lines, LogLevel::INFO, nullptr, &CountFileIoLines);
    errno = 0;
    EXPECT_EQ(FileIO::Remove(path.c_str()), -1);
    // The open handle does not share deletion, so Windows reports a sharing violation, which
    // appears here as EACCES.
    EXPECT_EQ(errno, EACCES);
    RemoveLogSink(&lines);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_TRUE(FileExists(path));
    // A failed attempt must not leave the file changed. If the attributes could not be read, all
    // bits would be set and this check would fail too.
    EXPECT_EQ(GetFileAttributesW(Widen(path).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    CloseHandle(held);
    // The same call succeeds once the handle is closed, which shows that the handle alone caused
    // the refusal.
    EXPECT_EQ(FileIO::Remove(path.c_str()), 0);
}

}  // namespace
