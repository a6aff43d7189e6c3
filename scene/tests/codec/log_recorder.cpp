/*
 * Collects the log lines of one channel by registering the object as a sink for its whole
 * lifetime, with its own address as the key for both registration and removal.
 */
#include "scene/tests/codec/log_recorder.h"

#include <cstring>

namespace vrx {
namespace scene {
namespace testing {

LogRecorder::LogRecorder(const char* channel) {
    AddLogSink(this, LogLevel::NOISE, channel, &LogRecorder::Sink);
}

LogRecorder::~LogRecorder() {
    RemoveLogSink(this);
}

std::vector<std::string> LogRecorder::Messages() const {
    std::vector<std::string> messages;
    for (const LoggedLine& line : lines_) {
        messages.push_back(line.message);
    }
    return messages;
}

void LogRecorder::Sink(void* userData, LogLevel level, const char* channel, const char* text) {
    // A record is "time {thread}LEVEL - message".
    const char* separator = std::strstr(text, " - ");
    // The first separator ends the header, so a later " - " stays in the message; text without one
    // is kept whole.
    const char* message = separator != nullptr ? separator + 3 : text;
    static_cast<LogRecorder*>(userData)->lines_.push_back(LoggedLine{level, message});
}

}  // namespace testing
}  // namespace scene
}  // namespace vrx
