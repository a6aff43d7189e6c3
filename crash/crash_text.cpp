/*
 * Builds the text of a crash report: exception summaries, access-violation sentences, stack
 * frames, thread headers, diagnostic sections and the report folder name. The functions keep no
 * state of their own, and the copy and append helpers return the untruncated length so that a
 * caller can detect a cut. The line builders take no size and rely on a buffer of kCrashTextSize
 * bytes: they empty it, grow it piece by piece through AppendLine and end it with a newline.
 * Diagnostic sections are instead built on the stack and handed to a sink.
 */
#include "crash/crash_text.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/log/log.h"
#include "core/qz/format.h"

// With size 4 and "abcdef", dst receives "abc" and the result is 6. A null src counts as an empty
// text.
size_t StrCopyBounded(char* dst, const char* src, size_t size) {
    if (src == nullptr) {
        src = "";
    }
    size_t length = strlen(src);
    // Must come before size - 1 is computed, which would wrap around to a huge limit.
    if (size == 0) {
        return length;
    }
    size_t n = length < size - 1 ? length : size - 1;
    // memmove keeps the copy correct even when src and dst overlap.
    memmove(dst, src, n);
    dst[n] = '\0';
    return length;
}

size_t StrAppendBounded(char* dst, const char* src, size_t size) {
    // strnlen stops at size, so used == size means that no terminator was found; size 0 takes this
    // path too.
    size_t used = strnlen(dst, size);
    if (used == size) {
        // No terminator inside the buffer: terminate it and count the rest as cut.
        if (size > 0) {
            dst[size - 1] = '\0';
        }
        return size + (src != nullptr ? strlen(src) : 0);
    }
    // With dst "abc", src "defghi" and size 8, five bytes are left: "defg" is added and the result
    // is 3 + 6 = 9, which is not below 8 and so reports the cut.
    return used + StrCopyBounded(dst + used, src, size - used);
}

// A component that does not fit leaves its cut beginning in dst, so dst must not be used as a path
// after false.
bool AppendPathComponent(char* dst, const char* component, size_t size) {
    size_t used = strnlen(dst, size);
    if (used >= size) {
        return false;
    }
    if (used > 0 && dst[used - 1] != '/' && dst[used - 1] != '\\') {
        if (StrAppendBounded(dst, "\\", size) >= size) {
            dst[used] = '\0';
            return false;
        }
    }
    return StrAppendBounded(dst, component, size) < size;
}

