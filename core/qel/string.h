#pragma once

// qel::basic_string: the system's text type (UTF-8 bytes, always NUL-terminated).
//
// Layout: data pointer, size, capacity word, 16-byte inline buffer. Bit 63 of the capacity word
// is set while the string sits on storage it does not own (its inline buffer, or a buffer it was
// handed); bits 0-62 are the capacity in characters, NUL excluded. Owned storage comes from
// qzDefaultAllocator with alignment 16 and holds capacity + 1 bytes.
//
// Positions past the end are clamped rather than reported: the system's code does not throw.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel {

// Length of NUL-terminated text; a null pointer counts as the empty text.
inline uint64_t qzTextLength(const char* text) {
    return text == nullptr ? 0 : std::strlen(text);
}

class basic_string {
public:
    using value_type = char;
    using size_type = uint64_t;
    using iterator = char*;
    using const_iterator = const char*;

    static constexpr uint64_t npos = ~static_cast<uint64_t>(0);
    static constexpr uint64_t kNotOwnedBit = static_cast<uint64_t>(1) << 63;
    static constexpr uint64_t kInlineCapacity = 15;

    // Tag for a string that sits on a caller's buffer (capacity + 1 bytes) and never frees it.
    struct NotOwnedStorage {};

    basic_string() noexcept : data_(inline_), size_(0), capacity_(kNotOwnedBit | kInlineCapacity) {
        inline_[0] = '\0';
    }
    basic_string(const char* text, uint64_t length);
    basic_string(const char* text);  // NOLINT(google-explicit-constructor): text converts freely
    basic_string(uint64_t count, char c);
    basic_string(NotOwnedStorage, char* buffer, uint64_t capacity) noexcept;
    basic_string(const basic_string& other);
    // Heap storage is handed over and the source becomes empty; storage the source does not own
    // is copied and the source is left as it is.
    basic_string(basic_string&& other);
    ~basic_string() { ReleaseStorage(); }

    basic_string& operator=(const basic_string& other) { return assign(other.data_, other.size_); }
    basic_string& operator=(basic_string&& other);
    basic_string& operator=(const char* text) { return assign(text); }

    // Ensures capacity >= n (growth by half the capacity at least).
    void reserve(uint64_t n);
    // The source may lie inside this string.
    basic_string& assign(const char* text, uint64_t length);
    basic_string& assign(const char* text) { return assign(text, qzTextLength(text)); }
    basic_string& assign(const basic_string& other) { return assign(other.data_, other.size_); }
    basic_string& assign(uint64_t count, char c);
    // The source may lie inside this string.
    basic_string& append(const char* text, uint64_t length);
    basic_string& append(const char* text) { return append(text, qzTextLength(text)); }
    basic_string& append(const basic_string& other) { return append(other.data_, other.size_); }
    basic_string& append(uint64_t count, char c);
    basic_string& operator+=(const basic_string& other) { return append(other.data_, other.size_); }
    basic_string& operator+=(const char* text) { return append(text); }
    basic_string& operator+=(char c) {
        push_back(c);
        return *this;
    }
    void push_back(char c);
    void pop_back() {
        if (size_ != 0) {
            data_[--size_] = '\0';
        }
    }
    // New characters are c.
    void resize(uint64_t n, char c = '\0');
    void clear() noexcept {
        size_ = 0;
        data_[0] = '\0';
    }
    // The source may lie inside this string.
    basic_string& insert(uint64_t pos, const char* text, uint64_t length) {
        return replace(pos, 0, text, length);
    }
    basic_string& insert(uint64_t pos, const char* text) {
        return replace(pos, 0, text, qzTextLength(text));
    }
    basic_string& insert(uint64_t pos, const basic_string& other) {
        return replace(pos, 0, other.data_, other.size_);
    }
    basic_string& erase(uint64_t pos = 0, uint64_t count = npos) {
        return replace(pos, count, "", 0);
    }
    // Replaces [pos, pos + count) (clamped) by the text; the text may lie inside this string.
    basic_string& replace(uint64_t pos, uint64_t count, const char* text, uint64_t length);
    basic_string& replace(uint64_t pos, uint64_t count, const basic_string& other) {
        return replace(pos, count, other.data_, other.size_);
    }
    void swap(basic_string& other);

    const char* c_str() const noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    char* data() noexcept { return data_; }
    uint64_t size() const noexcept { return size_; }
    uint64_t length() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    uint64_t capacity() const noexcept { return capacity_ & ~kNotOwnedBit; }
    bool owns_storage() const noexcept { return (capacity_ & kNotOwnedBit) == 0; }
    // The raw capacity word (ownership bit and capacity).
    uint64_t capacity_word() const noexcept { return capacity_; }
    bool is_inline() const noexcept { return data_ == inline_; }

