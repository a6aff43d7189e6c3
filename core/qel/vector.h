#pragma once

// qel::vector<T>: the system's growable array.
//
// Layout: items pointer, count, capacity word. Bit 63 of the capacity word is set while the
// vector sits on storage it does not own; bits 0-62 are the capacity in elements. Owned storage
// comes from qzDefaultAllocator with alignment 16 and holds exactly capacity elements. The
// empty vector is {null, 0, 0}.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "core/qz/allocator.h"

namespace qel {

template <class T>
class vector {
public:
    using value_type = T;
    using size_type = uint64_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    static constexpr uint64_t kNotOwnedBit = static_cast<uint64_t>(1) << 63;

    // Tag for a vector that sits on a caller's buffer of capacity elements and never frees it.
    struct NotOwnedStorage {};

    vector() noexcept : items_(nullptr), count_(0), capacity_(0) {}
    vector(NotOwnedStorage, T* buffer, uint64_t capacity) noexcept
        : items_(buffer), count_(0), capacity_(kNotOwnedBit | capacity) {}
    explicit vector(uint64_t count) : vector() { resize(count); }
    vector(uint64_t count, const T& value) : vector() { resize(count, value); }
    vector(std::initializer_list<T> values) : vector() {
        TakeExactly(values.size());
        for (const T& v : values) {
            new (items_ + count_) T(v);
            ++count_;
        }
    }
    // Always takes storage of exactly the source's count, even for an empty source.
    vector(const vector& other) : vector() {
        TakeExactly(other.count_);
        for (uint64_t i = 0; i < other.count_; ++i) {
            new (items_ + i) T(other.items_[i]);
            count_ = i + 1;
        }
    }
    vector(vector&& other) : vector() { MoveFrom(other); }
    ~vector() { FreeStorage(); }

    vector& operator=(const vector& other) {
        if (this == &other) {
            return *this;
        }
        const uint64_t n = other.count_;
        if (count_ < n && capacity() < n) {
            DestroyAll();
            Deallocate();
            TakeExactly(n);
            for (uint64_t i = 0; i < n; ++i) {
                new (items_ + i) T(other.items_[i]);
                count_ = i + 1;
            }
        } else if (count_ < n) {
            for (uint64_t i = 0; i < count_; ++i) {
                items_[i] = other.items_[i];
            }
            for (uint64_t i = count_; i < n; ++i) {
                new (items_ + i) T(other.items_[i]);
                count_ = i + 1;
            }
        } else {
            for (uint64_t i = 0; i < n; ++i) {
                items_[i] = other.items_[i];
            }
            for (uint64_t i = n; i < count_; ++i) {
                items_[i].~T();
            }
        }
        count_ = n;
        return *this;
    }

    vector& operator=(vector&& other) {
        // Moving onto itself would free the storage it is about to keep.
        if (this == &other) {
            return *this;
        }
        DestroyAll();
        MoveFrom(other);
        return *this;
    }

    vector& operator=(std::initializer_list<T> values) {
        vector copy(values);
        *this = std::move(copy);
        return *this;
    }

    // Appends one element; value may refer to an element of this vector.
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (count_ == capacity()) {
            const uint64_t cap = capacity();
            uint64_t grown = cap + cap / 2;
            if (grown < cap + 1) {
                grown = cap + 1;
            }
            T* fresh = Allocate(grown);
            // Built before the old elements move, so arguments that refer into the old storage
            // are still intact.
            new (fresh + count_) T(std::forward<Args>(args)...);
            Relocate(fresh);
            items_ = fresh;
            capacity_ = grown;
        } else {
            new (items_ + count_) T(std::forward<Args>(args)...);
        }
        ++count_;
        return items_[count_ - 1];
    }

    void pop_back() {
        if (count_ != 0) {
            items_[--count_].~T();
        }
    }

    void reserve(uint64_t n) {
        const uint64_t cap = capacity();
        if (cap >= n) {
            return;
        }
        uint64_t grown = cap + cap / 2;
        if (grown < n) {
            grown = n;
        }
        T* fresh = Allocate(grown);
        Relocate(fresh);
        items_ = fresh;
        capacity_ = grown;
    }

    // New elements are value-initialised (zero for plain types).
    void resize(uint64_t n) {
        if (n <= count_) {
            Truncate(n);
            return;
        }
        reserve(n);
        // Through a local pointer and with the count stored once: a char store may alias the
        // vector's own members, which would make the compiler reload them for every element.
        T* items = items_;
        if (std::is_trivially_default_constructible<T>::value) {
            std::memset(static_cast<void*>(items + count_), 0,
                        static_cast<size_t>((n - count_) * sizeof(T)));
        } else {
            for (uint64_t i = count_; i < n; ++i) {
                new (items + i) T();
            }
        }
        count_ = n;
    }
    // Grows to n elements without initialising the new ones, for a caller that overwrites them
    // at once (plain element types only); shrinking is as resize.
    void resize_uninitialized(uint64_t n) {
        static_assert(std::is_trivially_default_constructible<T>::value &&
                          std::is_trivially_destructible<T>::value,
                      "only for plain element types");
        if (n > count_) {
            reserve(n);
        }
        count_ = n;
    }
    void resize(uint64_t n, const T& value) {
        if (n <= count_) {
            Truncate(n);
            return;
        }
        if (n > capacity()) {
            T copy(value);  // value may be an element of this vector
            reserve(n);
            for (uint64_t i = count_; i < n; ++i) {
                new (items_ + i) T(copy);
                count_ = i + 1;
            }
            return;
        }
        for (uint64_t i = count_; i < n; ++i) {
            new (items_ + i) T(value);
            count_ = i + 1;
        }
    }

