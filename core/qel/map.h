/*
 * Keeps key-value pairs sorted and unique in separately allocated tree nodes, with the
 * key-independent tree work left to the functions in map.cpp. Each insertion first calls
 * FindInsertPosition, which reports either the existing node or the link to fill, and InsertNode
 * then allocates, links and counts the new node. Lookups descend through LowerBound or UpperBound
 * and return the header when nothing fits, which is also what end() returns. Copying duplicates
 * the tree node by node, while moving hands over the nodes and ties the root to the new header.
 */
#pragma once

// qel::map<K, V>: ordered associative container, a red-black tree whose header node is the map
// object itself (header: root link, leftmost, rightmost, colour red), followed by the size.
// Keys are unique. Nodes come from qzDefaultAllocator with alignment 16.
//
// String keys compare their bytes over the shorter length, then the shorter string is less;
// integer keys compare as signed numbers.

#include <cstdint>
#include <new>
#include <utility>

#include "core/qel/pair.h"
#include "core/qel/string.h"
#include "core/qz/allocator.h"

namespace qel {

// The part of a node that needs no key or value type, so one set of tree functions serves every
// map. The header is a bare one of these and has no value behind it.
struct _qzMapNodeBase {
    _qzMapNodeBase* parent;
    _qzMapNodeBase* left;
    _qzMapNodeBase* right;
    uint8_t colour;  // kMapRed or kMapBlack
};

constexpr uint8_t kMapRed = 0;
constexpr uint8_t kMapBlack = 1;

// Tree steps shared by every map, in map.cpp.
bool _qzMapIsHeader(const _qzMapNodeBase* node);
// The header acts as the position past the last node: incrementing it returns it unchanged.
_qzMapNodeBase* _qzMapIncrement(_qzMapNodeBase* node);
_qzMapNodeBase* _qzMapDecrement(_qzMapNodeBase* node);
// Links a new red node under parent (through *link, or as the root when parent is the header)
// and restores the red-black properties.
void _qzMapInsertAndRebalance(_qzMapNodeBase* node, _qzMapNodeBase* parent, _qzMapNodeBase** link,
                              _qzMapNodeBase* header);
// Unlinks node from the tree and restores the red-black properties; the node is not freed.
void _qzMapRebalanceForErase(_qzMapNodeBase* node, _qzMapNodeBase* header);

template <class K>
struct less {
    bool operator()(const K& a, const K& b) const { return a < b; }
};

template <>
struct less<basic_string> {
    bool operator()(const basic_string& a, const basic_string& b) const {
        const uint64_t shorter = a.size() < b.size() ? a.size() : b.size();
        if (shorter != 0) {
            // memcmp compares unsigned bytes, so a byte above 127 sorts after all ASCII
            // characters.
            const int c = std::memcmp(a.data(), b.data(), shorter);
            if (c != 0) {
                return c < 0;
            }
        }
        // The unsigned difference wraps when a is shorter, and the cast makes it negative again:
        // sizes 2 and 5 give -3, so a is less.
        return static_cast<int32_t>(a.size() - b.size()) < 0;
    }
};

// The map owns its nodes and frees them in erase, clear and the destructor. Compare must be a
// strict ordering, because two keys count as equal when neither is less than the other.
template <class K, class V, class Compare = less<K>>
class map {
    struct Node : _qzMapNodeBase {
        pair<const K, V> value;
    };

public:
    using key_type = K;
    using mapped_type = V;
    using value_type = pair<const K, V>;
    using size_type = uint64_t;

