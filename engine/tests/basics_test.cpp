// Reference counting, strings, URLs, time and value containers of the engine interface.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/cef.h"

namespace {

// Adds one to a counter owned by the test when it is destroyed, so that deletion can be seen after
// the object is gone. The counter must outlive the object.
class Counted : public CefBaseRefCounted {
public:
    explicit Counted(std::atomic<int>* deleted) : deleted_(deleted) {}
    ~Counted() override { ++*deleted_; }

private:
    std::atomic<int>* deleted_;
    IMPLEMENT_REFCOUNTING(Counted);
};

TEST(RefCountTest, LastReleaseDeletesAndReportsIt) {
    std::atomic<int> deleted{0};
    Counted* raw = new Counted(&deleted);
    // A new object starts with a count of zero, so the first AddRef brings it to exactly one.
    raw->AddRef();
    EXPECT_TRUE(raw->HasOneRef());
    raw->AddRef();
    EXPECT_FALSE(raw->HasOneRef());
    EXPECT_TRUE(raw->HasAtLeastOneRef());
    // Release returns true only when it drops the last reference: 2 to 1 gives false, and 1 to 0
    // below gives true and deletes the object. After that, raw must not be touched.
    EXPECT_FALSE(raw->Release());
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(raw->Release());
    EXPECT_EQ(deleted, 1);
}

TEST(RefCountTest, RefPtrCopiesMovesAndConverts) {
    std::atomic<int> deleted{0};
    {
        CefRefPtr<Counted> a = new Counted(&deleted);
        CefRefPtr<Counted> b = a;
        EXPECT_FALSE(a->HasOneRef());
        // The third reference, held through the base class. Moving b into c below keeps the count
        // at three and leaves b null, so clearing a and base brings it down to one.
        CefRefPtr<CefBaseRefCounted> base = b;
        CefRefPtr<Counted> c = std::move(b);
        EXPECT_EQ(b.get(), nullptr);
        a = nullptr;
        base = nullptr;
        EXPECT_TRUE(c->HasOneRef());
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(RefCountTest, CountsAtomicallyAcrossThreads) {
    std::atomic<int> deleted{0};
    CefRefPtr<Counted> shared = new Counted(&deleted);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Capturing by value gives each thread its own reference. The four threads make 80,000
        // AddRef and Release pairs on one counter, and a single lost update would leave the final
        // count wrong.
        threads.emplace_back([shared] {
            for (int i = 0; i < 20000; ++i) {
                CefRefPtr<Counted> copy = shared;
            }
        });
    }
    // The threads' own references are gone only once they have ended, so the count is checked
    // after the joins.
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(shared->HasOneRef());
    shared = nullptr;
    EXPECT_EQ(deleted, 1);
}

TEST(StringTest, KeepsEmbeddedNulsBothWays) {
    // The explicit length keeps the NUL, where a plain char pointer would stop after "a". The five
    // bytes become four UTF-16 units because C3 A9 is a single character.
    std::string utf8("a\0b\xC3\xA9", 5);
    CefString s(utf8);
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(s.c_str()[1], u'\0');
    EXPECT_EQ(s.ToString(), utf8);
    CefString copy = s;
    EXPECT_EQ(copy, s);
    // Comparison covers the full length. If it stopped at the NUL, the two strings would look
    // equal.
    EXPECT_NE(copy, CefString("a"));
}

TEST(StringTest, ConvertsAstralCharactersAndRejectsBadUtf8) {
    CefString s("\xF0\x9F\x98\x80");  // one character outside the basic plane
    // U+1F600 takes four bytes in UTF-8 and the surrogate pair D83D DE00 in UTF-16, so the length
    // is counted in units and not in characters.
    EXPECT_EQ(s.length(), 2u);
    EXPECT_EQ(s.ToString(), "\xF0\x9F\x98\x80");
    CefString bad;
    // C3 opens a two-byte sequence that is cut off here. The conversion reports failure but still
    // stores text, with U+FFFD (EF BF BD) in place of the broken byte.
    EXPECT_FALSE(bad.FromString(std::string("x\xC3", 2)));
    EXPECT_EQ(bad.ToString(), "x\xEF\xBF\xBD");
    EXPECT_EQ(CefString(L"w\u00e9").ToString(), "w\xC3\xA9");
}

TEST(StringTest, AsciiConversionIsByteForByte) {
    cef_string_t out;
    // E9 followed by "t" is not valid UTF-8, yet this conversion does not decode: each byte is
    // widened to one unit, so E9 becomes 0x00E9, and the NUL counts among the four.
    ASSERT_EQ(cef_string_ascii_to_utf16("\xE9t\0x", 4, &out), 1);
    ASSERT_EQ(out.length(), 4u);
    EXPECT_EQ(out.c_str()[0], char16_t(0xE9));
    EXPECT_EQ(out.c_str()[2], u'\0');
}

TEST(StringTest, Utf16ToUtf8FailsOnlyOnALoneSurrogate) {
    std::string out;
    const char16 pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(cef_string_utf16_to_utf8(pair, 2, &out), 1);
    EXPECT_EQ(out, "\xF0\x9F\x98\x80");
    // A low surrogate with no high one before it. The call returns 0 but converts the rest, so the
    // "b" after the replacement character survives.
    const char16 lone[] = {u'a', 0xDE00, u'b'};
    EXPECT_EQ(cef_string_utf16_to_utf8(lone, 3, &out), 0);
    // The literal is in two pieces because "b" is a hex digit and would otherwise be read as part
    // of the \xBD escape.
    EXPECT_EQ(out,
              "a\xEF\xBF\xBD"
              "b");
    // A high surrogate as the last unit: the converter has to notice the end of the input instead
    // of looking for its partner beyond it.
    const char16 cut[] = {u'a', 0xD83D};
    EXPECT_EQ(cef_string_utf16_to_utf8(cut, 2, &out), 0);
}

TEST(TimeTest, RefusesTimesOutsideTheCalendarRange) {
    // 1e16 seconds is some 317 million years, so a finite and harmless-looking number must be
    // refused just like the huge ones.
    for (double bad : {1e300, -1e300, 1e16}) {
        cef_time_t t;
        // A marker value: reading 0 afterwards proves that a refused conversion clears the output
        // and does not leave old fields behind.
        t.year = 7;
        EXPECT_EQ(cef_time_from_doublet(bad, &t), 0) << bad;
        EXPECT_EQ(t.year, 0) << bad;
    }
    cef_time_t t;
    ASSERT_EQ(cef_time_from_doublet(253402300799.0, &t), 1);  // the last second of 9999
    EXPECT_EQ(t.year, 9999);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.second, 59);
}

TEST(TimeTest, ConvertsBothWays) {
    cef_time_t t;
    // This is Tuesday, 14 November 2023, 22:13:20.250 UTC. Weekdays count from Sunday as 0, hence
    // 2. The fraction .25 is exact in binary, so the way back can be compared without rounding
    // trouble.
    ASSERT_EQ(cef_time_from_doublet(1700000000.25, &t), 1);
    EXPECT_EQ(t.year, 2023);
    EXPECT_EQ(t.month, 11);
    EXPECT_EQ(t.day_of_month, 14);
    EXPECT_EQ(t.hour, 22);
    EXPECT_EQ(t.minute, 13);
    EXPECT_EQ(t.second, 20);
    EXPECT_EQ(t.millisecond, 250);
    EXPECT_EQ(t.day_of_week, 2);
    double back = 0;
    ASSERT_EQ(cef_time_to_doublet(&t, &back), 1);
    EXPECT_DOUBLE_EQ(back, 1700000000.25);
    cef_time_t bad = t;
    // A month past 12 is refused and not carried over into the next year.
    bad.month = 13;
    EXPECT_EQ(cef_time_to_doublet(&bad, &back), 0);
    // One second before the epoch is 23:59:59 on 31 December 1969. Times below zero must borrow
    // from the day before, or the second would come out as -1.
    ASSERT_EQ(cef_time_from_doublet(-1.0, &t), 1);
    EXPECT_EQ(t.year, 1969);
    EXPECT_EQ(t.second, 59);
}

// One URL with its expected parts. When ok is false, the expected parts are not compared.
struct UrlCase {
    const char* in;
    bool ok;
    const char* spec;
    const char* host;
    const char* path;
};

TEST(ParseUrlTest, CanonicalForms) {
    // The rows cover lower-casing of scheme and host, dropping the default port 80 but keeping
    // 8443, and escaping of spaces, quotes and non-ASCII bytes. In "/a/./b/../c" the dot vanishes
    // and ".." removes "b", which leaves "/a/c". An existing "%41" stays as it is and is not
    // decoded to "A". Port 99999 exceeds 65535 and is refused. For about: and data: URLs, which
    // have no host, the path is all that follows the colon.
    const UrlCase cases[] = {
        {"HTTPS://Qel-Data/key", true, "https://qel-data/key", "qel-data", "/key"},
        {"http://a.b", true, "http://a.b/", "a.b", "/"},
        {"http://a.b:80/x", true, "http://a.b/x", "a.b", "/x"},
        {"https://a.b:8443/x?q=1#f", true, "https://a.b:8443/x?q=1#f", "a.b", "/x"},
        {"https://h/a b\"<>", true, "https://h/a%20b%22%3C%3E", "h", "/a%20b%22%3C%3E"},
        {"https://h/\xC3\xA9", true, "https://h/%C3%A9", "h", "/%C3%A9"},
        {"https://h/a/./b/../c", true, "https://h/a/c", "h", "/a/c"},
        {"https://h/%41", true, "https://h/%41", "h", "/%41"},
        {"about:blank", true, "about:blank", "", "blank"},
        {"data:text/html,hi", true, "data:text/html,hi", "", "text/html,hi"},
        {"no-scheme", false, "", "", ""},
        {"1http://x", false, "", "", ""},
        {"http://", false, "", "", ""},
        {"http://h:99999/", false, "", "", ""},
        {"http://h:8x/", false, "", "", ""},
        {"http://a b/", false, "", "", ""},
    };
    for (const auto& c : cases) {
        CefURLParts parts;
        bool ok = CefParseURL(c.in, parts);
        EXPECT_EQ(ok, c.ok) << c.in;
        if (!ok || !c.ok)
            continue;
        EXPECT_EQ(parts.spec.ToString(), c.spec) << c.in;
        EXPECT_EQ(parts.host.ToString(), c.host) << c.in;
        EXPECT_EQ(parts.path.ToString(), c.path) << c.in;
    }
}

TEST(ParseUrlTest, PartsAndSecurityDisplay) {
    CefURLParts parts;
    ASSERT_TRUE(CefParseURL("https://user:pw@Example.COM:81/p/q?x=1#frag", parts));
    EXPECT_EQ(parts.scheme.ToString(), "https");
    EXPECT_EQ(parts.username.ToString(), "user");
    EXPECT_EQ(parts.password.ToString(), "pw");
    EXPECT_EQ(parts.port.ToString(), "81");
    EXPECT_EQ(parts.query.ToString(), "x=1");
    EXPECT_EQ(parts.fragment.ToString(), "frag");
    // The origin leaves out the user name and password, lower-cases the host, keeps a port that is
    // not the default and ends in a slash.
    EXPECT_EQ(parts.origin.ToString(), "https://example.com:81/");
    EXPECT_EQ(CefFormatUrlForSecurityDisplay("https://Example.com/path?q").ToString(),
              "https://example.com");
    EXPECT_EQ(CefFormatUrlForSecurityDisplay("about:blank").ToString(), "about:blank");
}

TEST(ParseUrlTest, UserNameAndPasswordComeFromTheParsedAuthority) {
    struct Case {
        const char* in;
        const char* username;
        const char* password;
        const char* host;
    };
    // Only an "@" inside the authority counts, so the one in "/a@b" is part of the path, and the
    // mailto URL, which has no authority, yields empty parts. Backslashes act as slashes in an
    // https URL, and leading spaces are skipped.
    const Case cases[] = {
        {"https://user:pw@h/", "user", "pw", "h"},
        {"https://user@h/", "user", "", "h"},
        {"https://u:p@x@h/", "u", "p@x", "h"},  // the last '@' ends the user part
        {"https:\\\\u:p@h\\x", "u", "p", "h"},
        {"  https://u:p@h/", "u", "p", "h"},
        {"https://h/a@b", "", "", "h"},
        {"mailto:someone@example.com", "", "", ""},
    };
    for (const auto& c : cases) {
        CefURLParts parts;
        ASSERT_TRUE(CefParseURL(c.in, parts)) << c.in;
        EXPECT_EQ(parts.username.ToString(), c.username) << c.in;
        EXPECT_EQ(parts.password.ToString(), c.password) << c.in;
        EXPECT_EQ(parts.host.ToString(), c.host) << c.in;
    }
}

TEST(ScriptNumberTest, IntegerReadsWrapLikeTheScriptConversion) {
    struct Case {
        double in;
        int32 as_int;
        uint32 as_uint;
    };
    // The fraction is cut off first and the rest is taken modulo 2^32. So -1.9 becomes -1, or
    // 4294967295 unsigned, and 4294967297, which is 2^32 + 1, becomes 1. 1e300 is a multiple of
    // 2^32 as a double and gives 0. A plain C++ cast would be undefined for the values out of
    // range. The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int.
    const Case cases[] = {
        {3.7, 3, 3u},
        {-1.9, -1, 4294967295u},
        {4294967297.0, 1, 1u},
        {2147483648.0, -2147483647 - 1, 2147483648u},
        {1e20, 1661992960, 1661992960u},
        {-1e20, -1661992960, 2632974336u},
        {1e300, 0, 0u},
    };
    for (const auto& c : cases) {
        CefRefPtr<CefV8Value> v = CefV8Value::CreateDouble(c.in);
        EXPECT_EQ(v->GetIntValue(), c.as_int) << c.in;
        EXPECT_EQ(v->GetUIntValue(), c.as_uint) << c.in;
    }
    EXPECT_EQ(CefV8Value::CreateDouble(std::nan(""))->GetIntValue(), 0);
    // Reading a number does not parse strings: "7" gives 0, although script code would convert it
    // to 7.
    EXPECT_EQ(CefV8Value::CreateString("7")->GetIntValue(), 0);
}

TEST(ValuesTest, MissingOrMistypedEntriesReadAsDefaults) {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetString("s", "text");
    d->SetInt("i", 7);
    EXPECT_EQ(d->GetString("missing").ToString(), "");
    // A value of another type reads as the default and is not converted. The one exception tested
    // here is an int read as a double, which gives 7.0 below.
    EXPECT_EQ(d->GetInt("s"), 0);
    EXPECT_FALSE(d->GetBool("i"));
    EXPECT_EQ(d->GetString("i").ToString(), "");
    EXPECT_EQ(d->GetDictionary("s").get(), nullptr);
    EXPECT_EQ(d->GetList("missing").get(), nullptr);
    EXPECT_DOUBLE_EQ(d->GetDouble("i"), 7.0);
    EXPECT_EQ(d->GetType("missing"), VTYPE_INVALID);

    CefRefPtr<CefListValue> l = CefListValue::Create();
    // Growing the list by size fills it with null entries, and reading past its end, as with index
    // 5 below, gives the default and no error.
    l->SetSize(2);
    EXPECT_EQ(l->GetType(0), VTYPE_NULL);
    EXPECT_EQ(l->GetString(5).ToString(), "");
    EXPECT_EQ(l->GetInt(0), 0);
    l->SetBool(3, true);  // grows
    EXPECT_EQ(l->GetSize(), 4u);
    EXPECT_TRUE(l->GetBool(3));
}

TEST(ValuesTest, SetStoresACopyAndGetIsLive) {
    CefRefPtr<CefDictionaryValue> child = CefDictionaryValue::Create();
    child->SetInt("a", 1);
    CefRefPtr<CefListValue> list = CefListValue::Create();
    // The list takes a copy, so setting the child to 2 afterwards leaves the stored 1 alone.
    // GetDictionary, in contrast, hands out the stored value itself: the 3 written through one
    // call is seen by the next.
    list->SetDictionary(0, child);
    child->SetInt("a", 2);
    EXPECT_EQ(list->GetDictionary(0)->GetInt("a"), 1);
    list->GetDictionary(0)->SetInt("a", 3);
    EXPECT_EQ(list->GetDictionary(0)->GetInt("a"), 3);
}

TEST(ValuesTest, DeepCopyDropsEmptyChildrenOnRequest) {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetString("type", "array");
    d->SetList("value", CefListValue::Create());
    CefRefPtr<CefDictionaryValue> nested = CefDictionaryValue::Create();
    // Once its empty child is removed, "nested" is empty too and must go as well. Together with
    // the empty list, that takes the trimmed copy from three entries to one.
    nested->SetDictionary("empty", CefDictionaryValue::Create());
    d->SetDictionary("nested", nested);
    CefRefPtr<CefDictionaryValue> all = d->Copy(false);
    EXPECT_EQ(all->GetSize(), 3u);
    EXPECT_TRUE(all->IsEqual(d));
    CefRefPtr<CefDictionaryValue> trimmed = d->Copy(true);
    EXPECT_EQ(trimmed->GetSize(), 1u);
    EXPECT_EQ(trimmed->GetString("type").ToString(), "array");
    // Changing the copy must not reach the source.
    all->SetInt("x", 1);
    EXPECT_FALSE(d->HasKey("x"));
}

TEST(ValuesTest, BinaryValues) {
    const char bytes[] = {1, 0, 2, 3};
    CefRefPtr<CefBinaryValue> b = CefBinaryValue::Create(bytes, sizeof(bytes));
    char out[8] = {};
    // The last argument is the offset to start from: of four bytes, three remain after the first,
    // and the buffer of eight is larger than needed. Offset 9 lies beyond the data and copies
    // nothing.
    EXPECT_EQ(b->GetData(out, sizeof(out), 1), 3u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(b->GetData(out, 2, 9), 0u);
    EXPECT_TRUE(b->IsEqual(b->Copy()));
}

TEST(CommandLineTest, SwitchesAppendAndCompareWithoutCase) {
    CefRefPtr<CefCommandLine> c = CefCommandLine::CreateCommandLine();
    // The first entry is the program and is not an argument, so after the two switches only "file"
    // is left in the argument list.
    const char* argv[] = {"prog", "--Disable-GPU", "--x=1", "file"};
    c->InitFromArgv(4, argv);
    EXPECT_TRUE(c->HasSwitch("disable-gpu"));
    EXPECT_EQ(c->GetSwitchValue("x").ToString(), "1");
    c->AppendSwitchWithValue("gl-use-gpu-with-luid", "123");
    // A switch can be looked up with or without its leading dashes.
    EXPECT_TRUE(c->HasSwitch("--gl-use-gpu-with-luid"));
    CefCommandLine::ArgumentList args;
    c->GetArguments(args);
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0].ToString(), "file");
}

}  // namespace
