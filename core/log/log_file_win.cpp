#include "core/log/log_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "core/fileio/file_io.h"
#include "core/qz/at_exit.h"
#include "core/qz/system.h"
#include "core/qz/time.h"

namespace {

std::atomic<LogFileWriter*> g_writer{nullptr};
std::atomic<bool> g_cleanupRegistered{false};

// Runs at process exit. The sink goes first, so that nothing reaches the writer once it is gone,
// whichever order the runtime runs this and the at-exit registry in.
void DeleteLogFileWriter() {
    RemoveLogSink(nullptr, &LogFileSink);
    LogFileWriter* writer = g_writer.exchange(nullptr);
    delete writer;
}

bool EndsWithSeparator(const qel::basic_string& path) {
    if (path.empty()) {
        return false;
    }
    char last = path[path.size() - 1];
    return last == '\\' || last == '/';
}

}  // namespace

LogFileWriter::LogFileWriter() : enabled_(false), lock_() {
    qzInitializeLock(&lock_);
}

LogFileWriter::~LogFileWriter() {
    qzDestroyLock(&lock_);
}

LogFileWriter* LogFileWriter::Instance() {
    LogFileWriter* writer = g_writer.load(std::memory_order_acquire);
    if (writer != nullptr) {
        return writer;
    }
    LogFileWriter* fresh = new LogFileWriter();
    if (!g_writer.compare_exchange_strong(writer, fresh, std::memory_order_acq_rel)) {
        delete fresh;
        return writer;
    }
    if (!g_cleanupRegistered.exchange(true)) {
        // After the at-exit registry, which still logs while it runs; the runtime's own atexit
        // list would delete the writer first, as it was registered later than the registry.
        if (!qzRegisterAfterAtExit(&DeleteLogFileWriter)) {
            atexit(&DeleteLogFileWriter);
        }
    }
    return fresh;
}

void LogFileWriter::InitLogFile(const qel::basic_string& cachePath) {
    {
        qzLockGuard guard(&lock_);
        if (enabled_) {
            // Set up once per run; a second call would register the sink twice.
            return;
        }
    }
    // The folder is prepared outside the writer's lock: finding and cleaning it may log, and a
    // log line may come back here through the sink.
    qel::basic_string folder = cachePath.empty() ? GetDefaultLogFolder() : cachePath;
    if (folder.empty()) {
        return;
    }
    qzCivilTime utc = qzToCivilTime(qzGetSystemTimeNs(), 0);
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "%04d%02d%02dT%02d%02d%02d", utc.year + 1900, utc.month + 1,
             utc.day, utc.hour, utc.minute, utc.second);
    if (!EndsWithSeparator(folder)) {
        folder.append("\\");
    }
    // Only the last level of a cache path can be created; a failure shows when lines are written.
    FileIO::MakeDirectory(folder.c_str());
    CleanLogFolder(folder);

    qel::basic_string path = folder;
    path.append("Browser-");
    path.append(stamp);
    path.append(".log");
    {
        qzLockGuard guard(&lock_);
        if (enabled_) {
            return;
        }
        folder_ = folder;
        timestamp_ = qel::basic_string(stamp);
        path_ = path;
        enabled_ = true;
    }
    AddLogSink(nullptr, LogLevel::INFO, nullptr, &LogFileSink);
}

void LogFileWriter::WriteLine(LogLevel level, const qel::basic_string& channel,
                              const qel::basic_string& text) {
    qzLockGuard guard(&lock_);
    if (!enabled_) {
        return;
    }
    int fd = FileIO::Open(
        path_.c_str(),
        FileIO::kOpenWriteOnly | FileIO::kOpenAppend | FileIO::kOpenCreate | FileIO::kOpenBinary,
        FileIO::kPermissionRead | FileIO::kPermissionWrite);
    if (fd < 0) {
        return;  // lost without a report: reporting would log from inside a sink
    }
    qel::basic_string line =
        FormatLogFileLine(level, channel.c_str(), channel.size(), text.c_str(), text.size());
    FileIO::Write(fd, line.c_str(), static_cast<unsigned>(line.size()));
    FileIO::Close(fd);
}

qel::basic_string LogFileWriter::GetLogFolder() {
    qzLockGuard guard(&lock_);
    return folder_;
}

qel::basic_string LogFileWriter::GetTimestamp() {
    qzLockGuard guard(&lock_);
    return timestamp_;
}

qel::basic_string LogFileWriter::GetLogFilePath() {
    qzLockGuard guard(&lock_);
    return path_;
}

void LogFileSink(void* userData, LogLevel level, const char* channel, const char* text) {
    qel::basic_string channelText(channel != nullptr ? channel : "");
    qel::basic_string recordText(text != nullptr ? text : "");
    LogFileWriter::Instance()->WriteLine(level, channelText, recordText);
}

qel::basic_string GetDefaultLogFolder() {
    qel::basic_string base = GetLocalAppDataFolder();
    if (base.empty()) {
        return qel::basic_string();
    }
    qel::basic_string path = base;
    path.append("\\Quillmarsh\\VornhaleBrowser\\Logs\\");

    // Create every level below the drive.
    size_t segmentStart = 0;
    bool firstSegment = true;
    while (segmentStart < path.size()) {
        size_t end = segmentStart;
        while (end < path.size() && path[end] != '\\') {
            ++end;
        }
        qel::basic_string segment(path.c_str() + segmentStart, end - segmentStart);
        bool skip = segment.empty() || strcmp(segment.c_str(), ".") == 0 ||
                    strcmp(segment.c_str(), "..") == 0 ||
                    (firstSegment && strchr(segment.c_str(), ':') != nullptr);
        firstSegment = false;
        if (!skip) {
            qel::basic_string prefix(path.c_str(), end);
            if (FileIO::MakeDirectory(prefix.c_str()) != 0 && errno != EEXIST) {
                return qel::basic_string();
            }
        }
        segmentStart = end + 1;
    }
    return path;
}

void CleanLogFolder(const qel::basic_string& folder) {
    FileIO::Dir* dir = FileIO::OpenDir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (FileIO::DirEntry* entry = FileIO::ReadDir(dir)) {
        if (strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0) {
            continue;
        }
        qel::basic_string name(entry->name);
        if (ShouldDeleteLogFile(folder, name)) {
            qel::basic_string path = folder;
            path.append(name.c_str());
            FileIO::Remove(path.c_str());
        }
    }
    FileIO::CloseDir(dir);
}

bool ShouldDeleteLogFile(const qel::basic_string& folder, const qel::basic_string& name) {
    switch (ClassifyLogFileName(name.c_str(), qzGetSystemTimeNs())) {
        case LogFileDate::kNoMatch:
            return false;
        case LogFileDate::kExpired:
            return true;
        case LogFileDate::kCurrent:
            break;
    }
    qel::basic_string path = folder;
    path.append(name.c_str());
    FileIO::StatRecord record;
    return FileIO::Stat(path.c_str(), &record) == 0 && record.size >= kLogFileMaxSize;
}
