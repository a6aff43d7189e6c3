#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base_process.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return text;
    }
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(f);
    return text;
}

// A real process exit: the runtime's exit handler runs the registry newest first (the lazy
// lock's death routine, registered last, runs first), then the handlers that follow it.
TEST(AtExitProcessTest, ProcessExitRunsTheRegistryThenTheFollowers) {
    const std::string out = PathBesideTests("base_at_exit_child.out");
    std::remove(out.c_str());
    ASSERT_EQ(RunBesideTests("base_at_exit_child", out), 0);
    EXPECT_EQ(ReadAll(out), "main\nsecond\nfirst\nafter: lock dead\n");
    std::remove(out.c_str());
}

}  // namespace
