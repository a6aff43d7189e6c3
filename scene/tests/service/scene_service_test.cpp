/*
 * Drives a scene service from both ends: the service lives in the test process, while a ClientEnd
 * exchanges messages with it under the process id of a separate peer. A test sends JSON texts or
 * calls service methods, runs Update, and checks the callbacks recorded in events_ and the message
 * types the client received. Queued messages reach the client only through an Update, and those
 * queued while Update dispatches go out with the next one. The texture tests also look at the
 * buffer files in the scene folder, whose names carry client id, uid, texture id and generation.
 */
#include "scene/scene_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "scene/frame_writer.h"
#include "scene/shmem/mutex_lock.h"
#include "scene/shmem/shmem_mapped_file.h"
#include "service_test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace service_test;
using vrx::scene::Rect;
using vrx::scene::SceneService;
using vrx::scene::SceneServiceCallbacks;
using vrx::scene::SceneServiceOutImpl;
using vrx::scene::Vec2D;

namespace {

// The uid is part of the file names, so a new one for each test keeps their files apart. Counting
// from 100 stays clear of the fixed uid 7 that one texture test uses.
uint32_t NextUid() {
    static std::atomic<uint32_t> uid{100};
    return uid++;
}

// The callbacks capture this, so a service must not outlive the fixture; the tests hold it in a
// local, which is destroyed first. events_ has no lock: a test that runs Update on another thread
// has to join that thread before it reads the list.
class SceneServiceTest : public ::testing::Test {
protected:
    // The peer must be running before the client end is made, since its process id names that end.
    // A fatal failure here makes gtest skip the test body, which is why the tests use client_
    // without checking it.
    void SetUp() override {
        folder_ = SceneFolder();
        ASSERT_FALSE(folder_.empty());
        ASSERT_TRUE(peer_.Running());
        uid_ = NextUid();
        client_.reset(new ClientEnd(peer_.pid(), uid_));
        ASSERT_TRUE(client_->ok());
    }

    // Turns each callback into one text, so that a test can compare both the number of events and
    // their order. The modifiers of a mouse move are not recorded.
    SceneServiceCallbacks Callbacks() {
        SceneServiceCallbacks c;
        c.onDisconnect = [this]() { events_.push_back("disconnect"); };
        c.onResize = [this](Vec2D&& size) {
            events_.push_back("resize " + std::to_string(size.x) + "x" + std::to_string(size.y));
            if (onResize_) {
                onResize_();
            }
        };
        c.onTextureAllocationFailed = [this](uint32_t id) {
            events_.push_back("allocation failed " + std::to_string(id));
        };
        c.onMouseMoveEvent = [this](Vec2D&& p, uint32_t modifiers) {
            events_.push_back("move " + std::to_string(p.x) + " " + std::to_string(p.y));
        };
        c.onUserMessage = [this](qel::basic_string&& text) {
            events_.push_back(std::string("user ") + text.c_str());
            if (onUserMessage_) {
                onUserMessage_();
            }
        };
        c.onAssetData = [this](uint32_t id, const uint8_t* bytes, uint64_t length) {
            // A null answer gets a suffix, as in "asset 5 0 null", which tells it from a delivered
            // one such as "asset 6 10". Only delivered bytes replace assetBytes_.
            events_.push_back("asset " + std::to_string(id) + " " + std::to_string(length) +
                              (bytes == nullptr ? " null" : ""));
            if (bytes != nullptr) {
                assetBytes_.assign(bytes, bytes + length);
            }
        };
        return c;
    }

    std::vector<std::string> BaseArgs(uint32_t client) const {
        return {"host.exe",
                "--client=" + std::to_string(client),
                "--uid=" + std::to_string(uid_),
                "--width=640",
                "--height=480",
                "--nocrashreport",
                "--nocrashdialog"};
    }

    // Creates a service for the peer and then gives the client end the host's process id. When
    // Create returns null, the client end is left as it was and the result is null, so callers
    // check it first. The casts hold only as long as Create returns a SceneServiceOutImpl; release
    // hands the ownership over to the derived pointer.
    std::unique_ptr<SceneServiceOutImpl> Make(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = BaseArgs(peer_.pid());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        Args args(arguments);
        std::unique_ptr<SceneService> service =
            SceneService::Create(args.argc(), args.argv(), Callbacks());
        if (service) {
            client_->SetHost(static_cast<SceneServiceOutImpl*>(service.get())->GetOwnProcessId());
        }
        return std::unique_ptr<SceneServiceOutImpl>(
            static_cast<SceneServiceOutImpl*>(service.release()));
    }

    // The types of what the client received since the last call.
    std::vector<int> ReceivedTypes() {
        // Kept in a member so that a test can read fields of the same texts by index; the next
        // call replaces them. Many tests call this just to drop the type 14 text written at
        // creation.
        received_ = client_->Receive();
        std::vector<int> types;
        for (const std::string& text : received_) {
            types.push_back(MessageType(text));
        }
        return types;
    }

