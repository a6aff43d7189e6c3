/*
 * Reads JSON text into a tree of JsonNode values, writes such trees back compactly, and turns
 * protocol values into single-line text that compares by plain string equality. ParseStrictJson
 * clears the caller's node and runs a fresh StrictParser over the text, and ToJson walks the
 * finished tree the other way. The Describe overloads nest in the same way as the values do,
 * ending in Quote, Number, Bool or std::to_string for the leaves. The builders at the end go in
 * the opposite direction, from brace lists to protocol containers. Nothing is kept between calls;
 * the cursor and the error reason live in one parser object.
 */
#include "browser/service/tests/protocol_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vrx {
namespace browser {
namespace testing {

namespace {

// Recursive descent over one text with a single forward cursor. Each Parse method starts with the
// cursor on the first character of its construct and, on success, leaves it just past the last
// one. A false return ends the whole parse, as nothing backtracks. An instance serves one
// document, since the cursor is never rewound.
class StrictParser {
public:
    explicit StrictParser(const std::string& text) : text_(text) {}

    // The reported position is where reading stopped, which can be one past the culprit: a string
    // holding the bad escape \q at the very start of the text gives "bad escape at 3". On success
    // *error is left untouched.
    bool ParseDocument(JsonNode* root, std::string* error) {
        SkipSpace();
        if (!ParseValue(root, 0)) {
            *error = error_ + " at " + std::to_string(at_);
            return false;
        }
        // A value may end early and still be valid, so the leftover check is what rejects 01: the
        // number stops after 0 and the 1 is reported as trailing characters at 1.
        SkipSpace();
        if (at_ != text_.size()) {
            *error = "trailing characters at " + std::to_string(at_);
            return false;
        }
        return true;
    }

private:
    // Returns false so that callers can write return Fail(...). The last reason recorded wins, and
    // ParseDocument adds the position.
    bool Fail(const char* why) {
        error_ = why;
        return false;
    }

    void SkipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // compare clips at the end of the text, so a cut-off word such as nul compares unequal instead
    // of reading past the end. The cursor moves only on a match.
    bool Literal(const char* word) {
        const size_t n = std::strlen(word);
        if (text_.compare(at_, n, word) != 0) {
            return Fail("bad literal");
        }
        at_ += n;
        return true;
    }

    // Dispatches on the first character alone, without skipping whitespace, so callers do that
    // first. The kind is set before the contents are read, which means a failed parse can leave a
    // partly filled tree behind.
    bool ParseValue(JsonNode* node, int depth) {
        // Bounds the recursion, and so the stack. The root is at depth 0, so 10001 nested empty
        // arrays still parse and one more level fails.
        if (depth > 10000) {
            return Fail("too deep");
        }
        if (at_ >= text_.size()) {
            return Fail("unexpected end");
        }
        const char c = text_[at_];
        switch (c) {
            case 'n':
                node->kind = JsonNode::Null;
                return Literal("null");
            case 't':
                node->kind = JsonNode::True;
                return Literal("true");
            case 'f':
                node->kind = JsonNode::False;
                return Literal("false");
            case '"':
                node->kind = JsonNode::String;
                return ParseString(&node->text);
            case '[':
                node->kind = JsonNode::Array;
                return ParseArray(node, depth);
            case '{':
                node->kind = JsonNode::Object;
                return ParseObject(node, depth);
            // Whatever starts no other value is tried as a number, so a stray x or ] is reported
            // as "bad number".
            default:
                node->kind = JsonNode::Number;
                return ParseNumber(&node->text);
        }
    }

    // Consumes a run of digits and tells whether there was at least one. It records no reason,
    // leaving the wording to the caller.
    bool Digits() {
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        return at_ > start;
    }

