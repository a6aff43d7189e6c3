/*
 * Checks the plain value types of the browser host: JSVariable with its type code, payload, string
 * and element list, then the cookie, response and state records, and the small enumeration
 * helpers. JSVariable is exercised through its makers, getters and equality, against a nested
 * array fixture that is rebuilt wherever an untouched reference value is needed. Each test builds
 * its own values, so the tests share no state and can run in any order.
 */
#include "browser/host/browser_values.h"

#include <gtest/gtest.h>

#include <utility>

namespace vrx {
namespace browser {
namespace {

// Builds [["a", long text], ["c"]]. The inner arrays differ in size and one text is long, so a
// copy or move that loses anything below the top level fails a comparison.
JSVariable NestedStrings() {
    qel::vector<JSVariable> inner1;
    inner1.push_back(JSVariable::MakeString("a"));
    inner1.push_back(JSVariable::MakeString("a string longer than the inline buffer"));
    qel::vector<JSVariable> inner2;
    inner2.push_back(JSVariable::MakeString("c"));
    qel::vector<JSVariable> outer;
    outer.push_back(JSVariable::MakeArray(inner1));
    outer.push_back(JSVariable::MakeArray(inner2));
    return JSVariable::MakeArray(outer);
}

TEST(JSVariableTest, MakersSetTypeAndLeaveOtherMembersEmpty) {
    const JSVariable null = JSVariable::MakeNull();
    EXPECT_EQ(null.GetType(), JSVariableType::Null);
    EXPECT_FALSE(null.IsBool() || null.IsDouble() || null.IsString() || null.IsArray() ||
                 null.IsFunction());
    EXPECT_TRUE(null.StringRef().empty());
    EXPECT_TRUE(null.ElementsRef().empty());

    const JSVariable yes = JSVariable::MakeBool(true);
    EXPECT_TRUE(yes.IsBool());
    EXPECT_TRUE(yes.GetBool());
    EXPECT_TRUE(yes.StringRef().empty());
    EXPECT_TRUE(yes.ElementsRef().empty());
    EXPECT_FALSE(JSVariable::MakeBool(false).GetBool());

    const JSVariable d = JSVariable::MakeDouble(-2.5);
    EXPECT_TRUE(d.IsDouble());
    EXPECT_EQ(d.GetDouble(), -2.5);

    // The id has bits set in both 32-bit halves: a getter that cut it to 32 bits would return 1
    // and fail here.
    const JSVariable f = JSVariable::MakeFunction(0xFFFFFFFF00000001ull);
    EXPECT_TRUE(f.IsFunction());
    EXPECT_EQ(f.GetFunctionId(), 0xFFFFFFFF00000001ull);
    // The payload is read as the asked type whatever the code is.
    EXPECT_TRUE(f.GetBool());

    const JSVariable s = JSVariable::MakeString("text");
    EXPECT_TRUE(s.IsString());
    EXPECT_EQ(s.GetString(), "text");
    EXPECT_TRUE(JSVariable::MakeString(nullptr).GetString().empty());
}

TEST(JSVariableTest, MakeStringStopsAtEmbeddedNul) {
    const char text[] = "ab\0cd";
    // The literal holds five characters, but MakeString gets a bare pointer and can only stop at
    // the first NUL, which leaves "ab".
    EXPECT_EQ(JSVariable::MakeString(text).GetString().size(), 2u);
}

TEST(JSVariableTest, CopyIsDeepAtEveryLevel) {
    const JSVariable source = NestedStrings();
    JSVariable copy = source;
    EXPECT_EQ(copy, source);
    ASSERT_EQ(copy.ElementsRef().size(), 2u);
    EXPECT_EQ(copy.ElementsRef()[0].ElementsRef().size(), 2u);
    // Exactly the element count.
    EXPECT_EQ(copy.ElementsRef().capacity(), 2u);

    // The elements go into a separate vector, so the change below reaches the copy only through
    // MakeArray and the assignment, and the source not at all.
    qel::vector<JSVariable> changed = copy.GetArray();
    changed[0] = JSVariable::MakeString("replaced");
    copy = JSVariable::MakeArray(changed);
    EXPECT_NE(copy, source);
    EXPECT_EQ(source, NestedStrings());
}

TEST(JSVariableTest, MoveEmptiesSourceStringAndElements) {
    JSVariable source = NestedStrings();
    JSVariable moved(std::move(source));
    EXPECT_EQ(moved, NestedStrings());
    EXPECT_TRUE(source.ElementsRef().empty());
    // The move takes the elements but keeps the type code: the source is still an array, now an
    // empty one.
    EXPECT_TRUE(source.IsArray());

    JSVariable text = JSVariable::MakeString("short");
    JSVariable target = JSVariable::MakeDouble(1);
    target = std::move(text);
    EXPECT_EQ(target.GetString(), "short");
    EXPECT_TRUE(text.StringRef().empty());
}

TEST(JSVariableTest, AssignFromOwnElement) {
    JSVariable v = NestedStrings();
    // Copied out first, because the assignment below replaces the very element list its right side
    // refers into. The operator must secure the new value before it releases the old elements.
    const JSVariable expected = v.ElementsRef()[0];
    v = v.ElementsRef()[0];
    EXPECT_EQ(v, expected);

    JSVariable w = NestedStrings();
    qel::vector<JSVariable> elements = w.GetArray();
    JSVariable inner = std::move(elements[1]);
    EXPECT_EQ(inner.ElementsRef()[0].GetString(), "c");
}

TEST(ValueRecordsTest, SessionCookieHasNoExpiry) {
    Cookie cookie;
    EXPECT_EQ(cookie.expires, 0);
    EXPECT_FALSE(cookie.secure);
    EXPECT_FALSE(cookie.httponly);
}

TEST(ValueRecordsTest, ResponseAssignmentReplacesHeadersAndCertificates) {
    BrowserResponse a;
    a.status = 200;
    a.header_map["Content-Type"] = "text/html";
    Certificate c1;
    c1.subject.common_name = "site";
    c1.pem_encoded_data.push_back(1);
    a.certificates.push_back(c1);

    BrowserResponse b;
    b.status = 404;
    b.header_map["X-Old"] = "1";
    b.certificates.push_back(Certificate());
    b.certificates.push_back(Certificate());
    // The target starts with another header and two certificates, so sizes of 1 afterwards prove
    // replacement; a merge would leave two headers.
    b = a;
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.header_map.size(), 1u);
    EXPECT_EQ(b.header_map["Content-Type"], "text/html");
    ASSERT_EQ(b.certificates.size(), 1u);
    EXPECT_EQ(b.certificates[0].subject.common_name, "site");

