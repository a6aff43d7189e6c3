/*
 * Stores, edits and searches NUL-terminated byte strings that can sit in an inline buffer, a
 * caller's buffer or heap storage. Edits that may need room call reserve first, then write the
 * bytes, then set the size and the terminator. Because reserve can free the old block, methods
 * that accept text from inside the string either remember its offset or work from a copy. The
 * concatenation operators and range helpers at the end build on these constructors, assignments
 * and appends.
 */
#include "core/qel/string.h"

#include <new>

#include "core/qz/allocator.h"

namespace qel {

namespace {

// The C library's copies may not be handed a null pointer even for zero bytes, and callers
// pass empty ranges as (null, 0).
inline void CopyBytes(char* to, const char* from, uint64_t n) {
    if (n != 0) {
        // Source and target can overlap: replace shifts the tail within one buffer, and assign may
        // copy from a later part of the same string.
        std::memmove(to, from, n);
    }
}

char* AllocateChars(uint64_t capacity) {
    return static_cast<char*>(qzDefaultAllocator()->Allocate(capacity + 1, 16));
}

}  // namespace

// The delegated default constructor leaves a valid empty inline string, so reserve can copy and
// release the old storage as usual. Up to 15 characters stay inline.
basic_string::basic_string(const char* text, uint64_t length) : basic_string() {
    reserve(length);
    CopyBytes(data_, text, length);
    data_[length] = '\0';
    size_ = length;
}

basic_string::basic_string(const char* text) : basic_string(text, qzTextLength(text)) {}

basic_string::basic_string(uint64_t count, char c) : basic_string() {
    reserve(count);
    std::memset(data_, c, count);
    data_[count] = '\0';
    size_ = count;
}

// The buffer needs room for at least the terminator, which is written at once over whatever was
// there. When the text outgrows the capacity, reserve moves it to the heap and the caller's buffer
// no longer follows the changes.
basic_string::basic_string(NotOwnedStorage, char* buffer, uint64_t capacity) noexcept
    : data_(buffer), size_(0), capacity_(kNotOwnedBit | capacity) {
    inline_[0] = '\0';
    buffer[0] = '\0';
}

basic_string::basic_string(const basic_string& other) : basic_string(other.data_, other.size_) {}

basic_string::basic_string(basic_string&& other) : basic_string() {
    // Taking the pointer would leave data_ aimed at the other object's inline buffer, or at a
    // buffer whose lifetime a caller controls.
    if (!other.owns_storage()) {
        assign(other.data_, other.size_);
        return;
    }
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    // Without the reset both destructors would free the same block.
    other.ResetToInline();
}

basic_string& basic_string::operator=(basic_string&& other) {
    // Moving onto itself would free the storage and then adopt it.
    if (this == &other) {
        return *this;
    }
    if (!other.owns_storage()) {
        return assign(other.data_, other.size_);
    }
    ReleaseStorage();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.ResetToInline();
    return *this;
}

// Leaves data_ and capacity_ as they were, so a caller that goes on using the string must replace
// both right away.
void basic_string::ReleaseStorage() noexcept {
    if (owns_storage()) {
        qzDefaultAllocator()->Free(data_);
    }
}

void basic_string::reserve(uint64_t n) {
    const uint64_t current = capacity();
    if (current >= n) {
        return;
    }
    // From the inline capacity of 15, a request for 16 gives 15 + 7 = 22, while a request for 40
    // gives exactly 40.
    uint64_t grown = current + current / 2;
    if (grown < n) {
        grown = n;
    }
    char* fresh = AllocateChars(grown);
    // The extra byte carries the terminator along, so an empty string copies one byte.
    std::memcpy(fresh, data_, size_ + 1);
    // Must run while data_ and capacity_ still describe the old storage, since it decides by the
    // ownership bit whether to free.
    ReleaseStorage();
    data_ = fresh;
    // Storing the plain number clears the not-owned bit, so the string now frees this block
    // itself.
    capacity_ = grown;
}

basic_string& basic_string::assign(const char* text, uint64_t length) {
    const char* oldData = data_;
    const bool inside = text >= oldData && text < oldData + size_;
    // An offset survives reserve, which may free the block that text points into.
    const uint64_t offset = inside ? static_cast<uint64_t>(text - oldData) : 0;
    reserve(length);
    const char* source = inside ? data_ + offset : text;
    CopyBytes(data_, source, length);
    data_[length] = '\0';
    size_ = length;
    return *this;
}

basic_string& basic_string::assign(uint64_t count, char c) {
    reserve(count);
    std::memset(data_, c, count);
    data_[count] = '\0';
    size_ = count;
    return *this;
}

// Appending two characters from offset 1 of "abc" gives "abcbc": the source is found again at
// data_ + 1 after any growth, and the copy lands at the old end.
basic_string& basic_string::append(const char* text, uint64_t length) {
    const char* oldData = data_;
    const uint64_t oldSize = size_;
    const bool inside = text >= oldData && text < oldData + oldSize;
    const uint64_t offset = inside ? static_cast<uint64_t>(text - oldData) : 0;
    reserve(oldSize + length);
    const char* source = inside ? data_ + offset : text;
    CopyBytes(data_ + oldSize, source, length);
    size_ = oldSize + length;
    data_[size_] = '\0';
    return *this;
}

basic_string& basic_string::append(uint64_t count, char c) {
    reserve(size_ + count);
    std::memset(data_ + size_, c, count);
    size_ += count;
    data_[size_] = '\0';
    return *this;
}

void basic_string::push_back(char c) {
    reserve(size_ + 1);
    data_[size_++] = c;
    data_[size_] = '\0';
}

void basic_string::resize(uint64_t n, char c) {
    if (n > size_) {
        append(n - size_, c);
    } else {
        // Shrinking keeps the storage and its capacity for later growth.
        size_ = n;
        data_[n] = '\0';
    }
}

basic_string& basic_string::replace(uint64_t pos, uint64_t count, const char* text,
                                    uint64_t length) {
    // The position is clamped before the count, so size_ - pos can't wrap below zero. A count of
    // npos then means everything up to the end.
    if (pos > size_) {
        pos = size_;
    }
    if (count > size_ - pos) {
        count = size_ - pos;
    }
    // The range includes the terminator, so a pointer to the string's end also counts as inside.
    // The copy has storage of its own, so the nested call doesn't come back here.
    if (text >= data_ && text < data_ + size_ + 1) {
        // The text lives in this string: work from a copy, the shifts below would move it.
        basic_string copy(text, length);
        return replace(pos, count, copy.data_, copy.size_);
    }
    // Replacing 3 characters at 2 in "abcdef" with "XY" leaves a tail of 1 and a new size of 5:
    // "f" moves from index 5 to 4, giving "abXYf".
    const uint64_t tail = size_ - pos - count;
    const uint64_t newSize = size_ - count + length;
    reserve(newSize);
    // The tail has to move before the new text is written, or a longer text would overwrite it.
    CopyBytes(data_ + pos + length, data_ + pos + count, tail);
    CopyBytes(data_ + pos, text, length);
    size_ = newSize;
    data_[size_] = '\0';
    return *this;
}

void basic_string::swap(basic_string& other) {
    if (this == &other) {
        return;
    }
    // Three moves: heap blocks change hands without copying characters, while text in storage that
    // is not owned is copied.
    basic_string temp(static_cast<basic_string&&>(other));
    other = static_cast<basic_string&&>(*this);
    *this = static_cast<basic_string&&>(temp);
}

uint64_t basic_string::find(const char* text, uint64_t pos, uint64_t length) const {
    // Checking pos first keeps size_ - pos from wrapping, and the second test ensures that pos is
    // at most last below.
    if (pos > size_ || length > size_ - pos) {
        return npos;
    }
    // Empty text matches at pos itself, even when pos equals the size.
    if (length == 0) {
        return pos;
    }
    const uint64_t last = size_ - length;
    for (uint64_t i = pos; i <= last; ++i) {
        if (data_[i] == text[0] && std::memcmp(data_ + i, text, length) == 0) {
            return i;
        }
    }
    return npos;
}

uint64_t basic_string::find(char c, uint64_t pos) const {
    if (pos >= size_) {
        return npos;
    }
    // The terminator is outside the searched range, so looking for '\0' finds only one stored
    // within the text.
    const void* hit = std::memchr(data_ + pos, c, size_ - pos);
    return hit == nullptr ? npos : static_cast<uint64_t>(static_cast<const char*>(hit) - data_);
}

uint64_t basic_string::rfind(const char* text, uint64_t pos, uint64_t length) const {
    if (length > size_) {
        return npos;
    }
    if (length == 0) {
        return pos < size_ ? pos : size_;
    }
    // pos is the latest allowed start, not an end. For "ab" in "ababab" the last fitting start is
    // 4; pos 3 lowers it to 3, and the match is found at 2.
    uint64_t i = size_ - length;
    if (pos < i) {
        i = pos;
    }
    for (;;) {
        if (std::memcmp(data_ + i, text, length) == 0) {
            return i;
        }
        // Tested before the decrement because an unsigned index would wrap below zero.
        if (i == 0) {
            return npos;
        }
        --i;
    }
}

uint64_t basic_string::rfind(char c, uint64_t pos) const {
    if (size_ == 0) {
        return npos;
    }
    uint64_t i = pos < size_ ? pos : size_ - 1;
    for (;;) {
        if (data_[i] == c) {
            return i;
        }
        if (i == 0) {
            return npos;
        }
        --i;
    }
}

uint64_t basic_string::find_first_of(const char* set, uint64_t pos) const {
    for (uint64_t i = pos; i < size_; ++i) {
        // strchr also matches the terminator of set, so a NUL byte in the text has to be excluded
        // separately.
        if (std::strchr(set, data_[i]) != nullptr && data_[i] != '\0') {
            return i;
        }
    }
    return npos;
}

uint64_t basic_string::find_first_not_of(const char* set, uint64_t pos) const {
    for (uint64_t i = pos; i < size_; ++i) {
        // A NUL byte can't be a member of set, so it counts as not being in it.
        if (data_[i] == '\0' || std::strchr(set, data_[i]) == nullptr) {
            return i;
        }
    }
    return npos;
}

uint64_t basic_string::find_last_of(const char* set, uint64_t pos) const {
    if (size_ == 0) {
        return npos;
    }
    // i stays one above the index being examined, which lets the loop stop at 0 without wrapping.
    // With size 4 and pos npos it starts at 4 and looks at index 3.
    for (uint64_t i = (pos < size_ ? pos : size_ - 1) + 1; i > 0; --i) {
        const char c = data_[i - 1];
        if (c != '\0' && std::strchr(set, c) != nullptr) {
            return i - 1;
        }
    }
    return npos;
}

uint64_t basic_string::find_last_not_of(const char* set, uint64_t pos) const {
    if (size_ == 0) {
        return npos;
    }
    for (uint64_t i = (pos < size_ ? pos : size_ - 1) + 1; i > 0; --i) {
        const char c = data_[i - 1];
        if (c == '\0' || std::strchr(set, c) == nullptr) {
            return i - 1;
        }
    }
    return npos;
}

basic_string basic_string::substr(uint64_t pos, uint64_t count) const {
    if (pos >= size_) {
        return basic_string();
    }
    if (count > size_ - pos) {
        count = size_ - pos;
    }
    return basic_string(data_ + pos, count);
}

int basic_string::compare(const char* text, uint64_t length) const {
    const uint64_t shorter = size_ < length ? size_ : length;
    if (shorter != 0) {
        // memcmp compares unsigned bytes, so those above 0x7F sort after ASCII. Callers may rely
        // only on the sign of the result.
        const int byBytes = std::memcmp(data_, text, shorter);
        if (byBytes != 0) {
            return byBytes;
        }
    }
    return size_ < length ? -1 : (size_ > length ? 1 : 0);
}

basic_string operator+(const char* left, const basic_string& right) {
    basic_string temp(left);
    temp.append(right.data(), right.size());
    // Building the result from the text drops spare capacity: 20 characters plus 3 grow temp to 22
    // and then 33, but the result gets 23.
    return basic_string(temp.data(), temp.size());
}

basic_string operator+(const basic_string& left, const basic_string& right) {
    basic_string temp(left);
    temp.append(right.data(), right.size());
    return basic_string(temp.data(), temp.size());
}

basic_string operator+(const basic_string& left, const char* right) {
    basic_string temp(left);
    temp.append(right);
    return basic_string(temp.data(), temp.size());
}

basic_string operator+(const basic_string& left, char right) {
    basic_string temp(left);
    temp.push_back(right);
    return basic_string(temp.data(), temp.size());
}

basic_string operator+(char left, const basic_string& right) {
    // The count comes first: one copy of the character.
    basic_string temp(1, left);
    temp.append(right.data(), right.size());
    return basic_string(temp.data(), temp.size());
}

// Runs the destructors only; the memory of the array itself stays with the caller.
void DestroyStringRange(basic_string* first, basic_string* last) {
    for (; first != last; ++first) {
        first->~basic_string();
    }
}

basic_string* StringRangeCopy(const basic_string* first, const basic_string* last,
                              basic_string* dest) {
    for (; first != last; ++first, ++dest) {
        // dest must be raw memory: constructing over a live string would lose its heap block
        // without freeing it.
        new (dest) basic_string(*first);
    }
    return dest;
}

// Works from the front, so dest must not start inside the source range after first, or sources
// would be overwritten before they are read.
basic_string* StringRangeAssign(const basic_string* first, const basic_string* last,
                                basic_string* dest) {
    for (; first != last; ++first, ++dest) {
        *dest = *first;
    }
    return dest;
}

}  // namespace qel
