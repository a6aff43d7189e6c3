/*
 * Parses test texts and records log output. A LogLines object registers itself as a sink for as
 * long as it lives, so what is logged between its construction and destruction collects in its own
 * vector, which the counting methods then search.
 */
#include "browser/service/tests/json_test_support.h"

#include <rapidjson/reader.h>

namespace vrx {
namespace browser {
namespace testing {

ParsedJson::ParsedJson(const std::string& text)
    : pool_(vrx::json::ObjectWriter::kChunkSize), document_(new vrx::json::Document(&pool_, 256)) {
    document_->Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    ok_ = !document_->HasParseError();
}

LogLines::LogLines() {
    AddLogSink(this, LogLevel::NOISE, nullptr, &LogLines::Sink);
}

LogLines::~LogLines() {
    RemoveLogSink(this, &LogLines::Sink);
}

int LogLines::Count(const std::string& channel, const std::string& text, LogLevel level) const {
    int n = 0;
    for (const Line& line : lines) {
        // The size test comes first because the subtraction is unsigned: a line shorter than the
        // text would wrap round to a huge start position.
        if (line.channel == channel && line.level == level && line.text.size() >= text.size() &&
            line.text.compare(line.text.size() - text.size(), text.size(), text) == 0) {
            ++n;
        }
    }
    return n;
}

int LogLines::CountAtLeast(LogLevel level) const {
    int n = 0;
    for (const Line& line : lines) {
        n += LogLevelAtLeast(line.level, level) ? 1 : 0;
    }
    return n;
}

void LogLines::Sink(void* userData, LogLevel level, const char* channel, const char* text) {
    static_cast<LogLines*>(userData)->lines.push_back(Line{level, channel, text});
}

}  // namespace testing
}  // namespace browser
}  // namespace vrx