    int Count(const std::string& event) const {
        int n = 0;
        for (const std::string& e : events_) {
            n += e == event ? 1 : 0;
        }
        return n;
    }

    std::string folder_;
    PeerProcess peer_;
    uint32_t uid_ = 0;
    std::unique_ptr<ClientEnd> client_;
    std::vector<std::string> events_;
    std::vector<std::string> received_;
    std::vector<uint8_t> assetBytes_;
    // Optional hooks that run inside dispatch, after the event is recorded. They let a test queue
    // a message or end the peer in the middle of an Update.
    std::function<void()> onResize_;
    std::function<void()> onUserMessage_;
};

TEST_F(SceneServiceTest, CreateRefusesAZeroOrMissingClientOrUid) {
    const std::vector<std::vector<std::string>> cases = {
        {"host.exe", "--client=0", "--uid=7"},
        {"host.exe", "--client=42", "--uid=0"},
        {"host.exe", "--uid=7"},
        {"host.exe"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        LogRecorder log;
        Args args(arguments);
        EXPECT_EQ(nullptr, SceneService::Create(args.argc(), args.argv(), Callbacks()));
        EXPECT_EQ(1, log.Count("[ERROR] - Failed to process service command line"));
    }
    // A refused command line must not leave files either; they would carry the client id and uid
    // in their names.
    EXPECT_TRUE(ListFolder(folder_, "scene_0_").empty());
    EXPECT_TRUE(ListFolder(folder_, "scene_42_0").empty());
}

TEST_F(SceneServiceTest, ServiceReadyIsWrittenAtCreationBeforeAnyUpdate) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    // No Update has run yet, so the text can only have been written by Create.
    EXPECT_EQ(std::vector<int>{14}, ReceivedTypes());
    EXPECT_EQ(0, service->GetWriteFailures());
    EXPECT_TRUE(service->IsConnected());
    EXPECT_EQ(Vec2D(640, 480), service->GetSize());
    EXPECT_TRUE(service->HoldsClientProcess());
}

// The failed write does not make Create fail, and the lost text is not sent again: once the inbox
// is back, the client gets only the type 30 text. That successful write also sets the count back
// from 1 to 0.
TEST_F(SceneServiceTest, ServiceReadyWithoutAClientInboxCountsOneFailedWrite) {
    ASSERT_TRUE(client_->RemoveInbox());
    auto service = Make();
    ASSERT_NE(nullptr, service);
    EXPECT_EQ(1, service->GetWriteFailures());
    ASSERT_TRUE(client_->RestoreInbox());
    service->SendUserMessage("{\"type\":27}");
    service->Update();
    EXPECT_EQ(0, service->GetWriteFailures());
    EXPECT_EQ(std::vector<int>{30}, ReceivedTypes());
}

TEST_F(SceneServiceTest, FiveFailedWritesKeepTheLinkAndSixEndItAtTheNextRead) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    ReceivedTypes();
    ASSERT_TRUE(client_->RemoveInbox());
    // Each queued request is one failed write in the next pass, so a single Update takes the count
    // from 0 to 5, the highest value that keeps the link.
    for (int i = 0; i < 5; ++i) {
        service->RequestSize(Vec2D(i, i));
    }
    service->Update();
    EXPECT_EQ(5, service->GetWriteFailures());
    EXPECT_TRUE(service->IsConnected());

    service->RequestSize(Vec2D(6, 6));
    // Read in the same pass as the sixth failure: not dispatched.
    ASSERT_TRUE(client_->Send("{\"type\":30,\"msg\":\"late\"}"));
    // The sixth failure is counted while this pass writes, and the read that follows it ends the
    // link. So the waiting "late" text is not dispatched, and a further pass does not report the
    // disconnect again.
    service->Update();
    EXPECT_FALSE(service->IsConnected());
    EXPECT_EQ(1, Count("disconnect"));
    EXPECT_EQ(0, Count("user late"));
    service->Update();
    EXPECT_EQ(1, Count("disconnect"));
}

TEST_F(SceneServiceTest, ADamagedMessageFileEndsTheLinkAfterABoundedRunOfFailedReads) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    // Overwrite the file's header as a faulty client might.
    ShmemMappedFileSettings settings;
    ShmemMappedFile file(settings);
    ASSERT_EQ(SHMEM_SUCCESS, file.Bind(service->GetChannel()->GetMessageFilePath().c_str(), nullptr,
                                       kShmemBindOpenOnly));
    memset(file.GetView(), 0xEE, 24);
    LogRecorder log;
    // Starts at 1 and so runs one pass fewer than the limit. The link must survive these, and the
    // single Update after the checks reaches the limit and ends it.
    for (int i = 1; i < vrx::scene::kMaxReadFailures; ++i) {
        service->Update();
    }
    EXPECT_TRUE(service->IsConnected());
    EXPECT_EQ(vrx::scene::kMaxReadFailures - 1, service->GetReadFailures());
    service->Update();
    EXPECT_FALSE(service->IsConnected());
    EXPECT_EQ(1, Count("disconnect"));
    EXPECT_EQ(1, log.Count("Shmem read errors exceeded maximum, disconnecting."));
}

