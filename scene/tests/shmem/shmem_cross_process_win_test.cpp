// The shared-memory library between two real processes: this test and its peer program.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scene/message_channel.h"
#include "scene/scene_folder.h"
#include "scene/shmem/mutex_lock.h"
#include "scene/shmem/process_block_file.h"
#include "scene/shmem/shmem_mapped_file.h"
#include "shmem_peer_win.h"
#include "shmem_test_support.h"

namespace {

using shmem_test::NamedEvent;
using shmem_test::NowMs;
using shmem_test::Peer;

// The process id keeps apart test programs running at once, and the counter keeps apart calls
// within one, even for equal tags. The first call in process 1234 could give "lockwait_1234_1".
std::string Unique(const std::string& tag) {
    static int counter = 0;
    return tag + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
}

ShmemMappedFileSettings Settings(uint64_t size) {
    ShmemMappedFileSettings settings;
    settings.size = size;
    return settings;
}

TEST(CrossProcessMappedFileTest, BindWaitsForALockFileThatAnotherProcessReleases) {
    const std::string path = shmem_test::TestPath(Unique("lockwait") + ".shmem");
    Peer peer;
    ASSERT_TRUE(peer.Start("hold-lock \"" + path + ".lock\" 800"));
    ASSERT_TRUE(peer.WaitReady());
    ShmemMappedFile file(Settings(4096));
    // The peer already holds the lock file here, so part of its 800 ms may be gone; hence the
    // lower bound of 500. The upper bound stays below the five seconds after which Bind gives up.
    const int64_t start = NowMs();
    EXPECT_EQ(SHMEM_SUCCESS, file.Bind(path.c_str(), nullptr));
    const int64_t elapsed = NowMs() - start;
    EXPECT_GE(elapsed, 500);
    EXPECT_LT(elapsed, 4000);
    EXPECT_EQ(0, peer.WaitExit());
    file.Close();
    shmem_test::RemoveFile(path);
}

TEST(CrossProcessMappedFileTest, BindGivesUpOnAHeldLockFileAfterFiveSeconds) {
    const std::string path = shmem_test::TestPath(Unique("locktimeout") + ".shmem");
    Peer peer;
    ASSERT_TRUE(peer.Start("hold-lock \"" + path + ".lock\" 8000"));
    ASSERT_TRUE(peer.WaitReady());
    ShmemMappedFile file(Settings(4096));
    const int64_t start = NowMs();
    // The peer holds on for 8000 ms, so a return before 7500 comes from Bind's own time limit, not
    // from a released lock file.
    EXPECT_EQ(SHMEM_TIMEOUT, file.Bind(path.c_str(), nullptr));
    const int64_t elapsed = NowMs() - start;
    EXPECT_GE(elapsed, 4900);
    EXPECT_LT(elapsed, 7500);
    EXPECT_FALSE(file.IsBound());
}

TEST(CrossProcessMappedFileTest, AFileThePeerHoldsIsBoundAtItsSizeWithoutInit) {
    const std::string path = shmem_test::TestPath(Unique("peerfile") + ".shmem");
    NamedEvent done("done");
    Peer peer;
    ASSERT_TRUE(peer.Start("hold-file \"" + path + "\" 4096 {ready} " + done.Name()));
    ASSERT_TRUE(peer.WaitReady());
    // This side asks for 1 MiB, but the file exists at 4096 bytes and a joining binder takes it at
    // that size. The callback must not run, or it could overwrite data in use.
    ShmemMappedFile file(Settings(1048576));
    bool initCalled = false;
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind(path.c_str(), [&](void*, uint64_t) { initCalled = true; }));
    EXPECT_FALSE(initCalled);
    EXPECT_EQ(4096u, file.GetMappedSize());
    EXPECT_EQ(0, std::memcmp(file.GetView(), "peer", 4));
    // The peer keeps the file until this event is set, so setting it has to come before waiting
    // for the exit.
    done.Set();
    EXPECT_EQ(0, peer.WaitExit());
}

