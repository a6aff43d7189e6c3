#pragma once

// Test support: parsing texts the way a received message is parsed, writing one value the way a
// message writer does, and recording the log lines written meanwhile.

#include <memory>
#include <string>
#include <vector>

#include "core/json/object_writer.h"
#include "core/log/log.h"

namespace vrx {
namespace browser {
namespace testing {

// A parsed text. Iterative parsing, so that deeply nested test inputs reach the readers.
class ParsedJson {
public:
    explicit ParsedJson(const std::string& text);
    bool ok() const { return ok_; }
    const vrx::json::Value& root() const { return *document_; }

private:
    vrx::json::PoolAllocator pool_;
    std::unique_ptr<vrx::json::Document> document_;
    bool ok_ = false;
};

// The compact text of one value, written as the only member "v" of a message and cut out of it.
template <typename Build>
std::string WriteAlone(Build build) {
    vrx::json::ObjectWriter writer;
    writer.AddValue("v", build(writer.GetAllocator()));
    const qel::basic_string text = writer.ToString();
    const std::string all(text.c_str(), text.size());
    const std::string head = "{\"v\":";
    if (all.size() < head.size() + 1 || all.compare(0, head.size(), head) != 0) {
        return "<bad:" + all + ">";
    }
    return all.substr(head.size(), all.size() - head.size() - 1);
}

class LogLines {
public:
    struct Line {
        LogLevel level;
        std::string channel;
        std::string text;
    };

    LogLines();
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Lines whose text ends with the given text (the record header comes first).
    int Count(const std::string& channel, const std::string& text, LogLevel level) const;
    int CountAtLeast(LogLevel level) const;

    std::vector<Line> lines;

private:
    static void Sink(void* userData, LogLevel level, const char* channel, const char* text);
};

}  // namespace testing
}  // namespace browser
}  // namespace vrx
