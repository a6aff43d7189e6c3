#pragma once

// qzCopyableFunction<R(Args...)>: type-erased, copyable callable in 40 bytes.
//
// The first word tells where the callable's holder is:
//   1                 empty
//   even              the holder lives inline; the word is its table pointer
//   odd, other than 1 the holder lives on the heap at (word - 1)
// A holder goes inline when it is movable (its callable's move cannot fail), at most 40 bytes
// and at most 8-aligned; otherwise it takes Allocate(size, 16) from qzDefaultAllocator. Holders
// that are not movable (anything holding a qel::basic_string, whose move may allocate) are
// handed over by pointer when the function object moves.

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/qz/allocator.h"

struct qzFunctionStorageRequirement {
    uint64_t size;
    uint64_t alignment;
    bool movable;
};

template <class R, class... Args>
class _qzFunctionImpl {
public:
    virtual ~_qzFunctionImpl() {}
    virtual R Invoke(Args... args) = 0;
    virtual void GetStorageRequirement(qzFunctionStorageRequirement* requirement) const = 0;
    // Only called on holders that report themselves movable.
    virtual void MoveTo(void* storage) = 0;
};

template <class R, class... Args>
class _qzCopyableFunctionImpl : public _qzFunctionImpl<R, Args...> {
public:
    virtual void CopyTo(void* storage) const = 0;
    virtual void* GetTarget() = 0;
    virtual const std::type_info& GetTargetType() const = 0;
};

// Holds the callable directly after the holder's table pointer; an empty callable takes no room.
template <class F, int Kind, bool Empty = std::is_empty<F>::value && !std::is_final<F>::value>
class _qzFunctionObjectStorage {
public:
    template <class G>
    explicit _qzFunctionObjectStorage(G&& g) : object_(std::forward<G>(g)) {}
    F& Object() { return object_; }
    const F& Object() const { return object_; }

private:
    F object_;
};

template <class F, int Kind>
class _qzFunctionObjectStorage<F, Kind, true> : private F {
public:
    template <class G>
    explicit _qzFunctionObjectStorage(G&& g) : F(std::forward<G>(g)) {}
    F& Object() { return *this; }
    const F& Object() const { return *this; }
};

template <class F, class R, class... Args>
class _qzCopyableFunctionObjectImpl final : public _qzCopyableFunctionImpl<R, Args...>,
                                            private _qzFunctionObjectStorage<F, 1> {
    using Storage = _qzFunctionObjectStorage<F, 1>;

public:
    static constexpr bool kMovable = std::is_nothrow_move_constructible<F>::value;

    template <class G>
    explicit _qzCopyableFunctionObjectImpl(G&& g) : Storage(std::forward<G>(g)) {}
    _qzCopyableFunctionObjectImpl(const _qzCopyableFunctionObjectImpl& other)
        : Storage(other.Storage::Object()) {}
    _qzCopyableFunctionObjectImpl(_qzCopyableFunctionObjectImpl&& other) noexcept(kMovable)
        : Storage(std::move(other.Storage::Object())) {}

    R Invoke(Args... args) override {
        return static_cast<R>(Storage::Object()(std::forward<Args>(args)...));
    }
    void GetStorageRequirement(qzFunctionStorageRequirement* requirement) const override {
        requirement->size = sizeof(_qzCopyableFunctionObjectImpl);
        requirement->alignment = alignof(_qzCopyableFunctionObjectImpl);
        requirement->movable = kMovable;
    }
    void MoveTo(void* storage) override {
        MoveToImpl(storage, std::integral_constant<bool, kMovable>());
    }
    void CopyTo(void* storage) const override {
        new (storage) _qzCopyableFunctionObjectImpl(*this);
    }
    void* GetTarget() override { return &Storage::Object(); }
    const std::type_info& GetTargetType() const override { return typeid(F); }

private:
    void MoveToImpl(void* storage, std::true_type) {
        new (storage) _qzCopyableFunctionObjectImpl(std::move(*this));
    }
    // Never called: the function object hands such holders over by pointer.
    void MoveToImpl(void*, std::false_type) {}
};

