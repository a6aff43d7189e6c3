/*
 * Turns printf-like formats and typed arguments into bounded text records and hands them to
 * in-memory diagnostic rings and registered callbacks. A message object writes its header into its
 * own buffer on construction, takes arguments through the formatter it derives from, and is
 * delivered by Dispatch, at the latest from its destructor. Ordinary records go to the rings whose
 * threshold they meet and then to matching sinks; analytic records go to sinks alone. The rings
 * and the sink list are shared state, used under a LogLockScope, while formatting works on the
 * message's own buffer without the lock.
 */
#include "core/log/log.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/log/log_lock.h"
#include "core/qz/at_exit.h"
#include "core/qz/format.h"
#include "core/qz/sync.h"
#include "core/qz/time.h"

namespace {
// The logging lock lives in zero-initialised static storage and dies after the at-exit
// registry has run; from then on logging runs unlocked.
qzLazyLock g_logLock;
}  // namespace

// lock_ records what was taken here, so that the destructor releases only a lock this scope
// acquired.
LogLockScope::LogLockScope() : lock_(g_logLock.Get()) {
    if (lock_ != nullptr) {
        qzAcquireLazyLock(static_cast<qzLazyLockNative*>(lock_));
    }
}

LogLockScope::~LogLockScope() {
    // Ask again: a lock that died inside the scope is not released.
    if (qzLazyLockNative* native = g_logLock.Get()) {
        if (lock_ != nullptr) {
            qzReleaseLazyLock(native);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// qzFormatter

qzFormatter::qzFormatter(char* buffer, uint64_t capacity, const char* format)
    : parent_(nullptr),
      format_(format),
      buffer_(buffer),
      capacity_(capacity),
      length_(0),
      finished_(false) {}

// A nested formatter fills one conversion of its parent by writing straight into the parent's free
// space. The parent first emits its literal text up to that conversion, which fixes where the
// child starts. Until the child's Finish adds its length, the parent must not write, or both would
// use the same bytes.
qzFormatter::qzFormatter(qzFormatter* parent, const char* format)
    : parent_(parent),
      format_(format),
      buffer_(nullptr),
      capacity_(0),
      length_(0),
      finished_(false) {
    parent->AdvanceToNextConversion();
    buffer_ = parent->buffer_ + parent->length_;
    capacity_ = parent->capacity_ - parent->length_;
}

qzFormatter::~qzFormatter() {
    Finish();
}

// Copies at most n characters, stopping early at a NUL or when the buffer is full, so length_
// never passes capacity_. Callers pass UINT64_MAX to mean "up to the NUL". Excess text is dropped
// silently.
void qzFormatter::Write(const char* text, uint64_t n) {
    uint64_t room = capacity_ - length_;
    uint64_t count = strnlen(text, n < room ? n : room);
    memcpy(buffer_ + length_, text, count);
    length_ += count;
}

// Emits literal text up to the next conversion and returns its letter, leaving format_ just behind
// it. Once the format has run out it writes "; " and returns 0, so surplus arguments are still
// shown: format "a" with 1 and 2 gives "a; 1; 2".
char qzFormatter::AdvanceToNextConversion() {
    if (format_ == nullptr) {
        Write("; ", 2);
        return 0;
    }
    const char* p = format_;
    for (;;) {
        const char* run = p;
        while (*p != '\0' && *p != '%') {
            ++p;
        }
        Write(run, static_cast<uint64_t>(p - run));
        if (*p == '\0') {
            break;
        }
        // *p == '%'
        if (p[1] == '%') {
            Write("%", 1);
            p += 2;
            continue;
        }
        const char* q = p + 1;
        // Only s, d, x and f end a conversion. Flags, widths and length modifiers before them are
        // skipped and have no effect, so "%08x" acts like "%x".
        while (*q != '\0' && *q != 's' && *q != 'd' && *q != 'x' && *q != 'f') {
            ++q;
        }
        // A conversion cut off by the end of the format is dropped, and the argument is appended
        // after "; " instead.
        if (*q == '\0') {
            break;
        }
        format_ = q + 1;
        return *q;
    }
    format_ = nullptr;
    Write("; ", 2);
    return 0;
}

void qzFormatter::AppendSigned(long long value, char letter, long long minValue, long long maxValue,
                               const char* minName, const char* maxName) {
    char digits[32];
    // Negating as unsigned keeps the most negative value well defined, where -value would
    // overflow. It also lets hex output show a sign and a magnitude: -255 becomes "-" and the hex
    // digits of 255.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (letter == 'x') {
        if (value < 0) {
            Write("-", 1);
        }
        Write(digits, qzU64ToHex(magnitude, digits));
        return;
    }
    // Limits are named only for 's': INT_MAX prints as "INT_MAX" through %s but as 2147483647
    // through %d. A letter of 0, from a used-up format, also gives decimal.
    if (letter == 's' && value == minValue) {
        Write(minName, strlen(minName));
        return;
    }
    if (letter == 's' && value == maxValue) {
        Write(maxName, strlen(maxName));
        return;
    }
    if (value < 0) {
        Write("-", 1);
    }
    Write(digits, qzU64ToDecimal(magnitude, digits));
}

void qzFormatter::AppendUnsigned(unsigned long long value, char letter, unsigned long long maxValue,
                                 const char* maxName) {
    char digits[32];
    if (letter == 'x') {
        Write(digits, qzU64ToHex(value, digits));
        return;
    }
    if (letter == 's' && value == maxValue) {
        Write(maxName, strlen(maxName));
        return;
    }
    Write(digits, qzU64ToDecimal(value, digits));
}

// Each integer overload passes the limits of its own type, because after widening to long long the
// original type can no longer be told from the value.
qzFormatter& qzFormatter::Append(int value) {
    char letter = AdvanceToNextConversion();
    AppendSigned(value, letter, INT_MIN, INT_MAX, "INT_MIN", "INT_MAX");
    return *this;
}

qzFormatter& qzFormatter::Append(unsigned value) {
    char letter = AdvanceToNextConversion();
    AppendUnsigned(value, letter, UINT_MAX, "UINT_MAX");
    return *this;
}

qzFormatter& qzFormatter::Append(long value) {
    char letter = AdvanceToNextConversion();
    AppendSigned(value, letter, LONG_MIN, LONG_MAX, "LONG_MIN", "LONG_MAX");
    return *this;
}

qzFormatter& qzFormatter::Append(unsigned long value) {
    char letter = AdvanceToNextConversion();
    AppendUnsigned(value, letter, ULONG_MAX, "ULONG_MAX");
    return *this;
}

qzFormatter& qzFormatter::Append(long long value) {
    char letter = AdvanceToNextConversion();
    AppendSigned(value, letter, LLONG_MIN, LLONG_MAX, "LONGLONG_MIN", "LONGLONG_MAX");
    return *this;
}

qzFormatter& qzFormatter::Append(unsigned long long value) {
    char letter = AdvanceToNextConversion();
    AppendUnsigned(value, letter, ULLONG_MAX, "ULONGLONG_MAX");
    return *this;
}

qzFormatter& qzFormatter::Append(double value) {
    AdvanceToNextConversion();
    char text[64];
    // The conversion letter is ignored: doubles use %lg, with six significant digits, so 1234567.0
    // gives 1.23457e+06. snprintf returns the length it wanted, hence the clamp before Write.
    int n = snprintf(text, sizeof(text), "%lg", value);
    if (n > 0) {
        Write(text, static_cast<uint64_t>(n) < sizeof(text) ? static_cast<uint64_t>(n)
                                                            : sizeof(text) - 1);
    }
    return *this;
}

qzFormatter& qzFormatter::Append(const char* text) {
    AdvanceToNextConversion();
    if (text == nullptr) {
        Write("(null)", 6);
    } else {
        Write(text, UINT64_MAX);
    }
    return *this;
}

// Completes the text once; later calls do nothing. That matters because destructors call it again,
// and a second pass would add a child's length to its parent twice.
void qzFormatter::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (format_ != nullptr) {
        Write(format_, UINT64_MAX);
        format_ = nullptr;
    }
    if (capacity_ > 0) {
        // A completely full buffer gives up its last character for the NUL: with capacity 8 and 8
        // characters written, 7 remain.
        buffer_[length_ < capacity_ ? length_ : capacity_ - 1] = '\0';
    }
    if (parent_ != nullptr) {
        // The child's room was the parent's remaining room, so the sum stays within the parent's
        // capacity. The parent's next Write starts on the child's NUL and overwrites it.
        parent_->length_ += length_;
    }
}

// ---------------------------------------------------------------------------------------------
// LogMessage

namespace {

// Indexed by the numeric value of LogLevel, so the order must follow the enum. The same holds for
// kAnalyticLevels.
const char* const kLevelTags[] = {" [NOISE]",   " [DEBUG]", " [INFO]",
                                  " [WARNING]", " [ERROR]", " [FATAL]"};

const char* const kAnalyticLevels[] = {"level=NOISE",   "level=DEBUG", "level=INFO",
                                       "level=WARNING", "level=ERROR", "level=FATAL"};

}  // namespace

LogMessage::LogMessage(LogLevel level, const char* channel, const char* format)
    : qzFormatter(text_, kCapacity, format), level_(level), channel_(channel), dispatched_(false) {
    // The base constructor received text_ before this member's own initialisation, so it only
    // stores the address; writing begins here.
    text_[0] = '\0';
    WriteHeader();
}

LogMessage::~LogMessage() {
    if (!dispatched_) {
        Dispatch();
    }
    // The base destructor calls Finish after text_ has ceased to exist, so finished_ must already
    // be set by then.
    Finish();
}

// Uses Write directly, leaving format_ untouched, so the header precedes the caller's text. The
// result is local date and time, thread id in braces, level tag and " - ".
void LogMessage::WriteHeader() {
    char timeText[256];
    qzCivilTime civil = qzToCivilTime(qzGetSystemTimeNs(), qzGetLocalTimeBias());
    size_t timeLength = qzFormatTime(timeText, sizeof(timeText), "%FT%T", civil);
    Write(timeText, timeLength < sizeof(timeText) ? timeLength : sizeof(timeText) - 1);

    // The thread part goes through a nested formatter over a separate small area, so that a long
    // time text can never push it past the record.
    char threadArea[32];
    threadArea[0] = ' ';
    {
        qzFormatter thread(threadArea + 1, sizeof(threadArea) - 1, "{%x}");
        thread.Append(static_cast<unsigned>(qzGetCurrentThreadId()));
        // Finish copies the closing brace, so it has to run before GetLength is read.
        thread.Finish();
        Write(threadArea, 1 + thread.GetLength());
    }

    uint32_t index = static_cast<uint32_t>(level_);
    // A level outside the table, including a negative one turned large by the cast, gets no tag.
    if (index < sizeof(kLevelTags) / sizeof(kLevelTags[0])) {
        Write(kLevelTags[index], strlen(kLevelTags[index]));
    }
    Write(" - ", 3);
}

void LogMessage::Dispatch() {
    if (dispatched_) {
        return;
    }
    // Set before delivery so that a record goes out at most once, whether Dispatch is called
    // directly or by the destructor.
    dispatched_ = true;
    Finish();
    DeliverLogRecord(level_, channel_, text_);
}

// ---------------------------------------------------------------------------------------------
// AnalyticLogMessage

AnalyticLogMessage::AnalyticLogMessage(LogLevel level, const char* subsystem, const char* format)
    : qzFormatter(text_, kCapacity, format), level_(level), dispatched_(false) {
    text_[0] = '\0';
    WriteHeader(subsystem);
}

AnalyticLogMessage::~AnalyticLogMessage() {
    if (!dispatched_) {
        Dispatch();
    }
    Finish();
}

// Produces "level=INFO|subsystem=name", without time or thread. No separator follows, so the
// format's text is joined on directly.
void AnalyticLogMessage::WriteHeader(const char* subsystem) {
    uint32_t index = static_cast<uint32_t>(level_);
    if (index < sizeof(kAnalyticLevels) / sizeof(kAnalyticLevels[0])) {
        Write(kAnalyticLevels[index], strlen(kAnalyticLevels[index]));
    }
    if (subsystem != nullptr) {
        Write("|subsystem=", 11);
        Write(subsystem, UINT64_MAX);
    }
}

// ---------------------------------------------------------------------------------------------
// Rings and sinks

namespace {

// A circular text buffer. start is the offset of the oldest character and count the number in use.
// The content is a run of whole lines, each ended by '\n', which both trimming and reading rely
// on.
struct DiagLog {
    int32_t id;
    int32_t threshold;
    char text[kDiagLogSize];
    uint64_t start;
    uint64_t count;
};

DiagLog g_rings[kDiagLogCount] = {
    {0, static_cast<int32_t>(LogLevel::NOISE), {}, 0, 0},
    {1, static_cast<int32_t>(LogLevel::INFO), {}, 0, 0},
    {2, static_cast<int32_t>(LogLevel::WARNING), {}, 0, 0},
};

// A node of the sink list. It owns its copy of channelFilter, where null accepts every channel;
// userData is only passed through and never freed here.
struct LogSink {
    void* userData;
    LogLevel minimumLevel;
    char* channelFilter;
    LogSinkCallback callback;
    LogSink* next;
};

LogSink* g_sinks = nullptr;
bool g_freeRegistered = false;

bool IsSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Line breaks inside a record must not split it into several lines of the ring.
void StoreOneLine(char* out, const char* text, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        char c = text[i];
        out[i] = (c >= 9 && c <= 13) ? ' ' : c;
    }
}

void DiagLogAppend(DiagLog& ring, const char* text) {
    const uint64_t size = kDiagLogSize;
    // Limiting the text to size - 1 leaves room for the '\n', so a record always fits once the
    // ring is empty. Longer records lose their end.
    uint64_t n = strnlen(text, size - 1);
    while (n > 0 && IsSpace(text[n - 1])) {
        --n;
    }
    uint64_t first = 0;
    while (first < n && IsSpace(text[first])) {
        ++first;
    }
    text += first;
    n -= first;
    if (n == 0) {
        return;
    }
    // Drop the oldest whole lines until the new one and its line end fit.
    while (ring.count + n + 1 > size) {
        // The used part may wrap, so the first '\n' is sought up to the array's end and then from
        // its beginning. With size 10, start 0 and "abc\ndef\n" stored, a 4-character line needs 5
        // places: 8 + 5 exceeds 10, so 4 characters go, leaving start 4 and count 4.
        uint64_t firstPart = ring.count < size - ring.start ? ring.count : size - ring.start;
        // Without a line end everything is dropped, which guarantees that the loop ends.
        uint64_t passed = ring.count;
        if (const void* hit = memchr(ring.text + ring.start, '\n', firstPart)) {
            passed =
                static_cast<uint64_t>(static_cast<const char*>(hit) - ring.text) - ring.start + 1;
        } else if (const void* hit = memchr(ring.text, '\n', ring.count - firstPart)) {
            passed =
                firstPart + static_cast<uint64_t>(static_cast<const char*>(hit) - ring.text) + 1;
        }
        ring.start = (ring.start + passed) % size;
        ring.count -= passed;
    }
    // Continuing that example, pos is 8: two characters go to 8 and 9, two to 0 and 1, the '\n' to
    // 2, and count becomes 9.
    uint64_t pos = (ring.start + ring.count) % size;
    uint64_t firstPart = n < size - pos ? n : size - pos;
    StoreOneLine(ring.text + pos, text, firstPart);
    StoreOneLine(ring.text, text + firstPart, n - firstPart);
    ring.text[(pos + n) % size] = '\n';
    ring.count += n + 1;
}

void ClearRings() {
    for (DiagLog& ring : g_rings) {
        memset(ring.text, 0, sizeof(ring.text));
        ring.start = 0;
        ring.count = 0;
    }
}

void FreeLogSinksAtExit(void*) {
    FreeLogSinks();
}

}  // namespace

