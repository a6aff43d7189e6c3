/*
 * Checks the vector's storage: how capacity grows, when elements are copied, moved or assigned,
 * and who frees the block. An empty vector has a null pointer and a zero capacity word, and
 * appending grows by half or to the needed count. Owned blocks are handed over whole on a move,
 * while a vector on foreign memory has to move its elements one by one. Comparing data() before
 * and after a call shows which path was taken, for the vector as well as for the strings in it.
 */
#include <gtest/gtest.h>

#include <utility>

#include "core/qel/string.h"
#include "core/qel/vector.h"

namespace {

using qel::basic_string;
using qel::vector;

TEST(VectorTest, EmptyVectorHoldsNothing) {
    vector<int> v;
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.capacity_word(), 0u);
}

// A full vector grows to its capacity plus half of it, rounded down, or to the needed count if
// that is larger. From 1 the half step adds nothing, so the count 2 wins; later 4 + 2 = 6, 6 + 3 =
// 9 and 9 + 4 = 13.
TEST(VectorTest, PushBackGrowthSequence) {
    vector<void*> v;
    const uint64_t expected[] = {1, 2, 3, 4, 6, 6, 9, 9, 9, 13, 13, 13, 13};
    for (uint64_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
        // The numbers serve as recognisable pointer values and are not dereferenced.
        v.push_back(reinterpret_cast<void*>(i + 1));
        EXPECT_EQ(v.capacity(), expected[i]) << "after push " << i + 1;
        EXPECT_TRUE(v.owns_storage());
    }
    for (uint64_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i], reinterpret_cast<void*>(i + 1));
    }
}

// push_back receives a reference into its own storage. When the vector is full, the new element
// has to be built before the old block is released.
TEST(VectorTest, PushBackOfOwnElementAcrossGrowth) {
    vector<void*> pointers;
    pointers.push_back(reinterpret_cast<void*>(0x1234));
    for (int i = 0; i < 20; ++i) {
        pointers.push_back(pointers[0]);  // full at 1, 2, 3, 4, 6, 9, 13: storage moves
    }
    for (void* p : pointers) {
        EXPECT_EQ(p, reinterpret_cast<void*>(0x1234));
    }

    vector<basic_string> strings;
    strings.push_back(basic_string("a string long enough for the heap"));
    for (int i = 0; i < 10; ++i) {
        // With strings a mistake shows more clearly than with pointers, because the referenced
        // element may already be moved from or destroyed when it is copied.
        strings.push_back(strings.back());
    }
    ASSERT_EQ(strings.size(), 11u);
    for (const basic_string& s : strings) {
        EXPECT_EQ(s, basic_string("a string long enough for the heap"));
    }
}

// A capacity of zero does not mean there is no block here. The pointer is not null, so the release
// has to go by the pointer and not by the capacity.
TEST(VectorTest, CopyOfEmptyVectorTakesAZeroSizedBlock) {
    vector<basic_string> empty;
    vector<basic_string> copy(empty);
    EXPECT_NE(copy.data(), nullptr);
    EXPECT_EQ(copy.size(), 0u);
    EXPECT_EQ(copy.capacity_word(), 0u);
    copy.push_back(basic_string("x"));  // the zero-sized block is freed on growth
    EXPECT_EQ(copy.capacity(), 1u);
}

TEST(VectorTest, CopyTakesExactlyTheCount) {
    vector<basic_string> v;
    for (int i = 0; i < 5; ++i) {
        v.push_back(basic_string(40, static_cast<char>('a' + i)));
    }
    // Five single appends run through the capacities 1, 2, 3, 4 and 6, while the copy below asks
    // for 5 at once.
    EXPECT_EQ(v.capacity(), 6u);
    vector<basic_string> copy(v);
    EXPECT_EQ(copy.capacity(), 5u);
    EXPECT_EQ(copy, v);
    // The elements are deep copies, each with its own text storage.
    EXPECT_NE(copy[0].data(), v[0].data());
}

// The result is the same in all cases, but the path depends on how the target's capacity and size
// compare with the source's three elements.
TEST(VectorTest, CopyAssignmentCases) {
    const vector<basic_string> three = {basic_string("1"), basic_string("2"), basic_string("3")};
    // Too small: fresh storage of exactly the count.
    vector<basic_string> t1 = {basic_string("x")};
    t1 = three;
    EXPECT_EQ(t1, three);
    EXPECT_EQ(t1.capacity(), 3u);
    // Enough capacity: assign the first, construct the rest.
    vector<basic_string> t2;
    t2.reserve(10);
    t2.push_back(basic_string("y"));
    // One string exists in the target, so the first element is assigned and the other two are
    // constructed in raw memory. Assigning to those would read strings that were never built.
    t2 = three;
    EXPECT_EQ(t2, three);
    EXPECT_EQ(t2.capacity(), 10u);
    // Larger target: assign and destroy the surplus.
    vector<basic_string> t3 = {basic_string("a"), basic_string("b"), basic_string("c"),
                               basic_string(30, 'd')};
    // Three strings are assigned and the fourth is destroyed, while the capacity stays at 4.
    t3 = three;
    EXPECT_EQ(t3, three);
    EXPECT_EQ(t3.capacity(), 4u);
    // Itself: nothing changes.
    vector<basic_string>& alias = t3;
    const basic_string* before = t3.data();
    t3 = alias;
    EXPECT_EQ(t3.data(), before);
    EXPECT_EQ(t3, three);
}

