#pragma once

// Records the log lines of one channel while it lives, so that tests can check the texts.

#include <string>
#include <vector>

#include "core/log/log.h"

namespace vrx {
namespace scene {
namespace testing {

struct LoggedLine {
    LogLevel level;
    std::string message;  // the text after the record's header
};

class LogRecorder {
public:
    explicit LogRecorder(const char* channel);
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    const std::vector<LoggedLine>& lines() const { return lines_; }
    // The messages alone, in the order logged.
    std::vector<std::string> Messages() const;
    void Clear() { lines_.clear(); }

private:
    static void Sink(void* userData, LogLevel level, const char* channel, const char* text);

    std::vector<LoggedLine> lines_;
};

}  // namespace testing
}  // namespace scene
}  // namespace vrx
