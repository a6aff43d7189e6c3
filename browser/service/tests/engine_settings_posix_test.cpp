/*
 * Resolves paths inside a real temporary folder and compares the results with the names the file
 * system itself reports. The fixture builds the folder with a sub-folder, a file and a symbolic
 * link to the sub-folder, and removes them again afterwards. The tests pass spellings of these
 * paths to ResolveFinalPath directly, or as a cache path through ComposeCefSettings.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "browser/service/engine_settings.h"

namespace vrx {
namespace browser {
namespace {

std::string Str(const qel::basic_string& s) {
    return std::string(s.c_str(), s.size());
}

class ResolveFinalPathPosixTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the generated name over the X characters and
        // realpath then reads it from here.
        char pattern[] = "/tmp/engine_settings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The temporary folder may itself lie behind a symbolic link. The expected paths are built
        // from folder_, so it has to be in final form already.
        char* real = realpath(pattern, nullptr);
        ASSERT_NE(real, nullptr);
        folder_ = real;
        free(real);
        ASSERT_EQ(mkdir((folder_ + "/cache").c_str(), 0700), 0);
        std::ofstream(folder_ + "/file.txt") << "x";
        ASSERT_EQ(symlink((folder_ + "/cache").c_str(), (folder_ + "/link").c_str()), 0);
    }
    void TearDown() override {
        // rmdir takes empty folders only, so the entries go first. unlink removes the link and not
        // the folder it points to.
        unlink((folder_ + "/link").c_str());
        unlink((folder_ + "/file.txt").c_str());
        rmdir((folder_ + "/cache").c_str());
        rmdir(folder_.c_str());
    }
    std::string folder_;
};

TEST_F(ResolveFinalPathPosixTest, ExistingFileAndFolder) {
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {folder_ + "/file.txt", folder_ + "/file.txt"},
        {folder_ + "/cache/", folder_ + "/cache"},
        {folder_ + "/cache/../file.txt", folder_ + "/file.txt"},
        {folder_ + "/link", folder_ + "/cache"},
    };
    for (const auto& c : cases) {
        qel::basic_string out("unchanged");
        EXPECT_TRUE(ResolveFinalPath(c.path.c_str(), &out)) << c.path;
        EXPECT_EQ(Str(out), c.expected) << c.path;
    }
}

TEST_F(ResolveFinalPathPosixTest, FailuresLeaveTheOutputAlone) {
    const std::string cases[] = {
        folder_ + "/missing",      folder_ + "/missing/deeper", "", folder_ + "/\xff\xfe",
        folder_ + "/\xc0\xaf",      // overlong "/"
        folder_ + "/\xed\xa0\x80",  // a surrogate
        folder_ + "/caf\xc3",       // cut short
    };
    for (const std::string& path : cases) {
        // A marker value: if a failing call wrote to the output, even an empty string, the
        // comparison below would show it.
        qel::basic_string out("unchanged");
        EXPECT_FALSE(ResolveFinalPath(qel::basic_string(path.data(), path.size()), &out)) << path;
        EXPECT_EQ(Str(out), "unchanged") << path;
    }
    EXPECT_FALSE(ResolveFinalPath(folder_.c_str(), nullptr));
}

TEST_F(ResolveFinalPathPosixTest, CachePathTakesTheFinalName) {
    BrowserConfig config;
    config.enableLocalStorage = true;
    config.cachePath = (folder_ + "/link/").c_str();
    EXPECT_EQ(ComposeCefSettings(config, "", "").cache_path.ToString(), folder_ + "/cache");
    // Nothing exists under this name, so it cannot be resolved and the path goes to the engine as
    // given.
    config.cachePath = (folder_ + "/new-cache").c_str();
    EXPECT_EQ(ComposeCefSettings(config, "", "").cache_path.ToString(), folder_ + "/new-cache");
}

}  // namespace
}  // namespace browser
}  // namespace vrx
