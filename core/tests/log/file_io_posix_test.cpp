// The host build's form of the file layer: same flags, errno values and path limit as the
// Windows form, 64-bit sizes and seeks.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/fileio/file_io.h"

namespace {

// The LL suffix on the first factor keeps the whole product, and multiples such as 5 * kGiB, in 64
// bits.
constexpr int64_t kGiB = 1024LL * 1024 * 1024;

// Owns a temporary folder with a unique name for the life of one test. A constructor failure shows
// only as an empty path(), so each test asserts on that before using the folder.
class PosixFolder {
public:
    PosixFolder() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fileio-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable, zero-terminated
        // copy of the pattern.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) {
            path_ = buffer.data();
        }
    }
    ~PosixFolder() {
        // An empty path means no folder was made, so there is nothing to remove. Otherwise the
        // removal is recursive, and tests may leave their files behind.
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            (void)system(command.c_str());
        }
    }
    // With an empty path_ this would name an entry in the root directory, another reason to check
    // path() first.
    std::string Child(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(FileIOPosixTest, PathLimitAndMissingFiles) {
    // The slash and 259 letters make 260 characters, one more than fits together with the
    // terminating NUL.
    std::string longPath = "/" + std::string(259, 'a');
    FileIO::StatRecord record;
    errno = 0;
    EXPECT_EQ(FileIO::Stat(longPath.c_str(), &record), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);  // 38 in the Windows runtime
    errno = 0;
    EXPECT_EQ(FileIO::Open(longPath.c_str(), FileIO::kOpenReadOnly, 0), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);  // 38 in the Windows runtime
    // A character outside the basic plane counts as two units, as in UTF-16.
    wchar_t wide[FileIO::kMaxWidePath];
    // The count includes the NUL: one unit for 'a', two for the surrogate pair and one for the
    // end.
    EXPECT_EQ(FileIO::Utf8ToWide("a\xF0\x9F\x98\x80", wide, FileIO::kMaxWidePath), 4);
    // The byte 0xFF cannot occur in UTF-8, and the conversion reports such input as 0.
    EXPECT_EQ(FileIO::Utf8ToWide("\xFF", wide, FileIO::kMaxWidePath), 0);

    PosixFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string missing = folder.Child("missing.bin");
    errno = 0;
    EXPECT_EQ(FileIO::Stat(missing.c_str(), &record), -1);
    // The value 2 is ENOENT.
    EXPECT_EQ(errno, 2);
    errno = 0;
    EXPECT_EQ(FileIO::Open(missing.c_str(), FileIO::kOpenReadOnly, 0), -1);
    EXPECT_EQ(errno, 2);
    errno = 0;
    EXPECT_EQ(FileIO::Remove(missing.c_str()), -1);
    EXPECT_EQ(errno, 2);
}

TEST(FileIOPosixTest, RuntimeFlagsWriteAppendReadAndEnumerate) {
    PosixFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string sub = folder.Child("sub");
    ASSERT_EQ(FileIO::MakeDirectory(sub.c_str()), 0);
    errno = 0;
    EXPECT_EQ(FileIO::MakeDirectory(sub.c_str()), -1);
    // The value 17 is EEXIST: an existing folder is an error, not a silent success.
    EXPECT_EQ(errno, 17);

    std::string path = folder.Child("log.txt");
    // The flags are the Windows runtime's numbers, so the layer must translate them for the host's
    // open. The permissions 0x180 are octal 0600, read and write for the owner.
    int fd = FileIO::Open(path.c_str(), 0x8109, 0x180);  // write-only, append, create
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileIO::Write(fd, "one\n", 4), 4);
    FileIO::Close(fd);
    fd = FileIO::Open(path.c_str(), 0x8109, 0x180);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileIO::Write(fd, "two\n", 4), 4);
    FileIO::Close(fd);

    FileIO::StatRecord record;
    ASSERT_EQ(FileIO::Stat(path.c_str(), &record), 0);
    // Two separate opens wrote four bytes each; 8 proves that the second one appended rather than
    // overwrote.
    EXPECT_EQ(record.size, 8);
    EXPECT_EQ(record.mode, FileIO::kModeRegular | FileIO::kModeRead | FileIO::kModeWrite);
    ASSERT_EQ(FileIO::Stat(sub.c_str(), &record), 0);
    // The mask keeps the file type and drops the permission bits, which are not compared for the
    // folder.
    EXPECT_EQ(record.mode & 0xF000, FileIO::kModeDirectory);

    fd = FileIO::Open(path.c_str(), FileIO::kOpenReadOnly | FileIO::kOpenBinary, 0);
    ASSERT_GE(fd, 0);
    char buffer[16] = {};
    EXPECT_EQ(FileIO::Read(fd, buffer, sizeof(buffer)), 8);
    // The buffer was zeroed and is larger than the file, so the text read is terminated.
    EXPECT_STREQ(buffer, "one\ntwo\n");
    FileIO::Close(fd);

    FileIO::Dir* dir = FileIO::OpenDir(folder.path().c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (FileIO::DirEntry* entry = FileIO::ReadDir(dir)) {
        names.push_back(entry->name);
        if (names.back() == "sub") {
            EXPECT_EQ(entry->type, FileIO::kTypeDirectory);
        }
    }
    EXPECT_EQ(FileIO::CloseDir(dir), 0);
    // The system returns entries in no fixed order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "log.txt", "sub"}));

    EXPECT_EQ(FileIO::Remove(path.c_str()), 0);
    EXPECT_EQ(FileIO::Stat(path.c_str(), &record), -1);
    EXPECT_EQ(FileIO::OpenDir(""), nullptr);
    EXPECT_EQ(FileIO::ReadDir(nullptr), nullptr);
    EXPECT_EQ(errno, 9);
}