TEST_F(SceneServiceTest, AFewFailedReadsDoNotEndTheLink) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    // Without its own inbox the host's reads fail; once it is back they succeed again.
    ASSERT_TRUE(service->GetChannel()->WriteBlock(service->GetOwnProcessId(), nullptr, 0));
    // The 20 passes have to stay below kMaxReadFailures, or the link would end here. The good read
    // further down sets the count to 0, so the limit applies to failures in a row and not to their
    // total.
    for (int i = 0; i < 20; ++i) {
        service->Update();
    }
    EXPECT_EQ(20, service->GetReadFailures());
    ASSERT_TRUE(service->GetChannel()->WriteBlock(service->GetOwnProcessId(), "||", 2));
    service->Update();
    EXPECT_EQ(0, service->GetReadFailures());
    EXPECT_TRUE(service->IsConnected());
}

// The answer is queued before onResize runs, so type 22 comes ahead of the type 30 text the hook
// adds. The request id arrives as "reqId" and goes back as "req_id", still 17.
TEST_F(SceneServiceTest, ResizeStartIsAnsweredByTheNextUpdateBeforeWhatOnResizeQueues) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    ReceivedTypes();
    SceneServiceOutImpl* raw = service.get();
    onResize_ = [raw]() { raw->SendUserMessage("{\"type\":38}"); };
    ASSERT_TRUE(client_->Send("{\"type\":3,\"reqId\":17,\"width\":1024,\"height\":768}"));
    service->Update();
    EXPECT_EQ(1, Count("resize 1024x768"));
    EXPECT_EQ(Vec2D(1024, 768), service->GetSize());
    // Queued during dispatch: written by the next pass, not this one.
    EXPECT_TRUE(ReceivedTypes().empty());
    service->Update();
    EXPECT_EQ((std::vector<int>{22, 30}), ReceivedTypes());
    EXPECT_EQ(17, MessageInt(received_[0], "req_id"));
}

// A shutdown ends the link but not the batch: the resize and the move that follow it still reach
// their callbacks. Both shutdowns are logged, while onDisconnect runs for the first one alone.
TEST_F(SceneServiceTest, TwoShutdownsInOneBatchDisconnectOnceAndEveryTextIsDispatched) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    ReceivedTypes();
    ASSERT_TRUE(client_->Send("{\"type\":0}"));
    ASSERT_TRUE(client_->Send("{\"type\":3,\"reqId\":1,\"width\":10,\"height\":10}"));
    ASSERT_TRUE(client_->Send("{\"type\":0}"));
    ASSERT_TRUE(client_->Send("{\"type\":6,\"x_pos\":3,\"y_pos\":4,\"modifiers\":0}"));
    LogRecorder log;
    service->Update();
    EXPECT_EQ(1, Count("disconnect"));
    EXPECT_EQ(1, Count("resize 10x10"));
    EXPECT_EQ(1, Count("move 3 4"));
    EXPECT_EQ(2, log.Count("received shutdown message from client."));
    // The ResizeComplete queued after the Shutdown is dropped at send time.
    service->Update();
    EXPECT_EQ(1, log.Count("Attempted to send message while in a disconnected state."));
    EXPECT_TRUE(ReceivedTypes().empty());
}

// Without an Update the two queued messages were never written, and the destructor does not flush
// them. It does not call onDisconnect either, as the empty event list shows.
TEST_F(SceneServiceTest, DestructionSendsNothingThatIsStillQueued) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    ReceivedTypes();
    service->SendUserMessage("{\"type\":27}");
    service->RequestSize(Vec2D(1, 2));
    service.reset();
    EXPECT_TRUE(ReceivedTypes().empty());
    EXPECT_TRUE(events_.empty());
}

TEST_F(SceneServiceTest, AnEndedClientIsNoticedWithinASecondAndReadsStop) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    ASSERT_TRUE(client_->Send("{\"type\":6,\"x_pos\":1,\"y_pos\":1,\"modifiers\":0}"));
    // Not reaped: a test by id alone still sees the zombie's id as a live process.
    peer_.Kill(false);
    LogRecorder log;
    // Makes the liveness check due now, so the test need not wait a second. The check comes before
    // the read: the move already in the inbox is not dispatched. Expiring it again below shows
    // that the end is reported once.
    service->ExpireLivenessCheck();
    service->Update();
    EXPECT_EQ(1, log.Count("[INFO] - client process has terminated."));
    EXPECT_EQ(1, Count("disconnect"));
    EXPECT_EQ(0, Count("move 1 1"));
    service->ExpireLivenessCheck();
    service->Update();
    EXPECT_EQ(1, Count("disconnect"));
}

