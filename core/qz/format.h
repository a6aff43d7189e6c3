#pragma once

// The system's own printf: a format interpreter that drives an abstract output, two bounded
// outputs, the sprintf/snprintf entry points, integer <-> text conversions and small digit
// converters. The syntax is C99 plus the Windows length modifiers (I, I32, I64, w); integer
// arguments are read with the Windows sizes (l and w are 32-bit). %n is never honoured.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/qel/string.h"

// Abstract destination of the engine. Deleting through this interface is not supported, so
// the destructor is protected rather than virtual.
template <typename C>
class qzBaseOutput {
public:
    virtual void Write(const C* chars, uint64_t count) = 0;
    virtual void Fill(C c, uint64_t count) = 0;

protected:
    ~qzBaseOutput() = default;
};

// The storing half of both bounded outputs: keeps what fits behind the cursor.
template <typename C>
struct qzBoundedStore {
    qzBoundedStore(C* buffer, uint64_t capacity)
        : start(buffer), cursor(buffer), capacity(capacity) {}

    void Store(const C* chars, uint64_t count) {
        uint64_t room = capacity - static_cast<uint64_t>(cursor - start);
        uint64_t n = count < room ? count : room;
        std::memcpy(cursor, chars, n * sizeof(C));
        cursor += n;
    }
    void StoreFill(C c, uint64_t count) {
        if (count == 1) {
            // Ordinary text of a format arrives one character at a time.
            if (static_cast<uint64_t>(cursor - start) < capacity) {
                *cursor++ = c;
            }
            return;
        }
        uint64_t room = capacity - static_cast<uint64_t>(cursor - start);
        uint64_t n = count < room ? count : room;
        C* out = cursor;  // a local, so that the stores need not reload the member
        for (uint64_t i = 0; i < n; ++i) {
            out[i] = c;
        }
        cursor = out + n;
    }

    C* start;
    C* cursor;
    uint64_t capacity;
};

// Stores characters up to the capacity and silently drops the rest.
template <typename C>
class qzSPrintfOutput final : public qzBaseOutput<C>, public qzBoundedStore<C> {
public:
    qzSPrintfOutput(C* buffer, uint64_t capacity) : qzBoundedStore<C>(buffer, capacity) {}
    ~qzSPrintfOutput() = default;

    void Write(const C* chars, uint64_t count) override { this->Store(chars, count); }
    void Fill(C c, uint64_t count) override { this->StoreFill(c, count); }
};

// Like qzSPrintfOutput, and also counts every character it was asked to write, so that the
// caller learns the full length of a text that did not fit. A null start only counts.
template <typename C>
class qzSNPrintfOutput final : public qzBaseOutput<C>, public qzBoundedStore<C> {
public:
    qzSNPrintfOutput(C* buffer, uint64_t capacity)
        : qzBoundedStore<C>(buffer, capacity), total(0) {}
    ~qzSNPrintfOutput() = default;

    void Write(const C* chars, uint64_t count) override {
        total += count;
        if (this->start != nullptr && count != 0) {
            this->Store(chars, count);
        }
    }
    void Fill(C c, uint64_t count) override {
        total += count;
        if (this->start != nullptr && count != 0) {
            this->StoreFill(c, count);
        }
    }

    uint64_t total;
};

// Flags of a conversion directive.
enum : uint8_t {
    qzFormatFlagLeft = 1,        // '-'
    qzFormatFlagPlus = 2,        // '+'
    qzFormatFlagZero = 4,        // '0'
    qzFormatFlagSpace = 8,       // ' '
    qzFormatFlagAlternate = 16,  // '#'
    qzFormatFlagPositionalWidth = 64,
    qzFormatFlagPositionalPrecision = 128,
};

// Length modifier codes.
enum : int32_t {
    qzFormatLengthNone = 0,
    qzFormatLengthH = 1,
    qzFormatLengthL = 2,  // l or w
    qzFormatLengthLL = 3,
    qzFormatLengthLongDouble = 4,  // L
    qzFormatLengthI = 6,
    qzFormatLengthI32 = 7,
    qzFormatLengthI64 = 8,
    qzFormatLengthQ = 9,
    qzFormatLengthHH = 10,
    qzFormatLengthZ = 11,
    qzFormatLengthJ = 12,
    qzFormatLengthT = 13,
};

// Argument kinds: what is read from the argument list, and the width to which o, u, x, X
// narrow the value.
enum : int32_t {
    qzFormatKindNone = 0,
    qzFormatKindChar = 1,
    qzFormatKindWideChar = 2,
    qzFormatKindShort = 3,
    qzFormatKindInt = 4,
    qzFormatKindLong = 5,
    qzFormatKindLongLong = 6,
    qzFormatKindInt32 = 7,
    qzFormatKindInt64 = 8,
    qzFormatKindIntMax = 9,
    qzFormatKindDouble = 10,
    qzFormatKindString = 11,
    qzFormatKindWideString = 12,
    qzFormatKindPointer = 13,
    qzFormatKindPtrDiff = 14,
    qzFormatKindSize = 15,
};