template <class Signature>
class qzCopyableFunction;

template <class R, class... Args>
class qzCopyableFunction<R(Args...)> {
    using Impl = _qzCopyableFunctionImpl<R, Args...>;

    template <class F>
    using EnableIfCallable = typename std::enable_if<
        !std::is_same<typename std::decay<F>::type, qzCopyableFunction>::value &&
        !std::is_same<typename std::decay<F>::type, std::nullptr_t>::value>::type;

public:
    static constexpr uint64_t kInlineSize = 40;
    static constexpr uint64_t kInlineAlignment = 8;
    static constexpr uintptr_t kEmptyWord = 1;

    // A handler-table entry: an 8-byte key and its function object.
    struct Entry {
        uint64_t key;
        qzCopyableFunction function;
    };

    // Releases the heap block of a failed holder construction unless disarmed.
    struct StorageGuard {
        qzCopyableFunction* owner;
        bool armed;
        ~StorageGuard() {
            if (armed) {
                owner->ReleaseStorage();
            }
        }
    };

    qzCopyableFunction() noexcept { SetWord(kEmptyWord); }
    qzCopyableFunction(std::nullptr_t) noexcept { SetWord(kEmptyWord); }  // NOLINT

    template <class F, class = EnableIfCallable<F>>
    qzCopyableFunction(F&& f) {  // NOLINT(google-explicit-constructor): callables convert
        SetWord(kEmptyWord);
        using Callable = typename std::decay<F>::type;
        if (IsNullCallable(f)) {
            return;
        }
        using Holder = _qzCopyableFunctionObjectImpl<Callable, R, Args...>;
        constexpr bool fitsInline = Holder::kMovable && sizeof(Holder) <= kInlineSize &&
                                    alignof(Holder) <= kInlineAlignment;
        void* storage = fitsInline ? static_cast<void*>(storage_) : TakeHeap(sizeof(Holder));
        StorageGuard guard{this, !fitsInline};
        new (storage) Holder(std::forward<F>(f));
        guard.armed = false;
    }

    qzCopyableFunction(const qzCopyableFunction& other) {
        SetWord(kEmptyWord);
        const Impl* source = other.Holder();
        if (source == nullptr) {
            return;
        }
        qzFunctionStorageRequirement requirement;
        source->GetStorageRequirement(&requirement);
        const bool fitsInline = requirement.movable && FitsInline(requirement);
        void* storage = fitsInline ? static_cast<void*>(storage_) : TakeHeap(requirement.size);
        StorageGuard guard{this, !fitsInline};
        source->CopyTo(storage);
        guard.armed = false;
    }

    qzCopyableFunction(qzCopyableFunction&& other) noexcept {
        SetWord(kEmptyWord);
        MoveFrom(other);
    }

    ~qzCopyableFunction() { Reset(); }

    qzCopyableFunction& operator=(qzCopyableFunction&& other) noexcept {
        // Moving onto itself would destroy the callable it is about to keep.
        if (this == &other) {
            return *this;
        }
        Reset();
        MoveFrom(other);
        return *this;
    }

