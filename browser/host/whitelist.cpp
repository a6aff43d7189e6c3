// GCC 12 reports a false "may be used uninitialized" inside the standard library's regex
// compiler when it is instantiated here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "browser/host/whitelist.h"

#include "core/log/log.h"
#include "engine/cef.h"

namespace vrx {
namespace browser {

namespace {

const char kChannel[] = "VRX_Browser";

// Folds by byte arithmetic: 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'. Bytes outside A to Z, those
// of multi-byte UTF-8 characters among them, come back unchanged whatever the locale.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(const qel::basic_string& a, const qel::basic_string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (uint64_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// Deepest nesting of groups in an ECMAScript pattern; escapes and character classes hold none.
uint32_t GroupNesting(const char* pattern) {
    // For "(a(b))[(]\(" the result is 2: the parenthesis inside the class and the escaped one do
    // not count.
    uint32_t depth = 0;
    uint32_t deepest = 0;
    bool inClass = false;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p == '\\') {
            // A lone backslash at the end stops the scan; skipping the character after it would
            // step over the terminating NUL and read beyond the text.
            if (p[1] == '\0') {
                break;
            }
            ++p;
        } else if (inClass) {
            inClass = *p != ']';
        } else if (*p == '[') {
            inClass = true;
        } else if (*p == '(') {
            if (++depth > deepest) {
                deepest = depth;
            }
        } else if (*p == ')' && depth > 0) {
            // An unmatched ')' leaves the depth at 0, where the unsigned counter would otherwise
            // wrap to a huge value.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

// Each refusal leaves valid_ false, which Whitelist::Add checks before it stores the entry. The
// text "null" is tested before isRegex, so it is taken literally even when it is passed as an
// expression.
WhitelistEntry::WhitelistEntry(const qel::basic_string& entry, bool isRegex,
                               const qel::vector<qel::basic_string>& responseHeaders)
    : entry_(entry), isRegex_(isRegex), responseHeaders_(responseHeaders) {
    if (entry_.empty()) {
        VRX_LOG(WARNING, kChannel, "cannot whitelist empty entry.");
        return;
    }
    if (entry_ == "null") {
        valid_ = true;
        matchesNull_ = true;
        return;
    }
    if (isRegex_) {
        const char* pattern = entry_.c_str();  // up to the first NUL
        if (qel::qzTextLength(pattern) > kMaxPatternLength ||
            GroupNesting(pattern) > kMaxPatternNesting) {
            VRX_LOG(WARNING, kChannel, "cannot whitelist invalid regex '%s'", entry_);
            return;
        }
        // The polynomial (non-backtracking) matcher gives the same whole-match answers without
        // recursing per character of the URL; it refuses back-references, which only the
        // backtracking matcher can run.
        try {
            expression_.assign(pattern,
                               std::regex::ECMAScript | std::regex_constants::__polynomial);
            valid_ = true;
        } catch (const std::regex_error&) {
            // A plain syntax error lands here too; the second attempt then throws as well and
            // valid_ stays false. The flags are set after assign returns, so a throw leaves them
            // untouched.
            try {
                expression_.assign(pattern, std::regex::ECMAScript);
                backtracking_ = true;
                valid_ = true;
            } catch (const std::exception&) {
            }
        } catch (const std::exception&) {
        }
        if (!valid_) {
            VRX_LOG(WARNING, kChannel, "cannot whitelist invalid regex '%s'", entry_);
        }
        return;
    }
    CefURLParts parts;
    // The parsed parts are not used: parsing only decides validity, and Matches compares the
    // original text. An entry without a trailing slash therefore does not match the same URL
    // written with one.
    if (CefParseURL(CefString(entry_.c_str()), parts)) {
        valid_ = true;
    } else {
        VRX_LOG(WARNING, kChannel, "Failed to parse whitelist URL '%s'", entry_);
    }
}

bool WhitelistEntry::Matches(const qel::basic_string& url) const {
    // Decided before the expression is consulted, so even the pattern ".*" does not match "null".
    if (url == "null") {
        return matchesNull_;
    }
    if (!valid_ || matchesNull_) {
        return false;
    }
    if (isRegex_) {
        const char* text = url.c_str();
        const uint64_t length = qel::qzTextLength(text);
        if (backtracking_ && length > kMaxBacktrackingUrlLength) {
            VRX_LOG(WARNING, kChannel,
                    "[Whitelist] URL too long for regex '%s'; treated as not matching", entry_);
            return false;
        }
        try {
            return std::regex_match(text, text + length, expression_);
        } catch (const std::exception&) {
            // The engine gave up (complexity or resources): the item does not match.
            VRX_LOG(WARNING, kChannel, "[Whitelist] regex '%s' could not be matched", entry_);
            return false;
        }
    }
    return url == entry_;
}

// Names are compared with the list as it grows, so repeats inside names collapse too, and the
// spelling listed first stays.
void WhitelistEntry::MergeResponseHeaders(const qel::vector<qel::basic_string>& names) {
    for (const qel::basic_string& name : names) {
        bool listed = false;
        for (const qel::basic_string& have : responseHeaders_) {
            if (EqualIgnoringAsciiCase(have, name)) {
                listed = true;
                break;
            }
        }
        if (!listed) {
            responseHeaders_.push_back(name);
        }
    }
}

Whitelist::Whitelist() {
    qzInitializeLock(&lock_);
}

Whitelist::~Whitelist() {
    items_.FreeStorage();
    qzDestroyLock(&lock_);
}

bool Whitelist::Add(const qel::basic_string& entry, uint32_t permFlags, bool isRegex,
                    const qel::vector<qel::basic_string>& responseHeaders) {
    qzLockGuard guard(&lock_);
    for (WhitelistItem& item : items_) {
        if (item.entry.GetEntry() == entry) {
            // Bits accumulate: an entry listed with 8 and added again with 4 ends with 12. This
            // path builds no WhitelistEntry, so no expression is compiled again.
            item.permFlags |= permFlags;
            item.entry.MergeResponseHeaders(responseHeaders);
            return true;
        }
    }
    WhitelistEntry made(entry, isRegex, responseHeaders);
    if (!made.IsValid()) {
        return false;
    }
    items_.push_back(WhitelistItem{std::move(made), permFlags});
    return true;
}

void Whitelist::Clear() {
    qzLockGuard guard(&lock_);
    items_.clear();
}

bool Whitelist::IsWhitelisted(const qel::basic_string& url, uint32_t mask) {
    qzLockGuard guard(&lock_);
    for (const WhitelistItem& item : items_) {
        // The bit test comes first and spares the match for items without the permission. A mask
        // of 0 shares no bit with any item and so yields false.
        if ((item.permFlags & mask) != 0 && item.entry.Matches(url)) {
            return true;
        }
    }
    return false;
}

qel::vector<qel::basic_string> Whitelist::GetWhitelistedResponseHeaders(
    const qel::basic_string& url) {
    qzLockGuard guard(&lock_);
    for (const WhitelistItem& item : items_) {
        // No permission bits are tested here. The first match in order of addition decides even
        // when its header list is empty, and the list is copied out before the guard releases the
        // lock.
        if (item.entry.Matches(url)) {
            return item.entry.GetResponseHeaders();
        }
    }
    return qel::vector<qel::basic_string>();
}

}  // namespace browser
}  // namespace vrx
