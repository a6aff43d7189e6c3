/*
 * Checks the scene message link from its byte framing up to two ends exchanging texts. The framing
 * tests work on plain buffers, the folder tests on real files, and the channel tests on both
 * together. SceneFolderTest points the data folder at a test folder before a channel is made, and
 * ChannelTest builds on it by giving every test a channel name of its own. A channel test creates
 * the ends, tells the sender its target process, and then sends and receives; Send and Receive
 * return 0 on success and 1 on failure. The lock tests add a thread that holds one of the link's
 * mutexes while an operation waits.
 */
#include "scene/message_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scene/scene_folder.h"
#include "scene/shmem/mutex_lock.h"
#include "shmem_test_support.h"

namespace {

// Copies the texts by pointer and size, not through c_str(), so a NUL wrongly left inside a text
// would show up in the comparison instead of being cut off.
std::vector<std::string> Split(const std::string& inbox) {
    qel::vector<qel::basic_string> texts;
    scene_framing::SplitInbox(inbox.data(), inbox.size(), &texts);
    std::vector<std::string> out;
    for (const qel::basic_string& text : texts) {
        out.emplace_back(text.data(), text.size());
    }
    return out;
}

// A frame is a text, a NUL and the closing "||", behind an opening "||". In "||x", NUL, "y||z",
// NUL, "||" the text x ends at its NUL, y is skipped up to the next "||", and z starts behind
// that. The first "||" after the NUL closes the frame, so a third '|' belongs to the next text, as
// in "|b".
TEST(FramingTest, SplitsInboxes) {
    using S = std::string;
    // A separate one-byte string, because a NUL written inside a literal would end it when it is
    // joined to a std::string.
    const S nul(1, '\0');
    struct Row {
        S inbox;
        std::vector<S> texts;
    };
    const std::vector<Row> rows = {
        {"||", {}},
        {"", {}},
        {"|", {}},
        {"||a" + nul + "||b" + nul + "||", {"a", "b"}},
        {"||a" + nul + "||b" + nul, {"a"}},  // last piece without "||" dropped
        {"||x||y" + nul + "||", {"x||y"}},   // "||" inside a text: once, whole
        {"||a||b||c" + nul + "||d" + nul + "||", {"a||b||c", "d"}},
        {"||x||y" + nul, {}},                             // a text whose frame is not closed
        {"||x" + nul + "y||z" + nul + "||", {"x", "z"}},  // the frame closes behind the NUL
        {"||ab" + nul + "cd" + nul + "||", {"ab"}},       // a NUL cuts the text
        {"||" + nul + "||", {""}},                        // an empty text still counts
        {"||no-nul||", {"no-nul"}},                       // no NUL: the piece itself
        {"||||||", {}},                                   // empty pieces only
        {"||tail-without-separator", {}},
        {"||a" + nul + "|||b" + nul + "||", {"a", "|b"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.texts, Split(row.inbox)) << "inbox of " << row.inbox.size() << " bytes";
    }
}

// The text is 34000 times "a||", 102000 bytes, and itself ends in "||" just before its NUL. Only
// the separator behind the NUL may end it, so one text of the full size must come out.
TEST(FramingTest, ATextFullOfSeparatorsArrivesOnceWithoutTails) {
    // Each inner "||" once yielded a further text running to the NUL: about L*L/6 bytes in all.
    std::string text;
    for (int i = 0; i < 34000; ++i) {
        text += "a||";
    }
    const std::string inbox = "||" + text + std::string(1, '\0') + "||";
    qel::vector<qel::basic_string> out;
    scene_framing::SplitInbox(inbox.data(), inbox.size(), &out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(text.size(), out[0].size());
}

TEST(FramingTest, AppendThenSplitRoundTrips) {
    qel::vector<char> block;
    block.push_back('|');
    block.push_back('|');
    const std::vector<std::string> texts = {"{\"code\":1}", "", "second message", "z"};
    for (const std::string& text : texts) {
        scene_framing::AppendFramedText(&block, text.data(), text.size());
    }
    // The opening "||" counts 2, and each text costs its own length plus 3 for the NUL and the
    // closing "||". The empty text still takes 3 bytes, and the total is 39.
    EXPECT_EQ(2u + 10 + 3 + 0 + 3 + 14 + 3 + 1 + 3, block.size());
    qel::vector<qel::basic_string> out;
    scene_framing::SplitInbox(block.data(), block.size(), &out);
    ASSERT_EQ(texts.size(), out.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i], std::string(out[i].c_str()));
    }
}

// The id is the run of digits directly behind the first "scene_", which need not start the name:
// "scene_9scene_8" gives 9 and "scene_12abc_x" gives 12. Without a digit right there, as with "_"
// or "-", the result is 0, which stands for no process id.
TEST(SceneFileNameTest, ProcessIdBehindTheFirstMarker) {
    struct Row {
        const char* name;
        uint32_t pid;
    };
    const Row rows[] = {
        {"scene_1234_5_msg.shmem", 1234},
        {"scene_77", 77},
        {"scene_abc_1.shmem", 0},
        {"xscene_12_", 12},
        {"other.txt", 0},
        {"scene__1", 0},
        {"scene_-5_x", 0},
        {"scene_9scene_8", 9},
        {"scene_12abc_x", 12},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.pid, SceneFileProcessId(row.name)) << row.name;
    }
}

class SceneFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = shmem_test::TestPath("appdata");
        shmem_test::MakeFolder(base_);
#if !defined(_WIN32)
        // Has to be set before a channel is created, since Create is given no folder and finds it
        // through the environment. The last argument 1 replaces a value that is already set.
        setenv("XDG_DATA_HOME", base_.c_str(), 1);
#endif
    }
    std::string base_;
};

TEST_F(SceneFolderTest, MakesTheFolderChainAndEndsWithASeparator) {
    const qel::basic_string folder = MakeSceneDataFolder(qel::basic_string(base_.c_str()));
    const char sep = shmem_test::Separator();
    const std::string expected = base_ + sep + "Quillmarsh" + sep + "Scene" + sep;
    EXPECT_EQ(expected, std::string(folder.c_str()));
    EXPECT_TRUE(shmem_test::FileExists(expected));
    // Again: the folders exist already.
    EXPECT_EQ(expected, std::string(MakeSceneDataFolder(qel::basic_string(base_.c_str())).c_str()));
}

// Two ways to fail, a plain file in place of a folder in the chain and an empty base path. Both
// are reported by an empty result, which callers must test before appending a file name.
TEST_F(SceneFolderTest, AFolderThatCannotBeMadeGivesAnEmptyPath) {
    const std::string blocked = shmem_test::TestPath("blocked");
    shmem_test::MakeFolder(blocked);
    // A file where the "Quillmarsh" folder belongs.
    ASSERT_TRUE(
        shmem_test::WriteFileBytes(blocked + shmem_test::Separator() + "Quillmarsh", "x", 1));
    EXPECT_TRUE(MakeSceneDataFolder(qel::basic_string(blocked.c_str())).empty());
    EXPECT_TRUE(MakeSceneDataFolder(qel::basic_string()).empty());
}

// Four names cover the choice: the running process's id is kept, an id without a process is
// removed, a scene name without digits is removed as well, and a file without the scene marker is
// left alone whatever its age.
TEST_F(SceneFolderTest, StaleFilesOfDeadProcessesGoAndLiveOnesStay) {
    const std::string folder = MakeSceneDataFolder(qel::basic_string(base_.c_str())).c_str();
    ASSERT_FALSE(folder.empty());
    const std::string live =
        folder + "scene_" + std::to_string(shmem_test::CurrentProcessId()) + "_1_msg.shmem";
    // The id lies far above the highest one Linux hands out (4194304), so no running process there
    // can own this file.
    const std::string dead = folder + "scene_2147483640_1_msg.shmem";
    const std::string noDigits = folder + "scene_abc_asset.shmem";
    const std::string unrelated = folder + "notes.txt";
    for (const std::string& path : {live, dead, noDigits, unrelated}) {
        ASSERT_TRUE(shmem_test::WriteFileBytes(path, "x", 1));
    }
    RemoveStaleSceneFiles(qel::basic_string(folder.c_str()));
    EXPECT_TRUE(shmem_test::FileExists(live));
    EXPECT_FALSE(shmem_test::FileExists(dead));
    EXPECT_FALSE(shmem_test::FileExists(noDigits));
    EXPECT_TRUE(shmem_test::FileExists(unrelated));
    shmem_test::RemoveFile(live);
    shmem_test::RemoveFile(unrelated);
}

