/*
 * Checks the named mutex that processes share: how its system name is built, how nested locks are
 * counted, who may unlock, and what closing does to waiters. Extra threads, and in one test a
 * second lock object on the same name, play the competing holders. Short sleeps give a waiting
 * thread time to reach Lock before the test looks at whether it got through. Names carry the
 * process id, so runs side by side do not meet on one mutex.
 */
#include "scene/shmem/mutex_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "shmem_test_support.h"

namespace {

std::string UniqueName(const char* tag) {
    return std::string("vrx_test_") + tag + "_" + std::to_string(shmem_test::CurrentProcessId());
}

// A missing "Global\" is put in front, and every backslash behind the prefix becomes a slash. The
// prefix counts only with its backslash, so "Globalx\y" gets a second one in front.
TEST(MutexNameTest, PrefixAndSlashes) {
    struct Row {
        const char* name;
        const char* systemName;
    };
    const Row rows[] = {
        {"D:\\x\\y.mutex", "Global\\D:/x/y.mutex"},
        {"Global\\x\\y", "Global\\x/y"},
        {"plain", "Global\\plain"},
        {"Globalx\\y", "Global\\Globalx/y"},
        {"", "Global\\"},
    };
    for (const Row& row : rows) {
        qel::basic_string out;
        EXPECT_TRUE(MakeNamedMutexName(row.name, &out));
        EXPECT_STREQ(row.systemName, out.c_str()) << row.name;
    }
}

TEST(MutexNameTest, LengthLimitCountsTheTransformedName) {
    qel::basic_string out;
    // The prefix is 7 characters long, so 771 more reach exactly the 778 that are still accepted.
    const std::string fits = "Global\\" + std::string(778 - 7, 'n');
    EXPECT_TRUE(MakeNamedMutexName(fits.c_str(), &out));
    EXPECT_EQ(778u, out.size());
    const std::string tooLong = "Global\\" + std::string(779 - 7, 'n');
    EXPECT_FALSE(MakeNamedMutexName(tooLong.c_str(), &out));
    // Without the prefix the name grows by 7 bytes.
    EXPECT_FALSE(MakeNamedMutexName(std::string(772, 'n').c_str(), &out));
    EXPECT_TRUE(MakeNamedMutexName(std::string(771, 'n').c_str(), &out));

    // The constructor cannot return an error, so a name that is too long shows in IsValid and the
    // error code, and Lock fails instead of waiting.
    MutexLock lock(tooLong.c_str(), 0);
    EXPECT_FALSE(lock.IsValid());
    EXPECT_EQ(kMutexErrorNameTooLong, lock.GetLastErrorCode());
    EXPECT_FALSE(lock.Lock());
}

TEST(MutexLockTest, RecursionNeedsAsManyUnlocksAndNeverWraps) {
    MutexLock lock(UniqueName("recursion").c_str(), 0);
    ASSERT_TRUE(lock.IsValid());
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Lock());
    EXPECT_EQ(0u, lock.GetLastErrorCode());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(lock.Unlock());

    // Another lock on the same name (another holder, as another process would be) is still shut
    // out after two of the three unlocks.
    MutexLock other(UniqueName("recursion").c_str(), 0);
    std::atomic<bool> gotIt(false);
    std::thread t([&] {
        ASSERT_TRUE(other.Lock());
        gotIt = true;
        EXPECT_TRUE(other.Unlock());
    });
    // Two of three levels are undone here. The pause lets the thread arrive at Lock, where the
    // remaining level must keep it out.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(gotIt);
    EXPECT_TRUE(lock.Unlock());
    t.join();
    EXPECT_TRUE(gotIt);

    // One unlock too many fails cleanly and leaves the lock usable.
    EXPECT_FALSE(lock.Unlock());
    EXPECT_EQ(kMutexErrorNotOwner, lock.GetLastErrorCode());
    // The failed unlock must not have moved the count: one Lock is again balanced by one Unlock,
    // and the next Unlock fails as before.
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.Unlock());
}

TEST(MutexLockTest, UnlockFromAThreadThatDoesNotOwnItFails) {
    MutexLock lock(UniqueName("owner").c_str(), 0);
    ASSERT_TRUE(lock.Lock());
    // Starts as true so that the check below passes only if the thread really stored a failure.
    bool unlocked = true;
    uint32_t error = 0;
    std::thread t([&] {
        unlocked = lock.Unlock();
        error = lock.GetLastErrorCode();
    });
    t.join();
    EXPECT_FALSE(unlocked);
    EXPECT_EQ(kMutexErrorNotOwner, error);
    // Still held by this thread, once.
    EXPECT_TRUE(lock.Unlock());
}

// Both threads use the same object, so nesting has to be tied to the owning thread and not to the
// object. After one of two unlocks the second thread must still wait, and stage stays 0.
TEST(MutexLockTest, SecondThreadWaitsForTheLastUnlock) {
    MutexLock lock(UniqueName("threads").c_str(), 0);
    ASSERT_TRUE(lock.Lock());
    ASSERT_TRUE(lock.Lock());
    std::atomic<int> stage(0);
    std::thread t([&] {
        EXPECT_TRUE(lock.Lock());
        stage = 2;
        EXPECT_TRUE(lock.Unlock());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, stage.load());
    EXPECT_TRUE(lock.Unlock());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, stage.load());
    EXPECT_TRUE(lock.Unlock());
    t.join();
    EXPECT_EQ(2, stage.load());
}

TEST(MutexLockTest, UniqueLockReleasesAtScopeEnd) {
    MutexLock lock(UniqueName("unique").c_str(), 0);
    {
        // Constructing the guard does not take the lock; lock() does, and from then on the guard
        // owns one level that its destructor gives back.
        MutexUniqueLock guard(&lock);
        EXPECT_FALSE(guard.owns());
        EXPECT_TRUE(guard.lock());
        EXPECT_TRUE(guard.owns());
    }
    // Released: the only further unlock fails.
    EXPECT_FALSE(lock.Unlock());
    {
        MutexUniqueLock guard(&lock);
        EXPECT_TRUE(guard.lock());
        EXPECT_TRUE(guard.unlock());
        EXPECT_FALSE(guard.owns());
    }
    EXPECT_FALSE(lock.Unlock());

    // 800 characters exceed the name limit, so the lock is invalid. A guard whose lock() failed
    // must not claim ownership, or its destructor would unlock something it never held.
    MutexLock invalid(std::string(800, 'x').c_str(), 0);
    MutexUniqueLock guard(&invalid);
    EXPECT_FALSE(guard.lock());
    EXPECT_FALSE(guard.owns());
}

TEST(MutexLockTest, CloseWakesWaitersWhoThenFail) {
    MutexLock lock(UniqueName("close").c_str(), 0);
    ASSERT_TRUE(lock.Lock());
    // Starts at -1, so 0 can only mean that Lock returned false in the thread.
    std::atomic<int> result(-1);
    std::thread t([&] { result = lock.Lock() ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Called while this thread still holds the lock. The waiter must come back with a failure
    // rather than receive the mutex, or the join below would hang.
    lock.Close();
    t.join();
    EXPECT_EQ(0, result.load());
    EXPECT_FALSE(lock.IsValid());
}

}  // namespace
