/*
 * Runs the path resolution against a real Windows folder and checks in a separate process where
 * the engine's log file ends up. The fixture makes a folder for each test, and ResolveFinalPath
 * and ComposeCefSettings are given UTF-8 spellings of paths in it. For the log, the test starts a
 * helper program from its own folder, waits for its exit code and compares the names of the files
 * it left behind.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser/service/engine_settings.h"

namespace vrx {
namespace browser {
namespace {

std::string Str(const qel::basic_string& s) {
    return std::string(s.c_str(), s.size());
}

// The first call returns the length needed and the second converts. The size is passed explicitly,
// so no terminator is counted: the 7 bytes of "D\xc3\xa9p\xc3\xb4t" give 5 wide characters. Empty
// text gives length 0 and an empty result.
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
class EngineSettingsWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        wchar_t longTemp[MAX_PATH];
        // The temporary folder may be reported with short 8.3 names, while a final path has the
        // long ones; without this step the expected paths would not match.
        ASSERT_GT(GetLongPathNameW(temp, longTemp, MAX_PATH), 0u);
        // GetTempPathW returns a path ending in a backslash, so the name follows directly. The
        // process id keeps test programs running side by side apart. Tests within one process
        // reuse the name, so TearDown has to remove the folder or the next CreateDirectoryW fails.
        root_ =
            std::wstring(longTemp) + L"engine_settings_" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((root_ + L"\\D\u00e9p\u00f4t").c_str(), nullptr));
        HANDLE f = CreateFileW((root_ + L"\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        // The file was opened without sharing, so it could not be opened again for reading while
        // this handle exists.
        CloseHandle(f);
        folder_ = Narrow(root_);
    }
    void TearDown() override {
        // RemoveDirectoryW takes empty folders only, so the contents go before the folder.
        DeleteFileW((root_ + L"\\file.txt").c_str());
        RemoveDirectoryW((root_ + L"\\D\u00e9p\u00f4t").c_str());
        RemoveDirectoryW(root_.c_str());
    }
    std::wstring root_;
    std::string folder_;
};

TEST_F(EngineSettingsWinTest, FileAndFolder) {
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
        // Windows puts this four-character prefix before final path names; the result has to come
        // without it.
        EXPECT_NE(Str(out).compare(0, 4, "\\\\?\\"), 0) << Str(out);
    }
}

TEST_F(EngineSettingsWinTest, FailuresLeaveTheOutputAlone) {
    // Besides names that do not exist and the empty path, these are malformed UTF-8: bytes that
    // occur in no character, a two-byte character cut short and an encoded surrogate.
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

TEST_F(EngineSettingsWinTest, CachePathTakesTheFinalName) {
    BrowserConfig config;
    config.enableLocalStorage = true;
    // Goes into the sub-folder and back out, so it names the fixture's folder in a form that
    // differs from the final one.
    const std::string given = folder_ + "\\D\xc3\xa9p\xc3\xb4t\\..\\";
    config.cachePath = qel::basic_string(given.data(), given.size());
    qel::basic_string resolved;
    // The expected value comes from ResolveFinalPath itself, which avoids a mismatch over the case
    // of the drive letter.
    ASSERT_TRUE(ResolveFinalPath(config.cachePath, &resolved));
    EXPECT_EQ(ComposeCefSettings(config, "", "").cache_path.ToString(), Str(resolved));
    const std::string missing = folder_ + "\\new-cache";
    config.cachePath = qel::basic_string(missing.data(), missing.size());
    EXPECT_EQ(ComposeCefSettings(config, "", "").cache_path.ToString(), missing);
}

// Returns the folder of the running program without a trailing separator. The helper program is
// looked up there, so the result does not depend on the current directory.
std::wstring ExecutableFolder() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring text(path, n);
    return text.substr(0, text.find_last_of(L"\\/"));
}

// Returns the child's exit code, or -1 when it could not be started or did not end within 60
// seconds.
int RunChild(const std::wstring& exe, const std::wstring& argument) {
    // The quotes keep a path with blanks together, as the child accepts exactly one argument. The
    // argument must not end in a backslash, which would escape the closing quote.
    std::wstring commandLine = L"\"" + exe + L"\" \"" + argument + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets a modifiable buffer and not the
    // result of c_str().
    if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    CloseHandle(process.hThread);
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess returns before the process is gone. Waiting here lets its open files
        // close before the fixture deletes them.
        WaitForSingleObject(process.hProcess, INFINITE);
        code = static_cast<DWORD>(-1);
    } else {
        GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

std::vector<std::string> FileNames(const std::wstring& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        // Leaves out sub-folders and the "." and ".." entries.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.push_back(Narrow(data.cFileName));
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    // The order of a folder listing depends on the file system. Sorted, "Browser-" comes before
    // "CEF-", and the log test relies on that.
    std::sort(names.begin(), names.end());
    return names;
}

// A real run: the program log set up in a folder, the engine started with the composed settings.
TEST_F(EngineSettingsWinTest, EngineLogBesideTheProgramLog) {
    // The folder with the non-ASCII name, so the path also has to survive the child's conversion
    // to UTF-8.
    const std::wstring logs = root_ + L"\\D\u00e9p\u00f4t";
    ASSERT_EQ(RunChild(ExecutableFolder() + L"\\engine_log_win_child.exe", logs), 0);
    std::vector<std::string> names = FileNames(logs);
    // Deleted before the assertions: a failed one leaves the test at once, and TearDown could not
    // remove a folder that still holds files.
    for (const std::string& name : names) {
        DeleteFileW((logs + L"\\" + Widen(name)).c_str());
    }
    ASSERT_EQ(names.size(), 2u);
    // "Browser-YYYYMMDDThhmmss.log" and "CEF-" with the same time stamp.
    const std::string program = names[0];
    ASSERT_EQ(program.compare(0, 8, "Browser-"), 0) << program;
    // Dropping the 8 characters of "Browser-" leaves the time stamp and ".log", which both names
    // have to share.
    EXPECT_EQ(names[1], "CEF-" + program.substr(8)) << program;
    // Checks the length of the stamp: 8 characters of prefix, 15 of stamp and 4 of ".log" make 27.
    EXPECT_EQ(program.size(), std::string("Browser-20261219T080401.log").size()) << program;
}

// The log test above sets its log up in a child process, so this holds in whatever order the tests
// run.
TEST(ProgramEngineLogFilePathWinTest, EmptyWithoutAProgramLog) {
    // This test program never sets up the program log.
    EXPECT_TRUE(ProgramEngineLogFilePath().empty());
}

}  // namespace
}  // namespace browser
}  // namespace vrx