// Two ends of one channel inside one process: the blocks are keyed by the ids given, not by the
// real process.
class ChannelTest : public SceneFolderTest {
protected:
    void SetUp() override {
        SceneFolderTest::SetUp();
        // Static, so the number goes on counting across the tests of this process and no two of
        // them share a message file. The name starts with a live process id because creating an
        // end clears out files of dead processes, and the second end must not remove the file of
        // the first.
        static int counter = 0;
        name_ = std::to_string(shmem_test::CurrentProcessId()) + "_" + std::to_string(++counter);
    }
    std::string name_;
};

// Two different ids, because each end's inbox is the block stored under its own id.
constexpr uint32_t kHost = 1001;
constexpr uint32_t kClient = 2002;

TEST_F(ChannelTest, MessagesArriveOnceWholeAndInOrder) {
    ShmemMessageChannel* host = ShmemMessageChannel::Create(kHost, name_.c_str());
    ASSERT_NE(nullptr, host);
    ShmemMessageChannel* client = ShmemMessageChannel::Create(kClient, name_.c_str());
    ASSERT_NE(nullptr, client);
    EXPECT_TRUE(shmem_test::FileExists(host->GetMessageFilePath().c_str()));

    // No target yet.
    EXPECT_EQ(1, host->Send(qel::basic_string("early")));
    host->SetTargetProcess(kClient);
    client->SetTargetProcess(kHost);

    // An empty inbox is read but not written back.
    ShmemProcessBlockFile watcher(host->GetMessageFilePath().c_str(), kMessageFileCapacity, 0,
                                  nullptr);
    ASSERT_EQ(SHMEM_SUCCESS, watcher.Bind());
    // The sequence number is taken before the Receive and compared after it. An unchanged number
    // shows that polling an empty inbox caused no write to the file.
    const uint64_t sequence = watcher.GetSequenceNumber();
    qel::vector<qel::basic_string> got;
    EXPECT_EQ(0, client->Receive(&got));
    EXPECT_EQ(0u, got.size());
    ASSERT_EQ(SHMEM_SUCCESS, watcher.Validate());
    EXPECT_EQ(sequence, watcher.GetSequenceNumber());
    watcher.Unbind();

    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0, host->Send(qel::basic_string(("message " + std::to_string(i)).c_str())));
    }
    // Goes into the host's inbox, so it must not appear among the 20 texts the client collects
    // next.
    ASSERT_EQ(0, client->Send(qel::basic_string("reply")));
    EXPECT_EQ(0, client->Receive(&got));
    ASSERT_EQ(20u, got.size());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ("message " + std::to_string(i), std::string(got[i].c_str()));
    }
    // The vector still holds the 20 texts from before. Ending with size 0 shows both that the
    // inbox was emptied by the first Receive and that Receive replaces the vector's content
    // instead of appending to it.
    EXPECT_EQ(0, client->Receive(&got));
    EXPECT_EQ(0u, got.size());
    EXPECT_EQ(0, host->Receive(&got));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("reply", std::string(got[0].c_str()));

    // "||" inside a text arrives once, whole; a NUL cuts a text.
    ASSERT_EQ(0, host->Send(qel::basic_string("x||y")));
    // Uses the overload with a length so that all 5 bytes are sent. They are cut on the receiving
    // side, where the text ends at its first NUL, leaving "ab".
    ASSERT_EQ(0, host->Send("ab\0cd", 5));
    EXPECT_EQ(0, client->Receive(&got));
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("x||y", std::string(got[0].c_str()));
    EXPECT_EQ("ab", std::string(got[1].c_str()));

    delete client;
    delete host;
}