void DeliverLogRecord(LogLevel level, const char* channel, const char* text) {
    if (channel == nullptr) {
        channel = "global";
    }
    if (text == nullptr) {
        text = "";
    }
    // Held across the callbacks too, so other threads cannot change the list during the walk.
    // sink->next is read after the callback returns, so a callback must not free its own sink.
    LogLockScope scope;
    for (DiagLog& ring : g_rings) {
        if (LogLevelAtLeast(level, static_cast<LogLevel>(ring.threshold))) {
            DiagLogAppend(ring, text);
        }
    }
    for (LogSink* sink = g_sinks; sink != nullptr; sink = sink->next) {
        if (sink->channelFilter != nullptr && strcmp(sink->channelFilter, channel) != 0) {
            continue;
        }
        if (LogLevelAtLeast(level, sink->minimumLevel)) {
            sink->callback(sink->userData, level, channel, text);
        }
    }
}

void AnalyticLogMessage::Dispatch() {
    if (dispatched_) {
        return;
    }
    dispatched_ = true;
    Finish();
    LogLockScope scope;
    for (LogSink* sink = g_sinks; sink != nullptr; sink = sink->next) {
        if (sink->channelFilter != nullptr && strcmp(sink->channelFilter, "analytic") != 0) {
            continue;
        }
        if (LogLevelAtLeast(level_, sink->minimumLevel)) {
            sink->callback(sink->userData, level_, "analytic", text_);
        }
    }
}

