#pragma once

// The crash reporter's command line: where the program is found, the arguments it is given and
// the Windows quoting that turns them into one command line.

#include <cstddef>
#include <cstdint>

// Flag arguments of the reporter.
constexpr uint32_t kReporterAuto = 1;      // "-auto"
constexpr uint32_t kReporterNoCancel = 2;  // "-nocancel"
constexpr uint32_t kReporterSimple = 4;    // "-simple"
constexpr uint32_t kReporterNoInput = 8;   // "-noinput"

constexpr uint32_t kMaxReporterAttachments = 16;

struct CrashReporterArgs {
    const char* product = nullptr;
    const char* locale = nullptr;
    const char* from = nullptr;
    uint32_t flags = 0;
    const char* attachments[kMaxReporterAttachments] = {};
    uint32_t attachmentCount = 0;
    const char* message = nullptr;
    const char* reopen = nullptr;
    const char* repair = nullptr;
};

constexpr size_t kReporterTextSize = 8192;     // argument text area, UTF-8 bytes
constexpr uint32_t kReporterMaxEntries = 128;  // 127 arguments and a terminating null
constexpr size_t kCommandLineSize = 8192;      // command line, UTF-16 units

// A stored reporter folder. A folder too long for the 1024-byte buffer is refused rather than cut
// or emptied, so that a program of that name is never started from the current folder instead.
struct ReporterDirectory {
    char text[1024];
    bool refused;
};
// Stores the folder; returns its full length.
size_t StoreReporterDirectory(ReporterDirectory& directory, const char* folder);

// The reporter's path: the folder, "\" unless it is empty or ends in a separator, and
// "VornhaleError.exe". False when it does not fit.
bool BuildReporterPath(const char* folder, char* out, size_t size);

// Fills list with the reporter path and the arguments, their texts copied into text (size bytes,
// each cut at its end), list[count] = null. Arguments beyond 127 entries are dropped. Returns the
// number of entries.
uint32_t BuildReporterArgumentList(const char* reporterPath, const char* reportPath,
                                   const CrashReporterArgs& args, char* text, size_t size,
                                   const char** list);

// Quotes one argument already copied into line[start, *end) in place, as the Windows command-line
// parser reads it back: backslashes before a double quote are doubled and the quote escaped; an
// argument with a blank or a tab (or an empty one) is enclosed in double quotes, its trailing
// backslashes doubled. The line may use capacity units, one of them for the terminating NUL.
// False when the result does not fit.
bool QuoteCommandLineArgument(wchar_t* line, size_t start, size_t* end, size_t capacity);
