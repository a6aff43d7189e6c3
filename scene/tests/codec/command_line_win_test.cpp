/*
 * Checks that a wide Windows command line is split and converted to UTF-8 arguments the service
 * parser can read. Two tests give Init fixed strings and one reads the test program's own command
 * line. The last starts command_line_win_child.exe, which must lie in the same folder as this
 * program, and takes the verdict from its exit code.
 */
#include "scene/command_line.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace vrx {
namespace scene {
namespace {

std::string S(const char* s) {
    return std::string(s);
}

TEST(Utf8CommandLineTest, ArgumentsKeepCharactersOutsideTheCodePage) {
    Utf8CommandLine line;
    ASSERT_TRUE(
        line.Init(L"host.exe --client=5 --cachepath=\"C:\\Users\\Jos\u00e9\\\u65e5\u672c\\cache\" "
                  L"--x=\U0001F600 --y=\xD800 \"\""));
    // The empty quoted pair at the end counts as an argument, which makes six; the null after them
    // lies outside the count.
    ASSERT_EQ(line.argc(), 6);
    EXPECT_EQ(S(line.argv()[0]), "host.exe");
    EXPECT_EQ(S(line.argv()[1]), "--client=5");
    // The runtime's splitting removes the quotes.
    EXPECT_EQ(S(line.argv()[2]),
              "--cachepath=C:\\Users\\Jos\xc3\xa9\\\xe6\x97\xa5\xe6\x9c\xac\\cache");
    // The surrogate pair joins into one character of four UTF-8 bytes.
    EXPECT_EQ(S(line.argv()[3]), "--x=\xf0\x9f\x98\x80");
    EXPECT_EQ(S(line.argv()[4]), "--y=\xef\xbf\xbd");  // an unpaired surrogate
    EXPECT_EQ(S(line.argv()[5]), "");
    EXPECT_EQ(line.argv()[6], nullptr);

    const ServiceCommandLine parsed = ParseServiceCommandLine(line.argc(), line.argv());
    EXPECT_EQ(parsed.client, 5);
    EXPECT_EQ(S(parsed.cachePath.c_str()),
              "C:\\Users\\Jos\xc3\xa9\\\xe6\x97\xa5\xe6\x9c\xac\\cache");
}

TEST(Utf8CommandLineTest, EscapedQuotesSurviveForTheParserToStrip) {
    Utf8CommandLine line;
    // Escaped quotes are plain characters to the splitter and do not group, so the space cuts the
    // path in two. The parser gets "C:\a with only its leading quote, strips that and the final a,
    // and leaves C:\.
    ASSERT_TRUE(line.Init(L"host.exe --cachepath=\\\"C:\\a b\\\""));
    ASSERT_EQ(line.argc(), 3);
    const ServiceCommandLine parsed = ParseServiceCommandLine(line.argc(), line.argv());
    EXPECT_EQ(S(parsed.cachePath.c_str()), "C:\\");  // first and last character removed
    // A failed Init also discards the earlier arguments.
    EXPECT_FALSE(line.Init(nullptr));
    EXPECT_EQ(line.argc(), 0);
}

TEST(Utf8CommandLineTest, TheProcessCommandLine) {
    Utf8CommandLine line;
    ASSERT_TRUE(line.InitFromProcess());
    ASSERT_GE(line.argc(), 1);
    // Ties the test to the executable's name; renaming the program breaks it.
    EXPECT_NE(std::string(line.argv()[0]).find("scene_codec_tests"), std::string::npos);
    EXPECT_EQ(line.argv()[line.argc()], nullptr);
}

// A real child process started with a wide command line, as the scene client starts the host.
TEST(Utf8CommandLineTest, AChildProcessReceivesAUnicodeCachePath) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::wstring child(self, length);
    child = child.substr(0, child.find_last_of(L"\\/") + 1) + L"command_line_win_child.exe";

    // "C:\Users\José\日本\cache" and its UTF-8 bytes.
    const std::wstring path = L"C:\\Users\\Jos\u00e9\\\u65e5\u672c\\cache";
    // Hex digits are plain ASCII, so the expected value reaches the child intact whatever the code
    // page.
    const std::wstring expected = L"433A5C55736572735C4A6F73C3A95CE697A5E69CAC5C6361636865";
    std::wstring commandLine =
        L"\"" + child + L"\" --client=5 --cachepath=\"" + path + L"\" --expect=" + expected;

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command-line buffer, so it gets the string's own
    // modifiable storage.
    ASSERT_TRUE(CreateProcessW(child.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << GetLastError();
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Bit 1 reports only the narrow vector and is masked out: exit code 2 passes, 3 leaves 1 and
    // fails, and the child's early exits 4 and 8 fail too.
    EXPECT_EQ(code & ~2u, 0u) << "exit code " << code;
    if ((code & 2u) != 0) {
        // The narrow vector could not hold the path; the UTF-8 one did.
        std::printf("narrow argument vector lost the path, as expected of the ANSI code page\n");
    }
}

}  // namespace
}  // namespace scene
}  // namespace vrx