namespace {

// Each pass starts from the result of the one before: "C:/a\b:c.txt" becomes "a\b:c.txt", then
// "b:c.txt", then "c.txt". The result points into path, and a path that ends in a separator gives
// an empty text.
template <typename C>
const C* BaseNameOf(const C* path) {
    if (path == nullptr) {
        return path;
    }
    const C* result = path;
    for (C separator : {C('/'), C('\\'), C(':')}) {
        for (const C* p = result; *p != 0; ++p) {
            if (*p == separator) {
                result = p + 1;
            }
        }
    }
    return result;
}

struct ExceptionName {
    uint32_t code;
    const char* name;
};

constexpr ExceptionName kExceptionNames[] = {
    {0x80000001u, "GUARD_PAGE"},
    {0x80000002u, "DATATYPE_MISALIGNMENT"},
    {0x80000003u, "BREAKPOINT"},
    {0x80000004u, "SINGLE_STEP"},
    {0xC0000005u, "ACCESS_VIOLATION"},
    {0xC0000006u, "IN_PAGE_ERROR"},
    {0xC0000008u, "INVALID_HANDLE"},
    {0xC000001Du, "ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "INVALID_DISPOSITION"},
    {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "FLT_INEXACT_RESULT"},
    {0xC0000090u, "FLT_INVALID_OPERATION"},
    {0xC0000091u, "FLT_OVERFLOW"},
    {0xC0000092u, "FLT_STACK_CHECK"},
    {0xC0000093u, "FLT_UNDERFLOW"},
    {0xC0000094u, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "INT_OVERFLOW"},
    {0xC0000096u, "PRIV_INSTRUCTION"},
    {0xC00000FDu, "STACK_OVERFLOW"},
};

}  // namespace

const char* PathBaseName(const char* path) {
    return BaseNameOf(path);
}
const wchar_t* PathBaseName(const wchar_t* path) {
    return BaseNameOf(path);
}

const char* FindExceptionName(uint32_t code) {
    for (const ExceptionName& entry : kExceptionNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

void FormatExceptionSummary(char* buffer, size_t size, uint32_t code, const char* name,
                            uint32_t codeSegment, uint64_t address) {
    if (size == 0) {
        return;
    }
    // Terminating before and after the call keeps the buffer a valid string whatever qzSNPrintf
    // does at the limit.
    buffer[0] = '\0';
    qzSNPrintf(buffer, size, "0x%x %s at %04X:0x%p", code, name != nullptr ? name : "", codeSegment,
               reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
    buffer[size - 1] = '\0';
}

void DescribeAccessViolation(char* buffer, size_t size, uint32_t code, uint64_t address,
                             uint32_t parameterCount, const uint64_t* parameters) {
    if (size == 0) {
        return;
    }
    buffer[0] = '\0';
    // parameters[0] holds the kind of access and parameters[1] the address touched, so the count
    // is checked before either is read.
    if (code != 0xC0000005u || parameterCount != 2 || parameters == nullptr) {
        return;
    }
    const char* word = "";
    switch (parameters[0]) {
        case 0:
            word = "read";
            break;
        case 1:
            word = "written";
            break;
        case 8:
            word = "executed";
            break;
        default:
            break;
    }
    qzSNPrintf(buffer, size,
               "The instruction at 0x%p referenced memory at 0x%p.\nThe memory could not be %s.\n",
               reinterpret_cast<void*>(static_cast<uintptr_t>(address)),
               reinterpret_cast<void*>(static_cast<uintptr_t>(parameters[1])), word);
    buffer[size - 1] = '\0';
}

const char* DiagRingName(int ring) {
    switch (ring) {
        case 0:
            return "diag-all";
        case 1:
            return "diag-info";
        case 2:
            return "diag-error";
        default:
            return "diag-undefined";
    }
}

// Ring 1 with the text "boot" gives three lines: "<diag-info:>", "boot" and "<:diag-info>". They
// reach the sink as one text that lives in this stack frame, so the sink must use it before
// returning.
bool WriteDiagLogText(CrashLineSink sink, void* user, int ring, const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    char section[5112];
    section[0] = '\0';
    const char* name = DiagRingName(ring);
    qzSNPrintf(section, sizeof section, "<%s:>\n%s\n<:%s>\n", name, text, name);
    section[sizeof section - 1] = '\0';
    sink(user, section);
    return true;
}

bool WriteDiagLogSection(CrashLineSink sink, void* user, int ring) {
    // Zeroed so that a ring that yields nothing reads as an empty text, which makes
    // WriteDiagLogText return false.
    char text[kDiagLogSize] = {};
    ReadDiagLog(ring, text, sizeof text, 0);
    return WriteDiagLogText(sink, user, ring, text);
}

void FinishReportLine(char* line) {
    size_t length = strnlen(line, kCrashTextSize - 1);
    // A text of 1022 characters still fits whole: the newline goes to index 1022 and the
    // terminator to 1023.
    if (length < kCrashTextSize - 1) {
        line[length] = '\n';
        line[length + 1] = '\0';
    } else {
        line[kCrashTextSize - 2] = '\n';
        line[kCrashTextSize - 1] = '\0';
    }
}

namespace {

// Appends formatted text to a line buffer of kCrashTextSize bytes, cutting what does not fit.
template <typename... Args>
void AppendLine(char* line, const char* format, Args... args) {
    // The end of the text is searched anew on each call, so the line must be terminated before the
    // first one.
    size_t used = strnlen(line, kCrashTextSize - 1);
    if (used < kCrashTextSize - 1) {
        snprintf(line + used, kCrashTextSize - used, format, args...);
    }
    line[kCrashTextSize - 1] = '\0';
}

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

void FormatFrameLine(char* line, uint64_t address, const char* module, const char* symbol,
                     uint64_t displacement, const char* file, uint32_t sourceLine,
                     bool symbolised) {
    line[0] = '\0';
    if (symbolised && symbol != nullptr && symbol[0] != '\0') {
        AppendLine(line, "%016llX %s", static_cast<unsigned long long>(address), OrEmpty(module));
        size_t length = strlen(line);
        // The address and the space take 17 columns, so only modules shorter than 4 characters are
        // padded: "app" makes 20 and gets one space. The width is at least 1 here, so the " "
        // argument never exceeds it.
        if (length < 21) {
            AppendLine(line, "%*s", static_cast<int>(21 - length), " ");
        }
        AppendLine(line, " %s+%llu", symbol, static_cast<unsigned long long>(displacement));
        // Either a file or a line number is enough to print both, with an empty file name standing
        // in for null.
        if ((file != nullptr && file[0] != '\0') || sourceLine != 0) {
            AppendLine(line, " (%s,%u)", OrEmpty(file), sourceLine);
        }
    } else {
        AppendLine(line, "DBG-ADDR<%016llX>(\"%s\")", static_cast<unsigned long long>(address),
                   OrEmpty(module));
    }
    FinishReportLine(line);
}

void FormatThreadHeader(char* line, uint32_t threadId, const char* name, bool haveStack,
                        uint64_t stackBase, uint64_t used, uint64_t total) {
    line[0] = '\0';
    AppendLine(line, "Thread 0x%08x", threadId);
    if (name != nullptr && name[0] != '\0') {
        AppendLine(line, " \"%s\"", name);
    }
    if (haveStack) {
        AppendLine(line, " [Stack Base: 0x%016llX Used Space: %llu/%llu bytes]",
                   static_cast<unsigned long long>(stackBase),
                   static_cast<unsigned long long>(used), static_cast<unsigned long long>(total));
    }
    AppendLine(line, "%s", "\n");
}

// Only formats the name; creating the folder and raising attempt after a collision are left to the
// caller. Attempts up to 1 give the plain name, attempt 3 ends in " (3)".
bool FormatReportDirectory(char* buffer, size_t size, const char* base, const CrashCivilTime& t,
                           int attempt) {
    if (size == 0) {
        return false;
    }
    int n;
    if (attempt <= 1) {
        n = snprintf(buffer, size, "%s/%04d-%02d-%02d %02d.%02d.%02d", OrEmpty(base), t.year,
                     t.month, t.day, t.hour, t.minute, t.second);
    } else {
        n = snprintf(buffer, size, "%s/%04d-%02d-%02d %02d.%02d.%02d (%d)", OrEmpty(base), t.year,
                     t.month, t.day, t.hour, t.minute, t.second, attempt);
    }
    // The folder must leave room in a 1024-byte buffer, as every path of the crash library.
    if (n < 0 || static_cast<size_t>(n) >= size || n > 1023) {
        // snprintf has already stored a cut path, which could name a different folder, so it is
        // wiped.
        buffer[0] = '\0';
        return false;
    }
    return true;
}