    // Checks the grammar but never converts: the node keeps the exact spelling, so 1.0, 1 and 1e0
    // stay distinguishable and no precision is lost.
    bool ParseNumber(std::string* out) {
        const size_t start = at_;
        if (text_[at_] == '-') {
            ++at_;
        }
        // A leading zero stands alone as the integer part, so no further digits are taken here.
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!Digits()) {
            return Fail("bad number");
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            // The point needs digits after it, so "1." fails; ".5" has already failed above for
            // want of an integer part.
            if (!Digits()) {
                return Fail("bad fraction");
            }
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            if (!Digits()) {
                return Fail("bad exponent");
            }
        }
        *out = text_.substr(start, at_ - start);
        return true;
    }

    bool Hex4(uint32_t* out) {
        // One check covers all four reads below.
        if (at_ + 4 > text_.size()) {
            return Fail("short \\u escape");
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            // Each digit shifts the earlier ones up by four bits: 00e9 goes through 0, 0, 0xe and
            // ends as 0xe9.
            v <<= 4;
            if (h >= '0' && h <= '9') {
                v |= static_cast<uint32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                v |= static_cast<uint32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                v |= static_cast<uint32_t>(h - 'A' + 10);
            } else {
                return Fail("bad hex digit");
            }
        }
        *out = v;
        return true;
    }

    // Picks the shortest encoding for the code point: 0x20AC falls in the three-byte range and
    // becomes E2 82 AC. Four bytes are enough for the rest, because a joined surrogate pair is at
    // most 0x10FFFF. ParseString has rejected lone surrogates before calling.
    static void AppendUtf8(uint32_t cp, std::string* out) {
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    bool ParseString(std::string* out) {
        ++at_;  // the opening quote
        out->clear();
        while (at_ < text_.size()) {
            // Unsigned, so that bytes from 0x80 up are not negative and mistaken for control
            // characters in the test against 0x20.
            const unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return Fail("raw control character in string");
            }
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                continue;
            }
            if (at_ >= text_.size()) {
                // Leaves the loop, so a text ending in a backslash is reported as an unterminated
                // string. The breaks inside the switch below leave only the switch.
                break;
            }
            const char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out->push_back(e);
                    break;
                case 'b':
                    out->push_back('\b');
                    break;
                case 'f':
                    out->push_back('\f');
                    break;
                case 'n':
                    out->push_back('\n');
                    break;
                case 'r':
                    out->push_back('\r');
                    break;
                case 't':
                    out->push_back('\t');
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!Hex4(&cp)) {
                        return false;
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low = 0;
                        if (text_.compare(at_, 2, "\\u") != 0) {
                            return Fail("lone high surrogate");
                        }
                        at_ += 2;
                        // The reason given here replaces the one from Hex4, so a malformed second
                        // escape is also reported as a bad low surrogate.
                        if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
                            return Fail("bad low surrogate");
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return Fail("lone low surrogate");
                    }
                    AppendUtf8(cp, out);
                    break;
                }
                default:
                    return Fail("bad escape");
            }
        }
        return Fail("unterminated string");
    }

    bool ParseArray(JsonNode* node, int depth) {
        ++at_;
        SkipSpace();
        // The empty array is recognised only here, before the first element. After a comma the
        // loop insists on a value, so [1,] fails in ParseNumber with "bad number".
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            // A new node per round, because ParseArray and ParseObject append to the node they are
            // given.
            JsonNode element;
            if (!ParseValue(&element, depth + 1)) {
                return false;
            }
            node->elements.push_back(std::move(element));
            SkipSpace();
            if (at_ >= text_.size()) {
                return Fail("unterminated array");
            }
            if (text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (text_[at_] == ']') {
                ++at_;
                return true;
            }
            return Fail("expected , or ]");
        }
    }

    bool ParseObject(JsonNode* node, int depth) {
        ++at_;
        SkipSpace();
        // As with arrays, a closing brace directly after the opening one is accepted only here;
        // {"a":1,} fails with "expected member name".
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') {
                return Fail("expected member name");
            }
            std::string name;
            if (!ParseString(&name)) {
                return false;
            }
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != ':') {
                return Fail("expected :");
            }
            ++at_;
            SkipSpace();
            JsonNode value;
            if (!ParseValue(&value, depth + 1)) {
                return false;
            }
            // Appended without looking for an equal name, which is how duplicates and written
            // order survive.
            node->members.emplace_back(std::move(name), std::move(value));
            SkipSpace();
            if (at_ >= text_.size()) {
                return Fail("unterminated object");
            }
            if (text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (text_[at_] == '}') {
                ++at_;
                return true;
            }
            return Fail("expected , or }");
        }
    }

    // Held by reference, so the text must outlive the parser.
    const std::string& text_;
    // Index of the next unread byte. It never passes text_.size(), which keeps the compare calls
    // at this position valid even at the end of the text.
    size_t at_ = 0;
    std::string error_;
};