TEST(CrossProcessMutexTest, LockWaitsForTheOtherProcess) {
    const std::string name = shmem_test::TestPath(Unique("held") + ".mutex");
    Peer peer;
    ASSERT_TRUE(peer.Start("mutex-hold \"" + name + "\" 700"));
    ASSERT_TRUE(peer.WaitReady());
    MutexLock lock(name.c_str(), 0);
    ASSERT_TRUE(lock.IsValid());
    const int64_t start = NowMs();
    // The peer held the mutex before timing began, so somewhat less than its 700 ms may be left to
    // wait. It releases the mutex properly, which is why nothing is reported as abandoned.
    ASSERT_TRUE(lock.Lock());
    EXPECT_GE(NowMs() - start, 400);
    EXPECT_FALSE(lock.WasAbandoned());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_EQ(0, peer.WaitExit());
}

TEST(CrossProcessMutexTest, AMutexLeftByADeadProcessCountsAsAcquired) {
    const std::string name = shmem_test::TestPath(Unique("abandoned") + ".mutex");
    for (const uint32_t flags : {static_cast<uint32_t>(MutexLock::kReportAbandoned), 0u}) {
        // Opened before the peer starts and kept past its death: Windows destroys a named mutex
        // with its last handle, and a newly created one would carry no trace of the dead owner.
        MutexLock lock(name.c_str(), flags);
        ASSERT_TRUE(lock.IsValid());
        Peer peer;
        ASSERT_TRUE(peer.Start("mutex-die \"" + name + "\""));
        ASSERT_TRUE(peer.WaitReady());
        EXPECT_EQ(9, peer.WaitExit());
        // Waiting on an abandoned mutex still grants ownership, so Lock succeeds with either value
        // of flags; they decide only whether WasAbandoned reports it.
        ASSERT_TRUE(lock.Lock());
        EXPECT_EQ(flags != 0, lock.WasAbandoned()) << flags;
        // The survivor goes on: the lock works as before.
        EXPECT_TRUE(lock.Lock());
        // Two Unlocks answer two Locks, since a Windows mutex counts nested acquisitions by the
        // owning thread. WasAbandoned no longer reports the dead owner afterwards.
        EXPECT_TRUE(lock.Unlock());
        EXPECT_TRUE(lock.Unlock());
        EXPECT_FALSE(lock.WasAbandoned());
        EXPECT_TRUE(lock.Lock());
        EXPECT_TRUE(lock.Unlock());
    }
}

TEST(CrossProcessBlockFileTest, TwoProcessesWriteAndReadBlocksAtOnce) {
    const std::string path = shmem_test::TestPath(Unique("blocks") + ".shmem");
    ShmemProcessBlockFile file(path.c_str(), 1048576, 0, nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind());
    const uint32_t own = 111;
    const uint32_t peerId = 222;
    const uint32_t count = 3000;
    Peer peer;
    ASSERT_TRUE(peer.Start("blocks \"" + path + "\" " + std::to_string(peerId) + " " +
                           std::to_string(own) + " " + std::to_string(count)));
    ASSERT_TRUE(peer.WaitReady());
    std::string data;
    static char buffer[8192];
    int torn = 0;
    int seen = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // One letter repeated 1 to 7000 times, so a mix of two versions shows as differing
        // letters. For i = 300, 8700 % 7000 = 1700 gives 1701 bytes of 'o'.
        data.assign(1 + (i * 29) % 7000, static_cast<char>('a' + i % 26));
        ASSERT_EQ(SHMEM_SUCCESS, file.SetProcessBlock(own, data.data(), data.size()));
        uint64_t size = sizeof(buffer);
        const ShmemResult result = file.GetProcessBlock(peerId, buffer, &size);
        if (result == SHMEM_SUCCESS) {
            ++seen;
            for (uint64_t k = 1; k < size; ++k) {
                if (buffer[k] != buffer[0]) {
                    ++torn;
                    break;
                }
            }
        } else {
            // The peer may not have written its first block yet; no other failure is acceptable.
            ASSERT_EQ(SHMEM_NOT_FOUND, result);
        }
    }
    EXPECT_EQ(0, peer.WaitExit());
    EXPECT_EQ(0, torn) << "of " << seen;
    uint64_t size = 0;
    // The peer has exited, yet its block remains: the file is still bound here, and a block does
    // not vanish with its process.
    EXPECT_EQ(SHMEM_SUCCESS, file.GetProcessBlock(peerId, nullptr, &size));
    file.Unbind();
    shmem_test::RemoveFile(path);
}

