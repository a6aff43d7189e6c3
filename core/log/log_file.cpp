/*
 * Decides from a log file's name whether the file is past its age limit, and builds the single
 * text line that a log record becomes. ClassifyLogFileName takes the date from the name through a
 * LogFileNameMatcher and compares it with the UTC date kLogFileMaxAgeNs before nowNs.
 * FormatLogFileLine works apart from that. The only shared state is the pattern, compiled on first
 * use.
 */
#include "core/log/log_file.h"

#include <cstdlib>
#include <cstring>

#include "core/qz/time.h"

namespace {

// Indexed by the LogLevel value, so the order must follow that enum.
const char* const kFileLevelTags[] = {"[NOISE]",   "[DEBUG]", "[INFO]",
                                      "[WARNING]", "[ERROR]", "[FATAL]"};

// A record that carries a line break (page titles, console text, renderer lines) must not forge
// further lines of the file.
void AppendOneLine(qel::basic_string& line, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        line.push_back((c >= 10 && c <= 13) ? ' ' : c);
    }
}

// The folder clean-up matches every file name of the folder: compile the pattern only once.
const std::regex& LogFileNamePattern() {
    // ClassifyLogFileName relies on groups 1 to 3 being year, month and day.
    static const std::regex pattern(R"(.*-(\d{4})(\d{2})(\d{2})T\d{6}(?:\.\d{6})?\.log$)",
                                    std::regex::ECMAScript);
    return pattern;
}

}  // namespace

LogFileNameMatcher::LogFileNameMatcher() : pattern_(LogFileNamePattern()), matched_(false) {}

bool LogFileNameMatcher::Search(const char* name) {
    // match_ keeps pointers into name, so the name must outlive the GetGroup calls.
    matched_ = name != nullptr && std::regex_search(name, match_, pattern_);
    return matched_;
}

bool LogFileNameMatcher::GetGroup(size_t n, long* value) const {
    if (!matched_ || n >= match_.size() || !match_[n].matched) {
        return false;
    }
    *value = atol(match_[n].str().c_str());
    return true;
}

LogFileDate ClassifyLogFileName(const char* name, int64_t nowNs) {
    LogFileNameMatcher matcher;
    if (!matcher.Search(name)) {
        return LogFileDate::kNoMatch;
    }
    long year = 0;
    long month = 0;
    long day = 0;
    if (!matcher.GetGroup(1, &year) || !matcher.GetGroup(2, &month) || !matcher.GetGroup(3, &day)) {
        return LogFileDate::kNoMatch;
    }
    qzCivilTime cutoff = qzToCivilTime(nowNs - kLogFileMaxAgeNs, 0);
    long cutoffYear = cutoff.year + 1900L;
    long cutoffMonth = cutoff.month + 1L;
    long cutoffDay = cutoff.day;
    // The first differing part decides: with a cutoff of month 3, day 30, a file of month 4, day 1
    // of that year is kept. So is a file of the cutoff day itself.
    bool expired = year != cutoffYear     ? year < cutoffYear
                   : month != cutoffMonth ? month < cutoffMonth
                                          : day < cutoffDay;
    return expired ? LogFileDate::kExpired : LogFileDate::kCurrent;
}

qel::basic_string FormatLogFileLine(LogLevel level, const char* channel, size_t channelLength,
                                    const char* text, size_t textLength) {
    // As an unsigned number a negative level is also past the table and gets "[]".
    uint32_t index = static_cast<uint32_t>(level);
    const char* tag =
        index < sizeof(kFileLevelTags) / sizeof(kFileLevelTags[0]) ? kFileLevelTags[index] : "[]";
    qel::basic_string line;
    line.reserve(strlen(tag) + channelLength + textLength + 8);
    line.append(tag);
    line.append("-[");
    AppendOneLine(line, channel, channelLength);
    line.append("]: ");
    AppendOneLine(line, text, textLength);
    line.push_back('\n');
    return line;
}