void AppendJsonString(const std::string& s, std::string* out) {
    out->push_back('"');
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out->append(escape);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
    out->push_back('"');
}

// Appends to one shared output string while recursing, so nested nodes build no temporary strings.
// Number text is copied without a check, so a node built by hand must already hold a valid number.
void AppendJson(const JsonNode& node, std::string* out) {
    switch (node.kind) {
        case JsonNode::Null:
            out->append("null");
            return;
        case JsonNode::False:
            out->append("false");
            return;
        case JsonNode::True:
            out->append("true");
            return;
        case JsonNode::Number:
            out->append(node.text);
            return;
        case JsonNode::String:
            AppendJsonString(node.text, out);
            return;
        case JsonNode::Array:
            out->push_back('[');
            for (size_t i = 0; i < node.elements.size(); ++i) {
                if (i > 0) {
                    out->push_back(',');
                }
                AppendJson(node.elements[i], out);
            }
            out->push_back(']');
            return;
        case JsonNode::Object:
            out->push_back('{');
            for (size_t i = 0; i < node.members.size(); ++i) {
                if (i > 0) {
                    out->push_back(',');
                }
                AppendJsonString(node.members[i].first, out);
                out->push_back(':');
                AppendJson(node.members[i].second, out);
            }
            out->push_back('}');
            return;
    }
}

// Gives words where std::to_string would give 1 or 0, and returns std::string so that it can be
// joined to literals with +.
std::string Bool(bool b) {
    return b ? "true" : "false";
}

}  // namespace

// Looks at direct members only, in order. The pointer refers into the members vector, so it is
// valid only while the node lives and that vector is not changed. A later duplicate can be reached
// only through members.
const JsonNode* JsonNode::Find(const std::string& name) const {
    for (const auto& member : members) {
        if (member.first == name) {
            return &member.second;
        }
    }
    return nullptr;
}

// A repeated name is listed once per occurrence, so comparing this list checks both order and
// duplicates.
std::vector<std::string> JsonNode::MemberNames() const {
    std::vector<std::string> names;
    for (const auto& member : members) {
        names.push_back(member.first);
    }
    return names;
}

// The root is reset first because the parser appends to elements and members; a reused node would
// otherwise keep its old children. After a false return the root may hold the part read so far.
bool ParseStrictJson(const std::string& text, JsonNode* root, std::string* error) {
    *root = JsonNode();
    StrictParser parser(text);
    return parser.ParseDocument(root, error);
}

std::string ToJson(const JsonNode& node) {
    std::string out;
    AppendJson(node, &out);
    return out;
}

// Stops the whole process on bad input, so a typo in a test text shows up at once instead of as a
// confusing later mismatch.
JsonNode Json(const std::string& text) {
    JsonNode node;
    std::string error;
    if (!ParseStrictJson(text, &node, &error)) {
        std::fprintf(stderr, "test input is not JSON (%s): %s\n", error.c_str(), text.c_str());
        std::abort();
    }
    return node;
}