// Runs this side of a chat: sends "t-<i>", expects "c-<j>" in order.
void Chat(ShmemMessageChannel* channel, uint32_t count, uint32_t* receivedOut, int* outOfOrder) {
    uint32_t sent = 0;
    uint32_t received = 0;
    qel::vector<qel::basic_string> texts;
    const int64_t start = NowMs();
    // Sending and receiving share one loop because an inbox can fill up: if both sides sent
    // everything first, each could wait for the other to make room. The time limit turns a lost
    // text into a wrong count instead of an endless loop.
    while ((sent < count || received < count) && NowMs() - start < 120000) {
        if (sent < count) {
            char text[32];
            std::snprintf(text, sizeof(text), "t-%u", sent);
            // A refused send leaves sent alone, so the same number is tried on the next pass and
            // the sequence has no gaps.
            if (channel->Send(qel::basic_string(text)) == 0) {
                ++sent;
            }
        }
        // The vector is not cleared between passes, so the count relies on Receive replacing its
        // contents. A failure here leaves only Chat, with *receivedOut still at the caller's 0.
        ASSERT_EQ(0, channel->Receive(&texts));
        for (const qel::basic_string& t : texts) {
            char expected[32];
            // The running count is the number expected next. If c-3 were lost, c-4 would be
            // compared with c-3, and the texts after it would be off by one as well.
            std::snprintf(expected, sizeof(expected), "c-%u", received);
            if (std::strcmp(t.c_str(), expected) != 0) {
                ++*outOfOrder;
            }
            ++received;
        }
    }
    *receivedOut = received;
}

TEST(CrossProcessChannelTest, StressEveryTextArrivesOnceWholeAndInOrder) {
    const std::string name = Unique("chat");
    const uint32_t own = GetCurrentProcessId();
    ShmemMessageChannel* channel = ShmemMessageChannel::Create(own, name.c_str());
    ASSERT_NE(nullptr, channel);
    const uint32_t count = 5000;
    Peer peer;
    // The peer's inbox is keyed by an id of our choosing; liveness is not asked here.
    const uint32_t peerId = 424242;
    ASSERT_TRUE(peer.Start("chat " + name + " " + std::to_string(peerId) + " " +
                           std::to_string(own) + " " + std::to_string(count)));
    ASSERT_TRUE(peer.WaitReady());
    channel->SetTargetProcess(peerId);
    uint32_t received = 0;
    int outOfOrder = 0;
    Chat(channel, count, &received, &outOfOrder);
    EXPECT_EQ(count, received);
    EXPECT_EQ(0, outOfOrder);
    EXPECT_EQ(0, peer.WaitExit());
    delete channel;
}

TEST(CrossProcessChannelTest, TargetLivenessFollowsTheRealProcess) {
    const std::string name = Unique("alive");
    ShmemMessageChannel* channel = ShmemMessageChannel::Create(GetCurrentProcessId(), name.c_str());
    ASSERT_NE(nullptr, channel);
    NamedEvent done("done");
    Peer peer;
    const std::string path = shmem_test::TestPath(Unique("alivefile") + ".shmem");
    ASSERT_TRUE(peer.Start("hold-file \"" + path + "\" 4096 {ready} " + done.Name()));
    ASSERT_TRUE(peer.WaitReady());
    // Unlike the stress test, this one needs the peer's real process id, because IsTargetAlive
    // asks about the process behind it.
    channel->SetTargetProcess(peer.ProcessId());
    EXPECT_TRUE(channel->IsTargetAlive());
    done.Set();
    EXPECT_EQ(0, peer.WaitExit());
    EXPECT_FALSE(channel->IsTargetAlive());
    delete channel;
}