// No client end is created, so the file has no block for kClient and Send must report the failure
// rather than create an inbox for it.
TEST_F(ChannelTest, SendingToAnInboxThatIsNotThereFails) {
    ShmemMessageChannel* host = ShmemMessageChannel::Create(kHost, name_.c_str());
    ASSERT_NE(nullptr, host);
    host->SetTargetProcess(kClient);
    EXPECT_EQ(1, host->Send(qel::basic_string("nobody home")));
    delete host;
}

TEST_F(ChannelTest, AFullInboxRefusesFurtherMessagesAndKeepsTheOldOnes) {
    ShmemMessageChannel* host = ShmemMessageChannel::Create(kHost, name_.c_str());
    ShmemMessageChannel* client = ShmemMessageChannel::Create(kClient, name_.c_str());
    ASSERT_NE(nullptr, host);
    ASSERT_NE(nullptr, client);
    host->SetTargetProcess(kClient);
    const qel::basic_string chunk(100000, 'c');
    int sent = 0;
    // Each chunk takes 100003 bytes once framed. Five of them and the opening "||" make 500017
    // bytes, and a sixth would bring the inbox to 600020. The limit of 10 ends the test if Send
    // never refuses.
    while (host->Send(chunk) == 0) {
        ASSERT_LT(++sent, 10);
    }
    // Own inbox "||" and the terminator take room too: five chunks fit, the sixth does not.
    EXPECT_EQ(5, sent);
    qel::vector<qel::basic_string> got;
    EXPECT_EQ(0, client->Receive(&got));
    EXPECT_EQ(5u, got.size());
    EXPECT_EQ(100000u, got[4].size());
    // Receive has emptied the inbox, so the same chunk that was refused before fits again.
    EXPECT_EQ(0, host->Send(chunk));
    delete client;
    delete host;
}

TEST_F(ChannelTest, DestructionRemovesTheInboxAndTheFileWhenNobodyHoldsIt) {
    ShmemMessageChannel* host = ShmemMessageChannel::Create(kHost, name_.c_str());
    ShmemMessageChannel* client = ShmemMessageChannel::Create(kClient, name_.c_str());
    ASSERT_NE(nullptr, host);
    ASSERT_NE(nullptr, client);
    // Copied out now, because the channel that supplies the path is deleted before the file is
    // looked for.
    const std::string path = host->GetMessageFilePath().c_str();
    client->SetTargetProcess(kHost);
    delete host;
    EXPECT_EQ(1, client->Send(qel::basic_string("gone")));
    delete client;
    EXPECT_FALSE(shmem_test::FileExists(path));
}

// A third party holding one of the link's named locks on a thread of its own (a Windows mutex
// is recursive for its owning thread).
class LockHolder {
public:
    // Returns only after the thread has reported whether it got the lock, so a test can rely on
    // held() at once. The wait also keeps the local promise, captured by reference, alive until
    // its value is set. The same thread later unlocks, since a mutex must be released by its
    // owner.
    explicit LockHolder(const std::string& name) {
        std::promise<bool> locked;
        std::future<bool> isLocked = locked.get_future();
        thread_ = std::thread([this, name, &locked]() {
            MutexLock lock(name.c_str(), 0);
            locked.set_value(lock.Lock());
            release_.get_future().wait();
            lock.Unlock();
        });
        held_ = isLocked.get();
    }
    ~LockHolder() { Release(); }
    bool held() const { return held_; }
    // May be called more than once: the test releases early and the destructor calls it again.
    // After the join the thread is no longer joinable, which keeps set_value from running twice
    // and throwing.
    void Release() {
        if (thread_.joinable()) {
            release_.set_value();
            thread_.join();
        }
    }

private:
    std::promise<void> release_;
    std::thread thread_;
    bool held_ = false;
};

