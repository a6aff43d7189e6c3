#pragma once

// The URL whitelist: which pages and origins may navigate, call into the client or fetch from
// the custom hosts, and which response headers the browser keeps for them.

#include <cstdint>
#include <regex>

#include "core/qel/string.h"
#include "core/qel/vector.h"
#include "core/qz/sync.h"

namespace vrx {
namespace browser {

// Bits of an item's permFlags. Other bits are stored and merged alike; nothing asks for them.
struct WhitelistPermission {
    enum : uint32_t {
        Javascript = 4,
        Navigation = 8,
        FileAccess = 16,
        DataAccess = 32,
        DataPost = 64,
    };
};

// One entry: an exact URL or origin, a regular expression over the whole URL, or "null" (the
// origin of a sandboxed frame). Texts are UTF-8 and compared as bytes.
class WhitelistEntry {
public:
    // Longest URL that an expression needing backtracking is matched against; longer URLs do
    // not match it. The backtracking matcher recurses once per character.
    static constexpr uint64_t kMaxBacktrackingUrlLength = 1024;
    // Longest expression and deepest group nesting that are compiled at all: the compiler
    // recurses once per nesting level and once per term, and the patterns come from the client
    // and from renderer processes.
    static constexpr uint64_t kMaxPatternLength = 1024;
    static constexpr uint32_t kMaxPatternNesting = 32;

    // Validates the entry and logs why when it is refused; never throws.
    WhitelistEntry(const qel::basic_string& entry, bool isRegex,
                   const qel::vector<qel::basic_string>& responseHeaders);

    bool Matches(const qel::basic_string& url) const;

    const qel::basic_string& GetEntry() const { return entry_; }
    bool IsRegex() const { return isRegex_; }
    bool IsValid() const { return valid_; }
    bool MatchesNull() const { return matchesNull_; }
    const qel::vector<qel::basic_string>& GetResponseHeaders() const { return responseHeaders_; }
    // Appends each name unless one equal to it ignoring ASCII case is already listed.
    void MergeResponseHeaders(const qel::vector<qel::basic_string>& names);

private:
    qel::basic_string entry_;
    bool isRegex_ = false;
    bool valid_ = false;
    bool matchesNull_ = false;
    qel::vector<qel::basic_string> responseHeaders_;
    std::regex expression_;
    // The expression has back-references, so only the backtracking matcher can run it.
    bool backtracking_ = false;
};

struct WhitelistItem {
    WhitelistEntry entry;
    uint32_t permFlags;
};

class Whitelist {
public:
    Whitelist();
    ~Whitelist();
    Whitelist(const Whitelist&) = delete;
    Whitelist& operator=(const Whitelist&) = delete;

    // True when the entry is now listed: a text already listed gains the bits and header names
    // (keeping its own isRegex); a new one is added when it is valid.
    bool Add(
        const qel::basic_string& entry, uint32_t permFlags, bool isRegex,
        const qel::vector<qel::basic_string>& responseHeaders = qel::vector<qel::basic_string>());
    void Clear();
    // True when an item matches the URL and shares a bit with the mask.
    bool IsWhitelisted(const qel::basic_string& url, uint32_t mask);
    // The header names of the first item that matches the URL; empty when none does.
    qel::vector<qel::basic_string> GetWhitelistedResponseHeaders(const qel::basic_string& url);

private:
    qzLock lock_;
    qel::vector<WhitelistItem> items_;
};

}  // namespace browser
}  // namespace vrx