void AddLogSink(void* userData, LogLevel minimumLevel, const char* channelFilter,
                LogSinkCallback callback) {
    if (callback == nullptr) {
        return;
    }
    // The node and its filter copy are prepared before locking, which keeps allocation outside the
    // lock.
    LogSink* sink = new LogSink{userData, minimumLevel, nullptr, callback, nullptr};
    if (channelFilter != nullptr) {
        size_t n = strlen(channelFilter);
        sink->channelFilter = new char[n + 1];
        memcpy(sink->channelFilter, channelFilter, n + 1);
    }
    LogLockScope scope;
    if (!g_freeRegistered) {
        g_freeRegistered = true;
        qzRegisterAtExit(&FreeLogSinksAtExit, nullptr);
    }
    // New sinks go to the front, so the latest one added is called first. Duplicates are not
    // detected and would each receive the record.
    sink->next = g_sinks;
    g_sinks = sink;
}

// Removes every sink with this userData; a null callback matches whichever function was
// registered. link addresses the pointer leading to the current node, so the list head needs no
// special case, and after a removal it already leads to the next node.
void RemoveLogSink(void* userData, LogSinkCallback callback) {
    LogLockScope scope;
    LogSink** link = &g_sinks;
    while (*link != nullptr) {
        LogSink* sink = *link;
        if (sink->userData == userData && (callback == nullptr || sink->callback == callback)) {
            *link = sink->next;
            delete[] sink->channelFilter;
            delete sink;
        } else {
            link = &sink->next;
        }
    }
}

