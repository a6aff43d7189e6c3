// Replays the fuzzers' corpus (scene/fuzz/corpus-*) in the unit tests of both configurations, so
// that every crashing input kept there as "regression-*" stays covered. The other inputs are
// valid client messages and must be read without a complaint, except "host-*": messages the
// host itself sends, which its reader reports as unknown.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/fuzz_corpus.h"
#include "scene/command_line.h"
#include "scene/scene_message_handler.h"
#include "scene/tests/codec/log_recorder.h"

namespace vrx {
namespace scene {
namespace {

namespace fs = std::filesystem;

using fuzz_corpus::NameStartsWith;
using fuzz_corpus::ReadFile;

// The corpus folder beside this source file's tree.
fs::path CorpusFolder(const char* name) {
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / name;
}

TEST(FuzzCorpusTest, SceneMessagesReplayCleanly) {
    const std::vector<fs::path> files = fuzz_corpus::Files(CorpusFolder("corpus-scene-message"));
    ASSERT_FALSE(files.empty()) << CorpusFolder("corpus-scene-message").string();
    int calls = 0;
    SceneServiceHandlers handlers;
    handlers.onShutdown = [&calls]() { ++calls; };
    handlers.onUserMessage = [&calls](qel::basic_string&&) { ++calls; };
    SceneMessageHandler codec(std::move(handlers));
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        testing::LogRecorder log("VRX_Scene");
        const std::string text = ReadFile(file);
        codec.HandleMessage(qel::basic_string(text.data(), text.size()));
        if (NameStartsWith(file, "host-")) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].message.rfind("Unknown scene service message type.", 0), 0u);
        } else if (!NameStartsWith(file, "regression-")) {
            EXPECT_TRUE(log.lines().empty()) << log.lines()[0].message;
        }
    }
    EXPECT_GT(calls, 0);
}

TEST(FuzzCorpusTest, CommandLinesReplayCleanly) {
    const std::vector<fs::path> files = fuzz_corpus::Files(CorpusFolder("corpus-command-line"));
    ASSERT_FALSE(files.empty()) << CorpusFolder("corpus-command-line").string();
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        // One argument per line, as the fuzzer splits its input.
        const std::string text = ReadFile(file);
        std::vector<std::string> arguments(1);
        for (char c : text) {
            if (c == '\n') {
                arguments.emplace_back();
            } else {
                arguments.back().push_back(c);
            }
        }
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        const ServiceCommandLine line =
            ParseServiceCommandLine(static_cast<int32_t>(argv.size()), argv.data());
        EXPECT_LE(line.cachePath.size(), text.size());
    }
}

}  // namespace
}  // namespace scene
}  // namespace vrx
