/*
 * Exercises ShmemMappedFile on real files through Bind, GetView, GetMappedSize and Close, and
 * checks the two name lookup functions against fixed tables. Each fixture test works on a path
 * built from its own name, which is removed before and after the test. The callback given to Bind
 * serves as a probe: whether it ran, and what it saw, tells a new view from a joined one. The
 * other user of a file is played within this process, by a second object or by a lock file taken
 * directly.
 */
#include "scene/shmem/shmem_mapped_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shmem_test_support.h"

namespace {

// Only the size is set, so the lock timeout and drive check keep their defaults unless a test
// changes them.
ShmemMappedFileSettings Settings(uint64_t size) {
    ShmemMappedFileSettings settings;
    settings.size = size;
    return settings;
}

class MappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = shmem_test::TestPath(
            std::string("mapped_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".shmem");
        // A leftover file would be joined at its old size, and the tests that expect a new or
        // missing file would then fail.
        shmem_test::RemoveFile(path_);
    }
    void TearDown() override { shmem_test::RemoveFile(path_); }
    std::string path_;
};

TEST(ShmemNamesTest, ResultAndDriveNames) {
    const char* const results[] = {"SHMEM_SUCCESS",
                                   "SHMEM_FAILURE",
                                   "SHMEM_INVALID_DRIVE_TYPE",
                                   "SHMEM_INVALID_ARGUMENT",
                                   "SHMEM_TIMEOUT",
                                   "SHMEM_ACCESS_DENIED",
                                   "SHMEM_DISK_FULL",
                                   "SHMEM_NOT_FOUND",
                                   "SHMEM_EXISTS",
                                   "SHMEM_BAD_DATA",
                                   "SHMEM_UNSUPPORTED_VERSION",
                                   "SHMEM_CAPACITY_EXCEEDED",
                                   "SHMEM_SEQN_CHANGED"};
    // A code is its position in the table, so a new result needs a new entry here, a higher bound
    // and a new first invalid value below.
    for (uint32_t code = 0; code < 13; ++code) {
        EXPECT_STREQ(results[code], ShmemResultName(code));
    }
    EXPECT_EQ(nullptr, ShmemResultName(13));
    EXPECT_EQ(nullptr, ShmemResultName(0xFFFFFFFFu));
    const char* const drives[] = {"invalid", "unknown", "network", "fixed", "removable", "memory"};
    for (uint32_t kind = 0; kind < 6; ++kind) {
        EXPECT_STREQ(drives[kind], ShmemDriveTypeName(kind));
    }
    EXPECT_EQ(nullptr, ShmemDriveTypeName(6));
}

TEST_F(MappedFileTest, CreatesInitialisesAndMaps) {
    ShmemMappedFile file(Settings(8192));
    int calls = 0;
    uint64_t seenSize = 0;
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind(path_.c_str(), [&](void* view, uint64_t size) {
        ++calls;
        seenSize = size;
        std::memset(view, 'i', static_cast<size_t>(size));
    }));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(8192u, seenSize);
    EXPECT_TRUE(file.IsBound());
    EXPECT_EQ(8192u, file.GetMappedSize());
    // Index 8191 is the last byte of the 8192, so this shows that the fill reached the end of the
    // view.
    EXPECT_EQ('i', static_cast<char*>(file.GetView())[8191]);
#if defined(_WIN32)
    // The lock file is gone once binding is over.
    EXPECT_FALSE(shmem_test::FileExists(path_ + ".lock"));
#endif
    file.Close();
    EXPECT_FALSE(file.IsBound());
    EXPECT_EQ(0u, file.GetMappedSize());
    // This second Close runs on an object that is already unbound and has to be harmless.
    file.Close();
}

TEST_F(MappedFileTest, AFileHeldElsewhereIsJoinedAtItsOwnSizeWithoutInit) {
    // The holder stays bound for the whole test. That is what makes the later binds meet a file in
    // use.
    ShmemMappedFile holder(Settings(4096));
    ASSERT_EQ(SHMEM_SUCCESS, holder.Bind(path_.c_str(), [](void* view, uint64_t) {
        std::memcpy(view, "peer", 4);
    }));
    // Asking for more than the file has must not map (or promise) more than it has.
    ShmemMappedFile joiner(Settings(65536));
    bool initCalled = false;
    ASSERT_EQ(SHMEM_SUCCESS,
              joiner.Bind(path_.c_str(), [&](void*, uint64_t) { initCalled = true; }));
    EXPECT_FALSE(initCalled);
    EXPECT_EQ(4096u, joiner.GetMappedSize());
    EXPECT_EQ(0, std::memcmp(joiner.GetView(), "peer", 4));
    // Both see the same bytes.
    static_cast<char*>(joiner.GetView())[100] = 'j';
    EXPECT_EQ('j', static_cast<char*>(holder.GetView())[100]);

    ShmemMappedFile exclusive(Settings(4096));
    EXPECT_EQ(SHMEM_EXISTS, exclusive.Bind(path_.c_str(), nullptr, kShmemBindExclusive));
    EXPECT_FALSE(exclusive.IsBound());
}

