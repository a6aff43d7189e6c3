/*
 * Checks the hash map's bucket growth, lookup, duplicate keys and moves, with strings and pointers
 * as keys. The bucket array is created lazily, so a new map reports eight buckets without having
 * any. From then on the element count over the bucket count may not exceed 1.0, and the array
 * doubles when an insert would break that. Most value checks go through operator[], which inserts
 * a zero value for a key it can't find.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/qel/string.h"
#include "core/qel/unordered_map.h"

namespace {

using qel::basic_string;
using ZoomMap = qel::unordered_map<basic_string, double>;

// Lookup, erase and iteration have to work without a bucket array and must not create one.
// bucket_count() reports the size the array will have, so has_buckets() is needed to tell the two
// states apart.
TEST(UnorderedMapTest, NothingAllocatedBeforeTheFirstInsert) {
    ZoomMap m;
    EXPECT_EQ(m.bucket_count(), 8u);
    EXPECT_FALSE(m.has_buckets());
    EXPECT_EQ(m.max_load_factor(), 1.0f);
    EXPECT_EQ(m.find(basic_string("example.com")), m.end());
    EXPECT_EQ(m.count(basic_string("x")), 0u);
    EXPECT_EQ(m.erase(basic_string("x")), 0u);
    EXPECT_EQ(m.begin(), m.end());
    EXPECT_FALSE(m.has_buckets());
    ZoomMap copy(m);
    EXPECT_FALSE(copy.has_buckets());
}

// Eight keys in eight buckets give a load of exactly 1.0, which is allowed. The ninth would make
// it 9 / 8, so the array doubles.
TEST(UnorderedMapTest, GrowsFrom8To16AtTheNinthKey) {
    ZoomMap m;
    for (int i = 0; i < 8; ++i) {
        m[basic_string(("host" + std::to_string(i)).c_str())] = i;
        EXPECT_EQ(m.bucket_count(), 8u);
    }
    m[basic_string("host8")] = 8;
    EXPECT_EQ(m.bucket_count(), 16u);
    EXPECT_EQ(m.size(), 9u);
    // Growth redistributes the elements, so keys inserted before it must still be found under the
    // new bucket count.
    for (int i = 0; i < 9; ++i) {
        auto it = m.find(basic_string(("host" + std::to_string(i)).c_str()));
        ASSERT_NE(it, m.end());
        EXPECT_EQ(it->second, i);
    }
    for (int i = 9; i < 17; ++i) {
        m[basic_string(("host" + std::to_string(i)).c_str())] = i;
    }
    EXPECT_EQ(m.bucket_count(), 32u);  // 17 / 16 > 1
}

// operator[] creates a missing entry with 0.0 and returns a reference to an existing one, so the
// value goes from 0.0 to 1.5 and then 2.5 in a single element.
TEST(UnorderedMapTest, NewKeyIsZeroAndDuplicatesShareOneNode) {
    ZoomMap m;
    EXPECT_EQ(m[basic_string("a.com")], 0.0);
    m[basic_string("a.com")] = 1.5;
    m[basic_string("a.com")] += 1.0;
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m[basic_string("a.com")], 2.5);
    // Keys differ by length as well as bytes.
    m[basic_string("a.co")] = 3.0;
    EXPECT_EQ(m.size(), 2u);
    int seen = 0;
    for (const auto& kv : m) {
        EXPECT_TRUE(kv.first == "a.com" || kv.first == "a.co");
        ++seen;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(m.erase(basic_string("a.com")), 1u);
    EXPECT_EQ(m.size(), 1u);
}

// A requested bucket count is rounded up to a power of two, so 100 gives 128. It can also shrink
// the array, though not below what the elements need or below 8.
TEST(UnorderedMapTest, RehashNeverShrinksBelowTheLoad) {
    ZoomMap m;
    m.Rehash(3);  // creates the array with the minimum 8
    EXPECT_TRUE(m.has_buckets());
    EXPECT_EQ(m.bucket_count(), 8u);
    m.Rehash(100);
    EXPECT_EQ(m.bucket_count(), 128u);
    for (int i = 0; i < 40; ++i) {
        m[basic_string(std::to_string(i).c_str())] = i;
    }
    m.Rehash(8);  // 40 elements need 64 buckets at load 1.0
    EXPECT_EQ(m.bucket_count(), 64u);
    for (int i = 0; i < 40; ++i) {
        // A key lost in the rehash would be inserted again as 0.0 and fail the comparison for
        // every i above zero.
        EXPECT_EQ(m[basic_string(std::to_string(i).c_str())], i);
    }
}

TEST(UnorderedMapTest, PointerKeysAndMoves) {
    int objects[20];
    qel::unordered_map<int*, int*> m;
    for (int& o : objects) {
        m[&o] = &o;
    }
    // Twenty elements pass through 16 buckets at the ninth key and 32 at the seventeenth.
    EXPECT_EQ(m.bucket_count(), 32u);
    qel::unordered_map<int*, int*> moved(std::move(m));
    EXPECT_EQ(moved.size(), 20u);
    EXPECT_EQ(m.size(), 0u);  // NOLINT(bugprone-use-after-move)
    // The array went along with the elements, leaving the source in the state of a new map.
    EXPECT_FALSE(m.has_buckets());
    for (int& o : objects) {
        EXPECT_EQ(moved[&o], &o);
    }
    qel::unordered_map<int*, int*>& alias = moved;
    // Both sides are the same map, so clearing the target first would lose the 20 elements.
    moved = std::move(alias);
    EXPECT_EQ(moved.size(), 20u);
}

}  // namespace
