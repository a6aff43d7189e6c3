#pragma once

// Logging core: log records, the in-memory diagnostic rings and the registered sinks.
//
// A log statement:
//     VRX_LOG(INFO, "VRX_Browser", "[BrowserProcessHandler] OnLoadEnd frame:%lld", frameId);
//     qzLog(LogLevel::WARNING, "Shmem", "failed to open '%s' with error %d", path, error);
// or, spelled out:
//     LogMessage msg(LogLevel::DEBUG, "VRX_Scene", "size %d x %d");
//     msg.Append(width).Append(height);
//     msg.Dispatch();
//
// The format is printf-like but typed: a conversion ends at the first of s, d, x or f after the
// percent sign and takes the next appended value, formatted by the value's own type. Values with
// no conversion left are appended after "; ". A record holds at most 511 characters.
//
// Nothing here allocates on the logging path: the record lives on the stack.

#include <cstddef>
#include <cstdint>

// Windows headers define ERROR (and some builds DEBUG) as macros; the level names must survive
// both. Code that includes <windows.h> can use the VRX_LOG macro, whose level argument is pasted
// and so never macro-expanded, or the kLogLevel_* constants below.
#pragma push_macro("ERROR")
#pragma push_macro("DEBUG")
#undef ERROR
#undef DEBUG
enum class LogLevel : int32_t {
    NOISE = 0,
    DEBUG = 1,
    INFO = 2,
    WARNING = 3,
    ERROR = 4,
    FATAL = 5,
};
constexpr LogLevel kLogLevel_NOISE = LogLevel::NOISE;
constexpr LogLevel kLogLevel_DEBUG = LogLevel::DEBUG;
constexpr LogLevel kLogLevel_INFO = LogLevel::INFO;
constexpr LogLevel kLogLevel_WARNING = LogLevel::WARNING;
constexpr LogLevel kLogLevel_ERROR = LogLevel::ERROR;
constexpr LogLevel kLogLevel_FATAL = LogLevel::FATAL;
#pragma pop_macro("DEBUG")
#pragma pop_macro("ERROR")

// Levels compare as unsigned numbers, so an out-of-range value sorts above FATAL.
inline bool LogLevelAtLeast(LogLevel level, LogLevel minimum) {
    return static_cast<uint32_t>(level) >= static_cast<uint32_t>(minimum);
}

// Bounded typed formatter. A formatter either owns a buffer (root) or writes into the remaining
// space of a parent, in place of the parent's next conversion (nested).
class qzFormatter {
public:
    // Root formatter over buffer[0, capacity) (capacity includes the NUL).
    qzFormatter(char* buffer, uint64_t capacity, const char* format);
    // Nested formatter: advances the parent to its next conversion and writes there.
    qzFormatter(qzFormatter* parent, const char* format);
    ~qzFormatter();

    qzFormatter(const qzFormatter&) = delete;
    qzFormatter& operator=(const qzFormatter&) = delete;

    qzFormatter& Append(int value);
    qzFormatter& Append(unsigned value);
    qzFormatter& Append(long value);
    qzFormatter& Append(unsigned long value);
    qzFormatter& Append(long long value);
    qzFormatter& Append(unsigned long long value);
    qzFormatter& Append(double value);
    qzFormatter& Append(const char* text);
    // Any string type with c_str() (qel::basic_string, std::string).
    template <typename S>
    auto Append(const S& text) -> decltype(static_cast<const char*>(text.c_str()), *this) {
        return Append(static_cast<const char*>(text.c_str()));
    }

    // Copies the rest of the format literally, terminates, and reports the length to the parent.
    // Only the first call has an effect.
    void Finish();

    const char* GetBuffer() const { return buffer_; }
    uint64_t GetLength() const { return length_; }

protected:
    // Copies the format up to the next conversion; returns its letter ('s', 'd', 'x' or 'f') or 0
    // when the format is exhausted (then "; " was written).
    char AdvanceToNextConversion();
    void Write(const char* text, uint64_t n);
    void AppendSigned(long long value, char letter, long long minValue, long long maxValue,
                      const char* minName, const char* maxName);
    void AppendUnsigned(unsigned long long value, char letter, unsigned long long maxValue,
                        const char* maxName);

    qzFormatter* parent_;
    const char* format_;
    char* buffer_;
    uint64_t capacity_;
    uint64_t length_;
    bool finished_;
};