    class const_iterator;
    // Wraps one node pointer, with the header standing for end(), which must not be dereferenced.
    // Inserting or erasing other elements relinks nodes but does not move them in memory, so an
    // iterator stays usable until its own element is removed.
    class iterator {
    public:
        iterator() : node_(nullptr) {}
        explicit iterator(_qzMapNodeBase* node) : node_(node) {}
        value_type& operator*() const { return static_cast<Node*>(node_)->value; }
        value_type* operator->() const { return &static_cast<Node*>(node_)->value; }
        iterator& operator++() {
            node_ = _qzMapIncrement(node_);
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            node_ = _qzMapIncrement(node_);
            return old;
        }
        iterator& operator--() {
            node_ = _qzMapDecrement(node_);
            return *this;
        }
        iterator operator--(int) {
            iterator old = *this;
            node_ = _qzMapDecrement(node_);
            return old;
        }
        bool operator==(const iterator& o) const { return node_ == o.node_; }
        bool operator!=(const iterator& o) const { return node_ != o.node_; }
        _qzMapNodeBase* node() const { return node_; }

    private:
        _qzMapNodeBase* node_;
    };

    class const_iterator {
    public:
        const_iterator() : node_(nullptr) {}
        explicit const_iterator(const _qzMapNodeBase* node) : node_(node) {}
        // Implicit on purpose of use: the const find returns the result of the non-const one
        // through this conversion.
        const_iterator(const iterator& it) : node_(it.node()) {}  // NOLINT
        const value_type& operator*() const { return static_cast<const Node*>(node_)->value; }
        const value_type* operator->() const { return &static_cast<const Node*>(node_)->value; }
        const_iterator& operator++() {
            // The tree functions take non-const nodes but only read them when stepping, so the
            // cast changes nothing.
            node_ = _qzMapIncrement(const_cast<_qzMapNodeBase*>(node_));
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        const_iterator& operator--() {
            node_ = _qzMapDecrement(const_cast<_qzMapNodeBase*>(node_));
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator old = *this;
            --*this;
            return old;
        }
        bool operator==(const const_iterator& o) const { return node_ == o.node_; }
        bool operator!=(const const_iterator& o) const { return node_ != o.node_; }
        const _qzMapNodeBase* node() const { return node_; }

    private:
        const _qzMapNodeBase* node_;
    };

    // Result of the unique-insert search: the node holding the key (link null), or the parent
    // under which the key belongs and the child link to fill.
    struct InsertPosition {
        _qzMapNodeBase* node;
        _qzMapNodeBase** link;
    };

    map() noexcept { ResetHeader(); }
    // Delegating to map() first gives CopyFrom the empty header it expects; the move constructor
    // does the same for TakeFrom.
    map(const map& other) : map() { CopyFrom(other); }
    map(map&& other) noexcept : map() { TakeFrom(other); }
    ~map() { EraseSubtree(header_.parent); }

    map& operator=(const map& other) {
        if (this == &other) {
            return *this;
        }
        // The old nodes must go first, since CopyFrom overwrites the header links without freeing
        // what they lead to.
        clear();
        CopyFrom(other);
        return *this;
    }
    map& operator=(map&& other) noexcept {
        // Clearing itself first would lose the tree it is about to take.
        if (this == &other) {
            return *this;
        }
        clear();
        TakeFrom(other);
        return *this;
    }

    // Find-or-insert: a new key gets a value-initialised value.
    V& operator[](const K& key) {
        InsertPosition pos = FindInsertPosition(key);
        if (pos.link == nullptr) {
            return static_cast<Node*>(pos.node)->value.second;
        }
        // With a key alone, InsertNode selects the ConstructValue overload that supplies V().
        return static_cast<Node*>(InsertNode(pos, key))->value.second;
    }
    // The key is moved only when a node is created; if the key is already present, the argument is
    // left untouched.
    V& operator[](K&& key) {
        InsertPosition pos = FindInsertPosition(key);
        if (pos.link == nullptr) {
            return static_cast<Node*>(pos.node)->value.second;
        }
        return static_cast<Node*>(InsertNode(pos, std::move(key)))->value.second;
    }