    char& operator[](uint64_t i) noexcept { return data_[i]; }
    const char& operator[](uint64_t i) const noexcept { return data_[i]; }
    char& front() noexcept { return data_[0]; }
    const char& front() const noexcept { return data_[0]; }
    char& back() noexcept { return data_[size_ - 1]; }
    const char& back() const noexcept { return data_[size_ - 1]; }
    char* begin() noexcept { return data_; }
    char* end() noexcept { return data_ + size_; }
    const char* begin() const noexcept { return data_; }
    const char* end() const noexcept { return data_ + size_; }

    // Searches; npos when absent.
    uint64_t find(const char* text, uint64_t pos, uint64_t length) const;
    uint64_t find(const basic_string& other, uint64_t pos = 0) const {
        return find(other.data_, pos, other.size_);
    }
    uint64_t find(const char* text, uint64_t pos = 0) const {
        return find(text, pos, qzTextLength(text));
    }
    uint64_t find(char c, uint64_t pos = 0) const;
    uint64_t rfind(const char* text, uint64_t pos, uint64_t length) const;
    uint64_t rfind(const basic_string& other, uint64_t pos = npos) const {
        return rfind(other.data_, pos, other.size_);
    }
    uint64_t rfind(const char* text, uint64_t pos = npos) const {
        return rfind(text, pos, qzTextLength(text));
    }
    uint64_t rfind(char c, uint64_t pos = npos) const;
    uint64_t find_first_of(const char* set, uint64_t pos = 0) const;
    uint64_t find_first_not_of(const char* set, uint64_t pos = 0) const;
    uint64_t find_last_of(const char* set, uint64_t pos = npos) const;
    uint64_t find_last_not_of(const char* set, uint64_t pos = npos) const;

    // pos past the end gives the empty string.
    basic_string substr(uint64_t pos = 0, uint64_t count = npos) const;

    // Bytes over the shorter length, then the shorter is less.
    int compare(const char* text, uint64_t length) const;
    int compare(const basic_string& other) const { return compare(other.data_, other.size_); }
    int compare(const char* text) const { return compare(text, qzTextLength(text)); }
    bool starts_with(const char* text, uint64_t length) const {
        return size_ >= length && (length == 0 || std::memcmp(data_, text, length) == 0);
    }
    bool starts_with(const char* text) const { return starts_with(text, qzTextLength(text)); }
    bool starts_with(const basic_string& other) const {
        return starts_with(other.data_, other.size_);
    }
    bool ends_with(const char* text, uint64_t length) const {
        return size_ >= length &&
               (length == 0 || std::memcmp(data_ + size_ - length, text, length) == 0);
    }
    bool ends_with(const char* text) const { return ends_with(text, qzTextLength(text)); }
    bool ends_with(const basic_string& other) const { return ends_with(other.data_, other.size_); }

private:
    void ReleaseStorage() noexcept;
    void ResetToInline() noexcept {
        data_ = inline_;
        size_ = 0;
        capacity_ = kNotOwnedBit | kInlineCapacity;
        inline_[0] = '\0';
    }

    char* data_;
    uint64_t size_;
    uint64_t capacity_;
    char inline_[16];
};

using string = basic_string;

static_assert(sizeof(basic_string) == 40, "string layout");

basic_string operator+(const char* left, const basic_string& right);
basic_string operator+(const basic_string& left, const basic_string& right);
basic_string operator+(const basic_string& left, const char* right);
basic_string operator+(const basic_string& left, char right);
basic_string operator+(char left, const basic_string& right);

inline bool operator==(const basic_string& a, const basic_string& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}
inline bool operator==(const basic_string& a, const char* b) {
    const uint64_t n = qzTextLength(b);
    return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n) == 0);
}
inline bool operator==(const char* a, const basic_string& b) {
    return b == a;
}
inline bool operator!=(const basic_string& a, const basic_string& b) {
    return !(a == b);
}
inline bool operator!=(const basic_string& a, const char* b) {
    return !(a == b);
}
inline bool operator!=(const char* a, const basic_string& b) {
    return !(b == a);
}
inline bool operator<(const basic_string& a, const basic_string& b) {
    return a.compare(b) < 0;
}
inline bool operator>(const basic_string& a, const basic_string& b) {
    return a.compare(b) > 0;
}
inline bool operator<=(const basic_string& a, const basic_string& b) {
    return a.compare(b) <= 0;
}
inline bool operator>=(const basic_string& a, const basic_string& b) {
    return a.compare(b) >= 0;
}

inline void swap(basic_string& a, basic_string& b) {
    a.swap(b);
}

// Range helpers over arrays of strings.
void DestroyStringRange(basic_string* first, basic_string* last);
// Copy-constructs [first, last) into raw storage at dest; returns the end of the copies.
basic_string* StringRangeCopy(const basic_string* first, const basic_string* last,
                              basic_string* dest);
// Assigns [first, last) element by element onto the live strings at dest; returns the end.
basic_string* StringRangeAssign(const basic_string* first, const basic_string* last,
                                basic_string* dest);

}  // namespace qel
