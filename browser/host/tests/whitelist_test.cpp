/*
 * Exercises the URL whitelist through its public calls: each test builds its own Whitelist, fills
 * it with Add and reads it back with IsWhitelisted and GetWhitelistedResponseHeaders. The
 * parameterised table covers how a single entry matches a URL, and the plain tests cover how
 * entries combine, which ones are refused and where the length and nesting limits lie. Refusals
 * are checked both in Add's result and in the warnings that LogCapture collects. The last test
 * asks questions on one thread while another adds and clears.
 */
#include "browser/host/whitelist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "browser/host/tests/log_capture.h"

namespace vrx {
namespace browser {
namespace {

using testing::LogCapture;
using Names = qel::vector<qel::basic_string>;

// One row of the table: entry and isRegex go to Add, url to IsWhitelisted, and matches is the
// expected answer. The permission is the same on both sides, so only the text decides.
struct MatchCase {
    const char* entry;
    bool isRegex;
    const char* url;
    bool matches;
};

class WhitelistMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WhitelistMatchTest, Matches) {
    const MatchCase& c = GetParam();
    Whitelist list;
    // Asserted, because a refused entry would leave the list empty and let the rows that expect
    // false pass for the wrong reason.
    ASSERT_TRUE(list.Add(c.entry, WhitelistPermission::Navigation, c.isRegex));
    EXPECT_EQ(list.IsWhitelisted(c.url, WhitelistPermission::Navigation), c.matches)
        << c.entry << " / " << c.url;
}

// In the back-reference rows the C++ literal stands for the expression (a)\1.*, where \1 demands a
// second "a". "aab" therefore matches, with .* taking the "b", while "abb" fails at its second
// character.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhitelistMatchTest,
    ::testing::Values(
        // Exact entries compare byte for byte: nothing is normalised.
        MatchCase{"https://example.com/", false, "https://example.com/", true},
        MatchCase{"https://example.com/", false, "https://example.com", false},
        MatchCase{"https://example.com/", false, "HTTPS://example.com/", false},
        MatchCase{"https://example.com/", false, "https://example.com:443/", false},
        MatchCase{"https://example.com/", false, "https://example.com/?q", false},
        MatchCase{"https://example.com", false, "https://example.com", true},
        // Expressions must match the whole URL.
        MatchCase{"https://example\\.com/.*", true, "https://example.com/page", true},
        MatchCase{"https://example\\.com/.*", true, "https://example.com", false},
        MatchCase{"example", true, "https://example.com/", false},
        MatchCase{".*", true, "anything at all", true}, MatchCase{".*", true, "null", false},
        MatchCase{"(a)\\1.*", true, "aab", true}, MatchCase{"(a)\\1.*", true, "abb", false},
        // "null" is matched only by "null", whatever isRegex says.
        MatchCase{"null", false, "null", true}, MatchCase{"null", true, "null", true},
        MatchCase{"null", true, "nullnull", false},
        MatchCase{"null", false, "https://null/", false}));

// Adding 8 and then 16 leaves one entry with 8 | 16 = 24. The last question asks for 4 | 32 | 64 =
// 100, and 100 & 24 is 0, so it must be refused.
TEST(WhitelistTest, MergesBitsOfTheSameText) {
    Whitelist list;
    EXPECT_TRUE(list.Add("https://a.com/", 8, false));
    EXPECT_TRUE(list.Add("https://a.com/", 16, false));
    EXPECT_TRUE(list.IsWhitelisted("https://a.com/", 8));
    EXPECT_TRUE(list.IsWhitelisted("https://a.com/", 16));
    EXPECT_TRUE(list.IsWhitelisted("https://a.com/", 24));
    EXPECT_FALSE(list.IsWhitelisted("https://a.com/", 4 | 32 | 64));
}

// Tries every pairing of the eight masks, 64 questions in all, of which just the eight with asked
// equal to granted may pass.
TEST(WhitelistTest, EachPermissionBitIsAskedSeparately) {
    const uint32_t bits[] = {1,
                             2,
                             WhitelistPermission::Javascript,
                             WhitelistPermission::Navigation,
                             WhitelistPermission::FileAccess,
                             WhitelistPermission::DataAccess,
                             WhitelistPermission::DataPost,
                             128};
    for (uint32_t granted : bits) {
        // A new list for each granted bit: on a shared one the bits would merge into the same
        // entry and later rounds would pass with earlier grants.
        Whitelist list;
        ASSERT_TRUE(list.Add("https://a.com", granted, false));
        for (uint32_t asked : bits) {
            EXPECT_EQ(list.IsWhitelisted("https://a.com", asked), asked == granted)
                << granted << " asked " << asked;
        }
    }
}

TEST(WhitelistTest, MatchAnythingExpressionAndNullOrigin) {
    Whitelist list;
    ASSERT_TRUE(list.Add(".*", WhitelistPermission::Navigation, true));
    EXPECT_TRUE(list.IsWhitelisted("https://any.where/x", WhitelistPermission::Navigation));
    EXPECT_FALSE(list.IsWhitelisted("https://any.where/x", WhitelistPermission::Javascript));
    // All 32 bits are asked for, so a missing permission cannot explain the refusal: the
    // expression itself must not match "null".
    EXPECT_FALSE(list.IsWhitelisted("null", 0xFFFFFFFFu));

    ASSERT_TRUE(list.Add("null", WhitelistPermission::DataAccess, false));
    EXPECT_TRUE(list.IsWhitelisted("null", WhitelistPermission::DataAccess));
    // The URL does match ".*", but that entry carries Navigation alone, and the "null" entry must
    // not lend its DataAccess to other URLs.
    EXPECT_FALSE(list.IsWhitelisted("https://any.where/x", WhitelistPermission::DataAccess));
}

TEST(WhitelistTest, MatchWithoutSharedBitDoesNotEndTheWalk) {
    Whitelist list;
    ASSERT_TRUE(list.Add("https://a.com/.*", WhitelistPermission::Navigation, true, {"X-First"}));
    ASSERT_TRUE(list.Add("https://a.com/x", WhitelistPermission::FileAccess, false, {"X-Second"}));
    EXPECT_TRUE(list.IsWhitelisted("https://a.com/x", WhitelistPermission::FileAccess));
    EXPECT_TRUE(list.IsWhitelisted("https://a.com/x", WhitelistPermission::Navigation));
    // The first matching item names the headers, whatever its bits.
    const Names names = list.GetWhitelistedResponseHeaders("https://a.com/x");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "X-First");
    EXPECT_TRUE(list.GetWhitelistedResponseHeaders("https://b.com/").empty());
}

