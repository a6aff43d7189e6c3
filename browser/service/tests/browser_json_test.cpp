/*
 * Checks both directions of the JSON conversion for header maps, script values, cookies,
 * certificates, responses and page states. A write test passes a value through WriteAlone, which
 * hands the writer a PoolAllocator, and compares the resulting text. A read test parses text with
 * ParsedJson and gives its root to the matching reader. Round trips join the two and compare the
 * result with the input, mostly through the Expect helpers, which build on one another from
 * strings up to whole responses. The exact texts fix member names, member order and number format,
 * so a change to any of these in the writers shows up here. The tests share builders but no
 * mutable state, so they can run in any order.
 */
#include "browser/service/browser_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "browser/service/tests/json_test_support.h"

namespace vrx {
namespace browser {
namespace browser_json {
namespace {

using testing::LogLines;
using testing::ParsedJson;
using testing::WriteAlone;
using vrx::json::PoolAllocator;

HeaderMap Headers(std::initializer_list<std::pair<const char*, const char*>> entries) {
    HeaderMap map;
    for (const auto& e : entries) {
        map.emplace(qel::basic_string(e.first), qel::basic_string(e.second));
    }
    return map;
}

// Copies by pointer and length rather than up to a terminator, so a comparison also covers bytes
// after an embedded zero.
std::string Str(const qel::basic_string& s) {
    return std::string(s.data(), s.size());
}

JSVariable Array(std::initializer_list<JSVariable> elements) {
    qel::vector<JSVariable> v;
    for (const JSVariable& e : elements) {
        v.push_back(e);
    }
    return JSVariable::MakeArray(v);
}

// Nesting depth as the bound counts it: a scalar 1, an array one more than its deepest element.
int Depth(const JSVariable& v) {
    int deepest = 0;
    // This loop is entered for scalars as well, so ElementsRef has to be callable on them; the
    // return below then yields 1 whatever the loop found. An empty array also gives 1, and an
    // array holding an array holding a bool gives 3.
    for (const JSVariable& e : v.ElementsRef()) {
        const int d = Depth(e);
        deepest = d > deepest ? d : deepest;
    }
    return v.IsArray() ? deepest + 1 : 1;
}

// Header maps.

TEST(HeaderMapJsonTest, WrittenAsKeyValueObjectsInByteOrder) {
    struct Case {
        HeaderMap map;
        const char* expected;
    };
    // The three-entry case is listed in reverse of the expected order, so output in insertion
    // order would fail. Byte order puts "B" (0x42) before "a" (0x61), and "a" before "ab" because
    // a prefix sorts first.
    const Case cases[] = {
        {Headers({}), "[]"},
        {Headers({{"Accept", "*/*"}}), "[{\"key\":\"Accept\",\"value\":\"*/*\"}]"},
        {Headers({{"ab", "3"}, {"a", "2"}, {"B", "1"}}),
         "[{\"key\":\"B\",\"value\":\"1\"},{\"key\":\"a\",\"value\":\"2\"},"
         "{\"key\":\"ab\",\"value\":\"3\"}]"},
        {Headers({{"q", "say \"hi\"\\"}}), "[{\"key\":\"q\",\"value\":\"say \\\"hi\\\"\\\\\"}]"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(WriteAlone([&](PoolAllocator& p) { return WriteHeaderMap(k.map, p); }),
                  k.expected);
    }
}

TEST(HeaderMapJsonTest, ReadKeepsTheFirstOfEqualKeysAndSkipsIncompleteElements) {
    struct Case {
        const char* text;
        HeaderMap expected;
    };
    const Case cases[] = {
        {"[{\"key\":\"A\",\"value\":\"1\"},{\"key\":\"A\",\"value\":\"2\"}]",
         Headers({{"A", "1"}})},
        {"[{\"key\":\"A\",\"value\":\"1\"},{\"key\":\"a\",\"value\":\"2\"}]",
         Headers({{"A", "1"}, {"a", "2"}})},
        {"[{\"key\":\"A\"},{\"value\":\"v\"},{\"key\":\"B\",\"value\":\"b\"}]",
         Headers({{"B", "b"}})},
        {"[{\"key\":5,\"value\":\"v\"},{\"key\":\"k\",\"value\":null},7,\"s\",[],null]",
         Headers({})},
        {"[]", Headers({})},
        {"\"not an array\"", Headers({})},
        {"{\"key\":\"A\",\"value\":\"1\"}", Headers({})},
        {"[{\"key\":\"K\\u0000x\",\"value\":\"v\\u0000y\"}]", Headers({{"K", "v"}})},
    };
    for (const Case& k : cases) {
        ParsedJson json(k.text);
        ASSERT_TRUE(json.ok()) << k.text;
        const HeaderMap read = ReadHeaderMap(json.root());
        // Comparing sizes first catches surplus entries, which the loop below would miss because
        // it only looks up the expected ones.
        EXPECT_EQ(read.size(), k.expected.size()) << k.text;
        for (const auto& e : k.expected) {
            auto it = read.find(e.first);
            // Has to be an ASSERT: the next line dereferences the iterator, which is invalid at
            // end().
            ASSERT_NE(it, read.end()) << k.text << " " << e.first.c_str();
            EXPECT_EQ(Str(it->second), Str(e.second)) << k.text;
        }
    }
}

TEST(HeaderMapJsonTest, RoundTrip) {
    // "X-a" and "x-a" have to survive as two entries, and the empty value has to come back as a
    // present key rather than a dropped one.
    const HeaderMap map = Headers({{"Content-Type", "text/html"}, {"X-a", ""}, {"x-a", "lower"}});
    ParsedJson json(WriteAlone([&](PoolAllocator& p) { return WriteHeaderMap(map, p); }));
    ASSERT_TRUE(json.ok());
    const HeaderMap read = ReadHeaderMap(json.root());
    ASSERT_EQ(read.size(), map.size());
    for (const auto& e : map) {
        ASSERT_TRUE(read.contains(e.first));
        EXPECT_EQ(Str(read.find(e.first)->second), Str(e.second));
    }
}

// JavaScript values.

TEST(JSVariableJsonTest, WrittenWithOneMemberOfItsKind) {
    struct Case {
        JSVariable value;
        const char* expected;
    };
    // The kind is shown by the member name, and null is an object without members. Doubles keep a
    // decimal point even when whole, so 2 becomes 2.0. A function id is written as a signed 64-bit
    // number, which turns UINT64_MAX into -1.
    const Case cases[] = {
        {JSVariable::MakeNull(), "{}"},
        {JSVariable::MakeBool(true), "{\"bool\":true}"},
        {JSVariable::MakeBool(false), "{\"bool\":false}"},
        {JSVariable::MakeDouble(2), "{\"number\":2.0}"},
        {JSVariable::MakeDouble(-0.5), "{\"number\":-0.5}"},
        {JSVariable::MakeString("a\"b"), "{\"string\":\"a\\\"b\"}"},
        {JSVariable::MakeFunction(5), "{\"function\":5}"},
        {JSVariable::MakeFunction(UINT64_MAX), "{\"function\":-1}"},
        {Array({}), "{\"array\":[]}"},
        {Array({Array({JSVariable::MakeBool(true)}), Array({})}),
         "{\"array\":[{\"array\":[{\"bool\":true}]},{\"array\":[]}]}"},
        {Array({JSVariable::MakeNull(), JSVariable::MakeString("x")}),
         "{\"array\":[{},{\"string\":\"x\"}]}"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(WriteAlone([&](PoolAllocator& p) { return WriteJSVariable(k.value, p); }),
                  k.expected);
    }
}

// JSON has no infinity, so the number member is written as null to keep the text parseable. On
// reading, that null is not a number, the member counts as absent, and the value comes back as
// null: infinity does not survive a round trip.
TEST(JSVariableJsonTest, NonFiniteNumbersBecomeValidJson) {
    const std::string text = WriteAlone(
        [](PoolAllocator& p) { return WriteJSVariable(JSVariable::MakeDouble(1.0 / 0.0), p); });
    EXPECT_EQ(text, "{\"number\":null}");
    ParsedJson json(text);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(ReadJSVariable(json.root()), JSVariable::MakeNull());
}

TEST(JSVariableJsonTest, ReadByTheFirstKindMemberPresent) {
    struct Case {
        const char* text;
        JSVariable expected;
    };
    // The reader's own order of kinds decides, not the order in the text: bool wins over number
    // whichever is written first. Bool is also special in that its presence settles the kind, so
    // {"bool":1} gives false instead of falling through to another member.
    const Case cases[] = {
        {"{}", JSVariable::MakeNull()},
        {"null", JSVariable::MakeNull()},
        {"5", JSVariable::MakeNull()},
        {"\"s\"", JSVariable::MakeNull()},
        {"[{\"bool\":true}]", JSVariable::MakeNull()},
        {"{\"other\":1}", JSVariable::MakeNull()},
        {"{\"bool\":true}", JSVariable::MakeBool(true)},
        {"{\"bool\":false,\"number\":1}", JSVariable::MakeBool(false)},
        {"{\"number\":1,\"bool\":true}", JSVariable::MakeBool(true)},
        {"{\"bool\":1}", JSVariable::MakeBool(false)},
        {"{\"bool\":\"true\"}", JSVariable::MakeBool(false)},
        {"{\"number\":2}", JSVariable::MakeDouble(2.0)},
        {"{\"number\":-1.25e3}", JSVariable::MakeDouble(-1250.0)},
        {"{\"number\":18446744073709551615}", JSVariable::MakeDouble(18446744073709551615.0)},
        {"{\"string\":\"hi\",\"function\":3}", JSVariable::MakeString("hi")},
        {"{\"string\":\"ab\\u0000cd\"}", JSVariable::MakeString("ab")},
        {"{\"function\":5}", JSVariable::MakeFunction(5)},
        {"{\"function\":-1}", JSVariable::MakeFunction(UINT64_MAX)},
        {"{\"function\":9223372036854775807}", JSVariable::MakeFunction(INT64_MAX)},
        {"{\"array\":[{\"number\":1},{},7]}",
         Array({JSVariable::MakeDouble(1), JSVariable::MakeNull(), JSVariable::MakeNull()})},
        {"{\"array\":[{\"array\":[]},{\"array\":[{\"string\":\"x\"}]}]}",
         Array({Array({}), Array({JSVariable::MakeString("x")})})},
        // A member of another type than its kind counts as absent.
        {"{\"number\":\"3\"}", JSVariable::MakeNull()},
        {"{\"number\":\"3\",\"string\":\"s\"}", JSVariable::MakeString("s")},
        {"{\"string\":4}", JSVariable::MakeNull()},
        {"{\"function\":1.5}", JSVariable::MakeNull()},
        {"{\"function\":\"5\"}", JSVariable::MakeNull()},
        {"{\"function\":18446744073709551615}", JSVariable::MakeNull()},
        {"{\"function\":9223372036854775808,\"array\":[]}", Array({})},
        {"{\"array\":5}", JSVariable::MakeNull()},
        {"{\"array\":{\"bool\":true}}", JSVariable::MakeNull()},
    };
    for (const Case& k : cases) {
        ParsedJson json(k.text);
        ASSERT_TRUE(json.ok()) << k.text;
        EXPECT_EQ(ReadJSVariable(json.root()), k.expected) << k.text;
    }
}

TEST(JSVariableJsonTest, RoundTrip) {
    // 0.1 and -1e300 come back equal only if enough digits are written. The second string mixes
    // UTF-8, control characters, a quote and a backslash to exercise escaping. The id
    // 0x8000000000000000 has just the top bit set, so it passes through the text as the lowest
    // signed 64-bit value.
    const JSVariable values[] = {
        JSVariable::MakeNull(),
        JSVariable::MakeBool(true),
        JSVariable::MakeDouble(0.1),
        JSVariable::MakeDouble(-1e300),
        JSVariable::MakeString(""),
        JSVariable::MakeString("caf\xc3\xa9 | \x01\t\"\\"),
        JSVariable::MakeFunction(0),
        JSVariable::MakeFunction(0x8000000000000000ull),
        Array({JSVariable::MakeBool(false),
               Array({JSVariable::MakeFunction(7), Array({JSVariable::MakeString("deep")})})}),
    };
    for (const JSVariable& v : values) {
        ParsedJson json(WriteAlone([&](PoolAllocator& p) { return WriteJSVariable(v, p); }));
        ASSERT_TRUE(json.ok());
        EXPECT_EQ(ReadJSVariable(json.root()), v);
    }
}

// Arguments are matched by index, so a null in the middle must still take a slot: it is written as
// {} and "3.0" stays third.
TEST(JSVariableJsonTest, ArgumentListsKeepPositions) {
    qel::vector<JSVariable> args;
    args.push_back(JSVariable::MakeString("a"));
    args.push_back(JSVariable::MakeNull());
    args.push_back(JSVariable::MakeDouble(3));
    const std::string text =
        WriteAlone([&](PoolAllocator& p) { return WriteJSVariables(args, p); });
    EXPECT_EQ(text, "[{\"string\":\"a\"},{},{\"number\":3.0}]");
    ParsedJson json(text);
    ASSERT_TRUE(json.ok());
    const qel::vector<JSVariable> read = ReadJSVariables(json.root());
    ASSERT_EQ(read.size(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i], args[i]);
    }
    EXPECT_EQ(WriteAlone([](PoolAllocator& p) { return WriteJSVariables({}, p); }), "[]");

    // A root that is not an array yields an empty list, even for {}, which as a single value would
    // read as null.
    const char* const notLists[] = {"{}", "\"x\"", "null", "3"};
    for (const char* t : notLists) {
        ParsedJson other(t);
        EXPECT_TRUE(ReadJSVariables(other.root()).empty()) << t;
    }
    // The elements 1 and "s" are not objects, yet each leaves a null behind, so the bool stays at
    // index 1.
    ParsedJson mixed("[1,{\"bool\":true},\"s\"]");
    const qel::vector<JSVariable> m = ReadJSVariables(mixed.root());
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], JSVariable::MakeNull());
    EXPECT_EQ(m[1], JSVariable::MakeBool(true));
    EXPECT_EQ(m[2], JSVariable::MakeNull());
}

// Wraps the innermost text in the given number of one-element arrays: NestedArrays(2, "{}") gives
// {"array":[{"array":[{}]}]}. With a scalar inside, the nesting depth is therefore levels + 1,
// which is why the tests at the bound pass one less than the bound.
std::string NestedArrays(int levels, const char* innermost) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += "{\"array\":[";
    }
    text += innermost;
    for (int i = 0; i < levels; ++i) {
        text += "]}";
    }
    return text;
}

TEST(JSVariableJsonTest, NestingUpToTheBoundIsReadWhole) {
    LogLines log;
    // With the bound of 64 that the log messages name, 63 arrays plus the bool reach depth 64
    // exactly, the deepest value that is still read without a warning.
    ParsedJson json(NestedArrays(kMaxJSVariableDepth - 1, "{\"bool\":true}"));
    ASSERT_TRUE(json.ok());
    const JSVariable v = ReadJSVariable(json.root());
    EXPECT_EQ(Depth(v), kMaxJSVariableDepth);
    EXPECT_EQ(log.CountAtLeast(LogLevel::WARNING), 0);
}

TEST(JSVariableJsonTest, DeeperNestingIsCutToNullAndLogged) {
    // The first entry is the smallest that goes too far: 64 arrays plus the bool make depth 65.
    // The largest guards against work that takes a stack frame per level of input, both in parsing
    // and in reading.
    const int levels[] = {kMaxJSVariableDepth, 1000, 200000};
    for (int n : levels) {
        // Made afresh in each pass so that the counts below belong to one read. The argument list
        // further down is read after the counts are taken, so its own warning doesn't disturb
        // them.
        LogLines log;
        ParsedJson json(NestedArrays(n, "{\"bool\":true}"));
        ASSERT_TRUE(json.ok()) << n;
        const JSVariable v = ReadJSVariable(json.root());
        // Depth itself recurses once per level, which is fine here because the value it walks has
        // already been cut to the bound.
        EXPECT_EQ(Depth(v), kMaxJSVariableDepth) << n;
        // One cut gives one warning, however many levels lie below it: 200000 levels log no more
        // than 64 do.
        EXPECT_EQ(log.CountAtLeast(LogLevel::WARNING), 1) << n;
        EXPECT_EQ(log.Count("VRX_Browser",
                            "[MessageSerializer] JS value nested deeper than 64; deeper values "
                            "read as null",
                            LogLevel::WARNING),
                  1)
            << n;
        // The same bound applies inside an argument list.
        ParsedJson args(std::string("[") + NestedArrays(n, "{}") + "]");
        // The surrounding list does not use up a level. Each argument gets the full bound of its
        // own, so the element still reaches it.
        ASSERT_TRUE(args.ok());
        const qel::vector<JSVariable> list = ReadJSVariables(args.root());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(Depth(list[0]), kMaxJSVariableDepth) << n;
    }
}

TEST(JSVariableJsonTest, WritingCutsTooDeepValuesToNull) {
    JSVariable v = JSVariable::MakeString("leaf");
    // Each pass wraps the previous value in a new array, so the leaf ends up at depth 101, well
    // past the bound.
    for (int i = 0; i < 100; ++i) {
        v = Array({v});
    }
    LogLines log;
    const std::string text = WriteAlone([&](PoolAllocator& p) { return WriteJSVariable(v, p); });
    // Comparing the whole text shows where the cut falls: 63 arrays remain and the value at depth
    // 64 is written as {}, with neither the remaining arrays nor the leaf left in the output.
    EXPECT_EQ(text, NestedArrays(kMaxJSVariableDepth - 1, "{}"));
    EXPECT_EQ(log.Count("VRX_Browser",
                        "[MessageSerializer] JS value nested deeper than 64; deeper values "
                        "written as null",
                        LogLevel::WARNING),
              1);
}

// Cookies.

Cookie MakeCookie() {
    // The two flags differ so that swapping them in a writer or reader would be noticed, and the
    // expiry has a fraction so that rounding to a whole number would be too.
    Cookie c;
    c.name = "session";
    c.value = "abc=1";
    c.domain = ".example.test";
    c.path = "/";
    c.expires = 1700000000.5;
    c.secure = true;
    c.httponly = false;
    return c;
}

// Uses EXPECT throughout, so one run reports every member that differs instead of stopping at the
// first.
void ExpectCookie(const Cookie& a, const Cookie& b) {
    EXPECT_EQ(Str(a.name), Str(b.name));
    EXPECT_EQ(Str(a.value), Str(b.value));
    EXPECT_EQ(Str(a.domain), Str(b.domain));
    EXPECT_EQ(Str(a.path), Str(b.path));
    EXPECT_EQ(a.expires, b.expires);
    EXPECT_EQ(a.secure, b.secure);
    EXPECT_EQ(a.httponly, b.httponly);
}

TEST(CookieJsonTest, WrittenWithEveryMemberInOrder) {
    // Only two members are set, which shows that the others are still written with their defaults,
    // unlike the empty lists of a response. The JSON names "expir" and "secureonly" differ from
    // the fields expires and secure, and both sides of the conversion must agree on them.
    Cookie c;
    c.name = "n";
    c.httponly = true;
    EXPECT_EQ(WriteAlone([&](PoolAllocator& p) { return WriteCookie(c, p); }),
              "{\"name\":\"n\",\"value\":\"\",\"domain\":\"\",\"path\":\"\",\"expir\":0.0,"
              "\"secureonly\":false,\"httponly\":true}");
    const Cookie full = MakeCookie();
    EXPECT_EQ(WriteAlone([&](PoolAllocator& p) { return WriteCookie(full, p); }),
              "{\"name\":\"session\",\"value\":\"abc=1\",\"domain\":\".example.test\","
              "\"path\":\"/\",\"expir\":1700000000.5,\"secureonly\":true,\"httponly\":false}");
}

TEST(CookieJsonTest, ReadTakesDefaultsForAbsentOrMistypedMembers) {
    struct Case {
        const char* text;
        Cookie expected;
    };
    Cookie empty;
    Cookie expires5;
    expires5.expires = 5;
    Cookie named;
    named.name = "a";
    named.secure = true;
    // Values are not converted between types: "5" is no expiry, 1 is not true and neither is
    // "true". A mistyped member only loses itself, as the last case shows, where name and
    // secureonly are kept beside a null httponly.
    const Case cases[] = {
        {"{}", empty},
        {"\"cookie\"", empty},
        {"[]", empty},
        {"{\"expir\":5}", expires5},
        {"{\"expir\":\"5\",\"name\":7,\"secureonly\":1,\"httponly\":\"true\"}", empty},
        {"{\"name\":\"a\",\"secureonly\":true,\"httponly\":null}", named},
    };
    for (const Case& k : cases) {
        ParsedJson json(k.text);
        ASSERT_TRUE(json.ok()) << k.text;
        // Failures are reported from inside ExpectCookie, so the trace is what tells which input
        // was being read.
        SCOPED_TRACE(k.text);
        ExpectCookie(ReadCookie(json.root()), k.expected);
    }
}

TEST(CookieJsonTest, ListsRoundTripAndSkipNonObjects) {
    qel::vector<Cookie> cookies;
    cookies.push_back(MakeCookie());
    Cookie second;
    second.name = "other";
    second.httponly = true;
    cookies.push_back(second);
    const std::string text = WriteAlone([&](PoolAllocator& p) { return WriteCookies(cookies, p); });
    ParsedJson json(text);
    ASSERT_TRUE(json.ok());
    const qel::vector<Cookie> read = ReadCookies(json.root());
    ASSERT_EQ(read.size(), 2u);
    ExpectCookie(read[0], cookies[0]);
    ExpectCookie(read[1], cookies[1]);

    EXPECT_EQ(WriteAlone([](PoolAllocator& p) { return WriteCookies({}, p); }), "[]");
    // Cookies have no meaning by position, so non-objects are skipped here, whereas an argument
    // list would keep a null for them: four elements give one cookie.
    ParsedJson mixed("[1,{\"name\":\"x\"},null,\"c\"]");
    const qel::vector<Cookie> m = ReadCookies(mixed.root());
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(Str(m[0].name), "x");
    ParsedJson notList("{\"name\":\"x\"}");
    EXPECT_TRUE(ReadCookies(notList.root()).empty());
}

// Certificates.

CertificatePrincipal MakePrincipal(const char* prefix) {
    // The prefix makes subject and issuer distinguishable, so mixing them up fails a round trip.
    // Two organizations check that list order is kept, and organization_unit_names stays empty to
    // cover an empty list among filled ones.
    CertificatePrincipal p;
    p.display_name = qel::basic_string(prefix) + "display";
    p.common_name = qel::basic_string(prefix) + "common";
    p.locality_name = "Town";
    p.state_or_province_name = "State";
    p.country_name = "XX";
    p.addresses.push_back("1 Road");
    p.organization_names.push_back("Org A");
    p.organization_names.push_back("Org B");
    p.domain_components.push_back("test");
    return p;
}

void ExpectStrings(const qel::vector<qel::basic_string>& a,
                   const qel::vector<qel::basic_string>& b) {
    // Stops before the loop indexes past the end of the shorter list. A failed ASSERT leaves only
    // this helper; the caller carries on with its next check.
    ASSERT_EQ(a.size(), b.size());
    for (uint64_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(Str(a[i]), Str(b[i]));
    }
}

void ExpectPrincipal(const CertificatePrincipal& a, const CertificatePrincipal& b) {
    EXPECT_EQ(Str(a.display_name), Str(b.display_name));
    EXPECT_EQ(Str(a.common_name), Str(b.common_name));
    EXPECT_EQ(Str(a.locality_name), Str(b.locality_name));
    EXPECT_EQ(Str(a.state_or_province_name), Str(b.state_or_province_name));
    EXPECT_EQ(Str(a.country_name), Str(b.country_name));
    ExpectStrings(a.addresses, b.addresses);
    ExpectStrings(a.organization_names, b.organization_names);
    ExpectStrings(a.organization_unit_names, b.organization_unit_names);
    ExpectStrings(a.domain_components, b.domain_components);
}

qel::vector<uint8_t> Bytes(const char* text) {
    qel::vector<uint8_t> bytes;
    // Stops at the terminator and doesn't store it, so a test that needs a zero byte in the data
    // has to append it itself.
    for (const char* c = text; *c != 0; ++c) {
        bytes.push_back(static_cast<uint8_t>(*c));
    }
    return bytes;
}

Certificate MakeCertificate() {
    Certificate c;
    c.subject = MakePrincipal("s-");
    c.issuer = MakePrincipal("i-");
    // Six raw bytes: two control characters, a two-byte UTF-8 sequence, a quote and a backslash.
    // There is no zero among them, since writing would end the value there and the round trip
    // would not match.
    c.serial_number = qel::basic_string("\x01\x7f\xc3\xa9\"\\", 6);
    c.not_before = 1600000000;
    c.not_after = 1900000000.25;
    c.pem_encoded_data = Bytes("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    return c;
}

// Compares the encoded data byte by byte after checking the lengths, so a failure points at single
// differing bytes.
void ExpectCertificate(const Certificate& a, const Certificate& b) {
    ExpectPrincipal(a.subject, b.subject);
    ExpectPrincipal(a.issuer, b.issuer);
    EXPECT_EQ(Str(a.serial_number), Str(b.serial_number));
    EXPECT_EQ(a.not_before, b.not_before);
    EXPECT_EQ(a.not_after, b.not_after);
    ASSERT_EQ(a.pem_encoded_data.size(), b.pem_encoded_data.size());
    for (uint64_t i = 0; i < a.pem_encoded_data.size(); ++i) {
        EXPECT_EQ(a.pem_encoded_data[i], b.pem_encoded_data[i]);
    }
}

TEST(CertificateJsonTest, EmptyPrincipalWritesEveryMemberAndEmptyLists) {
    EXPECT_EQ(WriteAlone([](PoolAllocator& p) {
                  return WriteCertificatePrincipal(CertificatePrincipal(), p);
              }),
              "{\"display_name\":\"\",\"common_name\":\"\",\"locality_name\":\"\","
              "\"state_or_province_name\":\"\",\"country_name\":\"\",\"addresses\":[],"
              "\"organization_names\":[],\"organization_unit_names\":[],"
              "\"domain_components\":[]}");
}

TEST(CertificateJsonTest, BytesAreWrittenUpToTheFirstZeroWithJsonEscapes) {
    Certificate c;
    // The explicit length 5 is needed to get the zero and "cd" into the string at all; only "ab"
    // may appear in the output.
    c.serial_number = qel::basic_string("ab\0cd", 5);
    c.pem_encoded_data = Bytes("PEM");
    c.pem_encoded_data.push_back(0);
    c.pem_encoded_data.push_back('x');
    const std::string text = WriteAlone([&](PoolAllocator& p) { return WriteCertificate(c, p); });
    // Searches for the tail instead of comparing everything, because the two principals come
    // first. The closing brace in the pattern pins pem_encoded_data as the last member, ending at
    // the zero, without the 'x' after it.
    EXPECT_NE(text.find("\"serial_number\":\"ab\",\"not_before\":0.0,\"not_after\":0.0,"
                        "\"pem_encoded_data\":\"PEM\"}"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.compare(0, 12, "{\"subject\":{"), 0) << text;

    Certificate raw;
    raw.serial_number = qel::basic_string("\x01\x1f\"\\\xc3\xa9\xff", 7);
    const std::string escaped =
        WriteAlone([&](PoolAllocator& p) { return WriteCertificate(raw, p); });
    EXPECT_NE(escaped.find("\"serial_number\":\"\\u0001\\u001F\\\"\\\\\xc3\xa9\xff\""),
              std::string::npos)
        << escaped;
    ParsedJson json(escaped);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(Str(ReadCertificate(json.root()).serial_number), Str(raw.serial_number));
}

TEST(CertificateJsonTest, ChainRoundTrip) {
    qel::vector<Certificate> chain;
    chain.push_back(MakeCertificate());
    // A default certificate in the chain checks that empty strings, empty lists and zero times are
    // restored as well.
    chain.push_back(Certificate());
    ParsedJson json(WriteAlone([&](PoolAllocator& p) { return WriteCertificates(chain, p); }));
    ASSERT_TRUE(json.ok());
    const qel::vector<Certificate> read = ReadCertificates(json.root());
    ASSERT_EQ(read.size(), 2u);
    ExpectCertificate(read[0], chain[0]);
    ExpectCertificate(read[1], chain[1]);
}

TEST(CertificateJsonTest, ReadToleratesAbsentAndMistypedMembers) {
    ParsedJson notList("{\"subject\":{}}");
    EXPECT_TRUE(ReadCertificates(notList.root()).empty());

    // Every element adds one certificate; a non-object one is empty.
    ParsedJson json(
        "[5,{},{\"subject\":\"s\",\"issuer\":{\"common_name\":\"CA\",\"addresses\":\"road\","
        "\"organization_names\":[\"O\",3,null,\"P\"],\"country_name\":9},"
        "\"serial_number\":12,\"not_before\":\"x\",\"not_after\":7,"
        "\"pem_encoded_data\":\"PE\\u0000M\"}]");
    ASSERT_TRUE(json.ok());
    const qel::vector<Certificate> read = ReadCertificates(json.root());
    ASSERT_EQ(read.size(), 3u);
    ExpectCertificate(read[0], Certificate());
    ExpectCertificate(read[1], Certificate());
    const Certificate& c = read[2];
    // The string "s" given as subject is no object, so it reads as an empty principal while the
    // issuer beside it is still read.
    ExpectPrincipal(c.subject, CertificatePrincipal());
    EXPECT_EQ(Str(c.issuer.common_name), "CA");
    EXPECT_EQ(Str(c.issuer.country_name), "");
    EXPECT_TRUE(c.issuer.addresses.empty());
    // String lists drop elements that aren't strings and close the gap: "O", 3, null, "P" becomes
    // "O", "P". Positions in such a list are therefore not kept, unlike in the certificate list
    // around it.
    ASSERT_EQ(c.issuer.organization_names.size(), 2u);
    EXPECT_EQ(Str(c.issuer.organization_names[0]), "O");
    EXPECT_EQ(Str(c.issuer.organization_names[1]), "P");
    EXPECT_EQ(Str(c.serial_number), "");
    EXPECT_EQ(c.not_before, 0.0);
    EXPECT_EQ(c.not_after, 7.0);
    ASSERT_EQ(c.pem_encoded_data.size(), 2u);
    EXPECT_EQ(c.pem_encoded_data[0], 'P');

    ParsedJson principal("[\"display_name\"]");
    ExpectPrincipal(ReadCertificatePrincipal(principal.root()), CertificatePrincipal());
}

// Responses and page states.

BrowserResponse MakeResponse() {
    BrowserResponse r;
    r.status = 404;
    r.header_map = Headers({{"Content-Type", "text/plain"}});
    r.certificates.push_back(MakeCertificate());
    return r;
}

// The sizes are compared first, so looking up each header of b in a is enough to show that both
// maps hold the same keys. Certificates are compared by index, as their order matters.
void ExpectResponse(const BrowserResponse& a, const BrowserResponse& b) {
    EXPECT_EQ(a.status, b.status);
    ASSERT_EQ(a.header_map.size(), b.header_map.size());
    for (const auto& e : b.header_map) {
        ASSERT_TRUE(a.header_map.contains(e.first));
        EXPECT_EQ(Str(a.header_map.find(e.first)->second), Str(e.second));
    }
    ASSERT_EQ(a.certificates.size(), b.certificates.size());
    for (uint64_t i = 0; i < a.certificates.size(); ++i) {
        ExpectCertificate(a.certificates[i], b.certificates[i]);
    }
}

TEST(BrowserResponseJsonTest, EmptyListsAreLeftOut) {
    BrowserResponse r;
    r.status = 200;
    // No certificates and no headers means neither member is written at all, not even as []; a
    // reader has to treat their absence as empty.
    EXPECT_EQ(WriteAlone([&](PoolAllocator& p) { return WriteBrowserResponse(r, p); }),
              "{\"status\":200}");
    r.status = -1;
    r.header_map = Headers({{"A", "b"}});
    EXPECT_EQ(WriteAlone([&](PoolAllocator& p) { return WriteBrowserResponse(r, p); }),
              "{\"status\":-1,\"header_map\":[{\"key\":\"A\",\"value\":\"b\"}]}");
    const std::string full =
        WriteAlone([&](PoolAllocator& p) { return WriteBrowserResponse(MakeResponse(), p); });
    // Checks only the start and the join between the lists: the certificates come before
    // header_map, although the builder fills them in the other order.
    EXPECT_EQ(full.compare(0, 31, "{\"status\":404,\"certificates\":[{"), 0) << full;
    EXPECT_NE(full.find("}],\"header_map\":[{\"key\":\"Content-Type\""), std::string::npos) << full;
}

TEST(BrowserResponseJsonTest, RoundTripAndBadInput) {
    ParsedJson json(
        WriteAlone([&](PoolAllocator& p) { return WriteBrowserResponse(MakeResponse(), p); }));
    ASSERT_TRUE(json.ok());
    ExpectResponse(ReadBrowserResponse(json.root()), MakeResponse());

    // Each text is valid JSON and must read as a default response. The status has to be an integer
    // in range: 1.5 is not whole, and 4294967296 is 2 to the power of 32, which must not wrap to
    // 0. Lists of the wrong type count as empty.
    const char* const empties[] = {
        "\"response\"",
        "[]",
        "{}",
        "{\"status\":1.5}",
        "{\"status\":4294967296}",
        "{\"status\":\"200\",\"certificates\":{},\"header_map\":\"x\"}",
    };
    for (const char* t : empties) {
        ParsedJson bad(t);
        ASSERT_TRUE(bad.ok()) << t;
        SCOPED_TRACE(t);
        ExpectResponse(ReadBrowserResponse(bad.root()), BrowserResponse());
    }
}

// The nested response follows its own rule about empty lists, so here it shrinks to the status
// alone, while both flags are written even when false.
TEST(BrowserStateJsonTest, WrittenInOrder) {
    BrowserState s;
    s.can_nav_back = true;
    s.error = -105;
    s.response.status = 200;
    EXPECT_EQ(WriteAlone([&](PoolAllocator& p) { return WriteBrowserState(s, p); }),
              "{\"can_nav_back\":true,\"can_nav_forward\":false,\"error\":-105,"
              "\"response\":{\"status\":200}}");
}

TEST(BrowserStateJsonTest, RoundTripAndBadInput) {
    BrowserState s;
    s.can_nav_forward = true;
    s.error = 3;
    s.response = MakeResponse();
    ParsedJson json(WriteAlone([&](PoolAllocator& p) { return WriteBrowserState(s, p); }));
    ASSERT_TRUE(json.ok());
    const BrowserState read = ReadBrowserState(json.root());
    EXPECT_FALSE(read.can_nav_back);
    EXPECT_TRUE(read.can_nav_forward);
    EXPECT_EQ(read.error, 3);
    ExpectResponse(read.response, s.response);

    // The error code follows the same integer rule as the status: 2.5 and -2147483649, one below
    // the smallest 32-bit value, both read as 0. A response that is an array or a string gives a
    // default response and does not affect the other members.
    const char* const defaults[] = {
        "\"browser_state\"",
        "5",
        "{}",
        "{\"can_nav_back\":1,\"can_nav_forward\":\"true\",\"error\":2.5,\"response\":[]}",
        "{\"error\":-2147483649,\"response\":\"r\"}",
    };
    for (const char* t : defaults) {
        ParsedJson bad(t);
        ASSERT_TRUE(bad.ok()) << t;
        SCOPED_TRACE(t);
        const BrowserState d = ReadBrowserState(bad.root());
        EXPECT_FALSE(d.can_nav_back);
        EXPECT_FALSE(d.can_nav_forward);
        EXPECT_EQ(d.error, 0);
        ExpectResponse(d.response, BrowserResponse());
    }
}

}  // namespace
}  // namespace browser_json
}  // namespace browser
}  // namespace vrx
