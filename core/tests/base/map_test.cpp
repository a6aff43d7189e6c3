/*
 * Tests the ordered map by driving inserts, erases, copies and moves, then inspecting the
 * red-black tree underneath. CheckTree walks the raw nodes to verify colours, parent links, node
 * count and the header, a sentinel whose parent is the root and whose left and right are the
 * smallest and largest nodes. Other checks compare iteration order, search results and the
 * neighbours reached by stepping backwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include "core/qel/map.h"
#include "core/qel/string.h"

namespace {

using qel::_qzMapNodeBase;
using qel::basic_string;
using qel::map;

// Checks the red-black properties and the header links; returns the tree's height.
template <class M>
int CheckTree(const M& m) {
    const _qzMapNodeBase* header = m.header();
    const _qzMapNodeBase* root = header->parent;
    // Header and root are each other's parent; the red header and black root keep the two
    // distinguishable.
    EXPECT_EQ(header->colour, qel::kMapRed);
    if (root == nullptr) {
        EXPECT_EQ(m.size(), 0u);
        // With no nodes the header links to itself on both sides.
        EXPECT_EQ(header->left, header);
        EXPECT_EQ(header->right, header);
        return 0;
    }
    EXPECT_EQ(root->parent, header);
    EXPECT_EQ(root->colour, qel::kMapBlack);
    uint64_t count = 0;
    int height = 0;
    // Stays -1 until the first path reaches a null link; that path sets the count the others must
    // match.
    int blackHeight = -1;
    // Recurses over a subtree: blacks and depth count the nodes above n, and the results collect
    // through the pointers. A black root with two red leaves gives 1 black on all four paths and
    // height 2.
    struct Walker {
        static int Walk(const _qzMapNodeBase* n, int blacks, int depth, int* blackHeight,
                        uint64_t* count, int* height) {
            if (n == nullptr) {
                if (*blackHeight < 0) {
                    *blackHeight = blacks;
                }
                EXPECT_EQ(blacks, *blackHeight) << "unequal black heights";
                if (depth > *height) {
                    *height = depth;
                }
                return 0;
            }
            ++*count;
            // A red node may have no red child; with equal black counts this keeps the longest
            // path within twice the shortest.
            if (n->colour == qel::kMapRed) {
                EXPECT_TRUE(n->left == nullptr || n->left->colour == qel::kMapBlack);
                EXPECT_TRUE(n->right == nullptr || n->right->colour == qel::kMapBlack);
            }
            if (n->left != nullptr) {
                EXPECT_EQ(n->left->parent, n);
            }
            if (n->right != nullptr) {
                EXPECT_EQ(n->right->parent, n);
            }
            const int b = blacks + (n->colour == qel::kMapBlack ? 1 : 0);
            Walk(n->left, b, depth + 1, blackHeight, count, height);
            Walk(n->right, b, depth + 1, blackHeight, count, height);
            return 0;
        }
    };
    Walker::Walk(root, 0, 0, &blackHeight, &count, &height);
    // A node lost in a rotation or a size not kept up to date shows here.
    EXPECT_EQ(count, m.size());
    const _qzMapNodeBase* min = root;
    while (min->left != nullptr) {
        min = min->left;
    }
    const _qzMapNodeBase* max = root;
    while (max->right != nullptr) {
        max = max->right;
    }
    // These links are stored, not searched for, so each insert and erase has to keep them in step
    // with the real ends.
    EXPECT_EQ(header->left, min);
    EXPECT_EQ(header->right, max);
    return height;
}

TEST(MapTest, StringKeyOrder) {
    map<basic_string, basic_string> m;
    for (const char* k : {"abd", "abc", "ab", "", "b", "abcd"}) {
        m[basic_string(k)] = basic_string(k);
    }
    // A prefix sorts before its extensions, and the empty key comes first.
    const char* expected[] = {"", "ab", "abc", "abcd", "abd", "b"};
    int i = 0;
    for (const auto& kv : m) {
        EXPECT_EQ(kv.first, basic_string(expected[i])) << i;
        ++i;
    }
    EXPECT_EQ(i, 6);
    CheckTree(m);
}

TEST(MapTest, FindOrInsertKeepsKeysUnique) {
    qel::StringMap m;
    m["key"] = "one";
    // The subscript returns a reference to the stored value, so the append changes the entry in
    // place.
    m["key"].append("+two");
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m["key"], basic_string("one+two"));
    EXPECT_TRUE(m["new"].empty());
    EXPECT_EQ(m.size(), 2u);
    // An existing key refuses the new value; the lookup below still finds the old one.
    EXPECT_FALSE(m.emplace(basic_string("key"), basic_string("ignored")).second);
    EXPECT_EQ(m.find(basic_string("key"))->second, basic_string("one+two"));
    EXPECT_EQ(m.find(basic_string("absent")), m.end());
}

TEST(MapTest, FindInsertPositionReportsTheHolderOrTheLink) {
    map<int64_t, int> m;
    auto empty = m.FindInsertPosition(5);
    // In an empty map the header is the node a first entry would hang from.
    EXPECT_EQ(empty.node, m.header());
    m[10] = 1;
    m[20] = 2;
    auto found = m.FindInsertPosition(20);
    // A null link means the key is already present and node holds it.
    EXPECT_EQ(found.link, nullptr);
    EXPECT_EQ(found.node, m.find(20).node());
    auto fresh = m.FindInsertPosition(15);
    ASSERT_NE(fresh.link, nullptr);
    // For 15 the link is the empty child pointer where the new node would be attached.
    EXPECT_EQ(*fresh.link, nullptr);
}

TEST(MapTest, OrderedInsertsStayBalanced) {
    map<int64_t, int64_t> m;
    // Without rebalancing, rising keys would form a chain 1000 nodes deep.
    for (int64_t k = 1; k <= 1000; ++k) {
        m[k] = k * 2;
    }
    EXPECT_EQ(m.size(), 1000u);
    const int height = CheckTree(m);
    // A red-black tree of n nodes is at most 2 * log2(n + 1) high; for 1000 nodes that is 19.9,
    // cut to 19.
    EXPECT_LE(height, static_cast<int>(2 * std::log2(1001.0)));
    EXPECT_EQ(m.begin()->first, 1);
    EXPECT_EQ((--m.end())->first, 1000);
    int64_t expected = 1;
    for (const auto& kv : m) {
        EXPECT_EQ(kv.first, expected);
        EXPECT_EQ(kv.second, expected * 2);
        ++expected;
    }

    map<int64_t, int64_t> down;
    for (int64_t k = 1000; k >= -1000; --k) {
        down[k] = k;
    }
    CheckTree(down);
    EXPECT_EQ(down.begin()->first, -1000);  // signed order
}

TEST(MapTest, DecrementFromHeaderAndFromTheSmallest) {
    map<int64_t, int> m;
    for (int64_t k : {5, 3, 8, 1}) {
        m[k] = 0;
    }
    _qzMapNodeBase* header = const_cast<_qzMapNodeBase*>(m.header());
    using IntMap = map<int64_t, int>;
    // Stepping back from the header, the end position, gives the largest node.
    _qzMapNodeBase* last = IntMap::Decrement(header);
    EXPECT_EQ(last, m.find(8).node());
    // The smallest node has no predecessor, so the climb through the parents ends at the header.
    EXPECT_EQ(IntMap::Decrement(m.find(1).node()), header);
    EXPECT_EQ(IntMap::Decrement(m.find(5).node()), m.find(3).node());

    map<int64_t, int> single;
    single[7] = 0;
    // A lone node is root and smallest at once, and the climb must still stop at the header.
    EXPECT_EQ(IntMap::Decrement(single.find(7).node()), single.header());
}

TEST(MapTest, EraseDownToEmpty) {
    map<int64_t, basic_string> m;
    for (int64_t k = 0; k < 300; ++k) {
        // 7919 shares no factor with 300, so each key from 0 to 299 is inserted once, in scattered
        // order.
        m[(k * 7919) % 300] = basic_string(20, 'v');  // heap values: the sanitizer sees leaks
    }
    ASSERT_EQ(m.size(), 300u);
    // Erasing the leftmost returns the next key and moves the leftmost.
    auto next = m.erase(m.begin());
    EXPECT_EQ(next->first, 1);
    EXPECT_EQ(m.begin()->first, 1);
    CheckTree(m);
    // Then in a scattered order, checking the shape as it goes.
    for (int64_t k = 0; k < 300; ++k) {
        // 37 shares no factor with 300 either, so every key comes up once; key 0 is already gone,
        // and erasing it must do nothing.
        const int64_t key = (k * 37 + 11) % 300;
        m.erase(key);
        if (k % 25 == 0) {
            CheckTree(m);
        }
    }
    EXPECT_EQ(m.size(), 0u);
    CheckTree(m);
    EXPECT_EQ(m.begin(), m.end());
    // The emptied map must accept a first node again, which depends on the header having been
    // reset.
    m[42] = "again";
    EXPECT_EQ(m.size(), 1u);
    auto end = m.erase(m.begin());
    EXPECT_EQ(end, m.end());
    CheckTree(m);
}

TEST(MapTest, CopyAndMoveAssignment) {
    qel::StringMap source;
    for (int i = 0; i < 50; ++i) {
        // Fifty distinct one-character keys, from 'A' upwards.
        source[basic_string(1, static_cast<char>('A' + i))] = basic_string(25, 'x');
    }
    qel::StringMap copy;
    copy["stale"] = "gone";
    copy = source;
    EXPECT_EQ(copy.size(), 50u);
    CheckTree(copy);
    EXPECT_EQ(copy.begin()->first, basic_string("A"));
    // Separate buffers: the copy owns its values and does not share the source's nodes.
    EXPECT_NE(copy.begin()->second.data(), source.begin()->second.data());
    EXPECT_EQ(copy.find(basic_string("stale")), copy.end());

    qel::StringMap& alias = copy;
    copy = alias;  // itself: nothing changes
    EXPECT_EQ(copy.size(), 50u);
    CheckTree(copy);

    qel::StringMap moved;
    moved["old"] = "value";
    moved = std::move(copy);
    EXPECT_EQ(moved.size(), 50u);
    // The root's parent must now be the new map's header, not the old one's, which this call
    // verifies.
    CheckTree(moved);
    EXPECT_EQ(copy.size(), 0u);  // NOLINT(bugprone-use-after-move)
    CheckTree(copy);
    copy["reuse"] = "ok";  // the source stays usable
    EXPECT_EQ(copy.size(), 1u);

    qel::StringMap& self = moved;
    // A move that cleared the target before taking the source would lose all 50 entries here.
    moved = std::move(self);
    EXPECT_EQ(moved.size(), 50u);
    CheckTree(moved);

    qel::StringMap empty;
    // An empty source has no root to take over, so the target must drop its 50 nodes and link its
    // header to itself.
    moved = std::move(empty);
    EXPECT_TRUE(moved.empty());
    CheckTree(moved);

    qel::StringMap constructed(std::move(source));
    EXPECT_EQ(constructed.size(), 50u);
    CheckTree(constructed);
}

TEST(MapTest, NestedMapsAndBounds) {
    map<basic_string, qel::StringMap> headers;
    // The outer subscript creates an empty inner map on first use, and the inner one then fills
    // it.
    headers["http://a/"]["Content-Type"] = "text/html";
    headers["http://b/"]["X"] = "1";
    map<basic_string, qel::StringMap> copy(headers);
    EXPECT_EQ(copy["http://a/"]["Content-Type"], basic_string("text/html"));

    map<int32_t, int> m;
    for (int k : {10, 20, 30}) {
        m[k] = k;
    }
    // lower_bound stops at the first key not less than 20, upper_bound at the first one greater.
    EXPECT_EQ(m.lower_bound(20)->first, 20);
    EXPECT_EQ(m.upper_bound(20)->first, 30);
    EXPECT_EQ(m.lower_bound(31), m.end());
    EXPECT_EQ(m.count(10), 1u);
    // Erasing by key returns the number removed, 0 for an absent key.
    EXPECT_EQ(m.erase(11), 0u);
}

}  // namespace