    BrowserState state;
    state.response = a;
    BrowserState moved(std::move(state));
    EXPECT_EQ(moved.response.certificates.size(), 1u);
}

TEST(EnumerationsTest, MimeTypesDialogResultsAndRanges) {
    EXPECT_STREQ(GetMimeTypeContentType(0), "application/json");
    EXPECT_STREQ(GetMimeTypeContentType(1), "application/octet-stream");
    EXPECT_STREQ(GetMimeTypeContentType(2), "image/gif");
    EXPECT_STREQ(GetMimeTypeContentType(3), "text/html");
    // Codes 7 and -1 give the same text as code 1, so a caller can't tell them apart by the
    // content type.
    EXPECT_STREQ(GetMimeTypeContentType(7), "application/octet-stream");
    EXPECT_STREQ(GetMimeTypeContentType(-1), "application/octet-stream");
    EXPECT_TRUE(DialogResultAccepts(0));
    EXPECT_FALSE(DialogResultAccepts(1));
    EXPECT_FALSE(DialogResultAccepts(2));
    EXPECT_TRUE(IsValidNavigationType(0));
    EXPECT_TRUE(IsValidNavigationType(4));
    EXPECT_FALSE(IsValidNavigationType(5));
    EXPECT_FALSE(IsValidNavigationType(-1));
    EXPECT_TRUE(IsValidMuteState(1));
    EXPECT_FALSE(IsValidMuteState(2));
}

TEST(EnumerationsTest, ColorClampsEachChannel) {
    // Channels clamp to 0..255 and don't wrap: 300 becomes 255 and -5 becomes 0. In the second
    // color 256 gives 255, not 0, and -1 gives 0, not 255.
    const vrx::scene::Color c(300, -5, 128, 255);
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 128);
    EXPECT_EQ(c.a, 255);
    const vrx::scene::Color d(256, 255, 0, -1);
    EXPECT_EQ(d.r, 255);
    EXPECT_EQ(d.g, 255);
    EXPECT_EQ(d.b, 0);
    EXPECT_EQ(d.a, 0);
}

}  // namespace
}  // namespace browser
}  // namespace vrx