// The second Add brings four names to a list holding "A": "a" is dropped as a repeat, "B" is new,
// "b" repeats it, and "AB" is new because whole names are compared. Spelling and order follow
// first arrival.
TEST(WhitelistTest, HeaderNamesMergeIgnoringCase) {
    Whitelist list;
    ASSERT_TRUE(list.Add("https://a.com/", 8, false, {"A"}));
    ASSERT_TRUE(list.Add("https://a.com/", 8, false, {"a", "B", "b", "AB"}));
    const Names names = list.GetWhitelistedResponseHeaders("https://a.com/");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "A");
    EXPECT_EQ(names[1], "B");
    EXPECT_EQ(names[2], "AB");
}

// The first Add fixes whether a text is exact or an expression; a later one for the same text only
// contributes its permission bits.
TEST(WhitelistTest, LaterAddKeepsTheFirstKindOfEntry) {
    Whitelist list;
    ASSERT_TRUE(list.Add("https://a.com/", 8, false));
    // Listed already: never fails, stays exact.
    EXPECT_TRUE(list.Add("https://a.com/", 16, true));
    EXPECT_TRUE(list.IsWhitelisted("https://a.com/", 16));
    EXPECT_TRUE(list.IsWhitelisted("https://a.com/", 8));

    // Same for a text that would not even compile as an expression.
    ASSERT_TRUE(list.Add("https://a.com/(", 8, false));
    // As a new entry this expression is refused, as the next test shows, so success here means
    // that being listed already counts before the expression's validity does.
    EXPECT_TRUE(list.Add("https://a.com/(", 4, true));
    EXPECT_TRUE(list.IsWhitelisted("https://a.com/(", 4));
}

