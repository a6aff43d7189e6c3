/*
 * Exercises the JSON object writer by comparing its exact text, and in some tests by reading that
 * text back with RapidJSON. Members go in through the Add calls, and nested values are built
 * beforehand with the writer's own allocator. ToString, reached here through the Text helper,
 * hands out the object and starts the writer over, so a second call without new members gives
 * "{}". The buffer behind the pool outlives that restart and can grow, which is why several tests
 * look at its size before and after a message.
 */
#include "core/json/object_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <rapidjson/document.h>

namespace {

using vrx::json::ObjectWriter;
using vrx::json::Value;

// Takes a non-const writer because ToString also empties it; a test that needs the text twice must
// keep the result. The copy goes through c_str(), so it would end at a NUL byte in the text.
std::string Text(ObjectWriter& writer) {
    const qel::basic_string text = writer.ToString();
    return std::string(text.c_str());
}

// Parses the text with RapidJSON's default reader; fails the test when it is not JSON.
rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
}

TEST(ObjectWriter, FreshWriterGivesTheEmptyObject) {
    ObjectWriter writer;
    EXPECT_EQ(Text(writer), "{}");
    // A small message leaves the buffer at its initial size, even after ToString.
    EXPECT_EQ(writer.GetBufferSize(), ObjectWriter::kInitialCapacity);
}

TEST(ObjectWriter, MembersInCallOrderWithoutBlanks) {
    ObjectWriter writer;
    writer.AddInt("type", 1);
    writer.AddString("url", qel::basic_string("a\"b"));
    writer.AddBool("ok", true);
    EXPECT_EQ(Text(writer), "{\"type\":1,\"url\":\"a\\\"b\",\"ok\":true}");
    // The writer starts over.
    writer.AddBool("done", false);
    // Only "done" appears: the three members from before the first ToString are gone.
    EXPECT_EQ(Text(writer), "{\"done\":false}");
    EXPECT_EQ(Text(writer), "{}");
}

TEST(ObjectWriter, NumbersAtTheirLimits) {
    ObjectWriter writer;
    // 18446744073709551615 needs all 64 bits. A route through double would lose digits, since a
    // double holds whole numbers exactly only up to 2^53.
    writer.AddUInt64("max", std::numeric_limits<uint64_t>::max());
    writer.AddInt("min", std::numeric_limits<int32_t>::min());
    writer.AddUInt64("zero", 0);
    EXPECT_EQ(Text(writer), "{\"max\":18446744073709551615,\"min\":-2147483648,\"zero\":0}");
}

TEST(ObjectWriter, StringIsCutAtAnEmbeddedNul) {
    ObjectWriter writer;
    // The explicit length 5 keeps the NUL and "cd" in the string object. The closing quote and
    // brace in the expected text show that the cut happens to the value, before the JSON is put
    // together.
    writer.AddString("s", qel::basic_string("ab\0cd", 5));
    EXPECT_EQ(Text(writer), "{\"s\":\"ab\"}");
}

// The writer does not look for an existing member of the same name: the second "a" neither
// replaces the first nor is dropped. Callers have to keep names unique themselves.
TEST(ObjectWriter, SameNameTwiceOccursTwice) {
    ObjectWriter writer;
    writer.AddInt("a", 1);
    writer.AddInt("a", 2);
    EXPECT_EQ(Text(writer), "{\"a\":1,\"a\":2}");
}

TEST(ObjectWriter, NestedValuesFromThePool) {
    ObjectWriter writer;
    Value list(rapidjson::kArrayType);
    // Nested values must take their memory from the writer's pool, because they become part of the
    // object that the writer holds.
    list.PushBack(Value(0.5), writer.GetAllocator());
    // This constructor copies the characters into the pool, unlike one that only refers to a
    // literal.
    list.PushBack(Value("long text beyond inline size", writer.GetAllocator()),
                  writer.GetAllocator());
    Value inner(rapidjson::kObjectType);
    inner.AddMember("k", Value(-3), writer.GetAllocator());
    // PushBack moves its argument in RapidJSON, so inner is a null value from here on and must not
    // be used as the object again.
    list.PushBack(inner, writer.GetAllocator());
    writer.AddValue("list", list);
    // 0.1 is expected back in its shortest form, not as 0.10000000000000001.
    writer.AddValue("d", Value(0.1));
    EXPECT_EQ(Text(writer),
              "{\"list\":[0.5,\"long text beyond inline size\",{\"k\":-3}],\"d\":0.1}");
}

