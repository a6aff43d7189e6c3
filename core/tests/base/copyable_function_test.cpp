/*
 * Exercises the copyable function wrapper: which callables stay in its own storage, which go to a
 * heap holder, and how copy, move, assignment, swap and destruction treat each kind. The tests
 * read first_word() to see the state: its lowest bit is clear for an inline callable and set for a
 * heap one, and an unchanged word after a move shows that the same heap block was handed over.
 * Counted tallies the copies and moves of a callable with a string, while ThrowOnCopy makes a copy
 * fail halfway.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "core/qel/string.h"
#include "core/qz/copyable_function.h"

namespace {

using qel::basic_string;

// Counts the special member calls of a callable that captures a string (not movable).
struct Counted {
    // Shared by all instances, so a test calls Reset before it creates its first Counted.
    static int copies;
    static int moves;
    static int destroyed;
    basic_string text;
    explicit Counted(const char* t) : text(t) {}
    Counted(const Counted& o) : text(o.text) { ++copies; }
    Counted(Counted&& o) : text(std::move(o.text)) { ++moves; }  // may allocate: not noexcept
    // Moved-from objects are counted here too, since their destructors run like any other.
    ~Counted() { ++destroyed; }
    basic_string operator()() const { return text; }
    static void Reset() { copies = moves = destroyed = 0; }
};
int Counted::copies = 0;
int Counted::moves = 0;
int Counted::destroyed = 0;

// Movable but larger than the inline room.
struct Big {
    // Eight words take 64 bytes, more than the whole 40-byte wrapper.
    uint64_t words[8];
    uint64_t operator()() const { return words[0] + words[7]; }
};

// Reads the figures from the holder type without building a holder; the argument only serves to
// deduce F, and decay strips the reference and const from it.
template <class F>
qzFunctionStorageRequirement RequirementOf(F&& f) {
    using Holder =
        _qzCopyableFunctionObjectImpl<typename std::decay<F>::type, void>;  // return unused
    qzFunctionStorageRequirement r{};
    r.size = sizeof(Holder);
    r.alignment = alignof(Holder);
    r.movable = Holder::kMovable;
    return r;
}

TEST(CopyableFunctionTest, SizeAndEmptyForm) {
    EXPECT_EQ(sizeof(qzCopyableFunction<void()>), 40u);
    EXPECT_EQ(alignof(qzCopyableFunction<void()>), 8u);
    qzCopyableFunction<void()> f;
    EXPECT_TRUE(f.empty());
    // Empty is the exact word 1, so the low bit alone does not tell an empty wrapper from a heap
    // one.
    EXPECT_EQ(f.first_word(), 1u);
    f();  // calling an empty one does nothing
    qzCopyableFunction<int()> g;
    // With a return type, calling an empty wrapper yields a zero value.
    EXPECT_EQ(g(), 0);
    qzCopyableFunction<void()> moved(std::move(f));
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(f.empty());  // NOLINT(bugprone-use-after-move)
    // A null function pointer must give an empty wrapper, not a stored callable that would jump to
    // null.
    void (*null)() = nullptr;
    qzCopyableFunction<void()> fromNull(null);
    EXPECT_TRUE(fromNull.empty());
}

TEST(CopyableFunctionTest, StorageRequirements) {
    int a = 0;
    int* p = &a;
    const qzFunctionStorageRequirement none = RequirementOf([] {});
    // The holder takes 8 bytes without captures, and each pointer or reference captured below adds
    // 8 more: 16, then 24.
    EXPECT_EQ(none.size, 8u);
    EXPECT_EQ(none.alignment, 8u);
    EXPECT_TRUE(none.movable);
    const qzFunctionStorageRequirement one = RequirementOf([p] { (void)p; });
    EXPECT_EQ(one.size, 16u);
    EXPECT_TRUE(one.movable);
    const qzFunctionStorageRequirement two = RequirementOf([p, &a] { (void)p, (void)a; });
    EXPECT_EQ(two.size, 24u);
    const basic_string s("x");
    const qzFunctionStorageRequirement str = RequirementOf([s] { (void)s; });
    // 48 bytes exceed the 40-byte wrapper, and the string also makes the holder not movable.
    EXPECT_EQ(str.size, 48u);
    EXPECT_FALSE(str.movable);
}

TEST(CopyableFunctionTest, SmallCaptureStaysInlineAndMovesByValue) {
    int value = 41;
    int* p = &value;
    qzCopyableFunction<int(int)> f = [p](int add) { return *p + add; };
    EXPECT_TRUE(f.is_inline());
    EXPECT_EQ(f.first_word() & 1, 0u);
    EXPECT_EQ(f(1), 42);
    qzCopyableFunction<int(int)> g(std::move(f));
    EXPECT_TRUE(g.is_inline());
    EXPECT_TRUE(f.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(g(2), 43);
    qzCopyableFunction<int(int)> h(g);
    EXPECT_TRUE(h.is_inline());
    // Both wrappers read value through their own copy of the same pointer, so each gives 41 + 0
    // and copying has not emptied g.
    EXPECT_EQ(h(0), 41);
    EXPECT_EQ(g(0), 41);
}

TEST(CopyableFunctionTest, StringCaptureLivesOnTheHeapAndMovesByPointer) {
    Counted::Reset();
    {
        qzCopyableFunction<basic_string()> f = Counted("a string long enough for the heap");
        EXPECT_TRUE(f.on_heap());
        EXPECT_EQ(f.first_word() & 1, 1u);
        // Building f from the temporary already ran copies or moves, so the current tallies are
        // the baseline for the steps below.
        const int copiesBefore = Counted::copies;
        const int movesBefore = Counted::moves;
        const uintptr_t word = f.first_word();

        qzCopyableFunction<basic_string()> moved(std::move(f));
        EXPECT_EQ(moved.first_word(), word);  // the same block
        EXPECT_TRUE(f.empty());               // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(Counted::copies, copiesBefore);
        EXPECT_EQ(Counted::moves, movesBefore);  // no holder operation ran

        qzCopyableFunction<basic_string()> copy(moved);
        EXPECT_TRUE(copy.on_heap());
        EXPECT_NE(copy.first_word(), moved.first_word());
        EXPECT_EQ(Counted::copies, copiesBefore + 1);
        EXPECT_EQ(copy(), basic_string("a string long enough for the heap"));
        EXPECT_EQ(moved(), basic_string("a string long enough for the heap"));
        ASSERT_NE(copy.target<Counted>(), nullptr);
        // Different buffers show that the string itself was copied with the holder.
        EXPECT_NE(copy.target<Counted>()->text.data(), moved.target<Counted>()->text.data());
        // Asking for a type other than the stored one gives null, not a reinterpreted pointer.
        EXPECT_EQ(copy.target<int>(), nullptr);
    }
    // Every copied or moved instance must be gone by now, plus the one built from the literal,
    // which neither tally counts.
    EXPECT_EQ(Counted::destroyed, Counted::copies + Counted::moves + 1);
}

TEST(CopyableFunctionTest, LargeMovableHolderOnTheHeapMovesByPointer) {
    Big big{};
    big.words[0] = 5;
    big.words[7] = 6;
    qzCopyableFunction<uint64_t()> f = big;
    EXPECT_TRUE(f.on_heap());
    const uintptr_t word = f.first_word();
    qzCopyableFunction<uint64_t()> g(std::move(f));
    // The word is unchanged, so the 64-byte object stayed where it was and only the pointer moved.
    EXPECT_EQ(g.first_word(), word);
    EXPECT_EQ(g(), 11u);
}

TEST(CopyableFunctionTest, MoveAssignmentDestroysTheOldCallable) {
    Counted::Reset();
    qzCopyableFunction<basic_string()> target = Counted("old callable with a long string");
    const int destroyedBefore = Counted::destroyed;
    target = qzCopyableFunction<basic_string()>(Counted("new callable with a long string"));
    // Temporaries of the new callable are destroyed in the same statement, so the count has only a
    // lower bound.
    EXPECT_GE(Counted::destroyed, destroyedBefore + 1);
    EXPECT_EQ(target(), basic_string("new callable with a long string"));

    // The wrapper goes from a heap callable to an inline one, so the old block must be released
    // before its word is reused.
    target = [] { return basic_string("lambda"); };
    EXPECT_TRUE(target.is_inline());
    EXPECT_EQ(target(), basic_string("lambda"));
    target = nullptr;
    EXPECT_TRUE(target.empty());
}

TEST(CopyableFunctionTest, SelfMoveAssignmentKeepsTheCallable) {
    const basic_string text("captured text that needs heap storage");
    qzCopyableFunction<basic_string()> heap = [text] { return text; };
    qzCopyableFunction<basic_string()>& heapAlias = heap;
    // Source and target are one object here; a move that destroyed the target first or cleared the
    // source last would leave it empty.
    heap = std::move(heapAlias);
    ASSERT_FALSE(heap.empty());
    EXPECT_EQ(heap(), text);

    int n = 7;
    // The reference capture makes this the inline counterpart of the heap case above.
    qzCopyableFunction<int()> inl = [&n] { return n; };
    qzCopyableFunction<int()>& inlAlias = inl;
    inl = std::move(inlAlias);
    ASSERT_FALSE(inl.empty());
    EXPECT_EQ(inl(), 7);

    qzCopyableFunction<int()>& copyAlias = inl;
    inl = copyAlias;
    EXPECT_EQ(inl(), 7);
    inl.swap(inl);
    EXPECT_EQ(inl(), 7);
}

TEST(CopyableFunctionTest, Swap) {
    const basic_string text("a heap-held callable for the swap");
    qzCopyableFunction<basic_string()> a = [text] { return text; };
    qzCopyableFunction<basic_string()> b = [] { return basic_string("inline"); };
    // One side is on the heap and the other inline, so each wrapper changes its kind of storage.
    a.swap(b);
    EXPECT_EQ(a(), basic_string("inline"));
    EXPECT_EQ(b(), text);
    qzCopyableFunction<basic_string()> empty;
    // Swapping with an empty wrapper has to move the callable across and leave b empty.
    empty.swap(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(empty(), text);
}

// A callable whose copy throws, to reach the guard that frees a half-built heap holder.
struct ThrowOnCopy {
    basic_string text{"keeps the holder off the inline storage"};
    ThrowOnCopy() = default;
    ThrowOnCopy(const ThrowOnCopy&) { throw std::runtime_error("copy"); }
    // Moving works and only copying throws, so a wrapper can be built from a temporary and fail
    // later when it is copied.
    ThrowOnCopy(ThrowOnCopy&& o) : text(std::move(o.text)) {}
    void operator()() const {}
};

TEST(CopyableFunctionTest, FailedHolderCopyFreesItsStorage) {
    qzCopyableFunction<void()> f = ThrowOnCopy();
    ASSERT_TRUE(f.on_heap());
    // The sanitizer's leak check would report the heap block if the guard did not free it.
    EXPECT_THROW({ qzCopyableFunction<void()> copy(f); }, std::runtime_error);
    // Here the throw comes while a holder is first built from a const object, not while an
    // existing holder is copied.
    const ThrowOnCopy source;
    EXPECT_THROW({ qzCopyableFunction<void()> g(source); }, std::runtime_error);
}

TEST(CopyableFunctionTest, DestroyEntriesLeavesEveryEntryEmpty) {
    using Fn = qzCopyableFunction<int()>;
    // Entries 1 and 3 are never filled, so the range mixes an inline callable, a heap one and
    // empty ones.
    Fn::Entry table[4];
    const basic_string text("heap-held callable in a table entry");
    table[0].key = 1;
    table[0].function = [] { return 1; };
    table[2].key = 3;
    table[2].function = [text] { return static_cast<int>(text.size()); };
    Fn::DestroyEntries(table, table + 4);
    // The array's own destructors run again at the end of the test, so an entry that still held
    // its callable would be destroyed twice.
    for (const Fn::Entry& e : table) {
        EXPECT_TRUE(e.function.empty());
    }
}

TEST(CopyableFunctionTest, ArgumentsAreForwarded) {
    qzCopyableFunction<void(basic_string&, basic_string &&)> f =
        [](basic_string& out, basic_string&& in) { out = std::move(in); };
    basic_string out;
    basic_string in("moved through the call with heap storage");
    // The text is on the heap, so an unchanged buffer address proves that the argument was moved
    // all the way through and never copied.
    const char* storage = in.data();
    f(out, std::move(in));
    EXPECT_EQ(out.data(), storage);
}

}  // namespace
