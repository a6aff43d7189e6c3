#pragma once

// The program's log file: one file per run, "Browser-" + UTC start time + ".log", in the cache
// folder or in the default log folder. Every line is appended with its own open and close, so
// the file is complete at any moment, also after a crash. Old and oversized log files in the
// folder are removed when the file is set up.
//
// The writer and its folder clean-up exist in the Windows build; the file-name rule and the line
// form are portable.

#include <cstddef>
#include <cstdint>
#include <regex>

#include "core/log/log.h"
#include "core/qel/string.h"
#include "core/qz/sync.h"

// Files dated more than this long before now (by name) are removed at start.
constexpr int64_t kLogFileMaxAgeNs = 604800000000000LL;  // seven days
// Files of this size and more are removed at start, whatever their date.
constexpr int64_t kLogFileMaxSize = 31457280;  // 30 MiB

class LogFileWriter {
public:
    // The process-wide writer, created when absent (disabled until InitLogFile).
    static LogFileWriter* Instance();

    // Sets up the log file in cachePath, or in the default folder when it is empty; cleans the
    // folder and registers the log-file sink. Called once, at start-up, on the main thread.
    void InitLogFile(const qel::basic_string& cachePath);

    // Appends one line. Line breaks inside the channel or the text are written as blanks, so one
    // record is always one line of the file.
    void WriteLine(LogLevel level, const qel::basic_string& channel, const qel::basic_string& text);

    qel::basic_string GetLogFolder();
    qel::basic_string GetTimestamp();
    qel::basic_string GetLogFilePath();

    ~LogFileWriter();

private:
    LogFileWriter();
    LogFileWriter(const LogFileWriter&) = delete;
    LogFileWriter& operator=(const LogFileWriter&) = delete;

    bool enabled_;
    qzLock lock_;
    qel::basic_string timestamp_;
    qel::basic_string path_;
    qel::basic_string folder_;
};

// The sink the writer registers: user data null, minimum INFO, every channel.
void LogFileSink(void* userData, LogLevel level, const char* channel, const char* text);

// "<local app data>\Quillmarsh\VornhaleBrowser\Logs\", every level created; empty on failure.
qel::basic_string GetDefaultLogFolder();
// Removes the files of the folder that ShouldDeleteLogFile selects.
void CleanLogFolder(const qel::basic_string& folder);
// A name of the log-file shape dated before the cutoff (now minus seven days, UTC date), or such
// a file of 30 MiB or more.
bool ShouldDeleteLogFile(const qel::basic_string& folder, const qel::basic_string& name);

// The retention pattern: searches a file name for "-YYYYMMDDThhmmss[.ffffff].log" at its end.
class LogFileNameMatcher {
public:
    LogFileNameMatcher();
    bool Search(const char* name);
    // Capture group n as an integer; false without a match, for n out of range or a group that
    // did not take part.
    bool GetGroup(size_t n, long* value) const;

private:
    const std::regex& pattern_;  // compiled once for the process
    std::cmatch match_;
    bool matched_;
};

// How a file name fares under the date rule at the instant nowNs (nanoseconds since 1970).
enum class LogFileDate {
    kNoMatch,  // not a log-file name: keep
    kExpired,  // dated before the cutoff: delete
    kCurrent,  // within the last seven days: the size rule decides
};
LogFileDate ClassifyLogFileName(const char* name, int64_t nowNs);

// The line of the file: tag, "-[", channel, "]: ", text, "\n". Characters 10-13 (line feed,
// vertical tab, form feed, carriage return) in channel and text become blanks.
qel::basic_string FormatLogFileLine(LogLevel level, const char* channel, size_t channelLength,
                                    const char* text, size_t textLength);