// Copies by size, so zero bytes inside the string are kept.
std::string Str(const qel::basic_string& s) {
    return std::string(s.data(), s.size());
}

// The backslash is escaped too and \x always has two digits, so different byte strings never give
// the same text. A tab becomes \x09, which keeps descriptions on one line.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out.append(escape);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

// The conversion selects the std::string overload, which does the escaping.
std::string Quote(const qel::basic_string& s) {
    return Quote(Str(s));
}

// Tries one significant digit, then two, and so on until the text reads back equal; 17 are enough
// for any finite double. Fewest digits does not mean plain notation: 100 gives 1e+02 and 150 gives
// 1.5e+02, and expected texts have to be spelled that way. NaN equals nothing, so it runs through
// all the precisions and keeps the last text.
std::string Number(double d) {
    char text[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, d);
        if (std::strtod(text, nullptr) == d) {
            break;
        }
    }
    return text;
}

// The forms differ by type, so a mismatch of type shows as well as one of value: the string "null"
// is printed with quotes, null without. An array goes through the vector overload, which calls
// back here for each element.
std::string Describe(const JSVariable& value) {
    switch (value.GetType()) {
        case JSVariableType::Null:
            return "null";
        case JSVariableType::Bool:
            return Bool(value.GetBool());
        case JSVariableType::Double:
            return Number(value.GetDouble());
        case JSVariableType::String:
            return Quote(value.StringRef());
        case JSVariableType::Function:
            return "fn:" + std::to_string(static_cast<int64_t>(value.GetFunctionId()));
        case JSVariableType::Array:
            return Describe(value.ElementsRef());
    }
    // Reached only for a type value outside the cases above.
    return "?";
}

std::string Describe(const qel::vector<JSVariable>& values) {
    std::string out = "[";
    for (uint64_t i = 0; i < values.size(); ++i) {
        out += (i > 0 ? "," : "") + Describe(values[i]);
    }
    return out + "]";
}

// Entries appear in the iteration order of the map, which expected texts have to follow.
std::string Describe(const HeaderMap& headers) {
    std::string out = "{";
    bool first = true;
    for (const auto& entry : headers) {
        out += (first ? "" : ",") + Quote(entry.first) + ":" + Quote(entry.second);
        first = false;
    }
    return out + "}";
}

std::string Describe(const Cookie& cookie) {
    return "{" + Quote(cookie.name) + "=" + Quote(cookie.value) +
           " domain=" + Quote(cookie.domain) + " path=" + Quote(cookie.path) +
           " expires=" + Number(cookie.expires) + " secure=" + Bool(cookie.secure) +
           " httponly=" + Bool(cookie.httponly) + "}";
}

std::string Describe(const qel::vector<Cookie>& cookies) {
    std::string out = "[";
    for (uint64_t i = 0; i < cookies.size(); ++i) {
        out += (i > 0 ? "," : "") + Describe(cookies[i]);
    }
    return out + "]";
}

std::string Describe(const qel::vector<qel::basic_string>& strings) {
    std::string out = "[";
    for (uint64_t i = 0; i < strings.size(); ++i) {
        out += (i > 0 ? "," : "") + Quote(strings[i]);
    }
    return out + "]";
}

// The last four fields are lists and print in brackets, so an empty list shows as [] and an empty
// string as "".
std::string Describe(const CertificatePrincipal& p) {
    return "{" + Quote(p.display_name) + " cn=" + Quote(p.common_name) +
           " l=" + Quote(p.locality_name) + " st=" + Quote(p.state_or_province_name) +
           " c=" + Quote(p.country_name) + " street=" + Describe(p.addresses) +
           " o=" + Describe(p.organization_names) + " ou=" + Describe(p.organization_unit_names) +
           " dc=" + Describe(p.domain_components) + "}";
}