TEST_F(SceneServiceTest, AClientThatEndsDuringABatchIsNoticedAndTheBatchIsStillDispatched) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    SceneServiceOutImpl* raw = service.get();
    bool first = true;
    // Runs for all three texts, but must end the peer only once, while the first is being
    // dispatched. The next check then falls between "one" and "two", which is where the disconnect
    // appears in the expected list, and the rest of the batch follows it.
    onUserMessage_ = [&]() {
        if (first) {
            first = false;
            peer_.Kill(false);
            raw->ExpireLivenessCheck();
        }
    };
    ASSERT_TRUE(client_->Send("{\"type\":30,\"msg\":\"one\"}"));
    ASSERT_TRUE(client_->Send("{\"type\":30,\"msg\":\"two\"}"));
    ASSERT_TRUE(client_->Send("{\"type\":30,\"msg\":\"three\"}"));
    LogRecorder log;
    service->Update();
    EXPECT_EQ((std::vector<std::string>{"user one", "disconnect", "user two", "user three"}),
              events_);
    EXPECT_EQ(1, log.Count("[INFO] - client process has terminated."));
    EXPECT_FALSE(service->IsConnected());
}

TEST_F(SceneServiceTest, AnswersNamingMissingAssetFilesFailAtOnce) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    const int answers = 20;
    for (int i = 0; i < answers; ++i) {
        // The guids hold only letters, digits and dashes, so they pass the filter and each answer
        // gets as far as opening its file.
        ASSERT_TRUE(client_->Send("{\"type\":9,\"req_id\":" + std::to_string(i) +
                                  ",\"guid\":\"missing-" + std::to_string(uid_) + "-" +
                                  std::to_string(i) + "\",\"size\":16}"));
    }
    LogRecorder shmemLog("Shmem");
    const auto start = std::chrono::steady_clock::now();
    service->Update();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answers, static_cast<int>(events_.size()));
    EXPECT_EQ("asset 0 0 null", events_.front());
    // One open attempt each: the ten tries 100 ms apart took about 20 s for this batch.
    EXPECT_EQ(answers, shmemLog.Count("failed to open shared memory file"));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 5000);
}

// Update must not wait for the mutex for as long as its holder keeps it. The peer is ended only
// after the first promise confirms the lock, so the service meets a held mutex and a dead client
// together. ExpireLivenessCheck is not called here: Update has to notice the end without help.
TEST_F(SceneServiceTest, AThirdPartyHoldingTheChannelMutexDoesNotHoldUpdateOnceTheClientIsGone) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    // Something to read: an empty inbox is seen without taking the mutex.
    ASSERT_TRUE(client_->Send("{\"type\":13}"));
    // Held on a thread of its own: a Windows mutex is recursive for its owning thread.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&]() {
        MutexLock lock(service->GetChannel()->GetMutexPath().c_str(), 0);
        lock.Lock();
        locked.set_value();
        release.get_future().wait();
        lock.Unlock();
    });
    locked.get_future().wait();
    peer_.Kill(true);
    LogRecorder log;
    // Runs on another thread so that a stuck Update shows as a timeout after 20 s instead of
    // hanging the test.
    std::future<void> update = std::async(std::launch::async, [&]() { service->Update(); });
    const bool ended = update.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Released before get and before any check, so that an Update still waiting for the mutex can
    // finish; the test then fails at the check on ended and does not block.
    release.set_value();
    holder.join();
    update.get();
    EXPECT_TRUE(ended);
    EXPECT_EQ(1, Count("disconnect"));
    EXPECT_EQ(1, log.Count("[INFO] - client process has terminated."));
}

#if !defined(_WIN32)
TEST_F(SceneServiceTest, AnAssetWhoseLockFileTheClientHoldsWaitsOnlyItsShortBound) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    const std::string guid = std::to_string(peer_.pid()) + "-locked-" + std::to_string(uid_);
    const std::string path = folder_ + "scene_" + guid + "_asset.shmem";
    ASSERT_TRUE(WriteFileBytes(path, "0123456789", 10));
    // The host's form of the lock file: an exclusive flock on the path followed by ".lock".
    const int lockFd = open((path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lockFd, 0);
    // A flock belongs to the open file description, so this one also keeps out the service,
    // although it runs in the same process. LOCK_NB makes the test fail at once if the lock is
    // already taken.
    ASSERT_EQ(0, flock(lockFd, LOCK_EX | LOCK_NB));
    ASSERT_TRUE(client_->Send("{\"type\":9,\"req_id\":3,\"guid\":\"" + guid + "\",\"size\":10}"));
    LogRecorder shmemLog("Shmem");
    const auto start = std::chrono::steady_clock::now();
    service->Update();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Closing the only descriptor releases the lock. It comes after the timing, so the lock is
    // held for the whole Update.
    close(lockFd);
    EXPECT_EQ((std::vector<std::string>{"asset 3 0 null"}), events_);
    EXPECT_EQ(1, shmemLog.Count("SHMEM_TIMEOUT"));
    // Other files wait 5 s for their lock file.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 2000);
    RemoveFile(path);
    RemoveFile(path + ".lock");
}
#endif