// One log record. The header (local time, thread id, level tag) is written on construction; the
// record is delivered by Dispatch, or by the destructor when the statement was left early.
class LogMessage : public qzFormatter {
public:
    static constexpr uint64_t kCapacity = 512;

    LogMessage(LogLevel level, const char* channel, const char* format);
    ~LogMessage();

    template <typename T>
    LogMessage& Append(const T& value) {
        qzFormatter::Append(value);
        return *this;
    }
    LogMessage& Append(const char* text) {
        qzFormatter::Append(text);
        return *this;
    }

    void Dispatch();

    LogLevel GetLevel() const { return level_; }
    const char* GetChannel() const { return channel_; }
    const char* GetText() const { return text_; }

private:
    void WriteHeader();

    LogLevel level_;
    const char* channel_;
    bool dispatched_;
    char text_[kCapacity];
};

// A key=value record for the sinks that ask for "analytic" (or for every channel). Never stored
// in the diagnostic rings.
//     AnalyticLogMessage msg(LogLevel::ERROR, "Shmem", "|bind=error%s%s");
//     qzFormatter(&msg, "|%s=%s").Append("errno").Append(5).Finish();
//     qzFormatter(&msg, "|%s=%s").Append("name").Append(path).Finish();
//     msg.Dispatch();
class AnalyticLogMessage : public qzFormatter {
public:
    static constexpr uint64_t kCapacity = 4096;

    AnalyticLogMessage(LogLevel level, const char* subsystem, const char* format);
    ~AnalyticLogMessage();

    template <typename T>
    AnalyticLogMessage& Append(const T& value) {
        qzFormatter::Append(value);
        return *this;
    }
    AnalyticLogMessage& Append(const char* text) {
        qzFormatter::Append(text);
        return *this;
    }

    void Dispatch();

    LogLevel GetLevel() const { return level_; }
    const char* GetText() const { return text_; }

private:
    void WriteHeader(const char* subsystem);

    LogLevel level_;
    bool dispatched_;
    char text_[kCapacity];
};

// Sink callback: user data, level, channel ("global" for a record without one), record text.
// Sinks run under the logging lock: a sink must not log, nor add or remove sinks.
using LogSinkCallback = void (*)(void* userData, LogLevel level, const char* channel,
                                 const char* text);

// Registers a sink. channelFilter null means every channel; otherwise only records of exactly
// that channel reach it. The filter text is copied.
void AddLogSink(void* userData, LogLevel minimumLevel, const char* channelFilter,
                LogSinkCallback callback);
// Removes every sink with this user data (and this callback, when one is given).
void RemoveLogSink(void* userData, LogSinkCallback callback = nullptr);
// Frees every sink and clears the rings; run at exit.
void FreeLogSinks();

// Puts a finished record into the rings and hands it to the sinks it passes.
void DeliverLogRecord(LogLevel level, const char* channel, const char* text);

// The diagnostic rings: 0 "diag-all" (every level), 1 "diag-info" (INFO and above), 2 "diag-error"
// (WARNING and above). Each keeps the newest whole lines that fit 4096 bytes.
constexpr int kDiagLogCount = 3;
constexpr uint64_t kDiagLogSize = 4096;

// Copies the newest whole lines of a ring (oldest first, separated by '\n', without the final
// one, NUL-terminated, always within size bytes). maxLines 0 means as many as fit. Returns the
// number of lines copied; 0 for an unknown ring id.
int ReadDiagLog(int ringId, char* buffer, uint64_t size, int maxLines);

namespace qz_log_detail {
inline void AppendAll(LogMessage&) {}
template <typename T, typename... Rest>
inline void AppendAll(LogMessage& msg, const T& value, const Rest&... rest) {
    msg.Append(value);
    AppendAll(msg, rest...);
}
}  // namespace qz_log_detail

// One log statement as a function call.
template <typename... Args>
inline void qzLog(LogLevel level, const char* channel, const char* format, const Args&... values) {
    LogMessage msg(level, channel, format);
    qz_log_detail::AppendAll(msg, values...);
    msg.Dispatch();
}

// VRX_LOG(LEVEL, channel, format, values...): LEVEL is one of NOISE, DEBUG, INFO, WARNING, ERROR,
// FATAL, written bare (safe where <windows.h> defines ERROR).
#define VRX_LOG(level, channel, ...) ::qzLog(::kLogLevel_##level, channel, __VA_ARGS__)