    // Inserts when the key is new; an existing value is left as it is.
    template <class KK, class VV>
    pair<iterator, bool> emplace(KK&& key, VV&& value) {
        // A KK other than K has to convert to K for this search. The node's key is then built from
        // the original argument.
        InsertPosition pos = FindInsertPosition(key);
        if (pos.link == nullptr) {
            return pair<iterator, bool>(iterator(pos.node), false);
        }
        _qzMapNodeBase* node = InsertNode(pos, std::forward<KK>(key), std::forward<VV>(value));
        return pair<iterator, bool>(iterator(node), true);
    }
    template <class P>
    pair<iterator, bool> insert(P&& entry) {
        // Each forward takes a different member of entry, and emplace consumes them only when the
        // key is new.
        return emplace(std::forward<P>(entry).first, std::forward<P>(entry).second);
    }
    // Inserts or replaces.
    template <class KK, class VV>
    iterator insert_or_assign(KK&& key, VV&& value) {
        InsertPosition pos = FindInsertPosition(key);
        if (pos.link == nullptr) {
            // Only the mapped value is replaced; the node keeps its stored key.
            static_cast<Node*>(pos.node)->value.second = std::forward<VV>(value);
            return iterator(pos.node);
        }
        return iterator(InsertNode(pos, std::forward<KK>(key), std::forward<VV>(value)));
    }

    // Removes the node and returns its successor.
    iterator erase(iterator it) {
        _qzMapNodeBase* node = it.node();
        // The successor has to be found while the node is still linked. It stays valid, because
        // erasure relinks nodes and does not move values between them. The iterator must refer to
        // an element of this map, not to end().
        _qzMapNodeBase* next = _qzMapIncrement(node);
        _qzMapRebalanceForErase(node, &header_);
        DestroyNode(static_cast<Node*>(node));
        --size_;
        return iterator(next);
    }
    iterator erase(const_iterator it) {
        return erase(iterator(const_cast<_qzMapNodeBase*>(it.node())));
    }
    // Returns 0 or 1, as keys are unique. The key is not read after the node is freed, so it may
    // be a reference to the stored key itself.
    uint64_t erase(const K& key) {
        iterator it = find(key);
        if (it == end()) {
            return 0;
        }
        erase(it);
        return 1;
    }

    void clear() noexcept {
        EraseSubtree(header_.parent);
        // EraseSubtree leaves the header pointing at freed nodes, so the reset must follow it.
        ResetHeader();
    }

    iterator find(const K& key) {
        _qzMapNodeBase* node = LowerBound(key);
        // LowerBound gives the first key that is not less than the wanted one, so it is a match
        // unless the wanted key is less than it. The header is tested first because it has no key
        // to compare.
        if (node == &header_ || compare_(key, KeyOf(node))) {
            return end();
        }
        return iterator(node);
    }
    const_iterator find(const K& key) const { return const_cast<map*>(this)->find(key); }
    uint64_t count(const K& key) const { return find(key) == end() ? 0 : 1; }
    bool contains(const K& key) const { return count(key) != 0; }
    iterator lower_bound(const K& key) { return iterator(LowerBound(key)); }
    const_iterator lower_bound(const K& key) const {
        return const_iterator(const_cast<map*>(this)->LowerBound(key));
    }
    iterator upper_bound(const K& key) { return iterator(UpperBound(key)); }
    const_iterator upper_bound(const K& key) const {
        return const_iterator(const_cast<map*>(this)->UpperBound(key));
    }

    // The first node is kept in the header, so no descent is needed. In an empty map this link is
    // the header itself and begin() equals end().
    iterator begin() noexcept { return iterator(header_.left); }
    iterator end() noexcept { return iterator(&header_); }
    const_iterator begin() const noexcept { return const_iterator(header_.left); }
    const_iterator end() const noexcept { return const_iterator(&header_); }
    uint64_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    void swap(map& other) noexcept {
        // Exchanging the raw headers would leave each root tied to the wrong map, so this uses
        // three moves. Swapping a map with itself also works: the middle move is skipped and temp
        // gives the tree back.
        map temp(std::move(other));
        other = std::move(*this);
        *this = std::move(temp);
    }