// The peer is already gone, yet the link still counts as connected, because less than a second has
// passed since creation. This needs Update to follow Make within that second.
TEST_F(SceneServiceTest, LivenessIsTestedAtMostOnceASecond) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    peer_.Kill(true);
    // The test right after creation is not due yet: the pass reads as usual.
    service->Update();
    EXPECT_TRUE(service->IsConnected());
}

// The width carries the thread's number and the height its running index. Texts of the two threads
// may mix freely, but for each width the heights must arrive as 0, 1, 2 and so on up to 99.
TEST_F(SceneServiceTest, QueuedMessagesFromOtherThreadsKeepEachThreadsOrder) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    ReceivedTypes();
    std::atomic<bool> stop{false};
    std::thread loop([&]() {
        while (!stop) {
            service->Update();
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t) {
        senders.emplace_back([&service, t]() {
            for (int i = 0; i < 100; ++i) {
                service->RequestSize(Vec2D(t, i));
            }
        });
    }
    for (std::thread& s : senders) {
        s.join();
    }
    // Set only after both senders are joined, so nothing is queued later. The loop may still end
    // before its last pass has seen all messages, and the extra Update below writes what is left.
    stop = true;
    loop.join();
    service->Update();
    std::vector<std::string> texts = client_->Receive();
    // The next height expected for each width. A lost, repeated or swapped message fails at the
    // first text that does not match.
    int next[2] = {0, 0};
    for (const std::string& text : texts) {
        ASSERT_EQ(23, MessageType(text));
        const int t = static_cast<int>(MessageInt(text, "width"));
        ASSERT_EQ(next[t], MessageInt(text, "height"));
        ++next[t];
    }
    EXPECT_EQ(100, next[0]);
    EXPECT_EQ(100, next[1]);
}

// The calls are queued in the order in which the types are expected, from 18 for RepositionTexture
// to 30 for SendUserMessage. The two asset requests come last, so their fields are read at indexes
// 9 and 10.
TEST_F(SceneServiceTest, QueuedOperationsWriteTheirMessages) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    ReceivedTypes();
    service->RepositionTexture(3, Vec2D(5, 6));
    service->ChangeTextureOrder(1, 2);
    service->RequestSize(Vec2D(7, 8));
    service->OnImeCompositionRangeChanged(vrx::scene::Range(1, 2), qel::vector<Rect>());
    service->OnImeStateChanged(3, "abc");
    service->OnImeCompositionCanceled();
    service->OnTextSelectionChanged(qel::basic_string("sel"), 4, vrx::scene::Range(0, 3));
    service->OnSelectionBoundsChanged(Rect(1, 2, 3, 4), Rect(5, 6, 7, 8), true);
    service->SendUserMessage("{\"type\":27}");
    const uint32_t first = service->RequestAsset("key", 1, 2);
    const uint32_t second = service->RequestAsset("big", 1ull << 33, 5);
    EXPECT_EQ(first + 1, second);
    service->Update();
    EXPECT_EQ((std::vector<int>{18, 21, 23, 25, 26, 27, 28, 29, 30, 24, 24}), ReceivedTypes());
    EXPECT_EQ(static_cast<int64_t>(first), MessageInt(received_[9], "req_id"));
    EXPECT_EQ(1, MessageInt(received_[9], "offset"));
    // A 64-bit offset goes out whole rather than cut to 32 bits.
    EXPECT_EQ(static_cast<int64_t>(1ull << 33), MessageInt(received_[10], "offset"));
}

TEST_F(SceneServiceTest, AssetResponsesReachOnAssetData) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    // The guid begins with the client's process id, so that a scene service starting meanwhile
    // keeps the file.
    const std::string guid = std::to_string(peer_.pid()) + "-asset-" + std::to_string(uid_);
    const std::string path = folder_ + "scene_" + guid + "_asset.shmem";
    const char bytes[] = "0123456789";
    ASSERT_TRUE(WriteFileBytes(path, bytes, 10));
    ASSERT_TRUE(client_->Send("{\"type\":9,\"req_id\":5,\"guid\":\"\",\"size\":0}"));
    ASSERT_TRUE(client_->Send("{\"type\":9,\"req_id\":6,\"guid\":\"" + guid + "\",\"size\":10}"));
    // The four backslashes become two in the JSON text and one after parsing, so the guid is
    // "..\x". It is refused and still answered with null, as the asset callback must come once for
    // each request.
    ASSERT_TRUE(client_->Send("{\"type\":9,\"req_id\":7,\"guid\":\"..\\\\x\",\"size\":10}"));
    service->Update();
    EXPECT_EQ((std::vector<std::string>{"asset 5 0 null", "asset 6 10", "asset 7 0 null"}),
              events_);
    EXPECT_EQ(std::string(bytes, 10), std::string(assetBytes_.begin(), assetBytes_.end()));
    EXPECT_FALSE(FileExists(path));
}

// Textures.

