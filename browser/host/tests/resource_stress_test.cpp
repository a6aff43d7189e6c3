// Many requests of every kind at once, with Clear and cancellations coming from other threads:
// nothing crashes, every request ends, and no handler, waiting asset request or file stays.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/host/tests/resource_files.h"
#include "browser/host/tests/resource_host_fixture.h"

namespace vrx {
namespace browser {
namespace testing {
namespace {

using engine::testing::PageRequest;
using engine::testing::PageRequestRun;

constexpr const char* kPage = "https://app.example";

// The test thread starts every request and pumps the message loop, while three helper threads
// answer assets, clear the registrations and cancel runs. The helpers are joined before the
// outcomes are checked, so the final counts are read with no helper thread still working.
TEST_F(ResourceHostTest, ConcurrentRequestsWithClearAndCancellations) {
    ResourceFolder folder("stress");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.Child("clip.bin");
    const std::string clip = CountingBytes(64 * 1024);
    ASSERT_TRUE(WriteFixture(path, clip));
    owner_.whitelist.Add(Q(kPage), 0xFF, false);
    owner_.whitelist.Add(Q("https://qel-local/page"), WhitelistPermission::Navigation, false);
    // Runs on the test thread once, then on the clearer thread after each Clear, so path must
    // outlive that thread. The page and the file share one fixture on disk.
    auto registerAll = [this, &path] {
        factory_->RegisterData(Q("d"), Q("{\"k\":[1,2,3]}"));
        factory_->RegisterFile(Q("clip.bin"), Q(path));
        factory_->RegisterLocal(Q("page"), Q(path), MimeType::Html);
    };
    registerAll();

    constexpr int kRequests = 400;
    std::vector<std::shared_ptr<PageRequestRun>> runs;
    // The body a request must deliver when it completes with status 200 or 206 (null: not
    // checked), so that a body mixed up between handlers shows.
    std::vector<std::string> expected;
    // Written by the test thread and polled by two others, hence atomic.
    std::atomic<bool> stop{false};

    // The client answers asset requests as they come.
    std::thread client([this, &stop] {
        const std::string bytes(3000, 'a');
        while (!stop) {
            for (const RecordingOwner::AssetRequest& r : owner_.TakeAssets()) {
                BrowserResponse answer;
                answer.status = r.id % 5 == 0 ? 404 : 200;
                answer.header_map[Q("X-Id")] = Q(std::to_string(r.id));
                // The length varies with the id from 2994 to 3000 bytes: id 13 gives 3000 - 6 =
                // 2994.
                factory_->DeliverAssetResponse(r.id, reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size() - static_cast<size_t>(r.id % 7),
                                               answer);
            }
            std::this_thread::yield();
        }
    });
    // Another thread clears (and registers again) now and then.
    std::thread clearer([this, &stop, &registerAll] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            factory_->Clear();
            registerAll();
        }
    });

    for (int i = 0; i < kRequests; ++i) {
        PageRequest request;
        request.origin = kPage;
        // "?" marks a body that the final loop does not compare. Only the plain data and file
        // cases replace it.
        std::string body = "?";
        // Cycles through 512, 1512, 2512, 3512 and 4512, so the 65536-byte clip needs many reads.
        request.read_size = 512 + (i % 5) * 1000;
        switch (i % 6) {
            case 0:
                request.url = "https://qel-data/d";
                body = "{\"k\":[1,2,3]}";
                break;
            case 1:
                request.method = "POST";
                request.url = "https://qel-data/posted";
                request.has_body = true;
                request.body = "{\"i\":" + std::to_string(i) + "}";
                break;
            case 2:
                request.url = "https://qel-file/clip.bin";
                if (i % 4 == 0) {
                    request.headers = {{"Range", "bytes=" + std::to_string(i) + "-"}};
                }
                if (i % 8 == 2) {
                    request.skip_bytes = i * 10;
                }
                // A range start and a skip never meet, since i % 8 == 2 implies i % 4 == 2. For i
                // = 8 the body starts at byte 8, for i = 26 at byte 260, and for i = 14 it is the
                // whole clip. The largest offset is 3860, well inside the clip, so substr cannot
                // throw.
                body = clip.substr(
                    static_cast<size_t>((i % 4 == 0 ? i : 0) + (i % 8 == 2 ? i * 10 : 0)));
                break;
            case 3:
                request.url = "https://qel-local/page";
                // Runs from 21 to 2793, always short of the 65536-byte file.
                request.cancel_after_bytes = i * 7;
                break;
            case 4:
                request.url = "https://qel-asset/a" + std::to_string(i);
                break;
            default:
                request.method = "OPTIONS";
                request.url = i % 2 ? "https://qel-file/clip.bin" : "https://qel-asset/x";
                break;
        }
        runs.push_back(engine::testing::StartPageRequest(request));
        // Pushed together with the run, so that expected[i] belongs to runs[i].
        expected.push_back(body);
        // Pumping during the loop lets early requests progress while later ones are still being
        // started.
        if (i % 10 == 0) {
            engine::testing::RunUntilIdle(1);
        }
    }
    // Cancellations from another thread while the requests run.
    std::thread canceller([&runs] {
        // The thread starts after the last push_back, so the vector no longer reallocates under
        // it. Steps of 3 reach the cases 0 and 3 only, so the file bodies compared below are not
        // cancelled from here.
        for (size_t i = 0; i < runs.size(); i += 3) {
            runs[i]->Cancel();
            std::this_thread::yield();
        }
    });

    // Both waiting loops share this one limit, so a stuck request fails the test instead of
    // hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto allFinished = [&runs] {
        for (const auto& run : runs) {
            if (!run->Finished()) {
                return false;
            }
        }
        return true;
    };
    while (!allFinished() && std::chrono::steady_clock::now() < deadline) {
        engine::testing::RunUntilIdle(20);
    }
    // Joining comes before the next ASSERT, because an early return with a joinable std::thread
    // would terminate the process. The clearer must also be finished before the last Clear, or it
    // could register everything again afterwards.
    canceller.join();
    stop = true;
    clearer.join();
    client.join();
    // Asset requests the client did not get to before it stopped end with this Clear.
    factory_->Clear();
    while (!allFinished() && std::chrono::steady_clock::now() < deadline) {
        engine::testing::RunUntilIdle(20);
    }
    ASSERT_TRUE(allFinished());
    int completed = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const engine::testing::PageResponse r = runs[i]->Result();
        EXPECT_TRUE(r.error == 0 || r.error == ERR_ABORTED || r.error == ERR_FAILED) << r.error;
        completed += r.error == 0 ? 1 : 0;
        // Other statuses are not compared, as a request can run between a Clear and the
        // registration that follows it.
        if (r.error == 0 && (r.status == 200 || r.status == 206) && expected[i] != "?") {
            EXPECT_EQ(r.body, expected[i]) << "request " << i;
        }
    }
    // Without this, a run in which every request failed would pass with no body compared.
    EXPECT_GT(completed, 0);
    engine::testing::RunUntilIdle();
    EXPECT_EQ(factory_->LiveHandlerCount(), 0u);
    EXPECT_EQ(factory_->PendingAssetCount(), 0u);
    EXPECT_EQ(FileResourceHandler::OpenFileCount(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace browser
}  // namespace vrx