    qzCopyableFunction& operator=(const qzCopyableFunction& other) {
        if (this != &other) {
            qzCopyableFunction copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    qzCopyableFunction& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    template <class F, class = EnableIfCallable<F>>
    qzCopyableFunction& operator=(F&& f) {
        qzCopyableFunction temp(std::forward<F>(f));
        *this = std::move(temp);
        return *this;
    }

    void swap(qzCopyableFunction& other) noexcept {
        if (this == &other) {
            return;
        }
        qzCopyableFunction temp(std::move(*this));
        *this = std::move(other);
        other = std::move(temp);
    }

    // Calling an empty function object does nothing (and returns a value-initialised result);
    // callers are expected to test first.
    R operator()(Args... args) const {
        Impl* holder = const_cast<qzCopyableFunction*>(this)->Holder();
        if (holder == nullptr) {
            return EmptyResult(std::is_void<R>());
        }
        return holder->Invoke(std::forward<Args>(args)...);
    }

    bool empty() const noexcept { return Word() == kEmptyWord; }
    explicit operator bool() const noexcept { return !empty(); }
    bool is_inline() const noexcept { return (Word() & 1) == 0; }
    bool on_heap() const noexcept { return (Word() & 1) != 0 && Word() != kEmptyWord; }
    // The raw first word (see the header comment).
    uintptr_t first_word() const noexcept { return Word(); }

    template <class F>
    F* target() noexcept {
        Impl* holder = Holder();
        if (holder == nullptr || holder->GetTargetType() != typeid(F)) {
            return nullptr;
        }
        return static_cast<F*>(holder->GetTarget());
    }
    const std::type_info& target_type() const noexcept {
        const Impl* holder = Holder();
        return holder == nullptr ? typeid(void) : holder->GetTargetType();
    }

    // Frees the heap block (odd first word) and marks the object empty. The holder must already
    // be destroyed.
    void ReleaseStorage() noexcept {
        const uintptr_t word = Word();
        if ((word & 1) != 0 && word != kEmptyWord) {
            qzDefaultAllocator()->Free(reinterpret_cast<void*>(word - 1));
        }
        SetWord(kEmptyWord);
    }

    // Destroys the filled entries of [first, last) and leaves every entry empty.
    static void DestroyEntries(Entry* first, Entry* last) noexcept {
        for (; first != last; ++first) {
            first->function.Reset();
        }
    }

private:
    static bool FitsInline(const qzFunctionStorageRequirement& r) {
        return r.size <= kInlineSize && r.alignment <= kInlineAlignment;
    }
    template <class F>
    static bool IsNullCallable(const F& f) {
        if constexpr (std::is_pointer<F>::value || std::is_member_pointer<F>::value) {
            return f == nullptr;
        } else {
            return false;
        }
    }
    static R EmptyResult(std::true_type) {}
    static R EmptyResult(std::false_type) {
        if constexpr (std::is_default_constructible<R>::value) {
            return R();
        } else {
            // No value to give: an empty function object of such a signature must not be called.
            __builtin_trap();
        }
    }

    uintptr_t Word() const noexcept {
        uintptr_t word;
        std::memcpy(&word, storage_, sizeof(word));
        return word;
    }
    void SetWord(uintptr_t word) noexcept { std::memcpy(storage_, &word, sizeof(word)); }

    Impl* Holder() noexcept {
        const uintptr_t word = Word();
        if (word == kEmptyWord) {
            return nullptr;
        }
        if ((word & 1) != 0) {
            return reinterpret_cast<Impl*>(word - 1);
        }
        return std::launder(reinterpret_cast<Impl*>(storage_));
    }
    const Impl* Holder() const noexcept { return const_cast<qzCopyableFunction*>(this)->Holder(); }

    void* TakeHeap(uint64_t size) {
        void* block = qzDefaultAllocator()->Allocate(size, 16);
        SetWord(reinterpret_cast<uintptr_t>(block) + 1);
        return block;
    }

    void Reset() noexcept {
        if (Impl* holder = Holder()) {
            holder->~Impl();
            ReleaseStorage();
        }
    }

    // Expects this object empty.
    void MoveFrom(qzCopyableFunction& other) noexcept {
        Impl* source = other.Holder();
        if (source == nullptr) {
            return;
        }
        qzFunctionStorageRequirement requirement;
        source->GetStorageRequirement(&requirement);
        const bool fitsInline = FitsInline(requirement);
        if (requirement.movable && (fitsInline || other.is_inline())) {
            void* storage = fitsInline ? static_cast<void*>(storage_) : TakeHeap(requirement.size);
            source->MoveTo(storage);
            source->~Impl();
            other.ReleaseStorage();
            return;
        }
        SetWord(other.Word());
        other.SetWord(kEmptyWord);
    }

    alignas(8) unsigned char storage_[40];
};

template <class Signature>
void swap(qzCopyableFunction<Signature>& a, qzCopyableFunction<Signature>& b) noexcept {
    a.swap(b);
}