    void clear() noexcept { Truncate(0); }

    // Inserts before pos; value may refer to an element of this vector.
    T* insert(const T* pos, const T& value) {
        const uint64_t index = static_cast<uint64_t>(pos - items_);
        T copy(value);
        return InsertAt(index, std::move(copy));
    }
    T* insert(const T* pos, T&& value) {
        const uint64_t index = static_cast<uint64_t>(pos - items_);
        T moved(std::move(value));
        return InsertAt(index, std::move(moved));
    }

    T* erase(const T* pos) { return erase(pos, pos + 1); }
    T* erase(const T* first, const T* last) {
        const uint64_t from = static_cast<uint64_t>(first - items_);
        const uint64_t to = static_cast<uint64_t>(last - items_);
        if (from >= to) {
            return items_ + from;
        }
        uint64_t w = from;
        for (uint64_t r = to; r < count_; ++r, ++w) {
            items_[w] = std::move(items_[r]);
        }
        Truncate(w);
        return items_ + from;
    }

    void swap(vector& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(count_, other.count_);
        std::swap(capacity_, other.capacity_);
    }

    // Destroys the elements, frees the storage when owned and leaves {null, 0, 0}.
    void FreeStorage() noexcept {
        DestroyAll();
        Deallocate();
        items_ = nullptr;
        count_ = 0;
        capacity_ = 0;
    }

    uint64_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    uint64_t capacity() const noexcept { return capacity_ & ~kNotOwnedBit; }
    bool owns_storage() const noexcept { return (capacity_ & kNotOwnedBit) == 0; }
    uint64_t capacity_word() const noexcept { return capacity_; }

    T* data() noexcept { return items_; }
    const T* data() const noexcept { return items_; }
    T* begin() noexcept { return items_; }
    T* end() noexcept { return items_ + count_; }
    const T* begin() const noexcept { return items_; }
    const T* end() const noexcept { return items_ + count_; }
    T& operator[](uint64_t i) noexcept { return items_[i]; }
    const T& operator[](uint64_t i) const noexcept { return items_[i]; }
    T& front() noexcept { return items_[0]; }
    const T& front() const noexcept { return items_[0]; }
    T& back() noexcept { return items_[count_ - 1]; }
    const T& back() const noexcept { return items_[count_ - 1]; }

private:
    static T* Allocate(uint64_t n) {
        return static_cast<T*>(qzDefaultAllocator()->Allocate(n * sizeof(T), 16));
    }
    void Deallocate() noexcept {
        if (owns_storage() && items_ != nullptr) {
            qzDefaultAllocator()->Free(items_);
        }
    }
    void TakeExactly(uint64_t n) {
        items_ = Allocate(n);
        count_ = 0;
        capacity_ = n;
    }
    void DestroyAll() noexcept { Truncate(0); }
    void Truncate(uint64_t n) noexcept {
        if (!std::is_trivially_destructible<T>::value) {
            for (uint64_t i = n; i < count_; ++i) {
                items_[i].~T();
            }
        }
        count_ = n;
    }
    // Moves the elements into fresh storage and frees the old one when owned.
    void Relocate(T* fresh) {
        for (uint64_t i = 0; i < count_; ++i) {
            new (fresh + i) T(std::move(items_[i]));
            items_[i].~T();
        }
        Deallocate();
    }
    // Expects no live elements of its own. Takes the source's owned storage; otherwise moves the
    // elements across, into its own storage when that is large enough.
    void MoveFrom(vector& other) {
        if (other.owns_storage()) {
            Deallocate();
            items_ = other.items_;
            count_ = other.count_;
            capacity_ = other.capacity_;
            other.items_ = nullptr;
            other.count_ = 0;
            other.capacity_ = 0;
            return;
        }
        count_ = 0;
        if (items_ == nullptr || capacity() < other.count_) {
            Deallocate();
            TakeExactly(other.count_);
        }
        for (uint64_t i = 0; i < other.count_; ++i) {
            new (items_ + i) T(std::move(other.items_[i]));
            count_ = i + 1;
        }
    }
    T* InsertAt(uint64_t index, T&& value) {
        if (index >= count_) {
            emplace_back(std::move(value));
            return items_ + count_ - 1;
        }
        emplace_back(std::move(items_[count_ - 1]));
        for (uint64_t i = count_ - 2; i > index; --i) {
            items_[i] = std::move(items_[i - 1]);
        }
        items_[index] = std::move(value);
        return items_ + index;
    }

    T* items_;
    uint64_t count_;
    uint64_t capacity_;
};

template <class T>
bool operator==(const vector<T>& a, const vector<T>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (uint64_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) {
            return false;
        }
    }
    return true;
}
template <class T>
bool operator!=(const vector<T>& a, const vector<T>& b) {
    return !(a == b);
}

}  // namespace qel