// The whole block changes hands, so no element is touched and pointers to the elements stay valid.
// The source returns to the empty state.
TEST(VectorTest, MoveHandsOwnedStorageOver) {
    vector<basic_string> v = {basic_string("a"), basic_string(20, 'b')};
    const basic_string* storage = v.data();
    vector<basic_string> moved(std::move(v));
    EXPECT_EQ(moved.data(), storage);
    EXPECT_EQ(v.data(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.capacity_word(), 0u);

    vector<basic_string>& alias = moved;
    moved = std::move(alias);  // self-move keeps everything
    EXPECT_EQ(moved.data(), storage);
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[1], basic_string(20, 'b'));
}

// The buffer belongs to the test, so the new vector can't take it over. It allocates room for
// exactly the two elements and moves each string across.
TEST(VectorTest, MoveFromNotOwnedStorageMovesElements) {
    alignas(16) unsigned char raw[4 * sizeof(basic_string)];
    vector<basic_string> onBuffer(vector<basic_string>::NotOwnedStorage{},
                                  reinterpret_cast<basic_string*>(raw), 4);
    onBuffer.push_back(basic_string(30, 'h'));
    onBuffer.push_back(basic_string("i"));
    const char* heapText = onBuffer[0].data();
    vector<basic_string> moved(std::move(onBuffer));
    EXPECT_TRUE(moved.owns_storage());
    EXPECT_EQ(moved.capacity(), 2u);
    EXPECT_EQ(moved[0].data(), heapText);  // owned string storage is handed over
    // The short string is inline, so its character was copied along with the object.
    EXPECT_EQ(moved[1], basic_string("i"));
    // The moved-from strings still exist in the buffer, and clear() destroys them there.
    onBuffer.clear();  // NOLINT(bugprone-use-after-move): still usable
}

TEST(VectorTest, ReserveMovesStrings) {
    vector<basic_string> v = {basic_string(30, 'x'), basic_string("y")};
    const char* heapText = v[0].data();
    // The capacity is already 2, so this request changes nothing.
    v.reserve(2);
    EXPECT_EQ(v.capacity(), 2u);
    v.reserve(3);  // 2 + 1 = 3
    EXPECT_EQ(v.capacity(), 3u);
    EXPECT_EQ(v[0].data(), heapText);
    // The half step from 3 gives only 4, so the request of 20 is taken as it is.
    v.reserve(20);
    EXPECT_EQ(v.capacity(), 20u);
    // Inline text travels with its string object, so "y" must be readable at the new address.
    EXPECT_EQ(v[1], basic_string("y"));
}

TEST(VectorTest, ResizeZeroFillsAndKeepsStorageWhenShrinking) {
    vector<char> bytes;
    bytes.resize(5);
    EXPECT_EQ(bytes.capacity(), 5u);
    for (char c : bytes) {
        EXPECT_EQ(c, 0);
    }
    bytes[4] = 'z';
    bytes.resize(7);  // 5 + 2 = 7
    EXPECT_EQ(bytes.capacity(), 7u);
    EXPECT_EQ(bytes[4], 'z');
    EXPECT_EQ(bytes[6], 0);
    const char* storage = bytes.data();
    bytes.resize(2);
    EXPECT_EQ(bytes.size(), 2u);
    EXPECT_EQ(bytes.data(), storage);
    // Six bytes fit into the capacity of 7, so nothing is reallocated and bytes 2 to 5 have to be
    // cleared explicitly.
    bytes.resize(6);
    EXPECT_EQ(bytes[4], 0);  // refilled, not the old 'z'
}

// Bytes added by resize_uninitialized hold no defined value until they are written, so the test
// reads only the older ones. The capacity follows the same growth rule as resize.
TEST(VectorTest, ResizeUninitializedGrowsLikeResizeWithoutTouchingTheBytes) {
    vector<char> bytes;
    bytes.resize(4);
    bytes[3] = 'k';
    bytes.resize_uninitialized(5);  // 4 + 2 = 6
    EXPECT_EQ(bytes.size(), 5u);
    EXPECT_EQ(bytes.capacity(), 6u);
    EXPECT_EQ(bytes[3], 'k');
    // Shrinking to 1 leaves the old 'k' at index 3 in memory, and the later resize must overwrite
    // it.
    bytes.resize_uninitialized(1);
    EXPECT_EQ(bytes.size(), 1u);
    EXPECT_EQ(bytes.capacity(), 6u);
    // resize still zero-fills what resize_uninitialized left.
    bytes.resize(6);
    for (uint64_t i = 1; i < 6; ++i) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
    // With four-byte elements the fill has to cover whole elements, not just as many bytes as
    // there are elements.
    vector<uint32_t> words;
    words.resize(3);
    EXPECT_EQ(words[2], 0u);
}

TEST(VectorTest, InsertEraseAndFreeStorage) {
    vector<basic_string> v = {basic_string("a"), basic_string("c")};
    v.insert(v.begin() + 1, basic_string("b"));
    // The vector holds three elements in a capacity of 3, so this insert reallocates. The
    // referenced "c" must survive both the move to the new block and the shift of the elements,
    // giving c, a, b, c.
    v.insert(v.begin(), v[2]);  // a reference into itself
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], basic_string("c"));
    EXPECT_EQ(v[2], basic_string("b"));
    v.erase(v.begin());
    EXPECT_EQ(v[0], basic_string("a"));
    // The range form removes "b" and "c" and leaves "a" in front.
    v.erase(v.begin() + 1, v.end());
    EXPECT_EQ(v.size(), 1u);
    // Unlike erasing, this gives the block back and returns to the null pointer of a new vector.
    v.FreeStorage();
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(v.capacity_word(), 0u);
}

}  // namespace