    // Descends to an empty child link, then checks the one neighbour that could hold an equal key.
    // With 20 above 10 and 30, key 25 ends left of 30; its predecessor 20 is less, so 30's left
    // link is returned. Key 20 ends at the same link, but there the predecessor is not less, so
    // node 20 comes back with a null link.
    InsertPosition FindInsertPosition(const K& key) {
        _qzMapNodeBase* last = &header_;
        _qzMapNodeBase* node = header_.parent;
        bool wentLeft = true;
        while (node != nullptr) {
            last = node;
            // An equal key goes to the right, so after a final step left a duplicate can only be
            // the predecessor of last.
            wentLeft = compare_(key, KeyOf(node));
            node = wentLeft ? node->left : node->right;
        }
        if (last == &header_) {
            // The link only has to be non-null here to mean a new key; with the header as parent,
            // the insertion sets all three header links itself.
            return InsertPosition{&header_, &header_.left};
        }
        if (wentLeft) {
            // The first node has no predecessor, so the key is smaller than all others and must be
            // new.
            if (last == header_.left) {
                return InsertPosition{last, &last->left};
            }
            _qzMapNodeBase* before = _qzMapDecrement(last);
            if (compare_(KeyOf(before), key)) {
                return InsertPosition{last, &last->left};
            }
            return InsertPosition{before, nullptr};
        }
        // The last step went right, so last is not greater than key: it is either less, and the
        // key is new, or equal.
        if (compare_(KeyOf(last), key)) {
            return InsertPosition{last, &last->right};
        }
        return InsertPosition{last, nullptr};
    }

    static _qzMapNodeBase* Decrement(_qzMapNodeBase* node) { return _qzMapDecrement(node); }
    // Links the node without counting it; size_ grows in InsertNode.
    static void RebalanceAfterInsert(_qzMapNodeBase* node, _qzMapNodeBase* parent,
                                     _qzMapNodeBase** link, _qzMapNodeBase* header) {
        _qzMapInsertAndRebalance(node, parent, link, header);
    }

    // For checks of the tree's shape.
    const _qzMapNodeBase* header() const noexcept { return &header_; }

private:
    // The node must be a real one: the header has no value, so every caller rules it out first.
    static const K& KeyOf(const _qzMapNodeBase* node) {
        return static_cast<const Node*>(node)->value.first;
    }

    // Makes the map empty without freeing anything. Left and right lead back to the header so that
    // begin() equals end(), and red is the colour _qzMapIsHeader looks for.
    void ResetHeader() noexcept {
        header_.parent = nullptr;
        header_.left = &header_;
        header_.right = &header_;
        header_.colour = kMapRed;
        size_ = 0;
    }

    // pos holds raw pointers into the tree, so the tree must not change between FindInsertPosition
    // and this call. One further argument is the key alone; two are key and value.
    template <class... A>
    _qzMapNodeBase* InsertNode(const InsertPosition& pos, A&&... args) {
        Node* node = static_cast<Node*>(qzDefaultAllocator()->Allocate(sizeof(Node), 16));
        ConstructValue(node, std::forward<A>(args)...);
        node->left = nullptr;
        node->right = nullptr;
        node->colour = kMapRed;
        ++size_;
        _qzMapInsertAndRebalance(node, pos.node, pos.link, &header_);
        return node;
    }
    template <class KK>
    static void ConstructValue(Node* node, KK&& key) {
        // V() value-initialises, so a number starts at zero and a pointer at null.
        new (&node->value) value_type(std::forward<KK>(key), V());
    }
    template <class KK, class VV>
    static void ConstructValue(Node* node, KK&& key, VV&& value) {
        new (&node->value) value_type(std::forward<KK>(key), std::forward<VV>(value));
    }

    static void DestroyNode(Node* node) noexcept {
        // The value was built by placement new, so its destructor has to be called by hand before
        // the memory is returned.
        node->value.~value_type();
        qzDefaultAllocator()->Free(node);
    }

