// Integer <-> text conversions for qel::basic_string.

#include "core/qz/format.h"

namespace {

// Skips format parsing by filling in the spec directly; width and precision keep their "not given"
// defaults. The longest 64-bit result has 20 characters, and the capacity of 31 reserves the last
// byte for the NUL stored through the cursor.
qel::basic_string FormatInteger(char conversion, int32_t kind, uint64_t value) {
    char buffer[32];
    qzSPrintfOutput<char> out(buffer, sizeof buffer - 1);
    qzFormatSpec spec;
    spec.conversion = conversion;
    spec.kind = kind;
    qzFormatOne(spec, value, &out);
    *out.cursor = 0;
    return qel::basic_string(buffer, static_cast<uint64_t>(out.cursor - out.start));
}

}  // namespace

namespace qel {

basic_string to_string(int value) {
    // Sign extension to 64 bits comes first because qzFormatOne expects signed arguments in that
    // form.
    return FormatInteger('d', qzFormatKindInt, static_cast<uint64_t>(static_cast<int64_t>(value)));
}

basic_string to_string(unsigned value) {
    return FormatInteger('u', qzFormatKindInt, value);
}

basic_string to_string(unsigned long long value) {
    return FormatInteger('u', qzFormatKindLongLong, value);
}

basic_string to_string(long value) {
    // The width of long differs between platforms, so it is widened and formatted as a 64-bit kind
    // in either case.
    return FormatInteger('d', qzFormatKindLongLong,
                         static_cast<uint64_t>(static_cast<int64_t>(value)));
}

basic_string to_string(unsigned long value) {
    return FormatInteger('u', qzFormatKindLongLong, static_cast<uint64_t>(value));
}

basic_string to_string(long long value) {
    return FormatInteger('d', qzFormatKindLongLong,
                         static_cast<uint64_t>(static_cast<int64_t>(value)));
}

// Overflow is not reported: passing nullptr leaves the caller with only the saturated value. An
// offset of 0 means no number was found, while "12ab" gives 12 and offset 2.
int32_t stol(const basic_string& str, uint64_t* offset, int base) {
    const char* end = str.data();
    int32_t value = qzStrToLong(str.data(), &end, base, nullptr);
    if (offset != nullptr) {
        *offset = static_cast<uint64_t>(end - str.data());
    }
    return value;
}

uint32_t stoul(const basic_string& str, uint64_t* offset, int base) {
    const char* end = str.data();
    uint32_t value = qzStrToULong(str.data(), &end, base, nullptr);
    if (offset != nullptr) {
        *offset = static_cast<uint64_t>(end - str.data());
    }
    return value;
}

}  // namespace qel
