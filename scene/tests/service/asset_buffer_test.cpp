/*
 * Checks how an announced asset file becomes one callback and what that leaves on disk. The read
 * tests write a file under the name AssetPath builds, call ReadSharedAsset through Read, which
 * gathers the callbacks into a list, and then compare the list and whether the file still exists.
 * Counted log lines tell a refused guid or size from a failed open. The other tests cover the
 * request id counter, the guid filter and what a buffer reader needs before it can be used.
 */
#include "scene/asset_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service_test_support.h"

using namespace service_test;
using vrx::scene::ReadSharedAsset;

namespace {

// One callback as received. A null pointer and an empty buffer would both leave bytes empty, so
// null records which of them it was.
struct Answer {
    uint32_t id;
    bool null;
    std::string bytes;
};

// The callback fills a local by reference, so ReadSharedAsset has to call back before it returns.
// The bytes are copied inside the callback, and no pointer from it is used afterwards.
std::vector<Answer> Read(uint32_t id, uint64_t size, const std::string& guid) {
    std::vector<Answer> answers;
    ReadSharedAsset(id, size, qel::basic_string(guid.c_str(), guid.size()),
                    [&answers](uint32_t requestId, const uint8_t* bytes, uint64_t length) {
                        answers.push_back(Answer{
                            requestId, bytes == nullptr,
                            bytes == nullptr ? std::string()
                                             : std::string(reinterpret_cast<const char*>(bytes),
                                                           static_cast<size_t>(length))});
                    });
    return answers;
}

// Must give the name ReadSharedAsset opens, or the tests would look at some other file. The folder
// is joined without a separator, so it has to end in one.
std::string AssetPath(const std::string& guid) {
    return SceneFolder() + "scene_" + guid + "_asset.shmem";
}

TEST(NextAssetRequestIdTest, CountsUpByOneAndNeverRepeatsAcrossThreads) {
    const uint32_t first = vrx::scene::NextAssetRequestId();
    EXPECT_EQ(first + 1, vrx::scene::NextAssetRequestId());
    // Sized before the threads start: each thread appends to its own list, so no lock is needed
    // and the references stay valid.
    std::vector<std::vector<uint32_t>> ids(4);
    std::vector<std::thread> threads;
    for (auto& list : ids) {
        threads.emplace_back([&list]() {
            for (int i = 0; i < 5000; ++i) {
                list.push_back(vrx::scene::NextAssetRequestId());
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<uint32_t> all;
    for (const auto& list : ids) {
        all.insert(list.begin(), list.end());
    }
    // 4 threads times 5000 ids. The set merges equal ids, so a single repeat would give 19999 or
    // less.
    EXPECT_EQ(20000u, all.size());
}

TEST(AssetGuidTest, OnlyShortNamesOfLettersDigitsAndDashesPass) {
    struct Row {
        std::string guid;
        bool valid;
    };
    // 64 characters is the longest name that passes and 65 the first that fails. The last row is
    // one accented letter as two UTF-8 bytes, so letters outside ASCII are refused too.
    const std::vector<Row> rows = {
        {"abc-DEF-0123", true},
        {std::string(64, 'a'), true},
        {"", false},
        {std::string(65, 'a'), false},
        {"..", false},
        {"../../evil", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:x", false},
        {"a b", false},
        {"a_b", false},
        {"a.b", false},
        {"\xc3\xa9", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.valid, vrx::scene::IsValidAssetGuid(row.guid.c_str())) << row.guid;
    }
}

// An asset guid that begins with this process's id, as a client's should: a scene service
// starting meanwhile, in any process, removes the files whose guid does not begin with the id of
// a running process.
std::string OwnGuid(const std::string& name) {
    return std::to_string(CurrentProcessId()) + "-" + name;
}

TEST(ReadSharedAssetTest, TheClientsBytesAreDeliveredOnceAndTheFileIsDeleted) {
    const std::string guid = OwnGuid("asset-once");
    std::string content(100, '\0');
    // Gives the bytes 1 to 100, all different and none zero, so a shifted or zero-filled read
    // cannot match.
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i + 1);
    }
    ASSERT_TRUE(WriteFileBytes(AssetPath(guid), content.data(), content.size()));
    const std::vector<Answer> answers = Read(9, 100, guid);
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(9u, answers[0].id);
    EXPECT_EQ(content, answers[0].bytes);
    EXPECT_FALSE(FileExists(AssetPath(guid)));
}

TEST(ReadSharedAssetTest, NeverMoreThanTheFileHoldsNorMoreThanAnnounced) {
    const std::string guid = OwnGuid("asset-bounds");
    const std::string content = "abcdefghij";
    ASSERT_TRUE(WriteFileBytes(AssetPath(guid), content.data(), content.size()));
    std::vector<Answer> answers = Read(1, 1000, guid);
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(content, answers[0].bytes);

    // Written again because delivering an asset deletes its file.
    ASSERT_TRUE(WriteFileBytes(AssetPath(guid), content.data(), content.size()));
    answers = Read(2, 4, guid);
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("abcd", answers[0].bytes);
}

TEST(ReadSharedAssetTest, RefusalsAndFailuresAnswerNullOnceAndTouchNoFile) {
    struct Row {
        std::string guid;
        uint64_t size;
        const char* line;
    };
    // The two size rows have guids that pass the filter, so the size is what gets refused: 2^40
    // bytes, and -16, which becomes 2^64 - 16 as unsigned.
    const std::vector<Row> rows = {
        {"../escape", 16, "refused asset guid"},
        {"", 16, "refused asset guid"},
        {"asset-huge", 1ull << 40, "refused asset size"},
        {"asset-negative", static_cast<uint64_t>(-16), "refused asset size"},
        {"asset-missing", 16, "shmem bind failure 'asset-missing'"},
    };
    for (const Row& row : rows) {
        // A new recorder for each row, since two rows expect the same line exactly once.
        LogRecorder log;
        const std::vector<Answer> answers = Read(4, row.size, row.guid);
        ASSERT_EQ(1u, answers.size()) << row.guid;
        EXPECT_TRUE(answers[0].null);
        EXPECT_EQ(4u, answers[0].id);
        EXPECT_EQ(1, log.Count(row.line)) << row.guid;
    }
    // A missing file is not made up as a zero-filled one.
    EXPECT_FALSE(FileExists(AssetPath("asset-missing")));
    // The name "../escape" would have produced if its guid had been used in a path.
    EXPECT_TRUE(ListFolder(SceneFolder(), "scene_..").empty());
}

// Unlike a refused size, an announced size of 0 still uses up the file, although it holds three
// bytes.
TEST(ReadSharedAssetTest, AnEmptyAnnouncementAnswersNullOnceAndDeletesTheFile) {
    const std::string guid = OwnGuid("asset-empty");
    ASSERT_TRUE(WriteFileBytes(AssetPath(guid), "xyz", 3));
    const std::vector<Answer> answers = Read(3, 0, guid);
    ASSERT_EQ(1u, answers.size());
    EXPECT_TRUE(answers[0].null);
    EXPECT_FALSE(FileExists(AssetPath(guid)));
}

TEST(BufferReaderTest, AReaderNeedsItsReadCallback) {
    LogRecorder log;
    EXPECT_EQ(nullptr, vrx::scene::CreateBufferReader(vrx::scene::BufferReaderCallbacks(), "abc"));
    EXPECT_EQ(1, log.Count("missing onShmemRead function."));
}

TEST(BufferReaderTest, ReadBeforeASizeIsLogged) {
    vrx::scene::BufferReaderCallbacks callbacks;
    int reads = 0;
    callbacks.onShmemRead = [&reads](const uint8_t*, uint64_t) { ++reads; };
    auto reader = vrx::scene::CreateBufferReader(std::move(callbacks), "abc");
    ASSERT_NE(nullptr, reader);
    LogRecorder log;
    reader->Read(true);
    EXPECT_EQ(1, log.Count("attempted to access buffer writer before setting a size"));
    EXPECT_EQ(0, reads);
}

}  // namespace
