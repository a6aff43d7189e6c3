/*
 * Tests the Windows system functions against the real system: live and finished processes, the
 * local data folder, the program's own path, and a file in the temp folder. A small peer program,
 * expected next to the test executable, serves as the process to watch. A log sink collects lines
 * on one channel, so that tests can also demand that a query logs nothing. Paths cross between
 * UTF-8 on the side of the tested functions and UTF-16 on the Windows side, and the tests prepare
 * both forms.
 */
#include "core/qz/system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log/log.h"

namespace {

// Records every line logged on "VRX_Scene" while it lives.
class SceneLogCapture {
public:
    // The object's address is both the context handed to Sink and the key for removal, so the
    // object must stay in place while registered.
    SceneLogCapture() { AddLogSink(this, LogLevel::NOISE, "VRX_Scene", &SceneLogCapture::Sink); }
    ~SceneLogCapture() { RemoveLogSink(this); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    // Static, because the log takes a plain function pointer; the object comes back through self.
    static void Sink(void* self, LogLevel, const char*, const char* text) {
        static_cast<SceneLogCapture*>(self)->lines_.push_back(text);
    }
    std::vector<std::string> lines_;
};

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    // The + 1 keeps the separator, so a file name can be appended directly. With no separator,
    // npos + 1 wraps to 0 and the folder is empty.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Starts the peer process; the caller closes the handles.
PROCESS_INFORMATION StartSleeper(const wchar_t* mode) {
    std::wstring exe = OwnFolder() + L"sys_sleeper_win_child.exe";
    // The quotes keep a path with blanks together as the peer's argv[0], so that mode arrives as
    // argv[1].
    std::wstring commandLine = L"\"" + exe + L"\" " + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to the command line buffer, hence the address of a modifiable
    // string and not c_str().
    const BOOL ok = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &startup, &info);
    EXPECT_TRUE(ok) << "CreateProcessW error " << GetLastError();
    // After a failed start the handles are still null from the initialisation, which callers check
    // before going on.
    return info;
}

TEST(IsProcessAlive, CurrentProcessIsAlive) {
    EXPECT_TRUE(IsProcessAlive(GetCurrentProcessId()));
}

TEST(IsProcessAlive, LiveChildThenFinishedChild) {
    SceneLogCapture capture;
    PROCESS_INFORMATION child = StartSleeper(L"wait");
    ASSERT_NE(child.hProcess, nullptr);
    EXPECT_TRUE(IsProcessAlive(child.dwProcessId));

    ASSERT_TRUE(TerminateProcess(child.hProcess, 3));
    // TerminateProcess only starts the ending; without this wait the next check could still find
    // the child running.
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
    // Our handle keeps the finished process object (and its id) around: the wait says gone.
    EXPECT_FALSE(IsProcessAlive(child.dwProcessId));
    // Saved before the handles are closed, because the check after that needs the id alone.
    const DWORD pid = child.dwProcessId;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Now the id names no process at all.
    EXPECT_FALSE(IsProcessAlive(pid));
    // The message is evaluated only on failure, when there is at least one line, so front() is not
    // called on an empty list.
    EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();
}

TEST(IsProcessAlive, ChildThatExitedByItself) {
    PROCESS_INFORMATION child = StartSleeper(L"exit");
    ASSERT_NE(child.hProcess, nullptr);
    // Once this wait succeeds the exit code is final; 7 confirms that the peer really took its
    // "exit" path.
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(IsProcessAlive(child.dwProcessId));
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

TEST(IsProcessAlive, IdZeroIsNotRunning) {
    SceneLogCapture capture;
    EXPECT_FALSE(IsProcessAlive(0));
    // Asking about id 0 must be answered quietly, without a line in the log.
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LocalAppDataFolder, ExistsWithoutTrailingSeparator) {
    const qel::basic_string folder = GetLocalAppDataFolder();
    const std::string text(folder.c_str());
    // Must stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\\');
    EXPECT_NE(text.back(), '/');
    // The UTF-8 text names a real folder.
    wchar_t wide[MAX_PATH];
    // The length -1 converts up to and including the NUL, so wide is a terminated string.
    ASSERT_GT(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide, MAX_PATH), 0);
    const DWORD attributes = GetFileAttributesW(wide);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(ModuleFileName, NamesThisExecutable) {
    char path[1024];
    ASSERT_EQ(qzGetModuleFileName(path, sizeof(path)), 0u);
    const std::string text(path);
    // Ties the test to the name of the built program; renaming that target means changing this
    // text.
    const std::string tail = "core_sys_tests.exe";
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_NE(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);

    // Exactly enough room, one byte short, nothing at all.
    std::vector<char> exact(text.size() + 1, 'x');
    // The size counts the NUL, so the text length plus 1 is just enough.
    EXPECT_EQ(qzGetModuleFileName(exact.data(), exact.size()), 0u);
    EXPECT_EQ(std::string(exact.data()), text);
    std::vector<char> shortBuffer(text.size(), 'x');
    // One byte short gives 122 and an empty string, not a cut path that could be mistaken for a
    // real one.
    EXPECT_EQ(qzGetModuleFileName(shortBuffer.data(), shortBuffer.size()), 122u);
    EXPECT_EQ(shortBuffer[0], '\0');
    char untouched = 'x';
    // With size 0 there is no room even for the NUL, so the byte must stay 'x'.
    EXPECT_EQ(qzGetModuleFileName(&untouched, 0), 122u);
    EXPECT_EQ(untouched, 'x');
}

// Prepares one file name in both encodings; the file itself exists only after MakeFile. The
// process id in the name keeps test runs at the same time apart.
class DeleteFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        // A name outside ASCII checks the UTF-8 to UTF-16 conversion.
        widePath_ = std::wstring(temp) + L"vrx_sys_d\u00e9l\u00e9te_\u4e2d_" +
                    std::to_wstring(GetCurrentProcessId()) + L".txt";
        // One UTF-16 unit takes at most three bytes in UTF-8, so this holds any path that fits
        // MAX_PATH.
        char utf8[MAX_PATH * 3];
        ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, widePath_.c_str(), -1, utf8, sizeof(utf8),
                                      nullptr, nullptr),
                  0);
        path_ = utf8;
    }
    // Clears up after tests that leave the file behind; if it is already gone, the failure is
    // ignored.
    void TearDown() override { DeleteFileW(widePath_.c_str()); }

    void MakeFile() {
        // CREATE_ALWAYS replaces a leftover file. Share mode 0 blocks deletion while the handle is
        // open, so it is closed before the method returns.
        HANDLE file = CreateFileW(widePath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, "data", 4, &written, nullptr);
        CloseHandle(file);
    }
    bool Exists() const { return GetFileAttributesW(widePath_.c_str()) != INVALID_FILE_ATTRIBUTES; }

    std::wstring widePath_;
    std::string path_;
};

TEST_F(DeleteFileTest, DeletesARealFile) {
    MakeFile();
    ASSERT_TRUE(Exists());
    EXPECT_EQ(qzDeleteFile(path_.c_str()), 0u);
    EXPECT_FALSE(Exists());
    // A second delete reports the missing file.
    EXPECT_EQ(qzDeleteFile(path_.c_str()), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeleteFileTest, RefusesBadArguments) {
    MakeFile();
    EXPECT_EQ(qzDeleteFile(nullptr), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    // Malformed UTF-8 (a lone continuation byte) is refused, not turned into another name.
    std::string broken = path_;
    // Four characters from the end is just before ".txt". The byte follows a digit of the process
    // id there, so it has no lead byte.
    broken.insert(broken.size() - 4, "\x80");
    EXPECT_EQ(qzDeleteFile(broken.c_str()), static_cast<uint32_t>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_NE(qzDeleteFile(""), 0u);
    // None of the refused calls may have touched the real file.
    EXPECT_TRUE(Exists());
}

}  // namespace