class SceneTextureTest : public SceneServiceTest {};

// Byte i is (7 * i + offset) modulo 256, so neighbouring bytes differ: offset 3 starts with 3, 10,
// 17, 24.
std::vector<uint8_t> Frame(int w, int h, uint8_t offset) {
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 7 + offset);
    }
    return frame;
}

TEST_F(SceneTextureTest, IdsCountFromOneInBothModesAndAFailedAddUsesItsId) {
    for (bool shared : {false, true}) {
        auto service = Make(shared ? std::vector<std::string>{"--usesharedtexture"}
                                   : std::vector<std::string>{});
        ASSERT_NE(nullptr, service);
        uint32_t id = 99;
        EXPECT_EQ(0, service->AddTexture(Rect(0, 0, 8, 8), 11, id));
        EXPECT_EQ(1u, id);
        EXPECT_EQ(0, service->AddTexture(Rect(0, 0, 8, 8), 12, id));
        EXPECT_EQ(2u, id);
        if (!shared) {
            // Each refused add returns 3, sets id to 0 and still takes a number. After ids 1 and 2
            // the three refusals use up 3, 4 and 5, so the next good add gets 6.
            EXPECT_EQ(3, service->AddTexture(Rect(0, 0, 0, 8), 0, id));
            EXPECT_EQ(0u, id);
            EXPECT_EQ(3, service->AddTexture(Rect(0, 0, -5, 8), 0, id));
            EXPECT_EQ(3, service->AddTexture(Rect(0, 0, 100000, 100000), 0, id));
            EXPECT_EQ(0, service->AddTexture(Rect(0, 0, 8, 8), 0, id));
            EXPECT_EQ(6u, id);
        }
        // Destroyed before the next round, which creates a service with the same client and uid
        // and therefore the same file names. The new service counts from 1 again.
        service.reset();
        ReceivedTypes();
    }
}

TEST_F(SceneTextureTest, ABufferTextureForClientAndUid7IsAZeroFilledFileOfItsSize) {
    // Only the file is looked at; the client is the live peer, so that a scene service starting
    // meanwhile keeps its files.
    const std::string client = std::to_string(peer_.pid());
    // Built by hand because Make passes uid_, while this test needs uid 7 in the file name.
    Args args({"host.exe", "--client=" + client, "--uid=7", "--nocrashreport"});
    std::unique_ptr<SceneService> service =
        SceneService::Create(args.argc(), args.argv(), Callbacks());
    ASSERT_NE(nullptr, service);
    uint32_t id = 0;
    ASSERT_EQ(0, service->AddTexture(Rect(0, 0, 800, 600), 0, id));
    // After client and uid come texture id 1 and generation 0. The size below is 800 * 600 * 4 =
    // 1920000 bytes.
    const std::string path = folder_ + "scene_" + client + "_7_1_0_bfr.shmem";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(path, &bytes));
    EXPECT_EQ(1920000u, bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(1920000, 0), bytes);
    EXPECT_EQ(1920000u, service->GetBufferSize(1));
    service.reset();
    EXPECT_FALSE(FileExists(path));
}

TEST_F(SceneTextureTest, ShrinkingKeepsTheGenerationAndGrowingMovesToTheNext) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    uint32_t id = 0;
    ASSERT_EQ(0, service->AddTexture(Rect(0, 0, 800, 600), 0, id));
    const std::string prefix =
        folder_ + "scene_" + std::to_string(peer_.pid()) + "_" + std::to_string(uid_) + "_1_";
    EXPECT_EQ(prefix + "0_bfr.shmem", std::string(service->GetBufferFileName(1).c_str()));
    // 400 * 300 * 4 = 480000 bytes fit into the 1920000 already mapped, so the file stays. 1024 *
    // 768 * 4 = 3145728 do not, so generation 1 gets a new file and the old one is deleted. A size
    // of 0 x 0 is accepted and keeps the file.
    EXPECT_EQ(0, service->ResizeTexture(1, Vec2D(400, 300), 0));
    EXPECT_TRUE(FileExists(prefix + "0_bfr.shmem"));
    EXPECT_EQ(480000u, service->GetBufferSize(1));
    EXPECT_EQ(0, service->ResizeTexture(1, Vec2D(1024, 768), 0));
    EXPECT_FALSE(FileExists(prefix + "0_bfr.shmem"));
    EXPECT_EQ(1024 * 768 * 4, FileSize(prefix + "1_bfr.shmem"));
    EXPECT_EQ(0, service->ResizeTexture(1, Vec2D(0, 0), 0));
    EXPECT_TRUE(FileExists(prefix + "1_bfr.shmem"));
    EXPECT_EQ(1, service->ResizeTexture(9, Vec2D(10, 10), 0));
    EXPECT_EQ(3, service->ResizeTexture(1, Vec2D(-1, 10), 0));
    ReceivedTypes();
    service->Update();
    // One type 15 for the add and one type 16 for each of the three accepted resizes; the unknown
    // id and the negative size announce nothing. reqId carries the generation: 0 after shrinking,
    // 1 after growing, and still 1 for 0 x 0.
    EXPECT_EQ((std::vector<int>{15, 16, 16, 16}), ReceivedTypes());
    EXPECT_EQ(0, MessageInt(received_[1], "reqId"));
    EXPECT_EQ(1, MessageInt(received_[2], "reqId"));
    EXPECT_EQ(1024, MessageInt(received_[2], "width"));
    EXPECT_EQ(1, MessageInt(received_[3], "reqId"));
}