// The refused expressions fail for different reasons: an unclosed group, a range that runs
// backwards, and a reference to group 2 where only one group exists.
TEST(WhitelistTest, RefusedEntriesAreLoggedAndNotAdded) {
    struct Case {
        const char* entry;
        bool isRegex;
        const char* warning;
    };
    const Case cases[] = {
        {"", false, "cannot whitelist empty entry."},
        {"", true, "cannot whitelist empty entry."},
        {"https://a.com/(", true, "cannot whitelist invalid regex 'https://a.com/('"},
        {"[z-a]", true, "cannot whitelist invalid regex '[z-a]'"},
        {"(a)\\2", true, "cannot whitelist invalid regex '(a)\\2'"},
        {"example.com/page", false, "Failed to parse whitelist URL 'example.com/page'"},
        {"https://", false, "Failed to parse whitelist URL 'https://'"},
    };
    for (const Case& c : cases) {
        // Log and list are new for each case, so a warning left by an earlier one cannot satisfy
        // the check.
        LogCapture log;
        Whitelist list;
        EXPECT_FALSE(list.Add(c.entry, 8, c.isRegex)) << c.entry;
        EXPECT_TRUE(log.Has("VRX_Browser", c.warning)) << c.warning;
        EXPECT_FALSE(list.IsWhitelisted(c.entry, 0xFFFFFFFFu));
        EXPECT_TRUE(list.GetWhitelistedResponseHeaders(c.entry).empty());
    }
}

TEST(WhitelistTest, ClearEmptiesTheList) {
    Whitelist list;
    ASSERT_TRUE(list.Add("https://a.com/", 0xFFFFFFFFu, false, {"A"}));
    ASSERT_TRUE(list.Add(".*", 0xFFFFFFFFu, true));
    ASSERT_TRUE(list.Add("null", 0xFFFFFFFFu, false));
    list.Clear();
    EXPECT_FALSE(list.IsWhitelisted("https://a.com/", 0xFFFFFFFFu));
    EXPECT_FALSE(list.IsWhitelisted("null", 0xFFFFFFFFu));
    EXPECT_TRUE(list.GetWhitelistedResponseHeaders("https://a.com/").empty());
    EXPECT_TRUE(list.Add("https://a.com/", 8, false));
    EXPECT_TRUE(list.IsWhitelisted("https://a.com/", 8));
}

TEST(WhitelistTest, ExpressionMatchesOnlyUpToTheFirstNul) {
    Whitelist list;
    ASSERT_TRUE(list.Add("https://a\\.com/", 8, true));
    const char raw[] = "https://a.com/\0tail";
    // The explicit length keeps the text behind the NUL: sizeof is 20, and 19 without the
    // terminator, being 14 characters, the NUL and "tail". Were the tail compared too, the
    // expression could not match the whole text.
    EXPECT_TRUE(list.IsWhitelisted(qel::basic_string(raw, sizeof(raw) - 1), 8));
}