// Polls every 5 ms for up to 20 seconds. The condition is tested before the clock, so one that
// already holds returns true without a sleep.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs Send and Receive against each of the two mutexes they need. With the peer alive the call
// keeps waiting; once the peer test answers false it must give up with 1 and leave the inbox as it
// was.
TEST_F(ChannelTest, AHeldLockIsWaitedOnOnlyWhileThePeerLives) {
    struct Row {
        const char* operation;
        bool channelMutex;  // else the message file's own
    };
    const Row rows[] = {{"receive", true}, {"receive", false}, {"send", true}, {"send", false}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.operation) + (row.channelMutex ? " channel" : " file"));
        // A fresh name for each row gives it new ends and a new file, so nothing from the row
        // before, such as a peer found gone, carries over.
        const std::string name = name_ + "_" + std::to_string(++n);
        std::unique_ptr<ShmemMessageChannel> host(ShmemMessageChannel::Create(kHost, name.c_str()));
        std::unique_ptr<ShmemMessageChannel> client(
            ShmemMessageChannel::Create(kClient, name.c_str()));
        ASSERT_TRUE(host && client);
        host->SetTargetProcess(kClient);
        client->SetTargetProcess(kHost);
        ASSERT_EQ(0, client->Send(qel::basic_string("kept")));
        // Atomic because the peer test runs on the thread of the waiting operation while this
        // thread reads the count and changes the answer.
        std::atomic<bool> alive{true};
        std::atomic<int> asked{0};
        host->SetPeerTest([&]() {
            ++asked;
            return alive.load();
        });

        // The message file's path also serves as the name of its mutex, so holding that name
        // blocks access to the file's blocks.
        LockHolder holder(row.channelMutex ? host->GetMutexPath().c_str()
                                           : host->GetMessageFilePath().c_str());
        ASSERT_TRUE(holder.held());
        // The async policy forces a thread of its own. A deferred call would not start until
        // get(), and the peer test would never be asked.
        std::future<int> result = std::async(std::launch::async, [&]() {
            if (std::string(row.operation) == "send") {
                return host->Send(qel::basic_string("late"));
            }
            qel::vector<qel::basic_string> got;
            return host->Receive(&got);
        });
        // A live peer only delays: the wait goes on, asking between slices.
        EXPECT_TRUE(WaitUntil([&]() { return asked.load() >= 3; }));
        EXPECT_EQ(std::future_status::timeout, result.wait_for(std::chrono::milliseconds(0)));
        alive = false;
        // If the operation is still stuck, the lock is released first so that it can finish.
        // Otherwise get() below would block forever instead of letting the test report its
        // failure.
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            holder.Release();
            ADD_FAILURE() << "the wait did not end when the peer was gone";
        }
        EXPECT_EQ(1, result.get());
        EXPECT_TRUE(host->PeerFoundGone());
        // Has to come before the Receive below, which needs the same lock.
        holder.Release();

        // Nothing was lost or half written: the client's text is still in the host's inbox.
        host->SetPeerTest(MutexWaitTest());
        qel::vector<qel::basic_string> got;
        EXPECT_EQ(0, host->Receive(&got));
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ("kept", std::string(got[0].c_str()));
    }
}

#if !defined(_WIN32)
// Under Windows the local application data folder is the system's own and cannot be blocked.
TEST_F(ChannelTest, InitFailsWithoutAFolder) {
    // A plain file stands where the first folder of the chain belongs, so no scene folder can be
    // made and Create returns null.
    const std::string blocked = shmem_test::TestPath("blocked2");
    shmem_test::MakeFolder(blocked);
    ASSERT_TRUE(
        shmem_test::WriteFileBytes(blocked + shmem_test::Separator() + "Quillmarsh", "x", 1));
    setenv("XDG_DATA_HOME", blocked.c_str(), 1);
    EXPECT_EQ(nullptr, ShmemMessageChannel::Create(kHost, name_.c_str()));
    setenv("XDG_DATA_HOME", base_.c_str(), 1);
}
#endif

}  // namespace
