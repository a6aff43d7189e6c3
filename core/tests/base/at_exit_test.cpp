#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/qz/at_exit.h"

namespace {

// Each test starts and ends with an open, empty registry, so that nothing a test registered
// runs at the process's own exit.
class AtExitTest : public ::testing::Test {
protected:
    void SetUp() override { qzResetAtExitForTesting(); }
    void TearDown() override { qzResetAtExitForTesting(); }
};

std::vector<int>* g_order = nullptr;

void Record(void* data) {
    g_order->push_back(*static_cast<int*>(data));
}

TEST_F(AtExitTest, RunsNewestFirstWithEachDataPointer) {
    std::vector<int> order;
    g_order = &order;
    int first = 1;
    int second = 2;
    int third = 3;
    EXPECT_TRUE(qzRegisterAtExit(&Record, &first));
    EXPECT_TRUE(qzRegisterAtExit(&Record, &second));
    EXPECT_TRUE(qzRegisterAtExit(&Record, &third));
    qzRunAtExit();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    // Closed now: refused and never run.
    EXPECT_FALSE(qzRegisterAtExit(&Record, &first));
    qzRunAtExit();
    EXPECT_EQ(order.size(), 3u);
    g_order = nullptr;
}

void Nothing(void*) {}

TEST_F(AtExitTest, The513thRegistrationIsRefused) {
    for (uint64_t i = 0; i < kqzAtExitCapacity; ++i) {
        ASSERT_TRUE(qzRegisterAtExit(&Nothing, nullptr)) << i;
    }
    EXPECT_FALSE(qzRegisterAtExit(&Nothing, nullptr));
}

int g_reentered = 0;
void RegisterFromCallback(void*) {
    // Runs outside the registry lock: no deadlock, and refused since the registry is closed.
    if (!qzRegisterAtExit(&Nothing, nullptr)) {
        ++g_reentered;
    }
}

TEST_F(AtExitTest, CallbacksRunOutsideTheLock) {
    g_reentered = 0;
    ASSERT_TRUE(qzRegisterAtExit(&RegisterFromCallback, nullptr));
    qzRunAtExit();
    EXPECT_EQ(g_reentered, 1);
}

qzLazyLock g_counterLock;  // zero-initialised static storage, as in the system

TEST_F(AtExitTest, LazyLockExcludesThenDiesWithTheRegistry) {
    uint64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i) {
                qzLazyLockGuard guard(g_counterLock);
                ++counter;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 40000u);
    EXPECT_NE(g_counterLock.Get(), nullptr);

    // Its death routine was registered at first use; the reset in SetUp came before that.
    qzRunAtExit();
    EXPECT_EQ(g_counterLock.Get(), nullptr);
    EXPECT_TRUE(g_counterLock.IsDead());
    {
        qzLazyLockGuard guard(g_counterLock);  // runs unlocked, without a lock to take
        ++counter;
    }
    EXPECT_EQ(counter, 40001u);
}

qzLazyLock g_heldLock;

TEST_F(AtExitTest, LockThatDiesInsideASectionIsNotReleased) {
    qzLazyLockNative* native = g_heldLock.Get();
    ASSERT_NE(native, nullptr);
    {
        qzLazyLockGuard guard(g_heldLock);
        qzRunAtExit();  // the death routine runs while the section is held
    }
    EXPECT_EQ(g_heldLock.Get(), nullptr);
}

}  // namespace