TEST_F(SceneTextureTest, DirtyRectanglesAreCopiedAndAlwaysAnnounced) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    uint32_t id = 0;
    ASSERT_EQ(0, service->AddTexture(Rect(0, 0, 64, 32), 0, id));
    const std::vector<uint8_t> frame = Frame(64, 32, 3);
    LogRecorder log;
    EXPECT_EQ(0, service->UpdateTexture(id, Rect(8, 4, 16, 10), frame.data()));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(service->GetBufferFileName(id).c_str(), &bytes));
    ASSERT_EQ(frame.size(), bytes.size());
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 8 && x < 24 && y >= 4 && y < 14;
            const size_t at = (static_cast<size_t>(y) * 64 + x) * 4;
            // Compares the first byte of each pixel. For pixel p that is 28 * p + 3 modulo 256,
            // which is odd and so never 0: a pixel that was not copied cannot pass for one that
            // was.
            ASSERT_EQ(inside ? frame[at] : 0, bytes[at]) << x << "," << y;
        }
    }
    EXPECT_EQ(0, log.Count("attempted to draw invalid sub-rect"));
    // Outside the texture: nothing copied, logged, still announced.
    EXPECT_EQ(0, service->UpdateTexture(id, Rect(60, 0, 8, 8), frame.data()));
    EXPECT_EQ(0, service->UpdateTexture(id, Rect(0, 0, 2147483647, 1), frame.data()));
    EXPECT_EQ(2, log.Count("attempted to draw invalid sub-rect"));
    // Empty: nothing copied, nothing logged, still announced.
    EXPECT_EQ(0, service->UpdateTexture(id, Rect(0, 0, 0, 8), frame.data()));
    EXPECT_EQ(2, log.Count("attempted to draw invalid sub-rect"));
    // No such BufferTexture: refused, nothing queued.
    EXPECT_EQ(3, service->UpdateTexture(77, Rect(0, 0, 1, 1), frame.data()));
    EXPECT_EQ(1, log.Count("Could not find a BufferTexture with the id 77"));
    ReceivedTypes();
    service->Update();
    // Four type 19 texts: the copied rectangle, the two outside the texture and the empty one. The
    // refused id 77 adds none.
    EXPECT_EQ((std::vector<int>{15, 19, 19, 19, 19}), ReceivedTypes());
    EXPECT_EQ(8, MessageInt(received_[1], "rect_x"));
    EXPECT_EQ(10, MessageInt(received_[1], "rect_h"));
}

// In this mode the service keeps no buffers, so the unknown id 55 is not refused and a null frame
// is accepted. The handle 0xABCDEF012345 needs 48 bits and has to arrive whole.
TEST_F(SceneTextureTest, SharedTexturesOnlyPassMessagesOn) {
    auto service = Make({"--usesharedtexture"});
    ASSERT_NE(nullptr, service);
    EXPECT_TRUE(service->UsesSharedTexture());
    uint32_t id = 0;
    ASSERT_EQ(0, service->AddTexture(Rect(1, 2, 3, 4), 0xABCDEF012345ull, id));
    EXPECT_EQ(0, service->UpdateTexture(55, Rect(0, 0, 1, 1), nullptr));
    EXPECT_EQ(0, service->ResizeTexture(55, Vec2D(9, 9), 77));
    service->RemoveTexture(55);
    EXPECT_EQ(0u, service->GetBufferSize(id));
    EXPECT_TRUE(ListFolder(folder_, "scene_" + std::to_string(peer_.pid()) + "_" +
                                        std::to_string(uid_) + "_1_")
                    .empty());
    ReceivedTypes();
    service->Update();
    EXPECT_EQ((std::vector<int>{15, 19, 17, 20}), ReceivedTypes());
    EXPECT_EQ(static_cast<int64_t>(0xABCDEF012345ull), MessageInt(received_[0], "handle"));
    EXPECT_EQ(77, MessageInt(received_[2], "handle"));
}

TEST_F(SceneTextureTest, UpdatesWhileDisconnectedAreRefused) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    uint32_t id = 0;
    ASSERT_EQ(0, service->AddTexture(Rect(0, 0, 4, 4), 0, id));
    ASSERT_TRUE(client_->Send("{\"type\":0}"));
    service->Update();
    const std::vector<uint8_t> frame = Frame(4, 4, 1);
    LogRecorder log;
    // The texture still exists; the ended link alone causes the refusal, with the same result 3
    // that an unknown id gives.
    EXPECT_EQ(3, service->UpdateTexture(id, Rect(0, 0, 4, 4), frame.data()));
    EXPECT_EQ(1, log.Count("Attempted to update buffer while in a disconnected state."));
}

