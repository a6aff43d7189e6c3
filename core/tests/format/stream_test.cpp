/*
 * Checks a string-backed text stream, the buffer underneath it, and the functions that turn
 * numbers into strings and back. Text goes in through the stream's operators and write, or
 * straight into the buffer, and is then compared with str() or read back. The get and put
 * positions move independently over the same text, so reading and writing can be mixed.
 * ProbeBuffer makes the protected buffer steps callable, so that their return values can be
 * checked directly, with -1 standing for a refusal or for no character.
 */
#include "core/qel/stream.h"
#include "core/qz/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Builds the result from pointer and length, so zero bytes inside the text would survive the
// conversion.
std::string Text(const qel::stringstream& s) {
    qel::basic_string t = s.str();
    return std::string(t.data(), t.size());
}

// Exposes the protected virtual operations of the string buffer.
class ProbeBuffer : public qel::stringbuf {
public:
    using qel::stringbuf::overflow;
    using qel::stringbuf::seekoff;
    using qel::stringbuf::seekpos;
    using qel::stringbuf::sync;
    using qel::stringbuf::underflow;
};

TEST(TextStream, ComposesStringsAndIntegers) {
    qel::stringstream s;
    s << "window.scrollTo(" << 10 << "," << 20 << ")";
    EXPECT_EQ(Text(s), "window.scrollTo(10,20)");
    EXPECT_TRUE(s.good());
}

TEST(TextStream, StartsEmptyWithNoAreas) {
    qel::stringstream s;
    qel::stringbuf* b = s.rdbuf();
    // These checks must run before any insertion. The null pointers also mean that str() has to
    // produce an empty text without any area to copy from.
    EXPECT_EQ(b->pbase(), nullptr);
    EXPECT_EQ(b->pptr(), nullptr);
    EXPECT_EQ(b->epptr(), nullptr);
    EXPECT_EQ(b->eback(), nullptr);
    EXPECT_EQ(b->mode(), qel::ios_base::in | qel::ios_base::out);
    EXPECT_EQ(Text(s), "");
}

TEST(TextStream, GrowsOntoTheHeapWithoutLosingText) {
    qel::stringstream s;
    s << "0123456789";
    s << "abcdefghij";  // passes the 15 characters of inline storage
    EXPECT_EQ(Text(s), "0123456789abcdefghij");
    std::string expected = "0123456789abcdefghij";
    // The loop adds 1090 characters (10 of two, 90 of three and 200 of four, semicolons included),
    // so the buffer has to grow well beyond its first heap block's 20 characters of text.
    for (int i = 0; i < 300; ++i) {
        s << i << ';';
        expected += std::to_string(i) + ';';
    }
    EXPECT_EQ(Text(s), expected);
    // Taking the text does not disturb further insertion.
    s << "end";
    EXPECT_EQ(Text(s), expected + "end");
}

TEST(TextStream, IntegerInsertion) {
    qel::stringstream s;
    // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
    // a signed 64-bit literal.
    s << INT_MIN << ' ' << -1 << ' ' << 4294967295u << ' ' << 18446744073709551615ull << ' '
      << -9223372036854775807LL - 1 << ' ' << qel::basic_string("str");
    EXPECT_EQ(Text(s), "-2147483648 -1 4294967295 18446744073709551615 -9223372036854775808 str");
}

TEST(TextStream, WriteCountsAndFailure) {
    qel::stringstream s;
    // Zero and negative counts write nothing and are not treated as errors.
    s.write("abc", 0);
    s.write("abc", -3);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(Text(s), "");

    s.write("abcdef", 3);
    EXPECT_EQ(Text(s), "abc");

    // The cast selects the C string overload; a null pointer sets the fail bit instead of being
    // read.
    s << static_cast<const char*>(nullptr);
    EXPECT_EQ(s.rdstate(), qel::ios_base::failbit);
    // Once failed, writes only keep the fail bit; an empty write does not even do that.
    s.write("xyz", 3);
    s << 5 << "more";
    s.write("", 0);
    EXPECT_EQ(s.rdstate(), qel::ios_base::failbit);
    EXPECT_EQ(Text(s), "abc");
    // Clearing the state makes the stream usable again, and the writes refused meanwhile do not
    // reappear: "abc" plus "d" gives "abcd".
    s.clear();
    s << "d";
    EXPECT_EQ(Text(s), "abcd");
}

TEST(TextStream, ReadsBackWhatWasWritten) {
    qel::stringstream s;
    s << "hello, world";
    EXPECT_EQ(s.get(), 'h');
    char buffer[8] = {};
    s.read(buffer, 4);
    EXPECT_EQ(s.gcount(), 4);
    EXPECT_EQ(std::string(buffer, 4), "ello");
    s << "!!";  // writing continues at the put position
    char rest[32] = {};
    s.read(rest, 32);
    EXPECT_TRUE(s.fail());  // fewer than asked
    // After 'h' and "ello", seven of the twelve characters remain; the two added later make nine.
    EXPECT_EQ(s.gcount(), 9);
    EXPECT_EQ(std::string(rest, 9), ", world!!");
}