TEST(WhitelistTest, LongUrlsDoNotExhaustTheStack) {
    // A data URL of a megabyte, as a page may navigate to.
    const std::string longUrl = "data:text/plain," + std::string(1024 * 1024, 'a');
    Whitelist list;
    ASSERT_TRUE(list.Add("data:.*", 8, true));
    EXPECT_TRUE(list.IsWhitelisted(longUrl.c_str(), 8));
    // The back-reference brings in the backtracking matcher, which has a length limit. The
    // separate bit 16 keeps the "data:.*" entry from answering these questions.
    ASSERT_TRUE(list.Add("(a)\\1.*", 16, true));
    // Too long for the backtracking matcher: refused rather than risked.
    EXPECT_FALSE(list.IsWhitelisted(("aa" + longUrl).c_str(), 16));
    EXPECT_TRUE(list.IsWhitelisted("aab", 16));
    // The longest URL the backtracking matcher takes still matches.
    const std::string longest(WhitelistEntry::kMaxBacktrackingUrlLength, 'a');
    EXPECT_TRUE(list.IsWhitelisted(longest.c_str(), 16));
    EXPECT_FALSE(list.IsWhitelisted((longest + "a").c_str(), 16));
}

// Gives n escaped parentheses, which an expression reads as plain characters: 100 of them make 200
// characters of pattern but no nesting.
std::string EscapedParentheses(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += "\\(";
    }
    return out;
}

// Probes both limits from each side: a pattern exactly at the limit is accepted, and one more
// character or one more enclosing group is refused.
TEST(WhitelistTest, DeepOrLongExpressionsAreRefusedBeforeCompiling) {
    const std::string deep = std::string(5000, '(') + "a" + std::string(5000, ')');
    const std::string longest(WhitelistEntry::kMaxPatternLength, 'a');
    const std::string nested = std::string(WhitelistEntry::kMaxPatternNesting, '(') + "a" +
                               std::string(WhitelistEntry::kMaxPatternNesting, ')');
    struct Case {
        std::string pattern;
        bool accepted;
    };
    const Case cases[] = {
        {deep, false},
        {std::string(5000, '('), false},
        {longest, true},
        {longest + "a", false},
        {nested, true},
        {"(" + nested + ")", false},
        // Escaped parentheses and those inside a class are no groups.
        {EscapedParentheses(100) + "x", true},
        {"[" + std::string(100, '(') + "]x", true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Whitelist list;
        EXPECT_EQ(c.accepted, list.Add(c.pattern.c_str(), 8, true)) << c.pattern.size();
        int warnings = 0;
        for (const LogCapture::Line& line : log.lines) {
            // The comparison adds 0 or 1 per line, so the count shows that a refusal warns exactly
            // once and an accepted pattern not at all.
            warnings += line.text.find("cannot whitelist invalid regex '") != std::string::npos;
        }
        EXPECT_EQ(c.accepted ? 0 : 1, warnings);
    }
}

// Each round ends by clearing the list and adding the "stay" expression again, so after the last
// round that is the only entry, whatever the timing was.
TEST(WhitelistTest, QuestionsWhileAnotherThreadAddsAndClears) {
    Whitelist list;
    ASSERT_TRUE(list.Add("https://stay\\.com/.*", 8, true));
    std::atomic<bool> stop{false};
    std::thread writer([&]() {
        for (int round = 0; round < 300; ++round) {
            list.Add("https://a.com/", 8, false, {"X-A"});
            list.Add("https://b\\.com/.*", 16, true);
            list.Add("null", 32, false);
            list.Clear();
            list.Add("https://stay\\.com/.*", 8, true);
        }
        stop = true;
    });
    uint64_t asked = 0;
    while (!stop.load()) {
        // The answers are ignored here because either one is right, depending on how far the
        // writer has got. Only after the join is the outcome fixed and worth checking.
        list.IsWhitelisted("https://a.com/", 8);
        list.IsWhitelisted("https://b.com/x", 16);
        list.GetWhitelistedResponseHeaders("https://a.com/");
        ++asked;
    }
    writer.join();
    EXPECT_GT(asked, 0u);
    EXPECT_TRUE(list.IsWhitelisted("https://stay.com/page", 8));
    EXPECT_FALSE(list.IsWhitelisted("https://a.com/", 8));
}

}  // namespace
}  // namespace browser
}  // namespace vrx