TEST_F(SceneTextureTest, ClientAnswersDropBuffersOnlyForTheCurrentGeneration) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    uint32_t id = 0;
    ASSERT_EQ(0, service->AddTexture(Rect(0, 0, 16, 16), 0, id));
    ASSERT_EQ(0, service->ResizeTexture(id, Vec2D(32, 32), 0));  // generation 1
    // Names generation 0, while growing from 16 x 16 to 32 x 32 moved the texture to generation 1.
    // The late answer must not drop the newer buffer or reach the callback; the same answer with
    // reqId 1 does both.
    ASSERT_TRUE(client_->Send("{\"type\":2,\"id\":1,\"reqId\":0,\"success\":false}"));
    service->Update();
    EXPECT_EQ(32u * 32u * 4u, service->GetBufferSize(id));
    EXPECT_EQ(0, Count("allocation failed 1"));
    ASSERT_TRUE(client_->Send("{\"type\":2,\"id\":1,\"reqId\":1,\"success\":false}"));
    service->Update();
    EXPECT_EQ(0u, service->GetBufferSize(id));
    EXPECT_EQ(1, Count("allocation failed 1"));
    // The entry stays without a buffer; the next growing resize binds the next generation.
    LogRecorder log;
    const std::vector<uint8_t> frame = Frame(16, 16, 0);
    EXPECT_EQ(0, service->UpdateTexture(id, Rect(0, 0, 1, 1), frame.data()));
    EXPECT_EQ(1, log.Count("attempted to access image buffer before setting size"));
    // 8 x 8 is smaller than the earlier sizes, but with no buffer left any size has to be bound
    // anew. The name then ends in texture 1, generation 2.
    EXPECT_EQ(0, service->ResizeTexture(id, Vec2D(8, 8), 0));
    EXPECT_NE(std::string::npos,
              std::string(service->GetBufferFileName(id).c_str()).find("_1_2_bfr.shmem"));
}

TEST_F(SceneTextureTest, AFailedAddAnswerRemovesTheTextureOnce) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    uint32_t id = 0;
    ASSERT_EQ(0, service->AddTexture(Rect(0, 0, 16, 16), 0, id));
    // Copied now, because the texture and its file name are gone once the failed answer is
    // handled.
    const std::string file = service->GetBufferFileName(id).c_str();
    ASSERT_TRUE(client_->Send("{\"type\":1,\"id\":1,\"success\":true}"));
    service->Update();
    EXPECT_EQ(1024u, service->GetBufferSize(id));
    // Both failures are dispatched in one pass. The first removes the texture and its file, so the
    // second finds nothing and the callback is not called again.
    ASSERT_TRUE(client_->Send("{\"type\":1,\"id\":1,\"success\":false}"));
    ASSERT_TRUE(client_->Send("{\"type\":1,\"id\":1,\"success\":false}"));
    service->Update();
    EXPECT_EQ(1, Count("allocation failed 1"));
    EXPECT_EQ(0u, service->GetBufferSize(id));
    EXPECT_FALSE(FileExists(file));
}

TEST_F(SceneTextureTest, RemoveDeletesTheFileAndIsAnnouncedEvenForUnknownIds) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    uint32_t id = 0;
    ASSERT_EQ(0, service->AddTexture(Rect(0, 0, 16, 16), 0, id));
    const std::string file = service->GetBufferFileName(id).c_str();
    ASSERT_TRUE(FileExists(file));
    service->RemoveTexture(id);
    service->RemoveTexture(40);
    EXPECT_FALSE(FileExists(file));
    ReceivedTypes();
    service->Update();
    // Two type 20 texts: the removal of the unknown id 40 is announced just like the real one.
    EXPECT_EQ((std::vector<int>{15, 20, 20}), ReceivedTypes());
}

TEST_F(SceneTextureTest, ShutdownLeavesNoFilesBehind) {
    auto service = Make();
    ASSERT_NE(nullptr, service);
    uint32_t id = 0;
    ASSERT_EQ(0, service->AddTexture(Rect(0, 0, 16, 16), 0, id));
    ASSERT_TRUE(client_->Send("{\"type\":0}"));
    service->Update();
    service.reset();
    // The client end goes as well before the folder is listed, since files of its own could share
    // the prefix.
    client_.reset();
    const std::string prefix =
        "scene_" + std::to_string(peer_.pid()) + "_" + std::to_string(uid_) + "_";
    std::vector<std::string> left;
    for (const std::string& name : ListFolder(folder_, prefix)) {
#if !defined(_WIN32)
        // The host form of the mapped files keeps its lock files (a flock needs the file).
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) {
            continue;
        }
#endif
        left.push_back(name);
    }
    EXPECT_EQ(std::vector<std::string>{}, left);
}

}  // namespace