TEST(TextStream, UnderflowSeesWrittenText) {
    ProbeBuffer b;
    EXPECT_EQ(b.underflow(), -1);  // nothing written
    EXPECT_EQ(b.sputn("xyz", 3), 3);
    EXPECT_EQ(b.underflow(), 'x');
    // underflow has stretched the get area over all three written characters without consuming
    // one.
    EXPECT_EQ(b.egptr() - b.eback(), 3);
    EXPECT_EQ(b.sbumpc(), 'x');
    EXPECT_EQ(b.sgetc(), 'y');
    // Characters are returned as unsigned bytes.
    ProbeBuffer high;
    high.sputc(static_cast<char>(0xE9));
    // Where char is signed, 0xE9 is negative, so returning it unconverted would give -23 instead
    // of 233.
    EXPECT_EQ(high.underflow(), 0xE9);
    EXPECT_EQ(b.overflow(-1), -1);
}

TEST(TextStream, Seeking) {
    ProbeBuffer b;
    b.sputn("hello", 5);
    const auto both = qel::ios_base::in | qel::ios_base::out;
    // A relative move of both positions at once is refused, since they may stand at different
    // places.
    EXPECT_EQ(b.seekoff(0, qel::ios_base::cur, both), -1);
    EXPECT_EQ(b.seekoff(0, 7, qel::ios_base::out), -1);

    // Overwrite from the start.
    EXPECT_EQ(b.seekpos(0, qel::ios_base::out), 0);
    b.sputc('J');
    // Moving the put position back does not cut the text: the four characters behind the new one
    // stay.
    EXPECT_EQ(std::string(b.str().data()), "Jello");

    // Past the put end: refused, the position stays.
    char* before = b.pptr();
    EXPECT_EQ(b.seekpos(1000, qel::ios_base::out), -1);
    EXPECT_EQ(b.pptr(), before);
    EXPECT_EQ(b.seekoff(-1, qel::ios_base::beg, qel::ios_base::out), -1);
    EXPECT_EQ(b.pptr(), before);

    // Get side: relative to the end of the text, and relative to the get position.
    EXPECT_EQ(b.seekoff(-2, qel::ios_base::end, qel::ios_base::in), 3);
    EXPECT_EQ(b.sgetc(), 'l');
    EXPECT_EQ(b.seekoff(1, qel::ios_base::cur, qel::ios_base::in), 4);
    EXPECT_EQ(b.sgetc(), 'o');
    EXPECT_EQ(b.seekpos(6, qel::ios_base::in), -1);
    EXPECT_EQ(b.sgetc(), 'o');

    // The put position at the end again: appending continues the text.
    EXPECT_EQ(b.seekoff(0, qel::ios_base::end, qel::ios_base::out), 5);
    b.sputn(" there", 6);
    EXPECT_EQ(b.sync(), 0);
    EXPECT_EQ(std::string(b.str().data()), "Jello there");
}

TEST(TextStream, SeekingPastTheTextFillsTheGapWithZeros) {
    ProbeBuffer b;
    b.sputn("0123456789abcdef", 16);  // on the heap now, with room beyond the text
    // The seek to 20 succeeds only inside the allocated put area, so this room is a precondition.
    ASSERT_GT(b.epptr() - b.pbase(), 20);
    EXPECT_EQ(b.seekpos(20, qel::ios_base::out), 20);
    b.sputc('X');
    const qel::basic_string text = b.str();
    // The length 21 is given explicitly because the literal holds zeros: 16 characters, 4 zeros
    // and the X.
    EXPECT_EQ(std::string(text.data(), text.size()), std::string("0123456789abcdef\0\0\0\0X", 21));
}

TEST(TextStream, PolymorphicDestruction) {
    // Both objects are deleted through base pointers, which needs virtual destructors; the long
    // texts give them heap storage to release.
    qel::iostream* s = new qel::stringstream();
    *s << "a text long enough to live on the heap";
    delete s;
    qel::streambuf* b = new qel::stringbuf();
    b->sputn("another text long enough for the heap", 37);
    delete b;
}

TEST(NumberStrings, ToStringAndParse) {
    EXPECT_EQ(qel::to_string(-42), "-42");
    EXPECT_EQ(qel::to_string(INT_MIN), "-2147483648");
    EXPECT_EQ(qel::to_string(4294967295u), "4294967295");
    EXPECT_EQ(qel::to_string(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(qel::to_string(static_cast<int64_t>(-5)), "-5");
    EXPECT_EQ(qel::to_string(static_cast<uint64_t>(1) << 40), "1099511627776");

    uint64_t offset = 99;
    // Base 0 takes the base from the prefix: "0x1F" is 31 with four characters used, and "077" is
    // octal, 7 * 8 + 7 = 63.
    EXPECT_EQ(qel::stoul(qel::basic_string("0x1F"), &offset, 0), 31u);
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(qel::stoul(qel::basic_string("077"), nullptr, 0), 63u);
    // Values out of range are clamped to the 32-bit limit, unlike std::stoul, which throws.
    EXPECT_EQ(qel::stoul(qel::basic_string("99999999999"), nullptr, 0), 4294967295u);
    EXPECT_EQ(qel::stol(qel::basic_string("  -12abc"), &offset, 10), -12);
    // The offset counts the skipped blanks too: two blanks and "-12" make 5.
    EXPECT_EQ(offset, 5u);
    EXPECT_EQ(qel::stol(qel::basic_string("2147483648"), nullptr, 10), 2147483647);
    EXPECT_EQ(qel::stol(qel::basic_string("-2147483648"), nullptr, 10), INT_MIN);
    EXPECT_EQ(qel::stol(qel::basic_string(""), &offset, 10), 0);
    EXPECT_EQ(offset, 0u);
}

}  // namespace