void FreeLogSinks() {
    LogLockScope scope;
    while (g_sinks != nullptr) {
        LogSink* sink = g_sinks;
        g_sinks = sink->next;
        delete[] sink->channelFilter;
        delete sink;
    }
    // The rings are emptied as well, so earlier records can no longer be read after this call.
    ClearRings();
}

// Copies the newest whole lines that fit, oldest first, and returns their number. A maxLines of
// zero or less sets no line limit. With an invalid ring id the buffer is left untouched.
int ReadDiagLog(int ringId, char* buffer, uint64_t size, int maxLines) {
    if (ringId < 0 || ringId >= kDiagLogCount || buffer == nullptr) {
        return 0;
    }
    LogLockScope scope;
    const DiagLog& ring = g_rings[ringId];
    if (size > 0) {
        buffer[0] = '\0';
    }
    // An empty ring must leave here, since count - 1 below would wrap around.
    if (ring.count == 0 || size == 0) {
        return 0;
    }
    const uint64_t ringSize = kDiagLogSize;
    // Walk back from the final '\n' over whole lines; 'taken' counts the characters of the lines
    // chosen so far, each with its separator (the last one's becomes the NUL).
    uint64_t end = ring.count - 1;  // offset of the final '\n'
    uint64_t taken = 0;
    int lines = 0;
    uint64_t lineEnd = end;  // offset of the '\n' that ends the line being measured
    while (maxLines <= 0 || lines < maxLines) {
        uint64_t lineStart = lineEnd;
        while (lineStart > 0 && ring.text[(ring.start + lineStart - 1) % ringSize] != '\n') {
            --lineStart;
        }
        uint64_t lineSize = lineEnd - lineStart + 1;  // characters plus separator or NUL
        // Lines are never cut. With "ab\ncd\n" stored, size 6 yields "ab\ncd" and size 5 only
        // "cd"; if even the newest line is too long, the result is 0 and an empty string.
        if (taken + lineSize > size) {
            break;
        }
        taken += lineSize;
        ++lines;
        if (lineStart == 0) {
            break;
        }
        lineEnd = lineStart - 1;
    }
    if (lines == 0) {
        return 0;
    }
    uint64_t first = end + 1 - taken;
    // Stops one short of taken, because the final separator's place is used for the NUL.
    for (uint64_t i = 0; i + 1 < taken; ++i) {
        buffer[i] = ring.text[(ring.start + first + i) % ringSize];
    }
    buffer[taken - 1] = '\0';
    return lines;
}