TEST_F(MappedFileTest, ZeroFlagClearsANewView) {
    ShmemMappedFile file(Settings(4096));
    // The flag is read inside the callback, so the clearing has to come before initialisation. It
    // starts false, so a callback that never runs fails the test too.
    bool sawZero = false;
    ASSERT_EQ(SHMEM_SUCCESS,
              file.Bind(
                  path_.c_str(),
                  [&](void* view, uint64_t) { sawZero = static_cast<char*>(view)[4095] == 0; },
                  kShmemBindZero));
    EXPECT_TRUE(sawZero);
}

TEST_F(MappedFileTest, OpenOnlyOfAMissingFileIsNotFoundAfterTenTries) {
    // Size 0 asks for an existing file without any flag. The flagged object below has a real size
    // and needs kShmemBindOpenOnly for the same result.
    ShmemMappedFile file(Settings(0));
    const int64_t start = shmem_test::NowMs();
    EXPECT_EQ(SHMEM_NOT_FOUND, file.Bind(path_.c_str(), nullptr));
    const int64_t elapsed = shmem_test::NowMs() - start;
    // An immediate failure would return the same code, so only the elapsed time shows that Bind
    // kept trying.
    EXPECT_GE(elapsed, 850);
    EXPECT_FALSE(file.IsBound());

    ShmemMappedFile flagged(Settings(4096));
    EXPECT_EQ(SHMEM_NOT_FOUND, flagged.Bind(path_.c_str(), nullptr, kShmemBindOpenOnly));
    EXPECT_EQ(SHMEM_INVALID_ARGUMENT,
              flagged.Bind(path_.c_str(), nullptr, kShmemBindOpenOnly | kShmemBindExclusive));
}

TEST_F(MappedFileTest, AnEmptyExistingFileCannotBeMapped) {
    // The file exists but has no bytes, and size 0 offers none to give it, so the result is a
    // failure and not SHMEM_NOT_FOUND.
    ASSERT_TRUE(shmem_test::WriteFileBytes(path_, "", 0));
    ShmemMappedFile file(Settings(0));
    EXPECT_EQ(SHMEM_FAILURE, file.Bind(path_.c_str(), nullptr));
    EXPECT_FALSE(file.IsBound());
}

TEST_F(MappedFileTest, OpenOnlyMapsAnExistingFileAtItsSize) {
    ASSERT_TRUE(shmem_test::WriteFileBytes(path_, "0123456789", 10));
    ShmemMappedFile file(Settings(0));
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind(path_.c_str(), nullptr));
    // Ten bytes is far below a page, so the reported size must be the file's length without
    // rounding.
    EXPECT_EQ(10u, file.GetMappedSize());
    EXPECT_EQ(0, std::memcmp(file.GetView(), "0123456789", 10));
}

TEST_F(MappedFileTest, PathLengthLimit) {
    ShmemMappedFileSettings settings = Settings(4096);
    settings.lockTimeoutMs = 0;
    settings.checkDriveType = false;
    ShmemMappedFile file(settings);
    const std::string base = shmem_test::TestFolder();
    // Subtracting the folder length makes the total exact wherever the folder is: 40 bytes of
    // folder get 740 letters. The folder must be shorter than 779 bytes, or the unsigned
    // subtraction wraps.
    const std::string at780 = base + std::string(780 - base.size(), 'p');
    const std::string at779 = base + std::string(779 - base.size(), 'p');
    EXPECT_EQ(SHMEM_INVALID_ARGUMENT, file.Bind(at780.c_str(), nullptr));
    // 779 bytes pass the length test and fail later, on the file system.
    const ShmemResult result = file.Bind(at779.c_str(), nullptr);
    EXPECT_NE(SHMEM_INVALID_ARGUMENT, result);
    EXPECT_NE(SHMEM_SUCCESS, result);
    EXPECT_FALSE(file.IsBound());
}

TEST_F(MappedFileTest, SizesOfFourGiBAndMoreAreRefused) {
    // This is 2^32, the first size that does not fit in 32 bits.
    ShmemMappedFile file(Settings(0x100000000ull));
    EXPECT_EQ(SHMEM_INVALID_ARGUMENT, file.Bind(path_.c_str(), nullptr));
}

TEST_F(MappedFileTest, ALockFileHeldByOthersIsWaitedOnUntilTheTimeout) {
    const std::string lockPath = path_ + ".lock";
    void* held = nullptr;
    ASSERT_EQ(shmem_detail::LockFileAttempt::kTaken,
              shmem_detail::TryTakeLockFile(lockPath.c_str(), &held));
    ShmemMappedFileSettings settings = Settings(4096);
    settings.lockTimeoutMs = 350;
    ShmemMappedFile file(settings);
    const int64_t start = shmem_test::NowMs();
    EXPECT_EQ(SHMEM_TIMEOUT, file.Bind(path_.c_str(), nullptr));
    const int64_t elapsed = shmem_test::NowMs() - start;
    // The lower bound leaves 10 ms of slack under the 350 ms timeout for clock rounding. The upper
    // one only rules out a wait that ignores the setting.
    EXPECT_GE(elapsed, 340);
    EXPECT_LT(elapsed, 3000);
    shmem_detail::ReleaseLockFile(held);
    // The same object binds once the lock is released, so a timeout must leave it reusable.
    EXPECT_EQ(SHMEM_SUCCESS, file.Bind(path_.c_str(), nullptr));
}

}  // namespace