TEST(CrossProcessChannelTest, InitRemovesFilesOfDeadProcessesAndKeepsLiveOnes) {
    Peer gone;
    ASSERT_TRUE(gone.Start("exit"));
    EXPECT_EQ(0, gone.WaitExit());
    const qel::basic_string folder = GetSceneDataFolder();
    ASSERT_FALSE(folder.empty());
    const std::string base(folder.c_str());
    // The first number in a name is the process id, and it decides which file goes. Both files
    // must exist before Create, which does the clean-up. Names are appended straight to the
    // folder, so that has to end in a separator.
    const std::string dead = base + "scene_" + std::to_string(gone.ProcessId()) + "_3_msg.shmem";
    const std::string live =
        base + "scene_" + std::to_string(GetCurrentProcessId()) + "_77_0_1_bfr.shmem";
    ASSERT_TRUE(shmem_test::WriteFileBytes(dead, "x", 1));
    ASSERT_TRUE(shmem_test::WriteFileBytes(live, "x", 1));
    ShmemMessageChannel* channel =
        ShmemMessageChannel::Create(GetCurrentProcessId(), Unique("stale").c_str());
    ASSERT_NE(nullptr, channel);
    EXPECT_FALSE(shmem_test::FileExists(dead));
    EXPECT_TRUE(shmem_test::FileExists(live));
    delete channel;
    shmem_test::RemoveFile(live);
}

// Ticks times 1e6 over ticks per second: 25 ticks at 10,000,000 per second are 2.5 microseconds.
// The starting point is arbitrary, so only differences mean something.
double NowUs() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return 1e6 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Figures, not assertions: scripts/bench runs them (they are left out of the test runs).
// Costs of the host's side of the message path with the client's inbox half full: one Send,
// the texts of one Update written together, the named-lock round trips every Send pays, and
// an idle Receive.
TEST(CrossProcessChannelBenchmark, DISABLED_HalfFullInbox) {
    const uint32_t own = GetCurrentProcessId();
    const std::string name = Unique("benchhalf");
    ShmemMessageChannel* host = ShmemMessageChannel::Create(own, name.c_str());
    // The client is a second channel in this process under a made-up id, so both ends run on one
    // thread and do not compete for the locks.
    ShmemMessageChannel* client = ShmemMessageChannel::Create(own + 1, name.c_str());
    ASSERT_NE(nullptr, host);
    ASSERT_NE(nullptr, client);
    host->SetTargetProcess(own + 1);
    const std::string text(100, 'h');
    qel::vector<char> halfFull;
    halfFull.push_back('|');
    halfFull.push_back('|');
    // A text counts as 100 bytes plus 3 of framing behind the two opening bytes, so 2543 texts go
    // in: 2 + 2543 * 103 = 261931 bytes, about half of the 524260 that one block in a 1 MiB file
    // can hold.
    while (halfFull.size() + text.size() + 3 <= 262000) {
        scene_framing::AppendFramedText(&halfFull, text.data(), text.size());
    }
    auto refill = [&]() { client->WriteBlock(own + 1, halfFull.data(), halfFull.size()); };

    const int rounds = 2000;
    MutexLock channelMutex(host->GetMutexPath().c_str(), 0);
    MutexLock fileMutex(host->GetMessageFilePath().c_str(), 0);
    double start = NowUs();
    for (int i = 0; i < rounds; ++i) {
        // The file lock nests inside the channel lock and is released first. Both use the names
        // the host reports, and nobody else holds them, so this is the cost without waiting.
        channelMutex.Lock();
        fileMutex.Lock();
        fileMutex.Unlock();
        channelMutex.Unlock();
    }
    const double locksUs = (NowUs() - start) / rounds;

    refill();
    double sendUs = 0;
    const qel::basic_string message(text.c_str());
    for (int i = 0; i < rounds; ++i) {
        // 500 sends add 500 * 103 = 51500 bytes, so the inbox never strays far from half full.
        // Refilling stays outside the timed part.
        if (i % 500 == 0) {
            refill();
        }
        start = NowUs();
        ASSERT_EQ(0, host->Send(message));
        sendUs += NowUs() - start;
    }
    sendUs /= rounds;

    const uint64_t batch = 32;
    std::vector<ShmemBytes> texts(batch, ShmemBytes{text.data(), text.size()});
    bool sent[batch];
    double batchUs = 0;
    const int batches = rounds / 4;
    for (int i = 0; i < batches; ++i) {
        // 15 batches of 32 texts add 49440 bytes, about the same growth as between the refills
        // above.
        if (i % 15 == 0) {
            refill();
        }
        start = NowUs();
        host->SendTexts(texts.data(), batch, sent);
        batchUs += NowUs() - start;
        ASSERT_TRUE(sent[batch - 1]);
    }

    qel::vector<qel::basic_string> got;
    start = NowUs();
    // Nothing in this test is sent to the host's own id, so each Receive finds an empty inbox.
    for (int i = 0; i < rounds; ++i) {
        host->Receive(&got);
    }
    const double idleUs = (NowUs() - start) / rounds;

    std::printf(
        "half-full inbox: lock round trips %.1f us; one Send %.1f us (%.2f x the locks, "
        "%.0f messages/s)\n",
        locksUs, sendUs, sendUs / locksUs, 1e6 / sendUs);
    std::printf("half-full inbox: batches of %u texts %.1f us each: %.0f messages/s\n",
                static_cast<unsigned>(batch), batchUs / batches, 1e6 * batch * batches / batchUs);
    std::printf("idle Receive: %.2f us\n", idleUs);
    delete client;
    delete host;
}

