/*
 * Exercises the string class through its size, its raw capacity word and its text, covering
 * construction, growth, moves, foreign buffers, editing and raw ranges. Text of up to 15
 * characters sits inline, while longer text goes to a heap block whose capacity follows a
 * grow-by-half rule. The ownership bit in the capacity word ties the cases together, because it
 * decides whether a move hands over a pointer or copies characters and whether storage may be
 * freed. Several tests pass a string a pointer into its own text, where the order of copying and
 * releasing matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "core/qel/string.h"

namespace {

using qel::basic_string;

// Bit 63 of the capacity word marks storage that the string must not free. The inline buffer
// carries it too, so an empty string reads as this bit plus 15, or 0x800000000000000F.
constexpr uint64_t kNotOwned = basic_string::kNotOwnedBit;

// The constructor takes the count first and the character second.
basic_string Repeat(char c, uint64_t n) {
    return basic_string(n, c);
}

TEST(StringTest, EmptyStringIsInlineWithCapacity15) {
    basic_string s;
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.capacity_word(), 0x800000000000000Fu);
    EXPECT_TRUE(s.is_inline());
    EXPECT_STREQ(s.c_str(), "");
}

// capacityWord is compared with the raw word, so inline rows include the ownership bit and heap
// rows are the plain capacity.
struct ConstructCase {
    uint64_t length;
    uint64_t capacityWord;
};

// Fifteen characters still fit inline. From 16 on, the capacity is the larger of the length and 15
// + 15 / 2 = 22, so 16 gives 22, while 23 is already above 22 and is taken exactly.
TEST(StringTest, ConstructionCapacityFollowsTheGrowthRule) {
    const ConstructCase cases[] = {
        {0, kNotOwned | 15},
        {1, kNotOwned | 15},
        {15, 0x800000000000000Fu},
        {16, 22},
        {22, 22},
        {23, 23},
        {30, 30},
        {100, 100},
    };
    for (const ConstructCase& c : cases) {
        const std::string text(c.length, 'x');
        basic_string s(text.c_str());
        EXPECT_EQ(s.capacity_word(), c.capacityWord) << "length " << c.length;
        EXPECT_EQ(s.size(), c.length);
        // The terminator lies one past size() and is not counted in it.
        EXPECT_EQ(s.c_str()[c.length], '\0');
        EXPECT_EQ(std::string(s.c_str()), text);
        // The pointer and length form must reach the same capacity as the form that measures the
        // text itself.
        basic_string fromPointer(text.data(), text.size());
        EXPECT_EQ(fromPointer.capacity_word(), c.capacityWord);
    }
}

// A full string asks for its capacity plus half of it, or for the needed length if that is larger.
// From 22 the half step gives 22 + 11 = 33, enough for 23 characters but not for 40.
TEST(StringTest, GrowthByHalfOrToTheRequest) {
    basic_string s(Repeat('a', 16));
    ASSERT_EQ(s.capacity(), 22u);
    s.append("bbbbbbb", 7);  // 23 characters
    EXPECT_EQ(s.capacity(), 33u);
    EXPECT_EQ(s.size(), 23u);

    basic_string t(Repeat('a', 16));
    t.append(Repeat('c', 24));  // 40 characters, above 33
    EXPECT_EQ(t.capacity(), 40u);
    EXPECT_TRUE(t.owns_storage());

    basic_string u;
    u.reserve(3);  // within the inline buffer: nothing happens
    EXPECT_TRUE(u.is_inline());
    // One character more than the inline buffer holds moves the string to the heap, and the half
    // step from 15 gives 22 rather than 16.
    u.reserve(16);
    EXPECT_EQ(u.capacity_word(), 22u);
}

// The source pointer aims into the storage being replaced, so the old characters have to be read
// before that storage is overwritten or released.
TEST(StringTest, AppendOfItselfAcrossReallocation) {
    basic_string s("0123456789abc");  // 13, inline
    s.append(s.data(), s.size());     // 26: moves to the heap while reading from itself
    EXPECT_EQ(std::string(s.c_str()), "0123456789abc0123456789abc");
    EXPECT_TRUE(s.owns_storage());
    const uint64_t before = s.capacity();
    // Here the source is the old heap block. The string holds 26 characters and gains 23, so 49
    // are needed, more than the half step of 39, and the block may be freed only after both parts
    // are copied.
    s.append(s.data() + 3, s.size() - 3);  // again past the capacity
    EXPECT_GT(s.capacity(), before);
    EXPECT_EQ(std::string(s.c_str()),
              "0123456789abc0123456789abc"
              "3456789abc0123456789abc");
}

// Source and target share one buffer, so the copy has to tolerate overlap and the terminator must
// not be written before the source has been read.
TEST(StringTest, AssignFromInsideItself) {
    basic_string s("hello, world and more text here");
    s.assign(s.data() + 7, 5);
    EXPECT_STREQ(s.c_str(), "world");

    basic_string inl("abcdefgh");
    // Characters 2 to 4 go to positions 0 to 2. Position 2 belongs to both ranges, which a plain
    // memcpy does not allow.
    inl.assign(inl.data() + 2, 3);
    EXPECT_STREQ(inl.c_str(), "cde");

    // Source inside the string, target larger than the current capacity.
    basic_string g("abcdefghij");
    g.append(g);
    // The string holds 20 characters, and the last 19 shift down by one place. Source and target
    // overlap almost completely, so copying from the back would smear the text.
    g.assign(g.data() + 1, g.size() - 1);
    EXPECT_STREQ(g.c_str(), "bcdefghijabcdefghij");
}

// An inline string has no block to hand over, so moving it is a copy. Callers can't rely on a
// moved-from string being empty.
TEST(StringTest, MoveInlineCopiesAndLeavesTheSource) {
    basic_string a("short");
    basic_string b(std::move(a));
    EXPECT_STREQ(b.c_str(), "short");
    EXPECT_TRUE(b.is_inline());
    EXPECT_STREQ(a.c_str(), "short");  // NOLINT(bugprone-use-after-move): by design
}

TEST(StringTest, MoveHeapHandsStorageOver) {
    basic_string a(Repeat('z', 40));
    const char* storage = a.data();
    basic_string b(std::move(a));
    EXPECT_EQ(b.data(), storage);
    // A word of plain 40 means the ownership bit is clear, so b now has to free the block.
    EXPECT_EQ(b.capacity_word(), 40u);
    EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.capacity_word(), 0x800000000000000Fu);
    EXPECT_TRUE(a.is_inline());
    // The source was reset to a working inline string rather than just marked as dead, so it
    // accepts new text.
    a.append("usable");
    EXPECT_STREQ(a.c_str(), "usable");
}

TEST(StringTest, MoveAssignment) {
    basic_string target(Repeat('t', 50));
    basic_string heap(Repeat('h', 30));
    const char* storage = heap.data();
    target = std::move(heap);  // the target's old storage is freed (the sanitizer checks)
    EXPECT_EQ(target.data(), storage);
    EXPECT_TRUE(heap.empty());  // NOLINT(bugprone-use-after-move)

    // The target owns a heap block while the source is inline, so the characters are copied and
    // both strings end up with the same text.
    basic_string inl("tiny");
    target = std::move(inl);
    EXPECT_STREQ(target.c_str(), "tiny");
    EXPECT_STREQ(inl.c_str(), "tiny");  // NOLINT(bugprone-use-after-move)
}

// Both sides of the assignment are one object. Releasing the target's storage before looking at
// the source would destroy the text, both for the heap string and for the inline one.
TEST(StringTest, SelfMoveAssignmentKeepsTheText) {
    basic_string heap(Repeat('q', 64));
    basic_string& alias = heap;
    heap = std::move(alias);
    EXPECT_EQ(heap.size(), 64u);
    EXPECT_EQ(heap, Repeat('q', 64));
    EXPECT_TRUE(heap.owns_storage());

    basic_string inl("abc");
    basic_string& inlAlias = inl;
    inl = std::move(inlAlias);
    EXPECT_STREQ(inl.c_str(), "abc");
}

// With 33 characters the text is on the heap, where a copy assignment that frees first would then
// read released memory.
TEST(StringTest, SelfCopyAssignmentKeepsTheText) {
    basic_string s(Repeat('r', 33));
    basic_string& alias = s;
    s = alias;
    EXPECT_EQ(s, Repeat('r', 33));
}

// A string can be laid over memory it does not own. It writes there while the text fits, moves to
// its own heap block when it doesn't, and leaves the foreign memory to its owner.
TEST(StringTest, NotOwnedStorageIsNeverFreedAndGrowsOut) {
    char buffer[8];
    {
        // The capacity excludes the terminator, so an array of 8 is passed as 7.
        basic_string s(basic_string::NotOwnedStorage{}, buffer, 7);
        EXPECT_FALSE(s.owns_storage());
        s.append("abc");
        EXPECT_EQ(s.data(), buffer);
        EXPECT_STREQ(buffer, "abc");
        s.append("defghij");  // 10 > 7: owned heap storage of max(7 + 3, 10)
        EXPECT_TRUE(s.owns_storage());
        EXPECT_EQ(s.capacity(), 10u);
        EXPECT_STREQ(s.c_str(), "abcdefghij");
    }
    char other[32];
    // This string still points at the stack array when it is destroyed, so its destructor must not
    // try to free it.
    basic_string s(basic_string::NotOwnedStorage{}, other, 31);
    s.assign("on a foreign buffer");
    // Handing the pointer over would tie the new string to the lifetime of the array. The 19
    // characters are too many for the inline buffer, so the copy gets a heap block.
    basic_string moved(std::move(s));  // not owned: copied, source unchanged
    EXPECT_NE(moved.data(), other);
    EXPECT_EQ(s.data(), other);  // NOLINT(bugprone-use-after-move)
}

// The operator takes a C string on either side or two strings, and leaves const operands
// unchanged.
TEST(StringTest, ConcatenationsBuildFreshStrings) {
    const basic_string left("left-");
    const basic_string right("right");
    EXPECT_EQ("pre-" + right, basic_string("pre-right"));
    EXPECT_EQ(left + right, basic_string("left-right"));
    EXPECT_EQ(left + "tail", basic_string("left-tail"));
    // The result's capacity follows the construction rule, not the temporary's growth.
    const basic_string sum = basic_string(Repeat('a', 15)) + "b";
    // 15 + 1 = 16 characters no longer fit inline, so the smallest heap capacity of 22 applies.
    EXPECT_EQ(sum.capacity_word(), 22u);
    const basic_string big = basic_string(Repeat('a', 20)) + Repeat('b', 20);
    EXPECT_EQ(big.capacity_word(), 40u);
}

TEST(StringTest, EmbeddedNulAndComparison) {
    // The length has to be passed, since measuring the literal would stop at the embedded zero
    // after "ab".
    basic_string s("ab\0cd", 5);
    EXPECT_EQ(s.size(), 5u);
    // Six bytes are compared, the five characters and the terminator behind them.
    EXPECT_EQ(std::memcmp(s.data(), "ab\0cd", 6), 0);
    // When one text is a prefix of the other, the shorter one orders first.
    EXPECT_LT(basic_string("ab"), basic_string("abc"));
    EXPECT_LT(basic_string("abc"), basic_string("abd"));
    EXPECT_LT(basic_string(""), basic_string("a"));
    EXPECT_EQ(basic_string("x").compare("x"), 0);
    EXPECT_TRUE(basic_string("abc") == "abc");
    EXPECT_TRUE(basic_string("abc") != "abd");
}

// The edits run on one string in sequence, so each expectation depends on the calls before it.
// Positions count from zero, with 'o' at 4 and 7 in the starting text.
TEST(StringTest, EditingAndSearching) {
    basic_string s("hello world");
    EXPECT_EQ(s.find("world"), 6u);
    EXPECT_EQ(s.find('o'), 4u);
    EXPECT_EQ(s.rfind('o'), 7u);
    EXPECT_EQ(s.find("absent"), basic_string::npos);
    // An empty needle is found at the start position as long as that is no larger than the size,
    // here 11. A start beyond the end finds nothing.
    EXPECT_EQ(s.find("", 11), 11u);
    EXPECT_EQ(s.find("x", 50), basic_string::npos);
    EXPECT_EQ(s.find_first_of("wo"), 4u);
    // Searching from the back skips 'd' at 10 and 'l' at 9 and stops at 'r'.
    EXPECT_EQ(s.find_last_not_of("dl"), 8u);
    EXPECT_EQ(s.substr(6), basic_string("world"));
    EXPECT_EQ(s.substr(6, 2), basic_string("wo"));
    // A start past the end yields an empty string, where std::string would throw.
    EXPECT_TRUE(s.substr(40).empty());
    s.insert(5, ",");
    EXPECT_STREQ(s.c_str(), "hello, world");
    s.erase(0, 7);
    EXPECT_STREQ(s.c_str(), "world");
    // The first character of "world" is replaced by the whole string, giving "world" + "orld". The
    // inserted text must be read before the tail is shifted over it.
    s.replace(0, 1, s);  // from inside itself
    EXPECT_STREQ(s.c_str(), "worldorld");
    s.resize(3);
    EXPECT_STREQ(s.c_str(), "wor");
    s.resize(5, '!');
    EXPECT_STREQ(s.c_str(), "wor!!");
    EXPECT_TRUE(s.starts_with("wo"));
    EXPECT_TRUE(s.ends_with("!!"));
    s.pop_back();
    s.push_back('?');
    EXPECT_STREQ(s.c_str(), "wor!?");
}

// A null pointer counts as empty text throughout, including in comparisons. With std::string the
// null constructor would be undefined behaviour.
TEST(StringTest, NullAndEmptyRangesAreEmptyText) {
    basic_string fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.empty());
    basic_string fromEmptyRange(nullptr, 0);
    EXPECT_TRUE(fromEmptyRange.empty());
    fromEmptyRange.append(nullptr, 0);
    fromEmptyRange.assign(nullptr, 0);
    fromEmptyRange.insert(0, nullptr, 0);
    EXPECT_STREQ(fromEmptyRange.c_str(), "");
    // A start of npos is limited to the size, so the empty needle matches at the end, position 3.
    EXPECT_EQ(basic_string("abc").rfind("", basic_string::npos), 3u);
    EXPECT_TRUE(basic_string("abc").starts_with(nullptr, 0));
    EXPECT_TRUE(basic_string() == static_cast<const char*>(nullptr));
}

// StringRangeCopy constructs strings in raw memory, whereas StringRangeAssign writes over strings
// that already exist, so the copy has to come first.
TEST(StringTest, RangeHelpers) {
    alignas(basic_string) unsigned char raw[3 * sizeof(basic_string)];
    basic_string* dest = reinterpret_cast<basic_string*>(raw);
    const basic_string source[3] = {basic_string("one"), basic_string(Repeat('2', 20)),
                                    basic_string()};
    basic_string* end = qel::StringRangeCopy(source, source + 3, dest);
    EXPECT_EQ(end, dest + 3);
    EXPECT_EQ(dest[1], source[1]);
    EXPECT_NE(dest[1].data(), source[1].data());
    const basic_string other[2] = {basic_string("a"), basic_string("b")};
    // Only the first two strings are assigned; the third stays as the copy left it and still has
    // to be destroyed.
    qel::StringRangeAssign(other, other + 2, dest);
    EXPECT_EQ(dest[0], basic_string("a"));
    EXPECT_EQ(dest[1], basic_string("b"));
    // The memory is a plain byte array, so no destructor runs for these strings unless it is
    // requested here.
    qel::DestroyStringRange(dest, dest + 3);
}

}  // namespace