// Width and precision markers.
enum : int32_t {
    qzFormatNone = -1,          // not given
    qzFormatFromArgument = -2,  // '*'
};

// One conversion directive as parsed from the format.
struct qzFormatSpec {
    qzFormatSpec* nextByIndex = nullptr;  // positional form: chain in argument order
    qzFormatSpec* nextInText = nullptr;   // positional form: chain in text order
    const char* start = nullptr;          // the '%'
    uint32_t length = 0;                  // characters of the directive text
    int32_t width = qzFormatNone;
    int32_t precision = qzFormatNone;
    char conversion = 0;
    int32_t kind = qzFormatKindNone;
    int32_t lengthCode = qzFormatLengthNone;
    uint8_t flags = 0;
    int8_t argumentIndex = -1;
};

// Interprets format with the arguments and drives output. positional enables the numbered
// form ("%1$d"); the system always passes 0.
void qzFormatV(const char* format, va_list args, int positional, qzBaseOutput<char>* output);

// Writes one conversion whose width and precision are already resolved (not -2). value holds
// the argument: integers sign-extended, pointers as their address, doubles as their bits.
void qzFormatOne(const qzFormatSpec& spec, uint64_t value, qzBaseOutput<char>* output);

// sprintf forms: store at most size - 1 characters and a NUL; return the characters stored,
// or -1 for a null buffer, a null format or a size of 0.
int64_t qzVSPrintf(char* buffer, uint64_t size, const char* format, va_list args);
int64_t qzSPrintf(char* buffer, uint64_t size, const char* format, ...);
int64_t SPrintf512(char* buffer, const char* format, ...);  // buffer of 512 bytes

// snprintf forms: store what fits and a NUL (when size > 0); return the full length the text
// needs; -1 for a null format, a null buffer with a non-zero size, or a length beyond 2^31 - 1.
int32_t qzVSNPrintf(char* buffer, uint64_t size, const char* format, va_list args);
int32_t qzSNPrintf(char* buffer, uint64_t size, const char* format, ...);

// Text to integer. Leading blanks and one sign are accepted; base 0 picks 16 ("0x"), 8 ("0")
// or 10; out-of-range values saturate and set *overflow. end and overflow may be null.
int32_t qzStrToLong(const char* text, const char** end, int base, bool* overflow);
uint32_t qzStrToULong(const char* text, const char** end, int base, bool* overflow);

// Decimal digits of value (no NUL) when size allows; returns the digit count in every case.
uint32_t qzFormatDecimal(char* buffer, uint64_t size, uint64_t value);
// Digits of value, most significant first, "0" for zero, no NUL; return the count. The
// buffer must hold 20 (decimal) or 16 (hexadecimal) characters.
uint64_t qzU64ToDecimal(uint64_t value, char* buffer);
uint64_t qzU64ToHex(uint64_t value, char* buffer);

// Steps of the float path, exposed for tests.
enum qzDoubleClass : int32_t {
    qzDoubleFinite = 0,
    qzDoubleInfinite = 1,
    qzDoubleQuietNaN = 2,
    qzDoubleSignallingNaN = 3,
    qzDoubleIndefiniteNaN = 4,
};
qzDoubleClass qzClassifyDouble(uint64_t bits);
// Shortest decimal significand that reads back to the same double: digits (no trailing
// zeros, at most 17, none for zero) and the decimal exponent of the first digit.
int32_t qzShortestDouble(double value, char* digits, int32_t* exponent);
// Rounds digits (count, exponent) half up to keep significant digits; a carry that adds a
// digit raises the exponent. Returns the new count, trailing zeros removed.
int32_t qzFixedDouble(char* digits, int32_t count, int32_t* exponent, int32_t keep);
// Bits of the value that o, u, x, X, p use for an argument kind (0 when none).
int32_t qzArgumentWidth(int32_t kind);

namespace qel {
basic_string to_string(int value);
basic_string to_string(unsigned value);
basic_string to_string(unsigned long long value);
// The other integer types, so that a call with int64_t or uint64_t is not ambiguous.
basic_string to_string(long value);
basic_string to_string(unsigned long value);
basic_string to_string(long long value);
// Parse str (see qzStrToLong); *offset receives the index of the first character not used.
int32_t stol(const basic_string& str, uint64_t* offset = nullptr, int base = 10);
uint32_t stoul(const basic_string& str, uint64_t* offset = nullptr, int base = 10);
}  // namespace qel