    // Left subtrees recursively, the right spine in a loop.
    static void EraseSubtree(_qzMapNodeBase* node) noexcept {
        // The recursion goes no deeper than the height of the tree. The right link is read before
        // the node is freed, and a null root simply ends the loop. Header links are not touched.
        while (node != nullptr) {
            EraseSubtree(node->left);
            _qzMapNodeBase* right = node->right;
            DestroyNode(static_cast<Node*>(node));
            node = right;
        }
    }

    // Reproduces shape and colours exactly, so the copy needs no key comparisons and no
    // rebalancing. The source must not be null; the topmost call passes the new map's header as
    // parent.
    static _qzMapNodeBase* CopySubtree(const _qzMapNodeBase* source, _qzMapNodeBase* parent) {
        Node* node = static_cast<Node*>(qzDefaultAllocator()->Allocate(sizeof(Node), 16));
        new (&node->value) value_type(static_cast<const Node*>(source)->value);
        node->colour = source->colour;
        node->parent = parent;
        node->left = source->left != nullptr ? CopySubtree(source->left, node) : nullptr;
        node->right = source->right != nullptr ? CopySubtree(source->right, node) : nullptr;
        return node;
    }

    // Expects this map empty.
    void CopyFrom(const map& other) {
        // An empty map has no root for CopySubtree to read.
        if (other.size_ == 0) {
            return;
        }
        _qzMapNodeBase* root = CopySubtree(other.header_.parent, &header_);
        header_.parent = root;
        // The other map's first and last links lead to its own nodes, so both ends are looked up
        // again in the copy.
        _qzMapNodeBase* n = root;
        while (n->left != nullptr) {
            n = n->left;
        }
        header_.left = n;
        n = root;
        while (n->right != nullptr) {
            n = n->right;
        }
        header_.right = n;
        size_ = other.size_;
    }

    // Expects this map empty.
    void TakeFrom(map& other) noexcept {
        // An empty map's left and right links point at its own header and must not be taken over;
        // there is also no root to re-parent below.
        if (other.size_ == 0) {
            return;
        }
        header_.parent = other.header_.parent;
        header_.left = other.header_.left;
        header_.right = other.header_.right;
        size_ = other.size_;
        // The root still names the old header as its parent. Climbing iterators would otherwise
        // end in the other map.
        header_.parent->parent = &header_;
        // Without the reset both maps would free the same nodes.
        other.ResetHeader();
    }

    // Finds the first node whose key is not less than key, remembering each candidate and looking
    // further left for a smaller one. With keys 10, 20, 30, key 15 gives 20, key 20 gives 20, and
    // key 35 gives the header.
    _qzMapNodeBase* LowerBound(const K& key) {
        _qzMapNodeBase* result = &header_;
        _qzMapNodeBase* node = header_.parent;
        while (node != nullptr) {
            if (!compare_(KeyOf(node), key)) {
                result = node;
                node = node->left;
            } else {
                node = node->right;
            }
        }
        return result;
    }
    // Finds the first node whose key is greater than key. With keys 10, 20, 30, key 20 gives 30
    // and key 30 gives the header.
    _qzMapNodeBase* UpperBound(const K& key) {
        _qzMapNodeBase* result = &header_;
        _qzMapNodeBase* node = header_.parent;
        while (node != nullptr) {
            if (compare_(key, KeyOf(node))) {
                result = node;
                node = node->left;
            } else {
                node = node->right;
            }
        }
        return result;
    }

    // Its address is the end position and the root's parent, so a map cannot be relocated by
    // copying its bytes.
    _qzMapNodeBase header_;
    uint64_t size_;
    // The attribute lets a comparator without data, such as less, add no storage of its own.
    [[no_unique_address]] Compare compare_;
};

using StringMap = map<basic_string, basic_string>;

}  // namespace qel
