#pragma once

// Test support for the Windows build: a fresh folder under the temporary folder, removed with
// everything in it at the end, and small helpers that work on real files through the wide API
// directly (independent of the file layer under test).

#include <cstdint>
#include <string>

class TestFolder {
public:
    explicit TestFolder(const char* tag);
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    // UTF-8, without a trailing separator.
    const std::string& path() const { return path_; }
    std::string Child(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// Creates (or replaces) a file of exactly size bytes: the content is written for small sizes,
// larger ones are extended with SetEndOfFile (sparse where the file system allows).
bool MakeFileOfSize(const std::string& path, int64_t size);
bool WriteWholeFile(const std::string& path, const std::string& content);
bool ReadWholeFile(const std::string& path, std::string* content);
bool FileExists(const std::string& path);
void RemoveTree(const std::wstring& path);
// Makes a new empty folder under the temporary folder, named from the prefix, the tag, the
// process id and a count, and sets name to it; returns whether the folder could be made.
bool MakeFreshFolder(const wchar_t* prefix, const char* tag, std::wstring* name);
// This test executable's folder, UTF-8, without a trailing separator.
std::string ExecutableFolder();
// Runs a program with a command line and waits up to timeoutMs; returns its exit code, or -1
// when it did not start or had to be ended after the wait.
int RunProgram(const std::string& exe, const std::string& arguments, uint32_t timeoutMs = 60000);
