#pragma once

// Records the log lines written while a test runs.

#include <string>
#include <vector>

#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace testing {

class LogCapture {
public:
    struct Line {
        LogLevel level;
        std::string channel;
        std::string text;
    };

    LogCapture() { AddLogSink(this, LogLevel::NOISE, nullptr, &LogCapture::Sink); }
    ~LogCapture() { RemoveLogSink(this, &LogCapture::Sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // True when a line on the channel ends with the text (the record's header comes first).
    bool Has(const std::string& channel, const std::string& text) const {
        for (const Line& line : lines) {
            if (line.channel == channel && line.text.size() >= text.size() &&
                line.text.compare(line.text.size() - text.size(), text.size(), text) == 0) {
                return true;
            }
        }
        return false;
    }

    std::vector<Line> lines;

private:
    static void Sink(void* userData, LogLevel level, const char* channel, const char* text) {
        static_cast<LogCapture*>(userData)->lines.push_back(Line{level, channel, text});
    }
};

}  // namespace testing
}  // namespace browser
}  // namespace vrx
