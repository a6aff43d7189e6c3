#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "browser/service/engine_settings.h"

namespace vrx {
namespace browser {
namespace {

std::string Str(const qel::basic_string& s) {
    return std::string(s.c_str(), s.size());
}

std::wstring Widen(const std::string& utf8) {
    int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string Narrow(const std::wstring& wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), &out[0], n,
                        nullptr, nullptr);
    return out;
}

// A fresh folder under the temporary folder holding a file and a sub-folder with a non-ASCII
// name; the expected final names are the long forms of the real paths.
class ResolveFinalPathWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        wchar_t longTemp[MAX_PATH];
        ASSERT_GT(GetLongPathNameW(temp, longTemp, MAX_PATH), 0u);
        root_ =
            std::wstring(longTemp) + L"engine_settings_" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((root_ + L"\\D\u00e9p\u00f4t").c_str(), nullptr));
        HANDLE f = CreateFileW((root_ + L"\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        CloseHandle(f);
        folder_ = Narrow(root_);
    }
    void TearDown() override {
        DeleteFileW((root_ + L"\\file.txt").c_str());
        RemoveDirectoryW((root_ + L"\\D\u00e9p\u00f4t").c_str());
        RemoveDirectoryW(root_.c_str());
    }
    std::wstring root_;
    std::string folder_;
};

TEST_F(ResolveFinalPathWinTest, FileAndFolder) {
    const std::string depot = "D\xc3\xa9p\xc3\xb4t";
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {folder_ + "\\file.txt", folder_ + "\\file.txt"},
        {folder_, folder_},
        {folder_ + "\\" + depot, folder_ + "\\" + depot},
        {folder_ + "\\" + depot + "\\..\\file.txt", folder_ + "\\file.txt"},
        {folder_ + "/file.txt", folder_ + "\\file.txt"},
    };
    for (const auto& c : cases) {
        qel::basic_string out("unchanged");
        EXPECT_TRUE(ResolveFinalPath(qel::basic_string(c.path.data(), c.path.size()), &out))
            << c.path;
        // The file system keeps the letter case; a drive letter may come back in another one.
        EXPECT_EQ(
            CompareStringOrdinal(Widen(Str(out)).c_str(), -1, Widen(c.expected).c_str(), -1, TRUE),
            CSTR_EQUAL)
            << c.path << " -> " << Str(out);
        EXPECT_NE(Str(out).compare(0, 4, "\\\\?\\"), 0) << Str(out);
    }
}

TEST_F(ResolveFinalPathWinTest, FailuresLeaveTheOutputAlone) {
    const std::string cases[] = {
        folder_ + "\\missing",  folder_ + "\\missing\\deeper", "",
        folder_ + "\\\xff\xfe", folder_ + "\\caf\xc3",         folder_ + "\\\xed\xa0\x80",
    };
    for (const std::string& path : cases) {
        qel::basic_string out("unchanged");
        EXPECT_FALSE(ResolveFinalPath(qel::basic_string(path.data(), path.size()), &out)) << path;
        EXPECT_EQ(Str(out), "unchanged") << path;
    }
}

TEST_F(ResolveFinalPathWinTest, CachePathTakesTheFinalName) {
    BrowserConfig config;
    config.enableLocalStorage = true;
    const std::string given = folder_ + "\\D\xc3\xa9p\xc3\xb4t\\..\\";
    config.cachePath = qel::basic_string(given.data(), given.size());
    qel::basic_string resolved;
    ASSERT_TRUE(ResolveFinalPath(config.cachePath, &resolved));
    EXPECT_EQ(ComposeCefSettings(config, "", "").cache_path.ToString(), Str(resolved));
    const std::string missing = folder_ + "\\new-cache";
    config.cachePath = qel::basic_string(missing.data(), missing.size());
    EXPECT_EQ(ComposeCefSettings(config, "", "").cache_path.ToString(), missing);
}

TEST(ProgramEngineLogFilePathWinTest, EmptyWithoutAProgramLog) {
    // This test program never sets up the program log.
    EXPECT_TRUE(ProgramEngineLogFilePath().empty());
}

}  // namespace
}  // namespace browser
}  // namespace vrx