std::string Describe(const Certificate& c) {
    // The encoded data is taken as raw bytes with its size, so no terminator is needed. Quote then
    // turns its line breaks into \x0a.
    std::string pem(reinterpret_cast<const char*>(c.pem_encoded_data.data()),
                    c.pem_encoded_data.size());
    return "{subject=" + Describe(c.subject) + " issuer=" + Describe(c.issuer) +
           " serial=" + Quote(c.serial_number) + " from=" + Number(c.not_before) +
           " to=" + Number(c.not_after) + " pem=" + Quote(pem) + "}";
}

// Certificates are written out in a loop here, as there is no overload for a vector of them.
std::string Describe(const BrowserResponse& response) {
    std::string out = "{status=" + std::to_string(response.status) +
                      " headers=" + Describe(response.header_map) + " certificates=[";
    for (uint64_t i = 0; i < response.certificates.size(); ++i) {
        out += (i > 0 ? "," : "") + Describe(response.certificates[i]);
    }
    return out + "]}";
}

std::string Describe(const BrowserState& state) {
    return "{error=" + std::to_string(state.error) + " back=" + Bool(state.can_nav_back) +
           " forward=" + Bool(state.can_nav_forward) + " response=" + Describe(state.response) +
           "}";
}

std::string Describe(const BrowserRequest& request) {
    return "{url=" + Quote(request.url) + " headers=" + Describe(request.header_map) + "}";
}

// Labels are shortened and do not always match the field names. A field added to the config must
// be added here as well, or tests comparing this text will not notice its value.
std::string Describe(const BrowserConfig& c) {
    const vrx::scene::Color& k = c.backgroundColor;
    return "{agent=" + Quote(c.userAgentToken) + " certs=" + Bool(c.allowAllCerts) +
           " storage=" + Bool(c.enableLocalStorage) + " plugins=" + Bool(c.enablePlugins) +
           " console=" + Bool(c.enableJavascriptConsoleMessages) + " start=" + Quote(c.startUrl) +
           " cache=" + Quote(c.cachePath) + " error=" + Quote(c.vornhaleErrorPath) +
           " reports=" + Quote(c.crashReportPath) + " report=" + Bool(c.generateCrashReport) +
           " dialog=" + Bool(c.showCrashDialog) +
           " crash=" + Bool(c.triggerServiceDebugCrashOnLaunch) +
           " shared=" + Bool(c.useSharedTexture) + " debug=" + std::to_string(c.remoteDebugPort) +
           " color=" + std::to_string(k.r) + "," + std::to_string(k.g) + "," + std::to_string(k.b) +
           "," + std::to_string(k.a) + " locale=" + std::to_string(c.webkitLocale) +
           " scrollbar=" + Bool(c.showNativeScrollBar) +
           " hw=" + Bool(c.enableHardwareAcceleration) +
           " rate=" + std::to_string(c.serviceProcessIntervalMs) + "}";
}

HeaderMap Headers(std::initializer_list<std::pair<const char*, const char*>> entries) {
    HeaderMap map;
    for (const auto& e : entries) {
        map.emplace(qel::basic_string(e.first), qel::basic_string(e.second));
    }
    return map;
}

// The result is itself a JSVariable, so calls can be nested to build arrays within arrays.
JSVariable Array(std::initializer_list<JSVariable> elements) {
    return JSVariable::MakeArray(Values(elements));
}

// Elements of an initializer list are const, so they are copied into the vector and cannot be
// moved.
qel::vector<JSVariable> Values(std::initializer_list<JSVariable> elements) {
    qel::vector<JSVariable> v;
    for (const JSVariable& e : elements) {
        v.push_back(e);
    }
    return v;
}

qel::vector<qel::basic_string> Strings(std::initializer_list<const char*> strings) {
    qel::vector<qel::basic_string> v;
    for (const char* s : strings) {
        v.push_back(qel::basic_string(s));
    }
    return v;
}

}  // namespace testing
}  // namespace browser
}  // namespace vrx
