/*
 * Maps keys to values by masking a key's hash to a bucket and walking that bucket's chain.
 * operator[] and emplace go through FindOrInsert, which creates the bucket array on demand, links
 * a new node at the head of its chain and calls Rehash when the load grows too high. Rehash
 * relinks the existing nodes instead of copying them, so pointers to values survive growth, while
 * iterators, which remember a bucket index, may lose their place. Copying a map inserts its
 * elements one by one; moving hands over the whole table.
 */
#pragma once

// qel::unordered_map<K, V>: hashed container with singly linked bucket chains.
//
// The bucket count is a power of two, at least 8; the bucket array is taken only at the first
// insertion (a map that is never filled costs no allocation) and doubles whenever the element
// count per bucket exceeds the maximum load factor (1.0). String keys hash with MurmurHash3_64
// (start value 0), 64-bit keys and pointers with the MurmurHash3 finalizer. Nodes and the bucket
// array come from qzDefaultAllocator with alignment 16.

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/qel/pair.h"
#include "core/qel/string.h"
#include "core/qz/allocator.h"
#include "core/qz/murmur_hash.h"

namespace qel {

// Left undefined, so a key type without a specialization below fails to compile unless the map is
// given its own Hash.
template <class K, class Enable = void>
struct hash;

template <>
struct hash<basic_string> {
    uint64_t operator()(const basic_string& key) const {
        return MurmurHash3_64(key.data(), key.size(), 0);
    }
};

template <class K>
struct hash<K,
            typename std::enable_if<std::is_integral<K>::value || std::is_enum<K>::value>::type> {
    // The cast sign-extends negative keys, so -1 hashes alike as a 32-bit and as a 64-bit integer.
    uint64_t operator()(K key) const { return MurmurHash3_Fmix64(static_cast<uint64_t>(key)); }
};

// Hashes the address, not what it points to. With const char* keys, equal texts at different
// addresses are therefore different keys.
template <class K>
struct hash<K*> {
    uint64_t operator()(K* key) const {
        return MurmurHash3_Fmix64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)));
    }
};

template <class K>
struct equal_to {
    bool operator()(const K& a, const K& b) const { return a == b; }
};

template <class K, class V, class Hash = hash<K>, class Equal = equal_to<K>>
class unordered_map {
    // Nodes are allocated raw: FindOrInsert constructs only value in place and sets next by
    // assignment, and DestroyNode undoes just that.
    struct Node {
        Node* next;
        pair<const K, V> value;
    };

public:
    using key_type = K;
    using mapped_type = V;
    using value_type = pair<const K, V>;
    using size_type = uint64_t;

    static constexpr uint64_t kMinimumBuckets = 8;

    // Walks one chain to its end and then looks for the next bucket that has a node. The order
    // follows the hashes and the chain links, not the order of insertion, and can change when the
    // map grows.
    template <bool Const>
    class Iterator {
        using MapPtr = typename std::conditional<Const, const unordered_map*, unordered_map*>::type;
        using Ref = typename std::conditional<Const, const value_type&, value_type&>::type;
        using Ptr = typename std::conditional<Const, const value_type*, value_type*>::type;

