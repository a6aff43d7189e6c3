/*
 * Runs the lock, its two guard classes, the condition and the thread id function against real
 * threads. The fixture gives a test one lock and one condition; shared plain variables are touched
 * only under that lock while threads compete for them. Waiting follows one pattern: hold the lock,
 * test a flag in a loop, and wait on the condition, which gives the lock up during the sleep and
 * holds it again on return. Several checks have no explicit expectation: if a lock were left held,
 * a join would hang.
 */
#include "core/qz/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

// Sets up a fresh lock and condition for a test and takes them down in reverse order. Threads must
// be joined before the test body ends, as they use both members.
class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qzInitializeLock(&lock_));
        ASSERT_TRUE(qzInitializeCondition(&condition_));
    }
    void TearDown() override {
        qzDestroyCondition(&condition_);
        qzDestroyLock(&lock_);
    }

    qzLock lock_;
    qzCondition condition_;
};

TEST_F(LockTest, GuardExcludesOtherThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    int counter = 0;  // deliberately not atomic: only the lock keeps it right
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                qzLockGuard guard(&lock_);
                // Reading and writing in two steps leaves a gap in which another thread could slip
                // in. Without the lock, updates would get lost and the sum would fall short of 4 *
                // 20000 = 80000.
                const int seen = counter;
                counter = seen + 1;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(LockTest, UniqueLockReleasesOnlyWhatItOwns) {
    {
        qzUniqueLock held(&lock_);
        EXPECT_TRUE(held.owns());
        EXPECT_EQ(held.mutex(), &lock_);
        held.unlock();
        EXPECT_FALSE(held.owns());
        // Released early: another thread can take the lock while this scope is still open.
        std::thread other([&] { qzLockGuard guard(&lock_); });
        // Returns only if the other thread got the lock, which proves that unlock() really
        // released it.
        other.join();
        held.lock();
        EXPECT_TRUE(held.owns());
    }
    {
        // A deferred guard starts without the lock, so its destructor must not release anything.
        qzUniqueLock deferred(&lock_, qzUniqueLock::DeferLock{});
        EXPECT_FALSE(deferred.owns());
    }
    // Adopting requires that this thread already holds the lock. The guard does not take it again,
    // but releases it at the end of its scope.
    qzAcquireLock(&lock_);
    {
        qzUniqueLock adopted(&lock_, qzUniqueLock::AdoptLock{});
        EXPECT_TRUE(adopted.owns());
    }
    // Every scope above left the lock free.
    std::thread last([&] { qzLockGuard guard(&lock_); });
    last.join();
}

TEST_F(LockTest, ConditionHandsValuesToAWaiter) {
    int value = 0;
    bool ready = false;
    std::thread consumer([&] {
        qzUniqueLock held(&lock_);
        // The loop covers both orders: if the producer ran first, ready is already true and no
        // wait happens, and a wake without cause leads back to waiting.
        while (!ready) {
            ASSERT_TRUE(qzWaitCondition(&condition_, held.mutex()));
        }
        value *= 2;
    });
    {
        qzLockGuard guard(&lock_);
        value = 21;
        ready = true;
        // Woken while the lock is still held; the consumer can go on only after the guard's scope
        // ends, and then sees 21 and doubles it to 42.
        qzWakeAllCondition(&condition_);
    }
    consumer.join();
    EXPECT_EQ(value, 42);
}

TEST_F(LockTest, WakeAllReleasesEveryWaiter) {
    constexpr int kWaiters = 5;
    int waiting = 0;
    bool go = false;
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&] {
            qzLockGuard guard(&lock_);
            ++waiting;
            // One condition serves two purposes here, so this also wakes threads waiting for go.
            // They find it false and wait again, which is why the wake has to reach all waiters.
            qzWakeAllCondition(&condition_);  // tell the main thread
            while (!go) {
                qzWaitCondition(&condition_, &lock_);
            }
            ++woken;
        });
    }
    {
        qzUniqueLock held(&lock_);
        // A thread counts itself under the lock and gives the lock up only by waiting. Once 5 is
        // seen here, no thread can miss the wake that follows.
        while (waiting < kWaiters) {
            qzWaitCondition(&condition_, &lock_);
        }
        go = true;
        qzWakeAllCondition(&condition_);
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(woken.load(), kWaiters);
}

TEST(ThreadId, StableWithinAThreadAndDistinctAcrossThreads) {
    const uint32_t mine = qzGetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(qzGetCurrentThreadId(), mine);
    constexpr int kThreads = 4;
    uint32_t ids[kThreads] = {};
    std::vector<std::thread> threads;
    // All threads live at once, so their ids cannot be reused among them.
    std::atomic<int> started{0};
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value, since i changes while the threads run. A thread writes
        // only its own element, so the array needs no lock.
        threads.emplace_back([&, i] {
            ids[i] = qzGetCurrentThreadId();
            ++started;
            while (started.load() < kThreads) {
                std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // A set drops duplicates, so the four ids and the main thread's must leave 5 entries.
    std::set<uint32_t> distinct(ids, ids + kThreads);
    distinct.insert(mine);
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
}

}  // namespace