// JSON has no spelling for NaN or infinity, so such doubles are written as null, both as a direct
// member and deep inside an array.
TEST(ObjectWriter, NonFiniteDoublesBecomeNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    ObjectWriter writer;
    writer.AddValue("nan", Value(nan));
    // A member after the NaN shows that output carries on past it instead of breaking off.
    writer.AddInt("after", 7);
    Value list(rapidjson::kArrayType);
    list.PushBack(Value(1.5), writer.GetAllocator());
    list.PushBack(Value(inf), writer.GetAllocator());
    list.PushBack(Value(-inf), writer.GetAllocator());
    writer.AddValue("list", list);
    const std::string text = Text(writer);
    EXPECT_EQ(text, "{\"nan\":null,\"after\":7,\"list\":[1.5,null,null]}");
    // Reading the text back proves that the replacement is valid JSON and not merely the expected
    // characters.
    const rapidjson::Document d = Parse(text);
    EXPECT_TRUE(d["nan"].IsNull());
    // The writer is usable afterwards.
    writer.AddInt("x", 1);
    EXPECT_EQ(Text(writer), "{\"x\":1}");
}

// Strings as the system writes them must never hold "||" (the record separator of the message
// files); '|' is escaped and any JSON reader gets the original text back.
TEST(ObjectWriter, BarsAreEscapedAndReadBackUnchanged) {
    const char* values[] = {
        "a||b",
        "|",
        "||||",
        "left|right",
        "caf\xc3\xa9|\xe4\xb8\xad||end",  // UTF-8 around the bars
        "quote\"|back\\slash|\n\t\x01",
        "no bars at all",
    };
    for (const char* value : values) {
        ObjectWriter writer;
        writer.AddString("v", qel::basic_string(value));
        // Member names go through the same escaping as values, so a bar in a name must vanish from
        // the text too.
        writer.AddString("key|with|bars", qel::basic_string("x"));
        Value list(rapidjson::kArrayType);
        list.PushBack(Value(value, writer.GetAllocator()), writer.GetAllocator());
        writer.AddValue("list", list);
        const std::string text = Text(writer);
        // Searching for a single bar is stricter than searching for "||": if no raw bar is left,
        // no pair can arise, not even where two pieces of text meet.
        EXPECT_EQ(text.find('|'), std::string::npos) << text;
        const rapidjson::Document d = Parse(text);
        // Stops here if the text was no object, since looking up members on another kind of value
        // would trip RapidJSON's own assertion.
        ASSERT_TRUE(d.IsObject());
        EXPECT_STREQ(d["v"].GetString(), value);
        EXPECT_STREQ(d["list"][0].GetString(), value);
        EXPECT_TRUE(d.HasMember("key|with|bars"));
    }
}

TEST(ObjectWriter, EscapedBarIsTheUnicodeEscape) {
    ObjectWriter writer;
    writer.AddString("s", qel::basic_string("a|b"));
    EXPECT_EQ(Text(writer), "{\"s\":\"a\\u007cb\"}");
}

// Repeats a to z up to n characters (index 26 is 'a' again). None of them needs escaping, so the
// tests can build the expected JSON by plain joining.
std::string Filler(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char>('a' + i % 26));
    }
    return s;
}

TEST(ObjectWriter, LargeMessageEnlargesTheNextFirstChunk) {
    ObjectWriter writer;
    const std::string big = Filler(5000);
    writer.AddString("big", qel::basic_string(big.c_str()));
    const std::string text = Text(writer);
    EXPECT_EQ(text, "{\"big\":\"" + big + "\"}");
    // The bound is the 5000 characters of the value plus 256.
    EXPECT_GE(writer.GetBufferSize(), 5256u);

    // A similar message now fits the first chunk: the pool takes no further chunk.
    const size_t grown = writer.GetBufferSize();
    for (int round = 0; round < 3; ++round) {
        writer.AddString("big", qel::basic_string(big.c_str()));
        // Has to be read before Text, which starts the writer over. The first chunk offers the
        // buffer size less 24 bytes; a second chunk would add to Capacity and break the equality.
        EXPECT_EQ(writer.GetAllocator().Capacity(), grown - 24);
        EXPECT_EQ(Text(writer), text);
        EXPECT_EQ(writer.GetBufferSize(), grown);  // the buffer only grows when needed
    }

    // Another writer has its own buffer.
    ObjectWriter other;
    // The growth belongs to one writer: a new one starts at the initial size, and using it leaves
    // the first one's buffer alone.
    EXPECT_EQ(other.GetBufferSize(), ObjectWriter::kInitialCapacity);
    other.AddInt("n", 1);
    EXPECT_EQ(Text(other), "{\"n\":1}");
    EXPECT_EQ(writer.GetBufferSize(), grown);
}

TEST(ObjectWriter, ResetToATinyCapacityStillWorks) {
    ObjectWriter writer;
    // With a capacity of 0 the buffer has no useful room for the member, so this checks that the
    // writer still finds memory and then grows to at least 300 + 256 = 556.
    writer.Reset(0);
    writer.AddString("s", qel::basic_string(Filler(300).c_str()));
    EXPECT_EQ(Text(writer), "{\"s\":\"" + Filler(300) + "\"}");
    EXPECT_GE(writer.GetBufferSize(), 300u + 256u);
}

}  // namespace
