/*
 * Splits a wide Windows command line with CommandLineToArgvW, stores each argument as a UTF-8
 * string and builds a null-terminated array of pointers into those strings, in the shape main
 * receives.
 */
#include "scene/command_line.h"

#include <windows.h>

#include <shellapi.h>

namespace vrx {
namespace scene {

namespace {

qel::basic_string WideToUtf8(const wchar_t* text) {
    const int wideLength = static_cast<int>(wcslen(text));
    // WideCharToMultiByte reports failure for a length of 0, so empty text is answered first.
    if (wideLength == 0) {
        return qel::basic_string();
    }
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return qel::basic_string();
    }
    qel::basic_string result(static_cast<uint64_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, wideLength, result.data(), length, nullptr, nullptr);
    return result;
}

}  // namespace

bool Utf8CommandLine::Init(const wchar_t* commandLine) {
    // The pointers refer into arguments_, so both are dropped together.
    pointers_.clear();
    arguments_.clear();
    if (commandLine == nullptr) {
        return false;
    }
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(commandLine, &count);
    if (wide == nullptr) {
        return false;
    }
    // Filled completely before any pointer is taken: the strings must not move afterwards.
    arguments_.reserve(static_cast<uint64_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments_.push_back(WideToUtf8(wide[i]));
    }
    // The array and its strings are one block, so a single LocalFree releases them once copied.
    LocalFree(wide);
    pointers_.reserve(arguments_.size() + 1);
    for (qel::basic_string& argument : arguments_) {
        pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
    return true;
}

bool Utf8CommandLine::InitFromProcess() {
    return Init(GetCommandLineW());
}

}  // namespace scene
}  // namespace vrx