    public:
        Iterator() : map_(nullptr), bucket_(0), node_(nullptr) {}
        Iterator(MapPtr map, uint64_t bucket, Node* node)
            : map_(map), bucket_(bucket), node_(node) {}
        // Enabled only for the const form, so a const_iterator can't turn back into an iterator.
        template <bool C = Const, class = typename std::enable_if<C>::type>
        Iterator(const Iterator<false>& other)  // NOLINT: iterator converts to const_iterator
            : map_(other.map_), bucket_(other.bucket_), node_(other.node_) {}
        Ref operator*() const { return node_->value; }
        Ptr operator->() const { return &node_->value; }
        Iterator& operator++() {
            node_ = node_->next;
            if (node_ == nullptr) {
                SkipEmpty(bucket_ + 1);
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        // Only the node is compared. Each end iterator holds a null node, so it equals another
        // whatever bucket it carries.
        bool operator==(const Iterator& o) const { return node_ == o.node_; }
        bool operator!=(const Iterator& o) const { return node_ != o.node_; }

    private:
        friend class unordered_map;
        void SkipEmpty(uint64_t from) {
            for (bucket_ = from; bucket_ < map_->bucketCount_; ++bucket_) {
                // bucketCount_ is 8 even before the array exists, so the array pointer has to be
                // tested as well.
                if (map_->buckets_ != nullptr && map_->buckets_[bucket_] != nullptr) {
                    node_ = map_->buckets_[bucket_];
                    return;
                }
            }
            // No later bucket has a node: the iterator becomes equal to end().
            node_ = nullptr;
        }

        MapPtr map_;
        uint64_t bucket_;
        Node* node_;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    unordered_map() noexcept
        : bucketCount_(kMinimumBuckets), buckets_(nullptr), count_(0), maxLoadFactor_(1.0f) {}
    unordered_map(const unordered_map& other) : unordered_map() { CopyFrom(other); }
    unordered_map(unordered_map&& other) noexcept : unordered_map() { TakeFrom(other); }
    ~unordered_map() { FreeAll(); }

    unordered_map& operator=(const unordered_map& other) {
        if (this != &other) {
            FreeAll();
            CopyFrom(other);
        }
        return *this;
    }
    unordered_map& operator=(unordered_map&& other) noexcept {
        if (this != &other) {
            FreeAll();
            TakeFrom(other);
        }
        return *this;
    }

    // Find-or-insert: a new key gets a value-initialised value (0.0 for numbers).
    V& operator[](const K& key) { return *FindOrInsert(key); }

    // An existing key keeps its value and the one passed in is dropped. V must be
    // default-constructible and assignable, since the node is first made with V().
    pair<iterator, bool> emplace(const K& key, V value) {
        const uint64_t before = count_;
        V* slot = FindOrInsert(key);
        const bool inserted = count_ != before;
        if (inserted) {
            *slot = std::move(value);
        }
        // The bucket is looked up afresh because the insertion may have rehashed the table.
        return pair<iterator, bool>(find(key), inserted);
    }

    // Lookup without insertion; allocates nothing.
    iterator find(const K& key) {
        if (buckets_ == nullptr) {
            return end();
        }
        const uint64_t bucket = BucketOf(key);
        for (Node* n = buckets_[bucket]; n != nullptr; n = n->next) {
            if (equal_(n->value.first, key)) {
                return iterator(this, bucket, n);
            }
        }
        return end();
    }
    // The cast is harmless because the non-const find changes nothing; its result converts to a
    // const_iterator.
    const_iterator find(const K& key) const { return const_cast<unordered_map*>(this)->find(key); }
    uint64_t count(const K& key) const { return find(key) == end() ? 0 : 1; }
    bool contains(const K& key) const { return count(key) != 0; }

    uint64_t erase(const K& key) {
        if (buckets_ == nullptr) {
            return 0;
        }
        // link addresses the pointer that leads to n, either the bucket head or the previous
        // node's next, so both cases unlink the same way.
        Node** link = &buckets_[BucketOf(key)];
        for (Node* n = *link; n != nullptr; link = &n->next, n = n->next) {
            if (equal_(n->value.first, key)) {
                *link = n->next;
                DestroyNode(n);
                --count_;
                return 1;
            }
        }
        return 0;
    }
    // it must refer to an element, not to end().
    iterator erase(const_iterator it) {
        iterator next(this, it.bucket_, it.node_);
        // The step forward has to come before the erase, which frees the node it reads.
        ++next;
        // The key passed here lies inside the node about to be freed; erase(key) doesn't read it
        // again after DestroyNode.
        erase(it.node_->value.first);
        return next;
    }

    // Removes every node; the bucket array is kept.
    void clear() noexcept {
        if (buckets_ == nullptr) {
            return;
        }
        for (uint64_t i = 0; i < bucketCount_; ++i) {
            Node* n = buckets_[i];
            while (n != nullptr) {
                // Read before the node is freed.
                Node* next = n->next;
                DestroyNode(n);
                n = next;
            }
            buckets_[i] = nullptr;
        }
        count_ = 0;
    }

    // Ensures at least `minimum` buckets and enough for the load factor; creates the array when
    // it does not exist yet.
    void Rehash(uint64_t minimum) {
        const float quotient = static_cast<float>(count_) / maxLoadFactor_;
        uint64_t needed = static_cast<uint64_t>(quotient);
        // Rounds the truncated quotient up. With a factor of 2.0, 9 elements give 4.5, cut to 4; 9
        // is more than 8, so 5 buckets are needed.
        if (static_cast<float>(count_) > static_cast<float>(needed) * maxLoadFactor_) {
            ++needed;
        }
        if (needed < minimum) {
            needed = minimum;
        }
        // Starts from the minimum, not the present count, so a call can also shrink the table: 3
        // elements in 32 buckets with a minimum of 0 end up in 8.
        uint64_t fresh = kMinimumBuckets;
        while (fresh < needed) {
            fresh *= 2;
        }
        // The count alone is not enough: the first call asks for the 8 buckets already recorded,
        // though no array exists yet.
        if (fresh == bucketCount_ && buckets_ != nullptr) {
            return;
        }
        Node** array =
            static_cast<Node**>(qzDefaultAllocator()->Allocate(fresh * sizeof(Node*), 16));
        // Empty chains are null heads, and the relinking below reads each head before it sets it.
        std::memset(array, 0, fresh * sizeof(Node*));
        if (buckets_ != nullptr) {
            for (uint64_t i = 0; i < bucketCount_; ++i) {
                Node* n = buckets_[i];
                while (n != nullptr) {
                    Node* next = n->next;
                    // Uses the new mask, since bucketCount_ still describes the old array here.
                    const uint64_t b = hash_(n->value.first) & (fresh - 1);
                    // Each node goes to the head of its new chain, so nodes that stay together
                    // come out in reverse order.
                    n->next = array[b];
                    array[b] = n;
                    n = next;
                }
            }
            qzDefaultAllocator()->Free(buckets_);
        }
        buckets_ = array;
        bucketCount_ = fresh;
    }

    iterator begin() noexcept {
        iterator it(this, 0, nullptr);
        it.SkipEmpty(0);
        return it;
    }
    iterator end() noexcept { return iterator(this, bucketCount_, nullptr); }
    const_iterator begin() const noexcept {
        const_iterator it(this, 0, nullptr);
        it.SkipEmpty(0);
        return it;
    }
    const_iterator end() const noexcept { return const_iterator(this, bucketCount_, nullptr); }

    uint64_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    uint64_t bucket_count() const noexcept { return bucketCount_; }
    bool has_buckets() const noexcept { return buckets_ != nullptr; }
    float max_load_factor() const noexcept { return maxLoadFactor_; }

private:
    // The mask works as a remainder only because the bucket count is a power of two: with 8
    // buckets, hash 0x2D & 7 gives bucket 5.
    uint64_t BucketOf(const K& key) const { return hash_(key) & (bucketCount_ - 1); }

    // Returns a pointer to the value inside its node, valid until that element is erased or the
    // map is cleared, freed or assigned to.
    V* FindOrInsert(const K& key) {
        if (buckets_ == nullptr) {
            Rehash(bucketCount_);
        }
        const uint64_t bucket = BucketOf(key);
        for (Node* n = buckets_[bucket]; n != nullptr; n = n->next) {
            if (equal_(n->value.first, key)) {
                return &n->value.second;
            }
        }
        Node* node = static_cast<Node*>(qzDefaultAllocator()->Allocate(sizeof(Node), 16));
        new (&node->value) value_type(key, V());
        node->next = buckets_[bucket];
        buckets_[bucket] = node;
        ++count_;
        // The eighth element in 8 buckets gives 1.0 and stays; the ninth gives 1.125 and doubles
        // the table to 16.
        if (static_cast<float>(count_) / static_cast<float>(bucketCount_) > maxLoadFactor_) {
            Rehash(bucketCount_ * 2);
        }
        // Still valid after Rehash, which changes the links but doesn't move nodes.
        return &node->value.second;
    }

    static void DestroyNode(Node* n) noexcept {
        n->value.~value_type();
        qzDefaultAllocator()->Free(n);
    }

    // Returns the map to its unfilled state, ready for CopyFrom, TakeFrom or a new insertion; the
    // load factor is left alone.
    void FreeAll() noexcept {
        clear();
        if (buckets_ != nullptr) {
            qzDefaultAllocator()->Free(buckets_);
        }
        buckets_ = nullptr;
        bucketCount_ = kMinimumBuckets;
        count_ = 0;
    }

    // Expects this map freshly reset.
    void CopyFrom(const unordered_map& other) {
        maxLoadFactor_ = other.maxLoadFactor_;
        for (const_iterator it = other.begin(); it != other.end(); ++it) {
            (*this)[it->first] = it->second;
        }
    }
    // This map must hold no nodes or array, as its pointers are overwritten without being freed.
    // Iterators taken from the source still refer to the source map.
    void TakeFrom(unordered_map& other) noexcept {
        bucketCount_ = other.bucketCount_;
        buckets_ = other.buckets_;
        count_ = other.count_;
        maxLoadFactor_ = other.maxLoadFactor_;
        // The source is left empty but usable, and its destructor finds nothing to free.
        other.bucketCount_ = kMinimumBuckets;
        other.buckets_ = nullptr;
        other.count_ = 0;
    }

    // Stays a valid power of two even while buckets_ is null, so the first Rehash can take it as
    // its minimum.
    uint64_t bucketCount_;
    Node** buckets_;
    uint64_t count_;
    float maxLoadFactor_;
    // A Hash or Equal without data members, like the defaults, need not take any room in the map.
    [[no_unique_address]] Hash hash_;
    [[no_unique_address]] Equal equal_;
};

}  // namespace qel