TEST(FileIOPosixTest, SparseFileBeyond4GiBIsMeasuredAndSeeked) {
    PosixFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string path = folder.Child("sparse.bin");
    // This is 5368709136 bytes, which 32 bits cannot hold; extending the file by ftruncate avoids
    // writing that much data.
    const int64_t size = 5 * kGiB + 16;
    int fd = FileIO::Open(path.c_str(), FileIO::kOpenReadWrite | FileIO::kOpenCreate, 0x180);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, size) != 0) {
        FileIO::Close(fd);
        GTEST_SKIP() << "no sparse files here";
    }
    const int64_t offset = 4 * kGiB + 3;  // a 32-bit seek would land at byte 3
    ASSERT_EQ(FileIO::Seek(fd, offset), offset);
    EXPECT_EQ(FileIO::Write(fd, "tail", 4), 4);
    ASSERT_EQ(FileIO::Seek(fd, 0), 0);
    // The ones make sure that the zeros compared below really come from the file. Had the offset
    // been cut to 32 bits, the 't' would sit at byte 3 of this head.
    char head[4] = {1, 1, 1, 1};
    EXPECT_EQ(FileIO::Read(fd, head, 4), 4);
    EXPECT_EQ(std::string(head, 4), std::string(4, '\0'));
    ASSERT_EQ(FileIO::Seek(fd, offset), offset);
    char tail[4] = {};
    EXPECT_EQ(FileIO::Read(fd, tail, 4), 4);
    EXPECT_EQ(std::string(tail, 4), "tail");
    errno = 0;
    EXPECT_EQ(FileIO::Seek(fd, -1), -1);
    // A negative offset gives EINVAL (22), while the closed descriptor below gives EBADF (9).
    EXPECT_EQ(errno, 22);
    FileIO::Close(fd);
    errno = 0;
    EXPECT_EQ(FileIO::Seek(fd, 0), -1);
    EXPECT_EQ(errno, 9);

    FileIO::StatRecord record;
    ASSERT_EQ(FileIO::Stat(path.c_str(), &record), 0);
    // The write ended at 4 GiB + 7, inside the file, so the size has not changed.
    EXPECT_EQ(record.size, size);
}

}  // namespace
