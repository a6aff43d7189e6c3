#pragma once

// Text pieces of the crash report. Everything here works on fixed buffers with bounded copies
// that always terminate, so that it can run while a crashed process is being reported.

#include <cstddef>
#include <cstdint>

// One text of the report goes to a line sink (the report file while a report is written).
using CrashLineSink = void (*)(void* user, const char* text);

// Size of the path and line buffers of the crash library.
constexpr size_t kCrashTextSize = 1024;

// Copies at most size - 1 bytes and always terminates (size > 0). Returns the full length of src:
// a result of size or more means the text was cut.
size_t StrCopyBounded(char* dst, const char* src, size_t size);
// Appends within size bytes, always terminating; returns the length the whole text would have.
size_t StrAppendBounded(char* dst, const char* src, size_t size);
// Inserts "\" unless dst is empty or ends in "/" or "\", then appends; false when it did not fit.
bool AppendPathComponent(char* dst, const char* component, size_t size);
// The part after the last "/", then after the last "\", then after the last ":".
const char* PathBaseName(const char* path);
const wchar_t* PathBaseName(const wchar_t* path);

// The name of an exception code from the fixed table, or null.
const char* FindExceptionName(uint32_t code);

// "0x%x %s at %04X:0x%p" into buffer (qzSNPrintf, so the address prints in 16 lower-case digits).
void FormatExceptionSummary(char* buffer, size_t size, uint32_t code, const char* name,
                            uint32_t codeSegment, uint64_t address);

// The access-violation sentence for code 0xC0000005 with exactly 2 parameters, else empty. It ends
// with a line end so that the tag after it starts a line of its own.
void DescribeAccessViolation(char* buffer, size_t size, uint32_t code, uint64_t address,
                             uint32_t parameterCount, const uint64_t* parameters);

// "diag-all", "diag-info", "diag-error", or "diag-undefined".
const char* DiagRingName(int ring);
// The section of one diagnostic ring; false (and nothing written) when the ring is empty.
bool WriteDiagLogSection(CrashLineSink sink, void* user, int ring);
// The same from ring text already read (newest lines, without the final line end).
bool WriteDiagLogText(CrashLineSink sink, void* user, int ring, const char* text);

// Ends a line built in a kCrashTextSize buffer: "\n" is appended when it is shorter than 1023
// characters, otherwise its 1023rd character becomes "\n".
void FinishReportLine(char* line);

// One frame: "ADDRESS module" padded to 21 columns, " symbol+displacement" and " (file,line)";
// without a symbol (or unsymbolised) "DBG-ADDR<ADDRESS>(\"module\")". Addresses print as 16
// upper-case digits. The result is a finished line (FinishReportLine).
void FormatFrameLine(char* line, uint64_t address, const char* module, const char* symbol,
                     uint64_t displacement, const char* file, uint32_t sourceLine, bool symbolised);

// "Thread 0x%08x", the name when not empty, the stack usage when known, "\n".
void FormatThreadHeader(char* line, uint32_t threadId, const char* name, bool haveStack,
                        uint64_t stackBase, uint64_t used, uint64_t total);

// Local calendar time of a report folder.
struct CrashCivilTime {
    int year, month, day, hour, minute, second;
};

// "%s/%04d-%02d-%02d %02d.%02d.%02d" under base; attempt 2 and later add " (N)" so that two
// reports in the same second get their own folders. False when it does not fit in 1023 bytes.
bool FormatReportDirectory(char* buffer, size_t size, const char* base, const CrashCivilTime& t,
                           int attempt);