// GoogleTest skips names with the DISABLED_ prefix unless disabled tests are asked for. The two
// parts print the throughput with a receiving peer, and how sending slows down as an unread inbox
// grows.
TEST(CrossProcessChannelBenchmark, DISABLED_MessagesPerSecond) {
    const uint32_t own = GetCurrentProcessId();
    const std::string text(100, 'm');
    const qel::basic_string message(text.c_str());
    {
        // Steady traffic: the peer receives as fast as it can.
        const std::string name = Unique("bench");
        ShmemMessageChannel* channel = ShmemMessageChannel::Create(own, name.c_str());
        ASSERT_NE(nullptr, channel);
        const uint32_t count = 20000;
        Peer peer;
        ASSERT_TRUE(peer.Start("sink " + name + " 515151 " + std::to_string(own) + " " +
                               std::to_string(count)));
        ASSERT_TRUE(peer.WaitReady());
        channel->SetTargetProcess(515151);
        const int64_t start = NowMs();
        uint32_t sent = 0;
        uint32_t refused = 0;
        while (sent < count) {
            if (channel->Send(message) == 0) {
                ++sent;
            } else {
                ++refused;
                // Giving up the rest of the time slice lets the peer drain its inbox before the
                // same message is tried again.
                Sleep(0);
            }
        }
        // The clock stops only after the peer has exited, so the figure covers delivery and not
        // just sending.
        EXPECT_EQ(0, peer.WaitExit(300000));
        const int64_t elapsed = NowMs() - start;
        std::printf(
            "steady: %u messages of 100 bytes in %lld ms: %.0f messages/s (%u sends "
            "refused on a full inbox)\n",
            count, static_cast<long long>(elapsed), 1000.0 * count / (elapsed > 0 ? elapsed : 1),
            refused);
        delete channel;
    }
    {
        // Nobody receives: every send copies the whole, growing inbox twice.
        const std::string name = Unique("benchfill");
        ShmemMessageChannel* sender = ShmemMessageChannel::Create(own, name.c_str());
        ShmemMessageChannel* reader = ShmemMessageChannel::Create(own + 1, name.c_str());
        ASSERT_NE(nullptr, sender);
        ASSERT_NE(nullptr, reader);
        sender->SetTargetProcess(own + 1);
        const uint64_t step = 64 * 1024;
        // Tracks the inbox size on this side: two opening bytes, then 103 per message. The first
        // 64 KiB band closes with message 637, at 2 + 637 * 103 = 65613 bytes.
        uint64_t fill = 2;
        uint64_t nextMark = step;
        int64_t bandStart = NowMs();
        uint32_t bandCount = 0;
        // The reader never calls Receive, so the inbox only grows, and the first refused send ends
        // the loop.
        while (sender->Send(message) == 0) {
            fill += text.size() + 3;
            ++bandCount;
            if (fill >= nextMark) {
                const int64_t elapsed = NowMs() - bandStart;
                std::printf("inbox %4llu-%4llu KiB: %.0f messages/s\n",
                            static_cast<unsigned long long>((nextMark - step) / 1024),
                            static_cast<unsigned long long>(nextMark / 1024),
                            1000.0 * bandCount / (elapsed > 0 ? elapsed : 1));
                nextMark += step;
                bandStart = NowMs();
                bandCount = 0;
            }
        }
        std::printf("inbox full at %llu bytes\n", static_cast<unsigned long long>(fill));
        delete reader;
        delete sender;
    }
}

}  // namespace
